/* Database operations of the peering manager: the pairing of a client with
 * the host it should connect to, and the record of writing it to both. */
#ifndef VALT_VORN_CORE_DATABASE_PEERING_H
#define VALT_VORN_CORE_DATABASE_PEERING_H

#include <stdint.h>

#include "vorn_core_database.h"

/* Stores a peering; the table decides what a second one or an unknown target gives. */
int valt_vorn_core_database_set_client_peering(vorn_core_database_connection *connection,
                                               const vorn_core_target_id *client, const vorn_core_target_id *host);
/* -501 when the target is not a client (type 0); deleting nothing is no failure. */
int valt_vorn_core_database_delete_client_peering(vorn_core_database_connection *connection,
                                                  const vorn_core_target_id *client);
/* The other side of the target's peering (for a host peered with several
 * clients, the first the database returns); -510 when it has none. */
int valt_vorn_core_database_get_client_peer(vorn_core_database_connection *connection,
                                            const vorn_core_target_id *target_id, vorn_core_target_id *peer);
/* The client of the next peering to write; -510 when none is to be written. */
int valt_vorn_core_database_get_client_peer_oldest_unwritten(vorn_core_database_connection *connection,
                                                             vorn_core_target_id *client);
/* Records a write attempt of the client's peering; -501 when the target is not a client. */
int valt_vorn_core_database_set_client_peer_written(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *client, uint8_t written,
                                                    uint8_t client_written, uint8_t host_written);
/* The peerings of a host that moved are to be written again: their clients
 * still point at its old address.  -501 when the target is not a host. */
int valt_vorn_core_database_set_host_peerings_unwritten(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *host);

#endif
