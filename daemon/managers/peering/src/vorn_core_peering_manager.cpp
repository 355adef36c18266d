/* The peering manager on the manager frame: its record, life cycle, message
 * handler, the stored peerings, the one-pending update chain and the entry
 * points other managers call. */
#include "vorn_core_peering_manager.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "valt_vorn_core_database_peering.h"
#include "vorn_core_device_link.h"
#include "vorn_core_pending.h"
#include "vorn_core_peering_services.h"
#include "vorn_core_target.h"

namespace {

// The timer, a changed address and the update chain all schedule through schedule_update, which
// passes this one name beside the caller's own.
const char *const schedule_function = "vorn_core_peering_schedule_update_client_peering";

/* A peering as event 2 carries it. */
struct peering_pair {
    // Type 0 here and type 1 in host; the entry point checks both before it builds the pair, and
    // the handler does not check them again.
    vorn_core_target_id client;
    vorn_core_target_id host;
};

// Null unless the manager is started, which the entry points turn into VALT_ERR_STATE.
vorn_core_peering_manager *started_manager()
{
    return vorn_core_frame_get_started<vorn_core_peering_manager>(VORN_CORE_MANAGER_PEERING);
}

/* ---- life cycle ------------------------------------------------------------------------------- */

/* The event manager's notice of a changed address, on its thread: only copied into a message. */
int address_callback(void *key, int32_t source_manager_id, uint32_t event, const void *data, uint32_t data_length)
{
    // The key is the manager record that start registered, read here as its header. That holds
    // only while the header is the first member of the record.
    auto *header = static_cast<vorn_core_manager *>(key);
    const int rc =
        vorn_core_common_callback_handler(header, source_manager_id, header->message_bit, event, data, data_length);
    if (rc != 0)
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_peering_callback_handler: vorn_core_common_callback_handler failed");
    return rc;
}

// Makes only the mutex of the pending update. The database connection and the timer are described
// to the frame in the descriptor, and the device handle is opened in start.
int init(void *record)
{
    auto *manager = static_cast<vorn_core_peering_manager *>(record);
    return vorn_core_device_link_create_mutex(&manager->schedule_mutex, "schedule_update_peering_mutex",
                                              "valt_vorn_core_peering_init");
}

// Registers for address changes first and opens the device link last. If opening the link fails,
// follows_addresses is already set, so reset still knows that there is a registration to take
// back.
int start(void *record)
{
    const char *const function = "valt_vorn_core_peering_start";
    auto *manager = static_cast<vorn_core_peering_manager *>(record);
    const int rc = vorn_core_frame_register_callback(VORN_CORE_MANAGER_EVENT, address_callback, manager,
                                                     VORN_CORE_PEERING_EVENT_TARGET_IP_ADDRESS_CHANGED);
    // Set only after a successful registration. Without an event manager the start still succeeds,
    // and unwritten peerings then wait for the timer.
    if (rc == 0)
        manager->follows_addresses = 1;
    else if (rc == VALT_ERR_STATE) /* a daemon without an event manager learns of no address change */
        VORN_CORE_LOG(VALT_LOG_INFO, rc, "%s: no event manager, host address changes are not followed", function);
    else
        return vorn_core_frame_step_failed(VORN_CORE_MANAGER_PEERING, function, "valt_vorn_core_event_register_callback",
                                           rc);
    return vorn_core_device_link_open(VORN_CORE_MANAGER_PEERING, function, &manager->handle);
}

/* First step of reset: the event manager outlives this record and must no longer call into it. */
int reset(void *record)
{
    auto *manager = static_cast<vorn_core_peering_manager *>(record);
    // The flag tells whether start registered the callback; a manager that found no event manager
    // has nothing to take back.
    return vorn_core_frame_take_back_callback(VORN_CORE_MANAGER_EVENT, address_callback, manager,
                                              &manager->follows_addresses, "valt_vorn_core_peering_reset",
                                              "valt_vorn_core_event_register_callback");
}

/* After the thread has stopped: nothing uses the handle or the flag any more. */
int release(void *record)
{
    auto *manager = static_cast<vorn_core_peering_manager *>(record);
    // Gives back the device handle opened by start and the mutex made by init.
    return vorn_core_device_link_release("valt_vorn_core_peering_reset", &manager->handle, &manager->schedule_mutex);
}

/* ---- the work of the messages ----------------------------------------------------------------- */

/* Event 1.  The peer found stays in *peer also when its device is not available. */
int32_t get_client_peer(vorn_core_peering_manager *manager, const vorn_core_target_id *target,
                        vorn_core_target_id *peer)
{
    const char *const function = "vorn_core_peering_get_client_peer";
    vorn_core_target_id found;
    std::memset(&found, 0, sizeof found);
    // No peering is an ordinary answer and passes through as -510 without a log line; any other
    // error is logged and becomes -500.
    int rc = valt_vorn_core_database_get_client_peer(manager->connection, target, &found);
    if (rc == VALT_ERR_NOT_FOUND)
        return VALT_ERR_NOT_FOUND;
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_client_peer failed", function);
        return VALT_ERR_FAILURE;
    }
    char address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = valt_vorn_core_database_get_target_ip_address(manager->connection, &found, address, host_name);
    // A missing address does not return yet, because the peer found must first be handed to the
    // caller. Only a real database error leaves *peer untouched.
    if (rc != 0 && rc != VALT_ERR_NOT_FOUND) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_ip_address failed", function);
        return VALT_ERR_FAILURE;
    }
    if (peer != nullptr)
        *peer = found;
    // Without an address there is no URL to ask, so the peer counts as not available.
    if (rc == VALT_ERR_NOT_FOUND)
        return VALT_ERR_NOT_FOUND;
    char url[VORN_CORE_TARGET_URL_SIZE];
    snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
    valt_vorn_dalocl_session_state_params state;
    std::memset(&state, 0, sizeof state);
    // A device that does not answer is treated like one in a session: the caller gets -510 and
    // only the log shows the difference.
    rc = valt_vorn_dalocl_rpc_get_session_state(manager->handle, url, &state);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_dalocl_rpc_get_session_state failed. Continuing..",
                      function);
        return VALT_ERR_NOT_FOUND;
    }
    // A stored peer whose device reports a session gives -510 with *peer filled in; the same peer
    // without a session gives 0.
    return state.connected ? VALT_ERR_NOT_FOUND : 0;
}

/* Event 2. */
int32_t set_client_peering(vorn_core_peering_manager *manager, const peering_pair *pair)
{
    // Whatever code the database gives, the caller sees only -500; the cause is in the log line.
    const int rc = valt_vorn_core_database_set_client_peering(manager->connection, &pair->client, &pair->host);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "vorn_core_peering_set_client_peering: valt_vorn_core_database_set_client_peering failed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Event 4. */
int32_t delete_client_peering(vorn_core_peering_manager *manager, const vorn_core_target_id *client)
{
    const int rc = valt_vorn_core_database_delete_client_peering(manager->connection, client);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc,
                      "vorn_core_peering_delete_client_peering: valt_vorn_core_database_delete_client_peering failed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

// Queues event 16 unless one is already pending. The flag behind this is guarded by schedule_mutex
// and freed again by update_client_peering, so a burst of address changes leads to one update and
// not to one for each change.
int schedule_update(vorn_core_peering_manager *manager, const char *function)
{
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex,
                                          VORN_CORE_PEERING_EVENT_UPDATE_CLIENT_PEERING, schedule_function, function);
}

/* Event 16: the flag is free again; the write of the next peering is queued before the next
 * update, so that the update sees what the write recorded. */
int update_client_peering(vorn_core_peering_manager *manager)
{
    const char *const function = "vorn_core_peering_update_client_peering";
    // The flag must be freed before anything else. Were it still held on one of the early returns
    // below, no later tick or address change could queue an update again. Freed this early, it
    // also lets a request that arrives during the query queue a fresh update.
    if (vorn_core_pending_release(manager->schedule_mutex, function) != 0)
        return VALT_ERR_FAILURE;
    vorn_core_target_id client;
    std::memset(&client, 0, sizeof client);
    // Takes one peering per update. When none is left the chain ends here, until a tick or an
    // address change starts it again.
    int rc = valt_vorn_core_database_get_client_peer_oldest_unwritten(manager->connection, &client);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0; /* every peering is written */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_client_peer_oldest_unwritten failed",
                      function);
        return VALT_ERR_FAILURE;
    }
    // This runs on the manager's own thread, so the write may only be queued; a blocking request
    // would wait for the very thread that has to serve it.
    if ((rc = valt_vorn_core_peering_write_client_peering(&client)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_peering_write_client_peering failed", function);
        return VALT_ERR_FAILURE;
    }
    // With peerings A and B unwritten, the queue runs write A, update, write B, update, and the
    // last update finds nothing, provided both writes were recorded. After a failure above no
    // further update is queued, and the next tick takes the work up again.
    return schedule_update(manager, function);
}

/* Event 0x2000000: only a host that moved leaves its clients pointing at an old address; its
 * peerings are written again, also those written before. */
int target_ip_address_change(vorn_core_peering_manager *manager, const vorn_core_target_id *target)
{
    const char *const function = "vorn_core_peering_target_ip_address_change";
    if (target->target_type == 0)
        return 0;
    // The peerings are marked before the update is scheduled, since the update finds its work only
    // by that mark.
    const int rc = valt_vorn_core_database_set_host_peerings_unwritten(manager->connection, target);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_host_peerings_unwritten failed", function);
        return VALT_ERR_FAILURE;
    }
    return schedule_update(manager, function);
}

/* The data of a message, when it is exactly one record of that size. */
const void *data_of(const vorn_core_message *message, size_t size)
{
    // The exact size is what makes the callers' casts valid: a shorter block would be read past
    // its end. The pointer returned points into the message and is good only as long as the
    // message is.
    if (message->data == nullptr || message->data_length != size)
        return nullptr;
    return message->data;
}

// Null for a message without data, such as a timer tick, and for data of another size.
const vorn_core_target_id *target_of(const vorn_core_message *message)
{
    return static_cast<const vorn_core_target_id *>(data_of(message, sizeof(vorn_core_target_id)));
}

/* The messages of the manager's own id.  Blocking requests answer through their result word; a
 * work that fails is named in the handler's log line. */
int handle_own_message(vorn_core_peering_manager *manager, vorn_core_message *message)
{
    const char *work = nullptr;
    int32_t result = 0;
    // Worked out for every event, though only some carry a target. The cases that need one test it
    // for null; a set request carries two ids, so it is null there and goes unused.
    const vorn_core_target_id *target = target_of(message);
    // A case sets work only once its data has passed the check. Unknown events and known ones with
    // wrong data therefore both leave it null and are refused together after the switch.
    switch (message->event) {
    case VORN_CORE_PEERING_EVENT_GET_CLIENT_PEER:
        if (target == nullptr)
            break;
        work = "vorn_core_peering_get_client_peer";
        result = get_client_peer(manager, target, static_cast<vorn_core_target_id *>(message->out));
        break;
    case VORN_CORE_PEERING_EVENT_SET_CLIENT_PEERING: {
        const auto *pair = static_cast<const peering_pair *>(data_of(message, sizeof(peering_pair)));
        if (pair == nullptr)
            break;
        work = "vorn_core_peering_set_client_peering";
        result = set_client_peering(manager, pair);
        break;
    }
    case VORN_CORE_PEERING_EVENT_DELETE_CLIENT_PEERING:
        if (target == nullptr)
            break;
        work = "vorn_core_peering_delete_client_peering";
        result = delete_client_peering(manager, target);
        break;
    case VORN_CORE_PEERING_EVENT_WRITE_CLIENT_PEERING:
        if (target == nullptr)
            break;
        work = "vorn_core_peering_write_peer_to_target";
        result = vorn_core_peering_write_peer_to_target(manager, target);
        break;
    case VORN_CORE_PEERING_EVENT_UPDATE_CLIENT_PEERING:
        work = "vorn_core_peering_update_client_peering";
        result = update_client_peering(manager);
        break;
    case VORN_CORE_PEERING_EVENT_TIMER:
        work = "vorn_core_peering_timer_expired";
        // The work name doubles as the calling function's name given to the scheduler.
        result = schedule_update(manager, work);
        break;
    default:
        break;
    }
    if (work == nullptr)
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_peering_handle_message: invalid peering manager event %lu");
    // A queued write brings no result word, so its outcome shows only in the log. A blocking
    // request gets its result before the failure check, so -500 also reaches the caller.
    if (message->result)
        *message->result = result;
    /* -510 of a peer lookup is an answer, not a failure */
    if (result == VALT_ERR_FAILURE) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "vorn_core_peering_handle_message: %s failed", work);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Its own messages, and the event manager's notices of a changed address. */
int handle_message(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **)
{
    // The owner pointer leads from the header back to the whole record. The connection parameter
    // stays unnamed, as the work uses the connection kept in the record.
    auto *manager = static_cast<vorn_core_peering_manager *>(header->owner);
    if (message->manager_id == static_cast<int32_t>(VORN_CORE_MANAGER_PEERING))
        return handle_own_message(manager, message);
    // Anything not sent under the manager's own id is taken as a notice of the event manager, the
    // one other sender the descriptor names.
    const vorn_core_target_id *target = target_of(message);
    if (message->event != VORN_CORE_PEERING_EVENT_TARGET_IP_ADDRESS_CHANGED || target == nullptr)
        return vorn_core_frame_refuse_event(message,
                                            "vorn_core_peering_handle_message: invalid event manager event %lu");
    if (target_ip_address_change(manager, target) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                      "vorn_core_peering_handle_message: vorn_core_peering_target_ip_address_change failed");
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* ---- entry points ------------------------------------------------------------------------------ */

/* A blocking request of the caller's thread: the handler's result, or why it was not sent. */
int request(vorn_core_peering_manager *manager, uint32_t event, const void *data, uint32_t length, void *out,
            const char *function)
{
    // Starts as a failure, so a request that counts as sent but was never given a result is not
    // mistaken for success.
    int32_t result = VALT_ERR_FAILURE;
    const int rc = vorn_core_common_send_request_out(&manager->header, event, data, length, out, &result, function);
    // A send error goes first. If sending worked (0) and the peer is in a session, the caller gets
    // the handler's -510.
    return rc != 0 ? rc : result;
}

/* The checks of the entry points that take one client. */
int client_manager(const vorn_core_target_id *client, vorn_core_peering_manager **manager)
{
    *manager = started_manager();
    // The order decides the code: a null client gives -503 while the manager is not started and
    // -502 once it is. The type is read only after the null check.
    if (*manager == nullptr)
        return VALT_ERR_STATE;
    if (client == nullptr)
        return VALT_ERR_NULL;
    return client->target_type == 0 ? 0 : VALT_ERR_INVALID;
}

// Filled by position, so the order must follow the struct. The delete and write entries have the
// same signature, and swapping them would compile without a word.
const vorn_core_peering_services services = {
    valt_vorn_core_peering_get_client_peer,
    valt_vorn_core_peering_set_client_peering,
    valt_vorn_core_peering_delete_client_peering,
    valt_vorn_core_peering_write_client_peering,
};

} // namespace

// Also filled by position. The offsets tell the frame where in the record the connection and the
// timer live, so both fields must stay members of vorn_core_peering_manager. Among the hooks,
// reset takes back the callback while the thread may still run, and release follows once it has
// stopped.
const vorn_core_manager_descriptor vorn_core_peering_descriptor = {
    VORN_CORE_MANAGER_PEERING,
    "peering",
    sizeof(vorn_core_peering_manager),
    handle_message,
    {nullptr, init, start, reset, release},
    nullptr,
    0,
    VORN_CORE_FRAME_CONNECTION_AT_INIT,
    offsetof(vorn_core_peering_manager, connection),
    {"peering_manager_timer", offsetof(vorn_core_peering_manager, timer), VORN_CORE_PEERING_TIMER_PERIOD_MS,
     VORN_CORE_PEERING_EVENT_TIMER, nullptr},
    VORN_CORE_FRAME_REGISTERS,
    nullptr,
    &services,
    VORN_CORE_FRAME_SENDER(VORN_CORE_MANAGER_EVENT),
};

// Supplies the common entry points, such as init, start and reset, from the descriptor; the
// peering requests below are written out by hand.
VORN_CORE_FRAME_ENTRY_POINTS(peering, vorn_core_peering_descriptor)

int valt_vorn_core_peering_get_client_peer(const vorn_core_target_id *target, vorn_core_target_id *peer)
{
    vorn_core_peering_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    // Either side of a peering may be asked about, so the target's type is not checked here,
    // unlike in the other three requests.
    if (target == nullptr || peer == nullptr)
        return VALT_ERR_NULL;
    // Blocks until the manager's thread has answered, which includes a call to the peer's device,
    // so it must not be called from that thread.
    return request(manager, VORN_CORE_PEERING_EVENT_GET_CLIENT_PEER, target, sizeof *target, peer,
                   "valt_vorn_core_peering_get_client_peer");
}

int valt_vorn_core_peering_set_client_peering(const vorn_core_target_id *client, const vorn_core_target_id *host)
{
    const char *const function = "valt_vorn_core_peering_set_client_peering";
    vorn_core_peering_manager *manager = started_manager();
    if (manager == nullptr)
        return VALT_ERR_STATE;
    if (client == nullptr || host == nullptr)
        return VALT_ERR_NULL;
    /* the database finds a target by its type too, and would pair whatever the types name */
    if (client->target_type != 0 || host->target_type != 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID,
                      "%s: a peering pairs a client (type 0) with a host (type 1), not types %d and %d", function,
                      static_cast<int>(client->target_type), static_cast<int>(host->target_type));
        return VALT_ERR_INVALID;
    }
    // A message carries one block of data, so both ids go into one record, and the handler accepts
    // it only at exactly this size.
    const peering_pair pair = {*client, *host};
    return request(manager, VORN_CORE_PEERING_EVENT_SET_CLIENT_PEERING, &pair, sizeof pair, nullptr, function);
}

int valt_vorn_core_peering_delete_client_peering(const vorn_core_target_id *client)
{
    vorn_core_peering_manager *manager = nullptr;
    const int rc = client_manager(client, &manager);
    if (rc != 0)
        return rc;
    // The client was checked on the caller's thread, so a host or a null pointer never reaches the
    // queue.
    return request(manager, VORN_CORE_PEERING_EVENT_DELETE_CLIENT_PEERING, client, sizeof *client, nullptr,
                   "valt_vorn_core_peering_delete_client_peering");
}

int valt_vorn_core_peering_write_client_peering(const vorn_core_target_id *client)
{
    vorn_core_peering_manager *manager = nullptr;
    const int rc = client_manager(client, &manager);
    if (rc != 0)
        return rc;
    // Unlike the blocking requests, this returns once the message is queued and passes no result
    // word. The handler runs later, and update_client_peering passes the address of a local
    // variable, so the allocation mode must be one under which the message keeps its own data.
    return vorn_core_common_send_request(&manager->header, VORN_CORE_PEERING_EVENT_WRITE_CLIENT_PEERING, client,
                                         sizeof *client, nullptr, "valt_vorn_core_peering_write_client_peering",
                                         vorn_core_allocation_memory_data);
}
