/* The rediscovery of one target, from the check that it is stored to the record of its outcome,
 * and the discovery of its session peer. */
#include <sys/socket.h>

#include "valt_vorn_core_database_autoconfig.h"
#include "valt_vorn_core_database_target_status.h"
#include "vorn_core_rediscovery_step.h"

using namespace vorn_core_rediscovery;

namespace {

// The caller may pass no result pointer, so the outcomes in this file that go through here need no
// null check of their own.
void write_result(int32_t *result, int32_t value)
{
    if (result)
        *result = value;
}

/* Records a failed rediscovery after identification failed; its own failure is only logged. */
void record_failed(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target)
{
    // Status 0 marks the failure, the same value a failed population gets. This returns nothing,
    // so a failed write cannot replace the identification error the caller is reporting.
    int rc = valt_vorn_core_database_set_target_rediscovery_status(link->connection, target, 0);
    if (rc != 0)
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc,
                                  "vorn_core_rediscovery_rediscover: valt_vorn_core_database_set_target_rediscovery_status "
                                  "failed (2)");
}

// Runs the caller's session poll if one was given. Success leaves the result untouched, while a
// failure overwrites whatever outcome was written before it.
int poll(vorn_core_rediscovery_session_poll poll_session, const vorn_core_target_id *target, int32_t *result)
{
    if (!poll_session)
        return 0;
    int rc = poll_session(target);
    if (rc == 0)
        return 0;
    VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "vorn_core_rediscovery_rediscover: valt_vorn_core_session_poll_target "
                                                    "failed");
    // Replaces an earlier timeout or not-found outcome, so result and return value agree that the
    // operation itself failed.
    write_result(result, VALT_ERR_FAILURE);
    return VALT_ERR_FAILURE;
}

} // namespace

// The return value tells whether the operation could be carried out, and result tells how the
// target fared. They differ on purpose: an unknown or unreachable target returns 0 with an error
// in result. The order is known check, identification, population, status records, session poll,
// then peer discovery.
int vorn_core_rediscovery_rediscover_target(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                            vorn_core_rediscovery_session_poll poll_session, int32_t *result)
{
    const char *const function = "vorn_core_rediscovery_rediscover";
    vorn_core_database_connection *connection = link->connection;
    uint8_t known = 0;
    int rc = valt_vorn_core_database_get_target_is_known(connection, target, &known);
    if (rc != 0) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_target_is_known failed",
                                  function);
        write_result(result, VALT_ERR_FAILURE);
        return VALT_ERR_FAILURE;
    }
    // No status is recorded here, since the store has no such target to record it for.
    if (!known) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_INFO, 0, "%s: target with type = %d and MAC = %s is unknown, cannot rediscover",
                                  function, target->target_type, target->mac_address);
        write_result(result, VALT_ERR_FAILURE);
        return 0;
    }

    // Filled by the identification below; population and peer discovery then contact the device at
    // this address.
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    rc = valt_vorn_core_common_identify_target(connection, link->handle, ip_address, target, nullptr, 1);
    // A target that does not answer or cannot be found is an expected outcome. Its code is passed
    // on in result, the failure is recorded, and the session is still polled.
    if (rc == VALT_ERR_TIMEOUT || rc == VALT_ERR_NOT_FOUND) {
        write_result(result, rc);
        record_failed(link, target);
        return poll(poll_session, target, result);
    }
    // Any other identification error ends the operation with a failure return, after the status is
    // recorded and without a session poll.
    if (rc != 0) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", function);
        record_failed(link, target);
        write_result(result, VALT_ERR_FAILURE);
        return VALT_ERR_FAILURE;
    }

    // A failed population does not return at once: it is kept in stored, so that the status
    // records and the session poll below still take place.
    const bool stored = vorn_core_rediscovery_populate_target(link, target, ip_address) == 0;
    if (!stored)
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE,
                                  "%s: vorn_core_rediscovery_populate_target failed for unique ID: %s", function,
                                  target->unique_id_string);
    // Writes 1 for stored settings and 0 for a failed population. This happens after the
    // population has finished with its own transaction, so a rollback there does not remove the
    // status.
    if ((rc = valt_vorn_core_database_set_target_rediscovery_status(connection, target, stored ? 1 : 0)) != 0) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc,
                                  "%s: valt_vorn_core_database_set_target_rediscovery_status failed (3)", function);
        write_result(result, VALT_ERR_FAILURE);
        return VALT_ERR_FAILURE;
    }
    if ((rc = valt_vorn_core_database_set_target_reautoconfig_status(connection, target)) != 0) {
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, rc,
                                  "%s: valt_vorn_core_database_set_target_reautoconfig_status failed (3)", function);
        write_result(result, VALT_ERR_FAILURE);
        return VALT_ERR_FAILURE;
    }
    // A failed poll has already written its result, and it also keeps peer discovery from running.
    if (poll(poll_session, target, result) != 0)
        return VALT_ERR_FAILURE;
    // Peer discovery is an extra: it is tried once the target's own settings are stored, and its
    // failure is logged without changing the outcome.
    if (stored && vorn_core_rediscovery_discover_peer(link, target, ip_address) != 0)
        VORN_CORE_REDISCOVERY_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: vorn_core_rediscovery_discover_peer failed",
                                  function);
    write_result(result, 0);
    return 0;
}

/* ---- the session peer ------------------------------------------------------------------------ */

namespace {

// skipped means this address gave no usable peer and another may be tried, taken ends the search
// successfully, and failed ends it with an error.
enum class candidate { skipped, taken, failed };

/* The candidate's IPv4 address and host name from the address a device reported (a number or a
 * name). */
candidate resolve(const char *function, const char *reported, char ip_address[VORN_CORE_TARGET_TEXT_SIZE],
                  char host_name[VORN_CORE_TARGET_TEXT_SIZE])
{
    if (reported[0] == '\0')
        return candidate::skipped; /* no peer: nothing to look up */
    // The storage type has room for any address family, so the family can be examined after
    // parsing.
    struct sockaddr_storage address {};
    int rc = valt_vorn_core_common_get_addr_from_str(reported, reinterpret_cast<struct sockaddr *>(&address));
    // This code is read as "not a numeric address", so the reported text is treated as a host name
    // and looked up.
    if (rc == VALT_ERR_FAILURE) {
        vorn_core_common_copy_text(host_name, VORN_CORE_TARGET_TEXT_SIZE, reported);
        rc = valt_vorn_core_common_fqdn_to_ip_address(host_name, ip_address);
        // A name that does not resolve is no error of the discovery; the next candidate may still
        // work.
        if (rc == VALT_ERR_NOT_FOUND)
            return candidate::skipped;
        if (rc != 0) {
            then(function, "valt_vorn_core_common_fqdn_to_ip_address", rc);
            return candidate::failed;
        }
        return candidate::taken;
    }
    // Other parse errors and numeric addresses that are not IPv4, such as an IPv6 one, pass over
    // the candidate without a log message.
    if (rc != 0 || address.ss_family != AF_INET)
        return candidate::skipped;
    vorn_core_common_copy_text(ip_address, VORN_CORE_TARGET_TEXT_SIZE, reported);
    rc = valt_vorn_core_common_ip_address_to_fqdn(ip_address, host_name);
    // A missing reverse name does not disqualify the peer. The host name is emptied, and the
    // candidate goes on with its address alone.
    if (rc == VALT_ERR_NOT_FOUND) {
        host_name[0] = '\0';
    } else if (rc != 0) {
        then(function, "valt_vorn_core_common_ip_address_to_fqdn", rc);
        return candidate::failed;
    }
    return candidate::taken;
}

/* Identifies the candidate peer and adds it when it is a device of the other kind that is not
 * stored yet: skipped lets the next candidate be tried. */
candidate add_peer(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                   const valt_vorn_dalocl_peer_params &peer)
{
    const char *const function = "vorn_core_rediscovery_discover_peer";
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char host_name[VORN_CORE_TARGET_TEXT_SIZE] = {};
    // Both skipped and failed are handed straight back, so the code below has a resolved IPv4
    // address to work with.
    candidate found = resolve(function, peer.address, ip_address, host_name);
    if (found != candidate::taken)
        return found;
    char url[VORN_CORE_TARGET_URL_SIZE];
    if (!device_url(function, ip_address, url))
        return candidate::failed;
    valt_vorn_dalocl_identity_params identity{};
    valt_vorn_dalocl_provisioned_identity_params provisioned{};
    /* a peer that does not answer is skipped */
    auto identify = [&](const char *name, auto rpc, auto *record) {
        // A timeout is returned unlogged so that it can be told apart below; other errors are
        // logged and become -500.
        int rc = rpc(link->handle, url, record);
        if (rc == 0 || rc == VALT_ERR_TIMEOUT)
            return rc;
        then(function, name, rc);
        return VALT_ERR_FAILURE;
    };
    // The second request is made after the first has succeeded, so a silent peer costs one timeout
    // and not two.
    int rc = identify("valt_vorn_dalocl_rpc_get_identity", valt_vorn_dalocl_rpc_get_identity, &identity);
    if (rc == 0)
        rc = identify("valt_vorn_dalocl_rpc_get_provisioned_identity", valt_vorn_dalocl_rpc_get_provisioned_identity,
                      &provisioned);
    if (rc == VALT_ERR_TIMEOUT)
        return candidate::skipped;
    if (rc != 0)
        return candidate::failed;
    // Clients (0) pair with hosts (1): a client's peer has to be a host, and any other target's
    // peer has to be a client.
    const uint32_t other_kind = target->target_type == 0 ? 1u : 0u;
    // The device that answered must be of the other kind and carry the MAC address the target
    // reported for its peer. Otherwise the address may now belong to a different device, which
    // must not be stored under that peer's identity.
    if (provisioned.device_type != other_kind ||
        std::strncmp(provisioned.mac_addr, peer.mac_addr, sizeof peer.mac_addr) != 0)
        return candidate::skipped;

    // The identity joins three sources: the kind worked out above, the MAC address matched above,
    // and the unique ID the peer itself reported.
    vorn_core_target_id peer_id{};
    peer_id.target_type = static_cast<int32_t>(other_kind);
    vorn_core_common_copy_text(peer_id.mac_address, sizeof peer_id.mac_address, peer.mac_addr);
    vorn_core_common_copy_text(peer_id.unique_id_string, sizeof peer_id.unique_id_string, identity.unique_id);
    uint8_t known = 0;
    rc = valt_vorn_core_database_get_target_is_known(link->connection, &peer_id, &known);
    if (rc != 0) {
        then(function, "valt_vorn_core_database_get_target_is_known", rc);
        return candidate::failed;
    }
    // A peer already stored counts as found, so the search ends without adding it again or
    // requesting its rediscovery.
    if (known)
        return candidate::taken;
    // The order matters: the address is set on the target just added, and the request for its
    // rediscovery comes last, once both are stored. The first failure stops the chain, and then
    // logs the name of the call.
    if (then(function, "valt_vorn_core_database_add_target",
             valt_vorn_core_database_add_target(link->connection, &peer_id, &provisioned)) ||
        then(function, "valt_vorn_core_database_set_target_ip_address",
             valt_vorn_core_database_set_target_ip_address(link->connection, &peer_id, ip_address, host_name)) ||
        then(function, "valt_vorn_core_common_request_target_rediscover",
             valt_vorn_core_common_request_target_rediscover(link->connection, &peer_id)))
        return candidate::failed;
    return candidate::taken;
}

} // namespace

// Tries the connected session's peer and then, for a client, the configured one. Finding no usable
// peer is success; -500 means a request, a lookup or a store write failed.
int vorn_core_rediscovery_discover_peer(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                        const char *ip_address)
{
    const char *const function = "vorn_core_rediscovery_discover_peer";
    const step s(function, link, target, ip_address);
    // The step's constructor builds the URL but cannot return an error, so the flag must be
    // checked before the first request.
    if (!s.ok)
        return VALT_ERR_FAILURE;
    const bool client = target->target_type == 0;
    if (client) {
        valt_vorn_dalocl_session_type_params session_type{};
        // A client that does not support the request, or whose session type is another one, has no
        // peer to look for here and ends with success.
        int rc = VORN_CORE_REDISCOVERY_REQUEST(s, get_session_type, &session_type, VALT_ERR_NOT_SUPPORTED);
        if (rc == VALT_ERR_NOT_SUPPORTED || (rc == 0 && session_type.type != VALT_VORN_DALOCL_TAMSU_SESSION))
            return 0;
        if (rc != 0)
            return VALT_ERR_FAILURE;
    }

    /* the connected session's peer first */
    valt_vorn_dalocl_session_state_params state{};
    if (VORN_CORE_REDISCOVERY_REQUEST(s, get_session_state, &state))
        return VALT_ERR_FAILURE;
    if (state.connected) {
        valt_vorn_dalocl_connected_session_info_params session{};
        if (VORN_CORE_REDISCOVERY_REQUEST(s, get_connected_session_info, &session))
            return VALT_ERR_FAILURE;
        // An empty address, or a candidate that was skipped, falls through to the configured peer;
        // taken and failed both settle the matter here.
        if (session.peer.address[0] != '\0') {
            candidate c = add_peer(link, target, session.peer);
            if (c != candidate::skipped)
                return c == candidate::taken ? 0 : VALT_ERR_FAILURE;
        }
    }
    /* then a client's configured peer */
    if (!client)
        return 0;
    // Reached by clients alone, with no session peer usable. This is the last candidate, so
    // skipped counts as success as well.
    valt_vorn_dalocl_peer_params peer{};
    if (VORN_CORE_REDISCOVERY_REQUEST(s, get_peer, &peer))
        return VALT_ERR_FAILURE;
    return add_peer(link, target, peer) == candidate::failed ? VALT_ERR_FAILURE : 0;
}
