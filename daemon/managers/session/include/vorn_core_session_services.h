/* What the session manager offers other managers and the service, through
 * the frame's services (vorn_core_frame.h): a caller that finds the session
 * manager absent or reset gets -503. */
#ifndef VORN_CORE_SESSION_SERVICES_H
#define VORN_CORE_SESSION_SERVICES_H

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

struct vorn_core_session_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_SESSION;
    /* valt_vorn_core_session_poll_target: queues a poll of the target's
     * session state. */
    int (*poll_target)(const vorn_core_target_id *target);
    /* valt_vorn_core_session_poll_target_blocking: polls it and answers the
     * poll's result. */
    int (*poll_target_blocking)(const vorn_core_target_id *target);
};

#endif
