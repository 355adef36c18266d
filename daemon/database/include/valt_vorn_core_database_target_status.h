/* Database operations of the rediscovery queue and of a target's status: the
 * next target to rediscover, the mark that its settings should be read again,
 * its online status, its rediscovery result, its firmware version, and the
 * record of a device-interface event received from it. */
#ifndef VALT_VORN_CORE_DATABASE_TARGET_STATUS_H
#define VALT_VORN_CORE_DATABASE_TARGET_STATUS_H

#include <stdint.h>

#include "vorn_core_database.h"

/* -510 when no target is due. */
int valt_vorn_core_database_get_target_to_rediscover(vorn_core_database_connection *connection,
                                                     vorn_core_target_id *target_id);
int valt_vorn_core_database_set_target_update_requested(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id);
/* Stores the online status (0 offline); came_online may be null, else it is
 * set to 1 when the target went from offline to online, 0 otherwise (also for
 * a target that is not stored). */
int valt_vorn_core_database_set_target_status(vorn_core_database_connection *connection,
                                              const vorn_core_target_id *target_id, uint8_t status,
                                              uint8_t *came_online);
/* succeeded 0 records a failed rediscovery now, nonzero clears it. */
int valt_vorn_core_database_set_target_rediscovery_status(vorn_core_database_connection *connection,
                                                          const vorn_core_target_id *target_id, uint8_t succeeded);
/* overdue 1 when never stored completely, last rediscovery failed, or the
 * rediscovery period has passed; -510 when the target is not stored. */
int valt_vorn_core_database_get_target_rediscovery_status(vorn_core_database_connection *connection,
                                                          const vorn_core_target_id *target_id, uint8_t *overdue);
/* The firmware version, its revision (0 without interface-version 1.6
 * settings) and both joined by "."; revision and joined may be null.  -510
 * when the target has no interface-version 1.0 settings. */
int valt_vorn_core_database_get_target_firmware_version(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        char firmware_version[256], char revision[256],
                                                        char firmware_version_revision[256]);
/* Records an event received from the device: its address and host name
 * (at most 255 characters each, -501 when longer), its processor revision;
 * answers whether it is a stored target, came online, changed address, and
 * its stored firmware version. */
int valt_vorn_core_database_set_target_received_dalo_event(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, uint8_t add_unknown_target,
    const char *ip_address, const char *host_name, uint8_t *target_is_known, uint8_t *came_online,
    uint8_t *ip_address_changed, char firmware_version[256],
    const valt_vorn_dalocl_provisioned_identity_params *provisioned_identity_params);

#endif
