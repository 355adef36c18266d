#!/usr/bin/env bash
# scripts/pg.sh from a copy of the tree in a fresh 0700 directory, the way a checkout under a home
# directory is: as root (the server account cannot reach the copy), as an ordinary account, and two
# copies at the same time.
#   pg_home_test.sh root|user|two SOURCE_DIR WORK_DIR
# Exit 77 (skipped) with the reason on standard output when the machine cannot run the case.
set -euo pipefail
mode=$1 source=$2 work=$3
. "$(dirname "$0")/pg_test_support.sh"
skip() { echo "SKIPPED: $*"; exit 77; }

# The test's own directory: 0711, so that the server account passes through it but lists nothing.
rm -rf "$work"
mkdir -p "$work"
chmod 0711 "$work"
export HOME=$work # isql keeps its history in the home directory
# The servers' directories: a temporary directory with a short path (the socket's path is short).
VORN_PG_SERVER_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vorn-pg-test.XXXXXX")
export VORN_PG_SERVER_ROOT
chmod 0755 "$VORN_PG_SERVER_ROOT"
trap 'rm -rf "$VORN_PG_SERVER_ROOT"' EXIT

# A copy of what the run and test commands use (the scripts and the schema) in a new 0700 directory.
make_checkout() {
  local home=$1 owner=${2:-}
  mkdir -m 0700 "$home"
  mkdir "$home/tree"
  cp -r "$source/scripts" "$source/db" "$home/tree/"
  [ -z "$owner" ] || chown -R "$owner:" "$home"
}

# One query through the ODBC files the start wrote; prints the rows.
query() {
  local dir=$1 text=$2
  (
    eval "$(run "${dir%/var/pgdata}/scripts/pg.sh" env "$dir")"
    echo "$text" | run env HOME="$HOME" ODBCSYSINI="$ODBCSYSINI" ODBCINI="$ODBCINI" \
      isql -b -d'|' -x0x20 vorn_core_db vorn_core "$(cat "$VORN_CORE_DB_PASSWORD_FILE")" 2>&1
  )
}

run() { "$@"; }
server_dir() { if [ -s "$1/server" ]; then cat "$1/server"; else echo "$1"; fi; }

case $mode in
root)
  [ "$(id -u)" -eq 0 ] || skip "the server account postgres is only used when started as root"
  make_checkout "$work/home"
  dir=$work/home/tree/var/pgdata
  pg_sh=$work/home/tree/scripts/pg.sh
  trap '"$pg_sh" remove "$dir" >/dev/null 2>&1 || true; rm -rf "$VORN_PG_SERVER_ROOT"' EXIT

  "$pg_sh" start --fresh "$dir" || fail "start from a 0700 directory"
  srv=$(server_dir "$dir")
  case $srv in "$VORN_PG_SERVER_ROOT"/vorn-pg.*) ;; *) fail "server files not kept outside the checkout: $srv" ;; esac
  [ "$(stat -c '%U %a' "$srv")" = "postgres 700" ] || fail "server directory: $(stat -c '%U %a' "$srv")"
  [ "$(stat -c '%U %a' "$dir/password")" = "root 600" ] || fail "password file: $(stat -c '%U %a' "$dir/password")"
  out=$(query "$dir" "INSERT INTO core_strings VALUES (78, 1, 'kept in a home')")
  grep -qi error <<<"$out" && fail "insert: $out"
  pids=$(server_pids "$srv/data")
  [ -n "$pids" ] || fail "no server process"
  "$pg_sh" stop "$dir"
  [ -z "$(alive "$pids")" ] || fail "server processes left after stop: $(alive "$pids")"

  # What a killed run leaves: a server killed outright (its pid file and socket lock file stay),
  # whose pid another program of the server account has since taken.
  "$pg_sh" start "$dir"
  pids=$(server_pids "$srv/data")
  kill -KILL "$(head -n1 "$srv/data/postmaster.pid")"
  for _ in $(seq 1 100); do [ -z "$(alive "$pids")" ] && break; sleep 0.1; done
  runuser -u postgres -- sleep 600 </dev/null >/dev/null 2>&1 &
  runner=$!
  squatter=""
  for _ in $(seq 1 100); do squatter=$(pgrep -P "$runner" || true); [ -n "$squatter" ] && break; sleep 0.1; done
  [ -n "$squatter" ] || fail "no process of postgres to take the pid"
  # rewritten in place (the file stays the server account's), the socket lock file likewise
  for f in "$srv/data/postmaster.pid" "$srv"/sock/.s.PGSQL.*.lock; do
    { echo "$squatter"; tail -n +2 "$f"; } >"$work/pid" && cat "$work/pid" >"$f"
  done
  trap 'kill $squatter 2>/dev/null || true; "$pg_sh" remove "$dir" >/dev/null 2>&1 || true; rm -rf "$VORN_PG_SERVER_ROOT"' EXIT
  timeout 120 "$pg_sh" start "$dir" 2>"$work/start.err" || fail "start after a killed server: $(cat "$work/start.err")"
  "$pg_sh" stop "$dir"

  # Its port taken by another program meanwhile.
  port=$(cat "$dir/port")
  python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen()
print("ready", flush=True); time.sleep(600)' "$port" >"$work/listener" &
  listener=$!
  trap 'kill $squatter $listener 2>/dev/null || true; "$pg_sh" remove "$dir" >/dev/null 2>&1 || true; rm -rf "$VORN_PG_SERVER_ROOT"' EXIT
  for _ in $(seq 1 100); do grep -q ready "$work/listener" && break; sleep 0.1; done
  timeout 120 "$pg_sh" start "$dir" 2>"$work/start.err" || fail "start with the port taken: $(cat "$work/start.err")"
  [ "$(cat "$dir/port")" != "$port" ] || fail "the taken port $port was kept"
  grep -q "^Port *= *$(cat "$dir/port")$" "$dir/odbc/odbc.ini" || fail "odbc.ini has not the new port"
  out=$(query "$dir" "SELECT value FROM core_strings WHERE string_id = 78")
  grep -q 'kept in a home' <<<"$out" || fail "rows lost across the restarts: $out"
  kill $squatter $listener
  pids=$(server_pids "$srv/data")
  "$pg_sh" remove "$dir"
  [ -z "$(alive "$pids")" ] || fail "server processes left after remove"
  [ ! -e "$srv" ] && [ ! -e "$dir" ] || fail "remove left $srv or $dir"
  ;;

user)
  [ "$(id -u)" -eq 0 ] || skip "making a throwaway account needs root"
  command -v useradd >/dev/null && command -v userdel >/dev/null || skip "useradd and userdel are not installed"
  # Accounts of earlier runs that were killed before they could remove theirs.
  for old in $(getent passwd | cut -d: -f1 | grep '^vorntest[0-9]*$' || true); do
    kill -0 "${old#vorntest}" 2>/dev/null || { pkill -KILL -u "$old" || true; userdel "$old" 2>/dev/null || true; }
  done
  account=vorntest$$
  useradd --no-create-home --home-dir "$work/user" --shell /usr/sbin/nologin --user-group "$account" \
    || skip "useradd failed"
  remove_account() {
    local pids
    pids=$(pgrep -u "$account" || true)
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    userdel "$account" 2>/dev/null || true
    getent group "$account" >/dev/null && groupdel "$account" 2>/dev/null || true
  }
  trap 'remove_account; rm -rf "$VORN_PG_SERVER_ROOT"' EXIT
  make_checkout "$work/user" "$account"
  dir=$work/user/tree/var/pgdata
  run() { runuser -u "$account" -- "$@"; }
  export HOME=$work/user
  run "$work/user/tree/scripts/pg.sh" start --fresh "$dir" || fail "start as $account"
  [ ! -e "$dir/server" ] || fail "the account's own server was placed outside its checkout"
  [ "$(stat -c '%U %a' "$dir/password")" = "$account 600" ] || fail "password file: $(stat -c '%U %a' "$dir/password")"
  pids=$(server_pids "$dir/data")
  [ -n "$pids" ] || fail "no server process"
  for p in $pids; do [ "$(stat -c %U "/proc/$p")" = "$account" ] || fail "server process $p is not the account's"; done
  out=$(query "$dir" "SELECT count(*) FROM core_managers")
  grep -q '^16' <<<"$out" || fail "query as $account: $out"
  run "$work/user/tree/scripts/pg.sh" stop "$dir"
  [ -z "$(alive "$pids")" ] || fail "server processes left after stop: $(alive "$pids")"
  ;;

two)
  # Two checkouts started at the same moment, each under its own 0700 directory.
  make_checkout "$work/a"
  make_checkout "$work/b"
  trap 'for c in a b; do "$work/$c/tree/scripts/pg.sh" remove "$work/$c/tree/var/pgdata" >/dev/null 2>&1 || true; done
        rm -rf "$VORN_PG_SERVER_ROOT"' EXIT
  "$work/a/tree/scripts/pg.sh" start --fresh "$work/a/tree/var/pgdata" >"$work/a.log" 2>&1 &
  first=$!
  "$work/b/tree/scripts/pg.sh" start --fresh "$work/b/tree/var/pgdata" >"$work/b.log" 2>&1 ||
    fail "second start: $(cat "$work/b.log")"
  wait $first || fail "first start: $(cat "$work/a.log")"
  a=$work/a/tree/var/pgdata b=$work/b/tree/var/pgdata
  [ "$(cat "$a/port")" != "$(cat "$b/port")" ] || fail "both servers on port $(cat "$a/port")"
  [ "$(server_dir "$a")" != "$(server_dir "$b")" ] || fail "both servers in $(server_dir "$a")"
  pa=$(server_pids "$(server_dir "$a")/data" | head -n1) pb=$(server_pids "$(server_dir "$b")/data" | head -n1)
  [ -n "$pa" ] && [ -n "$pb" ] && [ "$pa" != "$pb" ] || fail "postmasters: '$pa' and '$pb'"
  out=$(query "$a" "INSERT INTO core_strings VALUES (79, 1, 'only in a')")
  grep -qi error <<<"$out" && fail "insert: $out"
  out=$(query "$b" "SELECT count(*) FROM core_strings WHERE string_id = 79")
  grep -q '^0' <<<"$out" || fail "the row of one checkout shows in the other: $out"
  # Stopped here, while the copies' pg.sh still exist: the work directory goes below.
  for c in a b; do
    "$work/$c/tree/scripts/pg.sh" remove "$work/$c/tree/var/pgdata" || fail "remove of copy $c"
  done
  [ -z "$(alive "$pa $pb")" ] || fail "server processes left after remove: $(alive "$pa $pb")"
  ;;
*) fail "unknown case $mode" ;;
esac
rm -rf "$work"
echo "pg.sh $mode test passed"
