/* The DNS SRV manager (manager 14): records the hosts that the server's own
 * DNS domains name for the tool and broker services as the "DNS SRV
 * Manager" core status values dns_srv_tamsu_tool and dns_srv_tamsu_broker,
 * periodically when the database says an update is due, and on request. */
#ifndef VORN_CORE_DNS_SRV_H
#define VORN_CORE_DNS_SRV_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_dns_srv_services.h"

int valt_vorn_core_dns_srv_init(void);
int valt_vorn_core_dns_srv_start(void);
int valt_vorn_core_dns_srv_reset(void);
/* On the manager's own thread: queues the update, 0.  On any other thread:
 * waits for it and answers its result (0, -500).  -503 unless started. */
int valt_vorn_core_dns_srv_do_dns_srv_update(void);
int valt_vorn_core_dns_srv_get_state(uint32_t *state);
int valt_vorn_core_dns_srv_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
