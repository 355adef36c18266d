/* The rediscovery manager (manager 13, "Rediscovery Manager"): keeps every
 * stored target's settings current, one target per message on its own
 * thread.  Its periodic tick and the requests of other code start a pass
 * over the targets the database reports as due; the front end rediscovers
 * one target at once and waits for the outcome.
 *
 * Other managers, target identification and the service reach it through
 * its services (vorn_core_rediscovery_services.h); these are the entry
 * points the system manager and the services call.  Results are 0 or a code
 * of valt_vorn_result.h. */
#ifndef VORN_CORE_REDISCOVERY_H
#define VORN_CORE_REDISCOVERY_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_rediscovery_descriptor;

/* The manager's events: the data of 1 and 8 is a copy of a target id. */
#define VORN_CORE_REDISCOVERY_EVENT_REDISCOVER 1u         /* rediscover one target */
#define VORN_CORE_REDISCOVERY_EVENT_TIMER 2u              /* periodic tick */
#define VORN_CORE_REDISCOVERY_EVENT_GET_NEXT 4u           /* get the next due target */
#define VORN_CORE_REDISCOVERY_EVENT_REQUEST_REDISCOVER 8u /* mark one target and schedule a pass */

#define VORN_CORE_REDISCOVERY_TIMER_PERIOD_MS 60000u

int valt_vorn_core_rediscovery_init(void);
int valt_vorn_core_rediscovery_start(void);
int valt_vorn_core_rediscovery_reset(void);

/* -503 unless started; -502 null target; -507 no memory for the message;
 * -500 the send failed; else the outcome: 0 identified (a failed
 * population is recorded on the target, not answered), -500 not stored or
 * failed, -504 the device does not answer, -510 no usable address or
 * another device answers there. */
int valt_vorn_core_rediscovery_rediscover_blocking(const vorn_core_target_id *target);
/* Queues a request to mark the target and schedule a pass: 0 once queued;
 * -503, -502, -507, -500 as above. */
int valt_vorn_core_rediscovery_rediscover(const vorn_core_target_id *target);
/* Schedules a pass over the due targets on the caller's thread: 0 (also
 * when one is pending already); -503 unless started; -500. */
int valt_vorn_core_rediscovery_do_rediscovery(void);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_rediscovery_get_state(uint32_t *state);
int valt_vorn_core_rediscovery_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
