/* The database side of a stage's serial limit: the statements that chosen
 * connections run during the stage, recorded as they went to the driver (the
 * text, each parameter with its C and SQL type and its value, the execution's
 * round trip), and the same statements run again one after another over one
 * ODBC connection.  For benchmarks; header only, so that a benchmark needs
 * nothing but the database layer. */
#ifndef VORN_CORE_DATABASE_REPLAY_H
#define VORN_CORE_DATABASE_REPLAY_H

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vorn_core_database_trace.h"

namespace vorn_core_database_replay {

struct param {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLLEN indicator;
    std::string value; /* the bound bytes */
};

struct statement {
    const char *sql;
    std::vector<param> params;
    uint64_t elapsed_ns; /* its execution in the stage */
};

/* Records the statements of the connections from its making until stop() or
 * its end; one recording at a time. */
class recording {
public:
    explicit recording(std::set<const vorn_core_database_connection *> connections);
    ~recording();
    recording(const recording &) = delete;
    recording &operator=(const recording &) = delete;
    void stop();
    /* in the order of their executions */
    std::vector<statement> statements() const;
    /* how long their executions took in the stage, summed */
    double stage_seconds() const;

private:
    static void trace(void *user, const vorn_core_database_connection *connection, const char *sql,
                      const vorn_core_database_traced_param *params, uint32_t count, uint64_t elapsed_ns);

    const std::set<const vorn_core_database_connection *> connections_;
    mutable std::mutex mutex_;
    std::vector<statement> statements_;
    bool stopped_ = false;
};

struct replayed {
    double seconds = 0;
    size_t executed = 0;
    size_t failed = 0;
    std::string first_failure; /* the text of the first that failed, with the driver's message */
};

/* Runs the statements one after another over dbc (in autocommit, as the stages
 * run them), each on a statement handle of its own with its parameters bound as
 * they were, every row of its result read. */
replayed replay(SQLHDBC dbc, const std::vector<statement> &statements);

/* ---- the definitions (a header of its own, so that any benchmark can use it) ---- */


namespace detail {

inline bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
}

inline std::string diagnostics(SQLHSTMT handle)
{
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, handle, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
        return "";
    return std::string(reinterpret_cast<char *>(state)) + ": " + reinterpret_cast<char *>(message);
}

/* One statement as the operation ran it; "" or why it failed. */
inline std::string run(SQLHDBC dbc, const statement &s)
{
    SQLHSTMT handle = SQL_NULL_HSTMT;
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle)))
        return "no statement handle";
    /* the bound buffers and indicators live until the execution ends */
    std::vector<param> bound = s.params;
    std::string failure;
    for (size_t i = 0; i < bound.size() && failure.empty(); ++i) {
        param &p = bound[i];
        /* a buffer even for an empty text (the indicator tells its length) */
        p.value.push_back('\0');
        if (!ok(SQLBindParameter(handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.c_type, p.sql_type,
                                 p.column_size, 0, &p.value[0], static_cast<SQLLEN>(p.value.size()), &p.indicator)))
            failure = "binding: " + diagnostics(handle);
    }
    if (failure.empty() && !ok(SQLExecDirect(handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.sql)), SQL_NTS)))
        failure = diagnostics(handle);
    SQLSMALLINT columns = 0;
    if (failure.empty() && ok(SQLNumResultCols(handle, &columns)) && columns > 0) {
        SQLRETURN fetched;
        while ((fetched = SQLFetch(handle)) == SQL_SUCCESS || fetched == SQL_SUCCESS_WITH_INFO) {
        }
        if (fetched != SQL_NO_DATA)
            failure = "fetch: " + diagnostics(handle);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, handle);
    return failure;
}

} // namespace detail

inline recording::recording(std::set<const vorn_core_database_connection *> connections)
    : connections_(std::move(connections))
{
    vorn_core_database_set_tracer(&recording::trace, this);
}

inline recording::~recording()
{
    stop();
}

inline void recording::stop()
{
    vorn_core_database_set_tracer(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
}

inline void recording::trace(void *user, const vorn_core_database_connection *connection, const char *sql,
                      const vorn_core_database_traced_param *params, uint32_t count, uint64_t elapsed_ns)
{
    auto *self = static_cast<recording *>(user);
    if (self->connections_.count(connection) == 0)
        return;
    statement s{sql, {}, elapsed_ns};
    for (uint32_t i = 0; i < count; ++i) {
        const vorn_core_database_traced_param &p = params[i];
        s.params.push_back({p.c_type, p.sql_type, p.column_size, p.indicator,
                            std::string(static_cast<const char *>(p.value), p.size)});
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (!self->stopped_)
        self->statements_.push_back(std::move(s));
}

inline std::vector<statement> recording::statements() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return statements_;
}

inline double recording::stage_seconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t total = 0;
    for (const statement &s : statements_)
        total += s.elapsed_ns;
    return static_cast<double>(total) / 1e9;
}

inline replayed replay(SQLHDBC dbc, const std::vector<statement> &statements)
{
    replayed r;
    const auto start = std::chrono::steady_clock::now();
    for (const statement &s : statements) {
        const std::string failure = detail::run(dbc, s);
        ++r.executed;
        if (!failure.empty() && r.failed++ == 0)
            r.first_failure = std::string(s.sql) + ": " + failure;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}


} // namespace vorn_core_database_replay

#endif
