/* What the rediscovery manager offers other managers and target
 * identification, through the frame's services (vorn_core_frame.h): a caller
 * that finds the rediscovery manager absent or reset gets -503. */
#ifndef VORN_CORE_REDISCOVERY_SERVICES_H
#define VORN_CORE_REDISCOVERY_SERVICES_H

#include "vorn_core_frame.h"

struct vorn_core_rediscovery_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_REDISCOVERY;
    /* valt_vorn_core_rediscovery_do_rediscovery: schedules the rediscovery
     * of the targets marked for it. */
    int (*do_rediscovery)(void);
};

#endif
