# Shared by the tests of scripts/pg.sh (sourced).
fail() { echo "FAIL: $*" >&2; exit 1; }
# The postmaster of a data directory and its children (their command lines no longer name it).
server_pids() {
  local pm
  pm=$(pgrep -f -- "postgres -D $1" || true)
  [ -n "$pm" ] && { echo "$pm"; pgrep -P "$pm" || true; }
  return 0
}
# Those of the pids that still run.
alive() { local p; for p in $1; do kill -0 "$p" 2>/dev/null && echo "$p"; done; return 0; }
