// Where a stage's time went in the daemon: the step cost counters (valt_vorn_cost.h) read before and
// after the stage, summed per thread name, printed per unit of work (a device, a call) with the
// nesting of the steps: a manager's messages hold its device requests, SQL statements, transaction
// ends, name look-ups and log lines, and the rest of its own work; a device request holds its
// connect (TLS handshake included), sends, receives (the wait for the answer included) and close,
// and the rest is building and reading the messages. Needs libvalt_vorn_cost.
#ifndef VORN_BENCH_BREAKDOWN_H
#define VORN_BENCH_BREAKDOWN_H

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "valt_vorn_cost.h"

namespace vorn_bench {

// The counters of every thread at one moment.
struct step_costs {
    std::vector<valt_vorn_cost_thread> threads;
};

// Switches counting on (the counters stay on for the rest of the program) and reads them.
inline step_costs take_step_costs()
{
    valt_vorn_cost_enable(1);
    step_costs now;
    now.threads.resize(VALT_VORN_COST_THREADS);
    now.threads.resize(valt_vorn_cost_read(now.threads.data(), VALT_VORN_COST_THREADS));
    return now;
}

// What the threads of one name spent between two readings.
struct thread_costs {
    size_t threads = 0; // that counted anything in between
    uint64_t count[VALT_VORN_COST_STEPS] = {};
    double seconds[VALT_VORN_COST_STEPS] = {};
};

// Per thread name, the steps counted after `before` up to `after`. A name whose threads counted
// nothing in between is left out.
inline std::map<std::string, thread_costs> costs_between(const step_costs &before, const step_costs &after)
{
    std::map<std::string, thread_costs> by_name;
    for (size_t i = 0; i < after.threads.size(); ++i) {
        const valt_vorn_cost_thread &a = after.threads[i];
        const valt_vorn_cost_thread *b = i < before.threads.size() ? &before.threads[i] : nullptr;
        thread_costs delta;
        bool any = false;
        for (uint32_t s = 0; s < VALT_VORN_COST_STEPS; ++s) {
            delta.count[s] = a.count[s] - (b ? b->count[s] : 0);
            delta.seconds[s] = static_cast<double>(a.ns[s] - (b ? b->ns[s] : 0)) / 1e9;
            any = any || delta.count[s] != 0;
        }
        if (!any)
            continue;
        thread_costs &sum = by_name[a.name[0] ? a.name : "(unnamed)"];
        sum.threads += 1;
        for (uint32_t s = 0; s < VALT_VORN_COST_STEPS; ++s) {
            sum.count[s] += delta.count[s];
            sum.seconds[s] += delta.seconds[s];
        }
    }
    return by_name;
}

// Prints the breakdown of every thread name that counted: per `unit` (units of them, e.g. devices),
// the count and milliseconds of each step, nested as the header says.
inline void print_breakdown(const char *what, const std::map<std::string, thread_costs> &costs, double units,
                            const char *unit)
{
    std::printf("  where the daemon's time went (%s; wall time per thread, ms per %s):\n", what, unit);
    const auto per = [&](double seconds) { return units > 0 ? seconds * 1000 / units : 0.0; };
    const auto line = [&](int indent, const char *name, uint64_t count, double seconds) {
        char counted[48] = "";
        if (count != 0)
            std::snprintf(counted, sizeof counted, "%llu (%.1f per %s)", static_cast<unsigned long long>(count),
                          units > 0 ? static_cast<double>(count) / units : 0.0, unit);
        std::printf("  %*s%-*s %10.2f ms  %s\n", indent, "", 44 - indent, name, per(seconds), counted);
    };
    for (const auto &[name, c] : costs) {
        const auto s = [&](uint32_t step) { return c.seconds[step]; };
        const auto n = [&](uint32_t step) { return c.count[step]; };
        std::printf("    %s (%zu thread%s)\n", name.c_str(), c.threads, c.threads == 1 ? "" : "s");
        const bool manager = n(VALT_VORN_COST_MESSAGE) != 0;
        const int inner = manager ? 8 : 6;
        if (manager) {
            line(6, "manager messages", n(VALT_VORN_COST_MESSAGE), s(VALT_VORN_COST_MESSAGE));
            if (n(VALT_VORN_COST_IDLE) != 0)
                line(6, "idle between messages", 0, s(VALT_VORN_COST_IDLE));
        }
        if (n(VALT_VORN_COST_DEVICE_REQUEST) != 0) {
            line(inner, "device requests", n(VALT_VORN_COST_DEVICE_REQUEST), s(VALT_VORN_COST_DEVICE_REQUEST));
            double parts = 0;
            for (uint32_t step : {VALT_VORN_COST_CONNECT, VALT_VORN_COST_SEND, VALT_VORN_COST_RECEIVE,
                                  VALT_VORN_COST_CLOSE}) {
                parts += s(step);
                if (n(step) != 0)
                    line(inner + 2, valt_vorn_cost_step_name(step), n(step), s(step));
            }
            line(inner + 2, "building and reading the messages (the rest)", 0,
                 s(VALT_VORN_COST_DEVICE_REQUEST) - parts);
        }
        double own = s(VALT_VORN_COST_DEVICE_REQUEST);
        for (uint32_t step : {VALT_VORN_COST_STATEMENT, VALT_VORN_COST_COMMIT, VALT_VORN_COST_NAME_LOOKUP,
                              VALT_VORN_COST_LOG_LINE}) {
            own += s(step);
            if (n(step) != 0)
                line(inner, valt_vorn_cost_step_name(step), n(step), s(step));
        }
        if (manager)
            line(inner, "the rest of the messages' own work", 0, s(VALT_VORN_COST_MESSAGE) - own);
    }
}

} // namespace vorn_bench

#endif
