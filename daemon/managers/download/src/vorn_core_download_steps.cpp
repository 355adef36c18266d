/* The downloads themselves, on the manager thread: adding rows, starting
 * due downloads on free slots, the steps of a running download (start
 * command, its timer, the device's status, retries, the reset), its
 * completion, and the deletion of expired rows.
 *
 * A running download is named in messages by its key, never by its address:
 * a step or timer message for a download that has ended finds no key and is
 * dropped, and one that an event has overtaken carries an old turn and is
 * dropped as well.  The timer thread only posts such a message. */
#include <cstdio>
#include <cstring>
#include <string>

#include "vorn_core_download_manager.h"
#include "vorn_core_download_registration.h"
#include "vorn_core_target.h"

namespace vorn_core_download {

namespace {

// Passed to the string lookup in send_stop_firmware_command, which fills the reason that goes out
// with the stop command.
constexpr uint32_t kStopReasonString = 3; /* core string: the download was stopped */
// The file types as the rows hold them in file.type, a signed field, hence the casts at each
// comparison. state_started refuses a type other than these two.
constexpr uint32_t kFileFirmware = 0;
constexpr uint32_t kFileLogo = 1;

/* Status words of a download-status event. */
constexpr uint32_t kFirmwareDone = 0;
// A reported failure and a missing report are kept apart: the first ends a download with -500 once
// its attempts are used up, the second with -504.
constexpr uint32_t kFirmwareFailed = 1;
constexpr uint32_t kLogoDone = 2;
constexpr uint32_t kLogoFailed = 3;

// Logs the original code and returns VALT_ERR_FAILURE in its place, so a caller can log and return
// in one statement. A caller that must pass on a particular code, such as a timeout, has to return
// it without going through here.
int failed(const char *function, const char *operation, int code)
{
    VORN_CORE_LOG(VALT_LOG_FAILURE, code, "%s: %s failed", function, operation);
    return VALT_ERR_FAILURE;
}

// The record starts zeroed and ip_address is handed to the target lookup in state_started, so the
// URL is of use only after that lookup has succeeded.
void device_url(const target_state_record *t, char (&url)[VORN_CORE_TARGET_URL_SIZE])
{
    snprintf(url, sizeof url, "https://%s:%d", t->ip_address, VORN_CORE_TARGET_DEVICE_PORT);
}

// Null means that the download has ended, which is an ordinary outcome for a late message. The
// list holds no more records than there are slots, so a walk is enough.
target_state_record *find_by_key(manager *m, uint64_t key)
{
    for (target_state_record *t = m->running; t != nullptr; t = t->next)
        if (t->key == key)
            return t;
    return nullptr;
}

// Compares up to the terminator or room characters, whichever comes first, so a field filled to
// its last byte is not read past its end. Callers pass the size of the stored field.
bool same_text(const char *a, const char *b, size_t room)
{
    return strncmp(a, b, room) == 0;
}

/* Posts the next step of the download; whatever was queued for it before is stale from now on. */
int post_step(manager *m, target_state_record *t)
{
    // The turn grows before the message is sent. An untroubled first attempt runs through these
    // turns: 1 from check_target_due, 2 from state_not_started, 3 for the timer armed in
    // state_started, 4 when the device's status arrives. If sending fails, no message is left that
    // would carry the download on, so the callers complete it.
    const vorn_core_download_step step = {t->key, ++t->turn, VORN_CORE_DOWNLOAD_STEP_POSTED};
    return vorn_core_common_send_request(&m->header, VORN_CORE_DOWNLOAD_EVENT_STATE_CHANGE, &step, sizeof step, nullptr,
                                         "vorn_core_download_create_send_target_change_state") == 0
               ? 0
               : VALT_ERR_FAILURE;
}

int timeout_ticks(const manager *m, uint32_t *ticks)
{
    // The conversion works in place: time goes in holding the configured seconds and comes back
    // holding ticks. The value in *ticks counts only when the result is 0.
    valt_rtos_time_value time = {m->config.download_timeout, 0};
    const int rc = valt_rtos_time_calc_ticks(&time);
    *ticks = time.value;
    return rc;
}

/* Arms the download's one-shot timer for a new turn. */
int arm_timer(manager *m, target_state_record *t, const char *function)
{
    // On failure the download may have no expiry to wait for, so the callers complete it instead
    // of leaving it in a state that nothing would end.
    uint32_t ticks = 0;
    int rc = timeout_ticks(m, &ticks);
    if (rc != 0)
        return failed(function, "valt_rtos_time_calc_ticks", rc);
    // The turn must be published before the timer is activated, because the expiry runs on the
    // timer thread and copies armed_turn into its message. Stored later, a quick expiry could
    // carry the previous turn and be dropped. The release store pairs with the acquire load in
    // target_timer_expiry.
    __atomic_store_n(&t->armed_turn, ++t->turn, __ATOMIC_RELEASE);
    if ((rc = valt_rtos_timer_change(t->timer, ticks, 0)) != 0)
        return failed(function, "valt_rtos_timer_change", rc);
    if ((rc = valt_rtos_timer_activate(t->timer)) != 0)
        return failed(function, "valt_rtos_timer_activate", rc);
    return 0;
}

/* ---- completion ------------------------------------------------------------------------------- */

void notify_complete(manager *m, const target_state_record *t, int32_t result)
{
    vorn_core_download_complete_event event;
    // Clears the whole event, padding included, since it is passed on as raw bytes with its size.
    std::memset(&event, 0, sizeof event);
    event.target = t->target;
    event.file = t->file.ftp_file_identifier;
    event.result = result;
    // A failing callback is logged and changes nothing else: the completion goes on and the result
    // stays as recorded.
    const int rc = valt_vorn_core_common_manager_invoke_callbacks(&m->header, VORN_CORE_MANAGER_DOWNLOAD,
                                                                  VORN_CORE_DOWNLOAD_EVENT_COMPLETE, &event, sizeof event);
    if (rc != 0)
        failed("vorn_core_download_callback_download_complete", "valt_vorn_core_common_manager_invoke_callbacks", rc);
}

// Walks the links rather than the records, so the head needs no case of its own. A record that is
// not in the list leaves the list unchanged.
void unlink(manager *m, const target_state_record *t)
{
    for (target_state_record **at = &m->running; *at != nullptr; at = &(*at)->next)
        if (*at == t) {
            *at = t->next;
            return;
        }
}

/* Gives the slot and the record back.  A timer that cannot be deleted may
 * still expire with the record as its argument: the record is then left
 * allocated rather than freed under it. */
int free_target(target_state_record *t, const char *function)
{
    // A timer of 0 means that none exists, as for a download that ends before state_not_started
    // has created one; the record is then freed straight away. After this call the caller must not
    // use the record, whatever the result.
    int result = 0;
    if (t->timer != 0) {
        const int rc = valt_rtos_timer_delete(t->timer);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete target timer", function);
            result = VALT_ERR_FAILURE;
        } else {
            t->timer = 0;
        }
    }
    if (t->timer == 0)
        valt_rtos_mem_free(t);
    return result;
}

/* Records the result, tells the callbacks, frees the download and its slot
 * and looks for the next due download.  Every step runs whatever failed
 * before it, so that no failure keeps the slot; the result is -500 when one
 * failed. */
int complete(manager *m, target_state_record *t, int32_t result)
{
    // The order matters. The row and the callbacks still need the record, so they come first; it
    // leaves the list before it is freed, so no later message can find it; and the slot is given
    // back before the check is posted, so that the check finds it free. Callers must not touch the
    // record after this returns.
    const char *const function = "vorn_core_download_target_complete";
    int outcome = 0;
    int rc = valt_vorn_core_database_set_download_manager_target_completed(m->connection, &t->target,
                                                                           &t->file.ftp_file_identifier, result);
    if (rc != 0)
        outcome = failed(function, "valt_vorn_core_database_set_download_manager_target_completed", rc);
    notify_complete(m, t, result);
    unlink(m, t);
    if (free_target(t, function) != 0)
        outcome = VALT_ERR_FAILURE;
    if ((rc = valt_rtos_sem_put(m->update_semaphore)) != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not put update semaphore", function);
        outcome = VALT_ERR_FAILURE;
    }
    if (post(m, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, function) != 0)
        outcome = VALT_ERR_FAILURE;
    return outcome;
}

/* ---- the device commands ---------------------------------------------------------------------- */

/* Host and path of the file as the device fetches it.  The file's path and
 * name come from the database: they are checked as the registration checks
 * them before they go to a device. */
int get_file_ftp_host_and_path(const manager *m, const target_state_record *t, char (&host)[VALT_VORN_DALOCL_STRING_SIZE],
                               char (&path)[VALT_VORN_DALOCL_STRING_SIZE])
{
    const char *const function = "vorn_core_download_get_file_ftp_host_and_path";
    const file_identifier &file = t->file.ftp_file_identifier;
    if (vorn_core_download_check_relative_path(function, file.path) != 0 ||
        vorn_core_download_check_file_name(function, file.filename) != 0)
        return VALT_ERR_FAILURE;
    const int rc = valt_vorn_core_common_get_host_ip_address(host);
    if (rc != 0)
        return failed(function, "valt_vorn_core_common_get_host_ip_address", rc);
    // With an empty root the device gets the file's path alone, without a slash in front.
    const char *root = m->config.download_ftp_root;
    if (root[0] == '\0') {
        snprintf(path, sizeof path, "%s", file.path);
        return 0;
    }
    // The added 1 is the slash, and one byte of the buffer is kept for the terminator. With a
    // buffer of 256, root "pub" and a path of 252 characters give 3 + 252 + 1 = 256, more than
    // 255, and are refused; 251 characters would just fit. Refusing keeps snprintf from cutting
    // the path short and sending the device to another place.
    if (strlen(root) + strlen(file.path) + 1 > VALT_VORN_DALOCL_STRING_SIZE - 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: complete pathname is too long", function);
        return VALT_ERR_FAILURE;
    }
    const std::string joined = std::string(root) + "/" + file.path;
    snprintf(path, sizeof path, "%s", joined.c_str());
    return 0;
}

/* The two start commands share their record's layout. */
template <typename Params>
int send_start_command(manager *m, const target_state_record *t, const char *function,
                       int32_t (*rpc)(valt_vorn_dalocl_handle, const char *, const Params *), const char *rpc_name)
{
    // The zeroed record is filled completely before the device is contacted, so a bad path or a
    // missing host address fails the download without a request going out.
    Params params;
    std::memset(&params, 0, sizeof params);
    if (get_file_ftp_host_and_path(m, t, params.host, params.path) != 0)
        return failed(function, "vorn_core_download_get_file_ftp_host_and_path", VALT_ERR_FAILURE);
    snprintf(params.filename, sizeof params.filename, "%s", t->file.ftp_file_identifier.filename);
    snprintf(params.username, sizeof params.username, "%s", m->config.download_ftp_username);
    snprintf(params.password, sizeof params.password, "%s", m->config.download_ftp_password);
    char url[VORN_CORE_TARGET_URL_SIZE];
    device_url(t, url);
    const int rc = rpc(m->handle, url, &params);
    std::memset(params.password, 0, sizeof params.password);
    // A timeout is passed on unchanged because state_started records it as -504; other errors are
    // logged here and become -500.
    if (rc == 0 || rc == VALT_ERR_TIMEOUT)
        return rc;
    return failed(function, rpc_name, rc);
}

int send_start_command(manager *m, const target_state_record *t)
{
    // Whatever is not firmware is sent as a logo here, so the type must have been checked before,
    // as state_started does.
    if (t->file.type == static_cast<int32_t>(kFileFirmware))
        return send_start_command<valt_vorn_dalocl_start_firmware_download_params>(
            m, t, "vorn_core_download_send_start_firmware_download_command",
            valt_vorn_dalocl_rpc_set_start_firmware_download, "valt_vorn_dalocl_rpc_set_start_firmware_download");
    return send_start_command<valt_vorn_dalocl_start_osd_logo_download_params>(
        m, t, "vorn_core_download_send_start_osd_logo_download_command", valt_vorn_dalocl_rpc_set_start_osd_logo_download,
        "valt_vorn_dalocl_rpc_set_start_osd_logo_download");
}

int send_stop_firmware_command(manager *m, const target_state_record *t)
{
    // There is no such command for logos. A failure here, even just in looking up the reason text,
    // makes the caller end the download with -500 and without another attempt.
    const char *const function = "vorn_core_download_send_stop_firmware_command";
    valt_vorn_dalocl_stop_firmware_download_params params;
    std::memset(&params, 0, sizeof params);
    int rc = valt_vorn_core_common_get_core_string_for_target(m->connection, &t->target, kStopReasonString, params.reason);
    if (rc != 0)
        return failed(function, "valt_vorn_core_common_get_core_string_for_target", rc);
    char url[VORN_CORE_TARGET_URL_SIZE];
    device_url(t, url);
    if ((rc = valt_vorn_dalocl_rpc_set_stop_firmware_download(m->handle, url, &params)) != 0)
        return failed(function, "valt_vorn_dalocl_rpc_set_stop_firmware_download", rc);
    return 0;
}

/* ---- the states ------------------------------------------------------------------------------- */

int state_not_started(manager *m, target_state_record *t)
{
    // Runs once per download. The timer created here is kept for all its attempts and is set and
    // activated anew by arm_timer each time.
    const char *const function = "vorn_core_download_state_not_started";
    uint32_t ticks = 0;
    int rc = timeout_ticks(m, &ticks);
    if (rc == 0) {
        valt_rtos_timer_params timer = {"vorn_core_download_target_timer", target_timer_expiry, t, ticks, 0, 0};
        rc = valt_rtos_timer_create(&t->timer, &timer);
    }
    if (rc != 0) {
        // Makes sure that free_target, reached through complete, does not try to delete a timer
        // that was never created.
        t->timer = 0;
        failed(function, "valt_rtos_timer_create", rc);
        return complete(m, t, VALT_ERR_FAILURE);
    }
    t->state = STATE_STARTED;
    // The setting counts attempts in all, not repeats after the first. With 3, the count is 2, 1
    // and 0 after the successive starts, and a third failure ends the download.
    t->retries_left = m->config.max_retries;
    if (post_step(m, t) != 0) {
        failed(function, "vorn_core_download_create_send_target_change_state", VALT_ERR_FAILURE);
        return complete(m, t, VALT_ERR_FAILURE);
    }
    return 0;
}

int state_started(manager *m, target_state_record *t)
{
    const char *const function = "vorn_core_download_state_started";
    // Runs at the start of each attempt. Without this a status left from the attempt before would
    // be taken for the outcome of this one.
    t->status_received = 0;
    t->timed_out = 0;
    // The lookup is repeated for each attempt, before the address is used. A device that does not
    // answer or is not found ends the download at once with that code, whatever attempts are left;
    // other errors become -500.
    int rc = valt_vorn_core_common_identify_target(m->connection, m->handle, t->ip_address, &t->target, nullptr, 1);
    if (rc != 0) {
        failed(function, "valt_vorn_core_common_identify_target", rc);
        return complete(m, t, rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND ? rc : VALT_ERR_FAILURE);
    }
    if (t->file.type != static_cast<int32_t>(kFileFirmware) && t->file.type != static_cast<int32_t>(kFileLogo)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid file type %d", function, t->file.type);
        return complete(m, t, VALT_ERR_FAILURE);
    }
    /* no retry for a device that does not take the command */
    if ((rc = send_start_command(m, t)) != 0)
        return complete(m, t, rc == VALT_ERR_TIMEOUT ? VALT_ERR_TIMEOUT : VALT_ERR_FAILURE);
    // Armed after the device has taken the command, so the time spent waiting for its answer does
    // not count against the download timeout.
    if (arm_timer(m, t, function) != 0)
        return complete(m, t, VALT_ERR_FAILURE);
    // A status report that arrives while the start command is still being answered waits in the
    // queue, since this thread handles both. By the time it is read the state is set and the
    // report is accepted.
    t->state = STATE_DOWNLOADING;
    // Counted only once the device has taken the command and the timer runs; the failures above
    // end the download and need no count.
    --t->retries_left;
    return 0;
}

int state_download_timer_expired(manager *m, target_state_record *t)
{
    const char *const function = "vorn_core_download_state_download_timer_expired";
    if (t->file.type == static_cast<int32_t>(kFileFirmware)) {
        /* the device gets one more timeout to end the download it was told to stop */
        if (send_stop_firmware_command(m, t) != 0 || arm_timer(m, t, function) != 0)
            return complete(m, t, VALT_ERR_FAILURE);
        // With the timer armed again, the next message is its expiry, which runs
        // state_download_done with no status recorded: another attempt or -504. Reports that
        // arrive in the meantime are refused by download_status_event, as the state is no longer
        // STATE_DOWNLOADING.
        t->state = STATE_DONE;
        return 0;
    }
    if (t->file.type == static_cast<int32_t>(kFileLogo)) {
        t->timed_out = 1;
        // A logo has nothing to stop and nothing to wait for, so the step that decides between
        // another attempt and the end is posted at once.
        t->state = STATE_DONE;
        if (post_step(m, t) != 0) {
            failed(function, "vorn_core_download_create_send_target_change_state", VALT_ERR_FAILURE);
            return complete(m, t, VALT_ERR_FAILURE);
        }
        return 0;
    }
    VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid file type %d", function, t->file.type);
    return complete(m, t, VALT_ERR_FAILURE);
}

/* The status words that end a download of the target's kind. */
bool status_is_of_kind(const target_state_record *t, uint32_t status)
{
    // A type other than firmware counts as a logo, which holds because no other type gets past
    // state_started.
    return t->file.type == static_cast<int32_t>(kFileFirmware) ? status == kFirmwareDone || status == kFirmwareFailed
                                                              : status == kLogoDone || status == kLogoFailed;
}

/* A successful download: the reset it asks for.  A failed reset leaves the
 * client's reboot-required mark set, for the reboot it still needs. */
void reset_after_download(manager *m, const target_state_record *t)
{
    const char *const function = "vorn_core_download_state_download_done";
    char url[VORN_CORE_TARGET_URL_SIZE];
    device_url(t, url);
    // A failure here is logged and nothing more: the file did arrive, and the caller completes the
    // download with 0 either way.
    int rc = valt_vorn_dalocl_rpc_set_reset_tamsu_processor(m->handle, url);
    if (rc != 0) {
        failed(function, "valt_vorn_dalocl_rpc_set_reset_tamsu_processor", rc);
        return;
    }
    // The mark is cleared only after the reset was accepted, and only for targets of type 0.
    if (t->target.target_type == 0 &&
        (rc = valt_vorn_core_database_set_target_reboot_required(m->connection, &t->target, 0)) != 0)
        failed(function, "valt_vorn_core_database_set_target_reboot_required", rc);
}

int state_download_done(manager *m, target_state_record *t)
{
    const char *const function = "vorn_core_download_state_download_done";
    bool succeeded = false;
    // Both ways out of an attempt end here: with a status from the device, or without one after
    // the timer. No status leaves succeeded false.
    if (t->status_received) {
        succeeded = t->status == kFirmwareDone || t->status == kLogoDone;
        if (!status_is_of_kind(t, t->status)) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: received invalid download status %d", function,
                          static_cast<int>(t->status));
            succeeded = false;
        }
    }
    if (succeeded) {
        if (t->force_reboot)
            reset_after_download(m, t);
        return complete(m, t, 0);
    }
    // Only the last attempt decides the code. With two attempts, a reported failure followed by
    // silence ends with -504, and silence followed by a reported failure with -500.
    const bool timed_out = !t->status_received;
    if (t->retries_left > 0) {
        t->state = STATE_STARTED;
        if (post_step(m, t) != 0) {
            failed(function, "vorn_core_download_create_send_target_change_state", VALT_ERR_FAILURE);
            return complete(m, t, VALT_ERR_FAILURE);
        }
        return 0;
    }
    return complete(m, t, timed_out ? VALT_ERR_TIMEOUT : VALT_ERR_FAILURE);
}

} // namespace

/* ---- the messages ----------------------------------------------------------------------------- */

int restart(manager *m)
{
    // Rows that an earlier run left started would otherwise count as running although no record
    // exists for them. They are made inactive before the first check is posted, so that this check
    // can take them up again.
    const int rc = valt_vorn_core_database_set_download_manager_active_targets_inactive(m->connection);
    if (rc != 0)
        return failed("vorn_core_download_restart", "valt_vorn_core_database_set_download_manager_active_targets_inactive",
                      rc);
    return post(m, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, "vorn_core_download_restart");
}

int add_target(manager *m, const vorn_core_download_schedule_request *request)
{
    const char *const function = "vorn_core_download_add_target";
    vorn_core_download_target_status status = {};
    int rc = valt_vorn_core_database_get_download_manager_target_state(m->connection, &request->target, &request->file,
                                                                       &status);
    // Not found is the usual answer for a new download and goes on to the insertion. Other errors
    // are logged and the request is dropped.
    if (rc != 0 && rc != VALT_ERR_NOT_FOUND) {
        failed(function, "valt_vorn_core_database_get_download_manager_target_state", rc);
        return 0;
    }
    if (rc == 0 && status.active)
        return 0; /* it runs already */
    // A null timestamp stands for a request without a scheduled time.
    rc = valt_vorn_core_database_add_download_manager_target(m->connection, &request->target, &request->file,
                                                             request->force_reboot,
                                                             request->no_scheduled_time ? nullptr : &request->scheduled_timestamp);
    if (rc != 0) {
        failed(function, "valt_vorn_core_database_add_download_manager_target", rc);
        return 0;
    }
    return post(m, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, function);
}

int check_target_due(manager *m)
{
    const char *const function = "vorn_core_download_check_target_due";
    // The wait must be 0: slots are given back by complete, which runs on this same thread, so
    // waiting here would wait forever. From here on each path either gives the slot back or leaves
    // it to the running download, whose completion returns it.
    int rc = valt_rtos_sem_get(m->update_semaphore, 0);
    if (rc == VALT_ERR_TIMEOUT)
        return 0; /* every slot is taken: a completion checks again */
    if (rc != 0)
        return failed(function, "valt_rtos_sem_get", rc);
    auto *t = static_cast<target_state_record *>(valt_rtos_mem_alloc(sizeof(target_state_record)));
    if (t == nullptr) {
        (void)valt_rtos_sem_put(m->update_semaphore);
        return failed(function, "valt_rtos_mem_alloc", VALT_ERR_NO_MEMORY);
    }
    std::memset(t, 0, sizeof *t);
    /* nothing to start, or a row that could not be taken: the record and the slot go back */
    auto give_back = [&](int code, const char *operation) {
        valt_rtos_mem_free(t);
        const int put = valt_rtos_sem_put(m->update_semaphore);
        if (put != 0)
            return failed(function, "valt_rtos_sem_put", put);
        return code == 0 ? 0 : failed(function, operation, code);
    };
    rc = valt_vorn_core_database_get_download_manager_next_target(m->connection, &t->target, &t->file, &t->force_reboot);
    if (rc == VALT_ERR_NOT_FOUND)
        return give_back(0, nullptr);
    if (rc != 0)
        return give_back(rc, "valt_vorn_core_database_get_download_manager_next_target");
    // The row is marked before the record joins the list, so a failure needs no more than
    // give_back. The mark also keeps the next check from taking the same row again.
    rc = valt_vorn_core_database_set_download_manager_target_started(m->connection, &t->target,
                                                                     &t->file.ftp_file_identifier);
    if (rc != 0)
        return give_back(rc, "valt_vorn_core_database_set_download_manager_target_started");
    t->owner = m;
    // Keys start at 1 and are not reused while the manager lives, so a late message cannot reach a
    // newer download, even one whose record lies at the same address.
    t->key = ++m->last_key;
    t->state = STATE_NOT_STARTED;
    t->next = m->running;
    // The record must be in the list before its first step is handled, since the step finds it by
    // key.
    m->running = t;
    if (post_step(m, t) != 0) {
        failed(function, "vorn_core_download_create_send_target_change_state", VALT_ERR_FAILURE);
        (void)complete(m, t, VALT_ERR_FAILURE);
        return VALT_ERR_FAILURE;
    }
    /* one download per message; the next check starts the next while slots remain */
    return post(m, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, function);
}

int target_state_change(manager *m, const vorn_core_download_step *step)
{
    const char *const function = "vorn_core_download_target_state_change";
    target_state_record *t = find_by_key(m, step->key);
    // The turn must match exactly. If a timer of turn 3 expires just as a status is handled, the
    // status has posted turn 4 and the queued expiry is dropped here, so the attempt is not ended
    // twice.
    if (t == nullptr || t->turn != step->turn) {
        VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: step %u of download %llu dropped: %s", function,
                      static_cast<unsigned>(step->turn), static_cast<unsigned long long>(step->key),
                      t == nullptr ? "the download has ended" : "overtaken");
        return 0;
    }
    // An expiry says only that time ran out; the state tells what it ends. While downloading it
    // leads to the stop or the retry. Otherwise it ends the wait after a stop command, or stands
    // in for the step of a status whose timer could not be deactivated.
    if (step->cause == VORN_CORE_DOWNLOAD_STEP_TIMER) {
        if (t->state == STATE_DOWNLOADING) {
            t->state = STATE_TIMER_EXPIRED;
        } else {
            t->state = STATE_DONE;
            t->timed_out = 1;
        }
    }
    // STATE_DOWNLOADING has no case: its one current message is the timer's expiry, which the
    // lines above have just turned into STATE_TIMER_EXPIRED.
    switch (t->state) {
    case STATE_NOT_STARTED:
        return state_not_started(m, t);
    case STATE_STARTED:
        return state_started(m, t);
    case STATE_TIMER_EXPIRED:
        return state_download_timer_expired(m, t);
    case STATE_DONE:
        return state_download_done(m, t);
    default:
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid update state value %d", function,
                      static_cast<int>(t->state));
        return VALT_ERR_FAILURE;
    }
}

int download_status_event(manager *m, const valt_vorn_dalocl_download_status_event *event)
{
    const char *const function = "vorn_core_download_download_status_event";
    const valt_vorn_dalocl_event_endpoint &from = event->endpoint;
    if (from.device_type != 0 && from.device_type != 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: received download event with invalid device type %d",
                      function, static_cast<int>(from.device_type));
        return VALT_ERR_FAILURE;
    }
    // The event carries no key, so the download is found by the device's identity: address, unique
    // id and type must all agree.
    target_state_record *t = m->running;
    while (t != nullptr &&
           !(same_text(t->target.mac_address, from.mac_addr, sizeof t->target.mac_address) &&
             same_text(t->target.unique_id_string, from.unique_id, sizeof t->target.unique_id_string) &&
             t->target.target_type == static_cast<int32_t>(from.device_type)))
        t = t->next;
    if (t == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NOT_FOUND, "%s: could not find target", function);
        return VALT_ERR_FAILURE;
    }
    // Reports are refused before the start command has been answered and after the timeout has
    // been handled. Accepting one early would end an attempt that has not begun.
    if (t->state != STATE_DOWNLOADING) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: found valid target but wrong state", function);
        return VALT_ERR_FAILURE;
    }
    /* only the download's own kind of status ends it: a logo's done is no firmware's done */
    if (!status_is_of_kind(t, event->status)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: status %u is not one of a %s download", function,
                      static_cast<unsigned>(event->status), t->file.type == 0 ? "firmware" : "OSD logo");
        return VALT_ERR_FAILURE;
    }
    // State and status are recorded before the timer is touched, so that an expiry that still
    // comes through finds them and state_download_done goes by the status, not by the timeout.
    t->state = STATE_DONE;
    t->status_received = 1;
    t->status = event->status;
    const int rc = valt_rtos_timer_deactivate(t->timer);
    if (rc != 0) {
        /* the timer's expiry, still of this turn, runs the step with the status recorded */
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not deactivate target timer", function);
        return VALT_ERR_FAILURE;
    }
    // The new turn overtakes an expiry that was already queued when the timer was stopped.
    if (post_step(m, t) != 0) {
        failed(function, "vorn_core_download_create_send_target_change_state", VALT_ERR_FAILURE);
        return complete(m, t, VALT_ERR_FAILURE);
    }
    return 0;
}

int expire_targets(manager *m)
{
    // Works on the rows alone; the list of running downloads is not touched.
    const int rc = valt_vorn_core_database_delete_download_manager_expired_targets(m->connection);
    if (rc != 0)
        return failed("vorn_core_download_expire_targets",
                      "valt_vorn_core_database_delete_download_manager_expired_targets", rc);
    return 0;
}

void release_running(manager *m)
{
    // Drops the downloads without completing them: no result is recorded, no callback is told and
    // no slot is returned. Their rows stay started until restart makes them inactive.
    while (m->running != nullptr) {
        target_state_record *t = m->running;
        m->running = t->next;
        (void)free_target(t, "valt_vorn_core_download_reset");
    }
}

void target_timer_expiry(void *argument)
{
    // Runs on the timer thread, so it reads just what is settled or atomic: key and owner are set
    // before the timer exists, and armed_turn is loaded atomically. The plain turn belongs to the
    // manager thread and must not be read here.
    const auto *t = static_cast<const target_state_record *>(argument);
    const vorn_core_download_step step = {t->key, __atomic_load_n(&t->armed_turn, __ATOMIC_ACQUIRE),
                                          VORN_CORE_DOWNLOAD_STEP_TIMER};
    if (vorn_core_common_send_request(&t->owner->header, VORN_CORE_DOWNLOAD_EVENT_STATE_CHANGE, &step, sizeof step,
                                      nullptr, "vorn_core_download_target_timer_expiry") != 0)
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE, "vorn_core_download_target_timer_expiry: the expiry is lost");
}

} // namespace vorn_core_download
