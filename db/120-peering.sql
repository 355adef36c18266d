-- Client peerings: the host each client is to connect to, and whether that was written to the devices.

CREATE TABLE client_peerings (
  client_peering_id serial PRIMARY KEY,
  client_target_id integer NOT NULL UNIQUE REFERENCES targets ON DELETE CASCADE,
  host_target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  written smallint NOT NULL DEFAULT 0,
  client_written smallint NOT NULL DEFAULT 0,
  host_written smallint NOT NULL DEFAULT 0,
  last_write_attempt timestamp,
  created timestamp NOT NULL DEFAULT utc_timestamp()
);
CREATE INDEX client_peerings_host ON client_peerings (host_target_id);

-- A client has one peering: storing a new one replaces the old, which is then to be written anew.
CREATE FUNCTION client_peerings_replace() RETURNS trigger
  LANGUAGE plpgsql
  AS $$
BEGIN
  DELETE FROM client_peerings WHERE client_target_id = NEW.client_target_id;
  RETURN NEW;
END $$;
CREATE TRIGGER client_peerings_replace BEFORE INSERT ON client_peerings
  FOR EACH ROW EXECUTE FUNCTION client_peerings_replace();

-- The client of the oldest peering still to be written. A peering whose last write failed waits
-- 60 seconds before it is offered again, so that an unreachable device is not retried back to back.
CREATE FUNCTION get_client_peering_to_write()
  RETURNS TABLE (target_type_enum integer, mac_address varchar, unique_id_string varchar)
  LANGUAGE sql STABLE
  AS $$
  SELECT tt.enum_value, t.mac_address, t.unique_id_string
    FROM client_peerings p
    JOIN targets t ON t.target_id = p.client_target_id
    JOIN target_type tt ON tt.target_type_id = t.target_type_id
   WHERE p.written = 0
     AND (p.last_write_attempt IS NULL OR p.last_write_attempt <= utc_timestamp() - interval '60 seconds')
   ORDER BY p.last_write_attempt NULLS FIRST, p.created, p.client_peering_id
   LIMIT 1 $$;
