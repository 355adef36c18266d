/* The peering manager's record and the work its thread does with it. */
#ifndef VORN_CORE_PEERING_MANAGER_H
#define VORN_CORE_PEERING_MANAGER_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_peering.h"

struct vorn_core_peering_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init */
    valt_vorn_dalocl_handle handle;            /* opened at start */
    /* Taken while an update message is queued and not yet handled. */
    valt_rtos_handle schedule_mutex;
    /* Registered with the event manager for its address changes. */
    uint8_t follows_addresses;
};

/* Event 8: writes the client's peering into the client and its host and
 * records the outcome; 0 also when a device could not be reached. */
int vorn_core_peering_write_peer_to_target(vorn_core_peering_manager *manager, const vorn_core_target_id *client);

#endif
