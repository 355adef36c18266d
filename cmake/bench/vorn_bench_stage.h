// One stage of a benchmark beside its limit, the same for every stage: the limit is the devices' own
// service time for the stage's requests (from the simulator's log) plus the stage's SQL, every
// statement the daemon executed in it, executed again one after another on one raw ODBC connection
// (vorn_bench_sql.h); the ratio is the limit over the stage's time, and the breakdown of the
// daemon's own time (vorn_bench_breakdown.h) shows where the rest went. Needs the database layer,
// libvalt_vorn_cost and the database test support.
#ifndef VORN_BENCH_STAGE_H
#define VORN_BENCH_STAGE_H

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vorn_bench_breakdown.h"
#include "vorn_bench_sql.h"
#include "vorn_db_test.h"

namespace vorn_bench {

class stage {
public:
    // From here on the daemon's step costs and SQL count for the stage.
    void begin()
    {
        before_ = take_step_costs();
        sql_.start();
    }
    // The stage's work has ended (its SQL too).
    void end()
    {
        sql_.stop();
        costs_ = costs_between(before_, take_step_costs());
    }

    // Executes the stage's SQL again, `rounds` times, each on a raw connection of its own (after end,
    // with the daemon idle): the limit takes the fastest round, the best the plain way did on this
    // busy machine; the slowest is printed beside it. False with the reason when a connection could
    // not be had.
    bool replay(std::string &error, int rounds = 3)
    {
        std::vector<sql_recording::replayed> all;
        for (int r = 0; r < rounds; ++r) {
            vorn_db_test::Connection raw;
            if (!raw.open(error))
                return false;
            all.push_back(sql_.replay(raw.handle()));
            raw.close();
        }
        std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.seconds < b.seconds; });
        replayed_ = all.front();
        fastest_s_ = all.front().seconds;
        slowest_s_ = all.back().seconds;
        for (const sql_recording::replayed &r : all)
            if (r.failed && !replayed_.failed)
                replayed_ = r; // a failure in any round shows
        return true;
    }
    const sql_recording::replayed &replayed() const { return replayed_; }
    const std::map<std::string, thread_costs> &costs() const { return costs_; }

    // The limit: the devices' service time plus the replayed SQL.
    double limit_s(double device_s) const { return device_s + replayed_.seconds; }

    // Prints the limit, the ratio and the breakdown per unit of work; the ratio.
    double print(double stage_s, double device_s, double units, const char *unit) const
    {
        const double limit = limit_s(device_s);
        std::printf("limit: the devices' own service time %.2f s + the stage's SQL (%zu statements of %zu texts,\n"
                    "%zu transaction ends) executed again one after another on one connection %.2f s (the fastest\n"
                    "of its rounds, %.2f to %.2f s) = %.2f s%s\n",
                    device_s, replayed_.statements, sql_.texts(), replayed_.commits, replayed_.seconds, fastest_s_,
                    slowest_s_, limit, replayed_.failed ? " [REPLAY FAILURES]" : "");
        if (replayed_.failed)
            std::printf("  %zu replayed statements failed, the first: %s\n", replayed_.failed,
                        replayed_.first_failure.c_str());
        const double ratio = stage_s > 0 ? limit / stage_s : 0;
        std::printf("ratio (limit / stage): %.2f; the daemon's own share: %.2f s, %.1f ms per %s\n", ratio,
                    stage_s - limit, units > 0 ? (stage_s - limit) * 1000 / units : 0.0, unit);
        print_breakdown("the stage", costs_, units, unit);
        return ratio;
    }

private:
    step_costs before_;
    sql_recording sql_;
    sql_recording::replayed replayed_;
    double fastest_s_ = 0, slowest_s_ = 0;
    std::map<std::string, thread_costs> costs_;
};

} // namespace vorn_bench

#endif
