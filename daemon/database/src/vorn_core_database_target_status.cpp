/* The rediscovery queue and a target's status: which target to rediscover
 * next, its online status, its rediscovery result and firmware version, and
 * the record of a device-interface event received from it.  What is due, and
 * what an event changes, are decisions of the schema's functions. */
#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_database_queue_support.h"

namespace {

// The select order of MAC address, type and unique id goes with VORN_CORE_DATABASE_MAC_TYPE_ID,
// which the worker passes when it fetches the row, so the two have to change together.
const char *const get_target_to_rediscover_sql =
    R"SQL(SELECT mac_address,        target_type_enum,        unique_id_string FROM get_target_to_rediscover())SQL";

// The three placeholders are the parts of the target identifier, and a single params.target() call
// fills them. The function is called for its effect; the worker reads no column back.
const char *const set_target_update_requested_sql =
    R"SQL(SELECT set_target_update_requested(?, ?, ?)  AS "ignored")SQL";

// The three identifier placeholders come first, then the new status. In spite of its alias, this
// column is read by the worker, by its place, as the status the target had before the call.
const char *const set_target_status_sql = R"SQL(SELECT set_target_status(?, ?, ?, ?)  AS "ignored")SQL";

// The first placeholder is the success flag: a nonzero value clears the failure time, and 0 stamps
// it with the current UTC time. It stands ahead of the three identifier placeholders, which fixes
// the order of binding.
const char *const set_target_rediscovery_status_sql =
    R"SQL(UPDATE "targets" SET "last_failed_rediscovery" = IF(? != 0 , NULL, UTC_TIMESTAMP()) WHERE )SQL"
    R"SQL("targets"."target_id" = get_target_id(?, ?, ?))SQL";

// A target is overdue at once if it has no update time or has a failure on record; otherwise its
// age in seconds must exceed the configured period. With a period of 3600, an age of 3600 gives
// false and 3601 gives true. A recorded failure outweighs even a recent update until it is
// cleared.
const char *const get_target_rediscovery_status_sql =
    R"SQL(SELECT IF(("targets"."last_updated" IS NULL OR "targets"."last_failed_rediscovery" IS NOT NULL), )SQL"
    R"SQL(TRUE, (TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "targets"."last_updated")) > CAST )SQL"
    R"SQL((get_core_configuration_value('Rediscovery Manager', 'rediscovery_period') AS integer))) AS )SQL"
    R"SQL("discovery_overdue" FROM "targets" WHERE "targets"."target_id" = get_target_id(?, ?, ?))SQL";

// The left join keeps a target that has no row in target_common_1_6, and coalesce turns its
// missing revision into 0: firmware version 2.10 then yields 2.10, 0 and 2.10.0. An inner join
// would drop such a target, and without coalesce the joined text would be NULL.
const char *const get_target_firmware_version_sql =
    R"SQL(SELECT "target_common_1_0"."firmware_version",)SQL"
    R"SQL(        coalesce("target_common_1_6"."version_revision", 0),)SQL"
    R"SQL(        "target_common_1_0"."firmware_version" || '.' || )SQL"
    R"SQL(coalesce("target_common_1_6"."version_revision", 0) AS "firmware_version_revision" FROM )SQL"
    R"SQL("target_common_1_0" LEFT JOIN "target_common_1_6" ON)SQL"
    R"SQL(  "target_common_1_0"."target_id" = "target_common_1_6"."target_id" WHERE )SQL"
    R"SQL("target_common_1_0"."target_id" = get_target_id(?, ?, ?))SQL";

// The placeholders are the three parts of the identifier, the add-unknown flag, the address, the
// host name and the processor revision, in that order. The four columns are likewise read by
// place, so a change to either list needs the same change in the worker.
const char *const set_target_received_dalo_event_sql =
    R"SQL(SELECT target_is_known,        came_online,        ip_address_changed,)SQL"
    R"SQL(        fw_version FROM set_target_received_dalo_event(?, ?, ?, ?, ?, ?, ?))SQL";

// Room assumed for the text buffers filled here and for the address and host name passed in. The
// workers take bare char pointers, so the compiler does not check it: each output buffer must
// really be this large.
const size_t text_room = VORN_CORE_DATABASE_TEXT_SIZE;

} // namespace

int vorn_core_database_get_target_to_rediscover(vorn_core_database_statement *statement,
                                                vorn_core_target_id *target_id)
{
    vorn_core_database_params params;
    return vorn_core_database_fetch_target(statement, __func__, get_target_to_rediscover_sql, params, target_id,
                                           VORN_CORE_DATABASE_MAC_TYPE_ID);
}

// Asks for VORN_CORE_DATABASE_PASS_NOT_FOUND, as the other lookups in this file do, because having
// no target due is an ordinary answer that a caller needs to tell from a failure.
int valt_vorn_core_database_get_target_to_rediscover(vorn_core_database_connection *connection,
                                                     vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_target_to_rediscover,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id);
}

int vorn_core_database_set_target_update_requested(vorn_core_database_statement *statement,
                                                   const vorn_core_target_id *target_id)
{
    vorn_core_database_params params;
    params.target(target_id);
    return vorn_core_database_execute(statement, __func__, set_target_update_requested_sql, params);
}

int valt_vorn_core_database_set_target_update_requested(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_target_update_requested,
                                   VORN_CORE_DATABASE_PASS_NONE, target_id);
}

// Stores the new status and learns the previous one from the same statement, so no separate read
// is needed to detect a target coming online.
int vorn_core_database_set_target_status(vorn_core_database_statement *statement,
                                         const vorn_core_target_id *target_id, uint8_t status, uint8_t *came_online)
{
    vorn_core_database_params params;
    params.target(target_id).byte(&status, "status");
    /* A target the schema does not know answers NULL: counted as "was
     * online", so that it never reports coming online. */
    uint8_t previous = 1;
    vorn_core_database_columns columns;
    columns.byte(&previous, "previous_status");
    int rc = vorn_core_database_fetch_one(statement, __func__, set_target_status_sql, params, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    // Written only on success, so after an error the caller's variable keeps its old value; a null
    // pointer means the caller does not care. Previous 0 and status 1 give 1, while 1 to 1, 0 to 0
    // and 1 to 0 all give 0.
    if (rc == 0 && came_online)
        *came_online = (status != 0 && previous == 0) ? 1 : 0;
    return rc;
}

int valt_vorn_core_database_set_target_status(vorn_core_database_connection *connection,
                                              const vorn_core_target_id *target_id, uint8_t status,
                                              uint8_t *came_online)
{
    // The required check names target_id alone, since came_online may be null and the worker
    // allows for that.
    return vorn_core_database_call_checked(
        connection, __func__, "vorn_core_database_set_target_status", VORN_CORE_DATABASE_PASS_NONE,
        [&] { return vorn_core_database_required(target_id); },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_target_status(statement, target_id, status, came_online);
        });
}

int vorn_core_database_set_target_redisovery_status(vorn_core_database_statement *statement,
                                                    const vorn_core_target_id *target_id, uint8_t succeeded)
{
    vorn_core_database_params params;
    // The flag is bound before the target because its placeholder is in the SET clause, ahead of
    // the WHERE clause. In the usual target-first order, part of the identifier would be taken for
    // the flag.
    params.byte(&succeeded, "succeeded").target(target_id);
    return vorn_core_database_execute(statement, __func__, set_target_rediscovery_status_sql, params);
}

int valt_vorn_core_database_set_target_rediscovery_status(vorn_core_database_connection *connection,
                                                          const vorn_core_target_id *target_id, uint8_t succeeded)
{
    // The worker is given twice, as a text and as a function, so renaming it means changing both.
    return vorn_core_database_call(connection, __func__, "vorn_core_database_set_target_redisovery_status",
                                   vorn_core_database_set_target_redisovery_status, VORN_CORE_DATABASE_PASS_NONE,
                                   target_id, succeeded);
}

int vorn_core_database_get_target_rediscovery_status(vorn_core_database_statement *statement,
                                                     const vorn_core_target_id *target_id, uint8_t *overdue)
{
    vorn_core_database_params params;
    params.target(target_id);
    vorn_core_database_columns columns;
    columns.byte(overdue, "overdue");
    // A target without a row in the targets table is reported as not found rather than as an
    // overdue value of 0, which would read as a target that is up to date.
    return vorn_core_database_fetch_one(statement, __func__, get_target_rediscovery_status_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_target_rediscovery_status(vorn_core_database_connection *connection,
                                                          const vorn_core_target_id *target_id, uint8_t *overdue)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_target_rediscovery_status,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, overdue);
}

// The caller must supply firmware_version, but may pass null for revision, for
// firmware_version_revision or for both.
int vorn_core_database_get_target_firmware_version(vorn_core_database_statement *statement,
                                                   const vorn_core_target_id *target_id, char *firmware_version,
                                                   char *revision, char *firmware_version_revision)
{
    vorn_core_database_params params;
    params.target(target_id);
    /* Columns are numbered by their place: a column the caller does not want
     * still needs a buffer, which is thrown away. */
    char unused[text_room];
    vorn_core_database_columns columns;
    columns.text(firmware_version, text_room, "firmware_version")
        .text(revision ? revision : unused, text_room, "revision");
    // This column can simply be left unbound because it is the last one, so no later column
    // depends on its place. The revision before it needs the spare buffer instead.
    if (firmware_version_revision)
        columns.text(firmware_version_revision, text_room, "firmware_version_revision");
    return vorn_core_database_fetch_one(statement, __func__, get_target_firmware_version_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_get_target_firmware_version(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        char firmware_version[256], char revision[256],
                                                        char firmware_version_revision[256])
{
    // Just the identifier and firmware_version are checked as required; the two optional buffers
    // go through to the worker, null or not.
    return vorn_core_database_call_checked(
        connection, __func__, "vorn_core_database_get_target_firmware_version", VORN_CORE_DATABASE_PASS_NOT_FOUND,
        [&] { return vorn_core_database_required(target_id, firmware_version); },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_get_target_firmware_version(statement, target_id, firmware_version, revision,
                                                                  firmware_version_revision);
        });
}

// Reads through provisioned_identity_params without testing it, so a direct caller must pass a
// valid pointer. The public function below checks that before it gets here.
int vorn_core_database_set_target_received_dalo_event(
    vorn_core_database_statement *statement, const vorn_core_target_id *target_id, uint8_t add_unknown_target,
    const char *ip_address, const char *host_name, uint8_t *target_is_known, uint8_t *came_online,
    uint8_t *ip_address_changed, char *firmware_version,
    const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params)
{
    vorn_core_database_params params;
    // The binding order follows the placeholders of the statement. The processor revision is
    // limited by the size of its own array in the structure, not by text_room.
    params.target(target_id)
        .byte(&add_unknown_target, "add_unknown_target")
        .text(ip_address, text_room, SQL_CHAR, "ip_address")
        .text(host_name, text_room, SQL_CHAR, "host_name")
        .text(provisioned_identity_params->tamsu_processor_rev, sizeof provisioned_identity_params->tamsu_processor_rev,
              SQL_VARCHAR, "provisioned_identity_params->tamsu_processor_rev");
    vorn_core_database_columns columns;
    columns.byte(target_is_known, "target_is_known")
        .byte(came_online, "came_online")
        .byte(ip_address_changed, "ip_address_changed")
        .text(firmware_version, text_room, "firmware_version");
    return vorn_core_database_fetch_one(statement, __func__, set_target_received_dalo_event_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

int valt_vorn_core_database_set_target_received_dalo_event(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, uint8_t add_unknown_target,
    const char *ip_address, const char *host_name, uint8_t *target_is_known, uint8_t *came_online,
    uint8_t *ip_address_changed, char firmware_version[256],
    const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params)
{
    // Taken here because __func__ inside the lambda below would name the lambda's call operator
    // instead of this function.
    const char *wrapper = __func__;
    auto check = [&] {
        int rc = vorn_core_database_required(target_id, ip_address, host_name, target_is_known, came_online,
                                             ip_address_changed, firmware_version, provisioned_identity_params);
        // The null check has to come first: the list of texts is built from
        // provisioned_identity_params, so it is evaluated only once that pointer is known not to
        // be null. The first error found is the one returned.
        return rc != 0 ? rc
                       : vorn_core_database_check_texts(
                             wrapper, {{ip_address, text_room, "ip_address"},
                                       {host_name, text_room, "host_name"},
                                       {provisioned_identity_params->tamsu_processor_rev,
                                        sizeof provisioned_identity_params->tamsu_processor_rev,
                                        "provisioned_identity_params->tamsu_processor_rev"}});
    };
    return vorn_core_database_call_checked(
        connection, wrapper, "vorn_core_database_set_target_received_dalo_event", VORN_CORE_DATABASE_PASS_NONE, check,
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_set_target_received_dalo_event(
                statement, target_id, add_unknown_target, ip_address, host_name, target_is_known, came_online,
                ip_address_changed, firmware_version, provisioned_identity_params);
        });
}
