// The benchmarks' report: google benchmark's console table, then each measured figure beside its limit
// measured in the same run (the same work done the plainest way) and their ratio.
#ifndef VORN_BENCH_RATIO_H
#define VORN_BENCH_RATIO_H

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vorn_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each comparison: what it says, the measured benchmark, the limit's benchmark (function names),
    // and the arguments both ran with.
    struct Comparison {
        std::string what, measured, limit;
        std::vector<std::string> args;
    };
    explicit RatioReporter(std::vector<Comparison> comparisons) : comparisons_(std::move(comparisons)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates_[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
        }
    }

    void PrintRatios() const
    {
        for (const Comparison &c : comparisons_)
            for (const std::string &arg : c.args) {
                const auto measured = rates_.find(c.measured + "/" + arg);
                const auto limit = rates_.find(c.limit + "/" + arg);
                if (measured != rates_.end() && limit != rates_.end() && limit->second > 0)
                    std::printf("%s (%s): %.0f / %.0f per second = %.0f%%\n", c.what.c_str(), arg.c_str(),
                                measured->second, limit->second, 100.0 * measured->second / limit->second);
            }
    }

private:
    std::vector<Comparison> comparisons_;
    std::map<std::string, double> rates_;
};

// The body of a benchmark program's main.
inline int run_with_ratios(int argc, char **argv, std::vector<RatioReporter::Comparison> comparisons)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(comparisons));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorn_bench

#endif
