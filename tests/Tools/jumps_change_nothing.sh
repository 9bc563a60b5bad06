#!/usr/bin/env bash
# An image that waits on a UART's transmit flag for every character, run with the skips and with
# --no-skip: the console, the trace with the register trace (its counts of repeated reads), the
# VCD, the coverage and the exit status are the same, byte for byte.
#
#   jumps_change_nothing.sh LTE_SIM IMAGE
set -uo pipefail
sim=$1 image=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

run() {  # name, extra options
  local name=$1
  shift
  "$sim" --image "$image" --trace --trace-registers LPUART1 --vcd "$dir/$name.vcd" \
    --coverage "$dir/$name.info" "$@" >"$dir/$name.out" 2>"$dir/$name.err"
  echo $? >"$dir/$name.status"
  sed -i 's/wall time [0-9.]* s/wall time - s/' "$dir/$name.err"
}
run skip
run full --no-skip

failed=0
for part in out err vcd info status; do
  if ! cmp -s "$dir/skip.$part" "$dir/full.$part"; then
    echo "the .$part files differ with --no-skip:"
    diff "$dir/skip.$part" "$dir/full.$part" | head -n 20
    failed=1
  fi
done
if ! grep -q "reads)" "$dir/skip.err"; then
  echo "the register trace shows no wait on the transmit flag"
  failed=1
fi
exit "$failed"
