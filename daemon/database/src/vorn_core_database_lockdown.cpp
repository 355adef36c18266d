/* Lockdown: the queue of targets to which a stored profile is to be applied
 * with the status of each assignment, and the queues of scheduled device
 * actions from which the lockdown manager takes one due target at a time and
 * records the outcome.  The rows of every queue are made outside the daemon. */
#include "valt_vorn_core_database_lockdown.h"
#include "vorn_core_database_queue_support.h"

namespace {

// Adjacent raw strings are joined with nothing between them, so each fragment carries its own
// spaces and commas; dropping one would fuse two names. The query asks for eleven columns, with
// the target type before the MAC address, and they are read back by position. A column added,
// removed or moved here must therefore be changed in the same way in
// vorn_core_database_get_lockdown_manager_next_target.
const char *const get_next_target_sql =
    R"SQL(SELECT target_type_enum,        mac_address,        unique_id_string,)SQL"
    R"SQL(        target_processor_class_enum,        target_display_type_enum,)SQL"
    R"SQL(        lockdown_target_status_enum,        profile_name,        reboot_after_application,)SQL"
    R"SQL(        contains_reboot_property,        apply_firmware,)SQL"
    R"SQL(        firmware_replacement_criteria FROM get_target_to_lockdown())SQL";

// The new status arrives as an enum value and is turned into its row id by the join with the
// status type table. A value with no row in that table joins to nothing, so no assignment is
// changed. "applied" is stamped with the current UTC time on every status written here, whichever
// status it is. The placeholders run target first (three of them), then status.
const char *const set_target_status_sql =
    R"SQL(UPDATE "lockdown_profile_assignments" SET "lockdown_target_status_type_id" = )SQL"
    R"SQL("lockdown_target_status_type"."lockdown_target_status_type_id",)SQL"
    R"SQL(     "applied" = UTC_TIMESTAMP() FROM "lockdown_target_status_type" WHERE )SQL"
    R"SQL("lockdown_profile_assignments"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "lockdown_target_status_type"."enum_value" = ?)SQL";

// The SELECT is run for what the database function does, and no column of its result is read here.
// It has no placeholders, so which assignments move on is decided inside that function and not by
// the caller.
const char *const update_target_status_to_firmware_done_sql =
    R"SQL(SELECT update_lockdown_status_to_firmware_done())SQL";

// Both tables must match for a row to come back, so a target with no assignment gives no row at
// all rather than some default status. The third placeholder of get_target_id opens the next
// fragment, which is easy to overlook when counting parameters.
const char *const get_target_status_sql =
    R"SQL(SELECT "lockdown_target_status_type"."enum_value" FROM "lockdown_profile_assignments", )SQL"
    R"SQL("lockdown_target_status_type" WHERE "lockdown_profile_assignments"."target_id" = get_target_id(?, ?, )SQL"
    R"SQL(?)       AND "lockdown_profile_assignments"."lockdown_target_status_type_id" = )SQL"
    R"SQL("lockdown_target_status_type"."lockdown_target_status_type_id")SQL";

/* The action queues.  "next" offers the oldest due pending action after the
 * ones the caller passes over, and the outcome is written to that one action
 * only, the target's oldest due pending one: an action scheduled later, or a
 * second one already due, stays pending and is offered in its turn. */
#define LOCKDOWN_QUEUE_ORDER(table, id) " ORDER BY \"" table "\".\"scheduled\" ASC, \"" table "\".\"" id "\" ASC LIMIT 1"
// The offset counts pending due rows in the order above, ties in time being settled by the lower
// id: 0 gives the first row, 2 gives the third. A completed row leaves that set, so it must not
// stay in the count. With A, B and C due, passing over A and completing B leaves A and C, and an
// offset of 1 then finds C while 2 would find nothing.
#define LOCKDOWN_QUEUE_NEXT_ORDER(table, id) LOCKDOWN_QUEUE_ORDER(table, id) " OFFSET ?"

// Both arguments must be string literals, since the statement is put together by literal
// concatenation at compile time. An action is due from the very second it is scheduled: one set
// for 10:00:00 gives a difference of 0 at 10:00:00 and qualifies, while one set for 10:00:05 gives
// -5 and waits. The MAC address comes before the target type here, the reverse of
// get_next_target_sql, and queue_next relies on that order.
#define LOCKDOWN_RESET_NEXT(table, id)                                                                              \
    "SELECT \"targets\".\"mac_address\",        \"target_type\".\"enum_value\",        "                           \
    "\"targets\".\"unique_id_string\" FROM \"targets\", \"target_type\", \"" table "\" WHERE \"" table               \
    "\".\"target_id\" = \"targets\".\"target_id\"       AND TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), \"" table         \
    "\".\"scheduled\")) >= 0       AND \"" table "\".\"completed\" IS NULL       AND \"targets\".\"target_type_id\" " \
    "= \"target_type\".\"target_type_id\"" LOCKDOWN_QUEUE_NEXT_ORDER(table, id)

// The action is found again from the target alone; the id of the row that was offered is not
// handed back by the caller. If the target has no due pending action, the subselect yields null,
// the comparison matches nothing and no row is updated. "completed" is set whatever the retcode,
// so an action recorded with a failure code is also out of the queue and is not offered again. The
// retcode placeholder stands before the three for the target.
#define LOCKDOWN_QUEUE_STATUS(table, id)                                                                            \
    "UPDATE \"" table "\" SET \"retcode\" = ?,     \"completed\" = UTC_TIMESTAMP() WHERE \"" table "\".\"" id         \
    "\" = (SELECT \"" table "\".\"" id "\" FROM \"" table "\" WHERE \"" table                                       \
    "\".\"target_id\" = get_target_id(?, ?, ?)       AND TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), \"" table            \
    "\".\"scheduled\")) >= 0       AND \"" table "\".\"completed\" IS NULL" LOCKDOWN_QUEUE_ORDER(table, id) ")"

// These have to be macros and not constants: they are pasted between string literals, and a const
// char pointer could not be joined that way. Each table is paired with its own id column, which
// serves both as tie-breaker in the ordering and as the key of the status update.
#define TAMSU_RESETS "lockdown_tamsu_processor_resets"
#define TAMSU_RESET_ID "lockdown_tamsu_processor_reset_id"
#define HOST_RESETS "lockdown_host_processor_resets"
#define HOST_RESET_ID "lockdown_host_processor_reset_id"
#define POWER_CONTROLS "lockdown_host_processor_power_controls"
#define POWER_CONTROL_ID "lockdown_host_processor_power_control_id"

// Each queue builds its "next" and its status statement from the same table and id pair, so both
// apply the same due test and the same ordering. Mixing the pairs would record the outcome in a
// different queue from the one the action came from.
const char *const get_next_tamsu_processor_reset_target_sql = LOCKDOWN_RESET_NEXT(TAMSU_RESETS, TAMSU_RESET_ID);
const char *const set_tamsu_processor_reset_target_status_sql = LOCKDOWN_QUEUE_STATUS(TAMSU_RESETS, TAMSU_RESET_ID);
const char *const get_next_host_processor_reset_target_sql = LOCKDOWN_RESET_NEXT(HOST_RESETS, HOST_RESET_ID);
const char *const set_host_processor_reset_target_status_sql = LOCKDOWN_QUEUE_STATUS(HOST_RESETS, HOST_RESET_ID);

// This one is spelled out because it needs a fourth column and a further join for the power
// setting. Its due and pending tests repeat those of LOCKDOWN_RESET_NEXT and must be kept in step
// with them, and with LOCKDOWN_QUEUE_STATUS, which records the outcome. An action whose control
// type id has no row in the type table fails the join and is not offered.
const char *const get_next_host_processor_power_control_target_sql =
    R"SQL(SELECT "targets"."mac_address",        "target_type"."enum_value",)SQL"
    R"SQL(        "targets"."unique_id_string",)SQL"
    R"SQL(        "dalo_host_processor_power_control_type"."enum_value" FROM "targets", "target_type", )SQL"
    R"SQL("lockdown_host_processor_power_controls", "dalo_host_processor_power_control_type" WHERE )SQL"
    R"SQL("lockdown_host_processor_power_controls"."dalo_host_processor_power_control_type_id" = )SQL"
    R"SQL("dalo_host_processor_power_control_type"."dalo_host_processor_power_control_type_id")SQL"
    R"SQL(       AND "lockdown_host_processor_power_controls"."target_id" = "targets"."target_id")SQL"
    R"SQL(       AND TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), )SQL"
    R"SQL("lockdown_host_processor_power_controls"."scheduled")) >= 0)SQL"
    R"SQL(       AND "lockdown_host_processor_power_controls"."completed" IS NULL)SQL"
    R"SQL(       AND "targets"."target_type_id" = "target_type"."target_type_id")SQL" LOCKDOWN_QUEUE_NEXT_ORDER(
        POWER_CONTROLS, POWER_CONTROL_ID);
// The setting plays no part in recording the outcome, so the shared status statement serves this
// queue unchanged.
const char *const set_host_processor_power_control_target_status_sql =
    LOCKDOWN_QUEUE_STATUS(POWER_CONTROLS, POWER_CONTROL_ID);

// Here the number of targets to pass over is an argument of the database function instead of an
// OFFSET, and the choice and order of targets are made inside that function. The target type leads
// the columns again, unlike in the three action queues.
const char *const get_next_power_down_target_sql =
    R"SQL(SELECT target_type_enum,        mac_address,        unique_id_string,        scheduled,)SQL"
    R"SQL(        power_down_in_session_devices,)SQL"
    R"SQL(        power_down_auto_group_schedule_id FROM get_power_down_next_target(?))SQL";

// Six placeholders: three for the target, then the scheduled flag, the schedule id and the status.
// The single result column is named "ignored" because the statement is run for its effect and the
// value is not read.
const char *const set_power_down_status_sql =
    R"SQL(SELECT set_target_power_down_status(?, ?, ?, ?, ?, ?) AS "ignored")SQL";

/* The columns of a queue's next target; power control adds its setting. */
int queue_next(vorn_core_database_statement *statement, const char *worker, const char *sql, uint32_t passed_over,
               vorn_core_target_id *target_id, int32_t *power_setting = nullptr)
{
    // The worker name is passed in by each caller as its own __func__; using __func__ here would
    // give the same name for all three queues.
    vorn_core_database_params params;
    params.uint32(&passed_over, "passed_over");
    vorn_core_database_columns columns;
    // The layout constant has to agree with the SELECT list. These queries return MAC address,
    // type, unique id; the type-first layout used elsewhere in these functions would read the
    // first two columns into each other's fields.
    vorn_core_database_target_columns(columns, target_id, VORN_CORE_DATABASE_MAC_TYPE_ID);
    // The two reset queries return three columns and leave this pointer null, while the power
    // control query returns a fourth, which is bound here after the target. The pointer given and
    // the statement given must therefore match.
    if (power_setting)
        columns.int32(power_setting, "power_setting");
    // An empty queue, or a passed_over that reaches beyond its last due action, gives no row, and
    // that is reported as not found.
    return vorn_core_database_fetch_one(statement, worker, sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

// Records an outcome for whichever queue the statement belongs to. The retcode is bound ahead of
// the target because SET comes before WHERE in the UPDATE; the lockdown assignment update has its
// target first, so the two bindings cannot be swapped.
int queue_status(vorn_core_database_statement *statement, const char *worker, const char *sql,
                 const vorn_core_target_id *target_id, int32_t retcode)
{
    vorn_core_database_params params;
    params.int32(&retcode, "retcode").target(target_id);
    return vorn_core_database_execute(statement, worker, sql, params);
}

} // namespace

int vorn_core_database_get_lockdown_manager_next_target(vorn_core_database_statement *statement,
                                                        lockdown_profile_assignment *assignment)
{
    // The query has no placeholders, but the shared fetch still takes a parameter list, so an
    // empty one is passed.
    vorn_core_database_params params;
    vorn_core_target_id &target = assignment->target_id;
    vorn_core_database_columns columns;
    /* The profile name is offered 255 of its 256 bytes: a name of 255
     * characters or more is a truncated, failed fetch. */
    vorn_core_database_target_columns(columns, &target, VORN_CORE_DATABASE_TYPE_MAC_ID)
        .int32(&assignment->target_class_type, "assignment->target_class_type")
        .int32(&assignment->target_display_type, "assignment->target_display_type")
        .int32(&assignment->target_status, "assignment->target_status")
        .text(assignment->profile_name, sizeof assignment->profile_name - 1, "assignment->profile_name")
        .byte(&assignment->reboot_after_application, "assignment->reboot_after_application")
        .byte(&assignment->contains_reboot_property, "assignment->contains_reboot_property")
        .byte(&assignment->apply_firmware, "assignment->apply_firmware")
        .text(assignment->firmware_replacement_criteria, sizeof assignment->firmware_replacement_criteria,
              "assignment->firmware_replacement_criteria");
    int rc = vorn_core_database_fetch_one(statement, __func__, get_next_target_sql, params, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    // Index 10, counted from zero, is the eleventh and last column, the firmware replacement
    // criteria; the target takes up indexes 0 to 2. A null there is turned into an empty string,
    // so the caller can read the field as text without a separate null flag. The return code is
    // tested first because the null state means something only once a row has been fetched.
    // Inserting a column before this one means changing the index too.
    if (rc == 0 && columns.is_null(10))
        assignment->firmware_replacement_criteria[0] = '\0';
    return rc;
}

// Entry point for callers that hold a connection and not a statement; the function above does the
// work on the statement it is given. The pass argument follows one pattern in all these wrappers:
// those that read use PASS_NOT_FOUND, since having no row is an ordinary answer for them, and
// those that write use PASS_NONE.
int valt_vorn_core_database_get_lockdown_manager_next_target(vorn_core_database_connection *connection,
                                                             lockdown_profile_assignment *assignment)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_next_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, assignment);
}

// The target fills the first three placeholders and the status the fourth, in the order of the
// UPDATE text. The status is the enum value and not the row id, the same form in which the two
// reading functions return it.
int vorn_core_database_set_lockdown_manager_target_status(vorn_core_database_statement *statement,
                                                          const vorn_core_target_id *target_id, int32_t status)
{
    vorn_core_database_params params;
    params.target(target_id).int32(&status, "status");
    return vorn_core_database_execute(statement, __func__, set_target_status_sql, params);
}

int valt_vorn_core_database_set_lockdown_manager_target_status(vorn_core_database_connection *connection,
                                                               const vorn_core_target_id *target_id, int32_t status)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_lockdown_manager_target_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, status);
}

// Takes no target: a single call covers whatever the database function selects, in contrast to the
// setter above, which writes the status of one named target.
int vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(vorn_core_database_statement *statement)
{
    vorn_core_database_params params;
    return vorn_core_database_execute(statement, __func__, update_target_status_to_firmware_done_sql, params);
}

int valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(
    vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_update_lockdown_manager_target_status_to_firmware_done,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

// A target without an assignment comes back as not found, so the caller must look at the return
// code before using the status. A value read here can be passed to the setter as it stands, both
// being enum values.
int vorn_core_database_get_lockdown_manager_target_status(vorn_core_database_statement *statement,
                                                          const vorn_core_target_id *target_id, int32_t *status)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns;
    columns.int32(status, "status");
    return vorn_core_database_fetch_one(statement, __func__, get_target_status_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_lockdown_manager_target_status(vorn_core_database_connection *connection,
                                                               const vorn_core_target_id *target_id, int32_t *status)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_target_status,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, status);
}

// Looks without claiming: the row stays pending, and a second call with the same passed_over can
// return the same target until an outcome is recorded. A caller that wants to leave a target for
// later raises passed_over to reach the next one.
int vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target(vorn_core_database_statement *statement,
                                                                             uint32_t passed_over,
                                                                             vorn_core_target_id *target_id)
{
    return queue_next(statement, __func__, get_next_tamsu_processor_reset_target_sql, passed_over, target_id);
}

int valt_vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, passed_over, target_id);
}

// This call is what takes the action out of the queue; until it succeeds, the same action keeps
// being offered.
int vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status(
    vorn_core_database_statement *statement, const vorn_core_target_id *target_id, int32_t retcode)
{
    return queue_status(statement, __func__, set_tamsu_processor_reset_target_status_sql, target_id, retcode);
}

int valt_vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode)
{
    return VORN_CORE_DATABASE_CALL(connection,
                                   vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, retcode);
}

// Same steps as the reset queue above but on its own table, so a passed_over count kept for one
// queue has no meaning for another.
int vorn_core_database_get_lockdown_manager_next_host_processor_reset_target(vorn_core_database_statement *statement,
                                                                             uint32_t passed_over,
                                                                            vorn_core_target_id *target_id)
{
    return queue_next(statement, __func__, get_next_host_processor_reset_target_sql, passed_over, target_id);
}

int valt_vorn_core_database_get_lockdown_manager_next_host_processor_reset_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_next_host_processor_reset_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, passed_over, target_id);
}

// The statement must belong to the same queue as the one used to get the target, as the target id
// alone does not say which kind of action was carried out.
int vorn_core_database_set_lockdown_manager_host_processor_reset_target_status(vorn_core_database_statement *statement,
                                                                              const vorn_core_target_id *target_id,
                                                                              int32_t retcode)
{
    return queue_status(statement, __func__, set_host_processor_reset_target_status_sql, target_id, retcode);
}

int valt_vorn_core_database_set_lockdown_manager_host_processor_reset_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode)
{
    return VORN_CORE_DATABASE_CALL(connection,
                                   vorn_core_database_set_lockdown_manager_host_processor_reset_target_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, retcode);
}

// Passing power_setting is what makes queue_next bind the fourth column. The setting is the enum
// value from the control type table, not that table's row id.
int vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target(
    vorn_core_database_statement *statement, uint32_t passed_over, vorn_core_target_id *target_id,
    int32_t *power_setting)
{
    return queue_next(statement, __func__, get_next_host_processor_power_control_target_sql, passed_over, target_id,
                      power_setting);
}

int valt_vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id,
    int32_t *power_setting)
{
    return VORN_CORE_DATABASE_CALL(connection,
                                   vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, passed_over, target_id, power_setting);
}

// The setting is not asked for again: a target with two due power actions has the older one
// completed, whatever setting each carries.
int vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status(
    vorn_core_database_statement *statement, const vorn_core_target_id *target_id, int32_t retcode)
{
    return queue_status(statement, __func__, set_host_processor_power_control_target_status_sql, target_id, retcode);
}

int valt_vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode)
{
    return VORN_CORE_DATABASE_CALL(connection,
                                   vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, retcode);
}

// Does not go through queue_next, because the columns start with the type and three more follow
// the target. The scheduled flag and the schedule id are returned for the caller to hand back to
// vorn_core_database_set_lockdown_manager_power_down_status along with the result.
int vorn_core_database_get_lockdown_manager_next_power_down_target(vorn_core_database_statement *statement,
                                                                   uint32_t passed_over, vorn_core_target_id *target_id,
                                                                   uint8_t *scheduled,
                                                                   uint8_t *power_down_in_session_devices,
                                                                   int32_t *power_down_auto_group_schedule_id)
{
    vorn_core_database_params params;
    params.uint32(&passed_over, "passed_over");
    vorn_core_database_columns columns;
    // The binding order repeats the SELECT list: target, scheduled, in-session flag, schedule id.
    // The two flags are both single bytes, so exchanging them would compile and silently swap
    // their meaning.
    vorn_core_database_target_columns(columns, target_id, VORN_CORE_DATABASE_TYPE_MAC_ID)
        .byte(scheduled, "scheduled")
        .byte(power_down_in_session_devices, "power_down_in_session_devices")
        .int32(power_down_auto_group_schedule_id, "power_down_auto_group_schedule_id");
    return vorn_core_database_fetch_one(statement, __func__, get_next_power_down_target_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_lockdown_manager_next_power_down_target(vorn_core_database_connection *connection,
                                                                        uint32_t passed_over,
                                                                        vorn_core_target_id *target_id,
                                                                        uint8_t *scheduled,
                                                                        uint8_t *power_down_in_session_devices,
                                                                        int32_t *power_down_auto_group_schedule_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_next_power_down_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, passed_over, target_id, scheduled,
                                   power_down_in_session_devices, power_down_auto_group_schedule_id);
}

// Unlike the action queues, this passes the outcome to a database function, which gets the
// scheduled flag and schedule id besides the target.
int vorn_core_database_set_lockdown_manager_power_down_status(vorn_core_database_statement *statement,
                                                              const vorn_core_target_id *target_id, uint8_t scheduled,
                                                              int32_t power_down_auto_group_schedule_id,
                                                              int32_t status)
{
    vorn_core_database_params params;
    params.target(target_id).byte(&scheduled, "scheduled");
    // The schedule id counts only for a scheduled power-down. With scheduled 1 and id 7 the fifth
    // parameter is 7; with scheduled 0 and id 7 it is null and the 7 is disregarded. The null
    // still has to be bound, with the type an int32 would have, because the statement has six
    // placeholders in either case and the status must land on the sixth.
    if (scheduled)
        params.int32(&power_down_auto_group_schedule_id, "power_down_auto_group_schedule_id");
    else
        params.null(SQL_C_SLONG, SQL_INTEGER, 0, "power_down_auto_group_schedule_id");
    params.int32(&status, "status");
    return vorn_core_database_execute(statement, __func__, set_power_down_status_sql, params);
}

// The public name has "device" in it and the worker's name does not. The shared call is written
// out here with both names in place of the VORN_CORE_DATABASE_CALL macro, and the worker's name is
// a plain string, so renaming the worker means editing that string as well.
int valt_vorn_core_database_set_lockdown_manager_power_down_device_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, uint8_t scheduled,
    int32_t power_down_auto_group_schedule_id, int32_t status)
{
    return vorn_core_database_call(connection, __func__, "vorn_core_database_set_lockdown_manager_power_down_status",
                                   vorn_core_database_set_lockdown_manager_power_down_status,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id, scheduled,
                                   power_down_auto_group_schedule_id, status);
}
