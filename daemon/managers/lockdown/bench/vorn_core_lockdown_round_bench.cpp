/*
 * Sets up a shared lockdown profile and its assignments by SQL, then times how the running manager
 * works through them. The profile has to be added before it is assigned, because the assignment
 * finds it by name, and the manager's timer can be stopped only once the system has started. A
 * round puts the assignments back to status 0, gives the devices a differing NTP host, triggers
 * the manager and polls the database until the assignments have settled. It then checks the
 * devices and replays the recorded SQL before it prints. Progress is kept in the database and the
 * simulator, so rounds can follow one another on the same devices.
 */
#include "vorn_core_lockdown_round_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vorn_bench_fleet.h"
#include "vorn_bench_stage.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_lockdown_test_devices.h"
#include "vorn_core_test.h"

namespace vorn_core_lockdown_bench {

namespace {

using vorn_db_test::Param;

bool run(vorn_db_test::Connection &db, const std::string &text, const std::vector<Param> &params,
         std::string &error)
{
    if (vorn_core_test::sql(db, text, params))
        return true;
    // Written only on failure, with the statement ahead of the diagnostics, so callers can hand
    // the text on unchanged.
    error = text + ": " + db.diagnostics();
    return false;
}

// How many of the profile's assignments are in one of statuses ("3, 4"); -1 when it could not be read.
long assignments_in(vorn_db_test::Connection &db, const char *statuses)
{
    // Counts the whole table, so comparing it with a round's device count works only while no
    // other target has an assignment. The list is spliced into the SQL text and must be a literal
    // from the code.
    const auto n = db.scalar(std::string("SELECT count(*) FROM lockdown_profile_assignments a JOIN "
                                         "lockdown_target_status_type s USING (lockdown_target_status_type_id) "
                                         "WHERE s.enum_value IN (") +
                             statuses + ")");
    // -1 never equals a device count, so a failed read while polling just means another try.
    return n ? std::strtol(n->c_str(), nullptr, 10) : -1;
}

}  // namespace

bool stop_lockdown_ticks()
{
    auto *manager = vorn_core_frame_get<vorn_core_lockdown_manager>(VORN_CORE_MANAGER_LOCKDOWN);
    return manager != nullptr && valt_rtos_timer_deactivate(manager->timer) == 0;
}

bool add_full_profile(vorn_db_test::Connection &db, std::string &error)
{
    // The parent row goes in first: each section row below takes its id by selecting the name
    // 'full'.
    if (!run(db, "INSERT INTO lockdown_profiles (name) VALUES ('full')", {}, error))
        return false;
    // version is the suffix of the section's table name; columns and values pair up by position.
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
    // The 1_2 entry, for example, becomes an insert into lockdown_profile_1_2 of the profile's id
    // and enable_64bit_audio = 1.
    for (const auto &s : sections)
        if (!run(db,
                 std::string("INSERT INTO lockdown_profile_") + s.version + " (lockdown_profile_id, " + s.columns +
                     ") SELECT lockdown_profile_id, " + s.values + " FROM lockdown_profiles WHERE name = 'full'",
                 {}, error))
            return false;
    return true;
}

bool assign_full_profile(vorn_db_test::Connection &db, vorn_device_sim *sim, uint32_t device, std::string &error)
{
    vorn_device_sim_identity identity;
    if (vorn_device_sim_get_identity(sim, device, &identity) != VALT_OK ||
        !vorn_core_lockdown_test::seed_attributes(sim, device)) {
        error = "device " + std::to_string(device) + " not prepared for the lockdown";
        return false;
    }
    // The two WHERE conditions cut the cross join down to one profile and one status. Without the
    // profile the SELECT is empty and nothing is inserted, with no SQL error.
    return run(db,
               "INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, "
               "lockdown_target_status_type_id) SELECT get_target_id(0, ?, ?), p.lockdown_profile_id, "
               "s.lockdown_target_status_type_id FROM lockdown_profiles p, lockdown_target_status_type s WHERE "
               "p.name = 'full' AND s.enum_value = 0",
               {Param::of(identity.mac_addr), Param::of(identity.unique_id)}, error);
}

bool lockdown_round(vorn_db_test::Connection &db, vorn_device_sim *sim, const std::vector<uint32_t> &devices,
                    const std::string &title, std::string &error)
{
    // Brings assignments that an earlier round left in status 3 back to the start.
    if (!run(db,
             "UPDATE lockdown_profile_assignments SET lockdown_target_status_type_id = (SELECT "
             "lockdown_target_status_type_id FROM lockdown_target_status_type WHERE enum_value = 0)",
             {}, error))
        return false;
    for (const uint32_t d : devices) {
        // another NTP host than the profile's, which the round must write again
        std::string ntp;
        // Clearing the request log comes last, so that this preparation's own requests are not
        // counted in the round.
        if (vorn_device_sim_get_setting(sim, d, "Ntp", &ntp) != VALT_OK ||
            !vorn_device_sim_xml_replace(&ntp, "hostname", "ntp-before.example") ||
            vorn_device_sim_set_setting(sim, d, "Ntp", ntp) != VALT_OK ||
            vorn_device_sim_clear_requests(sim, d) != VALT_OK) {
            error = "device " + std::to_string(d) + " before the round";
            return false;
        }
    }
    const auto all = static_cast<long>(devices.size());
    vorn_bench::stage measured;
    measured.begin();
    const auto start = std::chrono::steady_clock::now();
    // Success means only that the work is queued, hence the polling below.
    if (valt_vorn_core_lockdown_lockdown_targets() != 0) {
        measured.end();
        error = "valt_vorn_core_lockdown_lockdown_targets failed";
        return false;
    }
    const auto deadline = start + std::chrono::minutes(10);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Status 4 ends the wait too, so a failed device does not hold the round until the
        // deadline.
        done = assignments_in(db, "3, 4") == all;
    }
    // Taken before the extra message below, so its wait is not in the time; polling can add some
    // 20 ms.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // the manager's last message ends after its commit: the queue is empty once it answers this one
    vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, 0, 0);
    measured.end();
    // With 199 devices in status 3 and one in 4, done is true but this count fails the round.
    const long locked = assignments_in(db, "3");
    if (!done || locked != all) {
        error = std::to_string(locked) + " of " + std::to_string(all) + " devices locked down";
        return false;
    }
    // the profile's values reached every device
    for (const uint32_t d : devices) {
        std::string ntp;
        // The host set before the round, "ntp-before.example", does not contain "ntp.example", so
        // a match shows a new write.
        if (vorn_device_sim_get_setting(sim, d, "Ntp", &ntp) != VALT_OK ||
            ntp.find("ntp.example") == std::string::npos) {
            error = "device " + std::to_string(d) + " without the profile's NTP host: " + ntp;
            return false;
        }
    }

    vorn_bench::fleet_requests requests;
    if (vorn_bench::read_requests(sim, devices, [](uint32_t) { return 0; }, &requests) != VALT_OK) {
        error = "the devices' request logs";
        return false;
    }
    if (!measured.replay(error))
        return false;
    // A replay can succeed as a whole and still count failed statements, which would falsify the
    // limit.
    if (measured.replayed().failed != 0) {
        error = "the lockdown's statements executed again: " + measured.replayed().first_failure;
        return false;
    }
    std::printf("\n%s: %.2f s, %.1f clients/s; %s\n", title.c_str(), seconds, static_cast<double>(all) / seconds,
                vorn_bench::load().c_str());
    measured.print(seconds, requests.service_s, static_cast<double>(all), "client");
    vorn_bench::print_requests(requests, true);
    return true;
}

}  // namespace vorn_core_lockdown_bench
