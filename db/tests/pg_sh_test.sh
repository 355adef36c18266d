#!/usr/bin/env bash
# scripts/pg.sh on a server of its own: start, connect through the written ODBC files, stop with
# no server process left, start again on the same directory with the rows kept.
set -euo pipefail
pg_sh=$1 dir=$2
. "$(dirname "$0")/pg_test_support.sh"

"$pg_sh" stop "$dir" 2>/dev/null || true
rm -rf "$dir"
trap '"$pg_sh" stop "$dir" >/dev/null 2>&1 || true' EXIT

"$pg_sh" start "$dir"
[ -n "$(server_pids "$dir/data")" ] || fail "no server process after start"
[ "$(stat -c %a "$dir/password")" = 600 ] || fail "password file is not 0600"
grep -q '^Driver *= */.*psqlodbca\.so$' "$dir/odbc/odbcinst.ini" || fail "odbcinst.ini names no ANSI driver"
grep -qi -E '^(CommLog|Debug)' "$dir/odbc/odbc.ini" && fail "odbc.ini turns on driver logging"
port=$(cat "$dir/port")
grep -q "^Port *= *$port$" "$dir/odbc/odbc.ini" || fail "odbc.ini has not the server's port"
ss -Hltn "( sport = :$port )" | grep -q '127.0.0.1:' || fail "not listening on 127.0.0.1:$port"

env_out=$("$pg_sh" env "$dir")
grep -q "$(cat "$dir/password")" <<<"$env_out" && fail "env prints the password"
eval "$env_out"
[ "$ODBCINI" = "$dir/odbc/odbc.ini" ] || fail "env: ODBCINI"
[ "$ODBCSYSINI" = "$dir/odbc" ] || fail "env: ODBCSYSINI"
[ "$VORN_CORE_DB_PASSWORD_FILE" = "$dir/password" ] || fail "env: VORN_CORE_DB_PASSWORD_FILE"

export HOME=$dir.home # isql keeps its history in the home directory
mkdir -p "$HOME"
sql() { echo "$1" | isql -b -d'|' -x0x20 vorn_core_db vorn_core "$(cat "$VORN_CORE_DB_PASSWORD_FILE")" 2>&1; }
out=$(sql "INSERT INTO core_strings VALUES (77, 1, 'kept across restarts')")
grep -qi error <<<"$out" && fail "insert through ODBC: $out"
out=$(echo "select 1" | isql -b -v vorn_core_db vorn_core wrong-password 2>&1 || true)
grep -q 'password authentication failed' <<<"$out" || fail "a wrong password was not refused: $out"

pids=$(server_pids "$dir/data")
[ "$(wc -w <<<"$pids")" -gt 1 ] || fail "expected the postmaster and its children, got: $pids"
"$pg_sh" stop "$dir"
[ -z "$(alive "$pids")" ] || fail "server processes left after stop: $(alive "$pids")"
[ ! -e "$dir/data/postmaster.pid" ] || fail "postmaster.pid left after stop"
"$pg_sh" stop "$dir"   # stopping a stopped server is no error

pw_before=$(cat "$dir/password")
"$pg_sh" start "$dir"
[ "$(cat "$dir/password")" = "$pw_before" ] || fail "restart changed the password"
out=$(sql "SELECT value FROM core_strings WHERE string_id = 77")
grep -q 'kept across restarts' <<<"$out" || fail "rows lost across a restart: $out"
"$pg_sh" start "$dir"   # starting a running server is no error
"$pg_sh" status "$dir" || fail "status of a running server"

"$pg_sh" reload-schema "$dir"
out=$(sql "SELECT count(*) FROM core_strings WHERE string_id = 77")
grep -q '^0' <<<"$out" || fail "reload-schema kept the rows: $out"

pids=$(server_pids "$dir/data")
"$pg_sh" stop "$dir"
[ -z "$(alive "$pids")" ] || fail "server processes left after the second stop"
! "$pg_sh" status "$dir" || fail "status of a stopped server"
rm -rf "$dir" "$HOME"
echo "pg.sh test passed"
