/* What the log manager offers the service handlers through the frame's
 * services (vorn_core_frame.h): a caller that finds it absent gets -503. */
#ifndef VORN_CORE_LOG_SERVICES_H
#define VORN_CORE_LOG_SERVICES_H

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

struct vorn_core_log_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_LOG;
    /* valt_vorn_core_log_read_event_log */
    int (*read_event_log)(const vorn_core_target_id *target);
};

#endif
