#!/usr/bin/env bash
# Private PostgreSQL 15 server for the daemon and the tests.
#
#   pg.sh start [--fresh] DIR   start (creating it on first use) the server whose files live in DIR;
#                               --fresh reloads the schema and drops the per-test databases
#   pg.sh stop DIR              stop it; no server process of DIR is left
#   pg.sh status DIR            exit 0 when it runs
#   pg.sh remove DIR            stop it and delete its files (DIR and the server's directory)
#   pg.sh env DIR               print the export lines for ODBCSYSINI, ODBCINI, VORN_CORE_DB_PASSWORD_FILE
#   pg.sh reload-schema DIR     recreate the databases from db/*.sql (their rows are lost)
#   pg.sh psql DIR [ARGS...]    psql as the superuser on the database vorn_core, through the private socket
#
# DIR may also come from VORN_PG_DIR. Layout of DIR:
#   data/       the cluster (owned by the server account)       sock/   its Unix socket (0700)
#   server.log  the server's log                                port    the loopback TCP port in use
#   password    the password of role vorn_core (0600)           odbc/   odbcinst.ini and odbc.ini
# As root, when the account postgres cannot reach DIR (a checkout under a 0700 home), data/, sock/
# and server.log live in a directory of that account instead, named after DIR (two DIRs never share
# one): VORN_PG_SERVER_ROOT/vorn-pg.<name>, by default in the home of postgres; DIR/server names it.
# The server listens on 127.0.0.1 only, on a free port that is kept between runs when it stays free.
# The database role "vorn_core" gets a random password unless VORN_CORE_DB_PASSWORD_FILE or
# VORN_CORE_DB_PASSWORD gives one at the first start; the password is never printed. The machine's
# /etc is never written: unixODBC is pointed at DIR/odbc through ODBCSYSINI and ODBCINI.
# As root the server runs as the account "postgres" (PostgreSQL refuses root), otherwise as the caller.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
schema_dir=${VORN_DB_SCHEMA_DIR:-$top/db}
pg_bin=${VORN_PG_BIN:-/usr/lib/postgresql/15/bin}
db_user=vorn_core
db_name=vorn_core
db_template=vorn_core_template
dsn=vorn_core_db

die() { echo "pg.sh: $*" >&2; exit 1; }
usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

cmd=${1:-}; [ -n "$cmd" ] || usage; shift
fresh=0
if [ "$cmd" = start ] && [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
dir=${1:-${VORN_PG_DIR:-}}
[ -n "$dir" ] || usage
[ $# -gt 0 ] && shift
if [ ! -d "$dir" ]; then
  case $cmd in
    start) mkdir -p "$dir" ;;
    stop | remove) exit 0 ;;
    status) exit 1 ;;
    *) die "$dir does not exist" ;;
  esac
fi
dir=$(cd "$dir" && pwd)
pwfile=$dir/password odbc=$dir/odbc

if [ "$(id -u)" -eq 0 ]; then
  runas=postgres
  getent passwd "$runas" >/dev/null || die "the account $runas does not exist (install postgresql-15)"
  as_pg() { (cd / && runuser -u "$runas" -- "$@" 9>&-); }
else
  runas=$(id -un)
  as_pg() { (cd / && "$@" 9>&-); }
fi

# The server's own files: in DIR, or where DIR/server says.
set_server_dir() {
  srv=$1 data=$1/data sock=$1/sock log=$1/server.log
}
if [ -s "$dir/server" ]; then set_server_dir "$(cat "$dir/server")"; else set_server_dir "$dir"; fi

# A directory of the server account's own for the server's files of DIR, outside DIR.
place_server_outside() {
  local root=${VORN_PG_SERVER_ROOT:-$(getent passwd "$runas" | cut -d: -f6)} name
  [ -n "$root" ] && [ -d "$root" ] || die "no directory for the server's files of $dir (set VORN_PG_SERVER_ROOT)"
  as_pg test -x "$root" -a -r "$root" || die "the account $runas cannot reach $root either (set VORN_PG_SERVER_ROOT)"
  name=$(printf '%s' "$dir" | tr -c 'A-Za-z0-9._-' '_' | sed 's/^_*//' | tail -c 24)
  name=$name-$(printf '%s' "$dir" | sha256sum | cut -c1-12)
  set_server_dir "$(cd "$root" && pwd)/vorn-pg.$name"
  echo "$srv" >"$dir/server"
}

# Superuser session over the private socket (local connections are trusted: only the server
# account and root can reach the 0700 socket directory).
su_psql() {
  local db=$1; shift
  PGOPTIONS='-c client_min_messages=warning' as_pg "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$sock" -p "$(cat "$dir/port")" -U postgres -d "$db" "$@"
}

# The pid of the postmaster of data/ while one runs: the pid that postmaster.pid names must be a
# server of this very directory (after a crash or a reboot it may be gone or be another program's).
server_pid() {
  local pid
  pid=$(head -n1 "$data/postmaster.pid" 2>/dev/null) || return 1
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- " -D $data " || return 1
  echo "$pid"
}

running() {
  server_pid >/dev/null && as_pg "$pg_bin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

# What a killed server leaves behind: its pid file and socket lock files, which would stop the
# next start.
remove_leftovers() {
  if [ -e "$data/postmaster.pid" ] && ! server_pid >/dev/null; then
    echo "pg.sh: removing the pid file of a server of $data that is no longer running" >&2
    rm -f "$data/postmaster.pid" "$sock"/.s.PGSQL.*
  fi
}

port_free() { [ -z "$(ss -Hltn "( sport = :$1 )" 2>/dev/null)" ]; }

pick_port() {
  local p
  if [ -s "$dir/port" ]; then p=$(cat "$dir/port"); port_free "$p" && { echo "$p"; return; }; fi
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    port_free "$p" && { echo "$p"; return; }
  done
  die "no free loopback port found"
}

# The directory of the server's files, made (or checked) for the server account: DIR itself when
# that account reaches it, else one outside DIR.
prepare_server_dir() {
  [ "$runas" = "$(id -un)" ] && return 0
  if [ "$srv" = "$dir" ] && ! as_pg test -x "$dir"; then
    place_server_outside
  fi
  if [ "$srv" = "$dir" ]; then
    chmod 0755 "$dir"
    return 0
  fi
  mkdir -m 0700 "$srv" 2>/dev/null && chown "$runas:" "$srv"
  [ -d "$srv" ] && [ ! -L "$srv" ] && [ "$(stat -c %U "$srv")" = "$runas" ] \
    || die "$srv is not a directory of the account $runas"
  chmod 0700 "$srv"
}

init_cluster() {
  prepare_server_dir
  # PostgreSQL refuses a socket path longer than 107 bytes
  [ ${#sock} -le 92 ] || die "the socket directory $sock is too long for a Unix socket (use a shorter DIR or VORN_PG_SERVER_ROOT)"
  # initdb works in data.new, renamed once complete: a killed initdb leaves nothing half made.
  local fresh=$data.new
  rm -rf "$fresh"
  mkdir -p "$fresh" "$sock"
  chown "$runas:" "$fresh" "$sock"
  chmod 0700 "$fresh" "$sock"
  as_pg "$pg_bin/initdb" -D "$fresh" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C --no-sync --no-instructions >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  cat >>"$fresh/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$sock'
synchronous_commit = off
EOF
  rm -rf "$data"
  mv "$fresh" "$data"
  touch "$log" && chown "$runas:" "$log" && chmod 0600 "$log"
}

start_server() {
  local p
  for _ in 1 2 3 4 5; do
    p=$(pick_port)
    echo "$p" >"$dir/port"
    # A started daemon holds some 50 connections (its pool and each manager's own), and ctest runs
    # as many such test programs side by side as the machine has cores; given at every start, so
    # that servers made before hold to it too.
    if as_pg "$pg_bin/pg_ctl" -D "$data" -l "$log" -w -t 60 -o "-p $p -c max_connections=1200" start >/dev/null 2>&1; then
      return 0
    fi
    # Another program took the port between the check and the bind: try another one.
    tail -n 5 "$log" | grep -q 'could not bind' || { tail -n 20 "$log" >&2; die "the server did not start"; }
    rm -f "$dir/port"
  done
  die "the server did not start (no port could be bound)"
}

password() {
  if [ ! -s "$pwfile" ]; then
    local pw=""
    if [ -n "${VORN_CORE_DB_PASSWORD_FILE:-}" ] && [ "$VORN_CORE_DB_PASSWORD_FILE" != "$pwfile" ]; then
      pw=$(cat "$VORN_CORE_DB_PASSWORD_FILE")
    elif [ -n "${VORN_CORE_DB_PASSWORD:-}" ]; then
      pw=$VORN_CORE_DB_PASSWORD
    else
      pw=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 32)
    fi
    [ -n "$pw" ] || die "empty database password"
    case $pw in *$'\n'*) die "the database password must be one line" ;; esac
    (umask 077 && printf '%s' "$pw" >"$pwfile")
  fi
  chmod 0600 "$pwfile"
}

ensure_role() {
  # The password goes through standard input only, as an SQL literal.
  local lit
  lit=$(sed "s/'/''/g" "$pwfile")
  printf "DO \$\$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%s') THEN
  CREATE ROLE %s LOGIN CREATEDB; END IF; END\$\$;
ALTER ROLE %s PASSWORD '%s';\n" "$db_user" "$db_user" "$db_user" "$lit" | su_psql postgres
}

schema_hash() { cat "$schema_dir"/*.sql | sha256sum | cut -d' ' -f1; }

db_exists() {
  [ "$(su_psql postgres -tAc "SELECT count(*) FROM pg_database WHERE datname = '$1'")" = 1 ]
}

load_schema() {
  # The template holds the schema; the working database and every per-test database are copies.
  local f args=() from=$schema_dir
  if [ "$runas" != "$(id -un)" ]; then
    # psql runs as the server account, which may not reach the checkout: it reads a copy.
    from=$srv/schema
    rm -rf "$from" && mkdir -m 0700 "$from" && cp "$schema_dir"/*.sql "$from"/ && chown -R "$runas:" "$from"
  fi
  for f in "$from"/*.sql; do args+=(-f "$f"); done
  su_psql postgres >/dev/null <<EOF
SELECT pg_terminate_backend(pid) FROM pg_stat_activity
 WHERE datname = '$db_name' OR datname = '$db_template' OR datname LIKE '${db_name}\_t\_%';
EOF
  local d
  for d in $(su_psql postgres -tAc "SELECT datname FROM pg_database WHERE datname = '$db_name' OR datname = '$db_template' OR datname LIKE '${db_name}\\_t\\_%'"); do
    su_psql postgres -c "ALTER DATABASE \"$d\" IS_TEMPLATE false" -c "DROP DATABASE \"$d\" WITH (FORCE)"
  done
  su_psql postgres -c "CREATE DATABASE $db_template OWNER $db_user"
  # Every file of db/ in name order, in one transaction, as the owner role.
  su_psql "$db_template" -1 -c "SET ROLE $db_user" "${args[@]}" >/dev/null
  su_psql postgres -c "ALTER DATABASE $db_template IS_TEMPLATE true" \
    -c "CREATE DATABASE $db_name OWNER $db_user TEMPLATE $db_template"
  [ "$from" = "$schema_dir" ] || rm -rf "$from"
  schema_hash >"$dir/schema.sha256"
}

write_odbc() {
  local driver
  driver=$(dpkg -L odbc-postgresql 2>/dev/null | grep '/psqlodbca\.so$' | head -n1 || true)
  [ -n "$driver" ] || driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so
  [ -f "$driver" ] || die "psqlodbca.so not found (install odbc-postgresql)"
  mkdir -p "$odbc"
  cat >"$odbc/odbcinst.ini.new" <<EOF
[PostgreSQL ANSI]
Description = PostgreSQL ODBC driver (ANSI)
Driver      = $driver
EOF
  cat >"$odbc/odbc.ini.new" <<EOF
[$dsn]
Description = valt_vorn_core database (private server)
Driver      = PostgreSQL ANSI
Servername  = 127.0.0.1
Port        = $(cat "$dir/port")
Database    = $db_name
SSLmode     = disable
EOF
  mv -f "$odbc/odbcinst.ini.new" "$odbc/odbcinst.ini"
  mv -f "$odbc/odbc.ini.new" "$odbc/odbc.ini"
}

do_start() {
  [ -x "$pg_bin/postgres" ] || die "$pg_bin/postgres not found (install postgresql-15)"
  local new=0
  [ -s "$data/PG_VERSION" ] || { init_cluster; new=1; }
  if ! running; then
    remove_leftovers
    start_server
  fi
  password
  ensure_role
  if [ $new = 1 ] || [ $fresh = 1 ] || ! db_exists "$db_template" || ! db_exists "$db_name"; then
    load_schema
  elif [ "$(schema_hash)" != "$(cat "$dir/schema.sha256" 2>/dev/null)" ]; then
    echo "pg.sh: the schema files changed since $dir was loaded; 'pg.sh reload-schema $dir' reloads them (rows are lost)" >&2
  fi
  write_odbc
}

do_stop() {
  [ -f "$data/postmaster.pid" ] || return 0
  local pid
  pid=$(server_pid) || { remove_leftovers; return 0; }
  as_pg "$pg_bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null 2>&1 \
    || as_pg "$pg_bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  for _ in $(seq 1 100); do
    { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || return 0
    sleep 0.1
  done
  die "the server (pid $pid) did not stop"
}

# One command at a time per DIR (the test fixture and the run command may meet there). The lock's
# descriptor is closed for every program started as the server account, so the server never holds it.
exec 9>"$dir/.lock"
flock -w 300 9 || die "another pg.sh command on $dir has held $dir/.lock for 300 s"

case $cmd in
  start) do_start ;;
  stop) do_stop ;;
  remove)
    do_stop
    [ "$srv" = "$dir" ] || rm -rf "$srv"
    rm -rf "$dir" ;;
  status) running ;;
  env)
    [ -s "$odbc/odbc.ini" ] || die "$dir has not been started"
    printf "export ODBCSYSINI='%s'\nexport ODBCINI='%s'\nexport VORN_CORE_DB_PASSWORD_FILE='%s'\n" \
      "$odbc" "$odbc/odbc.ini" "$pwfile" ;;
  reload-schema)
    running || die "$dir is not running"
    load_schema ;;
  psql)
    running || die "$dir is not running"
    su_psql "$db_name" "$@" ;;
  *) usage ;;
esac
