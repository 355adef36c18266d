/* The lockdown status machine: the next due assignment taken one per
 * message, its status step (logo, firmware, profile) and the end of the
 * downloads it waits for. */
#include <cstring>

#include "vorn_core_lockdown_internal.h"
#include "vorn_core_pending.h"
#include "vorn_core_target.h"

namespace {

/* Where a status step begins: a target not started schedules its logo
 * first, one whose logo is in place its firmware, one whose firmware is in
 * place only reads and applies its profile. */
enum step_phase { PHASE_LOGO, PHASE_FIRMWARE, PHASE_PROFILE };

// A row ties a stored target status to the phase its step starts in. run_step goes on from there
// through the later phases, so the row names a starting point and not the one phase to run. The
// name only serves as the prefix of the step's log lines.
struct status_step {
    int32_t status;
    step_phase first;
    const char *name;
};

// process_status looks target_status up here and refuses a status without a row. The two
// DOWNLOAD_SCHEDULED statuses have none: a target waiting for a file is moved on by
// download_complete_body, not by a step.
const status_step status_steps[] = {
    {VORN_CORE_LOCKDOWN_NOT_STARTED, PHASE_LOGO, "vorn_core_lockdown_target_process_status_not_started"},
    {VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_DONE, PHASE_FIRMWARE, "vorn_core_lockdown_target_process_status_osd_logo_done"},
    {VORN_CORE_LOCKDOWN_FIRMWARE_DONE, PHASE_PROFILE, "vorn_core_lockdown_target_process_status_firmware_done"},
};

vorn_core_lockdown_link link_of(const vorn_core_lockdown_manager *manager)
{
    return {manager->connection, manager->handle};
}

/* Schedules the profile's file of that kind: 1 scheduled (*status set), 0 none to download, -500. */
int schedule_file(const vorn_core_lockdown_link &link, const lockdown_profile_assignment &assignment,
                  const status_step &step, int32_t kind, int32_t scheduled, const char *what, int32_t *status)
{
    // kind is 1 for the logo and 0 for the firmware. download_complete_body uses the same numbers
    // to look the file up again when the download ends, so both places must agree.
    const int rc = vorn_core_lockdown_lockdown_target_apply_profile_file(&link, &assignment, kind);
    if (rc == 0) {
        *status = scheduled;
        return 1;
    }
    // Having no file of this kind is a normal answer: the 0 lets run_step go on to its next phase
    // at once instead of waiting for a download.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_lockdown_lockdown_target_apply_profile_file(%s) failed", step.name,
                  what);
    return VALT_ERR_FAILURE;
}

/* The phases of a step from its first on; *status is the status the step reached. */
int run_step(vorn_core_lockdown_manager *manager, const lockdown_profile_assignment &assignment,
             const status_step &step, int32_t *status)
{
    const vorn_core_lockdown_link link = link_of(manager);
    // Only a target of type 0 gets a logo. A target of another type that has not started goes on
    // to the firmware, or straight to the profile when apply_firmware is clear.
    if (step.first == PHASE_LOGO && assignment.target_id.target_type == 0) {
        // A scheduled file gives 1 and ends the step with 0, so the later phases wait for the
        // download; only a 0 from here lets the code run on.
        const int rc = schedule_file(link, assignment, step, 1, VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_SCHEDULED,
                                     "OSD logo", status);
        if (rc != 0)
            return rc < 0 ? rc : 0;
    }
    // The comparison leans on the order of step_phase: PHASE_LOGO and PHASE_FIRMWARE pass,
    // PHASE_PROFILE does not.
    if (step.first <= PHASE_FIRMWARE && assignment.apply_firmware) {
        const int rc = schedule_file(link, assignment, step, 0, VORN_CORE_LOCKDOWN_FIRMWARE_DOWNLOAD_SCHEDULED,
                                     "firmware", status);
        if (rc != 0)
            return rc < 0 ? rc : 0;
    }
    // The copy allows a zero to be forced into the last byte; a profile_name that fills its field
    // would otherwise be read past its end.
    char name[VORN_CORE_LOCKDOWN_PROFILE_NAME_SIZE];
    std::memcpy(name, assignment.profile_name, sizeof name);
    name[sizeof name - 1] = '\0';
    // The result is left in manager->chain, whose merged profile is applied just below, so the two
    // calls have to stay in this order.
    if (vorn_core_lockdown_lockdown_get_profile_settings(manager->connection, &manager->chain, name) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_lockdown_lockdown_get_profile_settings() failed",
                      step.name);
        return VALT_ERR_FAILURE;
    }
    const int rc = vorn_core_lockdown_lockdown_target_apply_profile(
        &link, &assignment, assignment.target_class_type, assignment.target_display_type, &manager->chain.merged,
        assignment.reboot_after_application, assignment.contains_reboot_property);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: vorn_core_lockdown_lockdown_target_apply_profile() failed", step.name);
        return VALT_ERR_FAILURE;
    }
    *status = VORN_CORE_LOCKDOWN_DONE;
    return 0;
}

/* The status step of one assignment; *status receives the status written. */
int process_status(vorn_core_lockdown_manager *manager, const lockdown_profile_assignment &assignment,
                   int32_t *status)
{
    const char *const function = "vorn_core_lockdown_target_process_status";
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    *status = VORN_CORE_LOCKDOWN_FAILED;
    // *status is already FAILED here, so a target that cannot be identified skips the step and has
    // FAILED written below. The function can still return 0, which lets the caller commit that
    // status.
    if (valt_vorn_core_common_identify_target(manager->connection, manager->handle, address, &assignment.target_id,
                                              nullptr, 0) == 0) {
        const status_step *step = nullptr;
        for (const status_step &s : status_steps)
            if (s.status == assignment.target_status)
                step = &s;
        // An unknown status leaves without writing anything, and the caller then rolls back and
        // stalls. A step that fails is different: it is recorded as FAILED and committed.
        if (step == nullptr) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: unexpected target_status %d", function,
                          static_cast<int>(assignment.target_status));
            return VALT_ERR_FAILURE;
        }
        if (run_step(manager, assignment, *step, status) != 0)
            *status = VORN_CORE_LOCKDOWN_FAILED;
    }
    const int rc = valt_vorn_core_database_set_lockdown_manager_target_status(manager->connection,
                                                                               &assignment.target_id, *status);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_lockdown_manager_target_status failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Ends the work of a message inside the transaction it opened: rolled back on a failure. */
int roll_back(vorn_core_lockdown_manager *manager)
{
    (void)valt_vorn_core_database_rollback_transaction(manager->connection);
    return VALT_ERR_FAILURE;
}

int start_transaction(vorn_core_lockdown_manager *manager, const char *function)
{
    const int rc = valt_vorn_core_database_start_transaction(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_start_transaction failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int commit(vorn_core_lockdown_manager *manager, const char *function)
{
    const int rc = valt_vorn_core_database_commit_transaction(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_commit_transaction failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

int write_status(vorn_core_lockdown_manager *manager, const vorn_core_target_id &target, int32_t status,
                 const char *function)
{
    const int rc = valt_vorn_core_database_set_lockdown_manager_target_status(manager->connection, &target, status);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_lockdown_manager_target_status failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Returns 0 for a report that does not concern the lockdown as well as for one it has handled, and
// the caller commits both. A failed download counts as handled; only a failed database or
// scheduling call leads to a roll-back.
int download_complete_body(vorn_core_lockdown_manager *manager, const vorn_core_download_complete_event &report)
{
    const char *const function = "vorn_core_lockdown_process_download_complete_transaction_body";
    int32_t status = 0;
    int rc = valt_vorn_core_database_get_lockdown_manager_target_status(manager->connection, &report.target,
                                                                        &status);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_lockdown_manager_target_status failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    const bool logo = status == VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_SCHEDULED;
    if (!logo && status != VORN_CORE_LOCKDOWN_FIRMWARE_DOWNLOAD_SCHEDULED)
        return 0; /* a download that is none of the lockdown's */
    file_identifier file;
    firmware_file_id firmware;
    std::memset(&file, 0, sizeof file);
    std::memset(&firmware, 0, sizeof firmware);
    rc = valt_vorn_core_database_get_lockdown_manager_target_profile_file(manager->connection, &report.target,
                                                                          logo ? 1 : 0, &file, &firmware);
    // The status says a download is awaited, but there is no file a report could match, so the
    // wait could not end here. The target is set to FAILED, and that is committed.
    if (rc == VALT_ERR_NOT_FOUND) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: target status is %d but no profile file was found", function,
                      static_cast<int>(status));
        return write_status(manager, report.target, VORN_CORE_LOCKDOWN_FAILED, function);
    }
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_lockdown_manager_target_profile_file failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // Path and file name must both match. The comparisons are bounded by the field sizes, so a
    // text that fills its field is not read past its end.
    if (std::strncmp(file.path, report.file.path, sizeof file.path) != 0 ||
        std::strncmp(file.filename, report.file.filename, sizeof file.filename) != 0)
        return 0; /* another file of the target */
    if (report.result != 0)
        return write_status(manager, report.target, VORN_CORE_LOCKDOWN_FAILED, function);
    // OSD_LOGO_DOWNLOAD_DONE has a row in status_steps, so a step can follow directly.
    // FIRMWARE_DOWNLOADED has none; the profile phase starts from FIRMWARE_DONE only.
    if (write_status(manager, report.target,
                     logo ? VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_DONE : VORN_CORE_LOCKDOWN_FIRMWARE_DOWNLOADED,
                     function) != 0)
        return VALT_ERR_FAILURE;
    /* the logo is in place: the target's next step need not wait for the tick */
    return logo ? vorn_core_lockdown_schedule_lockdown_targets(manager, function) : 0;
}

} // namespace

// Takes the next due assignment, schedules a further message, runs the step and commits its
// status. As each message that finds a target schedules another, the due targets are worked off
// one by one until none is found.
int vorn_core_lockdown_lockdown_target(vorn_core_lockdown_manager *manager)
{
    const char *const function = "vorn_core_lockdown_lockdown_target";
    uint8_t &stalled = manager->lockdown_stalled;
    // Done ahead of the stalled check, so a message that ends there has made the release too.
    if (vorn_core_pending_release(manager->schedule_mutex, function) != 0)
        return VALT_ERR_FAILURE;
    if (stalled)
        return 0;
    if (start_transaction(manager, function) != 0)
        return VALT_ERR_FAILURE;
    lockdown_profile_assignment assignment;
    std::memset(&assignment, 0, sizeof assignment);
    int rc = valt_vorn_core_database_get_lockdown_manager_next_target(manager->connection, &assignment);
    // Nothing is due: the transaction is closed without a change and no further message is
    // scheduled from here.
    if (rc == VALT_ERR_NOT_FOUND)
        return commit(manager, function);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_lockdown_manager_next_target failed",
                      function);
        return roll_back(manager);
    }
    // Scheduled before the step runs; a failure here rolls back before the target is touched, so
    // its status stays as it was.
    if (vorn_core_lockdown_schedule_lockdown_targets(manager, function) != 0)
        return roll_back(manager);
    int32_t status = VORN_CORE_LOCKDOWN_FAILED;
    if (process_status(manager, assignment, &status) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_lockdown_target_process_status failed",
                      function);
        stalled = 1; /* the assignment stays due and would come straight back */
        return roll_back(manager);
    }
    // After a failed commit the target may still be due with its old status, so the flag keeps
    // later messages from repeating the step.
    if (commit(manager, function) != 0) {
        stalled = 1;
        return VALT_ERR_FAILURE;
    }
    // Comes after the commit, so a failure here is logged and returned but leaves DONE in the
    // database.
    if (status == VORN_CORE_LOCKDOWN_DONE &&
        (rc = valt_vorn_core_common_request_target_rediscover(manager->connection, &assignment.target_id)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_request_target_rediscover failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Gives the report a transaction of its own. lockdown_stalled is not consulted, so the end of a
// download is still recorded while the steps are stopped.
int vorn_core_lockdown_process_download_complete(vorn_core_lockdown_manager *manager,
                                                 const vorn_core_download_complete_event *report)
{
    const char *const function = "vorn_core_lockdown_process_download_complete";
    if (start_transaction(manager, function) != 0)
        return VALT_ERR_FAILURE;
    if (download_complete_body(manager, *report) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                      "%s: vorn_core_lockdown_process_download_complete_transaction_body failed", function);
        return roll_back(manager);
    }
    return commit(manager, function);
}
