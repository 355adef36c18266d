-- Automatic configuration of new targets: rules that match targets, the device passwords to try,
-- the group (and lockdown profile) a configured target joins, and each target's status.

-- Status: 0 pending, 1 failed, 2 unreachable, 3 configured, 4 blank password not accepted by the
-- rule, 5 no password accepted (autoconfig_target_status_type). add_target makes the row.
CREATE TABLE autoconfig_status (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  autoconfig_target_status_type_id integer NOT NULL REFERENCES autoconfig_target_status_type,
  last_updated timestamp NOT NULL DEFAULT utc_timestamp()
);

-- A rule matches a target when each pattern it has matches (SQL LIKE; MAC letters in any case)
-- and its target type, when set, is the target's. Of several, the lowest priority number wins.
CREATE TABLE autoconfig_rules (
  autoconfig_rule_id serial PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  enabled smallint NOT NULL DEFAULT 1,
  priority integer NOT NULL DEFAULT 100,
  target_type_id integer REFERENCES target_type,
  mac_address_pattern varchar(255),
  unique_id_pattern varchar(255),
  ip_address_pattern varchar(255),
  add_device_with_blank_password smallint NOT NULL DEFAULT 0,
  target_group_id integer NOT NULL REFERENCES target_groups ON DELETE CASCADE,
  lockdown_profile_id integer REFERENCES lockdown_profiles ON DELETE SET NULL
);

-- Device passwords to try for a rule, in trial_order (read into 255 bytes: at most 254 characters).
CREATE TABLE autoconfig_rule_passwords (
  autoconfig_rule_password_id serial PRIMARY KEY,
  autoconfig_rule_id integer NOT NULL REFERENCES autoconfig_rules ON DELETE CASCADE,
  trial_order integer NOT NULL DEFAULT 0,
  device_password varchar(254) NOT NULL
);

-- The enabled rules that match a target, best first.
CREATE FUNCTION autoconfig_matching_rules(id integer) RETURNS SETOF autoconfig_rules
  LANGUAGE sql STABLE
  AS $$
  SELECT r.* FROM autoconfig_rules r
    JOIN targets t ON t.target_id = id
    LEFT JOIN ip_addresses a ON a.target_id = t.target_id
   WHERE r.enabled <> 0
     AND (r.target_type_id IS NULL OR r.target_type_id = t.target_type_id)
     AND (r.mac_address_pattern IS NULL OR t.mac_address ILIKE r.mac_address_pattern)
     AND (r.unique_id_pattern IS NULL OR t.unique_id_string LIKE r.unique_id_pattern)
     AND (r.ip_address_pattern IS NULL OR a.ip_address LIKE r.ip_address_pattern)
   ORDER BY r.priority, r.autoconfig_rule_id $$;

-- The next pending target that a rule matches, the one pending longest first. Writing its status
-- or adding it to its group ends pending, so every target is offered once per mark.
CREATE FUNCTION get_autoconfig_next_target()
  RETURNS TABLE (lockdown_profile_assignment_scheduled smallint, target_type_enum integer,
                 mac_address varchar, unique_id_string varchar, add_device_with_blank_password smallint)
  LANGUAGE sql STABLE
  AS $$
  SELECT 0::smallint, tt.enum_value, t.mac_address, t.unique_id_string, r.add_device_with_blank_password
    FROM autoconfig_status s
    JOIN autoconfig_target_status_type st USING (autoconfig_target_status_type_id)
    JOIN targets t ON t.target_id = s.target_id
    JOIN target_type tt ON tt.target_type_id = t.target_type_id
    CROSS JOIN LATERAL (SELECT m.add_device_with_blank_password
                          FROM autoconfig_matching_rules(t.target_id) m LIMIT 1) r
   WHERE st.enum_value = 0
   ORDER BY s.last_updated, s.target_id
   LIMIT 1 $$;

-- The device passwords of the rules that match the target, in trial order (best rule first).
CREATE FUNCTION get_autoconfig_rule_passwords(target_type integer, mac text, unique_id text)
  RETURNS TABLE (device_password varchar)
  LANGUAGE sql STABLE
  AS $$
  SELECT p.device_password
    FROM autoconfig_matching_rules(get_target_id(target_type, mac, unique_id))
         WITH ORDINALITY AS r
    JOIN autoconfig_rule_passwords p ON p.autoconfig_rule_id = r.autoconfig_rule_id
   ORDER BY r.ordinality, p.trial_order, p.autoconfig_rule_password_id $$;

CREATE FUNCTION set_autoconfig_status(id integer, status integer) RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  INSERT INTO autoconfig_status (target_id, autoconfig_target_status_type_id, last_updated)
  SELECT id, s.autoconfig_target_status_type_id, utc_timestamp()
    FROM autoconfig_target_status_type s WHERE s.enum_value = status
  ON CONFLICT (target_id) DO UPDATE
    SET autoconfig_target_status_type_id = EXCLUDED.autoconfig_target_status_type_id,
        last_updated = EXCLUDED.last_updated $$;

-- Adds the target to the group of its best rule with the password its device accepted and marks
-- it configured; when the rule (or else the group) names a lockdown profile, assigns that profile
-- to the target anew and answers 1 (a lockdown is scheduled), else 0. No row when the target is
-- unknown or no rule matches it.
CREATE FUNCTION add_autoconfig_target_to_group(target_type integer, mac text, unique_id text,
                                               password text)
  RETURNS TABLE (lockdown_profile_assignment_scheduled smallint)
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_variable
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
  rule autoconfig_rules;
  profile integer;
BEGIN
  IF id IS NULL THEN
    RETURN;
  END IF;
  SELECT * INTO rule FROM autoconfig_matching_rules(id) LIMIT 1;
  IF rule.autoconfig_rule_id IS NULL THEN
    RETURN;
  END IF;
  INSERT INTO target_group_members (target_id, target_group_id, device_password, added)
  VALUES (id, rule.target_group_id, password, utc_timestamp())
  ON CONFLICT (target_id) DO UPDATE
    SET target_group_id = EXCLUDED.target_group_id, device_password = EXCLUDED.device_password,
        added = EXCLUDED.added;
  PERFORM set_autoconfig_status(id, 3);
  profile := coalesce(rule.lockdown_profile_id,
                      (SELECT g.lockdown_profile_id FROM target_groups g
                        WHERE g.target_group_id = rule.target_group_id));
  IF profile IS NOT NULL THEN
    INSERT INTO lockdown_profile_assignments AS a
           (target_id, lockdown_profile_id, lockdown_target_status_type_id, applied)
    SELECT id, profile, s.lockdown_target_status_type_id, utc_timestamp()
      FROM lockdown_target_status_type s WHERE s.enum_value = 0
    ON CONFLICT (target_id) DO UPDATE
      SET lockdown_profile_id = EXCLUDED.lockdown_profile_id,
          lockdown_target_status_type_id = EXCLUDED.lockdown_target_status_type_id,
          applied = EXCLUDED.applied;
  END IF;
  RETURN QUERY SELECT (CASE WHEN profile IS NOT NULL THEN 1 ELSE 0 END)::smallint;
END $$;

-- After a rediscovery: a target that is not configured yet (never tried, or its last attempt
-- failed) waits for automatic configuration again; a configured one keeps its status. One row
-- with the resulting status for a stored target, none for an unknown one.
CREATE FUNCTION set_target_reautoconfig_status(target_type integer, mac text, unique_id text)
  RETURNS TABLE (autoconfig_status integer)
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_variable
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
BEGIN
  IF id IS NULL THEN
    RETURN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM autoconfig_status s
                   JOIN autoconfig_target_status_type st USING (autoconfig_target_status_type_id)
                  WHERE s.target_id = id AND st.enum_value = 3) THEN
    PERFORM set_autoconfig_status(id, 0);
  END IF;
  RETURN QUERY
  SELECT st.enum_value FROM autoconfig_status s
    JOIN autoconfig_target_status_type st USING (autoconfig_target_status_type_id)
   WHERE s.target_id = id;
END $$;
