// The observer of what the layer has the database do: every statement with its parameters, in
// order, and the transactions' starts and ends; faithful enough that executing the record again on
// a raw connection writes the same rows, which is what the benchmarks' limits rely on.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "valt_vorn_core_database_store.h"
#include "valt_vorn_core_database_target_status.h"
#include "vorn_bench_sql.h"
#include "vorn_core_database_test.h"

namespace {

using namespace vorn_core_database_test;
using vorn_db_test::Param;

// One traced event, with its text and values copied out so that a test can compare them after the
// traced calls have returned.
struct seen {
    vorn_core_database_trace_event event;
    // Empty when the event came without a statement text.
    std::string sql;
    std::vector<std::string> values; // each parameter's bytes, "NULL" for SQL NULL
};

// Tracer callback that turns each bound parameter into text and appends the event to the vector
// passed as user. Types without a branch of their own appear as "?", so a test that expects their
// value fails visibly.
void collect(void *user, uint32_t, vorn_core_database_trace_event event, const char *sql,
             const vorn_core_database_traced_param *params, uint32_t count, uint64_t)
{
    seen s{event, sql ? sql : "", {}};
    for (uint32_t i = 0; i < count; ++i) {
        const vorn_core_database_traced_param &p = params[i];
        // NULL has to be tested first: the indicator is then a marker and not a length, and the
        // character branch would use it as a size. For character data the indicator must be the
        // byte count, since the text is copied by length and not up to a NUL.
        if (p.indicator == SQL_NULL_DATA)
            s.values.push_back("NULL");
        else if (p.c_type == SQL_C_CHAR)
            s.values.emplace_back(static_cast<const char *>(p.value), static_cast<size_t>(p.indicator));
        else if (p.c_type == SQL_C_SLONG)
            s.values.push_back(std::to_string(*static_cast<const int32_t *>(p.value)));
        else if (p.c_type == SQL_C_UTINYINT)
            s.values.push_back(std::to_string(*static_cast<const uint8_t *>(p.value)));
        else
            s.values.push_back("?");
    }
    // The cast holds only if the tracer was set with a pointer to a vector of seen, and that
    // vector must outlive the tracing.
    static_cast<std::vector<seen> *>(user)->push_back(s);
}

// Starts each test with one stored client target and no settings, and offers a snapshot of the
// client's rows that can be compared before and after a replay.
class DatabaseTrace : public started_test {
protected:
    void SetUp() override
    {
        started_test::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before the database is used.
        if (HasFatalFailure())
            return;
        sql("SELECT add_target(0, ?, ?, '')", {Param::of(client.mac_address), Param::of(client.unique_id_string)});
    }
    void TearDown() override
    {
        // Removed before the base teardown because a failed ASSERT can leave a test early with the
        // tracer still set, and its vector is a local of that test, already destroyed by now.
        vorn_core_database_set_tracer(nullptr, nullptr);
        started_test::TearDown();
    }

    // Every column but the row's own id and its parent's of the client's rows of a table, found by
    // the parent's finder.
    std::vector<std::string> rows_of(const std::string &table, const std::string &parent)
    {
        std::vector<vorn_db_test::Row> found;
        // Table and parent names are joined into the text because identifiers cannot be bound. For
        // target_common_1_0 with parent target, the query drops target_common_1_0_id and target_id
        // from the JSON and finds the parent with get_target_id. Ordering by row id makes the
        // lists comparable.
        EXPECT_EQ(SQL_SUCCESS, db.query("SELECT (to_jsonb(t) - '" + table + "_id' - '" + parent + "_id')::text FROM \"" +
                                            table + "\" t WHERE t." + parent + "_id = get_" + parent +
                                            "_id(0, ?, ?) ORDER BY t.\"" + table + "_id\"",
                                        {Param::of(client.mac_address), Param::of(client.unique_id_string)}, found))
            << db.diagnostics();
        std::vector<std::string> out;
        for (const vorn_db_test::Row &r : found)
            out.push_back(r[0].value_or("NULL"));
        return out;
    }
    std::map<std::string, std::vector<std::string>> settings()
    {
        // The snapshot covers what the recorded calls write: the common row, the monitors and the
        // online status. Monitor rows hang below target_client_1_0 and not below the target, hence
        // their different parent.
        return {{"target_common_1_0", rows_of("target_common_1_0", "target")},
                {"target_client_monitor_inventory", rows_of("target_client_monitor_inventory", "target_client_1_0")},
                {"online_status", {scalar("SELECT online_status::text FROM targets WHERE target_id = "
                                          "get_target_id(0, ?, ?)",
                                          {Param::of(client.mac_address), Param::of(client.unique_id_string)})}}};
    }

    // The type 0 must agree with the literal 0 in the SQL of this class.
    const vorn_core_target_id client = make_target(0, "00:16:3e:0a:0b:0c", "trace-client");
};

// Records a set of writes, snapshots the rows, removes them, replays the record and expects the
// same snapshot.
TEST_F(DatabaseTrace, ARecordedWriteExecutedAgainWritesTheSameRows)
{
    auto common = std::make_unique<dalo_1_0_common>();
    auto kind = std::make_unique<dalo_1_0_client>();
    // Fields not set below stay zero, so their texts are empty and their counts 0.
    std::memset(common.get(), 0, sizeof *common);
    std::memset(kind.get(), 0, sizeof *kind);
    std::snprintf(common->network_params.ip_address, sizeof common->network_params.ip_address, "10.1.2.3");
    std::snprintf(common->ntp_params.hostname, sizeof common->ntp_params.hostname, "ntp.example");
    common->ntp_params.port = 123;
    common->network_params.enable_dhcp = 1;
    common->network_params.bandwidth = 4000000000u; // above 2^31: bound as a bigint
    kind->inventory_params.monitor_attached_array_size = 2;
    for (int i = 0; i < 2; ++i) {
        kind->inventory_params.monitor_attached_array[i].port_num = static_cast<uint32_t>(i + 1);
        // The two names differ in their number, and the non-ASCII letter makes the comparison
        // cover text whose byte count exceeds its character count.
        std::snprintf(kind->inventory_params.monitor_attached_array[i].monitor.product_name,
                      sizeof kind->inventory_params.monitor_attached_array[i].monitor.product_name, "Bildschirm %d ü", i);
    }

    vorn_bench::sql_recording recording;
    // Started ahead of the transaction so that its beginning is part of the record.
    recording.start();
    ASSERT_EQ(0, valt_vorn_core_database_start_transaction(connection));
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_0(connection, &client, common.get()));
    ASSERT_EQ(0, valt_vorn_core_database_add_target_client_1_0(connection, &client, kind.get()));
    ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, &kind->inventory_params));
    ASSERT_EQ(0, valt_vorn_core_database_commit_transaction(connection));
    // Runs after the commit, so the record also holds a statement outside the transaction. It adds
    // to the statement count but not to the commits, which stay at 1.
    ASSERT_EQ(0, valt_vorn_core_database_set_target_status(connection, &client, 1, nullptr));
    recording.stop();
    EXPECT_EQ(5u, recording.statements()); // two version rows, two monitors, the status
    EXPECT_EQ(1u, recording.commits());

    const auto written = settings();
    ASSERT_EQ(1u, written.at("target_common_1_0").size());
    ASSERT_EQ(2u, written.at("target_client_monitor_inventory").size());
    // The row in targets has to survive this, because the record holds no statement that adds the
    // target and the replay must find it again.
    sql("SELECT delete_target_info(0, ?, ?)", {Param::of(client.mac_address), Param::of(client.unique_id_string)});
    sql("UPDATE targets SET online_status = 0 WHERE target_id = get_target_id(0, ?, ?)",
        {Param::of(client.mac_address), Param::of(client.unique_id_string)});
    // Proves that the rows really changed. Without it, the final comparison could pass even if the
    // replay wrote nothing.
    ASSERT_NE(written, settings());

    // Uses the test's own database handle and not the layer's connection, so the record must be
    // complete without help from the layer.
    const vorn_bench::sql_recording::replayed again = recording.replay(db.handle());
    EXPECT_EQ(0u, again.failed) << again.first_failure;
    EXPECT_EQ(5u, again.statements);
    EXPECT_EQ(1u, again.commits);
    const auto rewritten = settings();
    EXPECT_EQ(written, rewritten);
}

// Three calls in a transaction and one after it must give four events in call order. A fifth call,
// made once the tracer is removed, must add none.
TEST_F(DatabaseTrace, EventsComeInTheirOrderWithTheBoundValuesAndNoneWithoutAnObserver)
{
    std::vector<seen> events;
    vorn_core_database_set_tracer(collect, &events);
    ASSERT_EQ(0, valt_vorn_core_database_start_transaction(connection));
    ASSERT_EQ(0, valt_vorn_core_database_set_target_status(connection, &client, 1, nullptr));
    ASSERT_EQ(0, valt_vorn_core_database_rollback_transaction(connection));
    uint8_t known = 0;
    // Called for the statement it sends; the answer in known is not checked.
    ASSERT_EQ(0, valt_vorn_core_database_get_target_is_known(connection, &client, &known));
    vorn_core_database_set_tracer(nullptr, nullptr);
    // The same call without an observer; the count of exactly 4 below would be 5 if it were still
    // traced.
    ASSERT_EQ(0, valt_vorn_core_database_get_target_is_known(connection, &client, &known));

    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(VORN_CORE_DATABASE_TRACE_BEGIN, events[0].event);
    EXPECT_EQ(VORN_CORE_DATABASE_TRACE_STATEMENT, events[1].event);
    EXPECT_EQ(VORN_CORE_DATABASE_TRACE_ROLLBACK, events[2].event);
    EXPECT_EQ(VORN_CORE_DATABASE_TRACE_STATEMENT, events[3].event);
    // The text keeps its placeholders, with the values delivered separately: three that identify
    // the target and, for the setter, the status as the fourth.
    EXPECT_NE(std::string::npos, events[1].sql.find("set_target_status(?, ?, ?, ?)")) << events[1].sql;
    EXPECT_NE(std::string::npos, events[3].sql.find("get_target_id(?, ?, ?)")) << events[3].sql;
    for (const seen &s : {events[1], events[3]}) {
        // Must be fatal, because the range below takes three elements and would run past the end
        // of a shorter list.
        ASSERT_GE(s.values.size(), 3u) << s.sql;
        EXPECT_EQ((std::vector<std::string>{"0", client.mac_address, client.unique_id_string}),
                  std::vector<std::string>(s.values.begin(), s.values.begin() + 3));
    }
    EXPECT_EQ((std::vector<std::string>{"0", client.mac_address, client.unique_id_string, "1"}), events[1].values)
        << "the status written";
}

} // namespace
