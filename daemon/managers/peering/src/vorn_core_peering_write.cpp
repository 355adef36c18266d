/* Writing a peering into its two devices: the client learns its host (and
 * the session type, and to stop looking for hosts itself), the host learns
 * its client.  A device that cannot be reached is no failure: its side is
 * recorded as not written, and the peering is offered again later. */
#include <cstdio>
#include <cstring>

#include "valt_vorn_core_database_peering.h"
#include "vorn_core_peering_manager.h"
#include "vorn_core_target.h"

namespace {

const char *const write_function = "vorn_core_peering_write_peer_to_target";

/* What the chain records at its end. */
struct write_state {
    uint8_t written = 1;
    uint8_t client_written = 1;
    uint8_t host_written = 1;
};

void device_url(char (&url)[VORN_CORE_TARGET_URL_SIZE], const char *address)
{
    snprintf(url, sizeof url, "https://%s:%d", address, VORN_CORE_TARGET_DEVICE_PORT);
}

/* A device request's result in the chain: -504 passes, any other failure is logged as the call's. */
int device_result(int rc, const char *function, const char *call)
{
    if (rc == 0 || rc == VALT_ERR_TIMEOUT)
        return rc;
    VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: %s failed", function, call);
    return VALT_ERR_FAILURE;
}

/* The client is told its host at the host's current address.  0, -504 (the client stopped
 * answering) or -500. */
int write_client_peering_to_client(vorn_core_peering_manager *manager, const char *client_address,
                                   const vorn_core_target_id *client, const char *host_address,
                                   const vorn_core_target_id *host)
{
    const char *const function = "vorn_core_peering_write_client_peering_to_client";
    char url[VORN_CORE_TARGET_URL_SIZE];
    device_url(url, client_address);

    valt_vorn_dalocl_session_type_params session_type;
    std::memset(&session_type, 0, sizeof session_type);
    session_type.type = 0; /* tamsuSession */
    int rc = valt_vorn_dalocl_rpc_set_session_type(manager->handle, url, &session_type);
    if (rc != VALT_ERR_NOT_SUPPORTED && (rc = device_result(rc, function, "valt_vorn_dalocl_rpc_set_session_type")) != 0)
        return rc; /* a client that knows no session types takes the peer all the same */

    valt_vorn_dalocl_peer_params peer;
    std::memset(&peer, 0, sizeof peer);
    vorn_core_common_copy_text(peer.address, sizeof peer.address, host_address);
    vorn_core_common_copy_text(peer.mac_addr, sizeof peer.mac_addr, host->mac_address);
    if ((rc = device_result(valt_vorn_dalocl_rpc_set_peer(manager->handle, url, &peer), function,
                            "valt_vorn_dalocl_rpc_set_peer")) != 0)
        return rc;

    valt_vorn_dalocl_operation_params operation;
    std::memset(&operation, 0, sizeof operation);
    if ((rc = device_result(valt_vorn_dalocl_rpc_get_operation(manager->handle, url, &operation), function,
                            "valt_vorn_dalocl_rpc_get_operation")) != 0)
        return rc;
    if (operation.enable_host_discovery == 0)
        return 0;
    operation.enable_host_discovery = 0;
    if ((rc = device_result(valt_vorn_dalocl_rpc_set_operation(manager->handle, url, &operation), function,
                            "valt_vorn_dalocl_rpc_set_operation")) != 0)
        return rc;
    /* the client takes the changed operation only after a restart */
    if ((rc = valt_vorn_core_database_set_target_reboot_required(manager->connection, client, 1)) != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_target_reboot_required failed", function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* The host is told its client, by MAC address only. */
int write_client_peering_to_host(vorn_core_peering_manager *manager, const char *host_address,
                                 const vorn_core_target_id *client)
{
    char url[VORN_CORE_TARGET_URL_SIZE];
    device_url(url, host_address);
    valt_vorn_dalocl_peer_params peer;
    std::memset(&peer, 0, sizeof peer);
    vorn_core_common_copy_text(peer.address, sizeof peer.address, "0.0.0.0");
    vorn_core_common_copy_text(peer.mac_addr, sizeof peer.mac_addr, client->mac_address);
    return device_result(valt_vorn_dalocl_rpc_set_peer(manager->handle, url, &peer), write_function,
                         "valt_vorn_dalocl_rpc_set_peer");
}

int record_state(vorn_core_peering_manager *manager, const vorn_core_target_id *client, const write_state &state)
{
    const int rc = valt_vorn_core_database_set_client_peer_written(manager->connection, client, state.written,
                                                                   state.client_written, state.host_written);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_set_client_peer_written failed",
                      write_function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

/* A failed step: the attempt is recorded as writing nothing. */
int fail(vorn_core_peering_manager *manager, const vorn_core_target_id *client)
{
    (void)record_state(manager, client, write_state{0, 0, 0}); /* logs its own failure */
    return VALT_ERR_FAILURE;
}

/* The target's current address into address; false when it has none now (not answering, not
 * stored, or another device at its addresses), -500 through *failed. */
bool identify(vorn_core_peering_manager *manager, const vorn_core_target_id *target,
              char (&address)[VORN_CORE_TARGET_TEXT_SIZE], bool *failed)
{
    /* a target that comes online here is rediscovered below only when it was written */
    const int rc = valt_vorn_core_common_identify_target(manager->connection, manager->handle, address, target,
                                                         nullptr, 1);
    if (rc == 0)
        return true;
    address[0] = '\0';
    if (rc != VALT_ERR_TIMEOUT && rc != VALT_ERR_NOT_FOUND) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_identify_target failed", write_function);
        *failed = true;
    }
    return false;
}

int rediscover(vorn_core_peering_manager *manager, const vorn_core_target_id *target)
{
    const int rc = valt_vorn_core_common_request_target_rediscover(manager->connection, target);
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_common_request_target_rediscover failed",
                      write_function);
        return VALT_ERR_FAILURE;
    }
    return 0;
}

} // namespace

int vorn_core_peering_write_peer_to_target(vorn_core_peering_manager *manager, const vorn_core_target_id *client)
{
    vorn_core_target_id host;
    std::memset(&host, 0, sizeof host);
    int rc = valt_vorn_core_database_get_client_peer(manager->connection, client, &host);
    if (rc == VALT_ERR_NOT_FOUND)
        return 0; /* no peering: nothing to write */
    if (rc != 0) {
        VORN_CORE_LOG(VALT_LOG_FAILURE, rc, "%s: valt_vorn_core_database_get_client_peer failed", write_function);
        return VALT_ERR_FAILURE;
    }

    write_state state;
    bool failed = false;
    char client_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    char host_address[VORN_CORE_TARGET_TEXT_SIZE] = {};
    const bool client_found = identify(manager, client, client_address, &failed);
    if (failed)
        return fail(manager, client);
    const bool host_found = identify(manager, &host, host_address, &failed);
    if (failed)
        return fail(manager, client);

    /* the client needs the host's address; without it the client keeps what it has */
    rc = client_found && host_found
             ? write_client_peering_to_client(manager, client_address, client, host_address, &host)
             : VALT_ERR_TIMEOUT;
    if (rc == VALT_ERR_FAILURE)
        return fail(manager, client);
    if (rc != 0)
        state.written = state.client_written = 0;

    rc = host_found ? write_client_peering_to_host(manager, host_address, client) : VALT_ERR_TIMEOUT;
    if (rc == VALT_ERR_FAILURE)
        return fail(manager, client);
    if (rc != 0)
        state.written = state.host_written = 0;

    if (record_state(manager, client, state) != 0)
        return VALT_ERR_FAILURE;
    if (state.client_written && rediscover(manager, client) != 0)
        return VALT_ERR_FAILURE;
    if (state.host_written && rediscover(manager, &host) != 0)
        return VALT_ERR_FAILURE;
    return 0;
}
