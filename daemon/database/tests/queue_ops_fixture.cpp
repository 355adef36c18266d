/*
 * Sets up and takes down what a queue test runs on. SetUp creates a private database, gives it a
 * data source by copying the shared one's settings, opens the test's own connection `db`, then
 * starts the database manager with credentials naming the same source. The order counts: the pool
 * size is written before the manager's init, and the log is marked last so that start-up messages
 * stay out of what a test reads. The statement helpers run on `db`, not on the pooled
 * `connection`.
 */
#include "queue_ops_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace queue_ops_test {

void QueueOpsTest::add_private_data_source()
{
    const char *ini = std::getenv("ODBCINI");
    ASSERT_TRUE(ini != nullptr);
    std::ifstream in(ini);
    std::string section;
    bool in_section = false;
    for (std::string line; std::getline(in, line);) {
        // Each header line switches copying on or off, so the copy ends at the next section. The
        // closing bracket is part of the match: "[vorn_core_db2]" does not pass for
        // "[vorn_core_db]".
        if (!line.empty() && line[0] == '[')
            in_section = line.rfind(std::string("[") + vorn_db_test::kDsn + "]", 0) == 0;
        else if (in_section)
            section += line + "\n";
    }
    ASSERT_FALSE(section.empty()) << "no data source " << vorn_db_test::kDsn << " in " << ini;
    dsn_ = private_db_.name();
    // Appending keeps the existing sections, and the leading line break protects the new header
    // when the file's last line has none.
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
    // Proves that the new name leads to the private database before any row is changed.
    ASSERT_EQ(private_db_.name(), value("SELECT current_database()"));
    // A pool of two connections is plenty and quick to open.
    configure("Database Manager", "num_connections", "2");
    vorn_core_database_credentials credentials = vorn_core_database_test::credentials();
    std::snprintf(credentials.dsn, sizeof credentials.dsn, "%s", dsn_.c_str());
    ASSERT_TRUE(vorn_core_database_test::ensure_system_registrar());
    ASSERT_EQ(0, valt_vorn_core_database_init(&credentials));
    std::memset(&credentials, 0, sizeof credentials);
    ASSERT_EQ(0, valt_vorn_core_database_start());
    started_ = true;
    ASSERT_EQ(0, valt_vorn_core_database_get_connection(&connection));
    log_mark();
}

void QueueOpsTest::TearDown()
{
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so each step checks that its
    // counterpart was reached. The connection goes back before the manager is reset.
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
    // A target without a row yields "<null>", on which stoll throws.
    return std::stoll(value("SELECT get_target_id(?, ?, ?)", id_params(t)));
}

void QueueOpsTest::exec(const std::string &sql, const std::vector<Param> &params)
{
    SQLRETURN rc = db.exec(sql, params);
    // ODBC answers SQL_NO_DATA for an UPDATE or DELETE that touched no row, so that passes too.
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << sql << "\n" << db.diagnostics();
}

std::string QueueOpsTest::value(const std::string &sql, const std::vector<Param> &params)
{
    return db.scalar(sql, params).value_or("<null>");
}

std::string QueueOpsTest::insert_row(const std::string &table, const std::string &parent_column,
                                     const std::string &parent_id,
                                     const std::vector<std::pair<std::string, std::string>> &columns)
{
    auto quoted = [](const std::string &name) { return "\"" + name + "\""; };
    // Names and markers grow in step with params: parent p and columns a, b give ("p", "a", "b")
    // and (?, ?, ?).
    std::string names = quoted(parent_column), markers = "?";
    std::vector<Param> params{Param::of(parent_id)};
    for (const auto &c : columns) {
        names += ", " + quoted(c.first);
        markers += ", ?";
        params.push_back(Param::of(c.second));
    }
    return value("INSERT INTO " + quoted(table) + " (" + names + ") VALUES (" + markers + ") RETURNING " +
                     quoted(table + "_id"),
                 params);
}

std::vector<Param> QueueOpsTest::id_params(const vorn_core_target_id &t)
{
    return {Param::of(t.target_type), Param::of(t.mac_address), Param::of(t.unique_id_string)};
}

void QueueOpsTest::replace_function(const std::string &signature, const std::string &definition)
{
    // PostgreSQL's CREATE OR REPLACE refuses a changed return type; dropping first allows one.
    exec("DROP FUNCTION " + signature);
    exec("CREATE FUNCTION " + signature + " " + definition);
}

void QueueOpsTest::configure(const char *manager, const char *key, const char *setting)
{
    exec("UPDATE core_configuration SET value = ? WHERE name = ? AND core_manager_id = "
         "(SELECT core_manager_id FROM core_managers WHERE name = ?)",
         {Param::of(setting), Param::of(key), Param::of(manager)});
}

} // namespace queue_ops_test
