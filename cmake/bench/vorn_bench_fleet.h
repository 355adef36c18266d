// The simulated fleets of the benchmarks: how many devices, their addresses on 127.0.1.0/22, and
// what the devices' request logs say about one stage of a run: the devices' own service time, the
// requests per device and per operation by kind of device, and the connections the devices
// accepted with the time of their first requests (which holds the TLS handshake).
#ifndef VORN_BENCH_FLEET_H
#define VORN_BENCH_FLEET_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vorn_device_sim.h"

namespace vorn_bench {

// The machine's load, as a stage's output reports it beside its figures.
inline std::string load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + ", " + five + ", " + fifteen + " on " +
           std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// VORN_BENCH_DEVICES=<n> when it is from 2 to most, else 1,000.
inline uint32_t fleet_size(uint32_t most)
{
    const char *text = std::getenv("VORN_BENCH_DEVICES");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 2 && n <= static_cast<long>(most) ? static_cast<uint32_t>(n) : 1000;
}

// The fleet's network 127.0.1.0/22 holds this many device addresses (no .0 or .255).
constexpr uint32_t kFleetAddresses = 4 * 254;

// The n-th device address of 127.0.1.0/22, without .0 and .255.
inline std::string fleet_address(uint32_t n)
{
    return "127.0." + std::to_string(1 + n / 254) + "." + std::to_string(1 + n % 254);
}

// What the devices' request logs hold since they were last cleared.
struct fleet_requests {
    double service_s = 0;  // the devices' own time for every request
    double series_s = 0;   // summed per device: from its first request to its last
    size_t requests = 0;
    size_t connections = 0;      // connections the devices accepted
    size_t resumed = 0;          // of them, those whose TLS handshake resumed a session
    double first_service_s = 0;  // the devices' time of each connection's first request, handshake in
    std::map<int32_t, std::vector<size_t>> per_device;               // kind -> requests of each device
    std::map<std::string, std::map<int32_t, size_t>> per_operation;  // operation -> kind -> requests
};

// Reads the logs of the devices; kind(d) names the kind of device d (0 client, 1 host). VALT_OK, or
// the first failing read's result. Read once the devices' connections have ended: a request's
// service time is set then.
inline int32_t read_requests(vorn_device_sim *sim, const std::vector<uint32_t> &devices,
                             const std::function<int32_t(uint32_t)> &kind, fleet_requests *out)
{
    *out = fleet_requests{};
    for (const uint32_t d : devices) {
        std::vector<vorn_device_sim_request> log;
        const int32_t rc = vorn_device_sim_get_requests(sim, d, &log);
        if (rc != VALT_OK)
            return rc;
        const int32_t k = kind(d);
        out->per_device[k].push_back(log.size());
        if (log.empty())
            continue;
        out->requests += log.size();
        out->series_s += static_cast<double>(log.back().time_ms - log.front().time_ms) / 1e3;
        std::string peer;
        for (const vorn_device_sim_request &r : log) {
            out->service_s += static_cast<double>(r.service_us) / 1e6;
            out->per_operation[r.operation][k] += 1;
            if (r.peer != peer) {  // a connection's first request
                peer = r.peer;
                out->connections += 1;
                out->resumed += r.resumed ? 1 : 0;
                out->first_service_s += static_cast<double>(r.service_us) / 1e6;
            }
        }
    }
    return VALT_OK;
}

inline const char *kind_name(int32_t kind)
{
    return kind == 0 ? "client" : "host";
}

// Prints the requests per device of each kind (mean, lowest, highest), the connections and their
// handshakes, and with per_operation the requests per device of each operation and kind.
inline void print_requests(const fleet_requests &r, bool per_operation)
{
    for (const auto &[kind, counts] : r.per_device) {
        if (counts.empty())
            continue;
        size_t sum = 0;
        for (const size_t c : counts)
            sum += c;
        std::printf("  requests per %s: %.1f (from %zu to %zu, %zu %ss)\n", kind_name(kind),
                    static_cast<double>(sum) / counts.size(), *std::min_element(counts.begin(), counts.end()),
                    *std::max_element(counts.begin(), counts.end()), counts.size(), kind_name(kind));
    }
    std::printf("  connections: %zu (%.1f requests each), %zu of them resumed a TLS session; the devices'\n"
                "  time in the connections' first requests (TLS handshake included): %.2f s of %.2f s\n",
                r.connections, r.connections ? static_cast<double>(r.requests) / r.connections : 0.0, r.resumed,
                r.first_service_s, r.service_s);
    if (!per_operation)
        return;
    std::printf("  requests per device by operation (client / host):\n");
    for (const auto &[operation, by_kind] : r.per_operation) {
        std::string line = "    " + operation;
        for (int32_t kind : {0, 1}) {
            const auto devices = r.per_device.find(kind);
            const auto count = by_kind.find(kind);
            const double per = devices == r.per_device.end() || devices->second.empty() || count == by_kind.end()
                                   ? 0.0
                                   : static_cast<double>(count->second) / devices->second.size();
            char figure[32];
            std::snprintf(figure, sizeof figure, "%s%.2f", kind ? " / " : " ", per);
            line += figure;
        }
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace vorn_bench

#endif
