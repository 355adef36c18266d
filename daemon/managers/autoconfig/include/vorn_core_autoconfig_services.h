/* What the autoconfig manager offers through the frame's services
 * (vorn_core_frame.h): a caller that finds it absent or reset gets -503. */
#ifndef VORN_CORE_AUTOCONFIG_SERVICES_H
#define VORN_CORE_AUTOCONFIG_SERVICES_H

#include "vorn_core_frame.h"

struct vorn_core_autoconfig_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_AUTOCONFIG;
    /* valt_vorn_core_autoconfig_autoconfig_target: schedules the next step. */
    int (*autoconfig_target)(void);
};

#endif
