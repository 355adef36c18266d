-- Target groups (autoconfiguration adds targets to them) and the client power-down queue:
-- one-off power-downs and daily power-down schedules of whole groups.

CREATE TABLE target_groups (
  target_group_id serial PRIMARY KEY,
  name varchar(255) NOT NULL UNIQUE,
  lockdown_profile_id integer REFERENCES lockdown_profiles ON DELETE SET NULL
);

-- A target belongs to at most one group; device_password is the password the device accepted.
CREATE TABLE target_group_members (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  target_group_id integer NOT NULL REFERENCES target_groups ON DELETE CASCADE,
  device_password varchar(255),
  added timestamp NOT NULL DEFAULT utc_timestamp()
);

-- One-off power-downs; status is the outcome (0 sent ... 5 in session and not to be powered down).
CREATE TABLE lockdown_power_downs (
  lockdown_power_down_id serial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  scheduled timestamp NOT NULL DEFAULT utc_timestamp(),
  power_down_in_session_devices smallint NOT NULL DEFAULT 0,
  completed timestamp,
  status integer
);

-- Every day from time_of_day (UTC) on, each member of the group is powered down once.
CREATE TABLE power_down_auto_group_schedules (
  power_down_auto_group_schedule_id serial PRIMARY KEY,
  target_group_id integer NOT NULL REFERENCES target_groups ON DELETE CASCADE,
  enabled smallint NOT NULL DEFAULT 1,
  time_of_day time NOT NULL,
  power_down_in_session_devices smallint NOT NULL DEFAULT 0
);
CREATE TABLE power_down_auto_group_schedule_results (
  power_down_auto_group_schedule_id integer NOT NULL
    REFERENCES power_down_auto_group_schedules ON DELETE CASCADE,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  run_date date NOT NULL,
  status integer NOT NULL,
  completed timestamp NOT NULL,
  PRIMARY KEY (power_down_auto_group_schedule_id, target_id, run_date)
);

-- The next due power-down: a pending one-off (scheduled 0, no schedule id) before a group member
-- whose schedule is due today and has no outcome for today yet (scheduled 1 with the schedule id),
-- after the first passed_over of them in that order (those the caller tried without an outcome).
CREATE FUNCTION get_power_down_next_target(passed_over integer DEFAULT 0)
  RETURNS TABLE (target_type_enum integer, mac_address varchar, unique_id_string varchar,
                 scheduled smallint, power_down_in_session_devices smallint,
                 power_down_auto_group_schedule_id integer)
  LANGUAGE sql STABLE
  AS $$
  SELECT d.type_enum, d.mac, d.unique_id, d.is_scheduled, d.in_session, d.schedule_id FROM (
    SELECT tt.enum_value AS type_enum, t.mac_address AS mac, t.unique_id_string AS unique_id,
           0::smallint AS is_scheduled, p.power_down_in_session_devices AS in_session,
           NULL::integer AS schedule_id, 0 AS kind, p.scheduled AS due, t.target_id,
           p.lockdown_power_down_id AS row_id
      FROM lockdown_power_downs p
      JOIN targets t ON t.target_id = p.target_id
      JOIN target_type tt ON tt.target_type_id = t.target_type_id
     WHERE p.completed IS NULL AND p.scheduled <= utc_timestamp()
    UNION ALL
    SELECT tt.enum_value, t.mac_address, t.unique_id_string, 1::smallint,
           s.power_down_in_session_devices, s.power_down_auto_group_schedule_id, 1,
           utc_timestamp()::date + s.time_of_day, t.target_id, s.power_down_auto_group_schedule_id
      FROM power_down_auto_group_schedules s
      JOIN target_group_members g ON g.target_group_id = s.target_group_id
      JOIN targets t ON t.target_id = g.target_id
      JOIN target_type tt ON tt.target_type_id = t.target_type_id
     WHERE s.enabled <> 0 AND utc_timestamp()::time >= s.time_of_day
       AND NOT EXISTS (SELECT 1 FROM power_down_auto_group_schedule_results r
                        WHERE r.power_down_auto_group_schedule_id = s.power_down_auto_group_schedule_id
                          AND r.target_id = t.target_id AND r.run_date = utc_timestamp()::date)
  ) d
  ORDER BY d.kind, d.due, d.target_id, d.row_id
  LIMIT 1 OFFSET greatest(passed_over, 0) $$;

-- Records a power-down's outcome: for a schedule (scheduled not 0) today's outcome of that
-- schedule for the target, otherwise the target's oldest pending due one-off power-down.
CREATE FUNCTION set_target_power_down_status(target_type integer, mac text, unique_id text,
                                             scheduled integer, schedule_id integer, status integer)
  RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_variable
DECLARE
  id integer := get_target_id(target_type, mac, unique_id);
BEGIN
  IF id IS NULL THEN
    RETURN;
  END IF;
  IF scheduled <> 0 THEN
    INSERT INTO power_down_auto_group_schedule_results AS r
           (power_down_auto_group_schedule_id, target_id, run_date, status, completed)
    SELECT s.power_down_auto_group_schedule_id, id, utc_timestamp()::date, status, utc_timestamp()
      FROM power_down_auto_group_schedules s WHERE s.power_down_auto_group_schedule_id = schedule_id
    ON CONFLICT ON CONSTRAINT power_down_auto_group_schedule_results_pkey
      DO UPDATE SET status = EXCLUDED.status, completed = EXCLUDED.completed;
  ELSE
    UPDATE lockdown_power_downs p SET completed = utc_timestamp(), status = set_target_power_down_status.status
     WHERE p.lockdown_power_down_id =
           (SELECT q.lockdown_power_down_id FROM lockdown_power_downs q
             WHERE q.target_id = id AND q.completed IS NULL AND q.scheduled <= utc_timestamp()
             ORDER BY q.scheduled, q.lockdown_power_down_id LIMIT 1);
  END IF;
END $$;
