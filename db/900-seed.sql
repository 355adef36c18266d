-- The managers, each manager's configuration section with working defaults, and core strings.
-- Every manager checks the exact number of rows of its section: add or remove a key only
-- together with the manager that reads it.

INSERT INTO core_managers (core_manager_id, name) VALUES
  (0, 'System Manager'), (1, 'Database Manager'), (2, 'Discovery Manager'), (3, 'Event Manager'),
  (4, 'Peering Manager'), (5, 'Session Manager'), (6, 'Download Manager'), (7, 'VORNCI Manager'),
  (8, 'Lockdown Manager'), (9, 'Query Manager'), (10, 'TAMSU Monitoring Manager'), (11, 'Log Manager'),
  (12, 'SLP Manager'), (13, 'Rediscovery Manager'), (14, 'DNS SRV Manager'), (15, 'AutoConfig Manager');

-- Keys that the SQL reads as numbers (CAST ... AS integer) besides the daemon; the event log's
-- row bound is read as a bigint and may take any value the daemon accepts (below 4294967295).
INSERT INTO core_configuration_decimal_keys (core_manager_id, name, maximum) VALUES
  (1, 'event_log_table_max_rows', 4294967294);
INSERT INTO core_configuration_decimal_keys (core_manager_id, name) VALUES
  (1, 'event_log_flush_period'), (1, 'dalo_flush_period'),
  (5, 'session_lifetime'), (5, 'session_polling_period'), (6, 'target_lifetime'),
  (11, 'log_polling_period'), (12, 'slp_discovery_enabled'), (12, 'slp_discovery_period'),
  (13, 'rediscovery_period'), (13, 'lockdown_firmware_pending_reboot_rediscovery_period'),
  (14, 'dns_srv_update_period');

-- Periods are in seconds. Secrets (web_ui_password, the FTP password, the key file's pass phrase)
-- are empty here: set them per installation.
INSERT INTO core_configuration (core_manager_id, name, value) VALUES
  -- System Manager: 11 rows. The device interface library's connection layer and its device event
  -- server, the default language of core strings, and flags of the web front end.
  (0, 'dalocl.async_queue_length', '100'),
  (0, 'dalocl.max_soapcl_handles', '32'),
  (0, 'dalocl.num_slave_server_threads', '4'),
  (0, 'dalocl.num_client_connections', '16'),
  (0, 'dalocl_server.port', '50001'),
  (0, 'dalocl_server.backlog', '32'),
  (0, 'default_language_code', 'en'),
  (0, 'web_ui_password', ''),
  (0, 'external_broker_present', '0'),
  (0, 'labels_as_names', '0'),
  (0, 'web_ui_advanced_mode', '0'),
  -- Database Manager: 3 rows. The pool covers every connection held at once: one for each of the
  -- 15 running managers, one for each event worker (4), one for configuration reads, and spare.
  (1, 'num_connections', '32'),
  (1, 'event_log_flush_period', '3600'),
  (1, 'event_log_table_max_rows', '100000'),
  -- Event Manager: 1 row.
  (3, 'num_slave_threads', '4'),
  -- Session Manager: 3 rows.
  (5, 'session_lifetime', '86400'),
  (5, 'session_polling_period', '300'),
  (5, 'accept_session_requests', '1'),
  -- Download Manager: 8 rows. Devices fetch the files by FTP from download_ftp_root; the daemon
  -- reads the same files under download_local_root.
  (6, 'max_simultaneous_updates', '10'),
  (6, 'download_timeout', '600'),
  (6, 'max_retries', '3'),
  (6, 'target_lifetime', '604800'),
  (6, 'download_local_root', '/srv/ftp'),
  (6, 'download_ftp_root', ''),
  (6, 'download_ftp_username', 'anonymous'),
  (6, 'download_ftp_password', ''),
  -- VORNCI Manager: 9 rows. The management service (TLS; the files are relative to the daemon's
  -- working directory).
  (7, 'soapcl.async_queue_length', '100'),
  (7, 'soapcl.max_soapcl_handles', '8'),
  (7, 'soapcl.num_slave_server_threads', '4'),
  (7, 'soapcl.num_client_connections', '4'),
  (7, 'soapcl.keyfile_path', 'vorncore_key.pem'),
  (7, 'soapcl.keyfile_password', ''),
  (7, 'soapcl.cacert_file_path', 'vorncore_cacert.pem'),
  (7, 'soapcl_server.port', '8443'),
  (7, 'soapcl_server.backlog', '16'),
  -- Log Manager: 2 rows.
  (11, 'log_polling_period', '3600'),
  (11, 'log_polling_max_devices', '10'),
  -- SLP Manager: 2 rows.
  (12, 'slp_discovery_period', '3600'),
  (12, 'slp_discovery_enabled', '1'),
  -- Rediscovery Manager: 2 rows.
  (13, 'rediscovery_period', '86400'),
  (13, 'lockdown_firmware_pending_reboot_rediscovery_period', '300'),
  -- DNS SRV Manager: 1 row.
  (14, 'dns_srv_update_period', '3600');
-- The Discovery Manager's section is empty; the Peering, Lockdown, Query, monitoring and
-- AutoConfig managers have none.

-- Core strings the daemon sends to devices: 2 and 4 refuse a session request, 3 stops a firmware
-- download.
INSERT INTO core_strings (string_id, dalo_language_type_id, value) VALUES
  (2, 1, 'The session cannot be started: the host assigned to this device has no known address.'),
  (3, 1, 'The firmware download was stopped by the management server.'),
  (4, 1, 'Session requests are not accepted by the management server.');
