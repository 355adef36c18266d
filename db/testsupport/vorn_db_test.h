// Test support for database tests: the password setting, raw ODBC connections to inspect rows,
// and a database of the test's own.
//
// Tests registered with vorn_add_db_gtest() run with ODBCSYSINI, ODBCINI and
// VORN_CORE_DB_PASSWORD_FILE pointing at the private server of the build directory, whose data
// source "vorn_core_db" (user "vorn_core") reaches the database vorn_core. Tests that write rows
// should work in a database of their own (vorn_db_test::PrivateDatabase, or the fixture
// vorn_db_test::DbTest), since tests run in parallel.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn_db_test {

inline constexpr const char* kDsn = "vorn_core_db";
inline constexpr const char* kUser = "vorn_core";

// The database password: the content of the file named by VORN_CORE_DB_PASSWORD_FILE (which must
// be a regular file readable by its owner only; one trailing newline is dropped), else the value
// of VORN_CORE_DB_PASSWORD. False with a reason when neither gives one.
bool read_password(std::string& password, std::string& error);

// A bound input parameter of Connection::exec / query.
// Integer binds SQL_INTEGER, TinyInt SQL_TINYINT, Text SQL_VARCHAR, Timestamp SQL_TIMESTAMP.
struct Param {
  enum class Kind { Integer, TinyInt, Text, Timestamp };
  Kind kind = Kind::Text;
  bool is_null = false;
  std::int64_t integer = 0;
  std::string text;  // Text, or Timestamp as "YYYY-MM-DD HH:MM:SS"

  static Param of(std::int64_t v) { Param p; p.kind = Kind::Integer; p.integer = v; return p; }
  static Param of(int v) { return of(static_cast<std::int64_t>(v)); }
  static Param tiny(std::uint8_t v) { Param p; p.kind = Kind::TinyInt; p.integer = v; return p; }  // SQL_TINYINT
  static Param of(const std::string& v) { Param p; p.kind = Kind::Text; p.text = v; return p; }
  static Param of(const char* v) { return of(std::string(v)); }
  static Param timestamp(const std::string& v) { Param p; p.kind = Kind::Timestamp; p.text = v; return p; }
  static Param null(Kind k) { Param p; p.kind = k; p.is_null = true; return p; }
};

using Row = std::vector<std::optional<std::string>>;  // nullopt for SQL NULL

// One ODBC connection (autocommit on). Statements run with SQLExecDirect; results are read as text.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to the data source with user vorn_core and the password setting.
  bool open(std::string& error, const char* dsn = kDsn);
  void close();
  SQLHDBC handle() const { return dbc_; }

  // Runs one statement and reads every row it returns (none for statements without a result).
  // Returns SQLExecDirect's code (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_ERROR...);
  // a failed fetch gives SQL_ERROR. diagnostics() holds the records of the last call.
  SQLRETURN query(const std::string& sql, const std::vector<Param>& params, std::vector<Row>& rows);
  SQLRETURN query(const std::string& sql, std::vector<Row>& rows) { return query(sql, {}, rows); }
  SQLRETURN exec(const std::string& sql, const std::vector<Param>& params = {});

  // The first column of the first row, nullopt for NULL, no row or a failure.
  std::optional<std::string> scalar(const std::string& sql, const std::vector<Param>& params = {});

  // "SQLSTATE: message" lines of the last statement (or connection) call.
  const std::string& diagnostics() const { return diag_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  std::string diag_;
};

// A database of this test process's own, made anew from the schema's template database
// (vorn_core_template, or VORN_CORE_DB_TEMPLATE) with all seed rows; dropped by the destructor
// (also when connections to it are still open). The first create() of a process points the data
// source "vorn_core_db" of the process at it, through a private copy of odbc.ini named in ODBCINI:
// unixODBC reads that file once per process, so the first create() must come before anything in
// the process connects. Under ctest every test runs in a process of its own.
class PrivateDatabase {
 public:
  PrivateDatabase() = default;
  ~PrivateDatabase();
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  bool create(std::string& error);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A PostgreSQL server of the test's own (scripts/pg.sh on a temporary directory), for tests that
// stop or restart the server; stopped and removed by the destructor. unixODBC reads its data
// sources once per process: a program that is to use this server gets environment() (a child
// process, or set before the process's first connection).
class OwnServer {
 public:
  OwnServer();
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  // Runs "pg.sh COMMAND DIR" (start, stop); false with its output in error.
  bool run(const std::string& command, std::string& error);
  // Runs SQL as the superuser on its database vorn_core.
  bool psql(const std::string& sql, std::string& error);
  // The server's files (pg.sh's DIR).
  const std::string& dir() const { return dir_; }
  // "ODBCSYSINI=...", "ODBCINI=..." and "VORN_CORE_DB_PASSWORD_FILE=..." of its data source.
  std::vector<std::string> environment() const;

 private:
  std::string top_;  // the temporary directory, dir_'s parent
  std::string dir_;
};

}  // namespace vorn_db_test

// A gtest fixture with a private database and a connection `db` to it.
#include <gtest/gtest.h>

namespace vorn_db_test {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(private_db.create(error)) << error;
    ASSERT_TRUE(db.open(error)) << error;
  }
  void TearDown() override { db.close(); }

  PrivateDatabase private_db;
  Connection db;
};

}  // namespace vorn_db_test
