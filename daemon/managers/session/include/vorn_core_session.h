/* The session manager (manager 5, "Session Manager"): keeps the database's
 * "sessions" table, which client is or was in a display session with which
 * host, up to date.  It follows the session status events that devices
 * send, answers a client's session request by starting the session with the
 * client's peer (or refusing it), and polls the devices' connected-session
 * state: every tick a round over the targets the database reports as due,
 * one target per message, and single targets on request.
 *
 * Other managers and the service reach it through its services
 * (vorn_core_session_services.h); these are the entry points the system
 * manager and the services call.  Results are 0 or a code of
 * valt_vorn_result.h. */
#ifndef VORN_CORE_SESSION_H
#define VORN_CORE_SESSION_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_session_descriptor;

/* The manager's events. */
#define VORN_CORE_SESSION_EVENT_INIT_TABLE 1u        /* rebuild the sessions table from the hosts */
#define VORN_CORE_SESSION_EVENT_GET_NEXT 4u          /* the next target due for polling */
#define VORN_CORE_SESSION_EVENT_POLL 8u              /* data: a copy of the target id to poll */
#define VORN_CORE_SESSION_EVENT_TIMER 0x10000u       /* periodic tick */
#define VORN_CORE_SESSION_EVENT_DEVICE_EVENT 0x20000u /* data: a copy of a session status event */

#define VORN_CORE_SESSION_TIMER_PERIOD_MS 60000u
/* The class of the device events the manager takes (session status). */
#define VORN_CORE_SESSION_EVENT_CLASS_MASK 0x8u

/* The session states of the database's "session_state_type". */
#define VORN_CORE_SESSION_STATE_REQUESTED 0
#define VORN_CORE_SESSION_STATE_CONNECTED 1
#define VORN_CORE_SESSION_STATE_ASLEEP 2
#define VORN_CORE_SESSION_STATE_ENDED 3

int valt_vorn_core_session_init(void);
int valt_vorn_core_session_start(void);
int valt_vorn_core_session_reset(void);

/* Polls the target's session state and answers the poll's result: 0, or
 * -500 when the poll failed; -503 unless started; -502 null target; -507
 * no memory for the message; -500 the send failed. */
int valt_vorn_core_session_poll_target_blocking(const vorn_core_target_id *target);
/* Queues a poll of the target: 0 once queued (its outcome is not reported);
 * -503, -502, -507, -500 as above. */
int valt_vorn_core_session_poll_target(const vorn_core_target_id *target);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_session_get_state(uint32_t *state);
int valt_vorn_core_session_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
