-- Lookup tables: a row id (<table>_id) for foreign keys and the value the daemon compares
-- (enum_value, or dalo_value for texts that devices report). The daemon never stores an
-- enumeration directly: it joins on these rows, so every value it can send has a row here.

-- Makes an enumeration lookup table <table>(<table>_id, name, enum_value) with one row per name:
-- ids from 1, enum values from first_value, in the order given.
CREATE PROCEDURE create_enum_lookup(table_name text, names text[], first_value integer DEFAULT 0)
  LANGUAGE plpgsql
  AS $$
BEGIN
  EXECUTE format('CREATE TABLE %I (%I integer PRIMARY KEY, name varchar(255) NOT NULL UNIQUE, '
                 'enum_value integer NOT NULL UNIQUE)', table_name, table_name || '_id');
  EXECUTE format('INSERT INTO %I SELECT n, ($2)[n], n - 1 + $1 FROM generate_subscripts($2, 1) AS n',
                 table_name) USING first_value, names;
END $$;

CALL create_enum_lookup('target_type', ARRAY['client', 'host']);
-- The sub-file registration selects 'firmware image' and the profile file read 'OSD logo' by name.
CALL create_enum_lookup('ftp_file_type', ARRAY['firmware image', 'OSD logo']);
-- Processor class of a device: which settings it has and which firmware it takes.
CALL create_enum_lookup('target_processor_class_type', ARRAY['processor class 1', 'processor class 2'], 1);
CALL create_enum_lookup('session_state_type', ARRAY['requested', 'connected', 'asleep', 'ended']);
CALL create_enum_lookup('dalo_session_status_type', ARRAY[
  'sessionRequest', 'sessionUserCancel', 'sessionConnected', 'sessionDisconnected', 'sessionRefusal',
  'sessionPeerBusy', 'sessionPeerUnreachable', 'sessionLost', 'sessionSleep', 'sessionWakeup',
  'usbInventoryChange', 'monitorInventoryChange']);
CALL create_enum_lookup('dalo_event_log_filter_mode_type', ARRAY[
  'eventLogFilterModeTerse', 'eventLogFilterModeVerbose', 'eventLogFilterModeConfigurable']);
CALL create_enum_lookup('dalo_host_processor_power_control_type', ARRAY[
  'hostPowerControlS0', 'hostPowerControlS1', 'hostPowerControlS2', 'hostPowerControlS3',
  'hostPowerControlS4', 'hostPowerControlS5Soft', 'hostPowerControlS5Hard']);
CALL create_enum_lookup('lockdown_target_status_type', ARRAY[
  'not started', 'OSD logo download scheduled', 'firmware download scheduled', 'done', 'failed',
  'OSD logo download done', 'firmware downloaded', 'firmware done']);
-- 0 waits for automatic configuration, 3 is configured; the others are why it failed.
CALL create_enum_lookup('autoconfig_target_status_type', ARRAY[
  'pending', 'failed', 'unreachable', 'configured', 'blank password not accepted by the rule',
  'no password accepted']);

-- How a device's reported processor revision maps to its class: the first pattern (SQL LIKE,
-- lowest priority number first) that the revision text matches decides. A revision that matches
-- none leaves the target without a class, which the rediscovery refuses.
CREATE TABLE target_processor_revision_class (
  target_processor_revision_class_id integer PRIMARY KEY,
  revision_pattern varchar(255) NOT NULL UNIQUE,
  priority integer NOT NULL,
  target_processor_class_type_id integer NOT NULL REFERENCES target_processor_class_type
);
INSERT INTO target_processor_revision_class VALUES (1, '1%', 10, 1), (2, '2%', 20, 2);

-- Languages by the code devices report; core strings are stored per language.
CREATE TABLE dalo_language_type (
  dalo_language_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  dalo_value varchar(255) NOT NULL UNIQUE
);
INSERT INTO dalo_language_type VALUES
  (1, 'English', 'en'), (2, 'German', 'de'), (3, 'French', 'fr'), (4, 'Spanish', 'es'),
  (5, 'Italian', 'it'), (6, 'Japanese', 'ja'), (7, 'Chinese', 'zh'), (8, 'Korean', 'ko');
