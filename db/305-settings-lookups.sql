-- Lookup tables of the target settings (and of the lockdown profiles, which impose the same
-- settings): every value of each device-interface enumeration, in the interface's numbering.
-- Keys are unique, so a lookup by key finds one row or none.

CALL create_enum_lookup('dalo_audio_supported_type', ARRAY['audioNone', 'audioIn', 'audioOut', 'audioInOut']);
CALL create_enum_lookup('dalo_device_type_type', ARRAY['client', 'host']);
CALL create_enum_lookup('dalo_client_power_button_func_type', ARRAY[
  'noPowerOff', 'hardPowerOff', 'softPowerOff', 'softHardPowerOff']);
CALL create_enum_lookup('dalo_host_processor_power_status_type', ARRAY[
  'hostPowerStatusS0', 'hostPowerStatusS1', 'hostPowerStatusS2', 'hostPowerStatusS3',
  'hostPowerStatusS4', 'hostPowerStatusS5']);
CALL create_enum_lookup('dalo_session_type', ARRAY['tamsuSession', 'rdpSession']);
-- The settings are written by enum_value and the profiles read back dalo_value as the number:
-- one value under two names, kept equal by the schema.
ALTER TABLE dalo_session_type ADD COLUMN dalo_value integer GENERATED ALWAYS AS (enum_value) STORED UNIQUE;
CALL create_enum_lookup('dalo_vdm_logon_mode_type', ARRAY['vdmLogonModeManual', 'vdmLogonModeAuto']);
-- The interface names no values for the broker cache mode attribute; its numbers as devices use them.
CALL create_enum_lookup('dalo_vdm_server_cache_mode_type', ARRAY[
  'vdmServerCacheMode0', 'vdmServerCacheMode1', 'vdmServerCacheMode2']);
CALL create_enum_lookup('dalo_session_connection_type_type', ARRAY[
  'sessionConnectionTypeDirect', 'sessionConnectionTypeDirectPlusSlp', 'sessionConnectionTypeVcs',
  'sessionConnectionTypeVcsPlusAutoLogon', 'sessionConnectionTypeVcsPlusKiosk',
  'sessionConnectionTypeVcsPlusOneSign', 'sessionConnectionTypeDalo', 'sessionConnectionTypeHostDirect',
  'sessionConnectionTypeHostDalo']);
CALL create_enum_lookup('dalo_vdm_help_desk_mode_type', ARRAY['vdmHelpDeskModeDisabled', 'vdmHelpDeskModeEnabled']);
CALL create_enum_lookup('dalo_disconnect_dialog_display_mode_type', ARRAY[
  'disconnDialogDispModeShowAll', 'disconnDialogDispModeShowErrorAndWarning', 'disconnDialogDispModeShowError',
  'disconnDialogDispModeShowNone']);
CALL create_enum_lookup('dalo_session_negotiation_security_level', ARRAY[
  'sessionNegotiationSecurityLevelMaximumCompatibility', 'sessionNegotiationSecurityLevelSuiteB']);
CALL create_enum_lookup('dalo_vcs_certificate_check_mode', ARRAY[
  'vcsCertificateCheckModeWarnOnViewDefault', 'vcsCertificateCheckModeFullVerification',
  'vcsCertificateCheckModeNoSecurity']);
CALL create_enum_lookup('dalo_vcs_certificate_check_lockout_mode', ARRAY[
  'vcsCertificateCheckLockoutModeUnlocked', 'vcsCertificateCheckLockoutModeLocked']);
CALL create_enum_lookup('dalo_onesign_certificate_check_mode', ARRAY[
  'onesignCertificateCheckModeNoSecurity', 'onesignCertificateCheckModeFullVerification']);
CALL create_enum_lookup('dalo_wake_on_usb_mode', ARRAY[
  'wakeOnUsbModeDisabled', 'wakeOnUsbModeEnabled', 'wakeOnUsbModeNotSupported']);
CALL create_enum_lookup('dalo_wake_on_lan_mode', ARRAY[
  'wakeOnLanModeDisabled', 'wakeOnLanModeEnabled', 'wakeOnLanModeNotSupported']);
CALL create_enum_lookup('dalo_power_on_after_ac_power_loss_mode', ARRAY[
  'powerOnAfterAcPowerLossModeDisabled', 'powerOnAfterAcPowerLossModeEnabled',
  'powerOnAfterAcPowerLossModeNotSupported']);
CALL create_enum_lookup('dalo_onesign_desktop_name_mode', ARRAY[
  'onesignDesktopNameModeIgnore', 'onesignDesktopNameModeUseIfSet']);
CALL create_enum_lookup('dalo_usb_authorization_class_id_specifier_type', ARRAY['unused', 'usbId', 'usbClass']);
CALL create_enum_lookup('dalo_usb_authorization_any_specifier_type', ARRAY[
  'anyDeviceClassAnySubClassAnyProtocol', 'anySubClassAnyProtocol', 'anyProtocol', 'anyNone']);
CALL create_enum_lookup('dalo_usb_unauthorization_class_id_specifier_type', ARRAY['unused', 'usbId', 'usbClass']);
CALL create_enum_lookup('dalo_usb_unauthorization_any_specifier_type', ARRAY[
  'anyDeviceClassAnySubClassAnyProtocol', 'anySubClassAnyProtocol', 'anyProtocol', 'anyNone']);
CALL create_enum_lookup('dalo_usb_bridged_specifier_type', ARRAY['usbBridgeUnused', 'usbBridgeUsbId']);
CALL create_enum_lookup('dalo_certificate_store_usage_type', ARRAY[
  'certificateStoreUsageEmpty', 'certificateStoreUsageNone', 'certificateStoreUsage8021x',
  'certificateStoreUsagePeerToPeer', 'certificateStoreUsageManagement']);
CALL create_enum_lookup('dalo_display_topology_layout', ARRAY[
  'displayPositionMapHorizontal', 'displayPositionMapVertical', 'displayPositionMapBox']);
CALL create_enum_lookup('dalo_display_topology_alignment', ARRAY[
  'displayAlignmentTop', 'displayAlignmentCenter', 'displayAlignmentBottom', 'displayAlignmentLeft',
  'displayAlignmentRight']);
CALL create_enum_lookup('dalo_display_port_position', ARRAY[
  'displayPositionA', 'displayPositionB', 'displayPositionC', 'displayPositionD']);
CALL create_enum_lookup('dalo_display_port_rotation', ARRAY[
  'displayRotation0', 'displayRotation90', 'displayRotation180', 'displayRotation270']);
CALL create_enum_lookup('dalo_usb_host_controller_type', ARRAY['hostControllerOhci', 'hostControllerEhci']);

-- Enhanced logging: a mask of bits. Listed: every combination of the four lowest bits and each
-- higher bit alone; any other combination is stored as an unknown value.
CREATE TABLE dalo_enhanced_logging_mode_mask (
  dalo_enhanced_logging_mode_mask_id integer PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  mask_value bigint NOT NULL UNIQUE CHECK (mask_value BETWEEN 0 AND 4294967295)
);
INSERT INTO dalo_enhanced_logging_mode_mask
SELECT m + 1, 'mask ' || m, m FROM generate_series(0, 15) AS m
UNION ALL
SELECT bit + 13, 'mask ' || (1::bigint << bit), 1::bigint << bit FROM generate_series(4, 31) AS bit;

-- Display topologies by their number of displays (ports).
CREATE TABLE target_display_type (
  target_display_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  port_count integer NOT NULL UNIQUE
);
INSERT INTO target_display_type VALUES
  (1, 'one display', 1), (2, 'two displays', 2), (3, 'three displays', 3), (4, 'four displays', 4);

-- Settings that devices report as texts, by the text (dalo_value). A text not listed is stored
-- as an unknown value.
CREATE TABLE dalo_keyboard_layout_type (
  dalo_keyboard_layout_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  dalo_value varchar(255) NOT NULL UNIQUE
);
INSERT INTO dalo_keyboard_layout_type VALUES
  (1, 'English (US)', 'en_US'), (2, 'English (UK)', 'en_GB'), (3, 'German', 'de_DE'),
  (4, 'French', 'fr_FR'), (5, 'Spanish', 'es_ES'), (6, 'Italian', 'it_IT'), (7, 'Japanese', 'ja_JP'),
  (8, 'Korean', 'ko_KR'), (9, 'German (Switzerland)', 'de_CH'), (10, 'French (Belgium)', 'fr_BE'),
  (11, 'French (Canada)', 'fr_CA'), (12, 'French (Switzerland)', 'fr_CH'), (13, 'Portuguese', 'pt_PT'),
  (14, 'Portuguese (Brazil)', 'pt_BR'), (15, 'Dutch', 'nl_NL'), (16, 'Danish', 'da_DK'),
  (17, 'Norwegian', 'nb_NO'), (18, 'Swedish', 'sv_SE'), (19, 'Finnish', 'fi_FI'), (20, 'Polish', 'pl_PL'),
  (21, 'Czech', 'cs_CZ'), (22, 'Hungarian', 'hu_HU'), (23, 'Turkish', 'tr_TR'), (24, 'Russian', 'ru_RU'),
  (25, 'Chinese (Simplified)', 'zh_CN'), (26, 'Chinese (Traditional)', 'zh_TW');

CREATE TABLE dalo_time_zone_offset_type (
  dalo_time_zone_offset_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  dalo_value varchar(255) NOT NULL UNIQUE
);
-- Offsets from UTC as "+hh:mm": the whole hours from -12:00 to +14:00, then the half and quarter
-- hours in use.
INSERT INTO dalo_time_zone_offset_type
SELECT h + 13, 'UTC' || to_char(h, 'SG00') || ':00', to_char(h, 'SG00') || ':00' FROM generate_series(-12, 14) AS h
UNION ALL
SELECT 27 + n, 'UTC' || o, o
  FROM unnest(ARRAY['-09:30', '-03:30', '+03:30', '+04:30', '+05:30', '+05:45', '+06:30', '+08:45', '+09:30',
                    '+10:30', '+12:45']) WITH ORDINALITY AS z(o, n);
