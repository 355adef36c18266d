/* The record of the rediscovery manager, for its own code and its tests. */
#ifndef VORN_CORE_REDISCOVERY_MANAGER_H
#define VORN_CORE_REDISCOVERY_MANAGER_H

#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"

typedef struct vorn_core_rediscovery_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init, every database operation's */
    valt_vorn_dalocl_handle handle;            /* opened at start, every device request's */
    /* Taken while a get-next message is queued (vorn_core_pending.h). */
    valt_rtos_handle schedule_mutex;
} vorn_core_rediscovery_manager;

#endif
