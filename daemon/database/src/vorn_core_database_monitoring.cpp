/* Monitoring pool lists and the active-monitoring status values. */
#include "vorn_core_database_internal.h"

namespace {

const char *const switch_status_sql =
    "SELECT get_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_switch_status')";
// Joins a target to its type and its pool assignment and keeps assignments whose status and type
// are both non-zero. The three columns are bound by position through
// vorn_core_database_target_row_columns, so their order here and there has to change together.
// Nothing removes duplicates: a target with two matching assignments is listed twice.
const char *const active_list_sql =
    "SELECT \"targets\".\"mac_address\", \"target_type\".\"enum_value\", \"targets\".\"unique_id_string\" FROM "
    "\"targets\", \"target_type\", \"tamsu_monitor_pool_group_assignments\" WHERE \"targets\".\"target_type_id\" = "
    "\"target_type\".\"target_type_id\"       AND \"targets\".\"target_id\" = "
    "\"tamsu_monitor_pool_group_assignments\".\"target_id\"       AND "
    "\"tamsu_monitor_pool_group_assignments\".\"monitoring_status\" <> 0      AND "
    "\"tamsu_monitor_pool_group_assignments\".\"monitoring_type\" <> 0";
// Differs from active_list_sql in the last condition alone. An assignment with status 1 and type 0
// lands here, one with status 1 and type 2 in the active list, and one with status 0 in neither.
const char *const passive_list_sql =
    "SELECT \"targets\".\"mac_address\", \"target_type\".\"enum_value\", \"targets\".\"unique_id_string\" FROM "
    "\"targets\", \"target_type\", \"tamsu_monitor_pool_group_assignments\" WHERE \"targets\".\"target_type_id\" = "
    "\"target_type\".\"target_type_id\"       AND \"targets\".\"target_id\" = "
    "\"tamsu_monitor_pool_group_assignments\".\"target_id\"       AND "
    "\"tamsu_monitor_pool_group_assignments\".\"monitoring_status\" <> 0      AND "
    "\"tamsu_monitor_pool_group_assignments\".\"monitoring_type\" = 0";
const char *const period_changed_sql =
    "SELECT get_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period_changed')";
const char *const period_sql = "SELECT get_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period')";
// The setter is a database function too, hence a SELECT for a write. The operations below execute
// the text and do not fetch its result column.
const char *const clear_period_changed_sql =
    "SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period_changed', '0')  AS "
    "\"ignored\"";
const char *const initial_switch_sql =
    "SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_switch', '0')  AS \"ignored\"";
const char *const initial_period_sql =
    "SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period', '30')  AS \"ignored\"";

// The worker is the __func__ of the operation that called, which makes log lines name that
// operation and not this helper. The 20 is the number of rows per fetch, not a limit on the
// result.
int target_list(vorn_core_database_statement *statement, const char *worker, const char *sql,
                vorn_core_target_id **targets, uint32_t *count)
{
    vorn_core_database_params none;
    return vorn_core_database_fetch_rows(statement, worker, sql, none, vorn_core_database_target_row_columns, 20,
                                         targets, count);
}

// The width of Value picks the binding at compile time: uint8_t takes the byte branch, uint32_t
// the other. With a plain if, both branches would be compiled for either type and one of them
// would be given the wrong pointer.
template <typename Value>
int read_value(vorn_core_database_statement *statement, const char *worker, const char *sql, Value *value,
               const char *label)
{
    vorn_core_database_params none;
    vorn_core_database_columns columns;
    if constexpr (sizeof(Value) == 1)
        columns.byte(value, label);
    else
        columns.uint32(value, label);
    // A status without a row comes back as the not-found code instead of 0, so a caller does not
    // take an untouched value for a stored one.
    return vorn_core_database_fetch_one(statement, worker, sql, none, columns, VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

} // namespace

int vorn_core_database_get_tamsu_active_monitoring_switch_status(vorn_core_database_statement *statement,
                                                                 uint8_t *status)
{
    return read_value(statement, __func__, switch_status_sql, status, "active_monitoring_switch_status");
}

int vorn_core_database_get_targets_under_tamsu_active_monitoring(vorn_core_database_statement *statement,
                                                                 vorn_core_target_id **targets, uint32_t *count)
{
    return target_list(statement, __func__, active_list_sql, targets, count);
}

// Reads the switch first and asks for the list only when it is on. VALT_ERR_NOT_FOUND therefore
// has several causes the caller cannot tell apart: no switch value, a switch that is off, or no
// target under active monitoring.
int valt_vorn_core_database_get_targets_under_tamsu_active_monitoring(vorn_core_database_connection *connection,
                                                                      vorn_core_target_id **targets, uint32_t *count)
{
    // A null connection is reported as VALT_ERR_INVALID even when the output pointers are null as
    // well.
    if (!connection)
        return VALT_ERR_INVALID;
    if (!targets || !count)
        return VALT_ERR_NULL;
    uint8_t status = 0;
    // The worker name is written out as a string because __func__ here gives the wrapper; renaming
    // the worker means changing the string by hand.
    int rc = vorn_core_database_run(connection, __func__, "vorn_core_database_get_tamsu_active_monitoring_switch_status",
                                    VORN_CORE_DATABASE_PASS_NOT_FOUND, [&](vorn_core_database_statement *statement) {
                                        return vorn_core_database_get_tamsu_active_monitoring_switch_status(statement,
                                                                                                            &status);
                                    });
    if (rc != 0)
        return rc;
    // Any non-zero switch counts as on. With it off the list text does not run, and *targets and
    // *count keep what the caller had in them.
    if (status == 0)
        return VALT_ERR_NOT_FOUND;
    return vorn_core_database_run(connection, __func__, "vorn_core_database_get_targets_under_tamsu_active_monitoring",
                                  VORN_CORE_DATABASE_PASS_NOT_FOUND, [&](vorn_core_database_statement *statement) {
                                      return vorn_core_database_get_targets_under_tamsu_active_monitoring(statement,
                                                                                                          targets, count);
                                  });
}

int vorn_core_database_get_targets_under_tamsu_passive_monitoring(vorn_core_database_statement *statement,
                                                                  vorn_core_target_id **targets, uint32_t *count)
{
    return target_list(statement, __func__, passive_list_sql, targets, count);
}

// The switch is not consulted here: passive targets are listed whether active monitoring is on or
// off.
int valt_vorn_core_database_get_targets_under_tamsu_passive_monitoring(vorn_core_database_connection *connection,
                                                                       vorn_core_target_id **targets, uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_targets_under_tamsu_passive_monitoring,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, targets, count);
}

// Reading leaves the flag as it is. A caller that reacts to a new period has to reset it with the
// separate clear operation, or the next read reports the same change again.
int vorn_core_database_get_tamsu_active_monitoring_period_changed(vorn_core_database_statement *statement,
                                                                  uint8_t *changed)
{
    return read_value(statement, __func__, period_changed_sql, changed, "tamsu_active_monitoring_period_changed");
}

int valt_vorn_core_database_get_tamsu_active_monitoring_period_changed(vorn_core_database_connection *connection,
                                                                       uint8_t *changed)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_tamsu_active_monitoring_period_changed,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, changed);
}

int vorn_core_database_get_tamsu_active_monitoring_period(vorn_core_database_statement *statement, uint32_t *period)
{
    return read_value(statement, __func__, period_sql, period, "tamsu_active_monitoring_period");
}

int valt_vorn_core_database_get_tamsu_active_monitoring_period(vorn_core_database_connection *connection,
                                                               uint32_t *period)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_tamsu_active_monitoring_period,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, period);
}

int vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(vorn_core_database_statement *statement)
{
    vorn_core_database_params none;
    return vorn_core_database_execute(statement, __func__, clear_period_changed_sql, none);
}

int valt_vorn_core_database_set_tamsu_active_monitoring_period_changed_clear(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_tamsu_active_monitoring_period_changed_clear,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

// Runs three separate writes and stops at the first that fails, with nothing here undoing the
// earlier ones. If the third fails, the changed flag and the switch have already been set to '0'
// while the new period is not stored. The failure is reported as VALT_ERR_FAILURE whichever text
// caused it.
int vorn_core_database_set_tamsu_active_monitoring_initial_settings(vorn_core_database_statement *statement)
{
    vorn_core_database_params none;
    /* one handle, three statements: execute closes the cursor in between */
    for (const char *sql : {clear_period_changed_sql, initial_switch_sql, initial_period_sql})
        if (vorn_core_database_execute(statement, __func__, sql, none) != 0)
            return VALT_ERR_FAILURE;
    return 0;
}

int valt_vorn_core_database_set_tamsu_active_monitoring_initial_settings(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_tamsu_active_monitoring_initial_settings,
                                   VORN_CORE_DATABASE_PASS_NONE);
}
