/* One-pending scheduling: a manager that must never queue the same work
 * message twice keeps a flag (a mutex of the operating-system abstraction,
 * used as a binary semaphore) that says the message is queued.
 *
 * Whoever schedules takes the flag without waiting and posts the message;
 * a flag already taken means the message is queued, which counts as done.
 * The manager thread gives the flag back as the first step of handling that
 * message, before it looks for the next piece of work.  A post that fails
 * after the flag was taken gives it back at once: a flag left taken would
 * stop all later scheduling, since only the handler of the message it
 * stands for releases it. */
#ifndef VORN_CORE_PENDING_H
#define VORN_CORE_PENDING_H

#include <stdint.h>

#include "vorn_core_common.h"

/* Posts {the manager's own id, event} asynchronously unless the flag says
 * it is queued already.  0 posted, or already pending; -500 after a logged
 * failure ("<function>: could not get mutex", code -507, or "<function>:
 * valt_vorn_core_common_send_message failed"), or the wording's result after
 * its line for a message that could not be allocated (by default "<function>:
 * could not allocate message", -507 logged, -500 answered); the flag is free
 * again after any failure. */
int vorn_core_pending_schedule(vorn_core_manager *header, valt_rtos_handle flag, uint32_t event,
                               const char *function,
                               const vorn_core_allocation_wording &wording = vorn_core_allocation_message);

/* The same for a caller that names itself: a failure is logged again as
 * "<caller>: <function> failed" and answered -500. */
int vorn_core_pending_schedule_for(vorn_core_manager *header, valt_rtos_handle flag, uint32_t event,
                                   const char *function, const char *caller,
                                   const vorn_core_allocation_wording &wording = vorn_core_allocation_message);

/* The manager thread's first step for the scheduled message: the flag is
 * free again.  0, or -500 after "<function>: valt_rtos_mutex_put failed". */
int vorn_core_pending_release(valt_rtos_handle flag, const char *function);

#endif
