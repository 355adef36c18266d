/* The query manager (manager 9, "Query Manager"): puts a login form on a
 * device's on-screen display, asking for a Windows user name, password and
 * domain, so that the user can be assigned to a host.  The device's answer
 * arrives later as a device event; the manager does not wait for it.  Its
 * tick keeps its database connection alive.
 *
 * The form's title and the domain it offers are settings of the daemon's
 * environment, read at init: VORN_CORE_QUERY_TITLE (default "Welcome") and
 * VORN_CORE_QUERY_DOMAIN (default empty); either longer than 255 bytes
 * fails the init.  Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_QUERY_H
#define VORN_CORE_QUERY_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_query_descriptor;

#define VORN_CORE_QUERY_EVENT_SEND_WINDOWS_AUTHENTICATION 1u /* data: a copy of the target id */
#define VORN_CORE_QUERY_EVENT_TIMER 0x10000u                 /* periodic tick */

#define VORN_CORE_QUERY_TIMER_PERIOD_MS 60000u
#define VORN_CORE_QUERY_DEFAULT_TITLE "Welcome"

int valt_vorn_core_query_init(void);
int valt_vorn_core_query_start(void);
int valt_vorn_core_query_reset(void);

/* Queues the login form for the target's device: 0 once queued; -503 unless
 * started; -502 null target; -507 no memory; -500 the send failed.  A target
 * without a stored address is sent nothing. */
int valt_vorn_core_query_send_windows_authentication(const vorn_core_target_id *target);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_query_get_state(uint32_t *state);
int valt_vorn_core_query_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

/* The login form with this title and offered domain (each at most 255
 * bytes, cut otherwise): the whole record is cleared first, so that only the
 * form's items are ever sent. */
void vorn_core_query_fill_windows_authentication(const char *title, const char *domain,
                                                 valt_vorn_dalocl_osd_text_list_query_params *query);

#endif
