-- Registered firmware and OSD logo files, and the queue of downloads (one row per target and file).

CREATE TABLE core_ftp_files (
  core_ftp_file_id serial PRIMARY KEY,
  ftp_file_type_id integer NOT NULL REFERENCES ftp_file_type,
  description text NOT NULL DEFAULT '',
  path varchar(255) NOT NULL,
  filename varchar(255) NOT NULL,
  registered timestamp,
  version varchar(255),
  target_processor_class_type_id integer REFERENCES target_processor_class_type,
  parent_core_ftp_file_id integer REFERENCES core_ftp_files ON DELETE CASCADE,
  UNIQUE (path, filename)
);

-- Registering a combined firmware file again extracts and inserts its sub-files again: a row for
-- a path and name that exists already updates that row (keeping its id) instead.
CREATE FUNCTION core_ftp_files_merge() RETURNS trigger
  LANGUAGE plpgsql
  AS $$
BEGIN
  UPDATE core_ftp_files f
     SET ftp_file_type_id = NEW.ftp_file_type_id, description = NEW.description,
         registered = NEW.registered, version = NEW.version,
         target_processor_class_type_id = NEW.target_processor_class_type_id,
         parent_core_ftp_file_id = NEW.parent_core_ftp_file_id
   WHERE f.path = NEW.path AND f.filename = NEW.filename;
  IF FOUND THEN
    RETURN NULL;
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER core_ftp_files_merge BEFORE INSERT ON core_ftp_files
  FOR EACH ROW EXECUTE FUNCTION core_ftp_files_merge();

-- Waiting: started and completed NULL; active: started only; completed: both; cancelled: completed only.
CREATE TABLE core_download_manager_targets (
  core_download_manager_target_id serial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  core_ftp_file_id integer NOT NULL REFERENCES core_ftp_files ON DELETE CASCADE,
  scheduled timestamp NOT NULL DEFAULT utc_timestamp(),
  started timestamp,
  completed timestamp,
  result_code integer,
  force_reboot smallint NOT NULL DEFAULT 0,
  UNIQUE (target_id, core_ftp_file_id)
);
CREATE INDEX core_download_manager_targets_due ON core_download_manager_targets (scheduled)
  WHERE started IS NULL AND completed IS NULL;

-- Schedules a download of a registered file (by path and name) for a target: a new waiting row,
-- or the existing row of that target and file made waiting again with the new time and flag.
-- A running download is left as it is. No time means now. An unknown target or file is an error.
CREATE FUNCTION add_download_manager_target(target_type integer, mac text, unique_id text,
                                            file_path text, file_name text, force_reboot integer,
                                            scheduled timestamp) RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  file_id integer;
BEGIN
  SELECT f.core_ftp_file_id INTO file_id FROM core_ftp_files f
   WHERE f.path = file_path AND f.filename = file_name;
  IF id IS NULL OR file_id IS NULL THEN
    RAISE EXCEPTION 'no such %', CASE WHEN id IS NULL THEN 'target' ELSE 'registered file' END
      USING ERRCODE = 'foreign_key_violation';
  END IF;
  INSERT INTO core_download_manager_targets AS d
         (target_id, core_ftp_file_id, scheduled, force_reboot)
  VALUES (id, file_id, coalesce(scheduled, utc_timestamp()), CASE WHEN force_reboot <> 0 THEN 1 ELSE 0 END)
  ON CONFLICT (target_id, core_ftp_file_id) DO UPDATE
    SET scheduled = EXCLUDED.scheduled, force_reboot = EXCLUDED.force_reboot,
        started = NULL, completed = NULL, result_code = NULL
    WHERE NOT (d.started IS NOT NULL AND d.completed IS NULL);
END $$;
