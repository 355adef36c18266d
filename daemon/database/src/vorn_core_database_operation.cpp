/* Binding, execution and fetching shared by every database operation, the
 * chain of row buffers of the multi-row reads and the time conversions. */
#include <cstdint>
#include <cstring>

#include "valt_util.h"
#include "valt_vorn_cost.h"
#include "vorn_core_database_internal.h"

namespace {

/* Only SQL_SUCCESS and SQL_NO_DATA count: a warning is a failure. */
bool odbc_ok(SQLRETURN rc)
{
    // ODBC returns SQL_NO_DATA from an UPDATE or DELETE that matched no row, so it has to pass
    // here. SQL_SUCCESS_WITH_INFO does not: a text column cut to fit its buffer fails the read
    // instead of yielding a shortened value.
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
}

// ODBC stores the addresses given here and reads values and indicators at execution. The reference
// to the list's own item matters for that reason: the indicator of a local copy would be gone by
// then. The list itself has to outlive the execution.
int bind_params(vorn_core_database_statement *statement, const char *worker,
                const vorn_core_database_param_list &params)
{
    if (params.overflow) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: too many parameters", worker);
        return VALT_ERR_FAILURE;
    }
    for (uint32_t i = 0; i < params.count; ++i) {
        vorn_core_database_param &p = params.items[i];
        SQLRETURN rc = SQLBindParameter(vorn_core_database_handle_of(statement), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                        p.c_type, p.sql_type, p.column_size, 0, p.value, p.buffer_length,
                                        &p.indicator);
        if (!odbc_ok(rc)) {
            vorn_core_database_statement_diagnostics(statement);
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLBindParameter failed for %s", worker, p.label);
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

// Returns 0 for SQL_NO_DATA as well, so callers have to look at *result to tell a row from the end
// of the rows.
int fetch(vorn_core_database_statement *statement, const char *worker, SQLRETURN *result)
{
    *result = SQLFetch(vorn_core_database_handle_of(statement));
    if (odbc_ok(*result))
        return 0;
    vorn_core_database_statement_diagnostics(statement);
    VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, *result, "%s: SQLFetch failed", worker);
    return VALT_ERR_FAILURE;
}

/* Sets one statement attribute; names the attribute in the message. */
int set_attribute(vorn_core_database_statement *statement, const char *function, SQLINTEGER attribute,
                  SQLPOINTER value, const char *name)
{
    SQLRETURN rc = SQLSetStmtAttr(vorn_core_database_handle_of(statement), attribute, value, 0);
    if (odbc_ok(rc))
        return 0;
    vorn_core_database_statement_diagnostics(statement);
    VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLSetStmtAttr failed for %s", function, name);
    return VALT_ERR_FAILURE;
}

// Passing the size of a row as the bind type switches the handle to row-wise binding, with that
// size as the distance between rows. The driver keeps the two pointers and writes through them
// when it fetches, so they must stay valid while rows are fetched, and row_status needs
// rows_per_fetch entries. A failure part way leaves the attributes set before it in place.
int set_row_attributes(vorn_core_database_statement *statement, const char *function, SQLULEN row_size,
                       SQLULEN rows_per_fetch, SQLUSMALLINT *row_status, SQLULEN *rows_fetched)
{
    if (set_attribute(statement, function, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(row_size),
                      "SQL_ATTR_ROW_BIND_TYPE") != 0 ||
        set_attribute(statement, function, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows_per_fetch),
                      "SQL_ATTR_ROW_ARRAY_SIZE") != 0 ||
        set_attribute(statement, function, SQL_ATTR_ROW_STATUS_PTR, row_status, "SQL_ATTR_ROW_STATUS_PTR") != 0 ||
        set_attribute(statement, function, SQL_ATTR_ROWS_FETCHED_PTR, rows_fetched, "SQL_ATTR_ROWS_FETCHED_PTR") != 0)
        return VALT_ERR_FAILURE;
    return 0;
}

} // namespace

// Gives the number of bytes usable as text: up to the terminator or room, whichever comes first,
// then cut back to the first byte the UTF-8 check objects to. With 8 bytes and first_bad at text +
// 5 the result is 5. The text need not be terminated, as strnlen stops at room.
size_t vorn_core_database_text_length(const char *text, size_t room)
{
    size_t length = strnlen(text, room);
    const char *first_bad = nullptr;
    if (valt_util_validate_utf8(text, length, &first_bad) != 0 && first_bad)
        length = static_cast<size_t>(first_bad - text);
    return length;
}

namespace {

/* A text's key among the connection's kept statements: a hash of its bytes, odd, so that it is
 * never the address of a settings-store row (the other keys of the list). */
const void *text_key(const char *sql)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(sql); *c; ++c)
        hash = (hash ^ *c) * 1099511628211ull;
    // Setting the lowest bit merges pairs of hashes, and a 32-bit pointer would keep only the
    // lower half, so equal keys do not prove equal texts. That is why execute compares the texts
    // themselves.
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(hash | 1u));
}

/* The connection's statement kept prepared for the text, taken; null (nothing logged) when there is
 * none to be had: the text then runs on the statement's own handle. */
vorn_core_database_statement *take_kept(vorn_core_database_connection *connection, const char *sql)
{
    if (!connection)
        return nullptr;
    const void *key = text_key(sql);
    vorn_core_database_statement *kept = nullptr;
    // An entry in use is passed over even when its key matches, as another statement is still
    // working with it. The same text can therefore have several entries on one connection.
    for (vorn_core_database_statement *entry = connection->prepared; entry && !kept; entry = entry->next)
        if (entry->key == key && !entry->in_use)
            kept = entry;
    if (!kept && connection->kept_texts >= vorn_core_database_most_kept_texts)
        return nullptr;
    if (!kept) {
        if (vorn_core_database_get_prepared_statement(connection, key, &kept) != 0)
            return nullptr;
        connection->kept_texts += 1;
        return kept;
    }
    kept->in_use = 1;
    kept->executed = 0;
    return kept;
}

} // namespace

namespace {

/* Values of a kept entry's prepared word for an operation's text. */
constexpr uint8_t text_unprepared = 0; /* prepared at its next run */
constexpr uint8_t text_prepared = 1;
// Stays with the entry: later runs of the same text skip the prepared attempt at once, and it
// takes another text with the same key to put the entry back to unprepared.
constexpr uint8_t text_runs_directly = 2; /* a run prepared failed where a direct one may not */

/* Runs the text on the statement's kept handle: prepared at its first run there (after its
 * parameters are bound, as a direct execution binds them first), afterwards only executed again. */
SQLRETURN run_kept(vorn_core_database_statement *kept, const char *sql)
{
    if (kept->prepared != text_prepared) {
        const size_t length = std::strlen(sql);
        // The entry needs its own copy of the text, since execute compares it with the texts of
        // later calls, by which time the caller's string may be gone. The extra byte is the
        // terminator.
        char *text = static_cast<char *>(valt_rtos_mem_alloc(length + 1));
        if (!text)
            return SQL_ERROR;
        std::memcpy(text, sql, length + 1);
        valt_rtos_mem_free(kept->text);
        kept->text = text;
        const SQLRETURN rc = SQLPrepare(kept->handle, reinterpret_cast<SQLCHAR *>(text), SQL_NTS);
        if (!odbc_ok(rc))
            return rc;
        kept->prepared = text_prepared;
    }
    return SQLExecute(kept->handle);
}

// Tries up to two ways of running the text. With keep it takes a kept entry, binds the parameters
// there and runs it prepared; if that run fails on a live link, or there is no entry, the
// parameters are bound to the statement's own handle and the text runs directly. A text that
// cannot run prepared is thus tried twice on its first call and once when it later meets the same
// entry.
int execute(vorn_core_database_statement *statement, const char *worker, const char *sql,
            const vorn_core_database_param_list &params, bool keep)
{
    vorn_core_database_release_kept_statement(statement); /* an earlier text's */
    if (statement->executed) {
        /* Another statement ran on this handle: its cursor would still be open. */
        SQLFreeStmt(statement->handle, SQL_CLOSE);
        // Column and parameter bindings still hold addresses of the earlier call's buffers. Left
        // in place, the next fetch could write into memory that no longer exists.
        SQLFreeStmt(statement->handle, SQL_UNBIND);
        SQLFreeStmt(statement->handle, SQL_RESET_PARAMS);
    }
    const uint64_t started = valt_vorn_cost_start(VALT_VORN_COST_STATEMENT);
    SQLRETURN rc = SQL_ERROR;
    statement->kept = keep ? take_kept(statement->connection, sql) : nullptr;
    vorn_core_database_statement *kept = statement->kept;
    // Without the comparison a colliding key would run the plan of another text with this text's
    // parameters.
    if (kept && kept->prepared != text_unprepared && std::strcmp(kept->text, sql) != 0)
        kept->prepared = text_unprepared; /* another text of the same hash: prepared anew */
    if (kept && kept->prepared == text_runs_directly)
        vorn_core_database_release_kept_statement(statement);
    if (statement->kept) {
        if (bind_params(statement, worker, params) != 0)
            return VALT_ERR_FAILURE;
        kept->executed = 1;
        rc = run_kept(kept, sql);
        // A lost link says nothing about the text: the entry is not marked, no second run is
        // tried, and the error goes to the common path below.
        if (!odbc_ok(rc) && !vorn_core_database_statement_link_lost(statement)) {
            /* what a prepared text cannot do and a direct one can (a parameter whose type only a
             * direct execution sends, a plan that a change of the schema spoiled): the text runs
             * directly from now on, this time too; a failure of its own fails again, and only that
             * one is logged */
            kept->prepared = text_runs_directly;
            vorn_core_database_release_kept_statement(statement);
        }
    }
    // Not an else: a kept run that failed has given its entry back and arrives here too. The
    // parameters are bound again because the first binding belongs to the kept handle.
    if (!statement->kept) {
        if (bind_params(statement, worker, params) != 0)
            return VALT_ERR_FAILURE;
        rc = SQLExecDirect(statement->handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
    }
    // Set on failure too, so the next call on this statement resets the handle before using it.
    statement->executed = 1;
    valt_vorn_cost_end(VALT_VORN_COST_STATEMENT, started);
    if (!odbc_ok(rc)) {
        vorn_core_database_statement_diagnostics(statement);
        /* one message for both ways of executing: the one its readers know */
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLExecDirect failed", worker);
        return VALT_ERR_FAILURE;
    }
    vorn_core_database_trace_statement(statement, sql, params, started);
    return 0;
}

} // namespace

int vorn_core_database_execute(vorn_core_database_statement *statement, const char *worker, const char *sql,
                               const vorn_core_database_param_list &params)
{
    return execute(statement, worker, sql, params, true);
}

int vorn_core_database_execute_direct(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                      const vorn_core_database_param_list &params)
{
    return execute(statement, worker, sql, params, false);
}

// Columns are bound after the execution, because execute drops the bindings of an earlier run and
// may move the statement to another handle. A single row is fetched; further rows stay unread.
int vorn_core_database_fetch_one(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                 const vorn_core_database_param_list &params, vorn_core_database_column_list &columns,
                                 vorn_core_database_no_row no_row)
{
    if (vorn_core_database_execute(statement, worker, sql, params) != 0)
        return VALT_ERR_FAILURE;
    if (columns.overflow) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: too many columns", worker);
        return VALT_ERR_FAILURE;
    }
    for (uint32_t i = 0; i < columns.count; ++i) {
        vorn_core_database_column &c = columns.items[i];
        SQLRETURN rc = SQLBindCol(vorn_core_database_handle_of(statement), static_cast<SQLUSMALLINT>(i + 1), c.c_type, c.target,
                                  c.buffer_length, &c.indicator);
        if (!odbc_ok(rc)) {
            vorn_core_database_statement_diagnostics(statement);
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLBindCol failed for %s", worker, c.label);
            return VALT_ERR_FAILURE;
        }
    }
    SQLRETURN result;
    if (fetch(statement, worker, &result) != 0)
        return VALT_ERR_FAILURE;
    // The enum value is itself the return code. With VORN_CORE_DATABASE_NO_ROW_IS_OK a missing row
    // gives 0 and the targets keep what the caller put there, which vorn_core_database_fetch_due
    // relies on.
    return result == SQL_NO_DATA ? static_cast<int>(no_row) : 0;
}

// Three outcomes: no row leaves the preset 1, NULL becomes 0 with a log line, and anything else is
// passed on as read. *due is written on success alone.
int vorn_core_database_fetch_due(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                 const vorn_core_database_param_list &params, uint8_t *due)
{
    uint8_t value = 1; /* no row: due */
    vorn_core_database_columns columns;
    columns.byte(&value, "due");
    int rc = vorn_core_database_fetch_one(statement, worker, sql, params, columns, VORN_CORE_DATABASE_NO_ROW_IS_OK);
    if (rc != 0)
        return rc;
    if (columns.is_null(0)) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, 0, "%s: period not configured, not due", worker);
        value = 0;
    }
    *due = value;
    return 0;
}

const vorn_core_database_row_column vorn_core_database_target_row_columns[3] = {
    VORN_CORE_DATABASE_ROW_TEXT(vorn_core_target_id, mac_address, "buffer_row_array->target_id.mac_address"),
    VORN_CORE_DATABASE_ROW_VALUE(vorn_core_target_id, target_type, SQL_C_SLONG,
                                 "buffer_row_array->target_id.target_type"),
    VORN_CORE_DATABASE_ROW_TEXT(vorn_core_target_id, unique_id_string,
                                "buffer_row_array->target_id.unique_id_string"),
};

// The number of rows is not known beforehand, so they are collected in a chain of equal blocks and
// copied into one array at the end. With 20 rows per fetch, 45 rows give blocks of 20, 20 and 5.
// On success the caller owns *result; on failure the chain is freed here and *result is not
// written.
int vorn_core_database_fetch_row_array(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                       const vorn_core_database_param_list &params,
                                       const vorn_core_database_row_column *columns, uint32_t column_count,
                                       size_t record_size, size_t row_size, uint32_t rows_per_fetch, void **result,
                                       uint32_t *count)
{
    enum { max_rows_per_fetch = 50 };
    // The driver writes one status word per row of a block into row_status, whose size is fixed at
    // 50.
    if (rows_per_fetch == 0 || rows_per_fetch > max_rows_per_fetch)
        return VALT_ERR_FAILURE;
    if (vorn_core_database_execute(statement, worker, sql, params) != 0)
        return VALT_ERR_FAILURE;
    SQLUSMALLINT row_status[max_rows_per_fetch];
    SQLULEN rows_fetched = 0;
    if (vorn_core_database_set_result_row_binding_attributes(statement, row_size, rows_per_fetch, row_status,
                                                             &rows_fetched) != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE,
                               "%s: vorn_core_database_set_result_row_binding_attributes failed", worker);
        return VALT_ERR_FAILURE;
    }
    vorn_core_database_buffer *first = vorn_core_database_create_buffer(row_size, rows_per_fetch);
    if (!first) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: vorn_core_database_create_buffer failed (1)",
                               worker);
        return VALT_ERR_NO_MEMORY;
    }
    /* A caller that walks the rows by count sees none on every result but 0. */
    *count = 0;
    uint32_t total = 0;
    vorn_core_database_buffer *current = first;
    for (;;) {
        // Bound anew for each block, since the rows of a new block lie elsewhere. The addresses
        // are those of row 0, and the driver adds row_size for each further row. With three
        // columns and an 8-byte SQLLEN the indicators begin at row_size - 24, - 16 and - 8, so
        // row_size must leave room for them behind the record.
        for (uint32_t k = 0; k < column_count; ++k) {
            const vorn_core_database_row_column &c = columns[k];
            /* the indicator words end the row, after the record */
            SQLLEN *indicator =
                reinterpret_cast<SQLLEN *>(current->rows + row_size - sizeof(SQLLEN) * column_count) + k;
            SQLRETURN rc = SQLBindCol(vorn_core_database_handle_of(statement), static_cast<SQLUSMALLINT>(k + 1), c.c_type,
                                      current->rows + c.offset, c.buffer_length, indicator);
            if (!odbc_ok(rc)) {
                vorn_core_database_statement_diagnostics(statement);
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLBindCol failed for %s", worker, c.label);
                vorn_core_database_free_buffers(first);
                return VALT_ERR_FAILURE;
            }
        }
        rows_fetched = 0; /* not every driver writes it on SQL_NO_DATA or an error */
        SQLRETURN fetched;
        if (fetch(statement, worker, &fetched) != 0) {
            vorn_core_database_free_buffers(first);
            return VALT_ERR_FAILURE;
        }
        if (fetched == SQL_NO_DATA)
            break;
        current->count = static_cast<uint32_t>(rows_fetched);
        total += current->count;
        // A block that is not full was the last one, which saves a fetch. With exactly 40 rows and
        // blocks of 20 nothing shows the end yet, so a third block is made and its fetch returns
        // SQL_NO_DATA, leaving its count at 0.
        if (current->count < rows_per_fetch)
            break;
        vorn_core_database_buffer *next = vorn_core_database_create_buffer(row_size, rows_per_fetch);
        if (!next) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY,
                                   "%s: vorn_core_database_create_buffer failed (2)", worker);
            vorn_core_database_free_buffers(first);
            return VALT_ERR_NO_MEMORY;
        }
        current->next = next;
        current = next;
    }
    if (total == 0) {
        vorn_core_database_free_buffers(first);
        return VALT_ERR_NOT_FOUND;
    }
    void *array = valt_rtos_mem_alloc(total * record_size);
    if (!array) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: could not allocate result array", worker);
        vorn_core_database_free_buffers(first);
        return VALT_ERR_NO_MEMORY;
    }
    // Frees the chain as it copies; first must not be used or freed after this.
    vorn_core_database_copy_buffers(first, array, row_size, record_size);
    *result = array;
    *count = total;
    return 0;
}

int vorn_core_database_set_result_row_binding_attributes(vorn_core_database_statement *statement, SQLULEN row_size,
                                                         SQLULEN rows_per_fetch, SQLUSMALLINT *row_status,
                                                         SQLULEN *rows_fetched)
{
    if (statement->kept)
        statement->kept->row_array = 1; /* cleared when the kept handle is given back */
    return set_row_attributes(statement, "vorn_core_database_set_result_row_binding_attributes", row_size,
                              rows_per_fetch, row_status, rows_fetched);
}

// These are ODBC's defaults: column-wise binding, one row per fetch, no status or count pointer. A
// handle still in row mode could write several rows into the targets of a single-row read.
int vorn_core_database_clear_result_row_binding_attributes(vorn_core_database_statement *statement)
{
    return set_row_attributes(statement, "vorn_core_database_clear_result_row_binding_attributes", SQL_BIND_BY_COLUMN,
                              1, nullptr, nullptr);
}

vorn_core_database_buffer *vorn_core_database_create_buffer(size_t row_size, uint32_t rows_per_fetch)
{
    vorn_core_database_buffer *buffer =
        static_cast<vorn_core_database_buffer *>(valt_rtos_mem_alloc(sizeof(vorn_core_database_buffer)));
    if (!buffer) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY,
                               "vorn_core_database_create_buffer: could not allocate memory (1)");
        return nullptr;
    }
    size_t size = row_size * rows_per_fetch;
    buffer->rows = static_cast<unsigned char *>(valt_rtos_mem_alloc(size));
    if (!buffer->rows) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY,
                               "vorn_core_database_create_buffer: could not allocate memory (2)");
        valt_rtos_mem_free(buffer);
        return nullptr;
    }
    // A column the driver does not write, such as a NULL one, then reads as zero instead of stray
    // memory.
    valt_rtos_mem_set(buffer->rows, 0, size);
    buffer->next = nullptr;
    buffer->count = 0;
    return buffer;
}

// Source and destination advance by different steps: with a row_size of 96 and a record_size of 72
// the second record is read at 96 and written at 72. The destination needs room for the sum of the
// counts times record_size.
void vorn_core_database_copy_buffers(vorn_core_database_buffer *first, void *destination, size_t row_size,
                                     size_t record_size)
{
    unsigned char *out = static_cast<unsigned char *>(destination);
    while (first) {
        for (uint32_t i = 0; i < first->count; ++i, out += record_size)
            valt_rtos_mem_cpy(out, first->rows + i * row_size, record_size);
        vorn_core_database_buffer *next = first->next;
        valt_rtos_mem_free(first->rows);
        valt_rtos_mem_free(first);
        first = next;
    }
}

// A null chain is accepted and does nothing. The next pointer is read before its buffer is freed.
void vorn_core_database_free_buffers(vorn_core_database_buffer *first)
{
    while (first) {
        vorn_core_database_buffer *next = first->next;
        valt_rtos_mem_free(first->rows);
        valt_rtos_mem_free(first);
        first = next;
    }
}

// The fraction of a second is not carried over, so a value read and written back loses it.
void vorn_core_database_timestamp_to_time(const SQL_TIMESTAMP_STRUCT *timestamp, vorn_core_timestamp *time)
{
    time->year = timestamp->year;
    time->month = timestamp->month;
    time->day = timestamp->day;
    time->hour = timestamp->hour;
    time->minute = timestamp->minute;
    time->second = timestamp->second;
}

void vorn_core_database_time_to_timestamp(const vorn_core_timestamp *time, SQL_TIMESTAMP_STRUCT *timestamp)
{
    timestamp->year = static_cast<SQLSMALLINT>(time->year);
    timestamp->month = static_cast<SQLUSMALLINT>(time->month);
    timestamp->day = static_cast<SQLUSMALLINT>(time->day);
    timestamp->hour = static_cast<SQLUSMALLINT>(time->hour);
    timestamp->minute = static_cast<SQLUSMALLINT>(time->minute);
    timestamp->second = static_cast<SQLUSMALLINT>(time->second);
    timestamp->fraction = 0;
}
