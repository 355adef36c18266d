/* The lists of a stored lockdown profile (USB authorization, unauthorization
 * and bridged devices, read whole as exactly ten rows), its certificates one
 * index at a time, its display topology per display count with its ports,
 * and the firmware or OSD logo file that the profile assigned to a target
 * asks to be downloaded. */
#include <cstddef>
#include <cstring>

#include "vorn_core_database_profile_internal.h"

namespace {

/* ---- USB lists --------------------------------------------------------------- */

#define USB_RULE_LIST_SQL(version, list, any_lookup, class_lookup)                                                  \
    "SELECT \"" any_lookup "\".\"enum_value\",        \"" class_lookup "\".\"enum_value\",        \"" list            \
    "\".\"vendor_id\",        \"" list "\".\"product_id\",        \"" list "\".\"device_class\",        \"" list      \
    "\".\"sub_class\",        \"" list "\".\"protocol\" FROM \"lockdown_profiles\" JOIN \"" version "\" ON \""      \
    version "\".\"lockdown_profile_id\" = \"lockdown_profiles\".\"lockdown_profile_id\" JOIN \"" list "\" ON \""    \
    list "\".\"" version "_id\" = \"" version "\".\"" version "_id\" JOIN \"" any_lookup "\" ON \"" any_lookup      \
    "\".\"" any_lookup "_id\" = \"" list "\".\"enum-any_specifier-any_specifier_type_id\" JOIN \"" class_lookup     \
    "\" ON \"" class_lookup "\".\"" class_lookup "_id\" = \"" list                                                  \
    "\".\"enum-class_id_specifier-class_id_specifier_type_id\" WHERE \"lockdown_profiles\".\"name\" = ? ORDER BY \"" \
    list "\".\"array_index\" ASC"

// The version argument names both the section table and, with _id added, its join key, here
// lockdown_profile_1_0_id. The joins are inner ones, so a rule whose specifier id has no lookup
// row drops out of the result: ten stored rules with one such id come back as nine rows, and
// read_usb_list refuses the list.
const char *const get_usb_authorization_sql =
    USB_RULE_LIST_SQL("lockdown_profile_1_0", "lockdown_profile_usb_authorization",
                      "dalo_usb_authorization_any_specifier_type", "dalo_usb_authorization_class_id_specifier_type");
// Selects the same seven columns in the same order as the authorization list, which is what lets
// both share usb_rule_columns. The list hangs off the 1_1 section here, so a profile without a 1_1
// row gives no rows at all.
const char *const get_usb_unauthorization_sql = USB_RULE_LIST_SQL(
    "lockdown_profile_1_1", "lockdown_profile_usb_unauthorization", "dalo_usb_unauthorization_any_specifier_type",
    "dalo_usb_unauthorization_class_id_specifier_type");

// Written out by hand because a bridged item has one specifier and two device words, not the seven
// columns of a USB rule. array_index is used for sorting but not fetched: an item's place in the
// array is simply its place in the result, so the ORDER BY must stay.
const char *const get_usb_bridged_sql =
    R"SQL(SELECT "dalo_usb_bridged_specifier_type"."enum_value",)SQL"
    R"SQL(        "lockdown_profile_usb_bridged"."vendor_id",)SQL"
    R"SQL(        "lockdown_profile_usb_bridged"."product_id" FROM "lockdown_profiles" JOIN )SQL"
    R"SQL("lockdown_profile_1_8" ON "lockdown_profile_1_8"."lockdown_profile_id" = )SQL"
    R"SQL("lockdown_profiles"."lockdown_profile_id" JOIN "lockdown_profile_usb_bridged" ON )SQL"
    R"SQL("lockdown_profile_usb_bridged"."lockdown_profile_1_8_id" = )SQL"
    R"SQL("lockdown_profile_1_8"."lockdown_profile_1_8_id" JOIN "dalo_usb_bridged_specifier_type" ON )SQL"
    R"SQL("dalo_usb_bridged_specifier_type"."dalo_usb_bridged_specifier_type_id" = )SQL"
    R"SQL("lockdown_profile_usb_bridged"."dalo_usb_bridged_specifier_type_id" WHERE "lockdown_profiles"."name" )SQL"
    R"SQL(= ? ORDER BY "lockdown_profile_usb_bridged"."array_index" ASC)SQL";

// Item type of both the authorization and the unauthorization array. read_usb_list deduces its
// Item from the destination array, while the column table is laid out for this type, so the two
// have to stay the same type.
typedef valt_vorn_dalocl_authorization_mask_params rule_item;
// Item type of the bridged list, tied to usb_bridged_columns in the same way.
typedef valt_vorn_dalocl_bridged_mask_params bridged_item;

// The field text also becomes the label: usb_device.vendor_id is reported as
// buffer_row_array->result.usb_device.vendor_id.
#define RULE_COLUMN(field, c_type) \
    VORN_CORE_DATABASE_ROW_VALUE(rule_item, field, c_type, "buffer_row_array->result." #field)
// Matched to the SELECT list of USB_RULE_LIST_SQL by position, not by name: any specifier, class
// specifier, vendor, product, device class, sub class, protocol. Swapping two entries of the same
// C type would still compile and run, but would put values into the wrong words, so change the
// macro and this table together.
const vorn_core_database_row_column usb_rule_columns[] = {
    RULE_COLUMN(any_specifier, SQL_C_SLONG),         RULE_COLUMN(class_id_specifier, SQL_C_SLONG),
    RULE_COLUMN(usb_device.vendor_id, SQL_C_ULONG),  RULE_COLUMN(usb_device.product_id, SQL_C_ULONG),
    RULE_COLUMN(usb_device.device_class, SQL_C_ULONG), RULE_COLUMN(usb_device.sub_class, SQL_C_ULONG),
    RULE_COLUMN(usb_device.protocol, SQL_C_ULONG),
};
#undef RULE_COLUMN

// Same as RULE_COLUMN, for the bridged item type.
#define BRIDGED_COLUMN(field, c_type) \
    VORN_CORE_DATABASE_ROW_VALUE(bridged_item, field, c_type, "buffer_row_array->result." #field)
// Three entries in the order of get_usb_bridged_sql: the specifier's enum value, vendor, product.
const vorn_core_database_row_column usb_bridged_columns[] = {
    BRIDGED_COLUMN(bridged_specifier, SQL_C_SLONG),
    BRIDGED_COLUMN(bridged_device.vendor_id, SQL_C_ULONG),
    BRIDGED_COLUMN(bridged_device.product_id, SQL_C_ULONG),
};
#undef BRIDGED_COLUMN

/* A list is stored whole or not at all: no rows clear present (-510); any
 * count but 10 is a failure with present set and the items left as they
 * were.  The rows come from zero-filled buffers, so item words that no column
 * fills are 0. */
template <typename Item, size_t K>
int read_usb_list(vorn_core_database_statement *statement, const char *worker, const char *sql,
                  const char *profile_name, const vorn_core_database_row_column (&columns)[K], uint8_t *present,
                  Item (&items)[VALT_VORN_DALOCL_USB_RULE_ENTRIES])
{
    // One constant serves as the row count given to the fetch and as the exact count required
    // afterwards, and it is also the length of the items array in the signature.
    enum { rows = VALT_VORN_DALOCL_USB_RULE_ENTRIES };
    vorn_core_database_params params;
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name");
    // After a successful fetch this points to a buffer that belongs to this function, so both ways
    // out below the rc checks have to free it.
    Item *fetched = nullptr;
    uint32_t count = 0;
    int rc = vorn_core_database_fetch_rows(statement, worker, sql, params, columns, rows, &fetched, &count);
    // A profile without this list is an ordinary outcome: present is cleared so that the record
    // itself says so, and the items keep whatever they held.
    if (rc == VALT_ERR_NOT_FOUND) {
        *present = 0;
        return rc;
    }
    // On any other error neither present nor the items are touched, so present still has its value
    // from before the call and says nothing about this read.
    if (rc != 0)
        return rc;
    *present = 1;
    // With nine rows, count is 9 against 10: the log says that 10 were required and 9 found, and
    // the caller gets -500. Since present is already 1 by then, a caller has to go by the result,
    // not by present, before using the items.
    if (count != rows) {
        VORN_CORE_DATABASE_LOG(VALT_LOG_FAILURE, VALT_ERR_FAILURE, "%s: required %d rows, found %d", worker,
                               static_cast<int>(rows), static_cast<int>(count));
        valt_rtos_mem_free(fetched);
        return VALT_ERR_FAILURE;
    }
    // items is a reference to an array, so sizeof gives the bytes of all ten items; with a plain
    // pointer parameter it would give only the size of the pointer. The copy stays within the
    // fetched buffer because count has just been checked to equal rows.
    std::memcpy(items, fetched, sizeof items);
    valt_rtos_mem_free(fetched);
    return 0;
}

/* ---- certificates, display topology and ports ------------------------------------- */

const char *const get_certificate_store_sql =
    R"SQL(SELECT "dalo_certificate_store_usage_type"."enum_value",)SQL"
    R"SQL(        "lockdown_profile_certificate_store"."certificate" FROM "lockdown_profiles" JOIN )SQL"
    R"SQL("lockdown_profile_1_10" ON "lockdown_profile_1_10"."lockdown_profile_id" = )SQL"
    R"SQL("lockdown_profiles"."lockdown_profile_id" JOIN "lockdown_profile_certificate_store" ON )SQL"
    R"SQL("lockdown_profile_certificate_store"."lockdown_profile_1_10_id" = )SQL"
    R"SQL("lockdown_profile_1_10"."lockdown_profile_1_10_id" JOIN "dalo_certificate_store_usage_type" ON )SQL"
    R"SQL("dalo_certificate_store_usage_type"."dalo_certificate_store_usage_type_id" = )SQL"
    R"SQL("lockdown_profile_certificate_store"."dalo_certificate_store_usage_type_id" WHERE )SQL"
    R"SQL("lockdown_profiles"."name" = ?       AND "lockdown_profile_certificate_store"."certificate_index" = ?)SQL";

// The WHERE clause compares the profile name and port_count, which are NULL when their joins find
// nothing, so those LEFT JOINs in effect behave as inner ones. The layout and alignment joins do
// stay optional: a topology without either still gives its row, with NULL in that column, and the
// field keeps its earlier value.
const char *const get_display_topology_sql =
    R"SQL(SELECT "lockdown_profile_display_topology"."enable_configuration",)SQL"
    R"SQL(        "lockdown_profile_display_topology"."primary_port_number",)SQL"
    R"SQL(        "dalo_display_topology_layout"."enum_value",)SQL"
    R"SQL(        "dalo_display_topology_alignment"."enum_value" FROM "lockdown_profile_display_topology" LEFT )SQL"
    R"SQL(JOIN "lockdown_profile_1_12" ON "lockdown_profile_1_12"."lockdown_profile_1_12_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."lockdown_profile_1_12_id" LEFT JOIN "lockdown_profiles" ON )SQL"
    R"SQL("lockdown_profiles"."lockdown_profile_id" = "lockdown_profile_1_12"."lockdown_profile_id" LEFT JOIN )SQL"
    R"SQL("target_display_type" ON "target_display_type"."target_display_type_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."target_display_type_id" LEFT JOIN )SQL"
    R"SQL("dalo_display_topology_layout" ON "dalo_display_topology_layout"."dalo_display_topology_layout_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."dalo_display_topology_layout_id" LEFT JOIN )SQL"
    R"SQL("dalo_display_topology_alignment" ON )SQL"
    R"SQL("dalo_display_topology_alignment"."dalo_display_topology_alignment_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."dalo_display_topology_alignment_id" WHERE )SQL"
    R"SQL("lockdown_profiles"."name" = ?       AND "target_display_type"."port_count" = ?)SQL";

// The chain from port to topology, 1_12 section, profile and display type uses inner joins, so a
// break anywhere in it means no row. Only rotation and position are optional lookups. The three
// markers are, in order, the profile name, the display count and the port number; the count is
// needed because a profile can hold one topology per display type, each with its own ports.
const char *const get_display_port_sql =
    R"SQL(SELECT "lockdown_profile_display_port"."use_native_resolution",)SQL"
    R"SQL(        "lockdown_profile_display_port"."resolution_width",)SQL"
    R"SQL(        "lockdown_profile_display_port"."resolution_height",)SQL"
    R"SQL(        "dalo_display_port_rotation"."enum_value",)SQL"
    R"SQL(        "dalo_display_port_position"."enum_value" FROM "lockdown_profile_display_port" JOIN )SQL"
    R"SQL("lockdown_profile_display_topology" ON )SQL"
    R"SQL("lockdown_profile_display_topology"."lockdown_profile_display_topology_id" = )SQL"
    R"SQL("lockdown_profile_display_port"."lockdown_profile_display_topology_id" JOIN "lockdown_profile_1_12" )SQL"
    R"SQL(ON "lockdown_profile_1_12"."lockdown_profile_1_12_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."lockdown_profile_1_12_id" JOIN "lockdown_profiles" ON )SQL"
    R"SQL("lockdown_profiles"."lockdown_profile_id" = "lockdown_profile_1_12"."lockdown_profile_id" JOIN )SQL"
    R"SQL("target_display_type" ON "target_display_type"."target_display_type_id" = )SQL"
    R"SQL("lockdown_profile_display_topology"."target_display_type_id" LEFT JOIN "dalo_display_port_rotation" )SQL"
    R"SQL(ON "dalo_display_port_rotation"."dalo_display_port_rotation_id" = )SQL"
    R"SQL("lockdown_profile_display_port"."dalo_display_port_rotation_id" LEFT JOIN )SQL"
    R"SQL("dalo_display_port_position" ON "dalo_display_port_position"."dalo_display_port_position_id" = )SQL"
    R"SQL("lockdown_profile_display_port"."dalo_display_port_position_id" WHERE "lockdown_profiles"."name" = ?)SQL"
    R"SQL(       AND "target_display_type"."port_count" = ?)SQL"
    R"SQL(       AND "lockdown_profile_display_port"."port_number" = ?)SQL";

/* Plain fields of a record: no flags, a NULL column leaves its field. */
#define PLAIN(record, form, field, label)                                                                    \
    vorn_core_lockdown_profile_column                                                                        \
    {                                                                                                        \
        nullptr, nullptr, nullptr, form, VORN_CORE_LOCKDOWN_PROFILE_NO_FLAG,                                 \
            sizeof(((record *)nullptr)->field), offsetof(record, field), 0, label                            \
    }

// Entries follow the SELECT list of get_certificate_store_sql: usage, then the text.
// certificate_index is left out on purpose of this table, as it is a search key read from the same
// record, and the fetch therefore leaves it alone.
const vorn_core_lockdown_profile_column certificate_columns[] = {
    PLAIN(certificate_store_profile, VORN_CORE_LOCKDOWN_PROFILE_NUMBER, certificate_store_params.usage,
          "certificate_store_profile->certificate_store_params.usage"),
    /* One byte short of the field: the longest certificate the store takes
     * is 6142 characters, and anything longer fails the read. */
    vorn_core_lockdown_profile_column{nullptr, nullptr, nullptr, VORN_CORE_LOCKDOWN_PROFILE_STRING,
                                      VORN_CORE_LOCKDOWN_PROFILE_NO_FLAG, VALT_VORN_DALOCL_CERTIFICATE_SIZE - 1,
                                      offsetof(certificate_store_profile, certificate_store_params.certificate), 0,
                                      "certificate_store_profile->certificate_store_params.certificate"},
};

// A short name for PLAIN, which needs the record type for its sizeof and offsetof.
typedef valt_vorn_dalocl_display_topology_params topology_record;
// In the order of get_display_topology_sql, where the layout's enum value is what fills
// position_map. The form decides how much is written: BOOLEAN stores one byte, while BYTE is
// fetched as one byte but stored as a 32-bit word. An alignment of 2 is thus written as four
// bytes, so fields with the BYTE form must be 32 bits wide.
const vorn_core_lockdown_profile_column topology_columns[] = {
    PLAIN(topology_record, VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN, enable_configuration,
          "display_topology_profile->enable_configuration"),
    PLAIN(topology_record, VORN_CORE_LOCKDOWN_PROFILE_NUMBER, primary_display,
          "display_topology_profile->primary_display"),
    PLAIN(topology_record, VORN_CORE_LOCKDOWN_PROFILE_BYTE, position_map, "display_topology_profile->position_map"),
    PLAIN(topology_record, VORN_CORE_LOCKDOWN_PROFILE_BYTE, alignment, "display_topology_profile->alignment"),
};

// Record type of one display port, again named for PLAIN.
typedef valt_vorn_dalocl_display_topology_entry_params port_record;
// In the order of get_display_port_sql. Width and height are fetched as full 32-bit numbers;
// rotation and position are fetched as bytes, so their enum values must lie within 0 to 255, and
// are then widened to 32-bit fields.
const vorn_core_lockdown_profile_column port_columns[] = {
    PLAIN(port_record, VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN, use_native_resolution,
          "display_topology_type_profile->use_native_resolution"),
    PLAIN(port_record, VORN_CORE_LOCKDOWN_PROFILE_NUMBER, width, "display_topology_type_profile->width"),
    PLAIN(port_record, VORN_CORE_LOCKDOWN_PROFILE_NUMBER, height, "display_topology_type_profile->height"),
    PLAIN(port_record, VORN_CORE_LOCKDOWN_PROFILE_BYTE, rotation, "display_topology_type_profile->rotation"),
    PLAIN(port_record, VORN_CORE_LOCKDOWN_PROFILE_BYTE, position, "display_topology_type_profile->position"),
};
#undef PLAIN

// Takes the column table as an array reference, so that K is counted by the compiler and cannot
// drift from the table when an entry is added. A table passed here may have at most 64 entries,
// the limit of the shared worker.
template <size_t K>
int fetch_plain(vorn_core_database_statement *statement, const char *worker, const char *sql,
                const vorn_core_database_param_list &params, const vorn_core_lockdown_profile_column (&columns)[K],
                void *record)
{
    // With no flags members the worker's clearing loop does not run, and the NO_FLAG rule keeps it
    // from setting any. Nothing in the record then shows which columns were NULL, so a caller that
    // needs defaults must fill them in before the read.
    return vorn_core_database_profile_fetch(statement, worker, sql, params, columns, K, nullptr, 0, record);
}

/* ---- the profile file ------------------------------------------------------------ */

/* The target's assigned profile names a firmware file and an OSD logo file.
 * A firmware row counts only when it is built for the target's processor
 * class: a single file of that class, or a combined file's sub-file of that
 * class (sub-files of other classes are not even joined, so a combined file
 * that is itself marked with the target's class cannot hand out one of
 * them).  A logo counts whatever its class. */
const char *const get_target_profile_file_sql =
    R"SQL(SELECT CASE WHEN "sub_file"."core_ftp_file_id" IS NULL THEN "file"."path" ELSE "sub_file"."path" END,)SQL"
    R"SQL(        CASE WHEN "sub_file"."core_ftp_file_id" IS NULL THEN "file"."filename" ELSE )SQL"
    R"SQL("sub_file"."filename" END,)SQL"
    R"SQL(        CASE WHEN "sub_file"."core_ftp_file_id" IS NULL THEN "file"."version" ELSE )SQL"
    R"SQL("sub_file"."version" END,)SQL"
    R"SQL(        CASE WHEN "sub_file"."core_ftp_file_id" IS NULL THEN "file"."target_processor_class_type_id" )SQL"
    R"SQL(ELSE "sub_file"."target_processor_class_type_id" END FROM "lockdown_profile_assignments" LEFT JOIN )SQL"
    R"SQL("target_meta" ON "target_meta"."target_id" = "lockdown_profile_assignments"."target_id" LEFT JOIN )SQL"
    R"SQL("target_processor_class_type" ON "target_processor_class_type"."name" = )SQL"
    R"SQL("target_meta"."processor_class_name" LEFT JOIN "lockdown_profiles" ON )SQL"
    R"SQL("lockdown_profiles"."lockdown_profile_id" = "lockdown_profile_assignments"."lockdown_profile_id" )SQL"
    R"SQL(LEFT JOIN "core_ftp_files" AS "file" ON "file"."core_ftp_file_id" = )SQL"
    R"SQL("lockdown_profiles"."firmware_core_ftp_file_id")SQL"
    R"SQL(     OR "file"."core_ftp_file_id" = "lockdown_profiles"."osd_logo_core_ftp_file_id" LEFT JOIN )SQL"
    R"SQL("ftp_file_type" ON "ftp_file_type"."ftp_file_type_id" = "file"."ftp_file_type_id" LEFT JOIN )SQL"
    R"SQL("core_ftp_files" AS "sub_file" ON "sub_file"."parent_core_ftp_file_id" = "file"."core_ftp_file_id")SQL"
    R"SQL(     AND "sub_file"."target_processor_class_type_id" = )SQL"
    R"SQL("target_processor_class_type"."target_processor_class_type_id" WHERE )SQL"
    R"SQL("lockdown_profile_assignments"."target_id" = get_target_id(?, ?, ?))SQL"
    R"SQL(       AND "ftp_file_type"."enum_value" = ?       AND ("ftp_file_type"."name" = 'OSD logo')SQL"
    R"SQL(            OR "file"."target_processor_class_type_id" = )SQL"
    R"SQL("target_processor_class_type"."target_processor_class_type_id")SQL"
    R"SQL(            OR "sub_file"."core_ftp_file_id" IS NOT NULL) ORDER BY "sub_file"."core_ftp_file_id" ASC )SQL"
    R"SQL(LIMIT 1)SQL";

} // namespace

/* ---- workers and wrappers ----------------------------------------------------------- */

int vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization(
    vorn_core_database_statement *statement, const char *profile_name,
    vorn_core_lockdown_profile_usb_authorization *list)
{
    // __func__ goes along as the worker name, so log lines name this read and not the shared
    // template. The call compiles only if the destination array has exactly
    // VALT_VORN_DALOCL_USB_RULE_ENTRIES elements.
    return read_usb_list(statement, __func__, get_usb_authorization_sql, profile_name, usb_rule_columns,
                         &list->present, list->usb_authorization_params.authorization_mask_array);
}

// Differs from the authorization read only in the SQL text and the destination; the column table
// and the rule of ten rows or none are shared.
int vorn_core_database_get_lockdown_manager_profile_1_1_usb_unauthorization(
    vorn_core_database_statement *statement, const char *profile_name,
    vorn_core_lockdown_profile_usb_unauthorization *list)
{
    return read_usb_list(statement, __func__, get_usb_unauthorization_sql, profile_name, usb_rule_columns,
                         &list->present, list->usb_unauthorization_params.unauthorization_mask_array);
}

// Uses the same template with three columns instead of seven, and so a second instantiation for
// the bridged item type.
int vorn_core_database_get_lockdown_manager_profile_1_8_usb_bridged(vorn_core_database_statement *statement,
                                                                    const char *profile_name,
                                                                    vorn_core_lockdown_profile_usb_bridged *list)
{
    return read_usb_list(statement, __func__, get_usb_bridged_sql, profile_name, usb_bridged_columns,
                         &list->present, list->usb_bridged_params.bridged_mask_array);
}

// The entry is both input and output: the caller sets certificate_index before the call, and
// usage, certificate and present are filled from the row found. Reading several certificates means
// one call per index.
int vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(vorn_core_database_statement *statement,
                                                                           const char *profile_name,
                                                                           certificate_store_profile *entry)
{
    vorn_core_database_params params;
    // The markers are filled by position, name first and index second. The index is passed by
    // address out of the entry as a signed 32-bit value, which is the same number for any index
    // below 2^31.
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name")
        .int32(reinterpret_cast<const int32_t *>(&entry->certificate_store_params.certificate_index),
               "certificate_store_profile->certificate_store_params.certificate_index");
    int rc = fetch_plain(statement, __func__, get_certificate_store_sql, params, certificate_columns, entry);
    // A row can exist and still not count as a certificate: with usage 0 the result is 0 but
    // present is 0 too. When the read fails or finds no row, present is not updated, so a caller
    // that reuses one entry for several indexes must check the result first.
    if (rc == 0)
        entry->present = entry->certificate_store_params.usage != 0 ? 1 : 0;
    return rc;
}

// display_topology_array_size is an input here: the caller sets it to the number of displays, and
// a value of 4 picks the profile's topology for a display type with a port_count of 4. The field
// is not among the fetched columns and so keeps its value.
int vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(
    vorn_core_database_statement *statement, const char *profile_name,
    valt_vorn_dalocl_display_topology_params *topology)
{
    vorn_core_database_params params;
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name")
        .int32(reinterpret_cast<const int32_t *>(&topology->display_topology_array_size),
               "display_topology_profile->display_topology_array_size");
    return fetch_plain(statement, __func__, get_display_topology_sql, params, topology_columns, topology);
}

// Unlike the topology read, the keys come as arguments and not from the record, so port is purely
// output. The ports of a topology are read one call at a time.
int vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
    vorn_core_database_statement *statement, const char *profile_name, int display_count, int port_number,
    valt_vorn_dalocl_display_topology_entry_params *port)
{
    // Both keys are narrowed to a byte, so callers must keep them within 0 to 255: a display count
    // of 260 would be looked up as 4.
    const uint8_t max_port_number = static_cast<uint8_t>(display_count);
    const uint8_t port_id = static_cast<uint8_t>(port_number);
    // The two byte parameters are given by address, which is why the narrowed copies are named
    // locals that live until the fetch has returned.
    vorn_core_database_params params;
    params.text(profile_name, VORN_CORE_DATABASE_TEXT_SIZE, SQL_VARCHAR, "profile_name")
        .byte(&max_port_number, "max_port_number")
        .byte(&port_id, "port_id");
    return fetch_plain(statement, __func__, get_display_port_sql, params, port_columns, port);
}

// Looks up by target and not by profile name: the assignment row leads to the profile, and the
// profile to its files. It fetches straight into the caller's two records instead of going through
// the column tables above, since no flags or widened fields are involved.
int vorn_core_database_get_lockdown_manager_target_profile_file(vorn_core_database_statement *statement,
                                                                const vorn_core_target_id *target_id, int file_type,
                                                                file_identifier *file, firmware_file_id *firmware)
{
    // Gives the parameter list an object of exactly the bound type whose address it can take.
    const int32_t type = file_type;
    vorn_core_database_params params;
    // The query has four markers. The target must fill the three of get_target_id, which leaves
    // the last one for the file type.
    params.target(target_id).int32(&type, "file_type");
    vorn_core_database_columns columns;
    // The order is that of the SELECT list: path, filename, version, processor class. Each value
    // comes from the sub-file when one was joined and otherwise from the file itself, so the four
    // always describe the same file. device_id receives the id of the processor class type.
    columns.text(file->path, sizeof file->path, "file_identifier->path")
        .text(file->filename, sizeof file->filename, "file_identifier->filename")
        .text(firmware->version, sizeof firmware->version, "firmware_file_id->version")
        .int32(&firmware->device_id, "firmware_file_id->device_id");
    int rc = vorn_core_database_fetch_one(statement, __func__, get_target_profile_file_sql, params, columns,
                                          VORN_CORE_DATABASE_NO_ROW_IS_NOT_FOUND);
    // Index 2 is the version, counting from 0. A file stored without a version is still a valid
    // answer, so its version is made an empty string instead of leaving the buffer's former
    // content there. Adding a column before it would shift this index.
    if (rc == 0 && columns.is_null(2))
        firmware->version[0] = '\0';
    return rc;
}

// Makes the connection-level function for a worker that takes just a profile name and one record.
// The name argument is pasted into both function names, so it has to match the worker's name
// exactly from profile_ onwards.
#define PROFILE_LIST_WRAPPER(name, type)                                                                      \
    int valt_vorn_core_database_get_lockdown_manager_##name(vorn_core_database_connection *connection,        \
                                                            const char *profile_name, type *out)              \
    {                                                                                                         \
        return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_##name,            \
                                       VORN_CORE_DATABASE_PASS_NOT_FOUND, profile_name, out);                 \
    }

// This one, for example, defines
// valt_vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization. For the certificate
// and topology wrappers further down, the out record also carries the search key in, so callers
// must set it just as for the workers.
PROFILE_LIST_WRAPPER(profile_1_0_usb_authorization, vorn_core_lockdown_profile_usb_authorization)
PROFILE_LIST_WRAPPER(profile_1_1_usb_unauthorization, vorn_core_lockdown_profile_usb_unauthorization)
PROFILE_LIST_WRAPPER(profile_1_8_usb_bridged, vorn_core_lockdown_profile_usb_bridged)
PROFILE_LIST_WRAPPER(profile_1_10_certificate_store, certificate_store_profile)
PROFILE_LIST_WRAPPER(profile_1_12_display_topology, valt_vorn_dalocl_display_topology_params)
#undef PROFILE_LIST_WRAPPER

int valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
    vorn_core_database_connection *connection, const char *profile_name, int display_count, int port_number,
    valt_vorn_dalocl_display_topology_entry_params *port)
{
    // Written out because the worker takes two more arguments than PROFILE_LIST_WRAPPER passes on.
    // They go through as int and are narrowed only in the worker.
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_profile_1_12_display_port,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, profile_name, display_count, port_number, port);
}

// Also outside the macro, as it starts from a target and fills two records. Both must be supplied
// by the caller, since the worker writes path and filename into one and version and device_id into
// the other.
int valt_vorn_core_database_get_lockdown_manager_target_profile_file(vorn_core_database_connection *connection,
                                                                     const vorn_core_target_id *target_id,
                                                                     int file_type, file_identifier *file,
                                                                     firmware_file_id *firmware)
{
    return VORN_CORE_DATABASE_CALL(connection, vorn_core_database_get_lockdown_manager_target_profile_file,
                                   VORN_CORE_DATABASE_PASS_NOT_FOUND, target_id, file_type, file, firmware);
}

