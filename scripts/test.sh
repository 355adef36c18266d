#!/usr/bin/env bash
# Sets up what is missing, builds and runs every test.
#   scripts/test.sh                 normal build in build/
#   scripts/test.sh --sanitize address|thread   sanitizer build in build-<kind>/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then sanitize=${2:?address or thread}; fi
"$top/scripts/deps.sh"
build="$top/build${sanitize:+-$sanitize}"
jobs=$(nproc)
cmake -S "$top" -B "$build" -DVORN_SANITIZE="$sanitize" \
      -DVORN_BENCHMARKS=$([ -z "$sanitize" ] && echo ON || echo OFF) >/dev/null
cmake --build "$build" -j "$jobs"
# A tree just built builds nothing: a build that still finds work (an output never written, a
# generated input rewritten each time, a flag that changes) would compile again at every run.
if ! again=$(cmake --build "$build" -j "$jobs" 2>&1); then
  echo "$again" >&2
  exit 1
fi
work=$(grep -vE '^(\[ *[0-9]+%\] Built target |ninja: no work to do\.$|$)' <<<"$again" || true)
if [ -n "$work" ]; then
  echo "$work" >&2
  echo "test.sh: a second build of $build did the work above; it must build nothing" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
status=0
# Half as many test programs as cores: most of them start a whole daemon with its threads and
# TLS handshakes, and their waits are measured in real time.
ctest --output-on-failure -j "$(( jobs > 3 ? jobs / 2 : 2 ))" --timeout 300 || status=$?
# ctest says only that a test was skipped: the reason each one gave.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); why = ""; next }
     reason_next { why = $0; reason_next = 0; next }
     /: Skipped$/ { reason_next = 1; next }
     /^SKIPPED: / { why = substr($0, 10); next }
     /^<end of output>$/ { if (why != "") print "skipped: " name ": " why; why = "" }' \
  Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
