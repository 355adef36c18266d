/* The list rows of the settings store: the DHCP option value, the three USB rule lists, the
 * certificate store slots, the display topology and its displays, the inventory.  Each item is
 * one row under its parent row, which the row's finder locates from the target identifier. */
#include <algorithm>

#include "vorn_core_database_store_internal.h"

namespace {

/* Inside a list, VORN_STORE_ITEM_PREFIX names the item in the labels: "<prefix>-><member>". */
#define VORN_STORE_ITEM(kind, name, member) \
    VORN_STORE_FIELD(kind, name, member, VORN_STORE_ITEM_PREFIX "->" #member, nullptr, nullptr)
// Same as VORN_STORE_ITEM, except that the column also names a lookup table and the key column in
// it that the member's value is matched against. The prefix is expanded where the macro is used,
// not here, so both VORN_STORE_ITEM_PREFIX and VORN_STORE_RECORD must be defined around each array
// that uses these two macros.
#define VORN_STORE_ITEM_LOOKUP(kind, name, member, lookup, key) \
    VORN_STORE_FIELD(kind, name, member, VORN_STORE_ITEM_PREFIX "->" #member, lookup, key)

// The struct whose member offsets the columns below are taken from. It is undefined again after
// the array because the next list defines it with another type, and redefining a macro with a
// different body without an #undef does not compile.
#define VORN_STORE_RECORD valt_vorn_dalocl_dhcp_option_value_params
#define VORN_STORE_ITEM_PREFIX "dhcp_option_value_params"
// option_value is spelled out by hand because its length is not fixed. The entry gives the offset
// of the byte array, its room, and the offset of the member that holds the used size. With a size
// of 4, the first 4 bytes are the value and the rest of the array is not part of it.
const vorn_core_database_store_column dhcp_option[] = {
    VORN_STORE_ITEM(uint32, "option_number", option_number),
    /* the first option_value_array_size bytes */
    vorn_core_database_store_column{
        "option_value", vorn_core_database_store_kind::bytes, vorn_core_database_store_source::record,
        static_cast<uint32_t>(offsetof(VORN_STORE_RECORD, option_value_array)),
        static_cast<uint32_t>(VORN_STORE_FIELD_ROOM(VORN_STORE_RECORD, option_value_array)),
        static_cast<uint32_t>(offsetof(VORN_STORE_RECORD, option_value_array_size)), nullptr, nullptr,
        "dhcp_option_value_params->option_value_array"},
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

/* The authorization and unauthorization rules share their layout and columns. */
#define VORN_STORE_USB_RULE_COLUMNS(lookup_prefix)                                                            \
    VORN_STORE_EXTRA(uint32, "array_index", "arrau_index"),                                                   \
        VORN_STORE_ITEM_LOOKUP(int32, "enum-class_id_specifier-class_id_specifier_type_id", class_id_specifier, \
                               lookup_prefix "_class_id_specifier_type", "enum_value"),                        \
        VORN_STORE_ITEM_LOOKUP(int32, "enum-any_specifier-any_specifier_type_id", any_specifier,              \
                               lookup_prefix "_any_specifier_type", "enum_value"),                             \
        VORN_STORE_ITEM(int32, "usb_device.vendor_id", usb_device.vendor_id),                                \
        VORN_STORE_ITEM(int32, "usb_device.product_id", usb_device.product_id),                              \
        VORN_STORE_ITEM(int32, "usb_device.device_class", usb_device.device_class),                          \
        VORN_STORE_ITEM(int32, "usb_device.sub_class", usb_device.sub_class),                                \
        VORN_STORE_ITEM(int32, "usb_device.protocol", usb_device.protocol)

#define VORN_STORE_RECORD valt_vorn_dalocl_authorization_mask_params
#define VORN_STORE_ITEM_PREFIX "authorization_mask"
// The argument is joined to the suffixes in the shared macro as adjacent string literals, so these
// two lookups go to dalo_usb_authorization_class_id_specifier_type and
// dalo_usb_authorization_any_specifier_type. The labels come from the prefix instead, for example
// "authorization_mask->usb_device.vendor_id". A column added to the shared macro changes this
// statement and the unauthorization one together.
const vorn_core_database_store_column usb_authorization[] = {
    VORN_STORE_USB_RULE_COLUMNS("dalo_usb_authorization"),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_unauthorization_mask_params
#define VORN_STORE_ITEM_PREFIX "unauthorization_mask"
// Same column order as usb_authorization, but with offsets in the unauthorization struct and with
// lookup tables of its own, which start with dalo_usb_unauthorization. An id found for one list
// therefore belongs to a different table than an id found for the other.
const vorn_core_database_store_column usb_unauthorization[] = {
    VORN_STORE_USB_RULE_COLUMNS("dalo_usb_unauthorization"),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_bridged_mask_params
#define VORN_STORE_ITEM_PREFIX "bridged_mask"
// The device is read from bridged_device although the columns are called usb_device, so a label
// reads "bridged_mask->bridged_device.vendor_id". A bridged rule carries vendor and product only,
// with no class, sub class or protocol, which is why the shared rule macro does not fit here.
const vorn_core_database_store_column usb_bridged[] = {
    VORN_STORE_EXTRA(uint32, "array_index", "array_index"),
    VORN_STORE_ITEM_LOOKUP(int32, "dalo_usb_bridged_specifier_type_id", bridged_specifier,
                           "dalo_usb_bridged_specifier_type", "enum_value"),
    VORN_STORE_ITEM(int32, "usb_device.vendor_id", bridged_device.vendor_id),
    VORN_STORE_ITEM(int32, "usb_device.product_id", bridged_device.product_id),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_certificate_store_params
#define VORN_STORE_ITEM_PREFIX "certificate_store_params"
// certificate_index comes from the record itself, unlike the array_index of the USB lists, which
// has no record member behind it. The caller therefore decides which slot a row stands for.
const vorn_core_database_store_column certificate_store[] = {
    VORN_STORE_ITEM(uint32, "certificate_index", certificate_index),
    VORN_STORE_ITEM_LOOKUP(int32, "dalo_certificate_store_usage_type_id", usage, "dalo_certificate_store_usage_type",
                           "enum_value"),
    VORN_STORE_ITEM(certificate_text, "certificate", certificate),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_display_topology_params
#define VORN_STORE_ITEM_PREFIX "display_topology_params"
// The first column is not the array size itself: the size is the search key in
// target_display_type. A topology with display_topology_array_size 2 is matched against the row
// whose port_count is 2. A size with no such row has no display type to refer to.
const vorn_core_database_store_column display_topology[] = {
    /* the display type with that many ports */
    VORN_STORE_FIELD(uint32, "target_display_type_id", display_topology_array_size,
                     "display_topology_params->display_topology_array_type", "target_display_type", "port_count"),
    VORN_STORE_ITEM(byte, "enable_configuration", enable_configuration),
    VORN_STORE_ITEM(uint32, "primary_port_number", primary_display),
    VORN_STORE_ITEM_LOOKUP(low_byte, "dalo_display_topology_layout_id", position_map, "dalo_display_topology_layout",
                           "enum_value"),
    VORN_STORE_ITEM_LOOKUP(low_byte, "dalo_display_topology_alignment_id", alignment,
                           "dalo_display_topology_alignment", "enum_value"),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_display_topology_entry_params
#define VORN_STORE_ITEM_PREFIX "display_port_params"
// port_number is not a member of the entry struct, so it is an extra column whose value
// valt_vorn_core_database_set_target_display_port hands over next to the record. The rest is read
// from the entry.
const vorn_core_database_store_column display_port[] = {
    VORN_STORE_EXTRA(byte, "port_number", "display_port_params->port_number"),
    VORN_STORE_ITEM_LOOKUP(low_byte, "dalo_display_port_position_id", position, "dalo_display_port_position",
                           "enum_value"),
    VORN_STORE_ITEM_LOOKUP(low_byte, "dalo_display_port_rotation_id", rotation, "dalo_display_port_rotation",
                           "enum_value"),
    VORN_STORE_ITEM(byte, "use_native_resolution", use_native_resolution),
    VORN_STORE_ITEM(uint32, "resolution_height", height),
    VORN_STORE_ITEM(uint32, "resolution_width", width),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_usb_device_attached_params
#define VORN_STORE_ITEM_PREFIX "usb_device_attached"
// A device is described by the same five numbers as in the USB rules, followed by what the device
// reports about itself and the controller it hangs on. The position in the attached array goes
// into array_index, while port_num is the port held in the record. The two are separate values and
// need not be equal.
const vorn_core_database_store_column usb_inventory[] = {
    VORN_STORE_EXTRA(int32, "array_index", "array_index"),
    VORN_STORE_ITEM(int32, "port_num", port_num),
    VORN_STORE_ITEM(int32, "usb_device.vendor_id", usb_device.vendor_id),
    VORN_STORE_ITEM(int32, "usb_device.product_id", usb_device.product_id),
    VORN_STORE_ITEM(int32, "usb_device.device_class", usb_device.device_class),
    VORN_STORE_ITEM(int32, "usb_device.sub_class", usb_device.sub_class),
    VORN_STORE_ITEM(int32, "usb_device.protocol", usb_device.protocol),
    VORN_STORE_ITEM(text, "product_name", product_name),
    VORN_STORE_ITEM(text, "product_serial", product_serial),
    VORN_STORE_ITEM(byte, "authorized", authorized),
    VORN_STORE_ITEM_LOOKUP(low_byte, "dalo_usb_host_controller_type_id", host_controller_type,
                           "dalo_usb_host_controller_type", "enum_value"),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD valt_vorn_dalocl_monitor_attached_params
#define VORN_STORE_ITEM_PREFIX "monitor_attached"
// Vendor and product are texts here, whereas the USB inventory stores them as numbers, so the two
// column lists cannot be merged in spite of their similar names.
const vorn_core_database_store_column monitor_inventory[] = {
    VORN_STORE_EXTRA(int32, "array_index", "array_index"),
    VORN_STORE_ITEM(int32, "port_num", port_num),
    VORN_STORE_ITEM(text, "vendor_id", monitor.vendor_id),
    VORN_STORE_ITEM(text, "product_id", monitor.product_id),
    VORN_STORE_ITEM(text, "product_date", monitor.product_date),
    VORN_STORE_ITEM(text, "product_name", monitor.product_name),
    VORN_STORE_ITEM(text, "product_serial", monitor.product_serial),
};
#undef VORN_STORE_ITEM_PREFIX
#undef VORN_STORE_RECORD

} // namespace

// The parent is the target row itself, located by get_target_id. The other lists in this file hang
// under a versioned settings row or under the topology row, so their finders differ.
const vorn_core_database_store_statement vorn_core_database_store_dhcp_option =
    VORN_STORE_STATEMENT("vorn_core_database_add_target_dhcp_option", "target_dhcp_option", "target_id",
                         "get_target_id", SQL_CHAR, dhcp_option);
const vorn_core_database_store_statement vorn_core_database_store_usb_authorization =
    VORN_STORE_STATEMENT("vorn_core_database_add_target_usb_authorization_item", "target_client_usb_authorization",
                         "target_client_1_0_id", "get_target_client_1_0_id", SQL_CHAR, usb_authorization);
// The parent is the client 1.1 row, not the 1.0 row used for the authorization rules. The finder
// and the parent column must name the same table, so change them together.
const vorn_core_database_store_statement vorn_core_database_store_usb_unauthorization = VORN_STORE_STATEMENT(
    "vorn_core_database_add_target_usb_unauthorization_item", "target_client_usb_unauthorization",
    "target_client_1_1_id", "get_target_client_1_1_id", SQL_CHAR, usb_unauthorization);
const vorn_core_database_store_statement vorn_core_database_store_usb_bridged =
    VORN_STORE_STATEMENT("vorn_core_database_add_target_usb_bridged_item", "target_client_usb_bridged",
                         "target_client_1_8_id", "get_target_client_1_8_id", SQL_CHAR, usb_bridged);
// The texts of this row and of the two inventories are bound as SQL_VARCHAR, the other lists as
// SQL_CHAR. The type belongs to the statement, not to a column, so it cannot be chosen for one
// text alone.
const vorn_core_database_store_statement vorn_core_database_store_certificate_store = VORN_STORE_STATEMENT(
    "vorn_core_database_add_target_certificate_store_item", "target_common_certificate_store",
    "target_common_1_10_id", "get_target_common_1_10_id", SQL_VARCHAR, certificate_store);
const vorn_core_database_store_statement vorn_core_database_store_display_topology = VORN_STORE_STATEMENT(
    "vorn_core_database_add_target_display_topology_item", "target_client_display_topology",
    "target_client_1_12_id", "get_target_client_1_12_id", SQL_CHAR, display_topology);
// A port hangs under the topology row, not directly under a client row. The topology of a target
// has to be stored before its ports, or the finder has no parent row to locate.
const vorn_core_database_store_statement vorn_core_database_store_display_port = VORN_STORE_STATEMENT(
    "vorn_core_database_add_target_display_port_item", "target_client_display_port",
    "target_client_display_topology_id", "get_target_client_display_topology_id", SQL_CHAR, display_port);
const vorn_core_database_store_statement vorn_core_database_store_usb_inventory =
    VORN_STORE_STATEMENT("vorn_core_database_add_target_inventory_usb_item", "target_client_usb_inventory",
                         "target_client_1_0_id", "get_target_client_1_0_id", SQL_VARCHAR, usb_inventory);
const vorn_core_database_store_statement vorn_core_database_store_monitor_inventory =
    VORN_STORE_STATEMENT("vorn_core_database_add_target_inventory_monitor_item", "target_client_monitor_inventory",
                         "target_client_1_0_id", "get_target_client_1_0_id", SQL_VARCHAR, monitor_inventory);

namespace {

/* A list count cut to the room of its array: nothing below 0, nothing past the room. */
int32_t within_room(int32_t count, int32_t room, const char *operation, const char *what)
{
    // For a room of 10, a count of 12 gives 10, a count of 7 stays 7 and a count of -3 gives 0.
    // The result is used as the number of array elements to read, so the lower bound matters as
    // much as the upper one.
    int32_t written = std::clamp(count, 0, room);
    // Only a count that is too large is logged, because items are then left out. A negative count
    // becomes 0 without a message.
    if (count > room)
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_INVALID, "%s: %s is %d, only %d written", operation, what,
                               count, written);
    return written;
}

} // namespace

// Writes the option as a single item, and only when it was found on the device. An option that was
// not found counts as success and leaves the database untouched.
int valt_vorn_core_database_set_target_dhcp_option(vorn_core_database_connection *connection,
                                                   const vorn_core_target_id *target_id,
                                                   const valt_vorn_dalocl_dhcp_option_value_params *record)
{
    // The pointers are tested first so that record is not read when it is null. If one of them is
    // null, the shortcut is not taken and the call goes on to the shared writer, so a missing
    // argument does not come back as the 0 used for "nothing to write".
    if (connection && target_id && record && record->option_found != 1)
        return 0;
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_dhcp_option, record, 1, "");
}

// Hands over the whole array, with no count from the caller. The size in the parameter is not
// enforced by the language, since the array arrives as a pointer, so the caller must supply
// VALT_VORN_DALOCL_USB_RULE_ENTRIES elements.
int valt_vorn_core_database_set_target_usb_authorization(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_authorization_mask_params authorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES])
{
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_usb_authorization, authorization_mask_array,
                       VALT_VORN_DALOCL_USB_RULE_ENTRIES, " (2)");
}

int valt_vorn_core_database_set_target_usb_unauthorization(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_unauthorization_mask_params unauthorization_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES])
{
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_usb_unauthorization, unauthorization_mask_array,
                       VALT_VORN_DALOCL_USB_RULE_ENTRIES, " (2)");
}

int valt_vorn_core_database_set_target_usb_bridged(
    vorn_core_database_connection *connection, const vorn_core_target_id *target_id,
    const valt_vorn_dalocl_bridged_mask_params bridged_mask_array[VALT_VORN_DALOCL_USB_RULE_ENTRIES])
{
    // __func__ has to be passed from here, because it names the function it is written in. Inside
    // a common helper it would give the helper's name for each of these operations.
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_usb_bridged, bridged_mask_array,
                       VALT_VORN_DALOCL_USB_RULE_ENTRIES, "");
}

// Stores one slot per call. To store several certificates, the caller makes one call for each,
// with its own certificate_index.
int valt_vorn_core_database_set_target_certificate_store(vorn_core_database_connection *connection,
                                                         const vorn_core_target_id *target_id,
                                                         const valt_vorn_dalocl_certificate_store_params *record)
{
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_certificate_store, record, 1, "");
}

int valt_vorn_core_database_set_target_display_topology(vorn_core_database_connection *connection,
                                                        const vorn_core_target_id *target_id,
                                                        const valt_vorn_dalocl_display_topology_params *record)
{
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_display_topology, record, 1, "");
}

// Stores one display of the topology. Call it once per port, after
// valt_vorn_core_database_set_target_display_topology has stored the parent row.
int valt_vorn_core_database_set_target_display_port(vorn_core_database_connection *connection,
                                                    const vorn_core_target_id *target_id, uint8_t port_number,
                                                    const valt_vorn_dalocl_display_topology_entry_params *entry)
{
    // The last argument supplies the port_number column. It points at the by-value parameter,
    // which lives until this call returns, and its uint8_t type matches the byte kind of that
    // column. Change the two together.
    return vorn_core_database_store_write_items(connection, target_id, __func__, vorn_core_database_store_display_port, entry, 1, "", &port_number);
}

// Stores both attached lists in one call to the writer, with the monitors as one part and the USB
// devices as the other. Each part gives the start of its array, the size of one element and a
// count, so that one generic writer can step through two different structs.
int valt_vorn_core_database_set_target_inventory(vorn_core_database_connection *connection,
                                                 const vorn_core_target_id *target_id,
                                                 const valt_vorn_dalocl_inventory_params *record)
{
    // These checks must come before the parts are built, because building them reads the counts
    // and array addresses through record. A missing connection has its own error code and is
    // tested first, so it wins when several arguments are null.
    if (!connection)
        return VALT_ERR_INVALID;
    if (!target_id || !record)
        return VALT_ERR_NULL;
    // Kept in a variable so that the messages from within_room and the write itself carry the same
    // operation name. In the parts, the position in the array sets the order of writing, while the
    // 1 and the 0 near the end of each entry pick the statement. Moving an entry does not change
    // its statement.
    const char *operation = __func__;
    /* the first statement is for the USB devices, the second for the monitors, written first */
    const vorn_core_database_store_part parts[] = {
        {&vorn_core_database_store_monitor_inventory, record->monitor_attached_array, sizeof record->monitor_attached_array[0],
         within_room(record->monitor_attached_array_size, VALT_VORN_DALOCL_MONITORS_ATTACHED, operation,
                     "monitor_attached_array_size"),
         nullptr, 1, " (4)"},
        {&vorn_core_database_store_usb_inventory, record->usb_device_attached_array, sizeof record->usb_device_attached_array[0],
         within_room(record->usb_device_attached_array_size, VALT_VORN_DALOCL_USB_DEVICES_ATTACHED, operation,
                     "usb_device_attached_array_size"),
         nullptr, 0, " (3)"},
    };
    // The 2 is the number of entries in parts and has to grow with the array, or an added part is
    // not passed on.
    return vorn_core_database_store_write(connection, target_id, operation, parts, 2);
}
