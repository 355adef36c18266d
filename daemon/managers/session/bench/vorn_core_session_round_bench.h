// A session-polling round of the running manager over the hosts of a fleet, each in session with
// one client, beside its serial limit measured in the same run: the same device requests of the
// round (each host's identity, provisioned identity and connected-session information, its
// client's identity and provisioned identity) sent one after another through the library. Shared
// by the benchmarks that run such a round.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_bench_fleet.h"
#include "vorn_core_common.h"
#include "vorn_core_session.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"

namespace vorn_core_session_bench {

// A stored host, and the stored client its connected-session information names.
struct session_pair {
    uint32_t host, client;  // devices of the simulator
    std::string host_address, client_address;
};

// Makes every host due, starts the round with the manager's tick and waits until every host was
// polled; then the serial limit. Prints the figures and leaves the devices' requests of the round
// in *requests. db: the test's database; the pairs are every host stored. Called under
// ASSERT_NO_FATAL_FAILURE.
inline void polling_round(vorn_db_test::Connection &db, vorn_device_sim *sim, uint32_t devices,
                          const std::vector<session_pair> &pairs, vorn_bench::fleet_requests *requests)
{
    const auto hosts = static_cast<uint32_t>(pairs.size());
    std::vector<uint32_t> fleet;
    std::set<uint32_t> host_devices;
    for (const session_pair &p : pairs) {
        fleet.push_back(p.host);
        fleet.push_back(p.client);
        host_devices.insert(p.host);
        ASSERT_EQ(vorn_device_sim_clear_requests(sim, p.host), VALT_OK);
        ASSERT_EQ(vorn_device_sim_clear_requests(sim, p.client), VALT_OK);
    }
    // the database hands out a due host and stamps its polled time at once
    const auto polled = [&] {
        const auto count = db.scalar("SELECT count(*) FROM targets t JOIN target_type tt USING (target_type_id) "
                                     "WHERE tt.enum_value = 1 AND t.session_last_polled IS NOT NULL");
        return count ? std::strtoul(count->c_str(), nullptr, 10) : 0ul;
    };

    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE targets SET session_last_polled = NULL")) << db.diagnostics();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_MANAGER_SESSION,
                                            VORN_CORE_SESSION_EVENT_TIMER),
              0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return polled() >= hosts; }, std::chrono::minutes(30)));
    // the last host's poll, queued before this message
    ASSERT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, 0, 0), 0);
    const double round_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(vorn_bench::read_requests(sim, fleet,
                                        [&](uint32_t d) { return static_cast<int32_t>(host_devices.count(d)); },
                                        requests),
              VALT_OK);

    // the same requests, one after another
    valt_vorn_dalocl_handle handle = 0;
    ASSERT_EQ(valt_vorn_dalocl_open(&handle), 0);
    const auto serial_start = std::chrono::steady_clock::now();
    for (const session_pair &p : pairs) {
        for (const std::string *address : {&p.host_address, &p.client_address}) {
            const std::string url = "https://" + *address + ":50000";
            valt_vorn_dalocl_identity_params identity{};
            valt_vorn_dalocl_provisioned_identity_params provisioned{};
            ASSERT_EQ(valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity), 0);
            ASSERT_EQ(valt_vorn_dalocl_rpc_get_provisioned_identity(handle, url.c_str(), &provisioned), 0);
            if (address == &p.host_address) {
                valt_vorn_dalocl_connected_session_info_params info{};
                ASSERT_EQ(valt_vorn_dalocl_rpc_get_connected_session_info(handle, url.c_str(), &info), 0);
            }
        }
    }
    const double serial_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - serial_start).count();
    EXPECT_EQ(valt_vorn_dalocl_close(handle), 0);

    std::printf("session-polling round over %u devices (%u hosts polled, each naming its client): %.2f s, "
                "%.1f hosts/s\n",
                devices, hosts, round_s, hosts / round_s);
    std::printf("serial limit: the round's %u device requests one after another: %.2f s, %.1f hosts/s\n",
                hosts * 5, serial_s, hosts / serial_s);
    std::printf("ratio (serial limit / round): %.2f; the rest of the round (%.1f ms per host) is the database's\n"
                "side (the due host, its polled time, its status and address, the polled state) and the address\n"
                "lookups of identification\n",
                serial_s / round_s, (round_s - serial_s) * 1000 / hosts);
    std::printf("the devices' own service time in the round: %.2f s\n", requests->service_s);
    vorn_bench::print_requests(*requests, true);
}

}  // namespace vorn_core_session_bench
