// Event logs against the real schema: the maintenance due check and run, the next target to
// poll, its poll time, and the storing of the lines read from a device.
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_event_log.h"

namespace queue_ops_test {
namespace {

class EventLogTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        QueueOpsTest::SetUp();
        store(client);
        store(host);
    }
    valt_vorn_dalocl_event_log_params lines(std::initializer_list<const char *> texts)
    {
        auto log = zeroed<valt_vorn_dalocl_event_log_params>();
        for (const char *text : texts)
            std::snprintf(log.log_string_array[log.log_string_array_size++], 256, "%s", text);
        return log;
    }
    std::string stored()
    {
        std::vector<vorn_db_test::Row> rows;
        db.query("SELECT polled_at || ' ' || polled_index || ' ' || log_string FROM event_log "
                 "ORDER BY polled_index",
                 rows);
        std::string out;
        for (const auto &row : rows)
            out += row[0].value_or("<null>") + ";";
        return out;
    }
    int add(uint32_t first_index, const valt_vorn_dalocl_event_log_params &log)
    {
        return valt_vorn_core_database_add_event_log_strings(connection, &client, &polled_at, first_index, &log);
    }

    vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client-1");
    vorn_core_target_id host = target(1, "00:11:22:33:44:10", "host-1");
    vorn_core_timestamp polled_at{2010, 1, 31, 23, 59, 58};
};

TEST_F(EventLogTest, FlushIsDueOnceItsPeriodHasPassed)
{
    auto due = [&] {
        uint8_t value = 7;
        EXPECT_EQ(0, valt_vorn_core_database_get_event_log_flush_is_due(connection, &value));
        return value;
    };
    // Never run: due at every check.
    EXPECT_EQ(1, due());
    EXPECT_EQ(1, due());
    // The maintenance records its run: not due until the period (3600 s) has passed.
    ASSERT_EQ(0, valt_vorn_core_database_delete_expired_event_log_records(connection));
    EXPECT_EQ(0, due());
    exec("SELECT set_core_status_value('Database Manager', 'last_event_log_flush', "
         "CAST(utc_timestamp() - interval '3601 seconds' AS varchar(255)))");
    EXPECT_EQ(1, due());
    // Without a period in the section it is not due, and that is logged.
    exec("DELETE FROM core_configuration WHERE name = 'event_log_flush_period'");
    log_mark();
    EXPECT_EQ(0, due());
    EXPECT_NE(std::string::npos, logged_since_mark().find("vorn_core_database_get_event_log_flush_is_due"));
    EXPECT_EQ(-502, valt_vorn_core_database_get_event_log_flush_is_due(connection, nullptr));
}

TEST_F(EventLogTest, MaintenanceKeepsTheNewestRows)
{
    configure("Database Manager", "event_log_table_max_rows", "3");
    ASSERT_EQ(0, add(0, lines({"a", "b", "c", "d", "e"})));
    ASSERT_EQ(0, valt_vorn_core_database_delete_expired_event_log_records(connection));
    EXPECT_EQ("2010-01-31 23:59:58 2 c;2010-01-31 23:59:58 3 d;2010-01-31 23:59:58 4 e;", stored());
}

TEST_F(EventLogTest, LinesAreStoredWithTheirIndex)
{
    ASSERT_EQ(0, add(10, lines({"first", "second", "third"})));
    EXPECT_EQ("2010-01-31 23:59:58 10 first;2010-01-31 23:59:58 11 second;2010-01-31 23:59:58 12 third;", stored());

    // A count of 0, or one that reads as negative, stores nothing.
    exec("DELETE FROM event_log");
    auto log = lines({"x"});
    for (uint32_t count : {0u, 0xffffffffu}) {
        log.log_string_array_size = count;
        ASSERT_EQ(0, add(0, log));
    }
    EXPECT_EQ("", stored());

    // A count above the record's room stores its ten lines, no more.
    log = lines({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    log.log_string_array_size = 12;
    ASSERT_EQ(0, add(0, log));
    EXPECT_EQ("10", value("SELECT count(*) FROM event_log"));
    EXPECT_EQ("9", value("SELECT max(polled_index) FROM event_log"));

    // A line that is not legal UTF-8 is stored up to its first illegal sequence; a line that
    // fills its field without a NUL is refused before anything is stored.
    exec("DELETE FROM event_log");
    ASSERT_EQ(0, add(0, lines({"caf\xc3\xa9 \xc0\x80 tail"})));
    EXPECT_EQ("caf\xc3\xa9 ", value("SELECT log_string FROM event_log"));
    log = lines({"fits", "overruns"});
    std::memset(log.log_string_array[1], 'o', 256);
    EXPECT_EQ(-501, add(0, log));
    EXPECT_EQ("1", value("SELECT count(*) FROM event_log"));
    EXPECT_EQ(-502, valt_vorn_core_database_add_event_log_strings(connection, &client, nullptr, 0, &log));
}

TEST_F(EventLogTest, FailureOnALineKeepsTheLinesBefore)
{
    exec("ALTER TABLE event_log ADD CHECK (log_string <> 'refused')");
    log_mark();
    EXPECT_EQ(-500, add(0, lines({"kept", "refused", "never"})));
    EXPECT_EQ("2010-01-31 23:59:58 0 kept;", stored());
    EXPECT_NE(std::string::npos, logged_since_mark().find("valt_vorn_core_database_add_event_log_strings: "
                                                          "vorn_core_database_add_event_log_strings failed"));
}

TEST_F(EventLogTest, PollingQueue)
{
    auto next = [&](int32_t *mode = nullptr) {
        vorn_core_target_id t = zeroed<vorn_core_target_id>();
        int32_t filter = -1;
        int rc = valt_vorn_core_database_get_next_log_polling_target(connection, &t, &filter);
        if (mode)
            *mode = filter;
        return rc == 0 ? std::string(t.unique_id_string) + "/" + std::to_string(t.target_type) : std::to_string(rc);
    };
    log_mark();
    EXPECT_EQ("-510", next());
    EXPECT_EQ("", logged_since_mark());

    // Polled 2 and 3 hours ago (period 3600 s): the one polled longest ago first.
    exec("INSERT INTO log_polling (target_id, enabled, last_polled, dalo_event_log_filter_mode_type_id) "
         "SELECT target_id, 1, utc_timestamp() - CASE target_type_id WHEN 1 THEN interval '2 hours' "
         "ELSE interval '3 hours' END, target_type_id + 1 FROM targets");
    int32_t mode = -1;
    EXPECT_EQ("host-1/1", next(&mode));
    EXPECT_EQ(2, mode);
    ASSERT_EQ(0, valt_vorn_core_database_set_log_polled_time(connection, &host));
    EXPECT_EQ("client-1/0", next(&mode));
    EXPECT_EQ(1, mode);
    // Disabled: never offered, however long ago it was polled.
    exec("UPDATE log_polling SET enabled = 0 WHERE target_id = get_target_id(0, '00:11:22:33:44:01', 'client-1')");
    EXPECT_EQ("-510", next());
    // Not yet polled at all counts as due.
    exec("UPDATE log_polling SET enabled = 1, last_polled = NULL");
    EXPECT_NE("-510", next());
    // A target without a polling row is no failure.
    vorn_core_target_id unknown = target(0, "00:11:22:33:44:99", "nobody");
    EXPECT_EQ(0, valt_vorn_core_database_set_log_polled_time(connection, &unknown));
}

} // namespace
} // namespace queue_ops_test
