// A session-polling round of the running manager over a fleet of simulated devices on 127.0.1.0/22
// inside the test world (VORN_BENCH_DEVICES=<n>, else 1,000: half hosts, each in session with
// one of the clients), beside its serial limit measured in the same run: the same device requests
// of the round (each host's identity, provisioned identity and connected-session information,
// its client's identity and provisioned identity) sent one after another through the library.
//
// Needs root (the test world, in which the program runs itself again) and the build directory's
// database server (scripts/bench.sh):
//   <build>/daemon/managers/session/bench_vorn_core_session_round
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn_bench_fleet.h"
#include "vorn_bench_world.h"
#include "vorn_core_session_round_bench.h"
#include "vorn_core_session_test.h"

namespace {

using vorn_core_session_test::SessionTest;

class SessionRound : public SessionTest {};

TEST_F(SessionRound, RoundOverTheFleetBesideItsSerialLimit)
{
    const uint32_t devices = vorn_bench::fleet_size(vorn_bench::kFleetAddresses) & ~1u;
    const uint32_t hosts = devices / 2;
    for (uint32_t d = 0; d < devices; ++d)
        add_device("D" + std::to_string(d), d < hosts ? 1 : 0, true, vorn_bench::fleet_address(d));
    std::vector<vorn_core_session_bench::session_pair> pairs;
    for (uint32_t h = 0; h < hosts; ++h) {
        ASSERT_NO_FATAL_FAILURE(report_peer(h, static_cast<int>(hosts + h)));
        pairs.push_back({h, hosts + h, address_of(h), address_of(hosts + h)});
    }
    ASSERT_FALSE(HasFailure());
    // only errors from here on: the figure is the manager's, not its log's
    for (uint32_t module : {VALT_LOG_MODULE_CORE, VALT_LOG_MODULE_DALOCL, VALT_LOG_MODULE_SOAPCL})
        ASSERT_EQ(valt_vorn_log_set_level(module, 0), 0);
    vorn_bench::fleet_requests requests;
    ASSERT_NO_FATAL_FAILURE(vorn_core_session_bench::polling_round(db, sim, devices, pairs, &requests));
    EXPECT_EQ(failures(), std::vector<std::string>{});
}

} // namespace

int main(int argc, char **argv)
{
    // This program runs again inside a test world of its own, where the fleet takes the device
    // port on 127.0.1.0/22 of the world's own loopback and the world answers the name lookups.
    int status = 0;
    if (!vorn_bench::inside_world(argc, argv, "VORN_BENCH_SESSION_IN_WORLD", "bench_vorn_core_session_round", &status))
        return status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
