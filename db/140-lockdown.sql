-- Lockdown profiles assigned to targets, and the queues of scheduled resets and power controls.
-- The settings each profile imposes (one table per interface version) refer to lockdown_profiles.

CREATE TABLE lockdown_profiles (
  lockdown_profile_id serial PRIMARY KEY,
  name varchar(254) NOT NULL UNIQUE,
  child_lockdown_profile_id integer REFERENCES lockdown_profiles ON DELETE SET NULL,
  firmware_core_ftp_file_id integer REFERENCES core_ftp_files ON DELETE SET NULL,
  osd_logo_core_ftp_file_id integer REFERENCES core_ftp_files ON DELETE SET NULL,
  reboot_after_application smallint NOT NULL DEFAULT 0,
  contains_reboot_property smallint NOT NULL DEFAULT 0,
  apply_firmware smallint NOT NULL DEFAULT 0,
  firmware_replacement_criteria varchar(254),
  CHECK (child_lockdown_profile_id IS DISTINCT FROM lockdown_profile_id)
);

-- One assignment per target; applied is the time of its last status change.
CREATE TABLE lockdown_profile_assignments (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  lockdown_profile_id integer NOT NULL REFERENCES lockdown_profiles ON DELETE CASCADE,
  lockdown_target_status_type_id integer NOT NULL REFERENCES lockdown_target_status_type,
  applied timestamp NOT NULL DEFAULT utc_timestamp()
);

-- Display processor resets, host processor resets and host power controls: pending from
-- scheduled until completed is set with the outcome (retcode).
CREATE TABLE lockdown_tamsu_processor_resets (
  lockdown_tamsu_processor_reset_id serial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  scheduled timestamp NOT NULL DEFAULT utc_timestamp(),
  completed timestamp,
  retcode integer
);
CREATE TABLE lockdown_host_processor_resets (
  lockdown_host_processor_reset_id serial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  scheduled timestamp NOT NULL DEFAULT utc_timestamp(),
  completed timestamp,
  retcode integer
);
CREATE TABLE lockdown_host_processor_power_controls (
  lockdown_host_processor_power_control_id serial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  dalo_host_processor_power_control_type_id integer NOT NULL
    REFERENCES dalo_host_processor_power_control_type,
  scheduled timestamp NOT NULL DEFAULT utc_timestamp(),
  completed timestamp,
  retcode integer
);
CREATE INDEX lockdown_tamsu_processor_resets_pending ON lockdown_tamsu_processor_resets (target_id)
  WHERE completed IS NULL;
CREATE INDEX lockdown_host_processor_resets_pending ON lockdown_host_processor_resets (target_id)
  WHERE completed IS NULL;
CREATE INDEX lockdown_host_processor_power_controls_pending
  ON lockdown_host_processor_power_controls (target_id) WHERE completed IS NULL;

-- The next target whose assignment needs work (status 0 not started, 5 OSD logo done, 7 firmware
-- done), the one that waited longest first. Every step the lockdown manager takes moves the status
-- on, so the same target is not offered twice for one state.
CREATE FUNCTION get_target_to_lockdown()
  RETURNS TABLE (target_type_enum integer, mac_address varchar, unique_id_string varchar,
                 target_processor_class_enum integer, target_display_type_enum integer,
                 lockdown_target_status_enum integer, profile_name varchar,
                 reboot_after_application smallint, contains_reboot_property smallint,
                 apply_firmware smallint, firmware_replacement_criteria varchar)
  LANGUAGE sql STABLE
  AS $$
  SELECT tt.enum_value, t.mac_address, t.unique_id_string, c.enum_value, coalesce(m.display_type, 0),
         s.enum_value, p.name, p.reboot_after_application, p.contains_reboot_property,
         p.apply_firmware, p.firmware_replacement_criteria
    FROM lockdown_profile_assignments a
    JOIN lockdown_target_status_type s USING (lockdown_target_status_type_id)
    JOIN lockdown_profiles p USING (lockdown_profile_id)
    JOIN targets t ON t.target_id = a.target_id
    JOIN target_type tt ON tt.target_type_id = t.target_type_id
    LEFT JOIN target_meta m ON m.target_id = t.target_id
    LEFT JOIN target_processor_class_type c ON c.name = m.processor_class_name
   WHERE s.enum_value IN (0, 5, 7)
   ORDER BY a.applied, a.target_id
   LIMIT 1 $$;

-- Firmware downloaded (6) becomes firmware done (7) once the target's settings have been stored
-- again after the download: the device has rebooted into its new firmware and was rediscovered.
CREATE FUNCTION update_lockdown_status_to_firmware_done() RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  UPDATE lockdown_profile_assignments a
     SET lockdown_target_status_type_id = done.lockdown_target_status_type_id, applied = utc_timestamp()
    FROM lockdown_target_status_type downloaded, lockdown_target_status_type done, targets t
   WHERE downloaded.enum_value = 6 AND done.enum_value = 7
     AND a.lockdown_target_status_type_id = downloaded.lockdown_target_status_type_id
     AND t.target_id = a.target_id AND t.last_updated > a.applied $$;
