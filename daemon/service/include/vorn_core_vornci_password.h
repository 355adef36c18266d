/* The device password check of the vornci manager: what its thread does
 * with a check request, on its own database connection and device handle. */
#ifndef VORN_CORE_VORNCI_PASSWORD_H
#define VORN_CORE_VORNCI_PASSWORD_H

#include <stdint.h>

#include "valt_vorn_dalocl.h"
#include "vorn_core_database.h"

#define VORN_CORE_VORNCI_PASSWORD_SIZE 256

/* A check request: the target, then the password (NUL-terminated). */
typedef struct vorn_core_check_password_request {
    vorn_core_target_id target;
    char password[VORN_CORE_VORNCI_PASSWORD_SIZE];
} vorn_core_check_password_request;

/* Finds the target's device (keeping its stored address and status
 * current), reads its secondary attribute "enablePasswordProtection" (a
 * device that does not know it counts as protected) and, when protected,
 * asks it to check the password.  *result: 0 accepted or no protection; -515
 * refused; -504 the target is not stored, its device is not found or does
 * not answer; -500 any other failure.  Returns 0, or -500 when *result is
 * -500 (the step is logged; the password never is). */
int vorn_core_vornci_check_password(vorn_core_database_connection *connection, valt_vorn_dalocl_handle handle,
                                    const vorn_core_check_password_request *request, int32_t *result);

#endif
