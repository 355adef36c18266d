/* The 25 settings rows: for each table the columns in statement order, with the record field each
 * is bound from, and the public operation and worker that write it. */
#include <string_view>

#include "vorn_core_database_store_internal.h"

namespace {

/* ---- version 1.0 ------------------------------------------------------------------------------ */

#define VORN_STORE_RECORD dalo_1_0_common
// Enumerations sent as numbers are looked up by enum_value, while language, keyboard layout and
// time zone are texts and are looked up by dalo_value. The order does not follow the sub-records:
// dns_srv_discovery_delay, for instance, comes after the NTP columns, far from
// enable_dns_srv_discovery. Do not regroup the entries by struct, since their position decides
// which statement parameter they fill.
const vorn_core_database_store_column common_1_0[] = {
    VORN_STORE_LOOKUP(int32, "enum-audio_supported-dalo_audio_supported_type_id", capability_params.audio_supported,
                      "dalo_audio_supported_type", "enum_value"),
    VORN_STORE_LOOKUP(int32, "enum-device_type-dalo_device_type_type_id", provisioned_identity_params.device_type,
                      "dalo_device_type_type", "enum_value"),
    VORN_STORE_LOOKUP(text, "enum-lang-dalo_language_type_id", operation_params.lang, "dalo_language_type",
                      "dalo_value"),
    VORN_STORE_LOOKUP(text, "enum-keyboard_layout-dalo_keyboard_layout_type_id", operation_params.keyboard_layout,
                      "dalo_keyboard_layout_type", "dalo_value"),
    VORN_STORE_COLUMN(byte, "enable_slp_discovery", operation_params.enable_slp_discovery),
    VORN_STORE_COLUMN(byte, "enable_host_discovery", operation_params.enable_host_discovery),
    VORN_STORE_COLUMN(text, "vorn_address", operation_params.vorn_address),
    VORN_STORE_COLUMN(byte, "enable_event_log_async", operation_params.enable_event_log_async),
    VORN_STORE_COLUMN(byte, "enable_auto_reconnect", operation_params.enable_auto_reconnect),
    VORN_STORE_COLUMN(text, "dns_based_discovery_prefix", operation_params.dns_based_discovery_prefix),
    VORN_STORE_COLUMN(uint32, "dns_based_discovery_delay", operation_params.dns_based_discovery_delay),
    VORN_STORE_COLUMN(byte, "enable_dhcp", network_params.enable_dhcp),
    VORN_STORE_COLUMN(text, "ip_address", network_params.ip_address),
    VORN_STORE_COLUMN(text, "subnet_mask", network_params.subnet_mask),
    VORN_STORE_COLUMN(text, "gateway", network_params.gateway),
    VORN_STORE_COLUMN(text, "primary_dns", network_params.primary_dns),
    VORN_STORE_COLUMN(text, "secondary_dns", network_params.secondary_dns),
    VORN_STORE_COLUMN(uint32, "vlan_tag", network_params.vlan_tag),
    VORN_STORE_COLUMN(uint32, "bandwidth", network_params.bandwidth),
    VORN_STORE_COLUMN(uint32, "session_lost_timeout", session_lost_timeout_params.value),
    VORN_STORE_COLUMN(uint32, "mtu_size", mtu_size_params.value),
    VORN_STORE_COLUMN(uint32, "device_bandwidth_target", device_bandwidth_target_params.value),
    VORN_STORE_COLUMN(byte, "enable_dns_srv_discovery", dns_srv_discovery_params.enable_dns_srv_discovery),
    VORN_STORE_LOOKUP(text, "enum-time_zone_offset-dalo_time_zone_offset_type_id", ntp_params.time_zone_offset,
                      "dalo_time_zone_offset_type", "dalo_value"),
    VORN_STORE_COLUMN(text, "ntp_hostname", ntp_params.hostname),
    VORN_STORE_COLUMN(uint32, "ntp_port", ntp_params.port),
    VORN_STORE_COLUMN(uint32, "ntp_query_interval", ntp_params.query_interval),
    VORN_STORE_COLUMN(byte, "enable_dst", ntp_params.enable_dst),
    VORN_STORE_COLUMN(uint32, "dns_srv_discovery_delay", dns_srv_discovery_params.dns_srv_discovery_delay),
    VORN_STORE_COLUMN(text, "peer_address", peer_params.address),
    VORN_STORE_COLUMN(mac_text, "peer_mac_address", peer_params.mac_addr),
    VORN_STORE_COLUMN(byte, "enable_audio", audio_params.enable_audio),
    VORN_STORE_COLUMN(byte, "enable_dalo_diagnostic_log", dalo_diagnostics_params.enable_dalo_diagnostic_log),
    VORN_STORE_LOOKUP(int32, "enum-mode-dalo_event_log_filter_mode_type_id", event_log_filter_mode_params.mode,
                      "dalo_event_log_filter_mode_type", "enum_value"),
    VORN_STORE_COLUMN(byte, "vorn_heartbeat_enable", vorn_heartbeat_params.enable),
    VORN_STORE_COLUMN(uint32, "vorn_heartbeat_interval", vorn_heartbeat_params.interval),
    VORN_STORE_COLUMN(text, "unique_id_string", identity_params.unique_id),
    VORN_STORE_COLUMN(text, "protocol_version", dalo_protocol_version_params.protocol_version),
    VORN_STORE_COLUMN(mac_text, "mac_address", provisioned_identity_params.mac_addr),
    VORN_STORE_COLUMN(text, "serial_string", provisioned_identity_params.serial),
    VORN_STORE_COLUMN(text, "version_string", provisioned_identity_params.version),
    VORN_STORE_COLUMN(text, "firmware_version", provisioned_identity_params.firmware_version),
    VORN_STORE_COLUMN(text, "firmware_build_id", provisioned_identity_params.firmware_build_id),
    VORN_STORE_COLUMN(text, "firmware_build_date", provisioned_identity_params.firmware_build_date),
    VORN_STORE_COLUMN(text, "firmware_build_time", provisioned_identity_params.firmware_build_time),
    VORN_STORE_COLUMN(text, "tamsu_processor_rev", provisioned_identity_params.tamsu_processor_rev),
    VORN_STORE_COLUMN(text, "firmware_part_number", firmware_part_number_params.firmware_part_number),
    VORN_STORE_COLUMN(text, "bootloader_version", bootloader_identity_params.version),
    VORN_STORE_COLUMN(text, "bootloader_build_id", bootloader_identity_params.build_id),
    VORN_STORE_COLUMN(text, "bootloader_build_date", bootloader_identity_params.build_date),
    VORN_STORE_COLUMN(text, "bootloader_build_time", bootloader_identity_params.build_time),
    VORN_STORE_COLUMN(uint32, "num_monitors_supported", capability_params.num_monitors_supported),
    VORN_STORE_COLUMN(byte, "usb_11_supported", capability_params.usb_11_supported),
    VORN_STORE_COLUMN(byte, "usb_20_supported", capability_params.usb_20_supported),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_0_client
// The two attached array sizes are bound exactly as the record holds them. The rows of the
// attached devices are written separately by valt_vorn_core_database_set_target_inventory, which
// limits its counts to the room of the arrays, so a stored size can be larger than the number of
// item rows.
const vorn_core_database_store_column client_1_0[] = {
    VORN_STORE_LOOKUP(int32, "enum-client_power_button-dalo_client_power_button_func_type_id",
                      client_power_button_function_params.client_power_button, "dalo_client_power_button_func_type",
                      "enum_value"),
    VORN_STORE_COLUMN(uint32, "usb_device_attached_array_size", inventory_params.usb_device_attached_array_size),
    VORN_STORE_COLUMN(uint32, "monitor_attached_array_size", inventory_params.monitor_attached_array_size),
    VORN_STORE_COLUMN(byte, "enable_local_cursor", video_params.enable_local_cursor),
    VORN_STORE_COLUMN(uint32, "minimum_image_quality", video_params.minimum_image_quality),
    VORN_STORE_COLUMN(uint32, "maximum_initial_image_quality", video_params.maximum_initial_image_quality),
    VORN_STORE_COLUMN(uint32, "mouse_pointer_scale", osd_peripherals_params.mouse_pointer_scale),
    VORN_STORE_COLUMN(uint32, "keyboard_repeat_delay", osd_peripherals_params.keyboard_repeat_delay),
    VORN_STORE_COLUMN(uint32, "keyboard_repeat_rate", osd_peripherals_params.keyboard_repeat_rate),
    VORN_STORE_COLUMN(uint32, "osd_screensaver_timeout", osd_screensaver_params.osd_screensaver_timeout),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_0_host
// The column host_identity takes its value from host_unique_id, so search for the member and not
// the column name when following this value. Emulation is stored here for the first two DVI
// outputs. Outputs 3 and 4 are in the host 1.13 row.
const vorn_core_database_store_column host_1_0[] = {
    VORN_STORE_LOOKUP(int32, "enum-status-dalo_host_processor_power_status_type_id",
                      host_processor_power_status_params.status, "dalo_host_processor_power_status_type",
                      "enum_value"),
    VORN_STORE_COLUMN(text, "host_identity", host_identity_params.host_unique_id),
    VORN_STORE_COLUMN(byte, "enable_dvi1_monitor_emulation", monitor_emulation_params.enable_dvi1_monitor_emulation),
    VORN_STORE_COLUMN(byte, "enable_dvi2_monitor_emulation", monitor_emulation_params.enable_dvi2_monitor_emulation),
};
#undef VORN_STORE_RECORD

/* ---- versions 1.1 to 1.4 ---------------------------------------------------------------------- */

#define VORN_STORE_RECORD dalo_1_1_common
// The trap settings are only part of the SNMP configuration. The switch for SNMP as a whole is in
// the common 1.4 row and the community name in the common 1.13 row, so a change to SNMP storage
// usually touches three tables.
const vorn_core_database_store_column common_1_1[] = {
    VORN_STORE_COLUMN(text, "tamsu_device_name", label_params.tamsu_device_name),
    VORN_STORE_COLUMN(text, "tamsu_device_description", label_params.tamsu_device_description),
    VORN_STORE_COLUMN(text, "generic_tag", label_params.generic_tag),
    VORN_STORE_COLUMN(text, "snmp_nms_address", snmp_trap_params.snmp_nms_address),
    VORN_STORE_COLUMN(byte, "enable_snmp_cold_start_trap", snmp_trap_params.enable_snmp_cold_start_trap),
    VORN_STORE_COLUMN(byte, "enable_snmp_v1_traps", snmp_trap_params.enable_snmp_v1_traps),
    VORN_STORE_COLUMN(byte, "enable_snmp_v2c_traps", snmp_trap_params.enable_snmp_v2c_traps),
    VORN_STORE_COLUMN(byte, "enable_snmp_v3_traps", snmp_trap_params.enable_snmp_v3_traps),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_1_client
// The only column is a lookup: session_type_params.type is matched against enum_value in
// dalo_session_type. This row is also the parent of the USB unauthorization rules, so it is needed
// even by a reader who has no interest in the session type.
const vorn_core_database_store_column client_1_1[] = {
    VORN_STORE_LOOKUP(int32, "enum-type-dalo_session_type_id", session_type_params.type, "dalo_session_type",
                      "enum_value"),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_2_common
// The switch is bound as a full uint32 because the setting is a wrapper struct with one value
// member. Switches that are plain members of a larger struct, such as enable_dhcp in common_1_0,
// use the byte kind instead. The kind follows the member, not the yes or no meaning of the column.
const vorn_core_database_store_column common_1_2[] = {
    VORN_STORE_COLUMN(uint32, "enable_password_protection", enable_password_protection_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_2_host
// The member is called enable_64bit_audio, without the _params ending that most wrapper members
// have, so the path cannot be derived from the column name by rule.
const vorn_core_database_store_column host_1_2[] = {
    VORN_STORE_COLUMN(uint32, "enable_64bit_audio", enable_64bit_audio.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_3_common
// Holds the lower bandwidth limit only. The matching target value, device_bandwidth_target, is in
// the common 1.0 row, so reading both limits of a device takes both rows.
const vorn_core_database_store_column common_1_3[] = {
    VORN_STORE_COLUMN(uint32, "device_bandwidth_floor", device_bandwidth_floor_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_3_client
// The texts of this table are bound as SQL_CHAR, because text_type lists no client table. The port
// is a number of its own and is not part of the address text.
const vorn_core_database_store_column client_1_3[] = {
    VORN_STORE_COLUMN(text, "vdm_server_address", vdm_params.vdm_server_address),
    VORN_STORE_COLUMN(uint32, "vdm_server_port", vdm_params.vdm_server_port),
    VORN_STORE_COLUMN(byte, "enable_vdm_ssl", vdm_params.enable_vdm_ssl),
    VORN_STORE_COLUMN(byte, "enable_vdm_auto_connect", vdm_params.enable_vdm_auto_connect),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_4_common
// Turns SNMP on or off as a whole. The switches for the single trap versions are stored apart, in
// the common 1.1 row, and are written whatever the value here is.
const vorn_core_database_store_column common_1_4[] = {
    VORN_STORE_COLUMN(uint32, "enable_snmp", enable_snmp_params.value),
};
#undef VORN_STORE_RECORD

/* ---- versions 1.6 to 1.9 ---------------------------------------------------------------------- */

#define VORN_STORE_RECORD dalo_1_6_common
// enable_aes_128_gcm also exists as a column of the common 1.12 row. The two are read from
// different records and stored in different tables, and nothing in this file keeps them equal, so
// a reader has to choose the row that fits the version of the device.
const vorn_core_database_store_column common_1_6[] = {
    VORN_STORE_COLUMN(uint32, "version_revision", version_revision_params.value),
    VORN_STORE_COLUMN(uint32, "enable_aes_128_gcm", enable_aes_128_gcm_params.value),
    VORN_STORE_COLUMN(uint32, "enable_salsa20_256_round12", enable_salsa20_256_round12_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_6_host
// One wrapped value, bound at full width like the other single-value rows of the common and host
// tables.
const vorn_core_database_store_column host_1_6[] = {
    VORN_STORE_COLUMN(uint32, "enable_host_driver", enable_host_driver_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_7_client
// Two kinds of switch are mixed here. Those wrapped in a struct with a value member use low_byte,
// while the two kiosk switches are direct members of vdm_kiosk_mode_params and use byte. Other
// tables bind such wrapped values as uint32, so do not copy an entry from there without checking
// the kind.
const vorn_core_database_store_column client_1_7[] = {
    VORN_STORE_COLUMN(low_byte, "enable_peer_loss_overlay", enable_peer_loss_overlay_params.value),
    VORN_STORE_COLUMN(low_byte, "enable_vdm_login_username_caching", enable_vdm_login_username_caching_params.value),
    VORN_STORE_COLUMN(low_byte, "enable_vdm_auto_launch_if_only_one_desktop",
                      enable_vdm_auto_launch_if_only_one_desktop_params.value),
    VORN_STORE_COLUMN(low_byte, "enable_vdm_use_osd_logo_for_view_banner",
                      enable_vdm_use_osd_logo_for_view_banner_params.value),
    VORN_STORE_COLUMN(low_byte, "client_supports_remote_power_off", client_supports_remote_power_off_params.value),
    VORN_STORE_COLUMN(low_byte, "enable_prefer_gscis_over_piv_endpoint",
                      enable_prefer_gscis_over_piv_endpoint_params.value),
    VORN_STORE_COLUMN(byte, "enable_vdm_kiosk_mode", vdm_kiosk_mode_params.enable_vdm_kiosk_mode),
    VORN_STORE_COLUMN(byte, "enable_vdm_kiosk_mode_custom_username_form",
                      vdm_kiosk_mode_params.enable_vdm_kiosk_mode_custom_username_form),
    VORN_STORE_COLUMN(text, "vdm_kiosk_mode_custom_username", vdm_kiosk_mode_params.vdm_kiosk_mode_custom_username),
    VORN_STORE_COLUMN(text, "vdm_kiosk_mode_password", vdm_kiosk_mode_params.vdm_kiosk_mode_password),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_8_common
// Bound with low_byte although most other common tables bind a wrapped value as uint32. The choice
// belongs to this column, so leave it alone when making the single-value rows look alike.
const vorn_core_database_store_column common_1_8[] = {
    VORN_STORE_COLUMN(low_byte, "enable_web_interface", enable_web_interface_params.value),
};
#undef VORN_STORE_RECORD

/* The cache entries of the 1.8 and 1.10 client rows. */
#define VORN_STORE_CACHE_ENTRY(n)                                    \
    VORN_STORE_COLUMN(text, "vdm_server_cache_entry_" #n,          \
                      vdm_server_cache_params.vdm_server_cache_entry_array[n].value)

/* The logon record's labels keep the name it had when these rows were first written. */
#define VORN_STORE_LOGON(kind, name, field)                                 \
    VORN_STORE_FIELD(kind, name, vdm_logon_params.field,                    \
                     "dalo_1_8_client->vdm_logon_params_type." #field, nullptr, nullptr)

#define VORN_STORE_RECORD dalo_1_8_client
// Holds the first five cache entries. VORN_STORE_CACHE_ENTRY(3), for example, makes the column
// vdm_server_cache_entry_3 from vdm_server_cache_entry_array[3].value. The logon mode is written
// out with VORN_STORE_FIELD because VORN_STORE_LOGON has no place for a lookup, but it keeps the
// same older label. hide_menu_item_mask is a mask stored without a lookup, unlike the logging mask
// in common_1_10.
const vorn_core_database_store_column client_1_8[] = {
    VORN_STORE_LOOKUP(int32, "dalo_vdm_server_cache_mode_type_id", vdm_server_cache_mode_type_params.value,
                      "dalo_vdm_server_cache_mode_type", "enum_value"),
    VORN_STORE_FIELD(int32, "dalo_vdm_logon_mode_type_id", vdm_logon_params.vdm_logon_mode,
                     "dalo_1_8_client->vdm_logon_params_type.vdm_logon_mode", "dalo_vdm_logon_mode_type", "enum_value"),
    VORN_STORE_COLUMN(text, "vdm_desktop_name_to_select", vdm_desktop_name_to_select_params.value),
    VORN_STORE_COLUMN(mask, "hide_menu_item_mask", hide_menu_item_mask_params.value),
    VORN_STORE_CACHE_ENTRY(0),
    VORN_STORE_CACHE_ENTRY(1),
    VORN_STORE_CACHE_ENTRY(2),
    VORN_STORE_CACHE_ENTRY(3),
    VORN_STORE_CACHE_ENTRY(4),
    VORN_STORE_LOGON(text, "vdm_logon_username", vdm_logon_username),
    VORN_STORE_LOGON(text, "vdm_logon_password", vdm_logon_password),
    VORN_STORE_LOGON(text, "vdm_logon_domain_name", vdm_logon_domain_name),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_9_common
// The columns carry the prefixes fallback_ and syslog_, but the members inside the two structs do
// not: fallback_gateway is read from static_ip_fallback_params.gateway and syslog_port from
// syslog_params.port. The fallback address is separate from the address in network_params, which
// the common 1.0 row stores.
const vorn_core_database_store_column common_1_9[] = {
    VORN_STORE_COLUMN(text, "firmware_part_number_name", firmware_part_number_name_params.value),
    VORN_STORE_COLUMN(byte, "enable_fallback", static_ip_fallback_params.enable_fallback),
    VORN_STORE_COLUMN(text, "fallback_ip_address", static_ip_fallback_params.ip_address),
    VORN_STORE_COLUMN(text, "fallback_subnet_mask", static_ip_fallback_params.subnet_mask),
    VORN_STORE_COLUMN(text, "fallback_gateway", static_ip_fallback_params.gateway),
    VORN_STORE_COLUMN(uint32, "fallback_timeout", static_ip_fallback_params.timeout),
    VORN_STORE_COLUMN(text, "syslog_hostname", syslog_params.hostname),
    VORN_STORE_COLUMN(uint32, "syslog_port", syslog_params.port),
    VORN_STORE_COLUMN(uint32, "syslog_facility", syslog_params.facility),
};
#undef VORN_STORE_RECORD

/* ---- version 1.10 ----------------------------------------------------------------------------- */

/* An IPv6 address of the network extension and its prefix length. */
#define VORN_STORE_IPV6_PAIR(name, camel)                                    \
    VORN_STORE_COLUMN(text, #name, network_extension_params.name),          \
        VORN_STORE_COLUMN(uint32, #name "_prefix_length", network_extension_params.name##_prefix_length),

#define VORN_STORE_RECORD dalo_1_10_common
// The address list at the end calls VORN_STORE_IPV6_PAIR once per address. An address called x
// would give the columns x and x_prefix_length, in that order. The macro ends with its own comma,
// so none may follow the list, as an extra one would not compile. An address added to the list
// adds two parameters to this statement, so the database procedure must grow with it.
const vorn_core_database_store_column common_1_10[] = {
    VORN_STORE_LOOKUP(uint32, "dalo_session_connection_type_type_id", session_connection_type_params.value,
                      "dalo_session_connection_type_type", "enum_value"),
    VORN_STORE_COLUMN(uint32, "image_quality_preference", image_quality_preference_params.value),
    VORN_STORE_COLUMN(uint32, "disable_build_to_lossless", disable_build_to_lossless_params.value),
    VORN_STORE_LOOKUP(mask, "enhanced_logging_mode_mask", enhanced_logging_mode_mask_params.value,
                      "dalo_enhanced_logging_mode_mask", "mask_value"),
    VORN_STORE_COLUMN(uint32, "maximum_frame_rate", maximum_frame_rate_params.value),
    VORN_STORE_COLUMN(low_byte, "enable_8021x_authentication", authentication_8021x_params.enable),
    VORN_STORE_COLUMN(text, "8021x_authentication_identity", authentication_8021x_params.identity),
    VORN_STORE_COLUMN(byte, "enable_ipv6", network_extension_params.enable_ipv6),
    VORN_STORE_COLUMN(text, "ipv6_domain_name", network_extension_params.ipv6_domain_name),
    VORN_STORE_COLUMN(text, "ipv6_fqdn", network_extension_params.ipv6_fqdn),
    VORN_STORE_COLUMN(byte, "enable_dhcpv6", network_extension_params.enable_dhcpv6),
    VORN_STORE_COLUMN(byte, "enable_slaac", network_extension_params.enable_slaac),
    VALT_VORN_DALOCL_IPV6_EXTENSION_ADDRESS_LIST(VORN_STORE_IPV6_PAIR)
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_10_client
// Continues the server cache at entry 5, up to entry 24, where the client 1.8 row stops at 4. The
// index is not shifted: column 5 reads element 5 of the array in the 1.10 record, so elements 0 to
// 4 of that array are not written by this row. The two dialog and help desk modes differ in kind,
// int32 and uint32, so match the member when changing one.
const vorn_core_database_store_column client_1_10[] = {
    VORN_STORE_LOOKUP(int32, "dalo_vdm_help_desk_mode_type_id", vdm_help_desk_params.vdm_help_desk_mode,
                      "dalo_vdm_help_desk_mode_type", "enum_value"),
    VORN_STORE_COLUMN(text, "onesign_bootstrap_url", onesign_bootstrap_url_params.value),
    VORN_STORE_COLUMN(text, "vdm_help_desk_server_uri", vdm_help_desk_params.vdm_help_desk_server_uri),
    VORN_STORE_COLUMN(text, "vdm_help_desk_username", vdm_help_desk_params.vdm_help_desk_username),
    VORN_STORE_COLUMN(text, "vdm_help_desk_password", vdm_help_desk_params.vdm_help_desk_password),
    VORN_STORE_COLUMN(text, "vdm_help_desk_domain_name", vdm_help_desk_params.vdm_help_desk_domain_name),
    VORN_STORE_COLUMN(text, "vdm_help_desk_desktop_pool_name", vdm_help_desk_params.vdm_help_desk_desktop_pool_name),
    VORN_STORE_COLUMN(text, "vdm_help_desk_link_text", vdm_help_desk_params.vdm_help_desk_link_text),
    VORN_STORE_LOOKUP(uint32, "dalo_disconnect_dialog_display_mode_type_id",
                      disconnect_dialog_display_mode_params.value, "dalo_disconnect_dialog_display_mode_type",
                      "enum_value"),
    VORN_STORE_COLUMN(uint32, "enable_usb_ehci", usb_ehci_mode_params.value),
    VORN_STORE_COLUMN(uint32, "enable_hotkey_reset_params", enable_hotkey_reset_params_params.value),
    VORN_STORE_COLUMN(uint32, "hide_osd_hotkey_reset_params_seq", hide_osd_hotkey_reset_params_seq_params.value),
    VORN_STORE_CACHE_ENTRY(5),
    VORN_STORE_CACHE_ENTRY(6),
    VORN_STORE_CACHE_ENTRY(7),
    VORN_STORE_CACHE_ENTRY(8),
    VORN_STORE_CACHE_ENTRY(9),
    VORN_STORE_CACHE_ENTRY(10),
    VORN_STORE_CACHE_ENTRY(11),
    VORN_STORE_CACHE_ENTRY(12),
    VORN_STORE_CACHE_ENTRY(13),
    VORN_STORE_CACHE_ENTRY(14),
    VORN_STORE_CACHE_ENTRY(15),
    VORN_STORE_CACHE_ENTRY(16),
    VORN_STORE_CACHE_ENTRY(17),
    VORN_STORE_CACHE_ENTRY(18),
    VORN_STORE_CACHE_ENTRY(19),
    VORN_STORE_CACHE_ENTRY(20),
    VORN_STORE_CACHE_ENTRY(21),
    VORN_STORE_CACHE_ENTRY(22),
    VORN_STORE_CACHE_ENTRY(23),
    VORN_STORE_CACHE_ENTRY(24),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_10_host
// The two image quality columns have the same names as in client_1_0, but they are read from the
// host's own video_params and stored in the host table. enable_audio_line_in comes from
// audio_in_mode_params, so the member does not share the column's name.
const vorn_core_database_store_column host_1_10[] = {
    VORN_STORE_COLUMN(uint32, "enable_client_image_settings", enable_client_image_settings_params.value),
    VORN_STORE_COLUMN(uint32, "minimum_image_quality", video_params.minimum_image_quality),
    VORN_STORE_COLUMN(uint32, "maximum_initial_image_quality", video_params.maximum_initial_image_quality),
    VORN_STORE_COLUMN(uint32, "enable_audio_line_in", audio_in_mode_params.value),
};
#undef VORN_STORE_RECORD

/* ---- versions 1.11 to 1.13 -------------------------------------------------------------------- */

#define VORN_STORE_RECORD dalo_1_11_client
// The column is named like a switch but is bound as a uint32 from a mode struct, without a lookup.
// The number is stored as it is, and nothing here limits it to 0 and 1.
const vorn_core_database_store_column client_1_11[] = {
    VORN_STORE_COLUMN(uint32, "enable_preparing_desktop_overlay_mode", preparing_desktop_overlay_mode_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_12_common
// session_lost_timeout_ret is read from session_lost_timeout_params, which has the same name as
// the member behind session_lost_timeout in the common 1.0 row. The records are different, so the
// two columns can hold different values. Only the security level goes through a lookup, the rest
// are stored as numbers.
const vorn_core_database_store_column common_1_12[] = {
    VORN_STORE_LOOKUP(uint32, "dalo_session_negotiation_security_level_id",
                      session_negotiation_security_level_params.value, "dalo_session_negotiation_security_level",
                      "enum_value"),
    VORN_STORE_COLUMN(uint32, "memory_size_mb", memory_size_mb_params.value),
    VORN_STORE_COLUMN(uint32, "enable_aes_128_gcm", enable_aes_128_gcm_params.value),
    VORN_STORE_COLUMN(uint32, "enable_aes_256_gcm", enable_aes_256_gcm_params.value),
    VORN_STORE_COLUMN(uint32, "session_lost_timeout_ret", session_lost_timeout_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_12_client
// Each column here is a lookup by enum_value, so the row holds references and no raw mode numbers.
// A mode value that is new on the device side therefore needs a row in the matching table before
// it can be referred to. The two vcs members lack the _params ending that the other four have.
const vorn_core_database_store_column client_1_12[] = {
    VORN_STORE_LOOKUP(uint32, "dalo_vcs_certificate_check_mode_id", vcs_certificate_check_mode.value,
                      "dalo_vcs_certificate_check_mode", "enum_value"),
    VORN_STORE_LOOKUP(uint32, "dalo_vcs_certificate_check_lockout_mode_id", vcs_certificate_check_lockout_mode.value,
                      "dalo_vcs_certificate_check_lockout_mode", "enum_value"),
    VORN_STORE_LOOKUP(uint32, "dalo_onesign_certificate_check_mode_id", onesign_certificate_check_mode_params.value,
                      "dalo_onesign_certificate_check_mode", "enum_value"),
    VORN_STORE_LOOKUP(uint32, "dalo_wake_on_usb_mode_id", wake_on_usb_mode_params.value, "dalo_wake_on_usb_mode",
                      "enum_value"),
    VORN_STORE_LOOKUP(uint32, "dalo_wake_on_lan_mode_id", wake_on_lan_mode_params.value, "dalo_wake_on_lan_mode",
                      "enum_value"),
    VORN_STORE_LOOKUP(uint32, "dalo_power_on_after_ac_power_loss_mode_id",
                      power_on_after_ac_power_loss_mode_params.value, "dalo_power_on_after_ac_power_loss_mode",
                      "enum_value"),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_13_common
// The only text among the single-column common rows. text_type does not list common 1.13, so it is
// bound as SQL_CHAR, unlike the SNMP texts of the common 1.1 row, which are bound as SQL_VARCHAR.
const vorn_core_database_store_column common_1_13[] = {
    VORN_STORE_COLUMN(text, "snmp_community_name", snmp_community_name_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_13_client
// The desktop name mode goes through a lookup, while the two switches after it are stored
// directly. All three are uint32 values in wrapper structs, so the kind alone does not show which
// of them is a reference.
const vorn_core_database_store_column client_1_13[] = {
    VORN_STORE_LOOKUP(uint32, "dalo_onesign_desktop_name_mode_id", onesign_desktop_name_mode_params.value,
                      "dalo_onesign_desktop_name_mode", "enum_value"),
    VORN_STORE_COLUMN(uint32, "enable_session_disconnect_hotkey", enable_session_disconnect_hotkey_params.value),
    VORN_STORE_COLUMN(uint32, "enable_proximity_reader_beep", enable_proximity_reader_beep_params.value),
};
#undef VORN_STORE_RECORD

#define VORN_STORE_RECORD dalo_1_13_host
// Completes the emulation switches of the host 1.0 row with outputs 3 and 4. They are plain
// members of monitor_emulation_params, hence the byte kind. The struct has the same member name in
// both records, but each record carries only the outputs its own row reads here.
const vorn_core_database_store_column host_1_13[] = {
    VORN_STORE_COLUMN(byte, "enable_dvi3_monitor_emulation", monitor_emulation_params.enable_dvi3_monitor_emulation),
    VORN_STORE_COLUMN(byte, "enable_dvi4_monitor_emulation", monitor_emulation_params.enable_dvi4_monitor_emulation),
};
#undef VORN_STORE_RECORD

/* The SQL type of the texts (and of the target's unique id) of each table, as its readers have
 * always been given them. */
constexpr SQLSMALLINT text_type(const char *kind, const char *version)
{
    // A local pair of table kind and version. The version is spelled with an underscore, as in
    // "1_10", because the caller turns the macro argument into a string without changing it.
    struct entry {
        const char *kind;
        const char *version;
    };
    // The exceptions to the SQL_CHAR default, all of them common tables. A table that is left out
    // gets SQL_CHAR without any message, so when a new table has texts, decide on purpose whether
    // it belongs here.
    constexpr entry varchar_tables[] = {{"common", "1_0"}, {"common", "1_1"}, {"common", "1_8"},
                                        {"common", "1_9"}, {"common", "1_10"}};
    // Both parts must match, so ("client", "1_0") is not caught by the ("common", "1_0") entry.
    // The comparison goes through string_view because == on two char pointers would compare
    // addresses and not the characters, and because string_view can be compared in a constant
    // expression.
    for (const entry &e : varchar_tables)
        if (std::string_view(e.kind) == kind && std::string_view(e.version) == version)
            return SQL_VARCHAR;
    // Reached by each host and client table and by the common tables not listed above. ("common",
    // "1_12") ends here, for example, while ("common", "1_10") has already returned SQL_VARCHAR.
    return SQL_CHAR;
}

} // namespace

/* The statement, the worker and the public operation of each table. */
#define VORN_STORE_TABLE(kind, version)                                                                            \
    const vorn_core_database_store_statement vorn_core_database_store_target_##kind##_##version =                  \
        VORN_STORE_STATEMENT("vorn_core_database_add_target_" #kind "_" #version, "target_" #kind "_" #version,     \
                             "target_id", "get_target_id", text_type(#kind, #version), kind##_##version);          \
    int vorn_core_database_add_target_##kind##_##version(vorn_core_database_statement *statement,                   \
                                                          const vorn_core_target_id *target_id,                     \
                                                          const dalo_##version##_##kind *record)                    \
    {                                                                                                              \
        return vorn_core_database_store_row(statement, vorn_core_database_store_target_##kind##_##version,          \
                                            target_id, record, nullptr);                                           \
    }                                                                                                              \
    int valt_vorn_core_database_add_target_##kind##_##version(vorn_core_database_connection *connection,            \
                                                               const vorn_core_target_id *target_id,                \
                                                               const dalo_##version##_##kind *record)               \
    {                                                                                                              \
        return vorn_core_database_store_write_items(connection, target_id,                                         \
                                                    "valt_vorn_core_database_add_target_" #kind "_" #version,      \
                                                    vorn_core_database_store_target_##kind##_##version, record, 1, \
                                                    "");                                                           \
    }
// Each entry of the list becomes three definitions. The entry (client, 1_7) uses the array
// client_1_7 and the record dalo_1_7_client, and names the table target_client_1_7. Its public
// operation writes one record through the shared writer, while its worker fills a statement the
// caller already has. The array must bear exactly this kind and version name and stand above this
// line. A table that is in the list but has no array does not compile, while an array without a
// list entry is never written.
VORN_CORE_REDISCOVERY_RECORD_LIST(VORN_STORE_TABLE)
