/* Sessions: the rows of the sessions table that the session manager adds and
 * updates as devices report their sessions, the polling schedule of targets,
 * and the removal of sessions that ended longer ago than their lifetime. */
#include <cstdio>
#include <memory>

#include "valt_vorn_core_database_session.h"
#include "vorn_core_database_queue_support.h"

namespace {

// With no WHERE clause this touches every row of the table. The IF keeps an end time that a row
// already has, so running the statement again does not restart the lifetime that
// delete_expired_sessions_sql counts from "marked_inactive".
const char *const set_all_sessions_inactive_sql =
    R"SQL(UPDATE "sessions" SET "active" = 0,)SQL"
    R"SQL(     "marked_inactive" = IF("marked_inactive" IS NULL, UTC_TIMESTAMP(), "marked_inactive"))SQL";

// The column order is type, MAC address, unique id, so the reader must pass
// VORN_CORE_DATABASE_TYPE_MAC_ID. A different order here would put the type into a text field.
const char *const get_next_session_poll_target_sql =
    R"SQL(SELECT "target_type_enum",        "mac_address",)SQL"
    R"SQL(        "unique_id_string" FROM get_target_to_session_poll())SQL";

// The work is done by the database function. The SELECT is just the way to call it, and its one
// column is named "ignored" because the worker binds no column to read it.
const char *const set_session_polled_time_sql = R"SQL(SELECT set_target_session_polling(?, ?, ?) AS "ignored")SQL";

// Eleven parameters: host MAC address, type and unique id, the same three for the client, then
// active, state and three times. Each side is looked up by a subselect. When its parameters are
// NULL the comparisons match no target, the subselect gives NULL, and the row is stored without
// that side. A named target that is not in "targets" ends the same way.
const char *const add_session_sql =
    R"SQL(INSERT INTO "sessions" ("host_target_id",                           "client_target_id",)SQL"
    R"SQL(                           "active",                           "session_state_type_id",)SQL"
    R"SQL(                           "session_request_rx",)SQL"
    R"SQL(                           "host_session_connected_rx",)SQL"
    R"SQL(                           "client_session_connected_rx") SELECT (SELECT "target_id")SQL"
    R"SQL(         FROM "targets", "target_type")SQL"
    R"SQL(         WHERE "targets"."mac_address" = ? AND "targets"."target_type_id" = )SQL"
    R"SQL("target_type"."target_type_id" AND "target_type"."enum_value" = ? AND "targets"."unique_id_string" = )SQL"
    R"SQL(?),        (SELECT "target_id"         FROM "targets", "target_type")SQL"
    R"SQL(         WHERE "targets"."mac_address" = ? AND "targets"."target_type_id" = )SQL"
    R"SQL("target_type"."target_type_id" AND "target_type"."enum_value" = ? AND "targets"."unique_id_string" = )SQL"
    R"SQL(?),        ?,        (SELECT "session_state_type"."session_state_type_id")SQL"
    R"SQL(         FROM "session_state_type"         WHERE "session_state_type"."enum_value" = ?),)SQL"
    R"SQL(        ?, ?, ?)SQL";

// Eight parameters: three for the client, three for the host, then active and state. The client
// comes first here, while add_session_sql and set_active_session_format put the host first.
const char *const set_polled_session_state_sql =
    R"SQL(SELECT set_polled_session_state(?,                                 ?,)SQL"
    R"SQL(                                 ?,                                 ?,)SQL"
    R"SQL(                                 ?,                                 ?,)SQL"
    R"SQL(                                 ?,                                 ?))SQL";

// The target's three parameters are taken once, in "input_sub", so that the host test and the
// client test can both use them without repeating the markers. The fourteen result columns must
// stay in the order of session_columns. A side whose target id is NULL finds no row in its
// subselects and comes back as NULL columns, from which the worker sets the null flags.
const char *const get_active_sessions_sql =
    R"SQL(SELECT (SELECT "targets"."mac_address"         FROM "targets")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."host_target_id") AS "host_mac_address",)SQL"
    R"SQL(        (SELECT "target_type"."enum_value"         FROM "targets", "target_type")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."host_target_id")SQL"
    R"SQL(               AND "targets"."target_type_id" = "target_type"."target_type_id") AS )SQL"
    R"SQL("host_target_type_id",        (SELECT "targets"."unique_id_string"         FROM "targets")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."host_target_id") AS "host_unique_id_string",)SQL"
    R"SQL(        (SELECT "targets"."mac_address"         FROM "targets")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."client_target_id") AS "client_mac_address",)SQL"
    R"SQL(        (SELECT "target_type"."enum_value"         FROM "targets", "target_type")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."client_target_id")SQL"
    R"SQL(               AND "targets"."target_type_id" = "target_type"."target_type_id") AS )SQL"
    R"SQL("client_target_type_id",        (SELECT "targets"."unique_id_string"         FROM "targets")SQL"
    R"SQL(         WHERE "targets"."target_id" = "sessions"."client_target_id") AS "client_unique_id_string",)SQL"
    R"SQL(        "sessions"."active",        (SELECT "session_state_type"."enum_value")SQL"
    R"SQL(         FROM "session_state_type")SQL"
    R"SQL(         WHERE "sessions"."session_state_type_id" = "session_state_type"."session_state_type_id") AS )SQL"
    R"SQL("session_state_type_id",        "sessions"."session_request_rx",)SQL"
    R"SQL(        "sessions"."host_session_connected_rx", "sessions"."client_session_connected_rx",)SQL"
    R"SQL(        "sessions"."close_event_rx",        (SELECT "dalo_session_status_type"."enum_value")SQL"
    R"SQL(         FROM "dalo_session_status_type")SQL"
    R"SQL(         WHERE "sessions"."close_dalo_session_status_type_id" = )SQL"
    R"SQL("dalo_session_status_type"."dalo_session_status_type_id") AS "close_dalo_session_status_type_id",)SQL"
    R"SQL(        (SELECT "target_type"."enum_value"         FROM "target_type")SQL"
    R"SQL(         WHERE "target_type"."target_type_id" = "sessions"."close_target_type_id") AS )SQL"
    R"SQL("close_target_type_id" FROM "sessions",)SQL"
    R"SQL(      (SELECT CAST (? AS character varying) AS "mac_address", ? AS "enum_value", CAST (? AS )SQL"
    R"SQL(character varying) AS "unique_id_string") AS "input_sub" WHERE ("sessions"."host_target_id" = )SQL"
    R"SQL(get_target_id("input_sub"."enum_value", "input_sub"."mac_address", "input_sub"."unique_id_string"))SQL"
    R"SQL(        OR "sessions"."client_target_id" = get_target_id("input_sub"."enum_value", )SQL"
    R"SQL("input_sub"."mac_address", "input_sub"."unique_id_string"))       AND "sessions"."active" = 1)SQL";

/* The statement of set active session, with a place for the host's and the
 * client's condition.  "marked_inactive" is computed from the old row here;
 * the schema's trigger gives an ended session its time. */
const char *const set_active_session_format =
    R"SQL(UPDATE "sessions" SET "active" = ?,)SQL"
    R"SQL(     "session_state_type_id" = (SELECT "session_state_type"."session_state_type_id")SQL"
    R"SQL(                              FROM "session_state_type")SQL"
    R"SQL(                              WHERE "session_state_type"."enum_value" = ?),)SQL"
    R"SQL(     "session_request_rx"= ?, "host_session_connected_rx" = ?,)SQL"
    R"SQL(     "client_session_connected_rx" = ?, "close_event_rx" = ?,)SQL"
    R"SQL(     "close_dalo_session_status_type_id" = (SELECT )SQL"
    R"SQL("dalo_session_status_type"."dalo_session_status_type_id")SQL"
    R"SQL(                                          FROM "dalo_session_status_type")SQL"
    R"SQL(                                          WHERE "dalo_session_status_type"."enum_value" = ?),)SQL"
    R"SQL(     "close_target_type_id" = (SELECT "target_type"."target_type_id")SQL"
    R"SQL(                                 FROM "target_type")SQL"
    R"SQL(                                 WHERE "target_type"."enum_value" = ?),)SQL"
    R"SQL(     "marked_inactive" = IF("active" = 0, UTC_TIMESTAMP(), NULL)WHERE (%s AND %s))SQL"
    R"SQL(       AND "sessions"."active" = 1)SQL";

/* Conditions on each side, present and absent.  An absent side takes its
 * three parameters in conditions that are always true, so that the numbering
 * of the parameters is the same for every combination. */
const char *const host_present = R"SQL("sessions"."host_target_id" = get_target_id(?, ?, ?) )SQL";
// Has three markers, like client_absent. With the host's three before it, the client's parameters
// are numbers 12 to 14 in every combination.
const char *const client_present = R"SQL("sessions"."client_target_id" = get_target_id(?, ?, ?) )SQL";
// An absent host needs IS NULL, because in SQL a comparison with "=" against NULL is not true and
// would match no row. The three IF terms give TRUE on both branches and are there to use up the
// markers.
const char *const host_absent =
    R"SQL("sessions"."host_target_id" IS NULL)SQL"
    R"SQL(  AND IF(? IS NULL, TRUE, TRUE) AND IF(? IS NULL, TRUE, TRUE) AND IF(? IS NULL, TRUE, TRUE) )SQL";
// The client's counterpart of host_absent. It must keep exactly three markers, or the number of
// bound parameters would no longer agree with the statement.
const char *const client_absent =
    R"SQL("sessions"."client_target_id" IS NULL)SQL"
    R"SQL(  AND IF(? IS NULL, TRUE, TRUE) AND IF(? IS NULL, TRUE, TRUE) AND IF(? IS NULL, TRUE, TRUE) )SQL";

// Bytes for the finished statement with its closing NUL. The absent conditions are longer than the
// present ones, so after a change to the format or a condition it is the text with an absent side
// that must still fit. A text that does not fit makes set active session fail without sending
// anything.
const size_t set_active_session_room = 1945;

// The age is compared in seconds and must exceed the lifetime: with a lifetime of 3600, a session
// that ended 3600 seconds ago stays and one of 3601 seconds goes. A row whose "marked_inactive" is
// NULL does not pass that test, so sessions still running are kept. The second condition removes
// rows that name neither side, whatever their age.
const char *const delete_expired_sessions_sql =
    R"SQL(DELETE FROM "sessions" WHERE TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "marked_inactive")) > CAST )SQL"
    R"SQL((get_core_configuration_value('Session Manager', 'session_lifetime') AS integer))SQL"
    R"SQL(       OR ("client_target_id" IS NULL AND "host_target_id" IS NULL))SQL";

const uint32_t sessions_per_fetch = 5;

/* A row of the active sessions' fetch buffer: the record, the four times as
 * the driver delivers them, and the indicator words of columns 1 to 14. */
struct session_row {
    // The texts and numbers are fetched straight into this record. Its null flags are not columns
    // of the statement; get active sessions sets them afterwards from the indicator words.
    vorn_core_active_session session;
    // The times cannot be fetched into the record itself, which holds them as vorn_core_timestamp.
    // They wait here in the driver's form until they are converted, in the order of session_times.
    SQL_TIMESTAMP_STRUCT times[4];
    // Must stay the last member and have one word per entry of session_columns. The static_assert
    // in vorn_core_database_fetch_whole_rows stops the build if the count differs or padding
    // follows.
    SQLLEN indicator[14];
};

// The first two macros put "session." before the field, so that the described place is counted
// from the start of session_row and not from the start of the record.
#define SESSION_TEXT(field, label) VORN_CORE_DATABASE_ROW_TEXT(session_row, session.field, label)
#define SESSION_VALUE(field, c_type, label) VORN_CORE_DATABASE_ROW_VALUE(session_row, session.field, c_type, label)
// Takes an index into the row's times array in place of a field name, because times are fetched
// beside the record and not into it.
#define SESSION_TIME(index, label) VORN_CORE_DATABASE_ROW_VALUE(session_row, times[index], SQL_C_TYPE_TIMESTAMP, label)

// Entry k describes result column k + 1 and belongs to indicator[k]. Adding, removing or moving an
// entry therefore means changing the SELECT list of get_active_sessions_sql, the size of
// session_row::indicator and the index constants that follow this table.
const vorn_core_database_row_column session_columns[14] = {
    SESSION_TEXT(host_target_id.mac_address, "buffer_row_array->result.host_target_id.mac_address"),
    SESSION_VALUE(host_target_id.target_type, SQL_C_SLONG, "buffer_row_array->result.host_target_id.target_type"),
    SESSION_TEXT(host_target_id.unique_id_string, "buffer_row_array->result.host_target_id.unique_id_string"),
    SESSION_TEXT(client_target_id.mac_address, "buffer_row_array->result.client_target_id.mac_address"),
    SESSION_VALUE(client_target_id.target_type, SQL_C_SLONG,
                  "buffer_row_array->result.client_target_id.target_type"),
    SESSION_TEXT(client_target_id.unique_id_string, "buffer_row_array->result.client_target_id.unique_id_string"),
    SESSION_VALUE(active, SQL_C_UTINYINT, "buffer_row_array->result.active"),
    SESSION_VALUE(session_state, SQL_C_SLONG, "buffer_row_array->result.session_state"),
    SESSION_TIME(0, "buffer_row_array->session_request_rx"),
    SESSION_TIME(1, "buffer_row_array->host_session_connected_rx"),
    SESSION_TIME(2, "buffer_row_array->client_session_connected_rx"),
    SESSION_TIME(3, "buffer_row_array->close_event_rx"),
    SESSION_VALUE(close_event_status, SQL_C_SLONG, "buffer_row_array->result.close_event_status"),
    SESSION_VALUE(close_event_originator, SQL_C_SLONG, "buffer_row_array->result.close_event_originator"),
};

/* Indicator words of the columns that set a null flag. */
enum { host_mac_column = 0, client_mac_column = 3, first_time_column = 8 };

/* The four times of a session with their null flags, in column order. */
struct session_time {
    // Pointers to members let one loop handle the four times and their flags. They are applied to
    // a record with ".*" or "->*".
    vorn_core_timestamp vorn_core_active_session::*time;
    uint8_t vorn_core_active_session::*is_null;
};
// The position in this table is used in three ways: as the index into session_row::times, as the
// index into session_timestamps::value, and as the offset from first_time_column. For example,
// entry 3 is close_event_rx, whose indicator is number 8 + 3 = 11. Reordering the entries alone
// would mix up the times.
const session_time session_times[4] = {
    {&vorn_core_active_session::session_request_rx, &vorn_core_active_session::session_request_rx_is_null},
    {&vorn_core_active_session::host_session_connected_rx,
     &vorn_core_active_session::host_session_connected_rx_is_null},
    {&vorn_core_active_session::client_session_connected_rx,
     &vorn_core_active_session::client_session_connected_rx_is_null},
    {&vorn_core_active_session::close_event_rx, &vorn_core_active_session::close_event_rx_is_null},
};

/* The times of a record as database timestamps; null where flagged. */
struct session_timestamps {
    // get() returns pointers into this array, so the object must outlive their use. The workers
    // declare it as a local before they bind their parameters and keep it until the statement has
    // been executed.
    SQL_TIMESTAMP_STRUCT value[4];
    // All four times are converted, flagged or not. That is harmless for a flagged one, since
    // get() does not hand out its value.
    explicit session_timestamps(const vorn_core_active_session *session)
    {
        for (size_t i = 0; i < 4; ++i) {
            // Clears the structure before the conversion, so that a member the conversion might
            // leave alone holds zero and not stray stack contents.
            value[i] = SQL_TIMESTAMP_STRUCT{};
            vorn_core_database_time_to_timestamp(&(session->*session_times[i].time), &value[i]);
        }
    }
    // Must be given the same session as the constructor, because the values come from that one
    // while the flag is read from this argument.
    const SQL_TIMESTAMP_STRUCT *get(const vorn_core_active_session *session, size_t i) const
    {
        // A null pointer stands for a NULL in the database. If host_session_connected_rx_is_null
        // is set, for instance, get(session, 1) gives null even though value[1] was filled.
        return session->*session_times[i].is_null ? nullptr : &value[i];
    }
};

/* One side of a session as add session looks it up: MAC address, type,
 * unique id, three NULLs when the side is absent. */
void bind_side(vorn_core_database_params &params, const vorn_core_target_id *side, bool absent)
{
    // An absent side still binds three parameters. Leaving them out would shift every later
    // parameter of the statement onto the wrong marker.
    if (absent) {
        // These NULLs carry character types for the two texts, to agree with the text columns they
        // are compared with in add_session_sql. bind_matched_side uses integers for its NULLs
        // because there they meet a bare "? IS NULL".
        params.null(SQL_C_CHAR, SQL_CHAR, 17, "mac_address")
            .null(SQL_C_SLONG, SQL_INTEGER, 0, "target_type")
            .null(SQL_C_CHAR, SQL_CHAR, 255, "unique_id_string");
        return;
    }
    // The MAC address goes before the type, as add_session_sql expects. The statements that call
    // get_target_id take the type first, so the two binding helpers cannot replace each other.
    params.text(side->mac_address, sizeof side->mac_address, SQL_CHAR, "mac_address")
        .int32(&side->target_type, "target_type")
        .text(side->unique_id_string, sizeof side->unique_id_string, SQL_CHAR, "unique_id_string");
}

/* One side of a session as set active session matches it: the target, or,
 * for an absent side, three NULLs that the condition "? IS NULL" takes.  The
 * server must know their type to prepare that condition: untyped text NULLs
 * fail (could not determine data type), so they go as integers. */
void bind_matched_side(vorn_core_database_many_params &params, const vorn_core_target_id *side, bool absent)
{
    if (!absent) {
        // Fills the three markers of get_target_id in host_present or client_present. The flag
        // passed here must be the one that chose the condition text, or a present side would be
        // bound to the markers of an absent one.
        params.target(side);
        return;
    }
    params.null(SQL_C_SLONG, SQL_INTEGER, 0, "target_type")
        .null(SQL_C_SLONG, SQL_INTEGER, 0, "mac_address")
        .null(SQL_C_SLONG, SQL_INTEGER, 0, "unique_id_string");
}

/* A session must name a host or a client. */
int session_check(const vorn_core_active_session *session)
{
    // Comes before the flags are read, so a null session is answered with VALT_ERR_NULL and not
    // dereferenced.
    if (!session)
        return VALT_ERR_NULL;
    // One side is enough: with the host flagged null and the client not, the result is 0. With
    // both flagged it is VALT_ERR_INVALID, since such a row would belong to no target and
    // delete_expired_sessions_sql would remove it.
    return session->host_target_id_is_null && session->client_target_id_is_null ? VALT_ERR_INVALID : 0;
}

// Lets std::unique_ptr give the statement buffer back through valt_rtos_mem_free, the counterpart
// of the allocator it came from. The default deleter would use delete on memory that new did not
// provide.
struct buffer_free {
    void operator()(char *buffer) const { valt_rtos_mem_free(buffer); }
};

} // namespace

int vorn_core_database_set_all_sessions_inactive(vorn_core_database_statement *statement)
{
    // Stays empty because the statement has no markers.
    vorn_core_database_params params;
    return vorn_core_database_execute(statement, __func__, set_all_sessions_inactive_sql, params);
}

int valt_vorn_core_database_set_all_sessions_inactive(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_all_sessions_inactive,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

int vorn_core_database_get_next_session_poll_target(vorn_core_database_statement *statement,
                                                    vorn_core_target_id *target_id)
{
    // No parameters: the choice of the target is left to the database function. When it returns no
    // row, the fetch reports not found and there is no target to poll.
    vorn_core_database_params params;
    return vorn_core_database_fetch_target(statement, __func__, get_next_session_poll_target_sql, params, target_id,
                                           VORN_CORE_DATABASE_TYPE_MAC_ID);
}

int valt_vorn_core_database_get_next_session_polling_target(vorn_core_database_connection *connection,
                                                            vorn_core_target_id *target_id)
{
    // The public name says "polling_target" and the worker's says "poll_target", so the one cannot
    // be formed by putting "valt_" before the other. Both names are therefore written out here.
    return vorn_core_database_call(connection, __func__, "vorn_core_database_get_next_session_poll_target",
                                   vorn_core_database_get_next_session_poll_target, VORN_CORE_DATABASE_PASS_NOT_FOUND,
                                   target_id);
}

int vorn_core_database_set_session_polled_time(vorn_core_database_statement *statement,
                                               const vorn_core_target_id *target_id)
{
    vorn_core_database_params params;
    // Binds the three markers of set_session_polled_time_sql. target_id is used without a check,
    // so the worker relies on its caller for a pointer that is not null.
    params.target(target_id);
    return vorn_core_database_execute(statement, __func__, set_session_polled_time_sql, params);
}

int valt_vorn_core_database_set_session_polled_time(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_session_polled_time,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id);
}

// Inserts one row from the record. The close event's time, status and originator are not stored
// here; they reach the table through set active session.
int vorn_core_database_add_session(vorn_core_database_statement *statement, const vorn_core_active_session *session)
{
    // Declared before the parameters and kept until the function returns, because times.get()
    // gives pointers into it.
    session_timestamps times(session);
    vorn_core_database_params params;
    // The order of the calls is the order of the markers: the host takes parameters 1 to 3 and the
    // client 4 to 6. Swapping the two lines would store the sides exchanged, with no error to show
    // it.
    bind_side(params, &session->host_target_id, session->host_target_id_is_null);
    bind_side(params, &session->client_target_id, session->client_target_id_is_null);
    // Parameters 7 to 11. The three times are entries 0 to 2 of session_times, and a flagged one
    // is stored as NULL.
    params.byte(&session->active, "session->active")
        .int32(&session->session_state, "session->session_state")
        .time(times.get(session, 0), "session->session_request_rx")
        .time(times.get(session, 1), "session->host_session_connected_rx")
        .time(times.get(session, 2), "session->client_session_connected_rx");
    return vorn_core_database_execute(statement, __func__, add_session_sql, params);
}

int valt_vorn_core_database_add_session(vorn_core_database_connection *connection,
                                        const vorn_core_active_session *session)
{
    // Uses the checked wrapper because two null flags together are an error that a test for null
    // pointers cannot find. The connection is tested before session_check, so a null connection
    // gives VALT_ERR_INVALID even when the session is null too.
    return vorn_core_database_call_checked(
        connection, __func__, "vorn_core_database_add_session", VORN_CORE_DATABASE_PASS_NONE,
        [&] { return session_check(session); },
        [&](vorn_core_database_statement *statement) { return vorn_core_database_add_session(statement, session); });
}

int vorn_core_database_set_polled_session_state(vorn_core_database_statement *statement,
                                                const vorn_core_target_id *client, const vorn_core_target_id *host,
                                                uint8_t active, int32_t session_state)
{
    vorn_core_database_params params;
    // The client is bound before the host to suit set_polled_session_state_sql. A null side still
    // has to take up its three markers. The addresses of active and session_state are those of
    // this function's own parameters and are valid until it returns.
    params.target_or_null(client).target_or_null(host).byte(&active, "active").int32(&session_state,
                                                                                     "session_state");
    return vorn_core_database_execute(statement, __func__, set_polled_session_state_sql, params);
}

int valt_vorn_core_database_set_polled_session_state(vorn_core_database_connection *connection,
                                                     const vorn_core_target_id *client,
                                                     const vorn_core_target_id *host, uint8_t active,
                                                     int32_t session_state)
{
    // Here the sides are pointers and either one may be null. If both are, the check gives
    // VALT_ERR_INVALID, the same answer that session_check gives for a record without sides.
    return vorn_core_database_call_checked(
        connection, __func__, "vorn_core_database_set_polled_session_state", VORN_CORE_DATABASE_PASS_NONE,
        [&] { return client || host ? 0 : VALT_ERR_INVALID; },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_polled_session_state(statement, client, host, active, session_state);
        });
}

int vorn_core_database_get_active_sessions(vorn_core_database_statement *statement,
                                           const vorn_core_target_id *target_id, vorn_core_active_session **sessions,
                                           uint32_t *count)
{
    vorn_core_database_params params;
    // The order MAC address, type, unique id follows the columns of "input_sub". The statement
    // then passes them to get_target_id by name with the type first.
    params.text(target_id->mac_address, sizeof target_id->mac_address, SQL_CHAR, "target_id->mac_address")
        .int32(&target_id->target_type, "target_id->target_type")
        .text(target_id->unique_id_string, sizeof target_id->unique_id_string, SQL_CHAR,
              "target_id->unique_id_string");
    *count = 0;
    // Receives the array that the fetch allocates. On failure the function returns before
    // *sessions is assigned, so the caller must look at the result before it uses that pointer.
    session_row *rows = nullptr;
    int rc = vorn_core_database_fetch_whole_rows(statement, __func__, get_active_sessions_sql, params, session_columns,
                                                 sessions_per_fetch, &rows, count);
    if (rc != 0)
        return rc;
    /* Turn the rows into records in place: record i never reaches past row
     * i, which is read whole before it is overwritten. */
    unsigned char *bytes = reinterpret_cast<unsigned char *>(rows);
    // Records are smaller than rows, so the packed records fall behind the rows still to be read.
    // If a row took 1000 bytes and a record 800, record 2 would fill bytes 1600 to 2399 while row
    // 3 starts at 3000. The loop must run upwards for this to hold.
    for (uint32_t i = 0; i < *count; ++i) {
        session_row row;
        // Works on a local copy because record i may overlap row i, times and indicator words
        // included. Writing to the array first could destroy values that are still needed.
        memcpy(&row, bytes + i * sizeof row, sizeof row);
        vorn_core_active_session &session = row.session;
        // The MAC address column stands for the whole side: its subselect gives NULL when the
        // session has no such target. Column 0 is the host's and column 3 the client's.
        session.host_target_id_is_null = row.indicator[host_mac_column] == SQL_NULL_DATA;
        session.client_target_id_is_null = row.indicator[client_mac_column] == SQL_NULL_DATA;
        for (size_t t = 0; t < 4; ++t) {
            // With t = 0 this reads indicator[8], the session request, and with t = 3
            // indicator[11], the close event.
            const bool is_null = row.indicator[first_time_column + t] == SQL_NULL_DATA;
            // The flag is set for both cases, but the time is converted just when there is one.
            // Callers must test the flag before they use the time.
            session.*session_times[t].is_null = is_null;
            if (!is_null)
                vorn_core_database_timestamp_to_time(&row.times[t], &(session.*session_times[t].time));
        }
        // Stores the record at a multiple of the record's size, not the row's, so that the caller
        // can index the result as a plain array of sessions.
        memcpy(bytes + i * sizeof session, &session, sizeof session);
    }
    *sessions = reinterpret_cast<vorn_core_active_session *>(bytes);
    // The block keeps the size it had for the rows, although *count records fill less of it. It is
    // not freed here; it passes to the caller through *sessions.
    return 0;
}

int valt_vorn_core_database_get_active_sessions(vorn_core_database_connection *connection,
                                                const vorn_core_target_id *target_id,
                                                vorn_core_active_session **sessions, uint32_t *count)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_active_sessions,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, sessions, count);
}

int vorn_core_database_set_active_session(vorn_core_database_statement *statement,
                                          const vorn_core_active_session *session)
{
    // Owned by a unique_ptr, so the buffer is given back on every return below, including the two
    // failures.
    std::unique_ptr<char, buffer_free> sql(static_cast<char *>(valt_rtos_mem_alloc(set_active_session_room)));
    if (!sql) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_NO_MEMORY, "%s: could not allocate statement buffer",
                               __func__);
        return VALT_ERR_NO_MEMORY;
    }
    // Just the fixed condition texts are formatted into the statement; the session's values go as
    // parameters. For a session with a client and no host, the WHERE clause asks for
    // "host_target_id" IS NULL and for the client's target id.
    int length = snprintf(sql.get(), set_active_session_room, set_active_session_format,
                          session->host_target_id_is_null ? host_absent : host_present,
                          session->client_target_id_is_null ? client_absent : client_present);
    // snprintf returns the length the whole text needs, without the NUL. A length of 1944 fits the
    // room of 1945, while 1945 means that the last character was cut. A cut statement must not be
    // sent.
    if (length < 0 || static_cast<size_t>(length) >= set_active_session_room) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "%s: statement does not fit its buffer", __func__);
        return VALT_ERR_FAILURE;
    }
    session_timestamps times(session);
    // The close status and originator have no null flags of their own and follow the flag of the
    // close event's time.
    const bool no_close = session->close_event_rx_is_null != 0;
    vorn_core_database_many_params params; /* 14, more than the usual room */
    // Parameters 1 to 6, in the order of the SET list: active, state and the four times. The two
    // close values that follow are numbers 7 and 8.
    params.byte(&session->active, "session->active")
        .int32(&session->session_state, "session->session_state")
        .time(times.get(session, 0), "session->session_request_rx")
        .time(times.get(session, 1), "session->host_session_connected_rx")
        .time(times.get(session, 2), "session->client_session_connected_rx")
        .time(times.get(session, 3), "session->close_event_rx");
    // Both branches bind two parameters, so the sides' markers keep their numbers. With NULL the
    // subselects find no type, and the two close columns become NULL.
    if (no_close)
        params.null(SQL_C_SLONG, SQL_INTEGER, 0, "session->close_event_status")
            .null(SQL_C_SLONG, SQL_INTEGER, 0, "session->close_event_originator");
    else
        params.int32(&session->close_event_status, "session->close_event_status")
            .int32(&session->close_event_originator, "session->close_event_originator");
    // Parameters 9 to 11 for the host, then 12 to 14 for the client. The flags are the same ones
    // that chose the condition texts above.
    bind_matched_side(params, &session->host_target_id, session->host_target_id_is_null);
    bind_matched_side(params, &session->client_target_id, session->client_target_id_is_null);
    /* made per call, and an absent side's parameters are typed only as sent directly */
    return vorn_core_database_execute_direct(statement, __func__, sql.get(), params);
}

int valt_vorn_core_database_set_active_session(vorn_core_database_connection *connection,
                                               const vorn_core_active_session *session)
{
    // session_check matters here because the worker would otherwise build a condition with both
    // sides absent, which matches active rows that name no target instead of one session.
    return vorn_core_database_call_checked(
        connection, __func__, "vorn_core_database_set_active_session", VORN_CORE_DATABASE_PASS_NONE,
        [&] { return session_check(session); },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_active_session(statement, session);
        });
}

int vorn_core_database_delete_expired_sessions(vorn_core_database_statement *statement)
{
    // No parameters: the lifetime is read from the core configuration by the statement itself, so
    // a changed setting counts from the next call.
    vorn_core_database_params params;
    return vorn_core_database_execute(statement, __func__, delete_expired_sessions_sql, params);
}

int valt_vorn_core_database_delete_expired_sessions(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_delete_expired_sessions,
                                   VORN_CORE_DATABASE_PASS_NONE);
}
