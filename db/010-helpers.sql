-- Session defaults of the daemon's role and the MySQL-style helper functions its SQL calls.
--
-- Any NOTICE reaching the daemon's connections turns a statement's result into
-- SQL_SUCCESS_WITH_INFO, which the daemon counts as a failure: notices stay on the server.
-- The due checks store UTC_TIMESTAMP() as text and read it back as a time, so the text form is fixed.
ALTER ROLE vorn_core SET client_min_messages = warning;
ALTER ROLE vorn_core SET "DateStyle" = 'ISO, YMD';

-- Current UTC time, whole seconds, the same for the whole statement.
CREATE FUNCTION utc_timestamp() RETURNS timestamp
  LANGUAGE sql STABLE PARALLEL SAFE
  AS $$ SELECT date_trunc('second', statement_timestamp() AT TIME ZONE 'UTC')::timestamp $$;

-- a - b.
CREATE FUNCTION timediff(a timestamp, b timestamp) RETURNS interval
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  AS $$ SELECT a - b $$;

-- a - b, with b a time stored as text (core status values); NULL text gives NULL.
CREATE FUNCTION timediff(a timestamp, b text) RETURNS interval
  LANGUAGE sql STABLE PARALLEL SAFE
  AS $$ SELECT a - b::timestamp $$;

-- Whole seconds of an interval (rounded down), NULL for NULL.
CREATE FUNCTION time_to_sec(i interval) RETURNS bigint
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  AS $$ SELECT floor(extract(epoch FROM i))::bigint $$;

-- IF(condition, a, b): a when the condition is true, b when it is false or NULL.
CREATE FUNCTION "if"(boolean, anyelement, anyelement) RETURNS anyelement
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  AS $$ SELECT CASE WHEN $1 THEN $2 ELSE $3 END $$;

-- The row id that the session generated last, or NULL when it has generated none yet.
CREATE FUNCTION last_insert_id() RETURNS bigint
  LANGUAGE plpgsql VOLATILE
  AS $$
BEGIN
  RETURN lastval();
EXCEPTION WHEN object_not_in_prerequisite_state THEN
  RETURN NULL;
END $$;

-- CONCAT of three texts, NULL taken as empty, as the built-in variadic concat does. The built-in
-- takes "any", so a bare parameter marker among its arguments has no type to resolve to
-- ("could not determine data type of parameter"); this overload gives such markers text.
CREATE FUNCTION concat(a text, b text, c text) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  AS $$ SELECT coalesce(a, '') || coalesce(b, '') || coalesce(c, '') $$;
