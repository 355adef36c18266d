#!/usr/bin/env bash
# Sets up what is missing, builds, starts a local PostgreSQL with the schema
# (data kept in var/pgdata between runs) and runs the daemon in console mode.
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
daemon="$top/build/daemon/core/valt_vorn_core"
if [ -x "$daemon" ]; then
  mkdir -p "$top/var/run" && cd "$top/var/run"
  "$daemon" "$@"
else
  echo "valt_vorn_core is not built yet; built so far:"
  find "$top/build" -maxdepth 4 -type f \( -name '*.so' -o -name 'valt_vorn_*' \) -perm -u+x -printf '  %P\n' | sort
fi
