#!/usr/bin/env bash
# Runs lte-sim and checks its exit status and, byte for byte, its standard output.
#
#   expect_run.sh LTE_SIM STATUS EXPECTED_STDOUT [lte-sim options...]
#
# EXPECTED_STDOUT is a file, or '-' to leave standard output unchecked. With UPDATE_GOLDEN=1 the
# file is rewritten from this run instead (review the diff before committing it).
set -uo pipefail
sim=$1 want_status=$2 golden=$3
shift 3

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$sim" "$@" >"$out" 2>"$err"
status=$?

if [[ $golden != - && ${UPDATE_GOLDEN:-0} == 1 ]]; then
  cp "$out" "$golden"
  echo "rewrote $golden"
fi

failed=0
if [[ $status != "$want_status" ]]; then
  echo "exit status $status, expected $want_status"
  failed=1
fi
if [[ $golden != - ]] && ! cmp -s "$out" "$golden"; then
  echo "standard output differs from $golden:"
  diff <(od -c "$golden") <(od -c "$out") | head -n 40
  failed=1
fi
if ((failed)); then
  echo "--- standard error:"
  head -n 40 "$err"
fi
exit "$failed"
