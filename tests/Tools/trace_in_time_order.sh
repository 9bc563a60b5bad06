#!/usr/bin/env bash
# The trace of a run is in time order: every stamp at least the one before it, although a serial
# line is stamped with its start and only known at its end. The cases are runs in which lines of
# different lines overlap: the start-up replay (echo and reply around each command), a flood of the
# modem link with its drops, the default run.
#
#   trace_in_time_order.sh LTE_SIM [ARGS...]     (ARGS: e.g. --image ELF for the image's runs)
set -uo pipefail
sim=$1
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
check() {  # check NAME ARGS...
  local name=$1
  shift
  local stamps
  stamps=$("$sim" "$@" --trace 2>&1 >/dev/null | sed -n 's/^\[ *\([0-9]*\.[0-9]*\)\].*/\1/p')
  if [[ -z $stamps ]]; then
    echo "$name: no trace"
    failed=1
  elif ! sort -c -g <<<"$stamps" 2>/dev/null; then
    echo "$name: a stamp earlier than the one before it:"
    awk 'NR > 1 && $1 < last { print "  " last " then " $1; exit } { last = $1 }' <<<"$stamps"
    failed=1
  fi
}
check "default run" "$@"
check "start-up replay" "$@" --replay "$src/scenarios/start_up.replay"
check "flood" "$@" --replay "$src/tests/Tools/flood.replay" --time-limit 20
exit $failed
