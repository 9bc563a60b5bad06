#!/usr/bin/env bash
# Runs lte-sim on input it must refuse and checks that it ends with STATUS before the firmware
# prints anything, and that a line on standard error matches MESSAGE (an extended regular
# expression).
#
#   expect_error.sh LTE_SIM STATUS MESSAGE [lte-sim options...]
set -uo pipefail
sim=$1 want_status=$2 message=$3
shift 3

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$sim" "$@" >"$out" 2>"$err"
status=$?

failed=0
if [[ $status != "$want_status" ]]; then
  echo "exit status $status, expected $want_status"
  failed=1
fi
if [[ -s $out ]]; then
  echo "the firmware ran: standard output is not empty"
  failed=1
fi
if ! grep -Eq -- "$message" "$err"; then
  echo "no line of standard error matches: $message"
  failed=1
fi
if ((failed)); then
  echo "--- standard error:"
  head -n 40 "$err"
fi
exit "$failed"
