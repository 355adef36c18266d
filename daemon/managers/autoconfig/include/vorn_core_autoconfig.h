/* The autoconfig manager (manager 15, "AutoConfig Manager"): configures
 * newly found devices.  The database says which target is due and which
 * rules match it; the manager finds which password the device accepts (the
 * empty one, then the rules' passwords in order) and adds the target to its
 * rule's group with it, or records in the target's autoconfiguration status
 * why that failed (2 unreachable, 4 blank password refused by the rule, 5 no
 * password accepted, 1 any other failure).  It takes one due target per step
 * until none is left, and asks the lockdown manager to process its targets
 * when a group addition scheduled a profile.  Its tick keeps its connection
 * alive and schedules a step; it has no configuration section.  No password
 * is ever logged.  Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_AUTOCONFIG_H
#define VORN_CORE_AUTOCONFIG_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_frame.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_autoconfig_descriptor;

#define VORN_CORE_AUTOCONFIG_EVENT_STEP 1u /* one due target; one pending at most */
#define VORN_CORE_AUTOCONFIG_EVENT_TIMER 0x10000u

#define VORN_CORE_AUTOCONFIG_TIMER_PERIOD_MS 60000u

/* The autoconfiguration status of a target (the enum_value of
 * autoconfig_target_status_type). */
enum vorn_core_autoconfig_status : int32_t {
    VORN_CORE_AUTOCONFIG_STATUS_FAILED = 1,
    VORN_CORE_AUTOCONFIG_STATUS_UNREACHABLE = 2,
    VORN_CORE_AUTOCONFIG_STATUS_BLANK_PASSWORD_REFUSED = 4,
    VORN_CORE_AUTOCONFIG_STATUS_NO_PASSWORD_ACCEPTED = 5,
};

int valt_vorn_core_autoconfig_init(void);
int valt_vorn_core_autoconfig_start(void);
int valt_vorn_core_autoconfig_reset(void);

/* Schedules a step: 0 (also when one is pending); -503 unless started; -500. */
int valt_vorn_core_autoconfig_autoconfig_target(void);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_autoconfig_get_state(uint32_t *state);
int valt_vorn_core_autoconfig_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
