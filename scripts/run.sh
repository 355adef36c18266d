#!/usr/bin/env bash
# Sets up what is missing, builds what it runs in build/ (the daemon, and the simulated
# devices of --fleet; no tests or benchmarks), starts a local PostgreSQL with the schema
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
# -daemon starts the daemon detached and waits until it runs and its vorncore
# service answers a TLS handshake with the service's own certificate; a daemon
# that ends first, or does not answer within two minutes, did not start: run.sh
# says so with the daemon's reason (the line it writes to the system log) and
# exits 1, the database as it was before.
#
# The database password is the setting pg.sh keeps (var/pgdata/password, read
# by the daemon through VORN_CORE_DB_PASSWORD_FILE).  The TLS material is made
# at the first run into var/tls (the devices' CA with the library's certificate
# and key, a device certificate for simulated devices and the vorncore
# service's certificate; the front ends' CA with a front end's certificate) and
# handed over through VORN_DALOCL_CA_FILE and VORN_DALOCL_CERT_FILE and, for
# the service, the files var/run/vorncore_key.pem and vorncore_cacert.pem that
# the seeded configuration names; var/ is never committed.  A var/tls of one CA
# for devices and front ends gets a front ends' CA and a new front end's
# certificate, the rest kept.
#
# For tests: VORN_RUN_STATE names a directory in place of var/, VORN_RUN_BUILD
# a build tree made already (nothing is built then).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "run.sh: $*"; }
state=${VORN_RUN_STATE:-$top/var}
build=${VORN_RUN_BUILD:-$top/build}
mkdir -p "$state"
state=$(cd "$state" && pwd)
# A path as the messages show it: below the checkout without it.
shown() { case $1 in "$top"/*) echo "${1#"$top"/}" ;; *) echo "$1" ;; esac; }
tls=$state/tls run=$state/run
fleet=0
if [ "${1:-}" = --fleet ]; then
  if ! [[ "${2:-}" =~ ^[1-9][0-9]{0,3}$ ]] || [ "$2" -gt 1016 ]; then
    say "--fleet takes a number of devices from 1 to 1016" >&2
    exit 2
  fi
  fleet=$2
  shift 2
fi
daemon_mode=0 debug=0
for argument in "$@"; do
  [ "$argument" != -daemon ] || daemon_mode=1
  [ "$argument" != -debug ] || debug=1
done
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
  say "starting $fleet simulated devices on 127.0.1.1 to 127.0.$((1 + last / 254)).$((1 + last % 254)) ($(shown "$run/fleet.log"))"
  "$build/tools/device-sim/vorn_device_sim" --cert "$tls/device.pem" --fleet \
    --clients $((fleet - hosts)) --hosts "$hosts" --control "$fleet_dir/control" \
    </dev/null >"$run/fleet.log" 2>&1 &
  fleet_pid=$!
  local i
  for i in $(seq 300); do
    grep -q '^ready' "$run/fleet.log" && break
    kill -0 "$fleet_pid" 2>/dev/null || { cat "$run/fleet.log" >&2; say "the simulated devices did not start" >&2; exit 1; }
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
  local last=$1 node_dir=$build/daemon/service/tests/node i
  if [ ! -d "$node_dir/node_modules/soap" ] &&
    ! npm install --no-audit --no-fund --no-save --cache "$node_dir/cache" --prefix "$node_dir" soap@1.14.0 \
      >"$run/fleet-npm.log" 2>&1; then
    say "the front-end client could not be installed ($(shown "$run/fleet-npm.log")): no scan" >&2
    return
  fi
  for i in $(seq 600); do
    service_answers && break
    sleep 0.1
  done
  : >"$fleet_dir/pass"  # the front end's key in $tls has no pass phrase
  front_end() {
    NODE_PATH=$node_dir/node_modules node "$top/daemon/service/tests/frontend_client.js" \
      "$build/daemon/service/vornci/generated/valt_vornci_.wsdl" "https://127.0.0.1:$service_port" \
      "$tls/ca.pem" "$tls/frontend.pem" "$fleet_dir/pass" "$1" >>"$run/fleet.log" 2>&1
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

# The service's port and the fingerprint of the certificate its section names (a relative name
# is one in the daemon's directory: var/run, or / for a daemon).
read_service_section() {
  service_port=$(query "SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl_server.port'")
  local key
  key=$(query "SELECT value FROM core_configuration WHERE core_manager_id = 7 AND name = 'soapcl.keyfile_path'")
  case $key in /*) ;; *) key=$([ "$daemon_mode" = 1 ] && echo "/$key" || echo "$run/$key") ;; esac
  service_fingerprint=$(openssl x509 -in "$key" -noout -fingerprint -sha256 2>/dev/null ||
    openssl x509 -in "$tls/service.pem" -noout -fingerprint -sha256)
}
# The service answers a TLS handshake with that certificate: a program of its own on the port, not
# just any listener there.
service_answers() {
  local seen
  seen=$(timeout 5 openssl s_client -connect "127.0.0.1:$service_port" -cert "$tls/frontend.pem" \
    </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null) || return 1
  [ -n "$seen" ] && [ "$seen" = "$service_fingerprint" ]
}
# A process that runs (a zombie has ended).
alive() { [ -n "$1" ] && [ -r "/proc/$1/stat" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# The build speaks only when it fails.
if [ -n "${VORN_RUN_BUILD:-}" ]; then
  [ -x "$build/daemon/core/valt_vorn_core" ] || { say "VORN_RUN_BUILD=$build holds no built valt_vorn_core" >&2; exit 1; }
else
  mkdir -p "$build"
  build_log=$build/run-build.log
  say "building (output in $(shown "$build_log"))"
  # Only what run.sh runs: the daemon with its libraries and managers (the service's WSDL that the
  # front-end client reads with them), and the simulator for a fleet; the tests and benchmarks are
  # scripts/test.sh's.
  targets=(valt_vorn_core)
  [ "$fleet" -eq 0 ] || targets+=(vorn_device_sim_program)
  if ! { cmake -S "$top" -B "$build" && cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } \
    >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    say "the build failed; its whole output is in $build_log" >&2
    exit 1
  fi
fi

db=$state/pgdata
db_was_running=0
"$top/scripts/pg.sh" status "$db" 2>/dev/null && db_was_running=1
if [ "$db_was_running" = 1 ]; then say "the database runs ($(shown "$db"))"
elif [ -e "$db/port" ]; then say "starting the database ($(shown "$db"))"
else say "making the database ($(shown "$db"))"; fi
"$top/scripts/pg.sh" start "$db"
eval "$("$top/scripts/pg.sh" env "$db")"
fleet_pid= finder_pid= fleet_dir= section_changed=
stop_all() {
  [ -z "$finder_pid" ] || kill "$finder_pid" 2>/dev/null || true
  if [ -n "$fleet_pid" ]; then
    say "stopping the simulated devices"
    kill "$fleet_pid" 2>/dev/null || true
    wait "$fleet_pid" 2>/dev/null || true
  fi
  [ -z "$fleet_dir" ] || rm -rf "$fleet_dir"
  # the section as it was, for a daemon that did not start
  [ -z "$section_changed" ] || "$top/scripts/pg.sh" psql "$db" -Atq -v dir="$run/" >/dev/null <<SQL || true
UPDATE core_configuration SET value = substr(value, length(:'dir') + 1)
 WHERE core_manager_id = 7 AND name IN ($section_changed);
SQL
  if [ "$db_was_running" = 0 ]; then
    say "stopping the database"
    "$top/scripts/pg.sh" stop "$db"
  fi
}
trap stop_all EXIT

if ! [ -s "$tls/ca.pem" ]; then
  say "making the devices' CA, the front ends' CA and their certificates ($(shown "$tls"))"
elif ! [ -s "$tls/frontend-ca.pem" ]; then
  say "$(shown "$tls") has one CA for devices and front ends: making a front ends' CA of their own and a new" \
    "front end's certificate ($(shown "$tls/frontend.pem")); the devices' CA and what it issued stay"
fi
"$top/daemon/core/scripts/vorn_core_make_certs.sh" "$tls"
export VORN_DALOCL_CA_FILE="$tls/ca.pem"
export VORN_DALOCL_CERT_FILE="$tls/library.pem"

# The vorncore service's files as the seeded "VORNCI Manager" section names them, relative to the
# daemon's directory: its certificate with its key, and the front ends' CA, the only authority of
# its callers (var/tls/frontend.pem is one of theirs).
mkdir -p "$run" && cd "$run"
ln -sf ../tls/service.pem vorncore_key.pem
ln -sf ../tls/frontend-ca.pem vorncore_cacert.pem
if [ "$daemon_mode" = 1 ]; then
  # A daemon works in /, so the seeded relative names become these links' full paths (names an
  # operator put there instead are left alone).
  section_changed=$("$top/scripts/pg.sh" psql "$db" -Atq -v ON_ERROR_STOP=1 -v dir="$run/" <<'SQL' | sed "s/.*/'&'/" | paste -sd, -
UPDATE core_configuration SET value = :'dir' || value
 WHERE core_manager_id = 7 AND name IN ('soapcl.keyfile_path', 'soapcl.cacert_file_path')
   AND value IN ('vorncore_key.pem', 'vorncore_cacert.pem')
RETURNING name;
SQL
  )
fi
read_service_section
[ "$fleet" -eq 0 ] || start_fleet
program=$build/daemon/core/valt_vorn_core
if [ "$daemon_mode" = 0 ]; then
  say "starting valt_vorn_core in $(shown "$run")"
  "$program" "$@"
  exit
fi

# The daemon detaches: its files beside the console mode's, run as the caller, and the database
# left running for it once it runs.
export VORN_CORE_PID_FILE=${VORN_CORE_PID_FILE:-$run/valt_vorn_core.pid}
export VORN_CORE_LOCK_FILE=${VORN_CORE_LOCK_FILE:-$run/valt_vorn_core.lock}
export VORN_CORE_RUN_AS_USER=${VORN_CORE_RUN_AS_USER:-$(id -un)}
# Says that the daemon did not start ($1) and why: the line of its log, or of the system log for
# process $2 when it gave up by itself; then ends run.sh with 1 (the trap puts the database back
# as it was).
did_not_start() {
  say "valt_vorn_core did not start: $1" >&2
  local line="" file=${VORN_CORE_LOG_FILE:-} i
  if [ "$debug" = 1 ] && [ -n "$file" ]; then
    case $file in /*) ;; *) file=/$file ;; esac  # a daemon works in /
    line=$(grep -a 'start-up failed: ' "$file" 2>/dev/null | tail -n 1 || true)
    [ -z "$line" ] || say "its log $file: $line" >&2
  fi
  if [ -z "$line" ] && [ -n "$2" ]; then
    # the line it wrote to the system log, where a log service keeps one
    for i in $(seq 10); do
      line=$( { journalctl -q --no-pager -o cat "_PID=$2" 2>/dev/null || true
                grep -ah "quelvanemcd\[$2\]: " /var/log/syslog /var/log/daemon.log /var/log/messages 2>/dev/null || true
              } | grep -a 'valt_vorn_core: start-up failed: ' | tail -n 1 || true)
      [ -z "$line" ] || break
      sleep 0.2
    done
    if [ -n "$line" ]; then
      say "the system log: $line" >&2
    else
      say "its reason is the line \"valt_vorn_core: start-up failed: ...\" of process $2 in the system log" \
        "(daemon facility, error level, identity quelvanemcd)" >&2
    fi
  fi
  exit 1
}
say "starting valt_vorn_core as a daemon ($(shown "$run"))"
"$program" "$@" || did_not_start "it ended while detaching (what it said is above)" ""
# It has detached before its managers start: wait until its service answers, it is gone, or two
# minutes have passed.
pid=$(cat "$VORN_CORE_PID_FILE" 2>/dev/null || true)
deadline=$((SECONDS + 120))
until service_answers; do
  alive "$pid" || did_not_start "it ended while starting" "$pid"
  if [ "$SECONDS" -ge "$deadline" ]; then
    kill "$pid" 2>/dev/null || true
    for i in $(seq 100); do alive "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    did_not_start "its service did not answer within two minutes; it was stopped" ""
  fi
  sleep 0.5
done
trap - EXIT
say "valt_vorn_core runs as a daemon; stop it with: kill \$(cat $VORN_CORE_PID_FILE)"
say "then stop the database with: scripts/pg.sh stop $(shown "$db")"
exit 0
