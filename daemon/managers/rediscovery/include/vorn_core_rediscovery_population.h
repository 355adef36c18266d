/* The rediscovery of one target: identification at its stored address, the population of its
 * settings (every interface version step, read from the device and written through the settings
 * store inside one transaction), the record of the outcome, and the discovery of its session peer.
 *
 * Everything runs on the rediscovery manager's thread with the manager's own database connection
 * and device-interface handle (vorn_core_rediscovery_link).  Results are 0 or a code of
 * valt_vorn_result.h; failures are logged (module 6, level 1) as "<function>: <call> failed".
 * No password a device reports (VDM logon, help desk, kiosk, 802.1X) is ever logged. */
#ifndef VORN_CORE_REDISCOVERY_POPULATION_H
#define VORN_CORE_REDISCOVERY_POPULATION_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_database.h"

typedef struct vorn_core_rediscovery_link {
    vorn_core_database_connection *connection;
    valt_vorn_dalocl_handle handle;
} vorn_core_rediscovery_link;

/* Asks the session manager to poll a target (asynchronous rediscoveries end with it). */
typedef int (*vorn_core_rediscovery_session_poll)(const vorn_core_target_id *target);

/* Rediscovers one stored target and writes the caller's result into *result (may be null):
 * -500 not stored (nothing written) or a failed check or identification, -504 the device does not
 * answer, -510 no usable address or another device answers there, 0 identified (whether or not its
 * settings could be stored: a failed population is rolled back and recorded as a failed
 * rediscovery).  poll_session is called for asynchronous requests (null for a blocking one, whose
 * caller polls itself).  Returns 0, or -500 when the handling itself failed. */
int vorn_core_rediscovery_rediscover_target(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                            vorn_core_rediscovery_session_poll poll_session, int32_t *result);

/* Replaces the target's stored settings by what the device at ip_address reports, as a whole or
 * not at all: inside the connection's open transaction, else in one of its own that it commits
 * (or rolls back on any failure).  0 or -500. */
int vorn_core_rediscovery_populate_target(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                          const char *ip_address);
/* The device's interface version text ("1.13"). */
int vorn_core_rediscovery_populate_target_get_dalo_version(const vorn_core_rediscovery_link *link,
                                                           const char *ip_address,
                                                           char version[VALT_VORN_DALOCL_STRING_SIZE]);

/* Looks for the device's session peer (its connected session, then for a client its configured
 * peer) and adds it as a target, marked for rediscovery, when it is not yet known.  0 or -500. */
int vorn_core_rediscovery_discover_peer(const vorn_core_rediscovery_link *link, const vorn_core_target_id *target,
                                        const char *ip_address);

/* The version steps: each reads its settings records from the device, stores them, and runs its
 * kind-specific step for a client or a host.  0, -507 (a record could not be allocated), -500.
 * processor_class is 1 or 2. */
#define VORN_CORE_REDISCOVERY_STEP_ARGS \
    const vorn_core_rediscovery_link *link, const vorn_core_target_id *target, const char *ip_address
int vorn_core_rediscovery_populate_target_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS, int major, int minor);
int vorn_core_rediscovery_populate_target_client_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_host_dalo_1_0(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_1(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_client_dalo_1_1(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_2(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_host_dalo_1_2(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_dalo_1_3(VORN_CORE_REDISCOVERY_STEP_ARGS, int major, int minor);
int vorn_core_rediscovery_populate_target_client_dalo_1_3(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_4(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_6(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_host_dalo_1_6(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_7(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_client_dalo_1_7(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_8(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_client_dalo_1_8(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_9(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_client_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_host_dalo_1_10(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_11(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_client_dalo_1_11(VORN_CORE_REDISCOVERY_STEP_ARGS);
int vorn_core_rediscovery_populate_target_dalo_1_12(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_client_dalo_1_12(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_client_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);
int vorn_core_rediscovery_populate_target_host_dalo_1_13(VORN_CORE_REDISCOVERY_STEP_ARGS, uint32_t processor_class);

#endif
