/* The event manager (manager 3, "Event Manager"): takes the device events
 * that devices push to the device library's event server, records each one
 * in the database (a device that is not yet a target may become one, a
 * target that came online or moved is marked for rediscovery) and hands it
 * on to the managers registered for its kind; and relays notices that a
 * target's stored address changed to the managers registered for them.
 *
 * Events are copied on the library's thread into a bounded queue of the
 * manager's own (VORN_CORE_EVENT_QUEUE_LENGTH entries; an event that finds
 * it full is logged as lost) and taken off it by num_slave_threads worker
 * threads, each with a database connection of its own.  Address notices go
 * through the manager's own thread.  Results are 0 or a code of
 * valt_vorn_result.h. */
#ifndef VORN_CORE_EVENT_H
#define VORN_CORE_EVENT_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

extern const vorn_core_manager_descriptor vorn_core_event_descriptor;

/* Message event of the manager's own thread: data a copy of a vorn_core_target_id. */
#define VORN_CORE_EVENT_EVENT_TARGET_IP_ADDRESS_CHANGED 1u

/* The device event classes the manager takes from the library. */
#define VORN_CORE_EVENT_DALOCL_MASK ((uint32_t)VALT_VORN_DALOCL_EVENT_DEVICE_STATUS)

/* What the manager's callbacks are invoked with (source VORN_CORE_MANAGER_EVENT):
 * one bit per device event kind, with the event record as data, and the
 * address notice, with the vorn_core_target_id as data. */
#define VORN_CORE_EVENT_CALLBACK_DOWNLOAD_STATUS 0x10000u
#define VORN_CORE_EVENT_CALLBACK_USB_AUTH_FAILURE 0x20000u
#define VORN_CORE_EVENT_CALLBACK_HOST_PROCESSOR_POWER_STATUS 0x40000u
#define VORN_CORE_EVENT_CALLBACK_SESSION_STATUS 0x80000u
#define VORN_CORE_EVENT_CALLBACK_EVENT_LOG_STATUS 0x100000u
#define VORN_CORE_EVENT_CALLBACK_OSD_USER_QUERY_RESULT 0x200000u
#define VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS 0x400000u
#define VORN_CORE_EVENT_CALLBACK_OSD_TEXT_LIST_QUERY_RESULT 0x800000u
#define VORN_CORE_EVENT_CALLBACK_VORN_HEARTBEAT_STATUS 0x1000000u
#define VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED 0x2000000u

#define VORN_CORE_EVENT_QUEUE_LENGTH 100u
/* The workers' running bits share one 32-bit flag group with room to spare
 * for the full mask: 1 to 31 workers. */
#define VORN_CORE_EVENT_MAX_SLAVE_THREADS 31u
#define VORN_CORE_EVENT_TIMER_PERIOD_MS 60000u

/* Init fails (-500) unless the section "Event Manager" holds exactly the
 * row num_slave_threads, a number from 1 to 31 (decimal, 0x hexadecimal or
 * leading-0 octal). */
int valt_vorn_core_event_init(void);
int valt_vorn_core_event_start(void);
int valt_vorn_core_event_reset(void);

/* -503 when the manager does not exist; else the framework's registration
 * (vorn_core_common.h): callback(key, 3, bits, data, length) runs on a
 * worker thread or the manager's thread for every invocation whose bits the
 * mask covers. */
int valt_vorn_core_event_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);
int valt_vorn_core_event_get_state(uint32_t *state);

/* The target's stored address changed: queues the notice, which the
 * manager's thread hands to the callbacks registered for
 * VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED.  0 once queued; -503
 * the manager does not exist; -502 null target; -507 no memory; -500 the
 * notice could not be queued. */
int valt_vorn_core_event_target_ip_address_changed(const vorn_core_target_id *target);

#endif
