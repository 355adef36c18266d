#!/usr/bin/env bash
# Sets up what is missing, builds, starts a local PostgreSQL with the schema
# (data kept in var/pgdata between runs) and runs the daemon in console mode
# (arguments are passed on, e.g. -debug).
#
# The database password is the setting pg.sh keeps (var/pgdata/password, read
# by the daemon through VORN_CORE_DB_PASSWORD_FILE).  The device interface
# library's TLS material is made at the first run into var/tls (a local CA,
# the library's certificate and key, a device certificate for simulated
# devices) and handed over through VORN_DALOCL_CA_FILE and
# VORN_DALOCL_CERT_FILE; var/ is never committed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j "$(nproc)"
if [ -x "$top/scripts/pg.sh" ]; then
  "$top/scripts/pg.sh" start "$top/var/pgdata"
  eval "$("$top/scripts/pg.sh" env "$top/var/pgdata")"
  trap '"$top/scripts/pg.sh" stop "$top/var/pgdata"' EXIT
fi
"$top/daemon/core/scripts/vorn_core_make_certs.sh" "$top/var/tls"
export VORN_DALOCL_CA_FILE="$top/var/tls/ca.pem"
export VORN_DALOCL_CERT_FILE="$top/var/tls/library.pem"
mkdir -p "$top/var/run" && cd "$top/var/run"
"$top/build/daemon/core/valt_vorn_core" "$@"
