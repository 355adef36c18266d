// The operations of configuration, time, target identity, addresses, monitoring, status values,
// core strings and due checks, and the conventions every operation shares: argument checks,
// multi-row reads in chained buffers, NULL columns, warnings counted as failures, diagnostics.
#include "vorn_core_database_test.h"

#include <cstring>
#include <functional>
#include <set>

namespace {

using namespace vorn_core_database_test;
using vorn_db_test::Param;

// Runs the layer's operations on the fixture's connection and compares what they return, store and
// log with what the test itself reads or writes through SQL. A typical test prepares rows, presets
// the outputs with values that cannot be right, calls the operation, then looks at the return
// code, the outputs and the log. The presets matter because some operations return 0 and leave an
// output alone when the database yields NULL. Lists come back as one array that the caller frees.
// Some tests replace a database function to force a certain answer, a notice or an error.
class DatabaseOperations : public started_test {
protected:
    void add_target(int32_t type, const std::string &mac, const std::string &uid)
    {
        sql("SELECT add_target(?, ?, ?, 'rev')", {Param::of(type), Param::of(mac), Param::of(uid)});
    }
    // Reads by manager name, while some operations write by manager id, so a mix-up between the
    // two shows up as a different value.
    std::string status(const std::string &manager, const std::string &name)
    {
        return scalar("SELECT get_core_status_value(?, ?)", {Param::of(manager), Param::of(name)});
    }
    // Rows of a section of a manager that has none in the seed.
    void fill_section(const std::string &manager, int rows)
    {
        // Clearing first lets a test call this again with another row count and get exactly that
        // many rows; a count of 0 just empties the section.
        sql("DELETE FROM core_configuration WHERE core_manager_id = core_manager_id_of(?)", {Param::of(manager)});
        // Names and values are numbered from 0: three rows are key0 to key2 with value0 to value2.
        for (int i = 0; i < rows; ++i)
            sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (core_manager_id_of(?), ?, ?)",
                {Param::of(manager), Param::of("key" + std::to_string(i)), Param::of("value" + std::to_string(i))});
    }
    // The statement entries of the test's connection that hold a handle.
    uint32_t statements_in_use()
    {
        // Walks the connection's linked list; in_use adds 1 for a held entry and 0 for a free one,
        // so a total of 0 means that every statement was given back.
        uint32_t n = 0;
        for (auto *s = connection->statements; s; s = s->next)
            n += s->in_use;
        return n;
    }
};

// Every wrapper: -501 for a null connection, -502 for a null pointer argument (-501 where the
// operation says so), before any statement is taken.
TEST_F(DatabaseOperations, ArgumentChecks)
{
    // The objects below are valid arguments for the table's calls, so the one null put into a call
    // is what the refusal has to be about.
    vorn_core_target_id t = make_target(0, "00:00:00:00:00:01", "u");
    valt_vorn_dalocl_provisioned_identity_params identity{};
    get_core_configuration_parameter_params query{};
    vorn_core_configuration_parameter *rows = nullptr;
    vorn_core_target_id *targets = nullptr;
    uint32_t count = 0, u32 = 0;
    uint8_t byte = 0;
    char text[256] = "";
    vorn_core_timestamp now{};
    using call = std::function<int(vorn_core_database_connection *)>;
    // The connection is a parameter of the lambdas, so one table serves for the run with null and
    // the run with the real connection. Rows without a second call belong to operations that take
    // no pointer besides the connection.
    struct {
        const char *name;
        call with_connection; // null connection: -501
        call with_null_pointer;
        int null_pointer_result;
    } cases[] = {
        {"keep alive", [&](auto *c) { return valt_vorn_core_database_connection_keep_alive(c); }, nullptr, 0},
        {"core tick", [&](auto *c) { return valt_vorn_core_database_set_core_tick(c); }, nullptr, 0},
        {"now", [&](auto *c) { return valt_vorn_core_database_get_now(c, &now); },
         [&](auto *c) { return valt_vorn_core_database_get_now(c, nullptr); }, VALT_ERR_NULL},
        {"one parameter",
         [&](auto *c) { return valt_vorn_core_database_get_core_configuration_parameter(c, &query, &rows, &count); },
         [&](auto *c) { return valt_vorn_core_database_get_core_configuration_parameter(c, &query, &rows, nullptr); },
         VALT_ERR_NULL},
        {"all parameters",
         [&](auto *c) { return valt_vorn_core_database_get_core_configuration_all_parameters(c, "x", &rows, &count); },
         [&](auto *c) { return valt_vorn_core_database_get_core_configuration_all_parameters(c, nullptr, &rows, &count); },
         VALT_ERR_NULL},
        {"is known", [&](auto *c) { return valt_vorn_core_database_get_target_is_known(c, &t, &byte); },
         [&](auto *c) { return valt_vorn_core_database_get_target_is_known(c, &t, nullptr); }, VALT_ERR_NULL},
        {"class type", [&](auto *c) { return valt_vorn_core_database_get_target_class_type(c, &t, &u32); },
         [&](auto *c) { return valt_vorn_core_database_get_target_class_type(c, nullptr, &u32); }, VALT_ERR_NULL},
        {"add target", [&](auto *c) { return valt_vorn_core_database_add_target(c, &t, &identity); },
         [&](auto *c) { return valt_vorn_core_database_add_target(c, &t, nullptr); }, VALT_ERR_NULL},
        {"last updated", [&](auto *c) { return valt_vorn_core_database_set_target_last_updated(c, &t); },
         [&](auto *c) { return valt_vorn_core_database_set_target_last_updated(c, nullptr); }, VALT_ERR_NULL},
        {"reboot required", [&](auto *c) { return valt_vorn_core_database_set_target_reboot_required(c, &t, 1); },
         [&](auto *c) { return valt_vorn_core_database_set_target_reboot_required(c, nullptr, 1); }, VALT_ERR_NULL},
        {"delete info", [&](auto *c) { return valt_vorn_core_database_delete_target_info(c, &t); },
         [&](auto *c) { return valt_vorn_core_database_delete_target_info(c, nullptr); }, VALT_ERR_NULL},
        {"set address", [&](auto *c) { return valt_vorn_core_database_set_target_ip_address(c, &t, text, text); },
         [&](auto *c) { return valt_vorn_core_database_set_target_ip_address(c, &t, text, nullptr); }, VALT_ERR_NULL},
        {"get address", [&](auto *c) { return valt_vorn_core_database_get_target_ip_address(c, &t, text, text); },
         [&](auto *c) { return valt_vorn_core_database_get_target_ip_address(c, &t, nullptr, text); }, VALT_ERR_NULL},
        {"by type", [&](auto *c) { return valt_vorn_core_database_get_targets_by_type(c, 0, &targets, &count); },
         [&](auto *c) { return valt_vorn_core_database_get_targets_by_type(c, 0, nullptr, &count); }, VALT_ERR_NULL},
        {"attributes", [&](auto *c) { return valt_vorn_core_database_set_target_discovery_attributes(c, &t, text); },
         [&](auto *c) { return valt_vorn_core_database_set_target_discovery_attributes(c, &t, nullptr); },
         VALT_ERR_NULL},
        {"active list",
         [&](auto *c) { return valt_vorn_core_database_get_targets_under_tamsu_active_monitoring(c, &targets, &count); },
         [&](auto *c) { return valt_vorn_core_database_get_targets_under_tamsu_active_monitoring(c, &targets, nullptr); },
         VALT_ERR_NULL},
        {"passive list",
         [&](auto *c) { return valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring(c, &targets, &count); },
         [&](auto *c) { return valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring(c, nullptr, &count); },
         VALT_ERR_NULL},
        {"period changed",
         [&](auto *c) { return valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(c, &byte); },
         [&](auto *c) { return valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(c, nullptr); },
         VALT_ERR_NULL},
        {"period", [&](auto *c) { return valt_vorn_core_database_get_tamsu_active_monitoring_period(c, &u32); },
         [&](auto *c) { return valt_vorn_core_database_get_tamsu_active_monitoring_period(c, nullptr); },
         VALT_ERR_NULL},
        {"clear period changed",
         [&](auto *c) { return valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(c); }, nullptr,
         0},
        {"initial settings",
         [&](auto *c) { return valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings(c); }, nullptr, 0},
        {"string for target", [&](auto *c) { return valt_vorn_core_database_get_core_string_for_target(c, &t, 2, text); },
         [&](auto *c) { return valt_vorn_core_database_get_core_string_for_target(c, nullptr, 2, text); },
         VALT_ERR_NULL},
        {"default string", [&](auto *c) { return valt_vorn_core_database_get_core_string_default_language(c, 2, text); },
         [&](auto *c) { return valt_vorn_core_database_get_core_string_default_language(c, 2, nullptr); },
         VALT_ERR_NULL},
        {"slp due", [&](auto *c) { return valt_vorn_core_database_get_slp_discovery_is_due(c, &byte); },
         [&](auto *c) { return valt_vorn_core_database_get_slp_discovery_is_due(c, nullptr); }, VALT_ERR_NULL},
        {"dns srv due", [&](auto *c) { return valt_vorn_core_database_get_dns_srv_update_is_due(c, &byte); },
         [&](auto *c) { return valt_vorn_core_database_get_dns_srv_update_is_due(c, nullptr); }, VALT_ERR_NULL},
        {"dalo due", [&](auto *c) { return valt_vorn_core_database_get_dalo_flush_is_due(c, &byte); },
         [&](auto *c) { return valt_vorn_core_database_get_dalo_flush_is_due(c, nullptr); }, VALT_ERR_NULL},
        {"slp complete", [&](auto *c) { return valt_vorn_core_database_set_slp_discovery_complete(c); }, nullptr, 0},
        {"dns srv complete", [&](auto *c) { return valt_vorn_core_database_set_dns_srv_update_complete(c); }, nullptr,
         0},
        {"status value", [&](auto *c) { return valt_vorn_core_database_set_core_status_value(c, 14, "a", "b"); },
         [&](auto *c) { return valt_vorn_core_database_set_core_status_value(c, 14, "a", nullptr); }, VALT_ERR_NULL},
        {"clear scan", [&](auto *c) { return valt_vorn_core_database_clear_ip_address_scan_params(c); }, nullptr, 0},
        {"scan params", [&](auto *c) { return valt_vorn_core_database_set_ip_address_scan_params(c, "a", "b"); },
         [&](auto *c) { return valt_vorn_core_database_set_ip_address_scan_params(c, "a", nullptr); },
         VALT_ERR_INVALID},
        {"scan progress", [&](auto *c) { return valt_vorn_core_database_set_ip_address_scan_progress(c, 1, 0, "a"); },
         [&](auto *c) { return valt_vorn_core_database_set_ip_address_scan_progress(c, 1, 0, nullptr); },
         VALT_ERR_INVALID},
    };
    // The mark that the refused calls must not move.
    uint32_t made = connection->statement_count;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.with_connection(nullptr), VALT_ERR_INVALID);
        // An empty std::function tests false; calling it would throw.
        if (c.with_null_pointer) {
            EXPECT_EQ(c.with_null_pointer(connection), c.null_pointer_result);
        }
    }
    EXPECT_EQ(connection->statement_count, made) << "no statement was taken";
    EXPECT_EQ(valt_vorn_core_database_set_core_status_value(connection, 16, "a", "b"), VALT_ERR_INVALID)
        << "manager ids end at 15";
    // The same target and identity as in the table, now with nothing null, are accepted, so the
    // arguments themselves were not what caused the refusals.
    EXPECT_EQ(valt_vorn_core_database_add_target(connection, &t, &identity), 0);
    vorn_core_target_id no_mac = make_target(0, "", "u");
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_add_target(connection, &no_mac, &identity), VALT_ERR_INVALID);
    // VALT_ERR_INVALID is also the code for a null connection, so the log line is what identifies
    // the cause.
    EXPECT_TRUE(log.contains("valt_vorn_core_database_add_target: called with empty MAC address"));
    // The one additional entry comes from the accepted add_target above.
    EXPECT_EQ(connection->statement_count, made + 1) << "the empty MAC address took no statement";
}

// The section read fetches ten rows at a time into a chain of buffers and returns one array in
// the database's order; an empty section is -510 and leaves the caller's pointer alone.
TEST_F(DatabaseOperations, SectionReadAcrossFetchBuffers)
{
    // Sizes chosen around the ten-row buffer: none, one, exactly one full buffer, then 23 and 25,
    // which reach into a third one (10 + 10 + 3 and 10 + 10 + 5).
    for (int n : {0, 1, 10, 23, 25}) {
        SCOPED_TRACE(n);
        fill_section("Peering Manager", n);
        std::vector<vorn_db_test::Row> expected;
        // There is no ORDER BY, so the order is whatever the database gives. Reading the rows
        // through the test's own connection supplies the order that the returned array is compared
        // with.
        db.query("SELECT \"core_configuration\".\"name\", \"core_configuration\".\"value\" FROM "
                 "\"core_configuration\", \"core_managers\" WHERE \"core_managers\".\"core_manager_id\" = "
                 "\"core_configuration\".\"core_manager_id\" AND \"core_managers\".\"name\" = 'Peering Manager'",
                 expected);
        // Pointing rows at a real object lets the empty case prove that the pointer was not
        // touched; a null start value could not be told from a reset to null.
        vorn_core_configuration_parameter sentinel{}, *rows = &sentinel;
        // Unlike rows, the count has to be overwritten even for an empty section, so it starts at
        // a number that no case expects.
        uint32_t count = 77;
        int rc = valt_vorn_core_database_get_core_configuration_all_parameters(connection, "Peering Manager", &rows,
                                                                               &count);
        if (n == 0) {
            EXPECT_EQ(rc, VALT_ERR_NOT_FOUND);
            EXPECT_EQ(rows, &sentinel);
            EXPECT_EQ(count, 0u) << "an empty section has no rows to walk";
            continue;
        }
        ASSERT_EQ(rc, 0);
        // Asserted, because the loop below indexes the array up to n.
        ASSERT_EQ(count, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].parameter_name, *expected[i][0]);
            EXPECT_EQ(rows[i].parameter_value, *expected[i][1]);
        }
        // The array belongs to the caller. One free releases all rows, however many fetch buffers
        // they passed through.
        valt_rtos_mem_free(rows);
    }
    // Checked after the loop, so the path that found an empty section has to have given its
    // statement back too.
    EXPECT_EQ(statements_in_use(), 0u);
}

TEST_F(DatabaseOperations, SingleParameterRead)
{
    fill_section("Peering Manager", 3);
    // A second row named key1 for the same manager: the count of 2 expected below shows that id 4
    // is the Peering Manager.
    sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (4, 'key1', 'again')");
    get_core_configuration_parameter_params query{};
    std::snprintf(query.manager_name, sizeof query.manager_name, "Peering Manager");
    // A missing key is a plain failure here and is logged, whereas the read of a whole section
    // answers VALT_ERR_NOT_FOUND when it has no rows.
    struct {
        const char *key;
        uint32_t count; // 0: -500
    } cases[] = {{"key0", 1}, {"key1", 2}, {"nokey", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        std::snprintf(query.parameter_name, sizeof query.parameter_name, "%s", c.key);
        vorn_core_configuration_parameter *rows = nullptr;
        uint32_t count = 0;
        log.clear();
        int rc = valt_vorn_core_database_get_core_configuration_parameter(connection, &query, &rows, &count);
        if (c.count == 0) {
            EXPECT_EQ(rc, VALT_ERR_FAILURE);
            EXPECT_TRUE(log.contains("valt_vorn_core_database_get_core_configuration_parameter: "
                                     "vorn_core_database_get_core_configuration_parameter failed"));
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(count, c.count);
        // The order of the two key1 rows is not fixed, but both carry that name, so checking the
        // first row holds either way.
        EXPECT_STREQ(rows[0].parameter_name, c.key);
        valt_rtos_mem_free(rows);
    }
}

// A 255-character key fits its field whole (its fetch buffer is the whole field).
TEST_F(DatabaseOperations, LongestKeyAndValueComeBackWhole)
{
    // Makes room for 255 characters in the test's database, whatever width the column had.
    sql("ALTER TABLE core_configuration ALTER COLUMN name TYPE varchar(255)");
    // Only empties the section, which leaves the long key as its single row.
    fill_section("Peering Manager", 0);
    std::string key(255, 'k'), value(255, 'v');
    sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES (4, ?, ?)",
        {Param::of(key), Param::of(value)});
    vorn_core_configuration_parameter *rows = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(valt_vorn_core_database_get_core_configuration_all_parameters(connection, "Peering Manager", &rows,
                                                                            &count),
              0);
    ASSERT_EQ(count, 1u);
    // Compared as whole strings, so a key cut by one character, to 254, would fail. With its
    // terminator the full key takes 256 bytes.
    EXPECT_EQ(rows[0].parameter_name, key);
    EXPECT_EQ(rows[0].parameter_value, value);
    valt_rtos_mem_free(rows);
}

TEST_F(DatabaseOperations, TimeAndCoreTickComeFromTheDatabase)
{
    vorn_core_timestamp t{2010, 1, 31, 23, 59, 58};
    SQL_TIMESTAMP_STRUCT odbc{};
    vorn_core_database_time_to_timestamp(&t, &odbc);
    EXPECT_EQ(odbc.fraction, 0u);
    // Just under a whole second, in nanoseconds. The way back has to drop it and give 58 seconds
    // again, where rounding would give 59.
    odbc.fraction = 999999999;
    vorn_core_timestamp back{};
    vorn_core_database_timestamp_to_time(&odbc, &back);
    // One comparison covers all fields of the round trip.
    EXPECT_EQ(std::memcmp(&t, &back, sizeof t), 0);

    vorn_core_timestamp now{};
    ASSERT_EQ(valt_vorn_core_database_get_now(connection, &now), 0);
    char text[32];
    // Zero-padded into the form that the cast to timestamp below reads, such as 2010-01-31
    // 23:59:58.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    // abs() lets the time lie on either side of the server's UTC clock. Thirty seconds leave room
    // for a slow run but not for local time taken as UTC in a zone with an offset.
    EXPECT_EQ(scalar("SELECT abs(extract(epoch FROM utc_timestamp() - CAST(? AS timestamp))) < 30",
                     {Param::of(text)}),
              "1")
        << text;

    ASSERT_EQ(valt_vorn_core_database_set_core_tick(connection), 0);
    // The tick is kept as text in a status value, so it is read back by name and cast before it
    // can be compared.
    std::string tick = status("System Manager", "core_tick");
    EXPECT_EQ(scalar("SELECT abs(extract(epoch FROM utc_timestamp() - CAST(? AS timestamp))) < 30",
                     {Param::of(tick)}),
              "1")
        << tick;
}

TEST_F(DatabaseOperations, TargetIdentity)
{
    valt_vorn_dalocl_provisioned_identity_params identity{};
    std::snprintf(identity.tamsu_processor_rev, sizeof identity.tamsu_processor_rev, "rev-7");
    vorn_core_target_id t = make_target(1, "00:11:22:33:44:55", "unit-1");
    ASSERT_EQ(valt_vorn_core_database_add_target(connection, &t, &identity), 0);
    // The stored target and three neighbours that differ from it in a single part: the type, the
    // last digit of the MAC address, the unique id. A lookup that ignored one of the parts would
    // report a neighbour as known.
    struct {
        vorn_core_target_id id;
        uint8_t known;
    } cases[] = {
        {t, 1},
        {make_target(0, "00:11:22:33:44:55", "unit-1"), 0},
        {make_target(1, "00:11:22:33:44:56", "unit-1"), 0},
        {make_target(1, "00:11:22:33:44:55", "unit-2"), 0},
    };
    for (const auto &c : cases) {
        // 9 is neither answer, so a call that returns 0 without writing the output is noticed.
        uint8_t known = 9;
        EXPECT_EQ(valt_vorn_core_database_get_target_is_known(connection, &c.id, &known), 0);
        EXPECT_EQ(known, c.known) << c.id.target_type << " " << c.id.mac_address << " " << c.id.unique_id_string;
    }
    // An SQL expression, not a number: it is spliced into the queries below, and the database
    // turns the identity into the row's id.
    const std::string id = "get_target_id(1, '00:11:22:33:44:55', 'unit-1')";
    // Going 1, 0, 1 makes the second and third calls change what is stored, so both clearing and
    // setting are seen to work.
    for (uint8_t flag : {1, 0, 1}) {
        EXPECT_EQ(valt_vorn_core_database_set_target_reboot_required(connection, &t, flag), 0);
        EXPECT_EQ(scalar("SELECT reboot_required FROM targets WHERE target_id = " + id), std::to_string(flag));
    }
    EXPECT_EQ(valt_vorn_core_database_set_target_last_updated(connection, &t), 0);
    EXPECT_EQ(scalar("SELECT last_updated IS NOT NULL FROM targets WHERE target_id = " + id), "1");
    // Leaves the target itself in place: the replaced function further down still finds its id and
    // answers 2, not NULL.
    EXPECT_EQ(valt_vorn_core_database_delete_target_info(connection, &t), 0);

    uint32_t class_type = 4242;
    // The call succeeds for an unknown target too, so the return code does not tell a caller that
    // nothing was written. Callers have to preset the output to notice it.
    EXPECT_EQ(valt_vorn_core_database_get_target_class_type(connection, &cases[1].id, &class_type), 0);
    EXPECT_EQ(class_type, 4242u) << "an unknown target leaves the output";
    // Gives a known target a fixed class type to return, while an unknown one still yields NULL.
    // The operation picks up the replacement because it calls the function by name.
    sql("CREATE OR REPLACE FUNCTION get_target_class_type(target_type integer, mac text, unique_id text) "
        "RETURNS integer LANGUAGE sql AS $$ SELECT CASE WHEN get_target_id(target_type, mac, unique_id) IS NULL "
        "THEN NULL ELSE 2 END $$");
    EXPECT_EQ(valt_vorn_core_database_get_target_class_type(connection, &t, &class_type), 0);
    EXPECT_EQ(class_type, 2u);
}

// A device text that is not legal UTF-8 is cut before its first bad sequence, so the database
// takes it (and finds it again).
TEST_F(DatabaseOperations, DeviceTextsAreCutAtIllegalUtf8)
{
    valt_vorn_dalocl_provisioned_identity_params identity{};
    // C3 A9 is a legal two-byte letter and does not end the text; C0 80 is an overlong form that
    // UTF-8 forbids, so the cut comes right after the v.
    std::snprintf(identity.tamsu_processor_rev, sizeof identity.tamsu_processor_rev, "r\xc3\xa9v\xc0\x80tail");
    // FF cannot occur in UTF-8, so of this id the five bytes before it are stored: three letters
    // and the two-byte one.
    vorn_core_target_id t = make_target(0, "00:11:22:33:44:77", "caf\xc3\xa9\xff-x");
    ASSERT_EQ(valt_vorn_core_database_add_target(connection, &t, &identity), 0);
    EXPECT_EQ(scalar("SELECT unique_id_string FROM targets WHERE mac_address = '00:11:22:33:44:77'"),
              "caf\xc3\xa9");
    uint8_t known = 0;
    // The target still holds the uncut text. It is found because the lookup cuts the id at the
    // same place as the insert did.
    ASSERT_EQ(valt_vorn_core_database_get_target_is_known(connection, &t, &known), 0);
    EXPECT_EQ(known, 1);
    // ED A0 80 would encode a surrogate, which UTF-8 excludes, so the host name ends before it.
    char address[256] = "10.0.0.1", host[256] = "host\xed\xa0\x80name";
    ASSERT_EQ(valt_vorn_core_database_set_target_ip_address(connection, &t, address, host), 0);
    char ip[256] = "", fqdn[256] = "";
    ASSERT_EQ(valt_vorn_core_database_get_target_ip_address(connection, &t, ip, fqdn), 0);
    EXPECT_STREQ(fqdn, "host");
}

TEST_F(DatabaseOperations, AddressesAndTargetLists)
{
    vorn_core_target_id t = make_target(0, "00:00:00:00:00:01", "client");
    // Added through SQL, so the first read meets a target that exists but has no address yet.
    add_target(0, t.mac_address, t.unique_id_string);
    char ip[256] = "unchanged", fqdn[256] = "unchanged";
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_get_target_ip_address(connection, &t, ip, fqdn), VALT_ERR_NOT_FOUND);
    EXPECT_TRUE(log.records().empty()) << "-510 is not logged";
    EXPECT_STREQ(ip, "unchanged");
    // Two addresses in turn for one target: the read has to return the later one together with the
    // host name that was set with it.
    for (const char *address : {"10.0.0.1", "10.0.0.2"}) {
        char a[256], h[256];
        std::snprintf(a, sizeof a, "%s", address);
        std::snprintf(h, sizeof h, "host-%s", address);
        ASSERT_EQ(valt_vorn_core_database_set_target_ip_address(connection, &t, a, h), 0);
    }
    ASSERT_EQ(valt_vorn_core_database_get_target_ip_address(connection, &t, ip, fqdn), 0);
    EXPECT_STREQ(ip, "10.0.0.2");
    EXPECT_STREQ(fqdn, "host-10.0.0.2");
    sql("UPDATE ip_addresses SET fqdn = NULL");
    // Refilled, because the read above left a real host name in the buffer.
    std::snprintf(fqdn, sizeof fqdn, "kept");
    ASSERT_EQ(valt_vorn_core_database_get_target_ip_address(connection, &t, ip, fqdn), 0);
    EXPECT_STREQ(fqdn, "kept") << "a NULL host name leaves the buffer";

    // hosts: none, then a list that needs 1, 2 and 3 fetches of 20
    vorn_core_target_id *targets = nullptr;
    uint32_t count = 7;
    // The client added above has type 0, so a list of type 1 is still empty and must not pick it
    // up.
    EXPECT_EQ(valt_vorn_core_database_get_targets_by_type(connection, 1, &targets, &count), VALT_ERR_NOT_FOUND);
    EXPECT_EQ(targets, nullptr);
    EXPECT_EQ(count, 0u) << "no rows: the caller's count is 0";
    // Lives outside the loop, so a pass adds only what is lacking to its total: 19 targets, then
    // 1, then 25.
    int stored = 0;
    for (int total : {19, 20, 45}) {
        SCOPED_TRACE(total);
        for (; stored < total; ++stored) {
            // Seventeen characters and the terminator. The highest number used is 44, or 2c, so
            // two hexadecimal digits are enough.
            char mac[18];
            std::snprintf(mac, sizeof mac, "00:00:00:00:01:%02x", stored);
            add_target(1, mac, "host-" + std::to_string(stored));
        }
        ASSERT_EQ(valt_vorn_core_database_get_targets_by_type(connection, 1, &targets, &count), 0);
        ASSERT_EQ(count, static_cast<uint32_t>(total));
        // A set drops repeats: if a row were copied twice where one buffer ends and the next
        // begins, the set would be smaller than count.
        std::set<std::string> seen;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(targets[i].target_type, 1);
            seen.insert(std::string(targets[i].mac_address) + "/" + targets[i].unique_id_string);
        }
        EXPECT_EQ(seen.size(), count);
        EXPECT_EQ(seen.count("00:00:00:00:01:00/host-0"), 1u);
        valt_rtos_mem_free(targets);
        targets = nullptr;
    }
}

TEST_F(DatabaseOperations, MonitoringLists)
{
    // A monitoring_status of 1 puts a target on a list, and monitoring_type then chooses which: 1
    // for active, 0 for passive. The two rows with status 0 show that the type alone is not
    // enough.
    struct {
        const char *mac;
        int status, type;
        bool active, passive;
    } members[] = {
        {"00:00:00:00:02:01", 0, 1, false, false},
        {"00:00:00:00:02:02", 1, 1, true, false},
        {"00:00:00:00:02:03", 1, 0, false, true},
        {"00:00:00:00:02:04", 0, 0, false, false},
    };
    for (const auto &m : members) {
        add_target(0, m.mac, "mon");
        sql("INSERT INTO tamsu_monitor_pool_group_assignments (target_id, monitoring_status, monitoring_type) "
            "VALUES (get_target_id(0, ?, 'mon'), ?, ?)",
            {Param::of(m.mac), Param::of(m.status), Param::of(m.type)});
    }
    // Collects the MAC addresses of either list and hands back the operation's own code. Nothing
    // is added to the set unless that code is 0.
    auto list = [&](bool active, std::set<std::string> &macs) {
        vorn_core_target_id *targets = nullptr;
        uint32_t count = 0;
        int rc = active ? valt_vorn_core_database_get_targets_under_tamsu_active_monitoring(connection, &targets, &count)
                        : valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring(connection, &targets,
                                                                                             &count);
        for (uint32_t i = 0; rc == 0 && i < count; ++i)
            macs.insert(targets[i].mac_address);
        valt_rtos_mem_free(targets);
        return rc;
    };
    // The active set is passed to three calls. The two that find nothing leave it empty, so in the
    // end it holds the rows of the last call alone.
    std::set<std::string> active, passive;
    EXPECT_EQ(list(true, active), VALT_ERR_NOT_FOUND) << "switch status not set";
    sql("SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_switch_status', '0')");
    EXPECT_EQ(list(true, active), VALT_ERR_NOT_FOUND) << "switch status 0";
    sql("SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_switch_status', '1')");
    // The active member was in the table during both empty answers above, so it is the switch, now
    // 1, that lets it through.
    ASSERT_EQ(list(true, active), 0);
    ASSERT_EQ(list(false, passive), 0);
    for (const auto &m : members) {
        // Both presence and absence are checked for each member, so a target on the wrong list
        // fails just as a missing one does.
        EXPECT_EQ(active.count(m.mac), m.active ? 1u : 0u) << m.mac;
        EXPECT_EQ(passive.count(m.mac), m.passive ? 1u : 0u) << m.mac;
    }
    // The calls that found nothing have to have released their statements as well.
    EXPECT_EQ(statements_in_use(), 0u);
}

TEST_F(DatabaseOperations, MonitoringSettings)
{
    // Start values that differ from what the test expects to read, so an untouched output can be
    // told from a written one.
    uint8_t changed = 7;
    uint32_t period = 7;
    EXPECT_EQ(valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(connection, &changed), 0)
        << "a NULL value is a row";
    EXPECT_EQ(changed, 7) << "and leaves the output";
    // three statements on one handle
    ASSERT_EQ(valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings(connection), 0);
    // The initial settings are a cleared change flag, a switch that is off and a period of 30, all
    // kept as text.
    EXPECT_EQ(status("TAMSU Monitoring Manager", "active_monitoring_period_changed"), "0");
    EXPECT_EQ(status("TAMSU Monitoring Manager", "active_monitoring_switch"), "0");
    EXPECT_EQ(status("TAMSU Monitoring Manager", "active_monitoring_period"), "30");
    // The stored text "30" has to arrive as a number.
    ASSERT_EQ(valt_vorn_core_database_get_tamsu_active_monitoring_period(connection, &period), 0);
    EXPECT_EQ(period, 30u);
    sql("SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period_changed', '1')");
    ASSERT_EQ(valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(connection, &changed), 0);
    EXPECT_EQ(changed, 1);
    // The flag was just read as 1, so the 0 that follows can only come from this call.
    ASSERT_EQ(valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(connection), 0);
    ASSERT_EQ(valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(connection, &changed), 0);
    EXPECT_EQ(changed, 0);
}

TEST_F(DatabaseOperations, CoreStrings)
{
    vorn_core_target_id t = make_target(0, "00:00:00:00:03:01", "strings");
    add_target(0, t.mac_address, t.unique_id_string);
    // Gives string 2 a text in language 2. String 3 gets none in that language, which a check
    // further down relies on.
    sql("INSERT INTO core_strings (string_id, dalo_language_type_id, value) VALUES (2, 2, 'auf Deutsch')");
    char text[256] = "unchanged";
    // The language comes from the target's settings row. Without such a row the operation does not
    // fall back on the default language.
    EXPECT_EQ(valt_vorn_core_database_get_core_string_for_target(connection, &t, 2, text), VALT_ERR_NOT_FOUND)
        << "no settings row";
    EXPECT_STREQ(text, "unchanged");
    // Sets the target's language to 2, which makes the same call succeed.
    sql("INSERT INTO target_common_1_0 (target_id, \"enum-lang-dalo_language_type_id\") VALUES "
        "(get_target_id(0, '00:00:00:00:03:01', 'strings'), 2)");
    ASSERT_EQ(valt_vorn_core_database_get_core_string_for_target(connection, &t, 2, text), 0);
    EXPECT_STREQ(text, "auf Deutsch");
    // Not found in the target's language, although the default language has this string, as the
    // next call shows. A caller that wants the fallback has to make the second call itself.
    EXPECT_EQ(valt_vorn_core_database_get_core_string_for_target(connection, &t, 3, text), VALT_ERR_NOT_FOUND);
    ASSERT_EQ(valt_vorn_core_database_get_core_string_default_language(connection, 3, text), 0);
    // Language 1 is the default. The text is compared with the stored row and not with a literal,
    // so the wording in the seed may change without breaking the test.
    EXPECT_EQ(text, scalar("SELECT value FROM core_strings WHERE string_id = 3 AND dalo_language_type_id = 1"));
    EXPECT_EQ(valt_vorn_core_database_get_core_string_default_language(connection, 99, text), VALT_ERR_NOT_FOUND);
}

TEST_F(DatabaseOperations, DueChecks)
{
    // Takes any of the due checks, as they share one signature. The start value 9 is neither
    // answer, so a check that left its output alone would fail the caller's comparison.
    auto due = [&](int (*check)(vorn_core_database_connection *, uint8_t *)) {
        uint8_t value = 9;
        EXPECT_EQ(check(connection, &value), 0);
        return static_cast<int>(value);
    };
    // An UPDATE changes only a key that the section already has; it would not create a missing
    // one.
    auto set_config = [&](const char *manager, const char *key, const char *value) {
        sql("UPDATE core_configuration SET value = ? WHERE core_manager_id = core_manager_id_of(?) AND name = ?",
            {Param::of(value), Param::of(manager), Param::of(key)});
    };
    // Records a last run the given number of seconds back on the database's own UTC clock, so the
    // clock of the test machine plays no part.
    auto set_last = [&](const char *manager, const char *name, int seconds_ago) {
        sql("SELECT set_core_status_value(?, ?, CAST(utc_timestamp() - make_interval(secs => ?) AS varchar(255)))",
            {Param::of(manager), Param::of(name), Param::of(seconds_ago)});
    };
    auto *slp = valt_vorn_core_database_get_slp_discovery_is_due;
    auto *dns = valt_vorn_core_database_get_dns_srv_update_is_due;
    EXPECT_EQ(due(slp), 1) << "never ran";
    // Records a run as of now, which turns the answer to not due at once.
    ASSERT_EQ(valt_vorn_core_database_set_slp_discovery_complete(connection), 0);
    EXPECT_EQ(due(slp), 0);
    // One hour and one second back, just past the period in force.
    set_last("SLP Manager", "last_slp_discovery", 3601);
    EXPECT_EQ(due(slp), 1);
    // The last run is still overdue from the step above, so the 0 that follows comes from the
    // switch and not from the time.
    set_config("SLP Manager", "slp_discovery_enabled", "0");
    EXPECT_EQ(due(slp), 0) << "disabled";

    EXPECT_EQ(due(dns), 1);
    ASSERT_EQ(valt_vorn_core_database_set_dns_srv_update_complete(connection), 0);
    EXPECT_EQ(due(dns), 0);
    set_config("DNS SRV Manager", "dns_srv_update_period", "100");
    // With a period of 100, an age of 100 seconds is not yet due and 101 is: the period has to be
    // exceeded, not just reached.
    set_last("DNS SRV Manager", "last_dns_srv_update", 100);
    EXPECT_EQ(due(dns), 0) << "exactly the period";
    set_last("DNS SRV Manager", "last_dns_srv_update", 101);
    EXPECT_EQ(due(dns), 1);

    // a period missing from the configuration: not due, and said so
    sql("DELETE FROM core_configuration WHERE name = 'dns_srv_update_period'");
    log.clear();
    // The last run is still more than 100 seconds back and was due a moment ago, so the missing
    // period alone turns the answer to 0.
    EXPECT_EQ(due(dns), 0);
    auto said = log.matching("vorn_core_database_get_dns_srv_update_is_due: period not configured, not due");
    // The operation itself returns 0, which the helper checks, so this single record at failure
    // level is how the missing setting is noticed.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, VALT_LOG_FAILURE);
    // A last run in 2001 would be overdue by any ordinary period, which leaves the missing period
    // as the reason for the 0.
    sql("SELECT set_core_status_value('Database Manager', 'last_dalo_flush', '2001-01-01 00:00:00')");
    EXPECT_EQ(due(valt_vorn_core_database_get_dalo_flush_is_due), 0) << "its period is never configured";
}

TEST_F(DatabaseOperations, StatusValuesAndScanProgress)
{
    // Written under manager id 14 and read back under the name DNS SRV Manager, which shows that
    // the two mean the same manager.
    ASSERT_EQ(valt_vorn_core_database_set_core_status_value(connection, 14, "dns_srv_tamsu_tool", "tool.example"), 0);
    EXPECT_EQ(status("DNS SRV Manager", "dns_srv_tamsu_tool"), "tool.example");
    ASSERT_EQ(valt_vorn_core_database_set_core_status_value(connection, 14, "dns_srv_tamsu_tool", ""), 0);
    EXPECT_EQ(status("DNS SRV Manager", "dns_srv_tamsu_tool"), "");

    // Splits a status value at its semicolons and keeps empty pieces. What follows the last
    // semicolon is added after the loop, so two semicolons give three parts and a value without
    // any gives one.
    auto parts = [](const std::string &value) {
        std::vector<std::string> out;
        size_t start = 0;
        // The condition both searches and stores the position found; the step then moves start
        // past that semicolon.
        for (size_t at; (at = value.find(';', start)) != std::string::npos; start = at + 1)
            out.push_back(value.substr(start, at - start));
        out.push_back(value.substr(start));
        return out;
    };
    // True for a time within 30 seconds of the database's UTC clock, on either side.
    auto recent = [&](const std::string &time) {
        return scalar("SELECT abs(extract(epoch FROM utc_timestamp() - CAST(? AS timestamp))) < 30",
                      {Param::of(time)}) == "1";
    };
    ASSERT_EQ(valt_vorn_core_database_set_ip_address_scan_params(connection, "10.0.0.1", "10.0.0.254"), 0);
    auto params = parts(status("Discovery Manager", "ip_address_scan_params"));
    // The two addresses and a time stamp, in this order. Asserted, because the parts are indexed
    // right below.
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], "10.0.0.1");
    EXPECT_EQ(params[1], "10.0.0.254");
    EXPECT_TRUE(recent(params[2])) << params[2];
    ASSERT_EQ(valt_vorn_core_database_clear_ip_address_scan_params(connection), 0);
    EXPECT_EQ(status("Discovery Manager", "ip_address_scan_params"), "");

    // The active flag outranks the cancelled one: 1 and 1 is still "active". Only when active is 0
    // does the second flag choose between "cancelled" and "done".
    struct {
        uint8_t active, cancelled;
        const char *state;
    } cases[] = {{1, 1, "active"}, {1, 0, "active"}, {0, 1, "cancelled"}, {0, 0, "done"}};
    for (const auto &c : cases) {
        ASSERT_EQ(valt_vorn_core_database_set_ip_address_scan_progress(connection, c.active, c.cancelled, "10.0.0.9"),
                  0);
        auto progress = parts(status("Discovery Manager", "ip_address_scan_progress"));
        // State, address and time. Still three parts after several calls, so a write replaces the
        // earlier value and does not append to it.
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress[0], c.state);
        EXPECT_EQ(progress[1], "10.0.0.9");
        EXPECT_TRUE(recent(progress[2]));
    }
}

TEST_F(DatabaseOperations, TableNames)
{
    // Points to an array of 64-byte names, which the call fills in and the test frees.
    char (*names)[64] = nullptr;
    uint32_t count = 0;
    // Goes through the common runner, which supplies the statement for the callback. The flag
    // passed to it lets VALT_ERR_NOT_FOUND come back as it is, which the later runs expect.
    auto run = [&](const char *schema, const char *table) {
        return vorn_core_database_run(connection, "test", "vorn_core_database_get_table_names",
                                      VORN_CORE_DATABASE_PASS_NOT_FOUND, [&](vorn_core_database_statement *s) {
                                          return vorn_core_database_get_table_names(s, schema, table, &names, &count);
                                      });
    };
    ASSERT_EQ(run("%", "%"), 0);
    EXPECT_GT(count, 50u) << "more than one fetch of 50";
    std::set<std::string> seen(names, names + count);
    // Equal sizes mean that no name came back twice across the fetches.
    EXPECT_EQ(seen.size(), count);
    EXPECT_EQ(seen.count("core_managers"), 1u);
    // Freed before the runs that find nothing; the pointer is not read again after this.
    valt_rtos_mem_free(names);
    EXPECT_EQ(run("public", "no_such_%"), VALT_ERR_NOT_FOUND);
    // The name core_managers fits the pattern core_%, so finding nothing here shows that the
    // schema is filtered as well as the table name.
    EXPECT_EQ(run("pg_catalog", "core_%"), VALT_ERR_NOT_FOUND);
    // The count was above 50 after the first run, so this 0 was written by a run that found no
    // table.
    EXPECT_EQ(count, 0u);
}

// A driver warning is a failure: a function that raises a NOTICE makes the operation fail,
// with the notice in the log.
TEST_F(DatabaseOperations, NoticeIsAFailureWithItsDiagnosticsLogged)
{
    // The message level is set on the function itself, so the notice is sent to the client
    // whatever level the session has. The function still returns 1, a usable value that the
    // operation must not hand on.
    sql("CREATE OR REPLACE FUNCTION get_target_class_type(target_type integer, mac text, unique_id text) "
        "RETURNS integer LANGUAGE plpgsql SET client_min_messages = notice "
        "AS $$ BEGIN RAISE NOTICE 'class type asked for %', mac; RETURN 1; END $$");
    vorn_core_target_id t = make_target(0, "00:00:00:00:04:01", "n");
    uint32_t class_type = 5;
    log.clear();
    EXPECT_EQ(valt_vorn_core_database_get_target_class_type(connection, &t, &class_type), VALT_ERR_FAILURE);
    EXPECT_EQ(class_type, 5u);
    auto records = log.records();
    // Index of the first record that contains the text, or -1 if there is none. Comparing the
    // indices shows the order in which the lines were logged.
    auto at = [&](const std::string &text) {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].text.find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    };
    int state = at("vorn_core_database_log_sql_diag_rec: SQL state: 00000 (message follows)");
    int notice = at("NOTICE: class type asked for 00:00:00:00:04:01");
    int worker = at("vorn_core_database_get_target_class_type: SQLExecDirect failed");
    int wrapper = at("valt_vorn_core_database_get_target_class_type: vorn_core_database_get_target_class_type failed");
    // Asserting this index alone is enough: if a later line were missing, its -1 would break the
    // rising chain below.
    ASSERT_GE(state, 0) << log.raw();
    EXPECT_LT(state, notice);
    EXPECT_LT(notice, worker);
    EXPECT_LT(worker, wrapper);
    EXPECT_EQ(records[worker].level, VALT_LOG_ERROR);
    // The worker logs the return code that ODBC gave it, not one of the layer's own error codes.
    EXPECT_EQ(records[worker].code, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(records[wrapper].level, VALT_LOG_FAILURE);
    EXPECT_EQ(statements_in_use(), 0u) << "the statement is freed after a failure";
    EXPECT_EQ(valt_vorn_core_database_connection_keep_alive(connection), 0) << "the connection stays usable";
}

// Diagnostic messages are logged in pieces of at most 189 characters, at most 511 characters of a
// record (this driver hands a longer message on in a further record).
TEST_F(DatabaseOperations, LongDiagnosticsAreLoggedInPieces)
{
    // A text of 360 makes a message of 400 characters, logged as 189 + 189 + 22 from one record. A
    // text of 560 makes 600, of which the first record holds 511 (189 + 189 + 133) and a second
    // one the remaining 89.
    struct {
        int length;                 // of the raised text
        std::vector<size_t> pieces; // logged pieces of the first record
        size_t records;             // diagnostic records logged
    } cases[] = {
        // the driver's message is "ERROR: <text>;\nError while executing the query" (40 more)
        {360, {189, 189, 22}, 1},
        {560, {189, 189, 133}, 2},
    };
    vorn_core_target_id t = make_target(0, "00:00:00:00:04:02", "d");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // RAISE EXCEPTION without a code of its own reports SQL state P0001, which the grouping
        // below looks for; repeat() makes the text as long as the case asks.
        sql("CREATE OR REPLACE FUNCTION get_target_class_type(target_type integer, mac text, unique_id text) "
            "RETURNS integer LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%', repeat('x', " +
            std::to_string(c.length) + "); END $$");
        uint32_t class_type = 0;
        log.clear();
        EXPECT_EQ(valt_vorn_core_database_get_target_class_type(connection, &t, &class_type), VALT_ERR_FAILURE);
        std::vector<std::vector<std::string>> records; // the pieces of each diagnostic record
        // Groups the log by diagnostic record: a state line opens a new one, the lines after it
        // are its pieces, and the worker's own failure line ends the diagnostics. Lines before the
        // first state line are skipped.
        for (const log_record &r : log.records()) {
            if (r.text.find("SQLExecDirect failed") != std::string::npos)
                break;
            if (r.text.find("SQL state: P0001 (message follows)") != std::string::npos)
                records.emplace_back();
            else if (!records.empty())
                records.back().push_back(r.text);
        }
        // Asserted, because the first record is read below and must exist.
        ASSERT_EQ(records.size(), c.records) << log.raw();
        std::vector<size_t> pieces;
        for (const std::string &piece : records[0])
            pieces.push_back(piece.size());
        EXPECT_EQ(pieces, c.pieces) << log.raw();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the first piece has to begin where the message begins.
        EXPECT_EQ(records[0][0].rfind("ERROR: xxx", 0), 0u) << records[0][0];
        // The rest of the longer message arrives in its second record, so nothing has to be
        // reported as cut off.
        EXPECT_EQ(log.matching("truncated").size(), 0u);
    }
}

} // namespace
