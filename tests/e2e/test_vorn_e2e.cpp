// The whole system as its users meet it: a private database, simulated devices in a process of their
// own on loopback addresses of this test's own, and the real valt_vorn_core program, driven only
// through the vorncore service by a front-end client built from the WSDL by an independent SOAP
// implementation. Each step is checked in the database and, where the devices were written, in their
// request logs; everything started is stopped on every path, and neither the daemon's log nor the
// console output holds any of the passwords the run used.
#include <gtest/gtest.h>

#include <string>

#include "vorn_device_sim.h"
#include "vorn_e2e_fixture.h"
#include "vornci_raw_client.h"

namespace {

using vorn_e2e::Device;
using vorn_e2e::EndToEnd;
using vorn_e2e::kDevicePassword;

TEST_F(EndToEnd, DevicesFoundRediscoveredPolledPeeredInSessionAndTheirLogsRead)
{
    ASSERT_NO_FATAL_FAILURE(start_devices());
    const Device &client = devices[0], &host = devices[1];
    // the host reports its client as its session's peer, and holds two event-log lines
    ASSERT_NO_FATAL_FAILURE(report_peer(host, &client));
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

    // A peering the front end stores is written into both devices, which are then rediscovered.
    const std::string before_peering = scalar("SELECT clock_timestamp() AT TIME ZONE 'UTC'");
    ASSERT_TRUE(vorn_core_test::sql(db, "INSERT INTO client_peerings (client_target_id, host_target_id) VALUES (" +
                                            client.key() + ", " + host.key() + ")"));
    ASSERT_NO_FATAL_FAILURE(front_end(call("peeringWriteClientPeering", "\"clientTarget\":" + client.json())));
    EXPECT_TRUE(eventually("SELECT written || ',' || client_written || ',' || host_written FROM client_peerings "
                           "WHERE client_target_id = " + client.key(),
                           "1,1,1"))
        << daemon_log();
    EXPECT_EQ(requests(client, "setPeer"), "1");
    EXPECT_EQ(requests(host, "setPeer"), "1");
    for (const Device &d : devices)
        EXPECT_TRUE(eventually("SELECT count(*) FROM targets WHERE update_requested IS NULL AND "
                               "last_rediscovery_attempt > '" + before_peering + "' AND target_id = " + d.key(),
                               "1"))
            << d.type << "\n" << daemon_log();
    // Each of those rediscoveries ends with a session poll, which would meet the session reports
    // below.  The host's rediscovery through the front end returns once the rediscovery manager has
    // taken every message queued before it, and its session poll once every poll queued before.
    ASSERT_NO_FATAL_FAILURE(front_end(call("discoveryRediscover", "\"target\":" + host.json())));

    // A session between them from the devices' reports.  The client's request is answered with a
    // start of the session with its peer at the host's stored address, and recorded in a row of its
    // own; the rows it had before end.
    const std::string earlier = "s.session_id <= " + scalar("SELECT coalesce(max(session_id), 0) FROM sessions");
    const std::string own_rows = "NOT (" + earlier + ")";
    const auto rows_become = [&](const std::vector<std::string> &expected) {
        return vorn_core_test::wait_until([&] { return session_rows(own_rows) == expected; });
    };
    ASSERT_NO_FATAL_FAILURE(send_session_status(client, "sessionRequest"));
    EXPECT_TRUE(rows_become({"H C 1 requested r-- - -"})) << testing::PrintToString(session_rows("TRUE")) << "\n"
                                                          << daemon_log();
    EXPECT_EQ(session_rows(earlier + " AND s.active <> 0"), std::vector<std::string>{});
    EXPECT_EQ(requests(client, "startSession"), "1");
    EXPECT_EQ(requests(client, "stopSession"), "0");
    const std::string start = last_request(client, "startSession");
    EXPECT_EQ(vorn_device_sim_xml_text(start, "address"), host.address) << start;
    EXPECT_EQ(vorn_device_sim_xml_text(start, "macAddr"), host.mac) << start;
    // The host reports it connected, naming the client, then the client, naming the host; the
    // client reports its end (naming no peer any more) and the row is closed by the client's side.
    struct report {
        const Device &sender;
        const char *status;
        const Device *named;
        const char *row;
    };
    const report reports[] = {
        {host, "sessionConnected", &client, "H C 1 connected rh- - -"},
        {client, "sessionConnected", &host, "H C 1 connected rhc - -"},
        {client, "sessionDisconnected", nullptr, "H C 0 ended rhc sessionDisconnected/client m"},
    };
    for (const report &r : reports) {
        SCOPED_TRACE(r.sender.type + " " + r.status);
        ASSERT_NO_FATAL_FAILURE(report_peer(r.sender, r.named));
        ASSERT_NO_FATAL_FAILURE(send_session_status(r.sender, r.status));
        EXPECT_TRUE(rows_become({r.row})) << testing::PrintToString(session_rows(own_rows)) << "\n"
                                          << daemon_log();
    }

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
