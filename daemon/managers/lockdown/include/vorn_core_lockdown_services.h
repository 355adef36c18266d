/* What the lockdown manager offers the autoconfig manager and the service
 * handlers through the frame's services (vorn_core_frame.h): a caller that
 * finds it absent or reset gets -503. */
#ifndef VORN_CORE_LOCKDOWN_SERVICES_H
#define VORN_CORE_LOCKDOWN_SERVICES_H

#include <stdint.h>

#include "vorn_core_database.h"
#include "vorn_core_frame.h"

#define VORN_CORE_TARGET_LABEL_TEXT_SIZE 256

/* A label change: each text is written to the device only when its flag is 1. */
typedef struct vorn_core_target_label {
    char device_name[VORN_CORE_TARGET_LABEL_TEXT_SIZE];
    char device_description[VORN_CORE_TARGET_LABEL_TEXT_SIZE];
    char generic_tag[VORN_CORE_TARGET_LABEL_TEXT_SIZE];
    uint8_t set_device_name;
    uint8_t set_device_description;
    uint8_t set_generic_tag;
} vorn_core_target_label;

struct vorn_core_lockdown_services {
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_LOCKDOWN;
    /* valt_vorn_core_lockdown_lockdown_targets: schedules the processing of
     * the pending profile assignments (one pending request at a time). */
    int (*lockdown_targets)(void);
    /* valt_vorn_core_lockdown_reset_targets: schedules the due processor
     * resets, host processor resets and power controls. */
    int (*reset_targets)(void);
    /* valt_vorn_core_lockdown_set_target_label: changes the device's label
     * on the manager's thread and answers the change's result. */
    int (*set_target_label)(const vorn_core_target_id *target, const vorn_core_target_label *label);
};

#endif
