// A client's session request in a started system, with the peer the peering manager names: the
// start-session request the client receives, the stop reason when the request is refused, and the
// rows of the sessions table it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn_core_session.h"
#include "vorn_core_session_test.h"

namespace {

using table = std::vector<std::string>;
using vorn_core_session_test::SessionPairs;
using vorn_db_test::Param;

const char *const no_address_reason = "The session cannot be started: the host assigned to this device has no known "
                                      "address.";
const char *const refused_reason = "Session requests are not accepted by the management server.";

class SessionRequests : public SessionPairs {
protected:
    // The session requests the device received, as "operation: what it says".
    table session_requests(uint32_t device)
    {
        table out;
        for (const vorn_device_sim_request &r : requests(device, "")) {
            if (r.operation == "startSession")
                out.push_back("startSession: " + vorn_device_sim_xml_text(r.xml, "address") + " " +
                              vorn_device_sim_xml_text(r.xml, "macAddr") + " audio " +
                              vorn_device_sim_xml_text(r.xml, "enableAudio") + " dual " +
                              vorn_device_sim_xml_text(r.xml, "enableDualMonitor") + " " +
                              vorn_device_sim_xml_text(r.xml, "type"));
            else if (r.operation == "stopSession")
                out.push_back("stopSession: " + vorn_device_sim_xml_text(r.xml, "reason"));
        }
        return out;
    }
    std::string start_of(uint32_t peer)
    {
        return "startSession: " + address_of(peer) + " " + target(peer).mac_address + " audio true dual true "
               "tamsuSession";
    }
};

// A request with a peer at a stored address: the client is told to start the session with it
// (audio and dual monitor on, a tamsu session), its earlier rows end and a requested row is added;
// a peer in a session with another client is still named (the devices settle it).  A peer without
// an address, and a client without a peering, are told why there is no session, and the request is
// recorded all the same.
TEST_F(SessionRequests, RequestStartsTheSessionWithThePeerOrSaysWhyNot)
{
    store_peering(client, host);
    add_row(other_host, client, "connected");
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionRequest"));
    EXPECT_EQ(session_requests(client), table{start_of(host)});
    EXPECT_EQ(rows(), (table{"H2 C 0 connected r-- - m", "H C 1 requested r-- - -"}));

    // the host is in a session now
    ASSERT_EQ(vorn_device_sim_set_setting(sim, host, "SessionState", "<p><connected>true</connected></p>"), VALT_OK);
    clear_requests(client);
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionRequest"));
    EXPECT_EQ(session_requests(client), table{start_of(host)});
    EXPECT_EQ(rows(), (table{"H2 C 0 connected r-- - m", "H C 0 requested r-- - m", "H C 1 requested r-- - -"}));

    // the peer has no stored address
    ASSERT_NO_FATAL_FAILURE(clear_sessions());
    store_peering(other_client, other_host);
    ASSERT_TRUE(sql("DELETE FROM ip_addresses WHERE target_id = get_target_id(1, ?, ?)",
                    {Param::of(target(other_host).mac_address), Param::of(target(other_host).unique_id_string)}));
    ASSERT_NO_FATAL_FAILURE(send_status(other_client, "sessionRequest"));
    EXPECT_EQ(session_requests(other_client), table{std::string("stopSession: ") + no_address_reason});
    EXPECT_EQ(rows(), table{"H2 C2 1 requested r-- - -"});

    // no peering at all
    const uint32_t lonely = add_device("C3", 0);
    ASSERT_NO_FATAL_FAILURE(send_status(lonely, "sessionRequest"));
    EXPECT_EQ(session_requests(lonely), table{std::string("stopSession: ") + no_address_reason});
    EXPECT_EQ(rows(), (table{"H2 C2 1 requested r-- - -", "- C3 1 requested r-- - -"}));
    EXPECT_EQ(failures(), table{});
}

// A client that refuses the start request: the request ends with a log line before anything is
// stored.
TEST_F(SessionRequests, FailedStartStoresNothing)
{
    store_peering(client, host);
    add_row(other_host, client, "connected");
    fault(client, "startSession", VORN_DEVICE_SIM_FAULT_SOAP_FAULT, "busy");
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionRequest"));
    EXPECT_TRUE(logged("vorn_core_session_dalo_session_request: valt_vorn_dalocl_rpc_set_start_session failed"));
    EXPECT_EQ(rows(), table{"H2 C 1 connected r-- - -"});
}

class RefusedSessionRequests : public SessionRequests {
public:
    RefusedSessionRequests() { accept_session_requests = "0"; }
};

// With requests not accepted, a request is answered with exactly one stop request that gives the
// reason, and nothing is stored.
TEST_F(RefusedSessionRequests, RequestGetsOneStopWithTheReasonAndNoRow)
{
    store_peering(client, host);
    add_row(other_host, client, "connected");
    ASSERT_NO_FATAL_FAILURE(send_status(client, "sessionRequest"));
    EXPECT_EQ(session_requests(client), table{std::string("stopSession: ") + refused_reason});
    EXPECT_EQ(requests(host, "").size(), 0u) << "the peer is not asked";
    EXPECT_EQ(rows(), table{"H2 C 1 connected r-- - -"});
    EXPECT_EQ(failures(), table{});
}

} // namespace
