#!/usr/bin/env bash
# A signal from outside ends a run where it stands, with the console flushed, the summary printed
# and 128 + the signal's number as the status; a reader of the console that quits ends it with 73.
#
#   signals.sh LTE_SIM IMAGE|- TERM|INT|HUP|PIPE
set -uo pipefail
sim=$1 image=$2 signal=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
args=(--realtime)
[[ $image != - ]] && args+=(--image "$image")

failed=0
fail() {
  echo "$*"
  failed=1
}

if [[ $signal == PIPE ]]; then
  "$sim" "${args[@]}" 2>"$dir/err" | head -c 10 >/dev/null
  status=${PIPESTATUS[0]}
  want=73 ending="console not writable"
  grep -q "^lte-sim: cannot write the console (standard output): Broken pipe$" "$dir/err" ||
    fail "no message says the console could not be written"
else
  "$sim" "${args[@]}" >"$dir/out" 2>"$dir/err" &
  run=$!
  sleep 1.5
  kill -"$signal" "$run"
  wait "$run"
  status=$?
  want=$((128 + $(kill -l "$signal"))) ending="ended by SIG$signal"
  # What the console printed before the signal is all there, as the run without it begins.
  "$sim" "${args[@]:1}" >"$dir/whole" 2>/dev/null
  [[ -s $dir/out ]] || fail "the console printed before the signal was lost"
  cmp -s "$dir/out" <(head -c "$(stat -c %s "$dir/out")" "$dir/whole") ||
    fail "the console is not the start of the run's"
fi
[[ $status == "$want" ]] || fail "exit status $status, expected $want"
tail -n 1 "$dir/err" | grep -Eq "^lte-sim: device time .*ended: $ending \\(exit $want\\)$" ||
  fail "the last line is no summary ending in '$ending (exit $want)': $(tail -n 1 "$dir/err")"
exit "$failed"
