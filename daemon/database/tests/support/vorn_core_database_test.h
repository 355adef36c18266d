// Test support of the database layer: the log captured into a file of the test's own, the
// credentials of the test environment, and a fixture whose database manager runs, started, on a
// private database.  Tests of every operation group can use it (tests/*.cpp join one program).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_core_database_internal.h"
#include "vorn_db_test.h"

namespace vorn_core_database_test {

// One logged message.
struct log_record {
    uint32_t level;
    int code;
    std::string text;
};

// The daemon's log (module 6 at level 4) goes to a file of this process; records() reads it back.
class log_capture {
public:
    log_capture();
    ~log_capture();
    std::vector<log_record> records() const;
    // The whole file, for searching secrets.
    std::string raw() const;
    bool contains(const std::string &text) const;
    // Records whose text contains the given text.
    std::vector<log_record> matching(const std::string &text) const;
    void clear();

private:
    std::string path_;
};

// Data source "vorn_core_db", user "vorn_core" and the password setting of the test environment.
vorn_core_database_credentials credentials();
std::string password();

// Registrations that the database manager's start made with the system manager.
struct system_registration {
    vorn_core_callback_function callback;
    void *key;
    uint32_t mask;
};
std::vector<system_registration> system_registrations();
// Makes (once per process) the record of the system manager's id that takes them.
bool ensure_system_registrar();

// A private database whose "Database Manager" section can be edited before init.
class database_test : public vorn_db_test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_TRUE(ensure_system_registrar());
    }
    // Replaces the section by these rows (name, value), bypassing the schema's value rules.
    void set_section(const std::vector<std::pair<std::string, std::string>> &rows);
    // Runs SQL that must succeed (SQL_SUCCESS or SQL_NO_DATA).
    void sql(const std::string &text, const std::vector<vorn_db_test::Param> &params = {});
    std::string scalar(const std::string &text, const std::vector<vorn_db_test::Param> &params = {});
    // Ends the server process of every other connection of the test's user to its database, as a
    // restart of the server does to the pool's links (the server's own workers, such as
    // autovacuum, are left alone: they are not the user's to end).
    void end_other_server_processes();
    // Blocking message to the database manager; its handler's result.
    int send_blocking(int32_t manager_id, uint32_t event);

    log_capture log;
};

// A started database manager on a private database and one connection of its pool.
class started_test : public database_test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Connections of the pool besides the manager's own and `connection`.
    uint32_t spare_connections() const { return num_connections - 2; }

    vorn_core_database_connection *connection = nullptr;
    uint32_t num_connections = 6;
};

vorn_core_target_id make_target(int32_t type, const char *mac, const char *unique_id);

} // namespace vorn_core_database_test
