#!/usr/bin/env bash
# Builds the normal build and runs every benchmark program (bench_*), the
# database ones against a private PostgreSQL server in build/pgdata.
#   scripts/bench.sh [benchmark options, e.g. --benchmark_min_time=2]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -DVORN_BENCHMARKS=ON >/dev/null
cmake --build "$top/build" -j "$(nproc)"
"$top/scripts/pg.sh" start --fresh "$top/build/pgdata" >/dev/null
trap '"$top/scripts/pg.sh" stop "$top/build/pgdata" >/dev/null' EXIT
eval "$("$top/scripts/pg.sh" env "$top/build/pgdata")"
find "$top/build" -type f -name 'bench_*' -perm -u+x | sort | while read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
