// The whole system as its users meet it: a private database, simulated devices in a process of their
// own on loopback addresses of this test's own, and the real valt_vorn_core program, driven only
// through the vorncore service by a front-end client built from the WSDL by an independent SOAP
// implementation. Each step is checked in the database and, where the devices were written, in their
// request logs; everything started is stopped on every path, and the daemon's log holds none of the
// passwords the run used.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "sim_program.h"
#include "vorn_core_test.h"
#include "vornci_raw_client.h"

namespace {

using vorn_core_test::read_file;
using vorn_core_test::wait_until;

const char kDevicePassword[] = "e2e-dev-pass-Rk82";

// A device of the simulator process, as its control socket names it.
struct Device {
    int index = 0;
    std::string type, address, unique_id, mac;
    std::string json() const
    {
        return std::string("{\"targetType\":\"") + (type == "host" ? "targetTypeHost" : "targetTypeClient") +
               "\",\"macAddress\":\"" + mac + "\",\"uniqueId\":\"" + unique_id + "\"}";
    }
    std::string key() const
    {
        return "get_target_id(" + std::string(type == "host" ? "1" : "0") + ", '" + mac + "', '" + unique_id + "')";
    }
};

// The value of name="..." in an answer line of the simulator's "identity" command.
std::string field(const std::string &line, const std::string &name)
{
    const size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 3;
    return line.substr(start, line.find('"', start) - start);
}

class EndToEnd : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        std::string error;
        tls = vorn_core_test::prepare(db, error);
        ASSERT_FALSE(tls.empty()) << error;
        port = vorn_core_test::service_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(vorn_db_test::read_password(db_password, error)) << error;
    }
    void TearDown() override
    {
        stop_daemon();
        sim.reset();
        const std::string log = daemon_log();
        for (const std::string &password : {std::string(kDevicePassword), db_password})
            EXPECT_EQ(log.find(password), std::string::npos) << "a password in the daemon's log";
        DbTest::TearDown();
    }

    // One client and one host at the first two addresses of the test's own prefix, speaking
    // interface version 1.0 with the secondary attributes of that version, a processor class the
    // database knows and a password of the run.
    void start_devices()
    {
        sim = std::make_unique<SimProgram>(
            std::vector<std::string>{VORN_SIM_PROGRAM, "--cert", tls + "/device.pem", "--clients", "1", "--hosts", "1",
                                     "--first-address", vorn_core_test::address_prefix() + "2"},
            streams.file("sim.ctl"));
        ASSERT_TRUE(sim->ready()) << sim->ready_line();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(ask("identity " + std::to_string(i) + " version=1.0 processor_rev=1-rev-b password=\"" +
                          kDevicePassword + "\""),
                      "ok");
            for (const char *name : {"deviceBandwidthLimit", "deviceBandwidthLimitKbps", "deviceBandwidthTarget",
                                     "deviceBandwidthFloor", "sessionLostTimeout", "mtuSize", "enablePasswordProtection",
                                     "enable64bitAudio", "enableSnmp"})
                ASSERT_EQ(ask("attrib " + std::to_string(i) + " " + name + " 1"), "ok");
            const std::string line = sim->ask("identity " + std::to_string(i));
            Device d;
            d.index = i;
            d.type = line.rfind("ok type=host", 0) == 0 ? "host" : "client";
            d.address = field(line, "address");
            d.unique_id = field(line, "unique_id");
            d.mac = field(line, "mac");
            ASSERT_FALSE(d.unique_id.empty()) << line;
            devices.push_back(d);
        }
        ASSERT_EQ(devices[0].type, "client");
        ASSERT_EQ(devices[1].type, "host");
    }
    // The last line of the simulator's answer.
    std::string ask(const std::string &command)
    {
        std::string answer = sim->ask(command);
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer.substr(answer.rfind('\n') == std::string::npos ? 0 : answer.rfind('\n') + 1);
    }
    // How many requests of the operation the device's log holds.
    std::string requests(const Device &d, const std::string &operation)
    {
        return ask("log " + std::to_string(d.index) + " " + operation).substr(3);
    }

    void start_daemon()
    {
        std::string error;
        daemon = vorn_core_test::start_system_program(dir.path(), dir.file("core.log"), streams.path(), {}, error);
        ASSERT_GT(daemon, 0) << error;
    }
    // The daemon is reaped either way, killed when it does not end in time.
    void stop_daemon()
    {
        if (daemon <= 0)
            return;
        EXPECT_EQ(vorn_core_test::stop_system_program(daemon), 0) << daemon_log();
        EXPECT_TRUE(kill(daemon, 0) != 0 && errno == ESRCH);
        daemon = -1;
    }
    std::string daemon_log() { return read_file(dir.file("core.log")); }

    // The calls (a JSON list of {"op", "args"}) from the front-end client; each must answer.
    void front_end(const std::string &calls)
    {
        const vornci_test::FrontEnd client = {VORNCI_NODE_MODULES, VORNCI_FRONTEND_CLIENT, VORNCI_WSDL,
                                              tls + "/ca.pem", tls + "/frontend.pem", "", streams.path()};
        std::string raw;
        const std::vector<vornci_test::FrontEndLine> lines = vornci_test::run_front_end(client, port, calls, &raw);
        ASSERT_GE(lines.size(), 2u) << raw;
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].outcome, "ok") << raw;
    }
    static std::string call(const std::string &op, const std::string &members)
    {
        return "[{\"op\":\"" + op + "\",\"args\":{\"" + op + "Params\":{" + members + "}}}]";
    }
    std::string scalar(const std::string &sql)
    {
        const auto value = db.scalar(sql);
        return value ? *value : std::string("(none)");
    }
    bool eventually(const std::string &sql, const std::string &expected)
    {
        return wait_until([&] { return scalar(sql) == expected; });
    }

    vorn_core_test::TempDir dir, streams;
    std::string tls, db_password;
    int port = 0;
    pid_t daemon = -1;
    std::unique_ptr<SimProgram> sim;
    std::vector<Device> devices;
};

TEST_F(EndToEnd, DevicesFoundRediscoveredPolledPeeredAndTheirLogsRead)
{
    ASSERT_NO_FATAL_FAILURE(start_devices());
    const Device &client = devices[0], &host = devices[1];
    // the host reports its client as its session's peer, and holds two event-log lines
    ASSERT_EQ(ask("setting 1 ConnectedSessionInfo \"<p><sleeping>false</sleeping><peer><address>" + client.address +
                  "</address><macAddr>" + client.mac + "</macAddr></peer></p>\""),
              "ok");
    ASSERT_EQ(ask("event-log 1 boot login"), "ok");
    ASSERT_NO_FATAL_FAILURE(start_daemon());

    // A range scan over the devices' addresses finds both.
    const std::string prefix = vorn_core_test::address_prefix();
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryScanIPAddressRange", "\"firstIpAddress\":\"" + prefix +
                                                                             "1\",\"lastIpAddress\":\"" + prefix + "4\"")));
    EXPECT_TRUE(eventually("SELECT split_part(value, ';', 1) || ';' || split_part(value, ';', 2) FROM core_status_values "
                           "WHERE name = 'ip_address_scan_progress'",
                           "done;" + prefix + "4"))
        << daemon_log();
    for (const Device &d : devices)
        EXPECT_EQ(scalar("SELECT ip_address FROM ip_addresses WHERE target_id = " + d.key()), d.address) << d.type;

    // Their rediscovery stores their settings.
    ASSERT_NO_FATAL_FAILURE(front_end("[{\"op\":\"discoveryDoRediscovery\",\"args\":null}]"));
    for (const Device &d : devices)
        EXPECT_TRUE(eventually("SELECT count(*) FROM target_common_1_0 WHERE target_id = " + d.key(), "1"))
            << d.type << "\n" << daemon_log();

    // The password the devices accept checks out (sent over a raw connection: no command line holds it).
    {
        vornci_test::RawClient raw(port, tls + "/ca.pem", tls + "/frontend.pem");
        const vornci_test::Answer a = raw.post(vornci_test::envelope(vornci_test::op(
            "discoveryCheckPassword", vornci_test::target("target", "targetTypeHost", host.mac, host.unique_id) +
                                          vornci_test::text("password", kDevicePassword))));
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(vornci_test::element_text(a.body, "verified"), "true") << a.body;
    }

    // A rediscovery of the host ends with its session poll: the session it reports is recorded.
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryRediscover", "\"target\":" + host.json())));
    EXPECT_EQ(scalar("SELECT session_last_polled IS NOT NULL FROM targets WHERE target_id = " + host.key()), "1");
    EXPECT_TRUE(eventually("SELECT count(*) FROM sessions WHERE host_target_id = " + host.key() +
                               " AND client_target_id = " + client.key() + " AND active = 1",
                           "1"))
        << daemon_log();

    // A peering the front end stores is written into both devices.
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO client_peerings (client_target_id, host_target_id) VALUES (" +
                                            client.key() + ", " + host.key() + ")"));
    ASSERT_NO_FATAL_FAILURE(front_end(call("peeringWriteClientPeering", "\"clientTarget\":" + client.json())));
    EXPECT_TRUE(eventually("SELECT written || ',' || client_written || ',' || host_written FROM client_peerings "
                           "WHERE client_target_id = " + client.key(),
                           "1,1,1"))
        << daemon_log();
    EXPECT_EQ(requests(client, "setPeer"), "1");
    EXPECT_EQ(requests(host, "setPeer"), "1");

    // The host's event log read at once is stored line by line.
    ASSERT_TRUE(vorn_core_test::sql(
        db, "INSERT INTO log_polling (target_id, enabled, last_polled, dalo_event_log_filter_mode_type_id) SELECT " +
                host.key() + ", 1, utc_timestamp(), min(dalo_event_log_filter_mode_type_id) FROM dalo_event_log_filter_mode_type"));
    ASSERT_NO_FATAL_FAILURE(front_end(call("logReadEventLog", "\"target\":" + host.json())));
    EXPECT_EQ(scalar("SELECT string_agg(log_string, ',' ORDER BY polled_index) FROM event_log WHERE target_id = " +
                     host.key()),
              "boot,login");
}

}  // namespace
