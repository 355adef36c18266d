-- Sessions between clients and hosts, and the session-polling schedule.

CREATE TABLE sessions (
  session_id serial PRIMARY KEY,
  host_target_id integer REFERENCES targets ON DELETE SET NULL,
  client_target_id integer REFERENCES targets ON DELETE SET NULL,
  active smallint NOT NULL DEFAULT 1,
  session_state_type_id integer REFERENCES session_state_type,
  session_request_rx timestamp,
  host_session_connected_rx timestamp,
  client_session_connected_rx timestamp,
  close_event_rx timestamp,
  close_dalo_session_status_type_id integer REFERENCES dalo_session_status_type,
  close_target_type_id integer REFERENCES target_type,
  marked_inactive timestamp                 -- when it became inactive; expiry counts from it
);
CREATE INDEX sessions_host_active ON sessions (host_target_id, active);
CREATE INDEX sessions_client_active ON sessions (client_target_id, active);

-- A session that becomes inactive gets its marked_inactive time here: an UPDATE's SET list sees
-- the old row, so a statement that sets active to 0 cannot compute it from the new value itself.
-- An active session has none.
CREATE FUNCTION sessions_mark_inactive() RETURNS trigger
  LANGUAGE plpgsql
  AS $$
BEGIN
  IF NEW.active = 0 AND (TG_OP = 'INSERT' OR OLD.active <> 0) THEN
    NEW.marked_inactive := coalesce(NEW.marked_inactive, utc_timestamp());
  ELSIF NEW.active <> 0 THEN
    NEW.marked_inactive := NULL;
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER sessions_mark_inactive BEFORE INSERT OR UPDATE ON sessions
  FOR EACH ROW EXECUTE FUNCTION sessions_mark_inactive();

-- The next host due for session polling (never polled, or longer ago than the "Session Manager"
-- session_polling_period), stamped as polled now. Only hosts are polled: a host's answer names its
-- client, and the session manager stamps hosts only.
CREATE FUNCTION get_target_to_session_poll()
  RETURNS TABLE (target_type_enum integer, mac_address varchar, unique_id_string varchar)
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_column
DECLARE
  period interval := make_interval(secs => coalesce(
    get_core_configuration_value('Session Manager', 'session_polling_period')::integer, 300));
  chosen integer;
BEGIN
  SELECT t.target_id INTO chosen
    FROM targets t JOIN target_type tt ON tt.target_type_id = t.target_type_id
   WHERE tt.enum_value = 1
     AND (t.session_last_polled IS NULL OR t.session_last_polled <= utc_timestamp() - period)
   ORDER BY t.session_last_polled NULLS FIRST, t.target_id
   LIMIT 1
   FOR UPDATE OF t SKIP LOCKED;
  IF chosen IS NULL THEN
    RETURN;
  END IF;
  UPDATE targets t SET session_last_polled = utc_timestamp() WHERE t.target_id = chosen;
  RETURN QUERY
  SELECT tt.enum_value, t.mac_address, t.unique_id_string
    FROM targets t JOIN target_type tt ON tt.target_type_id = t.target_type_id
   WHERE t.target_id = chosen;
END $$;

CREATE FUNCTION set_target_session_polling(target_type integer, mac text, unique_id text)
  RETURNS void
  LANGUAGE sql VOLATILE
  AS $$
  UPDATE targets SET session_last_polled = utc_timestamp()
   WHERE target_id = get_target_id(target_type, mac, unique_id) $$;

-- Matches a polled session state to the sessions table. present 0 (no session): the active
-- sessions of each given target end. Otherwise the client and the host are in session with each
-- other in the given state (1 connected, 2 asleep): their active sessions with anyone else end,
-- and their common active session takes the state, or is created. A side that is absent (NULLs)
-- or not stored counts as no target.
CREATE FUNCTION set_polled_session_state(client_type integer, client_mac text, client_unique_id text,
                                         host_type integer, host_mac text, host_unique_id text,
                                         present integer, state integer) RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
#variable_conflict use_variable
DECLARE
  client integer := get_target_id(client_type, client_mac, client_unique_id);
  host integer := get_target_id(host_type, host_mac, host_unique_id);
  state_id integer := (SELECT s.session_state_type_id FROM session_state_type s WHERE s.enum_value = state);
BEGIN
  IF client IS NULL AND host IS NULL THEN
    RETURN;
  END IF;
  IF coalesce(present, 0) = 0 THEN
    UPDATE sessions s SET active = 0,
           session_state_type_id = coalesce(state_id, s.session_state_type_id)
     WHERE s.active <> 0 AND (s.client_target_id = client OR s.host_target_id = host);
    RETURN;
  END IF;
  UPDATE sessions s SET active = 0
   WHERE s.active <> 0
     AND ((client IS NOT NULL AND s.client_target_id = client AND s.host_target_id IS DISTINCT FROM host)
       OR (host IS NOT NULL AND s.host_target_id = host AND s.client_target_id IS DISTINCT FROM client));
  UPDATE sessions s SET session_state_type_id = coalesce(state_id, s.session_state_type_id)
   WHERE s.active <> 0
     AND s.client_target_id IS NOT DISTINCT FROM client AND s.host_target_id IS NOT DISTINCT FROM host;
  IF NOT FOUND THEN
    INSERT INTO sessions (host_target_id, client_target_id, active, session_state_type_id)
    VALUES (host, client, 1, state_id);
  END IF;
END $$;
