/* Database operations of the lockdown manager: the queue of targets to which
 * a lockdown profile is to be applied and the status of each assignment, and
 * the queues of scheduled device actions (display processor resets, host
 * processor resets, host processor power control, remote power-down). */
#ifndef VALT_VORN_CORE_DATABASE_LOCKDOWN_H
#define VALT_VORN_CORE_DATABASE_LOCKDOWN_H

#include <stdint.h>

#include "vorn_core_database.h"

#define VORN_CORE_LOCKDOWN_PROFILE_NAME_SIZE 256
#define VORN_CORE_LOCKDOWN_CRITERIA_SIZE 255

/* Lockdown status of an assignment (enum_value of "lockdown_target_status_type"). */
enum vorn_core_lockdown_target_status {
    VORN_CORE_LOCKDOWN_NOT_STARTED = 0,
    VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_SCHEDULED = 1,
    VORN_CORE_LOCKDOWN_FIRMWARE_DOWNLOAD_SCHEDULED = 2,
    VORN_CORE_LOCKDOWN_DONE = 3,
    VORN_CORE_LOCKDOWN_FAILED = 4,
    VORN_CORE_LOCKDOWN_OSD_LOGO_DOWNLOAD_DONE = 5,
    VORN_CORE_LOCKDOWN_FIRMWARE_DOWNLOADED = 6,
    VORN_CORE_LOCKDOWN_FIRMWARE_DONE = 7,
};

/* The next target to lock down. */
typedef struct lockdown_profile_assignment {
    vorn_core_target_id target_id;
    int32_t target_class_type;   /* enum_value of "target_processor_class_type" */
    int32_t target_display_type; /* as the schema returns it */
    int32_t target_status;       /* vorn_core_lockdown_target_status */
    char profile_name[VORN_CORE_LOCKDOWN_PROFILE_NAME_SIZE]; /* at most 254 characters */
    uint8_t reboot_after_application;
    uint8_t contains_reboot_property;
    uint8_t apply_firmware;
    char firmware_replacement_criteria[VORN_CORE_LOCKDOWN_CRITERIA_SIZE]; /* at most 254; "" when none */
} lockdown_profile_assignment;

/* -510 when no target is to be locked down. */
int valt_vorn_core_database_get_lockdown_manager_next_target(vorn_core_database_connection *connection,
                                                             lockdown_profile_assignment *assignment);
/* A status without a row of its own changes nothing. */
int valt_vorn_core_database_set_lockdown_manager_target_status(vorn_core_database_connection *connection,
                                                               const vorn_core_target_id *target_id, int32_t status);
int valt_vorn_core_database_update_lockdown_manager_target_status_to_firmware_done(
    vorn_core_database_connection *connection);
/* -510 when the target has no profile assignment. */
int valt_vorn_core_database_get_lockdown_manager_target_status(vorn_core_database_connection *connection,
                                                               const vorn_core_target_id *target_id, int32_t *status);

/* The action queues: "next" gives the target of the oldest due pending
 * action after the first passed_over of them (-510 when none), "status"
 * records the outcome of that action, the target's oldest due pending one;
 * later or other actions stay pending.  A caller passes over the actions it
 * tried without recording an outcome, which stay due in their place. */
int valt_vorn_core_database_get_lockdown_manager_next_tamsu_processor_reset_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id);
int valt_vorn_core_database_set_lockdown_manager_tamsu_processor_reset_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode);
int valt_vorn_core_database_get_lockdown_manager_next_host_processor_reset_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id);
int valt_vorn_core_database_set_lockdown_manager_host_processor_reset_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode);
/* power_setting: enum_value of "dalo_host_processor_power_control_type". */
int valt_vorn_core_database_get_lockdown_manager_next_host_processor_power_control_target(
    vorn_core_database_connection *connection, uint32_t passed_over, vorn_core_target_id *target_id,
    int32_t *power_setting);
int valt_vorn_core_database_set_lockdown_manager_host_processor_power_control_target_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, int32_t retcode);

/* The next due remote power-down after the first passed_over of them; the
 * schedule id means something only when scheduled is not 0.  -510 when none
 * is due. */
int valt_vorn_core_database_get_lockdown_manager_next_power_down_target(vorn_core_database_connection *connection,
                                                                        uint32_t passed_over,
                                                                        vorn_core_target_id *target_id,
                                                                        uint8_t *scheduled,
                                                                        uint8_t *power_down_in_session_devices,
                                                                        int32_t *power_down_auto_group_schedule_id);
/* Records a power-down's outcome (0 sent, 1 failed, 2 not found, 3 not
 * supported, 4 attribute unknown, 5 in session); the schedule id is sent as
 * NULL when scheduled is 0. */
int valt_vorn_core_database_set_lockdown_manager_power_down_device_status(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id, uint8_t scheduled,
    int32_t power_down_auto_group_schedule_id, int32_t status);

#endif
