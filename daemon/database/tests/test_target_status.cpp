// Rediscovery queue and target status against the real schema: online status and its change,
// the rediscovery result and whether one is overdue, the firmware version, and the record of a
// device event.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_target_status.h"

namespace queue_ops_test {
namespace {

// Tests of target status, due rediscoveries and device events share two target ids here: one that
// most tests store first, and one that no test stores, for the paths where the database finds no
// row.
class TargetStatusTest : public QueueOpsTest {
protected:
    vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client-1");
    // Differs from client in both MAC address and unique id, so neither can match a stored row by
    // accident.
    vorn_core_target_id unknown = target(0, "00:11:22:33:44:99", "nobody");
};

// Each case forces the stored status with plain SQL, calls the setter, then checks both the
// reported change and the row. Only the step from 0 to 1 counts as coming online: setting 1 on a
// target already at 1 reports 0, and so does any write of 0.
TEST_F(TargetStatusTest, OnlineStatusReportsComingOnlineOnlyFromOffline)
{
    store(client);
    struct Case {
        const char *stored; // online_status before
        uint8_t status;
        uint8_t came_online;
    };
    const Case cases[] = {{"0", 1, 1}, {"1", 1, 0}, {"0", 0, 0}, {"1", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("stored ") + c.stored + ", status " + std::to_string(c.status));
        // There is no WHERE clause because client is the only row in the table, which also lets
        // the SELECT below read a single value.
        exec("UPDATE targets SET online_status = ?", {Param::of(c.stored)});
        // 7 is neither of the two possible answers, so an output that the call left unwritten
        // would fail the comparison instead of passing as 0.
        uint8_t came_online = 7;
        ASSERT_EQ(0, valt_vorn_core_database_set_target_status(connection, &client, c.status, &came_online));
        EXPECT_EQ(c.came_online, came_online);
        EXPECT_EQ(c.status ? "1" : "0", value("SELECT online_status FROM targets"));
    }
    // Without a came-online pointer the status is still written.
    exec("UPDATE targets SET online_status = 0");
    ASSERT_EQ(0, valt_vorn_core_database_set_target_status(connection, &client, 1, nullptr));
    EXPECT_EQ("1", value("SELECT online_status FROM targets"));

    // A target the database does not know has no previous status: it never comes online.
    uint8_t came_online = 7;
    // An unknown target is not an error for the setter: it returns 0 and writes 0 over the 7.
    ASSERT_EQ(0, valt_vorn_core_database_set_target_status(connection, &unknown, 1, &came_online));
    EXPECT_EQ(0, came_online);

    // The code tells which argument was missing: -501 for the connection, -502 for the target.
    EXPECT_EQ(-501, valt_vorn_core_database_set_target_status(nullptr, &client, 1, &came_online));
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_status(connection, nullptr, 1, &came_online));
}

// A target is overdue when any one of three things holds: no complete store yet, a failed last
// rediscovery, or an age above the period. The cases run in order on the same row, so the third
// one also proves that a success clears the failure time left by the second.
TEST_F(TargetStatusTest, RediscoveryStatusAndOverdue)
{
    store(client);
    struct Case {
        const char *last_updated; // SQL expression
        uint8_t succeeded;
        uint8_t overdue;
    };
    // rediscovery_period of the seed: 86400 s.
    const Case cases[] = {
        {"NULL", 1, 1},                                     // never stored completely
        {"utc_timestamp()", 0, 1},                          // recent, but the last rediscovery failed
        {"utc_timestamp()", 1, 0},                          // recent and succeeded
        {"utc_timestamp() - interval '86401 seconds'", 1, 1}, // older than the period
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.last_updated) + " succeeded " + std::to_string(c.succeeded));
        // The expression is joined into the statement because a bound parameter would arrive as a
        // value and not be evaluated as SQL.
        exec(std::string("UPDATE targets SET last_updated = ") + c.last_updated);
        ASSERT_EQ(0, valt_vorn_core_database_set_target_rediscovery_status(connection, &client, c.succeeded));
        // Success must leave the failure time NULL. A failure must stamp it with the current time:
        // the query gives 0 while the stamp is at most 5 seconds old, which leaves room for a slow
        // run without accepting an old time.
        EXPECT_EQ(c.succeeded ? "<null>" : "0",
                  value("SELECT CASE WHEN last_failed_rediscovery IS NULL THEN NULL "
                        "ELSE (utc_timestamp() - last_failed_rediscovery > interval '5 seconds')::int END "
                        "FROM targets"));
        uint8_t overdue = 7;
        ASSERT_EQ(0, valt_vorn_core_database_get_target_rediscovery_status(connection, &client, &overdue));
        EXPECT_EQ(c.overdue, overdue);
    }
    // Not stored: nothing changes, and the read is -510 without a message.
    EXPECT_EQ(0, valt_vorn_core_database_set_target_rediscovery_status(connection, &unknown, 0));
    log_mark();
    uint8_t overdue = 7;
    EXPECT_EQ(-510, valt_vorn_core_database_get_target_rediscovery_status(connection, &unknown, &overdue));
    // The output keeps its 7, so a caller must look at the return code before using the value.
    EXPECT_EQ(7, overdue);
    EXPECT_EQ("", logged_since_mark());
}

// The version comes from two tables: the text from target_common_1_0 and the revision from
// target_common_1_6. A missing first row means no answer at all, while a missing second row counts
// as revision 0.
TEST_F(TargetStatusTest, FirmwareVersionWithRevision)
{
    int64_t id = store(client);
    char firmware[256] = "untouched", revision[256] = "untouched", joined[256] = "untouched";
    log_mark();
    // The target is stored but has no version row yet. That gives the same quiet -510 as a target
    // that is not stored, and the firmware buffer keeps its text.
    EXPECT_EQ(-510, valt_vorn_core_database_get_target_firmware_version(connection, &client, firmware, revision,
                                                                        joined));
    EXPECT_STREQ("untouched", firmware);
    EXPECT_EQ("", logged_since_mark());

    exec("INSERT INTO target_common_1_0 (target_id, firmware_version) VALUES (?, '4.1.2')", {Param::of(id)});
    ASSERT_EQ(0, valt_vorn_core_database_get_target_firmware_version(connection, &client, firmware, revision,
                                                                     joined));
    EXPECT_STREQ("4.1.2", firmware);
    EXPECT_STREQ("0", revision);
    EXPECT_STREQ("4.1.2.0", joined);

    exec("INSERT INTO target_common_1_6 (target_id, version_revision) VALUES (?, 37)", {Param::of(id)});
    // The revision and joined outputs are optional, in any combination.
    char only_joined[256] = "", only_revision[256] = "";
    ASSERT_EQ(0, valt_vorn_core_database_get_target_firmware_version(connection, &client, firmware, nullptr,
                                                                     only_joined));
    EXPECT_STREQ("4.1.2.37", only_joined);
    ASSERT_EQ(0, valt_vorn_core_database_get_target_firmware_version(connection, &client, firmware, only_revision,
                                                                     nullptr));
    EXPECT_STREQ("37", only_revision);
    ASSERT_EQ(0, valt_vorn_core_database_get_target_firmware_version(connection, &client, firmware, nullptr,
                                                                     nullptr));
    EXPECT_STREQ("4.1.2", firmware);
    // Unlike the other two outputs, the firmware buffer is required.
    EXPECT_EQ(-502, valt_vorn_core_database_get_target_firmware_version(connection, &client, nullptr, revision,
                                                                        joined));
}

TEST_F(TargetStatusTest, RediscoveryQueue)
{
    vorn_core_target_id next = zeroed<vorn_core_target_id>();
    log_mark();
    // An empty queue is an ordinary result: -510 with nothing logged.
    EXPECT_EQ(-510, valt_vorn_core_database_get_target_to_rediscover(connection, &next));
    EXPECT_EQ("", logged_since_mark());

    // Two targets whose settings are up to date: nothing is due until one is asked for.
    vorn_core_target_id host = target(1, "00:11:22:33:44:10", "host-1");
    store(client);
    store(host);
    // A NULL last_updated counts as overdue, so both rows get a current time before the queue is
    // expected to be empty.
    exec("UPDATE targets SET last_updated = utc_timestamp()");
    EXPECT_EQ(-510, valt_vorn_core_database_get_target_to_rediscover(connection, &next));
    ASSERT_EQ(0, valt_vorn_core_database_set_target_update_requested(connection, &host));
    ASSERT_EQ(0, valt_vorn_core_database_get_target_to_rediscover(connection, &next));
    // Type 1 belongs to host alone, as client has type 0, so the explicit request decided which
    // target was returned.
    EXPECT_EQ(1, next.target_type);
    EXPECT_STREQ(host.mac_address, next.mac_address);
    EXPECT_STREQ(host.unique_id_string, next.unique_id_string);
    // Fetching a target also takes it off the queue, so the request is answered once and the
    // caller that received it has to act on it.
    EXPECT_EQ(-510, valt_vorn_core_database_get_target_to_rediscover(connection, &next));
}

TEST_F(TargetStatusTest, ReceivedEvent)
{
    // Zeroing leaves the other text fields empty and terminated, so only the processor revision
    // carries a value.
    auto identity = zeroed<valt_vorn_dalocl_provisioned_identity_params>();
    std::snprintf(identity.tamsu_processor_rev, sizeof identity.tamsu_processor_rev, "rev-a");
    // The starting values of 9 and "untouched" show which outputs a call really wrote.
    struct Answer {
        uint8_t known = 9, came_online = 9, ip_changed = 9;
        char firmware[256] = "untouched";
    };
    // The identity is captured by reference, so a later change to it reaches the calls that
    // follow.
    auto event = [&](uint8_t add_unknown, const char *ip, const char *host_name, Answer &a) {
        return valt_vorn_core_database_set_target_received_dalo_event(connection, &client, add_unknown, ip, host_name,
                                                                      &a.known, &a.came_online, &a.ip_changed,
                                                                      a.firmware, &identity);
    };

    Answer a;
    ASSERT_EQ(0, event(0, "10.0.0.1", "one.example", a)); // unknown and not to be added
    EXPECT_EQ(0, a.known);
    EXPECT_EQ("0", value("SELECT count(*) FROM targets"));

    Answer b;
    ASSERT_EQ(0, event(1, "10.0.0.1", "one.example", b)); // added: known and come online
    EXPECT_EQ(1, b.known);
    EXPECT_EQ(1, b.came_online);
    // A first address has no earlier one to differ from, so it is not reported as a change.
    EXPECT_EQ(0, b.ip_changed);
    EXPECT_EQ("rev-a", value("SELECT processor_revision FROM target_meta"));

    // The stored firmware version comes back; a new address is reported; a host name that is
    // not legal UTF-8 is stored up to its first illegal sequence.
    exec("INSERT INTO target_common_1_0 (target_id, firmware_version) SELECT target_id, '4.1.2' FROM targets");
    Answer c;
    // The byte 0xff cannot occur in UTF-8, so of this name only "two" is stored. The escape ends
    // at the dot, which is not a hex digit.
    ASSERT_EQ(0, event(0, "10.0.0.2", "two\xff.example", c));
    EXPECT_EQ(1, c.known);
    // The event that added the target already set it online, so this one brings no change.
    EXPECT_EQ(0, c.came_online);
    EXPECT_EQ(1, c.ip_changed);
    EXPECT_STREQ("4.1.2", c.firmware);
    EXPECT_EQ("10.0.0.2 two", value("SELECT ip_address || ' ' || fqdn FROM ip_addresses"));

    // A text that fills its whole field without its NUL is refused, not cut.
    char long_name[256];
    std::memset(long_name, 'n', sizeof long_name);
    Answer d;
    EXPECT_EQ(-501, event(0, "10.0.0.2", long_name, d));
    // The refusal comes before the known flag is written.
    EXPECT_EQ(9, d.known);
    // From here on the identity itself is overfull, and each later call through the lambda carries
    // it.
    std::memset(identity.tamsu_processor_rev, 'r', sizeof identity.tamsu_processor_rev);
    EXPECT_EQ(-501, event(0, "10.0.0.2", "two.example", d));
    // A missing argument gives -502 even though the identity is still overfull, so the null check
    // takes precedence over the length check.
    EXPECT_EQ(-502, event(0, nullptr, "two.example", d));
    EXPECT_EQ(-502, event(0, "10.0.0.2", nullptr, d));
    // Called directly because the lambda passes the address of identity every time and cannot pass
    // null.
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_received_dalo_event(
                        connection, &client, 0, "10.0.0.2", "x", &d.known, &d.came_online, &d.ip_changed, d.firmware,
                        nullptr));
}

TEST_F(TargetStatusTest, ReceivedEventWithoutRowFails)
{
    // The replacement keeps the argument types and the result columns, but WHERE false makes it
    // return no row. The statement itself therefore succeeds, and only the missing row can cause
    // the error.
    replace_function("set_target_received_dalo_event(integer, text, text, integer, text, text, text)",
                     "RETURNS TABLE (target_is_known smallint, came_online smallint, ip_address_changed smallint, "
                     "fw_version varchar) LANGUAGE sql AS $$ SELECT 1::smallint, 1::smallint, 1::smallint, "
                     "''::varchar WHERE false $$");
    auto identity = zeroed<valt_vorn_dalocl_provisioned_identity_params>();
    uint8_t known = 0, came_online = 0, ip_changed = 0;
    char firmware[256] = "";
    log_mark();
    // A missing row here is a fault and not an ordinary "not found": the code is -500 and a
    // message is logged, where -510 stays silent.
    EXPECT_EQ(-500, valt_vorn_core_database_set_target_received_dalo_event(connection, &client, 1, "10.0.0.1", "",
                                                                           &known, &came_online, &ip_changed,
                                                                           firmware, &identity));
    EXPECT_NE(std::string::npos,
              logged_since_mark().find("valt_vorn_core_database_set_target_received_dalo_event: "
                                       "vorn_core_database_set_target_received_dalo_event failed"));
}

} // namespace
} // namespace queue_ops_test
