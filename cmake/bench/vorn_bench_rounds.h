// Comparing two ways of doing the same work on a busy machine: the two sides run in short rounds
// one after the other (a, b, a, b, ...), so that whatever else the machine does falls on both
// alike, and the comparison is the median of the per-round ratios with their spread.
#ifndef VORN_BENCH_ROUNDS_H
#define VORN_BENCH_ROUNDS_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace vorn_bench {

// Median, lowest and highest of a set of values (all 0 when there are none).
struct spread {
    double median = 0, low = 0, high = 0;
};

inline spread spread_of(std::vector<double> values)
{
    spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

// Seconds that work() takes; work returns false when it failed.
template <typename Work>
double seconds_of(Work &&work, bool &ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the alternating rounds found: each side's rate (work per second) and a's share of b's rate.
struct comparison {
    spread a_rate, b_rate, ratio;
    bool ok = true;
};

// rounds rounds of a then b, each doing `work` units; a round's ratio is a's rate over b's.
// before() runs, untimed, ahead of every side (to reset what the work leaves behind).
template <typename A, typename B, typename Before>
comparison alternate(int rounds, double work, A &&a, B &&b, Before &&before)
{
    comparison c;
    std::vector<double> a_rates, b_rates, ratios;
    for (int r = 0; r < rounds; ++r) {
        c.ok = before() && c.ok;
        const double ta = seconds_of(a, c.ok);
        c.ok = before() && c.ok;
        const double tb = seconds_of(b, c.ok);
        a_rates.push_back(work / ta);
        b_rates.push_back(work / tb);
        ratios.push_back(tb / ta);
    }
    c.a_rate = spread_of(a_rates);
    c.b_rate = spread_of(b_rates);
    c.ratio = spread_of(ratios);
    return c;
}

template <typename A, typename B>
comparison alternate(int rounds, double work, A &&a, B &&b)
{
    return alternate(rounds, work, a, b, [] { return true; });
}

// One line: both sides' median rates, the median ratio with its spread, and whether it meets the
// limit (none when limit is 0).
inline void print(const char *what, const char *a_name, const char *b_name, const char *unit, const comparison &c,
                  double limit)
{
    std::printf("%s: %s %.0f %s, %s %.0f %s; ratio %.3f (median of the rounds, spread %.3f to %.3f)%s",
                what, a_name, c.a_rate.median, unit, b_name, c.b_rate.median, unit, c.ratio.median, c.ratio.low,
                c.ratio.high, c.ok ? "" : " [FAILURES]");
    if (limit > 0)
        std::printf("; limit %.2f: %s", limit, c.ratio.median >= limit ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace vorn_bench

#endif
