/* Inside of the database layer: the pool's records, statements, diagnostics,
 * and the binding and fetching facility every operation is written with.
 *
 * How an operation is written (one worker, one wrapper):
 *
 *   static const char *const get_thing_sql = "SELECT ... get_target_id(?, ?, ?) ...";
 *
 *   int vorn_core_database_get_thing(vorn_core_database_statement *statement,
 *                                    const vorn_core_target_id *target_id, uint32_t *thing)
 *   {
 *       vorn_core_database_params params;
 *       params.target(target_id).uint32(&limit, "limit");
 *       vorn_core_database_columns columns;
 *       columns.uint32(thing, "thing");
 *       return vorn_core_database_fetch_one(statement, __func__, get_thing_sql, params, columns,
 *                                           VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
 *   }
 *
 *   int valt_vorn_core_database_get_thing(vorn_core_database_connection *connection,
 *                                         const vorn_core_target_id *target_id, uint32_t *thing)
 *   {
 *       return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_thing,
 *                                      VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, thing);
 *   }
 *
 * The wrapper checks the connection (-501) and every pointer argument (-502),
 * takes a statement, runs the worker, logs a failure as "<wrapper>: <worker>
 * failed" and frees the statement.  Multi-row reads use
 * vorn_core_database_fetch_rows with a table of row columns; operations of
 * several statements use vorn_core_database_composite.  Worker messages are
 * level 0, wrapper messages level 1, module 6. */
#ifndef VORN_CORE_DATABASE_INTERNAL_H
#define VORN_CORE_DATABASE_INTERNAL_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "valt_rtos.h"
#include "valt_vorn_log.h"
#include "vorn_core_database.h"
#include "vorn_core_database_trace.h"

#define VORN_CORE_DATABASE_LOG VORN_CORE_LOG

struct vorn_core_database_manager;
struct vorn_core_database_connection;

/* One statement handle of a connection; entries are reused, never removed
 * before the connection is closed. */
struct vorn_core_database_statement {
    vorn_core_database_connection *connection;
    uint32_t number;   /* statement_count when made, for log messages */
    SQLHSTMT handle;   /* SQL_NULL_HSTMT while the entry holds none */
    uint8_t in_use;    /* 1 from get_statement until the handle is freed */
    uint8_t executed;  /* a statement ran on this handle: close its cursor before the next */
    vorn_core_database_statement *next;
    /* Entries of the connection's prepared list only: the statement they are
     * kept for, and 1 once its text is prepared on the handle. */
    const void *key;
    uint8_t prepared;
    /* An operation's text prepared on the handle (entries kept for a text;
     * allocated, freed with the entry), and 1 while a multi-row read's row
     * array attributes are set on the handle. */
    char *text;
    uint8_t row_array;
    /* Entries of an operation: the kept entry whose handle its statement
     * runs on, taken until the operation's statements are freed. */
    vorn_core_database_statement *kept;
};

constexpr uint32_t vorn_core_database_most_kept_texts = 256;

struct vorn_core_database_connection {
    vorn_core_database_manager *manager;
    uint32_t number;  /* index in the pool */
    SQLHDBC handle;
    vorn_core_database_statement *statements; /* newest first */
    uint32_t statement_count;
    /* Statements kept prepared while the link lasts, one per key (see
     * vorn_core_database_get_prepared_statement), and how many of them were
     * made for operations' texts (at most vorn_core_database_most_kept_texts;
     * a text beyond runs directly). */
    vorn_core_database_statement *prepared;
    uint32_t kept_texts;
    uint8_t in_transaction;
    /* The link to the database was reported lost (SQLSTATE 08xxx or 57Pxx,
     * or the driver reports the connection dead);
     * the next use outside a transaction connects again. */
    uint8_t broken;
    /* The manager's recoveries when this link was made: a link older than the last
     * recovery that turns out dead was lost in that earlier outage, already reported. */
    uint32_t recovery;
    /* 1 while held by a caller, 0 while on the queue; guards against a
     * connection given back twice. */
    std::atomic<uint8_t> held;
};

/* Accepted DBMS names, ended by a row whose name is null. */
struct vorn_core_database_dbms {
    int32_t id;
    const char *name;
};

struct vorn_core_database_manager {
    vorn_core_manager header; /* first member */
    vorn_core_database_credentials credentials;
    const vorn_core_database_dbms *dbms;
    SQLHENV environment;
    uint32_t num_connections;
    vorn_core_database_connection *connections;
    valt_rtos_handle connection_queue;
    vorn_core_database_connection *connection; /* the manager's own */
    valt_rtos_handle timer;
    /* 1 from the first lost link until a connection connects again */
    std::atomic<uint8_t> link_lost;
    /* times the database was found back after a loss */
    std::atomic<uint32_t> recoveries;
};

/* One link of the chain of row buffers of a multi-row read. */
struct vorn_core_database_buffer {
    vorn_core_database_buffer *next;
    unsigned char *rows;
    uint32_t count;
};

/* ---- statements and diagnostics --------------------------------------------- */
int vorn_core_database_get_statement(vorn_core_database_connection *connection,
                                     vorn_core_database_statement **statement);
/* Frees every statement in use unless a transaction is open. */
int vorn_core_database_free_statement(vorn_core_database_connection *connection);
/* A statement of the connection's prepared list kept for key, taken until
 * vorn_core_database_release_prepared_statement: the one prepared before
 * when it is free (its prepared is 1), else a fresh handle for the caller to
 * prepare (prepared 0).  A statement executed again on the same handle costs
 * the server no parse and, after a few runs, no plan.  The handles live until
 * the link is connected again or the connection is closed.  0 or -500. */
int vorn_core_database_get_prepared_statement(vorn_core_database_connection *connection, const void *key,
                                              vorn_core_database_statement **statement);
/* Closes its cursor, forgets its parameters and gives it back to the list. */
void vorn_core_database_release_prepared_statement(vorn_core_database_statement *statement);
/* The handle an operation's statement runs on: the kept one it executes on,
 * else its own. */
inline SQLHSTMT vorn_core_database_handle_of(const vorn_core_database_statement *statement)
{
    return statement->kept ? statement->kept->handle : statement->handle;
}
/* Gives back the kept entry an operation's statement executed on, if any. */
void vorn_core_database_release_kept_statement(vorn_core_database_statement *statement);
/* Frees the handles of the prepared list (before the link is disconnected). */
int vorn_core_database_drop_prepared_statements(vorn_core_database_connection *connection);
void vorn_core_database_log_sql_diag_rec(SQLSMALLINT handle_type, SQLHANDLE handle);
/* Logs the diagnostics of a failed call on the statement and notes a lost link. */
void vorn_core_database_statement_diagnostics(const vorn_core_database_statement *statement);
/* Whether the diagnostics of a failed call on the statement tell of a lost link (nothing logged). */
bool vorn_core_database_statement_link_lost(const vorn_core_database_statement *statement);
/* Logs the diagnostics of a failed call on the connection and notes a lost link. */
void vorn_core_database_connection_diagnostics(vorn_core_database_connection *connection);
/* The first message of the diagnostics this thread logged last ("" when none). */
const char *vorn_core_database_last_message(void);

/* ---- result buffers and times ----------------------------------------------- */
int vorn_core_database_set_result_row_binding_attributes(vorn_core_database_statement *statement, SQLULEN row_size,
                                                         SQLULEN rows_per_fetch, SQLUSMALLINT *row_status,
                                                         SQLULEN *rows_fetched);
int vorn_core_database_clear_result_row_binding_attributes(vorn_core_database_statement *statement);
vorn_core_database_buffer *vorn_core_database_create_buffer(size_t row_size, uint32_t rows_per_fetch);
void vorn_core_database_copy_buffers(vorn_core_database_buffer *first, void *destination, size_t row_size,
                                     size_t record_size);
void vorn_core_database_free_buffers(vorn_core_database_buffer *first);
void vorn_core_database_timestamp_to_time(const SQL_TIMESTAMP_STRUCT *timestamp, vorn_core_timestamp *time);
void vorn_core_database_time_to_timestamp(const vorn_core_timestamp *time, SQL_TIMESTAMP_STRUCT *timestamp);

/* Length of a text of at most room bytes up to its NUL, cut before its first
 * sequence that is not legal UTF-8 (the database would refuse it). */
size_t vorn_core_database_text_length(const char *text, size_t room);

/* ---- bound parameters ------------------------------------------------------- */
struct vorn_core_database_param {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN column_size;
    SQLLEN buffer_length;
    SQLPOINTER value;
    SQLLEN indicator;
    const char *label;
};

struct vorn_core_database_param_list {
    vorn_core_database_param *items;
    uint32_t count;
    uint8_t overflow; /* more were added than there is room for */
};

/* Parameters in the order of the statement's "?" markers.  Each adder keeps
 * a pointer to the caller's value, which must outlive the execution. */
template <uint32_t Room>
class vorn_core_database_param_builder {
public:
    vorn_core_database_param_builder &int32(const int32_t *value, const char *label)
    {
        return add({SQL_C_SLONG, SQL_INTEGER, 0, 0, const_cast<int32_t *>(value), 0, label});
    }
    vorn_core_database_param_builder &uint32(const uint32_t *value, const char *label)
    {
        return add({SQL_C_ULONG, SQL_INTEGER, 0, 0, const_cast<uint32_t *>(value), 0, label});
    }
    vorn_core_database_param_builder &byte(const uint8_t *value, const char *label)
    {
        return add({SQL_C_UTINYINT, SQL_TINYINT, 0, 0, const_cast<uint8_t *>(value), 0, label});
    }
    /* A text in a field of room bytes (column size room - 1); sql_type is
     * SQL_CHAR or SQL_VARCHAR as the statement wants. */
    vorn_core_database_param_builder &text(const char *value, size_t room, SQLSMALLINT sql_type, const char *label)
    {
        return add({SQL_C_CHAR, sql_type, room - 1, static_cast<SQLLEN>(room), const_cast<char *>(value),
                    static_cast<SQLLEN>(vorn_core_database_text_length(value, room)), label});
    }
    /* A time; null sends SQL NULL. */
    vorn_core_database_param_builder &time(const SQL_TIMESTAMP_STRUCT *value, const char *label)
    {
        static SQL_TIMESTAMP_STRUCT none;
        return add({SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 0, 0,
                    const_cast<SQL_TIMESTAMP_STRUCT *>(value ? value : &none), value ? 0 : SQL_NULL_DATA, label});
    }
    vorn_core_database_param_builder &binary(const void *value, size_t size, const char *label)
    {
        return add({SQL_C_BINARY, SQL_VARBINARY, size, static_cast<SQLLEN>(size), const_cast<void *>(value),
                    static_cast<SQLLEN>(size), label});
    }
    /* SQL NULL of the kind an int32/uint32/byte/text adder would bind. */
    vorn_core_database_param_builder &null(SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                                           const char *label)
    {
        static int64_t none;
        return add({c_type, sql_type, column_size, 0, &none, SQL_NULL_DATA, label});
    }
    /* The target identifier as parameters target_type, mac_address,
     * unique_id_string (the latter SQL_CHAR unless the statement says otherwise). */
    vorn_core_database_param_builder &target(const vorn_core_target_id *target_id,
                                             SQLSMALLINT unique_id_sql_type = SQL_CHAR)
    {
        add({SQL_C_SLONG, SQL_INTEGER, 0, 0, const_cast<void *>(static_cast<const void *>(&target_id->target_type)),
             0, "target_id->target_type"});
        text(target_id->mac_address, sizeof target_id->mac_address, SQL_CHAR, "target_id->mac_address");
        return text(target_id->unique_id_string, sizeof target_id->unique_id_string, unique_id_sql_type,
                    "target_id->unique_id_string");
    }
    /* A target identifier or, when null, three NULLs in its place. */
    vorn_core_database_param_builder &target_or_null(const vorn_core_target_id *target_id)
    {
        if (target_id)
            return target(target_id);
        null(SQL_C_SLONG, SQL_INTEGER, 0, "target_id->target_type");
        null(SQL_C_CHAR, SQL_CHAR, 17, "target_id->mac_address");
        return null(SQL_C_CHAR, SQL_CHAR, 255, "target_id->unique_id_string");
    }

    operator const vorn_core_database_param_list &() { return list_; }

private:
    vorn_core_database_param_builder &add(const vorn_core_database_param &param)
    {
        if (list_.count < Room)
            items_[list_.count++] = param;
        else
            list_.overflow = 1;
        return *this;
    }
    vorn_core_database_param items_[Room ? Room : 1];
    vorn_core_database_param_list list_{items_, 0, 0};

public:
    vorn_core_database_param_builder() = default;
    vorn_core_database_param_builder(const vorn_core_database_param_builder &) = delete;
    vorn_core_database_param_builder &operator=(const vorn_core_database_param_builder &) = delete;
};

/* Most parameters of one statement. */
constexpr uint32_t vorn_core_database_max_params = 96;
typedef vorn_core_database_param_builder<12> vorn_core_database_params;
/* For statements of many columns (the settings store). */
typedef vorn_core_database_param_builder<vorn_core_database_max_params> vorn_core_database_many_params;

/* ---- the observer of what the layer does (vorn_core_database_trace.h) ------------ */
/* Whether one is set: the callers below need not build what nobody reads. */
bool vorn_core_database_tracing(void);
/* started: the step's start as valt_vorn_cost_start gave it (0: no time known). */
void vorn_core_database_trace(const vorn_core_database_connection *connection, vorn_core_database_trace_event event,
                              const char *sql, const vorn_core_database_traced_param *params, uint32_t count,
                              uint64_t started);
/* A statement executed with the parameters of a builder. */
void vorn_core_database_trace_statement(const vorn_core_database_statement *statement, const char *sql,
                                        const vorn_core_database_param_list &params, uint64_t started);

/* ---- bound columns of a single-row read ----------------------------------------- */
struct vorn_core_database_column {
    SQLSMALLINT c_type;
    SQLPOINTER target;
    SQLLEN buffer_length;
    SQLLEN indicator;
    const char *label;
};

struct vorn_core_database_column_list {
    vorn_core_database_column *items;
    uint32_t count;
    uint8_t overflow;
};

/* Columns 1, 2, ... in order, each fetched straight into the caller's output.
 * A NULL column leaves its output as it was; is_null tells after the fetch. */
class vorn_core_database_columns {
public:
    vorn_core_database_columns &int32(int32_t *target, const char *label)
    {
        return add({SQL_C_SLONG, target, 0, 0, label});
    }
    vorn_core_database_columns &uint32(uint32_t *target, const char *label)
    {
        return add({SQL_C_ULONG, target, 0, 0, label});
    }
    vorn_core_database_columns &byte(uint8_t *target, const char *label)
    {
        return add({SQL_C_UTINYINT, target, 0, 0, label});
    }
    vorn_core_database_columns &text(char *target, size_t room, const char *label)
    {
        return add({SQL_C_CHAR, target, static_cast<SQLLEN>(room), 0, label});
    }
    vorn_core_database_columns &time(SQL_TIMESTAMP_STRUCT *target, const char *label)
    {
        return add({SQL_C_TYPE_TIMESTAMP, target, 0, 0, label});
    }
    bool is_null(uint32_t index) const { return index < list_.count && items_[index].indicator == SQL_NULL_DATA; }

    operator vorn_core_database_column_list &() { return list_; }

    vorn_core_database_columns() = default;
    vorn_core_database_columns(const vorn_core_database_columns &) = delete;
    vorn_core_database_columns &operator=(const vorn_core_database_columns &) = delete;

private:
    static constexpr uint32_t room = 16;
    vorn_core_database_columns &add(const vorn_core_database_column &column)
    {
        if (list_.count < room)
            items_[list_.count++] = column;
        else
            list_.overflow = 1;
        return *this;
    }
    vorn_core_database_column items_[room];
    vorn_core_database_column_list list_{items_, 0, 0};
};

/* ---- workers ---------------------------------------------------------------- */
/* What a single-row read answers when the statement yields no row. */
enum vorn_core_database_no_row {
    VORN_CORE_DATABASE_NO_ROW_IS_OK = 0,                          /* outputs as the caller left them */
    VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND = VALT_ERR_NOT_FOUND,  /* -510 */
};

/* Binds the parameters and executes the text; a statement already run on
 * this handle has its cursor closed and its bindings reset first.  The text
 * runs on a statement of the connection kept prepared for it (prepared at
 * its first run there, afterwards only executed again), which the statement
 * holds until it is freed.  0 or -500. */
int vorn_core_database_execute(vorn_core_database_statement *statement, const char *worker, const char *sql,
                               const vorn_core_database_param_list &params);
/* The same on the statement's own handle, the text sent with each execution: for a text made per
 * call, and for one whose parameters only the types that a direct execution sends make typed (a
 * prepared text's parameters reach the server untyped, and one whose type its context does not
 * tell, such as "? IS NULL", is refused there). */
int vorn_core_database_execute_direct(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                      const vorn_core_database_param_list &params);
/* Execute, bind the columns, fetch once.  0, -510 (when no_row says so) or -500. */
int vorn_core_database_fetch_one(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                 const vorn_core_database_param_list &params, vorn_core_database_column_list &columns,
                                 vorn_core_database_no_row no_row);
/* A due check: one boolean column into *due.  No row counts as due; a NULL
 * (a period missing from the configuration) as not due, logged at level 1. */
int vorn_core_database_fetch_due(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                 const vorn_core_database_param_list &params, uint8_t *due);

/* One column of a multi-row read: where it goes inside the result record. */
struct vorn_core_database_row_column {
    SQLSMALLINT c_type;
    size_t offset;
    SQLLEN buffer_length;
    const char *label;
};

#define VORN_CORE_DATABASE_ROW_TEXT(record, field, label) \
    vorn_core_database_row_column{SQL_C_CHAR, offsetof(record, field), sizeof(((record *)0)->field), label}
#define VORN_CORE_DATABASE_ROW_VALUE(record, field, c_type, label) \
    vorn_core_database_row_column{c_type, offsetof(record, field), 0, label}

/* The untyped multi-row read: record_size bytes of result per row, then one
 * indicator per column (row_size bytes in all), rows_per_fetch rows per fetch.
 * 0 with a new array of count records, -510 with none, -507, -500. */
int vorn_core_database_fetch_row_array(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                       const vorn_core_database_param_list &params,
                                       const vorn_core_database_row_column *columns, uint32_t column_count,
                                       size_t record_size, size_t row_size, uint32_t rows_per_fetch, void **result,
                                       uint32_t *count);

/* The buffer row of a read of Record with K columns. */
template <typename Record, size_t K>
struct vorn_core_database_buffer_row {
    Record result;
    SQLLEN indicator[K];
};

template <typename Record, size_t K>
int vorn_core_database_fetch_rows(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                  const vorn_core_database_param_list &params,
                                  const vorn_core_database_row_column (&columns)[K], uint32_t rows_per_fetch,
                                  Record **result, uint32_t *count)
{
    typedef vorn_core_database_buffer_row<Record, K> row;
    static_assert(std::is_trivially_copyable<Record>::value, "rows are copied bytewise");
    static_assert(offsetof(row, indicator) + sizeof(SQLLEN) * K == sizeof(row), "indicators end the row");
    void *array = nullptr;
    int rc = vorn_core_database_fetch_row_array(statement, worker, sql, params, columns, K, sizeof(Record),
                                                sizeof(row), rows_per_fetch,
                                                &array, count);
    if (rc == 0)
        *result = static_cast<Record *>(array);
    return rc;
}

/* Columns mac_address, target type, unique_id_string of a target list. */
extern const vorn_core_database_row_column vorn_core_database_target_row_columns[3];

/* ---- wrappers ----------------------------------------------------------------- */
enum vorn_core_database_pass {
    VORN_CORE_DATABASE_PASS_NONE = 0,                   /* every worker failure is -500 */
    VORN_CORE_DATABASE_PASS_NOT_FOUND = VALT_ERR_NOT_FOUND, /* -510 goes to the caller unlogged */
};

/* Takes a statement, runs the worker on it, frees the statement.  wrapper
 * and worker are the names used in its log messages. */
template <typename Worker>
int vorn_core_database_run(vorn_core_database_connection *connection, const char *wrapper, const char *worker,
                           vorn_core_database_pass pass, Worker &&work)
{
    vorn_core_database_statement *statement = nullptr;
    int rc = vorn_core_database_get_statement(connection, &statement);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_database_get_statement failed", wrapper);
        return VALT_ERR_FAILURE;
    }
    rc = work(statement);
    /* its statement is done with: the kept one it ran on serves the next operation, in a
     * transaction too */
    vorn_core_database_release_kept_statement(statement);
    if (rc != 0 && !(pass != VORN_CORE_DATABASE_PASS_NONE && rc == static_cast<int>(pass))) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", wrapper, worker);
        (void)vorn_core_database_free_statement(connection);
        return VALT_ERR_FAILURE;
    }
    int freed = vorn_core_database_free_statement(connection);
    if (freed != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, freed, "%s: vorn_core_database_free_statements failed", wrapper);
        return VALT_ERR_FAILURE;
    }
    return rc;
}

template <typename T>
constexpr bool vorn_core_database_is_null_pointer(const T &value)
{
    if constexpr (std::is_pointer<T>::value)
        return value == nullptr;
    else
        return false;
}

template <typename... Args>
constexpr bool vorn_core_database_any_null(const Args &...args)
{
    return (false || ... || vorn_core_database_is_null_pointer(args));
}

/* The simple wrapper: -501 null connection, -502 a null pointer argument,
 * then run the worker with the arguments. */
template <typename... Params, typename... Args>
int vorn_core_database_call(vorn_core_database_connection *connection, const char *wrapper, const char *worker_name,
                            int (*worker)(vorn_core_database_statement *, Params...), vorn_core_database_pass pass,
                            Args &&...args)
{
    if (!connection)
        return VALT_ERR_INVALID;
    if (vorn_core_database_any_null(args...))
        return VALT_ERR_NULL;
    return vorn_core_database_run(connection, wrapper, worker_name, pass, [&](vorn_core_database_statement *statement) {
        return worker(statement, std::forward<Args>(args)...);
    });
}

#define VORN_CORE_DATABASE_CALL(connection, worker, pass, ...) \
    vorn_core_database_call((connection), "valt_" #worker, #worker, worker, (pass), ##__VA_ARGS__)

/* Steps of an operation of several statements.  Opens a transaction only
 * when none is open and finishes only the one it opened. */
class vorn_core_database_composite {
public:
    vorn_core_database_composite(vorn_core_database_connection *connection, const char *wrapper)
        : connection_(connection), wrapper_(wrapper)
    {
    }
    /* 0 or -500 (logged); call first. */
    int begin();
    /* Takes a statement and runs one worker on it; a failure is logged as
     * "<wrapper>: <step> failed" and ends the operation. */
    template <typename Worker>
    int step(const char *name, Worker &&work)
    {
        vorn_core_database_statement *statement = nullptr;
        int rc = vorn_core_database_get_statement(connection_, &statement);
        if (rc != 0)
            return fail("vorn_core_database_get_statement", rc);
        rc = work(statement);
        vorn_core_database_release_kept_statement(statement);
        return rc == 0 ? 0 : fail(name, rc);
    }
    /* Frees the statements and commits what begin opened; 0 or -500. */
    int end();
    /* Frees the statements, rolls back what begin opened, -500. */
    int fail(const char *name, int rc);

private:
    vorn_core_database_connection *connection_;
    const char *wrapper_;
    bool opened_ = false;
};

/* ---- the manager ------------------------------------------------------------- */
vorn_core_database_manager *vorn_core_database_get_manager(void);
/* The accepted DBMS whose name is exactly the reported one (length bytes), or null. */
const vorn_core_database_dbms *vorn_core_database_find_dbms(const char *name, SQLSMALLINT length);
int vorn_core_database_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                      vorn_core_database_connection **connection);
void vorn_core_database_timer_expiry(void *argument);
/* Puts a held connection of the pool back on the queue (rolling back a
 * transaction left open); -501 for a foreign or queued one. */
int vorn_core_database_give_back(vorn_core_database_manager *manager, vorn_core_database_connection *connection,
                                 const char *function);
/* Event-log maintenance of the periodic work. */
int valt_vorn_core_database_get_event_log_flush_is_due(vorn_core_database_connection *connection, uint8_t *due);
int valt_vorn_core_database_delete_expired_event_log_records(vorn_core_database_connection *connection);
/* Connects a connection handle with the credentials; logs the data source and
 * user name (never the password) on failure.  number < 0: the configuration
 * connection. */
int vorn_core_database_connect(vorn_core_database_manager *manager, SQLHDBC handle, const char *function,
                               int64_t number);

/* ---- workers that run outside their wrappers --------------------------------- */
/* The manager's init reads its own section with it, on a connection of its own. */
int vorn_core_database_get_core_configuration_all_parameters(vorn_core_database_statement *statement,
                                                             const char *manager_name,
                                                             vorn_core_configuration_parameter **rows, uint32_t *count);
/* 64-byte table names matching the two LIKE patterns; a worker without a wrapper. */
int vorn_core_database_get_table_names(vorn_core_database_statement *statement, const char *schema_pattern,
                                       const char *table_name_pattern, char (**names)[64], uint32_t *count);

#endif
