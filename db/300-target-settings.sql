-- Target settings stored by rediscovery, one table per interface version step and target kind.
-- These are the columns the database operations read; the settings store adds its columns and
-- its other tables here.

CREATE TABLE target_common_1_0 (
  target_common_1_0_id serial PRIMARY KEY,
  target_id integer NOT NULL UNIQUE REFERENCES targets ON DELETE CASCADE,
  "enum-lang-dalo_language_type_id" integer REFERENCES dalo_language_type,
  firmware_version varchar(255),
  tamsu_processor_rev varchar(255),
  num_monitors_supported bigint CHECK (num_monitors_supported BETWEEN 0 AND 4294967295)
);

CREATE TABLE target_common_1_6 (
  target_common_1_6_id serial PRIMARY KEY,
  target_id integer NOT NULL UNIQUE REFERENCES targets ON DELETE CASCADE,
  version_revision bigint CHECK (version_revision BETWEEN 0 AND 4294967295)
);
