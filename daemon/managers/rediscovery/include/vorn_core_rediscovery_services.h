/* What the rediscovery manager offers other managers, target identification
 * and the service, through the frame's services (vorn_core_frame.h): a
 * caller that finds the rediscovery manager absent or reset gets -503. */
#ifndef VORN_CORE_REDISCOVERY_SERVICES_H
#define VORN_CORE_REDISCOVERY_SERVICES_H

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

struct vorn_core_rediscovery_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_REDISCOVERY;
    /* valt_vorn_core_rediscovery_do_rediscovery: schedules the rediscovery
     * of the targets marked for it. */
    int (*do_rediscovery)(void);
    /* valt_vorn_core_rediscovery_rediscover_blocking: rediscovers one target
     * at once and answers the outcome (0 also when its settings could not be
     * stored: that failure is recorded on the target). */
    int (*rediscover_blocking)(const vorn_core_target_id *target);
    /* valt_vorn_core_rediscovery_rediscover: marks the target for
     * rediscovery and schedules a pass, without waiting. */
    int (*rediscover)(const vorn_core_target_id *target);
};

#endif
