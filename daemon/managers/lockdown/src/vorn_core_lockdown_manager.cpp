/* The lockdown manager on the manager frame: its record, life cycle, the
 * download-complete registration, the tick, the message handler and the
 * entry points. */
#include "vorn_core_lockdown.h"

#include <cstddef>
#include <cstring>

#include "vorn_core_device_link.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_internal.h"
#include "vorn_core_pending.h"

namespace {

// start registers for the event under the lockdown manager's constant, and handle_message compares
// incoming download events with it. If the two constants differed, completed downloads would be
// missed or refused.
static_assert(VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE == VORN_CORE_DOWNLOAD_EVENT_COMPLETE,
              "the download manager's event of a completed download");

// Null unless the manager is started; the entry points that use it turn that into VALT_ERR_STATE.
vorn_core_lockdown_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_lockdown_manager>(VORN_CORE_MANAGER_LOCKDOWN);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

/* The download manager's callback, on its thread: a copy of the report for this manager's queue. */
int callback_handler(void *key, int32_t source_manager_id, uint32_t event, const void *data, uint32_t data_length)
{
    // The key is the record that start registered, so the registration must be withdrawn before
    // the record goes; reset does that.
    auto *manager = static_cast<vorn_core_lockdown_manager *>(key);
    // Only queues the report. The work on it happens later in handle_message, on this manager's
    // own thread, where the connection and the device handle are used.
    const int rc = vorn_core_common_callback_handler(&manager->header, source_manager_id,
                                                     manager->header.message_bit, event, data, data_length);
    if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_lockdown_callback_handler: vorn_core_common_callback_handler failed");
    return rc;
}

int init(void *record)
{
    auto *manager = static_cast<vorn_core_lockdown_manager *>(record);
    // Only the mutex is made here. The device handle is opened in start, and the database
    // connection is requested through the descriptor.
    return vorn_core_device_link_create_mutex(&manager->schedule_mutex, "schedule_lockdown_target_mutex",
                                              "valt_vorn_core_lockdown_init");
}

/* A daemon without a download manager has no download to wait for: its
 * profiles' files are then scheduled nowhere (the scheduling fails). */
int start(void *record)
{
    const char *const function = "valt_vorn_core_lockdown_start";
    auto *manager = static_cast<vorn_core_lockdown_manager *>(record);
    int rc;
    // Without this check a daemon with no download manager could fail to start, as the
    // registration would have nothing to register with.
    if (vorn_core_frame_record(VORN_CORE_MANAGER_DOWNLOAD) != nullptr) {
        rc = vorn_core_frame_register_callback(VORN_CORE_MANAGER_DOWNLOAD, callback_handler, manager,
                                               VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE);
        if (rc != 0)
            return vorn_core_frame_step_failed(VORN_CORE_MANAGER_LOCKDOWN, function,
                                               "valt_vorn_core_download_register_callback", rc);
        // Set only after the registration succeeded, and before the handle is opened. If opening
        // fails, the flag still tells reset that there is a callback to take back.
        manager->download_registered = 1;
    }
    if ((rc = valt_vorn_dalocl_open(&manager->handle)) != 0) {
        // Keeps the rule that 0 means closed, whatever the failed open left behind, so release
        // does not see a stray handle.
        manager->handle = 0;
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_LOCKDOWN, function, "valt_vorn_dalocl_open", rc);
    }
    return 0;
}

/* Before the thread stops: the download manager, reset after this one, must
 * not call into a record that is gone. */
int reset(void *record)
{
    auto *manager = static_cast<vorn_core_lockdown_manager *>(record);
    // The flag goes by address along with the same callback and key that start used; they identify
    // the registration to withdraw.
    return vorn_core_frame_take_back_callback(VORN_CORE_MANAGER_DOWNLOAD, callback_handler, manager,
                                              &manager->download_registered, "valt_vorn_core_lockdown_reset",
                                              "valt_vorn_core_download_register_callback");
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_lockdown_manager *>(record);
    // The handle and the mutex are released together, in the step after reset, because messages
    // still being worked on until the thread stops may need both.
    return vorn_core_device_link_release("valt_vorn_core_lockdown_reset", &manager->handle, &manager->schedule_mutex);
}

/* ---- the tick ------------------------------------------------------------------------------------ */

const uint32_t chain_events[] = {VORN_CORE_LOCKDOWN_EVENT_TAMSU_PROCESSOR_RESET,
                                 VORN_CORE_LOCKDOWN_EVENT_HOST_PROCESSOR_RESET,
                                 VORN_CORE_LOCKDOWN_EVENT_HOST_POWER_CONTROL, VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN};

/* Posts the messages of the reset and power chains, the first count of them in order. */
int post_chains(vorn_core_lockdown_manager *manager, size_t count, const char *function)
{
    // The order of chain_events gives count its meaning: 3 takes in the two resets and host power
    // control, 4 adds the power-downs. Adding or reordering entries changes what
    // valt_vorn_core_lockdown_reset_targets posts.
    for (size_t i = 0; i < count; ++i) {
        const int rc = vorn_core_common_post_event(&manager->header, chain_events[i]);
        if (rc != 0) {
            VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: could not post message 0x%x", function, chain_events[i]);
            // Stops at the first failure. If the second post fails, the first chain is already
            // queued and runs, while the later ones wait for another call.
            return VALT_ERR_FAILURE;
        }
    }
    return 0;
}

// The steps run in order and the first failure ends the tick. A failed keep-alive therefore posts
// no work at all, but the counters have been cleared by then.
int timer_expired(vorn_core_lockdown_manager *manager)
{
    const char *const function = "vorn_core_lockdown_timer_expired";
    /* every chain may run again, and try its rows again from the first */
    manager->lockdown_stalled = 0;
    // Rows passed over since the last tick become first in line again. With a counter left at 2,
    // the two rows that failed earlier would be skipped for good.
    std::memset(manager->passed_over, 0, sizeof manager->passed_over);
    int rc = valt_vorn_core_database_connection_keep_alive(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_connection_keep_alive failed", function);
        return VALT_ERR_FAILURE;
    }
    // Done before the lockdown message is queued, so the assignments it picks up already carry the
    // updated status.
    rc = valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(manager->connection);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "%s: valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // The called function has logged the failure under this function's name as well, so nothing
    // more is logged here. The reset and power chains are then not posted in this tick.
    if (vorn_core_lockdown_schedule_lockdown_targets(manager, function) != 0)
        return VALT_ERR_FAILURE;
    return post_chains(manager, sizeof chain_events / sizeof chain_events[0], function);
}

/* ---- the handler --------------------------------------------------------------------------------- */

int refuse(const char *format, unsigned long value, int32_t *result)
{
    // The value is an unsigned long, so each format passed in must hold exactly one %lu. Callers
    // pass 32-bit events and lengths, which are converted on the way in.
    VORN_CORE_LOG(VALT_LOG_ERROR, VALT_ERR_INVALID, format, value);
    // A sender waiting for an answer gets a failure; posted messages have no result to fill.
    if (result)
        *result = VALT_ERR_FAILURE;
    return VALT_ERR_FAILURE;
}

/* The message's data when it is one record of that type, else null. */
template <typename Data>
const Data *data_of(const vorn_core_message *message)
{
    // The exact length is required, not a minimum: a record one byte short or long is refused
    // before its fields are read. This is also why senders must pass sizeof the very same type.
    if (message->data == nullptr || message->data_length != sizeof(Data))
        return nullptr;
    return static_cast<const Data *>(message->data);
}

/* Events of this manager's own messages (source 8). */
int handle_own(vorn_core_lockdown_manager *manager, vorn_core_message *message, const char **work)
{
    // Each known event sets *work before its work runs. handle_message takes a *work that is still
    // null to mean the message was refused, so a new case must set it too.
    switch (message->event) {
    case VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN:
        *work = "vorn_core_lockdown_lockdown_target";
        return vorn_core_lockdown_lockdown_target(manager);
    case VORN_CORE_LOCKDOWN_EVENT_SET_LABEL: {
        const auto *request = data_of<vorn_core_lockdown_label_request>(message);
        // Returns before *work is set, so a label request with missing or wrongly sized data is
        // refused in the same way as an unknown event.
        if (request == nullptr)
            return VALT_ERR_INVALID;
        *work = "vorn_core_lockdown_set_target_label";
        // Starts as a failure, so the caller cannot read success unless the work stores it.
        int32_t result = VALT_ERR_FAILURE;
        const int rc = vorn_core_lockdown_set_target_label(manager, request, &result);
        // Stored whether or not the work failed, since the result tells the caller what became of
        // the label, while rc only decides whether a failure is logged.
        if (message->result)
            *message->result = result;
        return rc;
    }
    case VORN_CORE_LOCKDOWN_EVENT_TAMSU_PROCESSOR_RESET:
        *work = "vorn_core_lockdown_tamsu_processor_reset_target";
        return vorn_core_lockdown_tamsu_processor_reset_target(manager);
    case VORN_CORE_LOCKDOWN_EVENT_HOST_PROCESSOR_RESET:
        *work = "vorn_core_lockdown_host_processor_reset_target";
        return vorn_core_lockdown_host_processor_reset_target(manager);
    case VORN_CORE_LOCKDOWN_EVENT_HOST_POWER_CONTROL:
        *work = "vorn_core_lockdown_host_processor_power_control_target";
        return vorn_core_lockdown_host_processor_power_control_target(manager);
    case VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN:
        *work = "vorn_core_lockdown_power_down_target";
        /* only ever posted; a caller waiting for an answer is refused */
        if (message->result) {
            *message->result = VALT_ERR_FAILURE;
            // Returns 0 because the refusal is in the result; a nonzero code would have
            // handle_message log a failure of the power-down itself. No row is fetched and no
            // successor is posted.
            return 0;
        }
        return vorn_core_lockdown_power_down_target(manager);
    case VORN_CORE_LOCKDOWN_EVENT_TIMER:
        *work = "vorn_core_lockdown_timer_expired";
        return timer_expired(manager);
    default:
        return VALT_ERR_INVALID;
    }
}

int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    // The frame hands over only the common header; its owner pointer leads back to the full
    // record.
    auto *manager = static_cast<vorn_core_lockdown_manager *>(header->owner);
    const char *work = nullptr;
    int rc;
    switch (message->manager_id) {
    case VORN_CORE_MANAGER_LOCKDOWN:
        // Runs first and is judged afterwards through work, so both a refused message and failed
        // work return a nonzero code but are logged differently.
        rc = handle_own(manager, message, &work);
        if (work == nullptr)
            return refuse("vorn_core_lockdown_handle_message: invalid lockdown manager event %lu", message->event,
                          message->result);
        break;
    case VORN_CORE_MANAGER_DOWNLOAD: {
        if (message->event != VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE)
            return refuse("vorn_core_lockdown_handle_message: invalid download manager event %lu", message->event,
                          message->result);
        /* the download manager's own record, read only when the copy holds exactly one */
        const auto *report = data_of<vorn_core_download_complete_event>(message);
        // The length logged is 0 when there is no data at all, so the line does not show a length
        // for a missing record.
        if (report == nullptr)
            return refuse("vorn_core_lockdown_handle_message: download complete event with %lu bytes of data",
                          message->data ? message->data_length : 0, message->result);
        work = "vorn_core_lockdown_process_download_complete";
        rc = vorn_core_lockdown_process_download_complete(manager, report);
        break;
    }
    default: /* the frame refuses other senders */
        return VALT_ERR_FAILURE;
    }
    if (rc != 0) {
        // Logs the general failure code and the name of the work; the specific code belongs to the
        // lines logged where the failure arose.
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_lockdown_handle_message: %s failed", work);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* ---- entry points ------------------------------------------------------------------------------ */

const vorn_core_lockdown_services services = {
    valt_vorn_core_lockdown_lockdown_targets,
    valt_vorn_core_lockdown_reset_targets,
    valt_vorn_core_lockdown_set_target_label,
};

} // namespace

// The mutex serves as the one-pending flag, so calling this while a lockdown message is pending
// queues no second one. That lets the tick and the entry point both call it freely.
int vorn_core_lockdown_schedule_lockdown_targets(vorn_core_lockdown_manager *manager, const char *caller)
{
    const char *const function = "vorn_core_lockdown_schedule_lockdown_targets";
    // Without a caller a failure is logged once, under this function's name. With one, as from the
    // tick, a second line names the caller.
    if (caller == nullptr)
        return vorn_core_pending_schedule(&manager->header, manager->schedule_mutex, VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN,
                                          function);
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex, VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN,
                                          function, caller);
}

// The frame finds the connection and the timer through their offsets in the record, so the record
// must remain a type offsetof can be used on. The sender entry admits the download manager's
// messages, which handle_message expects besides its own.
const vorn_core_manager_descriptor vorn_core_lockdown_descriptor = {
    VORN_CORE_MANAGER_LOCKDOWN,
    "lockdown",
    sizeof(vorn_core_lockdown_manager),
    handle_message,
    {nullptr, init, start, reset, release},
    nullptr,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_lockdown_manager, connection),
    {"lockdown_manager_timer", offsetof(vorn_core_lockdown_manager, timer), VORN_CORE_LOCKDOWN_TIMER_PERIOD_MS,
     VORN_CORE_LOCKDOWN_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_SENDER(VORN_CORE_MANAGER_DOWNLOAD),
};

// Init, start and reset hand the same descriptor to the frame, which runs the functions listed
// there.
int valt_vorn_core_lockdown_init(void)
{
    return vorn_core_frame_init(&vorn_core_lockdown_descriptor, nullptr);
}

int valt_vorn_core_lockdown_start(void)
{
    return vorn_core_frame_start(&vorn_core_lockdown_descriptor);
}

int valt_vorn_core_lockdown_reset(void)
{
    return vorn_core_frame_reset(&vorn_core_lockdown_descriptor);
}

int valt_vorn_core_lockdown_lockdown_targets(void)
{
    vorn_core_lockdown_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    // Returns once the message is queued; the assignments themselves are worked on later, on the
    // manager's thread.
    return vorn_core_lockdown_schedule_lockdown_targets(manager, nullptr);
}

// Does not clear passed_over, so rows passed over since the last tick stay skipped until the next
// one. If a chain is already running, this adds a second message to it; both stop when no due row
// is left.
int valt_vorn_core_lockdown_reset_targets(void)
{
    vorn_core_lockdown_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    /* resets and host power controls; the power-downs wait for their tick */
    return post_chains(manager, 3, "valt_vorn_core_lockdown_reset_targets");
}

int valt_vorn_core_lockdown_set_target_label(const vorn_core_target_id *target, const vorn_core_target_label *label)
{
    // The state is checked before the arguments, so a null target on a stopped manager gives
    // VALT_ERR_STATE rather than VALT_ERR_NULL.
    vorn_core_lockdown_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr || label == nullptr)
        return VALT_ERR_NULL;
    vorn_core_lockdown_label_request request;
    // Clears the padding as well, so the whole sizeof request bytes handed over are defined.
    std::memset(&request, 0, sizeof request);
    request.target = *target;
    request.label = *label;
    // Holds a failure until the handler stores the real result through the pointer passed along.
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request(&manager->header, VORN_CORE_LOCKDOWN_EVENT_SET_LABEL, &request,
                                                 sizeof request, &result, "valt_vorn_core_lockdown_set_target_label");
    // A failure to get the request handled comes first; only when rc is 0 does the device's own
    // result count. An unreachable device therefore shows up here through result.
    return rc != 0 ? rc : result;
}

int valt_vorn_core_lockdown_get_state(uint32_t *state)
{
    return vorn_core_frame_get_state(VORN_CORE_MANAGER_LOCKDOWN, state);
}

// Registers a listener for this manager's events, just as start registers callback_handler with
// the download manager.
int valt_vorn_core_lockdown_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask)
{
    return vorn_core_frame_register_callback(VORN_CORE_MANAGER_LOCKDOWN, callback, key, mask);
}
