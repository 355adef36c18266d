// The session manager in a started system, fed session status events by simulated devices
// through the library's event server: the rows of the sessions table after each report, the
// peer a device names identified at its address, the tick that deletes expired rows, and events
// and device answers that are malformed.  No device password reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_dalocl.h"
#include "vorn_core_session.h"
#include "vorn_core_session_test.h"

namespace {

using table = std::vector<std::string>;
using vorn_core_session_test::SessionPairs;

using SessionEvents = SessionPairs;

// One report that ends sessions, by the side that sends it, and the rows it leaves.
struct close_case {
    const char *status;
    bool from_host;
    table expected;
};

// Each report that ends sessions, from either side, over a requested row and a connected one: which
// row ends (closed with its status, by the reporting side, marked inactive), which only becomes
// inactive, which the host leaves alone; inventory reports change nothing.
TEST_F(SessionEvents, ReportsThatEndSessionsCloseOrDropRowsByTheirState)
{
    const close_case cases[] = {
        // the client reports: its requested row with H, its connected row with H2
        {"sessionUserCancel", false,
         {"H C 0 ended r-- sessionUserCancel/client m", "H2 C 0 connected r-- - m"}},
        {"sessionDisconnected", false,
         {"H C 0 requested r-- - m", "H2 C 0 ended r-- sessionDisconnected/client m"}},
        {"sessionRefusal", false, {"H C 0 ended r-- sessionRefusal/client m", "H2 C 0 connected r-- - m"}},
        {"sessionPeerBusy", false, {"H C 0 ended r-- sessionPeerBusy/client m", "H2 C 0 connected r-- - m"}},
        {"sessionPeerUnreachable", false,
         {"H C 0 ended r-- sessionPeerUnreachable/client m", "H2 C 0 connected r-- - m"}},
        {"sessionLost", false, {"H C 0 requested r-- - m", "H2 C 0 ended r-- sessionLost/client m"}},
        {"usbInventoryChange", false, {"H C 1 requested r-- - -", "H2 C 1 connected r-- - -"}},
        {"monitorInventoryChange", false, {"H C 1 requested r-- - -", "H2 C 1 connected r-- - -"}},
        // the host reports: its requested row with C, its connected row with C2
        {"sessionUserCancel", true,
         {"H C 0 ended r-- sessionUserCancel/client m", "H C2 0 connected r-- - m"}},
        {"sessionDisconnected", true,
         {"H C 1 requested r-- - -", "H C2 0 ended r-- sessionDisconnected/host m"}},
        {"sessionRefusal", true, {"H C 1 requested r-- - -", "H C2 0 connected r-- - m"}},
        {"sessionPeerBusy", true, {"H C 0 ended r-- sessionPeerBusy/client m", "H C2 0 connected r-- - m"}},
        {"sessionPeerUnreachable", true,
         {"H C 0 ended r-- sessionPeerUnreachable/client m", "H C2 0 connected r-- - m"}},
        {"sessionLost", true, {"H C 1 requested r-- - -", "H C2 0 ended r-- sessionLost/host m"}},
        {"usbInventoryChange", true, {"H C 1 requested r-- - -", "H C2 1 connected r-- - -"}},
    };
    for (const close_case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.from_host ? " from the host" : " from the client"));
        ASSERT_NO_FATAL_FAILURE(clear_sessions());
        add_row(host, client, "requested");
        if (c.from_host)
            add_row(host, other_client, "connected");
        else
            add_row(other_host, client, "connected");
        // a session of others stays as it is
        add_row(other_host, other_client, "connected");
        ASSERT_NO_FATAL_FAILURE(send_status(c.from_host ? host : client, c.status));
        table expected = c.expected;
        expected.push_back("H2 C2 1 connected r-- - -");
        EXPECT_EQ(rows(), expected);
    }
    EXPECT_EQ(failures(), table{});
}

// A whole session: the client requests it and is told to start it with its peer; the host reports
// it connected, naming the client by its address and MAC address, then the client, naming the
// host; the client sleeps and wakes and disconnects.  The peers are told apart by the devices at
// the addresses they report, so their reports find the stored targets' row.  The ended row goes on
// the first tick after its lifetime.
class SessionLifetime : public SessionEvents {
public:
    SessionLifetime() { time_scale = 240; } // a tick every quarter second
};

TEST_F(SessionLifetime, ConnectedSleepWakeAndDisconnectMoveOneRowWhichExpiresOnATick)
{
    store_peering(client, host);
    add_row(other_host, client, "connected");
    add_row(other_host, other_client, "connected");
    const std::string others = "H2 C2 1 connected r-- - -";
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionRequest"));
    const std::vector<vorn_device_sim_request> start = requests(client, "startSession");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(vorn_device_sim_xml_text(start[0].xml, "address"), address_of(host));
    EXPECT_EQ(vorn_device_sim_xml_text(start[0].xml, "macAddr"), target(host).mac_address);
    const std::string earlier = "H2 C 0 connected r-- - m";
    EXPECT_EQ(rows(), (table{earlier, others, "H C 1 requested r-- - -"}));
    struct step {
        uint32_t device;
        const char *status;
        int peer;
        bool sleeping;
        const char *row;
    };
    const step steps[] = {
        {host, "sessionConnected", static_cast<int>(client), false, "H C 1 connected rh- - -"},
        {client, "sessionConnected", static_cast<int>(host), false, "H C 1 connected rhc - -"},
        {client, "sessionSleep", static_cast<int>(host), true, "H C 1 asleep rhc - -"},
        {client, "sessionWakeup", static_cast<int>(host), false, "H C 1 connected rhc - -"},
        {client, "sessionDisconnected", static_cast<int>(host), false,
         "H C 0 ended rhc sessionDisconnected/client m"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.status);
        ASSERT_NO_FATAL_FAILURE(report_peer(s.device, s.peer, s.sleeping));
        ASSERT_NO_FATAL_FAILURE(send_status(s.device, s.status));
        EXPECT_EQ(rows(), (table{earlier, others, s.row}));
    }
    // within its lifetime the ended row stays over several ticks
    const size_t ticks = handled(VORN_CORE_SESSION_EVENT_TIMER);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(VORN_CORE_SESSION_EVENT_TIMER) >= ticks + 3; }));
    drain();
    EXPECT_EQ(rows(), (table{earlier, others, steps[4].row}));
    // a lifetime of one second has passed two seconds later: the next tick deletes the ended rows
    ASSERT_TRUE(sql("UPDATE core_configuration SET value = '1' WHERE core_manager_id = 5 AND name = 'session_lifetime'"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return rows() == (table{others}); })) << rows().size();
    EXPECT_EQ(failures(), table{});
}

// Without the devices' identities the peers cannot be told by address: a host whose client does
// not answer at the address it reports names a peer without unique id, which matches no stored
// client: the client's requested row counts as another client's and stays, and a connected row
// without client is added; a client whose host answers with another MAC address at the address it
// reports names no stored host either: its requested row ends and a row without host is added.
TEST_F(SessionEvents, PeerNotIdentifiedAtItsAddressMatchesNoStoredTarget)
{
    add_row(host, client, "requested");
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client)));
    ASSERT_EQ(vorn_device_sim_set_present(sim, client, false), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(send_status(host, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"H C 1 requested r-- - -", "H - 1 connected -h- - -"}));

    ASSERT_NO_FATAL_FAILURE(clear_sessions());
    ASSERT_EQ(vorn_device_sim_set_present(sim, client, true), VALT_OK);
    add_row(other_host, client, "requested");
    // the client reports H2's MAC address at H's address
    ASSERT_EQ(vorn_device_sim_set_setting(sim, client, "ConnectedSessionInfo",
                                          "<p><sleeping>false</sleeping><peer><address>" + address_of(host) +
                                              "</address><macAddr>" + target(other_host).mac_address +
                                              "</macAddr></peer></p>"),
              VALT_OK);
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"H2 C 0 requested r-- - m", "- C 1 connected --c - -"}));
}

// The reports of connected sessions row by row: a host's report leaves another client's request
// alone; a client that reports connected twice ends the first row and starts another; a client that
// names no peer (or does not know the request) starts a row without host; sleeping twice ends the
// row.
TEST_F(SessionEvents, ConnectedAndSleepReportsRowByRow)
{
    add_row(host, client, "requested");
    add_row(host, other_client, "requested");
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client)));
    ASSERT_NO_FATAL_FAILURE(send_status(host, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"H C 1 connected rh- - -", "H C2 1 requested r-- - -"}));

    ASSERT_NO_FATAL_FAILURE(report_peer(client, static_cast<int>(host)));
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"H C 0 connected rhc - m", "H C2 1 requested r-- - -", "H C 1 connected --c - -"}));

    ASSERT_NO_FATAL_FAILURE(report_peer(client, static_cast<int>(host), true));
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionSleep"));
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionSleep"));
    EXPECT_EQ(rows(), (table{"H C 0 connected rhc - m", "H C2 1 requested r-- - -", "H C 0 asleep --c - m"}));

    ASSERT_NO_FATAL_FAILURE(clear_sessions());
    ASSERT_NO_FATAL_FAILURE(report_no_peer(other_client));
    ASSERT_NO_FATAL_FAILURE(send_status(other_client, "sessionConnected"));
    fault(client, "getConnectedSessionInfo", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION);
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"- C2 1 connected --c - -", "- C 1 connected --c - -"}));
    EXPECT_EQ(failures(), table{});
}

// Malformed events and devices answering malformed values: each ends with a log line and changes
// no row; the manager goes on with the next event.
TEST_F(SessionEvents, MalformedEventsAndAnswersEndWithALogLine)
{
    add_row(host, client, "requested");
    const table before = rows();

    // a MAC address longer than the identifier holds
    vorn_device_sim_identity identity;
    ASSERT_EQ(vorn_device_sim_get_identity(sim, client, &identity), VALT_OK);
    const vorn_device_sim_identity kept = identity;
    identity.mac_addr = std::string(40, 'a');
    ASSERT_EQ(vorn_device_sim_set_identity(sim, client, identity), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionUserCancel"));
    EXPECT_TRUE(logged("vorn_core_session_process_dalo_session_status_event: invalid device identifier in the event"));
    ASSERT_EQ(vorn_device_sim_set_identity(sim, client, kept), VALT_OK);

    // the library refuses an event without MAC address or with an oversized field: nothing arrives
    const std::string head = "<tamsu:eventSessionStatus><eventIdParams><uniqueId>" +
                             std::string(target(client).unique_id_string) + "</uniqueId>";
    const std::string tail = "<deviceType>client</deviceType></eventIdParams><sessionStatusParams><status>"
                             "sessionUserCancel</status></sessionStatusParams></tamsu:eventSessionStatus>";
    EXPECT_TRUE(send_raw(client, head + "<ipAddress>" + address_of(client) + "</ipAddress>" + tail));
    EXPECT_TRUE(send_raw(client, head + "<macAddr>" + std::string(300, 'b') + "</macAddr><ipAddress>" +
                                     address_of(client) + "</ipAddress>" + tail));
    drain();
    EXPECT_EQ(rows(), before);
    // a client answering its connected-session question with a malformed value
    fault(client, "getConnectedSessionInfo", VORN_DEVICE_SIM_FAULT_RAW_BODY,
          "<tamsu:getConnectedSessionInfoResponse><connectedSessionInfoParams><sleeping>maybe</sleeping>");
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    EXPECT_TRUE(logged("vorn_core_session_dalo_session_connected: valt_vorn_dalocl_rpc_get_connected_session_info failed"));
    EXPECT_TRUE(logged("vorn_core_session_process_dalo_session_status_event: vorn_core_session_dalo_session_connected "
                       "failed"));
    EXPECT_EQ(rows(), before);

    // the device at the peer's address answers its identity with a malformed value: the peer is the
    // one the report names, without unique id
    ASSERT_EQ(vorn_device_sim_clear_faults(sim, client), VALT_OK);
    ASSERT_NO_FATAL_FAILURE(report_peer(client, static_cast<int>(host)));
    fault(host, "getIdentity", VORN_DEVICE_SIM_FAULT_RAW_BODY, "<tamsu:getIdentityResponse><identityParams><uniqueId>x");
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionConnected"));
    EXPECT_EQ(rows(), (table{"H C 0 requested r-- - m", "- C 1 connected --c - -"}));

    // messages of the manager's own id that it does not know, of other managers, and with data that
    // is no event record
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, 0x40), VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_handle_message: invalid session manager event 64"));
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_QUERY, VORN_CORE_SESSION_EVENT_POLL), VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_handle_message: invalid event manager 9"));
    const char junk[12] = "not a head";
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_DEVICE_EVENT, junk, sizeof junk),
              VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_process_dalo_session_status_event: invalid event data of 12 bytes"));
    valt_vorn_dalocl_session_status_event record{};
    snprintf(record.endpoint.mac_addr, sizeof record.endpoint.mac_addr, "%s", target(client).mac_address);
    record.endpoint.device_type = 7;
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_DEVICE_EVENT, &record, sizeof record),
              VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_process_dalo_session_status_event: invalid device_type 7"));
    record.endpoint.device_type = 0;
    record.status = 2;
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_DEVICE_EVENT, &record, sizeof record),
              VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_process_dalo_session_status_event: event without the device's IP address"));

    // and the manager still follows the next good event
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionUserCancel"));
    EXPECT_EQ(rows(), (table{"H C 0 requested r-- - m", "- C 0 connected --c - m"}));
}

} // namespace
