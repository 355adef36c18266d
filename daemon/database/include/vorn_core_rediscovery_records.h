/* The settings records of a rediscovery: what one interface version step adds to one kind of
 * target (common: every target; client: type 0; host: type 1), as the rediscovery manager reads it
 * from the device and hands it to the settings store, which writes each record as one row of its
 * table target_<kind>_<major>_<minor> and the lists it holds as list rows under that row.
 *
 * Each record is a plain sequence of the library's API records, in this order.  A secondary
 * attribute member (valt_vorn_dalocl_secondary_attrib_params, or the string form) carries the name
 * of the attribute it was asked for; the store keeps only its value.  Steps 1.0 to 1.4 and 1.6 to
 * 1.13 have records; 1.5 adds nothing.
 *
 * Records are large (the 1.10 common one holds 16 certificate slots of 6 KiB) and belong to the
 * step that fills them: allocate, zero-fill, fill, store, free.  Zero-filling matters: the USB rule
 * lists are always stored as all ten entries, and the entries a device does not report must read
 * as unused rather than as whatever the memory held before. */
#ifndef VORN_CORE_REDISCOVERY_RECORDS_H
#define VORN_CORE_REDISCOVERY_RECORDS_H

#include "valt_vorn_dalocl.h"

typedef valt_vorn_dalocl_secondary_attrib_params vorn_core_rediscovery_attrib;
typedef valt_vorn_dalocl_secondary_string_attrib_params vorn_core_rediscovery_string_attrib;

/* ---- version 1.0 ------------------------------------------------------------------------------ */

typedef struct dalo_1_0_common {
    valt_vorn_dalocl_identity_params identity_params;
    valt_vorn_dalocl_operation_params operation_params;
    /* bandwidth in kbit/s: the device's own figure times 1000 below interface version 1.5, else
     * the attribute "deviceBandwidthLimitKbps" */
    valt_vorn_dalocl_network_params network_params;
    vorn_core_rediscovery_attrib session_lost_timeout_params;    /* "sessionLostTimeout" */
    vorn_core_rediscovery_attrib mtu_size_params;                /* "mtuSize" */
    vorn_core_rediscovery_attrib device_bandwidth_target_params; /* "deviceBandwidthTargetKbps" (kbit/s) */
    valt_vorn_dalocl_dns_srv_discovery_params dns_srv_discovery_params;
    valt_vorn_dalocl_ntp_params ntp_params;
    valt_vorn_dalocl_dalo_protocol_version_params dalo_protocol_version_params;
    valt_vorn_dalocl_provisioned_identity_params provisioned_identity_params;
    valt_vorn_dalocl_firmware_part_number_params firmware_part_number_params;
    valt_vorn_dalocl_bootloader_identity_params bootloader_identity_params;
    valt_vorn_dalocl_capability_params capability_params;
    valt_vorn_dalocl_peer_params peer_params;
    valt_vorn_dalocl_audio_params audio_params;
    valt_vorn_dalocl_dalo_diagnostics_params dalo_diagnostics_params;
    valt_vorn_dalocl_event_log_filter_mode_params event_log_filter_mode_params;
    valt_vorn_dalocl_vorn_heartbeat_params vorn_heartbeat_params;
} dalo_1_0_common;

typedef struct dalo_1_0_client {
    valt_vorn_dalocl_osd_screensaver_params osd_screensaver_params;
    valt_vorn_dalocl_osd_peripherals_params osd_peripherals_params;
    valt_vorn_dalocl_inventory_params inventory_params; /* also list rows */
    valt_vorn_dalocl_client_power_button_function_params client_power_button_function_params;
    valt_vorn_dalocl_video_params video_params;
    valt_vorn_dalocl_usb_authorization_params usb_authorization_params; /* list rows only */
} dalo_1_0_client;

typedef struct dalo_1_0_host {
    valt_vorn_dalocl_host_identity_params host_identity_params;
    valt_vorn_dalocl_monitor_emulation_params monitor_emulation_params; /* DVI 1 and 2 stored here */
    valt_vorn_dalocl_host_processor_power_status_params host_processor_power_status_params;
} dalo_1_0_host;

/* ---- versions 1.1 to 1.4 ---------------------------------------------------------------------- */

typedef struct dalo_1_1_common {
    valt_vorn_dalocl_label_params label_params;
    valt_vorn_dalocl_snmp_trap_params snmp_trap_params;
} dalo_1_1_common;

typedef struct dalo_1_1_client {
    valt_vorn_dalocl_session_type_params session_type_params;
    valt_vorn_dalocl_usb_unauthorization_params usb_unauthorization_params; /* list rows only */
} dalo_1_1_client;

typedef struct dalo_1_2_common {
    vorn_core_rediscovery_attrib enable_password_protection_params; /* "enablePasswordProtection" */
} dalo_1_2_common;

typedef struct dalo_1_2_host {
    vorn_core_rediscovery_attrib enable_64bit_audio; /* "enable64bitAudio" */
} dalo_1_2_host;

typedef struct dalo_1_3_common {
    vorn_core_rediscovery_attrib device_bandwidth_floor_params; /* "deviceBandwidthFloorKbps" (kbit/s) */
} dalo_1_3_common;

typedef struct dalo_1_3_client {
    valt_vorn_dalocl_vdm_params vdm_params;
} dalo_1_3_client;

typedef struct dalo_1_4_common {
    vorn_core_rediscovery_attrib enable_snmp_params; /* "enableSnmp" */
} dalo_1_4_common;

/* ---- versions 1.6 to 1.9 ---------------------------------------------------------------------- */

typedef struct dalo_1_6_common {
    vorn_core_rediscovery_attrib version_revision_params;           /* "versionRevision" */
    vorn_core_rediscovery_attrib enable_aes_128_gcm_params;         /* "enableAes128Gcm" */
    vorn_core_rediscovery_attrib enable_salsa20_256_round12_params; /* "enableSalsa20_256Round12" */
} dalo_1_6_common;

typedef struct dalo_1_6_host {
    vorn_core_rediscovery_attrib enable_host_driver_params; /* "enableHostDriver" */
} dalo_1_6_host;

/* The six attribute values are stored as switches: their low-order byte. */
typedef struct dalo_1_7_client {
    vorn_core_rediscovery_attrib enable_peer_loss_overlay_params;                   /* "enablePeerLossOverlay" */
    vorn_core_rediscovery_attrib enable_vdm_login_username_caching_params;          /* "enableVdmLoginUsernameCaching" */
    vorn_core_rediscovery_attrib enable_vdm_auto_launch_if_only_one_desktop_params; /* "enableVdmAutoLaunchIfOnlyOneDesktop" */
    vorn_core_rediscovery_attrib enable_vdm_use_osd_logo_for_view_banner_params;    /* "enableVdmUseOsdLogoForViewBanner" */
    vorn_core_rediscovery_attrib client_supports_remote_power_off_params;           /* "clientSupportsRemotePowerOff" */
    vorn_core_rediscovery_attrib enable_prefer_gscis_over_piv_endpoint_params;      /* "enablePreferGSCISOverPIVEndpoint" */
    valt_vorn_dalocl_vdm_kiosk_mode_params vdm_kiosk_mode_params;
} dalo_1_7_client;

typedef struct dalo_1_8_common {
    vorn_core_rediscovery_attrib enable_web_interface_params; /* "enableWebInterface" */
} dalo_1_8_common;

typedef struct dalo_1_8_client {
    vorn_core_rediscovery_string_attrib vdm_desktop_name_to_select_params; /* "vdmDesktopNameToSelect" */
    vorn_core_rediscovery_attrib hide_menu_item_mask_params;               /* "hideMenuItemMask" */
    vorn_core_rediscovery_attrib vdm_server_cache_mode_type_params;        /* "vdmServerCacheMode" */
    valt_vorn_dalocl_vdm_server_cache_params vdm_server_cache_params;     /* entries 0 to 4 stored here */
    valt_vorn_dalocl_vdm_logon_params vdm_logon_params;
    valt_vorn_dalocl_usb_bridged_params usb_bridged_params; /* list rows only */
} dalo_1_8_client;

typedef struct dalo_1_9_common {
    vorn_core_rediscovery_string_attrib firmware_part_number_name_params; /* "firmwarePartNumberName" */
    valt_vorn_dalocl_static_ip_fallback_params static_ip_fallback_params;
    valt_vorn_dalocl_syslog_params syslog_params;
} dalo_1_9_common;

/* ---- version 1.10 ----------------------------------------------------------------------------- */

typedef struct dalo_1_10_common {
    vorn_core_rediscovery_attrib image_quality_preference_params;   /* "imageQualityPreference" */
    vorn_core_rediscovery_attrib disable_build_to_lossless_params;  /* "disableBuildToLossless" */
    vorn_core_rediscovery_attrib maximum_frame_rate_params;         /* "maximumFrameRate" */
    vorn_core_rediscovery_attrib session_connection_type_params;    /* "sessionConnectionType"; hosts: 6 or 0 */
    vorn_core_rediscovery_attrib enhanced_logging_mode_mask_params; /* "enhancedLoggingModeMask" */
    /* slot i asked with certificate_index i; one list row each */
    valt_vorn_dalocl_certificate_store_params certificate_store_params[VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS];
    valt_vorn_dalocl_authentication_8021x_params authentication_8021x_params;
    valt_vorn_dalocl_network_extension_params network_extension_params;
    valt_vorn_dalocl_dhcp_option_value_params dhcp_option_value_params; /* option 43; a list row when found */
} dalo_1_10_common;

typedef struct dalo_1_10_client {
    vorn_core_rediscovery_string_attrib onesign_bootstrap_url_params; /* "onesignBootstrapUrl" */
    valt_vorn_dalocl_vdm_help_desk_params vdm_help_desk_params;
    vorn_core_rediscovery_attrib disconnect_dialog_display_mode_params;   /* "disconnectDialogDisplayMode" */
    vorn_core_rediscovery_attrib usb_ehci_mode_params;                    /* "usbEhciMode" */
    vorn_core_rediscovery_attrib enable_hotkey_reset_params_params;       /* "enableHotkeyResetParams" */
    vorn_core_rediscovery_attrib hide_osd_hotkey_reset_params_seq_params; /* "hideOsdHotkeyResetParamsSeq" */
    valt_vorn_dalocl_vdm_server_cache_params vdm_server_cache_params;    /* entries 5 to 24 stored here */
} dalo_1_10_client;

typedef struct dalo_1_10_host {
    vorn_core_rediscovery_attrib enable_client_image_settings_params; /* "enableClientImageSettings" */
    valt_vorn_dalocl_video_params video_params;                       /* the two quality bounds stored */
    vorn_core_rediscovery_attrib audio_in_mode_params;                /* "audioInMode" */
} dalo_1_10_host;

/* ---- versions 1.11 to 1.13 -------------------------------------------------------------------- */

typedef struct dalo_1_11_client {
    vorn_core_rediscovery_attrib preparing_desktop_overlay_mode_params; /* "preparingDesktopOverlayMode" */
} dalo_1_11_client;

typedef struct dalo_1_12_common {
    vorn_core_rediscovery_attrib enable_aes_128_gcm_params;                 /* "enableAes128Gcm" */
    vorn_core_rediscovery_attrib enable_aes_256_gcm_params;                 /* "enableAes256Gcm" */
    vorn_core_rediscovery_attrib memory_size_mb_params;                     /* "memorySizeMB" */
    vorn_core_rediscovery_attrib session_negotiation_security_level_params; /* "sessionNegotiationSecurityLevel" */
    vorn_core_rediscovery_attrib session_lost_timeout_params;               /* "sessionLostTimeout" */
} dalo_1_12_common;

typedef struct dalo_1_12_client {
    vorn_core_rediscovery_attrib vcs_certificate_check_mode;         /* "vcsCertificateCheckMode" */
    vorn_core_rediscovery_attrib vcs_certificate_check_lockout_mode; /* "vcsCertificateCheckLockoutMode" */
    valt_vorn_dalocl_display_topology_params display_topology_params; /* list rows: topology and ports */
    vorn_core_rediscovery_attrib onesign_certificate_check_mode_params;    /* "onesignCertificateCheckMode" */
    vorn_core_rediscovery_attrib wake_on_usb_mode_params;                  /* "wakeOnUsbMode" */
    vorn_core_rediscovery_attrib wake_on_lan_mode_params;                  /* "wakeOnLanMode" */
    vorn_core_rediscovery_attrib power_on_after_ac_power_loss_mode_params; /* "powerOnAfterAcPowerLossMode" */
} dalo_1_12_client;

typedef struct dalo_1_13_common {
    vorn_core_rediscovery_string_attrib snmp_community_name_params; /* "snmpCommunityName" */
} dalo_1_13_common;

typedef struct dalo_1_13_client {
    vorn_core_rediscovery_attrib onesign_desktop_name_mode_params;        /* "onesignDesktopNameMode" */
    vorn_core_rediscovery_attrib enable_session_disconnect_hotkey_params; /* "sessionDisconnectHotkeyMode" */
    vorn_core_rediscovery_attrib enable_proximity_reader_beep_params;     /* "onesignProxBeepMode" */
} dalo_1_13_client;

typedef struct dalo_1_13_host {
    valt_vorn_dalocl_monitor_emulation_params monitor_emulation_params; /* DVI 3 and 4 stored here */
} dalo_1_13_host;

/* Every record, as X(kind, version): X(common, 1_0) names dalo_1_0_common and the table
 * target_common_1_0.  In version order, the common record of a step before its client and host
 * records: the order in which a rediscovery writes them. */
#define VORN_CORE_REDISCOVERY_RECORD_LIST(X) \
    X(common, 1_0)                           \
    X(client, 1_0)                           \
    X(host, 1_0)                             \
    X(common, 1_1)                           \
    X(client, 1_1)                           \
    X(common, 1_2)                           \
    X(host, 1_2)                             \
    X(common, 1_3)                           \
    X(client, 1_3)                           \
    X(common, 1_4)                           \
    X(common, 1_6)                           \
    X(host, 1_6)                             \
    X(client, 1_7)                           \
    X(common, 1_8)                           \
    X(client, 1_8)                           \
    X(common, 1_9)                           \
    X(common, 1_10)                          \
    X(client, 1_10)                          \
    X(host, 1_10)                            \
    X(client, 1_11)                          \
    X(common, 1_12)                          \
    X(client, 1_12)                          \
    X(common, 1_13)                          \
    X(client, 1_13)                          \
    X(host, 1_13)

#endif
