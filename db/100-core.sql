-- Managers, their configuration sections, core status values and localised core strings.

CREATE TABLE core_managers (
  core_manager_id integer PRIMARY KEY CHECK (core_manager_id BETWEEN 0 AND 15),
  name varchar(45) NOT NULL
);
-- The schema's functions look managers up without regard to letter case, so no two names may
-- differ in case only.
CREATE UNIQUE INDEX core_managers_name_key ON core_managers (lower(name));

-- Manager by display name, letter case ignored (the daemon's SQL spells one name in two ways).
CREATE FUNCTION core_manager_id_of(manager_name text) RETURNS integer
  LANGUAGE sql STABLE
  AS $$ SELECT core_manager_id FROM core_managers WHERE lower(name) = lower(manager_name) $$;

-- A manager's section: the rows keyed by its id. Keys are read into 255 bytes (254 characters),
-- values into 256 bytes. The same key twice is allowed: each manager checks its own section.
CREATE TABLE core_configuration (
  core_configuration_id serial PRIMARY KEY,
  core_manager_id integer NOT NULL REFERENCES core_managers,
  name varchar(254) NOT NULL,
  value varchar(255) NOT NULL
);
CREATE INDEX core_configuration_manager ON core_configuration (core_manager_id, name);

-- Keys whose values the SQL also reads as numbers (CAST ... AS integer, or bigint below its
-- maximum). The daemon reads numbers in C's base 0 (0x10 is 16, 010 is 8), the database in
-- decimal: such values must be plain decimal without a leading zero, so that both read the same
-- number.
CREATE TABLE core_configuration_decimal_keys (
  core_manager_id integer NOT NULL REFERENCES core_managers,
  name varchar(254) NOT NULL,
  maximum bigint NOT NULL DEFAULT 2147483647,
  PRIMARY KEY (core_manager_id, name)
);

CREATE FUNCTION core_configuration_check_decimal() RETURNS trigger
  LANGUAGE plpgsql
  AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM core_configuration_decimal_keys k
              WHERE k.core_manager_id = NEW.core_manager_id AND k.name = NEW.name
                AND CASE WHEN NEW.value ~ '^(0|[1-9][0-9]{0,9})$' THEN NEW.value::bigint > k.maximum
                         ELSE true END) THEN
    RAISE EXCEPTION 'configuration parameter % must be a decimal number without leading zeros, not "%"',
      NEW.name, NEW.value USING ERRCODE = 'check_violation';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER core_configuration_check_decimal BEFORE INSERT OR UPDATE ON core_configuration
  FOR EACH ROW EXECUTE FUNCTION core_configuration_check_decimal();

-- The value of a configuration key of a manager's section; NULL when it is missing.
CREATE FUNCTION get_core_configuration_value(manager_name text, parameter_name text) RETURNS varchar
  LANGUAGE sql STABLE
  AS $$
  SELECT c.value FROM core_configuration c
   WHERE c.core_manager_id = core_manager_id_of(manager_name) AND c.name = parameter_name
   ORDER BY c.core_configuration_id LIMIT 1 $$;

-- Named texts that the daemon keeps per manager for anyone who reads the database.
CREATE TABLE core_status_values (
  core_manager_id integer NOT NULL REFERENCES core_managers,
  name varchar(255) NOT NULL,
  value varchar(255) NOT NULL,
  PRIMARY KEY (core_manager_id, name)
);

-- A status value's text, NULL when it was never set.
CREATE FUNCTION get_core_status_value(manager_name text, value_name text) RETURNS varchar
  LANGUAGE sql STABLE
  AS $$
  SELECT s.value FROM core_status_values s
   WHERE s.core_manager_id = core_manager_id_of(manager_name) AND s.name = value_name $$;

-- Creates or replaces a status value. An unknown manager is an error, not a silent no-op.
CREATE FUNCTION set_core_status_value(manager_name text, value_name text, new_value text) RETURNS void
  LANGUAGE plpgsql VOLATILE
  AS $$
DECLARE
  manager integer := core_manager_id_of(manager_name);
BEGIN
  IF manager IS NULL THEN
    RAISE EXCEPTION 'no manager named "%"', manager_name USING ERRCODE = 'foreign_key_violation';
  END IF;
  INSERT INTO core_status_values (core_manager_id, name, value)
  VALUES (manager, value_name, coalesce(new_value, ''))
  ON CONFLICT (core_manager_id, name) DO UPDATE SET value = EXCLUDED.value;
END $$;

-- Texts the daemon sends to devices, by number and language.
CREATE TABLE core_strings (
  string_id integer NOT NULL CHECK (string_id >= 0),
  dalo_language_type_id integer NOT NULL REFERENCES dalo_language_type,
  value varchar(255) NOT NULL,
  PRIMARY KEY (string_id, dalo_language_type_id)
);
