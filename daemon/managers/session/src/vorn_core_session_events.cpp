/* Session status events: the rows of the sessions table that a device's
 * report changes, and a client's session request, started with its peer or
 * refused. */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "vorn_core_peering_services.h"
#include "vorn_core_session.h"
#include "vorn_core_session_manager.h"

namespace {

/* The core strings sent as the reason of a refused request. */
constexpr uint32_t no_peer_address_string = 2;
constexpr uint32_t requests_refused_string = 4;

/* The sender of an event, checked. */
struct device_event {
    vorn_core_target_id device;
    const char *ip_address; /* in the event record */
};

/* ---- rows ------------------------------------------------------------------------------------ */

/* Visits every active session of the device (none is no error). */
template <typename Visit>
int for_each_session(vorn_core_session_manager *manager, const char *function, const vorn_core_target_id *device,
                     Visit &&visit)
{
    vorn_core_active_session *sessions = nullptr;
    uint32_t count = 0;
    int rc = valt_vorn_core_database_get_active_sessions(manager->connection, device, &sessions, &count);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_active_sessions");
    for (uint32_t i = 0; i < count && rc == 0; ++i)
        rc = visit(sessions[i]);
    valt_rtos_mem_free(sessions);
    return rc;
}

int write_back(vorn_core_session_manager *manager, const char *function, const vorn_core_active_session &session)
{
    const int rc = valt_vorn_core_database_set_active_session(manager->connection, &session);
    return rc == 0 ? 0 : vorn_core_session_failed(rc, function, "valt_vorn_core_database_set_active_session");
}

/* The session ends: inactive, state ended, closed now with the status by the side that reported it. */
void end_session(vorn_core_active_session &session, const vorn_core_timestamp &now, uint32_t status, int32_t closer)
{
    session.active = 0;
    session.session_state = VORN_CORE_SESSION_STATE_ENDED;
    session.close_event_rx = now;
    session.close_event_rx_is_null = 0;
    session.close_event_status = static_cast<int32_t>(status);
    session.close_event_originator = closer;
}

/* The one time a new row carries. */
enum class stamp { request, host_connected, client_connected };

/* Adds an active row between host and client (either may be absent) in the state, stamped now. */
int add_session(vorn_core_session_manager *manager, const char *function, const vorn_core_target_id *host,
                const vorn_core_target_id *client, int32_t state, stamp which, const vorn_core_timestamp &now)
{
    vorn_core_active_session session;
    std::memset(&session, 0, sizeof session);
    if (host)
        session.host_target_id = *host;
    session.host_target_id_is_null = host ? 0 : 1;
    if (client)
        session.client_target_id = *client;
    session.client_target_id_is_null = client ? 0 : 1;
    session.active = 1;
    session.session_state = state;
    session.session_request_rx_is_null = session.host_session_connected_rx_is_null =
        session.client_session_connected_rx_is_null = session.close_event_rx_is_null = 1;
    const struct {
        vorn_core_timestamp vorn_core_active_session::*time;
        uint8_t vorn_core_active_session::*is_null;
    } stamps[] = {
        {&vorn_core_active_session::session_request_rx, &vorn_core_active_session::session_request_rx_is_null},
        {&vorn_core_active_session::host_session_connected_rx,
         &vorn_core_active_session::host_session_connected_rx_is_null},
        {&vorn_core_active_session::client_session_connected_rx,
         &vorn_core_active_session::client_session_connected_rx_is_null},
    };
    const auto &chosen = stamps[static_cast<int>(which)];
    session.*chosen.time = now;
    session.*chosen.is_null = 0;
    const int rc = valt_vorn_core_database_add_session(manager->connection, &session);
    return rc == 0 ? 0 : vorn_core_session_failed(rc, function, "valt_vorn_core_database_add_session");
}

bool same_target(const vorn_core_target_id &side, uint8_t side_is_null, const vorn_core_target_id *peer)
{
    return peer && !side_is_null && vorn_core_common_compare_target_ids(&side, peer);
}

/* ---- the peer a device names ------------------------------------------------------------------- */

/* The peer in the device's connected-session information, of the given type, into *peer: null
 * when the device does not answer, lacks the request or names no peer.  The report carries only
 * the peer's address and MAC address; the device answering at that address, when it has that MAC
 * address and type, gives the whole identifier, unique id included (so that the peer matches the
 * rows of the stored target).  Otherwise the identifier has the MAC address and no unique id. */
int reported_peer(vorn_core_session_manager *manager, const char *function, const char *ip_address, int32_t type,
                  vorn_core_target_id *storage, const vorn_core_target_id **peer)
{
    *peer = nullptr;
    valt_vorn_dalocl_connected_session_info_params info;
    const int rc = vorn_core_session_get_connected_session_info(manager, function, ip_address, &info);
    if (rc != 0)
        return rc == VALT_ERR_NOT_FOUND ? 0 : VALT_ERR_FAILURE;
    std::memset(storage, 0, sizeof *storage);
    storage->target_type = type;
    vorn_core_common_copy_text(storage->mac_address, sizeof storage->mac_address, info.peer.mac_addr);
    *peer = storage;
    vorn_core_target_id found;
    uint8_t known = 0;
    if (info.peer.address[0] == '\0' ||
        vorn_core_session_get_target_id_from_ip(manager, info.peer.address, &found, &known) != 0)
        return 0;
    if (found.target_type == type && strncasecmp(found.mac_address, info.peer.mac_addr, sizeof info.peer.mac_addr) == 0)
        *storage = found;
    return 0;
}

/* ---- the status handlers --------------------------------------------------------------------- */

/* What a report of the end of a session does to one row: nothing, inactive, or ended. */
enum class action { untouched, inactive, ended };
struct side_rule {
    action requested; /* a row still in state requested */
    action other;     /* a row in any other state */
    int32_t closer;   /* the close target type of the rows it ends */
};
struct close_rule {
    uint32_t status;
    side_rule client, host; /* by the sender's type */
};
const close_rule close_rules[] = {
    {1, {action::ended, action::inactive, 0}, {action::ended, action::inactive, 0}},      /* user cancel */
    {3, {action::inactive, action::ended, 0}, {action::untouched, action::ended, 1}},     /* disconnected */
    {4, {action::ended, action::inactive, 0}, {action::untouched, action::inactive, 1}},  /* refusal */
    {5, {action::ended, action::inactive, 0}, {action::ended, action::inactive, 0}},      /* peer busy */
    {6, {action::ended, action::inactive, 0}, {action::ended, action::inactive, 0}},      /* peer unreachable */
    {7, {action::inactive, action::ended, 0}, {action::untouched, action::ended, 1}},     /* lost */
};

int close_sessions(vorn_core_session_manager *manager, const char *function, const close_rule &rule,
                   const device_event &event)
{
    const side_rule &side = event.device.target_type == 1 ? rule.host : rule.client;
    return vorn_core_session_in_transaction_at_now(manager, function, [&](const vorn_core_timestamp &now) {
        return for_each_session(manager, function, &event.device, [&](vorn_core_active_session &session) {
            const action act = session.session_state == VORN_CORE_SESSION_STATE_REQUESTED ? side.requested
                                                                                            : side.other;
            if (act == action::untouched)
                return 0;
            if (act == action::ended)
                end_session(session, now, rule.status, side.closer);
            session.active = 0;
            return write_back(manager, function, session);
        });
    });
}

/* Code 2 from a client: its rows with the reported host are connected (once), the others end. */
int connected_client(vorn_core_session_manager *manager, const char *function, const vorn_core_target_id *device,
                     const vorn_core_target_id *peer, const vorn_core_timestamp &now)
{
    bool matched = false;
    int rc = for_each_session(manager, function, device, [&](vorn_core_active_session &session) {
        if (!same_target(session.host_target_id, session.host_target_id_is_null, peer)) {
            session.active = 0;
        } else if (session.session_state == VORN_CORE_SESSION_STATE_REQUESTED) {
            session.session_state = VORN_CORE_SESSION_STATE_CONNECTED;
            session.client_session_connected_rx = now;
            session.client_session_connected_rx_is_null = 0;
            matched = true;
        } else if (session.client_session_connected_rx_is_null) {
            session.client_session_connected_rx = now;
            session.client_session_connected_rx_is_null = 0;
            matched = true;
        } else {
            session.active = 0;
        }
        return write_back(manager, function, session);
    });
    if (rc != 0 || matched)
        return rc;
    return add_session(manager, function, peer, device, VORN_CORE_SESSION_STATE_CONNECTED, stamp::client_connected,
                       now);
}

/* Code 2 from a host: its requested row with the reported client is connected; other clients'
 * requested rows stay; every other row ends. */
int connected_host(vorn_core_session_manager *manager, const char *function, const vorn_core_target_id *device,
                   const vorn_core_target_id *peer, const vorn_core_timestamp &now)
{
    bool matched = false;
    int rc = for_each_session(manager, function, device, [&](vorn_core_active_session &session) {
        if (same_target(session.client_target_id, session.client_target_id_is_null, peer)) {
            if (session.session_state == VORN_CORE_SESSION_STATE_REQUESTED)
                session.session_state = VORN_CORE_SESSION_STATE_CONNECTED;
            session.host_session_connected_rx = now;
            session.host_session_connected_rx_is_null = 0;
            matched = true;
        } else if (peer && !session.client_target_id_is_null &&
                   session.session_state == VORN_CORE_SESSION_STATE_REQUESTED) {
            return 0; /* another client's request */
        } else {
            session.active = 0;
        }
        return write_back(manager, function, session);
    });
    if (rc != 0 || matched)
        return rc;
    return add_session(manager, function, device, peer, VORN_CORE_SESSION_STATE_CONNECTED, stamp::host_connected,
                       now);
}

int connected(vorn_core_session_manager *manager, const char *function, const device_event &event)
{
    const bool host = event.device.target_type == 1;
    vorn_core_target_id storage;
    const vorn_core_target_id *peer = nullptr;
    if (reported_peer(manager, function, event.ip_address, host ? 0 : 1, &storage, &peer) != 0)
        return VALT_ERR_FAILURE;
    return vorn_core_session_in_transaction_at_now(manager, function, [&](const vorn_core_timestamp &now) {
        const int rc = host ? connected_host(manager, function, &event.device, peer, now)
                            : connected_client(manager, function, &event.device, peer, now);
        if (rc != 0)
            return vorn_core_session_failed(rc, function,
                                            host ? "vorn_core_session_dalo_session_connected_host"
                                                 : "vorn_core_session_dalo_session_connected_client");
        return 0;
    });
}

/* Codes 8 and 9: the row with the reported host moves from one state to the other; a row already
 * in the new state or still requested, or with another host, ends. */
int sleep_or_wake(vorn_core_session_manager *manager, const char *function, const device_event &event, int32_t from,
                  int32_t to)
{
    vorn_core_target_id storage;
    const vorn_core_target_id *peer = nullptr;
    if (reported_peer(manager, function, event.ip_address, 1, &storage, &peer) != 0)
        return VALT_ERR_FAILURE;
    return vorn_core_session_in_transaction(manager, function, [&] {
        return for_each_session(manager, function, &event.device, [&](vorn_core_active_session &session) {
            if (!same_target(session.host_target_id, session.host_target_id_is_null, peer))
                session.active = 0;
            else if (session.session_state == from)
                session.session_state = to;
            else if (session.session_state == VORN_CORE_SESSION_STATE_REQUESTED || session.session_state == to)
                session.active = 0;
            return write_back(manager, function, session);
        });
    });
}

/* ---- the session request --------------------------------------------------------------------- */

/* Tells the device why its session does not start.  The failures are logged by the formats of
 * the function's name string_failure and stop_failure. */
int send_stop_session(vorn_core_session_manager *manager, const char *function, const device_event &event,
                      const char *url, uint32_t string_id, const char *string_failure, const char *stop_failure)
{
    char reason[VORN_CORE_TARGET_TEXT_SIZE] = {};
    int rc = valt_vorn_core_common_get_core_string_for_target(manager->connection, &event.device, string_id, reason);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, string_failure, function);
        return VALT_ERR_FAILURE;
    }
    auto *stop = static_cast<valt_vorn_dalocl_stop_session_params *>(
        valt_rtos_mem_alloc(sizeof(valt_vorn_dalocl_stop_session_params)));
    if (stop == nullptr) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_NO_MEMORY, "vorn_core_session_dalo_send_stop_session: could not "
                                                            "allocate stop_session");
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, stop_failure, function);
        return VALT_ERR_FAILURE;
    }
    std::memset(stop, 0, sizeof *stop);
    vorn_core_common_copy_text(stop->reason, sizeof stop->reason, reason);
    rc = valt_vorn_dalocl_rpc_set_stop_session(manager->handle, url, stop);
    valt_rtos_mem_free(stop);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "vorn_core_session_dalo_send_stop_session: "
                                            "valt_vorn_dalocl_rpc_set_stop_session failed");
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, stop_failure, function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* Code 0.  The request is answered by starting the session with the peer the peering names, at
 * its stored address, also when that host is in a session now (the device decides); refused
 * when requests are not accepted (nothing stored) or the peer has no address (recorded). */
int request(vorn_core_session_manager *manager, const char *function, const device_event &event)
{
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!vorn_core_session_device_url(function, event.ip_address, url))
        return VALT_ERR_FAILURE;
    if (manager->settings.accept_session_requests == 0)
        return send_stop_session(manager, function, event, url, requests_refused_string,
                                 "%s: valt_vorn_core_common_get_core_string_for_target failed (3)",
                                 "%s: vorn_core_session_dalo_send_stop_session failed (2)");
    vorn_core_target_id peer;
    std::memset(&peer, 0, sizeof peer);
    int rc = vorn_core_call_service(&vorn_core_peering_services::get_client_peer, &event.device, &peer);
    if (rc != 0 && rc != VALT_ERR_NOT_FOUND)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_peering_get_client_peer");
    const bool has_peer = peer.mac_address[0] != '\0';
    char peer_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char peer_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = has_peer ? valt_vorn_core_database_get_target_ip_address(manager->connection, &peer, peer_address, peer_name)
                  : VALT_ERR_NOT_FOUND;
    if (rc == 0 && peer_address[0] == '\0')
        rc = VALT_ERR_NOT_FOUND;
    if (rc == VALT_ERR_NOT_FOUND) {
        if (send_stop_session(manager, function, event, url, no_peer_address_string,
                              "%s: valt_vorn_core_common_get_core_string_for_target failed (2)",
                              "%s: vorn_core_session_dalo_send_stop_session failed") != 0)
            return VALT_ERR_FAILURE;
    } else if (rc != 0) {
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_target_ip_address");
    } else {
        valt_vorn_dalocl_start_session_params start;
        std::memset(&start, 0, sizeof start);
        vorn_core_common_copy_text(start.peer.address, sizeof start.peer.address, peer_address);
        vorn_core_common_copy_text(start.peer.mac_addr, sizeof start.peer.mac_addr, peer.mac_address);
        start.enable_audio = 1;
        start.enable_dual_monitor = 1;
        start.type = 0; /* tamsuSession */
        if ((rc = valt_vorn_dalocl_rpc_set_start_session(manager->handle, url, &start)) != 0)
            return vorn_core_session_failed(rc, function, "valt_vorn_dalocl_rpc_set_start_session");
    }
    return vorn_core_session_in_transaction_at_now(manager, function, [&](const vorn_core_timestamp &now) {
        if (for_each_session(manager, function, &event.device, [&](vorn_core_active_session &session) {
                session.active = 0;
                return write_back(manager, function, session);
            }) != 0)
            return VALT_ERR_FAILURE;
        return add_session(manager, function, has_peer ? &peer : nullptr, &event.device,
                           VORN_CORE_SESSION_STATE_REQUESTED, stamp::request, now);
    });
}

/* ---- dispatch by status ---------------------------------------------------------------------- */

const char *const handler_names[] = {"request",          "user_cancel", "connected", "disconnected", "refusal",
                                     "peer_busy",        "peer_unreachable", "lost", "sleep",        "wake"};
constexpr uint32_t status_count = sizeof handler_names / sizeof handler_names[0];

/* Whether a handler asks the device (or answers it) at the event's address. */
bool uses_address(uint32_t status)
{
    return status == 0 || status == 2 || status == 8 || status == 9;
}

int run_handler(vorn_core_session_manager *manager, const char *function, uint32_t status, const device_event &event)
{
    switch (status) {
    case 0:
        return request(manager, function, event);
    case 2:
        return connected(manager, function, event);
    case 8:
        return sleep_or_wake(manager, function, event, VORN_CORE_SESSION_STATE_CONNECTED, VORN_CORE_SESSION_STATE_ASLEEP);
    case 9:
        return sleep_or_wake(manager, function, event, VORN_CORE_SESSION_STATE_ASLEEP, VORN_CORE_SESSION_STATE_CONNECTED);
    default:
        for (const close_rule &rule : close_rules)
            if (rule.status == status)
                return close_sessions(manager, function, rule, event);
        return 0;
    }
}

/* A text of the event head that ends within its room and has at most limit characters. */
bool fits(const char *text, size_t room, size_t limit)
{
    const size_t length = strnlen(text, room);
    return length < room && length <= limit;
}

} // namespace

int vorn_core_session_process_dalo_session_status_event(vorn_core_session_manager *manager,
                                                        const vorn_core_message *message)
{
    const char *const function = "vorn_core_session_process_dalo_session_status_event";
    valt_vorn_dalocl_session_status_event record;
    if (message->data == nullptr || message->data_length != sizeof record) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid event data of %u bytes", function,
                      message->data_length);
        return VALT_ERR_FAILURE;
    }
    std::memcpy(&record, message->data, sizeof record);
    const valt_vorn_dalocl_event_endpoint &head = record.endpoint;
    device_event event;
    std::memset(&event.device, 0, sizeof event.device);
    if (head.device_type > 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid device_type %d", function,
                      static_cast<int>(head.device_type));
        return VALT_ERR_FAILURE;
    }
    /* A MAC address that does not fit the identifier, or none, names no target. */
    if (!fits(head.mac_addr, sizeof head.mac_addr, sizeof event.device.mac_address - 1) || head.mac_addr[0] == '\0' ||
        !fits(head.unique_id, sizeof head.unique_id, sizeof event.device.unique_id_string - 1)) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: invalid device identifier in the event", function);
        return VALT_ERR_FAILURE;
    }
    event.device.target_type = static_cast<int32_t>(head.device_type);
    vorn_core_common_copy_text(event.device.mac_address, sizeof event.device.mac_address, head.mac_addr);
    vorn_core_common_copy_text(event.device.unique_id_string, sizeof event.device.unique_id_string, head.unique_id);
    event.ip_address = head.ip_address;
    VORN_CORE_LOG(VALT_LOG_DEBUG, 0, "%s: handling event from target with MAC %s and type %d", function,
                  event.device.mac_address, event.device.target_type);
    if (record.status >= status_count)
        return 0; /* inventory changes and other reports change no session */
    if (uses_address(record.status) &&
        (!fits(head.ip_address, sizeof head.ip_address, sizeof head.ip_address - 1) || head.ip_address[0] == '\0')) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: event without the device's IP address", function);
        return VALT_ERR_FAILURE;
    }
    char handler[64];
    snprintf(handler, sizeof handler, "vorn_core_session_dalo_session_%s", handler_names[record.status]);
    if (run_handler(manager, handler, record.status, event) != 0)
        return vorn_core_session_failed(VALT_ERR_FAILURE, function, handler);
    return 0;
}
