/* The lockdown manager (manager 8, "Lockdown Manager", no configuration
 * section): brings targets to the lockdown profile the database assigns
 * them (their OSD logo and firmware downloaded first, then the profile and
 * its child chain written into the device), carries out the scheduled
 * display processor resets, host processor resets, host power controls and
 * client power-downs one target at a time with their outcome recorded, and
 * changes device labels on request.
 *
 * A target's progress is its lockdown status in the database (0 not
 * started, 1 OSD logo download scheduled, 2 firmware download scheduled,
 * 3 done, 4 failed, 5 OSD logo downloaded, 6 firmware downloaded, 7
 * firmware done).  Results are 0 or a code of valt_vorn_result.h. */
#ifndef VORN_CORE_LOCKDOWN_H
#define VORN_CORE_LOCKDOWN_H

#include <stdint.h>

#include "vorn_core_common.h"
#include "vorn_core_frame.h"
#include "vorn_core_lockdown_services.h"

/* What the frame and the system manager's lists know the manager by. */
extern const vorn_core_manager_descriptor vorn_core_lockdown_descriptor;

/* Events of the manager's own messages. */
#define VORN_CORE_LOCKDOWN_EVENT_LOCKDOWN 1u                /* the next due assignment */
#define VORN_CORE_LOCKDOWN_EVENT_SET_LABEL 2u               /* blocking; data: target id and label */
#define VORN_CORE_LOCKDOWN_EVENT_TAMSU_PROCESSOR_RESET 4u   /* the next due display processor reset */
#define VORN_CORE_LOCKDOWN_EVENT_HOST_PROCESSOR_RESET 8u    /* the next due host processor reset */
#define VORN_CORE_LOCKDOWN_EVENT_HOST_POWER_CONTROL 16u     /* the next due host power control */
#define VORN_CORE_LOCKDOWN_EVENT_POWER_DOWN 32u             /* the next due client power-down */
#define VORN_CORE_LOCKDOWN_EVENT_TIMER 0x10000u             /* periodic tick */
/* From the download manager (source 6): a download ended. */
#define VORN_CORE_LOCKDOWN_EVENT_DOWNLOAD_COMPLETE 0x80000u

#define VORN_CORE_LOCKDOWN_TIMER_PERIOD_MS 60000u

int valt_vorn_core_lockdown_init(void);
int valt_vorn_core_lockdown_start(void);
int valt_vorn_core_lockdown_reset(void);

/* Schedules the processing of the due assignments: 0 once queued or when
 * already pending; -503 unless started; -500 it could not be queued. */
int valt_vorn_core_lockdown_lockdown_targets(void);
/* Queues the due display processor resets, host processor resets and host
 * power controls (in this order): 0; -503 unless started; -500 at the first
 * that could not be queued. */
int valt_vorn_core_lockdown_reset_targets(void);
/* Changes the device's label and answers the change: 0; -503 unless
 * started; -502 null target or label; -507 no memory; -500 the message
 * could not be queued or the change failed; -504 the device did not answer;
 * -510 the target has no usable address; -511 the device has no label. */
int valt_vorn_core_lockdown_set_target_label(const vorn_core_target_id *target, const vorn_core_target_label *label);
/* -503 when the manager does not exist; -502 null state. */
int valt_vorn_core_lockdown_get_state(uint32_t *state);
int valt_vorn_core_lockdown_register_callback(vorn_core_callback_function callback, void *key, uint32_t mask);

#endif
