// The settings store against the real schema.  Every field of every record gets a value of its
// own, generated from its position and the column's type in the schema, and every column is
// read back by name: a field bound to the wrong column, a swapped parameter or a column the store
// leaves out shows up as a mismatch.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "valt_vorn_core_database_store.h"
#include "vorn_core_database_test.h"

namespace vorn_core_database_test {
namespace {

using vorn_db_test::Param;
using row_values = std::map<std::string, std::optional<std::string>>;

// ---- what a field of a record is, and which column it goes to -------------------------------

enum class field_type { text, byte, u32, s32 };

// The declared type of a member decides how fill writes it. An array counts as text whatever its
// elements are, and a type not named here falls to s32, for which fill copies four bytes, so a
// member of another width needs a branch of its own.
template <typename T>
constexpr field_type type_of()
{
    if constexpr (std::is_array_v<T>)
        return field_type::text;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return field_type::byte;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return field_type::u32;
    else
        return field_type::s32;
}

// Ties one column to one member by its byte position, so that fill can write any record through a
// plain byte pointer without knowing its type. The size matters for texts alone, as the room
// set_text may use.
struct field_spec {
    const char *column;
    size_t offset;
    size_t size;
    field_type type;
};

// The null pointer is never followed: the expression appears only inside sizeof and decltype,
// which look at its type and do not evaluate it. RECORD is expanded where FIELD is used, so it
// must be defined around each list of fields.
#define MEMBER_OF(member) static_cast<RECORD *>(nullptr)->member
// The member may be nested, such as operation_params.lang or an element of an array; its offset
// counts from the start of RECORD. A misspelt member does not compile, whereas a misspelt column
// shows only when fill looks it up in the schema.
#define FIELD(column, member)                                                          \
    field_spec                                                                         \
    {                                                                                  \
        column, offsetof(RECORD, member), sizeof(MEMBER_OF(member)),                   \
            type_of<std::remove_reference_t<decltype(MEMBER_OF(member))>>()            \
    }

using record_writer = std::function<int(vorn_core_database_connection *, const vorn_core_target_id *, const void *)>;

// One settings table with what is needed to test it: the size of its record, the fields with their
// columns, and the store function behind a common signature, so that one loop can handle records
// of different types.
struct record_case {
    const char *table;
    int32_t target_type; // written for the client (0) or the host (1)
    size_t size;
    std::vector<field_spec> fields;
    record_writer write;
};

// Turns a store function for one record type into one that takes an untyped pointer. The cast is
// right only if the buffer holds dalo_<version>_<kind>, so RECORD must name that same type
// wherever CASE is used.
#define WRITER(kind, version)                                                                             \
    [](vorn_core_database_connection *c, const vorn_core_target_id *t, const void *r) {                  \
        return valt_vorn_core_database_add_target_##kind##_##version(c, t,                               \
                                                                   static_cast<const dalo_##version##_##kind *>(r)); \
    }
// Expands to the first four arguments of make_case. CASE(common, 1_0, 0) gives
// "target_common_1_0", 0, the size of RECORD and a writer that calls
// valt_vorn_core_database_add_target_common_1_0.
#define CASE(kind, version, type) "target_" #kind "_" #version, type, sizeof(RECORD), WRITER(kind, version)

// Takes the writer before the fields, unlike the order of the struct, so that CASE can supply
// everything but the list of fields that follows it.
record_case make_case(const char *table, int32_t type, size_t size, record_writer write, std::vector<field_spec> fields)
{
    return {table, type, size, std::move(fields), std::move(write)};
}

// Which field each column of the 25 tables holds.
std::vector<record_case> record_cases()
{
    // Each block defines RECORD, adds one case and undefines RECORD again, so that a block that
    // forgets its own definition fails to compile instead of measuring offsets in the previous
    // record.
    std::vector<record_case> cases;
#define RECORD dalo_1_0_common
    // The order of the fields has no bearing on the check, since columns are compared by name; it
    // only decides which counter value each field receives in fill.
    cases.push_back(make_case(
        CASE(common, 1_0, 0),
        {FIELD("enum-audio_supported-dalo_audio_supported_type_id", capability_params.audio_supported),
         FIELD("enum-device_type-dalo_device_type_type_id", provisioned_identity_params.device_type),
         FIELD("enum-lang-dalo_language_type_id", operation_params.lang),
         FIELD("enum-keyboard_layout-dalo_keyboard_layout_type_id", operation_params.keyboard_layout),
         FIELD("enable_slp_discovery", operation_params.enable_slp_discovery),
         FIELD("enable_host_discovery", operation_params.enable_host_discovery),
         FIELD("vorn_address", operation_params.vorn_address),
         FIELD("enable_event_log_async", operation_params.enable_event_log_async),
         FIELD("enable_auto_reconnect", operation_params.enable_auto_reconnect),
         FIELD("dns_based_discovery_prefix", operation_params.dns_based_discovery_prefix),
         FIELD("dns_based_discovery_delay", operation_params.dns_based_discovery_delay),
         FIELD("enable_dhcp", network_params.enable_dhcp), FIELD("ip_address", network_params.ip_address),
         FIELD("subnet_mask", network_params.subnet_mask), FIELD("gateway", network_params.gateway),
         FIELD("primary_dns", network_params.primary_dns), FIELD("secondary_dns", network_params.secondary_dns),
         FIELD("vlan_tag", network_params.vlan_tag), FIELD("bandwidth", network_params.bandwidth),
         FIELD("session_lost_timeout", session_lost_timeout_params.value),
         FIELD("mtu_size", mtu_size_params.value),
         FIELD("device_bandwidth_target", device_bandwidth_target_params.value),
         FIELD("enable_dns_srv_discovery", dns_srv_discovery_params.enable_dns_srv_discovery),
         FIELD("enum-time_zone_offset-dalo_time_zone_offset_type_id", ntp_params.time_zone_offset),
         FIELD("ntp_hostname", ntp_params.hostname), FIELD("ntp_port", ntp_params.port),
         FIELD("ntp_query_interval", ntp_params.query_interval), FIELD("enable_dst", ntp_params.enable_dst),
         FIELD("dns_srv_discovery_delay", dns_srv_discovery_params.dns_srv_discovery_delay),
         FIELD("peer_address", peer_params.address), FIELD("peer_mac_address", peer_params.mac_addr),
         FIELD("enable_audio", audio_params.enable_audio),
         FIELD("enable_dalo_diagnostic_log", dalo_diagnostics_params.enable_dalo_diagnostic_log),
         FIELD("enum-mode-dalo_event_log_filter_mode_type_id", event_log_filter_mode_params.mode),
         FIELD("vorn_heartbeat_enable", vorn_heartbeat_params.enable),
         FIELD("vorn_heartbeat_interval", vorn_heartbeat_params.interval),
         FIELD("unique_id_string", identity_params.unique_id),
         FIELD("protocol_version", dalo_protocol_version_params.protocol_version),
         FIELD("mac_address", provisioned_identity_params.mac_addr),
         FIELD("serial_string", provisioned_identity_params.serial),
         FIELD("version_string", provisioned_identity_params.version),
         FIELD("firmware_version", provisioned_identity_params.firmware_version),
         FIELD("firmware_build_id", provisioned_identity_params.firmware_build_id),
         FIELD("firmware_build_date", provisioned_identity_params.firmware_build_date),
         FIELD("firmware_build_time", provisioned_identity_params.firmware_build_time),
         FIELD("tamsu_processor_rev", provisioned_identity_params.tamsu_processor_rev),
         FIELD("firmware_part_number", firmware_part_number_params.firmware_part_number),
         FIELD("bootloader_version", bootloader_identity_params.version),
         FIELD("bootloader_build_id", bootloader_identity_params.build_id),
         FIELD("bootloader_build_date", bootloader_identity_params.build_date),
         FIELD("bootloader_build_time", bootloader_identity_params.build_time),
         FIELD("num_monitors_supported", capability_params.num_monitors_supported),
         FIELD("usb_11_supported", capability_params.usb_11_supported),
         FIELD("usb_20_supported", capability_params.usb_20_supported)}));
#undef RECORD
#define RECORD dalo_1_0_client
    // The two array sizes are plain numbers in this row. The devices and monitors they count are
    // rows of other tables, written by valt_vorn_core_database_set_target_inventory.
    cases.push_back(make_case(
        CASE(client, 1_0, 0),
        {FIELD("enum-client_power_button-dalo_client_power_button_func_type_id",
               client_power_button_function_params.client_power_button),
         FIELD("usb_device_attached_array_size", inventory_params.usb_device_attached_array_size),
         FIELD("monitor_attached_array_size", inventory_params.monitor_attached_array_size),
         FIELD("enable_local_cursor", video_params.enable_local_cursor),
         FIELD("minimum_image_quality", video_params.minimum_image_quality),
         FIELD("maximum_initial_image_quality", video_params.maximum_initial_image_quality),
         FIELD("mouse_pointer_scale", osd_peripherals_params.mouse_pointer_scale),
         FIELD("keyboard_repeat_delay", osd_peripherals_params.keyboard_repeat_delay),
         FIELD("keyboard_repeat_rate", osd_peripherals_params.keyboard_repeat_rate),
         FIELD("osd_screensaver_timeout", osd_screensaver_params.osd_screensaver_timeout)}));
#undef RECORD
#define RECORD dalo_1_0_host
    // Host records carry target type 1, which makes store_every_record write them for the host
    // target instead of the client.
    cases.push_back(make_case(
        CASE(host, 1_0, 1),
        {FIELD("enum-status-dalo_host_processor_power_status_type_id", host_processor_power_status_params.status),
         FIELD("host_identity", host_identity_params.host_unique_id),
         FIELD("enable_dvi1_monitor_emulation", monitor_emulation_params.enable_dvi1_monitor_emulation),
         FIELD("enable_dvi2_monitor_emulation", monitor_emulation_params.enable_dvi2_monitor_emulation)}));
#undef RECORD
#define RECORD dalo_1_1_common
    // The common records are all listed with type 0 and so are written for the client here. They
    // suit a host as well, which the bandwidth floor check in the first test makes use of.
    cases.push_back(make_case(
        CASE(common, 1_1, 0),
        {FIELD("tamsu_device_name", label_params.tamsu_device_name),
         FIELD("tamsu_device_description", label_params.tamsu_device_description),
         FIELD("generic_tag", label_params.generic_tag), FIELD("snmp_nms_address", snmp_trap_params.snmp_nms_address),
         FIELD("enable_snmp_cold_start_trap", snmp_trap_params.enable_snmp_cold_start_trap),
         FIELD("enable_snmp_v1_traps", snmp_trap_params.enable_snmp_v1_traps),
         FIELD("enable_snmp_v2c_traps", snmp_trap_params.enable_snmp_v2c_traps),
         FIELD("enable_snmp_v3_traps", snmp_trap_params.enable_snmp_v3_traps)}));
#undef RECORD
#define RECORD dalo_1_1_client
    cases.push_back(make_case(CASE(client, 1_1, 0), {FIELD("enum-type-dalo_session_type_id", session_type_params.type)}));
#undef RECORD
#define RECORD dalo_1_2_common
    cases.push_back(make_case(CASE(common, 1_2, 0),
                              {FIELD("enable_password_protection", enable_password_protection_params.value)}));
#undef RECORD
#define RECORD dalo_1_2_host
    cases.push_back(make_case(CASE(host, 1_2, 1), {FIELD("enable_64bit_audio", enable_64bit_audio.value)}));
#undef RECORD
#define RECORD dalo_1_3_common
    cases.push_back(
        make_case(CASE(common, 1_3, 0), {FIELD("device_bandwidth_floor", device_bandwidth_floor_params.value)}));
#undef RECORD
#define RECORD dalo_1_3_client
    cases.push_back(make_case(CASE(client, 1_3, 0),
                              {FIELD("vdm_server_address", vdm_params.vdm_server_address),
                               FIELD("vdm_server_port", vdm_params.vdm_server_port),
                               FIELD("enable_vdm_ssl", vdm_params.enable_vdm_ssl),
                               FIELD("enable_vdm_auto_connect", vdm_params.enable_vdm_auto_connect)}));
#undef RECORD
#define RECORD dalo_1_4_common
    cases.push_back(make_case(CASE(common, 1_4, 0), {FIELD("enable_snmp", enable_snmp_params.value)}));
#undef RECORD
#define RECORD dalo_1_6_common
    // enable_aes_128_gcm is also a column of the 1.12 common table. Each table is read back by
    // itself, and the two fields get different counter values.
    cases.push_back(make_case(CASE(common, 1_6, 0),
                              {FIELD("version_revision", version_revision_params.value),
                               FIELD("enable_aes_128_gcm", enable_aes_128_gcm_params.value),
                               FIELD("enable_salsa20_256_round12", enable_salsa20_256_round12_params.value)}));
#undef RECORD
#define RECORD dalo_1_6_host
    cases.push_back(make_case(CASE(host, 1_6, 1), {FIELD("enable_host_driver", enable_host_driver_params.value)}));
#undef RECORD
#define RECORD dalo_1_7_client
    cases.push_back(make_case(
        CASE(client, 1_7, 0),
        {FIELD("enable_peer_loss_overlay", enable_peer_loss_overlay_params.value),
         FIELD("enable_vdm_login_username_caching", enable_vdm_login_username_caching_params.value),
         FIELD("enable_vdm_auto_launch_if_only_one_desktop", enable_vdm_auto_launch_if_only_one_desktop_params.value),
         FIELD("enable_vdm_use_osd_logo_for_view_banner", enable_vdm_use_osd_logo_for_view_banner_params.value),
         FIELD("client_supports_remote_power_off", client_supports_remote_power_off_params.value),
         FIELD("enable_prefer_gscis_over_piv_endpoint", enable_prefer_gscis_over_piv_endpoint_params.value),
         FIELD("enable_vdm_kiosk_mode", vdm_kiosk_mode_params.enable_vdm_kiosk_mode),
         FIELD("enable_vdm_kiosk_mode_custom_username_form",
               vdm_kiosk_mode_params.enable_vdm_kiosk_mode_custom_username_form),
         FIELD("vdm_kiosk_mode_custom_username", vdm_kiosk_mode_params.vdm_kiosk_mode_custom_username),
         FIELD("vdm_kiosk_mode_password", vdm_kiosk_mode_params.vdm_kiosk_mode_password)}));
#undef RECORD
#define RECORD dalo_1_8_common
    cases.push_back(make_case(CASE(common, 1_8, 0), {FIELD("enable_web_interface", enable_web_interface_params.value)}));
#undef RECORD
// Names the column and indexes the array with the same number, so the two cannot drift apart. It
// uses whatever RECORD is at the point of use: entries 0 to 4 belong to the 1.8 client record,
// entries 5 to 24 to the 1.10 one.
#define CACHE_ENTRY(n) FIELD("vdm_server_cache_entry_" #n, vdm_server_cache_params.vdm_server_cache_entry_array[n].value)
#define RECORD dalo_1_8_client
    cases.push_back(make_case(
        CASE(client, 1_8, 0),
        {FIELD("dalo_vdm_server_cache_mode_type_id", vdm_server_cache_mode_type_params.value),
         FIELD("dalo_vdm_logon_mode_type_id", vdm_logon_params.vdm_logon_mode),
         FIELD("vdm_desktop_name_to_select", vdm_desktop_name_to_select_params.value),
         FIELD("hide_menu_item_mask", hide_menu_item_mask_params.value), CACHE_ENTRY(0), CACHE_ENTRY(1),
         CACHE_ENTRY(2), CACHE_ENTRY(3), CACHE_ENTRY(4), FIELD("vdm_logon_username", vdm_logon_params.vdm_logon_username),
         FIELD("vdm_logon_password", vdm_logon_params.vdm_logon_password),
         FIELD("vdm_logon_domain_name", vdm_logon_params.vdm_logon_domain_name)}));
#undef RECORD
#define RECORD dalo_1_9_common
    cases.push_back(make_case(CASE(common, 1_9, 0),
                              {FIELD("firmware_part_number_name", firmware_part_number_name_params.value),
                               FIELD("enable_fallback", static_ip_fallback_params.enable_fallback),
                               FIELD("fallback_ip_address", static_ip_fallback_params.ip_address),
                               FIELD("fallback_subnet_mask", static_ip_fallback_params.subnet_mask),
                               FIELD("fallback_gateway", static_ip_fallback_params.gateway),
                               FIELD("fallback_timeout", static_ip_fallback_params.timeout),
                               FIELD("syslog_hostname", syslog_params.hostname),
                               FIELD("syslog_port", syslog_params.port),
                               FIELD("syslog_facility", syslog_params.facility)}));
#undef RECORD
#define RECORD dalo_1_10_common
// Applied to each address name of the list macro, it yields two fields: the address and its prefix
// length, in the column of the same name with _prefix_length added. The second argument is
// required by the list but not needed here, and the closing comma lets the pairs follow one
// another in the initialiser.
#define IPV6_PAIR(name, camel) \
    FIELD(#name, network_extension_params.name), FIELD(#name "_prefix_length", network_extension_params.name##_prefix_length),
    cases.push_back(make_case(
        CASE(common, 1_10, 0),
        {FIELD("dalo_session_connection_type_type_id", session_connection_type_params.value),
         FIELD("image_quality_preference", image_quality_preference_params.value),
         FIELD("disable_build_to_lossless", disable_build_to_lossless_params.value),
         FIELD("enhanced_logging_mode_mask", enhanced_logging_mode_mask_params.value),
         FIELD("maximum_frame_rate", maximum_frame_rate_params.value),
         FIELD("enable_8021x_authentication", authentication_8021x_params.enable),
         FIELD("8021x_authentication_identity", authentication_8021x_params.identity),
         FIELD("enable_ipv6", network_extension_params.enable_ipv6),
         FIELD("ipv6_domain_name", network_extension_params.ipv6_domain_name),
         FIELD("ipv6_fqdn", network_extension_params.ipv6_fqdn),
         FIELD("enable_dhcpv6", network_extension_params.enable_dhcpv6),
         FIELD("enable_slaac", network_extension_params.enable_slaac),
         VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(IPV6_PAIR)}));
#undef RECORD
#define RECORD dalo_1_10_client
    // The cache array of this record is used from index 5 on. Entries 0 to 4 get no value here
    // because their columns are in the 1.8 client table.
    cases.push_back(make_case(
        CASE(client, 1_10, 0),
        {FIELD("dalo_vdm_help_desk_mode_type_id", vdm_help_desk_params.vdm_help_desk_mode),
         FIELD("onesign_bootstrap_url", onesign_bootstrap_url_params.value),
         FIELD("vdm_help_desk_server_uri", vdm_help_desk_params.vdm_help_desk_server_uri),
         FIELD("vdm_help_desk_username", vdm_help_desk_params.vdm_help_desk_username),
         FIELD("vdm_help_desk_password", vdm_help_desk_params.vdm_help_desk_password),
         FIELD("vdm_help_desk_domain_name", vdm_help_desk_params.vdm_help_desk_domain_name),
         FIELD("vdm_help_desk_desktop_pool_name", vdm_help_desk_params.vdm_help_desk_desktop_pool_name),
         FIELD("vdm_help_desk_link_text", vdm_help_desk_params.vdm_help_desk_link_text),
         FIELD("dalo_disconnect_dialog_display_mode_type_id", disconnect_dialog_display_mode_params.value),
         FIELD("enable_usb_ehci", usb_ehci_mode_params.value),
         FIELD("enable_hotkey_reset_params", enable_hotkey_reset_params_params.value),
         FIELD("hide_osd_hotkey_reset_params_seq", hide_osd_hotkey_reset_params_seq_params.value), CACHE_ENTRY(5),
         CACHE_ENTRY(6), CACHE_ENTRY(7), CACHE_ENTRY(8), CACHE_ENTRY(9), CACHE_ENTRY(10), CACHE_ENTRY(11),
         CACHE_ENTRY(12), CACHE_ENTRY(13), CACHE_ENTRY(14), CACHE_ENTRY(15), CACHE_ENTRY(16), CACHE_ENTRY(17),
         CACHE_ENTRY(18), CACHE_ENTRY(19), CACHE_ENTRY(20), CACHE_ENTRY(21), CACHE_ENTRY(22), CACHE_ENTRY(23),
         CACHE_ENTRY(24)}));
#undef RECORD
#define RECORD dalo_1_10_host
    cases.push_back(make_case(CASE(host, 1_10, 1),
                              {FIELD("enable_client_image_settings", enable_client_image_settings_params.value),
                               FIELD("minimum_image_quality", video_params.minimum_image_quality),
                               FIELD("maximum_initial_image_quality", video_params.maximum_initial_image_quality),
                               FIELD("enable_audio_line_in", audio_in_mode_params.value)}));
#undef RECORD
#define RECORD dalo_1_11_client
    cases.push_back(make_case(
        CASE(client, 1_11, 0),
        {FIELD("enable_preparing_desktop_overlay_mode", preparing_desktop_overlay_mode_params.value)}));
#undef RECORD
#define RECORD dalo_1_12_common
    // session_lost_timeout_ret takes the value of session_lost_timeout_params, a member name that
    // the 1.0 common record also has; there it goes to the column session_lost_timeout.
    cases.push_back(make_case(
        CASE(common, 1_12, 0),
        {FIELD("dalo_session_negotiation_security_level_id", session_negotiation_security_level_params.value),
         FIELD("memory_size_mb", memory_size_mb_params.value),
         FIELD("enable_aes_128_gcm", enable_aes_128_gcm_params.value),
         FIELD("enable_aes_256_gcm", enable_aes_256_gcm_params.value),
         FIELD("session_lost_timeout_ret", session_lost_timeout_params.value)}));
#undef RECORD
#define RECORD dalo_1_12_client
    // These column names lack the "enum-" prefix of older tables, yet dalo_wake_on_lan_mode_id for
    // one is a reference to a lookup table. That is why fill goes by the foreign keys of the
    // schema and not by the names.
    cases.push_back(make_case(
        CASE(client, 1_12, 0),
        {FIELD("dalo_vcs_certificate_check_mode_id", vcs_certificate_check_mode.value),
         FIELD("dalo_vcs_certificate_check_lockout_mode_id", vcs_certificate_check_lockout_mode.value),
         FIELD("dalo_onesign_certificate_check_mode_id", onesign_certificate_check_mode_params.value),
         FIELD("dalo_wake_on_usb_mode_id", wake_on_usb_mode_params.value),
         FIELD("dalo_wake_on_lan_mode_id", wake_on_lan_mode_params.value),
         FIELD("dalo_power_on_after_ac_power_loss_mode_id", power_on_after_ac_power_loss_mode_params.value)}));
#undef RECORD
#define RECORD dalo_1_13_common
    cases.push_back(make_case(CASE(common, 1_13, 0), {FIELD("snmp_community_name", snmp_community_name_params.value)}));
#undef RECORD
#define RECORD dalo_1_13_client
    cases.push_back(make_case(
        CASE(client, 1_13, 0),
        {FIELD("dalo_onesign_desktop_name_mode_id", onesign_desktop_name_mode_params.value),
         FIELD("enable_session_disconnect_hotkey", enable_session_disconnect_hotkey_params.value),
         FIELD("enable_proximity_reader_beep", enable_proximity_reader_beep_params.value)}));
#undef RECORD
#define RECORD dalo_1_13_host
    cases.push_back(make_case(
        CASE(host, 1_13, 1),
        {FIELD("enable_dvi3_monitor_emulation", monitor_emulation_params.enable_dvi3_monitor_emulation),
         FIELD("enable_dvi4_monitor_emulation", monitor_emulation_params.enable_dvi4_monitor_emulation)}));
#undef RECORD
    return cases;
}

// Fields of the list items, by the column each goes to.
#define RECORD valt_vorn_dalocl_authorization_mask_params
// Serves both the authorization and the unauthorization table, whose items have the same type. The
// dots are part of the column names, so such a name has to be quoted in SQL. array_index is left
// out because it comes from the position in the list, not from a member.
const std::vector<field_spec> usb_rule_fields = {
    FIELD("enum-class_id_specifier-class_id_specifier_type_id", class_id_specifier),
    FIELD("enum-any_specifier-any_specifier_type_id", any_specifier),
    FIELD("usb_device.vendor_id", usb_device.vendor_id),
    FIELD("usb_device.product_id", usb_device.product_id),
    FIELD("usb_device.device_class", usb_device.device_class),
    FIELD("usb_device.sub_class", usb_device.sub_class),
    FIELD("usb_device.protocol", usb_device.protocol)};
#undef RECORD
#define RECORD valt_vorn_dalocl_bridged_mask_params
// The columns are called usb_device.* as in the other USB tables, while the member is
// bridged_device.
const std::vector<field_spec> usb_bridged_fields = {FIELD("dalo_usb_bridged_specifier_type_id", bridged_specifier),
                                                    FIELD("usb_device.vendor_id", bridged_device.vendor_id),
                                                    FIELD("usb_device.product_id", bridged_device.product_id)};
#undef RECORD
#define RECORD valt_vorn_dalocl_certificate_store_params
// Here the index is a member of the item itself, so unlike the USB lists the expected index is
// whatever the record says and not the position in an array.
const std::vector<field_spec> certificate_fields = {FIELD("certificate_index", certificate_index),
                                                    FIELD("dalo_certificate_store_usage_type_id", usage),
                                                    FIELD("certificate", certificate)};
#undef RECORD
#define RECORD valt_vorn_dalocl_display_topology_params
// The number of displays is not stored as such: it selects the target_display_type_id. The
// displays themselves are separate rows, described by port_fields.
const std::vector<field_spec> topology_fields = {FIELD("target_display_type_id", display_topology_array_size),
                                                 FIELD("enable_configuration", enable_configuration),
                                                 FIELD("primary_port_number", primary_display),
                                                 FIELD("dalo_display_topology_layout_id", position_map),
                                                 FIELD("dalo_display_topology_alignment_id", alignment)};
#undef RECORD
#define RECORD valt_vorn_dalocl_display_topology_entry_params
// The port number is missing because it is no member of the entry; the caller passes it as an
// argument, and the test adds it to the expected row.
const std::vector<field_spec> port_fields = {FIELD("dalo_display_port_position_id", position),
                                             FIELD("dalo_display_port_rotation_id", rotation),
                                             FIELD("use_native_resolution", use_native_resolution),
                                             FIELD("resolution_height", height), FIELD("resolution_width", width)};
#undef RECORD
#define RECORD valt_vorn_dalocl_usb_device_attached_params
// Describes one attached device. Its array_index, as with the rules, is added by the test from the
// position in the list.
const std::vector<field_spec> usb_inventory_fields = {
    FIELD("port_num", port_num),
    FIELD("usb_device.vendor_id", usb_device.vendor_id),
    FIELD("usb_device.product_id", usb_device.product_id),
    FIELD("usb_device.device_class", usb_device.device_class),
    FIELD("usb_device.sub_class", usb_device.sub_class),
    FIELD("usb_device.protocol", usb_device.protocol),
    FIELD("product_name", product_name),
    FIELD("product_serial", product_serial),
    FIELD("authorized", authorized),
    FIELD("dalo_usb_host_controller_type_id", host_controller_type)};
#undef RECORD
#define RECORD valt_vorn_dalocl_monitor_attached_params
const std::vector<field_spec> monitor_inventory_fields = {
    FIELD("port_num", port_num),
    FIELD("vendor_id", monitor.vendor_id),
    FIELD("product_id", monitor.product_id),
    FIELD("product_date", monitor.product_date),
    FIELD("product_name", monitor.product_name),
    FIELD("product_serial", monitor.product_serial)};
#undef RECORD

// ---- the fixture ------------------------------------------------------------------------------

// A record of any type, filled with '~' so that a field nobody sets is text without an end.
struct record_buffer {
    // Allocating in units of max_align_t makes the bytes suitably aligned for any record type. The
    // division rounds down and the extra unit makes up for it: with units of 32 bytes, a record of
    // 100 bytes gets 3 + 1 units, which is 128 bytes.
    explicit record_buffer(size_t size) : bytes(new std::max_align_t[size / sizeof(std::max_align_t) + 1]), size(size)
    {
        std::memset(data(), '~', size);
    }
    unsigned char *data() { return reinterpret_cast<unsigned char *>(bytes.get()); }
    std::unique_ptr<std::max_align_t[]> bytes;
    size_t size;
};

// Sets padding bytes to zero as well, which plain initialisation does not promise. It is meant for
// plain C records only, since it writes over the object's bytes directly.
template <typename T>
T zeroed()
{
    T value;
    std::memset(&value, 0, sizeof value);
    return value;
}

// Clears the whole field first, so that no earlier text remains behind a shorter one. A text as
// long as the room or longer fills it completely and leaves no terminating zero: a room of 8 with
// 8 characters has no end inside the field.
void set_text(char *field, size_t room, const std::string &text)
{
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room));
}

// Tests follow one path: fill puts a distinct value in each listed field and returns the expected
// columns, a store function writes the record, rows or child_rows reads it back through JSON, and
// expect_row compares both. The column types and lookup keys come from the live schema, so a
// changed schema changes the generated values with it.
class SettingsStoreTest : public started_test {
protected:
    void SetUp() override
    {
        started_test::SetUp();
        // A failed ASSERT in the base class only leaves that function, so without this check the
        // setup would go on after a failed start.
        if (HasFatalFailure())
            return;
        // Settings rows hang on the target_id of these two rows, which the store and the queries
        // here find again by type, MAC address and unique id.
        for (const vorn_core_target_id *t : {&client, &host})
            sql("SELECT add_target(?, ?, ?, '')", id_params(*t));
        // Lets a test that expects silence compare the whole log with an empty string.
        log.clear();
    }

    // The order type, MAC address, unique id is the one add_target, get_target_id and the finders
    // of the parent rows take.
    static std::vector<Param> id_params(const vorn_core_target_id &t)
    {
        return {Param::of(t.target_type), Param::of(t.mac_address), Param::of(t.unique_id_string)};
    }
    const vorn_core_target_id &target_of(int32_t type) const { return type == 0 ? client : host; }

    // Every column of the rows of a table whose column `key` has the value `id`, in row order.
    std::vector<row_values> rows(const std::string &table, const std::string &key, const std::string &id)
    {
        // row_to_json with json_each_text turns each row into one line per column, so no column
        // list is needed and a column the specs do not know still shows up. The names are put into
        // the statement in double quotes, as several contain dashes or dots; the id is a
        // parameter.
        std::vector<vorn_db_test::Row> found;
        SQLRETURN rc = db.query("SELECT t.\"" + table + "_id\", j.key, j.value FROM \"" + table +
                                    "\" t, json_each_text(row_to_json(t)) j WHERE t.\"" + key +
                                    "\"::text = ? ORDER BY t.\"" + table + "_id\"",
                                {Param::of(id)}, found);
        EXPECT_EQ(SQL_SUCCESS, rc) << db.diagnostics();
        std::vector<row_values> out;
        std::string current;
        for (const vorn_db_test::Row &r : found) {
            // Lines with the same row id belong together, and the ORDER BY puts them next to each
            // other: ids 7, 7, 8 make two maps. The empty check starts the first map, before there
            // is an id to compare with.
            if (out.empty() || *r[0] != current)
                out.emplace_back();
            current = *r[0];
            // A column that is NULL in the table stays an empty optional here, which keeps it
            // apart from an empty text.
            out.back()[*r[1]] = r[2];
        }
        return out;
    }
    std::string target_row_id(const vorn_core_target_id &t) { return scalar("SELECT get_target_id(?, ?, ?)", id_params(t)); }
    std::vector<row_values> target_rows(const std::string &table, const vorn_core_target_id &t)
    {
        return rows(table, "target_id", target_row_id(t));
    }
    // The rows under the target's row of a parent table (found by its finder).
    std::vector<row_values> child_rows(const std::string &table, const std::string &parent, const vorn_core_target_id &t)
    {
        // Both names derive from the parent table: for "target_client_1_0" the finder is
        // get_target_client_1_0_id and the child's column is target_client_1_0_id.
        return rows(table, parent + "_id", scalar("SELECT get_" + parent + "_id(?, ?, ?)", id_params(t)));
    }

    struct column_info {
        std::string type;   // as format_type gives it
        std::string lookup; // the table a foreign key refers to, "" for a value column
    };
    // Reads the catalog instead of a fixed list. Positive attnum leaves out the system columns and
    // attisdropped the removed ones. Only a foreign key over exactly this one column counts as a
    // lookup, because conkey is compared with an array of one element.
    std::map<std::string, column_info> columns_of(const std::string &table)
    {
        std::vector<vorn_db_test::Row> found;
        EXPECT_EQ(SQL_SUCCESS,
                  db.query("SELECT a.attname, format_type(a.atttypid, a.atttypmod), coalesce((SELECT "
                           "c.confrelid::regclass::text FROM pg_constraint c WHERE c.conrelid = a.attrelid AND "
                           "c.contype = 'f' AND c.conkey = ARRAY[a.attnum]), '') FROM pg_attribute a "
                           "WHERE a.attrelid = ?::text::regclass AND a.attnum > 0 AND NOT a.attisdropped",
                           {Param::of(table)}, found))
            << db.diagnostics();
        std::map<std::string, column_info> out;
        for (const vorn_db_test::Row &r : found)
            out[*r[0]] = {*r[1], *r[2]};
        return out;
    }

    // The key is what a device record contains; the id is what the store must put into the
    // referring column.
    struct lookup_row {
        std::string key;
        std::string id;
    };
    // The rows of a lookup table: key (enum_value, dalo_value, mask_value or port_count) and id.
    const std::vector<lookup_row> &lookup_rows(const std::string &table)
    {
        auto cached = lookups_.find(table);
        // Lookup tables are read once per test. The reference handed out stays valid when more
        // tables are added, because a std::map does not move its elements.
        if (cached != lookups_.end())
            return cached->second;
        // Lookup tables name their key column differently, so the name is taken from the schema.
        // This relies on a table having one of the four names.
        std::string key = scalar("SELECT column_name FROM information_schema.columns WHERE table_name = ? AND "
                                 "column_name IN ('enum_value', 'dalo_value', 'mask_value', 'port_count')",
                                 {Param::of(table)});
        std::vector<vorn_db_test::Row> found;
        EXPECT_EQ(SQL_SUCCESS, db.query("SELECT \"" + key + "\"::text, \"" + table + "_id\"::text FROM \"" + table +
                                            "\" ORDER BY \"" + table + "_id\"",
                                        found))
            << db.diagnostics();
        std::vector<lookup_row> &out = lookups_[table];
        for (const vorn_db_test::Row &r : found)
            out.push_back({*r[0], *r[1]});
        // An empty table is reported by name, since fill takes the counter modulo the number of
        // rows.
        EXPECT_FALSE(out.empty()) << table;
        return out;
    }

    // Gives every field its own value, as fits its column, and answers what each column must hold.
    row_values fill(unsigned char *record, const std::vector<field_spec> &fields,
                    const std::map<std::string, column_info> &columns)
    {
        // Works on raw bytes, so the record must be at least as large as the type the specs were
        // made for. Fields without a spec are left untouched.
        row_values expected;
        for (const field_spec &f : fields) {
            // The counter runs on through all records of a test, so two fields of one table, or
            // the same field in two list items, differ in their number. A swapped pair of columns
            // therefore gives a mismatch.
            const uint32_t n = counter_++;
            unsigned char *field = record + f.offset;
            auto column = columns.find(f.column);
            // The field keeps its previous content and the rest is still filled, so one run
            // reports each unknown column.
            if (column == columns.end()) {
                ADD_FAILURE() << "no column " << f.column;
                continue;
            }
            const column_info &info = column->second;
            std::string text;
            uint32_t number = 0;
            if (!info.lookup.empty()) {
                const std::vector<lookup_row> &keys = lookup_rows(info.lookup);
                // Choosing by remainder keeps the value within the listed ones: with 3 rows, n = 7
                // picks the row at index 1.
                const lookup_row &pick = keys[n % keys.size()];
                text = pick.key;
                // A numeric field needs a lookup table with numeric keys, as std::stoul throws on
                // any other text.
                if (f.type != field_type::text)
                    number = static_cast<uint32_t>(std::stoul(pick.key));
                // The row must hold the id of the lookup row and not the key, which checks the
                // translation done on the way into the table.
                expected[f.column] = pick.id;
            } else if (f.type == field_type::text) {
                // For n = 12 this is "v12-ü", 5 characters in 6 bytes. A conversion that treated
                // each byte as a character would not give it back unchanged.
                text = "v" + std::to_string(n) + "-\xc3\xbc"; // "ü": more bytes than characters
                expected[f.column] = text;
            } else if (info.type == "smallint") {
                // Gives 2 to 251, which fits a single byte and stays clear of 0 and 1, the values
                // a neighbouring switch would most likely hold. For n = 300 the value is 300 % 250
                // + 2 = 52.
                number = n % 250 + 2;
                expected[f.column] = std::to_string(number);
                // The expected value is taken before this line: 52 becomes 0x5A5A0034 in the
                // record, and the column must still hold 52.
                if (f.type != field_type::byte)
                    number |= 0x5A5A0000u; // a switch held in a 32-bit value: only its low byte counts
            } else if (info.type == "bigint") {
                // For n = 5 this is 4294967290, which a store passing the value as a signed 32-bit
                // number would write as -6.
                number = 4294967295u - n; // the largest values first: 4294967295 must come back whole
                expected[f.column] = std::to_string(number);
            } else {
                // Lies above 255, so a value cut to one byte on its way would be noticed. For the
                // same reason a byte field can match only in a smallint or lookup column.
                number = 1000 + n;
                expected[f.column] = std::to_string(number);
            }
            switch (f.type) {
            case field_type::text:
                if (info.lookup.empty() || !text.empty())
                    set_text(reinterpret_cast<char *>(field), f.size, text);
                break;
            case field_type::byte:
                *field = static_cast<uint8_t>(number);
                break;
            case field_type::u32:
            case field_type::s32:
                // Copying four bytes serves the signed and the unsigned type alike and needs no
                // typed pointer into the byte buffer.
                std::memcpy(field, &number, sizeof number);
                break;
            }
        }
        return expected;
    }

    // Every column of the row but its own id and its parent's is expected, with its value.
    void expect_row(const std::string &table, const row_values &expected, const row_values &row,
                    const std::string &parent_column)
    {
        // The two loops look in opposite directions: this one finds columns of the table that no
        // field supplies or that hold a different value, the last one finds expected columns the
        // table does not have.
        for (const auto &[column, value] : row) {
            // Both ids are assigned by the database, so there is no expected value for them.
            if (column == table + "_id" || column == parent_column)
                continue;
            auto want = expected.find(column);
            // Fails even when the column is NULL: a column the store leaves out is what this check
            // is looking for, and the remedy is a new field in the specs.
            if (want == expected.end()) {
                ADD_FAILURE() << table << "." << column << " holds " << value.value_or("NULL")
                              << " but no field goes there";
                continue;
            }
            EXPECT_EQ(want->second, value) << table << "." << column;
        }
        for (const auto &[column, value] : expected)
            EXPECT_TRUE(row.count(column)) << table << " has no column " << column;
    }

    // Writes every record of the list, each with its own values, and checks the rows.
    void store_every_record(int32_t only_type = -1)
    {
        // The writer behind each case picks the table, and the target type picks the client or the
        // host; a negative only_type selects both.
        for (record_case &c : record_cases()) {
            if (only_type >= 0 && c.target_type != only_type)
                continue;
            record_buffer record(c.size);
            const row_values expected = fill(record.data(), c.fields, columns_of(c.table));
            // The copy includes padding and the filler bytes that no spec covers, so the
            // comparison after the call notices a store that changes anything in the caller's
            // record.
            record_buffer before(c.size);
            std::memcpy(before.data(), record.data(), c.size);
            ASSERT_EQ(0, c.write(connection, &target_of(c.target_type), record.data())) << c.table;
            EXPECT_EQ(0, std::memcmp(before.data(), record.data(), c.size)) << c.table << ": record changed";
            std::vector<row_values> written = target_rows(c.table, target_of(c.target_type));
            // The lookup goes by the target's id, so exactly one row also proves that the record
            // was stored under the right target.
            ASSERT_EQ(1u, written.size()) << c.table;
            expect_row(c.table, expected, written[0], "target_id");
        }
    }

    // Parent rows for the lists of the client, from zero-filled records.
    void store_list_parents()
    {
        // List rows refer to a parent row: 1.0 client for the inventory and the USB authorization,
        // 1.1 for the unauthorization, 1.8 for the bridged devices, 1.12 for the display topology,
        // and 1.10 common for certificates. A failed ASSERT leaves only this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        dalo_1_0_client c10 = zeroed<dalo_1_0_client>();
        dalo_1_1_client c11 = zeroed<dalo_1_1_client>();
        dalo_1_8_client c18 = zeroed<dalo_1_8_client>();
        auto common110 = std::make_unique<dalo_1_10_common>(zeroed<dalo_1_10_common>());
        dalo_1_12_client c112 = zeroed<dalo_1_12_client>();
        ASSERT_EQ(0, valt_vorn_core_database_add_target_client_1_0(connection, &client, &c10));
        ASSERT_EQ(0, valt_vorn_core_database_add_target_client_1_1(connection, &client, &c11));
        ASSERT_EQ(0, valt_vorn_core_database_add_target_client_1_8(connection, &client, &c18));
        ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_10(connection, &client, common110.get()));
        ASSERT_EQ(0, valt_vorn_core_database_add_target_client_1_12(connection, &client, &c112));
    }

    // The complete settings of a client of interface version 1.13, as a rediscovery writes them:
    // every version row in order, each list right after its parent row.
    void store_complete_client()
    {
        auto records = record_cases();
        // A name that is in none of the cases writes nothing and reports nothing. The row count in
        // the transaction test is what would reveal it.
        auto write = [&](const char *table) {
            for (record_case &c : records) {
                if (std::string(c.table) != table)
                    continue;
                record_buffer record(c.size);
                std::memset(record.data(), 0, c.size);
                fill(record.data(), c.fields, columns_of(c.table));
                ASSERT_EQ(0, c.write(connection, &client, record.data())) << c.table;
            }
        };
        auto inventory = std::make_unique<valt_vorn_dalocl_inventory_params>(zeroed<valt_vorn_dalocl_inventory_params>());
        inventory->monitor_attached_array_size = 2;
        inventory->usb_device_attached_array_size = 3;
        auto rules = zeroed<valt_vorn_dalocl_usb_authorization_params>();
        auto bridged = zeroed<valt_vorn_dalocl_usb_bridged_params>();
        auto slot = zeroed<valt_vorn_dalocl_certificate_store_params>();
        auto option = zeroed<valt_vorn_dalocl_dhcp_option_value_params>();
        // Without this flag the call succeeds but writes no row. The option number and value stay
        // empty, as only the row itself is counted.
        option.option_found = 1;
        auto topology = zeroed<valt_vorn_dalocl_display_topology_params>();
        // Also the bound of the loop below that writes one row for each display.
        topology.display_topology_array_size = 4;
        // The ASSERTs inside the lambda return from the lambda alone. The wrapper passes a fatal
        // failure on to this function, which would otherwise go on writing.
        ASSERT_NO_FATAL_FAILURE(write("target_common_1_0"));
        ASSERT_NO_FATAL_FAILURE(write("target_client_1_0"));
        // Needs the 1.0 client row written just before, under which the monitors and USB devices
        // are stored, as are the USB rules that follow.
        ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, inventory.get()));
        ASSERT_EQ(0, valt_vorn_core_database_set_target_usb_authorization(connection, &client,
                                                                         rules.authorization_mask_array));
        ASSERT_NO_FATAL_FAILURE(write("target_common_1_1"));
        ASSERT_NO_FATAL_FAILURE(write("target_client_1_1"));
        // The same ten zeroed rules go into the second table, this time under the 1.1 client row.
        ASSERT_EQ(0, valt_vorn_core_database_set_target_usb_unauthorization(connection, &client,
                                                                           rules.authorization_mask_array));
        for (const char *table : {"target_common_1_2", "target_common_1_3", "target_client_1_3", "target_common_1_4",
                                  "target_common_1_6", "target_client_1_7", "target_common_1_8", "target_client_1_8"})
            ASSERT_NO_FATAL_FAILURE(write(table));
        // Comes after the loop because the 1.8 client row, the last one written there, is its
        // parent.
        ASSERT_EQ(0, valt_vorn_core_database_set_target_usb_bridged(connection, &client, bridged.bridged_mask_array));
        ASSERT_NO_FATAL_FAILURE(write("target_common_1_9"));
        ASSERT_NO_FATAL_FAILURE(write("target_common_1_10"));
        for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
            // The call stores one slot at a time and takes the slot's number from the record, so
            // the same record is reused with a new index in each round.
            slot.certificate_index = i;
            ASSERT_EQ(0, valt_vorn_core_database_set_target_certificate_store(connection, &client, &slot));
        }
        ASSERT_EQ(0, valt_vorn_core_database_set_target_dhcp_option(connection, &client, &option));
        for (const char *table : {"target_client_1_10", "target_client_1_11", "target_common_1_12", "target_client_1_12"})
            ASSERT_NO_FATAL_FAILURE(write(table));
        // The topology hangs under the 1.12 client row, and each display under the topology, so
        // this order cannot be changed.
        ASSERT_EQ(0, valt_vorn_core_database_set_target_display_topology(connection, &client, &topology));
        for (uint8_t port = 0; port < topology.display_topology_array_size; ++port)
            ASSERT_EQ(0, valt_vorn_core_database_set_target_display_port(connection, &client, port,
                                                                        &topology.display_topology_array[port]));
        ASSERT_NO_FATAL_FAILURE(write("target_common_1_13"));
        ASSERT_NO_FATAL_FAILURE(write("target_client_1_13"));
    }

    // Fills count items of a list, checks nothing yet; answers each item's expected row.
    template <typename Item>
    std::vector<row_values> fill_items(Item *items, size_t count, const std::vector<field_spec> &fields,
                                       const std::string &table)
    {
        // Asks the catalog once for the whole list and not for each item.
        std::map<std::string, column_info> columns = columns_of(table);
        std::vector<row_values> expected;
        // The counter goes on from item to item, so two items of one list hold different numbers
        // and a list stored in the wrong order is noticed.
        for (size_t i = 0; i < count; ++i)
            expected.push_back(fill(reinterpret_cast<unsigned char *>(&items[i]), fields, columns));
        return expected;
    }

    void expect_rows(const std::string &table, const std::vector<row_values> &expected,
                     const std::vector<row_values> &found, const std::string &parent_column)
    {
        // Fatal because the loop indexes both vectors with the same number. Rows are paired by
        // position, which works as rows() sorts by the id the database gave them.
        ASSERT_EQ(expected.size(), found.size()) << table;
        for (size_t i = 0; i < expected.size(); ++i)
            expect_row(table, expected[i], found[i], parent_column);
    }

    size_t count_logged(const std::string &text) { return log.matching(text).size(); }

    // The accented letter and the trailing space are deliberate. The target is found by its unique
    // id, so a store that trimmed the text or changed its encoding would not find this client.
    vorn_core_target_id client = make_target(0, "00:16:3e:00:00:01", "client-\xc3\xa9-1 ");
    vorn_core_target_id host = make_target(1, "00:16:3e:00:00:02", "host-1");

private:
    // Filled by lookup_rows on first use of a table and kept until the test ends.
    std::map<std::string, std::vector<lookup_row>> lookups_;
    // Source of each generated value. It is never set back within a test, or fields filled later
    // would repeat earlier values.
    uint32_t counter_ = 0;
};

// ---- tests ------------------------------------------------------------------------------------

TEST_F(SettingsStoreTest, EveryFieldOfEveryRecordReachesItsColumn)
{
    store_every_record();
    // fill chooses listed lookup keys, so a lookup that fails here points to a field translated
    // through the wrong table or bound with the wrong value.
    EXPECT_EQ(0u, count_logged("stored as NULL")) << log.raw();
    // the extremes of an unsigned column, once more by themselves
    dalo_1_3_common floor = zeroed<dalo_1_3_common>();
    sql("DELETE FROM target_common_1_3");
    floor.device_bandwidth_floor_params.value = 4294967295u;
    // Written for the host this time, which shows that a common record is not tied to clients.
    // 4294967295 is the largest unsigned 32-bit value and would be -1 if taken as signed.
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_3(connection, &host, &floor));
    EXPECT_EQ("4294967295", *target_rows("target_common_1_3", host)[0]["device_bandwidth_floor"]);
}

TEST_F(SettingsStoreTest, ListItemsReachTheirColumnsUnderTheirParents)
{
    ASSERT_NO_FATAL_FAILURE(store_list_parents());

    // the USB rule lists: always all ten entries, array_index 0 to 9
    struct usb_rule_case {
        const char *table;
        const char *parent;
        std::function<int(const valt_vorn_dalocl_authorization_mask_params *)> write;
    };
    // Both lists have the same item type and the same fields. They differ in their table, in the
    // parent row they hang under and in the function that writes them.
    const usb_rule_case usb_rules[] = {
        {"target_client_usb_authorization", "target_client_1_0",
         [&](const valt_vorn_dalocl_authorization_mask_params *items) {
             return valt_vorn_core_database_set_target_usb_authorization(connection, &client, items);
         }},
        {"target_client_usb_unauthorization", "target_client_1_1",
         [&](const valt_vorn_dalocl_authorization_mask_params *items) {
             return valt_vorn_core_database_set_target_usb_unauthorization(connection, &client, items);
         }},
    };
    for (const usb_rule_case &c : usb_rules) {
        valt_vorn_dalocl_usb_authorization_params rules;
        std::vector<row_values> expected =
            fill_items(rules.authorization_mask_array, VALT_VORN_DALOCL_USB_RULE_ENTRIES, usb_rule_fields, c.table);
        // The position is not part of an item, so the expected index is added by hand; the store
        // has to number the entries in the order they are given.
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i]["array_index"] = std::to_string(i);
        ASSERT_EQ(0, c.write(rules.authorization_mask_array)) << c.table;
        expect_rows(c.table, expected, child_rows(c.table, c.parent, client), std::string(c.parent) + "_id");
    }
    valt_vorn_dalocl_usb_bridged_params bridged;
    std::vector<row_values> expected = fill_items(bridged.bridged_mask_array, VALT_VORN_DALOCL_USB_RULE_ENTRIES,
                                                  usb_bridged_fields, "target_client_usb_bridged");
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i]["array_index"] = std::to_string(i);
    ASSERT_EQ(0, valt_vorn_core_database_set_target_usb_bridged(connection, &client, bridged.bridged_mask_array));
    expect_rows("target_client_usb_bridged", expected,
                child_rows("target_client_usb_bridged", "target_client_1_8", client), "target_client_1_8_id");

    // the sixteen certificate slots, one call each; one certificate as long as its column allows
    auto slots = std::make_unique<valt_vorn_dalocl_certificate_store_params[]>(16);
    // fill also sets each slot's certificate_index, and the rows are then matched by the order of
    // the calls and not by that number.
    expected = fill_items(slots.get(), 16, certificate_fields, "target_common_certificate_store");
    const std::string longest(6142, 'c');
    set_text(slots[15].certificate, sizeof slots[15].certificate, longest);
    // Replaces the short text fill had generated, so the expected row follows the change made to
    // the record.
    expected[15]["certificate"] = longest;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(0, valt_vorn_core_database_set_target_certificate_store(connection, &client, &slots[i])) << i;
    expect_rows("target_common_certificate_store", expected,
                child_rows("target_common_certificate_store", "target_common_1_10", client), "target_common_1_10_id");

    // the display topology, then its four displays numbered 0 to 3
    valt_vorn_dalocl_display_topology_params topology;
    // fill picks the number of displays from the lookup table, so it need not be 4. The loop below
    // writes four ports regardless, because each port is a call of its own.
    expected = fill_items(&topology, 1, topology_fields, "target_client_display_topology");
    ASSERT_EQ(0, valt_vorn_core_database_set_target_display_topology(connection, &client, &topology));
    expect_rows("target_client_display_topology", expected,
                child_rows("target_client_display_topology", "target_client_1_12", client), "target_client_1_12_id");
    expected = fill_items(topology.display_topology_array, 4, port_fields, "target_client_display_port");
    for (uint8_t port = 0; port < 4; ++port) {
        // The number comes from the call's argument and not from the entry, so it is added to the
        // expected row here.
        expected[port]["port_number"] = std::to_string(port);
        ASSERT_EQ(0, valt_vorn_core_database_set_target_display_port(connection, &client, port,
                                                                    &topology.display_topology_array[port]));
    }
    expect_rows("target_client_display_port", expected,
                child_rows("target_client_display_port", "target_client_display_topology", client),
                "target_client_display_topology_id");
    EXPECT_EQ(0u, count_logged("stored as NULL")) << log.raw();
}

TEST_F(SettingsStoreTest, InventoryWritesMonitorsThenUsbDevicesWithinTheirRoom)
{
    ASSERT_NO_FATAL_FAILURE(store_list_parents());
    // The record is large enough to be kept on the heap. make_unique without arguments sets it to
    // zero, so entries that are not filled are empty.
    auto inventory = std::make_unique<valt_vorn_dalocl_inventory_params>();
    std::vector<row_values> monitors = fill_items(inventory->monitor_attached_array, 2, monitor_inventory_fields,
                                                  "target_client_monitor_inventory");
    std::vector<row_values> usb = fill_items(inventory->usb_device_attached_array, 3, usb_inventory_fields,
                                             "target_client_usb_inventory");
    // Each list is numbered from 0 on its own, even though both hang under the same parent row.
    for (std::vector<row_values> *list : {&monitors, &usb})
        for (size_t i = 0; i < list->size(); ++i)
            (*list)[i]["array_index"] = std::to_string(i);
    inventory->monitor_attached_array_size = 2;
    inventory->usb_device_attached_array_size = 3;
    ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, inventory.get()));
    expect_rows("target_client_monitor_inventory", monitors,
                child_rows("target_client_monitor_inventory", "target_client_1_0", client), "target_client_1_0_id");
    expect_rows("target_client_usb_inventory", usb,
                child_rows("target_client_usb_inventory", "target_client_1_0", client), "target_client_1_0_id");
    // monitors first: the last monitor row was written before the first USB row
    EXPECT_EQ("yes", scalar("SELECT CASE WHEN (SELECT max(xmin::text::bigint) FROM target_client_monitor_inventory) "
                            "< (SELECT min(xmin::text::bigint) FROM target_client_usb_inventory) THEN 'yes' END"));

    // counts past the room write the room (and say so); a negative count writes nothing
    sql("DELETE FROM target_client_monitor_inventory");
    sql("DELETE FROM target_client_usb_inventory");
    // The array has room for 16 devices, so a count of 40 is cut to 16 and the call still
    // succeeds. The log names both numbers, once for the whole list.
    inventory->usb_device_attached_array_size = 40;
    inventory->monitor_attached_array_size = -3;
    for (valt_vorn_dalocl_usb_device_attached_params &d : inventory->usb_device_attached_array)
        d = zeroed<valt_vorn_dalocl_usb_device_attached_params>();
    ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, inventory.get()));
    EXPECT_EQ("16", scalar("SELECT count(*) FROM target_client_usb_inventory"));
    EXPECT_EQ("0", scalar("SELECT count(*) FROM target_client_monitor_inventory"));
    EXPECT_EQ(1u, count_logged("usb_device_attached_array_size is 40, only 16 written")) << log.raw();
}

TEST_F(SettingsStoreTest, DhcpOptionOnlyWhenFound)
{
    auto option = zeroed<valt_vorn_dalocl_dhcp_option_value_params>();
    option.option_number = 43;
    // Gives number and value as one text, the bytes in hexadecimal. Without a row string_agg
    // yields NULL, which is shown as "<NULL>".
    auto value = [&] {
        return scalar("SELECT string_agg(option_number || ':' || encode(option_value, 'hex'), ',') FROM "
                      "target_dhcp_option WHERE target_id = get_target_id(?, ?, ?)",
                      id_params(client));
    };
    // not found: nothing written, nothing logged
    ASSERT_EQ(0, valt_vorn_core_database_set_target_dhcp_option(connection, &client, &option));
    EXPECT_EQ("<NULL>", value());
    option.option_found = 1;
    ASSERT_EQ(0, valt_vorn_core_database_set_target_dhcp_option(connection, &client, &option));
    // A NULL value would have turned the whole joined text into NULL, so "43:" can only come from
    // a row with an empty value.
    EXPECT_EQ("43:", value()); // an empty value, not NULL
    sql("DELETE FROM target_dhcp_option");
    option.option_value_array_size = 3;
    // The leading zero byte and the 0xff show that the value is handled as counted bytes: read as
    // a text it would end before its first byte.
    std::memcpy(option.option_value_array, "\x00\xff\x7f", 3);
    ASSERT_EQ(0, valt_vorn_core_database_set_target_dhcp_option(connection, &client, &option));
    EXPECT_EQ("43:00ff7f", value());
    EXPECT_EQ("", log.raw());
    // a count beyond the array is refused, naming the column
    option.option_value_array_size = VALT_VORN_DALOCL_DHCP_OPTION_VALUE_SIZE + 1;
    // Unlike the inventory counts, which are cut to the room, too large a count here fails the
    // call.
    EXPECT_EQ(-500, valt_vorn_core_database_set_target_dhcp_option(connection, &client, &option));
    EXPECT_EQ(1u, count_logged("dhcp_option_value_params->option_value_array too long for column option_value"));
}

TEST_F(SettingsStoreTest, UnlistedValueKeepsTheRowWithNullAndIsLogged)
{
    // One write with a value its lookup table does not list: the table and column to inspect, the
    // call, and the exact line expected in the log.
    struct miss {
        const char *table;
        const char *column;
        std::function<int()> write;
        const char *logged;
    };
    auto common = std::make_unique<dalo_1_0_common>(zeroed<dalo_1_0_common>());
    set_text(common->operation_params.lang, sizeof common->operation_params.lang, "xx");
    // This text and the time zone below are given real values so that the language is the only
    // miss in the record; the loop expects exactly one message for each write.
    set_text(common->operation_params.keyboard_layout, sizeof common->operation_params.keyboard_layout, "de_DE");
    set_text(common->ntp_params.time_zone_offset, sizeof common->ntp_params.time_zone_offset, "+01:00");
    // An ordinary value in the same record, checked afterwards to show that a miss leaves the
    // other columns alone.
    common->operation_params.dns_based_discovery_delay = 77;
    dalo_1_1_client session = zeroed<dalo_1_1_client>();
    session.session_type_params.type = 9;
    dalo_1_12_client modes = zeroed<dalo_1_12_client>();
    modes.wake_on_lan_mode_params.value = 99;
    // The lambdas refer to the records above and do not copy them, so those have to stay alive
    // until the loop is done.
    const miss misses[] = {
        {"target_common_1_0", "enum-lang-dalo_language_type_id",
         [&] { return valt_vorn_core_database_add_target_common_1_0(connection, &client, common.get()); },
         "vorn_core_database_add_target_common_1_0: dalo_language_type lists no value of "
         "dalo_1_0_common->operation_params.lang, enum-lang-dalo_language_type_id stored as NULL"},
        {"target_client_1_1", "enum-type-dalo_session_type_id",
         [&] { return valt_vorn_core_database_add_target_client_1_1(connection, &client, &session); },
         "vorn_core_database_add_target_client_1_1: dalo_session_type lists no value of "
         "dalo_1_1_client->session_type_params.type, enum-type-dalo_session_type_id stored as NULL"},
        {"target_client_1_12", "dalo_wake_on_lan_mode_id",
         [&] { return valt_vorn_core_database_add_target_client_1_12(connection, &client, &modes); },
         "vorn_core_database_add_target_client_1_12: dalo_wake_on_lan_mode lists no value of "
         "dalo_1_12_client->wake_on_lan_mode_params.value, dalo_wake_on_lan_mode_id stored as NULL"},
    };
    for (const miss &m : misses) {
        // Each case counts the messages of its own write alone.
        log.clear();
        // An unlisted value does not fail the call: the result is 0 and the only sign of it is the
        // log line.
        ASSERT_EQ(0, m.write()) << m.table;
        std::vector<row_values> written = target_rows(m.table, client);
        ASSERT_EQ(1u, written.size()) << m.table;
        EXPECT_EQ(std::nullopt, written[0][m.column]) << m.table;
        std::vector<log_record> lines = log.matching("stored as NULL");
        ASSERT_EQ(1u, lines.size()) << m.table << "\n" << log.raw();
        EXPECT_EQ(m.logged, lines[0].text);
        // Logged at level 1, whereas a failed statement is logged at level 0, as the test with the
        // warning shows.
        EXPECT_EQ(1u, lines[0].level);
    }
    // the rest of the row is as given, listed lookups included
    row_values row = target_rows("target_common_1_0", client)[0];
    EXPECT_EQ("77", row["dns_based_discovery_delay"]);
    EXPECT_EQ(scalar("SELECT dalo_keyboard_layout_type_id FROM dalo_keyboard_layout_type WHERE dalo_value = 'de_DE'"),
              row["enum-keyboard_layout-dalo_keyboard_layout_type_id"]);

    // a list item with an unlisted specifier is written too
    sql("DELETE FROM target_client_1_1");
    sql("DELETE FROM target_client_1_12");
    ASSERT_NO_FATAL_FAILURE(store_list_parents());
    auto rules = zeroed<valt_vorn_dalocl_usb_authorization_params>();
    // Only the entry at index 3 gets an unlisted specifier. All ten rows must still be written,
    // and entry 4, whose specifier is 0, must have its reference.
    rules.authorization_mask_array[3].class_id_specifier = 7;
    log.clear();
    ASSERT_EQ(0, valt_vorn_core_database_set_target_usb_authorization(connection, &client,
                                                                     rules.authorization_mask_array));
    std::vector<row_values> items = child_rows("target_client_usb_authorization", "target_client_1_0", client);
    ASSERT_EQ(10u, items.size());
    EXPECT_EQ(std::nullopt, items[3]["enum-class_id_specifier-class_id_specifier_type_id"]);
    EXPECT_NE(std::nullopt, items[4]["enum-class_id_specifier-class_id_specifier_type_id"]);
    EXPECT_EQ(1u, count_logged("authorization_mask->class_id_specifier"));
}

TEST_F(SettingsStoreTest, RolledBackRediscoveryLeavesNoRow)
{
    // rows of every settings and list table
    auto stored_rows = [&] {
        // Counts across many tables in one statement: format builds a count for each table name,
        // query_to_xml runs it, and xpath takes the number out of the result. The pattern selects
        // tables by the start of their names, which leaves the lookup tables out.
        return scalar("SELECT sum((xpath('/row/n/text()', query_to_xml(format('SELECT count(*) AS n FROM %I', "
                      "relname), false, true, '')))[1]::text::bigint) FROM pg_class WHERE relkind = 'r' AND "
                      "relname ~ '^target_(common|client|host|dhcp)_'");
    };
    // The rollback comes first, so the commit round starts from empty tables and its count
    // includes nothing from the first.
    for (bool commit : {false, true}) {
        ASSERT_EQ(0, valt_vorn_core_database_start_transaction(connection));
        ASSERT_NO_FATAL_FAILURE(store_complete_client());
        // Helper queries run on a connection other than the one under test, so they do not see its
        // rows before the commit. A 0 here shows that the store did not commit along the way.
        EXPECT_EQ("0", stored_rows()) << "visible before the end of the transaction";
        if (commit) {
            // The expected total is 20 + 30 + 16 + 1 + 5 + 2 + 3 = 77.
            ASSERT_EQ(0, valt_vorn_core_database_commit_transaction(connection));
            // 20 version rows, 30 USB rules, 16 certificates, the DHCP option, the topology and its
            // 4 displays, 2 monitors and 3 USB devices
            EXPECT_EQ("77", stored_rows());
        } else {
            ASSERT_EQ(0, valt_vorn_core_database_rollback_transaction(connection));
            EXPECT_EQ("0", stored_rows());
        }
    }
    EXPECT_EQ("", log.raw());
}

TEST_F(SettingsStoreTest, ExecuteWithWarningIsAFailure)
{
    // a warning raised while the row is written reaches the store as success with information
    sql("CREATE FUNCTION warn_on_insert() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE WARNING 'row of %', TG_TABLE_NAME; RETURN NEW; END $$");
    // Bound to one table, so writes to the others raise no warning.
    sql("CREATE TRIGGER warn_on_insert BEFORE INSERT ON target_common_1_4 FOR EACH ROW EXECUTE FUNCTION "
        "warn_on_insert()");
    dalo_1_4_common snmp = zeroed<dalo_1_4_common>();
    EXPECT_EQ(-500, valt_vorn_core_database_add_target_common_1_4(connection, &client, &snmp));
    // A failure leaves two messages: the inner function logs the failed ODBC call at level 0 with
    // its return code, and the public function adds at level 1 that the inner one failed.
    std::vector<log_record> failed = log.matching("vorn_core_database_add_target_common_1_4: SQLExecDirect failed");
    ASSERT_EQ(1u, failed.size()) << log.raw();
    EXPECT_EQ(0u, failed[0].level);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, failed[0].code);
    EXPECT_TRUE(log.contains("row of target_common_1_4")) << "the diagnostics are logged";
    std::vector<log_record> wrapper = log.matching(
        "valt_vorn_core_database_add_target_common_1_4: vorn_core_database_add_target_common_1_4 failed");
    ASSERT_EQ(1u, wrapper.size());
    EXPECT_EQ(1u, wrapper[0].level);
}

TEST_F(SettingsStoreTest, TextLongerThanItsColumnIsRefusedNamingTheColumn)
{
    auto common = std::make_unique<dalo_1_0_common>(zeroed<dalo_1_0_common>());
    // This text has 20 characters, three more than the 17 of a MAC address. It fits the record's
    // field, so the limit that refuses it is the column's.
    set_text(common->peer_params.mac_addr, sizeof common->peer_params.mac_addr, "00:16:3e:00:00:01:ff");
    EXPECT_EQ(-500, valt_vorn_core_database_add_target_common_1_0(connection, &client, common.get()));
    EXPECT_TRUE(log.contains("vorn_core_database_add_target_common_1_0: dalo_1_0_common->peer_params.mac_addr too "
                             "long for column peer_mac_address (20 characters, at most 17)"))
        << log.raw();
    // A text that is too long refuses the whole row, in contrast to an unlisted lookup value,
    // which is stored as NULL.
    EXPECT_TRUE(target_rows("target_common_1_0", client).empty());
    // exactly as long as the column allows: stored whole
    set_text(common->peer_params.mac_addr, sizeof common->peer_params.mac_addr, "00:16:3e:00:00:01");
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_0(connection, &client, common.get()));
    EXPECT_EQ("00:16:3e:00:00:01", *target_rows("target_common_1_0", client)[0]["peer_mac_address"]);

    // a text that fills its whole field without an end; a certificate one character too long
    log.clear();
    dalo_1_13_common community;
    // Leaves no zero byte anywhere in the record, so the length has to be bounded by the size of
    // the field. The message gives 256 characters, one more than the column takes.
    std::memset(&community, 'x', sizeof community);
    EXPECT_EQ(-500, valt_vorn_core_database_add_target_common_1_13(connection, &client, &community));
    EXPECT_TRUE(log.contains("dalo_1_13_common->snmp_community_name_params.value too long for column "
                             "snmp_community_name (256 characters, at most 255)"))
        << log.raw();
    // With the parent row in place, the length of the certificate is the only thing wrong with the
    // next call.
    ASSERT_NO_FATAL_FAILURE(store_list_parents());
    auto slot = zeroed<valt_vorn_dalocl_certificate_store_params>();
    // One more than the 6142 characters that the list test stores successfully.
    std::memset(slot.certificate, 'c', 6143);
    EXPECT_EQ(-500, valt_vorn_core_database_set_target_certificate_store(connection, &client, &slot));
    EXPECT_TRUE(log.contains("certificate_store_params->certificate too long for column certificate (6143 "
                             "characters, at most 6142)"))
        << log.raw();
    EXPECT_TRUE(log.contains("valt_vorn_core_database_set_target_certificate_store: "
                             "vorn_core_database_add_target_certificate_store_item failed"));
}

TEST_F(SettingsStoreTest, DeviceTextsAreCutBeforeTheirFirstIllegalSequence)
{
    auto common = std::make_unique<dalo_1_0_common>(zeroed<dalo_1_0_common>());
    // A text as a device might send it, the field it is put in, and what its column must hold
    // afterwards. Field and room point into the record above.
    struct cut {
        char *field;
        size_t room;
        std::string given;
        const char *column;
        std::string stored;
    };
    // The first text stops at a continuation byte without a lead byte. The second is illegal from
    // its first byte and becomes empty, not NULL. The last is entirely legal and must come through
    // unchanged. The literal is split after \xff because a, b and c are hexadecimal digits and
    // would be read as part of the escape.
    const cut cuts[] = {
        {common->provisioned_identity_params.serial, sizeof common->provisioned_identity_params.serial,
         "abcd\x80xyz", "serial_string", "abcd"},
        {common->operation_params.vorn_address, sizeof common->operation_params.vorn_address, "\xff" "abc",
         "vorn_address", ""},
        {common->ntp_params.hostname, sizeof common->ntp_params.hostname, "ntp-\xc3\xa9\xed\xa0\x80-x", "ntp_hostname",
         "ntp-\xc3\xa9"}, // a surrogate after a legal two-byte character
        {common->bootloader_identity_params.version, sizeof common->bootloader_identity_params.version,
         "v\xe2\x82", "bootloader_version", "v"}, // a sequence cut short by the end
        {common->firmware_part_number_params.firmware_part_number,
         sizeof common->firmware_part_number_params.firmware_part_number, "Z\xc3\xbcrich \xe2\x82\xac",
         "firmware_part_number", "Z\xc3\xbcrich \xe2\x82\xac"},
    };
    for (const cut &c : cuts)
        set_text(c.field, c.room, c.given);
    // Illegal bytes do not fail the write: each text is shortened by itself and the row is stored.
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_0(connection, &client, common.get()));
    row_values row = target_rows("target_common_1_0", client)[0];
    for (const cut &c : cuts) {
        EXPECT_EQ(c.stored, row[c.column]) << c.column;
        // Shortening must not be done by writing a zero into the record that was passed in.
        EXPECT_EQ(c.given, std::string(c.field)) << c.column << ": the caller's record is left as it was";
    }
}

// The rows' statements stay prepared on the connection; the server's session that held them ends
// with a lost link, and the first row after the reconnection prepares its statement again.
TEST_F(SettingsStoreTest, RowsPreparedBeforeALostLinkArePreparedAgainAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(store_list_parents());
    auto inventory = std::make_unique<valt_vorn_dalocl_inventory_params>(zeroed<valt_vorn_dalocl_inventory_params>());
    // One monitor and one USB device are enough, as each goes through a statement of its own.
    inventory->monitor_attached_array_size = 1;
    inventory->usb_device_attached_array_size = 1;
    dalo_1_2_common protection = zeroed<dalo_1_2_common>();
    // These first writes get the statements prepared on the connection, which is what the lost
    // link then makes worthless.
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_2(connection, &client, &protection));
    ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, inventory.get()));
    // With the tables emptied, the counts of 1 at the end can only come from writes after the
    // reconnection.
    sql("DELETE FROM target_common_1_2");
    sql("DELETE FROM target_client_monitor_inventory");
    sql("DELETE FROM target_client_usb_inventory");

    end_other_server_processes();
    log.clear();
    // The first call to meet the ended session fails and is not repeated for the caller; the loss
    // is logged, and the next call works over a new link.
    EXPECT_EQ(-500, valt_vorn_core_database_add_target_common_1_2(connection, &client, &protection));
    EXPECT_TRUE(log.contains("the connection to the database was lost")) << log.raw();

    log.clear();
    ASSERT_EQ(0, valt_vorn_core_database_add_target_common_1_2(connection, &client, &protection)) << log.raw();
    // Covers the list rows too, whose statements were prepared separately from that of the version
    // row.
    ASSERT_EQ(0, valt_vorn_core_database_set_target_inventory(connection, &client, inventory.get())) << log.raw();
    // Exactly one row also shows that the failed call before the reconnection left nothing behind.
    EXPECT_EQ(1u, target_rows("target_common_1_2", client).size());
    EXPECT_EQ(1u, child_rows("target_client_monitor_inventory", "target_client_1_0", client).size());
    EXPECT_EQ(1u, child_rows("target_client_usb_inventory", "target_client_1_0", client).size());
    EXPECT_FALSE(log.contains("failed")) << log.raw();
}

TEST_F(SettingsStoreTest, MissingArgumentsTouchNothing)
{
    dalo_1_2_common protection = zeroed<dalo_1_2_common>();
    auto slot = zeroed<valt_vorn_dalocl_certificate_store_params>();
    auto inventory = std::make_unique<valt_vorn_dalocl_inventory_params>();
    // Taken after the setup, so statements already on the connection do not disturb the comparison
    // at the end.
    const uint32_t statements = connection->statement_count;
    // A missing connection gives -501 and any other missing argument -502. The same holds for
    // version rows, lists and the DHCP option.
    EXPECT_EQ(-501, valt_vorn_core_database_add_target_common_1_2(nullptr, &client, &protection));
    EXPECT_EQ(-502, valt_vorn_core_database_add_target_common_1_2(connection, nullptr, &protection));
    EXPECT_EQ(-502, valt_vorn_core_database_add_target_common_1_2(connection, &client, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_set_target_certificate_store(nullptr, &client, &slot));
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_certificate_store(connection, nullptr, &slot));
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_usb_bridged(connection, &client, nullptr));
    EXPECT_EQ(-501, valt_vorn_core_database_set_target_inventory(nullptr, &client, inventory.get()));
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_inventory(connection, &client, nullptr));
    EXPECT_EQ(-502, valt_vorn_core_database_set_target_dhcp_option(connection, nullptr, nullptr));
    EXPECT_EQ("", log.raw());
    EXPECT_EQ(statements, connection->statement_count) << "no statement was taken";
    // Checks the connection's whole list, so a statement that was reserved before the arguments
    // were checked and not given back would also be found.
    for (vorn_core_database_statement *s = connection->statements; s; s = s->next)
        EXPECT_EQ(0, s->in_use);
}

} // namespace
} // namespace vorn_core_database_test
