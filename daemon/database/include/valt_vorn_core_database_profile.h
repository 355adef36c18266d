/* Stored lockdown profiles as the lockdown manager reads them: the profile
 * record with one section per interface version step, the profile's lists,
 * and the reads that fill them from a profile's rows, found by its name.
 *
 * Every settings group of a section is a record of the device-interface
 * library and a flags member named after it with "_set" appended, one byte per
 * field (1: the profile stores a value for the field, 0: it leaves the field
 * to a child profile or to the device).  In the sections of versions 1.0 to
 * 1.9 a group's flags come before its record, from 1.10 on after it.  Of a
 * secondary attribute only the value is used; the name stays empty.
 *
 * A section read that finds the profile's row clears the section's flags,
 * then sets the flag of every stored (not NULL) column and stores its value;
 * fields of NULL columns keep what they held.  A read that finds no row
 * returns -510 and leaves its section untouched.  Every read returns 0, -510,
 * -501 (no connection), -502 (a missing pointer) or -500 (any failure,
 * logged); it runs one SELECT on a statement of the caller's connection,
 * changes nothing in the database, and opens and ends no transaction.
 *
 * The record is large (the certificate store alone holds 16 certificates):
 * keep it in long-lived storage, not on a manager thread's stack. */
#ifndef VALT_VORN_CORE_DATABASE_PROFILE_H
#define VALT_VORN_CORE_DATABASE_PROFILE_H

#include <stdint.h>

#include "valt_vorn_core_database_download.h"
#include "valt_vorn_dalocl.h"
#include "vorn_core_database.h"

/* ---- flags of the settings groups, one byte per field, in field order ------- */

typedef struct vorn_core_lockdown_operation_params_set {
    uint8_t lang;
    uint8_t keyboard_layout;
    uint8_t enable_slp_discovery;
    uint8_t enable_host_discovery;
    uint8_t vorn_address;
    uint8_t enable_event_log_async;
    uint8_t enable_auto_reconnect;
    uint8_t dns_based_discovery_prefix;
    uint8_t dns_based_discovery_delay;
} vorn_core_lockdown_operation_params_set;

/* The addresses are never imposed. */
typedef struct vorn_core_lockdown_network_params_set {
    uint8_t enable_dhcp;
    uint8_t bandwidth;
} vorn_core_lockdown_network_params_set;

typedef struct vorn_core_lockdown_password_params_set {
    uint8_t password;
} vorn_core_lockdown_password_params_set;

typedef struct vorn_core_lockdown_monitor_emulation_params_set {
    uint8_t enable_dvi1_monitor_emulation;
    uint8_t enable_dvi2_monitor_emulation;
    uint8_t enable_dvi3_monitor_emulation;
    uint8_t enable_dvi4_monitor_emulation;
} vorn_core_lockdown_monitor_emulation_params_set;

typedef struct vorn_core_lockdown_dns_srv_discovery_params_set {
    uint8_t enable_dns_srv_discovery;
    uint8_t dns_srv_discovery_delay;
} vorn_core_lockdown_dns_srv_discovery_params_set;

typedef struct vorn_core_lockdown_ntp_params_set {
    uint8_t hostname;
    uint8_t port;
    uint8_t query_interval;
    uint8_t enable_dst;
    uint8_t time_zone_offset;
} vorn_core_lockdown_ntp_params_set;

typedef struct vorn_core_lockdown_osd_screensaver_params_set {
    uint8_t osd_screensaver_text; /* no read sets it */
    uint8_t osd_screensaver_timeout;
} vorn_core_lockdown_osd_screensaver_params_set;

typedef struct vorn_core_lockdown_osd_peripherals_params_set {
    uint8_t mouse_pointer_scale;
    uint8_t keyboard_repeat_delay;
    uint8_t keyboard_repeat_rate;
} vorn_core_lockdown_osd_peripherals_params_set;

typedef struct vorn_core_lockdown_client_power_button_function_params_set {
    uint8_t client_power_button;
} vorn_core_lockdown_client_power_button_function_params_set;

typedef struct vorn_core_lockdown_audio_params_set {
    uint8_t enable_audio;
    uint8_t enable_audio_compression; /* no read sets it */
} vorn_core_lockdown_audio_params_set;

typedef struct vorn_core_lockdown_video_params_set {
    uint8_t enable_local_cursor; /* no read sets it */
    uint8_t minimum_image_quality;
    uint8_t maximum_initial_image_quality;
} vorn_core_lockdown_video_params_set;

typedef struct vorn_core_lockdown_dalo_diagnostics_params_set {
    uint8_t enable_dalo_diagnostic_log;
} vorn_core_lockdown_dalo_diagnostics_params_set;

typedef struct vorn_core_lockdown_event_log_filter_mode_params_set {
    uint8_t mode;
} vorn_core_lockdown_event_log_filter_mode_params_set;

typedef struct vorn_core_lockdown_vorn_heartbeat_params_set {
    uint8_t enable;
    uint8_t interval;
} vorn_core_lockdown_vorn_heartbeat_params_set;

typedef struct vorn_core_lockdown_session_type_params_set {
    uint8_t type;
} vorn_core_lockdown_session_type_params_set;

typedef struct vorn_core_lockdown_snmp_trap_params_set {
    uint8_t snmp_nms_address;
    uint8_t enable_snmp_cold_start_trap;
    uint8_t enable_snmp_v1_traps;
    uint8_t enable_snmp_v2c_traps;
    uint8_t enable_snmp_v3_traps;
} vorn_core_lockdown_snmp_trap_params_set;

typedef struct vorn_core_lockdown_vdm_params_set {
    uint8_t vdm_server_address;
    uint8_t vdm_server_port;
    uint8_t enable_vdm_ssl;
    uint8_t enable_vdm_auto_connect;
} vorn_core_lockdown_vdm_params_set;

typedef struct vorn_core_lockdown_vdm_kiosk_mode_params_set {
    uint8_t enable_vdm_kiosk_mode;
    uint8_t enable_vdm_kiosk_mode_custom_username_form;
    uint8_t vdm_kiosk_mode_custom_username;
    uint8_t vdm_kiosk_mode_password;
} vorn_core_lockdown_vdm_kiosk_mode_params_set;

/* One flag per cache entry: section 1.8 sets entries 0 to 4, section 1.10
 * entries 5 to 24; the device's cache is the two combined. */
typedef struct vorn_core_lockdown_vdm_server_cache_params_set {
    uint8_t vdm_server_cache_entry_array[VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES];
} vorn_core_lockdown_vdm_server_cache_params_set;

typedef struct vorn_core_lockdown_vdm_logon_params_set {
    uint8_t vdm_logon_mode;
    uint8_t vdm_logon_username;
    uint8_t vdm_logon_password;
    uint8_t vdm_logon_domain_name;
} vorn_core_lockdown_vdm_logon_params_set;

typedef struct vorn_core_lockdown_static_ip_fallback_params_set {
    uint8_t enable_fallback;
    uint8_t ip_address;
    uint8_t subnet_mask;
    uint8_t gateway;
    uint8_t timeout;
} vorn_core_lockdown_static_ip_fallback_params_set;

typedef struct vorn_core_lockdown_syslog_params_set {
    uint8_t hostname;
    uint8_t port;
    uint8_t facility;
} vorn_core_lockdown_syslog_params_set;

typedef struct vorn_core_lockdown_vdm_help_desk_params_set {
    uint8_t vdm_help_desk_mode;
    uint8_t vdm_help_desk_server_uri;
    uint8_t vdm_help_desk_username;
    uint8_t vdm_help_desk_password;
    uint8_t vdm_help_desk_domain_name;
    uint8_t vdm_help_desk_desktop_pool_name;
    uint8_t vdm_help_desk_link_text;
} vorn_core_lockdown_vdm_help_desk_params_set;

typedef struct vorn_core_lockdown_vdm_local_address_mask_params_set {
    uint8_t vdm_server_base_address;
    uint8_t vdm_server_local_address_mask;
} vorn_core_lockdown_vdm_local_address_mask_params_set;

typedef struct vorn_core_lockdown_authentication_8021x_params_set {
    uint8_t enable;
    uint8_t authentication_type; /* no read sets it */
    uint8_t identity;
    uint8_t password; /* no read sets it */
} vorn_core_lockdown_authentication_8021x_params_set;

/* The addresses the device reports are never imposed. */
typedef struct vorn_core_lockdown_network_extension_params_set {
    uint8_t enable_ipv6;
    uint8_t ipv6_domain_name;
    uint8_t enable_dhcpv6;
    uint8_t enable_slaac;
    uint8_t ipv6_gateway_address;
    uint8_t ipv6_gateway_address_prefix_length;
    uint8_t ipv6_primary_dns_address;
    uint8_t ipv6_primary_dns_address_prefix_length;
    uint8_t ipv6_secondary_dns_address;
    uint8_t ipv6_secondary_dns_address_prefix_length;
} vorn_core_lockdown_network_extension_params_set;

/* ---- the sections ----------------------------------------------------------- */

typedef valt_vorn_dalocl_secondary_attrib_params vorn_core_lockdown_attribute;
typedef valt_vorn_dalocl_secondary_string_attrib_params vorn_core_lockdown_string_attribute;

typedef struct vorn_core_lockdown_profile_1_0 {
    vorn_core_lockdown_operation_params_set operation_params_set;
    valt_vorn_dalocl_operation_params operation_params;
    vorn_core_lockdown_network_params_set network_params_set;
    valt_vorn_dalocl_network_params network_params;
    vorn_core_lockdown_password_params_set password_params_set;
    valt_vorn_dalocl_password_params password_params;
    /* displays 3 and 4 belong to section 1.13 */
    vorn_core_lockdown_monitor_emulation_params_set monitor_emulation_params_set;
    valt_vorn_dalocl_monitor_emulation_params monitor_emulation_params;
    uint8_t session_lost_timeout_params_set;
    vorn_core_lockdown_attribute session_lost_timeout_params;
    uint8_t mtu_size_params_set;
    vorn_core_lockdown_attribute mtu_size_params;
    uint8_t device_bandwidth_target_params_set;
    vorn_core_lockdown_attribute device_bandwidth_target_params;
    vorn_core_lockdown_dns_srv_discovery_params_set dns_srv_params_set;
    valt_vorn_dalocl_dns_srv_discovery_params dns_srv_params;
    vorn_core_lockdown_ntp_params_set ntp_params_set;
    valt_vorn_dalocl_ntp_params ntp_params;
    vorn_core_lockdown_osd_screensaver_params_set osd_screensaver_params_set;
    valt_vorn_dalocl_osd_screensaver_params osd_screensaver_params;
    vorn_core_lockdown_osd_peripherals_params_set osd_peripherals_params_set;
    valt_vorn_dalocl_osd_peripherals_params osd_peripherals_params;
    vorn_core_lockdown_client_power_button_function_params_set client_power_button_function_params_set;
    valt_vorn_dalocl_client_power_button_function_params client_power_button_function_params;
    vorn_core_lockdown_audio_params_set audio_params_set;
    valt_vorn_dalocl_audio_params audio_params;
    vorn_core_lockdown_video_params_set video_params_set;
    valt_vorn_dalocl_video_params video_params;
    vorn_core_lockdown_dalo_diagnostics_params_set dalo_diagnostic_log_params_set;
    valt_vorn_dalocl_dalo_diagnostics_params dalo_diagnostic_log_params;
    vorn_core_lockdown_event_log_filter_mode_params_set event_log_filter_mode_params_set;
    valt_vorn_dalocl_event_log_filter_mode_params event_log_filter_mode_params;
    vorn_core_lockdown_vorn_heartbeat_params_set vorn_heartbeat_params_set;
    valt_vorn_dalocl_vorn_heartbeat_params vorn_heartbeat_params;
    /* No flag: 1 asks for the device's list to be emptied when the profile's
     * own USB authorization list is empty or absent; NULL reads as 0.  The
     * same holds for the other erase bytes below. */
    uint8_t erase_usb_authorizations_when_empty;
} vorn_core_lockdown_profile_1_0;

typedef struct vorn_core_lockdown_profile_1_1 {
    vorn_core_lockdown_session_type_params_set session_type_params_set;
    valt_vorn_dalocl_session_type_params session_type_params;
    vorn_core_lockdown_snmp_trap_params_set snmp_trap_params_set;
    valt_vorn_dalocl_snmp_trap_params snmp_trap_params;
    uint8_t erase_usb_unauthorizations_when_empty;
} vorn_core_lockdown_profile_1_1;

typedef struct vorn_core_lockdown_profile_1_2 {
    uint8_t enable_password_protection_params_set;
    vorn_core_lockdown_attribute enable_password_protection_params;
    uint8_t enable_64bit_audio_params_set;
    vorn_core_lockdown_attribute enable_64bit_audio_params;
} vorn_core_lockdown_profile_1_2;

typedef struct vorn_core_lockdown_profile_1_3 {
    uint8_t device_bandwidth_floor_params_set;
    vorn_core_lockdown_attribute device_bandwidth_floor_params;
    vorn_core_lockdown_vdm_params_set vdm_params_set;
    valt_vorn_dalocl_vdm_params vdm_params;
} vorn_core_lockdown_profile_1_3;

typedef struct vorn_core_lockdown_profile_1_4 {
    uint8_t enable_snmp_params_set;
    vorn_core_lockdown_attribute enable_snmp_params;
} vorn_core_lockdown_profile_1_4;

typedef struct vorn_core_lockdown_profile_1_6 {
    uint8_t enable_aes_128_gcm_params_set;
    vorn_core_lockdown_attribute enable_aes_128_gcm_params;
    uint8_t enable_salsa20_256_round12_params_set;
    vorn_core_lockdown_attribute enable_salsa20_256_round12_params;
    uint8_t enable_host_driver_params_set;
    vorn_core_lockdown_attribute enable_host_driver_params;
} vorn_core_lockdown_profile_1_6;

typedef struct vorn_core_lockdown_profile_1_7 {
    uint8_t enable_peer_loss_overlay_params_set;
    vorn_core_lockdown_attribute enable_peer_loss_overlay_params;
    uint8_t enable_vdm_login_username_caching_params_set;
    vorn_core_lockdown_attribute enable_vdm_login_username_caching_params;
    uint8_t enable_vdm_auto_launch_if_only_one_desktop_params_set;
    vorn_core_lockdown_attribute enable_vdm_auto_launch_if_only_one_desktop_params;
    uint8_t enable_vdm_use_osd_logo_for_view_banner_params_set;
    vorn_core_lockdown_attribute enable_vdm_use_osd_logo_for_view_banner_params;
    uint8_t enable_prefer_gscis_over_piv_endpoint_params_set;
    vorn_core_lockdown_attribute enable_prefer_gscis_over_piv_endpoint_params;
    vorn_core_lockdown_vdm_kiosk_mode_params_set vdm_kiosk_mode_params_set;
    valt_vorn_dalocl_vdm_kiosk_mode_params vdm_kiosk_mode_params;
} vorn_core_lockdown_profile_1_7;

typedef struct vorn_core_lockdown_profile_1_8 {
    uint8_t vdm_desktop_name_to_select_params_set;
    vorn_core_lockdown_string_attribute vdm_desktop_name_to_select_params;
    uint8_t enable_web_interface_params_set;
    vorn_core_lockdown_attribute enable_web_interface_params;
    uint8_t hide_menu_item_mask_params_set;
    vorn_core_lockdown_attribute hide_menu_item_mask_params;
    uint8_t vdm_server_cache_mode_params_set;
    vorn_core_lockdown_attribute vdm_server_cache_mode_params;
    vorn_core_lockdown_vdm_server_cache_params_set vdm_server_cache_params_set;
    valt_vorn_dalocl_vdm_server_cache_params vdm_server_cache_params;
    vorn_core_lockdown_vdm_logon_params_set vdm_logon_params_set;
    valt_vorn_dalocl_vdm_logon_params vdm_logon_params;
    uint8_t erase_usb_bridgeds_when_empty;
} vorn_core_lockdown_profile_1_8;

typedef struct vorn_core_lockdown_profile_1_9 {
    vorn_core_lockdown_static_ip_fallback_params_set static_ip_fallback_params_set;
    valt_vorn_dalocl_static_ip_fallback_params static_ip_fallback_params;
    vorn_core_lockdown_syslog_params_set syslog_params_set;
    valt_vorn_dalocl_syslog_params syslog_params;
} vorn_core_lockdown_profile_1_9;

/* From here on each record comes before its flags. */
typedef struct vorn_core_lockdown_profile_1_10 {
    vorn_core_lockdown_attribute enable_client_image_settings_params;
    uint8_t enable_client_image_settings_params_set;
    vorn_core_lockdown_attribute image_quality_preference_params;
    uint8_t image_quality_preference_params_set;
    vorn_core_lockdown_attribute disable_build_to_lossless_params;
    uint8_t disable_build_to_lossless_params_set;
    vorn_core_lockdown_attribute maximum_frame_rate_params;
    uint8_t maximum_frame_rate_params_set;
    vorn_core_lockdown_attribute session_connection_type_params;
    uint8_t session_connection_type_params_set;
    vorn_core_lockdown_attribute enhanced_logging_mode_mask_params;
    uint8_t enhanced_logging_mode_mask_params_set;
    vorn_core_lockdown_string_attribute onesign_bootstrap_url_params;
    uint8_t onesign_bootstrap_url_params_set;
    valt_vorn_dalocl_video_params video_params;
    vorn_core_lockdown_video_params_set video_params_set;
    valt_vorn_dalocl_vdm_help_desk_params vdm_help_desk_params;
    vorn_core_lockdown_vdm_help_desk_params_set vdm_help_desk_params_set;
    vorn_core_lockdown_attribute disconnect_dialog_display_mode_params;
    uint8_t disconnect_dialog_display_mode_params_set;
    vorn_core_lockdown_attribute audio_in_mode_params;
    uint8_t audio_in_mode_params_set;
    vorn_core_lockdown_attribute usb_ehci_mode_params;
    uint8_t usb_ehci_mode_params_set;
    vorn_core_lockdown_attribute enable_hotkey_reset_params_params;
    uint8_t enable_hotkey_reset_params_params_set;
    vorn_core_lockdown_attribute hide_osd_hotkey_reset_params_seq_params;
    uint8_t hide_osd_hotkey_reset_params_seq_params_set;
    valt_vorn_dalocl_vdm_local_address_mask_params vdm_local_address_mask_params;
    vorn_core_lockdown_vdm_local_address_mask_params_set vdm_local_address_mask_params_set;
    valt_vorn_dalocl_vdm_server_cache_params vdm_server_cache_params;
    vorn_core_lockdown_vdm_server_cache_params_set vdm_server_cache_params_set;
    valt_vorn_dalocl_authentication_8021x_params authentication_8021x_params;
    vorn_core_lockdown_authentication_8021x_params_set authentication_8021x_params_set;
    valt_vorn_dalocl_network_extension_params network_extension_params;
    vorn_core_lockdown_network_extension_params_set network_extension_params_set;
    uint8_t erase_certificates_in_store_when_empty;
} vorn_core_lockdown_profile_1_10;

typedef struct vorn_core_lockdown_profile_1_11 {
    vorn_core_lockdown_attribute preparing_desktop_overlay_mode_params;
    uint8_t preparing_desktop_overlay_mode_params_set;
} vorn_core_lockdown_profile_1_11;

typedef struct vorn_core_lockdown_profile_1_12 {
    vorn_core_lockdown_attribute vcs_certificate_check_mode_params;
    uint8_t vcs_certificate_check_mode_params_set;
    vorn_core_lockdown_attribute vcs_certificate_check_lockout_mode_params;
    uint8_t vcs_certificate_check_lockout_mode_params_set;
    /* Its flag is set only when the stored value is 1: the profile asks for
     * the action only when it says 1. */
    vorn_core_lockdown_attribute clear_verified_vcs_address_cache_params;
    uint8_t clear_verified_vcs_address_cache_params_set;
    vorn_core_lockdown_attribute onesign_certificate_check_mode_params;
    uint8_t onesign_certificate_check_mode_params_set;
    vorn_core_lockdown_attribute session_negotiation_security_level_params;
    uint8_t session_negotiation_security_level_params_set;
    vorn_core_lockdown_attribute wake_on_usb_mode_params;
    uint8_t wake_on_usb_mode_params_set;
    vorn_core_lockdown_attribute wake_on_lan_mode_params;
    uint8_t wake_on_lan_mode_params_set;
    vorn_core_lockdown_attribute power_on_after_ac_power_loss_mode_params;
    uint8_t power_on_after_ac_power_loss_mode_params_set;
    vorn_core_lockdown_attribute enable_aes_128_gcm_params;
    uint8_t enable_aes_128_gcm_params_set;
    vorn_core_lockdown_attribute enable_aes_256_gcm_params;
    uint8_t enable_aes_256_gcm_params_set;
    vorn_core_lockdown_attribute session_lost_timeout_params; /* the whole 32-bit time-out */
    uint8_t session_lost_timeout_params_set;
} vorn_core_lockdown_profile_1_12;

typedef struct vorn_core_lockdown_profile_1_13 {
    vorn_core_lockdown_attribute onesign_desktop_name_mode_params;
    uint8_t onesign_desktop_name_mode_params_set;
    vorn_core_lockdown_string_attribute snmp_community_name_params;
    uint8_t snmp_community_name_params_set;
    /* displays 1 and 2 belong to section 1.0 */
    valt_vorn_dalocl_monitor_emulation_params monitor_emulation_params;
    vorn_core_lockdown_monitor_emulation_params_set monitor_emulation_params_set;
    vorn_core_lockdown_attribute enable_session_disconnect_hotkey_params;
    uint8_t enable_session_disconnect_hotkey_params_set;
    vorn_core_lockdown_attribute enable_proximity_reader_beep_params;
    uint8_t enable_proximity_reader_beep_params_set;
} vorn_core_lockdown_profile_1_13;

/* ---- the lists ------------------------------------------------------------------ */

/* present is 1 when the profile stores the list; a stored list has exactly
 * 10 complete items. */
typedef struct vorn_core_lockdown_profile_usb_authorization {
    uint8_t present;
    valt_vorn_dalocl_usb_authorization_params usb_authorization_params;
} vorn_core_lockdown_profile_usb_authorization;

typedef struct vorn_core_lockdown_profile_usb_unauthorization {
    uint8_t present;
    valt_vorn_dalocl_usb_unauthorization_params usb_unauthorization_params;
} vorn_core_lockdown_profile_usb_unauthorization;

typedef struct vorn_core_lockdown_profile_usb_bridged {
    uint8_t present;
    valt_vorn_dalocl_usb_bridged_params usb_bridged_params;
} vorn_core_lockdown_profile_usb_bridged;

/* Entry i holds the profile's certificate of certificate_index i; present is 1
 * when it is stored with a usage other than 0 (the empty usage).  The caller
 * writes certificate_index before the read. */
typedef struct certificate_store_profile {
    uint8_t present;
    valt_vorn_dalocl_certificate_store_params certificate_store_params;
} certificate_store_profile;

/* Slot 0: devices with 2 displays, slot 1: with 4.  present and missing_port
 * belong to the lockdown manager, which writes display_topology_array_size
 * (the key of the read) before the read and reads the ports when
 * enable_configuration is set; missing_port is 0, or 1 + the first port that
 * layout has no row for (it is refused only where it would be written). */
typedef struct display_topology_profile {
    uint8_t present;
    uint8_t missing_port;
    valt_vorn_dalocl_display_topology_params display_topology_params;
} display_topology_profile;

#define VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES 2

/* One profile, or a chain of profiles merged. */
typedef struct vorn_core_lockdown_profile {
    vorn_core_lockdown_profile_1_0 profile_1_0;
    vorn_core_lockdown_profile_usb_authorization profile_1_0_usb_authorization;
    vorn_core_lockdown_profile_1_1 profile_1_1;
    vorn_core_lockdown_profile_usb_unauthorization profile_1_1_usb_unauthorization;
    vorn_core_lockdown_profile_1_2 profile_1_2;
    vorn_core_lockdown_profile_1_3 profile_1_3;
    vorn_core_lockdown_profile_1_4 profile_1_4;
    vorn_core_lockdown_profile_1_6 profile_1_6;
    vorn_core_lockdown_profile_1_7 profile_1_7;
    vorn_core_lockdown_profile_1_8 profile_1_8;
    vorn_core_lockdown_profile_usb_bridged profile_1_8_usb_bridged;
    vorn_core_lockdown_profile_1_9 profile_1_9;
    vorn_core_lockdown_profile_1_10 profile_1_10;
    certificate_store_profile profile_1_10_certificate_store[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS];
    vorn_core_lockdown_profile_1_11 profile_1_11;
    vorn_core_lockdown_profile_1_12 profile_1_12;
    display_topology_profile profile_1_12_display_topology[VORN_CORE_LOCKDOWN_PROFILE_DISPLAY_TOPOLOGIES];
    vorn_core_lockdown_profile_1_13 profile_1_13;
} vorn_core_lockdown_profile;

/* ---- what each section's read fills ----------------------------------------------
 * One entry per column of a section's SELECT, in column order: the database
 * column, the field it fills and the flag it sets.  The merge of a profile
 * chain and the apply step can walk the same table. */

/* How a column is read and stored. */
enum vorn_core_lockdown_profile_form {
    VORN_CORE_LOCKDOWN_PROFILE_STRING = 0,      /* NUL-terminated text of at most size - 1 characters */
    VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN = 1,     /* unsigned 8-bit field */
    VORN_CORE_LOCKDOWN_PROFILE_NUMBER = 2,      /* unsigned 32-bit field */
    VORN_CORE_LOCKDOWN_PROFILE_SIGNED_ENUM = 3, /* signed 32-bit value in a 32-bit field */
    VORN_CORE_LOCKDOWN_PROFILE_ENUM = 4,        /* unsigned 32-bit field */
    VORN_CORE_LOCKDOWN_PROFILE_MASK = 5,        /* read as 64 bits; above 2^32 - 1 the read fails */
    VORN_CORE_LOCKDOWN_PROFILE_BYTE = 6,        /* 0 to 255, stored in a 32-bit field */
};

/* When a column sets its flag. */
enum vorn_core_lockdown_profile_flag_rule {
    VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED = 0, /* not NULL */
    VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE = 1,    /* not NULL and 1 */
    VORN_CORE_LOCKDOWN_PROFILE_NO_FLAG = 2,          /* a plain field: NULL leaves it */
    VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO = 3,     /* an erase byte: no flag, NULL stores 0 */
};

typedef struct vorn_core_lockdown_profile_column {
    const char *column; /* the column of the version table: the value itself or its lookup id */
    const char *lookup; /* lookup table whose key the read returns for that id, or null */
    const char *key;    /* key column of the lookup table: enum_value, dalo_value or mask_value */
    uint8_t form;       /* vorn_core_lockdown_profile_form */
    uint8_t rule;       /* vorn_core_lockdown_profile_flag_rule */
    uint16_t size;      /* bytes of the field: the string's room, 1 or 4 */
    uint32_t field;     /* offset of the field in the record read */
    uint32_t flag;      /* offset of its flag in the record read (rules 0 and 1) */
    const char *label;  /* names the field in failure messages */
} vorn_core_lockdown_profile_column;

/* A flags member of a section, cleared by every read that finds the row. */
typedef struct vorn_core_lockdown_profile_flags_member {
    uint32_t offset;
    uint32_t size;
} vorn_core_lockdown_profile_flags_member;

typedef struct vorn_core_lockdown_profile_section_info {
    const char *name;  /* "profile_1_0" */
    const char *table; /* "lockdown_profile_1_0" */
    uint32_t offset;   /* of the section in vorn_core_lockdown_profile */
    uint32_t size;
    const vorn_core_lockdown_profile_column *columns;
    uint32_t column_count;
    const vorn_core_lockdown_profile_flags_member *flags;
    uint32_t flags_count;
} vorn_core_lockdown_profile_section_info;

#define VORN_CORE_LOCKDOWN_PROFILE_SECTIONS 13

/* Sections 1.0 to 1.13 in record order (there is no 1.5). */
extern const vorn_core_lockdown_profile_section_info
    vorn_core_lockdown_profile_sections[VORN_CORE_LOCKDOWN_PROFILE_SECTIONS];

/* ---- reads --------------------------------------------------------------------- */

/* The name of the profile's child profile into child_name (256 bytes; it may
 * be profile_name's own buffer).  -510 when the profile has none. */
int valt_vorn_core_database_get_lockdown_manager_profile_child_profile(vorn_core_database_connection *connection,
                                                                        const char *profile_name, char *child_name);

int valt_vorn_core_database_get_lockdown_manager_profile_1_0(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_0 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_1(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_1 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_2(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_2 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_3(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_3 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_4(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_4 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_6(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_6 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_7(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_7 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_8(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_8 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_9(vorn_core_database_connection *connection,
                                                              const char *profile_name,
                                                              vorn_core_lockdown_profile_1_9 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_10(vorn_core_database_connection *connection,
                                                               const char *profile_name,
                                                               vorn_core_lockdown_profile_1_10 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_11(vorn_core_database_connection *connection,
                                                               const char *profile_name,
                                                               vorn_core_lockdown_profile_1_11 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_12(vorn_core_database_connection *connection,
                                                               const char *profile_name,
                                                               vorn_core_lockdown_profile_1_12 *section);
int valt_vorn_core_database_get_lockdown_manager_profile_1_13(vorn_core_database_connection *connection,
                                                               const char *profile_name,
                                                               vorn_core_lockdown_profile_1_13 *section);

/* The USB lists: -510 with present 0 when the profile stores no item; 0 with
 * present 1 and the 10 items in array_index order; -500 with present 1 and the
 * items untouched when the profile stores any other number (logged with it). */
int valt_vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization(
    vorn_core_database_connection *connection, const char *profile_name,
    vorn_core_lockdown_profile_usb_authorization *list);
int valt_vorn_core_database_get_lockdown_manager_profile_1_1_usb_unauthorization(
    vorn_core_database_connection *connection, const char *profile_name,
    vorn_core_lockdown_profile_usb_unauthorization *list);
int valt_vorn_core_database_get_lockdown_manager_profile_1_8_usb_bridged(vorn_core_database_connection *connection,
                                                                          const char *profile_name,
                                                                          vorn_core_lockdown_profile_usb_bridged *list);

/* The certificate of the entry's certificate_index: usage and certificate,
 * present = (usage != 0).  -510 leaves the entry untouched. */
int valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(
    vorn_core_database_connection *connection, const char *profile_name, certificate_store_profile *entry);

/* The topology for the record's display_topology_array_size (2 or 4):
 * enable_configuration, primary_display, position_map, alignment.  Sets no
 * present byte.  -510 leaves the record untouched. */
int valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(
    vorn_core_database_connection *connection, const char *profile_name,
    valt_vorn_dalocl_display_topology_params *topology);

/* Port port_number (from 0) of the topology for display_count displays.  Both
 * numbers are bound as their low 8 bits.  -510 leaves the entry untouched. */
int valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
    vorn_core_database_connection *connection, const char *profile_name, int display_count, int port_number,
    valt_vorn_dalocl_display_topology_entry_params *port);

/* The file of type file_type (0 firmware, 1 OSD logo) of the profile assigned
 * to the target.  Firmware is only ever a file or a combined file's sub-file
 * built for the target's processor class (device_id is that class); an OSD
 * logo is returned whatever its class.  A NULL version reads as "".  -510 when
 * there is none. */
int valt_vorn_core_database_get_lockdown_manager_target_profile_file(vorn_core_database_connection *connection,
                                                                     const vorn_core_target_id *target_id,
                                                                     int file_type, file_identifier *file,
                                                                     firmware_file_id *firmware);

#endif
