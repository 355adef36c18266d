/* Binding, execution and fetching shared by every database operation, the
 * chain of row buffers of the multi-row reads and the time conversions. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "valt_util.h"
#include "vorn_core_database_internal.h"
#include "vorn_core_database_trace.h"

namespace {

/* Only SQL_SUCCESS and SQL_NO_DATA count: a warning is a failure. */
bool odbc_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
}

int bind_params(vorn_core_database_statement *statement, const char *worker,
                const vorn_core_database_param_list &params)
{
    if (params.overflow) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: too many parameters", worker);
        return VALT_ERR_FAILURE;
    }
    for (uint32_t i = 0; i < params.count; ++i) {
        vorn_core_database_param &p = params.items[i];
        SQLRETURN rc = SQLBindParameter(statement->handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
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

int fetch(vorn_core_database_statement *statement, const char *worker, SQLRETURN *result)
{
    *result = SQLFetch(statement->handle);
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
    SQLRETURN rc = SQLSetStmtAttr(statement->handle, attribute, value, 0);
    if (odbc_ok(rc))
        return 0;
    vorn_core_database_statement_diagnostics(statement);
    VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLSetStmtAttr failed for %s", function, name);
    return VALT_ERR_FAILURE;
}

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

std::atomic<vorn_core_database_tracer> current_tracer{nullptr};
std::atomic<void *> tracer_user{nullptr};

/* The bytes a bound value takes: its indicator for texts and binaries, its C
 * type's size for the fixed ones. */
size_t value_size(const vorn_core_database_param &p)
{
    if (p.indicator == SQL_NULL_DATA)
        return 0;
    switch (p.c_type) {
    case SQL_C_CHAR:
    case SQL_C_BINARY:
        return p.indicator >= 0 ? static_cast<size_t>(p.indicator) : 0;
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_TYPE_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
        return 4;
    }
}

void trace(vorn_core_database_tracer tracer, const vorn_core_database_statement *statement, const char *sql,
           const vorn_core_database_param_list &params, std::chrono::steady_clock::time_point started)
{
    const auto elapsed = std::chrono::steady_clock::now() - started;
    std::vector<vorn_core_database_traced_param> traced;
    traced.reserve(params.count);
    for (uint32_t i = 0; i < params.count; ++i) {
        const vorn_core_database_param &p = params.items[i];
        traced.push_back({p.c_type, p.sql_type, p.column_size, p.indicator, p.value, value_size(p)});
    }
    tracer(tracer_user.load(), statement->connection, sql, traced.data(), params.count,
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
}

} // namespace

void vorn_core_database_set_tracer(vorn_core_database_tracer tracer, void *user)
{
    current_tracer.store(nullptr);
    tracer_user.store(user);
    current_tracer.store(tracer);
}

size_t vorn_core_database_text_length(const char *text, size_t room)
{
    size_t length = strnlen(text, room);
    const char *first_bad = nullptr;
    if (valt_util_validate_utf8(text, length, &first_bad) != 0 && first_bad)
        length = static_cast<size_t>(first_bad - text);
    return length;
}

int vorn_core_database_execute(vorn_core_database_statement *statement, const char *worker, const char *sql,
                               const vorn_core_database_param_list &params)
{
    if (statement->executed) {
        /* Another statement ran on this handle: its cursor would still be open. */
        SQLFreeStmt(statement->handle, SQL_CLOSE);
        SQLFreeStmt(statement->handle, SQL_UNBIND);
        SQLFreeStmt(statement->handle, SQL_RESET_PARAMS);
    }
    if (bind_params(statement, worker, params) != 0)
        return VALT_ERR_FAILURE;
    statement->executed = 1;
    const vorn_core_database_tracer tracer = current_tracer.load(std::memory_order_relaxed);
    const auto started = tracer != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    SQLRETURN rc = SQLExecDirect(statement->handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
    if (tracer != nullptr && odbc_ok(rc))
        trace(tracer, statement, sql, params, started);
    if (!odbc_ok(rc)) {
        vorn_core_database_statement_diagnostics(statement);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLExecDirect failed", worker);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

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
        SQLRETURN rc = SQLBindCol(statement->handle, static_cast<SQLUSMALLINT>(i + 1), c.c_type, c.target,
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
    return result == SQL_NO_DATA ? static_cast<int>(no_row) : 0;
}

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

int vorn_core_database_fetch_row_array(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                       const vorn_core_database_param_list &params,
                                       const vorn_core_database_row_column *columns, uint32_t column_count,
                                       size_t record_size, size_t row_size, uint32_t rows_per_fetch, void **result,
                                       uint32_t *count)
{
    enum { max_rows_per_fetch = 50 };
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
        for (uint32_t k = 0; k < column_count; ++k) {
            const vorn_core_database_row_column &c = columns[k];
            /* the indicator words end the row, after the record */
            SQLLEN *indicator =
                reinterpret_cast<SQLLEN *>(current->rows + row_size - sizeof(SQLLEN) * column_count) + k;
            SQLRETURN rc = SQLBindCol(statement->handle, static_cast<SQLUSMALLINT>(k + 1), c.c_type,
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
    vorn_core_database_copy_buffers(first, array, row_size, record_size);
    *result = array;
    *count = total;
    return 0;
}

int vorn_core_database_set_result_row_binding_attributes(vorn_core_database_statement *statement, SQLULEN row_size,
                                                         SQLULEN rows_per_fetch, SQLUSMALLINT *row_status,
                                                         SQLULEN *rows_fetched)
{
    return set_row_attributes(statement, "vorn_core_database_set_result_row_binding_attributes", row_size,
                              rows_per_fetch, row_status, rows_fetched);
}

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
    valt_rtos_mem_set(buffer->rows, 0, size);
    buffer->next = nullptr;
    buffer->count = 0;
    return buffer;
}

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

void vorn_core_database_free_buffers(vorn_core_database_buffer *first)
{
    while (first) {
        vorn_core_database_buffer *next = first->next;
        valt_rtos_mem_free(first->rows);
        valt_rtos_mem_free(first);
        first = next;
    }
}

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
