// A full rediscovery pass of the running manager over the fleet of a rediscovery fixture, beside its
// limit measured in the same run: the devices' own service times for every request of the pass
// (from the simulator's log) plus every SQL statement of the pass executed again one after another
// on one connection; with the breakdown of the daemon's own time. Shared by the benchmarks that run
// such a pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "valt_rtos.h"
#include "vorn_bench_fleet.h"
#include "vorn_bench_stage.h"
#include "vorn_core_common.h"
#include "vorn_core_frame.h"
#include "vorn_core_rediscovery.h"
#include "vorn_core_rediscovery_test.h"
#include "vorn_core_session_manager.h"

namespace vorn_core_rediscovery_bench {

// Devices 0 .. devices-1 of the fixture t (db: its database), stored and never rediscovered,
// device d of kind d % 2. Runs the pass, prints its figures and leaves the devices' requests of the
// pass in *requests. The session manager's own polling rounds stay off from then on: they would
// poll the hosts beside the pass, whose own polls are the one that ends each rediscovery. Called
// under ASSERT_NO_FATAL_FAILURE.
inline void full_pass(vorn_core_rediscovery_test::RediscoveryTest &t, vorn_db_test::Connection &db,
                      uint32_t devices, vorn_bench::fleet_requests *requests)
{
    // a target counts once its rediscovery stored its settings or failed
    const auto count = [&](const char *where) {
        const auto n = db.scalar(std::string("SELECT count(*) FROM targets WHERE ") + where);
        return n ? std::strtoul(n->c_str(), nullptr, 10) : 0ul;
    };
    const char *const attempted = "last_updated IS NOT NULL OR last_failed_rediscovery IS NOT NULL";
    ASSERT_EQ(count(attempted), 0u);
    auto *session = vorn_core_frame_get<vorn_core_session_manager>(VORN_CORE_MANAGER_SESSION);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(valt_rtos_timer_deactivate(session->timer), 0);
    std::vector<uint32_t> fleet;
    for (uint32_t d = 0; d < devices; ++d) {
        fleet.push_back(d);
        t.clear_requests(d);
    }

    vorn_bench::stage measured;
    measured.begin();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(valt_vorn_core_rediscovery_do_rediscovery(), 0);
    // Looked at every 50 ms, not every few: each look is a scan of the targets on the server the
    // pass writes to, and the pass's end is known within 50 ms of a pass of seconds to minutes.
    const auto deadline = start + std::chrono::hours(1);
    bool ended = false;
    while (!(ended = count(attempted) >= devices) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ended) << t.log_text();
    const double pass_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // each rediscovery ends with a session poll of its target: let the last ones end, so that the
    // devices' connections have ended and their times are in the log
    ASSERT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, 0, 0), 0);
    measured.end();
    // the figures count only when every device's settings are there, to the last step and list
    EXPECT_EQ(count("last_updated IS NOT NULL AND last_failed_rediscovery IS NULL"), devices);
    const auto rows = [&](const char *table) {
        return db.scalar(std::string("SELECT count(*) FROM ") + table).value_or("?");
    };
    EXPECT_EQ(rows("target_common_1_13"), std::to_string(devices));
    EXPECT_EQ(rows("target_client_1_13"), std::to_string((devices + 1) / 2));
    EXPECT_EQ(rows("target_host_1_13"), std::to_string(devices / 2));
    EXPECT_EQ(rows("target_client_display_port"), std::to_string((devices + 1) / 2 * 4));

    ASSERT_EQ(vorn_bench::read_requests(t.sim, fleet, [](uint32_t d) { return static_cast<int32_t>(d % 2); },
                                        requests),
              VALT_OK);
    std::string error;
    ASSERT_TRUE(measured.replay(error)) << error;
    EXPECT_EQ(measured.replayed().failed, 0u) << measured.replayed().first_failure;
    const double device_s = requests->service_s;
    std::printf("rediscovery pass of %u devices (1.13, %u clients, %u hosts): %.2f s, %.1f devices/s, %lu failed;\n"
                "%s\n",
                devices, (devices + 1) / 2, devices / 2, pass_s, devices / pass_s,
                count("last_failed_rediscovery IS NOT NULL"), vorn_bench::load().c_str());
    measured.print(pass_s, device_s, devices, "device");
    if (requests->series_s <= pass_s)
        std::printf("inside the devices' request series: %.2f s; between one device's series and the next: %.2f s\n",
                    requests->series_s, pass_s - requests->series_s);
    else  // the session poll that ends a rediscovery runs beside the next rediscovery
        std::printf("the devices' request series overlap: each ends with the session poll that runs beside the\n"
                    "next device's rediscovery, and a client's with its host's poll\n");
    vorn_bench::print_requests(*requests, true);
}

}  // namespace vorn_core_rediscovery_bench
