/* Inside of the settings store: every row it writes is described by a table of columns, and one
 * worker binds such a table to a record and executes the statement composed from it.
 *
 * The statement of a row is
 *   INSERT INTO "<table>" ("<parent column>", "<column>", ...)
 *   SELECT <finder>(?, ?, ?), <value>, ... [RETURNING "<lookup column>", ...]
 * where <finder> finds the parent row from the target identifier (get_target_id for a version
 * row), a value column's <value> is ? and a lookup column's is the scalar sub-select
 *   (SELECT "<lookup>"."<lookup>_id" FROM "<lookup>" WHERE "<lookup>"."<key>" = ?)
 * so that a value the lookup table does not list gives NULL and the row is still written; the
 * RETURNING list lets the worker tell which lookups found nothing, and log them.  Parameters
 * 1 to 3 are the target identifier, the columns follow in order from 4. */
#ifndef VORN_CORE_DATABASE_STORE_INTERNAL_H
#define VORN_CORE_DATABASE_STORE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "valt_vorn_core_database_store.h"
#include "vorn_core_database_internal.h"

/* How a field of the record is bound. */
enum class vorn_core_database_store_kind : uint8_t {
    text,             /* NUL-terminated text, at most 255 characters (SQL_C_CHAR) */
    mac_text,         /* a MAC address text, at most 17 characters */
    certificate_text, /* a certificate, at most 6142 characters */
    byte,             /* a byte (SQL_C_UTINYINT, SQL_TINYINT) */
    low_byte,         /* the low-order byte of a 32-bit field, as a byte */
    uint32,           /* an unsigned 32-bit field (SQL_C_ULONG), sent as SQL_BIGINT */
    mask,             /* the same, bound from a copy taken when it is bound */
    int32,            /* a signed 32-bit field (SQL_C_SLONG, SQL_INTEGER) */
    bytes,            /* bytes with a 16-bit count field (SQL_C_BINARY, SQL_VARBINARY), at most 2048 */
};

/* Where a field comes from: the record (or list item) handed to the worker, or the worker's
 * extra value (a list item's index or a display's port number). */
enum class vorn_core_database_store_source : uint8_t { record, extra };

struct vorn_core_database_store_column {
    const char *name;
    vorn_core_database_store_kind kind;
    vorn_core_database_store_source source;
    uint32_t offset;       /* of the field in its source */
    uint32_t room;         /* bytes of a text or byte field */
    uint32_t count_offset; /* bytes: of its 16-bit count */
    const char *lookup;    /* lookup table, or null for a value column */
    const char *lookup_key;
    const char *label; /* names the field in log messages */
};

/* One row statement: the worker's name for its messages, the table, how the parent row is found. */
struct vorn_core_database_store_statement {
    const char *worker;
    const char *table;
    const char *parent_column;
    const char *parent_finder;
    SQLSMALLINT text_type; /* SQL_CHAR or SQL_VARCHAR: of its texts and the target's unique id */
    const vorn_core_database_store_column *columns;
    uint32_t column_count;
};

/* Columns of one statement at most, the target identifier's three parameters excluded. */
constexpr uint32_t vorn_core_database_store_max_columns = 64;
constexpr size_t vorn_core_database_store_text_room = 12288;

/* The statement text into text (room bytes); its length, or 0 when it does not fit. */
size_t vorn_core_database_store_compose(const vorn_core_database_store_statement &statement, char *text, size_t room);

/* The worker: binds the target identifier and the columns (from record and extra) and executes
 * the statement on the statement handle.  0 or -500 (logged at level 0; a lookup that found
 * nothing is logged at level 1 and is no failure). */
int vorn_core_database_store_row(vorn_core_database_statement *statement,
                                 const vorn_core_database_store_statement &spec,
                                 const vorn_core_target_id *target_id, const void *record, const void *extra);

/* The items of one list (or the one record of a row), written in order on one statement of an
 * operation. */
struct vorn_core_database_store_part {
    const vorn_core_database_store_statement *row;
    const void *items;
    size_t stride;
    int32_t count;
    const void *extra;          /* for every item; null: the item's index */
    uint32_t statement;         /* which statement of the operation, in the order they are taken */
    const char *statement_note; /* in the message of a failed take, after the call's name */
};

/* A public operation: takes its statements (one per part, each kept prepared on the connection
 * for its row statement), writes every part's items and releases the statements.  The first
 * failure ends the operation: logged at level 1 under the operation's name, statements released,
 * -500. */
int vorn_core_database_store_write(vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
                                   const char *operation, const vorn_core_database_store_part *parts, size_t count);

/* A public operation of one part: the checks of its arguments (-501, -502), then its items. */
template <typename Item>
inline int vorn_core_database_store_write_items(vorn_core_database_connection *connection,
                                               const vorn_core_target_id *target_id, const char *operation,
                                               const vorn_core_database_store_statement &row, const Item *items,
                                               int32_t count, const char *statement_note, const void *extra = nullptr)
{
    if (!connection)
        return VALT_ERR_INVALID;
    if (!target_id || !items)
        return VALT_ERR_NULL;
    const vorn_core_database_store_part parts[] = {{&row, items, sizeof(Item), count, extra, 0, statement_note}};
    return vorn_core_database_store_write(connection, target_id, operation, parts, 1);
}

/* The row statements of the version tables, vorn_core_database_store_target_<kind>_<version>. */
#define VORN_CORE_DATABASE_STORE_STATEMENT_DECLARE(kind, version) \
    extern const vorn_core_database_store_statement vorn_core_database_store_target_##kind##_##version;
VORN_CORE_REDISCOVERY_RECORD_LIST(VORN_CORE_DATABASE_STORE_STATEMENT_DECLARE)
#undef VORN_CORE_DATABASE_STORE_STATEMENT_DECLARE
/* The row statements of the lists. */
extern const vorn_core_database_store_statement vorn_core_database_store_dhcp_option;
extern const vorn_core_database_store_statement vorn_core_database_store_usb_authorization;
extern const vorn_core_database_store_statement vorn_core_database_store_usb_unauthorization;
extern const vorn_core_database_store_statement vorn_core_database_store_usb_bridged;
extern const vorn_core_database_store_statement vorn_core_database_store_certificate_store;
extern const vorn_core_database_store_statement vorn_core_database_store_display_topology;
extern const vorn_core_database_store_statement vorn_core_database_store_display_port;
extern const vorn_core_database_store_statement vorn_core_database_store_usb_inventory;
extern const vorn_core_database_store_statement vorn_core_database_store_monitor_inventory;

/* ---- building the column tables ---------------------------------------------------------------
 * Inside a table, define VORN_STORE_RECORD as the record (or list item) type; a column's label is
 * "<record>-><member>" unless given. */

#define VORN_STORE_STRING(x) VORN_STORE_STRING_(x)
#define VORN_STORE_STRING_(x) #x
#define VORN_STORE_FIELD_ROOM(record, member) sizeof(static_cast<record *>(nullptr)->member)

/* A field of the record. */
#define VORN_STORE_COLUMN(kind, name, member) \
    VORN_STORE_FIELD(kind, name, member, VORN_STORE_STRING(VORN_STORE_RECORD) "->" #member, nullptr, nullptr)
/* A field whose column holds the id of the row of the lookup table whose key equals it. */
#define VORN_STORE_LOOKUP(kind, name, member, lookup, key) \
    VORN_STORE_FIELD(kind, name, member, VORN_STORE_STRING(VORN_STORE_RECORD) "->" #member, lookup, key)
#define VORN_STORE_FIELD(kind, name, member, label, lookup, key)                                              \
    vorn_core_database_store_column                                                                           \
    {                                                                                                         \
        name, vorn_core_database_store_kind::kind, vorn_core_database_store_source::record,                   \
            static_cast<uint32_t>(offsetof(VORN_STORE_RECORD, member)),                                      \
            static_cast<uint32_t>(VORN_STORE_FIELD_ROOM(VORN_STORE_RECORD, member)), 0, lookup, key, label    \
    }
/* The worker's extra value. */
#define VORN_STORE_EXTRA(kind, name, label)                                                                    \
    vorn_core_database_store_column                                                                            \
    {                                                                                                          \
        name, vorn_core_database_store_kind::kind, vorn_core_database_store_source::extra, 0, 0, 0, nullptr,   \
            nullptr, label                                                                                     \
    }

/* A row statement over a column table. */
#define VORN_STORE_STATEMENT(worker, table, parent_column, parent_finder, text_type, columns)                   \
    vorn_core_database_store_statement                                                                          \
    {                                                                                                           \
        worker, table, parent_column, parent_finder, text_type, columns,                                        \
            static_cast<uint32_t>(sizeof(columns) / sizeof(columns[0]))                                         \
    };                                                                                                          \
    static_assert(sizeof(columns) / sizeof(columns[0]) <= vorn_core_database_store_max_columns, "too many columns")

#endif
