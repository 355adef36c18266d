/* Core status values, core strings, due checks and the IP scan status. */
#include "vorn_core_database_internal.h"

namespace {

// Parameters 1 to 3 name the target and 4 is the string's id. The target's own language picks the
// text. If the target has no row in "target_common_1_0", or the string is not there in that
// language, no row comes back; the statement does not turn to the default language.
const char *const core_string_for_target_sql =
    "SELECT \"core_strings\".\"value\" FROM \"target_common_1_0\", \"core_strings\" WHERE "
    "\"target_common_1_0\".\"target_id\" = get_target_id(?, ?, ?)       AND "
    "\"target_common_1_0\".\"enum-lang-dalo_language_type_id\" = \"core_strings\".\"dalo_language_type_id\" AND "
    "\"core_strings\".\"string_id\" = ?";
// The language is the one whose "dalo_value" equals the configured default_language_code, so the
// string's id is the sole parameter.
const char *const core_string_default_language_sql =
    "SELECT \"core_strings\".\"value\" FROM \"core_strings\", \"dalo_language_type\" WHERE "
    "\"dalo_language_type\".\"dalo_value\" = get_core_configuration_value('System Manager', 'default_language_code')  "
    "     AND \"core_strings\".\"dalo_language_type_id\" = \"dalo_language_type\".\"dalo_language_type_id\"       AND "
    "\"core_strings\".\"string_id\" = ?";
// Due when discovery is enabled and it has either no recorded time or one older than the period.
// With a period of 3600, an age of 3600 seconds is not yet due and 3601 is. When the setting is 0
// the result is false, whatever the age.
const char *const slp_discovery_is_due_sql =
    "SELECT (    (CAST (get_core_configuration_value('SLP Manager', 'slp_discovery_enabled') AS integer) != 0)         "
    "AND (   (\"sub\".\"last_slp_discovery\" IS NULL)              OR ((  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
    "\"sub\".\"last_slp_discovery\")))                  > CAST (get_core_configuration_value('SLP Manager', "
    "'slp_discovery_period') AS integer)))) AS \"discovery_is_due\"FROM (SELECT get_core_status_value('SLP Manager', "
    "'last_slp_discovery') AS \"last_slp_discovery\") AS \"sub\"";
// The same test of age as for the SLP discovery, but without a setting that turns it off. A
// missing time counts as due, so the first check asks for an update.
const char *const dns_srv_update_is_due_sql =
    "SELECT (   (\"sub\".\"last_dns_srv_update\" IS NULL)         OR ((  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
    "\"sub\".\"last_dns_srv_update\")))              > CAST (get_core_configuration_value('DNS SRV Manager', "
    "'dns_srv_update_period') AS integer))) AS \"update_is_due\"FROM (SELECT get_core_status_value('DNS SRV Manager', "
    "'last_dns_srv_update') AS \"last_dns_srv_update\") AS \"sub\"";
// Follows the DNS SRV statement with the Database Manager's names, down to the column name
// "update_is_due".
const char *const dalo_flush_is_due_sql =
    "SELECT (   (\"sub\".\"last_dalo_flush\" IS NULL)         OR ((  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
    "\"sub\".\"last_dalo_flush\")))              > CAST (get_core_configuration_value('Database Manager', "
    "'dalo_flush_period') AS integer))) AS \"update_is_due\"FROM (SELECT get_core_status_value('Database Manager', "
    "'last_dalo_flush') AS \"last_dalo_flush\") AS \"sub\"";
// Records the database's own UTC time as text. The manager and value names must be those that
// slp_discovery_is_due_sql reads, or the discovery would stay due after it was completed.
const char *const slp_discovery_complete_sql =
    "SELECT set_core_status_value('SLP Manager', 'last_slp_discovery', CAST (UTC_TIMESTAMP() AS VARCHAR(255)))  AS "
    "\"ignored\"";
// Writes the value that dns_srv_update_is_due_sql compares with the clock. Taking both times from
// the database keeps a difference between its clock and the daemon's out of the result.
const char *const dns_srv_update_complete_sql =
    "SELECT set_core_status_value('DNS SRV Manager', 'last_dns_srv_update', CAST (UTC_TIMESTAMP() AS VARCHAR(255)))  "
    "AS \"ignored\"";
// Parameters are the manager's name, the value's name and the value, in that order.
const char *const set_core_status_value_sql = "SELECT set_core_status_value(?, ?, ?)  AS \"ignored\"";
const char *const clear_ip_address_scan_params_sql =
    "SELECT set_core_status_value('Discovery Manager', 'ip_address_scan_params', '')  AS \"ignored\"";
// Stores one text of the form "first;last;time", with the database's UTC time as the third part. A
// reader can split it at the semicolons as long as neither address contains one.
const char *const set_ip_address_scan_params_sql =
    "SELECT set_core_status_value('Discovery Manager', 'ip_address_scan_params', CAST (CONCAT(CONCAT(?, ';', ?), ';', "
    "CAST (UTC_TIMESTAMP() AS TEXT)) AS VARCHAR(255)))  AS \"ignored\"";
// Has the same form as the scan parameters, here "state;address;time", so one helper can bind both
// statements.
const char *const set_ip_address_scan_progress_sql =
    "SELECT set_core_status_value('Discovery Manager', 'ip_address_scan_progress', CAST (CONCAT(CONCAT(?, ';', ?), "
    "';', CAST (UTC_TIMESTAMP() AS TEXT)) AS VARCHAR(255)))  AS \"ignored\"";
// Both markers are LIKE patterns, so "%" and "_" are wildcards. The pattern core_strings, for
// example, also matches a table named coreXstrings.
const char *const get_table_names_sql = "SELECT \"table_name\" FROM \"information_schema\".\"tables\" WHERE "
                                        "\"table_schema\" LIKE ? AND \"table_name\" LIKE ?";

// The largest index that the wrapper lets through to vorn_core_manager_name_array. It has to be
// kept in step with that array when managers are added or removed.
constexpr uint32_t highest_manager_id = 15;

// Runs a statement without markers. The worker's name is passed in because __func__ used here
// would give the name of this helper and not of the operation.
int execute_plain(vorn_core_database_statement *statement, const char *worker, const char *sql)
{
    vorn_core_database_params none;
    return vorn_core_database_execute(statement, worker, sql, none);
}

// Shared by the three due checks, whose statements take no parameters and give one truth value,
// written to *due.
int fetch_due(vorn_core_database_statement *statement, const char *worker, const char *sql, uint8_t *due)
{
    vorn_core_database_params none;
    return vorn_core_database_fetch_due(statement, worker, sql, none, due);
}

// The two string lookups differ in their statement and parameters and share this read. value must
// have room for VORN_CORE_DATABASE_TEXT_SIZE bytes, since that is the size given to the column.
// When no row matches, the result is not found.
int fetch_core_string(vorn_core_database_statement *statement, const char *worker, const char *sql,
                      const vorn_core_database_param_list &params, char *value)
{
    vorn_core_database_columns columns;
    columns.text(value, VORN_CORE_DATABASE_TEXT_SIZE, "value");
    return vorn_core_database_fetch_one(statement, worker, sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

/* Two texts joined by the statement with ';' and the database's time. */
int execute_scan_status(vorn_core_database_statement *statement, const char *worker, const char *sql,
                        const char *first, const char *second)
{
    vorn_core_database_params params;
    // The labels are general because the first text is an address for the scan parameters and a
    // state for the scan progress. The order decides which stands before the first semicolon.
    params.text(first, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "first")
        .text(second, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "second");
    return vorn_core_database_execute(statement, worker, sql, params);
}

// Holds nothing but the array, so a block of these can be handed out as an array of char[64].
// Another member would break the cast in get table names.
struct table_name {
    char name[64];
};

} // namespace

int vorn_core_database_get_core_string_for_target(vorn_core_database_statement *statement,
                                                  const vorn_core_target_id *target_id, uint32_t string_id,
                                                  char *value)
{
    vorn_core_database_params params;
    // The target's three parameters come before the string's id, as the markers of
    // core_string_for_target_sql require.
    params.target(target_id).uint32(&string_id, "string_id");
    return fetch_core_string(statement, __func__, core_string_for_target_sql, params, value);
}

int valt_vorn_core_database_get_core_string_for_target(vorn_core_database_connection *connection,
                                                       const vorn_core_target_id *target_id, uint32_t string_id,
                                                       char value[256])
{
    // A string that does not exist in the target's language is an ordinary outcome, hence the pass
    // value for not found. A caller that wants the default language must ask for it with a second
    // call.
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_core_string_for_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, string_id, value);
}

int vorn_core_database_get_core_string_default_language(vorn_core_database_statement *statement, uint32_t string_id,
                                                        char *value)
{
    vorn_core_database_params params;
    // Binds the address of this function's own copy of string_id, which lasts until the lookup has
    // returned.
    params.uint32(&string_id, "string_id");
    return fetch_core_string(statement, __func__, core_string_default_language_sql, params, value);
}

int valt_vorn_core_database_get_core_string_default_language(vorn_core_database_connection *connection,
                                                             uint32_t string_id, char value[256])
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_core_string_default_language,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, string_id, value);
}

int vorn_core_database_get_slp_discovery_is_due(vorn_core_database_statement *statement, uint8_t *due)
{
    // Reading the answer changes nothing: the check stays due until set slp discovery complete
    // stores a new time.
    return fetch_due(statement, __func__, slp_discovery_is_due_sql, due);
}

int valt_vorn_core_database_get_slp_discovery_is_due(vorn_core_database_connection *connection, uint8_t *due)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_slp_discovery_is_due,
                                   VORN_CORE_DATABASE_PASS_NONE, due);
}

int vorn_core_database_get_dns_srv_update_is_due(vorn_core_database_statement *statement, uint8_t *due)
{
    // Stays due in the same way until set dns srv update complete has stored a new time.
    return fetch_due(statement, __func__, dns_srv_update_is_due_sql, due);
}

int valt_vorn_core_database_get_dns_srv_update_is_due(vorn_core_database_connection *connection, uint8_t *due)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_dns_srv_update_is_due,
                                   VORN_CORE_DATABASE_PASS_NONE, due);
}

int vorn_core_database_get_dalo_flush_is_due(vorn_core_database_statement *statement, uint8_t *due)
{
    return fetch_due(statement, __func__, dalo_flush_is_due_sql, due);
}

int valt_vorn_core_database_get_dalo_flush_is_due(vorn_core_database_connection *connection, uint8_t *due)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_dalo_flush_is_due, VORN_CORE_DATABASE_PASS_NONE,
                                   due);
}

int vorn_core_database_set_slp_discovery_complete(vorn_core_database_statement *statement)
{
    // To be called once the discovery is done. With a period of 3600, the due check then gives
    // false for the next 3600 seconds, unless the setting changes.
    return execute_plain(statement, __func__, slp_discovery_complete_sql);
}

int valt_vorn_core_database_set_slp_discovery_complete(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_slp_discovery_complete,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

int vorn_core_database_set_dns_srv_update_complete(vorn_core_database_statement *statement)
{
    // Starts a new period for the DNS SRV update. Calling it before the work is done would hide a
    // failed update until the period has passed.
    return execute_plain(statement, __func__, dns_srv_update_complete_sql);
}

int valt_vorn_core_database_set_dns_srv_update_complete(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_dns_srv_update_complete,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

// Uses manager_id as an index without testing it, so the range check of the wrapper must come
// first. Other callers have to make the same check.
int vorn_core_database_set_core_status_value(vorn_core_database_statement *statement, uint32_t manager_id,
                                             const char *value_name, const char *value)
{
    vorn_core_database_params params;
    params.text(vorn_core_manager_name_array[manager_id], VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "manager_name")
        .text(value_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "value_name")
        .text(value, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "value");
    return vorn_core_database_execute(statement, __func__, set_core_status_value_sql, params);
}

int valt_vorn_core_database_set_core_status_value(vorn_core_database_connection *connection, uint32_t manager_id,
                                                  const char *value_name, const char *value)
{
    // Refuses an index past the name array: 15 is accepted and 16 is not. The number is unsigned,
    // so there is no lower end to test. With a null connection the test is skipped, and that case
    // is left to the call below.
    if (connection && manager_id > highest_manager_id)
        return VALT_ERR_INVALID;
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_core_status_value, VORN_CORE_DATABASE_PASS_NONE,
                                   manager_id, value_name, value);
}

int vorn_core_database_clear_ip_address_scan_params(vorn_core_database_statement *statement)
{
    return execute_plain(statement, __func__, clear_ip_address_scan_params_sql);
}

int valt_vorn_core_database_clear_ip_address_scan_params(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_clear_ip_address_scan_params,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

int vorn_core_database_set_ip_address_scan_params(vorn_core_database_statement *statement, const char *first_address,
                                                  const char *last_address)
{
    // The first address must be passed before the last, since the stored text tells them apart by
    // position alone.
    return execute_scan_status(statement, __func__, set_ip_address_scan_params_sql, first_address, last_address);
}

int valt_vorn_core_database_set_ip_address_scan_params(vorn_core_database_connection *connection,
                                                       const char *first_address, const char *last_address)
{
    // A null address is answered with VALT_ERR_INVALID here, before the connection is looked at.
    if (!first_address || !last_address)
        return VALT_ERR_INVALID;
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_ip_address_scan_params,
                                   VORN_CORE_DATABASE_PASS_NONE, first_address, last_address);
}

int vorn_core_database_set_ip_address_scan_progress(vorn_core_database_statement *statement, uint8_t active,
                                                    uint8_t cancelled, const char *address)
{
    // active outranks cancelled: 1 and 1 give "active", 0 and 1 give "cancelled", and 0 and 0 give
    // "done". A cancelled scan is therefore shown as active until its active flag is cleared.
    const char *state = active ? "active" : cancelled ? "cancelled" : "done";
    return execute_scan_status(statement, __func__, set_ip_address_scan_progress_sql, state, address);
}

int valt_vorn_core_database_set_ip_address_scan_progress(vorn_core_database_connection *connection, uint8_t active,
                                                         uint8_t cancelled, const char *address)
{
    // Just the address can be null; active and cancelled are plain values, for which 0 is a valid
    // answer.
    if (!address)
        return VALT_ERR_INVALID;
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_ip_address_scan_progress,
                                   VORN_CORE_DATABASE_PASS_NONE, active, cancelled, address);
}

int vorn_core_database_get_table_names(vorn_core_database_statement *statement, const char *schema_pattern,
                                       const char *table_name_pattern, char (**names)[64], uint32_t *count)
{
    // One column, fetched into table_name::name. The table is static because it is the same for
    // every call.
    static const vorn_core_database_row_column columns[] = {
        VORN_CORE_DATABASE_ROW_TEXT(table_name, name, "buffer_row_array->result.table_name"),
    };
    vorn_core_database_params params;
    // The schema's pattern is bound first, to match the order of the two LIKE conditions.
    params.text(schema_pattern, 65, SQL_CHAR, "schema_pattern").text(table_name_pattern, 65, SQL_CHAR,
                                                                      "table_name_pattern");
    table_name *rows = nullptr;
    // The 50 is the number of rows per fetch. The rows arrive in one array, and *count tells how
    // many there are.
    int rc = vorn_core_database_fetch_rows(statement, __func__, get_table_names_sql, params, columns, 50, &rows, count);
    // On success the rows are handed over without copying: the third name is (*names)[2], 128
    // bytes into the block. The block is not freed here and passes to the caller. On failure
    // *count is set to 0 and *names is left as it was.
    if (rc == 0)
        *names = reinterpret_cast<char (*)[64]>(rows);
    else
        *count = 0;
    return rc;
}
