#!/usr/bin/env bash
# lte-sim keeps nothing of a console that never stops: an image printing at LPUART1's fastest rate
# for 40 s of device time (about 21 MB of console) stays within a budget it would pass by half as
# much again if it kept the text. The console's bytes all reach standard output.
#
#   console_bound.sh LTE_SIM FLOOD_IMAGE BUDGET_KB
set -uo pipefail
sim=$1 image=$2 budget=$3
err=$(mktemp) out=$(mktemp)
trap 'rm -f "$err" "$out"' EXIT
/usr/bin/time -f 'max RSS %M kB' -o "$out.rss" "$sim" --image "$image" --time-limit 40 \
  2>"$err" | wc -c >"$out"
status=${PIPESTATUS[0]}
failed=0
[[ $status == 3 ]] || { echo "exit status $status, expected 3"; failed=1; }
bytes=$(<"$out")
((bytes > 20000000)) || { echo "only $bytes bytes of console"; failed=1; }
rss=$(sed -n 's/^max RSS \([0-9]*\) kB$/\1/p' "$out.rss")
rm -f "$out.rss"
((rss <= budget)) || { echo "max RSS $rss kB, over the budget of $budget kB"; failed=1; }
echo "$bytes bytes of console, max RSS $rss kB (budget $budget kB)"
exit "$failed"
