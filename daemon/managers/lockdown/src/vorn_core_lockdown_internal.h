/* Inside the lockdown manager: its record and the work of its messages,
 * each run on the manager's thread with its connection and device handle. */
#ifndef VORN_CORE_LOCKDOWN_INTERNAL_H
#define VORN_CORE_LOCKDOWN_INTERNAL_H

#include <stdint.h>

#include "valt_vorn_core_database_download.h"
#include "valt_vorn_core_database_lockdown.h"
#include "valt_vorn_dalocl.h"
#include "vorn_core_common.h"
#include "vorn_core_download_services.h"
#include "vorn_core_lockdown_chain.h"
#include "vorn_core_lockdown_services.h"

/* The chains of reset and power rows, one per kind of message that takes
 * the next due row and queues its successor before working on it. */
enum vorn_core_lockdown_chain_kind {
    VORN_CORE_LOCKDOWN_CHAIN_TAMSU_PROCESSOR_RESET,
    VORN_CORE_LOCKDOWN_CHAIN_HOST_PROCESSOR_RESET,
    VORN_CORE_LOCKDOWN_CHAIN_HOST_POWER_CONTROL,
    VORN_CORE_LOCKDOWN_CHAIN_POWER_DOWN,
    VORN_CORE_LOCKDOWN_CHAIN_KINDS
};

/* The database connection and device handle the work runs with. */
typedef struct vorn_core_lockdown_link {
    vorn_core_database_connection *connection;
    valt_vorn_dalocl_handle handle;
} vorn_core_lockdown_link;

typedef struct vorn_core_lockdown_manager {
    vorn_core_manager header; /* first */
    valt_rtos_handle timer;
    vorn_core_database_connection *connection; /* taken at init */
    valt_vorn_dalocl_handle handle;            /* opened at start; 0 while closed */
    uint8_t download_registered; /* the download-complete callback is registered */
    valt_rtos_handle schedule_mutex; /* one-pending flag of the lockdown message */
    /* The lockdown chain: an assignment that ended without a new status
     * would be handed out again at once, so the chain stops until the next
     * tick. */
    uint8_t lockdown_stalled;
    /* The reset and power chains: how many rows each tried since the last
     * tick without recording an outcome.  Those rows stay due and first in
     * line; the chain passes over them, so that one device that keeps failing
     * delays no other. */
    uint32_t passed_over[VORN_CORE_LOCKDOWN_CHAIN_KINDS];
    vorn_core_lockdown_chain chain; /* the merged and the step profile */
} vorn_core_lockdown_manager;

/* Label change data of event 2. */
typedef struct vorn_core_lockdown_label_request {
    vorn_core_target_id target;
    vorn_core_target_label label;
} vorn_core_lockdown_label_request;

/* Queues the lockdown message unless one is pending (0), -500 after a
 * logged failure with the flag free again (logged again for caller, when
 * given, as "<caller>: vorn_core_lockdown_schedule_lockdown_targets failed"). */
int vorn_core_lockdown_schedule_lockdown_targets(vorn_core_lockdown_manager *manager, const char *caller);

/* ---- the lockdown status machine (vorn_core_lockdown_status.cpp) ---- */

/* Event 1: the next due assignment, one step of its status. */
int vorn_core_lockdown_lockdown_target(vorn_core_lockdown_manager *manager);
/* Event 0x80000: a download of the download manager ended, as its callbacks report it. */
int vorn_core_lockdown_process_download_complete(vorn_core_lockdown_manager *manager,
                                                 const vorn_core_download_complete_event *report);

/* ---- device work (vorn_core_lockdown_device_work.cpp) ---- */

/* Event 2; *result receives the change's result. */
int vorn_core_lockdown_set_target_label(vorn_core_lockdown_manager *manager,
                                        const vorn_core_lockdown_label_request *request, int32_t *result);
/* Events 4, 8 and 16: the next due row of the kind. */
int vorn_core_lockdown_tamsu_processor_reset_target(vorn_core_lockdown_manager *manager);
int vorn_core_lockdown_host_processor_reset_target(vorn_core_lockdown_manager *manager);
int vorn_core_lockdown_host_processor_power_control_target(vorn_core_lockdown_manager *manager);
/* Event 32. */
int vorn_core_lockdown_power_down_target(vorn_core_lockdown_manager *manager);

/* ---- the application (vorn_core_lockdown_apply.cpp) ---- */

/* Writes what the merged profile sets into the target's device.  0; -504
 * or -510 the device could not be identified; -504 it did not answer the
 * version request; -500 any other failure. */
int vorn_core_lockdown_lockdown_target_apply_profile(const vorn_core_lockdown_link *link,
                                                     const lockdown_profile_assignment *assignment,
                                                     int32_t processor_family, int32_t display_type,
                                                     vorn_core_lockdown_profile *profile,
                                                     uint8_t reboot_after_application,
                                                     uint8_t contains_reboot_property);
/* Schedules the download of the assigned profile's firmware (kind 0) or OSD
 * logo (kind 1).  0 scheduled; -510 nothing to download; -500 failure. */
int vorn_core_lockdown_lockdown_target_apply_profile_file(const vorn_core_lockdown_link *link,
                                                          const lockdown_profile_assignment *assignment,
                                                          int32_t kind);
/* Whether the profile's firmware of file_version is to replace the
 * target's.  0 with *replace set; -500 (logged). */
int vorn_core_lockdown_target_evaluate_firmware_replacement_criteria(const vorn_core_lockdown_link *link,
                                                                     const lockdown_profile_assignment *assignment,
                                                                     const char *file_version, uint8_t *replace);
/* Dotted versions in numeric order, component by component (a missing
 * component counts as 0; digits compare as numbers, what follows them as
 * text): negative, 0 or positive. */
int vorn_core_lockdown_compare_versions(const char *a, const char *b);

/* ---- the profile's values (vorn_core_lockdown_check.cpp) ---- */

/* The target a merged profile is to be written into: its kind (0 client),
 * display type and interface version. */
typedef struct vorn_core_lockdown_check_target {
    int32_t target_type;
    int32_t display_type;
    int major;
    int minor;
} vorn_core_lockdown_check_target;

/* Refuses a merged profile holding a value the device interface has no
 * value for (an enumeration, a list entry, a certificate usage, a display
 * layout) or a display layout without one of its displays, where the
 * application would write it into that target, before anything is sent:
 * -500 after a log line that names the profile and the field. */
int vorn_core_lockdown_check_profile(const vorn_core_lockdown_profile *profile, const char *profile_name,
                                     const vorn_core_lockdown_check_target *target);

#endif
