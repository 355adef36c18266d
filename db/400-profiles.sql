-- Lockdown profiles: the settings a profile imposes, one table per interface version step, and its
-- lists (USB rules, certificates, display topology). The daemon only reads these rows; the web
-- front end writes them. A NULL column is a setting the profile leaves open (to its child
-- profile, or to the device). Enumerated settings are stored as ids of lookup table rows.
--
-- Stored texts are at most 255 characters (certificates 6142), numbers fit 32 unsigned bits,
-- bytes 0..255 and switches 0 or 1: the daemon reads nothing that would not fit its fields.
-- Device passwords (password_data, vdm_kiosk_mode_password, vdm_logon_password,
-- vdm_help_desk_password) are stored in clear: the lockdown manager sends them to the devices.

-- The lookup tables are the settings' (305-settings-lookups.sql), and one of the profiles' own:
-- whether a device is to clear its cache of verified connection server addresses (1: clear).
CALL create_enum_lookup('dalo_clear_verified_vcs_address_cache_mode', ARRAY[
  'clearVerifiedVcsAddressCacheModeKeep', 'clearVerifiedVcsAddressCacheModeClear']);

-- ---- version tables -----------------------------------------------------------------------------
-- One row per profile and step (the reads use the first row, so there is at most one).

-- Value domains of the columns.
CREATE DOMAIN profile_switch AS smallint CHECK (VALUE BETWEEN 0 AND 1);
CREATE DOMAIN profile_byte AS smallint CHECK (VALUE BETWEEN 0 AND 255);
CREATE DOMAIN profile_number AS bigint CHECK (VALUE BETWEEN 0 AND 4294967295);
CREATE DOMAIN profile_text AS varchar(255);

CREATE TABLE lockdown_profile_1_0 (
  lockdown_profile_1_0_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  "enum-keyboard_layout-dalo_keyboard_layout_type_id" integer REFERENCES dalo_keyboard_layout_type,
  "enum-lang-dalo_language_type_id" integer REFERENCES dalo_language_type,
  enable_slp_discovery profile_switch,
  enable_host_discovery profile_switch,
  vorn_address profile_text,
  enable_event_log_async profile_switch,
  enable_auto_reconnect profile_switch,
  dns_based_discovery_prefix profile_text,
  dns_based_discovery_delay profile_number,
  enable_dhcp profile_switch,
  bandwidth profile_number,
  password_data profile_text,
  enable_dvi1_monitor_emulation profile_switch,
  enable_dvi2_monitor_emulation profile_switch,
  session_lost_timeout profile_number,
  mtu_size profile_number,
  device_bandwidth_target profile_number,
  ntp_hostname profile_text,
  ntp_port profile_number,
  ntp_query_interval profile_number,
  enable_dst profile_switch,
  "enum-time_zone_offset-dalo_time_zone_offset_type_id" integer REFERENCES dalo_time_zone_offset_type,
  osd_screensaver_timeout profile_number,
  keyboard_repeat_delay profile_number,
  keyboard_repeat_rate profile_number,
  mouse_pointer_scale profile_number,
  "enum-client_power_button-dalo_client_power_button_func_type_id" integer
    REFERENCES dalo_client_power_button_func_type,
  enable_audio profile_switch,
  minimum_image_quality profile_number,
  maximum_initial_image_quality profile_number,
  enable_dalo_diagnostic_log profile_switch,
  "enum-mode-dalo_event_log_filter_mode_type_id" integer REFERENCES dalo_event_log_filter_mode_type,
  vorn_heartbeat_enable profile_switch,
  vorn_heartbeat_interval profile_number,
  enable_dns_srv_discovery profile_switch,
  dns_srv_discovery_delay profile_number,
  erase_usb_authorizations_when_empty profile_switch
);

CREATE TABLE lockdown_profile_1_1 (
  lockdown_profile_1_1_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  "enum-type-dalo_session_type_id" integer REFERENCES dalo_session_type,
  snmp_nms_address profile_text,
  enable_snmp_cold_start_trap profile_switch,
  enable_snmp_v1_traps profile_switch,
  enable_snmp_v2c_traps profile_switch,
  enable_snmp_v3_traps profile_switch,
  erase_usb_unauthorizations_when_empty profile_switch
);

CREATE TABLE lockdown_profile_1_2 (
  lockdown_profile_1_2_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_64bit_audio profile_byte,
  enable_password_protection profile_byte
);

CREATE TABLE lockdown_profile_1_3 (
  lockdown_profile_1_3_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  device_bandwidth_floor profile_number,
  vdm_server_address profile_text,
  vdm_server_port profile_number,
  enable_vdm_ssl profile_switch,
  enable_vdm_auto_connect profile_switch
);

CREATE TABLE lockdown_profile_1_4 (
  lockdown_profile_1_4_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_snmp profile_byte
);

CREATE TABLE lockdown_profile_1_6 (
  lockdown_profile_1_6_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_host_driver profile_byte,
  enable_aes_128_gcm profile_byte,
  enable_salsa20_256_round12 profile_byte
);

CREATE TABLE lockdown_profile_1_7 (
  lockdown_profile_1_7_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_peer_loss_overlay profile_byte,
  enable_vdm_login_username_caching profile_byte,
  enable_vdm_auto_launch_if_only_one_desktop profile_byte,
  enable_vdm_use_osd_logo_for_view_banner profile_byte,
  enable_prefer_gscis_over_piv_endpoint profile_byte,
  enable_vdm_kiosk_mode profile_switch,
  enable_vdm_kiosk_mode_custom_username_form profile_switch,
  vdm_kiosk_mode_custom_username profile_text,
  vdm_kiosk_mode_password profile_text
);

CREATE TABLE lockdown_profile_1_8 (
  lockdown_profile_1_8_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  vdm_desktop_name_to_select profile_text,
  enable_web_interface profile_byte,
  hide_menu_item_mask bigint
    CONSTRAINT lockdown_profile_1_8_hide_menu_item_mask_range CHECK (hide_menu_item_mask BETWEEN 0 AND 4294967295),
  dalo_vdm_server_cache_mode_type_id integer REFERENCES dalo_vdm_server_cache_mode_type,
  vdm_server_cache_entry_0 profile_text,
  vdm_server_cache_entry_1 profile_text,
  vdm_server_cache_entry_2 profile_text,
  vdm_server_cache_entry_3 profile_text,
  vdm_server_cache_entry_4 profile_text,
  dalo_vdm_logon_mode_type_id integer REFERENCES dalo_vdm_logon_mode_type,
  vdm_logon_username profile_text,
  vdm_logon_password profile_text,
  vdm_logon_domain_name profile_text,
  erase_usb_bridgeds_when_empty profile_switch
);

CREATE TABLE lockdown_profile_1_9 (
  lockdown_profile_1_9_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_fallback profile_switch,
  fallback_ip_address profile_text,
  fallback_subnet_mask profile_text,
  fallback_gateway profile_text,
  fallback_timeout profile_number,
  syslog_hostname profile_text,
  syslog_port profile_number,
  syslog_facility profile_number
);

CREATE TABLE lockdown_profile_1_10 (
  lockdown_profile_1_10_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  dalo_session_connection_type_type_id integer REFERENCES dalo_session_connection_type_type,
  dalo_vdm_help_desk_mode_type_id integer REFERENCES dalo_vdm_help_desk_mode_type,
  image_quality_preference profile_number,
  disable_build_to_lossless profile_byte,
  enable_client_image_settings profile_byte,
  maximum_frame_rate profile_number,
  -- the id of a dalo_enhanced_logging_mode_mask row
  enhanced_logging_mode_mask integer REFERENCES dalo_enhanced_logging_mode_mask,
  onesign_bootstrap_url profile_text,
  vdm_help_desk_server_uri profile_text,
  vdm_help_desk_username profile_text,
  vdm_help_desk_password profile_text,
  vdm_help_desk_domain_name profile_text,
  vdm_help_desk_desktop_pool_name profile_text,
  vdm_help_desk_link_text profile_text,
  minimum_image_quality profile_number,
  maximum_initial_image_quality profile_number,
  dalo_disconnect_dialog_display_mode_type_id integer REFERENCES dalo_disconnect_dialog_display_mode_type,
  enable_audio_line_in profile_byte,
  enable_usb_ehci profile_byte,
  enable_hotkey_reset_params profile_byte,
  hide_osd_hotkey_reset_params_seq profile_byte,
  vdm_server_base_address profile_text,
  vdm_server_local_address_mask profile_text,
  vdm_server_cache_entry_5 profile_text,
  vdm_server_cache_entry_6 profile_text,
  vdm_server_cache_entry_7 profile_text,
  vdm_server_cache_entry_8 profile_text,
  vdm_server_cache_entry_9 profile_text,
  vdm_server_cache_entry_10 profile_text,
  vdm_server_cache_entry_11 profile_text,
  vdm_server_cache_entry_12 profile_text,
  vdm_server_cache_entry_13 profile_text,
  vdm_server_cache_entry_14 profile_text,
  vdm_server_cache_entry_15 profile_text,
  vdm_server_cache_entry_16 profile_text,
  vdm_server_cache_entry_17 profile_text,
  vdm_server_cache_entry_18 profile_text,
  vdm_server_cache_entry_19 profile_text,
  vdm_server_cache_entry_20 profile_text,
  vdm_server_cache_entry_21 profile_text,
  vdm_server_cache_entry_22 profile_text,
  vdm_server_cache_entry_23 profile_text,
  vdm_server_cache_entry_24 profile_text,
  enable_8021x_authentication profile_byte,
  "8021x_authentication_identity" profile_text,
  erase_certificates_in_store_when_empty profile_switch,
  enable_ipv6 profile_switch,
  ipv6_domain_name profile_text,
  enable_dhcpv6 profile_switch,
  enable_slaac profile_switch,
  ipv6_gateway_address profile_text,
  ipv6_gateway_address_prefix_length profile_number,
  ipv6_primary_dns_address profile_text,
  ipv6_primary_dns_address_prefix_length profile_number,
  ipv6_secondary_dns_address profile_text,
  ipv6_secondary_dns_address_prefix_length profile_number
);

CREATE TABLE lockdown_profile_1_11 (
  lockdown_profile_1_11_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  enable_preparing_desktop_overlay_mode profile_byte
);

CREATE TABLE lockdown_profile_1_12 (
  lockdown_profile_1_12_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  dalo_vcs_certificate_check_mode_id integer REFERENCES dalo_vcs_certificate_check_mode,
  dalo_vcs_certificate_check_lockout_mode_id integer REFERENCES dalo_vcs_certificate_check_lockout_mode,
  dalo_clear_verified_vcs_address_cache_mode_id integer REFERENCES dalo_clear_verified_vcs_address_cache_mode,
  dalo_onesign_certificate_check_mode_id integer REFERENCES dalo_onesign_certificate_check_mode,
  dalo_session_negotiation_security_level_id integer REFERENCES dalo_session_negotiation_security_level,
  dalo_wake_on_usb_mode_id integer REFERENCES dalo_wake_on_usb_mode,
  dalo_wake_on_lan_mode_id integer REFERENCES dalo_wake_on_lan_mode,
  dalo_power_on_after_ac_power_loss_mode_id integer REFERENCES dalo_power_on_after_ac_power_loss_mode,
  enable_aes_128_gcm profile_byte,
  enable_aes_256_gcm profile_byte,
  -- seconds, read whole (not as a byte)
  session_lost_timeout_ret profile_number
);

CREATE TABLE lockdown_profile_1_13 (
  lockdown_profile_1_13_id serial PRIMARY KEY,
  lockdown_profile_id integer NOT NULL UNIQUE REFERENCES lockdown_profiles ON DELETE CASCADE,
  dalo_onesign_desktop_name_mode_id integer REFERENCES dalo_onesign_desktop_name_mode,
  snmp_community_name profile_text,
  enable_dvi3_monitor_emulation profile_switch,
  enable_dvi4_monitor_emulation profile_switch,
  enable_session_disconnect_hotkey profile_byte,
  enable_proximity_reader_beep profile_byte
);

-- ---- lists ----------------------------------------------------------------------------------------
-- A USB list is read whole: a profile that stores one stores exactly 10 items (array_index 0..9);
-- any other count fails the read of the profile.

-- The authorization and unauthorization lists have the same columns, each with lookups of its own.
DO $$
DECLARE
  list record;
BEGIN
  FOR list IN SELECT * FROM (VALUES ('authorization', 'lockdown_profile_1_0'),
                                    ('unauthorization', 'lockdown_profile_1_1')) AS l (kind, parent) LOOP
    EXECUTE format($ddl$
      CREATE TABLE %1$I (
        %2$I serial PRIMARY KEY,
        %3$I integer NOT NULL REFERENCES %4$I ON DELETE CASCADE,
        array_index integer NOT NULL CHECK (array_index >= 0),
        "enum-any_specifier-any_specifier_type_id" integer NOT NULL REFERENCES %5$I,
        "enum-class_id_specifier-class_id_specifier_type_id" integer NOT NULL REFERENCES %6$I,
        vendor_id profile_number NOT NULL,
        product_id profile_number NOT NULL,
        device_class profile_number NOT NULL,
        sub_class profile_number NOT NULL,
        protocol profile_number NOT NULL,
        UNIQUE (%3$I, array_index)
      ) $ddl$,
      'lockdown_profile_usb_' || list.kind, 'lockdown_profile_usb_' || list.kind || '_id',
      list.parent || '_id', list.parent,
      'dalo_usb_' || list.kind || '_any_specifier_type', 'dalo_usb_' || list.kind || '_class_id_specifier_type');
  END LOOP;
END $$;

CREATE TABLE lockdown_profile_usb_bridged (
  lockdown_profile_usb_bridged_id serial PRIMARY KEY,
  lockdown_profile_1_8_id integer NOT NULL REFERENCES lockdown_profile_1_8 ON DELETE CASCADE,
  array_index integer NOT NULL CHECK (array_index >= 0),
  dalo_usb_bridged_specifier_type_id integer NOT NULL REFERENCES dalo_usb_bridged_specifier_type,
  vendor_id profile_number NOT NULL,
  product_id profile_number NOT NULL,
  UNIQUE (lockdown_profile_1_8_id, array_index)
);

CREATE TABLE lockdown_profile_certificate_store (
  lockdown_profile_certificate_store_id serial PRIMARY KEY,
  lockdown_profile_1_10_id integer NOT NULL REFERENCES lockdown_profile_1_10 ON DELETE CASCADE,
  certificate_index integer NOT NULL CHECK (certificate_index BETWEEN 0 AND 15),
  dalo_certificate_store_usage_type_id integer NOT NULL REFERENCES dalo_certificate_store_usage_type,
  certificate varchar(6142) NOT NULL,
  UNIQUE (lockdown_profile_1_10_id, certificate_index)
);

-- One topology per display count.
CREATE TABLE lockdown_profile_display_topology (
  lockdown_profile_display_topology_id serial PRIMARY KEY,
  lockdown_profile_1_12_id integer NOT NULL REFERENCES lockdown_profile_1_12 ON DELETE CASCADE,
  target_display_type_id integer NOT NULL REFERENCES target_display_type,
  enable_configuration profile_switch,
  primary_port_number profile_number,
  dalo_display_topology_layout_id integer REFERENCES dalo_display_topology_layout,
  dalo_display_topology_alignment_id integer REFERENCES dalo_display_topology_alignment,
  UNIQUE (lockdown_profile_1_12_id, target_display_type_id)
);

CREATE TABLE lockdown_profile_display_port (
  lockdown_profile_display_port_id serial PRIMARY KEY,
  lockdown_profile_display_topology_id integer NOT NULL
    REFERENCES lockdown_profile_display_topology ON DELETE CASCADE,
  port_number smallint NOT NULL CHECK (port_number BETWEEN 0 AND 3),
  use_native_resolution profile_switch,
  resolution_width profile_number,
  resolution_height profile_number,
  dalo_display_port_rotation_id integer REFERENCES dalo_display_port_rotation,
  dalo_display_port_position_id integer REFERENCES dalo_display_port_position,
  UNIQUE (lockdown_profile_display_topology_id, port_number)
);
