// The database manager's life cycle: DBMS check, its configuration section, filling the pool,
// connect failures, its message handler and its periodic event-log maintenance.
#include "vorn_core_database_test.h"

#include <unistd.h>

#include <cstring>

namespace {

using namespace vorn_core_database_test;
using vorn_db_test::Param;

// Drives the manager through init, start and reset against a private PostgreSQL database and
// judges it from outside: by return codes, by the captured log and by the number of server
// processes the database reports. The fixture calls init with the right credentials and, after
// each test, resets a manager that is still there and searches the log for the password. Tests
// write the configuration section first, since init reads it over a connection of its own before
// it fills the pool. The last tests send messages to the manager's handler and read the effect
// back with SQL.
TEST(DatabaseDbms, OnlyExactNamesAreAccepted)
{
    // Near misses are refused in each direction: a prefix ("MySQ"), a longer name ("PostgreSQL
    // 15") and another case ("postgresql"). The lookup therefore has to compare the full length
    // and the exact letters.
    struct {
        const char *reported;
        int expected_id; // -1: refused
    } cases[] = {
        {"PostgreSQL", 1}, {"MySQL", 0},  {"Postgre", -1}, {"PostgreSQL 15", -1},
        {"", -1},          {"MariaDB", -1}, {"MySQ", -1},   {"postgresql", -1},
    };
    for (const auto &c : cases) {
        const vorn_core_database_dbms *row =
            vorn_core_database_find_dbms(c.reported, static_cast<SQLSMALLINT>(strlen(c.reported)));
        // MySQL's valid id is 0, so a refusal has to be told by the null row and not by the id; it
        // is mapped to -1 to fit the table.
        EXPECT_EQ(row ? row->id : -1, c.expected_id) << '"' << c.reported << '"';
    }
}

// Leaves no manager behind. A second init is refused while one exists, so a manager left by a
// failed assertion would make the next test's init return VALT_ERR_STATE.
class DatabaseManager : public database_test {
protected:
    void TearDown() override
    {
        // A test may have reset the manager itself; resetting again would return VALT_ERR_STATE
        // and fail here.
        if (vorn_core_database_get_manager()) {
            EXPECT_EQ(valt_vorn_core_database_reset(), 0);
        }
        // Searched after the reset, so that what the shutdown logs is covered as well.
        EXPECT_EQ(log.raw().find(password()), std::string::npos) << "the password reached the log";
        database_test::TearDown();
    }
    int init()
    {
        vorn_core_database_credentials c = credentials();
        return valt_vorn_core_database_init(&c);
    }
    // Waits (generously: a backend ends a moment after its client left) until the private
    // database has this many connections besides the test's own; the last count seen.
    int server_connections(int expected)
    {
        int count = -1;
        // 400 rounds of 25 ms wait about 10 seconds, plus the time of the queries. A count that
        // never arrives costs that whole wait before the caller's comparison fails.
        for (int i = 0; i < 400; ++i) {
            count = std::stoi(scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND pid <> pg_backend_pid()"));
            if (count == expected)
                break;
            usleep(25000);
        }
        return count;
    }
};

TEST_F(DatabaseManager, InitReportsTheDbmsAndFillsThePool)
{
    set_section({{"num_connections", "3"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "10"}});
    ASSERT_EQ(init(), 0);
    auto used = log.matching("using PostgreSQL (1)");
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].level, VALT_LOG_DEBUG);
    EXPECT_EQ(server_connections(3), 3) << "the configuration connection is closed, the pool open";
    // Preset to a value that is not expected, so the 0 below shows that the call wrote it.
    uint32_t state = 9;
    EXPECT_EQ(valt_vorn_core_database_get_state(&state), 0);
    EXPECT_EQ(state, 0u);
    // The refused second init must leave the first manager working: the start that follows
    // succeeds on it.
    EXPECT_EQ(init(), VALT_ERR_STATE) << "a second manager";
    EXPECT_EQ(valt_vorn_core_database_start(), 0);
    EXPECT_EQ(valt_vorn_core_database_start(), VALT_ERR_STATE);
    bool registered = false;
    // Looks for a registration keyed by the manager's own address, with the full mask. This has to
    // run before the reset, while there is a manager to compare with.
    for (const system_registration &r : system_registrations())
        registered = registered || (r.key == vorn_core_database_get_manager() && r.mask == 0xf0010001u);
    EXPECT_TRUE(registered);
    // From here on no manager exists: the state query and the second reset are refused for that
    // reason, while init with null credentials gets the null-pointer code.
    ASSERT_EQ(valt_vorn_core_database_reset(), 0);
    EXPECT_EQ(valt_vorn_core_database_get_state(&state), VALT_ERR_STATE);
    EXPECT_EQ(server_connections(0), 0) << "reset closes every connection";
    EXPECT_EQ(valt_vorn_core_database_reset(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_core_database_init(nullptr), VALT_ERR_NULL);
}

// Each case: the rows of the "Database Manager" section, whether init succeeds, then the pool
// size or the message that refuses the section.
TEST_F(DatabaseManager, SectionRules)
{
    using rows = std::vector<std::pair<std::string, std::string>>;
    // The two rows that stay valid in the cases built by with_pool, so that the pool size alone
    // decides their outcome.
    const rows standard_tail = {{"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "10"}};
    auto with_pool = [&](const std::string &value) {
        rows r{{"num_connections", value}};
        r.insert(r.end(), standard_tail.begin(), standard_tail.end());
        return r;
    };
    // num_connections is read the way C reads a literal: "0x10" is 16, "010" is 8, and "12abc"
    // stops after 12. The other two keys refuse such forms. The size check counts rows and not
    // distinct keys, so a repeated num_connections passes as one of the three rows, and its last
    // value, 5, wins.
    struct {
        const char *what;
        rows section;
        uint32_t pool; // 0: refused
        const char *message;
    } cases[] = {
        {"hexadecimal", with_pool("0x10"), 16, nullptr},
        {"digits then letters", with_pool("12abc"), 12, nullptr},
        {"octal", with_pool("010"), 8, nullptr},
        {"zero", with_pool("0"), 0, "configuration parameter num_connections has invalid value 0"},
        {"letters", with_pool("abc"), 0, "configuration parameter num_connections has invalid value abc"},
        {"negative", with_pool("-1"), 0, "configuration parameter num_connections has invalid value -1"},
        {"overflow", with_pool("4294967296"), 0, "has invalid value 4294967296"},
        {"two rows", {{"num_connections", "4"}, {"event_log_flush_period", "3600"}}, 0,
         "expected 3 parameters, found 2"},
        {"four rows",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "1"},
          {"extra", "1"}},
         0, "expected 3 parameters, found 4"},
        {"empty section", {}, 0, "vorn_core_database_get_core_configuration_all_parameters failed"},
        {"key twice, the later counts",
         {{"num_connections", "2"}, {"num_connections", "5"}, {"event_log_flush_period", "3600"}}, 5, nullptr},
        {"unknown key",
         {{"num_connection", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "1"}}, 0,
         "configuration parameter num_connection not recognized"},
        // keys that SQL reads too take plain decimal only
        {"decimal key in hexadecimal",
         {{"num_connections", "4"}, {"event_log_flush_period", "0x10"}, {"event_log_table_max_rows", "1"}}, 0,
         "configuration parameter event_log_flush_period has invalid value 0x10"},
        {"decimal key with leading zero",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "010"}}, 0,
         "configuration parameter event_log_table_max_rows has invalid value 010"},
        {"decimal key with trailing letters",
         {{"num_connections", "4"}, {"event_log_flush_period", "60s"}, {"event_log_table_max_rows", "1"}}, 0,
         "configuration parameter event_log_flush_period has invalid value 60s"},
        {"decimal key above the SQL integer range",
         {{"num_connections", "4"}, {"event_log_flush_period", "2147483648"}, {"event_log_table_max_rows", "1"}},
         0, "has invalid value 2147483648"},
        // the row bound of the event log: every unsigned 32-bit value but 0 and 4294967295
        {"largest row bound",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "4294967294"}},
         4, nullptr},
        {"row bound of all 32 bits set",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "4294967295"}},
         0, "configuration parameter event_log_table_max_rows has invalid value 4294967295"},
        {"row bound 0",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "0"}}, 0,
         "configuration parameter event_log_table_max_rows has invalid value 0"},
        {"row bound beyond 32 bits",
         {{"num_connections", "4"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "4294967296"}},
         0, "configuration parameter event_log_table_max_rows has invalid value 4294967296"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_section(c.section);
        // A message left by an earlier case could satisfy the checks below.
        log.clear();
        int rc = init();
        if (c.pool) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(vorn_core_database_get_manager()->num_connections, c.pool);
            // Checked apart from the stored number: that one shows what was read from the section,
            // this one what was really opened.
            EXPECT_EQ(server_connections(static_cast<int>(c.pool)), static_cast<int>(c.pool));
            // Without the reset the next case's init would be refused with VALT_ERR_STATE.
            ASSERT_EQ(valt_vorn_core_database_reset(), 0);
        } else {
            EXPECT_EQ(rc, VALT_ERR_FAILURE);
            EXPECT_EQ(vorn_core_database_get_manager(), nullptr);
            EXPECT_TRUE(log.contains(c.message)) << log.raw();
            // The entry point adds its own line, naming the step that failed, to the line that
            // gives the reason.
            EXPECT_TRUE(log.contains("valt_vorn_core_database_init: vorn_core_database_init_get_configuration failed"));
            EXPECT_EQ(server_connections(0), 0) << "the configuration connection is freed on every path";
        }
    }
}

// The database refuses connections beyond its limit: the pool connections opened before the
// refused one are closed again and no manager is left.  (The configuration connection's server
// process may still count for a moment, so the refusal comes at connection 2 or 3.)
TEST_F(DatabaseManager, FailedPoolFillClosesWhatItOpened)
{
    // Five connections against a limit of three: part of the pool opens before the database
    // refuses the next one.
    set_section({{"num_connections", "5"}, {"event_log_flush_period", "3600"}, {"event_log_table_max_rows", "1"}});
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT 3");
    // The test's own connection would take up one of the three places, so it is closed before init
    // and opened again afterwards for the queries below.
    db.close();
    int rc = init();
    std::string error;
    ASSERT_TRUE(db.open(error)) << error;
    // -1 is PostgreSQL's value for no limit. It is put back before init's result is checked, so a
    // failed assertion further down cannot leave the limit in place.
    sql("ALTER DATABASE \"" + private_db.name() + "\" CONNECTION LIMIT -1");
    EXPECT_EQ(rc, VALT_ERR_FAILURE);
    EXPECT_EQ(vorn_core_database_get_manager(), nullptr);
    auto refused = log.matching("vorn_core_database_init_connection: SQLConnect failed using dsn vorn_core_db, "
                                "username vorn_core for connection ");
    // One line and no more: the fill stops at the first refusal and does not try the remaining
    // connections.
    ASSERT_EQ(refused.size(), 1u) << log.raw();
    // Takes what follows the last space: a line ending in "connection 3" gives "3".
    std::string number = refused[0].text.substr(refused[0].text.rfind(' ') + 1);
    EXPECT_TRUE(number == "2" || number == "3") << number;
    EXPECT_TRUE(log.contains("valt_vorn_core_database_init: vorn_core_database_init_connection failed"));
    EXPECT_EQ(server_connections(0), 0) << "the connections opened before are closed";
}

TEST_F(DatabaseManager, ConnectFailureNamesSourceAndUserButNeverThePassword)
{
    const std::string wrong = "Wr0ng-pass-8f3a61";
    vorn_core_database_credentials c = credentials();
    // Changes the password alone, so source and user name stay valid and it is the login that
    // fails.
    std::snprintf(c.password, sizeof c.password, "%s", wrong.c_str());
    EXPECT_EQ(valt_vorn_core_database_init(&c), VALT_ERR_FAILURE);
    EXPECT_EQ(vorn_core_database_get_manager(), nullptr);
    EXPECT_TRUE(log.contains("vorn_core_database_init_get_configuration: SQLConnect failed using dsn vorn_core_db, "
                             "username vorn_core"))
        << log.raw();
    EXPECT_TRUE(log.contains("SQL state: 08001")) << "the driver's diagnostics are logged";
    // The fixture's final search looks for the right password, so the wrong one has to be searched
    // for here.
    EXPECT_EQ(log.raw().find(wrong), std::string::npos);
}

// Adds nothing to started_test; it gives the message tests a suite name of their own.
class DatabaseManagerHandler : public started_test {};

TEST_F(DatabaseManagerHandler, RefusesForeignManagersAndUnknownEvents)
{
    // The manager field counts as well as the event. Id 0 is answered with 0 for events 7 and 1
    // alike, id 5 is refused even with an event that id 1 accepts, and for id 1 the events 2 and 3
    // are unknown.
    struct {
        int32_t manager;
        uint32_t event;
        int result;
        const char *message;
    } cases[] = {
        {0, 7, 0, nullptr},
        {0, 1, 0, nullptr},
        {5, 1, VALT_ERR_FAILURE, "vorn_core_database_handle_message: invalid event manager 5"},
        {1, 2, VALT_ERR_FAILURE, "vorn_core_database_handle_message: invalid database manager event 2"},
        {1, 3, VALT_ERR_FAILURE, "vorn_core_database_handle_message: invalid database manager event 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.manager) + "/" + std::to_string(c.event));
        log.clear();
        EXPECT_EQ(send_blocking(c.manager, c.event), c.result);
        if (c.message) {
            auto found = log.matching(c.message);
            ASSERT_EQ(found.size(), 1u) << log.raw();
            EXPECT_EQ(found[0].code, VALT_ERR_INVALID);
        }
    }
}

// The timer's message asks the database whether the event log is due; only when it is, one
// flush message follows, which runs the maintenance (it records the time of the run).
TEST_F(DatabaseManagerHandler, PeriodicMaintenanceRunsOnlyWhenDue)
{
    const std::string last = "SELECT get_core_status_value('Database Manager', 'last_event_log_flush')";
    const std::string future = "2999-01-01 00:00:00";
    // With the last run set in the year 2999, no period can have passed since.
    sql("SELECT set_core_status_value('Database Manager', 'last_event_log_flush', ?)", {Param::of(future)});
    // Returns once the timer's message is handled, but a flush message queued by it may still be
    // waiting. The second blocking send lines up behind that one, so the status value is read only
    // after the flush would have run.
    ASSERT_EQ(send_blocking(1, 1), 0);
    ASSERT_EQ(send_blocking(0, 0), 0) << "every message queued before is handled";
    EXPECT_EQ(scalar(last), future) << "not due: no maintenance";

    // Without a recorded time the maintenance counts as due.
    sql("DELETE FROM core_status_values WHERE name = 'last_event_log_flush'");
    ASSERT_EQ(send_blocking(1, 1), 0);
    ASSERT_EQ(send_blocking(0, 0), 0);
    std::string stamped = scalar(last);
    EXPECT_NE(stamped, "<NULL>") << "due: the maintenance ran";
    // Less than a minute old, which ties the stamp to the run just made.
    EXPECT_EQ(scalar("SELECT CAST(? AS timestamp) > utc_timestamp() - interval '1 minute'", {Param::of(stamped)}),
              "1");
}

} // namespace
