-- Device event logs: which targets are polled, and the lines read from them.

CREATE TABLE log_polling (
  target_id integer PRIMARY KEY REFERENCES targets ON DELETE CASCADE,
  enabled smallint NOT NULL DEFAULT 1,
  last_polled timestamp,
  dalo_event_log_filter_mode_type_id integer NOT NULL REFERENCES dalo_event_log_filter_mode_type
);

CREATE TABLE event_log (
  event_log_id bigserial PRIMARY KEY,
  target_id integer NOT NULL REFERENCES targets ON DELETE CASCADE,
  polled_at timestamp NOT NULL,
  polled_index integer NOT NULL,
  log_string varchar(255) NOT NULL
);
CREATE INDEX event_log_target ON event_log (target_id, polled_at, polled_index);

-- Keeps the newest "Database Manager" event_log_table_max_rows lines and records the time of
-- the run as the status value last_event_log_flush, from which the next run is due.
CREATE FUNCTION maintain_event_log_table() RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  max_rows bigint := get_core_configuration_value('Database Manager', 'event_log_table_max_rows')::bigint;
BEGIN
  IF max_rows IS NOT NULL THEN
    DELETE FROM event_log e
     WHERE e.event_log_id IN (SELECT o.event_log_id FROM event_log o
                               ORDER BY o.polled_at DESC, o.polled_index DESC, o.event_log_id DESC
                              OFFSET max_rows);
  END IF;
  PERFORM set_core_status_value('Database Manager', 'last_event_log_flush',
                                CAST(utc_timestamp() AS varchar(255)));
END $$;
