/* What the peering manager offers the session manager and the service
 * handlers through the frame's services (vorn_core_frame.h): a caller that
 * finds it absent or reset gets -503. */
#ifndef VORN_CORE_PEERING_SERVICES_H
#define VORN_CORE_PEERING_SERVICES_H

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

struct vorn_core_peering_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_PEERING;
    /* valt_vorn_core_peering_get_client_peer: the client's peer, blocking:
     * 0 found and not in a session, -510 no peer or not available. */
    int (*get_client_peer)(const vorn_core_target_id *client, vorn_core_target_id *peer);
    /* valt_vorn_core_peering_set_client_peering: stores a peering, blocking. */
    int (*set_client_peering)(const vorn_core_target_id *client, const vorn_core_target_id *host);
    /* valt_vorn_core_peering_delete_client_peering: deletes the client's
     * peering, blocking; -501 for a target that is not a client. */
    int (*delete_client_peering)(const vorn_core_target_id *client);
    /* valt_vorn_core_peering_write_client_peering: queues writing the
     * client's peering into the client and its host. */
    int (*write_client_peering)(const vorn_core_target_id *client);
};

#endif
