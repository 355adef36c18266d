// A session-polling round of the running manager over the hosts of a fleet, each in session with
// one client, beside its serial limit measured in the same run: the devices' own service time of
// the round's requests (each host's identity, provisioned identity and connected-session
// information, its client's identity and provisioned identity), from the simulator's log, plus the
// round's own SQL statements run again one after another over one ODBC connection, from the state
// the round started in.  With where the round's time goes: the devices, the database, the reverse
// look-ups of identification (the same ones timed one after another), the library's side of the
// device requests (the same requests sent one after another through the library, less the
// devices' time in them), and the rest.  Shared by the benchmarks that run such a round.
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
#include "vorn_bench_sql.h"
#include "vorn_core_session.h"
#include "vorn_core_session_manager.h"
#include "vorn_core_target.h"
#include "vorn_core_test.h"
#include "vorn_db_test.h"

namespace vorn_core_session_bench {

// A stored host, and the stored client its connected-session information names.
struct session_pair {
    uint32_t host, client;  // devices of the simulator
    std::string host_address, client_address;
};

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every host due again and the sessions table as it was when the round began (the copy kept in the
// connection's temporary table round_sessions), so that the statements of the round do the same
// work once more.
inline void restore_round_start(vorn_db_test::Connection &db, bool keep)
{
    if (keep) {
        ASSERT_TRUE(vorn_core_test::sql(db, db.scalar("SELECT to_regclass('pg_temp.round_sessions')::text")
                                                ? "DELETE FROM round_sessions"
                                                : "CREATE TEMP TABLE round_sessions AS SELECT * FROM sessions WITH NO DATA"))
            << db.diagnostics();
        ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO round_sessions SELECT * FROM sessions")) << db.diagnostics();
    } else {
        ASSERT_TRUE(vorn_core_test::sql(db, "DELETE FROM sessions")) << db.diagnostics();
        ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO sessions SELECT * FROM round_sessions")) << db.diagnostics();
    }
    ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE targets SET session_last_polled = NULL")) << db.diagnostics();
}

// How many of the pairs have an active session row of their host with their client.
inline unsigned long sessions_of_pairs(vorn_db_test::Connection &db)
{
    const auto count = db.scalar(
        "SELECT count(*) FROM sessions s JOIN targets h ON h.target_id = s.host_target_id "
        "JOIN targets c ON c.target_id = s.client_target_id WHERE s.active = 1");
    return count ? std::strtoul(count->c_str(), nullptr, 10) : 0ul;
}

// Makes every host due, starts the round with the manager's tick and waits until every host was
// polled; then the limit and the breakdown. Prints the figures and leaves the devices' requests of
// the round in *requests. db: the test's database; the pairs are every host stored. Called under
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
    const auto kind = [&](uint32_t d) { return static_cast<int32_t>(host_devices.count(d)); };
    // the database hands out a due host and stamps its polled time at once
    const auto polled = [&] {
        const auto count = db.scalar("SELECT count(*) FROM targets t JOIN target_type tt USING (target_type_id) "
                                     "WHERE tt.enum_value = 1 AND t.session_last_polled IS NOT NULL");
        return count ? std::strtoul(count->c_str(), nullptr, 10) : 0ul;
    };
    const auto *manager = vorn_core_frame_get<vorn_core_session_manager>(VORN_CORE_MANAGER_SESSION);
    ASSERT_NE(manager, nullptr);

    ASSERT_NO_FATAL_FAILURE(restore_round_start(db, true));
    vorn_bench::sql_recording statements;
    statements.start({vorn_core_database_connection_number(manager->connection)});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_MANAGER_SESSION,
                                            VORN_CORE_SESSION_EVENT_TIMER),
              0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return polled() >= hosts; }, std::chrono::minutes(30)));
    // the last host's poll, queued before this message
    ASSERT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_SESSION, 0, 0), 0);
    const double round_s = seconds_since(start);
    statements.stop();
    ASSERT_EQ(vorn_bench::read_requests(sim, fleet, kind, requests), VALT_OK);
    // every host found in session with its client
    EXPECT_EQ(sessions_of_pairs(db), hosts);

    // the reverse look-ups of identification, one after another: the host's address, its client's
    const auto lookup_start = std::chrono::steady_clock::now();
    for (const session_pair &p : pairs)
        for (const std::string *address : {&p.host_address, &p.client_address}) {
            char name[VORN_CORE_TARGET_TEXT_SIZE] = {};
            const int rc = valt_vorn_core_common_ip_address_to_fqdn(address->c_str(), name);
            EXPECT_TRUE(rc == 0 || rc == VALT_ERR_NOT_FOUND) << *address;
        }
    const double lookups_s = seconds_since(lookup_start);

    // the same requests one after another through the library: its own side of them
    for (const uint32_t d : fleet)
        ASSERT_EQ(vorn_device_sim_clear_requests(sim, d), VALT_OK);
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
    const double serial_s = seconds_since(serial_start);
    EXPECT_EQ(valt_vorn_dalocl_close(handle), 0);
    vorn_bench::fleet_requests serial;
    ASSERT_EQ(vorn_bench::read_requests(sim, fleet, kind, &serial), VALT_OK);

    // the round's statements again, one after another over one connection, from where it began
    ASSERT_NO_FATAL_FAILURE(restore_round_start(db, false));
    const vorn_bench::sql_recording::replayed replay = statements.replay(db.handle());
    EXPECT_EQ(replay.failed, 0u) << replay.first_failure;
    EXPECT_EQ(sessions_of_pairs(db), hosts);

    const double limit_s = requests->service_s + replay.seconds;
    const double per_host = 1000.0 / hosts;
    const double library_s = serial_s - serial.service_s;
    const double database_s = statements.stage_seconds();
    std::printf("session-polling round over %u devices (%u hosts polled, each naming its client): %.2f s, "
                "%.1f hosts/s\n",
                devices, hosts, round_s, hosts / round_s);
    std::printf("limit: the devices' own service time %.2f s + the round's %zu SQL statements one after another "
                "over one\nODBC connection %.2f s = %.2f s, %.1f hosts/s\n",
                requests->service_s, statements.statements(), replay.seconds, limit_s, hosts / limit_s);
    std::printf("ratio (limit / round): %.2f\n", limit_s / round_s);
    std::printf("where a host's %.1f ms go: the devices %.1f ms; the database %.1f ms (%.1f statements, each a round\n"
                "trip); the library's side of the %.0f requests (TLS client, building and reading messages) about "
                "%.1f ms;\nthe reverse look-ups of identification %.1f ms; the rest (manager messages, framework, "
                "log) %.1f ms\n",
                round_s * per_host, requests->service_s * per_host, database_s * per_host,
                static_cast<double>(statements.statements()) / hosts, static_cast<double>(requests->requests) / hosts,
                library_s * per_host, lookups_s * per_host,
                (round_s - requests->service_s - database_s - library_s - lookups_s) * per_host);
    std::printf("  (the library's side: the same requests sent again one after another, %.2f s, less the devices'\n"
                "  %.2f s in them; their connections resume TLS sessions the round's first ones made in full)\n",
                serial_s, serial.service_s);
    vorn_bench::print_requests(*requests, true);
}

}  // namespace vorn_core_session_bench
