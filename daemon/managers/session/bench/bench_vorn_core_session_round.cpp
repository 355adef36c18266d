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

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_session.h"
#include "vorn_core_session_test.h"
#include "vorn_test_world.h"

namespace {

using vorn_core_session_test::SessionTest;

uint32_t fleet_size()
{
    const char *text = std::getenv("VORN_BENCH_DEVICES");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 2 && n <= 1016 ? static_cast<uint32_t>(n) & ~1u : 1000;
}

// The n-th address of 127.0.1.0/22, without .0 and .255.
std::string fleet_address(uint32_t n)
{
    return "127.0." + std::to_string(1 + n / 254) + "." + std::to_string(1 + n % 254);
}

class SessionRound : public SessionTest {};

TEST_F(SessionRound, RoundOverTheFleetBesideItsSerialLimit)
{
    const uint32_t devices = fleet_size();
    const uint32_t hosts = devices / 2;
    for (uint32_t d = 0; d < devices; ++d)
        add_device("D" + std::to_string(d), d < hosts ? 1 : 0, true, fleet_address(d));
    for (uint32_t h = 0; h < hosts; ++h)
        ASSERT_NO_FATAL_FAILURE(report_peer(h, static_cast<int>(hosts + h)));
    ASSERT_FALSE(HasFailure());
    // only errors from here on: the figure is the manager's, not its log's
    for (uint32_t module : {VALT_LOG_MODULE_CORE, VALT_LOG_MODULE_DALOCL, VALT_LOG_MODULE_SOAPCL})
        ASSERT_EQ(valt_vorn_log_set_level(module, 0), 0);
    const auto sessions = [&] {
        const auto count = db.scalar("SELECT count(*) FROM sessions WHERE active = 1");
        return count ? std::strtoul(count->c_str(), nullptr, 10) : 0ul;
    };

    // the round: every host is due, and the tick's work starts it
    ASSERT_TRUE(sql("UPDATE targets SET session_last_polled = NULL"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_TIMER), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return sessions() >= hosts; }, std::chrono::minutes(30)));
    const double round_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // the same requests, one after another
    valt_vorn_dalocl_handle handle = 0;
    ASSERT_EQ(valt_vorn_dalocl_open(&handle), 0);
    const auto serial_start = std::chrono::steady_clock::now();
    for (uint32_t h = 0; h < hosts; ++h) {
        for (uint32_t d : {h, hosts + h}) {
            const std::string url = "https://" + address_of(d) + ":50000";
            valt_vorn_dalocl_identity_params identity{};
            valt_vorn_dalocl_provisioned_identity_params provisioned{};
            ASSERT_EQ(valt_vorn_dalocl_rpc_get_identity(handle, url.c_str(), &identity), 0);
            ASSERT_EQ(valt_vorn_dalocl_rpc_get_provisioned_identity(handle, url.c_str(), &provisioned), 0);
            if (d == h) {
                valt_vorn_dalocl_connected_session_info_params info{};
                ASSERT_EQ(valt_vorn_dalocl_rpc_get_connected_session_info(handle, url.c_str(), &info), 0);
            }
        }
    }
    const double serial_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - serial_start).count();
    EXPECT_EQ(valt_vorn_dalocl_close(handle), 0);
    EXPECT_EQ(failures(), std::vector<std::string>{});

    std::printf("session-polling round over %u devices (%u hosts polled, each naming its client): %.2f s, "
                "%.1f hosts/s\n",
                devices, hosts, round_s, hosts / round_s);
    std::printf("serial limit: the round's %u device requests one after another: %.2f s, %.1f hosts/s\n",
                hosts * 5, serial_s, hosts / serial_s);
    std::printf("ratio (serial limit / round): %.2f; the rest of the round (%.1f ms per host) is the database's\n"
                "side (the due host, its polled time, its status and address, the polled state) and the address\n"
                "lookups of identification\n",
                serial_s / round_s, (round_s - serial_s) * 1000 / hosts);
}

} // namespace

int main(int argc, char **argv)
{
    // This program runs again inside a test world of its own, where the fleet takes the device
    // port on 127.0.1.0/22 of the world's own loopback and the world answers the name lookups.
    const char *const inside = "VORN_BENCH_SESSION_IN_WORLD";
    if (std::getenv(inside) == nullptr) {
        if (geteuid() != 0) {
            std::fprintf(stderr, "bench_vorn_core_session_round: the test world needs root; not run\n");
            return 0;
        }
        const vorn_test::world_run run =
            vorn_test::run_self_in_world(inside, std::vector<std::string>(argv + 1, argv + argc), 3600000);
        std::fputs(run.output.c_str(), stdout);
        return run.status;
    }
    testing::InitGoogleTest(&argc, argv);
    // a thousand devices listen at once
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    return RUN_ALL_TESTS();
}
