// The vorncore service of the running daemon: the real program with its managers, simulated devices
// over TLS and a private database. Every operation from a front-end client built from the WSDL by an
// independent SOAP implementation, with the rows it leads to; the faults of the operations as one
// table; password checks; the keep-alive of a connection; server threads held by blocking calls; who
// may connect; the two bindings of the one process; no password of any call in the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_frame.h"
#include "vorn_core_test.h"
#include "vorn_device_sim.h"
#include "vornci_raw_client.h"

namespace {

using vorn_core_test::read_file;
using vorn_core_test::wait_until;
using vorn_db_test::Param;
using vornci_test::Answer;
using vornci_test::fault_of;
using vornci_test::op;
using vornci_test::target;
using vornci_test::text;

// Which managers the program contains, from its list: the operations of one not built yet answer
// "-503:<call> failed"; those of a built one reach it.
#define VORNCI_TEST_BUILT_PRESENT true
#define VORNCI_TEST_BUILT_ABSENT false
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) VORNCI_TEST_BUILT_##built,
constexpr bool kBuilt[] = {
#include "vorn_core_manager_list.h"
};
#undef VORN_CORE_MANAGER_ROW

const char kSender[] = "SOAP-ENV:Sender";
const char kReceiver[] = "SOAP-ENV:Receiver";
const char kDevicePassword[] = "dev-pass-Vq7r";
const char kWrongPassword[] = "wrong-pass-Zt4k";

struct Device {
    uint32_t index = 0;
    std::string address, unique_id, mac;
    int type = 1;
    // the target as a request member named tag
    std::string member(const std::string &tag = "target") const
    {
        return target(tag, type ? "targetTypeHost" : "targetTypeClient", mac, unique_id);
    }
    // the target as the front-end client's JSON
    std::string json() const
    {
        return std::string("{\"targetType\":\"") + (type ? "targetTypeHost" : "targetTypeClient") + "\",\"macAddress\":\"" +
               mac + "\",\"uniqueId\":\"" + unique_id + "\"}";
    }
};

class VornciSystem : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        tls = vorn_core_test::prepare(db, error);
        ASSERT_FALSE(tls.empty()) << error;
        port = vorn_core_test::service_port();
        std::string db_password;
        ASSERT_TRUE(vorn_db_test::read_password(db_password, error)) << error;
        passwords = {kDevicePassword, kWrongPassword, db_password};
        vorn_device_sim_config config;
        config.cert_file = tls + "/device.pem";
        ASSERT_EQ(vorn_device_sim_create(config, &sim), VALT_OK);
    }
    void TearDown() override
    {
        stop_daemon();
        const std::string log = daemon_log();
        for (const std::string &password : passwords)
            EXPECT_EQ(log.find(password), std::string::npos) << "a password in the log: " << password;
        if (sim != nullptr)
            vorn_device_sim_destroy(sim);
        DbTest::TearDown();
    }

    // The program on the test's database, its TLS material and its service port (extra
    // environment settings "NAME=value"); its log at every level in the working directory.
    void start_daemon(const std::vector<std::string> &environment = {})
    {
        std::string error;
        daemon = vorn_core_test::start_system_program(dir.path(), dir.file("core.log"), streams.path(), environment,
                                                      error);
        ASSERT_GT(daemon, 0) << error;
    }
    void stop_daemon() { vorn_core_test::stop_started_system_program(daemon, [this] { return daemon_log(); }); }
    std::string daemon_log() { return read_file(dir.file("core.log")); }

    // A device of the simulator at <prefix><n> with the device password.
    Device add_device(int n, int type = 1)
    {
        vorn_device_sim_identity identity;
        Device d;
        EXPECT_EQ(vorn_device_sim_default_identity(vorn_core_test::address_prefix() + std::to_string(n), type, &identity),
                  VALT_OK);
        identity.password = kDevicePassword;
        identity.processor_rev = "1-rev-b";  // a processor class the database knows
        EXPECT_EQ(vorn_device_sim_add_device(sim, identity, &d.index), VALT_OK);
        d.address = identity.address;
        d.unique_id = identity.unique_id;
        d.mac = identity.mac_addr;
        d.type = type;
        return d;
    }
    // What a rediscovery of the device reads beside the simulator's defaults: it speaks interface
    // version 1.0 and knows the secondary attributes of that version.
    void make_rediscoverable(const Device &d)
    {
        vorn_device_sim_identity identity;
        ASSERT_EQ(vorn_device_sim_get_identity(sim, d.index, &identity), VALT_OK);
        identity.protocol_version = "1.0";
        ASSERT_EQ(vorn_device_sim_set_identity(sim, d.index, identity), VALT_OK);
        for (const char *name : {"deviceBandwidthLimit", "deviceBandwidthLimitKbps", "deviceBandwidthTarget",
                                 "deviceBandwidthFloor", "sessionLostTimeout", "mtuSize", "enablePasswordProtection",
                                 "enable64bitAudio", "enableSnmp"})
            ASSERT_EQ(vorn_device_sim_set_attrib(sim, d.index, name, 1), VALT_OK);
    }
    // A target the front end added: stored with its address, as discovery stores one.
    void store(const Device &d, const std::string &address)
    {
        const std::vector<Param> key = {Param::of(d.type), Param::of(d.mac), Param::of(d.unique_id)};
        ASSERT_TRUE(vorn_core_test::sql(db, "SELECT add_target(?, ?, ?, '1-rev-b')", key));
        ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_target_ip_address(?, ?, ?, ?, '')",
                                        {key[0], key[1], key[2], Param::of(address)}));
        // stored just now: no pass of the managers touches it unasked
        ASSERT_TRUE(vorn_core_test::sql(db, "UPDATE targets SET last_updated = utc_timestamp(), session_last_polled = "
                                            "utc_timestamp() WHERE target_id = " + target_key(d)));
    }
    // The front end turned on the log poll of a stored target (polled just now).
    void poll_log(const Device &d)
    {
        ASSERT_TRUE(vorn_core_test::sql(
            db, "INSERT INTO log_polling (target_id, enabled, last_polled, dalo_event_log_filter_mode_type_id) "
                "SELECT " + target_key(d) + ", 1, utc_timestamp(), min(dalo_event_log_filter_mode_type_id) "
                "FROM dalo_event_log_filter_mode_type"));
    }
    std::string scalar(const std::string &sql)
    {
        const auto value = db.scalar(sql);
        return value ? *value : std::string("(none)");
    }
    std::string target_key(const Device &d)
    {
        return "get_target_id(" + std::to_string(d.type) + ", '" + d.mac + "', '" + d.unique_id + "')";
    }
    std::string status_value(const std::string &manager, const std::string &name)
    {
        return scalar("SELECT get_core_status_value('" + manager + "', '" + name + "')");
    }
    std::vector<std::string> operations(const Device &d)
    {
        std::vector<vorn_device_sim_request> requests;
        EXPECT_EQ(vorn_device_sim_get_requests(sim, d.index, &requests), VALT_OK);
        std::vector<std::string> names;
        for (const vorn_device_sim_request &r : requests)
            names.push_back(r.operation);
        return names;
    }

    // One request of the front end on a connection of its own.
    Answer call(const std::string &body)
    {
        vornci_test::RawClient client(port, tls + "/ca.pem", tls + "/frontend.pem");
        return client.post(vornci_test::envelope(body));
    }

    vorn_core_test::TempDir dir, streams;
    std::string tls;
    int port = 0;
    pid_t daemon = -1;
    vorn_device_sim *sim = nullptr;
    std::vector<std::string> passwords;
};

// What an operation of a manager answers: "-503:<call> failed" while the program does not contain
// it; once it does, "reached": a response, or a Receiver fault of the call (the request passed
// every check).
std::string reached_or_absent(uint32_t manager, const std::string &call)
{
    return kBuilt[manager] ? "reached" : "-503:" + call + " failed";
}

// What the client read, in the terms of the table: "ok", "reached" or the fault's reason.
std::string outcome(const vornci_test::FrontEndLine &line, const std::string &call, const std::string &expected)
{
    const bool reached = line.outcome == "ok" || (line.outcome == "fault" && line.detail == kReceiver &&
                                                  line.reason.find(":" + call + " failed") != std::string::npos &&
                                                  line.reason.rfind("-503:", 0) != 0);
    if (expected == "reached" && reached)
        return expected;
    if (line.outcome == "ok")
        return "ok";
    return line.outcome == "fault" ? line.reason : line.outcome + " " + line.detail;
}

#ifdef VORNCI_NODE_MODULES
TEST_F(VornciSystem, EveryOperationFromAFrontEndClientOfTheWsdl)
{
    const Device at_ip = add_device(2), at_name = add_device(3), scanned = add_device(5, 0);
    for (const Device *d : {&at_ip, &at_name})
        ASSERT_NO_FATAL_FAILURE(make_rediscoverable(*d));
    ASSERT_EQ(vorn_device_sim_add_event_log(sim, at_ip.index, {"boot", "login"}), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string prefix = vorn_core_test::address_prefix();
    struct Call {
        const char *op;
        std::string args;  // the parameter element as JSON, or null
        std::string call;  // the operation's name in failure texts
        std::string expected;
    };
    auto params = [](const char *op, const std::string &members) {
        return std::string("{\"") + op + "Params\":{" + members + "}}";
    };
    const std::vector<Call> calls = {
        {"discoveryAddTargetAtIP", params("discoveryAddTargetAtIP", "\"ipAddress\":\"" + at_ip.address + "\""),
         "valt_vorn_core_discovery_add_target_at_ip", "ok"},
        // a name that resolves (numerically) to the device
        {"discoveryAddTargetAtFQDN", params("discoveryAddTargetAtFQDN", "\"fqdnAddress\":\"" + at_name.address + "\""),
         "valt_vorn_core_discovery_add_target_at_fqdn", "ok"},
        {"discoveryRediscover", params("discoveryRediscover", "\"target\":" + at_ip.json()),
         "valt_vorn_core_session_poll_target_blocking",
         kBuilt[VORN_CORE_MANAGER_SESSION] ? "ok" : "-503:valt_vorn_core_session_poll_target_blocking failed"},
        {"discoveryDoRediscovery", "null", "valt_vorn_core_rediscovery_do_rediscovery", "ok"},
        {"discoveryScanIPAddressRange",
         params("discoveryScanIPAddressRange",
                "\"firstIpAddress\":\"" + prefix + "4\",\"lastIpAddress\":\"" + prefix + "6\""),
         "valt_vorn_core_discovery_scan_ip_address_range", "ok"},
        {"discoveryCheckPassword",
         params("discoveryCheckPassword", "\"target\":" + at_ip.json() + ",\"password\":\"" + kDevicePassword + "\""),
         "valt_vorn_core_vornci_check_password", "ok"},
        {"discoveryDoDNSSRVUpdate", "null", "valt_vorn_core_dns_srv_do_dns_srv_update", "ok"},
        {"downloadRegisterFtpFile",
         params("downloadRegisterFtpFile", "\"file\":{\"identifier\":{\"path\":\"firmware\",\"filename\":\"fw.bin\"},"
                                           "\"type\":\"downloadFileTypeFirmware\"}"),
         "valt_vorn_core_download_register_ftp_file",
         reached_or_absent(VORN_CORE_MANAGER_DOWNLOAD, "valt_vorn_core_download_register_ftp_file")},
        {"downloadDoDownload", "null", "valt_vorn_core_download_download_targets",
         kBuilt[VORN_CORE_MANAGER_DOWNLOAD] ? "ok" : "-503:valt_vorn_core_download_download_targets failed"},
        {"lockdownDoLockdown", "null", "valt_vorn_core_lockdown_lockdown_targets",
         kBuilt[VORN_CORE_MANAGER_LOCKDOWN] ? "ok" : "-503:valt_vorn_core_lockdown_lockdown_targets failed"},
        {"lockdownSetTargetLabel",
         params("lockdownSetTargetLabel", "\"target\":" + at_ip.json() +
                                              ",\"label\":{\"tamsuDeviceName\":\"Desk 7\",\"setTamsuDeviceName\":true,"
                                              "\"setTamsuDeviceDescription\":false,\"setGenericTag\":false}"),
         "valt_vorn_core_lockdown_set_target_label",
         reached_or_absent(VORN_CORE_MANAGER_LOCKDOWN, "valt_vorn_core_lockdown_set_target_label")},
        {"lockdownDoResetTargets", "null", "valt_vorn_core_lockdown_reset_targets",
         kBuilt[VORN_CORE_MANAGER_LOCKDOWN] ? "ok" : "-503:valt_vorn_core_lockdown_reset_targets failed"},
        {"peeringWriteClientPeering", params("peeringWriteClientPeering", "\"clientTarget\":" + scanned.json()),
         "valt_vorn_core_peering_write_client_peering",
         reached_or_absent(VORN_CORE_MANAGER_PEERING, "valt_vorn_core_peering_write_client_peering")},
        {"logReadEventLog", params("logReadEventLog", "\"target\":" + at_ip.json()), "valt_vorn_core_log_read_event_log",
         "ok"},
        {"discoveryDoDiscovery", params("discoveryDoDiscovery", "\"targetType\":\"targetTypeAll\",\"getAttributes\":false"),
         "valt_vorn_core_slp_do_discovery",
         kBuilt[VORN_CORE_MANAGER_SLP] ? "ok" : "-503:valt_vorn_core_slp_do_discovery failed"},
    };
    const Call cancel = {"discoveryCancelScanIPAddressRange", "null",
                         "valt_vorn_core_discovery_cancel_scan_ip_address_range", "ok"};
    const vornci_test::FrontEnd front_end = {VORNCI_NODE_MODULES, VORNCI_FRONTEND_CLIENT, VORNCI_WSDL,
                                             tls + "/ca.pem", tls + "/frontend.pem", "", dir.path()};
    // The calls in order, in one run of the client each time; the lines of the calls.
    auto run = [&](const std::vector<Call> &list) {
        std::string json = "[";
        for (const Call &c : list)
            json += std::string(json.size() > 1 ? "," : "") + "{\"op\":\"" + c.op + "\",\"args\":" + c.args + "}";
        std::string raw;
        std::vector<vornci_test::FrontEndLine> lines = vornci_test::run_front_end(front_end, port, json + "]", &raw);
        EXPECT_EQ(lines.size(), list.size() + 1) << raw;
        lines.resize(list.size() + 1);
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(list[i].op);
            EXPECT_EQ(lines[i + 1].op, list[i].op) << raw;
            EXPECT_EQ(outcome(lines[i + 1], list[i].call, list[i].expected), list[i].expected) << raw;
        }
        return std::vector<vornci_test::FrontEndLine>(lines.begin() + 1, lines.end());
    };
    // the adds first; then the front end turns on the log poll of the target added
    run({calls[0], calls[1]});
    ASSERT_NO_FATAL_FAILURE(poll_log(at_ip));
    const std::vector<Call> rest(calls.begin() + 2, calls.end());
    const std::vector<vornci_test::FrontEndLine> lines = run(rest);
    for (size_t i = 0; i < rest.size(); ++i)
        if (std::string(rest[i].op) == "discoveryCheckPassword") {
            EXPECT_NE(lines[i].detail.find("\"verified\":{"), std::string::npos) << lines[i].detail;
            EXPECT_NE(lines[i].detail.find("\"$value\":true"), std::string::npos) << lines[i].detail;
        }

    // What the calls led to in the database.
    EXPECT_EQ(scalar("SELECT ip_address FROM ip_addresses WHERE target_id = " + target_key(at_ip)), at_ip.address);
    EXPECT_EQ(scalar("SELECT fqdn FROM ip_addresses WHERE target_id = " + target_key(at_name)), at_name.address);
    // the rediscovery stored the settings, and the marked targets were rediscovered too
    EXPECT_EQ(scalar("SELECT count(*) FROM target_common_1_0 WHERE target_id = " + target_key(at_ip)), "1");
    // and the session poll that followed it recorded the host as polled
    if (kBuilt[VORN_CORE_MANAGER_SESSION]) {
        EXPECT_EQ(scalar("SELECT session_last_polled IS NOT NULL FROM targets WHERE target_id = " + target_key(at_ip)),
                  "1");
    }
    EXPECT_TRUE(wait_until(
        [&] { return scalar("SELECT count(*) FROM target_common_1_0 WHERE target_id = " + target_key(at_name)) == "1"; }))
        << daemon_log();
    // the scan went over its range and found the client in it
    EXPECT_EQ(status_value("Discovery Manager", "ip_address_scan_params").find(prefix + "4"), 0u);
    EXPECT_TRUE(wait_until([&] { return scalar("SELECT count(*) FROM targets WHERE " + target_key(scanned) +
                                               " = target_id") == "1"; }));
    EXPECT_NE(status_value("Discovery Manager", "ip_address_scan_progress"), "(none)");
    run({cancel});
    EXPECT_EQ(scalar("SELECT string_agg(log_string, ',' ORDER BY polled_index) FROM event_log WHERE target_id = " +
                     target_key(at_ip)),
              "boot,login");
    EXPECT_NE(status_value("DNS SRV Manager", "last_dns_srv_update"), "(none)");
}
#endif

// The faults of the operations against the running managers, as a front end meets them: code,
// Sender or Receiver, text; what the log holds beside.
TEST_F(VornciSystem, FaultsOfTheOperations)
{
    const Device identity_only = add_device(2), slow = add_device(3), gone = add_device(4);
    Device nowhere;  // a target the database does not know
    nowhere.unique_id = "nowhere";
    nowhere.mac = "02:00:00:00:00:99";
    // device requests time out after two seconds: the provisioned identity never comes in time
    vorn_device_sim_fault silent;
    silent.delay_ms = 4000;
    silent.count = 1;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, identity_only.index, "getProvisionedId", silent), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(store(gone, gone.address));
    ASSERT_EQ(vorn_device_sim_set_present(sim, gone.index, false), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(start_daemon({"VORN_DALOCL_RECV_TIMEOUT_MS=2000"}));
    const std::string prefix = vorn_core_test::address_prefix();
    const std::string scan = op("discoveryScanIPAddressRange", text("firstIpAddress", slow.address) +
                                                                   text("lastIpAddress", prefix + "9"));
    // a scan held at its first device, which does not answer in time
    vorn_device_sim_fault slowly;
    slowly.delay_ms = 4000;
    slowly.count = 1;
    ASSERT_EQ(vorn_device_sim_set_fault(sim, slow.index, "getIdentity", slowly), VALT_OK);
    ASSERT_TRUE(call(scan).ok());
    ASSERT_EQ(vorn_device_sim_wait_requests(sim, slow.index, "getIdentity", 1, 30000), VALT_OK);

    struct Case {
        const char *what;
        std::string body;
        const char *code;
        std::string reason;
        std::string logged;  // a log line the call leaves, or ""
    };
    const std::vector<Case> cases = {
        {"a second scan while one runs", scan, kReceiver, "-513:valt_vorn_core_discovery_scan_ip_address_range failed",
         "vorncore__discoveryScanIPAddressRange: valt_vorn_core_discovery_scan_ip_address_range failed"},
        {"add at the address of a device answering only its identity",
         op("discoveryAddTargetAtIP", text("ipAddress", identity_only.address)), kReceiver,
         "-501:valt_vorn_core_discovery_add_target_at_ip failed",
         "vorncore__discoveryAddTargetAtIP: valt_vorn_core_discovery_add_target_at_ip failed"},
        {"password check of a target whose device is gone",
         op("discoveryCheckPassword", gone.member() + text("password", kDevicePassword)), kReceiver,
         "-504:valt_vorn_core_vornci_check_password failed",
         "vorncore__discoveryCheckPassword: valt_vorn_core_vornci_check_password failed"},
        {"rediscovery of a target that is not stored", op("discoveryRediscover", nowhere.member()), kReceiver,
         "-500:valt_vorn_core_rediscovery_rediscover_blocking failed", ""},
        {"input refused before any call", op("discoveryDoDiscovery", text("targetType", "3", "vorncore:discoveryTargetType") +
                                                                          text("getAttributes", "true", "xsd:boolean")),
         kSender, "-501:invalid value for targetType", ""},
        {"no such operation", "<vorncore:discoveryForget/>", kSender,
         "Method 'vorncore:discoveryForget' not implemented: method name or namespace not recognized", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = call(c.body);
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.status, std::string(c.code) == kSender ? 400 : 500) << a.headers;
        const vornci_test::Fault f = fault_of(a);
        EXPECT_EQ(f.code, c.code) << a.body;
        EXPECT_EQ(f.reason, c.reason) << a.body;
        if (!c.logged.empty()) {
            EXPECT_NE(daemon_log().find(c.logged), std::string::npos) << daemon_log();
        }
    }
    // The add at the address names -501; the log line carries the manager's -504.
    const std::string log = daemon_log();
    const size_t line = log.find("vorncore__discoveryAddTargetAtIP: valt_vorn_core_discovery_add_target_at_ip failed");
    ASSERT_NE(line, std::string::npos);
    const std::string whole = log.substr(log.rfind('\n', line) + 1, log.find('\n', line) - log.rfind('\n', line) - 1);
    EXPECT_NE(whole.find("-504"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("-501"), std::string::npos) << whole;

}

// lockdownSetTargetLabel: the texts reach the device as sent, each only where its flag is set (a
// text whose flag is false is not written, whatever it holds); a change that succeeded is followed
// by the target's rediscovery before the answer, a refused one by none.
TEST_F(VornciSystem, LabelChangeAsSentAndRediscoveredOnlyAfterSuccess)
{
    if (!kBuilt[VORN_CORE_MANAGER_LOCKDOWN])
        GTEST_SKIP() << "the program has no lockdown manager";
    const Device changed = add_device(2, 0), refusing = add_device(3, 0);
    const std::string before = "<p><tamsuDeviceName>old-name</tamsuDeviceName><tamsuDeviceDescription>old "
                               "description</tamsuDeviceDescription><genericTag>old-tag</genericTag></p>";
    for (const Device *d : {&changed, &refusing}) {
        ASSERT_NO_FATAL_FAILURE(make_rediscoverable(*d));
        ASSERT_NO_FATAL_FAILURE(store(*d, d->address));
        // online already: no identification asks for a rediscovery of its own
        ASSERT_TRUE(vorn_core_test::sql(db, "SELECT set_target_status(?, ?, ?, 1)",
                                        {Param::of(d->type), Param::of(d->mac), Param::of(d->unique_id)}));
        ASSERT_EQ(vorn_device_sim_set_setting(sim, d->index, "Label", before), VALT_OK);
    }
    vorn_device_sim_fault refused;
    refused.kind = VORN_DEVICE_SIM_FAULT_SOAP_FAULT;
    refused.text = "label locked";
    ASSERT_EQ(vorn_device_sim_set_fault(sim, refusing.index, "setLabel", refused), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string label = "<label xsi:type=\"vorncore:targetLabel\">" + text("tamsuDeviceName", "Desk &lt;7&gt; &amp; co") +
                              text("setTamsuDeviceName", "true", "xsd:boolean") +
                              text("tamsuDeviceDescription", "not this") +
                              text("setTamsuDeviceDescription", "false", "xsd:boolean") + text("genericTag", "asset-9") +
                              text("setGenericTag", "1", "xsd:boolean") + "</label>";
    // what the device was asked after its label was written
    auto after_label = [&](const Device &d) {
        const std::vector<std::string> all = operations(d);
        const auto at = std::find(all.begin(), all.end(), "setLabel");
        return at == all.end() ? std::vector<std::string>{"(no setLabel)"} : std::vector<std::string>(at + 1, all.end());
    };
    auto stored = [&](const Device &d) {
        return scalar("SELECT count(*) FROM target_common_1_0 WHERE target_id = " + target_key(d));
    };

    const Answer done = call(op("lockdownSetTargetLabel", changed.member() + label));
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(fault_of(done).code, "") << done.body;
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, changed.index, "Label", &xml), VALT_OK);
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "tamsuDeviceName"), "Desk <7> & co") << xml;
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "tamsuDeviceDescription"), "old description") << xml;
    EXPECT_EQ(vorn_device_sim_xml_text(xml, "genericTag"), "asset-9") << xml;
    const std::vector<std::string> rediscovery = after_label(changed);
    EXPECT_NE(std::find(rediscovery.begin(), rediscovery.end(), "getDaloProtocolVersion"), rediscovery.end())
        << ::testing::PrintToString(rediscovery);
    EXPECT_EQ(stored(changed), "1");

    const Answer refusal = call(op("lockdownSetTargetLabel", refusing.member() + label));
    ASSERT_TRUE(refusal.ok());
    const vornci_test::Fault f = fault_of(refusal);
    EXPECT_EQ(f.code, kReceiver) << refusal.body;
    EXPECT_EQ(f.reason, "-500:valt_vorn_core_lockdown_set_target_label failed") << refusal.body;
    EXPECT_EQ(after_label(refusing), std::vector<std::string>{}) << "no rediscovery after a refused change";
    EXPECT_EQ(stored(refusing), "0");
    ASSERT_EQ(vorn_device_sim_get_setting(sim, refusing.index, "Label", &xml), VALT_OK);
    EXPECT_EQ(xml, before);
}

// The device password check through the service: the device's protection and its answer decide
// verified; an unreachable device is a fault.
TEST_F(VornciSystem, PasswordCheck)
{
    const Device unprotected = add_device(2), without_attribute = add_device(3), protected_device = add_device(4),
                 gone = add_device(5);
    ASSERT_EQ(vorn_device_sim_set_attrib(sim, unprotected.index, "enablePasswordProtection", 0), VALT_OK);
    ASSERT_EQ(vorn_device_sim_set_attrib(sim, protected_device.index, "enablePasswordProtection", 1), VALT_OK);
    for (const Device *d : {&unprotected, &without_attribute, &protected_device, &gone})
        ASSERT_NO_FATAL_FAILURE(store(*d, d->address));
    ASSERT_EQ(vorn_device_sim_set_present(sim, gone.index, false), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    struct Case {
        const char *what;
        const Device &device;
        const char *password;
        std::string verified;  // "true", "false", or "" for a fault
        std::string fault;
        size_t checks_sent;
    };
    const std::vector<Case> cases = {
        {"protection off: any password passes unasked", unprotected, kWrongPassword, "true", "", 0},
        {"no such attribute: protected, and the password passes", without_attribute, kDevicePassword, "true", "", 1},
        {"protected, the wrong password: not verified, no fault", protected_device, kWrongPassword, "false", "", 1},
        {"protected, the right password", protected_device, kDevicePassword, "true", "", 2},
        {"unreachable device", gone, kDevicePassword, "", "-504:valt_vorn_core_vornci_check_password failed", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = call(op("discoveryCheckPassword", c.device.member() + text("password", c.password)));
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(fault_of(a).reason, c.fault) << a.body;
        if (!c.verified.empty()) {
            EXPECT_EQ(vornci_test::element_text(a.body, "verified"), c.verified) << a.body;
        }
        const std::vector<std::string> names = operations(c.device);
        EXPECT_EQ(static_cast<size_t>(std::count(names.begin(), names.end(), "checkPassword")), c.checks_sent);
    }
}

// One connection serves requests up to the configured most (the layer's 100), then closes; a fault
// ends a connection at once.
TEST_F(VornciSystem, KeepAliveUpToItsMostAndAFaultEndsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string cheap = vornci_test::envelope("<vorncore:discoveryCancelScanIPAddressRange/>");
    vornci_test::RawClient client(port, tls + "/ca.pem", tls + "/frontend.pem");
    ASSERT_TRUE(client.connected());
    constexpr int kMost = 100;
    for (int i = 1; i <= kMost; ++i) {
        SCOPED_TRACE(i);
        const Answer a = client.post(cheap, true);
        ASSERT_EQ(a.status, 200) << a.body;
        const bool last = a.headers.find("Connection: close") != std::string::npos;
        ASSERT_EQ(last, i == kMost) << a.headers;
    }
    EXPECT_TRUE(client.closed_by_peer());

    vornci_test::RawClient faulted(port, tls + "/ca.pem", tls + "/frontend.pem");
    ASSERT_EQ(faulted.post(cheap, true).status, 200);
    const Answer a = faulted.post(vornci_test::envelope("<vorncore:discoveryRediscover/>"), true);
    EXPECT_EQ(fault_of(a).reason, "-501:RPC requires input parameter");
    EXPECT_TRUE(faulted.closed_by_peer());
}

// Blocking calls on slow devices hold every server thread; one more blocking call and a cheap one
// wait for a thread to come free, and every call is answered.
TEST_F(VornciSystem, BlockingCallsHoldTheServerThreads)
{
    const uint32_t threads = static_cast<uint32_t>(std::stoul(
        scalar("SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl.num_slave_server_threads'")));
    ASSERT_EQ(threads, 4u) << "one slow device for each manager that blocks a thread";
    std::vector<Device> devices;
    for (int n = 2; n <= 6; ++n) {
        devices.push_back(add_device(n));
        ASSERT_NO_FATAL_FAILURE(store(devices.back(), devices.back().address));
    }
    ASSERT_NO_FATAL_FAILURE(poll_log(devices[3]));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    // Each device answers its first request late; each call below runs on another manager's
    // thread, so that all of them block at once.
    vorn_device_sim_fault late;
    late.delay_ms = 2000;
    late.count = 1;
    for (const Device &d : devices)
        ASSERT_EQ(vorn_device_sim_set_fault(sim, d.index, "*", late), VALT_OK);
    const std::vector<std::string> blocking = {
        op("discoveryAddTargetAtIP", text("ipAddress", devices[0].address)),
        op("discoveryCheckPassword", devices[1].member() + text("password", kDevicePassword)),
        op("discoveryRediscover", devices[2].member()),
        op("logReadEventLog", devices[3].member()),
    };
    using clock = std::chrono::steady_clock;
    struct Outcome {
        Answer answer;
        clock::time_point at;
    };
    std::vector<Outcome> outcomes(blocking.size() + 2);
    std::vector<std::thread> clients;
    auto send = [&](size_t i, const std::string &body) {
        clients.emplace_back([&, i, body] {
            outcomes[i].answer = call(body);
            outcomes[i].at = clock::now();
        });
    };
    // No thread comes free before the first device answers, which is at least its delay after
    // the first call was sent. (The clients' own clocks cannot order the answers: a client whose
    // answer freed the thread may note its time after the cheap call's client does.)
    const clock::time_point first_sent = clock::now();
    for (size_t i = 0; i < blocking.size(); ++i)
        send(i, blocking[i]);
    for (size_t i = 0; i < blocking.size(); ++i)
        ASSERT_EQ(vorn_device_sim_wait_requests(sim, devices[i].index, "", 1, 30000), VALT_OK) << i;
    // every server thread is held now
    send(blocking.size(), op("discoveryAddTargetAtIP", text("ipAddress", devices[4].address)));
    send(blocking.size() + 1, "<vorncore:discoveryCancelScanIPAddressRange/>");
    for (std::thread &t : clients)
        t.join();
    const clock::time_point first_free = first_sent + std::chrono::milliseconds(late.delay_ms);
    for (size_t i = 0; i < blocking.size(); ++i) {
        SCOPED_TRACE(blocking[i]);
        EXPECT_TRUE(outcomes[i].answer.ok());
    }
    const Outcome &waiting = outcomes[blocking.size()], &cheap = outcomes[blocking.size() + 1];
    EXPECT_EQ(waiting.answer.status, 200) << waiting.answer.body;
    EXPECT_EQ(cheap.answer.status, 200) << cheap.answer.body;
    EXPECT_GE(cheap.at, first_free);
    EXPECT_GE(waiting.at, first_free);
}

#ifdef VORNCI_NODE_MODULES
// A certificate with its key issued by the front ends' authority of the material for the usage
// ("" names none), in file; true when openssl made it.
bool issue_for_usage(const std::string &tls, const std::string &file, const std::string &usage)
{
    const std::string extension = usage.empty() ? "basicConstraints=CA:FALSE" : "extendedKeyUsage=" + usage;
    const std::string command =
        "(set -e; cd '" + tls + "'; w=$(mktemp -d); "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $w/key; "
        "openssl req -new -key $w/key -subj '/CN=vorn test' -out $w/csr; echo " + extension + " > $w/ext; "
        "openssl x509 -req -in $w/csr -CA frontend-ca.pem -CAkey frontend-ca.key -CAcreateserial -CAserial $w/serial "
        "-days 2 -extfile $w/ext -out $w/crt; cat $w/crt $w/key > '" + file + "'; rm -rf $w) 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Who may call the service, tried with the front-end client of the WSDL: only certificates of the
// front ends' own authority that name the client end get past the handshake; a device's, the
// library's, the service's own, one of another installation's front ends, the front ends'
// authority's for other uses and none at all are refused there, each leaving one line of the
// connection layer in the log.  A client that does not trust the service's authority gets
// nowhere either.
TEST_F(VornciSystem, WhoMayConnect)
{
    const std::string second = dir.file("second-frontend.pem"), server_only = dir.file("server-only.pem"),
                      no_usage = dir.file("no-usage.pem"), other = dir.file("other-installation");
    ASSERT_TRUE(vorn_core_test::run_cert_script({tls, "--frontend", second}));
    ASSERT_TRUE(vorn_core_test::run_cert_script({other}));
    ASSERT_TRUE(issue_for_usage(tls, server_only, "serverAuth"));
    ASSERT_TRUE(issue_for_usage(tls, no_usage, ""));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    auto refusals = [this] {
        size_t lines = 0;
        std::istringstream log(daemon_log());
        for (std::string line; std::getline(log, line);)
            lines += line.find(" soapcl ") != std::string::npos && line.find("handshake") != std::string::npos;
        return lines;
    };
    const struct {
        const char *what;
        std::string certificate;
        bool served;
    } peers[] = {
        {"the front end", tls + "/frontend.pem", true},
        {"a second front end issued by the script", second, true},
        {"a device", tls + "/device.pem", false},
        {"the device library", tls + "/library.pem", false},
        {"the service's own certificate", tls + "/service.pem", false},
        {"a front end of another installation", other + "/frontend.pem", false},
        {"the front ends' authority, for serverAuth", server_only, false},
        {"the front ends' authority, no usage named", no_usage, false},
        {"no certificate", "", false},
    };
    for (const auto &p : peers) {
        SCOPED_TRACE(p.what);
        const size_t before = refusals();
        const vornci_test::FrontEnd client = {VORNCI_NODE_MODULES, VORNCI_FRONTEND_CLIENT, VORNCI_WSDL,
                                              tls + "/ca.pem", p.certificate, "", dir.path()};
        std::string raw;
        const std::vector<vornci_test::FrontEndLine> lines =
            vornci_test::run_front_end(client, port, "[{\"op\":\"discoveryCancelScanIPAddressRange\",\"args\":null}]", &raw);
        ASSERT_EQ(lines.size(), 2u) << raw;
        EXPECT_EQ(lines[1].outcome, p.served ? "ok" : "error") << raw;
        if (!p.served) {
            EXPECT_TRUE(wait_until([&] { return refusals() > before; })) << daemon_log();
        }
        EXPECT_EQ(refusals() - before, p.served ? 0u : 1u) << daemon_log();
    }
    vornci_test::RawClient distrusting(port, tls + "/device.pem", tls + "/frontend.pem");
    EXPECT_FALSE(distrusting.connected());
}
#endif

// The daemon's two bindings: after a device event and a service call, each side still reads and
// writes faults through its own binding (its namespaces, its dispatcher).
TEST_F(VornciSystem, BothBindingsKeepTheirOwnFaults)
{
    const Device d = add_device(2);
    ASSERT_NO_FATAL_FAILURE(store(d, d.address));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string events = "https://127.0.0.1:" +
        scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = 'dalocl_server.port'");
    vorn_device_sim_event_result event;
    ASSERT_EQ(vorn_device_sim_send_event(sim, d.index, events, "eventDeviceStatus", "", &event), VALT_OK);
    EXPECT_EQ(event.soap_error, 0) << event.fault;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // the service writes its fault with its own table
        const Answer refused = call("<vorncore:setNetwork/>");
        EXPECT_EQ(fault_of(refused).reason,
                  "Method 'vorncore:setNetwork' not implemented: method name or namespace not recognized");
        EXPECT_NE(refused.body.find("xmlns:vorncore=\"" + vornci_test::vorncore_ns() + "\""), std::string::npos);
        EXPECT_EQ(refused.body.find("xmlns:tamsu"), std::string::npos) << refused.body;
        // the library reads the device's fault (a refused password) with its own
        const Answer checked = call(op("discoveryCheckPassword", d.member() + text("password", kWrongPassword)));
        EXPECT_EQ(vornci_test::element_text(checked.body, "verified"), "false") << checked.body;
        // the library's event server writes its fault with its own table
        vornci_test::RawClient device(std::stoi(events.substr(events.rfind(':') + 1)), tls + "/ca.pem",
                                      tls + "/device.pem");
        const Answer unknown = device.post(vorn_device_sim_envelope("<tamsu:setNetwork/>"));
        EXPECT_EQ(fault_of(unknown).reason,
                  "Method 'tamsu:setNetwork' not implemented: method name or namespace not recognized")
            << unknown.body;
        EXPECT_NE(unknown.body.find("xmlns:tamsu="), std::string::npos) << unknown.body;
        EXPECT_EQ(unknown.body.find("xmlns:vorncore"), std::string::npos) << unknown.body;
    }
}

}  // namespace
