// A lockdown of 200 simulated clients of interface version 1.13 with a profile that sets a field of
// every version section, through the running lockdown manager (assignments taken one per message,
// status step, transaction, status written), beside its limit measured in the same run: the devices'
// own service time for the lockdown's requests (from the simulator's log) plus every SQL statement
// of the lockdown executed again one after another on one connection; with the breakdown of the
// daemon's own time per client. Two rounds, each locking down all 200 devices from status 0; every
// round checks that all 200 ended in status 3 with the profile's values in the devices. The
// rediscovery each finished lockdown asks for is recorded, not run.
//
// Runs in a private copy of the schema on the build directory's server (scripts/bench.sh):
//   <build>/bench_vorn_core_lockdown
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_bench_fleet.h"
#include "vorn_bench_stage.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_lockdown_test_devices.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_system.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"

namespace {

using vorn_bench::load;
using vorn_db_test::Param;

constexpr int kDevices = 200;

vorn_db_test::PrivateDatabase *database;
vorn_db_test::Connection *db;
vorn_device_sim *sim;
std::vector<lockdown_profile_assignment> assignments;

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench_vorn_core_lockdown: %s\n", why.c_str());
    std::exit(1);
}

void run(const std::string &text, const std::vector<Param> &params = {})
{
    if (!vorn_core_test::sql(*db, text, params))
        fail(text + ": " + db->diagnostics());
}

std::string value(const std::string &text)
{
    std::vector<vorn_db_test::Row> rows;
    if (db->query(text, rows) != SQL_SUCCESS || rows.empty() || rows[0].empty())
        fail(text + ": " + db->diagnostics());
    return rows[0][0].value_or("NULL");
}

// "127.<a>.<b>.<n>": a /24 of this process's own.
std::string address(int n)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(192 + (pid >> 8) % 8) + "." + std::to_string(pid & 0xff) + "." +
           std::to_string(2 + n);
}

// A field or two of every version section.
void add_full_profile()
{
    run("INSERT INTO lockdown_profiles (name) VALUES ('full')");
    const struct {
        const char *version;
        const char *columns;
        const char *values;
    } sections[] = {
        {"1_0", "ntp_hostname, ntp_port, vorn_address, password_data, mtu_size",
         "'ntp.example', 123, 'https://vorn.example:8443', 'BenchPw-0e1f', 1400"},
        {"1_1", "snmp_nms_address, enable_snmp_v2c_traps", "'nms.example', 1"},
        {"1_2", "enable_64bit_audio", "1"},
        {"1_3", "vdm_server_address, vdm_server_port", "'vdm.example', 443"},
        {"1_4", "enable_snmp", "1"},
        {"1_6", "enable_aes_128_gcm", "1"},
        {"1_7", "enable_peer_loss_overlay", "1"},
        {"1_8", "vdm_server_cache_entry_0, vdm_server_cache_entry_1", "'vdm-a.example', 'vdm-b.example'"},
        {"1_9", "syslog_hostname, syslog_port", "'syslog.example', 514"},
        {"1_10", "image_quality_preference, maximum_frame_rate", "40, 30"},
        {"1_11", "enable_preparing_desktop_overlay_mode", "1"},
        {"1_12", "session_lost_timeout_ret", "60"},
        {"1_13", "enable_proximity_reader_beep", "1"},
    };
    for (const auto &s : sections)
        run(std::string("INSERT INTO lockdown_profile_") + s.version + " (lockdown_profile_id, " + s.columns +
            ") SELECT lockdown_profile_id, " + s.values + " FROM lockdown_profiles WHERE name = 'full'");
}

void add_devices()
{
    for (int i = 0; i < kDevices; ++i) {
        vorn_device_sim_identity identity;
        if (vorn_device_sim_default_identity(address(i), 0, &identity) != VALT_OK)
            fail("identity");
        identity.protocol_version = "1.13";
        identity.processor_rev = "1-rev-b";
        uint32_t device = 0;
        if (vorn_device_sim_add_device(sim, identity, &device) != VALT_OK ||
            !vorn_core_lockdown_test::seed_attributes(sim, device))
            fail("device at " + address(i));
        const std::vector<Param> id = {Param::of(identity.mac_addr), Param::of(identity.unique_id)};
        run("SELECT add_target(0, ?, ?, '1-rev-b')", id);
        run("SELECT set_target_ip_address(0, ?, ?, '" + address(i) + "', '')", id);
        run("SELECT set_target_status(0, ?, ?, 1)", id);
        run("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, lockdown_target_status_type_id) "
            "SELECT get_target_id(0, ?, ?), p.lockdown_profile_id, s.lockdown_target_status_type_id FROM "
            "lockdown_profiles p, lockdown_target_status_type s WHERE p.name = 'full' AND s.enum_value = 0",
            id);
        lockdown_profile_assignment a{};
        snprintf(a.target_id.mac_address, sizeof a.target_id.mac_address, "%s", identity.mac_addr.c_str());
        snprintf(a.target_id.unique_id_string, sizeof a.target_id.unique_id_string, "%s", identity.unique_id.c_str());
        a.target_class_type = 1;
        snprintf(a.profile_name, sizeof a.profile_name, "%s", "full");
        assignments.push_back(a);
    }
}

// One lockdown of every device from status 0, beside its limit.
void lockdown_round(int round)
{
    run("UPDATE lockdown_profile_assignments SET lockdown_target_status_type_id = (SELECT "
        "lockdown_target_status_type_id FROM lockdown_target_status_type WHERE enum_value = 0)");
    std::vector<uint32_t> devices;
    for (uint32_t d = 0; d < kDevices; ++d) {
        // another NTP host than the profile's, which the round must write again
        std::string ntp;
        if (vorn_device_sim_get_setting(sim, d, "Ntp", &ntp) != VALT_OK ||
            !vorn_device_sim_xml_replace(&ntp, "hostname", "ntp-before.example") ||
            vorn_device_sim_set_setting(sim, d, "Ntp", ntp) != VALT_OK || vorn_device_sim_clear_requests(sim, d) != VALT_OK)
            fail("device " + std::to_string(d) + " before the round");
        devices.push_back(d);
    }
    const auto ended = [](const char *statuses) {
        return value(std::string("SELECT count(*) FROM lockdown_profile_assignments a JOIN lockdown_target_status_type "
                                 "s USING (lockdown_target_status_type_id) WHERE s.enum_value IN (") +
                     statuses + ")") == std::to_string(kDevices);
    };
    vorn_bench::stage measured;
    measured.begin();
    const auto start = std::chrono::steady_clock::now();
    if (valt_vorn_core_lockdown_lockdown_targets() != 0)
        fail("lockdown_targets");
    const auto deadline = start + std::chrono::minutes(10);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = ended("3, 4");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // the manager's last message ends after its commit: the queue is empty once it answers this one
    vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, 0, 0);
    measured.end();
    if (!done || !ended("3"))
        fail("not every device was locked down");
    // the profile's values reached every device
    for (const uint32_t d : devices) {
        std::string ntp;
        if (vorn_device_sim_get_setting(sim, d, "Ntp", &ntp) != VALT_OK ||
            ntp.find("ntp.example") == std::string::npos)
            fail("device " + std::to_string(d) + " without the profile's NTP host: " + ntp);
    }

    vorn_bench::fleet_requests requests;
    if (vorn_bench::read_requests(sim, devices, [](uint32_t) { return 0; }, &requests) != VALT_OK)
        fail("request logs");
    std::string error;
    if (!measured.replay(error))
        fail("replay: " + error);
    if (measured.replayed().failed != 0)
        fail("replay: " + measured.replayed().first_failure);
    std::printf("\nround %d: lockdown of %d clients through the manager: %.2f s, %.1f clients/s; %s\n", round,
                kDevices, seconds, kDevices / seconds, load().c_str());
    measured.print(seconds, requests.service_s, kDevices, "client");
    vorn_bench::print_requests(requests, true);
}

} // namespace

int main()
{
    std::string error;
    database = new vorn_db_test::PrivateDatabase();
    db = new vorn_db_test::Connection();
    if (!database->create(error) || !db->open(error))
        fail(error);
    vorn_core_test::TempDir dir;
    const std::string tls = vorn_core_test::prepare(*db, error);
    if (tls.empty() || !vorn_core_test::log_to(dir.file("core.log")) || valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 1) != 0)
        fail("set-up: " + error);
    vorn_device_sim_config config;
    config.cert_file = tls + "/device.pem";
    if (vorn_device_sim_create(config, &sim) != VALT_OK)
        fail("simulator");
    add_full_profile();
    add_devices();
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    if (valt_vorn_core_system_init(&credentials) != 0 || valt_vorn_core_system_start() != 0)
        fail("the system did not start");
    auto *manager = vorn_core_frame_get<vorn_core_lockdown_manager>(VORN_CORE_MANAGER_LOCKDOWN);
    valt_rtos_timer_deactivate(manager->timer);
    // the rediscovery manager's own passes would read every device's settings beside the rounds
    auto *rediscovery = vorn_core_frame_get<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
    if (rediscovery == nullptr || valt_rtos_timer_deactivate(rediscovery->timer) != 0)
        fail("the rediscovery manager's timer");
    // the rediscovery each lockdown asks for is recorded, not run: it is no part of the lockdown
    vorn_core_test::clear_calls();
    for (int round = 1; round <= 2; ++round)
        lockdown_round(round);
    valt_vorn_core_system_reset();
    vorn_device_sim_destroy(sim);
    db->close();
    return 0;
}
