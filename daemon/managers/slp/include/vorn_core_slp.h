/* The SLP manager (manager 12): finds devices that announce themselves with
 * the Service Location Protocol ("service:client.tamsu" for clients,
 * "service:host.tamsu" for hosts, each with its "mac-address" and "uuid"
 * attributes), periodically when the database says a discovery is due, and
 * on request.  Every announcement is stored in a transaction of its own: a
 * new device is added once it answered its provisioned identity, a known one
 * that announces a new address gets it stored once it answered there as
 * itself, and the attribute list is kept unchanged in discovery_results. */
#ifndef VORN_CORE_SLP_H
#define VORN_CORE_SLP_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_slp_services.h"

#define VORN_CORE_SLP_CLIENT_SERVICE_TYPE "service:client.tamsu"
#define VORN_CORE_SLP_HOST_SERVICE_TYPE "service:host.tamsu"

int valt_vorn_core_slp_init(void);
int valt_vorn_core_slp_start(void);
int valt_vorn_core_slp_reset(void);
/* Queues the discovery and returns at once: 0; -503 unless started; -502
 * null; -501 a target type other than 0, 1 and 2; -507 no memory; -500 the
 * message could not be queued. */
int valt_vorn_core_slp_do_discovery(vorn_core_slp_discovery_request *request);
int valt_vorn_core_slp_get_state(uint32_t *state);
int valt_vorn_core_slp_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
