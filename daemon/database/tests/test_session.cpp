// Sessions against the real schema: adding and reading active sessions, updating and ending
// them, the polled state, the polling schedule and the expiry of ended sessions.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_session.h"

namespace queue_ops_test {
namespace {

// The date is fixed at 31 January 2010 and only the time of day varies, so at(1, 2, 3) is what the
// server gives back as "2010-01-31 01:02:03".
vorn_core_timestamp at(int32_t hour, int32_t minute, int32_t second)
{
    return vorn_core_timestamp{2010, 1, 31, hour, minute, second};
}

// Holds two hosts and two clients, stored before each test body runs. Tests build session records
// in memory, hand them to the session functions and check the outcome through those functions or
// through plain SQL.
class SessionTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        // The target members below are already initialised at this point, because gtest constructs
        // the fixture before it calls SetUp.
        QueueOpsTest::SetUp();
        // Session rows refer to targets by target_id, so the four targets are in the schema before
        // a test adds a session between them.
        for (const vorn_core_target_id *t : {&host1, &host2, &client1, &client2})
            store(*t);
    }
    // A session record between the two, either of them absent when null.
    vorn_core_active_session session(const vorn_core_target_id *host, const vorn_core_target_id *client)
    {
        // Zeroing gives an absent side an all-zero id and leaves each *_is_null flag that is not
        // set below at 0, meaning the value is present. session_request_rx relies on this.
        auto s = zeroed<vorn_core_active_session>();
        if (host)
            s.host_target_id = *host;
        s.host_target_id_is_null = host == nullptr;
        if (client)
            s.client_target_id = *client;
        s.client_target_id_is_null = client == nullptr;
        s.active = 1;
        s.session_state = 1;
        s.session_request_rx = at(23, 59, 58);
        s.host_session_connected_rx_is_null = 1;
        s.client_session_connected_rx = at(0, 0, 1);
        s.close_event_rx_is_null = 1;
        return s;
    }
    // Returns a copy of the active sessions of t. The result code goes to rc when the caller
    // passes one, otherwise it only decides whether the vector is filled.
    std::vector<vorn_core_active_session> active_of(const vorn_core_target_id &t, int *rc = nullptr)
    {
        vorn_core_active_session *array = nullptr;
        // Starts at a wrong value on purpose: a failing call that left the count untouched would
        // still show 99 in the check for 0 below.
        uint32_t count = 99;
        int result = valt_vorn_core_database_get_active_sessions(connection, &t, &array, &count);
        if (rc)
            *rc = result;
        std::vector<vorn_core_active_session> out;
        if (result == 0)
            out.assign(array, array + count);
        else
            EXPECT_EQ(0u, count);
        // The array belongs to the caller once the call returns, so it is given back here, after
        // the sessions were copied out of it.
        valt_rtos_mem_free(array);
        return out;
    }

    // Every stored session as "host/client active=. state=.", oldest first ("-" for an absent side).
    std::string stored_sessions()
    {
        // The left joins keep sessions with an absent side. The coalesce calls are needed because
        // joining text with NULL gives NULL in SQL, and string_agg skips NULL, so such a session
        // would vanish from the result.
        return value("SELECT string_agg(coalesce(h.unique_id_string, '-') || '/' || coalesce(c.unique_id_string, '-') "
                     "|| ' active=' || s.active || ' state=' || coalesce(t.enum_value::text, '-'), '; ' "
                     "ORDER BY s.session_id) FROM sessions s "
                     "LEFT JOIN targets h ON h.target_id = s.host_target_id "
                     "LEFT JOIN targets c ON c.target_id = s.client_target_id "
                     "LEFT JOIN session_state_type t ON t.session_state_type_id = s.session_state_type_id");
    }

    // The first argument is the target type, 1 for a host and 0 for a client. The schema's own
    // target_type_id is a different number: hosts have 2 there.
    vorn_core_target_id host1 = target(1, "00:11:22:33:44:10", "host-1");
    vorn_core_target_id host2 = target(1, "00:11:22:33:44:11", "host-2");
    vorn_core_target_id client1 = target(0, "00:11:22:33:44:01", "client-1");
    vorn_core_target_id client2 = target(0, "00:11:22:33:44:02", "client-2");
};

TEST_F(SessionTest, ActiveSessionsOfATargetOnEitherSide)
{
    int rc = 0;
    // A target without active sessions is an ordinary answer, -510, and must leave no line in the
    // log.
    log_mark();
    EXPECT_TRUE(active_of(host1, &rc).empty());
    EXPECT_EQ(-510, rc);
    EXPECT_EQ("", logged_since_mark());

    // host 2 is the host of one session and, oddly, the client of another.
    auto first = session(&host2, &client1);
    // Host 2 stands in the client column here, so a lookup that searched only the host column
    // would find one session instead of two.
    auto second = session(&host1, &host2);
    second.session_state = 2;
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &first));
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &second));
    auto sessions = active_of(host2);
    ASSERT_EQ(2u, sessions.size());
    // The order of the array is not relied on; the session states 1 and 2 tell the two rows apart.
    const vorn_core_active_session &read = sessions[0].session_state == 1 ? sessions[0] : sessions[1];
    EXPECT_STREQ("host-2", read.host_target_id.unique_id_string);
    EXPECT_STREQ(host2.mac_address, read.host_target_id.mac_address);
    EXPECT_EQ(1, read.host_target_id.target_type);
    EXPECT_STREQ("client-1", read.client_target_id.unique_id_string);
    EXPECT_EQ(0, read.client_target_id.target_type);
    EXPECT_EQ(0, read.host_target_id_is_null);
    EXPECT_EQ(0, read.client_target_id_is_null);
    EXPECT_EQ(1, read.active);
    // Times come back as they went in, NULL ones flagged and zero.
    EXPECT_EQ(0, read.session_request_rx_is_null);
    // Comparing the raw bytes covers the date and the time in one check.
    EXPECT_EQ(0, std::memcmp(&first.session_request_rx, &read.session_request_rx, sizeof read.session_request_rx));
    EXPECT_EQ(0, std::memcmp(&first.client_session_connected_rx, &read.client_session_connected_rx,
                             sizeof read.client_session_connected_rx));
    EXPECT_EQ(1, read.host_session_connected_rx_is_null);
    EXPECT_EQ(0, read.host_session_connected_rx.year);
    EXPECT_EQ(1, read.close_event_rx_is_null);
    EXPECT_EQ(0, read.close_event_status);

    // One side absent: stored and read back as NULL.
    auto no_host = session(nullptr, &client2);
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &no_host));
    sessions = active_of(client2);
    // The two earlier sessions do not involve client 2, so only the one without a host may come
    // back.
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(1, sessions[0].host_target_id_is_null);
    EXPECT_STREQ("", sessions[0].host_target_id.unique_id_string);
    EXPECT_STREQ("client-2", sessions[0].client_target_id.unique_id_string);

    // Neither side: refused before any statement.
    auto nobody = session(nullptr, nullptr);
    // A record with both sides absent gives -501, while a missing record gives -502. The count of
    // 3 in between shows that the refused calls left no row beside the three good ones.
    EXPECT_EQ(-501, valt_vorn_core_database_add_session(connection, &nobody));
    EXPECT_EQ(-501, valt_vorn_core_database_set_active_session(connection, &nobody));
    EXPECT_EQ("3", value("SELECT count(*) FROM sessions"));
    EXPECT_EQ(-502, valt_vorn_core_database_add_session(connection, nullptr));
}

TEST_F(SessionTest, ManyActiveSessionsComeBackInOneArray)
{
    // 4, 5, 10 and 11 rows: fetches of five, full, partial or empty at the end.
    int added = 0;
    for (int total : {4, 5, 10, 11}) {
        SCOPED_TRACE(total);
        for (; added < total; ++added) {
            auto s = session(&host1, &client1);
            // The states cycle through 0 to 3 while active stays 1, so a session counts as active
            // whatever its state is.
            s.session_state = added % 4;
            ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &s));
        }
        auto sessions = active_of(host1);
        ASSERT_EQ(static_cast<size_t>(total), sessions.size());
        for (const auto &s : sessions)
            EXPECT_STREQ("client-1", s.client_target_id.unique_id_string);
    }
}

TEST_F(SessionTest, SetActiveSessionUpdatesAndEnds)
{
    auto both = session(&host1, &client1);
    // Shares client 1 with the other session, so only the absent host tells the two apart when an
    // update looks for its row.
    auto no_host = session(nullptr, &client1);
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &both));
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &no_host));

    // Host absent: only the session without a host changes.
    no_host.session_state = 2;
    // The time is given together with its flag: session() marks it as NULL, and the flag has to be
    // cleared for the new value to count.
    no_host.host_session_connected_rx_is_null = 0;
    no_host.host_session_connected_rx = at(1, 2, 3);
    ASSERT_EQ(0, valt_vorn_core_database_set_active_session(connection, &no_host));
    EXPECT_EQ("2", value("SELECT s.enum_value FROM sessions JOIN session_state_type s USING (session_state_type_id) "
                         "WHERE host_target_id IS NULL"));
    EXPECT_EQ("2010-01-31 01:02:03", value("SELECT host_session_connected_rx FROM sessions WHERE host_target_id IS NULL"));
    EXPECT_EQ("1", value("SELECT s.enum_value FROM sessions JOIN session_state_type s USING (session_state_type_id) "
                         "WHERE host_target_id IS NOT NULL"));
    // Likewise with the client absent: no session of host 1 without a client, nothing changes.
    auto no_client = session(&host1, nullptr);
    no_client.session_state = 3;
    // An update that matches no session still returns 0, so the result code alone does not tell
    // whether a row changed.
    ASSERT_EQ(0, valt_vorn_core_database_set_active_session(connection, &no_client)) << logged_since_mark();
    EXPECT_EQ("0", value("SELECT count(*) FROM sessions s JOIN session_state_type t USING (session_state_type_id) "
                         "WHERE t.enum_value = 3"));

    // Ending it with a close event: inactive, the close status and originator stored, and the
    // session gets the time it became inactive, from which its lifetime counts.
    both.active = 0;
    both.session_state = 3;
    both.close_event_rx_is_null = 0;
    both.close_event_rx = at(2, 0, 0);
    both.close_event_status = 7;
    both.close_event_originator = 1;
    ASSERT_EQ(0, valt_vorn_core_database_set_active_session(connection, &both));
    // The expected text reads: active 0, close status 7, originator type 1, and 't' for a
    // marked_inactive less than a minute old. The cast to char keeps just the first letter of
    // 'true'. The inner joins would give no row if the status or the originator were NULL.
    EXPECT_EQ("0 7 1 t", value("SELECT active || ' ' || d.enum_value || ' ' || t.enum_value || ' ' || "
                               "(utc_timestamp() - marked_inactive < interval '1 minute')::text::char FROM sessions "
                               "JOIN dalo_session_status_type d ON d.dalo_session_status_type_id = "
                               "close_dalo_session_status_type_id JOIN target_type t ON t.target_type_id = "
                               "close_target_type_id WHERE host_target_id IS NOT NULL"));
    int rc = 0;
    auto sessions = active_of(host1, &rc);
    EXPECT_EQ(-510, rc);
    // An ended session is never changed again.
    both.session_state = 1;
    both.active = 1;
    // The pair of targets still matches the ended row, yet the call returns 0 and leaves active at
    // 0.
    ASSERT_EQ(0, valt_vorn_core_database_set_active_session(connection, &both));
    EXPECT_EQ("0", value("SELECT active FROM sessions WHERE host_target_id IS NOT NULL"));

    // Expiry: the ended session goes once session_lifetime has passed since it became inactive;
    // the active one without a host stays, a session with neither side goes at once.
    exec("INSERT INTO sessions (host_target_id, client_target_id, active) VALUES (NULL, NULL, 1)");
    ASSERT_EQ(0, valt_vorn_core_database_delete_expired_sessions(connection));
    // Of the three rows only the one with neither side is gone; the session ended moments ago is
    // still within its lifetime.
    EXPECT_EQ("2", value("SELECT count(*) FROM sessions"));
    // Moving the stamp back by a day and one second takes the place of waiting for the lifetime to
    // pass.
    exec("UPDATE sessions SET marked_inactive = marked_inactive - interval '86401 seconds' WHERE active = 0");
    ASSERT_EQ(0, valt_vorn_core_database_delete_expired_sessions(connection));
    EXPECT_EQ("1", value("SELECT count(*) FROM sessions"));
    EXPECT_EQ("<null>", value("SELECT host_target_id FROM sessions"));
}

TEST_F(SessionTest, AllSessionsInactiveKeepsEarlierEnds)
{
    auto a = session(&host1, &client1);
    auto b = session(&host2, &client2);
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &a));
    ASSERT_EQ(0, valt_vorn_core_database_add_session(connection, &b));
    b.active = 0;
    ASSERT_EQ(0, valt_vorn_core_database_set_active_session(connection, &b));
    // Gives the session that ended first a recognisable old time, so that a bulk update
    // overwriting it would be noticed below.
    exec("UPDATE sessions SET marked_inactive = '2010-01-31 00:00:00' WHERE active = 0");
    ASSERT_EQ(0, valt_vorn_core_database_set_all_sessions_inactive(connection));
    // Session a, still active until now, must have become inactive and been given a time of its
    // own.
    EXPECT_EQ("0", value("SELECT count(*) FROM sessions WHERE active <> 0 OR marked_inactive IS NULL"));
    EXPECT_EQ("2010-01-31 00:00:00", value("SELECT marked_inactive FROM sessions WHERE host_target_id = "
                                           "get_target_id(1, '00:11:22:33:44:11', 'host-2')"));
}

TEST_F(SessionTest, PolledStateAndPollingSchedule)
{
    // Only a host, only a client, both: accepted; neither: refused.
    ASSERT_EQ(0, valt_vorn_core_database_set_polled_session_state(connection, &client1, &host1, 1, 1));
    EXPECT_EQ("host-1/client-1 active=1 state=1", stored_sessions());
    // With just the host given, the existing session of host 1 is updated: its client stays
    // client-1 and no second row appears.
    ASSERT_EQ(0, valt_vorn_core_database_set_polled_session_state(connection, nullptr, &host1, 0, 3));
    EXPECT_EQ("host-1/client-1 active=0 state=3", stored_sessions());
    ASSERT_EQ(0, valt_vorn_core_database_set_polled_session_state(connection, &client2, &host2, 1, 2));
    EXPECT_EQ("host-1/client-1 active=0 state=3; host-2/client-2 active=1 state=2", stored_sessions());
    ASSERT_EQ(0, valt_vorn_core_database_set_polled_session_state(connection, &client2, nullptr, 0, 3));
    EXPECT_EQ("host-1/client-1 active=0 state=3; host-2/client-2 active=0 state=3", stored_sessions());
    EXPECT_EQ(-501, valt_vorn_core_database_set_polled_session_state(connection, nullptr, nullptr, 1, 1));

    // The schema polls hosts, each once per period; the polled time stamps a host.
    std::vector<std::string> polled;
    vorn_core_target_id next = zeroed<vorn_core_target_id>();
    // The bound of 5 ends the loop if the schema kept handing out targets. With two hosts the
    // first two calls succeed and the third ends it.
    while (valt_vorn_core_database_get_next_session_polling_target(connection, &next) == 0 && polled.size() < 5) {
        EXPECT_EQ(1, next.target_type);
        polled.push_back(next.unique_id_string);
    }
    EXPECT_EQ((std::vector<std::string>{"host-1", "host-2"}), polled);
    log_mark();
    EXPECT_EQ(-510, valt_vorn_core_database_get_next_session_polling_target(connection, &next));
    EXPECT_EQ("", logged_since_mark());
    // Makes each target due again, so that the stamp set on host 1 is the only one. The type
    // filter in the query then keeps out the clients, whose time is NULL as well.
    exec("UPDATE targets SET session_last_polled = NULL");
    ASSERT_EQ(0, valt_vorn_core_database_set_session_polled_time(connection, &host1));
    EXPECT_EQ("host-2", value("SELECT unique_id_string FROM targets WHERE session_last_polled IS NULL AND "
                              "target_type_id = 2"));
}

} // namespace
} // namespace queue_ops_test
