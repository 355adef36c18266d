-- Targets (devices), their addresses, discovery results and the functions that keep their state.
-- "T" in the comments is the target identifier the daemon binds: type (0 client, 1 host), MAC, unique id.

CREATE TABLE targets (
  target_id serial PRIMARY KEY,
  target_type_id integer NOT NULL REFERENCES target_type,
  mac_address varchar(17) NOT NULL CHECK (mac_address <> ''),
  unique_id_string varchar(255) NOT NULL,
  online_status smallint NOT NULL DEFAULT 0,             -- 0 offline, 1 online
  reboot_required smallint NOT NULL DEFAULT 0,
  added timestamp NOT NULL DEFAULT utc_timestamp(),
  last_updated timestamp,                                -- last complete store of its settings
  last_failed_rediscovery timestamp,                     -- NULL once a rediscovery succeeded
  update_requested timestamp,                            -- when a rediscovery was last asked for
  last_rediscovery_attempt timestamp,                    -- when it was last handed out for rediscovery
  session_last_polled timestamp,
  last_dalo_event timestamp,                             -- last device event received from it
  UNIQUE (target_type_id, mac_address, unique_id_string)
);

-- What the schema derives about a target: its processor class (from the revision it reports)
-- and its display type (0 two display ports, 1 four).
CREATE TABLE target_meta (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  processor_revision varchar(255) NOT NULL DEFAULT '',
  processor_class_name varchar(255),
  display_type integer NOT NULL DEFAULT 0
);

CREATE TABLE ip_addresses (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  ip_address varchar(255) NOT NULL,
  fqdn varchar(255),
  last_updated timestamp NOT NULL DEFAULT utc_timestamp()
);
CREATE INDEX ip_addresses_ip_address ON ip_addresses (ip_address);

-- The SLP attribute list a target last announced.
CREATE TABLE discovery_results (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  attributes varchar(511) NOT NULL,
  last_update timestamp NOT NULL
);

CREATE TABLE tamsu_monitor_pool_group_assignments (
  tamsu_monitor_pool_group_assignment_id serial PRIMARY KEY,
  target_id integer NOT NULL UNIQUE REFERENCES targets ON DELETE CASCADE,
  monitoring_status smallint NOT NULL DEFAULT 0,
  monitoring_type smallint NOT NULL DEFAULT 0
);

-- Row id of the target with exactly that type, MAC address and unique id; NULL when none.
CREATE FUNCTION get_target_id(target_type integer, mac text, unique_id text) RETURNS integer
  LANGUAGE sql STABLE
  AS $$
  SELECT t.target_id FROM targets t JOIN target_type tt ON tt.target_type_id = t.target_type_id
   WHERE tt.enum_value = target_type AND t.mac_address = mac AND t.unique_id_string = unique_id $$;

-- The same for a target type that arrives as text (a parameter marker standing alone in a
-- select list reaches the server untyped).
CREATE FUNCTION get_target_id(target_type text, mac text, unique_id text) RETURNS integer
  LANGUAGE sql STABLE
  AS $$ SELECT get_target_id(target_type::integer, mac, unique_id) $$;

-- Processor class name for a reported processor revision, NULL when no pattern matches.
CREATE FUNCTION processor_class_name_of(revision text) RETURNS varchar
  LANGUAGE sql STABLE
  AS $$
  SELECT c.name FROM target_processor_revision_class r
    JOIN target_processor_class_type c USING (target_processor_class_type_id)
   WHERE revision LIKE r.revision_pattern
   ORDER BY r.priority, r.target_processor_revision_class_id LIMIT 1 $$;

-- The target's processor class (enum_value of target_processor_class_type), NULL when unknown.
CREATE FUNCTION get_target_class_type(target_type integer, mac text, unique_id text) RETURNS integer
  LANGUAGE sql STABLE
  AS $$
  SELECT c.enum_value FROM target_meta m
    JOIN target_processor_class_type c ON c.name = m.processor_class_name
   WHERE m.target_id = get_target_id(target_type, mac, unique_id) $$;

-- Records a processor revision reported by the device (an empty one changes nothing).
CREATE FUNCTION set_target_processor_revision(id integer, revision text) RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  INSERT INTO target_meta (target_id, processor_revision, processor_class_name)
  VALUES (id, coalesce(revision, ''), processor_class_name_of(revision))
  ON CONFLICT (target_id) DO UPDATE
    SET processor_revision = EXCLUDED.processor_revision,
        processor_class_name = EXCLUDED.processor_class_name
    WHERE coalesce(revision, '') <> '' $$;

-- Stores a new target (or updates the processor revision of a stored one) with the rows that
-- later statements only update: its meta row and its autoconfiguration status (pending).
CREATE FUNCTION add_target(target_type integer, mac text, unique_id text, processor_revision text)
  RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  type_id integer;
BEGIN
  IF id IS NULL THEN
    SELECT tt.target_type_id INTO type_id FROM target_type tt WHERE tt.enum_value = target_type;
    IF type_id IS NULL THEN
      RAISE EXCEPTION 'unknown target type %', target_type USING ERRCODE = 'foreign_key_violation';
    END IF;
    INSERT INTO targets (target_type_id, mac_address, unique_id_string)
    VALUES (type_id, mac, unique_id)
    ON CONFLICT (target_type_id, mac_address, unique_id_string) DO NOTHING;
    id := get_target_id(target_type, mac, unique_id);
  END IF;
  PERFORM set_target_processor_revision(id, processor_revision);
  INSERT INTO autoconfig_status (target_id, autoconfig_target_status_type_id, last_updated)
  SELECT id, s.autoconfig_target_status_type_id, utc_timestamp()
    FROM autoconfig_target_status_type s WHERE s.enum_value = 0
  ON CONFLICT (target_id) DO NOTHING;
END $$;

-- The target's settings were just stored (inside the rediscovery's transaction): stamp the time,
-- drop the rediscovery requests made before that transaction began, refresh the derived meta.
CREATE FUNCTION update_target_meta_and_last_updated(target_type integer, mac text, unique_id text)
  RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  revision text;
  monitors bigint;
BEGIN
  IF id IS NULL THEN
    RETURN;
  END IF;
  UPDATE targets t
     SET last_updated = utc_timestamp(),
         update_requested = CASE WHEN t.update_requested <= (transaction_timestamp() AT TIME ZONE 'UTC')
                                 THEN NULL ELSE t.update_requested END
   WHERE t.target_id = id;
  SELECT c.tamsu_processor_rev, c.num_monitors_supported INTO revision, monitors
    FROM target_common_1_0 c WHERE c.target_id = id;
  IF FOUND THEN
    PERFORM set_target_processor_revision(id, revision);
    UPDATE target_meta m SET display_type = CASE WHEN monitors >= 4 THEN 1 ELSE 0 END
     WHERE m.target_id = id;
  END IF;
END $$;

CREATE FUNCTION set_target_reboot_required(target_type integer, mac text, unique_id text, flag integer)
  RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  UPDATE targets SET reboot_required = CASE WHEN flag <> 0 THEN 1 ELSE 0 END
   WHERE target_id = get_target_id(target_type, mac, unique_id) $$;

-- Deletes the target's stored settings so that a rediscovery can store them anew: every row of
-- the settings tables (target_<kind>_<version> and the DHCP option list keyed by target_id; lists
-- keyed by a version row go with it through their foreign keys). The target, its address, group
-- membership, sessions, logs, downloads and assignments stay.
CREATE FUNCTION delete_target_info(target_type integer, mac text, unique_id text) RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  tab name;
BEGIN
  IF id IS NULL THEN
    RETURN;
  END IF;
  FOR tab IN
    SELECT c.relname FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid
     WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r'
       AND (c.relname ~ '^target_(common|client|host)_1_[0-9]+$' OR c.relname = 'target_dhcp_option')
       AND a.attname = 'target_id' AND NOT a.attisdropped
     ORDER BY c.relname
  LOOP
    EXECUTE format('DELETE FROM %I WHERE target_id = $1', tab) USING id;
  END LOOP;
END $$;

-- Makes the address and host name the target's current ones; nothing for an unknown target.
CREATE FUNCTION set_target_ip_address(target_type integer, mac text, unique_id text,
                                      ip_address text, fqdn text) RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  INSERT INTO ip_addresses (target_id, ip_address, fqdn, last_updated)
  SELECT id, ip_address, fqdn, utc_timestamp()
    FROM get_target_id(target_type, mac, unique_id) AS id WHERE id IS NOT NULL
  ON CONFLICT (target_id) DO UPDATE
    SET ip_address = EXCLUDED.ip_address, fqdn = EXCLUDED.fqdn, last_updated = EXCLUDED.last_updated $$;

-- Asks for the target's rediscovery (precise time: it is compared with the hand-out time).
CREATE FUNCTION set_target_update_requested(target_type integer, mac text, unique_id text)
  RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  UPDATE targets SET update_requested = (clock_timestamp() AT TIME ZONE 'UTC')
   WHERE target_id = get_target_id(target_type, mac, unique_id) $$;

-- Stores the online status (0 offline, else online) and returns the one it replaced; NULL for
-- an unknown target, which stays unknown.
CREATE FUNCTION set_target_status(target_type integer, mac text, unique_id text, status integer)
  RETURNS smallint
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  previous smallint;
BEGIN
  SELECT t.online_status INTO previous FROM targets t WHERE t.target_id = id FOR UPDATE;
  IF NOT FOUND THEN
    RETURN NULL;
  END IF;
  UPDATE targets t SET online_status = CASE WHEN status <> 0 THEN 1 ELSE 0 END WHERE t.target_id = id;
  RETURN previous;
END $$;

-- Records a device event received from a target. An unknown target is added when add_unknown is
-- not 0 (then it counts as known and as come online). A known target gets the event's address
-- (when the event has one) and host name and is marked online. Always exactly one row:
-- target_is_known, came_online (it was offline or new), ip_address_changed (a stored address
-- differed), fw_version (the stored firmware version, NULL when none).
CREATE FUNCTION set_target_received_dalo_event(target_type integer, mac text, unique_id text,
                                               add_unknown integer, ip text, host_name text,
                                               processor_revision text)
  RETURNS TABLE (target_is_known smallint, came_online smallint, ip_address_changed smallint,
                 fw_version varchar)
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_column
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  added boolean := false;
  previous smallint;
  old_ip varchar;
BEGIN
  IF id IS NULL AND add_unknown <> 0 AND coalesce(mac, '') <> '' THEN
    PERFORM add_target(target_type, mac, unique_id, processor_revision);
    id := get_target_id(target_type, mac, unique_id);
    added := id IS NOT NULL;
  END IF;
  IF id IS NULL THEN
    RETURN QUERY SELECT 0::smallint, 0::smallint, 0::smallint, NULL::varchar;
    RETURN;
  END IF;
  SELECT t.online_status INTO previous FROM targets t WHERE t.target_id = id FOR UPDATE;
  SELECT a.ip_address INTO old_ip FROM ip_addresses a WHERE a.target_id = id;
  UPDATE targets t SET online_status = 1, last_dalo_event = utc_timestamp() WHERE t.target_id = id;
  IF NOT added THEN
    PERFORM set_target_processor_revision(id, processor_revision);
  END IF;
  IF coalesce(ip, '') <> '' THEN
    PERFORM set_target_ip_address(target_type, mac, unique_id, ip, host_name);
  END IF;
  RETURN QUERY
  SELECT 1::smallint,
         (CASE WHEN added OR previous = 0 THEN 1 ELSE 0 END)::smallint,
         (CASE WHEN NOT added AND coalesce(ip, '') <> '' AND old_ip IS NOT NULL AND old_ip <> ip
               THEN 1 ELSE 0 END)::smallint,
         (SELECT c.firmware_version FROM target_common_1_0 c WHERE c.target_id = id);
END $$;

-- The next target due for rediscovery, which is stamped as handed out so that a failed attempt
-- is not handed out again at once. Due, in this order: a target whose rediscovery was asked for
-- after it was last handed out; a target never stored completely, or whose last rediscovery
-- failed, or whose settings are older than rediscovery_period (firmware-downloaded targets waiting
-- for their reboot: older than the download by lockdown_firmware_pending_reboot_rediscovery_period).
-- Apart from requests, a target is handed out at most once per such period.
CREATE FUNCTION get_target_to_rediscover()
  RETURNS TABLE (mac_address varchar, target_type_enum integer, unique_id_string varchar)
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_column
DECLARE
  now_utc timestamp := utc_timestamp();
  period interval := make_interval(secs => coalesce(
    get_core_configuration_value('Rediscovery Manager', 'rediscovery_period')::integer, 86400));
  reboot_period interval := coalesce(make_interval(secs =>
    get_core_configuration_value('Rediscovery Manager',
                                 'lockdown_firmware_pending_reboot_rediscovery_period')::integer), period);
  retry_after_no_outcome constant interval := interval '10 minutes';
  chosen integer;
BEGIN
  SELECT t.target_id INTO chosen
    FROM targets t
    LEFT JOIN lockdown_profile_assignments a ON a.target_id = t.target_id
    LEFT JOIN lockdown_target_status_type s
           ON s.lockdown_target_status_type_id = a.lockdown_target_status_type_id
    CROSS JOIN LATERAL (SELECT coalesce(s.enum_value = 6, false) AS pending_reboot,
                               t.update_requested IS NOT NULL
                               AND (t.last_rediscovery_attempt IS NULL
                                    OR t.update_requested > t.last_rediscovery_attempt) AS requested) f
   WHERE f.requested
      OR ((t.last_rediscovery_attempt IS NULL
           OR t.last_rediscovery_attempt <= now_utc - CASE WHEN f.pending_reboot THEN reboot_period ELSE period END)
          AND (t.last_updated IS NULL OR t.last_failed_rediscovery IS NOT NULL
               OR t.last_updated <= now_utc - period
               -- (times in whole seconds: a write in the second of the application is not taken
               -- for the rediscovery after the reboot, which the move to the next status needs)
               OR (f.pending_reboot AND t.last_updated <= a.applied AND a.applied <= now_utc - reboot_period)))
      -- an attempt that left no outcome (the daemon or the database went away meanwhile) is
      -- tried again after a short while rather than after a whole period; the stamp of each
      -- hand-out keeps that from spinning
      OR (t.last_rediscovery_attempt <= now_utc - least(period, retry_after_no_outcome)
          AND date_trunc('second', t.last_rediscovery_attempt)
              > coalesce(greatest(t.last_updated, t.last_failed_rediscovery), '-infinity'::timestamp))
   ORDER BY f.requested DESC, t.last_updated NULLS FIRST, t.target_id
   LIMIT 1
   FOR UPDATE OF t SKIP LOCKED;
  IF chosen IS NULL THEN
    RETURN;
  END IF;
  UPDATE targets t SET last_rediscovery_attempt = (clock_timestamp() AT TIME ZONE 'UTC')
   WHERE t.target_id = chosen;
  RETURN QUERY
  SELECT t.mac_address, tt.enum_value, t.unique_id_string
    FROM targets t JOIN target_type tt ON tt.target_type_id = t.target_type_id
   WHERE t.target_id = chosen;
END $$;
