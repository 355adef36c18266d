// Client peerings against the real schema: storing, reading either side, the queue of peerings
// to write and the record of each write.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_peering.h"

namespace queue_ops_test {
namespace {

class PeeringTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        QueueOpsTest::SetUp();
        for (const vorn_core_target_id *t : {&client1, &client2, &host, &lonely_host})
            store(*t);
    }
    // written, client_written, host_written of the client's peering, "<null>" without one.
    std::string flags(const vorn_core_target_id &client)
    {
        return value("SELECT written || ',' || client_written || ',' || host_written FROM client_peerings "
                     "WHERE client_target_id = get_target_id(?, ?, ?)",
                     id_params(client));
    }

    vorn_core_target_id client1 = target(0, "00:11:22:33:44:01", "client-1");
    vorn_core_target_id client2 = target(0, "00:11:22:33:44:02", "client-2");
    vorn_core_target_id host = target(1, "00:11:22:33:44:10", "host-1");
    vorn_core_target_id lonely_host = target(1, "00:11:22:33:44:11", "host-2");
};

TEST_F(PeeringTest, ArgumentsAreCheckedBeforeAnyStatement)
{
    vorn_core_target_id out = zeroed<vorn_core_target_id>();
    EXPECT_EQ(-501, valt_vorn_core_database_set_client_peering(nullptr, &client1, &host));
    EXPECT_EQ(-502, valt_vorn_core_database_set_client_peering(connection, nullptr, &host));
    EXPECT_EQ(-502, valt_vorn_core_database_set_client_peering(connection, &client1, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_delete_client_peering(nullptr, &client1));
    EXPECT_EQ(-502, valt_vorn_core_database_delete_client_peering(connection, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_get_client_peer(nullptr, &client1, &out));
    EXPECT_EQ(-502, valt_vorn_core_database_get_client_peer(connection, &client1, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_get_client_peer_oldest_unwritten(nullptr, &out));
    EXPECT_EQ(-502, valt_vorn_core_database_get_client_peer_oldest_unwritten(connection, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_set_client_peer_written(nullptr, &client1, 1, 1, 1));
    EXPECT_EQ(-502, valt_vorn_core_database_set_client_peer_written(connection, nullptr, 1, 1, 1));

    // A host is not a client: refused for the operations that change one client's peering,
    // and its row stays as it was.
    exec("INSERT INTO client_peerings (client_target_id, host_target_id) "
         "VALUES (get_target_id(1, ?, ?), get_target_id(1, ?, ?))",
         {Param::of(host.mac_address), Param::of(host.unique_id_string), Param::of(lonely_host.mac_address),
          Param::of(lonely_host.unique_id_string)});
    EXPECT_EQ(-501, valt_vorn_core_database_delete_client_peering(connection, &host));
    EXPECT_EQ(-501, valt_vorn_core_database_set_client_peer_written(connection, &host, 1, 1, 1));
    EXPECT_EQ("0,0,0", flags(host));
}

TEST_F(PeeringTest, PeerIsFoundFromEitherSide)
{
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client1, &host));
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client2, &host));

    for (const vorn_core_target_id *client : {&client1, &client2}) {
        vorn_core_target_id peer = zeroed<vorn_core_target_id>();
        ASSERT_EQ(0, valt_vorn_core_database_get_client_peer(connection, client, &peer));
        EXPECT_EQ(1, peer.target_type);
        EXPECT_STREQ(host.mac_address, peer.mac_address);
        EXPECT_STREQ(host.unique_id_string, peer.unique_id_string);
    }
    // A host peered with two clients answers one of them.
    vorn_core_target_id peer = zeroed<vorn_core_target_id>();
    ASSERT_EQ(0, valt_vorn_core_database_get_client_peer(connection, &host, &peer));
    EXPECT_EQ(0, peer.target_type);
    EXPECT_TRUE(std::string(peer.unique_id_string) == "client-1" || std::string(peer.unique_id_string) == "client-2");

    // No peering, or no such target: -510, and the wrapper logs nothing.
    log_mark();
    vorn_core_target_id unknown = target(0, "00:11:22:33:44:99", "nobody");
    EXPECT_EQ(-510, valt_vorn_core_database_get_client_peer(connection, &lonely_host, &peer));
    EXPECT_EQ(-510, valt_vorn_core_database_get_client_peer(connection, &unknown, &peer));
    EXPECT_EQ("", logged_since_mark());

    // Deleting removes it; deleting what is not there is no failure.
    EXPECT_EQ(0, valt_vorn_core_database_delete_client_peering(connection, &client1));
    EXPECT_EQ(-510, valt_vorn_core_database_get_client_peer(connection, &client1, &peer));
    EXPECT_EQ(0, valt_vorn_core_database_delete_client_peering(connection, &client1));
    ASSERT_EQ(0, valt_vorn_core_database_get_client_peer(connection, &host, &peer));
    EXPECT_STREQ("client-2", peer.unique_id_string);
}

TEST_F(PeeringTest, PeeringsAreWrittenOldestFirstAndRecorded)
{
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client1, &host));
    exec("UPDATE client_peerings SET created = created - interval '1 hour'");
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client2, &host));

    vorn_core_target_id next = zeroed<vorn_core_target_id>();
    ASSERT_EQ(0, valt_vorn_core_database_get_client_peer_oldest_unwritten(connection, &next));
    EXPECT_EQ(0, next.target_type);
    EXPECT_STREQ(client1.mac_address, next.mac_address);
    EXPECT_STREQ("client-1", next.unique_id_string);

    // Only the host took it: the peering stays unwritten.
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peer_written(connection, &client1, 0, 0, 1));
    EXPECT_EQ("0,0,1", flags(client1));
    EXPECT_EQ("1", value("SELECT count(*) FROM client_peerings WHERE last_write_attempt IS NOT NULL"));
    // A write that stopped on an error clears the flags again.
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peer_written(connection, &client1, 0, 0, 0));
    EXPECT_EQ("0,0,0", flags(client1));

    // Just attempted, client 1 waits; client 2 is next, and once both devices took it, none is left.
    ASSERT_EQ(0, valt_vorn_core_database_get_client_peer_oldest_unwritten(connection, &next));
    EXPECT_STREQ("client-2", next.unique_id_string);
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peer_written(connection, &client2, 1, 1, 1));
    EXPECT_EQ("1,1,1", flags(client2));
    exec("UPDATE client_peerings SET written = 1");
    log_mark();
    EXPECT_EQ(-510, valt_vorn_core_database_get_client_peer_oldest_unwritten(connection, &next));
    EXPECT_EQ("", logged_since_mark());

    // A client without a peering changes nothing and is no failure.
    vorn_core_target_id unpeered = target(0, "00:11:22:33:44:03", "client-3");
    EXPECT_EQ(0, valt_vorn_core_database_set_client_peer_written(connection, &unpeered, 1, 1, 1));
}

// A host that moved: the peerings of its clients are to be written again, those of other hosts
// stay as they were; a client is refused.
TEST_F(PeeringTest, HostsPeeringsAreWrittenAgainWhenItMoves)
{
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client1, &host));
    ASSERT_EQ(0, valt_vorn_core_database_set_client_peering(connection, &client2, &lonely_host));
    exec("UPDATE client_peerings SET written = 1, client_written = 1, host_written = 1");
    ASSERT_EQ(0, valt_vorn_core_database_set_host_peerings_unwritten(connection, &host));
    EXPECT_EQ("0,0,1", flags(client1));
    EXPECT_EQ("1,1,1", flags(client2));
    EXPECT_EQ(-501, valt_vorn_core_database_set_host_peerings_unwritten(connection, &client2));
    EXPECT_EQ(-502, valt_vorn_core_database_set_host_peerings_unwritten(connection, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_set_host_peerings_unwritten(nullptr, &host));
    EXPECT_EQ("1,1,1", flags(client2));
}

} // namespace
} // namespace queue_ops_test
