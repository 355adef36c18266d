/* Device event logs: whether the stored lines are due for maintenance and
 * running it, which target's log to poll next, the time of its poll, and the
 * storing of the lines read from the device. */
#include "valt_vorn_core_database_event_log.h"
#include "vorn_core_database_queue_support.h"

namespace {

// Runs the SQL for stored device event logs, each operation as a worker that binds parameters to a
// constant text and a valt_ wrapper that checks its arguments and supplies the statement. A due
// check and a maintenance call look after the table. Polling starts by selecting one target with
// its filter mode; the caller then stores the lines it read and stamps the poll time, each through
// a call of its own. No state is kept here between calls: what carries over lives in the database.
const char *const get_event_log_flush_is_due_sql =
    R"SQL(SELECT (   ("sub"."last_event_log_flush" IS NULL)         OR (()SQL"
    R"SQL(  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "sub"."last_event_log_flush"))))SQL"
    R"SQL(              > CAST (get_core_configuration_value('Database Manager', 'event_log_flush_period') AS )SQL"
    R"SQL(integer))) AS "update_is_due"FROM (SELECT get_core_status_value('Database Manager', )SQL"
    R"SQL('last_event_log_flush') AS "last_event_log_flush") AS "sub")SQL";

const char *const delete_expired_event_log_records_sql = R"SQL(SELECT maintain_event_log_table())SQL";

// The column order is a contract with the worker, which binds by position: MAC address, target
// type, unique id, then filter mode. Among the rows that qualify, the ascending sort with LIMIT 1
// takes the one polled longest ago.
const char *const get_next_log_poll_target_sql =
    R"SQL(SELECT "targets"."mac_address",        "target_type"."enum_value",)SQL"
    R"SQL(        "targets"."unique_id_string",)SQL"
    R"SQL(        "dalo_event_log_filter_mode_type"."enum_value" FROM "targets" INNER JOIN "log_polling")SQL"
    R"SQL(          ON "targets"."target_id" = "log_polling"."target_id",      "target_type",)SQL"
    R"SQL(      "dalo_event_log_filter_mode_type" WHERE "targets"."target_type_id" = )SQL"
    R"SQL("target_type"."target_type_id"       AND "log_polling"."dalo_event_log_filter_mode_type_id" = )SQL"
    R"SQL("dalo_event_log_filter_mode_type"."dalo_event_log_filter_mode_type_id")SQL"
    R"SQL(       AND "log_polling"."enabled" <> 0       AND ("log_polling"."last_polled" IS NULL)SQL"
    R"SQL(            OR TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "log_polling"."last_polled")) > CAST )SQL"
    R"SQL((get_core_configuration_value('Log Manager', 'log_polling_period') AS integer)) ORDER BY )SQL"
    R"SQL("log_polling"."last_polled" ASC LIMIT 1)SQL";

const char *const set_log_polled_time_sql =
    R"SQL(UPDATE "log_polling" SET "last_polled" = UTC_TIMESTAMP() WHERE "log_polling"."target_id" = )SQL"
    R"SQL(get_target_id(?, ?, ?))SQL";

// Adjacent literals are joined with nothing between them, so any space needed at a line break must
// stand inside one of the pieces.
const char *const add_event_log_string_sql =
    R"SQL(INSERT INTO "event_log" ("target_id",                            "polled_at",)SQL"
    R"SQL(                            "polled_index",)SQL"
    R"SQL(                            "log_string") SELECT get_target_id(?, ?, ?), ?, ?, ?)SQL";

// Bounds every index into log_string_array, in the check as well as in the store, so it must not
// exceed the array's length.
const int32_t max_lines = 10;

/* The number of lines of the record to store: its count read as signed, none
 * when it is 0 or less, never more than the record holds. */
int32_t lines_to_store(const valt_vorn_dalocl_event_log_params *log)
{
    // A count of 12 gives 10, 3 stays 3, and one that reads as -1 gives 0 instead of a huge loop
    // bound.
    const int32_t count = static_cast<int32_t>(log->log_string_array_size);
    return count <= 0 ? 0 : count > max_lines ? max_lines : count;
}

} // namespace

int vorn_core_database_get_event_log_flush_is_due(vorn_core_database_statement *statement, uint8_t *due)
{
    vorn_core_database_params params;
    // With a period of 3600, a flush 3601 seconds ago is due and one exactly 3600 seconds ago is
    // not. A flush never recorded makes the first test true, so the answer is due even if the
    // period is missing; with a recorded flush, a missing period makes the whole expression NULL,
    // which counts as not due.
    return vorn_core_database_fetch_due(statement, __func__, get_event_log_flush_is_due_sql, params, due);
}

int valt_vorn_core_database_get_event_log_flush_is_due(vorn_core_database_connection *connection, uint8_t *due)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_event_log_flush_is_due,
                                   VORN_CORE_DATABASE_PASS_NONE, due);
}

int vorn_core_database_delete_expired_event_log_records(vorn_core_database_statement *statement)
{
    vorn_core_database_params params;
    // The work happens inside the database function called by the SELECT. Its result row is not
    // fetched, so 0 means only that the statement ran.
    return vorn_core_database_execute(statement, __func__, delete_expired_event_log_records_sql, params);
}

int valt_vorn_core_database_delete_expired_event_log_records(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_delete_expired_event_log_records,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

int vorn_core_database_get_next_log_poll_target(vorn_core_database_statement *statement,
                                                vorn_core_target_id *target_id, int32_t *filter_mode)
{
    vorn_core_database_params params;
    vorn_core_database_columns columns;
    // The helper must come first because it binds columns 1 to 3; filter_mode then becomes column
    // 4.
    vorn_core_database_target_columns(columns, target_id, VORN_CORE_DATABASE_MAC_TYPE_ID)
        .int32(filter_mode, "filter_mode");
    return vorn_core_database_fetch_one(statement, __func__, get_next_log_poll_target_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_next_log_polling_target(vorn_core_database_connection *connection,
                                                        vorn_core_target_id *target_id, int32_t *filter_mode)
{
    // Called without the macro, which would build the logged name from the worker's and give
    // "poll_target" where this function says "polling_target". Passing not-found through matches
    // the worker's no-row answer, so having nothing to poll reaches the caller as -510 without a
    // logged failure.
    return vorn_core_database_call(connection, __func__, "vorn_core_database_get_next_log_poll_target",
                                   vorn_core_database_get_next_log_poll_target, VORN_CORE_DATABASE_PASS_NOT_FOUND,
                                   target_id, filter_mode);
}

// Selecting a target does not change last_polled, so until this has run the same target can be
// selected again. The time comes from the database's UTC clock, the same one the selection
// compares with.
int vorn_core_database_set_log_polled_time(vorn_core_database_statement *statement,
                                           const vorn_core_target_id *target_id)
{
    vorn_core_database_params params;
    params.target(target_id);
    return vorn_core_database_execute(statement, __func__, set_log_polled_time_sql, params);
}

int valt_vorn_core_database_set_log_polled_time(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_log_polled_time, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id);
}

int vorn_core_database_add_event_log_strings(vorn_core_database_statement *statement,
                                             const vorn_core_target_id *target_id,
                                             const vorn_core_timestamp *polled_at, uint32_t first_index,
                                             const valt_vorn_dalocl_event_log_params *log)
{
    SQL_TIMESTAMP_STRUCT polled = {};
    // Converted once before the loop, so all lines of one poll share the same polled_at and differ
    // by polled_index.
    vorn_core_database_time_to_timestamp(polled_at, &polled);
    const int32_t count = lines_to_store(log);
    // An oversized record is logged but not refused: of 12 lines the first 10 are stored and the
    // result is still 0. A count that reads as negative logs nothing, since 0 is not less than it.
    if (count < static_cast<int32_t>(log->log_string_array_size))
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %u lines, only %d stored", __func__,
                               static_cast<unsigned>(log->log_string_array_size), count);
    for (int32_t i = 0; i < count; ++i) {
        // With first_index 40 and three lines, the rows get 40, 41 and 42. The builder keeps only
        // a pointer to this variable, so it must live until the execution below.
        uint32_t index = first_index + static_cast<uint32_t>(i);
        // Made anew for each line because adders only append: one line takes six of the twelve
        // places, in the order of the markers.
        vorn_core_database_params params;
        params.target(target_id)
            .time(&polled, "polled_at")
            .uint32(&index, "polled_index")
            .text(log->log_string_array[i], sizeof log->log_string_array[i], SQL_CHAR, "log->log_string_array[i]");
        // The first failure ends the loop, and rows inserted before it are not undone here. The
        // same statement serves each line, as execute resets its bindings before running again.
        if (vorn_core_database_execute(statement, __func__, add_event_log_string_sql, params) != 0)
            return VALT_ERR_FAILURE;
    }
    return 0;
}

int valt_vorn_core_database_add_event_log_strings(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *target_id,
                                                  const vorn_core_timestamp *polled_at, uint32_t first_index,
                                                  const valt_vorn_dalocl_event_log_params *log)
{
    // Checks the texts under the wrapper's name and stops at the first one refused. It uses the
    // same limit as the worker, so lines that would not be stored cannot cause a refusal. It
    // dereferences log, which must not be null when this runs.
    auto lines = [log](const char *wrapper) {
        for (int32_t i = 0, count = lines_to_store(log); i < count; ++i) {
            int rc = vorn_core_database_check_texts(
                wrapper, {{log->log_string_array[i], sizeof log->log_string_array[i], "log->log_string_array[i]"}});
            if (rc != 0)
                return rc;
        }
        return 0;
    };
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, vorn_core_database_add_event_log_strings,
                                              VORN_CORE_DATABASE_PASS_NONE, lines, target_id, polled_at, first_index,
                                              log);
}
