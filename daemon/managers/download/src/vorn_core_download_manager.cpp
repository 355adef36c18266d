/* The download manager on the manager frame: its record, configuration
 * section, life cycle, message handler, the callbacks and timer feeding its
 * queue, and the entry points other code calls. */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "vorn_core_download_manager.h"
#include "vorn_core_download_registration.h"

using namespace vorn_core_download;

namespace {

/* The largest timeout whose milliseconds still fit a timer's 32 bits. */
constexpr int64_t kMaxTimeoutSeconds = 0xffffffffll / 1000;
// The counts go into uint32_t fields of settings; this bound, 4294967294, stays one below the
// largest value such a field can hold.
constexpr int64_t kLargestCount = 0xfffffffell;

// Offset counted from the start of the manager record, not from settings: the place of config in
// the record plus the place of the field in config. The rows can therefore be constant data that
// names no particular record.
#define DOWNLOAD_SETTING(field) (offsetof(manager, config) + offsetof(settings, field))
// A text row has no numeric range, hence the two zeros. The field has to be a char array of
// VORN_CORE_CONFIG_TEXT_SIZE like the others in settings, since offsetof gives only its place and
// the compiler checks neither type nor size here.
#define DOWNLOAD_TEXT(key, field) {key, VORN_CORE_CONFIG_TEXT, 0, 0, DOWNLOAD_SETTING(field), true}

/* Eight rows, each key once.  target_lifetime is read only by the
 * database's deletion of expired rows. */
const vorn_core_config_entry section_entries[] = {
    {"max_simultaneous_updates", VORN_CORE_CONFIG_UNSIGNED, 1, kLargestCount, DOWNLOAD_SETTING(max_simultaneous_updates),
     true},
    {"download_timeout", VORN_CORE_CONFIG_UNSIGNED, 1, kMaxTimeoutSeconds, DOWNLOAD_SETTING(download_timeout), true},
    {"max_retries", VORN_CORE_CONFIG_UNSIGNED, 1, kLargestCount, DOWNLOAD_SETTING(max_retries), true},
    {"target_lifetime", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true},
    DOWNLOAD_TEXT("download_local_root", download_local_root),
    DOWNLOAD_TEXT("download_ftp_root", download_ftp_root),
    DOWNLOAD_TEXT("download_ftp_username", download_ftp_username),
    DOWNLOAD_TEXT("download_ftp_password", download_ftp_password),
};
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_DOWNLOAD, "Download Manager", "vorn_core_download_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);

// Null while no download manager is started; the entry points turn that into VALT_ERR_STATE.
manager *started_manager()
{
    return vorn_core_frame_get_started<manager>(VORN_CORE_MANAGER_DOWNLOAD);
}

/* ---- callbacks and the periodic timer ------------------------------------------------------- */

/* A download-status event (connection-layer thread): only copied into a message. */
void dalocl_event_cback(void *user, uint32_t, uint32_t, uint32_t, void *record, uint32_t record_size)
{
    // user is the record that start() passed as the last argument of the registration.
    auto *m = static_cast<manager *>(user);
    // The record's size is not checked here but travels with the message; data_of() compares it
    // with the event structure when handle_message() takes the message. The callback returns
    // nothing, so a failed hand-over can only be logged.
    if (vorn_core_common_callback_handler(&m->header, VORN_CORE_MANAGER_DOWNLOAD, m->header.message_bit,
                                          VORN_CORE_DOWNLOAD_EVENT_STATUS, record, record_size) != 0)
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_FAILURE,
                      "vorn_core_download_dalocl_event_cback: valt_vorn_core_common_callback_handler failed, event lost");
}

/* Every minute: start what is due, then delete what has expired. */
void timer_expiry(void *record)
{
    auto *m = static_cast<manager *>(record);
    const char *const function = "vorn_core_download_timer_expiry";
    // The order of the two posts is the order of the work in the queue. When the first post fails
    // the second is not tried, and the next expiry brings both again. post() has already logged a
    // failure, so its result is dropped here.
    if (post(m, VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, function) == 0)
        (void)post(m, VORN_CORE_DOWNLOAD_EVENT_EXPIRE, function);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

/* Which key checks the combined firmware files: its fingerprint in the log,
 * and the build's own test key named as such in the log and on the console
 * (standard error when it is a terminal), since a daemon carrying it refuses
 * every genuinely signed file. */
void announce_firmware_key()
{
    const char *const function = "valt_vorn_core_download_init";
    char fingerprint[65] = {};
    // The buffer holds the 64 hexadecimal digits of a SHA-256 value and the terminator. On failure
    // the placeholder replaces whatever was written, so the lines below print a complete text in
    // either case.
    if (vorn_core_download_key_fingerprint(fingerprint) != 0)
        std::snprintf(fingerprint, sizeof fingerprint, "%s", "(not computed)");
    VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s: firmware signature key SHA256:%s", function, fingerprint);
    if (!vorn_core_download_key_is_test)
        return;
    static const char warning[] =
        "THE FIRMWARE SIGNATURE KEY IS THIS BUILD'S OWN TEST KEY: combined firmware files signed with the "
        "real key are refused, files signed with the test key in the build tree are accepted; build with "
        "-DVORN_FIRMWARE_PUBLIC_KEY=<PEM file of the real public key>";
    VORN_CORE_LOG(VALT_LOG_ERROR, 0, "%s: %s (SHA256:%s)", function, warning, fingerprint);
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "valt_vorn_core: WARNING: %s (SHA256:%s)\n", warning, fingerprint);
}

// Runs before start() and needs the configuration already stored in the record, because
// max_simultaneous_updates becomes the semaphore's count. The section table accepts that setting
// only from 1 up, so a configured count leaves room for at least one download.
int init(void *record)
{
    announce_firmware_key();
    auto *m = static_cast<manager *>(record);
    const int rc =
        valt_rtos_sem_create(&m->update_semaphore, "vorn_core_download_update_semaphore", m->config.max_simultaneous_updates);
    // The zero tells release() that there is no semaphore to delete.
    if (rc != 0) {
        m->update_semaphore = 0;
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DOWNLOAD, "valt_vorn_core_download_init",
                                           "valt_rtos_sem_create", rc);
    }
    m->running = nullptr;
    return 0;
}

// Takes each resource in turn and records it in a flag as soon as it is held. A failure returns at
// once without undoing the earlier steps; reset() and release() read the flags and give back just
// what was taken.
int start(void *record)
{
    auto *m = static_cast<manager *>(record);
    const char *const function = "valt_vorn_core_download_start";
    int rc = valt_vorn_dalocl_open(&m->handle);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DOWNLOAD, function, "valt_vorn_dalocl_open", rc);
    // Set before the registration is tried, so that release() closes the handle even when the
    // registration fails.
    m->handle_open = 1;
    rc = valt_vorn_dalocl_register_event_cback(m->handle, VORN_CORE_DOWNLOAD_STATUS_EVENT_CLASS, dalocl_event_cback, m);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_DOWNLOAD, function, "valt_vorn_dalocl_register_event_cback",
                                           rc);
    m->events_registered = 1;
    // Only the posting happens here. The restart itself runs in handle_message() when the message
    // is taken, so its own failure does not show in the result of start().
    rc = vorn_core_common_post_event(&m->header, VORN_CORE_DOWNLOAD_EVENT_RESTART);
    if (rc != 0) {
        vorn_core_frame_step_failed(VORN_CORE_MANAGER_DOWNLOAD, function, "vorn_core_download_restart", rc);
        // Lack of memory keeps its own code; other posting errors become VALT_ERR_FAILURE.
        return rc == VALT_ERR_NO_MEMORY ? rc : VALT_ERR_FAILURE;
    }
    return 0;
}

/* Before the thread stops: no device event reaches the record from now on
 * (the deregistration waits for a callback that runs). */
int reset(void *record)
{
    auto *m = static_cast<manager *>(record);
    // The flag is 0 when start() failed before or at the registration, and there is then nothing
    // to deregister. It is cleared only after success, so a call after a failed one tries again,
    // while a call after a successful one does nothing.
    if (m->events_registered) {
        const int rc = valt_vorn_dalocl_deregister_event_cback(m->handle);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_download_reset: valt_vorn_dalocl_deregister_event_cback failed");
            return VALT_ERR_FAILURE;
        }
        m->events_registered = 0;
    }
    return 0;
}

/* After the thread has stopped: nothing uses the downloads, the handle or
 * the semaphore any more. */
int release(void *record)
{
    auto *m = static_cast<manager *>(record);
    const char *const function = "valt_vorn_core_download_reset";
    // The downloads go first: their timers are deleted and their records freed while the handle
    // and the semaphore still exist.
    release_running(m);
    // A failed close returns with handle_open still 1 and the semaphore untouched, so a repeated
    // call resumes at the close. The log lines of this function carry the name
    // valt_vorn_core_download_reset.
    if (m->handle_open) {
        const int rc = valt_vorn_dalocl_close(m->handle);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: valt_vorn_dalocl_close failed", function);
            return VALT_ERR_FAILURE;
        }
        m->handle_open = 0;
    }
    // 0 stands for no semaphore, as init() leaves it after a failed creation, and is stored again
    // after the deletion so that a second call skips it.
    if (m->update_semaphore != 0) {
        const int rc = valt_rtos_sem_delete(m->update_semaphore);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_ERROR, rc, "%s: could not delete update semaphore", function);
            return VALT_ERR_FAILURE;
        }
        m->update_semaphore = 0;
    }
    return 0;
}

/* ---- the message handler ---------------------------------------------------------------------- */

/* Message 8: the registration's result goes to the waiting caller. */
int register_ftp_file(manager *m, vorn_core_message *message)
{
    // handle_message() calls this only after data_of() has accepted the message, so data is
    // present and large enough for the request.
    const auto *request = static_cast<const vorn_core_download_ftp_file *>(message->data);
    const int result = vorn_core_download_register_file(m->connection, m->config.download_local_root, request);
    if (message->result != nullptr)
        *message->result = result;
    // Two results leave this function. The caller gets the full code of the registration, while
    // the handler's own result depends on the type alone. A type 0 file with an unknown extension
    // answers -511 to the caller and returns 0 here, so no failure line follows in
    // handle_message(); type 5 answers -501 and returns VALT_ERR_FAILURE.
    return request->type == 0 || request->type == 1 ? 0 : VALT_ERR_FAILURE;
}

// The message's data as a Data, or null when it is missing or shorter than the structure. Longer
// data is accepted and its tail ignored.
template <typename Data> const Data *data_of(const vorn_core_message *message)
{
    return message->data != nullptr && message->data_length >= sizeof(Data) ? static_cast<const Data *>(message->data)
                                                                           : nullptr;
}

// Runs the work that belongs to the event and answers a waiting caller. Events that carry data are
// tested together with data_of(), so a known event with missing or short data matches no branch
// and ends in the last one, logged and refused like an unknown number. The third parameter is not
// used; the work uses the connection in the record.
int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    const char *const function = "vorn_core_download_handle_message";
    auto *m = static_cast<manager *>(header->owner);
    const char *work = nullptr;
    int rc = 0;
    const uint32_t event = message->event;
    if (event == VORN_CORE_DOWNLOAD_EVENT_RESTART) {
        work = "vorn_core_download_restart";
        rc = restart(m);
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_ADD_TARGET && data_of<vorn_core_download_schedule_request>(message)) {
        work = "vorn_core_download_add_target";
        rc = add_target(m, data_of<vorn_core_download_schedule_request>(message));
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_REGISTER_FILE && data_of<vorn_core_download_ftp_file>(message)) {
        work = "vorn_core_download_register_ftp_file";
        rc = register_ftp_file(m, message);
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE) {
        // Comes from timer_expiry() as well as from valt_vorn_core_download_check_target_is_due(),
        // so a check may run between two timer periods.
        work = "vorn_core_download_check_target_due";
        rc = check_target_due(m);
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_STATE_CHANGE && data_of<vorn_core_download_step>(message)) {
        work = "vorn_core_download_target_state_change";
        rc = target_state_change(m, data_of<vorn_core_download_step>(message));
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_EXPIRE) {
        work = "vorn_core_download_expire_targets";
        rc = expire_targets(m);
    } else if (event == VORN_CORE_DOWNLOAD_EVENT_STATUS && data_of<valt_vorn_dalocl_download_status_event>(message)) {
        work = "vorn_core_download_download_status_event";
        rc = download_status_event(m, data_of<valt_vorn_dalocl_download_status_event>(message));
    } else {
        VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, "%s: invalid event manager event %u", function,
                      static_cast<unsigned>(event));
        // A blocking caller needs an answer here too; result is null for messages nobody waits on.
        if (message->result != nullptr)
            *message->result = VALT_ERR_FAILURE;
        return VALT_ERR_FAILURE;
    }
    if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: %s failed", function, work);
    /* the registration answers its own result; the others their handler's */
    if (message->result != nullptr && event != VORN_CORE_DOWNLOAD_EVENT_REGISTER_FILE)
        *message->result = rc == 0 ? 0 : VALT_ERR_FAILURE;
    // The frame sees only success or VALT_ERR_FAILURE, whatever code the work returned.
    return rc == 0 ? 0 : VALT_ERR_FAILURE;
}

/* ---- entry points ----------------------------------------------------------------------------- */

/* Sends to the started manager: asynchronous without result, else blocking. */
int send(uint32_t event, const void *data, uint32_t length, int32_t *result, const char *function)
{
    manager *m = started_manager();
    if (m == nullptr)
        return VALT_ERR_STATE;
    return vorn_core_common_send_request(&m->header, event, data, length, result, function);
}

// The descriptor hands this table to the frame. The initialisers are positional, so their order
// has to follow the members of vorn_core_download_services.
const vorn_core_download_services services = {
    valt_vorn_core_download_schedule_target,
    valt_vorn_core_download_register_ftp_file,
    valt_vorn_core_download_check_target_is_due,
};

} // namespace

namespace vorn_core_download {

// Declared in the manager's header, and so kept out of the unnamed namespace. The log line keeps
// the code of the failed post, while the caller gets VALT_ERR_FAILURE for each kind of failure.
int post(manager *m, uint32_t event, const char *function)
{
    const int rc = vorn_core_common_post_event(&m->header, event);
    if (rc == 0)
        return 0;
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not post message 0x%x", function, static_cast<unsigned>(event));
    return VALT_ERR_FAILURE;
}

} // namespace vorn_core_download

// Ties the manager to the frame. The initialisers are positional, and the connection and the timer
// are given as offsets into the record, which the frame can apply to the record whose size stands
// above. The life cycle's first slot is null because this manager has no step there; the others
// are init, start, reset and release.
const vorn_core_manager_descriptor vorn_core_download_descriptor = {
    VORN_CORE_MANAGER_DOWNLOAD,
    "download",
    sizeof(manager),
    handle_message,
    {nullptr, init, start, reset, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(manager, connection),
    {"download_manager_timer", offsetof(manager, timer), VORN_CORE_DOWNLOAD_TIMER_PERIOD_MS,
     VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, timer_expiry},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(download, vorn_core_download_descriptor)

int valt_vorn_core_download_schedule_target(const vorn_core_target_id *target, const file_identifier *file,
                                            uint8_t force_reboot, const vorn_core_timestamp *scheduled)
{
    // Tested before the pointers, so a manager that is not started answers VALT_ERR_STATE even to
    // null arguments. send() looks the manager up again for its own use.
    if (started_manager() == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr || file == nullptr)
        return VALT_ERR_NULL;
    vorn_core_download_schedule_request request;
    // The request travels as plain bytes of its full size, so the padding and an unset timestamp
    // are zeroed too.
    std::memset(&request, 0, sizeof request);
    request.file = *file;
    request.target = *target;
    request.force_reboot = force_reboot;
    // A null time is carried as a flag, with the timestamp left zero, so the receiver has to test
    // no_scheduled_time before it reads the timestamp.
    request.no_scheduled_time = scheduled == nullptr ? 1 : 0;
    if (scheduled != nullptr)
        request.scheduled_timestamp = *scheduled;
    // Without a result pointer this does not wait: 0 means that the request was sent, not that the
    // target was added. A later failure of add_target() appears only in the log.
    return send(VORN_CORE_DOWNLOAD_EVENT_ADD_TARGET, &request, sizeof request, nullptr,
                "valt_vorn_core_download_schedule_target");
}

int valt_vorn_core_download_register_ftp_file(const vorn_core_download_ftp_file *file)
{
    if (started_manager() == nullptr)
        return VALT_ERR_STATE;
    if (file == nullptr)
        return VALT_ERR_NULL;
    // Starts as a failure, so an answer that was never written cannot read as success.
    int32_t result = VALT_ERR_FAILURE;
    const int rc = send(VORN_CORE_DOWNLOAD_EVENT_REGISTER_FILE, file, sizeof *file, &result,
                        "valt_vorn_core_download_register_ftp_file");
    // An error in sending comes first; otherwise the caller gets the registration's own code, for
    // example -511 for an unknown extension.
    return rc != 0 ? rc : result;
}

int valt_vorn_core_download_check_target_is_due(void)
{
    const int rc = send(VORN_CORE_DOWNLOAD_EVENT_CHECK_DUE, nullptr, 0, nullptr, "valt_vorn_core_download_check_target_is_due");
    // Success and VALT_ERR_STATE pass unchanged, and other sending errors become VALT_ERR_FAILURE.
    // The outcome of the check itself is not reported.
    return rc == 0 || rc == VALT_ERR_STATE ? rc : VALT_ERR_FAILURE;
}
