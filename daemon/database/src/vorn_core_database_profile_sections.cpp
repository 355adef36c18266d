/* What each section read of a lockdown profile fills: its columns in the
 * order of its SELECT, each with the field it fills and the flag it sets,
 * and the section's flags members.  The SELECT texts are made from these
 * tables, so a column cannot be read into another field than the one named
 * beside it. */
#include <cstddef>

#include "vorn_core_database_profile_internal.h"

namespace {

// Short names for the forms a column can be read in, so that a table entry stays readable. They
// are not undefined later, so they hold for the tables of every section below. The form is picked
// separately from the field, and the compiler does not compare the two: when a field's type
// changes, its entry must be looked at again by hand.
#define F_STRING VORN_CORE_LOCKDOWN_PROFILE_STRING
#define F_BOOLEAN VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN
#define F_NUMBER VORN_CORE_LOCKDOWN_PROFILE_NUMBER
// Used for three enums in sections 1.0 and 1.1, each fetched through a lookup table. The enums of
// 1.8 and 1.10 use F_ENUM instead, so do not treat the two as interchangeable when copying an
// entry.
#define F_SIGNED_ENUM VORN_CORE_LOCKDOWN_PROFILE_SIGNED_ENUM
#define F_ENUM VORN_CORE_LOCKDOWN_PROFILE_ENUM
// Used for two masks that get their number in different ways: hide_menu_item_mask in 1.8 is read
// straight from its column, while the enhanced logging mask in 1.10 comes from the mask_value key
// of a lookup table.
#define F_MASK VORN_CORE_LOCKDOWN_PROFILE_MASK
// Used for the enable values that are a group of their own and for several looked-up modes. Enable
// values inside a record group mostly use F_BOOLEAN; enable_8021x_authentication in 1.10 is the
// exception. Anything that can exceed 255 needs F_NUMBER.
#define F_BYTE VORN_CORE_LOCKDOWN_PROFILE_BYTE

// Size of a member of the current SECTION. The operand of sizeof is not evaluated, so the null
// pointer is not dereferenced. The argument may be a path such as ntp_params.port or an array
// element with its index. SECTION is looked up where the macro is used, so it must be defined
// before a table starts, not before this line.
#define MEMBER_SIZE(member) sizeof(((SECTION *)nullptr)->member)

/* One column: value or lookup id column, lookup table and key (or nullptr),
 * form, flag rule, the field and its flag as member paths of SECTION. */
#define COLUMN(column, lookup, key, form, rule, field, flag, label)                                        \
    vorn_core_lockdown_profile_column                                                                      \
    {                                                                                                      \
        column, lookup, key, form, rule, MEMBER_SIZE(field), offsetof(SECTION, field), offsetof(SECTION, flag), \
            SECTION_NAME "->" label                                                                        \
    }

/* A field of a record group, read straight or through a lookup. */
#define FIELD(column, form, group, field)                                                                   \
    COLUMN(column, nullptr, nullptr, form, VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED, group.field,         \
           group##_set.field, #group "." #field)
// As FIELD, but the column holds an id, and the value is taken from the key column of the lookup
// table. With operation_params and lang in section 1.0, the value goes to operation_params.lang,
// its flag is operation_params_set.lang, and the label becomes
// "profile_1_0->operation_params.lang". The flags struct must therefore be named after the group
// with _set added and repeat the field's name, or the entry does not compile.
#define LOOKUP_FIELD(column, lookup, key, form, group, field)                                               \
    COLUMN(column, lookup, key, form, VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED, group.field,              \
           group##_set.field, #group "." #field)
/* The value of a secondary attribute group. */
#define ATTRIBUTE(column, form, group)                                                                      \
    COLUMN(column, nullptr, nullptr, form, VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED, group.value,         \
           group##_set, #group ".value")
// As ATTRIBUTE, with a lookup. The group holds one member called value, so its flag is the whole
// group_set member and not a field inside it. Unlike the other group macros this one takes the
// flag rule from the caller, because clear_verified_vcs_address_cache_params in 1.12 needs a
// different one.
#define LOOKUP_ATTRIBUTE(column, lookup, key, form, rule, group)                                            \
    COLUMN(column, lookup, key, form, rule, group.value, group##_set, #group ".value")
/* Entry i of the VDM server cache. */
#define CACHE_ENTRY(i)                                                                                      \
    COLUMN("vdm_server_cache_entry_" #i, nullptr, nullptr, F_STRING, VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED, \
           vdm_server_cache_params.vdm_server_cache_entry_array[i].value,                                   \
           vdm_server_cache_params_set.vdm_server_cache_entry_array[i],                                     \
           "vdm_server_cache_params.vdm_server_cache_entry_array[" #i "].value")
/* An erase byte: no flag of its own (the offset given is never used). */
#define ERASE(member)                                                                                       \
    COLUMN(#member, nullptr, nullptr, F_BOOLEAN, VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO, member, member, #member)

// Place and size of a group's whole _set member. For a record group that is the struct with one
// flag for each field; for an attribute group it is the single flag. Taking the size from the
// member lets one kind of entry describe both, and it follows by itself when a flag is added to
// the struct. Like COLUMN it relies on offsetof, which the language guarantees for standard-layout
// structs.
#define FLAGS(group)                                                                                        \
    vorn_core_lockdown_profile_flags_member                                                                \
    {                                                                                                      \
        offsetof(SECTION, group##_set), MEMBER_SIZE(group##_set)                                           \
    }

// Short form for the entries that must spell out their rule, namely those made with
// LOOKUP_ATTRIBUTE or MODE. The other group macros have the rule built in.
#define WHEN_STORED VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED

/* ---- 1.0 ---- */
#define SECTION vorn_core_lockdown_profile_1_0
// Goes into the labels alone, while SECTION decides sizes and offsets. Both must be changed
// together: a stale name here still compiles and gives labels that point to the wrong section. A
// stale SECTION can also compile where two sections share a group name, as 1.0 and 1.10 do with
// video_params, and would then give offsets into the wrong struct.
#define SECTION_NAME "profile_1_0"
// The last argument names the field, and it often differs from the column: password_data fills
// password_params.password, and ntp_port fills ntp_params.port. Lookups read dalo_value when the
// field is text and enum_value when it is a number. The columns named enum-... contain hyphens, so
// SQL accepts them as names only when they are quoted. To add a column, the section struct needs
// the field and its flag in the _set member, and a new group also needs a line in the flags table.
const vorn_core_lockdown_profile_column profile_1_0_columns[] = {
    LOOKUP_FIELD("enum-keyboard_layout-dalo_keyboard_layout_type_id", "dalo_keyboard_layout_type", "dalo_value",
                 F_STRING, operation_params, keyboard_layout),
    LOOKUP_FIELD("enum-lang-dalo_language_type_id", "dalo_language_type", "dalo_value", F_STRING, operation_params,
                 lang),
    FIELD("enable_slp_discovery", F_BOOLEAN, operation_params, enable_slp_discovery),
    FIELD("enable_host_discovery", F_BOOLEAN, operation_params, enable_host_discovery),
    FIELD("vorn_address", F_STRING, operation_params, vorn_address),
    FIELD("enable_event_log_async", F_BOOLEAN, operation_params, enable_event_log_async),
    FIELD("enable_auto_reconnect", F_BOOLEAN, operation_params, enable_auto_reconnect),
    FIELD("dns_based_discovery_prefix", F_STRING, operation_params, dns_based_discovery_prefix),
    FIELD("dns_based_discovery_delay", F_NUMBER, operation_params, dns_based_discovery_delay),
    FIELD("enable_dhcp", F_BOOLEAN, network_params, enable_dhcp),
    FIELD("bandwidth", F_NUMBER, network_params, bandwidth),
    FIELD("password_data", F_STRING, password_params, password),
    FIELD("enable_dvi1_monitor_emulation", F_BOOLEAN, monitor_emulation_params, enable_dvi1_monitor_emulation),
    FIELD("enable_dvi2_monitor_emulation", F_BOOLEAN, monitor_emulation_params, enable_dvi2_monitor_emulation),
    ATTRIBUTE("session_lost_timeout", F_NUMBER, session_lost_timeout_params),
    ATTRIBUTE("mtu_size", F_NUMBER, mtu_size_params),
    ATTRIBUTE("device_bandwidth_target", F_NUMBER, device_bandwidth_target_params),
    FIELD("ntp_hostname", F_STRING, ntp_params, hostname),
    FIELD("ntp_port", F_NUMBER, ntp_params, port),
    FIELD("ntp_query_interval", F_NUMBER, ntp_params, query_interval),
    FIELD("enable_dst", F_BOOLEAN, ntp_params, enable_dst),
    LOOKUP_FIELD("enum-time_zone_offset-dalo_time_zone_offset_type_id", "dalo_time_zone_offset_type", "dalo_value",
                 F_STRING, ntp_params, time_zone_offset),
    FIELD("osd_screensaver_timeout", F_NUMBER, osd_screensaver_params, osd_screensaver_timeout),
    FIELD("keyboard_repeat_delay", F_NUMBER, osd_peripherals_params, keyboard_repeat_delay),
    FIELD("keyboard_repeat_rate", F_NUMBER, osd_peripherals_params, keyboard_repeat_rate),
    FIELD("mouse_pointer_scale", F_NUMBER, osd_peripherals_params, mouse_pointer_scale),
    LOOKUP_FIELD("enum-client_power_button-dalo_client_power_button_func_type_id",
                 "dalo_client_power_button_func_type", "enum_value", F_SIGNED_ENUM, client_power_button_function_params,
                 client_power_button),
    FIELD("enable_audio", F_BOOLEAN, audio_params, enable_audio),
    FIELD("minimum_image_quality", F_NUMBER, video_params, minimum_image_quality),
    FIELD("maximum_initial_image_quality", F_NUMBER, video_params, maximum_initial_image_quality),
    FIELD("enable_dalo_diagnostic_log", F_BOOLEAN, dalo_diagnostic_log_params, enable_dalo_diagnostic_log),
    LOOKUP_FIELD("enum-mode-dalo_event_log_filter_mode_type_id", "dalo_event_log_filter_mode_type", "enum_value",
                 F_SIGNED_ENUM, event_log_filter_mode_params, mode),
    FIELD("vorn_heartbeat_enable", F_BOOLEAN, vorn_heartbeat_params, enable),
    FIELD("vorn_heartbeat_interval", F_NUMBER, vorn_heartbeat_params, interval),
    FIELD("enable_dns_srv_discovery", F_BOOLEAN, dns_srv_params, enable_dns_srv_discovery),
    FIELD("dns_srv_discovery_delay", F_NUMBER, dns_srv_params, dns_srv_discovery_delay),
    ERASE(erase_usb_authorizations_when_empty),
};
// One entry for each group named in the columns above, 17 in total. Nothing ties the two tables
// together at compile time: a group left out here still builds. The order is not that of the
// columns (dns_srv_params stands before ntp_params, though its columns come later), so an index in
// one table says nothing about the other. erase_usb_authorizations_when_empty is absent because it
// has no _set member.
const vorn_core_lockdown_profile_flags_member profile_1_0_flags[] = {
    FLAGS(operation_params),        FLAGS(network_params),          FLAGS(password_params),
    FLAGS(monitor_emulation_params), FLAGS(session_lost_timeout_params), FLAGS(mtu_size_params),
    FLAGS(device_bandwidth_target_params), FLAGS(dns_srv_params),  FLAGS(ntp_params),
    FLAGS(osd_screensaver_params),  FLAGS(osd_peripherals_params),  FLAGS(client_power_button_function_params),
    FLAGS(audio_params),            FLAGS(video_params),            FLAGS(dalo_diagnostic_log_params),
    FLAGS(event_log_filter_mode_params), FLAGS(vorn_heartbeat_params),
};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.1 ---- */
#define SECTION vorn_core_lockdown_profile_1_1
// The two names were undefined after the previous section and are set anew here. Without the
// #undef lines the compiler would meet a second, different definition of the same macro.
#define SECTION_NAME "profile_1_1"
// The session type departs from the pattern of 1.0: it reads dalo_value, which gives text there,
// yet has an enum form. Changing its key to enum_value to match the other enums would read another
// column of the lookup table.
const vorn_core_lockdown_profile_column profile_1_1_columns[] = {
    /* the session type's text key holds its number */
    LOOKUP_FIELD("enum-type-dalo_session_type_id", "dalo_session_type", "dalo_value", F_SIGNED_ENUM,
                 session_type_params, type),
    FIELD("snmp_nms_address", F_STRING, snmp_trap_params, snmp_nms_address),
    FIELD("enable_snmp_cold_start_trap", F_BOOLEAN, snmp_trap_params, enable_snmp_cold_start_trap),
    FIELD("enable_snmp_v1_traps", F_BOOLEAN, snmp_trap_params, enable_snmp_v1_traps),
    FIELD("enable_snmp_v2c_traps", F_BOOLEAN, snmp_trap_params, enable_snmp_v2c_traps),
    FIELD("enable_snmp_v3_traps", F_BOOLEAN, snmp_trap_params, enable_snmp_v3_traps),
    ERASE(erase_usb_unauthorizations_when_empty),
};
// Two entries stand for five columns: one for the session type and one whose struct holds the four
// SNMP trap flags. The erase byte has no flag and so no entry.
const vorn_core_lockdown_profile_flags_member profile_1_1_flags[] = {FLAGS(session_type_params),
                                                                    FLAGS(snmp_trap_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.2 ---- */
#define SECTION vorn_core_lockdown_profile_1_2
#define SECTION_NAME "profile_1_2"
// Both values are groups of their own, so each is stored in a member called value and flagged by
// the group's _set member as a whole.
const vorn_core_lockdown_profile_column profile_1_2_columns[] = {
    ATTRIBUTE("enable_64bit_audio", F_BYTE, enable_64bit_audio_params),
    ATTRIBUTE("enable_password_protection", F_BYTE, enable_password_protection_params),
};
// The two groups stand here in the reverse order of their columns. That is harmless to the entries
// themselves, since each carries its own offset and size.
const vorn_core_lockdown_profile_flags_member profile_1_2_flags[] = {FLAGS(enable_password_protection_params),
                                                                    FLAGS(enable_64bit_audio_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.3 ---- */
#define SECTION vorn_core_lockdown_profile_1_3
#define SECTION_NAME "profile_1_3"
// device_bandwidth_floor is a group of its own, while the four VDM columns share vdm_params and
// have a flag each in vdm_params_set, so a stored port can be told from a stored address.
const vorn_core_lockdown_profile_column profile_1_3_columns[] = {
    ATTRIBUTE("device_bandwidth_floor", F_NUMBER, device_bandwidth_floor_params),
    FIELD("vdm_server_address", F_STRING, vdm_params, vdm_server_address),
    FIELD("vdm_server_port", F_NUMBER, vdm_params, vdm_server_port),
    FIELD("enable_vdm_ssl", F_BOOLEAN, vdm_params, enable_vdm_ssl),
    FIELD("enable_vdm_auto_connect", F_BOOLEAN, vdm_params, enable_vdm_auto_connect),
};
// Five columns, but two flags members, since the second entry covers the four flags of
// vdm_params_set in one range.
const vorn_core_lockdown_profile_flags_member profile_1_3_flags[] = {FLAGS(device_bandwidth_floor_params),
                                                                    FLAGS(vdm_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.4 ---- */
#define SECTION vorn_core_lockdown_profile_1_4
#define SECTION_NAME "profile_1_4"
// A single column still needs an array: SECTION_INFO takes the number of entries from the array's
// size, so a plain object in its place would not compile.
const vorn_core_lockdown_profile_column profile_1_4_columns[] = {
    ATTRIBUTE("enable_snmp", F_BYTE, enable_snmp_params),
};
const vorn_core_lockdown_profile_flags_member profile_1_4_flags[] = {FLAGS(enable_snmp_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.6 ---- */
#define SECTION vorn_core_lockdown_profile_1_6
#define SECTION_NAME "profile_1_6"
// enable_aes_128_gcm_params also exists in section 1.12. The two are separate members of separate
// structs, each with its own offset and flag; filling one leaves the other as it was.
const vorn_core_lockdown_profile_column profile_1_6_columns[] = {
    ATTRIBUTE("enable_host_driver", F_BYTE, enable_host_driver_params),
    ATTRIBUTE("enable_aes_128_gcm", F_BYTE, enable_aes_128_gcm_params),
    ATTRIBUTE("enable_salsa20_256_round12", F_BYTE, enable_salsa20_256_round12_params),
};
// Each group here has one value, so the three entries match the three columns one for one, though
// in another order.
const vorn_core_lockdown_profile_flags_member profile_1_6_flags[] = {
    FLAGS(enable_aes_128_gcm_params), FLAGS(enable_salsa20_256_round12_params), FLAGS(enable_host_driver_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.7 ---- */
#define SECTION vorn_core_lockdown_profile_1_7
#define SECTION_NAME "profile_1_7"
// The first five entries are single values read as bytes. The four kiosk columns belong to one
// record group, so their enable values are read as booleans, and each column keeps its own flag
// inside vdm_kiosk_mode_params_set.
const vorn_core_lockdown_profile_column profile_1_7_columns[] = {
    ATTRIBUTE("enable_peer_loss_overlay", F_BYTE, enable_peer_loss_overlay_params),
    ATTRIBUTE("enable_vdm_login_username_caching", F_BYTE, enable_vdm_login_username_caching_params),
    ATTRIBUTE("enable_vdm_auto_launch_if_only_one_desktop", F_BYTE, enable_vdm_auto_launch_if_only_one_desktop_params),
    ATTRIBUTE("enable_vdm_use_osd_logo_for_view_banner", F_BYTE, enable_vdm_use_osd_logo_for_view_banner_params),
    ATTRIBUTE("enable_prefer_gscis_over_piv_endpoint", F_BYTE, enable_prefer_gscis_over_piv_endpoint_params),
    FIELD("enable_vdm_kiosk_mode", F_BOOLEAN, vdm_kiosk_mode_params, enable_vdm_kiosk_mode),
    FIELD("enable_vdm_kiosk_mode_custom_username_form", F_BOOLEAN, vdm_kiosk_mode_params,
          enable_vdm_kiosk_mode_custom_username_form),
    FIELD("vdm_kiosk_mode_custom_username", F_STRING, vdm_kiosk_mode_params, vdm_kiosk_mode_custom_username),
    FIELD("vdm_kiosk_mode_password", F_STRING, vdm_kiosk_mode_params, vdm_kiosk_mode_password),
};
// Six entries for nine columns: five single flags, and one struct with the four kiosk flags.
const vorn_core_lockdown_profile_flags_member profile_1_7_flags[] = {
    FLAGS(enable_peer_loss_overlay_params),
    FLAGS(enable_vdm_login_username_caching_params),
    FLAGS(enable_vdm_auto_launch_if_only_one_desktop_params),
    FLAGS(enable_vdm_use_osd_logo_for_view_banner_params),
    FLAGS(enable_prefer_gscis_over_piv_endpoint_params),
    FLAGS(vdm_kiosk_mode_params),
};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.8 ---- */
#define SECTION vorn_core_lockdown_profile_1_8
#define SECTION_NAME "profile_1_8"
// Holds the first five cache entries; the later ones are in 1.10. CACHE_ENTRY(3) reads
// vdm_server_cache_entry_3 into element 3 of the array and sets flag 3 of the matching flags
// array. Its argument must be a plain number, because it is also turned into text for the column
// name: a constant's name would end up in the SELECT as it is written. The lookup id columns from
// here on lack the enum- prefix of 1.0 and 1.1.
const vorn_core_lockdown_profile_column profile_1_8_columns[] = {
    ATTRIBUTE("vdm_desktop_name_to_select", F_STRING, vdm_desktop_name_to_select_params),
    ATTRIBUTE("enable_web_interface", F_BYTE, enable_web_interface_params),
    ATTRIBUTE("hide_menu_item_mask", F_MASK, hide_menu_item_mask_params),
    LOOKUP_ATTRIBUTE("dalo_vdm_server_cache_mode_type_id", "dalo_vdm_server_cache_mode_type", "enum_value", F_ENUM,
                     WHEN_STORED, vdm_server_cache_mode_params),
    CACHE_ENTRY(0),
    CACHE_ENTRY(1),
    CACHE_ENTRY(2),
    CACHE_ENTRY(3),
    CACHE_ENTRY(4),
    LOOKUP_FIELD("dalo_vdm_logon_mode_type_id", "dalo_vdm_logon_mode_type", "enum_value", F_ENUM, vdm_logon_params,
                 vdm_logon_mode),
    FIELD("vdm_logon_username", F_STRING, vdm_logon_params, vdm_logon_username),
    FIELD("vdm_logon_password", F_STRING, vdm_logon_params, vdm_logon_password),
    FIELD("vdm_logon_domain_name", F_STRING, vdm_logon_params, vdm_logon_domain_name),
    ERASE(erase_usb_bridgeds_when_empty),
};
// vdm_server_cache_params needs one entry for its five cache columns, since the flags array lies
// inside a single _set member. erase_usb_bridgeds_when_empty has no flag and is not listed.
const vorn_core_lockdown_profile_flags_member profile_1_8_flags[] = {
    FLAGS(vdm_desktop_name_to_select_params), FLAGS(enable_web_interface_params), FLAGS(hide_menu_item_mask_params),
    FLAGS(vdm_server_cache_mode_params),      FLAGS(vdm_server_cache_params),     FLAGS(vdm_logon_params),
};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.9 ---- */
#define SECTION vorn_core_lockdown_profile_1_9
#define SECTION_NAME "profile_1_9"
// The columns carry a prefix that the fields drop: fallback_gateway fills
// static_ip_fallback_params.gateway, and syslog_port fills syslog_params.port. enable_fallback is
// the exception and keeps its full name.
const vorn_core_lockdown_profile_column profile_1_9_columns[] = {
    FIELD("enable_fallback", F_BOOLEAN, static_ip_fallback_params, enable_fallback),
    FIELD("fallback_ip_address", F_STRING, static_ip_fallback_params, ip_address),
    FIELD("fallback_subnet_mask", F_STRING, static_ip_fallback_params, subnet_mask),
    FIELD("fallback_gateway", F_STRING, static_ip_fallback_params, gateway),
    FIELD("fallback_timeout", F_NUMBER, static_ip_fallback_params, timeout),
    FIELD("syslog_hostname", F_STRING, syslog_params, hostname),
    FIELD("syslog_port", F_NUMBER, syslog_params, port),
    FIELD("syslog_facility", F_NUMBER, syslog_params, facility),
};
// The five fallback flags and the three syslog flags are two structs, so two entries cover the
// eight columns.
const vorn_core_lockdown_profile_flags_member profile_1_9_flags[] = {FLAGS(static_ip_fallback_params),
                                                                    FLAGS(syslog_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.10 ---- */
#define SECTION vorn_core_lockdown_profile_1_10
// Labels use the underscore form, so 1.10 reads profile_1_10 and cannot be mistaken for
// profile_1_1.
#define SECTION_NAME "profile_1_10"
// Columns of a group need not stand together: vdm_help_desk_mode comes second, and the other six
// help desk columns follow much later, yet all seven fill vdm_help_desk_params. The cache entries
// continue at index 5 and run to 24, but in this section's own array, whose elements 0 to 4 get
// nothing from these columns. In enable_hotkey_reset_params_params the doubled ending is right,
// since the column's own name already ends in _params. The 8021x_... column begins with a digit,
// so SQL needs it quoted.
const vorn_core_lockdown_profile_column profile_1_10_columns[] = {
    LOOKUP_ATTRIBUTE("dalo_session_connection_type_type_id", "dalo_session_connection_type_type", "enum_value", F_ENUM,
                     WHEN_STORED, session_connection_type_params),
    LOOKUP_FIELD("dalo_vdm_help_desk_mode_type_id", "dalo_vdm_help_desk_mode_type", "enum_value", F_ENUM,
                 vdm_help_desk_params, vdm_help_desk_mode),
    ATTRIBUTE("image_quality_preference", F_NUMBER, image_quality_preference_params),
    ATTRIBUTE("disable_build_to_lossless", F_BYTE, disable_build_to_lossless_params),
    ATTRIBUTE("enable_client_image_settings", F_BYTE, enable_client_image_settings_params),
    ATTRIBUTE("maximum_frame_rate", F_NUMBER, maximum_frame_rate_params),
    LOOKUP_ATTRIBUTE("enhanced_logging_mode_mask", "dalo_enhanced_logging_mode_mask", "mask_value", F_MASK,
                     WHEN_STORED, enhanced_logging_mode_mask_params),
    ATTRIBUTE("onesign_bootstrap_url", F_STRING, onesign_bootstrap_url_params),
    FIELD("vdm_help_desk_server_uri", F_STRING, vdm_help_desk_params, vdm_help_desk_server_uri),
    FIELD("vdm_help_desk_username", F_STRING, vdm_help_desk_params, vdm_help_desk_username),
    FIELD("vdm_help_desk_password", F_STRING, vdm_help_desk_params, vdm_help_desk_password),
    FIELD("vdm_help_desk_domain_name", F_STRING, vdm_help_desk_params, vdm_help_desk_domain_name),
    FIELD("vdm_help_desk_desktop_pool_name", F_STRING, vdm_help_desk_params, vdm_help_desk_desktop_pool_name),
    FIELD("vdm_help_desk_link_text", F_STRING, vdm_help_desk_params, vdm_help_desk_link_text),
    FIELD("minimum_image_quality", F_NUMBER, video_params, minimum_image_quality),
    FIELD("maximum_initial_image_quality", F_NUMBER, video_params, maximum_initial_image_quality),
    LOOKUP_ATTRIBUTE("dalo_disconnect_dialog_display_mode_type_id", "dalo_disconnect_dialog_display_mode_type",
                     "enum_value", F_BYTE, WHEN_STORED, disconnect_dialog_display_mode_params),
    ATTRIBUTE("enable_audio_line_in", F_BYTE, audio_in_mode_params),
    ATTRIBUTE("enable_usb_ehci", F_BYTE, usb_ehci_mode_params),
    ATTRIBUTE("enable_hotkey_reset_params", F_BYTE, enable_hotkey_reset_params_params),
    ATTRIBUTE("hide_osd_hotkey_reset_params_seq", F_BYTE, hide_osd_hotkey_reset_params_seq_params),
    FIELD("vdm_server_base_address", F_STRING, vdm_local_address_mask_params, vdm_server_base_address),
    FIELD("vdm_server_local_address_mask", F_STRING, vdm_local_address_mask_params, vdm_server_local_address_mask),
    CACHE_ENTRY(5),
    CACHE_ENTRY(6),
    CACHE_ENTRY(7),
    CACHE_ENTRY(8),
    CACHE_ENTRY(9),
    CACHE_ENTRY(10),
    CACHE_ENTRY(11),
    CACHE_ENTRY(12),
    CACHE_ENTRY(13),
    CACHE_ENTRY(14),
    CACHE_ENTRY(15),
    CACHE_ENTRY(16),
    CACHE_ENTRY(17),
    CACHE_ENTRY(18),
    CACHE_ENTRY(19),
    CACHE_ENTRY(20),
    CACHE_ENTRY(21),
    CACHE_ENTRY(22),
    CACHE_ENTRY(23),
    CACHE_ENTRY(24),
    FIELD("enable_8021x_authentication", F_BYTE, authentication_8021x_params, enable),
    FIELD("8021x_authentication_identity", F_STRING, authentication_8021x_params, identity),
    ERASE(erase_certificates_in_store_when_empty),
    FIELD("enable_ipv6", F_BOOLEAN, network_extension_params, enable_ipv6),
    FIELD("ipv6_domain_name", F_STRING, network_extension_params, ipv6_domain_name),
    FIELD("enable_dhcpv6", F_BOOLEAN, network_extension_params, enable_dhcpv6),
    FIELD("enable_slaac", F_BOOLEAN, network_extension_params, enable_slaac),
    FIELD("ipv6_gateway_address", F_STRING, network_extension_params, ipv6_gateway_address),
    FIELD("ipv6_gateway_address_prefix_length", F_NUMBER, network_extension_params, ipv6_gateway_address_prefix_length),
    FIELD("ipv6_primary_dns_address", F_STRING, network_extension_params, ipv6_primary_dns_address),
    FIELD("ipv6_primary_dns_address_prefix_length", F_NUMBER, network_extension_params,
          ipv6_primary_dns_address_prefix_length),
    FIELD("ipv6_secondary_dns_address", F_STRING, network_extension_params, ipv6_secondary_dns_address),
    FIELD("ipv6_secondary_dns_address_prefix_length", F_NUMBER, network_extension_params,
          ipv6_secondary_dns_address_prefix_length),
};
// Eighteen groups for 56 columns. The largest ranges are the cache flags, with 20 columns here,
// and network_extension_params_set, with ten. When a column is added to a group already listed,
// this table needs no change, because the size is taken from the _set member.
const vorn_core_lockdown_profile_flags_member profile_1_10_flags[] = {
    FLAGS(enable_client_image_settings_params),
    FLAGS(image_quality_preference_params),
    FLAGS(disable_build_to_lossless_params),
    FLAGS(maximum_frame_rate_params),
    FLAGS(session_connection_type_params),
    FLAGS(enhanced_logging_mode_mask_params),
    FLAGS(onesign_bootstrap_url_params),
    FLAGS(video_params),
    FLAGS(vdm_help_desk_params),
    FLAGS(disconnect_dialog_display_mode_params),
    FLAGS(audio_in_mode_params),
    FLAGS(usb_ehci_mode_params),
    FLAGS(enable_hotkey_reset_params_params),
    FLAGS(hide_osd_hotkey_reset_params_seq_params),
    FLAGS(vdm_local_address_mask_params),
    FLAGS(vdm_server_cache_params),
    FLAGS(authentication_8021x_params),
    FLAGS(network_extension_params),
};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.11 ---- */
#define SECTION vorn_core_lockdown_profile_1_11
#define SECTION_NAME "profile_1_11"
// The group is named without the enable_ of its column, so neither name can be derived from the
// other, and both must be given.
const vorn_core_lockdown_profile_column profile_1_11_columns[] = {
    ATTRIBUTE("enable_preparing_desktop_overlay_mode", F_BYTE, preparing_desktop_overlay_mode_params),
};
const vorn_core_lockdown_profile_flags_member profile_1_11_flags[] = {FLAGS(preparing_desktop_overlay_mode_params)};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.12 ---- */
#define SECTION vorn_core_lockdown_profile_1_12
#define SECTION_NAME "profile_1_12"
// For modes whose id column is the lookup table's name with _id added: "dalo_wake_on_usb_mode"
// gives the column "dalo_wake_on_usb_mode_id" and the table "dalo_wake_on_usb_mode". The name must
// be a string literal, since it is joined to "_id" by placing the literals side by side. The form
// is fixed to a byte, so an enum needing another form must use LOOKUP_ATTRIBUTE. The macro is
// undefined right after this table.
#define MODE(table, rule, group) LOOKUP_ATTRIBUTE(table "_id", table, "enum_value", F_BYTE, rule, group)
// clear_verified_vcs_address_cache_params has a flag rule of its own: it is the one entry in these
// tables with FLAG_WHEN_ONE, so being stored is not the condition for its flag. Keep that when
// reordering or copying entries. session_lost_timeout_ret fills session_lost_timeout_params, a
// group that section 1.0 has too, in its own struct. Cut to a byte, a time-out of 300 would become
// 44.
const vorn_core_lockdown_profile_column profile_1_12_columns[] = {
    MODE("dalo_vcs_certificate_check_mode", WHEN_STORED, vcs_certificate_check_mode_params),
    MODE("dalo_vcs_certificate_check_lockout_mode", WHEN_STORED, vcs_certificate_check_lockout_mode_params),
    MODE("dalo_clear_verified_vcs_address_cache_mode", VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE,
         clear_verified_vcs_address_cache_params),
    MODE("dalo_onesign_certificate_check_mode", WHEN_STORED, onesign_certificate_check_mode_params),
    MODE("dalo_session_negotiation_security_level", WHEN_STORED, session_negotiation_security_level_params),
    MODE("dalo_wake_on_usb_mode", WHEN_STORED, wake_on_usb_mode_params),
    MODE("dalo_wake_on_lan_mode", WHEN_STORED, wake_on_lan_mode_params),
    MODE("dalo_power_on_after_ac_power_loss_mode", WHEN_STORED, power_on_after_ac_power_loss_mode_params),
    ATTRIBUTE("enable_aes_128_gcm", F_BYTE, enable_aes_128_gcm_params),
    ATTRIBUTE("enable_aes_256_gcm", F_BYTE, enable_aes_256_gcm_params),
    /* a time-out in seconds: a byte would cut anything above 255 */
    ATTRIBUTE("session_lost_timeout_ret", F_NUMBER, session_lost_timeout_params),
};
#undef MODE
// Eleven single-value groups for eleven columns. clear_verified_vcs_address_cache_params is listed
// like the rest, since its different rule concerns when the flag is set and not where it lies.
const vorn_core_lockdown_profile_flags_member profile_1_12_flags[] = {
    FLAGS(vcs_certificate_check_mode_params),
    FLAGS(vcs_certificate_check_lockout_mode_params),
    FLAGS(clear_verified_vcs_address_cache_params),
    FLAGS(onesign_certificate_check_mode_params),
    FLAGS(session_negotiation_security_level_params),
    FLAGS(wake_on_usb_mode_params),
    FLAGS(wake_on_lan_mode_params),
    FLAGS(power_on_after_ac_power_loss_mode_params),
    FLAGS(enable_aes_128_gcm_params),
    FLAGS(enable_aes_256_gcm_params),
    FLAGS(session_lost_timeout_params),
};
#undef SECTION
#undef SECTION_NAME

/* ---- 1.13 ---- */
#define SECTION vorn_core_lockdown_profile_1_13
#define SECTION_NAME "profile_1_13"
// monitor_emulation_params here holds the third and fourth DVI outputs, while the group of the
// same name in 1.0 holds the first and second. They are different structs, so a column moved from
// one section to the other does not fit without changing the struct as well. The desktop name mode
// follows the naming that MODE expects, but is written out because MODE is no longer defined here.
const vorn_core_lockdown_profile_column profile_1_13_columns[] = {
    LOOKUP_ATTRIBUTE("dalo_onesign_desktop_name_mode_id", "dalo_onesign_desktop_name_mode", "enum_value", F_BYTE,
                     WHEN_STORED, onesign_desktop_name_mode_params),
    ATTRIBUTE("snmp_community_name", F_STRING, snmp_community_name_params),
    FIELD("enable_dvi3_monitor_emulation", F_BOOLEAN, monitor_emulation_params, enable_dvi3_monitor_emulation),
    FIELD("enable_dvi4_monitor_emulation", F_BOOLEAN, monitor_emulation_params, enable_dvi4_monitor_emulation),
    ATTRIBUTE("enable_session_disconnect_hotkey", F_BYTE, enable_session_disconnect_hotkey_params),
    ATTRIBUTE("enable_proximity_reader_beep", F_BYTE, enable_proximity_reader_beep_params),
};
// Five entries for six columns, since the two monitor emulation flags share one struct.
const vorn_core_lockdown_profile_flags_member profile_1_13_flags[] = {
    FLAGS(onesign_desktop_name_mode_params), FLAGS(snmp_community_name_params), FLAGS(monitor_emulation_params),
    FLAGS(enable_session_disconnect_hotkey_params), FLAGS(enable_proximity_reader_beep_params),
};
#undef SECTION
#undef SECTION_NAME

} // namespace

// Ties a section together by its number alone. SECTION_INFO(1_10) gives the names "profile_1_10"
// and "lockdown_profile_1_10", the place of the member profile_1_10 in the whole profile, the size
// of its struct, and both tables with their lengths. Struct, member and tables must follow this
// naming, or the entry does not compile. The offset counts from the start of the whole profile,
// while those in the tables count from the start of the section's struct. The values are given by
// position, so they must keep the order of the members of the info struct.
#define SECTION_INFO(v)                                                                                     \
    vorn_core_lockdown_profile_section_info                                                                \
    {                                                                                                      \
        "profile_" #v, "lockdown_profile_" #v, offsetof(vorn_core_lockdown_profile, profile_##v),          \
            sizeof(vorn_core_lockdown_profile_##v), profile_##v##_columns,                                 \
            sizeof profile_##v##_columns / sizeof profile_##v##_columns[0], profile_##v##_flags,           \
            sizeof profile_##v##_flags / sizeof profile_##v##_flags[0]                                     \
    }

// The way out of this file for the tables above, which are local to it. There is no 1.5, so index
// and version part ways after 1.4: index 5 is 1.6 and index 12 is 1.13. A new section needs its
// line here and a higher VORN_CORE_LOCKDOWN_PROFILE_SECTIONS. With too many lines the compiler
// stops, but with too few it fills the rest with zeros, leaving entries without names or tables.
// Being const, the array is visible to other files only through an extern declaration seen before
// this line.
const vorn_core_lockdown_profile_section_info vorn_core_lockdown_profile_sections[VORN_CORE_LOCKDOWN_PROFILE_SECTIONS] =
    {
        SECTION_INFO(1_0),  SECTION_INFO(1_1),  SECTION_INFO(1_2),  SECTION_INFO(1_3), SECTION_INFO(1_4),
        SECTION_INFO(1_6),  SECTION_INFO(1_7),  SECTION_INFO(1_8),  SECTION_INFO(1_9), SECTION_INFO(1_10),
        SECTION_INFO(1_11), SECTION_INFO(1_12), SECTION_INFO(1_13),
};

