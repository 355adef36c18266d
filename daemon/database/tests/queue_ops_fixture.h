// Fixture of the tests of the managers' queue operations: a private database reached through a
// data source of its own name, the database manager started on it with a small pool, one
// connection of the pool, a connection `db` of the test's own to arrange and read back rows, and the
// daemon's log captured so that a test can tell what an operation logged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vorn_core_database_test.h"

namespace queue_ops_test {

using vorn_db_test::Param;

// A zero-filled target identifier.
inline vorn_core_target_id target(int32_t type, const char *mac, const char *unique_id)
{
    return vorn_core_database_test::make_target(type, mac, unique_id);
}

// A zero-filled record of any kind.
template <typename Record>
Record zeroed()
{
    Record record;
    std::memset(&record, 0, sizeof record);
    return record;
}

class QueueOpsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the target with add_target and answers its row id.
    int64_t store(const vorn_core_target_id &t);
    // A statement on the test's own connection that must succeed.
    void exec(const std::string &sql, const std::vector<Param> &params = {});
    // The first column of the first row ("<null>" for NULL or no row).
    std::string value(const std::string &sql, const std::vector<Param> &params = {});
    // Inserts a row of table under its parent row (parent_column = parent_id) with these column
    // values; its id column (table + "_id"), or "<null>" when the insert fails.
    std::string insert_row(const std::string &table, const std::string &parent_column, const std::string &parent_id,
                           const std::vector<std::pair<std::string, std::string>> &columns = {});
    // The target's identifier as statement parameters.
    static std::vector<Param> id_params(const vorn_core_target_id &t);
    // Puts a function of the test's own in place of the schema's: signature "name(types)", then
    // the rest of its definition from RETURNS on.
    void replace_function(const std::string &signature, const std::string &definition);
    // Sets a configuration value of a manager's section.
    void configure(const char *manager, const char *key, const char *setting);

    // What the daemon logged since the last call of log_mark().
    void log_mark() { log_.clear(); }
    std::string logged_since_mark() const { return log_.raw(); }

    vorn_core_database_connection *connection = nullptr;
    vorn_db_test::Connection db;

private:
    // unixODBC reads a data source's settings once per process: the private database gets a
    // data source of its own name instead of a changed "vorn_core_db".
    void add_private_data_source();

    vorn_db_test::PrivateDatabase private_db_;
    std::string dsn_;
    vorn_core_database_test::log_capture log_;
    bool started_ = false;
};

} // namespace queue_ops_test
