#!/usr/bin/env bash
# Sets up what is missing, builds, starts a local PostgreSQL with the schema
# (data kept between runs, see scripts/pg.sh) and runs the daemon in console
# mode (arguments are passed on, e.g. -debug for the log core_log.log in
# var/run).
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
"$top/scripts/deps.sh"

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
trap 'say "stopping the database"; "$top/scripts/pg.sh" stop "$db"' EXIT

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
say "starting valt_vorn_core in var/run"
"$top/build/daemon/core/valt_vorn_core" "$@"
