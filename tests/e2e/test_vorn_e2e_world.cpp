// The whole system inside a test world, driven through the vorncore service as the front end
// drives it: an SLP round answered by the test agent over multicast, a DNS SRV round answered by
// the world's dnsmasq, a client locked down with its OSD logo and firmware fetched over FTP from
// the world's server, a new device put in its group by autoconfiguration; the service key needs
// its pass phrase, and no password of the run reaches the log or the console.  Each step is
// checked in the database; nothing of the world outlives the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vorn_core_download_test_files.h"
#include "vorn_e2e_fixture.h"
#include "vorn_test_world.h"

namespace {

using vorn_e2e::Device;
using vorn_e2e::EndToEndInWorld;

// The world's host is a.b.c.d: its most specific domain, which names both services.
const std::vector<std::string> kServiceRecords = {"srv-host=_tamsu-tool._tcp.b.c.d,tool.b.c.d,8443,0,0",
                                                  "srv-host=_tamsu-broker._tcp.b.c.d,broker.b.c.d,9000,0,0"};

const char kProfilePassword[] = "e2e-profile-pass-Vq73";
const char kRulePassword[] = "e2e-rule-pass-Hx41";
const char kFirmwareBytes[] = "R2.5 P1 D1\nfirmware image of the end-to-end run\n";

// A minute of the managers' ticks is two seconds.
constexpr uint32_t kTimeScale = 30;
// Downloads over FTP, device resets and rediscoveries follow one another: room for a loaded machine.
constexpr std::chrono::seconds kLongPatience{180};

class WorldRun : public EndToEndInWorld {
protected:
    // "<ip address> <attributes>" of the target's SLP result.
    std::string slp_result(const Device &d)
    {
        return scalar("SELECT a.ip_address || ' ' || r.attributes FROM discovery_results r JOIN ip_addresses a "
                      "USING (target_id) WHERE r.target_id = " + d.key());
    }
    std::string announcement(const Device &d)
    {
        return std::string(d.type == "host" ? "service:host.tamsu" : "service:client.tamsu") + "://" + d.address +
               "\t" + attributes(d);
    }
    static std::string attributes(const Device &d) { return "(mac-address=" + d.mac + "),(uuid=" + d.unique_id + ")"; }
    std::string status_value(const std::string &manager, const std::string &name)
    {
        return scalar("SELECT coalesce(get_core_status_value('" + manager + "', '" + name + "'), 'NULL')");
    }
    int lockdown_status(const Device &d)
    {
        const std::string v = scalar("SELECT s.enum_value FROM lockdown_profile_assignments a JOIN "
                                     "lockdown_target_status_type s USING (lockdown_target_status_type_id) "
                                     "WHERE a.target_id = " + d.key());
        return v == "(none)" ? -1 : std::stoi(v);
    }
    bool sql(const std::string &text) { return vorn_core_test::sql(db, text); }
    // A registration of the file through the service, as the front end asks for it after an upload.
    void register_file(const std::string &path, const std::string &name, const std::string &type)
    {
        ASSERT_TRUE(sql("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) SELECT ftp_file_type_id, '" +
                        path + "', '" + name + "' FROM ftp_file_type WHERE enum_value = " +
                        (type == "downloadFileTypeFirmware" ? "0" : "1")))
            << db.diagnostics();
        ASSERT_NO_FATAL_FAILURE(front_end(call("downloadRegisterFtpFile", "\"file\":{\"identifier\":{\"path\":\"" +
                                                                              path + "\",\"filename\":\"" + name +
                                                                              "\"},\"type\":\"" + type + "\"}")));
    }
};

TEST_F(WorldRun, SlpDnsSrvLockdownWithFirmwareAndAutoconfiguration)
{
    // what the outer test checks is gone once the world is
    printf("e2e-world netns=%s dir=%s tmp=%s streams=%s\n", world("NETNS").c_str(), world("DIR").c_str(),
           dir.path().c_str(), streams.path().c_str());
    ASSERT_NO_FATAL_FAILURE(start_devices(1, 1));
    const Device &client = devices[0], &host = devices[1];
    ASSERT_EQ(client.type, "client");
    ASSERT_EQ(host.type, "host");
    ASSERT_NO_FATAL_FAILURE(send_events_to_daemon(client));
    ASSERT_NO_FATAL_FAILURE(start_slp_agent({announcement(client), announcement(host)}));
    ASSERT_NO_FATAL_FAILURE(start_daemon_in_world(kTimeScale));
    printf("e2e-world daemon=%d\n", static_cast<int>(daemon));
    fflush(stdout);

    // SLP: the front end's discovery searches the group on the world's interface; both announced
    // devices become targets at their announced addresses with their attribute lists.
    ASSERT_NO_FATAL_FAILURE(
        front_end(call("discoveryDoDiscovery", "\"targetType\":\"targetTypeAll\",\"getAttributes\":\"true\"")));
    EXPECT_TRUE(vorn_core_test::wait_until(
        [&] {
            return scalar("SELECT count(*) FROM discovery_results WHERE target_id IN (" + client.key() + ", " +
                          host.key() + ")") == "2";
        },
        kLongPatience))
        << agent_log() << daemon_log();
    EXPECT_TRUE(vorn_core_test::wait_until([&] { return status_value("SLP Manager", "last_slp_discovery") != "NULL"; }));
    for (const Device &d : {client, host})
        EXPECT_EQ(slp_result(d), d.address + " " + attributes(d)) << d.type;
    const std::string agent = agent_log();
    EXPECT_NE(agent.find("udp service-request from " + world("ADDRESS")), std::string::npos) << agent;
    EXPECT_NE(agent.find("service:host.tamsu"), std::string::npos) << agent;

    // Their rediscovery stores their settings.
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryDoRediscovery")));
    for (const Device &d : {client, host})
        EXPECT_TRUE(eventually("SELECT count(*) FROM target_common_1_0 WHERE target_id = " + d.key(), "1"))
            << d.type << "\n" << daemon_log();

    // DNS SRV: the world's name server gives the hosts of both services (values the manager's own
    // first tick may have stored before are made stale first).
    for (const char *name : {"dns_srv_tamsu_tool", "dns_srv_tamsu_broker"})
        ASSERT_TRUE(sql("SELECT set_core_status_value('DNS SRV Manager', '" + std::string(name) + "', 'stale')"));
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryDoDNSSRVUpdate")));
    EXPECT_EQ(status_value("DNS SRV Manager", "dns_srv_tamsu_tool"), "tool.b.c.d");
    EXPECT_EQ(status_value("DNS SRV Manager", "dns_srv_tamsu_broker"), "broker.b.c.d");
    EXPECT_NE(status_value("DNS SRV Manager", "last_dns_srv_update"), "NULL");
    const std::string dns = vorn_core_test::read_file(world("DNS_LOG"));
    EXPECT_NE(dns.find("_tamsu-broker._tcp.b.c.d"), std::string::npos) << dns;

    // Lockdown: an uploaded logo and firmware image registered through the service ...
    const std::string logo = download_test::bitmap(256, 64);
    place_file("logos", "e2e.bmp", logo);
    place_file("fw", "image.all", kFirmwareBytes);
    ASSERT_NO_FATAL_FAILURE(register_file("fw", "image.all", "downloadFileTypeFirmware"));
    ASSERT_NO_FATAL_FAILURE(register_file("logos", "e2e.bmp", "downloadFileTypeOSDLogo"));
    EXPECT_EQ(scalar("SELECT f.filename || ' ' || coalesce(f.version, '-') || ' ' || coalesce(c.enum_value::text, '-') "
                     "|| ' ' || (f.registered IS NOT NULL)::text FROM core_ftp_files f LEFT JOIN "
                     "target_processor_class_type c USING (target_processor_class_type_id) WHERE f.filename = 'image.all'"),
              "image.all 2.5.1 1 true");
    EXPECT_EQ(scalar("SELECT (registered IS NOT NULL)::text FROM core_ftp_files WHERE filename = 'e2e.bmp'"), "true");
    // ... in a profile that replaces other firmware and sets the device password, assigned to the client
    ASSERT_TRUE(sql("INSERT INTO lockdown_profiles (name, apply_firmware, firmware_replacement_criteria, "
                    "reboot_after_application, firmware_core_ftp_file_id, osd_logo_core_ftp_file_id) "
                    "SELECT 'e2e', 1, '!=', 1, fw.core_ftp_file_id, logo.core_ftp_file_id FROM core_ftp_files fw, "
                    "core_ftp_files logo WHERE fw.filename = 'image.all' AND logo.filename = 'e2e.bmp'"))
        << db.diagnostics();
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO lockdown_profile_1_0 (lockdown_profile_id, password_data) "
                                        "SELECT lockdown_profile_id, ? FROM lockdown_profiles WHERE name = 'e2e'",
                                    {vorn_db_test::Param::of(std::string(kProfilePassword))}))
        << db.diagnostics();
    secrets.push_back(kProfilePassword);
    ASSERT_TRUE(sql("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, "
                    "lockdown_target_status_type_id) SELECT " + client.key() + ", p.lockdown_profile_id, "
                    "s.lockdown_target_status_type_id FROM lockdown_profiles p, lockdown_target_status_type s "
                    "WHERE p.name = 'e2e' AND s.enum_value = 0"))
        << db.diagnostics();
    // The device, reset after its firmware, is rediscovered by the rediscovery manager once the
    // pending-reboot period has passed (tried again each period while the device still restarts);
    // one second, as the database's clock runs at the real pace.
    ASSERT_TRUE(sql("UPDATE core_configuration SET value = '1' WHERE core_manager_id = 13 AND "
                    "name = 'lockdown_firmware_pending_reboot_rediscovery_period'"));
    ASSERT_NO_FATAL_FAILURE(front_end(call("lockdownDoLockdown")));
    // the logo, then the firmware, fetched and reported; the reset device is stored again
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return lockdown_status(client) == 3; }, kLongPatience))
        << lockdown_status(client) << "\n" << daemon_log();
    EXPECT_EQ(scalar("SELECT string_agg(f.filename || ' ' || (d.completed IS NOT NULL)::text || ' ' || "
                     "coalesce(d.result_code::text, '-'), ',' ORDER BY f.filename) FROM core_download_manager_targets d "
                     "JOIN core_ftp_files f USING (core_ftp_file_id) WHERE d.target_id = " + client.key()),
              "e2e.bmp true 0,image.all true 0");
    const std::string ftp = vorn_core_test::read_file(world("FTP_LOG"));
    const std::string user = world("FTP_USER"), root = world("DOWNLOAD_ROOT");
    EXPECT_NE(ftp.find("LOGIN " + user + " " + client.address), std::string::npos) << ftp;
    EXPECT_NE(ftp.find("RETR " + user + " " + client.address + " " + root + "/logos/e2e.bmp"), std::string::npos) << ftp;
    EXPECT_NE(ftp.find("RETR " + user + " " + client.address + " " + root + "/fw/image.all"), std::string::npos) << ftp;
    const std::string fetched = sim->ask("downloads 0");
    EXPECT_NE(fetched.find("startOsdLogoDownload 1 " + std::to_string(logo.size()) + " 1 0 2 0 \"\""), std::string::npos)
        << fetched;
    EXPECT_NE(fetched.find("startFirmwareDownload 1 " + std::to_string(sizeof kFirmwareBytes - 1) + " 1 0 0 0 \"\""),
              std::string::npos)
        << fetched;
    EXPECT_NE(requests(client, "resetTamsuProcessor"), "0");
    EXPECT_EQ(requests(host, "startFirmwareDownload"), "0");

    // Autoconfiguration: a rule for one address, a device that appears there and is added at it
    // by the front end; the tick puts it in the rule's group with the password its device took.
    ASSERT_TRUE(sql("INSERT INTO target_groups (name) VALUES ('e2e-autoconfigured')"));
    const std::string newcomer = vorn_core_test::address_prefix() + "5";
    ASSERT_TRUE(sql("INSERT INTO autoconfig_rules (name, ip_address_pattern, target_group_id) SELECT 'e2e', '" +
                    newcomer + "', target_group_id FROM target_groups WHERE name = 'e2e-autoconfigured'"));
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, device_password) "
                                        "SELECT autoconfig_rule_id, ? FROM autoconfig_rules",
                                    {vorn_db_test::Param::of(std::string(kRulePassword))}));
    secrets.push_back(kRulePassword);
    ASSERT_NO_FATAL_FAILURE(add_device("client", newcomer, kRulePassword));
    const Device &added = devices.back();
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryAddTargetAtIP", "\"ipAddress\":\"" + newcomer + "\"")));
    EXPECT_TRUE(eventually("SELECT st.enum_value FROM autoconfig_status s JOIN autoconfig_target_status_type st "
                           "USING (autoconfig_target_status_type_id) WHERE s.target_id = " + added.key(),
                           "3"))
        << daemon_log();
    EXPECT_EQ(scalar("SELECT g.name || ' ' || (m.device_password = '" + std::string(kRulePassword) +
                     "')::text FROM target_group_members m JOIN target_groups g USING (target_group_id) "
                     "WHERE m.target_id = " + added.key()),
              "e2e-autoconfigured true");
    EXPECT_EQ(scalar("SELECT count(*) FROM target_group_members"), "1") << "the rule matched the newcomer alone";
}

// Runs WorldRun inside a test world of its own whose name server holds the service records, and
// checks that nothing of the world, nor anything the run started in it, is left.
TEST(EndToEndWorld, RunInsideTheWorldLeavesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the test world needs root";
    vorn_test::test_world_options options;
    options.dns_records = kServiceRecords;
    const vorn_test::world_run run = vorn_test::run_self_in_world(
        EndToEndInWorld::inside_setting, {"--gtest_filter=WorldRun.*"}, 500000, options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;

    std::string netns, world_dir, tmp, streams;
    int daemon = 0;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, word;
        words >> tag;
        if (tag != "e2e-world")
            continue;
        while (words >> word) {
            const std::string name = word.substr(0, word.find('=')), value = word.substr(word.find('=') + 1);
            if (name == "netns")
                netns = value;
            else if (name == "dir")
                world_dir = value;
            else if (name == "tmp")
                tmp = value;
            else if (name == "streams")
                streams = value;
            else if (name == "daemon")
                daemon = std::stoi(value);
        }
    }
    ASSERT_FALSE(netns.empty()) << run.output;
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + netns));
    for (const std::string &path : {world_dir, tmp, streams}) {
        const vorn_test::world_run left = vorn_test::run_program({"/usr/bin/pgrep", "-f", path});
        EXPECT_EQ(left.status, 1) << path << ": " << left.output;
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    ASSERT_GT(daemon, 0) << run.output;
    EXPECT_TRUE(kill(daemon, 0) != 0 && errno == ESRCH) << "the daemon outlived the run";
    const std::string mounts = vorn_core_test::read_file("/proc/self/mountinfo");
    EXPECT_EQ(mounts.find(world_dir), std::string::npos) << mounts;
    EXPECT_EQ(mounts.find(netns), std::string::npos) << mounts;
}

}  // namespace
