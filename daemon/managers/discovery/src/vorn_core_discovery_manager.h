/* The record of the discovery manager, for its own code and its tests. */
#ifndef VORN_CORE_DISCOVERY_MANAGER_H
#define VORN_CORE_DISCOVERY_MANAGER_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_database.h"

typedef struct vorn_core_discovery_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init, every database operation's */
    valt_vorn_dalocl_handle handle;            /* opened at start, every device request's */
    valt_rtos_handle scan_mutex;               /* guards scanning and scan */
    uint8_t scanning;                          /* 1 while a range scan runs */
    /* The number of the latest scan begun; each step carries the number of its scan, so that a
     * step of a scan that was cancelled cannot take a later scan's flag for its own. */
    uint32_t scan;
} vorn_core_discovery_manager;

#endif
