/* Reads of a stored lockdown profile by its name: one SELECT per interface
 * version step into its section of the profile record, and the name of the
 * profile's child.  Every single-row read of a profile goes through one
 * worker that binds each column by its form, fetches once and stores the
 * columns that are not NULL with their flags. */
#include <cstddef>
#include <cstring>
#include <string>

#include "vorn_core_database_profile_internal.h"

namespace {

/* Where a column that is not a string is fetched before it is stored: the
 * forms differ in width from their fields (bytes into 32-bit words, 64-bit
 * masks into 32-bit words), and nothing is stored before the whole row has
 * been checked. */
union staged_value {
    uint8_t u8;
    uint32_t u32;
    int32_t s32;
    uint64_t u64;
};

SQLSMALLINT c_type_of(uint8_t form)
{
    switch (form) {
    case VORN_CORE_LOCKDOWN_PROFILE_STRING:
        return SQL_C_CHAR;
    case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
    case VORN_CORE_LOCKDOWN_PROFILE_BYTE:
        return SQL_C_UTINYINT;
    case VORN_CORE_LOCKDOWN_PROFILE_SIGNED_ENUM:
        return SQL_C_SLONG;
    case VORN_CORE_LOCKDOWN_PROFILE_MASK:
        return SQL_C_UBIGINT;
    default:
        return SQL_C_ULONG;
    }
}

/* The value of a column as its 32-bit field holds it (booleans: the byte). */
uint32_t stored_word(uint8_t form, const staged_value &value)
{
    switch (form) {
    case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
    case VORN_CORE_LOCKDOWN_PROFILE_BYTE:
        return value.u8;
    case VORN_CORE_LOCKDOWN_PROFILE_SIGNED_ENUM:
        return static_cast<uint32_t>(value.s32);
    case VORN_CORE_LOCKDOWN_PROFILE_MASK:
        return static_cast<uint32_t>(value.u64);
    default:
        return value.u32;
    }
}

void store(unsigned char *record, const vorn_core_lockdown_profile_column &column, const staged_value &value)
{
    if (column.form == VORN_CORE_LOCKDOWN_PROFILE_STRING)
        return; /* fetched in place */
    uint32_t word = stored_word(column.form, value);
    if (column.form == VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN) {
        record[column.field] = static_cast<uint8_t>(word);
        return;
    }
    std::memcpy(record + column.field, &word, sizeof word);
}

std::string quoted(const char *name)
{
    return std::string("\"") + name + "\"";
}

std::string make_section_sql(const vorn_core_lockdown_profile_section_info &section)
{
    const std::string table = quoted(section.table);
    std::string sql = "SELECT ";
    for (uint32_t i = 0; i < section.column_count; ++i) {
        const vorn_core_lockdown_profile_column &c = section.columns[i];
        if (i > 0)
            sql += ",        ";
        const std::string value = table + "." + quoted(c.column);
        if (c.lookup) {
            /* A lookup id without its lookup row reads as NULL. */
            const std::string lookup = quoted(c.lookup);
            sql += "(SELECT " + lookup + "." + quoted(c.key) + " FROM " + lookup + " WHERE " + lookup + "." +
                   quoted((std::string(c.lookup) + "_id").c_str()) + " = " + value + ")";
        } else {
            sql += value;
        }
    }
    sql += " FROM \"lockdown_profiles\" JOIN " + table + " ON " + table +
           ".\"lockdown_profile_id\" = \"lockdown_profiles\".\"lockdown_profile_id\" WHERE "
           "\"lockdown_profiles\".\"name\" = ?";
    return sql;
}

const char *const get_child_profile_sql =
    R"SQL(SELECT "child"."name" FROM "lockdown_profiles" AS "child" WHERE "child"."lockdown_profile_id" = )SQL"
    R"SQL((SELECT "parent"."child_lockdown_profile_id" FROM "lockdown_profiles" AS "parent" WHERE )SQL"
    R"SQL("parent"."name" = ?))SQL";

} // namespace

int vorn_core_database_profile_fetch(vorn_core_database_statement *statement, const char *worker, const char *sql,
                                     const vorn_core_database_param_list &params,
                                     const vorn_core_lockdown_profile_column *columns, uint32_t column_count,
                                     const vorn_core_lockdown_profile_flags_member *flags, uint32_t flags_count,
                                     void *record)
{
    enum { room = 64 };
    if (column_count > room) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: too many columns", worker);
        return VALT_ERR_FAILURE;
    }
    unsigned char *base = static_cast<unsigned char *>(record);
    vorn_core_database_column bound[room];
    staged_value staged[room];
    std::memset(staged, 0, sizeof staged);
    for (uint32_t i = 0; i < column_count; ++i) {
        const vorn_core_lockdown_profile_column &c = columns[i];
        if (c.form == VORN_CORE_LOCKDOWN_PROFILE_STRING)
            bound[i] = {SQL_C_CHAR, base + c.field, static_cast<SQLLEN>(c.size), 0, c.label};
        else
            bound[i] = {c_type_of(c.form), &staged[i], 0, 0, c.label};
    }
    vorn_core_database_column_list list{bound, column_count, 0};
    int rc = vorn_core_database_fetch_one(statement, worker, sql, params, list, VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    if (rc == VALT_ERR_FAILURE) {
        /* A text longer than its field fails the fetch: name the field (never its value). */
        for (uint32_t i = 0; i < column_count; ++i)
            if (columns[i].form == VORN_CORE_LOCKDOWN_PROFILE_STRING && bound[i].indicator != SQL_NULL_DATA &&
                bound[i].indicator >= static_cast<SQLLEN>(columns[i].size))
                VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: %s too long (%ld bytes, at most %u)",
                                       worker, columns[i].label, static_cast<long>(bound[i].indicator),
                                       static_cast<unsigned>(columns[i].size - 1));
    }
    if (rc != 0)
        return rc;
    /* A mask wider than its 32-bit field would be imposed cut: the row is refused. */
    for (uint32_t i = 0; i < column_count; ++i) {
        if (columns[i].form == VORN_CORE_LOCKDOWN_PROFILE_MASK && bound[i].indicator != SQL_NULL_DATA &&
            staged[i].u64 > UINT32_MAX) {
            VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: %s out of range: %llu", worker,
                                   columns[i].label, static_cast<unsigned long long>(staged[i].u64));
            return VALT_ERR_FAILURE;
        }
    }
    for (uint32_t k = 0; k < flags_count; ++k)
        std::memset(base + flags[k].offset, 0, flags[k].size);
    for (uint32_t i = 0; i < column_count; ++i) {
        const vorn_core_lockdown_profile_column &c = columns[i];
        if (bound[i].indicator == SQL_NULL_DATA) {
            if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO)
                base[c.field] = 0;
            continue;
        }
        store(base, c, staged[i]);
        if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED ||
            (c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE && stored_word(c.form, staged[i]) == 1))
            base[c.flag] = 1;
    }
    return 0;
}

/* ---- the section reads ----------------------------------------------------------- */

namespace {

/* The SELECT of a section read, made once from its column table. */
const char *section_sql(const vorn_core_lockdown_profile_section_info *section)
{
    static const struct texts {
        std::string sql[VORN_CORE_LOCKDOWN_PROFILE_SECTIONS];
        texts()
        {
            for (uint32_t i = 0; i < VORN_CORE_LOCKDOWN_PROFILE_SECTIONS; ++i)
                sql[i] = make_section_sql(vorn_core_lockdown_profile_sections[i]);
        }
    } all;
    return all.sql[section - vorn_core_lockdown_profile_sections].c_str();
}

/* The section of the profile record at that offset. */
int read_section(vorn_core_database_statement *statement, const char *worker, size_t offset,
                 const char *profile_name, void *section)
{
    const vorn_core_lockdown_profile_section_info *info = vorn_core_lockdown_profile_sections;
    while (info->offset != offset)
        ++info;
    vorn_core_database_params params;
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name");
    return vorn_core_database_profile_fetch(statement, worker, section_sql(info), params,
                                            info->columns, info->column_count, info->flags, info->flags_count,
                                            section);
}

} // namespace

#define PROFILE_SECTION_READ(v)                                                                             \
    int vorn_core_database_get_lockdown_manager_profile_##v(vorn_core_database_statement *statement,        \
                                                            const char *profile_name,                       \
                                                            vorn_core_lockdown_profile_##v *section)        \
    {                                                                                                       \
        return read_section(statement, __func__, offsetof(vorn_core_lockdown_profile, profile_##v),         \
                            profile_name, section);                                                         \
    }                                                                                                       \
    int valt_vorn_core_database_get_lockdown_manager_profile_##v(vorn_core_database_connection *connection, \
                                                                 const char *profile_name,                  \
                                                                 vorn_core_lockdown_profile_##v *section)   \
    {                                                                                                       \
        return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_profile_##v,     \
                                       VORN_CORE_DATABASE_PASS_NOT_FOUND, profile_name, section);           \
    }

PROFILE_SECTION_READ(1_0)
PROFILE_SECTION_READ(1_1)
PROFILE_SECTION_READ(1_2)
PROFILE_SECTION_READ(1_3)
PROFILE_SECTION_READ(1_4)
PROFILE_SECTION_READ(1_6)
PROFILE_SECTION_READ(1_7)
PROFILE_SECTION_READ(1_8)
PROFILE_SECTION_READ(1_9)
PROFILE_SECTION_READ(1_10)
PROFILE_SECTION_READ(1_11)
PROFILE_SECTION_READ(1_12)
PROFILE_SECTION_READ(1_13)

/* ---- the child profile --------------------------------------------------------- */

/* child_name may be profile_name's buffer: the name is sent when the
 * statement runs and the buffer is written only by the fetch. */
int vorn_core_database_get_lockdown_manager_profile_child_profile(vorn_core_database_statement *statement,
                                                                  const char *profile_name, char *child_name)
{
    vorn_core_database_params params;
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name");
    vorn_core_database_columns columns;
    columns.text(child_name, VORN_CORE_DATABASE_TEXT_SIZE, "child_profile_name");
    int rc = vorn_core_database_fetch_one(statement, __func__, get_child_profile_sql, params, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    if (rc == 0 && columns.is_null(0))
        return VALT_ERR_NOT_FOUND;
    return rc;
}

int valt_vorn_core_database_get_lockdown_manager_profile_child_profile(vorn_core_database_connection *connection,
                                                                        const char *profile_name, char *child_name)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_profile_child_profile,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, profile_name, child_name);
}

