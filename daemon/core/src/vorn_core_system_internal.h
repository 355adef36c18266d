/* Inside of the system manager: its record and the list of the managers it
 * brings up and down. */
#ifndef VORN_CORE_SYSTEM_INTERNAL_H
#define VORN_CORE_SYSTEM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_system.h"

typedef struct vorn_core_system_manager {
    vorn_core_manager header; /* first member, manager id 0 */
    vorn_core_database_connection *connection; /* own connection, init to reset */
    valt_rtos_handle timer;                     /* "system_manager_timer" */
    valt_vorn_dalocl_handle device_handle;      /* opened at start */
    valt_vorn_soapcl_config library_parameters; /* handed to valt_vorn_dalocl_init */
    /* What init did, for its undo and the reset. */
    uint8_t database_initialised;
    uint8_t library_initialised;
    const vorn_core_frame_list *managers; /* the list init walked */
} vorn_core_system_manager;

/* The managers it brings up and down (vorn_core_manager_list.h).  Tests may
 * point this at a list of their own before init; reset uses the list init
 * used. */
extern const vorn_core_frame_list *vorn_core_system_manager_list;

/* The system manager's record, or null. */
vorn_core_system_manager *vorn_core_system_get_manager(void);

int vorn_core_system_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                    vorn_core_database_connection **connection);
void vorn_core_system_timer_expiry(void *argument);

#endif
