/* The monitoring manager (manager 10): reads the session statistics of the
 * targets of the active monitoring pools every active_monitoring_period
 * seconds (30 at first) and of the passive pools every 90 seconds, without
 * storing them.  It is built, but the system manager neither creates nor
 * starts it: a running daemon has no monitoring manager. */
#ifndef VORN_CORE_MONITORING_H
#define VORN_CORE_MONITORING_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_database.h"

int valt_vorn_core_tamsu_monitoring_init(void);
int valt_vorn_core_tamsu_monitoring_start(void);
int valt_vorn_core_tamsu_monitoring_reset(void);
/* Queues a statistics read of the target: 0; -503 unless started, -502 for
 * null, -507 / -500 when it cannot be queued. */
int valt_vorn_core_tamsu_monitoring_get_session_statistic(const vorn_core_target_id *target);
int valt_vorn_core_tamsu_monitoring_get_state(uint32_t *state);
int valt_vorn_core_tamsu_monitoring_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
