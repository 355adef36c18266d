// A full rediscovery pass of the running manager over a fleet of simulated 1.13 devices, half
// clients and half hosts (VORN_BENCH_DEVICES=<n>, else 1,000), beside its serial limit measured in
// the same run: the sum of the devices' own service times for every request of the pass (from
// the simulator's log) plus the time the settings store spent writing the same rows.  Also the
// requests per device, which the pass's request orders fix.
//
// Runs in the program's private database on the build directory's server (scripts/bench.sh):
//   <build>/daemon/managers/rediscovery/bench_vorn_core_rediscovery_pass
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vorn_core_rediscovery.h"
#include "vorn_core_rediscovery_test.h"

namespace {

using vorn_core_rediscovery_test::device_spec;
using vorn_core_rediscovery_test::RediscoveryTest;

uint32_t fleet_size()
{
    const char *text = std::getenv("VORN_BENCH_DEVICES");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 2 && n <= 1012 ? static_cast<uint32_t>(n) : 1000;
}

class RediscoveryPass : public RediscoveryTest {
public:
    RediscoveryPass() { manager_runs = true; }
};

TEST_F(RediscoveryPass, FullPassOverTheFleetBesideItsSerialLimit)
{
    const uint32_t devices = fleet_size();
    for (uint32_t d = 0; d < devices; ++d)
        add_device(device_spec{"1.13", static_cast<int32_t>(d % 2), 1});
    ASSERT_FALSE(HasFailure());
    const auto stored = [&] {
        const auto count = db.scalar("SELECT count(*) FROM targets WHERE last_updated IS NOT NULL");
        return count ? std::strtoul(count->c_str(), nullptr, 10) : 0ul;
    };
    ASSERT_EQ(stored(), 0u);

    const uint64_t store_before = vorn_core_rediscovery_store_write_ns();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return stored() >= devices; }, std::chrono::hours(1))) << log_text();
    const double pass_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double store_s = static_cast<double>(vorn_core_rediscovery_store_write_ns() - store_before) / 1e9;

    // The devices' own times: their connections have ended once the pass is over.
    // Where the pass spends the time the devices do not: inside a device's series of requests
    // (from its first request to its last) or between one device's series and the next.
    double device_s = 0, series_s = 0;
    std::map<int32_t, std::vector<size_t>> requests_by_kind;
    for (uint32_t d = 0; d < devices; ++d) {
        std::vector<vorn_device_sim_request> log;
        ASSERT_EQ(vorn_device_sim_get_requests(sim, d, &log), VALT_OK);
        ASSERT_FALSE(log.empty()) << d;
        for (const vorn_device_sim_request &r : log)
            device_s += static_cast<double>(r.service_us) / 1e6;
        series_s += static_cast<double>(log.back().time_ms - log.front().time_ms) / 1e3;
        requests_by_kind[static_cast<int32_t>(d % 2)].push_back(log.size());
    }
    const double limit_s = device_s + store_s;
    std::printf("rediscovery pass of %u devices (1.13, %u clients, %u hosts): %.2f s, %.1f devices/s\n", devices,
                (devices + 1) / 2, devices / 2, pass_s, devices / pass_s);
    std::printf("serial limit: devices' service time %.2f s + store writes %.2f s = %.2f s (%.1f devices/s)\n",
                device_s, store_s, limit_s, devices / limit_s);
    std::printf("ratio (serial limit / pass): %.2f; the rest of the pass (%.2f s, %.1f ms per device) is the\n"
                "daemon's side of each request (TLS client, building and reading messages), identification,\n"
                "the outcome records and the transaction's other statements\n",
                limit_s / pass_s, pass_s - limit_s, (pass_s - limit_s) * 1000 / devices);
    std::printf("inside the devices' request series: %.2f s; between one device's series and the next: %.2f s\n",
                series_s, pass_s - series_s);
    for (const auto &[kind, counts] : requests_by_kind) {
        size_t low = counts.front(), high = counts.front(), sum = 0;
        for (size_t c : counts) {
            low = std::min(low, c);
            high = std::max(high, c);
            sum += c;
        }
        std::printf("requests per %s: %.1f (from %zu to %zu)\n", kind == 0 ? "client" : "host",
                    static_cast<double>(sum) / counts.size(), low, high);
    }
}

} // namespace
