/* Downloads: registration of the firmware and OSD logo files that devices
 * fetch over FTP, and the queue from which the download manager takes the
 * next due download, marks it started and completed, restarts downloads
 * interrupted by a stop, and deletes completed ones after their lifetime. */
#include "valt_vorn_core_database_download.h"
#include "vorn_core_database_queue_support.h"

namespace {

// Updates a file row that must already exist and returns its id; without a match no row comes
// back. The placeholders are version, processor class, path and filename, in that order. A class
// missing from the table makes the inner SELECT yield NULL, so the file is still registered, only
// without a class.
const char *const register_ftp_file_sql =
    R"SQL(UPDATE "core_ftp_files" SET "registered" = UTC_TIMESTAMP(),     "version" = ?,)SQL"
    R"SQL(     "target_processor_class_type_id" = (SELECT )SQL"
    R"SQL("target_processor_class_type"."target_processor_class_type_id")SQL"
    R"SQL(                                           FROM "target_processor_class_type")SQL"
    R"SQL(                                           WHERE "target_processor_class_type"."enum_value" = ?) )SQL"
    R"SQL(WHERE "core_ftp_files"."path" = ? AND "core_ftp_files"."filename" = ? RETURNING "core_ftp_file_id" )SQL";

/* The processor class as a value, not a joined row: a sub-file of a class the table lacks keeps its
 * row without a class (as a file of its own does), rather than no row at all. */
const char *const register_ftp_sub_firmware_file_sql =
    R"SQL(INSERT INTO "core_ftp_files" ("ftp_file_type_id",                                 "description",)SQL"
    R"SQL(                                 "path",                                 "filename",)SQL"
    R"SQL(                                 "registered",                                 "version",)SQL"
    R"SQL(                                 "target_processor_class_type_id",)SQL"
    R"SQL(                                 "parent_core_ftp_file_id") SELECT )SQL"
    R"SQL("ftp_file_type"."ftp_file_type_id",        '',        ?,        ?,        UTC_TIMESTAMP(),        ?,)SQL"
    R"SQL(        (SELECT "target_processor_class_type"."target_processor_class_type_id")SQL"
    R"SQL(         FROM "target_processor_class_type")SQL"
    R"SQL(         WHERE "target_processor_class_type"."enum_value" = ?),)SQL"
    R"SQL(        ? FROM "ftp_file_type" WHERE "ftp_file_type"."name" = 'firmware image' )SQL";

// The seven places are three for the target, then path, filename, force_reboot and the scheduled
// time, the order in which vorn_core_database_add_download_manager_target binds them.
const char *const add_target_sql = R"SQL(select add_download_manager_target(?, ?, ?, ?, ?, ?, ?))SQL";

/* Joined only with the file it asks about: a further, unjoined table in the
 * FROM list would repeat the row once per target. */
const char *const get_target_state_sql =
    R"SQL(SELECT IF(("core_download_manager_targets"."started" IS NOT NULL)SQL"
    R"SQL(            AND "core_download_manager_targets"."completed" IS NULL), 1, 0) AS "active",)SQL"
    R"SQL(        IF(("core_download_manager_targets"."started" IS NOT NULL)SQL"
    R"SQL(            AND "core_download_manager_targets"."completed" IS NOT NULL), 1, 0) AS "completed",)SQL"
    R"SQL(        IF(("core_download_manager_targets"."started" IS NULL)SQL"
    R"SQL(            AND "core_download_manager_targets"."completed" IS NOT NULL), 1, 0) AS "cancelled" FROM )SQL"
    R"SQL("core_download_manager_targets", "core_ftp_files" WHERE "core_download_manager_targets"."target_id" )SQL"
    R"SQL(= get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "core_download_manager_targets"."core_ftp_file_id" = "core_ftp_files"."core_ftp_file_id")SQL"
    R"SQL(       AND "core_ftp_files"."path" = ? AND "core_ftp_files"."filename" = ? )SQL";

// A row's state lies in two columns: neither set is waiting, only started is active, both are
// completed, only completed is cancelled. Clearing started turns active rows back into waiting
// ones; finished and cancelled rows do not match.
const char *const set_active_targets_inactive_sql =
    R"SQL(UPDATE "core_download_manager_targets" SET "started" = NULL WHERE )SQL"
    R"SQL("core_download_manager_targets"."started" IS NOT NULL)SQL"
    R"SQL(       AND "core_download_manager_targets"."completed" IS NULL)SQL";

// Picks waiting downloads that are due, the earliest scheduled first. One scheduled for 10:00:00
// is due at that very second, with a difference of 0, but not a second before, when it is -1. The
// NOT IN part leaves out targets that have an active download, so a target gets one download at a
// time, while other targets are still served.
const char *const get_next_target_sql =
    R"SQL(SELECT "targets"."mac_address",        "target_type"."enum_value",)SQL"
    R"SQL(        "targets"."unique_id_string",        "core_ftp_files"."path",)SQL"
    R"SQL(        "core_ftp_files"."filename",        "ftp_file_type"."enum_value",)SQL"
    R"SQL(        "core_download_manager_targets"."force_reboot" FROM "core_download_manager_targets", )SQL"
    R"SQL("targets", "target_type", "core_ftp_files", "ftp_file_type" WHERE )SQL"
    R"SQL("core_download_manager_targets"."target_id" = "targets"."target_id")SQL"
    R"SQL(       AND "targets"."target_type_id" = "target_type"."target_type_id")SQL"
    R"SQL(       AND "core_download_manager_targets"."core_ftp_file_id" = "core_ftp_files"."core_ftp_file_id")SQL"
    R"SQL(       AND "core_ftp_files"."ftp_file_type_id" = "ftp_file_type"."ftp_file_type_id")SQL"
    R"SQL(       AND TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "core_download_manager_targets"."scheduled")) >= 0)SQL"
    R"SQL(       AND "core_download_manager_targets"."started" IS NULL)SQL"
    R"SQL(       AND "core_download_manager_targets"."completed" IS NULL)SQL"
    R"SQL(       AND "core_download_manager_targets"."target_id" NOT IN (SELECT )SQL"
    R"SQL("core_download_manager_targets"."target_id" AS "target_id")SQL"
    R"SQL(                                                               FROM "core_download_manager_targets")SQL"
    R"SQL(                                                               WHERE )SQL"
    R"SQL("core_download_manager_targets"."started" IS NOT NULL)SQL"
    R"SQL(                                                                     AND )SQL"
    R"SQL("core_download_manager_targets"."completed" IS NULL) ORDER BY )SQL"
    R"SQL("core_download_manager_targets"."scheduled" ASC)SQL";

/* Only a waiting download starts: a completed or cancelled row of the same
 * target and file keeps its state. */
const char *const set_target_started_sql =
    R"SQL(UPDATE "core_download_manager_targets" SET "started" = UTC_TIMESTAMP() FROM "core_ftp_files" WHERE )SQL"
    R"SQL("core_download_manager_targets"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "core_download_manager_targets"."core_ftp_file_id" = "core_ftp_files"."core_ftp_file_id")SQL"
    R"SQL(       AND "core_ftp_files"."path" = ? AND "core_ftp_files"."filename" = ?)SQL"
    R"SQL(       AND "core_download_manager_targets"."started" IS NULL)SQL"
    R"SQL(       AND "core_download_manager_targets"."completed" IS NULL)SQL";

/* Only the running download completes: a waiting row of the same target and
 * file stays waiting instead of turning into a cancelled one. */
const char *const set_target_completed_sql =
    R"SQL(UPDATE "core_download_manager_targets" SET "result_code" = ?,)SQL"
    R"SQL(     "completed" = UTC_TIMESTAMP() FROM "core_ftp_files" WHERE )SQL"
    R"SQL("core_download_manager_targets"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "core_download_manager_targets"."core_ftp_file_id" = "core_ftp_files"."core_ftp_file_id")SQL"
    R"SQL(       AND "core_ftp_files"."path" = ? AND "core_ftp_files"."filename" = ?)SQL"
    R"SQL(       AND "core_download_manager_targets"."started" IS NOT NULL)SQL"
    R"SQL(       AND "core_download_manager_targets"."completed" IS NULL)SQL";

// Cancelled rows have completed set as well, so they expire by the same rule. The comparison is
// strict and in seconds: with a lifetime of 3600, a row finished 3600 seconds ago stays and one of
// 3601 seconds goes. Waiting and active rows are never deleted here.
const char *const delete_expired_targets_sql =
    R"SQL(DELETE FROM "core_download_manager_targets" WHERE "completed" IS NOT NULL)SQL"
    R"SQL(       AND TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "completed")) > CAST )SQL"
    R"SQL((get_core_configuration_value('Download Manager', 'target_lifetime') AS integer))SQL";

// The one size used when a path, filename or version is bound as a parameter; file_texts checks
// the same texts against the sizes of their own fields.
const size_t text_room = VORN_CORE_DOWNLOAD_TEXT_SIZE;

/* The texts of a file (and of its firmware identity) must fit their fields. */
auto file_texts(const file_identifier *file, const firmware_file_id *firmware = nullptr)
{
    // The check is handed over as a function so that it can run inside the database call, under
    // the name of the public call. The pointers are captured, not the structures, and file is read
    // only when the function runs, so it must not be null by then. A null firmware just leaves the
    // version out.
    return [file, firmware](const char *wrapper) {
        int rc = vorn_core_database_check_texts(
            wrapper, {{file->path, sizeof file->path, "file->path"}, {file->filename, sizeof file->filename,
                                                                      "file->filename"}});
        // Reached only when path and filename passed, so the first text that does not fit decides
        // the result.
        if (rc == 0 && firmware)
            rc = vorn_core_database_check_texts(wrapper,
                                                {{firmware->version, sizeof firmware->version, "firmware->version"}});
        return rc;
    };
}

// Binds two places in a fixed order, so a statement using this helper needs the path placeholder
// directly before the filename one. The params are returned so that a caller can chain the values
// that follow.
vorn_core_database_params &bind_file(vorn_core_database_params &params, const file_identifier *file)
{
    return params.text(file->path, text_room, SQL_VARCHAR, "file->path")
        .text(file->filename, text_room, SQL_VARCHAR, "file->filename");
}

} // namespace

int vorn_core_database_register_download_manager_ftp_file(vorn_core_database_statement *statement,
                                                          const file_identifier *file,
                                                          const firmware_file_id *firmware,
                                                          uint32_t *file_registration_id)
{
    vorn_core_database_params params;
    // Version and processor class come before the file because the UPDATE names them in its SET
    // part, ahead of the WHERE part. Parameters are matched by position alone, so changing the SQL
    // means changing this order as well.
    params.text(firmware->version, text_room, SQL_VARCHAR, "firmware->version").int32(&firmware->device_id,
                                                                                      "firmware->device_id");
    bind_file(params, file);
    vorn_core_database_columns columns;
    columns.uint32(file_registration_id, "file_registration_id");
    // The UPDATE returns the id of the row it changed, so one round trip both registers the file
    // and reads its id. No row means that no file with this path and filename is known, which is
    // reported as not found.
    return vorn_core_database_fetch_one(statement, __func__, register_ftp_file_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

// Public form of the call above. It gives firmware to file_texts too, so the version is checked
// along with path and filename before it is bound.
int valt_vorn_core_database_register_download_manager_ftp_file(vorn_core_database_connection *connection,
                                                               const file_identifier *file,
                                                               const firmware_file_id *firmware,
                                                               uint32_t *file_registration_id)
{
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, vorn_core_database_register_download_manager_ftp_file,
                                              VORN_CORE_DATABASE_PASS_NONE, file_texts(file, firmware), file,
                                              firmware, file_registration_id);
}

// Adds a new row that points to its parent file through parent_id, normally the id obtained from
// registering the main file. Unlike that registration it does not look for an existing row, so a
// repeated call tries to insert another one.
int vorn_core_database_register_download_manager_ftp_sub_firmware_file(vorn_core_database_statement *statement,
                                                                       const file_identifier *file,
                                                                       const firmware_file_id *firmware,
                                                                       uint32_t parent_id)
{
    vorn_core_database_params params;
    // Here the file comes first and the version after it, the reverse of the registration of a
    // main file, because the INSERT selects its columns in that order. The address of parent_id is
    // that of this function's own parameter, which is enough as the statement is executed before
    // the function returns.
    bind_file(params, file)
        .text(firmware->version, text_room, SQL_VARCHAR, "firmware->version")
        .int32(&firmware->device_id, "firmware->device_id")
        .uint32(&parent_id, "parent_id");
    return vorn_core_database_execute(statement, __func__, register_ftp_sub_firmware_file_sql, params);
}

// Checks the same three texts as the registration of a main file. The parent id is passed on as it
// is; nothing here tests whether that file exists.
int valt_vorn_core_database_register_download_manager_ftp_sub_firmware_file(vorn_core_database_connection *connection,
                                                                            const file_identifier *file,
                                                                            const firmware_file_id *firmware,
                                                                            uint32_t parent_id)
{
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection,
                                              vorn_core_database_register_download_manager_ftp_sub_firmware_file,
                                              VORN_CORE_DATABASE_PASS_NONE, file_texts(file, firmware), file,
                                              firmware, parent_id);
}

int vorn_core_database_add_download_manager_target(vorn_core_database_statement *statement,
                                                   const vorn_core_target_id *target_id, const file_identifier *file,
                                                   uint8_t force_reboot, const vorn_core_timestamp *scheduled)
{
    // Declared outside the if because its address is bound below and must still be valid when the
    // statement is executed.
    SQL_TIMESTAMP_STRUCT when = {};
    if (scheduled)
        vorn_core_database_time_to_timestamp(scheduled, &when);
    vorn_core_database_params params;
    params.target(target_id);
    // A null scheduled is allowed and is bound as NULL, leaving the choice of the time to the
    // database function. The zeroed structure is never sent in that case.
    bind_file(params, file).byte(&force_reboot, "force_reboot").time(scheduled ? &when : nullptr, "scheduled");
    return vorn_core_database_execute(statement, __func__, add_target_sql, params);
}

int valt_vorn_core_database_add_download_manager_target(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        const file_identifier *file, uint8_t force_reboot,
                                                        const vorn_core_timestamp *scheduled)
{
    // Saved here because inside a lambda __func__ would name the lambda's own call operator, and
    // the log would not show the public call.
    const char *wrapper = __func__;
    // Spelled out instead of using the macro with texts, so that the required arguments can be
    // listed by hand: target_id and file must be given, while scheduled may be null.
    return vorn_core_database_call_checked(
        connection, wrapper, "vorn_core_database_add_download_manager_target", VORN_CORE_DATABASE_PASS_NONE,
        [&] {
            // This test must come first, because the text check reads file->path and would
            // dereference a null file.
            int rc = vorn_core_database_required(target_id, file);
            return rc != 0 ? rc : file_texts(file)(wrapper);
        },
        [&](vorn_core_database_statement *statement) {
            return vorn_core_database_add_download_manager_target(statement, target_id, file, force_reboot,
                                                                  scheduled);
        });
}

// Reads the state of one file for one target as three flags, of which at most one is 1. A waiting
// download has all three at 0; one with both times set gives active 0, completed 1, cancelled 0. A
// target and file without a row is reported as not found, which differs from waiting.
int vorn_core_database_get_download_manager_target_state(vorn_core_database_statement *statement,
                                                         const vorn_core_target_id *target_id,
                                                         const file_identifier *file,
                                                         vorn_core_download_target_status *status)
{
    vorn_core_database_params params;
    params.target(target_id);
    bind_file(params, file);
    vorn_core_database_columns columns;
    // The columns are bound by position, so their order must follow the SELECT list: active,
    // completed, cancelled.
    columns.byte(&status->active, "status->active")
        .byte(&status->completed, "status->completed")
        .byte(&status->cancelled, "status->cancelled");
    return vorn_core_database_fetch_one(statement, __func__, get_target_state_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

// Lets the not-found result through to the caller, since asking about a download that was never
// added is an ordinary question and not a failure.
int valt_vorn_core_database_get_download_manager_target_state(vorn_core_database_connection *connection,
                                                              const vorn_core_target_id *target_id,
                                                              const file_identifier *file,
                                                              vorn_core_download_target_status *status)
{
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, vorn_core_database_get_download_manager_target_state,
                                              VORN_CORE_DATABASE_PASS_NOT_FOUND, file_texts(file), target_id, file,
                                              status);
}

// Takes no target, so it resets the active downloads of all targets at once. It is meant for a
// moment when none is running: a download still in progress would be offered again, and its
// completion would no longer match, as that needs started to be set.
int vorn_core_database_set_download_manager_active_targets_inactive(vorn_core_database_statement *statement)
{
    vorn_core_database_params params;
    return vorn_core_database_execute(statement, __func__, set_active_targets_inactive_sql, params);
}

// After this call the reset rows can be taken by the next-target query again. They keep their
// scheduled time, so those already due come up at once, in their old order.
int valt_vorn_core_database_set_download_manager_active_targets_inactive(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_set_download_manager_active_targets_inactive,
                                   VORN_CORE_DATABASE_PASS_NONE);
}

// Only reads the next due download and does not claim it. Until the caller marks it started, a
// further call can return the same row, so with several takers the two steps must not interleave.
int vorn_core_database_get_download_manager_next_target(vorn_core_database_statement *statement,
                                                        vorn_core_target_id *target_id,
                                                        vorn_core_download_ftp_file *ftp_file, uint8_t *force_reboot)
{
    vorn_core_database_params params;
    file_identifier &file = ftp_file->ftp_file_identifier;
    vorn_core_database_columns columns;
    // The target columns come first in the SELECT list, followed by path, filename, file type and
    // force_reboot. The texts are limited by the size of the fields they are written to.
    vorn_core_database_target_columns(columns, target_id, VORN_CORE_DATABASE_MAC_TYPE_ID)
        .text(file.path, sizeof file.path, "ftp_file->ftp_file_identifier.path")
        .text(file.filename, sizeof file.filename, "ftp_file->ftp_file_identifier.filename")
        .int32(&ftp_file->type, "ftp_file->type")
        .byte(force_reboot, "force_reboot");
    return vorn_core_database_fetch_one(statement, __func__, get_next_target_sql, params, columns,
                                        VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
}

// Not found is passed on because an empty queue is the normal idle case: nothing is waiting,
// nothing is due yet, or the targets concerned are busy.
int valt_vorn_core_database_get_download_manager_next_target(vorn_core_database_connection *connection,
                                                             vorn_core_target_id *target_id,
                                                             vorn_core_download_ftp_file *ftp_file,
                                                             uint8_t *force_reboot)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_download_manager_next_target,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, ftp_file, force_reboot);
}

// Moves a waiting download to active, which also keeps further downloads for the same target out
// of the next-target query until this one completes. The row is found by target, path and
// filename, the values that query returned.
int vorn_core_database_set_download_manager_target_started(vorn_core_database_statement *statement,
                                                           const vorn_core_target_id *target_id,
                                                           const file_identifier *file)
{
    vorn_core_database_params params;
    params.target(target_id);
    bind_file(params, file);
    return vorn_core_database_execute(statement, __func__, set_target_started_sql, params);
}

// Follows a successful next-target call, with the target and the file identifier it filled in.
int valt_vorn_core_database_set_download_manager_target_started(vorn_core_database_connection *connection,
                                                                const vorn_core_target_id *target_id,
                                                                const file_identifier *file)
{
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, vorn_core_database_set_download_manager_target_started,
                                              VORN_CORE_DATABASE_PASS_NONE, file_texts(file), target_id, file);
}

// Ends the active download whatever the result code says: a failed one also gets its completed
// time, is not offered again and later expires. With the row no longer active, the next due
// download of this target can be taken.
int vorn_core_database_set_download_manager_target_completed(vorn_core_database_statement *statement,
                                                             const vorn_core_target_id *target_id,
                                                             const file_identifier *file, int32_t result_code)
{
    vorn_core_database_params params;
    // The result code is bound before the target because it stands in the SET part of the UPDATE.
    params.int32(&result_code, "result_code").target(target_id);
    bind_file(params, file);
    return vorn_core_database_execute(statement, __func__, set_target_completed_sql, params);
}

// Has an effect only after the download was marked started. For one that is still waiting or has
// already completed no row matches, so an earlier result code and time are not overwritten.
int valt_vorn_core_database_set_download_manager_target_completed(vorn_core_database_connection *connection,
                                                                  const vorn_core_target_id *target_id,
                                                                  const file_identifier *file, int32_t result_code)
{
    return VORN_CORE_DATABASE_CALL_WITH_TEXTS(connection, vorn_core_database_set_download_manager_target_completed,
                                              VORN_CORE_DATABASE_PASS_NONE, file_texts(file), target_id, file,
                                              result_code);
}

// Takes no lifetime argument: the statement reads it from the configuration table function on each
// run, so a changed value counts from the next call on.
int vorn_core_database_delete_download_manager_expired_targets(vorn_core_database_statement *statement)
{
    vorn_core_database_params params;
    return vorn_core_database_execute(statement, __func__, delete_expired_targets_sql, params);
}

// Has to be called again and again to have its effect, as nothing here runs it on a timer. Once a
// row is deleted, asking for the state of that download gives not found.
int valt_vorn_core_database_delete_download_manager_expired_targets(vorn_core_database_connection *connection)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_delete_download_manager_expired_targets,
                                   VORN_CORE_DATABASE_PASS_NONE);
}
