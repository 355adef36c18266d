-- The target settings store: one table per interface version step and target kind
-- (target_<kind>_<major>_<minor>, one row per target), the list tables under them, and the
-- finders that lead a list row to its parent row. Rows are written by the rediscovery inside one
-- transaction per target, after delete_target_info removed the target's previous ones.
--
-- Column kinds of the column lists below ("<name> <kind> [<lookup table>]"):
--   S switch or byte (0..255)        N unsigned 32-bit number      I signed 32-bit number
--   T text of up to 255 characters   M MAC address text (17)       C certificate text (6142)
--   B DHCP option bytes (2048)       L id of a row of the lookup table named after it, NULL when
--                                      the device reported a value the table does not list

-- Adds the columns that the table does not have yet, in the order given.
CREATE PROCEDURE add_settings_columns(table_name text, columns text[])
  LANGUAGE plpgsql
  AS $$
DECLARE
  spec text;
  part text[];
  type_text text;
BEGIN
  FOREACH spec IN ARRAY columns LOOP
    part := regexp_split_to_array(spec, ' ');
    CONTINUE WHEN EXISTS (SELECT 1 FROM pg_attribute
                           WHERE attrelid = table_name::regclass AND attname = part[1] AND NOT attisdropped);
    type_text := CASE part[2]
      WHEN 'S' THEN format('smallint CHECK (%I BETWEEN 0 AND 255)', part[1])
      WHEN 'N' THEN format('bigint CHECK (%I BETWEEN 0 AND 4294967295)', part[1])
      WHEN 'I' THEN 'integer'
      WHEN 'T' THEN 'varchar(255)'
      WHEN 'M' THEN 'varchar(17)'
      WHEN 'C' THEN 'varchar(6142)'
      WHEN 'B' THEN format('bytea CHECK (octet_length(%I) <= 2048)', part[1])
      WHEN 'L' THEN format('integer REFERENCES %I', part[3])
    END;
    IF type_text IS NULL THEN
      RAISE EXCEPTION 'column % of %: unknown kind', part[1], table_name;
    END IF;
    EXECUTE format('ALTER TABLE %I ADD COLUMN %I %s', table_name, part[1], type_text);
  END LOOP;
END $$;

-- A table with its own id <table>_id and the id of its parent row: for a version table the
-- target (target_id, one row per target), for a list table a version row (<parent>_id).
CREATE PROCEDURE create_settings_table(table_name text, parent_table text, one_per_parent boolean,
                                       columns text[])
  LANGUAGE plpgsql
  AS $$
DECLARE
  parent_column text := CASE WHEN parent_table = 'targets' THEN 'target_id' ELSE parent_table || '_id' END;
BEGIN
  EXECUTE format('CREATE TABLE %I (%I serial PRIMARY KEY, %I integer NOT NULL REFERENCES %I ON DELETE CASCADE)',
                 table_name, table_name || '_id', parent_column, parent_table);
  IF one_per_parent THEN
    EXECUTE format('ALTER TABLE %I ADD UNIQUE (%I)', table_name, parent_column);
  ELSE
    EXECUTE format('CREATE INDEX %I ON %I (%I)', table_name || '_parent', table_name, parent_column);
  END IF;
  CALL add_settings_columns(table_name, columns);
END $$;

-- ---- version rows ------------------------------------------------------------------------------

-- The table exists already with the columns that other operations read.
CALL add_settings_columns('target_common_1_0', ARRAY[
  'enum-audio_supported-dalo_audio_supported_type_id L dalo_audio_supported_type',
  'enum-device_type-dalo_device_type_type_id L dalo_device_type_type',
  'enum-lang-dalo_language_type_id L dalo_language_type',
  'enum-keyboard_layout-dalo_keyboard_layout_type_id L dalo_keyboard_layout_type',
  'enable_slp_discovery S', 'enable_host_discovery S', 'vorn_address T', 'enable_event_log_async S',
  'enable_auto_reconnect S', 'dns_based_discovery_prefix T', 'dns_based_discovery_delay N',
  'enable_dhcp S', 'ip_address T', 'subnet_mask T', 'gateway T', 'primary_dns T', 'secondary_dns T',
  'vlan_tag N', 'bandwidth N', 'session_lost_timeout N', 'mtu_size N', 'device_bandwidth_target N',
  'enable_dns_srv_discovery S',
  'enum-time_zone_offset-dalo_time_zone_offset_type_id L dalo_time_zone_offset_type',
  'ntp_hostname T', 'ntp_port N', 'ntp_query_interval N', 'enable_dst S', 'dns_srv_discovery_delay N',
  'peer_address T', 'peer_mac_address M', 'enable_audio S', 'enable_dalo_diagnostic_log S',
  'enum-mode-dalo_event_log_filter_mode_type_id L dalo_event_log_filter_mode_type',
  'vorn_heartbeat_enable S', 'vorn_heartbeat_interval N', 'unique_id_string T', 'protocol_version T',
  'mac_address M', 'serial_string T', 'version_string T', 'firmware_version T', 'firmware_build_id T',
  'firmware_build_date T', 'firmware_build_time T', 'tamsu_processor_rev T', 'firmware_part_number T',
  'bootloader_version T', 'bootloader_build_id T', 'bootloader_build_date T', 'bootloader_build_time T',
  'num_monitors_supported N', 'usb_11_supported S', 'usb_20_supported S']);

CALL create_settings_table('target_client_1_0', 'targets', true, ARRAY[
  'enum-client_power_button-dalo_client_power_button_func_type_id L dalo_client_power_button_func_type',
  'usb_device_attached_array_size N', 'monitor_attached_array_size N', 'enable_local_cursor S',
  'minimum_image_quality N', 'maximum_initial_image_quality N', 'mouse_pointer_scale N',
  'keyboard_repeat_delay N', 'keyboard_repeat_rate N', 'osd_screensaver_timeout N']);

CALL create_settings_table('target_host_1_0', 'targets', true, ARRAY[
  'enum-status-dalo_host_processor_power_status_type_id L dalo_host_processor_power_status_type',
  'host_identity T', 'enable_dvi1_monitor_emulation S', 'enable_dvi2_monitor_emulation S']);

CALL create_settings_table('target_common_1_1', 'targets', true, ARRAY[
  'tamsu_device_name T', 'tamsu_device_description T', 'generic_tag T', 'snmp_nms_address T',
  'enable_snmp_cold_start_trap S', 'enable_snmp_v1_traps S', 'enable_snmp_v2c_traps S',
  'enable_snmp_v3_traps S']);

CALL create_settings_table('target_client_1_1', 'targets', true, ARRAY[
  'enum-type-dalo_session_type_id L dalo_session_type']);

CALL create_settings_table('target_common_1_2', 'targets', true, ARRAY['enable_password_protection N']);
CALL create_settings_table('target_host_1_2', 'targets', true, ARRAY['enable_64bit_audio N']);
CALL create_settings_table('target_common_1_3', 'targets', true, ARRAY['device_bandwidth_floor N']);
CALL create_settings_table('target_client_1_3', 'targets', true, ARRAY[
  'vdm_server_address T', 'vdm_server_port N', 'enable_vdm_ssl S', 'enable_vdm_auto_connect S']);
CALL create_settings_table('target_common_1_4', 'targets', true, ARRAY['enable_snmp N']);

-- The table exists already with the version revision that other operations read.
CALL add_settings_columns('target_common_1_6', ARRAY[
  'version_revision N', 'enable_aes_128_gcm N', 'enable_salsa20_256_round12 N']);
CALL create_settings_table('target_host_1_6', 'targets', true, ARRAY['enable_host_driver N']);

CALL create_settings_table('target_client_1_7', 'targets', true, ARRAY[
  'enable_peer_loss_overlay S', 'enable_vdm_login_username_caching S',
  'enable_vdm_auto_launch_if_only_one_desktop S', 'enable_vdm_use_osd_logo_for_view_banner S',
  'client_supports_remote_power_off S', 'enable_prefer_gscis_over_piv_endpoint S', 'enable_vdm_kiosk_mode S',
  'enable_vdm_kiosk_mode_custom_username_form S', 'vdm_kiosk_mode_custom_username T',
  'vdm_kiosk_mode_password T']);

CALL create_settings_table('target_common_1_8', 'targets', true, ARRAY['enable_web_interface S']);
CALL create_settings_table('target_client_1_8', 'targets', true, ARRAY[
  'dalo_vdm_server_cache_mode_type_id L dalo_vdm_server_cache_mode_type',
  'dalo_vdm_logon_mode_type_id L dalo_vdm_logon_mode_type',
  'vdm_desktop_name_to_select T', 'hide_menu_item_mask N', 'vdm_server_cache_entry_0 T',
  'vdm_server_cache_entry_1 T', 'vdm_server_cache_entry_2 T', 'vdm_server_cache_entry_3 T',
  'vdm_server_cache_entry_4 T', 'vdm_logon_username T', 'vdm_logon_password T', 'vdm_logon_domain_name T']);

CALL create_settings_table('target_common_1_9', 'targets', true, ARRAY[
  'firmware_part_number_name T', 'enable_fallback S', 'fallback_ip_address T', 'fallback_subnet_mask T',
  'fallback_gateway T', 'fallback_timeout N', 'syslog_hostname T', 'syslog_port N', 'syslog_facility N']);

CALL create_settings_table('target_common_1_10', 'targets', true, ARRAY[
  'dalo_session_connection_type_type_id L dalo_session_connection_type_type',
  'image_quality_preference N', 'disable_build_to_lossless N',
  'enhanced_logging_mode_mask L dalo_enhanced_logging_mode_mask',
  'maximum_frame_rate N', 'enable_8021x_authentication S', '8021x_authentication_identity T', 'enable_ipv6 S',
  'ipv6_domain_name T', 'ipv6_fqdn T', 'enable_dhcpv6 S', 'enable_slaac S',
  'ipv6_link_local_address T', 'ipv6_link_local_address_prefix_length N',
  'ipv6_slaac_address_0 T', 'ipv6_slaac_address_0_prefix_length N',
  'ipv6_slaac_address_1 T', 'ipv6_slaac_address_1_prefix_length N',
  'ipv6_slaac_address_2 T', 'ipv6_slaac_address_2_prefix_length N',
  'ipv6_slaac_address_3 T', 'ipv6_slaac_address_3_prefix_length N',
  'ipv6_dhcp_address_0 T', 'ipv6_dhcp_address_0_prefix_length N',
  'ipv6_dhcp_address_1 T', 'ipv6_dhcp_address_1_prefix_length N',
  'ipv6_dhcp_address_2 T', 'ipv6_dhcp_address_2_prefix_length N',
  'ipv6_dhcp_address_3 T', 'ipv6_dhcp_address_3_prefix_length N',
  'ipv6_manual_address T', 'ipv6_manual_address_prefix_length N',
  'ipv6_gateway_address T', 'ipv6_gateway_address_prefix_length N',
  'ipv6_primary_dns_address T', 'ipv6_primary_dns_address_prefix_length N',
  'ipv6_secondary_dns_address T', 'ipv6_secondary_dns_address_prefix_length N']);

CALL create_settings_table('target_client_1_10', 'targets', true, ARRAY[
  'dalo_vdm_help_desk_mode_type_id L dalo_vdm_help_desk_mode_type', 'onesign_bootstrap_url T',
  'vdm_help_desk_server_uri T', 'vdm_help_desk_username T', 'vdm_help_desk_password T',
  'vdm_help_desk_domain_name T', 'vdm_help_desk_desktop_pool_name T', 'vdm_help_desk_link_text T',
  'dalo_disconnect_dialog_display_mode_type_id L dalo_disconnect_dialog_display_mode_type',
  'enable_usb_ehci N', 'enable_hotkey_reset_params N', 'hide_osd_hotkey_reset_params_seq N',
  'vdm_server_cache_entry_5 T', 'vdm_server_cache_entry_6 T', 'vdm_server_cache_entry_7 T',
  'vdm_server_cache_entry_8 T', 'vdm_server_cache_entry_9 T', 'vdm_server_cache_entry_10 T',
  'vdm_server_cache_entry_11 T', 'vdm_server_cache_entry_12 T', 'vdm_server_cache_entry_13 T',
  'vdm_server_cache_entry_14 T', 'vdm_server_cache_entry_15 T', 'vdm_server_cache_entry_16 T',
  'vdm_server_cache_entry_17 T', 'vdm_server_cache_entry_18 T', 'vdm_server_cache_entry_19 T',
  'vdm_server_cache_entry_20 T', 'vdm_server_cache_entry_21 T', 'vdm_server_cache_entry_22 T',
  'vdm_server_cache_entry_23 T', 'vdm_server_cache_entry_24 T']);

CALL create_settings_table('target_host_1_10', 'targets', true, ARRAY[
  'enable_client_image_settings N', 'minimum_image_quality N', 'maximum_initial_image_quality N',
  'enable_audio_line_in N']);

CALL create_settings_table('target_client_1_11', 'targets', true, ARRAY['enable_preparing_desktop_overlay_mode N']);

CALL create_settings_table('target_common_1_12', 'targets', true, ARRAY[
  'dalo_session_negotiation_security_level_id L dalo_session_negotiation_security_level',
  'memory_size_mb N', 'enable_aes_128_gcm N', 'enable_aes_256_gcm N', 'session_lost_timeout_ret N']);

CALL create_settings_table('target_client_1_12', 'targets', true, ARRAY[
  'dalo_vcs_certificate_check_mode_id L dalo_vcs_certificate_check_mode',
  'dalo_vcs_certificate_check_lockout_mode_id L dalo_vcs_certificate_check_lockout_mode',
  'dalo_onesign_certificate_check_mode_id L dalo_onesign_certificate_check_mode',
  'dalo_wake_on_usb_mode_id L dalo_wake_on_usb_mode',
  'dalo_wake_on_lan_mode_id L dalo_wake_on_lan_mode',
  'dalo_power_on_after_ac_power_loss_mode_id L dalo_power_on_after_ac_power_loss_mode']);

CALL create_settings_table('target_common_1_13', 'targets', true, ARRAY['snmp_community_name T']);
CALL create_settings_table('target_client_1_13', 'targets', true, ARRAY[
  'dalo_onesign_desktop_name_mode_id L dalo_onesign_desktop_name_mode', 'enable_session_disconnect_hotkey N',
  'enable_proximity_reader_beep N']);
CALL create_settings_table('target_host_1_13', 'targets', true, ARRAY[
  'enable_dvi3_monitor_emulation S', 'enable_dvi4_monitor_emulation S']);

-- ---- list rows -----------------------------------------------------------------------------------

-- The value of one DHCP option (43), under the target itself.
CALL create_settings_table('target_dhcp_option', 'targets', false, ARRAY['option_number N', 'option_value B']);

-- The three USB rule lists: always ten entries, index 0 to 9. The USB ids are bound as signed.
CALL create_settings_table('target_client_usb_authorization', 'target_client_1_0', false, ARRAY[
  'array_index I',
  'enum-class_id_specifier-class_id_specifier_type_id L dalo_usb_authorization_class_id_specifier_type',
  'enum-any_specifier-any_specifier_type_id L dalo_usb_authorization_any_specifier_type',
  'usb_device.vendor_id I', 'usb_device.product_id I', 'usb_device.device_class I', 'usb_device.sub_class I',
  'usb_device.protocol I']);
CALL create_settings_table('target_client_usb_unauthorization', 'target_client_1_1', false, ARRAY[
  'array_index I',
  'enum-class_id_specifier-class_id_specifier_type_id L dalo_usb_unauthorization_class_id_specifier_type',
  'enum-any_specifier-any_specifier_type_id L dalo_usb_unauthorization_any_specifier_type',
  'usb_device.vendor_id I', 'usb_device.product_id I', 'usb_device.device_class I', 'usb_device.sub_class I',
  'usb_device.protocol I']);
CALL create_settings_table('target_client_usb_bridged', 'target_client_1_8', false, ARRAY[
  'array_index I', 'dalo_usb_bridged_specifier_type_id L dalo_usb_bridged_specifier_type',
  'usb_device.vendor_id I', 'usb_device.product_id I']);

-- The sixteen slots of the certificate store.
CALL create_settings_table('target_common_certificate_store', 'target_common_1_10', false, ARRAY[
  'certificate_index N', 'dalo_certificate_store_usage_type_id L dalo_certificate_store_usage_type',
  'certificate C']);

-- One topology per client, its displays (ports) under it.
CALL create_settings_table('target_client_display_topology', 'target_client_1_12', true, ARRAY[
  'target_display_type_id L target_display_type', 'enable_configuration S', 'primary_port_number N',
  'dalo_display_topology_layout_id L dalo_display_topology_layout',
  'dalo_display_topology_alignment_id L dalo_display_topology_alignment']);
CALL create_settings_table('target_client_display_port', 'target_client_display_topology', false, ARRAY[
  'port_number S', 'dalo_display_port_position_id L dalo_display_port_position',
  'dalo_display_port_rotation_id L dalo_display_port_rotation', 'use_native_resolution S',
  'resolution_height N', 'resolution_width N']);

-- What is attached to a client: USB devices (up to 16) and monitors (up to 4).
CALL create_settings_table('target_client_usb_inventory', 'target_client_1_0', false, ARRAY[
  'array_index I', 'port_num I', 'usb_device.vendor_id I', 'usb_device.product_id I',
  'usb_device.device_class I', 'usb_device.sub_class I', 'usb_device.protocol I', 'product_name T',
  'product_serial T', 'authorized S', 'dalo_usb_host_controller_type_id L dalo_usb_host_controller_type']);
CALL create_settings_table('target_client_monitor_inventory', 'target_client_1_0', false, ARRAY[
  'array_index I', 'port_num I', 'vendor_id T', 'product_id T', 'product_date T', 'product_name T',
  'product_serial T']);

DROP PROCEDURE create_settings_table(text, text, boolean, text[]);
DROP PROCEDURE add_settings_columns(text, text[]);

-- ---- parent finders ------------------------------------------------------------------------------
-- get_<table>_id(target type, MAC address, unique id): the id of the target's row of the table,
-- NULL when there is none.

-- The finder of a table whose rows hang under the rows that parent_finder finds.
CREATE PROCEDURE create_parent_finder(table_name text, parent_column text, parent_finder text)
  LANGUAGE plpgsql
  AS $$
BEGIN
  EXECUTE format('CREATE FUNCTION %I(target_type integer, mac text, unique_id text) RETURNS integer '
                 'LANGUAGE sql STABLE AS $f$ SELECT r.%I FROM %I r WHERE r.%I = %I(target_type, mac, unique_id) $f$',
                 'get_' || table_name || '_id', table_name || '_id', table_name, parent_column, parent_finder);
END $$;

CALL create_parent_finder('target_client_1_0', 'target_id', 'get_target_id');
CALL create_parent_finder('target_client_1_1', 'target_id', 'get_target_id');
CALL create_parent_finder('target_client_1_8', 'target_id', 'get_target_id');
CALL create_parent_finder('target_common_1_10', 'target_id', 'get_target_id');
CALL create_parent_finder('target_client_1_12', 'target_id', 'get_target_id');
CALL create_parent_finder('target_client_display_topology', 'target_client_1_12_id', 'get_target_client_1_12_id');

DROP PROCEDURE create_parent_finder(text, text, text);
