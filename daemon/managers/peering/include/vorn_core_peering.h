/* The peering manager (manager 4, "Peering Manager"): stores, reads and
 * deletes the pairings of clients with the hosts they connect to (table
 * client_peerings), and writes a pairing into both devices: the client is
 * told its host, the session type tamsuSession and to stop discovering
 * hosts; the host is told its client.  The peerings still unwritten are
 * written one after another on every tick and whenever a host's address
 * changes (the event manager's notice); it has no configuration section.
 * Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_PEERING_H
#define VORN_CORE_PEERING_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_peering_descriptor;

#define VORN_CORE_PEERING_EVENT_GET_CLIENT_PEER 1u        /* blocking; data the target, out its peer */
#define VORN_CORE_PEERING_EVENT_SET_CLIENT_PEERING 2u     /* blocking; data the client and the host */
#define VORN_CORE_PEERING_EVENT_DELETE_CLIENT_PEERING 4u  /* blocking; data the client */
#define VORN_CORE_PEERING_EVENT_WRITE_CLIENT_PEERING 8u   /* data the client */
#define VORN_CORE_PEERING_EVENT_UPDATE_CLIENT_PEERING 16u /* one pending at most */
#define VORN_CORE_PEERING_EVENT_TIMER 0x10000u
/* From the event manager (source id 3), data the target whose address changed. */
#define VORN_CORE_PEERING_EVENT_TARGET_IP_ADDRESS_CHANGED 0x2000000u

#define VORN_CORE_PEERING_TIMER_PERIOD_MS 60000u

int valt_vorn_core_peering_init(void);
int valt_vorn_core_peering_start(void);
int valt_vorn_core_peering_reset(void);

/* The other side of the target's peering, blocking: 0 found and its device
 * is not in a session; -510 no peering, the peer has no stored address, its
 * device does not answer or is in a session (peer holds the peer found
 * whenever there is one); -503 unless started; -502 null pointer; -507 no
 * memory; -500 failure. */
int valt_vorn_core_peering_get_client_peer(const vorn_core_target_id *target, vorn_core_target_id *peer);
/* Stores (or replaces) the client's peering, blocking.  -501 unless client
 * is a client (type 0) and host a host (type 1); -500 when the database
 * refuses it, for example for a target that is not stored. */
int valt_vorn_core_peering_set_client_peering(const vorn_core_target_id *client, const vorn_core_target_id *host);
/* Deletes the client's peering, blocking.  -501 for a target that is not a client. */
int valt_vorn_core_peering_delete_client_peering(const vorn_core_target_id *client);
/* Queues writing the client's peering into the client and its host: 0 once
 * queued.  -501 for a target that is not a client. */
int valt_vorn_core_peering_write_client_peering(const vorn_core_target_id *client);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_peering_get_state(uint32_t *state);
int valt_vorn_core_peering_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
