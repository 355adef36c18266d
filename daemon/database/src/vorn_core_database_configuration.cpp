/* Configuration sections, the database's clock and the core tick. */
#include <cstring>

#include "vorn_core_database_internal.h"

namespace {

// Reads and writes small pieces of core state: the tick, the database's time, configuration values
// and the last inserted id. The inner functions work on a statement they are given, and the valt_
// ones take a connection and go through the shared call helper. Both configuration lookups share
// one column table, so their SELECT lists must keep the name first and the value second. The tick
// is written from the database's own clock, the same one that get_now reads, so the two can be
// compared without regard to this machine's clock.
const char *const set_core_tick_sql = "SELECT set_core_status_value('System Manager', 'core_tick', CAST (UTC_TIMESTAMP() "
                                      "AS VARCHAR(255)))  AS \"ignored\"";
const char *const get_now_sql = "SELECT UTC_TIMESTAMP() AS \"now\"";
// The join limits the search to one manager's section, so a parameter name is matched only
// together with its manager's name. The manager is the first marker and the parameter the second.
const char *const get_core_configuration_parameter_sql =
    "SELECT \"core_configuration\".\"name\", \"core_configuration\".\"value\" FROM \"core_configuration\", "
    "\"core_managers\" WHERE     \"core_managers\".\"core_manager_id\" = \"core_configuration\".\"core_manager_id\"   "
    "    AND \"core_managers\".\"name\" = ? AND \"core_configuration\".\"name\" = ?";
// There is no ORDER BY, so callers must find a parameter by its name and not by its place in the
// array.
const char *const get_core_configuration_all_parameters_sql =
    "SELECT \"core_configuration\".\"name\", \"core_configuration\".\"value\" FROM \"core_configuration\", "
    "\"core_managers\" WHERE \"core_managers\".\"core_manager_id\" = \"core_configuration\".\"core_manager_id\"       "
    "AND \"core_managers\".\"name\" = ?";
// Reports on an insert made earlier, so it has to run after that insert and before another one
// replaces the value.
const char *const get_last_insert_id_sql = "SELECT LAST_INSERT_ID() AS \"id\"";

/* The key is fetched into its whole field: a key of 255 characters fits. */
const vorn_core_database_row_column configuration_columns[] = {
    VORN_CORE_DATABASE_ROW_TEXT(vorn_core_configuration_parameter, parameter_name,
                                "buffer_row_array->result.parameter_name"),
    VORN_CORE_DATABASE_ROW_TEXT(vorn_core_configuration_parameter, parameter_value,
                                "buffer_row_array->result.parameter_value"),
};

} // namespace

int vorn_core_database_set_core_tick(vorn_core_database_statement *statement)
{
    vorn_core_database_params none;
    // Executed without result columns: the SELECT only serves to call the function that stores the
    // tick, and its value is not read.
    return vorn_core_database_execute(statement, __func__, set_core_tick_sql, none);
}

int valt_vorn_core_database_set_core_tick(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_core_tick, VORN_CORE_DATABASE_PASS_NONE);
}

int vorn_core_database_get_now(vorn_core_database_statement *statement, vorn_core_timestamp *now)
{
    // Zeroed because a fetch without a row counts as success here, and the conversion below would
    // otherwise read an uninitialized structure.
    SQL_TIMESTAMP_STRUCT timestamp{};
    vorn_core_database_params none;
    vorn_core_database_columns columns;
    columns.time(&timestamp, "now_timestamp");
    int rc = vorn_core_database_fetch_one(statement, __func__, get_now_sql, none, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_OK);
    // On failure *now is left as the caller had it.
    if (rc == 0)
        vorn_core_database_timestamp_to_time(&timestamp, now);
    return rc;
}

int valt_vorn_core_database_get_now(vorn_core_database_connection *connection, vorn_core_timestamp *now)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_now, VORN_CORE_DATABASE_PASS_NONE, now);
}

int vorn_core_database_get_core_configuration_parameter(vorn_core_database_statement *statement,
                                                        const get_core_configuration_parameter_params *params,
                                                        vorn_core_configuration_parameter **rows, uint32_t *count)
{
    vorn_core_database_params bound;
    // The binding order follows the markers: manager name, then parameter name. Both are arrays
    // inside params, so sizeof gives their full capacity.
    bound.text(params->manager_name, sizeof params->manager_name, SQL_VARCHAR,
               "get_core_configuration_parameter_params->manager_name")
        .text(params->parameter_name, sizeof params->parameter_name, SQL_VARCHAR,
              "get_core_configuration_parameter_params->parameter_name");
    // One row per fetch suits a lookup by exact name, but the result still has the form of an
    // array and a count, as for the whole section.
    return vorn_core_database_fetch_rows(statement, __func__, get_core_configuration_parameter_sql, bound,
                                         configuration_columns, 1, rows, count);
}

int valt_vorn_core_database_get_core_configuration_parameter(vorn_core_database_connection *connection,
                                                             const get_core_configuration_parameter_params *params,
                                                             vorn_core_configuration_parameter **rows,
                                                             uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_core_configuration_parameter,
                                   VORN_CORE_DATABASE_PASS_NONE, params, rows, count);
}

int vorn_core_database_get_core_configuration_all_parameters(vorn_core_database_statement *statement,
                                                             const char *manager_name,
                                                             vorn_core_configuration_parameter **rows, uint32_t *count)
{
    vorn_core_database_params bound;
    // manager_name is a pointer, so sizeof would give the size of the pointer and not of the text.
    // The constant stands for the capacity instead, and the caller's string must be terminated
    // within it.
    bound.text(manager_name, VORN_CORE_DATABASE_MANAGER_NAME_SIZE, SQL_VARCHAR,
               "get_core_configuration_all_parameters_params->manager_name");
    return vorn_core_database_fetch_rows(statement, __func__, get_core_configuration_all_parameters_sql, bound,
                                         configuration_columns, 10, rows, count);
}

int valt_vorn_core_database_get_core_configuration_all_parameters(vorn_core_database_connection *connection,
                                                                  const char *manager_name,
                                                                  vorn_core_configuration_parameter **rows,
                                                                  uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_core_configuration_all_parameters,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, manager_name, rows, count);
}

// Has no counterpart here that takes a connection: the caller supplies the statement. As a missing
// row counts as success and nothing in this function presets *id, a caller that needs a defined
// value in that case sets it beforehand.
int vorn_core_database_get_last_insert_id(vorn_core_database_statement *statement, uint32_t *id)
{
    vorn_core_database_params none;
    vorn_core_database_columns columns;
    columns.uint32(id, "insert_id");
    return vorn_core_database_fetch_one(statement, __func__, get_last_insert_id_sql, none, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_OK);
}
