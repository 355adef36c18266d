/* The target settings store: the rediscovery manager's writes of a target's settings, one row per
 * interface version step and target kind (target_<kind>_<major>_<minor>) from the settings record
 * of that step, and the list rows under them.
 *
 * Every operation runs in the caller's transaction on the caller's connection and opens or ends
 * none: a rediscovery writes all rows of a target inside one transaction and rolls it back when
 * any write fails.  A list row finds its parent row through the database, so the version row is
 * written before its lists.  The caller's records are only read.
 *
 * Results: 0; -501 null connection; -502 null target identifier or record; -500 any other
 * failure (logged).  What is written, and where it departs from the record:
 *   - a text is cut before its first byte sequence that is not legal UTF-8 (the database refuses
 *     such text); a text longer than its column is refused (-500, the column named in the log);
 *   - a value that a lookup table does not list is stored as NULL in its lookup column (logged),
 *     the rest of the row as given;
 *   - numbers are unsigned 32-bit (0 to 4294967295); a switch taken from an attribute value
 *     stores the value's low-order byte. */
#ifndef VALT_VORN_CORE_DATABASE_STORE_H
#define VALT_VORN_CORE_DATABASE_STORE_H

#include <stdint.h>

#include "vorn_core_database.h"
#include "vorn_core_rediscovery_records.h"

/* valt_vorn_core_database_add_target_<kind>_<version>(connection, target, record): one row of
 * target_<kind>_<version> from dalo_<version>_<kind>, for each record of
 * VORN_CORE_REDISCOVERY_RECORD_LIST (valt_vorn_core_database_add_target_common_1_0 ...). */
#define VALT_VORN_CORE_DATABASE_STORE_DECLARE(kind, version)                                             \
    int valt_vorn_core_database_add_target_##kind##_##version(vorn_core_database_connection *connection, \
                                                               const vorn_core_target_id *target_id,     \
                                                               const dalo_##version##_##kind *record);
VORN_CORE_REDISCOVERY_RECORD_LIST(VALT_VORN_CORE_DATABASE_STORE_DECLARE)
#undef VALT_VORN_CORE_DATABASE_STORE_DECLARE

/* ---- list rows ---------------------------------------------------------------------------------
 * Each writes one row per item, in order; the first failing item ends the list with -500 (the
 * rows before it stay in the caller's transaction). */

/* Under the target: one row, only when option_found is 1 (else 0 and nothing written). */
int valt_vorn_core_database_set_target_dhcp_option(vorn_core_database_connection *connection,
                                                   const vorn_core_target_id *target_id,
                                                   const valt_vorn_dalocl_dhcp_option_value_params *record);
/* Under the target's client 1.0 row: all ten entries, array index 0 to 9. */
int valt_vorn_core_database_set_target_usb_authorization(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_authorization_mask_params authorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES]);
/* Under the target's client 1.1 row: all ten entries. */
int valt_vorn_core_database_set_target_usb_unauthorization(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_unauthorization_mask_params unauthorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES]);
/* Under the target's client 1.8 row: all ten entries. */
int valt_vorn_core_database_set_target_usb_bridged(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_bridged_mask_params bridged_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES]);
/* Under the target's common 1.10 row: one slot (its certificate_index says which). */
int valt_vorn_core_database_set_target_certificate_store(vorn_core_database_connection *connection,
                                                         const vorn_core_target_id *target_id,
                                                         const valt_vorn_dalocl_certificate_store_params *record);
/* Under the target's client 1.12 row: the topology (its display type found by the display count). */
int valt_vorn_core_database_set_target_display_topology(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        const valt_vorn_dalocl_display_topology_params *record);
/* Under the target's topology row: one display, numbered from 0. */
int valt_vorn_core_database_set_target_display_port(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id, uint8_t port_number,
                                                    const valt_vorn_dalocl_display_topology_entry_params *entry);
/* Under the target's client 1.0 row: the monitors, then the USB devices, each counted list cut to
 * its room (4 monitors, 16 USB devices); a count of 0 or less writes none. */
int valt_vorn_core_database_set_target_inventory(vorn_core_database_connection *connection,
                                                 const vorn_core_target_id *target_id,
                                                 const valt_vorn_dalocl_inventory_params *record);

#endif
