/* The session manager on the manager frame: its record, configuration
 * section, life cycle, the device callback, the message handler and the
 * entry points other code calls. */
#include "vorn_core_session.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "vorn_core_device_link.h"
#include "vorn_core_frame.h"
#include "vorn_core_session_manager.h"
#include "vorn_core_session_services.h"

namespace {

/* The database reads session_lifetime and session_polling_period itself (the expired rows'
 * delete and the choice of the next due target): only their presence is checked here. */
const vorn_core_config_entry section_entries[] = {
    {"session_lifetime", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true},
    {"session_polling_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true},
    /* all 32 bits set is refused */
    {"accept_session_requests", VORN_CORE_CONFIG_UNSIGNED, 0, 0xfffffffe,
     offsetof(vorn_core_session_settings, accept_session_requests), true},
};
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_SESSION, "Session Manager", "vorn_core_session_init_get_configuration",
                             section_entries, VORN_CORE_CONFIG_REFUSE_REPEATS);

/* The manager when it is started, else null. */
vorn_core_session_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_session_manager>(VORN_CORE_MANAGER_SESSION);
}

/* ---- the device callback ---------------------------------------------------------------------- */

/* On a connection-layer thread: the record is copied into a message to the manager's thread.
 * The handle is registered for session status events only. */
void dalocl_event_cback(void *user, uint32_t, uint32_t, uint32_t, void *record, uint32_t record_size)
{
    auto *manager = static_cast<vorn_core_session_manager *>(user);
    const int rc = vorn_core_common_callback_handler(&manager->header, VORN_CORE_MANAGER_SESSION,
                                                     VORN_CORE_COMMON_MESSAGE_BIT,
                                                     VORN_CORE_SESSION_EVENT_DEVICE_EVENT, record, record_size);
    if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "vorn_core_session_dalocl_event_cback: valt_vorn_core_common_callback_handler failed, event lost");
}

/* ---- life cycle ------------------------------------------------------------------------------- */

int init(void *record)
{
    auto *manager = static_cast<vorn_core_session_manager *>(record);
    return vorn_core_device_link_create_mutex(&manager->schedule_mutex, "schedule_get_next_poll_target_mutex",
                                              "valt_vorn_core_session_init", "%s: valt_rtos_mutex_create failed");
}

int start(void *record)
{
    const char *const function = "valt_vorn_core_session_start";
    auto *manager = static_cast<vorn_core_session_manager *>(record);
    if (vorn_core_device_link_open(VORN_CORE_MANAGER_SESSION, function, &manager->handle) != 0)
        return VALT_ERR_FAILURE;
    const int rc = valt_vorn_dalocl_register_event_cback(manager->handle, VORN_CORE_SESSION_EVENT_CLASS_MASK,
                                                         dalocl_event_cback, manager);
    if (rc != 0)
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_SESSION, function,
                                           "valt_vorn_dalocl_register_event_cback", rc);
    manager->event_callback_registered = 1;
    return 0;
}

/* First step of reset: no event is delivered once this returns (the deregistration waits for
 * one in delivery), so no callback reaches the record after it is freed. */
int reset(void *record)
{
    auto *manager = static_cast<vorn_core_session_manager *>(record);
    if (!manager->event_callback_registered)
        return 0;
    const int rc = valt_vorn_dalocl_deregister_event_cback(manager->handle);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_ERROR, rc, "valt_vorn_core_session_reset: valt_vorn_dalocl_deregister_event_cback failed");
        return VALT_ERR_FAILURE;
    }
    manager->event_callback_registered = 0;
    return 0;
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_session_manager *>(record);
    return vorn_core_device_link_release("valt_vorn_core_session_reset", &manager->handle, &manager->schedule_mutex);
}

/* ---- the message handler ---------------------------------------------------------------------- */

/* The target a message of event 8 carries, or null when its data is not one. */
const vorn_core_target_id *target_of(const vorn_core_message *message)
{
    if (message->data == nullptr || message->data_length != sizeof(vorn_core_target_id))
        return nullptr;
    return static_cast<const vorn_core_target_id *>(message->data);
}

int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    auto *manager = static_cast<vorn_core_session_manager *>(header->owner);
    const char *work = nullptr;
    int rc = 0;
    switch (message->event) {
    case VORN_CORE_SESSION_EVENT_INIT_TABLE:
        work = "vorn_core_session_init_active_sessions_table";
        rc = vorn_core_session_init_active_sessions_table(manager);
        break;
    case VORN_CORE_SESSION_EVENT_GET_NEXT:
        work = "vorn_core_session_get_next_polling_target";
        rc = vorn_core_session_get_next_polling_target(manager);
        break;
    case VORN_CORE_SESSION_EVENT_POLL: {
        const vorn_core_target_id *target = target_of(message);
        if (target == nullptr)
            break;
        work = "vorn_core_session_poll_target";
        rc = vorn_core_session_poll_target(manager, target);
        break;
    }
    case VORN_CORE_SESSION_EVENT_TIMER:
        work = "vorn_core_session_timer_expired";
        rc = vorn_core_session_timer_expired(manager);
        break;
    case VORN_CORE_SESSION_EVENT_DEVICE_EVENT:
        work = "vorn_core_session_process_dalo_session_status_event";
        rc = vorn_core_session_process_dalo_session_status_event(manager, message);
        break;
    default:
        break;
    }
    if (work == nullptr)
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_session_handle_message: invalid session manager event %lu");
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_session_handle_message: %s failed", work);
        rc = VALT_ERR_FAILURE;
    }
    /* a blocking sender (the blocking poll) learns the outcome */
    if (message->result)
        *message->result = rc;
    return rc;
}

/* ---- entry points ------------------------------------------------------------------------------ */

int send_poll(const vorn_core_target_id *target, bool blocking, const char *function)
{
    vorn_core_session_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request(&manager->header, VORN_CORE_SESSION_EVENT_POLL, target,
                                                 sizeof *target, blocking ? &result : nullptr, function);
    if (rc != 0)
        return rc;
    return blocking ? result : 0;
}

const vorn_core_session_services services = {
    valt_vorn_core_session_poll_target,
    valt_vorn_core_session_poll_target_blocking,
};

} // namespace

const vorn_core_manager_descriptor vorn_core_session_descriptor = {
    VORN_CORE_MANAGER_SESSION,
    "session",
    sizeof(vorn_core_session_manager),
    handle_message,
    {nullptr, init, start, reset, release},
    &section,
    offsetof(vorn_core_session_manager, settings),
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_session_manager, connection),
    {"session_manager_timer", offsetof(vorn_core_session_manager, timer), VORN_CORE_SESSION_TIMER_PERIOD_MS,
     VORN_CORE_SESSION_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

bool vorn_core_session_device_url(const char *function, const char *ip_address, char url[VORN_CORE_TARGET_URL_SIZE])
{
    const int n = snprintf(url, VORN_CORE_TARGET_URL_SIZE, "https://%s:%d", ip_address, VORN_CORE_TARGET_DEVICE_PORT);
    if (n > 0 && n < VORN_CORE_TARGET_URL_SIZE)
        return true;
    VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: address too long", function);
    return false;
}

VORN_CORE_FRAME_ENTRY_POINTS(session, vorn_core_session_descriptor)

int valt_vorn_core_session_poll_target_blocking(const vorn_core_target_id *target)
{
    return send_poll(target, true, "valt_vorn_core_session_poll_target_blocking");
}

int valt_vorn_core_session_poll_target(const vorn_core_target_id *target)
{
    return send_poll(target, false, "valt_vorn_core_session_poll_target");
}
