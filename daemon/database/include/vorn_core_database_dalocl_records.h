/* The records of the device-interface library that database operations read
 * (their layout is the library's).  When the library's API header is on the
 * include path it supplies them instead. */
#ifndef VORN_CORE_DATABASE_DALOCL_RECORDS_H
#define VORN_CORE_DATABASE_DALOCL_RECORDS_H

#if __has_include("valt_vorn_dalocl.h")
#include "valt_vorn_dalocl.h"
#else
#include <stdint.h>

/* A device's provisioned identity (2052 bytes). */
typedef struct valt_vorn_dalocl_provisioned_identity_params {
    char mac_addr[256];
    char serial[256];
    char version[256];
    char firmware_version[256];
    char firmware_build_id[256];
    char firmware_build_date[256];
    char firmware_build_time[256];
    char tamsu_processor_rev[256];
    int32_t device_type; /* 0 client, 1 host */
} valt_vorn_dalocl_provisioned_identity_params;

/* The password of the set-password and check-password calls (256 bytes). */
typedef struct valt_vorn_dalocl_password_params {
    char password[256];
} valt_vorn_dalocl_password_params;

/* One chunk of a device's event log (2568 bytes). */
typedef struct valt_vorn_dalocl_event_log_params {
    uint32_t num_outstanding;
    uint32_t log_string_array_size; /* 0 to 10 */
    char log_string_array[10][256];
} valt_vorn_dalocl_event_log_params;
#endif

static_assert(sizeof(valt_vorn_dalocl_provisioned_identity_params) == 2052, "library record size");
static_assert(sizeof(valt_vorn_dalocl_password_params) == 256, "library record size");
static_assert(sizeof(valt_vorn_dalocl_event_log_params) == 2568, "library record size");

#endif
