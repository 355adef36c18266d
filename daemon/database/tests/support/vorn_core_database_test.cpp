/*
 * Captures the daemon's log in a file, parses it back into records, and runs a database manager
 * for tests. The log functions build on each other: contains() asks matching(), which filters
 * records(), which parses raw(), so each call reads the file afresh. started_test writes the
 * configuration section before init, then starts the manager and takes one connection; its
 * TearDown undoes this in reverse and searches the log for the password before the base class
 * cleans up.
 */
#include "vorn_core_database_test.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace vorn_core_database_test {

log_capture::log_capture()
{
    const char *tmp = std::getenv("TMPDIR");
    // Process id and object address keep captures apart that exist at the same time. Both can
    // recur later, so a leftover file of that name is removed first. An empty TMPDIR counts as
    // unset.
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn_core_database_log." + std::to_string(getpid()) + "." +
            std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log";
    std::remove(path_.c_str());
    valt_vorn_log_config config{};
    config.version = VALT_LOG_CONFIG_VERSION;
    config.file_name = path_.c_str();
    EXPECT_EQ(valt_vorn_log_init(&config), 0);
    EXPECT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), 0);
}

log_capture::~log_capture()
{
    // The logger is reset first, so the file is removed only after logging to it has ended.
    valt_vorn_log_reset();
    std::remove(path_.c_str());
}

std::string log_capture::raw() const
{
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record is a line "<time> [<thread>] <module> <level> line <n> code <c>: <text>"; a text
// with line breaks continues on the following lines.
std::vector<log_record> log_capture::records() const
{
    static const std::regex head(R"(^\d{4}-\d\d-\d\dT\S+ \[\d+\] \S+ (\S+) line \d+ code (-?\d+): (.*)$)");
    static const std::pair<const char *, uint32_t> levels[] = {{"ERROR", 0}, {"FAIL", 1}, {"INFO", 2}, {"DEBUG", 3}};
    std::vector<log_record> out;
    std::istringstream lines(raw());
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, m, head)) {
            // A line that is no record head continues the record before it; ahead of the first
            // record it is dropped.
            if (!out.empty())
                out.back().text += "\n" + line;
            continue;
        }
        // Level 99 remains when the level's name is not in the table.
        log_record r{99, std::stoi(m[2].str()), m[3].str()};
        for (const auto &level : levels)
            if (m[1].str() == level.first)
                r.level = level.second;
        out.push_back(r);
    }
    return out;
}

bool log_capture::contains(const std::string &text) const
{
    return !matching(text).empty();
}

std::vector<log_record> log_capture::matching(const std::string &text) const
{
    std::vector<log_record> out;
    for (const log_record &r : records())
        if (r.text.find(text) != std::string::npos)
            out.push_back(r);
    return out;
}

void log_capture::clear()
{
    // Empties the file in place, so the path stays valid for later reads.
    if (FILE *f = std::fopen(path_.c_str(), "w"))
        std::fclose(f);
}

std::string password()
{
    std::string value, error;
    EXPECT_TRUE(vorn_db_test::read_password(value, error)) << error;
    return value;
}

vorn_core_database_credentials credentials()
{
    vorn_core_database_credentials c{};
    std::snprintf(c.dsn, sizeof c.dsn, "%s", vorn_db_test::kDsn);
    std::snprintf(c.username, sizeof c.username, "%s", vorn_db_test::kUser);
    std::snprintf(c.password, sizeof c.password, "%s", password().c_str());
    return c;
}

void database_test::sql(const std::string &text, const std::vector<vorn_db_test::Param> &params)
{
    SQLRETURN rc = db.exec(text, params);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << text << "\n" << db.diagnostics();
}

void database_test::end_other_server_processes()
{
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
        "usename = current_user AND pid <> pg_backend_pid()");
}

std::string database_test::scalar(const std::string &text, const std::vector<vorn_db_test::Param> &params)
{
    return db.scalar(text, params).value_or("<NULL>");
}

void database_test::set_section(const std::vector<std::pair<std::string, std::string>> &rows)
{
    // The trigger is not enabled again, so later writes to this table in the same database skip
    // its check as well.
    sql("ALTER TABLE core_configuration DISABLE TRIGGER core_configuration_check_decimal");
    sql("DELETE FROM core_configuration WHERE core_manager_id = core_manager_id_of('Database Manager')");
    for (const auto &row : rows)
        sql("INSERT INTO core_configuration (core_manager_id, name, value) VALUES "
            "(core_manager_id_of('Database Manager'), ?, ?)",
            {vorn_db_test::Param::of(row.first), vorn_db_test::Param::of(row.second)});
}

int database_test::send_blocking(int32_t manager_id, uint32_t event)
{
    vorn_core_database_manager *manager = vorn_core_database_get_manager();
    if (!manager)
        return VALT_ERR_STATE;
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    std::memset(message, 0, sizeof *message);
    // The handler writes through a pointer to this local, which is sound only because the send
    // blocks (asynchronous is 0). 12345 comes back if the send succeeds but nothing sets a result.
    int32_t result = 12345;
    message->manager_id = manager_id;
    message->event = event;
    message->result = &result;
    message->asynchronous = 0;
    int rc = valt_vorn_core_common_send_message(&manager->header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    if (rc != 0) {
        // Only after a failed send does the message still belong to this function; after a
        // successful one it is not touched again.
        valt_rtos_mem_free(message);
        return rc;
    }
    return result;
}

void started_test::SetUp()
{
    database_test::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failure in the base SetUp has
    // to be asked for here.
    if (HasFatalFailure())
        return;
    // num_connections must be set before this point to take effect. The default 6 leaves
    // spare_connections() at 4: one is the manager's own and one is `connection`.
    set_section({{"num_connections", std::to_string(num_connections)},
                 {"event_log_flush_period", "3600"},
                 {"event_log_table_max_rows", "1000"}});
    vorn_core_database_credentials c = credentials();
    ASSERT_EQ(valt_vorn_core_database_init(&c), 0);
    ASSERT_EQ(valt_vorn_core_database_start(), 0);
    ASSERT_EQ(valt_vorn_core_database_get_connection(&connection), 0);
}

void started_test::TearDown()
{
    if (connection) {
        EXPECT_EQ(valt_vorn_core_database_free_connection(connection), 0);
    }
    if (vorn_core_database_get_manager()) {
        EXPECT_EQ(valt_vorn_core_database_reset(), 0);
    }
    // An empty password would be found in any text, hence the first test. Searching after the
    // reset covers shutdown messages too.
    std::string secret = password();
    EXPECT_TRUE(secret.empty() || log.raw().find(secret) == std::string::npos) << "the password reached the log";
    database_test::TearDown();
}

vorn_core_target_id make_target(int32_t type, const char *mac, const char *unique_id)
{
    vorn_core_target_id t{};
    t.target_type = type;
    // snprintf cuts a string that is too long for its array and always terminates it; the bytes
    // after it stay zero from the initialiser.
    std::snprintf(t.mac_address, sizeof t.mac_address, "%s", mac);
    std::snprintf(t.unique_id_string, sizeof t.unique_id_string, "%s", unique_id);
    return t;
}

} // namespace vorn_core_database_test
