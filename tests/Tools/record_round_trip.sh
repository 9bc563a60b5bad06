#!/usr/bin/env bash
# Records a run's modem side (--record) and plays the recording back (--replay): the console and
# the exit status are the same byte for byte, and the replay has a reply for every command line.
#
#   record_round_trip.sh LTE_SIM [--force-check] [OPTIONS...] [-- RECORDED...]
#
# OPTIONS go to both runs (--image ELF, --time-limit S), RECORDED to the recorded run only (its
# --scenario or --replay). With --force-check, recording again onto the file is refused (exit 73,
# the file left as it was) and allowed with --force.
set -uo pipefail
sim=$1
shift
force_check=0
if [[ ${1:-} == --force-check ]]; then
  force_check=1
  shift
fi
both=()
while (($# > 0)) && [[ $1 != -- ]]; do
  both+=("$1")
  shift
done
(($# > 0)) && shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() {
  echo "$*"
  failed=1
}

"$sim" "${both[@]}" "$@" --record "$dir/run.replay" >"$dir/recorded.out" 2>"$dir/recorded.err"
recorded=$?
"$sim" "${both[@]}" --replay "$dir/run.replay" >"$dir/replayed.out" 2>"$dir/replayed.err"
replayed=$?

((recorded == replayed)) || fail "exit status $replayed replayed, $recorded recorded"
cmp -s "$dir/recorded.out" "$dir/replayed.out" ||
  fail "the console differs: $(diff "$dir/recorded.out" "$dir/replayed.out" | head -n 20)"
! grep -q 'no reply for' "$dir/replayed.err" || fail "$(grep -m 3 'no reply for' "$dir/replayed.err")"

if ((force_check)); then
  cp "$dir/run.replay" "$dir/first.replay"
  "$sim" "${both[@]}" "$@" --record "$dir/run.replay" >"$dir/again.out" 2>&1
  status=$?
  ((status == 73)) || fail "recording onto an existing file ended with $status, not 73"
  cmp -s "$dir/run.replay" "$dir/first.replay" || fail "the existing file was changed"
  [[ -s $dir/again.out ]] && grep -vq '^lte-sim: cannot write' "$dir/again.out" &&
    fail "the refused run ran: $(head -n 2 "$dir/again.out")"
  "$sim" "${both[@]}" "$@" --record "$dir/run.replay" --force >/dev/null 2>&1 ||
    [[ $? == "$recorded" ]] || fail "--force did not overwrite"
  cmp -s "$dir/run.replay" "$dir/first.replay" || fail "the overwritten recording differs"
fi
((failed)) && { echo "--- the recording:"; head -n 40 "$dir/run.replay"; }
exit "$failed"
