// The database's side of a stage, measured the plainest way: every statement the daemon's database
// layer executed during the stage (its text and bound parameters, in the order they ran, whichever
// connection ran them) and every transaction's start and end are recorded; afterwards the same
// statements are executed again one after another on one raw ODBC connection, each text prepared
// once, with the same commits. The time that takes is the database's share of the stage's limit.
// Needs the database layer (vorn_core_database_trace.h) and ODBC.
#ifndef VORN_BENCH_SQL_H
#define VORN_BENCH_SQL_H

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_cost.h"
#include "vorn_core_database_trace.h"

namespace vorn_bench {

class sql_replayer;

// Which of a recording's entries a replay runs, and how.
struct replay_options {
    std::set<uint32_t> connections;     // the entries of these recorded connections; none: all
    std::chrono::nanoseconds pause{0};  // slept before each statement, not counted in the time
};

class sql_recording {
public:
    sql_recording() = default;
    ~sql_recording() { stop(); }
    sql_recording(const sql_recording &) = delete;
    sql_recording &operator=(const sql_recording &) = delete;

    // Records from now on what the connections numbered (vorn_core_database_connection_number) ran,
    // or every connection's for none; what an earlier recording held is dropped. The step cost
    // counters go on, for the statements' own times.
    void start(std::set<uint32_t> connections = {})
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.clear();
            connections_ = std::move(connections);
        }
        valt_vorn_cost_enable(1);
        vorn_core_database_set_tracer(&sql_recording::observe, this);
        recording_ = true;
    }
    void stop()
    {
        if (recording_)
            vorn_core_database_set_tracer(nullptr, nullptr);
        recording_ = false;
    }

    size_t statements() const { return count(VORN_CORE_DATABASE_TRACE_STATEMENT); }
    size_t commits() const { return count(VORN_CORE_DATABASE_TRACE_COMMIT) + count(VORN_CORE_DATABASE_TRACE_ROLLBACK); }
    size_t texts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::string> distinct;
        for (const entry &e : entries_)
            if (e.event == VORN_CORE_DATABASE_TRACE_STATEMENT)
                distinct.insert(e.sql);
        return distinct.size();
    }
    // How long the recorded statements' executions and transactions' ends took in the stage, summed.
    double stage_seconds() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t ns = 0;
        for (const entry &e : entries_)
            ns += e.elapsed_ns;
        return static_cast<double>(ns) / 1e9;
    }

    // What a replay did.
    struct replayed {
        double seconds = 0;
        size_t statements = 0, commits = 0, failed = 0;
        std::string first_failure; // the text of the first statement that failed, and why
    };

    // Executes what was recorded again on the raw connection dbc (in autocommit mode, no transaction
    // open): the statements in their order, each distinct text prepared once on a statement handle of
    // its own, each result read to its end; a transaction open while any recorded connection had one
    // open, ended as they ended theirs. Call after stop.
    replayed replay(SQLHDBC dbc, const replay_options &options = {}) const;

private:
    friend class sql_replayer;
    struct param {
        SQLSMALLINT c_type, sql_type;
        SQLULEN column_size;
        bool null;
        std::string bytes;
    };
    struct entry {
        uint32_t connection;
        vorn_core_database_trace_event event;
        std::string sql;
        std::vector<param> params;
        uint64_t elapsed_ns;
    };

    // The bytes of a bound value: a text's or binary's by its indicator, else its C type's size.
    static size_t value_size(const vorn_core_database_traced_param &p)
    {
        switch (p.c_type) {
        case SQL_C_CHAR:
            return p.indicator == SQL_NTS ? std::strlen(static_cast<const char *>(p.value))
                                          : static_cast<size_t>(p.indicator);
        case SQL_C_BINARY:
            return static_cast<size_t>(p.indicator);
        case SQL_C_UTINYINT:
        case SQL_C_STINYINT:
        case SQL_C_BIT:
            return 1;
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            return 2;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
        case SQL_C_DOUBLE:
            return 8;
        case SQL_C_TYPE_TIMESTAMP:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        default: // SQL_C_SLONG, SQL_C_ULONG
            return 4;
        }
    }

    static void observe(void *user, uint32_t connection, vorn_core_database_trace_event event, const char *sql,
                        const vorn_core_database_traced_param *params, uint32_t count, uint64_t elapsed_ns)
    {
        auto *self = static_cast<sql_recording *>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (!self->connections_.empty() && self->connections_.count(connection) == 0)
                return;
        }
        entry e{connection, event, sql ? sql : "", {}, elapsed_ns};
        e.params.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const vorn_core_database_traced_param &p = params[i];
            param copy{p.c_type, p.sql_type, static_cast<SQLULEN>(p.column_size), p.indicator == SQL_NULL_DATA, {}};
            if (!copy.null)
                copy.bytes.assign(static_cast<const char *>(p.value), value_size(p));
            e.params.push_back(std::move(copy));
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->entries_.push_back(std::move(e));
    }

    size_t count(vorn_core_database_trace_event event) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const entry &e : entries_)
            n += e.event == event ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    std::set<uint32_t> connections_; // recorded; none: every one
    std::vector<entry> entries_;
    bool recording_ = false;
};

// Executes recordings again on one raw connection, keeping each text prepared on a statement handle
// of its own across runs (as the daemon's database layer keeps its statements).
class sql_replayer {
public:
    explicit sql_replayer(SQLHDBC dbc) : dbc_(dbc) {}
    ~sql_replayer()
    {
        for (auto &[text, statement] : prepared_)
            if (statement != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }
    sql_replayer(const sql_replayer &) = delete;
    sql_replayer &operator=(const sql_replayer &) = delete;

    // What sql_recording::replay says.
    sql_recording::replayed run(const sql_recording &recording, const replay_options &options = {})
    {
        sql_recording::replayed r;
        // a copy, so that replays of one recording may run at once
        std::vector<sql_recording::entry> entries;
        {
            std::lock_guard<std::mutex> lock(recording.mutex_);
            for (const sql_recording::entry &e : recording.entries_)
                if (options.connections.empty() || options.connections.count(e.connection) != 0)
                    entries.push_back(e);
        }
        std::set<uint32_t> open; // recorded connections inside a transaction
        const auto fail = [&](const std::string &what, SQLSMALLINT type, SQLHANDLE handle) {
            if (++r.failed > 1)
                return;
            SQLCHAR state[6] = {}, message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
            r.first_failure = what + ": " + reinterpret_cast<const char *>(state) + " " +
                              reinterpret_cast<const char *>(message);
        };
        const auto autocommit = [&](bool on) {
            SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
        };
        std::chrono::steady_clock::duration paused{0};
        const auto start = std::chrono::steady_clock::now();
        for (const sql_recording::entry &e : entries) {
            switch (e.event) {
            case VORN_CORE_DATABASE_TRACE_BEGIN:
                if (open.empty())
                    autocommit(false);
                open.insert(e.connection);
                break;
            case VORN_CORE_DATABASE_TRACE_COMMIT:
            case VORN_CORE_DATABASE_TRACE_ROLLBACK:
                if (!open.empty()) {
                    r.commits += 1;
                    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_,
                                                  e.event == VORN_CORE_DATABASE_TRACE_COMMIT ? SQL_COMMIT
                                                                                              : SQL_ROLLBACK)))
                        fail("end of transaction", SQL_HANDLE_DBC, dbc_);
                }
                open.erase(e.connection);
                if (open.empty())
                    autocommit(true);
                break;
            case VORN_CORE_DATABASE_TRACE_STATEMENT: {
                r.statements += 1;
                if (options.pause.count() > 0) {
                    const auto slept = std::chrono::steady_clock::now();
                    std::this_thread::sleep_for(options.pause);
                    paused += std::chrono::steady_clock::now() - slept;
                }
                SQLHSTMT &statement = prepared_[e.sql];
                if (statement == SQL_NULL_HSTMT) {
                    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement)) ||
                        !SQL_SUCCEEDED(SQLPrepare(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(e.sql.c_str())),
                                                  SQL_NTS))) {
                        fail(e.sql, SQL_HANDLE_STMT, statement);
                        if (statement != SQL_NULL_HSTMT)
                            SQLFreeHandle(SQL_HANDLE_STMT, statement);
                        statement = SQL_NULL_HSTMT;
                        break;
                    }
                }
                std::vector<SQLLEN> indicators(e.params.size());
                bool bound = true;
                for (size_t i = 0; i < e.params.size() && bound; ++i) {
                    const sql_recording::param &p = e.params[i];
                    indicators[i] = p.null ? SQL_NULL_DATA : static_cast<SQLLEN>(p.bytes.size());
                    bound = SQL_SUCCEEDED(SQLBindParameter(
                        statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.c_type, p.sql_type,
                        p.column_size, 0, const_cast<char *>(p.bytes.data()), static_cast<SQLLEN>(p.bytes.size()),
                        &indicators[i]));
                }
                const SQLRETURN rc = bound ? SQLExecute(statement) : SQL_ERROR;
                if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && rc != SQL_SUCCESS_WITH_INFO)
                    fail(e.sql, SQL_HANDLE_STMT, statement);
                else
                    while (SQL_SUCCEEDED(SQLFetch(statement))) {
                    }
                SQLFreeStmt(statement, SQL_CLOSE);
                SQLFreeStmt(statement, SQL_RESET_PARAMS);
                break;
            }
            }
        }
        if (!open.empty()) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
            autocommit(true);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start - paused).count();
        return r;
    }

private:
    SQLHDBC dbc_;
    std::map<std::string, SQLHSTMT> prepared_;
};

inline sql_recording::replayed sql_recording::replay(SQLHDBC dbc, const replay_options &options) const
{
    return sql_replayer(dbc).run(*this, options);
}

} // namespace vorn_bench

#endif
