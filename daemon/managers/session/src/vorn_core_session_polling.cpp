/* Session polling: the tick with its delete of expired rows, the chain of
 * get-next and poll messages of a round, the poll of one target, the peer's
 * identifier from its address, and the rebuild of the sessions table. */
#include <cstring>

#include "vorn_core_event_services.h"
#include "vorn_core_pending.h"
#include "vorn_core_session.h"
#include "vorn_core_session_manager.h"

namespace {

// Polls devices for the session they report and writes the outcome to the sessions table. A timer
// tick queues a get-next message; a get-next that is offered a target queues its poll and then
// another get-next, so a round runs as a chain of messages until nothing is due or a target
// repeats. Polls and the table rebuild share read_polled_session, which asks the device for its
// session and then identifies whatever answers at the peer's address. The work uses the manager's
// one connection and device handle, and last_offered carries the round's state between messages.
const char *const schedule_function = "vorn_core_session_schedule_get_next_polling_target";

/* What a device reports of its session: whether it names a peer, the peer's identifier when the
 * device answering at the peer's address is a stored target of the other kind, and the state. */
struct polled_session {
    // The defaults are the "no session" answer: vorn_core_session_poll_target stores them
    // unchanged when the device cannot be located, so they must stay absent, ended and without a
    // known peer.
    bool present = false;
    int32_t state = VORN_CORE_SESSION_STATE_ENDED;
    bool peer_known = false;
    vorn_core_target_id peer{};
};

/* The session the device of target reports at ip_address.  0 (nothing present when the device
 * does not answer, lacks the request or names no peer); -500. */
int read_polled_session(vorn_core_session_manager *manager, const char *function, const vorn_core_target_id *target,
                        const char *ip_address, polled_session *session)
{
    valt_vorn_dalocl_connected_session_info_params info;
    int rc = vorn_core_session_get_connected_session_info(manager, function, ip_address, &info);
    // A device with no session to report counts as success with the record left at its defaults.
    // Callers must therefore test present, not just the result.
    if (rc != 0)
        return rc == VALT_ERR_NOT_FOUND ? 0 : VALT_ERR_FAILURE;
    // Set before the peer is looked up, so that a peer that cannot be identified still leaves a
    // present session with its state, only without a known peer.
    session->present = true;
    session->state = info.sleeping ? VORN_CORE_SESSION_STATE_ASLEEP : VORN_CORE_SESSION_STATE_CONNECTED;
    if (info.peer.address[0] == '\0')
        return 0; /* a peer without an address stays unknown */
    uint8_t known = 0;
    rc = vorn_core_session_get_target_id_from_ip(manager, info.peer.address, &session->peer, &known);
    // The peer not answering is no failure of the polled device. The lookup times out before it
    // writes the identifier or the known flag, so the peer stays unknown.
    if (rc == VALT_ERR_TIMEOUT)
        return 0;
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "vorn_core_session_get_target_id_from_ip");
    /* a device of the same kind at that address cannot be the other side of the session */
    session->peer_known = known && session->peer.target_type != target->target_type;
    return 0;
}

} // namespace

int vorn_core_session_get_connected_session_info(vorn_core_session_manager *manager, const char *function,
                                                 const char *ip_address,
                                                 valt_vorn_dalocl_connected_session_info_params *info)
{
    // Cleared first because callers pass an uninitialised record and the MAC test at the end must
    // read an empty string when the answer names no peer.
    std::memset(info, 0, sizeof *info);
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!vorn_core_session_device_url(function, ip_address, url))
        return VALT_ERR_FAILURE;
    const int rc = valt_vorn_dalocl_rpc_get_connected_session_info(manager->handle, url, info);
    // Both cases mean that nothing can be learned about a session, so they are folded into one
    // quiet result; other errors are logged and returned as -500.
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_SUPPORTED)
        return VALT_ERR_NOT_FOUND;
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_dalocl_rpc_get_connected_session_info");
    // The MAC decides whether a peer is named, not the address. A peer with a MAC but an empty
    // address still gives 0, and read_polled_session then leaves it unknown.
    return info->peer.mac_addr[0] != '\0' ? 0 : VALT_ERR_NOT_FOUND;
}

int vorn_core_session_get_target_id_from_ip(vorn_core_session_manager *manager, const char *address,
                                            vorn_core_target_id *target, uint8_t *known)
{
    const char *const function = "vorn_core_session_get_target_id_from_ip";
    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    *known = 0;
    int rc = valt_vorn_core_common_ip_address_to_fqdn(address, host_name);
    // An address without a name is normal: the work goes on with an empty host name, which is
    // compared and stored like any other.
    if (rc == VALT_ERR_NOT_FOUND)
        host_name[0] = '\0';
    else if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_common_ip_address_to_fqdn");
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!vorn_core_session_device_url(function, address, url))
        return VALT_ERR_FAILURE;
    valt_vorn_dalocl_identity_params identity;
    std::memset(&identity, 0, sizeof identity);
    // A timeout goes back unlogged and unconverted, here and for the next request, because
    // read_polled_session tells it apart from a real failure.
    if ((rc = valt_vorn_dalocl_rpc_get_identity(manager->handle, url, &identity)) != 0)
        return rc == VALT_ERR_TIMEOUT ? rc : vorn_core_session_failed(rc, function, "valt_vorn_dalocl_rpc_get_identity");
    valt_vorn_dalocl_provisioned_identity_params provisioned;
    std::memset(&provisioned, 0, sizeof provisioned);
    if ((rc = valt_vorn_dalocl_rpc_get_provisioned_identity(manager->handle, url, &provisioned)) != 0)
        return rc == VALT_ERR_TIMEOUT ? rc
                                      : vorn_core_session_failed(rc, function, "valt_vorn_dalocl_rpc_get_provisioned_identity");
    // Only 0 and 1 are valid, since the value becomes target_type, where 1 is a host. A device
    // type of 2, for example, ends here with -500 and the caller's target untouched.
    if (provisioned.device_type > 1) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: unexpected device type %d", function,
                      static_cast<int>(provisioned.device_type));
        return VALT_ERR_FAILURE;
    }
    // The identifier is put together from two answers: type and MAC from the provisioned identity,
    // the unique id from the plain one. That is why both requests must succeed before the database
    // is asked.
    std::memset(target, 0, sizeof *target);
    target->target_type = static_cast<int32_t>(provisioned.device_type);
    vorn_core_common_copy_text(target->mac_address, sizeof target->mac_address, provisioned.mac_addr);
    vorn_core_common_copy_text(target->unique_id_string, sizeof target->unique_id_string, identity.unique_id);
    if ((rc = valt_vorn_core_database_get_target_is_known(manager->connection, target, known)) != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_target_is_known");
    /* Only a stored target's address is kept: an address stored for a device that is no target
     * would be a row that belongs to no target. */
    if (!*known)
        return 0;
    char stored_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char stored_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    // A stored target with no address yet is not an error; the comparison below then runs against
    // buffers that started empty.
    rc = valt_vorn_core_database_get_target_ip_address(manager->connection, target, stored_address, stored_name);
    if (rc != 0 && rc != VALT_ERR_NOT_FOUND)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_target_ip_address");
    // Nothing is written or announced unless something changed. Address and name must both match:
    // the same address with "a" stored and an empty name looked up still causes a rewrite.
    if (std::strncmp(stored_address, address, VORN_CORE_TARGET_TEXT_SIZE) == 0 &&
        std::strncmp(stored_name, host_name, VORN_CORE_TARGET_TEXT_SIZE) == 0)
        return 0;
    char new_address[VORN_CORE_TARGET_TEXT_SIZE];
    vorn_core_common_copy_text(new_address, sizeof new_address, address);
    if ((rc = valt_vorn_core_database_set_target_ip_address(manager->connection, target, new_address, host_name)) != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_set_target_ip_address");
    // Announced only once the new address has been stored, so whoever is told does not learn of a
    // change that failed to be written.
    if ((rc = vorn_core_call_service(&vorn_core_event_services::target_ip_address_changed, target)) != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_event_target_ip_address_changed");
    return 0;
}

/* ---- the round ------------------------------------------------------------------------------- */

int vorn_core_session_timer_expired(vorn_core_session_manager *manager)
{
    const char *const function = "vorn_core_session_timer_expired";
    // A failed delete ends the tick here, and no get-next is queued by it.
    const int rc = valt_vorn_core_database_delete_expired_sessions(manager->connection);
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_delete_expired_sessions");
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex, VORN_CORE_SESSION_EVENT_GET_NEXT,
                                          schedule_function, function);
}

int vorn_core_session_get_next_polling_target(vorn_core_session_manager *manager)
{
    const char *const function = "vorn_core_session_get_next_polling_target";
    // This message is no longer queued, so the mutex that marks it as queued is given back before
    // anything can return. Kept any longer, it would stand in the way of the scheduling at the end
    // and of later ticks.
    if (vorn_core_pending_release(manager->schedule_mutex, function) != 0)
        return VALT_ERR_FAILURE;
    vorn_core_target_id target;
    std::memset(&target, 0, sizeof target);
    int rc = valt_vorn_core_database_get_next_session_polling_target(manager->connection, &target);
    if (rc == VALT_ERR_NOT_FOUND) {
        // Forgotten so that the next round may begin with the same target. With a single due host
        // A, one round offers A and then nothing; without this, the next round's first offer of A
        // would look like a repeat.
        manager->last_offered_set = 0;
        return 0; /* nothing is due: the round ends */
    }
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_next_session_polling_target");
    /* The database stamps the hosts it offers as polled; a target it offers again at once would
     * be offered for ever. */
    if (manager->last_offered_set && vorn_core_common_compare_target_ids(&manager->last_offered, &target)) {
        // The round ends because no further get-next is queued, and clearing the flag lets a later
        // round poll this target. Offers A, A poll A once; offers A, B, A do not stop here, as
        // only the directly preceding target is compared.
        manager->last_offered_set = 0;
        VORN_CORE_LOG(VALT_LOG_INFO, 0, "%s: target with MAC %s and type %d offered twice in a row, the round ends",
                      function, target.mac_address, target.target_type);
        return 0;
    }
    manager->last_offered = target;
    manager->last_offered_set = 1;
    // No result is asked for: this already runs on the manager's thread, which also handles the
    // poll, so waiting for the outcome would block the thread on itself.
    if ((rc = vorn_core_common_send_request(&manager->header, VORN_CORE_SESSION_EVENT_POLL, &target, sizeof target,
                                            nullptr, "vorn_core_session_schedule_poll_target",
                                            vorn_core_allocation_message)) != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_session_poll");
    return vorn_core_pending_schedule_for(&manager->header, manager->schedule_mutex, VORN_CORE_SESSION_EVENT_GET_NEXT,
                                          schedule_function, function);
}

/* ---- one target ------------------------------------------------------------------------------ */

int vorn_core_session_poll_target(vorn_core_session_manager *manager, const vorn_core_target_id *target)
{
    const char *const function = "vorn_core_session_poll_target";
    const bool host = target->target_type == 1;
    int rc = 0;
    // Stamped before the device is contacted, so a host that does not answer is recorded as polled
    // too. Clients get no stamp here.
    if (host && (rc = valt_vorn_core_database_set_session_polled_time(manager->connection, target)) != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_set_session_polled_time");
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = valt_vorn_core_common_identify_target(manager->connection, manager->handle, ip_address, target, nullptr, 0);
    // A device that cannot be found or does not answer is a valid outcome: the read below is
    // skipped and the session is stored as absent and ended.
    if (rc != 0 && rc != VALT_ERR_TIMEOUT && rc != VALT_ERR_NOT_FOUND)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_common_identify_target");
    polled_session session;
    if (rc == 0 && read_polled_session(manager, function, target, ip_address, &session) != 0)
        return VALT_ERR_FAILURE;
    const vorn_core_target_id *peer = session.present && session.peer_known ? &session.peer : nullptr;
    // The client comes first and the host second, so the polled target goes into the place of its
    // own type and the peer, or null, into the other. A connected host H with an unknown peer
    // gives (null, H, 1, connected); a silent client C gives (C, null, 0, ended).
    rc = valt_vorn_core_database_set_polled_session_state(manager->connection, host ? peer : target,
                                                          host ? target : peer, session.present ? 1 : 0,
                                                          session.state);
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_set_polled_session_state");
    return 0;
}

/* ---- the rebuild ----------------------------------------------------------------------------- */

namespace {

/* Every host that answers and names a peer gets an active row; in the caller's transaction. */
int rebuild_from_hosts(vorn_core_session_manager *manager, const char *function)
{
    // Every row is made inactive before the hosts are asked, so a session that no host confirms
    // stays inactive afterwards.
    int rc = valt_vorn_core_database_set_all_sessions_inactive(manager->connection);
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_set_all_sessions_inactive");
    vorn_core_target_id *hosts = nullptr;
    uint32_t count = 0;
    rc = valt_vorn_core_database_get_targets_by_type(manager->connection, 1, &hosts, &count);
    // With no hosts stored there is nothing to ask; returning 0 lets the caller commit the table
    // with all rows inactive.
    if (rc == VALT_ERR_NOT_FOUND)
        return 0;
    if (rc != 0)
        return vorn_core_session_failed(rc, function, "valt_vorn_core_database_get_targets_by_type");
    // The rc test stops the loop at the first failure, including one that leaves the body through
    // continue, and control still reaches the release of the list.
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
        const vorn_core_target_id *host = &hosts[i];
        char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
        // Kept apart from rc on purpose: a host that cannot be located is skipped and the rebuild
        // goes on, while a failed session read or insert ends it.
        const int found = valt_vorn_core_common_identify_target(manager->connection, manager->handle, ip_address, host,
                                                                nullptr, 0);
        if (found != 0) {
            if (found != VALT_ERR_TIMEOUT && found != VALT_ERR_NOT_FOUND)
                VORN_CORE_LOG(VALT_LOG_FAILURE, found, "%s: valt_vorn_core_common_identify_target failed, continuing",
                              function);
            continue;
        }
        polled_session polled;
        if ((rc = read_polled_session(manager, function, host, ip_address, &polled)) != 0 || !polled.present)
            continue;
        vorn_core_active_session row;
        std::memset(&row, 0, sizeof row);
        row.host_target_id = *host;
        // Copied even when the peer is not accepted, for instance a device of the host's own kind;
        // the null flag set next tells whether the identifier counts.
        row.client_target_id = polled.peer;
        row.client_target_id_is_null = polled.peer_known ? 0 : 1;
        row.active = 1;
        row.session_state = polled.state;
        // A poll yields only the current state, so the four received-event values are marked as
        // null rather than left as zeros that would pass for data.
        row.session_request_rx_is_null = row.host_session_connected_rx_is_null =
            row.client_session_connected_rx_is_null = row.close_event_rx_is_null = 1;
        if ((rc = valt_vorn_core_database_add_session(manager->connection, &row)) != 0)
            rc = vorn_core_session_failed(rc, function, "valt_vorn_core_database_add_session");
    }
    // Both the completed loop and a failed one come through here, so the list is released exactly
    // once.
    valt_rtos_mem_free(hosts);
    return rc;
}

} // namespace

int vorn_core_session_init_active_sessions_table(vorn_core_session_manager *manager)
{
    const char *const function = "vorn_core_session_init_active_sessions_table";
    // The transaction makes the rebuild all or nothing: if a host's read or insert fails, the
    // rollback also undoes the step that made all rows inactive, and the previous table stands.
    return vorn_core_session_in_transaction(manager, function, [&] { return rebuild_from_hosts(manager, function); });
}
