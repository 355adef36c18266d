/* The log manager (manager 11): copies the event logs of devices into the
 * database, one due target after another while a polling pass runs, and
 * reads one target's log at once for the front end. */
#ifndef VORN_CORE_LOG_H
#define VORN_CORE_LOG_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_log_services.h"

/* How many answers in a row may report lines outstanding without sending
 * one before a poll gives up (its rows stay stored). */
#define VORN_CORE_LOG_EMPTY_ANSWER_LIMIT 3u
/* How many requests one poll makes at most (at most ten lines each) before
 * it ends with lines still outstanding; its rows stay stored and the
 * device's next poll reads on. */
#define VORN_CORE_LOG_POLL_REQUEST_LIMIT 100u

int valt_vorn_core_log_init(void);
int valt_vorn_core_log_start(void);
int valt_vorn_core_log_reset(void);
/* Reads the target's event log without touching its filter mode and waits:
 * 0, -504 (the device did not answer), -500; -503 unless started, -502 for
 * null, -507 without memory. */
int valt_vorn_core_log_read_event_log(const vorn_core_target_id *target);
int valt_vorn_core_log_get_state(uint32_t *state);
int valt_vorn_core_log_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
