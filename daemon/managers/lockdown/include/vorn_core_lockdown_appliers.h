/* The setting appliers of a lockdown: one group operation per interface
 * version that added lockable settings, each writing into the device what
 * the merged profile sets, through the lockdown manager's device handle at
 * the device's URL ("https://<address>:50000").
 *
 * target_type is 0 for a client, 1 for a host; processor_family 1 or 2;
 * display_type 0 for two display ports, 1 for four.  Every operation
 * answers 0, -500 or -504 (the device did not answer); an applier may also
 * answer -507. */
#ifndef VORN_CORE_LOCKDOWN_APPLIERS_H
#define VORN_CORE_LOCKDOWN_APPLIERS_H

#include <stdint.h>

#include "valt_vorn_core_database_profile.h"
#include "valt_vorn_dalocl.h"

/* One secondary attribute, written only when *set is 1; name is the
 * attribute's name on the device (logged on failure). */
int vorn_core_lockdown_lockdown_target_apply_secondary_attribute(
    valt_vorn_dalocl_handle handle, const char *url, valt_vorn_dalocl_secondary_attrib_params *attribute,
    const uint8_t *set, const char *name);
int vorn_core_lockdown_lockdown_target_apply_secondary_string_attribute(
    valt_vorn_dalocl_handle handle, const char *url, valt_vorn_dalocl_secondary_string_attrib_params *attribute,
    const uint8_t *set, const char *name);

/* The appliers that the special steps of an application run as well, with
 * a section of their own making: the operation record (every target), the
 * VDM record (clients), the VDM kiosk mode record (clients) and the VDM logon
 * record (clients); each reads the device's record, changes the fields whose
 * flags are on and writes it back, and does nothing when none is on.  0,
 * -500, -504 or -507; a device that does not know the VDM record answers
 * -504. */
int vorn_core_lockdown_lockdown_target_apply_operation(valt_vorn_dalocl_handle handle, const char *url,
                                                       int32_t target_type,
                                                       const vorn_core_lockdown_profile_1_0 *profile);
int vorn_core_lockdown_lockdown_target_apply_vdm(valt_vorn_dalocl_handle handle, const char *url,
                                                 int32_t target_type, const vorn_core_lockdown_profile_1_3 *profile);
int vorn_core_lockdown_lockdown_target_apply_vdm_kiosk_mode(valt_vorn_dalocl_handle handle, const char *url,
                                                            int32_t target_type,
                                                            const vorn_core_lockdown_profile_1_7 *profile);
int vorn_core_lockdown_lockdown_target_apply_vdm_logon(valt_vorn_dalocl_handle handle, const char *url,
                                                       int32_t target_type,
                                                       const vorn_core_lockdown_profile_1_8 *profile);

int vorn_core_lockdown_lockdown_target_apply_profile_1_0(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_0 *profile,
                                                         const vorn_core_lockdown_profile_usb_authorization *usb,
                                                         int major, int minor);
int vorn_core_lockdown_lockdown_target_apply_profile_1_1(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_1 *profile,
                                                         const vorn_core_lockdown_profile_usb_unauthorization *usb);
int vorn_core_lockdown_lockdown_target_apply_profile_1_2(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type, int32_t processor_family,
                                                         const vorn_core_lockdown_profile_1_2 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_3(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_3 *profile, int major,
                                                         int minor);
int vorn_core_lockdown_lockdown_target_apply_profile_1_4(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_4 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_6(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_6 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_7(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_7 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_8(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_8 *profile,
                                                         const vorn_core_lockdown_profile_usb_bridged *usb);
int vorn_core_lockdown_lockdown_target_apply_profile_1_9(valt_vorn_dalocl_handle handle, const char *url,
                                                         int32_t target_type,
                                                         const vorn_core_lockdown_profile_1_9 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_10(
    valt_vorn_dalocl_handle handle, const char *url, int32_t target_type,
    const vorn_core_lockdown_profile_1_10 *profile,
    const certificate_store_profile (&certificates)[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS]);
int vorn_core_lockdown_lockdown_target_apply_profile_1_11(valt_vorn_dalocl_handle handle, const char *url,
                                                          int32_t target_type,
                                                          const vorn_core_lockdown_profile_1_11 *profile);
int vorn_core_lockdown_lockdown_target_apply_profile_1_12(
    valt_vorn_dalocl_handle handle, const char *url, int32_t target_type, int32_t processor_family,
    int32_t display_type, const vorn_core_lockdown_profile_1_12 *profile,
    const display_topology_profile (&topologies)[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES]);
int vorn_core_lockdown_lockdown_target_apply_profile_1_13(valt_vorn_dalocl_handle handle, const char *url,
                                                          int32_t target_type, int32_t display_type,
                                                          const vorn_core_lockdown_profile_1_13 *profile);

#endif
