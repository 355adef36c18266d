/*
 * Gives database tests an ODBC connection, a throwaway database cloned from a template, and a
 * throwaway server driven through a shell script. Statements run through Connection::query, which
 * binds the parameters, executes, and copies each result row out as optional strings; exec and
 * scalar are thin layers over it. PrivateDatabase first rewrites the process's ODBC data sources,
 * then creates and drops its database over a separate admin connection. The rewritten ini is
 * shared by the whole process, so PrivateDatabase::create must come before the first connection.
 * Failures are reported through return values and error strings, not exceptions.
 */
#include "vorn_db_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "vorn_temp_dir.h"

namespace vorn_db_test {

namespace {

// Diagnostic records are numbered from 1, and the loop stops at the first number that yields none.
// A message longer than the buffer is cut to 1023 characters but still counts as success, so the
// records after it are read too. The next ODBC call on the same handle discards its records, so
// this must run right after the call being reported.
std::string collect_diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    std::array<SQLCHAR, 1024> message{};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    out += reinterpret_cast<const char*>(state);
    out += ": ";
    out += reinterpret_cast<const char*>(message.data());
    out += '\n';
  }
  return out;
}

bool read_file(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  content = s.str();
  return true;
}

// Holds one bound parameter's value and indicator for the duration of an execution.
struct BoundParam {
  SQLBIGINT integer = 0;
  SQLCHAR tiny = 0;
  std::string text;
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN indicator = 0;
};

// Accepts text such as "2024-03-05 07:08:09", which converts six numbers. Anything after the
// seconds is ignored, and the fraction is set to zero.
bool parse_timestamp(const std::string& text, SQL_TIMESTAMP_STRUCT& ts) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  ts.year = static_cast<SQLSMALLINT>(y);
  ts.month = static_cast<SQLUSMALLINT>(mo);
  ts.day = static_cast<SQLUSMALLINT>(d);
  ts.hour = static_cast<SQLUSMALLINT>(h);
  ts.minute = static_cast<SQLUSMALLINT>(mi);
  ts.second = static_cast<SQLUSMALLINT>(s);
  ts.fraction = 0;
  return true;
}

}  // namespace

// The password file wins over VORN_CORE_DB_PASSWORD: once a file is named, any problem with it is
// an error and the plain variable is not tried. A variable set to the empty string counts as
// unset.
bool read_password(std::string& password, std::string& error) {
  if (const char* file = std::getenv("VORN_CORE_DB_PASSWORD_FILE"); file && *file) {
    struct stat st {};
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = std::string("VORN_CORE_DB_PASSWORD_FILE is not a regular file: ") + file;
      return false;
    }
    // Any group or other permission bit fails the check: mode 0600 leaves 0 and passes, while 0640
    // leaves 040 and is refused.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      error = std::string("VORN_CORE_DB_PASSWORD_FILE must be readable by its owner only: ") + file;
      return false;
    }
    if (!read_file(file, password)) {
      error = std::string("cannot read ") + file;
      return false;
    }
    // Editors and echo end a file with a newline that is not part of the password. One is removed;
    // further ones would stay.
    if (!password.empty() && password.back() == '\n') password.pop_back();
    return true;
  }
  if (const char* value = std::getenv("VORN_CORE_DB_PASSWORD"); value && *value) {
    password = value;
    return true;
  }
  error = "neither VORN_CORE_DB_PASSWORD_FILE nor VORN_CORE_DB_PASSWORD is set";
  return false;
}

Connection::Connection() = default;

Connection::~Connection() { close(); }

// Handles are released from the inside out: disconnect, then the connection, then the environment
// it was allocated from. Each handle is reset to null, so calling this twice, or after an open
// that stopped halfway, does nothing further.
void Connection::close() {
  if (dbc_ != SQL_NULL_HDBC) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
  }
  if (env_ != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
  }
}

// Any earlier connection is closed first, so one object can be reopened. On failure both handles
// are null again, which is how query recognises an unconnected object.
bool Connection::open(std::string& error, const char* dsn) {
  close();
  std::string password;
  if (!read_password(password, error)) return false;
  // The short-circuit keeps the required order: the ODBC version must be set on the environment
  // before a connection handle can be allocated from it.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    error = "cannot allocate ODBC handles";
    close();
    return false;
  }
  SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>(kUser)), SQL_NTS,
                            reinterpret_cast<SQLCHAR*>(password.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics live on the connection handle, so they are collected before close() frees
    // it.
    error = std::string("SQLConnect to ") + dsn + " failed: " + collect_diagnostics(SQL_HANDLE_DBC, dbc_);
    close();
    return false;
  }
  return true;
}

// Returns the result of the execution, or SQL_ERROR if binding or fetching fails. diag_ is filled
// after successful executions too, so server warnings can be inspected. If a fetch fails partway,
// the rows read before it remain in rows.
SQLRETURN Connection::query(const std::string& sql, const std::vector<Param>& params,
                            std::vector<Row>& rows) {
  rows.clear();
  diag_.clear();
  if (dbc_ == SQL_NULL_HDBC) {
    diag_ = "not connected\n";
    return SQL_ERROR;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
    diag_ = collect_diagnostics(SQL_HANDLE_DBC, dbc_);
    return SQL_ERROR;
  }
  // SQLBindParameter stores addresses that the driver reads at SQLExecDirect. The vector therefore
  // gets its full size up front and is never resized, as growing it would move the elements and
  // leave those addresses dangling.
  std::vector<BoundParam> bound(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    BoundParam& b = bound[i];
    SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    // Starting from an error means a kind that no case handles fails the call instead of leaving a
    // parameter unbound.
    SQLRETURN rc = SQL_ERROR;
    switch (p.kind) {
      case Param::Kind::Integer:
        b.integer = p.integer;
        b.indicator = p.is_null ? SQL_NULL_DATA : 0;
        rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0,
                              &b.integer, 0, &b.indicator);
        break;
      case Param::Kind::TinyInt:
        b.tiny = static_cast<SQLCHAR>(p.integer);
        b.indicator = p.is_null ? SQL_NULL_DATA : 0;
        rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0,
                              &b.tiny, 0, &b.indicator);
        break;
      case Param::Kind::Text:
        b.text = p.text;
        // SQL_NTS makes the driver take the length from the terminating zero. The sizes passed
        // below count that terminator, so even an empty text has a column size of 1 rather than 0.
        b.indicator = p.is_null ? SQL_NULL_DATA : SQL_NTS;
        rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              b.text.size() + 1, 0, b.text.data(),
                              static_cast<SQLLEN>(b.text.size() + 1), &b.indicator);
        break;
      case Param::Kind::Timestamp:
        // A null timestamp skips parsing, so its text may be anything. The column size 19 used
        // below is the length of "2024-03-05 07:08:09".
        if (!p.is_null && !parse_timestamp(p.text, b.ts)) {
          diag_ = "bad timestamp parameter " + p.text + "\n";
          SQLFreeHandle(SQL_HANDLE_STMT, st);
          return SQL_ERROR;
        }
        b.indicator = p.is_null ? SQL_NULL_DATA : 0;
        rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0,
                              &b.ts, 0, &b.indicator);
        break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      diag_ = collect_diagnostics(SQL_HANDLE_STMT, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return SQL_ERROR;
    }
  }
  SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  // Collected before any fetch, because SQLFetch would clear the records left by the execution.
  diag_ = collect_diagnostics(SQL_HANDLE_STMT, st);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st, &columns);
    // The column count does not change in the loop; zero means a statement without a result set,
    // such as CREATE DATABASE, for which fetching would be an error.
    while (columns > 0) {
      SQLRETURN frc = SQLFetch(st);
      if (frc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(frc)) {
        diag_ += collect_diagnostics(SQL_HANDLE_STMT, st);
        rc = SQL_ERROR;
        break;
      }
      Row row;
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        std::string value;
        std::array<char, 4096> buf{};
        SQLLEN ind = 0;
        SQLRETURN grc;
        // Long values come in pieces; each piece but the last fills the buffer.
        while ((grc = SQLGetData(st, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf.data(),
                                 static_cast<SQLLEN>(buf.size()), &ind)) != SQL_NO_DATA) {
          if (!SQL_SUCCEEDED(grc) || ind == SQL_NULL_DATA) break;
          // The driver ends each piece with a zero, so a full buffer carries 4095 characters. A
          // value of 5000 arrives as 4095 with SQL_SUCCESS_WITH_INFO, then 905 with SQL_SUCCESS,
          // which ends the loop.
          value += buf.data();
          if (grc == SQL_SUCCESS) break;
        }
        // SQL null becomes nullopt, while an empty string stays an empty value, so callers can
        // tell them apart.
        if (ind == SQL_NULL_DATA) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(value);
        }
      }
      rows.push_back(std::move(row));
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rc;
}

SQLRETURN Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  std::vector<Row> rows;
  return query(sql, params, rows);
}

// Returns the first column of the first row. A failed statement, an empty result and a null value
// all give nullopt; diag_ helps to tell a failure from the others.
std::optional<std::string> Connection::scalar(const std::string& sql, const std::vector<Param>& params) {
  std::vector<Row> rows;
  SQLRETURN rc = query(sql, params, rows);
  if (!SQL_SUCCEEDED(rc) || rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

namespace {

constexpr const char* kAdminDsn = "vorn_core_db_admin";

// unixODBC reads the data source file named by ODBCINI once per process and keeps what it read,
// so the private copy is set up once, before the first connection, with a fixed database name for
// the process; each PrivateDatabase makes that database anew. The copy also holds the data source
// "vorn_core_db_admin" on the shared database, through which the private one is made.
struct ProcessIni {
  bool ready = false;
  std::string database;
  std::string dir;
  std::string path;
};

ProcessIni& process_ini() {
  static ProcessIni ini;
  return ini;
}

// Runs at exit. The static ProcessIni was constructed before this handler was registered, so it is
// destroyed after the handler has run. The file goes first, since rmdir needs an empty directory.
void remove_process_ini() {
  ProcessIni& ini = process_ini();
  if (!ini.path.empty()) unlink(ini.path.c_str());
  if (!ini.dir.empty()) rmdir(ini.dir.c_str());
}

// Does its work once; later calls return at the ready flag, which is set last. Without that flag a
// second call would read the rewritten copy as if it were the original.
bool set_up_process_ini(std::string& error) {
  ProcessIni& ini = process_ini();
  if (ini.ready) return true;
  const char* original = std::getenv("ODBCINI");
  if (original == nullptr || *original == '\0') {
    error = "ODBCINI is not set (run the test through ctest, or eval \"$(scripts/pg.sh env DIR)\")";
    return false;
  }
  std::string text;
  if (!read_file(original, text)) {
    error = std::string("cannot read ") + original;
    return false;
  }
  // The lines of the section [vorn_core_db].
  std::vector<std::string> section;
  bool inside = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // On a blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    std::string trimmed = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (!trimmed.empty() && trimmed.front() == '[') {
      inside = trimmed == std::string("[") + kDsn + "]";
      continue;
    }
    if (inside) section.push_back(line);
  }
  if (section.empty()) {
    error = std::string("no data source ") + kDsn + " in " + original;
    return false;
  }
  // The process id keeps test processes running side by side apart: process 4321 uses
  // vorn_core_t_4321.
  ini.database = "vorn_core_t_" + std::to_string(getpid());
  std::string out = std::string("[") + kDsn + "]\n";
  for (const std::string& line : section) {
    std::string key = line.substr(0, line.find('='));
    key.erase(key.find_last_not_of(" \t") + 1);
    key.erase(0, key.find_first_not_of(" \t"));
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The database entry is replaced whatever its case or spacing, so " DataBase=main" becomes
    // "Database = vorn_core_t_4321". Other lines, including comments and lines without an equals
    // sign, are copied as they are.
    out += (key == "database" && line.find('=') != std::string::npos) ? "Database = " + ini.database : line;
    out += '\n';
  }
  out += std::string("[") + kAdminDsn + "]\n";
  for (const std::string& line : section) out += line + '\n';

  ini.dir = vorn_test::make_temp_dir("vorn_db_test");
  if (ini.dir.empty()) {
    error = "mkdtemp failed";
    return false;
  }
  // Daemons a test starts under another user read this data source too; it holds no secret.
  chmod(ini.dir.c_str(), 0755);
  ini.path = ini.dir + "/odbc.ini";
  std::ofstream f(ini.path);
  f << out;
  // Closing flushes the buffered text, so a write error shows up in the test below.
  f.close();
  if (!f) {
    error = "cannot write " + ini.path;
    return false;
  }
  setenv("ODBCINI", ini.path.c_str(), 1);
  std::atexit(remove_process_ini);
  ini.ready = true;
  return true;
}

}  // namespace

// The database name is fixed for the process, so a second create drops the database of the first;
// keep one PrivateDatabase alive at a time.
bool PrivateDatabase::create(std::string& error) {
  if (!set_up_process_ini(error)) return false;
  const char* tmpl = std::getenv("VORN_CORE_DB_TEMPLATE");
  std::string template_name = tmpl && *tmpl ? tmpl : "vorn_core_template";
  std::string name = process_ini().database;
  Connection admin;
  if (!admin.open(error, kAdminDsn)) return false;
  // Clears a leftover of the same name, and FORCE ends sessions still using it. The result is not
  // checked, as a database that survives makes the CREATE below fail and report. The two
  // statements are sent separately because PostgreSQL refuses to run them inside a transaction
  // block, which a combined string would form.
  admin.exec("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
  if (!SQL_SUCCEEDED(admin.exec("CREATE DATABASE \"" + name + "\" TEMPLATE \"" + template_name + "\""))) {
    error = "CREATE DATABASE " + name + " failed: " + admin.diagnostics();
    return false;
  }
  // Set after the CREATE has succeeded, so the destructor drops nothing that this object did not
  // make.
  name_ = name;
  return true;
}

PrivateDatabase::~PrivateDatabase() {
  if (name_.empty()) return;
  std::string error;
  Connection admin;
  if (admin.open(error, kAdminDsn)) admin.exec("DROP DATABASE \"" + name_ + "\" WITH (FORCE)");
}

}  // namespace vorn_db_test

namespace vorn_db_test {

// If no directory can be made, top_ stays empty, and run and the destructor use that as the sign
// that there is nothing to work on.
OwnServer::OwnServer() {
  const std::string made = vorn_test::make_temp_dir("vorn_db_server");
  if (!made.empty()) {
    chmod(made.c_str(), 0755);  // the server account passes through
    top_ = made;
    dir_ = top_ + "/pg";
  }
}

OwnServer::~OwnServer() {
  if (top_.empty()) return;
  std::string ignored;
  // The script's remove command must come before the directory is deleted: it works on dir_, and
  // its output is logged inside top_.
  run("remove", ignored);
  std::system(("rm -rf '" + top_ + "'").c_str());
}

namespace {

// Runs the shell command line with its output to the file out; false with what failed and that
// output in error.
bool run_logged(const std::string& line, const std::string& out, const std::string& what, std::string& error) {
  // The output file is named before 2>&1, so error output lands in the same file.
  if (std::system((line + " >'" + out + "' 2>&1").c_str()) == 0) return true;
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  error = what + ": " + text.str();
  return false;
}

}  // namespace

// The command is both an argument to the script and the name of its log, so "remove" writes
// remove.out under top_.
bool OwnServer::run(const std::string& command, std::string& error) {
  if (top_.empty()) {
    error = "no temporary directory";
    return false;
  }
  return run_logged(std::string(VORN_PG_SH) + " " + command + " '" + dir_ + "'", top_ + "/" + command + ".out",
                    "pg.sh " + command, error);
}

bool OwnServer::psql(const std::string& sql, std::string& error) {
  const std::string file = top_ + "/statement.sql";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it as input. Passing the SQL through a file also spares it from
  // shell quoting.
  std::ofstream(file) << sql << "\n";
  return run_logged(std::string(VORN_PG_SH) + " psql '" + dir_ + "' <'" + file + "'", top_ + "/psql.out",
                    "pg.sh psql", error);
}

// Returns NAME=value entries and leaves this process's own environment unchanged. The password
// entry names the variable that read_password consults first.
std::vector<std::string> OwnServer::environment() const {
  return {"ODBCSYSINI=" + dir_ + "/odbc", "ODBCINI=" + dir_ + "/odbc/odbc.ini",
          "VORN_CORE_DB_PASSWORD_FILE=" + dir_ + "/password"};
}

}  // namespace vorn_db_test
