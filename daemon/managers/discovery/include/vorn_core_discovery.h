/* The discovery manager (manager 2, "Discovery Manager"): adds devices to
 * the inventory on request.  It probes one IPv4 address or one host name
 * (the caller waits for the outcome), or scans a range of addresses one
 * after the other on its own thread, keeping the scan's parameters and
 * progress in the core status values "ip_address_scan_params" and
 * "ip_address_scan_progress".  A device that answers its identity and
 * provisioned-identity requests becomes a new target, marked for
 * rediscovery; a known one whose address or host name moved gets them
 * rewritten and announced to the event manager.
 *
 * The entry points run on the caller's thread and only check their
 * arguments and queue messages.  Results are 0 or a code of
 * valt_vorn_result.h. */
#ifndef VORN_CORE_DISCOVERY_H
#define VORN_CORE_DISCOVERY_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_frame.h"
#include "vorn_core_target.h"

extern const vorn_core_manager_descriptor vorn_core_discovery_descriptor;

#define VORN_CORE_DISCOVERY_EVENT_TIMER 1u       /* periodic tick: nothing to do */
#define VORN_CORE_DISCOVERY_EVENT_PROBE_IP 2u    /* data: vorn_core_discovery_probe_request */
#define VORN_CORE_DISCOVERY_EVENT_PROBE_FQDN 4u  /* data: the host name, 256 bytes */

#define VORN_CORE_DISCOVERY_TIMER_PERIOD_MS 60000u

typedef struct vorn_core_discovery_probe_request {
    uint8_t first_in_range;                            /* 1 in a scan's first step */
    char ip_address[VORN_CORE_TARGET_TEXT_SIZE];       /* the address this step probes */
    char last_ip_address[VORN_CORE_TARGET_TEXT_SIZE];  /* the scan's last address; "" for a single probe */
    uint32_t scan;                                     /* the number of the step's scan */
} vorn_core_discovery_probe_request;

int valt_vorn_core_discovery_init(void);
int valt_vorn_core_discovery_start(void);
int valt_vorn_core_discovery_reset(void);

/* Probes one numeric IPv4 address and waits: 0 added, updated or nothing
 * there (also .0 and .255); -504 the device answered only its identity
 * request (nothing stored); -500 failure; -503 unless started; -502 null;
 * -501 not an IPv4 address; -507 no memory. */
int valt_vorn_core_discovery_add_target_at_ip(const char *ip_address);
/* As above for a host name: 0 also when it does not resolve; the name is
 * stored as the target's host name. */
int valt_vorn_core_discovery_add_target_at_fqdn(const char *fqdn);
/* Starts a scan from first to last (inclusive) and returns at once: 0;
 * -513 a scan runs already; -501 an address not IPv4 or first above last;
 * -503, -502, -507, -500. */
int valt_vorn_core_discovery_scan_ip_address_range(const char *first_ip_address, const char *last_ip_address);
/* Stops a running scan at its next step (0 also when none runs); -503, -500. */
int valt_vorn_core_discovery_cancel_scan_ip_address_range(void);
int valt_vorn_core_discovery_get_state(uint32_t *state);
int valt_vorn_core_discovery_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
