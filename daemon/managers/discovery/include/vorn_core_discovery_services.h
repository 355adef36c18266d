/* What the discovery manager offers the service handlers through the frame's
 * services (vorn_core_frame.h): a caller that finds it absent or reset gets
 * -503. */
#ifndef VORN_CORE_DISCOVERY_SERVICES_H
#define VORN_CORE_DISCOVERY_SERVICES_H

#include "vorn_core_frame.h"

struct vorn_core_discovery_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_DISCOVERY;
    /* valt_vorn_core_discovery_add_target_at_ip, blocking */
    int (*add_target_at_ip)(const char *ip_address);
    /* valt_vorn_core_discovery_add_target_at_fqdn, blocking */
    int (*add_target_at_fqdn)(const char *fqdn);
    /* valt_vorn_core_discovery_scan_ip_address_range: -513 while a scan runs */
    int (*scan_ip_address_range)(const char *first_ip_address, const char *last_ip_address);
    /* valt_vorn_core_discovery_cancel_scan_ip_address_range */
    int (*cancel_scan_ip_address_range)(void);
};

#endif
