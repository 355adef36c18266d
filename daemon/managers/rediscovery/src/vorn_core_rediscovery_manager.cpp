/* The rediscovery manager on the manager frame: its record, configuration
 * section, life cycle, message handler, the one-pending scheduling of its
 * passes and the entry points other code calls. */
#include "vorn_core_rediscovery.h"

#include <cstddef>
#include <cstring>

#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_device_link.h"
#include "vorn_core_frame.h"
#include "vorn_core_pending.h"
#include "vorn_core_rediscovery_manager.h"
#include "vorn_core_rediscovery_population.h"
#include "vorn_core_rediscovery_services.h"
#include "vorn_core_session_services.h"

namespace {

const char *const schedule_function = "vorn_core_rediscovery_schedule_get_next_rediscover";

/* Only the database's choice of the next due target reads the two periods
 * (the schema keeps them plain decimal numbers): the names are checked here. */
const vorn_core_config_entry section_entries[] = {
    {"rediscovery_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
    {"lockdown_firmware_pending_reboot_rediscovery_period", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE,
     false},
};
/* Two rows; the same key twice passes. */
const vorn_core_config_section section =
    VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_REDISCOVERY, "Rediscovery Manager",
                             "vorn_core_rediscovery_init_get_configuration", section_entries,
                             VORN_CORE_CONFIG_LATER_WINS);

/* The manager when it is started, else null. */
vorn_core_rediscovery_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_rediscovery_manager>(VORN_CORE_MANAGER_REDISCOVERY);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

int init(void *record)
{
    auto *manager = static_cast<vorn_core_rediscovery_manager *>(record);
    return vorn_core_device_link_create_mutex(&manager->schedule_mutex, "schedule_get_next_rediscover_mutex",
                                              "valt_vorn_core_rediscovery_init");
}

int start(void *record)
{
    auto *manager = static_cast<vorn_core_rediscovery_manager *>(record);
    return vorn_core_device_link_start(VORN_CORE_MANAGER_REDISCOVERY, "valt_vorn_core_rediscovery_start",
                                       manager->connection, &manager->handle);
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_rediscovery_manager *>(record);
    return vorn_core_device_link_release("valt_vorn_core_rediscovery_reset", &manager->handle,
                                         &manager->schedule_mutex);
}

/* ---- the work of the messages ----------------------------------------------------------------- */

/* The scheduler's message that cannot be allocated is a failure as any other (-500). */
const vorn_core_allocation_wording schedule_wording = {"%s: could not allocate message",
                                                       "%s: could not allocate message data", VALT_ERR_FAILURE,
                                                       VALT_ERR_FAILURE};

int schedule_again(vorn_core_rediscovery_manager *manager, const char *function)
{
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex,
                                          VORN_CORE_REDISCOVERY_EVENT_GET_NEXT, schedule_function, function,
                                          schedule_wording);
}

/* Event 4: the flag is free again, then the next due target is queued before the next get-next,
 * so that each target's outcome is written before the database is asked for the following one. */
int get_next_rediscover_target(vorn_core_rediscovery_manager *manager)
{
    const char *const function = "vorn_core_rediscovery_get_next_rediscover_target";
    if (vorn_core_pending_release(manager->schedule_mutex, function) != 0)
        return VALT_ERR_FAILURE;
    vorn_core_target_id target;
    std::memset(&target, 0, sizeof target);
    int rc = valt_vorn_core_database_get_target_to_rediscover(manager->connection, &target);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0; /* the pass ends here */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_to_rediscover failed", function);
        return VALT_ERR_FAILURE;
    }
    if ((rc = vorn_core_common_send_request(&manager->header, VORN_CORE_REDISCOVERY_EVENT_REDISCOVER, &target,
                                            sizeof target, nullptr, function)) != 0)
        return rc;
    return schedule_again(manager, function);
}

/* Event 8. */
int request_rediscover(vorn_core_rediscovery_manager *manager, const vorn_core_target_id *target)
{
    const char *const function = "vorn_core_rediscovery_request_rediscover";
    const int rc = valt_vorn_core_database_set_target_update_requested(manager->connection, target);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_target_update_requested failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    return schedule_again(manager, function);
}

/* How an asynchronous rediscovery ends: the session manager polls the target.  A daemon without
 * a session manager has no session to poll. */
int poll_session(const vorn_core_target_id *target)
{
    if (vorn_core_find_services<vorn_core_session_services>() == nullptr)
        return 0;
    return vorn_core_call_service(&vorn_core_session_services::poll_target, target);
}

/* Event 1. */
int rediscover(vorn_core_rediscovery_manager *manager, vorn_core_message *message, const vorn_core_target_id *target)
{
    const vorn_core_rediscovery_link link = {manager->connection, manager->handle};
    return vorn_core_rediscovery_rediscover_target(&link, target, message->asynchronous ? poll_session : nullptr,
                                                   message->result);
}

/* The target a message of event 1 or 8 carries, or null when its data is not one. */
const vorn_core_target_id *target_of(const vorn_core_message *message)
{
    if (message->data == nullptr || message->data_length != sizeof(vorn_core_target_id))
        return nullptr;
    return static_cast<const vorn_core_target_id *>(message->data);
}

int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    auto *manager = static_cast<vorn_core_rediscovery_manager *>(header->owner);
    const vorn_core_target_id *target = target_of(message);
    const char *handler = nullptr;
    int rc = 0;
    switch (message->event) {
    case VORN_CORE_REDISCOVERY_EVENT_REDISCOVER:
        if (target == nullptr)
            break;
        handler = "vorn_core_rediscovery_rediscover";
        rc = rediscover(manager, message, target);
        break;
    case VORN_CORE_REDISCOVERY_EVENT_TIMER:
        handler = "vorn_core_rediscovery_timer_expired";
        rc = schedule_again(manager, handler);
        break;
    case VORN_CORE_REDISCOVERY_EVENT_GET_NEXT:
        handler = "vorn_core_rediscovery_get_next_rediscover_target";
        rc = get_next_rediscover_target(manager);
        break;
    case VORN_CORE_REDISCOVERY_EVENT_REQUEST_REDISCOVER:
        if (target == nullptr)
            break;
        handler = "vorn_core_rediscovery_request_rediscover";
        rc = request_rediscover(manager, target);
        break;
    default:
        break;
    }
    if (handler == nullptr)
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_rediscovery_handle_message: invalid discovery manager event %lu");
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_rediscovery_handle_message: %s failed", handler);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* ---- entry points ------------------------------------------------------------------------------ */

/* Events 1 (blocking, with the caller's result word) and 8 (asynchronous). */
int send_target(const vorn_core_target_id *target, uint32_t event, bool blocking)
{
    const char *const function = "valt_vorn_core_rediscovery_rediscover";
    vorn_core_rediscovery_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (target == nullptr)
        return VALT_ERR_NULL;
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request(&manager->header, event, target, sizeof *target,
                                                 blocking ? &result : nullptr, function);
    if (rc != 0)
        return rc;
    return blocking ? result : 0;
}

const vorn_core_rediscovery_services services = {
    valt_vorn_core_rediscovery_do_rediscovery,
    valt_vorn_core_rediscovery_rediscover_blocking,
    valt_vorn_core_rediscovery_rediscover,
};

} // namespace

const vorn_core_manager_descriptor vorn_core_rediscovery_descriptor = {
    VORN_CORE_MANAGER_REDISCOVERY,
    "rediscovery",
    sizeof(vorn_core_rediscovery_manager),
    handle_message,
    {nullptr, init, start, nullptr, release},
    &section,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_rediscovery_manager, connection),
    /* the discovery manager's timer name, as the system has always called it */
    {"discovery_manager_timer", offsetof(vorn_core_rediscovery_manager, timer), VORN_CORE_REDISCOVERY_TIMER_PERIOD_MS,
     VORN_CORE_REDISCOVERY_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_OWN_MESSAGES,
};

VORN_CORE_FRAME_ENTRY_POINTS(rediscovery, vorn_core_rediscovery_descriptor)

int valt_vorn_core_rediscovery_rediscover_blocking(const vorn_core_target_id *target)
{
    return send_target(target, VORN_CORE_REDISCOVERY_EVENT_REDISCOVER, true);
}

int valt_vorn_core_rediscovery_rediscover(const vorn_core_target_id *target)
{
    return send_target(target, VORN_CORE_REDISCOVERY_EVENT_REQUEST_REDISCOVER, false);
}

int valt_vorn_core_rediscovery_do_rediscovery(void)
{
    vorn_core_rediscovery_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    return schedule_again(manager, "valt_vorn_core_rediscovery_do_rediscovery");
}
