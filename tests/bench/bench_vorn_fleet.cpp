// One run of the whole system over a fleet of simulated 1.13 devices on 127.0.1.0/22 inside a test
// world of its own (VORN_BENCH_DEVICES=<n>, else 1,000: clients and hosts in turn, each host in
// session with the client before it), each figure beside its serial limit measured in the same run:
//   1. a full rediscovery pass: the devices' own service times plus the pass's SQL executed again
//      one after another on one connection;
//   2. a session-polling round: the same device requests one after another through the library;
//   3. 20 blocking rediscover calls at once through the daemon's vorncore service: the devices'
//      service times plus the calls' SQL executed again one after another on one connection;
//   4. a burst of 2,000 device status events, two from each device, round robin on 16 threads at
//      once, each over a connection it keeps: the event manager's workers' summed time beside the
//      devices' own service time for the burst's requests plus the burst's statements executed again
//      one after another on one connection, with where an event's time in a worker goes
//      (vorn_core_event_burst_bench.h); the library's intake of the same burst with only a counting
//      callback (the event manager reset) is shown beside it, the pace the senders allow;
//   5. a lockdown of 200 clients with a profile that sets a field of every version section: the
//      devices' service times plus the lockdown's SQL executed again one after another on one
//      connection (vorn_core_lockdown_round_bench.h);
//   6. a scan of the /22 with half its addresses empty, which drop every connection attempt, and the
//      device library's connect time-out set: the present devices' service times for the scan plus
//      one connect time-out for each empty address, in series.
// They run in this order: the scan, last, takes half the devices away.
// Each stage also shows the requests per device of each operation and kind (from the simulator's
// log), the connections and handshakes the devices saw, and the machine's load; stages 1, 3 and 5 the
// breakdown of the daemon's own time by step (vorn_bench_stage.h).
//
// Needs root (the test world, in which the program runs itself again) and the build directory's
// database server (scripts/bench.sh):
//   <build>/tests/bench/bench_vorn_fleet
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_bench_fleet.h"
#include "vorn_bench_stage.h"
#include "vorn_bench_world.h"
#include "vorn_core_common.h"
#include "vorn_core_discovery.h"
#include "vorn_core_event_burst_bench.h"
#include "vorn_core_event_services.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_round_bench.h"
#include "vorn_core_rediscovery.h"
#include "vorn_core_rediscovery_pass_bench.h"
#include "vorn_core_rediscovery_services.h"
#include "vorn_core_rediscovery_test.h"
#include "vorn_core_session_round_bench.h"
#include "vorn_core_test_sim.h"
#include "vornci_raw_client.h"

namespace {

using vorn_bench::fleet_requests;
using vorn_bench::load;
using vorn_core_rediscovery_test::device_spec;
using vorn_core_rediscovery_test::RediscoveryTest;

// The device library's connect time-out (TLS handshake included) for the whole run, unless
// VORN_DALOCL_CONNECT_TIMEOUT_MS gives another.
constexpr const char *kConnectTimeoutMs = "300";
constexpr uint32_t kServiceCalls = 20;
constexpr uint32_t kBurstEvents = 2000;
constexpr uint32_t kLockdownClients = 200;
// The requests of a rediscovery population of a 1.13 device of class 1, from its request orders.
constexpr double kPopulationClient = 102, kPopulationHost = 71;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An address where a connection attempt is never answered: a listener whose accept queue is full
// (one connection waits in it, never taken), so the kernel drops every further SYN, as for an
// address where no device is.
struct SilentAddress {
    int listener = -1, filler = -1;
    bool open(const std::string &address)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(50000);
        if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
            return false;
        const int on = 1;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return listener >= 0 && filler >= 0 && setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(listener, 0) == 0 &&
               connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    void close_all()
    {
        for (int *fd : {&filler, &listener})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
};

class Fleet : public RediscoveryTest {
public:
    Fleet() { manager_runs = true; }

protected:
    void configure() override
    {
        // a server thread for each of the blocking calls at once
        ASSERT_TRUE(sql("UPDATE core_configuration SET value = ? WHERE core_manager_id = 7 AND "
                        "name = 'soapcl.num_slave_server_threads'",
                        {vorn_db_test::Param::of(std::to_string(kServiceCalls))}))
            << db.diagnostics();
    }

    // Stage 3: the blocking calls at once, each on a connection of its own.
    void service_calls(const std::vector<uint32_t> &called)
    {
        std::string error;
        const std::string tls = vorn_core_test::tls_material(error);
        ASSERT_FALSE(tls.empty()) << error;
        for (const uint32_t d : called)
            clear_requests(d);
        std::vector<vornci_test::Answer> answers(called.size());
        std::vector<double> latency_s(called.size());
        // the calls find the devices stored: their rediscoveries write every row again
        const auto stored_before = db.scalar("SELECT max(last_updated)::text FROM targets").value_or("");
        // stored times are whole seconds: the stage starts in a later second than the last store
        ASSERT_TRUE(vorn_core_test::wait_until(
            [&] { return db.scalar("SELECT utc_timestamp()::text").value_or("") > stored_before; },
            std::chrono::seconds(2)));
        vorn_bench::stage measured;
        measured.begin();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (size_t i = 0; i < called.size(); ++i)
            clients.emplace_back([&, i] {
                const vorn_core_target_id &t = target(called[i]);
                const std::string body = vornci_test::envelope(vornci_test::op(
                    "discoveryRediscover",
                    vornci_test::target("target", t.target_type ? "targetTypeHost" : "targetTypeClient", t.mac_address,
                                        t.unique_id_string)));
                // the calls wait for one another: patience for all of them
                vornci_test::RawClient client(vorn_core_test::service_port(), tls + "/ca.pem", tls + "/frontend.pem",
                                              "", 600);
                if (client.connected())
                    answers[i] = client.post(body);
                latency_s[i] = seconds_since(start);
            });
        for (std::thread &c : clients)
            c.join();
        const double calls_s = seconds_since(start);
        measured.end();
        for (size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i].status, 200) << i << " " << vornci_test::fault_of(answers[i]).reason;
        // every called device rediscovered and stored again, to its last step
        for (const uint32_t d : called) {
            EXPECT_GT(value(d, "target_common_1_13", "(SELECT last_updated FROM targets WHERE target_id = t.target_id)::text"),
                      stored_before)
                << d;
            EXPECT_EQ(failed_mark(d), "false") << d;
        }
        fleet_requests requests;
        ASSERT_EQ(vorn_bench::read_requests(sim, called, [](uint32_t d) { return static_cast<int32_t>(d % 2); },
                                            &requests),
                  VALT_OK);
        ASSERT_TRUE(measured.replay(error)) << error;
        EXPECT_EQ(measured.replayed().failed, 0u) << measured.replayed().first_failure;
        double first_s = latency_s.front(), last_s = latency_s.front();
        for (const double l : latency_s) {
            first_s = std::min(first_s, l);
            last_s = std::max(last_s, l);
        }
        std::printf("\n%u blocking discoveryRediscover calls at once through the daemon's vorncore service: %.2f s\n"
                    "  (first answer after %.2f s, last after %.2f s); they wait for one another on the\n"
                    "  rediscovery and session managers' threads\n",
                    kServiceCalls, calls_s, first_s, last_s);
        measured.print(calls_s, requests.service_s, kServiceCalls, "call");
        vorn_bench::print_requests(requests, false);
    }

    // Stage 4: the burst of device status events from every device of the fleet.
    void event_burst(uint32_t devices)
    {
        vorn_core_event_bench::burst_fleet fleet;
        fleet.sim = sim;
        fleet.url = vorn_core_event_bench::event_server_url(db);
        fleet.db = &db;
        ASSERT_FALSE(fleet.url.empty());
        for (uint32_t d = 0; d < devices; ++d) {
            vorn_device_sim_identity identity;
            ASSERT_EQ(vorn_device_sim_get_identity(sim, d, &identity), VALT_OK);
            // the pass stored every device with the firmware it reports: its events ask for no
            // rediscovery, which would run beside the burst
            EXPECT_EQ(value(d, "target_common_1_0", "firmware_version"), identity.firmware_version) << d;
            fleet.devices.push_back(d);
            fleet.firmware.push_back(identity.firmware_version);
        }
        EXPECT_EQ(db.scalar("SELECT count(*) FROM targets WHERE online_status = 1"), std::to_string(devices));
        const std::string before = db.scalar("SELECT (clock_timestamp() AT TIME ZONE 'UTC')::text").value_or("");
        ASSERT_FALSE(before.empty());

        vorn_core_event_bench::burst_result intake, manager;
        const int32_t intake_rc = vorn_core_event_bench::library_intake(fleet, kBurstEvents, &intake);
        EXPECT_EQ(intake_rc, VALT_OK) << intake.failure;
        for (const uint32_t d : fleet.devices)
            clear_requests(d);
        const int32_t manager_rc = vorn_core_event_bench::event_manager_burst(fleet, kBurstEvents, &manager);
        EXPECT_EQ(manager_rc, VALT_OK) << manager.failure;
        fleet_requests requests;
        ASSERT_EQ(vorn_bench::read_requests(sim, fleet.devices, [](uint32_t d) { return static_cast<int32_t>(d % 2); },
                                            &requests),
                  VALT_OK);
        // a rediscovery asked for is cleared once it ran: its hand-out counts too
        const auto asked = db.scalar("SELECT count(*) FROM targets WHERE update_requested >= ?::timestamp OR "
                                     "last_rediscovery_attempt >= ?::timestamp",
                                     {vorn_db_test::Param::of(before), vorn_db_test::Param::of(before)});

        // every event answered is handed on or dropped by a full queue, and the target of every device
        // whose event was handed on records it
        EXPECT_EQ(manager.handed_on + manager.dropped, kBurstEvents - manager.unanswered);
        EXPECT_EQ(manager.failed, 0u);
        const auto recorded = db.scalar("SELECT count(*) FROM targets WHERE last_dalo_event >= ?::timestamp",
                                        {vorn_db_test::Param::of(before)});
        EXPECT_EQ(recorded, std::to_string(manager.devices_handed_on));

        std::printf("\nburst of %u device status events from %u devices (%.0f each, round robin, %u senders at "
                    "once,\neach over a connection it keeps) through the library's event server to the event "
                    "manager:\n%.2f s, %.1f events/s processed (%llu handed on, %llu dropped, %llu failed, %llu "
                    "unanswered)\n",
                    kBurstEvents, devices, static_cast<double>(kBurstEvents) / devices,
                    vorn_core_event_bench::kBurstSenders, manager.seconds, manager.per_second(),
                    static_cast<unsigned long long>(manager.handed_on), static_cast<unsigned long long>(manager.dropped),
                    static_cast<unsigned long long>(manager.failed), static_cast<unsigned long long>(manager.unanswered));
        std::printf("the pace the senders allow: the library's intake of the same burst, only a counting callback\n"
                    "receiving it (the event manager reset): %.2f s, %.1f events/s (%llu taken, %llu dropped)\n",
                    intake.seconds, intake.per_second(), static_cast<unsigned long long>(intake.handed_on),
                    static_cast<unsigned long long>(intake.dropped));
        vorn_core_event_bench::print_manager_breakdown(manager);
        std::printf("targets asked for or handed out for rediscovery since the burst began: %s\n",
                    asked.value_or("?").c_str());
        vorn_bench::print_requests(requests, true);
    }

    // Stage 5: the lockdown of clients 0, 2, 4, ... with the profile that sets a field of every version
    // section.
    void lockdown(uint32_t devices)
    {
        std::vector<uint32_t> clients;
        for (uint32_t d = 0; d < devices && clients.size() < kLockdownClients; d += 2)
            clients.push_back(d);
        ASSERT_TRUE(vorn_core_lockdown_bench::stop_lockdown_ticks());
        std::string error;
        ASSERT_TRUE(vorn_core_lockdown_bench::add_full_profile(db, error)) << error;
        for (const uint32_t d : clients)
            ASSERT_TRUE(vorn_core_lockdown_bench::assign_full_profile(db, sim, d, error)) << error;
        const std::string before = db.scalar("SELECT (clock_timestamp() AT TIME ZONE 'UTC')::text").value_or("");
        ASSERT_FALSE(before.empty());
        // The rediscovery each finished lockdown asks for is recorded, not run: it is no part of the
        // lockdown, and the running rediscovery manager would run it beside the lockdown's work.
        const void *event_services = vorn_core_frame_find_services(vorn_core_event_services::manager_id);
        const void *rediscovery_services = vorn_core_frame_find_services(vorn_core_rediscovery_services::manager_id);
        vorn_core_test::clear_calls();
        const bool locked = vorn_core_lockdown_bench::lockdown_round(
            db, sim, clients,
            "lockdown of " + std::to_string(clients.size()) + " clients through the lockdown manager", error);
        ASSERT_EQ(vorn_core_frame_offer_services(vorn_core_event_services::manager_id, event_services), 0);
        ASSERT_EQ(vorn_core_frame_offer_services(vorn_core_rediscovery_services::manager_id, rediscovery_services),
                  0);
        EXPECT_TRUE(locked) << error;
        // and not asked for any more: the scan would have them run beside it
        EXPECT_TRUE(sql("UPDATE targets SET update_requested = NULL WHERE update_requested >= ?::timestamp",
                        {vorn_db_test::Param::of(before)}))
            << db.diagnostics();
    }

    // Stage 6: the scan of the whole /22. The devices whose pair index is even are taken away and
    // their addresses, like the fleet's unused ones, drop every connection attempt.
    void range_scan(uint32_t devices)
    {
        std::vector<uint32_t> present;
        std::vector<SilentAddress> silent;
        for (uint32_t n = 0; n < vorn_bench::kFleetAddresses; ++n) {
            if (n < devices && (n / 2) % 2 == 1) {
                present.push_back(n);
                clear_requests(n);
                continue;
            }
            if (n < devices) {
                ASSERT_EQ(vorn_device_sim_set_present(sim, n, false), VALT_OK);
            }
            silent.emplace_back();
            ASSERT_TRUE(silent.back().open(vorn_bench::fleet_address(n))) << vorn_bench::fleet_address(n);
        }
        const auto progress = [&] {
            return db.scalar("SELECT value FROM core_status_values WHERE core_manager_id = 2 AND "
                             "name = 'ip_address_scan_progress'")
                .value_or("");
        };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(valt_vorn_core_discovery_scan_ip_address_range("127.0.1.0", "127.0.4.255"), 0);
        // the last step writes "done" before it probes its address: then its probe
        ASSERT_TRUE(vorn_core_test::wait_until([&] { return progress().rfind("done;", 0) == 0; },
                                               std::chrono::hours(1)));
        // the discovery manager writes no result for a message it ignores
        vorn_core_test::send_blocking(VORN_CORE_MANAGER_DISCOVERY, 0, 0);
        const double scan_s = seconds_since(start);
        for (SilentAddress &s : silent)
            s.close_all();
        fleet_requests requests;
        ASSERT_EQ(vorn_bench::read_requests(sim, present, [](uint32_t d) { return static_cast<int32_t>(d % 2); },
                                            &requests),
                  VALT_OK);
        const unsigned long timeout_ms = std::strtoul(std::getenv("VORN_DALOCL_CONNECT_TIMEOUT_MS"), nullptr, 10);
        const double timeouts_s = static_cast<double>(silent.size()) * static_cast<double>(timeout_ms) / 1e3;
        const double limit_s = requests.service_s + timeouts_s;
        std::printf("\nscan of 127.0.1.0 - 127.0.4.255 (1,024 steps, 1,016 probed: %zu devices, %zu empty addresses "
                    "that drop\nconnection attempts; connect time-out %lu ms): %.2f s, %.1f addresses/s\n",
                    present.size(), silent.size(), timeout_ms, scan_s, 1024 / scan_s);
        std::printf("serial limit: the devices' identity service times %.2f s + the empty addresses' connect "
                    "time-outs\nin series %.2f s = %.2f s\n",
                    requests.service_s, timeouts_s, limit_s);
        std::printf("ratio (serial limit / scan): %.2f; the rest (%.1f ms per step) is a step's status write and\n"
                    "queueing, the reverse lookups, the daemon's TLS client and the known targets' reads\n",
                    limit_s / scan_s, (scan_s - limit_s) * 1000 / 1024);
        vorn_bench::print_requests(requests, true);
        for (uint32_t n = 0; n < devices; ++n)
            if ((n / 2) % 2 == 0) {
                EXPECT_EQ(vorn_device_sim_set_present(sim, n, true), VALT_OK);
            }
    }
};

TEST_F(Fleet, OneRunOverTheFleetEachFigureBesideItsSerialLimit)
{
    const uint32_t devices = vorn_bench::fleet_size(vorn_bench::kFleetAddresses) & ~1u;
    std::vector<vorn_core_session_bench::session_pair> pairs;
    for (uint32_t d = 0; d < devices; ++d)
        add_device(device_spec{"1.13", static_cast<int32_t>(d % 2), 1}, true, vorn_bench::fleet_address(d));
    for (uint32_t h = 1; h < devices; h += 2) {
        ASSERT_EQ(vorn_core_test::report_session_peer(sim, h, address_of(h - 1), target(h - 1).mac_address), VALT_OK);
        pairs.push_back({h, h - 1, address_of(h), address_of(h - 1)});
    }
    ASSERT_FALSE(HasFailure());
    // only errors from here on: the figures are the managers', not their log's
    for (uint32_t module : {VALT_LOG_MODULE_CORE, VALT_LOG_MODULE_DALOCL, VALT_LOG_MODULE_SOAPCL})
        ASSERT_EQ(valt_vorn_log_set_level(module, 0), 0);
    std::printf("fleet of %u devices on 127.0.1.0/22; %s\n\n", devices, load().c_str());

    fleet_requests pass;
    ASSERT_NO_FATAL_FAILURE(vorn_core_rediscovery_bench::full_pass(*this, db, devices, &pass));
    std::printf("the population's request orders: %.0f per client, %.0f per host; the pass's requests beyond them\n"
                "are the identification, the peer discovery and the session poll that ends each rediscovery\n",
                kPopulationClient, kPopulationHost);
    std::printf("%s\n\n", load().c_str());

    fleet_requests round;
    ASSERT_NO_FATAL_FAILURE(vorn_core_session_bench::polling_round(db, sim, devices, pairs, &round));
    std::printf("%s\n", load().c_str());

    std::vector<uint32_t> called;
    for (uint32_t d = 0; d < kServiceCalls && d < devices; ++d)
        called.push_back(d);
    ASSERT_NO_FATAL_FAILURE(service_calls(called));
    std::printf("%s\n", load().c_str());

    ASSERT_NO_FATAL_FAILURE(event_burst(devices));
    std::printf("%s\n", load().c_str());

    ASSERT_NO_FATAL_FAILURE(lockdown(devices));
    std::printf("%s\n", load().c_str());

    ASSERT_NO_FATAL_FAILURE(range_scan(devices));
    std::printf("%s\n", load().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    // This program runs again inside a test world of its own, where the fleet takes the device
    // port on 127.0.1.0/22 of the world's own loopback and the world answers the name lookups.
    int status = 0;
    if (!vorn_bench::inside_world(argc, argv, "VORN_BENCH_FLEET_IN_WORLD", "bench_vorn_fleet", &status))
        return status;
    setenv("VORN_DALOCL_CONNECT_TIMEOUT_MS", kConnectTimeoutMs, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
