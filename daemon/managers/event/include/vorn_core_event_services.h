/* What the event manager offers other managers and target identification,
 * through the frame's services (vorn_core_frame.h): a caller that finds the
 * event manager absent or reset gets -503. */
#ifndef VORN_CORE_EVENT_SERVICES_H
#define VORN_CORE_EVENT_SERVICES_H

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

struct vorn_core_event_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_EVENT;
    /* valt_vorn_core_event_target_ip_address_changed: the target's stored
     * address changed; its callbacks learn it with 0x2000000. */
    int (*target_ip_address_changed)(const vorn_core_target_id *target);
};

#endif
