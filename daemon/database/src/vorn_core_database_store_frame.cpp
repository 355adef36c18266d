/* The settings store's one worker: composes a row statement from its column table, binds the
 * target identifier and the record's fields, executes it and reports the lookups that found
 * nothing. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "valt_vorn_cost.h"
#include "vorn_core_database_store_internal.h"

namespace {

using kind = vorn_core_database_store_kind;

/* Only SQL_SUCCESS and SQL_NO_DATA count: a warning is a failure. */
bool odbc_ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_NO_DATA;
}

/* Appends to a bounded text; the first overflow spoils it for good. */
class text_builder {
public:
    text_builder(char *text, size_t room) : text_(text), room_(room)
    {
        if (room_ == 0)
            failed_ = true;
        else
            text_[0] = '\0';
    }
    void append(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (failed_)
            return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text_ + length_, room_ - length_, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= room_ - length_)
            failed_ = true;
        else
            length_ += static_cast<size_t>(n);
    }
    size_t length() const { return failed_ ? 0 : length_; }

private:
    char *text_;
    size_t room_;
    size_t length_ = 0;
    bool failed_ = false;
};

/* Most characters a text column takes. */
uint32_t text_limit(kind k)
{
    switch (k) {
    case kind::mac_text:
        return 17;
    case kind::certificate_text:
        return 6142;
    default:
        return 255;
    }
}

/* Characters of legal UTF-8 text: its bytes that do not continue a sequence. */
uint32_t utf8_characters(const char *text, size_t length)
{
    uint32_t count = 0;
    for (size_t i = 0; i < length; ++i)
        count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return count;
}

/* What one parameter needs to live until the execution. */
struct bound_value {
    SQLLEN indicator;
    union {
        uint32_t word;
        uint8_t byte;
    } copy;
};

struct binder {
    vorn_core_database_statement *statement;
    const char *worker;
    SQLSMALLINT text_type;
    vorn_core_database_traced_param *traced; /* what was bound, by number; null unless traced */

    int bind(SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size, const void *value,
             SQLLEN buffer_length, SQLLEN *indicator, const char *label) const
    {
        SQLRETURN rc = SQLBindParameter(statement->handle, number, SQL_PARAM_INPUT, c_type, sql_type, column_size, 0,
                                        const_cast<void *>(value), buffer_length, indicator);
        if (traced && number >= 1 && number <= vorn_core_database_max_params)
            traced[number - 1] = {c_type, sql_type, column_size, *indicator, value};
        if (rc == SQL_SUCCESS)
            return 0;
        vorn_core_database_statement_diagnostics(statement);
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, rc, "%s: SQLBindParameter failed for %s", worker, label);
        return VALT_ERR_FAILURE;
    }

    /* A text of room bytes, cut before its first illegal UTF-8 sequence (the caller's text is
     * untouched: only the length sent is shortened) and refused when longer than the column. */
    int text(SQLUSMALLINT number, SQLSMALLINT sql_type, const char *value, size_t room, uint32_t limit,
             SQLLEN *indicator, const char *column, const char *label) const
    {
        size_t length = vorn_core_database_text_length(value, room);
        uint32_t characters = utf8_characters(value, length);
        if (characters > limit) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE,
                                   "%s: %s too long for column %s (%u characters, at most %u)", worker, label, column,
                                   characters, limit);
            return VALT_ERR_FAILURE;
        }
        *indicator = static_cast<SQLLEN>(length);
        return bind(number, SQL_C_CHAR, sql_type, limit, value, static_cast<SQLLEN>(room), indicator, label);
    }

    int column(SQLUSMALLINT number, const vorn_core_database_store_column &c, const unsigned char *source,
               bound_value &value) const
    {
        const unsigned char *field = source + c.offset;
        value.indicator = 0;
        switch (c.kind) {
        case kind::text:
        case kind::mac_text:
        case kind::certificate_text:
            return text(number, text_type, reinterpret_cast<const char *>(field), c.room, text_limit(c.kind),
                        &value.indicator, c.name, c.label);
        case kind::byte:
            return bind(number, SQL_C_UTINYINT, SQL_TINYINT, 0, field, 0, &value.indicator, c.label);
        case kind::low_byte:
            std::memcpy(&value.copy.word, field, sizeof value.copy.word);
            value.copy.byte = static_cast<uint8_t>(value.copy.word & 0xFFu);
            return bind(number, SQL_C_UTINYINT, SQL_TINYINT, 0, &value.copy.byte, 0, &value.indicator, c.label);
        case kind::uint32:
            /* SQL_INTEGER would send the value as int4, which refuses everything above 2^31 - 1 */
            return bind(number, SQL_C_ULONG, SQL_BIGINT, 0, field, 0, &value.indicator, c.label);
        case kind::mask:
            std::memcpy(&value.copy.word, field, sizeof value.copy.word);
            return bind(number, SQL_C_ULONG, SQL_BIGINT, 0, &value.copy.word, 0, &value.indicator, c.label);
        case kind::int32:
            return bind(number, SQL_C_SLONG, SQL_INTEGER, 0, field, 0, &value.indicator, c.label);
        case kind::bytes: {
            uint16_t count;
            std::memcpy(&count, source + c.count_offset, sizeof count);
            if (count > c.room) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE,
                                       "%s: %s too long for column %s (%u bytes, at most %u)", worker, c.label, c.name,
                                       static_cast<unsigned>(count), c.room);
                return VALT_ERR_FAILURE;
            }
            value.indicator = count;
            return bind(number, SQL_C_BINARY, SQL_VARBINARY, c.room, field, static_cast<SQLLEN>(c.room),
                        &value.indicator, c.label);
        }
        }
        return VALT_ERR_FAILURE;
    }
};

/* After the execution: a NULL in a lookup column means the lookup table has no row for the
 * value the record holds.  The row is kept; the miss is worth a line. */
void report_lookup_misses(vorn_core_database_statement *statement, const vorn_core_database_store_statement &spec)
{
    if (!odbc_ok(SQLFetch(statement->handle)))
        return;
    SQLUSMALLINT number = 0;
    for (uint32_t i = 0; i < spec.column_count; ++i) {
        const vorn_core_database_store_column &c = spec.columns[i];
        if (!c.lookup)
            continue;
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(statement->handle, ++number, SQL_C_SLONG, &id, 0, &indicator);
        if (odbc_ok(rc) && indicator == SQL_NULL_DATA)
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, 0, "%s: %s lists no value of %s, %s stored as NULL", spec.worker,
                                   c.lookup, c.label, c.name);
    }
}

/* Binds the target identifier and the columns and executes: the text sql directly, or, when
 * null, what is prepared on the handle. */
int bind_and_execute(vorn_core_database_statement *statement, const vorn_core_database_store_statement &spec,
                     const vorn_core_target_id *target_id, const void *record, const void *extra, const char *sql)
{
    if (statement->executed) {
        /* An earlier row ran on this handle: nothing of it may remain. */
        SQLFreeStmt(statement->handle, SQL_CLOSE);
        SQLFreeStmt(statement->handle, SQL_RESET_PARAMS);
    }
    statement->executed = 1;

    vorn_core_database_traced_param traced[vorn_core_database_max_params];
    const bool tracing = vorn_core_database_tracing();
    const binder b{statement, spec.worker, spec.text_type, tracing ? traced : nullptr};
    bound_value target[3];
    bound_value values[vorn_core_database_store_max_columns];
    /* the target identifier first: MAC address, unique id, then the type */
    int rc = b.text(2, SQL_CHAR, target_id->mac_address, sizeof target_id->mac_address, 17, &target[1].indicator,
                    "mac_address", "target_id->mac_address");
    if (rc == 0)
        rc = b.text(3, spec.text_type, target_id->unique_id_string, sizeof target_id->unique_id_string, 255,
                    &target[2].indicator, "unique_id_string", "target_id->unique_id_string");
    if (rc == 0) {
        target[0].indicator = 0;
        rc = b.bind(1, SQL_C_SLONG, SQL_INTEGER, 0, &target_id->target_type, 0, &target[0].indicator,
                    "target_id->target_type");
    }
    for (uint32_t i = 0; rc == 0 && i < spec.column_count; ++i) {
        const vorn_core_database_store_column &c = spec.columns[i];
        const void *source = c.source == vorn_core_database_store_source::record ? record : extra;
        rc = b.column(static_cast<SQLUSMALLINT>(4 + i), c, static_cast<const unsigned char *>(source), values[i]);
    }
    if (rc == 0) {
        const uint64_t started = valt_vorn_cost_start(VALT_VORN_COST_STATEMENT);
        SQLRETURN executed = sql ? SQLExecDirect(statement->handle,
                                                 reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS)
                                 : SQLExecute(statement->handle);
        valt_vorn_cost_end(VALT_VORN_COST_STATEMENT, started);
        if (odbc_ok(executed)) {
            if (tracing) {
                char text[vorn_core_database_store_text_room];
                if (sql || vorn_core_database_store_compose(spec, text, sizeof text) != 0)
                    vorn_core_database_trace(statement->connection, VORN_CORE_DATABASE_TRACE_STATEMENT,
                                             sql ? sql : text, traced, 3 + spec.column_count, started);
            }
            report_lookup_misses(statement, spec);
        } else {
            vorn_core_database_statement_diagnostics(statement);
            /* one message for both ways of executing: the one its readers know */
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, executed, "%s: SQLExecDirect failed", spec.worker);
            rc = VALT_ERR_FAILURE;
        }
    }
    /* the bindings point into this frame */
    SQLFreeStmt(statement->handle, SQL_CLOSE);
    SQLFreeStmt(statement->handle, SQL_RESET_PARAMS);
    return rc;
}

} // namespace

size_t vorn_core_database_store_compose(const vorn_core_database_store_statement &spec, char *text, size_t room)
{
    if (spec.column_count > vorn_core_database_store_max_columns)
        return 0;
    text_builder b(text, room);
    b.append("INSERT INTO \"%s\" (\"%s\"", spec.table, spec.parent_column);
    for (uint32_t i = 0; i < spec.column_count; ++i)
        b.append(", \"%s\"", spec.columns[i].name);
    b.append(") SELECT %s(?, ?, ?)", spec.parent_finder);
    bool lookups = false;
    for (uint32_t i = 0; i < spec.column_count; ++i) {
        const vorn_core_database_store_column &c = spec.columns[i];
        if (!c.lookup) {
            b.append(", ?");
            continue;
        }
        b.append(", (SELECT \"%s\".\"%s_id\" FROM \"%s\" WHERE \"%s\".\"%s\" = ?)", c.lookup, c.lookup, c.lookup,
                 c.lookup, c.lookup_key);
        lookups = true;
    }
    const char *separator = " RETURNING ";
    for (uint32_t i = 0; lookups && i < spec.column_count; ++i) {
        if (!spec.columns[i].lookup)
            continue;
        b.append("%s\"%s\"", separator, spec.columns[i].name);
        separator = ", ";
    }
    return b.length();
}

int vorn_core_database_store_row(vorn_core_database_statement *statement,
                                 const vorn_core_database_store_statement &spec,
                                 const vorn_core_target_id *target_id, const void *record, const void *extra)
{
    /* a statement kept for this row is prepared once and then only executed again */
    const bool kept = statement->key == &spec;
    if (!kept || !statement->prepared) {
        char sql[vorn_core_database_store_text_room];
        if (vorn_core_database_store_compose(spec, sql, sizeof sql) == 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: statement text does not fit", spec.worker);
            return VALT_ERR_FAILURE;
        }
        if (kept) {
            SQLRETURN prepared = SQLPrepare(statement->handle, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
            if (prepared != SQL_SUCCESS) {
                vorn_core_database_statement_diagnostics(statement);
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, prepared, "%s: SQLPrepare failed", spec.worker);
                return VALT_ERR_FAILURE;
            }
            statement->prepared = 1;
        }
        return bind_and_execute(statement, spec, target_id, record, extra, kept ? nullptr : sql);
    }
    return bind_and_execute(statement, spec, target_id, record, extra, nullptr);
}

int vorn_core_database_store_write(vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
                                   const char *operation, const vorn_core_database_store_part *parts, size_t count)
{
    constexpr size_t most = 2;
    vorn_core_database_statement *statements[most] = {};
    const auto release = [&] {
        for (vorn_core_database_statement *s : statements)
            if (s)
                vorn_core_database_release_prepared_statement(s);
    };
    if (count > most)
        return VALT_ERR_FAILURE;
    for (uint32_t s = 0; s < count; ++s) {
        const vorn_core_database_store_part *part =
            std::find_if(parts, parts + count, [s](const vorn_core_database_store_part &p) { return p.statement == s; });
        int rc = vorn_core_database_get_prepared_statement(connection, part->row, &statements[s]);
        if (rc != 0) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_database_get_statement%s failed", operation,
                                   part->statement_note);
            release();
            (void)vorn_core_database_free_statement(connection);
            return VALT_ERR_FAILURE;
        }
    }
    for (size_t p = 0; p < count; ++p) {
        const vorn_core_database_store_part &part = parts[p];
        for (int32_t i = 0; i < part.count; ++i) {
            const uint32_t index = static_cast<uint32_t>(i);
            int rc = vorn_core_database_store_row(statements[part.statement], *part.row, target_id,
                                                  static_cast<const unsigned char *>(part.items) + part.stride * index,
                                                  part.extra ? part.extra : &index);
            if (rc != 0) {
                VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", operation, part.row->worker);
                release();
                (void)vorn_core_database_free_statement(connection);
                return VALT_ERR_FAILURE;
            }
        }
    }
    release();
    int rc = vorn_core_database_free_statement(connection);
    if (rc != 0) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_database_free_statements failed", operation);
        return VALT_ERR_FAILURE;
    }
    return 0;
}
