-- Lookup tables: a row id (<table>_id) for foreign keys and the value the daemon compares
-- (enum_value, or dalo_value for texts that devices report). The daemon never stores an
-- enumeration directly: it joins on these rows, so every value it can send has a row here.

CREATE TABLE target_type (
  target_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO target_type VALUES (1, 'client', 0), (2, 'host', 1);

CREATE TABLE ftp_file_type (
  ftp_file_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  enum_value integer NOT NULL UNIQUE
);
-- The sub-file registration selects 'firmware image' and the profile file read 'OSD logo' by name.
INSERT INTO ftp_file_type VALUES (1, 'firmware image', 0), (2, 'OSD logo', 1);

-- Processor class of a device: which settings it has and which firmware it takes.
CREATE TABLE target_processor_class_type (
  target_processor_class_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO target_processor_class_type VALUES (1, 'processor class 1', 1), (2, 'processor class 2', 2);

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

CREATE TABLE session_state_type (
  session_state_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO session_state_type VALUES (1, 'requested', 0), (2, 'connected', 1), (3, 'asleep', 2), (4, 'ended', 3);

CREATE TABLE dalo_session_status_type (
  dalo_session_status_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO dalo_session_status_type VALUES
  (1, 'sessionRequest', 0), (2, 'sessionUserCancel', 1), (3, 'sessionConnected', 2),
  (4, 'sessionDisconnected', 3), (5, 'sessionRefusal', 4), (6, 'sessionPeerBusy', 5),
  (7, 'sessionPeerUnreachable', 6), (8, 'sessionLost', 7), (9, 'sessionSleep', 8),
  (10, 'sessionWakeup', 9), (11, 'usbInventoryChange', 10), (12, 'monitorInventoryChange', 11);

CREATE TABLE dalo_event_log_filter_mode_type (
  dalo_event_log_filter_mode_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO dalo_event_log_filter_mode_type VALUES
  (1, 'eventLogFilterModeTerse', 0), (2, 'eventLogFilterModeVerbose', 1),
  (3, 'eventLogFilterModeConfigurable', 2);

CREATE TABLE dalo_host_processor_power_control_type (
  dalo_host_processor_power_control_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO dalo_host_processor_power_control_type VALUES
  (1, 'hostPowerControlS0', 0), (2, 'hostPowerControlS1', 1), (3, 'hostPowerControlS2', 2),
  (4, 'hostPowerControlS3', 3), (5, 'hostPowerControlS4', 4), (6, 'hostPowerControlS5Soft', 5),
  (7, 'hostPowerControlS5Hard', 6);

CREATE TABLE lockdown_target_status_type (
  lockdown_target_status_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO lockdown_target_status_type VALUES
  (1, 'not started', 0), (2, 'OSD logo download scheduled', 1), (3, 'firmware download scheduled', 2),
  (4, 'done', 3), (5, 'failed', 4), (6, 'OSD logo download done', 5), (7, 'firmware downloaded', 6),
  (8, 'firmware done', 7);

-- 0 waits for automatic configuration, 3 is configured; the others are why it failed.
CREATE TABLE autoconfig_target_status_type (
  autoconfig_target_status_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  enum_value integer NOT NULL UNIQUE
);
INSERT INTO autoconfig_target_status_type VALUES
  (1, 'pending', 0), (2, 'failed', 1), (3, 'unreachable', 2), (4, 'configured', 3),
  (5, 'blank password not accepted by the rule', 4), (6, 'no password accepted', 5);

-- Languages by the code devices report; core strings are stored per language.
CREATE TABLE dalo_language_type (
  dalo_language_type_id integer PRIMARY KEY,
  name varchar(255) NOT NULL,
  dalo_value varchar(255) NOT NULL UNIQUE
);
INSERT INTO dalo_language_type VALUES
  (1, 'English', 'en'), (2, 'German', 'de'), (3, 'French', 'fr'), (4, 'Spanish', 'es'),
  (5, 'Italian', 'it'), (6, 'Japanese', 'ja'), (7, 'Chinese', 'zh'), (8, 'Korean', 'ko');
