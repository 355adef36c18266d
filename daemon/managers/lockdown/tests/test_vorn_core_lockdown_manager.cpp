// The lockdown manager in a started system against simulated devices and the private database: the
// status machine of the assignments and the downloads it waits for, chains that must not spin,
// label changes, resets, host power control and client power-downs with their recorded outcomes,
// and what the devices receive.  No password of a run reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "vorn_core_download.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_lockdown_test.h"

namespace {

using vorn_core_lockdown_test::Columns;
using vorn_core_lockdown_test::device_spec;
using vorn_core_lockdown_test::LockdownTest;
using vorn_db_test::Param;

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The requests of a lockdown that changes nothing on the device: two identifications (the status
// step's and the application's), each its identity and provisioned identity, and the version.
const std::vector<std::string> identify_twice_and_version = {
    "getIdentity", "getProvisionedId", "getIdentity", "getProvisionedId", "getDaloProtocolVersion"};

class Lockdown : public LockdownTest {
protected:
    // The report the download manager hands its callbacks when a download ended.
    vorn_core_download_complete_event report_of(uint32_t device, const std::string &path, const std::string &filename,
                                                int32_t result)
    {
        vorn_core_download_complete_event report;
        std::memset(&report, 0, sizeof report);
        report.target = target(device);
        snprintf(report.file.path, sizeof report.file.path, "%s", path.c_str());
        snprintf(report.file.filename, sizeof report.file.filename, "%s", filename.c_str());
        report.result = result;
        return report;
    }
    // That report, as the lockdown manager's callback receives it.
    void download_ended(uint32_t device, const std::string &path, const std::string &filename, int32_t result)
    {
        const vorn_core_download_complete_event report = report_of(device, path, filename, result);
        auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
        ASSERT_EQ(vorn_core_common_callback_handler(header, VORN_CORE_MANAGER_DOWNLOAD, VORN_CORE_COMMON_MESSAGE_BIT,
                                                    VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE, &report, sizeof report),
                  0);
        drain();
        drain();
    }
    void set_firmware_version(uint32_t device, const std::string &version, const std::string &revision)
    {
        ASSERT_TRUE(sql("INSERT INTO target_common_1_0 (target_id, firmware_version) VALUES (" +
                            target_id_sql(device) + ", ?)",
                        {Param::of(version)}))
            << db.diagnostics();
        if (!revision.empty()) {
            ASSERT_TRUE(sql("INSERT INTO target_common_1_6 (target_id, version_revision) VALUES (" +
                                target_id_sql(device) + ", ?)",
                            {Param::of(revision)}))
                << db.diagnostics();
        }
    }
    std::string reset_row(const std::string &table, uint32_t device)
    {
        return value("SELECT coalesce(retcode::text, 'pending') FROM " + table + " WHERE target_id = " +
                     target_id_sql(device));
    }
};

// ---- the status machine --------------------------------------------------------------------

// A client whose profile has a logo: the logo first (status 1), its download's end (5), then the
// profile in the same pass (3), applied, with the target marked for rediscovery.
TEST_F(Lockdown, ClientLogoThenProfileEndsDoneAndRediscovered)
{
    const uint32_t client = add_device({});
    add_profile("P");
    add_profile_file("P", 1, "logos", "ward.bmp", "", 1);
    assign(client, "P");
    ASSERT_TRUE(lockdown_until(client, {1})) << log_text();
    const auto scheduled = downloads();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].unique_id, target(client).unique_id_string);
    EXPECT_EQ(scheduled[0].path, "logos");
    EXPECT_EQ(scheduled[0].filename, "ward.bmp");
    EXPECT_EQ(scheduled[0].force_reboot, 0);

    // another file of the target, and the right path with another name, change nothing
    download_ended(client, "firmware", "other.bin", 0);
    download_ended(client, "logos", "ward2.bmp", 0);
    EXPECT_EQ(status_of(client), 1);

    clear_requests(client);
    ASSERT_TRUE(sql("UPDATE lockdown_profile_assignments SET applied = utc_timestamp() - interval '1 day'"));
    download_ended(client, "logos", "ward.bmp", 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(client) == 3; })) << log_text();
    drain();
    EXPECT_EQ(requests(client), identify_twice_and_version);
    // each status written stamps the assignment
    EXPECT_EQ(value("SELECT applied > utc_timestamp() - interval '1 hour' FROM lockdown_profile_assignments"), "1");
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 1);
    EXPECT_NE(value("SELECT update_requested FROM targets WHERE target_id = " + target_id_sql(client)), "NULL");
}

// A host gets no logo; a failed or missing logo download fails the lockdown; a report for a target
// without assignment changes nothing.
TEST_F(Lockdown, DownloadOutcomes)
{
    const uint32_t host = add_device({"1.13", 1});
    const uint32_t failing = add_device({});
    const uint32_t vanished = add_device({});
    const uint32_t unassigned = add_device({});
    add_profile("P");
    add_profile_file("P", 1, "logos", "ward.bmp", "", 1);
    assign(host, "P");
    ASSERT_TRUE(lockdown_until(host, {3, 4})) << log_text();
    EXPECT_EQ(status_of(host), 3) << log_text();
    EXPECT_TRUE(downloads().empty());

    assign(failing, "P");
    assign(vanished, "P");
    ASSERT_TRUE(lockdown_until(vanished, {1}));
    ASSERT_EQ(status_of(failing), 1);
    download_ended(failing, "logos", "ward.bmp", VALT_ERR_TIMEOUT);
    EXPECT_EQ(status_of(failing), 4);

    add_profile("Q");
    assign(vanished, "Q", 1); // its profile no longer has the logo it waits for
    download_ended(vanished, "logos", "ward.bmp", 0);
    EXPECT_EQ(status_of(vanished), 4);
    EXPECT_TRUE(logged("target status is 1 but no profile file was found"));

    download_ended(unassigned, "logos", "ward.bmp", 0);
    EXPECT_EQ(status_of(unassigned), -1);
}

// Firmware: scheduled (2) with the reset request when the criterion says so, its end (6), the
// database's move to 7 on the tick, then the profile; "<" and "!=" in numeric order.
TEST_F(Lockdown, FirmwareReplacementCriteria)
{
    struct Case {
        const char *criteria;
        const char *file_version;
        const char *target_version; // firmware version and revision
        const char *revision;
        bool replaced;
    };
    const Case cases[] = {
        {"!=", "4.2.1", "4.2", "1", false},   // "4.2" + "." + "1"
        {"!=", "4.2.2", "4.2", "1", true},
        {"<3.0.0", "3.0.0", "2.5", "1", true},
        {"<3.0.0", "2.5.1", "2.5", "1", false}, // the file is the target's version
        {"<3.0.0", "0.0.0", "2.5", "1", true},  // 0.0.0 always when below the limit
        {"<3.0.0", "3.0.0", "10.0", "0", false}, // 10.0.0 is above 3.0.0
        {"<1.10.0", "1.10.0", "1.9", "0", true}, // 1.9.0 is below 1.10.0
        {"", "9.9.9", "1.0", "0", false},        // no criterion: never
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.criteria) + " file " + c.file_version + " target " + c.target_version + "." +
                     c.revision);
        const uint32_t client = add_device({});
        const std::string name = "F" + std::to_string(n++);
        add_profile(name, {{"apply_firmware", "1"}, {"reboot_after_application", "1"},
                           {"firmware_replacement_criteria", c.criteria}});
        add_profile_file(name, 0, "fw", name + ".bin", c.file_version, 1);
        set_firmware_version(client, c.target_version, c.revision);
        const size_t before = downloads().size();
        assign(client, name);
        ASSERT_TRUE(lockdown_until(client, {2, 3, 4})) << log_text();
        if (!c.replaced) {
            EXPECT_EQ(status_of(client), 3);
            EXPECT_EQ(downloads().size(), before);
            continue;
        }
        ASSERT_EQ(status_of(client), 2);
        ASSERT_EQ(downloads().size(), before + 1);
        EXPECT_EQ(downloads().back().filename, name + ".bin");
        EXPECT_EQ(downloads().back().force_reboot, 1);
        download_ended(client, "fw", name + ".bin", 0);
        EXPECT_EQ(status_of(client), 6);
    }
}

TEST_F(Lockdown, FirmwareRefusals)
{
    const uint32_t wrong_family = add_device({"1.13", 0, 2});
    const uint32_t bad_criteria = add_device({});
    const uint32_t no_version = add_device({});
    add_profile("W", {{"apply_firmware", "1"}, {"firmware_replacement_criteria", "!="}});
    add_profile_file("W", 0, "fw", "w.bin", "1.0.0", 1); // built for family 1, target is 2
    add_profile("B", {{"apply_firmware", "1"}, {"firmware_replacement_criteria", ">=1.0"}});
    add_profile_file("B", 0, "fw", "b.bin", "1.0.0", 1);
    set_firmware_version(bad_criteria, "0.9", "0");
    add_profile("N", {{"apply_firmware", "1"}, {"firmware_replacement_criteria", "!="}});
    add_profile_file("N", 0, "fw", "n.bin", "1.0.0", 1);
    assign(wrong_family, "W");
    assign(bad_criteria, "B");
    assign(no_version, "N");
    ASSERT_TRUE(lockdown_until(no_version, {4}));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(wrong_family) >= 3 && status_of(bad_criteria) >= 3; }));
    // the file store only returns firmware built for the target's family: none to download here
    EXPECT_EQ(status_of(wrong_family), 3);
    EXPECT_EQ(status_of(bad_criteria), 4);
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(logged("bad criteria \">=1.0\""));
    EXPECT_TRUE(logged("valt_vorn_core_database_get_target_firmware_version failed"));
}

// Firmware downloaded (6) becomes firmware done (7) on the tick once the target was stored again;
// the next pass applies the profile.
TEST_F(Lockdown, FirmwareDoneOnTickThenApplied)
{
    const uint32_t client = add_device({});
    add_profile("P");
    assign(client, "P", 6);
    ASSERT_TRUE(sql("UPDATE lockdown_profile_assignments SET applied = utc_timestamp() - interval '1 hour'"));
    ASSERT_TRUE(sql("UPDATE targets SET last_updated = utc_timestamp()"));
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
    ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_LOCKDOWN_EVENT_TIMER), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(client) == 3; })) << log_text();
}

// Identification fails: status 4, written and committed.  A cycle of child profiles and a profile
// switching every encryption scheme off fail too.
TEST_F(Lockdown, FailuresEndInStatusFour)
{
    const uint32_t unreachable = add_device({});
    ASSERT_EQ(vorn_device_sim_set_present(sim, unreachable, false), VALT_OK);
    const uint32_t cyclic = add_device({});
    const uint32_t all_off = add_device({"1.13", 0, 1});
    add_profile("P");
    add_profile("Q");
    set_child("P", "Q");
    set_child("Q", "P");
    add_profile("E");
    add_section("E", "1_6", {{"enable_aes_128_gcm", "0"}, {"enable_salsa20_256_round12", "0"}});
    assign(unreachable, "P");
    assign(cyclic, "P");
    assign(all_off, "E");
    ASSERT_TRUE(lockdown_until(unreachable, {3, 4}));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(cyclic) >= 3 && status_of(all_off) >= 3; }));
    EXPECT_EQ(status_of(unreachable), 4);
    EXPECT_EQ(status_of(cyclic), 4);
    EXPECT_EQ(status_of(all_off), 4);
    EXPECT_TRUE(logged("profile P returns to itself down its child chain"));
    EXPECT_TRUE(logged("vorn_core_lockdown_lockdown_target_apply_profile_session_encryption_valt1: no encryption "
                       "schemes were enabled"));
    for (const std::string &r : requests(all_off))
        EXPECT_EQ(r.find("set"), std::string::npos) << r;
    EXPECT_EQ(vorn_core_test::calls().rediscovery_requests, 0);
}

// A profile value that the device interface has no value for is refused before anything is sent,
// naming the field.
TEST_F(Lockdown, OutOfRangeValueIsRefusedBeforeSending)
{
    const uint32_t client = add_device({});
    ASSERT_TRUE(sql("INSERT INTO dalo_client_power_button_func_type VALUES (100, 'future button', 9)"))
        << db.diagnostics();
    add_profile("P");
    add_section("P", "1_0", {{"password_data", "ProfilePw-77aa"},
                             {"enum-client_power_button-dalo_client_power_button_func_type_id", "100"}});
    secrets.push_back("ProfilePw-77aa");
    assign(client, "P");
    ASSERT_TRUE(lockdown_until(client, {3, 4}));
    EXPECT_EQ(status_of(client), 4);
    EXPECT_TRUE(logged("profile P: profile_1_0.client_power_button_function_params.client_power_button has invalid "
                       "value 9"));
    for (const std::string &r : requests(client))
        EXPECT_EQ(r.find("set"), std::string::npos) << r;
}

// ---- the application -----------------------------------------------------------------------

// A profile P with child Q on clients of family 1 at 1.13 and at 1.6: the identifications and the
// version, the groups in version order, then the steps across versions, the reset last; what the
// child adds and what the parent overrides; the device password sent and never logged.  At both
// versions the encryption scheme being switched on (Salsa20) is written before AES-128-GCM is
// switched off; at 1.6 the connection setup is cleared through the VDM record, and no connection
// type or VDM cache is written.
TEST_F(Lockdown, ApplicationFollowsTheVersionOrder)
{
    const std::string dalo = value("SELECT dalo_session_connection_type_type_id FROM dalo_session_connection_type_type "
                                   "WHERE enum_value = 6");
    add_profile("P", {{"reboot_after_application", "1"}});
    add_section("P", "1_0", {{"ntp_hostname", "p.ntp.example"}, {"password_data", "DevicePw-P-31c7"}});
    add_section("P", "1_6", {{"enable_aes_128_gcm", "0"}, {"enable_salsa20_256_round12", "1"}});
    add_section("P", "1_8", {{"vdm_server_cache_entry_0", "vdm-a.example"}});
    add_section("P", "1_10", {{"dalo_session_connection_type_type_id", dalo}});
    add_profile("Q");
    add_section("Q", "1_0", {{"ntp_hostname", "q.ntp.example"}, {"ntp_port", "1123"}});
    add_section("Q", "1_1", {{"snmp_nms_address", "nms.example"}});
    add_section("Q", "1_8", {{"vdm_server_cache_entry_0", "vdm-q.example"}, {"vdm_server_cache_entry_1", "vdm-b.example"}});
    set_child("P", "Q");
    secrets.push_back("DevicePw-P-31c7");

    struct Case {
        const char *version;
        std::vector<std::string> sent; // after the identifications and the version
    };
    const Case cases[] = {
        {"1.13",
         {"setSecondaryAttrib(sessionConnectionType)", // the connection setup cleared
          "setPassword", "getNtp", "setNtp",           // group 1.0
          "getSnmpTrap", "setSnmpTrap",                // group 1.1
          "setSecondaryAttrib(sessionConnectionType)", // the profile's own
          "setSecondaryAttrib(enableSalsa20_256Round12)", "setSecondaryAttrib(enableAes128Gcm)", "setVdmServerCache",
          "resetTamsuProcessor"}},
        {"1.6",
         {"getVdm", "setVdm",                // the connection setup cleared
          "setPassword", "getNtp", "setNtp", // group 1.0
          "getSnmpTrap", "setSnmpTrap",      // group 1.1
          "setSecondaryAttrib(enableSalsa20_256Round12)", "setSecondaryAttrib(enableAes128Gcm)",
          "resetTamsuProcessor"}},
    };
    std::vector<uint32_t> clients;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const uint32_t client = add_device({c.version, 0, 1});
        clients.push_back(client);
        assign(client, "P");
        ASSERT_TRUE(lockdown_until(client, {3, 4}));
        ASSERT_EQ(status_of(client), 3) << log_text();
        std::vector<std::string> expected = identify_twice_and_version;
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(requests(client), expected);

        std::string xml;
        ASSERT_EQ(vorn_device_sim_get_setting(sim, client, "Ntp", &xml), VALT_OK);
        EXPECT_EQ(vorn_device_sim_xml_text(xml, "hostname"), "p.ntp.example");
        EXPECT_EQ(vorn_device_sim_xml_text(xml, "port"), "1123");
        EXPECT_EQ(reboot_required(client), "0");
    }
    // what only the 1.13 client got: the connection type, and the cache with the parent's entry 0
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, clients[0], "SecondaryAttrib/sessionConnectionType", &xml), VALT_OK);
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "value"), "6");
    ASSERT_EQ(vorn_device_sim_get_setting(sim, clients[0], "VdmServerCache", &xml), VALT_OK);
    EXPECT_NE(xml.find("vdm-a.example"), std::string::npos) << xml;
    EXPECT_NE(xml.find("vdm-b.example"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("vdm-q.example"), std::string::npos) << xml;
}

// The reset after the application and the reboot mark, by target kind and the two flags.
TEST_F(Lockdown, ResetAndRebootMark)
{
    struct Case {
        int32_t type;
        const char *reboot, *contains;
        bool reset;
        const char *mark; // before: 0
    };
    const Case cases[] = {
        {0, "1", "1", true, "0"},  {1, "1", "1", true, "1"}, {0, "0", "1", false, "1"},
        {1, "0", "0", false, "0"}, {0, "1", "0", true, "0"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const uint32_t d = add_device({"1.13", c.type});
        const std::string name = "R" + std::to_string(n++);
        add_profile(name, {{"reboot_after_application", c.reboot}, {"contains_reboot_property", c.contains}});
        assign(d, name);
        ASSERT_TRUE(lockdown_until(d, {3, 4}));
        EXPECT_EQ(status_of(d), 3);
        EXPECT_EQ(contains(requests(d), "resetTamsuProcessor"), c.reset);
        EXPECT_EQ(reboot_required(d), c.mark);
    }
}

// The groups that start at 1.9, 1.11 and 1.12 reach a device by its interface version, read as
// major and minor: 2.0 is beyond 1.13, 0.9 below 1.0, and 1.5 is a version no group starts at.
TEST_F(Lockdown, GroupsReachTheVersionsFromTheirOwnOn)
{
    add_profile("P");
    add_section("P", "1_9", {{"syslog_hostname", "syslog.example"}});
    add_section("P", "1_11", {{"enable_preparing_desktop_overlay_mode", "1"}});
    add_section("P", "1_12", {{"session_lost_timeout_ret", "45"}});
    struct Case {
        const char *version;
        bool syslog, overlay, lost_timeout; // from 1.9, 1.11, 1.12
    };
    const Case cases[] = {
        {"0.9", false, false, false}, {"1.5", false, false, false}, {"1.8", false, false, false},
        {"1.9", true, false, false},  {"1.11", true, true, false},  {"1.12", true, true, true},
        {"2.0", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const uint32_t d = add_device({c.version});
        assign(d, "P");
        ASSERT_TRUE(lockdown_until(d, {3, 4}));
        EXPECT_EQ(status_of(d), 3) << log_text();
        const std::vector<std::string> sent = requests(d);
        EXPECT_EQ(contains(sent, "setSyslog"), c.syslog) << ::testing::PrintToString(sent);
        EXPECT_EQ(contains(sent, "setSecondaryAttrib(preparingDesktopOverlayMode)"), c.overlay);
        EXPECT_EQ(contains(sent, "setSecondaryAttrib(sessionLostTimeout)"), c.lost_timeout);
    }
}

// A client of family 2 from 1.12 on gets its AES schemes from section 1.12, the one switched on
// first; both off fail the lockdown before either is written; family 1 takes no part of it, and
// neither does a family-2 client below 1.12.
TEST_F(Lockdown, FamilyTwoSessionEncryption)
{
    add_profile("ON256");
    add_section("ON256", "1_12", {{"enable_aes_128_gcm", "0"}, {"enable_aes_256_gcm", "1"}});
    add_profile("OFF");
    add_section("OFF", "1_12", {{"enable_aes_128_gcm", "0"}, {"enable_aes_256_gcm", "0"}});
    const std::vector<std::string> schemes = {"setSecondaryAttrib(enableAes256Gcm)",
                                              "setSecondaryAttrib(enableAes128Gcm)"};
    struct Case {
        const char *what;
        device_spec spec;
        const char *profile;
        int status;
        std::vector<std::string> written; // the AES attributes, in order
    };
    const Case cases[] = {
        {"family 2, AES-256 on", {"1.13", 0, 2}, "ON256", 3, schemes},
        {"family 2, both off", {"1.13", 0, 2}, "OFF", 4, {}},
        {"family 2 at 1.11", {"1.11", 0, 2}, "ON256", 3, {}},
        {"family 1", {"1.13", 0, 1}, "OFF", 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device(c.spec);
        assign(d, c.profile);
        ASSERT_TRUE(lockdown_until(d, {3, 4}));
        EXPECT_EQ(status_of(d), c.status) << log_text();
        std::vector<std::string> written;
        for (const std::string &r : requests(d))
            if (r.find("Aes") != std::string::npos && r.find("set") == 0)
                written.push_back(r);
        EXPECT_EQ(written, c.written);
    }
    EXPECT_TRUE(logged("vorn_core_lockdown_lockdown_target_apply_profile_session_encryption_valt2: no encryption "
                       "schemes were enabled"));
}

// A version the driver cannot read fails before anything is written; a host of 1.10 first forgets
// its connection (7), then gets its own form of the profile's type (6 becomes 8).
TEST_F(Lockdown, VersionAndHostConnectionType)
{
    const uint32_t odd = add_device({"7"});
    const uint32_t host = add_device({"1.10", 1});
    const std::string dalo = value("SELECT dalo_session_connection_type_type_id FROM dalo_session_connection_type_type "
                                   "WHERE enum_value = 6");
    add_profile("P");
    add_section("P", "1_10", {{"dalo_session_connection_type_type_id", dalo}});
    assign(odd, "P");
    assign(host, "P");
    ASSERT_TRUE(lockdown_until(odd, {3, 4}));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(host) >= 3; }));
    EXPECT_EQ(status_of(odd), 4);
    EXPECT_TRUE(logged("vorn_core_lockdown_lockdown_target_apply_profile: could not parse DALO version 7"));
    EXPECT_EQ(requests(odd), identify_twice_and_version);
    EXPECT_EQ(status_of(host), 3) << log_text();
    std::vector<vorn_device_sim_request> log;
    ASSERT_EQ(vorn_device_sim_get_requests(sim, host, &log), VALT_OK);
    std::vector<std::string> written;
    for (const vorn_device_sim_request &r : log)
        if (r.operation == "setSecondaryAttrib" && vorn_device_sim_xml_text(r.xml, "name") == "sessionConnectionType")
            written.push_back(vorn_device_sim_xml_text(r.xml, "value"));
    EXPECT_EQ(written, (std::vector<std::string>{"7", "8"}));
}

// Before the profile's connection type is installed, a 1.9 client's VDM logon mode is set to
// manual; VDM SSL set without a port gets 80 or 443 by version and switch; a host gets no port.
TEST_F(Lockdown, ConnectionClearingAndDefaultVdmPort)
{
    struct Case {
        const char *what;
        const char *version;
        int32_t type;
        const char *ssl;
        const char *port; // "" when no VDM record is written
    };
    const Case cases[] = {
        {"1.11 client, SSL off", "1.11", 0, "0", "80"},
        {"1.11 client, SSL on", "1.11", 0, "1", "443"},
        {"1.12 client, SSL off", "1.12", 0, "0", "443"},
        {"1.12 host", "1.12", 1, "1", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device({c.version, c.type});
        const std::string name = "V" + std::to_string(n++);
        add_profile(name);
        add_section(name, "1_3", {{"enable_vdm_ssl", c.ssl}});
        assign(d, name);
        ASSERT_TRUE(lockdown_until(d, {3, 4}));
        EXPECT_EQ(status_of(d), 3) << log_text();
        std::vector<vorn_device_sim_request> log;
        ASSERT_EQ(vorn_device_sim_get_requests(sim, d, &log), VALT_OK);
        std::string port;
        for (const vorn_device_sim_request &r : log)
            if (r.operation == "setVdm")
                port = vorn_device_sim_xml_text(r.xml, "vdmServerPort");
        EXPECT_EQ(port, c.port);
    }

    const uint32_t old_client = add_device({"1.9"});
    const std::string vcs = value("SELECT dalo_session_connection_type_type_id FROM dalo_session_connection_type_type "
                                  "WHERE enum_value = 2");
    add_profile("C");
    add_section("C", "1_10", {{"dalo_session_connection_type_type_id", vcs}});
    assign(old_client, "C");
    ASSERT_TRUE(lockdown_until(old_client, {3, 4}));
    EXPECT_EQ(status_of(old_client), 3) << log_text();
    const std::vector<std::string> sent = requests(old_client);
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 5, sent.begin() + 7),
              (std::vector<std::string>{"getVdmLogon", "setVdmLogon"}));
    EXPECT_FALSE(contains(sent, "setSecondaryAttrib(sessionConnectionType)")) << "not below 1.10";
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, old_client, "VdmLogon", &xml), VALT_OK);
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "vdmLogonMode"), "vdmLogonModeManual") << xml;
}

// A text longer than its field and a display layout without one of its displays end the lockdown
// before anything is written, naming the field.
TEST_F(Lockdown, OverLongTextAndMissingDisplayAreRefused)
{
    const uint32_t long_text = add_device({});
    const uint32_t no_port = add_device({});
    ASSERT_TRUE(sql("ALTER TABLE lockdown_profile_1_9 ALTER COLUMN syslog_hostname TYPE varchar(300)"));
    add_profile("L");
    add_section("L", "1_0", {{"password_data", "LongPw-5b2e"}});
    add_section("L", "1_9", {{"syslog_hostname", std::string(256, 'h')}});
    add_profile("D");
    const std::string version_id = add_section("D", "1_12", {});
    const std::string topology = value(
        "INSERT INTO lockdown_profile_display_topology (lockdown_profile_1_12_id, target_display_type_id, "
        "enable_configuration, primary_port_number) VALUES (?, (SELECT target_display_type_id FROM target_display_type "
        "WHERE port_count = 2), 1, 0) RETURNING lockdown_profile_display_topology_id",
        {Param::of(version_id)});
    ASSERT_TRUE(sql("INSERT INTO lockdown_profile_display_port (lockdown_profile_display_topology_id, port_number, "
                    "use_native_resolution, resolution_width, resolution_height) VALUES (?, 0, 0, 1920, 1080)",
                    {Param::of(topology)}));
    secrets.push_back("LongPw-5b2e");
    assign(long_text, "L");
    assign(no_port, "D");
    ASSERT_TRUE(lockdown_until(long_text, {3, 4}));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return status_of(no_port) >= 3; }));
    EXPECT_EQ(status_of(long_text), 4);
    EXPECT_EQ(status_of(no_port), 4);
    EXPECT_TRUE(logged("profile_1_9->syslog_params.hostname too long (256 bytes, at most 255)")) << log_text();
    EXPECT_TRUE(logged("profile D: display topology of 2 ports has no port 1"));
    for (uint32_t d : {long_text, no_port})
        for (const std::string &r : requests(d))
            EXPECT_EQ(r.find("set"), std::string::npos) << r;
}

// A display layout without one of its displays, and a client-only value the device interface has
// no value for, refuse a lockdown only where the application would write them: the layout of the
// target's own display type on a client of 1.12 or later that no parent's layout shadows, the
// client's setting on a client.
TEST_F(Lockdown, IncompleteLayoutAndClientValueRefusedOnlyWhereWritten)
{
    // the layout of a 1.12 section of the profile, its port missing (-1: none)
    auto add_layout = [&](const std::string &version_id, int ports, int missing) {
        const std::string topology = value(
            "INSERT INTO lockdown_profile_display_topology (lockdown_profile_1_12_id, target_display_type_id, "
            "enable_configuration, primary_port_number) VALUES (?, (SELECT target_display_type_id FROM "
            "target_display_type WHERE port_count = ?), 1, 0) RETURNING lockdown_profile_display_topology_id",
            {Param::of(version_id), Param::of(ports)});
        for (int port = 0; port < ports; ++port)
            if (port != missing) {
                ASSERT_TRUE(sql("INSERT INTO lockdown_profile_display_port (lockdown_profile_display_topology_id, "
                                "port_number, use_native_resolution, resolution_width, resolution_height) VALUES "
                                "(?, ?, 0, 1920, 1080)",
                                {Param::of(topology), Param::of(port)}));
            }
    };
    add_profile("TWO");  // a 2-port layout without its port 1
    add_layout(add_section("TWO", "1_12", {}), 2, 1);
    add_profile("FOUR"); // a 4-port layout without its port 3
    add_layout(add_section("FOUR", "1_12", {}), 4, 3);
    add_profile("SHADOW"); // a complete 2-port layout over TWO's
    add_layout(add_section("SHADOW", "1_12", {}), 2, -1);
    set_child("SHADOW", "TWO");
    ASSERT_TRUE(sql("INSERT INTO dalo_client_power_button_func_type VALUES (100, 'future button', 9)"))
        << db.diagnostics();
    add_profile("BUTTON");
    add_section("BUTTON", "1_0", {{"enum-client_power_button-dalo_client_power_button_func_type_id", "100"}});

    struct Case {
        const char *what;
        device_spec spec;
        int display_type;
        const char *profile;
        int status;
    };
    const Case cases[] = {
        {"2-port client, its layout incomplete", {"1.13", 0}, 0, "TWO", 4},
        {"4-port client, its layout incomplete", {"1.13", 0}, 1, "FOUR", 4},
        {"2-port client, the 4-port layout incomplete", {"1.13", 0}, 0, "FOUR", 3},
        {"4-port client, the 2-port layout incomplete", {"1.13", 0}, 1, "TWO", 3},
        {"host: no layout is written", {"1.13", 1}, 0, "TWO", 3},
        {"client of 1.11: no layout is written", {"1.11", 0}, 0, "TWO", 3},
        {"the child's incomplete layout shadowed by the parent's", {"1.13", 0}, 0, "SHADOW", 3},
        {"client's power button on a client", {"1.13", 0}, 0, "BUTTON", 4},
        {"client's power button on a host", {"1.13", 1}, 0, "BUTTON", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t d = add_device(c.spec);
        ASSERT_TRUE(sql("UPDATE target_meta SET display_type = ? WHERE target_id = " + target_id_sql(d),
                        {Param::of(c.display_type)}))
            << db.diagnostics();
        assign(d, c.profile);
        ASSERT_TRUE(lockdown_until(d, {3, 4}));
        EXPECT_EQ(status_of(d), c.status) << log_text();
        if (c.status == 4) {
            for (const std::string &r : requests(d))
                EXPECT_EQ(r.find("set"), std::string::npos) << r;
        }
    }
    EXPECT_TRUE(logged("profile FOUR: display topology of 4 ports has no port 3"));
}

// ---- chains that must not spin ---------------------------------------------------------------

// An assignment handed out in a status the manager does not work on stays as it was and stops the
// chain until the next tick: the ticks take a bounded number of lockdown messages.
TEST_F(Lockdown, UnexpectedStatusStopsTheChainUntilTheTick)
{
    const uint32_t client = add_device({});
    add_profile("P");
    assign(client, "P", 6);
    // a schema whose choice also hands out a status the manager does not work on
    ASSERT_TRUE(sql("CREATE OR REPLACE FUNCTION get_target_to_lockdown() RETURNS TABLE (target_type_enum integer, "
                    "mac_address varchar, unique_id_string varchar, target_processor_class_enum integer, "
                    "target_display_type_enum integer, lockdown_target_status_enum integer, profile_name varchar, "
                    "reboot_after_application smallint, contains_reboot_property smallint, apply_firmware smallint, "
                    "firmware_replacement_criteria varchar) LANGUAGE sql STABLE AS $$ SELECT tt.enum_value, "
                    "t.mac_address, t.unique_id_string, 1, 0, s.enum_value, p.name, p.reboot_after_application, "
                    "p.contains_reboot_property, p.apply_firmware, p.firmware_replacement_criteria FROM "
                    "lockdown_profile_assignments a JOIN lockdown_target_status_type s USING "
                    "(lockdown_target_status_type_id) JOIN lockdown_profiles p USING (lockdown_profile_id) JOIN "
                    "targets t ON t.target_id = a.target_id JOIN target_type tt ON tt.target_type_id = "
                    "t.target_type_id LIMIT 1 $$"))
        << db.diagnostics();
    const std::string applied = value("SELECT applied FROM lockdown_profile_assignments");
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
    const int ticks = 3;
    for (int i = 0; i < ticks; ++i) {
        ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_LOCKDOWN_EVENT_TIMER), 0);
        drain();
        drain();
        drain();
    }
    EXPECT_TRUE(logged("vorn_core_lockdown_target_process_status: unexpected target_status 6"));
    // per tick: the message that met the row and the one queued before working on it
    EXPECT_LE(times_handled(VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN), static_cast<size_t>(2 * ticks));
    EXPECT_GE(times_handled(VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN), static_cast<size_t>(ticks));
    EXPECT_EQ(status_of(client), 6);
    EXPECT_EQ(value("SELECT applied FROM lockdown_profile_assignments"), applied);
}

// Two requests while no lockdown message was taken queue one message.
TEST_F(Lockdown, OneLockdownMessagePending)
{
    auto *manager = vorn_core_frame_get<vorn_core_lockdown_manager>(VORN_CORE_MANAGER_LOCKDOWN);
    // hold the thread in a blocking label change of a device that answers late
    const uint32_t slow = add_device({});
    vorn_device_sim_fault fault;
    fault.delay_ms = 1500;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, slow, "getLabel", fault), VALT_OK);
    std::thread label([&] {
        vorn_core_target_label change{};
        valt_vorn_core_lockdown_set_target_label(&target(slow), &change);
    });
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, slow, "getLabel", 1, 30000), VALT_OK);
    const size_t before = times_handled(VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN);
    EXPECT_EQ(valt_vorn_core_lockdown_lockdown_targets(), 0);
    EXPECT_EQ(valt_vorn_core_lockdown_lockdown_targets(), 0);
    label.join();
    drain();
    EXPECT_EQ(times_handled(VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN), before + 1);
    EXPECT_EQ(valt_rtos_mutex_get(manager->schedule_mutex, VALT_RTOS_NO_WAIT), 0) << "the flag is free again";
    valt_rtos_mutex_put(manager->schedule_mutex);
}

// ---- labels ---------------------------------------------------------------------------------

TEST_F(Lockdown, LabelChangeKeepsTheFieldsNotToBeSet)
{
    const uint32_t client = add_device({});
    const uint32_t old_device = add_device({});
    const uint32_t gone = add_device({});
    ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "Label",
                                          "<p><tamsuDeviceName>ward-7</tamsuDeviceName><tamsuDeviceDescription>east"
                                          "</tamsuDeviceDescription><genericTag>old</genericTag></p>"),
              VALT_OK);
    vorn_core_target_label change{};
    snprintf(change.device_name, sizeof change.device_name, "%s", "not this");
    snprintf(change.generic_tag, sizeof change.generic_tag, "%s", "asset-42 <b>");
    change.set_generic_tag = 1;
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(&target(client), &change), 0);
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, client, "Label", &xml), VALT_OK);
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "tamsuDeviceName"), "ward-7");
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "tamsuDeviceDescription"), "east");
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "genericTag"), "asset-42 <b>");

    vorn_device_sim_fault unknown_operation;
    unknown_operation.kind = VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, old_device, "getLabel", unknown_operation), VALT_OK);
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(&target(old_device), &change), VALT_ERR_NOT_SUPPORTED);
    ASSERT_EQ(vorn_device_sim_set_present(sim, gone, false), VALT_OK);
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(&target(gone), &change), VALT_ERR_TIMEOUT);
    // a device that refuses the write: -500, and its label stays
    const uint32_t refusing = add_device({});
    vorn_device_sim_fault refused;
    refused.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    refused.text = "label locked";
    ASSERT_EQ(vorn_device_sim_set_fault(sim, refusing, "setLabel", refused), VALT_OK);
    std::string before;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, refusing, "Label", &before), VALT_OK);
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(&target(refusing), &change), VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_lockdown_set_target_label: valt_vorn_dalocl_rpc_set_label failed"));
    ASSERT_EQ(vorn_device_sim_get_setting(sim, refusing, "Label", &xml), VALT_OK);
    EXPECT_EQ(xml, before);
    vorn_core_target_id unknown{};
    snprintf(unknown.mac_address, sizeof unknown.mac_address, "%s", "02:00:00:00:00:99");
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(&unknown, &change), VALT_ERR_NOT_FOUND);
    EXPECT_EQ(valt_vorn_core_lockdown_set_target_label(nullptr, &change), VALT_ERR_NULL);
}

// ---- resets and power -------------------------------------------------------------------------

// A device that takes longer than the library waits: its request ends unanswered (-504).
class LockdownShortWait : public Lockdown {
protected:
    void SetUp() override
    {
        setenv("VORN_DALOCL_RECV_TIMEOUT_MS", "1000", 1);
        Lockdown::SetUp();
    }
    void TearDown() override
    {
        Lockdown::TearDown();
        unsetenv("VORN_DALOCL_RECV_TIMEOUT_MS");
    }
    static vorn_device_sim_fault unanswered()
    {
        vorn_device_sim_fault fault;
        fault.delay_ms = 3000;
        return fault;
    }
};

// Every row completed with its result code; the reset of a client clears its reboot mark.
TEST_F(LockdownShortWait, ResetsAndPowerControlRecordTheirOutcome)
{
    const uint32_t client = add_device({});
    const uint32_t host = add_device({"1.13", 1});
    const uint32_t gone = add_device({"1.13", 1});
    const uint32_t broken = add_device({"1.13", 1});
    const uint32_t late = add_device({});
    ASSERT_EQ(vorn_device_sim_set_present(sim, gone, false), VALT_OK);
    ASSERT_TRUE(sql("UPDATE targets SET reboot_required = 1"));
    // a display processor reset unanswered is a failed request, unlike a host's
    ASSERT_EQ(vorn_device_sim_set_fault(sim, late, "resetTamsuProcessor", unanswered()), VALT_OK);
    vorn_device_sim_fault fault;
    fault.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    fault.text = "refused";
    for (const char *op : {"resetTamsuProcessor", "resetHostProcessor", "setHostProcessorPowerControl"})
        ASSERT_EQ(vorn_device_sim_set_fault(sim, broken, op, fault), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_fault(sim, host, "resetHostProcessor", unanswered()), VALT_OK);
    const std::string power_s5 = "(SELECT dalo_host_processor_power_control_type_id FROM "
                                 "dalo_host_processor_power_control_type WHERE enum_value = 5)";
    for (uint32_t d : {client, host, gone, broken, late}) {
        ASSERT_TRUE(sql("INSERT INTO lockdown_tamsu_processor_resets (target_id) VALUES (" + target_id_sql(d) + ")"));
        ASSERT_TRUE(sql("INSERT INTO lockdown_host_processor_resets (target_id) VALUES (" + target_id_sql(d) + ")"));
        ASSERT_TRUE(sql("INSERT INTO lockdown_host_processor_power_controls (target_id, "
                        "dalo_host_processor_power_control_type_id) VALUES (" + target_id_sql(d) + ", " + power_s5 + ")"));
    }
    ASSERT_EQ(valt_vorn_core_lockdown_reset_targets(), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] {
        return value("SELECT count(*) FROM lockdown_tamsu_processor_resets WHERE completed IS NULL") == "0" &&
               value("SELECT count(*) FROM lockdown_host_processor_resets WHERE completed IS NULL") == "0" &&
               value("SELECT count(*) FROM lockdown_host_processor_power_controls WHERE completed IS NULL") == "0";
    })) << log_text();
    struct Expected {
        uint32_t device;
        const char *tamsu_reset, *host_reset, *power;
    };
    const Expected expected[] = {
        {client, "0", "-501", "-501"},
        {host, "0", "0", "0"}, // the host resets before it answers: done
        {gone, "-510", "-510", "-510"},
        {broken, "-500", "-500", "-500"},
        {late, "-500", "-501", "-501"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.device);
        EXPECT_EQ(reset_row("lockdown_tamsu_processor_resets", e.device), e.tamsu_reset);
        EXPECT_EQ(reset_row("lockdown_host_processor_resets", e.device), e.host_reset);
        EXPECT_EQ(reset_row("lockdown_host_processor_power_controls", e.device), e.power);
    }
    EXPECT_EQ(reboot_required(client), "0");
    EXPECT_EQ(reboot_required(host), "1");
    EXPECT_EQ(reboot_required(late), "1");
    EXPECT_TRUE(logged("vorn_core_lockdown_tamsu_processor_reset_target: valt_vorn_dalocl_rpc_set_reset_tamsu_processor "
                       "failed"));
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, host, "HostProcessorPowerStatus", &xml), VALT_OK);
    EXPECT_NE(xml.find("S5"), std::string::npos) << xml;
    EXPECT_TRUE(logged("vorn_core_lockdown_host_processor_power_control_target: "
                       "valt_vorn_dalocl_rpc_set_power_control_host_processor failed"));
}

// Power-downs: each status of its table, the first rule that applies.
TEST_F(LockdownShortWait, PowerDownStatuses)
{
    struct Case {
        const char *what;
        int32_t type;
        int supports;         // clientSupportsRemotePowerOff; -1: the device does not know it
        bool in_session;
        int in_session_devices;
        bool present;
        const char *power_fault; // "" none, "late" no answer in time, "fault"
        int status;
        bool powered;
    };
    const Case cases[] = {
        {"powered off", 0, 1, false, 0, true, "", 0, true},
        {"a host", 1, 1, false, 0, true, "", 3, false},
        {"not supported", 0, 0, false, 0, true, "", 3, false},
        {"attribute unknown", 0, -1, false, 0, true, "", 4, false},
        {"in session", 0, 1, true, 0, true, "", 5, false},
        {"in session, to be powered down anyway", 0, 1, true, 1, true, "", 0, true},
        {"unreachable", 0, 1, false, 0, false, "", 2, false},
        {"request unanswered", 0, 1, false, 0, true, "late", 0, true},
        {"request refused", 0, 1, false, 0, true, "fault", 1, true},
    };
    std::vector<uint32_t> devices;
    for (const Case &c : cases) {
        const uint32_t d = add_device({"1.13", c.type});
        devices.push_back(d);
        if (c.supports >= 0) {
            ASSERT_EQ(vorn_device_sim_set_attrib(sim, d, "clientSupportsRemotePowerOff", c.supports), VALT_OK);
        } else {
            vorn_device_sim_fault unknown; // what a device answers for an attribute it does not know
            unknown.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
            unknown.text = "clientSupportsRemotePowerOff not supported!";
            ASSERT_EQ(vorn_device_sim_set_fault(sim, d, "getSecondaryAttrib/clientSupportsRemotePowerOff", unknown),
                      VALT_OK);
        }
        if (c.in_session) {
            std::string xml;
            ASSERT_EQ(vorn_device_sim_get_setting(sim, d, "SessionState", &xml), VALT_OK);
            ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, "connected", "true"));
            ASSERT_EQ(vorn_device_sim_set_setting(sim, d, "SessionState", xml), VALT_OK);
        }
        if (!c.present) {
            ASSERT_EQ(vorn_device_sim_set_present(sim, d, false), VALT_OK);
        }
        vorn_device_sim_fault fault = unanswered();
        if (std::string(c.power_fault) == "fault") {
            fault.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
            fault.text = "refused";
            fault.delay_ms = 0;
        }
        if (*c.power_fault) {
            ASSERT_EQ(vorn_device_sim_set_fault(sim, d, "setClientPowerControl", fault), VALT_OK);
        }
        ASSERT_TRUE(sql("INSERT INTO lockdown_power_downs (target_id, power_down_in_session_devices) VALUES (" +
                        target_id_sql(d) + ", ?)",
                        {Param::of(c.in_session_devices)}));
        clear_requests(d);
    }
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
    ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN), 0);
    ASSERT_TRUE(vorn_core_test::wait_until(
        [&] { return value("SELECT count(*) FROM lockdown_power_downs WHERE completed IS NULL") == "0"; }))
        << log_text();
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(value("SELECT status FROM lockdown_power_downs WHERE target_id = " + target_id_sql(devices[i])),
                  std::to_string(cases[i].status))
            << ::testing::PrintToString(requests(devices[i]));
        EXPECT_EQ(contains(requests(devices[i]), "setClientPowerControl"), cases[i].powered) << ::testing::PrintToString(requests(devices[i]));
    }
}

// A device whose identification keeps failing (here: it answers its identity request with a fault)
// ends without an outcome and stays first in line; each chain passes over it, so the rows due after
// it are done on the same tick, and the next tick tries it once more, no more.
TEST_F(Lockdown, OneFailingDeviceDelaysNoOtherRowOfTheResetAndPowerChains)
{
    vorn_device_sim_fault refused;
    refused.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    refused.text = "no identity today";
    const uint32_t bad_host = add_device({"1.13", 1});
    const uint32_t bad_client = add_device({});
    ASSERT_EQ(vorn_device_sim_set_fault(sim, bad_host, "getIdentity", refused), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_fault(sim, bad_client, "getIdentity", refused), VALT_OK);
    std::vector<uint32_t> hosts, clients;
    for (int i = 0; i < 9; ++i)
        hosts.push_back(add_device({"1.13", 1}));
    for (int i = 0; i < 2; ++i) {
        clients.push_back(add_device({}));
        ASSERT_EQ(vorn_device_sim_set_attrib(sim, clients.back(), "clientSupportsRemotePowerOff", 1), VALT_OK);
    }
    const std::string power_s5 = "(SELECT dalo_host_processor_power_control_type_id FROM "
                                 "dalo_host_processor_power_control_type WHERE enum_value = 5)";
    // the failing devices' rows are the oldest, first in line
    auto schedule = [&](uint32_t d, const char *ago) {
        const std::string when = std::string("utc_timestamp() - interval '") + ago + "'";
        if (target(d).target_type == 1) {
            ASSERT_TRUE(sql("INSERT INTO lockdown_tamsu_processor_resets (target_id, scheduled) VALUES (" +
                            target_id_sql(d) + ", " + when + ")"));
            ASSERT_TRUE(sql("INSERT INTO lockdown_host_processor_resets (target_id, scheduled) VALUES (" +
                            target_id_sql(d) + ", " + when + ")"));
            ASSERT_TRUE(sql("INSERT INTO lockdown_host_processor_power_controls (target_id, scheduled, "
                            "dalo_host_processor_power_control_type_id) VALUES (" +
                            target_id_sql(d) + ", " + when + ", " + power_s5 + ")"));
        } else {
            ASSERT_TRUE(sql("INSERT INTO lockdown_power_downs (target_id, scheduled, power_down_in_session_devices) "
                            "VALUES (" + target_id_sql(d) + ", " + when + ", 1)"));
        }
    };
    schedule(bad_host, "1 hour");
    schedule(bad_client, "1 hour");
    for (uint32_t d : hosts)
        schedule(d, "1 minute");
    for (uint32_t d : clients)
        schedule(d, "1 minute");
    const char *const tables[] = {"lockdown_tamsu_processor_resets", "lockdown_host_processor_resets",
                                  "lockdown_host_processor_power_controls", "lockdown_power_downs"};
    auto pending = [&](const char *table) {
        return value(std::string("SELECT count(*) FROM ") + table + " WHERE completed IS NULL");
    };
    auto identity_requests = [&](uint32_t d) {
        const std::vector<std::string> sent = requests(d);
        return std::count(sent.begin(), sent.end(), "getIdentity");
    };
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
    for (int tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE(tick);
        ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_LOCKDOWN_EVENT_TIMER), 0);
        EXPECT_TRUE(vorn_core_test::wait_until([&] {
            for (const char *table : tables)
                if (pending(table) != "1")
                    return false;
            return identity_requests(bad_host) >= 3 * tick && identity_requests(bad_client) >= tick;
        })) << log_text();
        // the messages each chain queued after its last row find nothing more to do
        for (int i = 0; i < 3; ++i)
            drain();
        for (const char *table : tables)
            EXPECT_EQ(pending(table), "1") << table;
        for (uint32_t d : hosts) {
            EXPECT_EQ(reset_row("lockdown_tamsu_processor_resets", d), "0");
            EXPECT_EQ(reset_row("lockdown_host_processor_resets", d), "0");
            EXPECT_EQ(reset_row("lockdown_host_processor_power_controls", d), "0");
        }
        for (uint32_t d : clients)
            EXPECT_EQ(value("SELECT status FROM lockdown_power_downs WHERE target_id = " + target_id_sql(d)), "0");
        EXPECT_EQ(reset_row("lockdown_tamsu_processor_resets", bad_host), "pending");
        // once in each of its chains per tick: passed over, never taken again before the tick
        EXPECT_EQ(identity_requests(bad_host), 3 * tick);
        EXPECT_EQ(identity_requests(bad_client), tick);
    }
    EXPECT_TRUE(logged("vorn_core_lockdown_tamsu_processor_reset_target: valt_vorn_core_common_identify_target failed"));
}

// A client's display processor reset that cannot clear the reboot mark afterwards is done all the
// same: recorded 0, so the next tick does not reset the device again.
TEST_F(Lockdown, ResetWhoseRebootMarkIsNotClearedIsNotRepeated)
{
    const uint32_t client = add_device({});
    ASSERT_TRUE(sql("UPDATE targets SET reboot_required = 1"));
    ASSERT_TRUE(sql("CREATE FUNCTION refuse_mark() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
                    "'mark refused'; END $$"));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_mark BEFORE UPDATE OF reboot_required ON targets FOR EACH ROW WHEN "
                    "(NEW.reboot_required IS DISTINCT FROM OLD.reboot_required) EXECUTE FUNCTION refuse_mark()"));
    ASSERT_TRUE(sql("INSERT INTO lockdown_tamsu_processor_resets (target_id) VALUES (" + target_id_sql(client) + ")"));
    auto resets = [&] {
        const std::vector<std::string> sent = requests(client);
        return std::count(sent.begin(), sent.end(), "resetTamsuProcessor");
    };
    auto *header = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_LOCKDOWN));
    for (int tick = 1; tick <= 2; ++tick) {
        ASSERT_EQ(vorn_core_common_post_event(header, VORN_CORE_LOCKDOWN_EVENT_TIMER), 0);
        drain();
        drain();
    }
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(reset_row("lockdown_tamsu_processor_resets", client), "0");
    EXPECT_EQ(reboot_required(client), "1");
    EXPECT_TRUE(logged("vorn_core_lockdown_tamsu_processor_reset_target: "
                       "valt_vorn_core_database_set_target_reboot_required failed"));
}

// The messages it refuses; a blocking caller of the power-down is answered -500.
TEST_F(Lockdown, RefusedMessages)
{
    const struct {
        int32_t manager;
        uint32_t event;
        const char *logged;
    } cases[] = {
        {VORN_CORE_MANAGER_LOCKDOWN, 0x40, "vorn_core_lockdown_handle_message: invalid lockdown manager event 64"},
        {VORN_CORE_MANAGER_DOWNLOAD, 0x1, "vorn_core_lockdown_handle_message: invalid download manager event 1"},
        {VORN_CORE_MANAGER_QUERY, 0x1, "vorn_core_lockdown_handle_message: invalid event manager 9"},
        {VORN_CORE_MANAGER_LOCKDOWN, VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, c.manager, c.event), VALT_ERR_FAILURE);
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << c.logged;
        }
    }
    // a download report is read only when the message holds exactly one: one cut short by a byte
    // or with a byte more is refused and changes no status
    const uint32_t client = add_device({});
    add_profile("P");
    add_profile_file("P", 1, "logos", "ward.bmp", "", 1);
    assign(client, "P", 1);
    struct {
        vorn_core_download_complete_event report;
        char beyond;
    } data;
    std::memset(&data, 0, sizeof data);
    data.report = report_of(client, "logos", "ward.bmp", 0);
    for (const uint32_t length : {uint32_t{sizeof data.report - 1}, uint32_t{sizeof data.report + 1}}) {
        EXPECT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, VORN_CORE_MANAGER_DOWNLOAD,
                                                VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE, &data, length),
                  VALT_ERR_FAILURE);
        EXPECT_TRUE(logged("vorn_core_lockdown_handle_message: download complete event with " +
                           std::to_string(length) + " bytes of data"))
            << log_text();
    }
    EXPECT_EQ(status_of(client), 1);
    EXPECT_EQ(vorn_core_test::send_blocking(VORN_CORE_MANAGER_LOCKDOWN, VORN_CORE_MANAGER_DOWNLOAD,
                                            VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE, &data, sizeof data.report),
              1);
    EXPECT_EQ(status_of(client), 5);
}

// A download manager reset and started again holds no registration of the lockdown manager any
// more: the lockdown manager's reset, which takes its registration back, still succeeds, and once
// started again it hears of the download manager's completions.
TEST_F(Lockdown, ResetAfterTheDownloadManagerStartedAgain)
{
    ASSERT_EQ(valt_vorn_core_download_reset(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_download_init(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_download_start(), 0) << log_text();
    EXPECT_EQ(valt_vorn_core_lockdown_reset(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_lockdown_init(), 0) << log_text();
    ASSERT_EQ(valt_vorn_core_lockdown_start(), 0) << log_text();

    const uint32_t client = add_device({});
    add_profile("P");
    add_profile_file("P", 1, "logos", "ward.bmp", "", 1);
    assign(client, "P", 1);
    const vorn_core_download_complete_event report = report_of(client, "logos", "ward.bmp", 0);
    auto *download = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_DOWNLOAD));
    ASSERT_EQ(valt_vorn_core_common_manager_invoke_callbacks(download, VORN_CORE_MANAGER_DOWNLOAD,
                                                        VORN_CORE_DOWNLOAD_EVENT_COMPLETE, &report, sizeof report),
              0);
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return status_of(client) == 5; })) << log_text();
}

} // namespace
