#!/usr/bin/env bash
# Runs lte-sim for SECONDS of device time with and without --realtime and checks that the paced
# run writes the same bytes and ends the same way, takes about as long on the wall clock as on the
# device (and the other far less), and streams its console output instead of holding it back to
# the end.
#
#   realtime.sh LTE_SIM SECONDS [lte-sim options...]
set -uo pipefail
sim=$1 seconds=$2
shift 2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --time-limit "$seconds" "$@" >"$dir/plain.out" 2>"$dir/plain.err"
plain_status=$?

# Standard output is a file, so it is fully buffered: only a flush while the run sleeps lets the
# first console line out before the end.
"$sim" --realtime --time-limit "$seconds" "$@" >"$dir/paced.out" 2>"$dir/paced.err" &
pid=$!
sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')"
kill -0 "$pid" 2>/dev/null
running=$?
streamed=$([[ -s $dir/paced.out ]] && echo yes || echo no)
wait "$pid"
paced_status=$?

wall() { sed -n 's/.*wall time \([0-9.]*\) s.*/\1/p' "$1"; }
# The summary without its wall time: device time, verdict, attempts, ending, exit status.
summary() { tail -n 1 "$1" | sed 's/wall time [0-9.]* s/wall time -/'; }

failed=0
if [[ $paced_status != "$plain_status" ]]; then
  echo "exit status $paced_status with --realtime, $plain_status without"
  failed=1
fi
if ! cmp -s "$dir/plain.out" "$dir/paced.out"; then
  echo "standard output differs with --realtime:"
  diff <(od -c "$dir/plain.out") <(od -c "$dir/paced.out") | head -n 20
  failed=1
fi
if [[ ! -s $dir/plain.out ]]; then
  echo "the run printed nothing: nothing to compare"
  failed=1
fi
if [[ $(summary "$dir/plain.err") != "$(summary "$dir/paced.err")" ]]; then
  echo "the summaries differ beyond the wall time"
  failed=1
fi
if ! awk -v w="$(wall "$dir/paced.err")" -v s="$seconds" 'BEGIN { exit !(w >= s * 0.95) }'; then
  echo "--realtime took $(wall "$dir/paced.err") s of wall time for $seconds s of device time"
  failed=1
fi
if ! awk -v w="$(wall "$dir/plain.err")" -v s="$seconds" 'BEGIN { exit !(w < s / 4) }'; then
  echo "without --realtime the run took $(wall "$dir/plain.err") s: is it paced?"
  failed=1
fi
if ((running != 0)); then
  echo "the paced run had already ended halfway through its device time"
  failed=1
elif [[ $streamed != yes ]]; then
  echo "halfway through the paced run, nothing of its console output had been written"
  failed=1
fi
if ((failed)); then
  echo "--- standard error without and with --realtime:"
  tail -n 5 "$dir/plain.err" "$dir/paced.err"
fi
exit "$failed"
