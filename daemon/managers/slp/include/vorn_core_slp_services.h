/* What the SLP manager offers the service handlers and its own tick through
 * the frame's services (vorn_core_frame.h): a caller that finds it absent or
 * reset gets -503. */
#ifndef VORN_CORE_SLP_SERVICES_H
#define VORN_CORE_SLP_SERVICES_H

#include <stdint.h>

#include "vorn_core_frame.h"

/* One SLP discovery: discovery_target_type 0 clients and hosts, 1 clients
 * only, 2 hosts only; get_attributes 1 asks each device for its attributes. */
typedef struct vorn_core_slp_discovery_request {
    int32_t discovery_target_type;
    uint8_t get_attributes;
} vorn_core_slp_discovery_request;

struct vorn_core_slp_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_SLP;
    /* valt_vorn_core_slp_do_discovery: queues the discovery (type 0 queues
     * one for clients, then one for hosts, and leaves the type as it was). */
    int (*do_discovery)(vorn_core_slp_discovery_request *request);
};

#endif
