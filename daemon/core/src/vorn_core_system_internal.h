/* Inside of the system manager: its record and the table of the managers it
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
} vorn_core_system_manager;

/* One manager of the init, start and reset lists.  A manager that is not
 * part of the program yet has null operations and is skipped; the names are
 * those of its operations, for the log. */
typedef struct vorn_core_system_managed {
    uint32_t manager_id;
    int (*init)(void);
    int (*start)(void);
    int (*reset)(void);
    const char *init_name;
    const char *start_name;
    const char *reset_name;
} vorn_core_system_managed;

/* The managers in init (and start) order.  Tests may point these at a table
 * of their own before init; reset uses the table init used. */
extern const vorn_core_system_managed *vorn_core_system_managed_table;
extern size_t vorn_core_system_managed_count;

/* The system manager's record, or null. */
vorn_core_system_manager *vorn_core_system_get_manager(void);

int vorn_core_system_handle_message(vorn_core_manager *header, vorn_core_message *message,
                                    vorn_core_database_connection **connection);
void vorn_core_system_timer_expiry(void *argument);

#endif
