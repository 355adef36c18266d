/* What every manager that asks devices on its own thread repeats in its life
 * cycle: one mutex of its own made at init, its device-interface handle
 * opened at start together with the emptied scan parameters, and both given
 * back once its thread has stopped.  Results are 0 or -500 after the failure
 * was logged (level 0). */
#ifndef VORN_CORE_DEVICE_LINK_H
#define VORN_CORE_DEVICE_LINK_H

#include <stdint.h>

#include "valt_rtos.h"
#include "valt_vorn_dalocl.h"
#include "vorn_core_database.h"

/* Logs failure, a format of the function's name ("<function>: could not create mutex" by default),
 * when the mutex cannot be made; *mutex stays 0 then. */
int vorn_core_device_link_create_mutex(valt_rtos_handle *mutex, const char *name, const char *function,
                                       const char *failure = "%s: could not create mutex");
/* Opens *handle (0 again on a failure); a failure is the manager's cause of a
 * failed start (vorn_core_frame_step_failed). */
int vorn_core_device_link_open(uint32_t manager_id, const char *function, valt_vorn_dalocl_handle *handle);
/* Opens *handle (0 again on a failure) and empties "ip_address_scan_params";
 * a failure is the manager's cause of a failed start (vorn_core_frame_step_failed). */
int vorn_core_device_link_start(uint32_t manager_id, const char *function, vorn_core_database_connection *connection,
                                valt_vorn_dalocl_handle *handle);
/* Closes the handle and deletes the mutex when they exist, each cleared once
 * gone ("<function>: valt_vorn_dalocl_close failed", "<function>: could not
 * delete mutex"). */
int vorn_core_device_link_release(const char *function, valt_vorn_dalocl_handle *handle, valt_rtos_handle *mutex);

#endif
