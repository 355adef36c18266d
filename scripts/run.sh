#!/usr/bin/env bash
# Sets up what is missing, builds, starts a local PostgreSQL with the schema
# (data kept between runs, see scripts/pg.sh) and runs the daemon in console
# mode (arguments are passed on, e.g. -debug for the log core_log.log in
# var/run).
#
# --fleet N (first) also starts N simulated devices (vorn_device_sim, half clients
# and half hosts, on 127.0.1.1 on) with var/tls/device.pem and, once the
# vorncore service answers, asks it for a range scan over their addresses and a
# rediscovery with the front-end client of the WSDL (the npm package "soap",
# installed under build/ as the tests install it), then says how many devices
# were found and how many have their settings stored. The fleet stops with the
# daemon; its output is in var/run/fleet.log.
#
# The database password is the setting pg.sh keeps (var/pgdata/password, read
# by the daemon through VORN_CORE_DB_PASSWORD_FILE).  The device interface
# library's TLS material is made at the first run into var/tls (a local CA,
# the library's certificate and key, a device certificate for simulated
# devices, the vorncore service's certificate and a front end's) and handed
# over through VORN_DALOCL_CA_FILE and VORN_DALOCL_CERT_FILE and, for the
# service, the files var/run/vorncore_key.pem and vorncore_cacert.pem that the
# seeded configuration names; var/ is never committed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "run.sh: $*"; }
fleet=0
if [ "${1:-}" = --fleet ]; then
  if ! [[ "${2:-}" =~ ^[1-9][0-9]{0,3}$ ]] || [ "$2" -gt 1016 ]; then
    say "--fleet takes a number of devices from 1 to 1016" >&2
    exit 2
  fi
  fleet=$2
  shift 2
fi
daemon_mode=0
for argument in "$@"; do [ "$argument" != -daemon ] || daemon_mode=1; done
if [ "$daemon_mode" = 1 ] && [ "$fleet" -gt 0 ]; then
  say "--fleet runs beside the daemon on the console: leave out -daemon" >&2
  exit 2
fi
"$top/scripts/deps.sh"

# The fleet: the simulator listens on port 50000 of 127.0.1.1 and the addresses after it (no .0 or
# .255), and takes commands on a control socket (a short path of its own: socket paths are short).
start_fleet() {
  local hosts=$((fleet / 2)) last=$((fleet - 1))
  fleet_dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-fleet.XXXXXX")
  say "starting $fleet simulated devices on 127.0.1.1 to 127.0.$((1 + last / 254)).$((1 + last % 254)) (var/run/fleet.log)"
  "$top/build/tools/device-sim/vorn_device_sim" --cert "$top/var/tls/device.pem" --fleet \
    --clients $((fleet - hosts)) --hosts "$hosts" --control "$fleet_dir/control" \
    </dev/null >"$top/var/run/fleet.log" 2>&1 &
  fleet_pid=$!
  local i
  for i in $(seq 300); do
    grep -q '^ready' "$top/var/run/fleet.log" && break
    kill -0 "$fleet_pid" 2>/dev/null || { cat "$top/var/run/fleet.log" >&2; say "the simulated devices did not start" >&2; exit 1; }
    sleep 0.1
  done
  # interface version 1.0 with the secondary attributes its rediscovery reads, and a processor
  # class the seeded database knows, so that rediscovery stores their settings
  local commands=() answers a
  for i in $(seq 0 "$last"); do
    commands+=("identity $i version=1.0 processor_rev=1-rev-b")
    for a in deviceBandwidthLimit deviceBandwidthLimitKbps deviceBandwidthTarget deviceBandwidthFloor \
      sessionLostTimeout mtuSize enablePasswordProtection enable64bitAudio enableSnmp; do
      commands+=("attrib $i $a 1")
    done
  done
  answers=$(control "${commands[@]}")
  if grep -q '^error' <<<"$answers"; then
    say "the simulated devices refused their set-up: $answers" >&2
    exit 1
  fi
  find_fleet "127.0.$((1 + last / 254)).$((1 + last % 254))" &
  finder_pid=$!
}

# Asks the service, once it answers, to scan the fleet's addresses and rediscover what it found, as
# a front end would; reports what the database then holds.
find_fleet() {
  local last=$1 node_dir=$top/build/daemon/service/tests/node i
  if [ ! -d "$node_dir/node_modules/soap" ] &&
    ! npm install --no-audit --no-fund --no-save --cache "$node_dir/cache" --prefix "$node_dir" soap@1.14.0 \
      >"$top/var/run/fleet-npm.log" 2>&1; then
    say "the front-end client could not be installed (var/run/fleet-npm.log): no scan" >&2
    return
  fi
  local port
  port=$(query "SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl_server.port'")
  for i in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  : >"$fleet_dir/pass"  # the front end's key in var/tls has no pass phrase
  front_end() {
    NODE_PATH=$node_dir/node_modules node "$top/daemon/service/tests/frontend_client.js" \
      "$top/build/daemon/service/vornci/generated/valt_vornci_.wsdl" "https://127.0.0.1:$port" \
      "$top/var/tls/ca.pem" "$top/var/tls/frontend.pem" "$fleet_dir/pass" "$1" >>"$top/var/run/fleet.log" 2>&1
  }
  say "asking the service for a scan of 127.0.1.1 to $last"
  front_end '[{"op":"discoveryScanIPAddressRange","args":{"discoveryScanIPAddressRangeParams":{"firstIpAddress":"127.0.1.1","lastIpAddress":"'"$last"'"}}}]'
  for i in $(seq 1200); do
    [ "$(query "SELECT split_part(get_core_status_value('Discovery Manager', 'ip_address_scan_progress'), ';', 1)")" = done ] && break
    sleep 0.5
  done
  front_end '[{"op":"discoveryDoRediscovery","args":null}]'
  for i in $(seq 600); do
    [ "$(query "SELECT count(*) FROM targets WHERE last_updated IS NOT NULL")" -ge "$fleet" ] && break
    sleep 0.5
  done
  say "the scan found $(query "SELECT count(*) FROM targets") devices; settings stored for $(query "SELECT count(*) FROM targets WHERE last_updated IS NOT NULL")"
}
query() { "$top/scripts/pg.sh" psql "$db" -Atqc "$1"; }
# Sends the commands to the simulator's control socket, one a line; prints the answers once each
# has ended with its "ok" or "error" line.
control() {
  node -e '
    const [socket, ...commands] = process.argv.slice(1);
    const c = require("net").connect(socket, () => c.write(commands.join("\n") + "\n"));
    let text = "";
    c.on("data", (d) => {
      text += d;
      if ((text.match(/^(ok|error)/gm) || []).length >= commands.length) { process.stdout.write(text); c.destroy(); }
    });
  ' "$fleet_dir/control" "$@"
}

# The build speaks only when it fails.
mkdir -p "$top/build"
build_log=$top/build/run-build.log
say "building (output in build/run-build.log)"
if ! { cmake -S "$top" -B "$top/build" && cmake --build "$top/build" -j "$(nproc)"; } >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  say "the build failed; its whole output is in $build_log" >&2
  exit 1
fi

db=$top/var/pgdata
if [ -e "$db/port" ]; then say "starting the database (var/pgdata)"; else say "making the database (var/pgdata)"; fi
"$top/scripts/pg.sh" start "$db"
eval "$("$top/scripts/pg.sh" env "$db")"
fleet_pid= finder_pid= fleet_dir=
stop_all() {
  [ -z "$finder_pid" ] || kill "$finder_pid" 2>/dev/null || true
  if [ -n "$fleet_pid" ]; then
    say "stopping the simulated devices"
    kill "$fleet_pid" 2>/dev/null || true
    wait "$fleet_pid" 2>/dev/null || true
  fi
  [ -z "$fleet_dir" ] || rm -rf "$fleet_dir"
  say "stopping the database"
  "$top/scripts/pg.sh" stop "$db"
}
trap stop_all EXIT

[ -s "$top/var/tls/ca.pem" ] || say "making a local CA and certificates (var/tls)"
"$top/daemon/core/scripts/vorn_core_make_certs.sh" "$top/var/tls"
export VORN_DALOCL_CA_FILE="$top/var/tls/ca.pem"
export VORN_DALOCL_CERT_FILE="$top/var/tls/library.pem"

# The vorncore service's files as the seeded "VORNCI Manager" section names them, relative to the
# daemon's directory: its certificate with its key, and the authority of the front ends' certificates
# (var/tls/frontend.pem is one).
mkdir -p "$top/var/run" && cd "$top/var/run"
ln -sf ../tls/service.pem vorncore_key.pem
ln -sf ../tls/ca.pem vorncore_cacert.pem
if [ "$daemon_mode" = 1 ]; then
  # A daemon works in /, so the seeded relative names become these links' full paths (names an
  # operator put there instead are left alone).
  "$top/scripts/pg.sh" psql "$db" -Atq -v ON_ERROR_STOP=1 -v dir="$top/var/run/" >/dev/null <<'SQL'
UPDATE core_configuration SET value = :'dir' || value
 WHERE core_manager_id = 7 AND name IN ('soapcl.keyfile_path', 'soapcl.cacert_file_path')
   AND value IN ('vorncore_key.pem', 'vorncore_cacert.pem');
SQL
fi
[ "$fleet" -eq 0 ] || start_fleet
say "starting valt_vorn_core in var/run"
if [ "$daemon_mode" = 1 ]; then
  # The daemon detaches: its files beside the console mode's, run as the caller, and the database
  # left running for it.
  export VORN_CORE_PID_FILE=${VORN_CORE_PID_FILE:-$top/var/run/valt_vorn_core.pid}
  export VORN_CORE_LOCK_FILE=${VORN_CORE_LOCK_FILE:-$top/var/run/valt_vorn_core.lock}
  export VORN_CORE_RUN_AS_USER=${VORN_CORE_RUN_AS_USER:-$(id -un)}
  "$top/build/daemon/core/valt_vorn_core" "$@"
  # It has detached before its managers start: wait until its service answers or it is gone.
  port=$(query "SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl_server.port'")
  for i in $(seq 240); do
    pid=$(cat "$VORN_CORE_PID_FILE" 2>/dev/null || true)
    if { [ -z "$pid" ] && [ "$i" -gt 20 ]; } || { [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; }; then
      say "valt_vorn_core stopped while starting (with -debug and VORN_CORE_LOG_FILE=<file> it logs why)" >&2
      exit 1
    fi
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.5
  done
  trap - EXIT
  say "valt_vorn_core runs as a daemon; stop it with: kill \$(cat $VORN_CORE_PID_FILE)"
  say "then stop the database with: scripts/pg.sh stop var/pgdata"
  exit 0
fi
"$top/build/daemon/core/valt_vorn_core" "$@"
