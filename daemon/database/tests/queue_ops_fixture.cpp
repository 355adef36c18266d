#include "queue_ops_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "valt_vorn_log.h"

// The database manager registers with the system manager at start; these tests run without one.
// A real system manager, when linked, takes the place of this weak stand-in.
extern "C++" __attribute__((weak)) int valt_vorn_core_system_register_callback(vorn_core_callback_function, void *,
                                                                              uint32_t)
{
    return 0;
}

namespace queue_ops_test {

namespace {

// The daemon's log of this process, at debug level, removed when the process ends.
const std::string &log_file()
{
    static const std::string name = [] {
        static std::string path = "/tmp/queue_ops_test_" + std::to_string(getpid()) + ".log";
        valt_vorn_log_config config;
        std::memset(&config, 0, sizeof config);
        config.version = VALT_LOG_CONFIG_VERSION;
        config.file_name = path.c_str();
        valt_vorn_log_init(&config);
        valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4);
        std::atexit([] { unlink(path.c_str()); });
        return path;
    }();
    return name;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void copy(char *field, size_t room, const char *text)
{
    std::snprintf(field, room, "%s", text);
}

} // namespace

vorn_core_target_id target(int32_t type, const char *mac, const char *unique_id)
{
    vorn_core_target_id t = zeroed<vorn_core_target_id>();
    t.target_type = type;
    copy(t.mac_address, sizeof t.mac_address, mac);
    copy(t.unique_id_string, sizeof t.unique_id_string, unique_id);
    return t;
}

void QueueOpsTest::add_private_data_source()
{
    const char *ini = std::getenv("ODBCINI");
    ASSERT_TRUE(ini != nullptr);
    std::istringstream lines(read_all(ini));
    std::string section;
    bool in_section = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[')
            in_section = line.rfind(std::string("[") + vorn_db_test::kDsn + "]", 0) == 0;
        else if (in_section)
            section += line + "\n";
    }
    ASSERT_FALSE(section.empty()) << "no data source " << vorn_db_test::kDsn << " in " << ini;
    dsn_ = private_db_.name();
    std::ofstream out(ini, std::ios::app);
    out << "\n[" << dsn_ << "]\n" << section;
    ASSERT_TRUE(out.good());
}

void QueueOpsTest::SetUp()
{
    std::string error;
    ASSERT_TRUE(private_db_.create(error)) << error;
    ASSERT_NO_FATAL_FAILURE(add_private_data_source());
    ASSERT_TRUE(db.open(error, dsn_.c_str())) << error;
    ASSERT_EQ(private_db_.name(), value("SELECT current_database()"));
    log_file();
    // A pool of two connections is plenty and quick to open.
    configure("Database Manager", "num_connections", "2");
    vorn_core_database_credentials credentials = zeroed<vorn_core_database_credentials>();
    std::string password;
    ASSERT_TRUE(vorn_db_test::read_password(password, error)) << error;
    copy(credentials.dsn, sizeof credentials.dsn, dsn_.c_str());
    copy(credentials.username, sizeof credentials.username, vorn_db_test::kUser);
    copy(credentials.password, sizeof credentials.password, password.c_str());
    ASSERT_EQ(0, valt_vorn_core_database_init(&credentials));
    std::memset(&credentials, 0, sizeof credentials);
    ASSERT_EQ(0, valt_vorn_core_database_start());
    started_ = true;
    ASSERT_EQ(0, valt_vorn_core_database_get_connection(&connection));
    log_mark();
}

void QueueOpsTest::TearDown()
{
    if (connection) {
        EXPECT_EQ(0, valt_vorn_core_database_free_connection(connection));
    }
    if (started_) {
        EXPECT_EQ(0, valt_vorn_core_database_reset());
    }
    db.close();
}

int64_t QueueOpsTest::store(const vorn_core_target_id &t)
{
    exec("SELECT add_target(?, ?, ?, '')", id_params(t));
    return std::stoll(value("SELECT get_target_id(?, ?, ?)", id_params(t)));
}

void QueueOpsTest::exec(const std::string &sql, const std::vector<Param> &params)
{
    SQLRETURN rc = db.exec(sql, params);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << sql << "\n" << db.diagnostics();
}

std::string QueueOpsTest::value(const std::string &sql, const std::vector<Param> &params)
{
    return db.scalar(sql, params).value_or("<null>");
}

std::vector<Param> QueueOpsTest::id_params(const vorn_core_target_id &t)
{
    return {Param::of(t.target_type), Param::of(t.mac_address), Param::of(t.unique_id_string)};
}

void QueueOpsTest::replace_function(const std::string &signature, const std::string &definition)
{
    exec("DROP FUNCTION " + signature);
    exec("CREATE FUNCTION " + signature + " " + definition);
}

void QueueOpsTest::configure(const char *manager, const char *key, const char *setting)
{
    exec("UPDATE core_configuration SET value = ? WHERE name = ? AND core_manager_id = "
         "(SELECT core_manager_id FROM core_managers WHERE name = ?)",
         {Param::of(setting), Param::of(key), Param::of(manager)});
}

void QueueOpsTest::log_mark()
{
    log_offset_ = read_all(log_file()).size();
}

std::string QueueOpsTest::logged_since_mark() const
{
    std::string all = read_all(log_file());
    return all.size() > log_offset_ ? all.substr(log_offset_) : std::string();
}

} // namespace queue_ops_test
