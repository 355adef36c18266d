/* Database operations of automatic configuration: the next target to
 * configure, the rule passwords to try on it, adding it to its rule's group,
 * its configuration status, and marking it for configuration again. */
#ifndef VALT_VORN_CORE_DATABASE_AUTOCONFIG_H
#define VALT_VORN_CORE_DATABASE_AUTOCONFIG_H

#include <stdint.h>

#include "vorn_core_database.h"


#define VORN_CORE_AUTOCONFIG_PASSWORD_SIZE 256

/* The answer of get next target. */
typedef struct vorn_core_autoconfig_next_target {
    uint8_t lockdown_profile_application_scheduled; /* the lockdown manager should take its queue */
    uint8_t target_found;                           /* 1: target_id names a target */
    vorn_core_target_id target_id;
    uint8_t add_devices_with_blank_password; /* the rule admits a device with the empty password */
} vorn_core_autoconfig_next_target;

/* -510 when the schema answers no row; a row without a target gives 0 with
 * target_found 0. */
int valt_vorn_core_database_get_autoconfig_manager_next_target(vorn_core_database_connection *connection,
                                                               vorn_core_autoconfig_next_target *next_target_result);
/* The passwords of the rules that match the target, in trial order, as one
 * array the caller frees with valt_rtos_mem_free; -510 (count 0) when none. */
int valt_vorn_core_database_get_autoconfig_manager_rule_passwords(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    char (**passwords)[VORN_CORE_AUTOCONFIG_PASSWORD_SIZE], uint32_t *count);
/* Adds the target to its rule's group with the password it accepted;
 * lockdown_profile_application_scheduled tells whether that scheduled a
 * lockdown.  -501 for a password of more than 255 characters. */
int valt_vorn_core_database_add_autoconfig_manager_target_to_group(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    uint8_t *lockdown_profile_application_scheduled, const valt_vorn_dalocl_password_params *password_params);
/* A status without a row of its own, or a target without a status row,
 * changes nothing. */
int valt_vorn_core_database_set_autoconfig_manager_target_status(vorn_core_database_connection *connection,
                                                                 const vorn_core_target_id *target_id,
                                                                 int32_t status);
int valt_vorn_core_database_set_target_reautoconfig_status(vorn_core_database_connection *connection,
                                                           const vorn_core_target_id *target_id);

#endif
