/* What the DNS SRV manager offers the service handlers through the frame's
 * services (vorn_core_frame.h): a caller that finds it absent gets -503. */
#ifndef VORN_CORE_DNS_SRV_SERVICES_H
#define VORN_CORE_DNS_SRV_SERVICES_H

#include "vorn_core_frame.h"

struct vorn_core_dns_srv_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_DNS_SRV;
    /* valt_vorn_core_dns_srv_do_dns_srv_update */
    int (*do_dns_srv_update)(void);
};

#endif
