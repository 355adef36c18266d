// The session manager's polling in a started system against simulated devices and the private
// database: the poll of one target and what it writes, the peer's address kept for stored targets
// only, the rounds of the tick, which end also when the database offers the same target again at
// once, the asynchronous poll that ends a rediscovery, the rebuild of the table and the entry
// points' refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vorn_core_rediscovery.h"
#include "vorn_core_session.h"
#include "vorn_core_session_test.h"
#include "vorn_core_system.h"

namespace {

using table = std::vector<std::string>;
using vorn_core_session_test::SessionPairs;
using vorn_core_session_test::SessionTest;
using vorn_db_test::Param;

class SessionPolling : public SessionPairs {
protected:
    std::string polled_time(uint32_t device)
    {
        return db
            .scalar("SELECT coalesce(session_last_polled::text, 'never') FROM targets WHERE target_id = "
                    "get_target_id(?, ?, ?)",
                    {Param::of(target(device).target_type), Param::of(target(device).mac_address),
                     Param::of(target(device).unique_id_string)})
            .value_or("no target");
    }
    std::string stored_address(uint32_t device)
    {
        return db
            .scalar("SELECT ip_address FROM ip_addresses WHERE target_id = get_target_id(?, ?, ?)",
                    {Param::of(target(device).target_type), Param::of(target(device).mac_address),
                     Param::of(target(device).unique_id_string)})
            .value_or("none");
    }
};

// One poll and the rows it leaves, from a connected row of H2 with C2 and a requested row of H and C.
struct poll_case {
    const char *what;
    char polled;     // 'C' client, 'H' host, 'U' the other host (H2)
    int peer;        // the polled device names: 0 none, 1 its counterpart (H for C, C for H)
    bool sleeping;
    bool absent;     // the polled device does not answer
    bool unknown_op; // the polled device lacks the connected-session request
    table expected;
};

// Every outcome of a poll: a client or host naming the other is connected (or asleep) with it, its
// requests of others ending; a device naming no peer, lacking the request or not answering is in no
// session, which ends its rows; a host's polled time is recorded either way.
TEST_F(SessionPolling, PollWritesWhatTheDeviceReportsAboutItsSession)
{
    const poll_case cases[] = {
        {"client with its host", 'C', 1, false, false, false,
         {"H C 1 connected r-- - -", "H2 C2 1 connected r-- - -"}},
        {"client asleep with its host", 'C', 1, true, false, false,
         {"H C 1 asleep r-- - -", "H2 C2 1 connected r-- - -"}},
        {"host with its client", 'H', 1, false, false, false,
         {"H C 1 connected r-- - -", "H2 C2 1 connected r-- - -"}},
        {"client naming no peer", 'C', 0, false, false, false,
         {"H C 0 ended r-- - m", "H2 C2 1 connected r-- - -"}},
        {"client lacking the request", 'C', 1, false, false, true,
         {"H C 0 ended r-- - m", "H2 C2 1 connected r-- - -"}},
        {"host not answering", 'U', 1, false, true, false,
         {"H C 1 requested r-- - -", "H2 C2 0 ended r-- - m"}},
    };
    for (const poll_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(clear_sessions());
        add_row(host, client, "requested");
        add_row(other_host, other_client, "connected");
        ASSERT_TRUE(sql("UPDATE targets SET session_last_polled = NULL"));
        const uint32_t polled = c.polled == 'C' ? client : c.polled == 'H' ? host : other_host;
        const uint32_t counterpart = c.polled == 'C' ? host : client;
        ASSERT_NO_FATAL_FAILURE(report_peer(polled, c.peer ? static_cast<int>(counterpart) : -1, c.sleeping));
        ASSERT_EQ(vorn_device_sim_clear_faults(sim, polled), VALT_OK);
        if (c.unknown_op)
            fault(polled, "getConnectedSessionInfo", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION);
        ASSERT_EQ(vorn_device_sim_set_present(sim, polled, !c.absent), VALT_OK);
        EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(polled)), 0) << log_text();
        EXPECT_EQ(rows(), c.expected);
        EXPECT_EQ(polled_time(polled) != "never", c.polled != 'C') << "only a host's polled time is recorded";
        ASSERT_EQ(vorn_device_sim_set_present(sim, polled, true), VALT_OK);
    }
    EXPECT_EQ(failures(), table{});

    // a device answering the question with a malformed value fails the poll, and nothing is written
    fault(client, "getConnectedSessionInfo", VORN_DEVICE_SIM_FAULT_RAW_BODY,
          "<tamsu:getConnectedSessionInfoResponse><connectedSessionInfoParams><sleeping>2</sleeping>");
    const table before = rows();
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(client)), VALT_ERR_FAILURE);
    EXPECT_TRUE(logged("vorn_core_session_poll_target: valt_vorn_dalocl_rpc_get_connected_session_info failed"));
    EXPECT_EQ(rows(), before);
    // the asynchronous poll is queued whatever it finds later
    EXPECT_EQ(valt_vorn_core_session_poll_target(&target(client)), 0);
    drain();
}

// The device at the address a poll reports for the peer: a stored peer whose stored address
// differs gets the one it answers at, announced to the event manager; a device that is no stored
// target gets nothing stored and nothing announced.
TEST_F(SessionPolling, PeerAddressIsKeptAndAnnouncedForStoredTargetsOnly)
{
    ASSERT_TRUE(sql("SELECT set_target_ip_address(?, ?, ?, '127.0.0.250', '')",
                    {Param::of(1), Param::of(target(host).mac_address), Param::of(target(host).unique_id_string)}));
    ASSERT_NO_FATAL_FAILURE(report_peer(client, static_cast<int>(host)));
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(client)), 0) << log_text();
    EXPECT_EQ(stored_address(host), address_of(host));
    EXPECT_EQ(vorn_core_test::calls().address_changed, table{target(host).unique_id_string});
    EXPECT_EQ(rows(), table{"H C 1 connected --- - -"});

    // the same address again: nothing changes, nothing is announced
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(client)), 0);
    EXPECT_EQ(vorn_core_test::calls().address_changed.size(), 1u);

    const uint32_t stranger = add_device("U", 1, false);
    ASSERT_NO_FATAL_FAILURE(report_peer(other_client, static_cast<int>(stranger)));
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(other_client)), 0) << log_text();
    EXPECT_EQ(vorn_core_test::calls().address_changed, table{target(host).unique_id_string})
        << "an address announced for a device that is no target";
    EXPECT_EQ(db.scalar("SELECT count(*) FROM ip_addresses").value_or("?"), "4");
    EXPECT_EQ(rows(), (table{"H C 1 connected --- - -", "- C2 1 connected --- - -"}));
    EXPECT_EQ(failures(), table{});
}

class TickingSessionPolling : public SessionPolling {
public:
    TickingSessionPolling() { time_scale = 240; } // a tick every quarter second
};

// Each tick lets the database delete the expired rows and runs a round over the due hosts, one
// poll each; once polled they are not due, and later rounds poll nothing.
TEST_F(TickingSessionPolling, TickDeletesExpiredRowsAndPollsEachDueHostOnce)
{
    add_row(-1, client, "ended");
    ASSERT_TRUE(sql("UPDATE sessions SET active = 0, marked_inactive = utc_timestamp() - interval '2 days'"));
    add_row(other_host, other_client, "connected");
    ASSERT_TRUE(sql("INSERT INTO sessions (active) VALUES (1)")); // neither host nor client
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client)));
    ASSERT_NO_FATAL_FAILURE(report_peer(other_host, static_cast<int>(other_client), true));
    const size_t polls = handled(VORN_CORE_SESSION_EVENT_POLL);
    ASSERT_TRUE(sql("UPDATE targets SET session_last_polled = NULL"));
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(VORN_CORE_SESSION_EVENT_POLL) >= polls + 2; }));
    // later rounds find nothing due
    const size_t ticks = handled(VORN_CORE_SESSION_EVENT_TIMER);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(VORN_CORE_SESSION_EVENT_TIMER) >= ticks + 4; }));
    drain();
    EXPECT_EQ(handled(VORN_CORE_SESSION_EVENT_POLL), polls + 2) << "the two hosts, once each";
    EXPECT_EQ(rows(), (table{"H2 C2 1 asleep r-- - -", "H C 1 connected --- - -"})) << "the expired rows deleted";
    EXPECT_EQ(failures(), table{});
}

// A database that offers the same target again at once (here, always the client, whose polled time
// the manager does not record) would keep a round going for ever: each round polls it once and ends
// at the repeat.
TEST_F(TickingSessionPolling, RoundEndsWhenTheSameTargetIsOfferedTwiceInARow)
{
    ASSERT_TRUE(sql("CREATE OR REPLACE FUNCTION get_target_to_session_poll() "
                    "RETURNS TABLE (target_type_enum integer, mac_address varchar, unique_id_string varchar) "
                    "LANGUAGE sql AS $$ SELECT 0, '" +
                    std::string(target(client).mac_address) + "'::varchar, '" + target(client).unique_id_string +
                    "'::varchar $$"))
        << db.diagnostics();
    // every round polls the client once and ends when it is offered again
    const std::string repeat = "vorn_core_session_get_next_polling_target: target with MAC " +
                               std::string(target(client).mac_address) + " and type 0 offered twice in a row";
    const size_t polls = handled(VORN_CORE_SESSION_EVENT_POLL);
    const size_t repeats = times_logged(repeat);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return times_logged(repeat) >= repeats + 3; })) << "no round ends";
    drain();
    const size_t rounds = times_logged(repeat) - repeats;
    const size_t polled = handled(VORN_CORE_SESSION_EVENT_POLL) - polls;
    // (a round may be in flight at either count)
    EXPECT_GE(polled + 1, rounds);
    EXPECT_LE(polled, rounds + 1) << "one poll per round";
    EXPECT_EQ(failures(), table{});
}

// An asynchronous rediscovery ends with an asynchronous poll of the target, which the session
// manager runs.
TEST_F(SessionPolling, AsynchronousRediscoveryEndsWithAPollOfTheTarget)
{
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client)));
    const size_t polls = handled(VORN_CORE_SESSION_EVENT_POLL);
    ASSERT_EQ(valt_vorn_core_rediscovery_rediscover(&target(host)), 0);
    ASSERT_TRUE(vorn_core_test::wait_until([&] { return handled(VORN_CORE_SESSION_EVENT_POLL) > polls; }))
        << log_text();
    drain();
    EXPECT_EQ(rows(), table{"H C 1 connected --- - -"});
    EXPECT_FALSE(logged("valt_vorn_core_session_poll_target failed"));
}

// The rebuild of the table from the hosts: every row ends, and each host that answers and names a
// client gets an active row with it; a host that does not answer gets none.
TEST_F(SessionPolling, RebuildMakesOneRowPerHostInSession)
{
    add_row(host, client, "requested");
    add_row(other_host, other_client, "connected");
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client), true));
    ASSERT_EQ(vorn_device_sim_set_present(sim, other_host, false), VALT_OK);
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_INIT_TABLE), 0) << log_text();
    EXPECT_EQ(rows(), (table{"H C 0 requested r-- - m", "H2 C2 0 connected r-- - m", "H C 1 asleep --- - -"}));
    EXPECT_EQ(failures(), table{});
}

// A rebuild whose second row cannot be added ends with -500 and leaves the table as it was: the
// rows it ended and the row it added first are rolled back with it.
TEST_F(SessionPolling, ARebuildThatFailsHalfWayIsRolledBack)
{
    add_row(host, client, "requested");
    add_row(other_host, other_client, "connected");
    ASSERT_NO_FATAL_FAILURE(report_peer(host, static_cast<int>(client)));
    ASSERT_NO_FATAL_FAILURE(report_peer(other_host, static_cast<int>(other_client)));
    // every row is inactive once the rebuild began: an active one is the row it added already
    ASSERT_TRUE(sql("CREATE FUNCTION refuse_second_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                    "IF EXISTS (SELECT 1 FROM sessions WHERE active = 1) THEN RAISE EXCEPTION 'second row'; END IF; "
                    "RETURN NEW; END$$"));
    ASSERT_TRUE(sql("CREATE TRIGGER refuse_second_row BEFORE INSERT ON sessions FOR EACH ROW "
                    "EXECUTE FUNCTION refuse_second_row()"));
    const table before = rows();
    EXPECT_EQ(send_blocking(VORN_CORE_MANAGER_SESSION, VORN_CORE_SESSION_EVENT_INIT_TABLE), VALT_ERR_FAILURE);
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(logged("vorn_core_session_init_active_sessions_table: valt_vorn_core_database_add_session failed"))
        << log_text();
    EXPECT_EQ(times_logged("valt_vorn_core_database_add_session failed"), 1u) << "the first row was added";
}

// A peer at the reported address that is a stored target of the polled device's own kind cannot be
// the other side of its session: the session is written with that side unknown.
TEST_F(SessionPolling, APeerOfTheSameKindCountsAsUnknown)
{
    struct same_kind_case {
        const char *what;
        char polled;
        table expected;
    };
    const same_kind_case cases[] = {
        {"client naming a client", 'C', {"- C 1 connected --- - -"}},
        {"host naming a host", 'H', {"H - 1 connected --- - -"}},
    };
    for (const same_kind_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(clear_sessions());
        const uint32_t polled = c.polled == 'C' ? client : host;
        const uint32_t same = c.polled == 'C' ? other_client : other_host;
        ASSERT_NO_FATAL_FAILURE(report_peer(polled, static_cast<int>(same)));
        EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(polled)), 0) << log_text();
        EXPECT_EQ(rows(), c.expected);
    }
    EXPECT_EQ(failures(), table{});
}

class SessionPollingBeforeStart : public SessionTest {
public:
    SessionPollingBeforeStart() { start_in_setup = false; }
};

// Both polls refuse before the manager is started, and a missing target once it is.
TEST_F(SessionPollingBeforeStart, PollsRefuseBeforeStartAndWithoutTarget)
{
    const uint32_t client = add_device("C", 0);
    EXPECT_EQ(valt_vorn_core_session_poll_target(&target(client)), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(client)), VALT_ERR_STATE);
    ASSERT_NO_FATAL_FAILURE(start_system());
    EXPECT_EQ(valt_vorn_core_session_poll_target(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_core_session_poll_target_blocking(&target(client)), 0);
}

// The "Session Manager" section: three rows of the three keys, and a switch of session requests
// that is not all 32 bits set.  A refused section fails the system's init with its reason.
TEST_F(SessionPollingBeforeStart, SectionIsCheckedAtInit)
{
    struct section_case {
        const char *what, *change, *undo;
        int result;
        const char *logged;
    };
    const section_case cases[] = {
        {"session_lifetime missing",
         "DELETE FROM core_configuration WHERE core_manager_id = 5 AND name = 'session_lifetime'",
         "INSERT INTO core_configuration (core_manager_id, name, value) VALUES (5, 'session_lifetime', '86400')",
         VALT_ERR_FAILURE, "vorn_core_session_init_get_configuration: expected 3 parameters, found 2"},
        {"a key it does not know",
         "UPDATE core_configuration SET name = 'session_life' WHERE core_manager_id = 5 AND name = 'session_lifetime'",
         "UPDATE core_configuration SET name = 'session_lifetime' WHERE core_manager_id = 5 AND name = 'session_life'",
         VALT_ERR_FAILURE, "vorn_core_session_init_get_configuration: configuration parameter session_life not recognized"},
        {"all bits set",
         "UPDATE core_configuration SET value = '0xffffffff' WHERE core_manager_id = 5 AND name = 'accept_session_requests'",
         "UPDATE core_configuration SET value = '1' WHERE core_manager_id = 5 AND name = 'accept_session_requests'",
         VALT_ERR_FAILURE,
         "vorn_core_session_init_get_configuration: configuration parameter accept_session_requests has invalid value "
         "0xffffffff"},
        {"hexadecimal", "UPDATE core_configuration SET value = '0x10' WHERE core_manager_id = 5 AND name = "
                        "'accept_session_requests'",
         "UPDATE core_configuration SET value = '1' WHERE core_manager_id = 5 AND name = 'accept_session_requests'", 0,
         nullptr},
    };
    const vorn_core_database_credentials credentials = vorn_core_test::credentials();
    for (const section_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sql(c.change)) << db.diagnostics();
        const int rc = valt_vorn_core_system_init(&credentials);
        EXPECT_EQ(rc, c.result);
        if (rc == 0) {
            EXPECT_EQ(valt_vorn_core_system_reset(), 0);
        }
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged));
        }
        ASSERT_TRUE(sql(c.undo)) << db.diagnostics();
    }
}

} // namespace
