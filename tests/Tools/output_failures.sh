#!/usr/bin/env bash
# An output lte-sim cannot write ends the run with 73 and says which and why, with the summary
# line still printed (when standard error itself can be written), so that a CI job on a full disk
# or with a closed descriptor fails instead of passing without a transcript.
#
#   output_failures.sh LTE_SIM IMAGE|- CASE
set -uo pipefail
sim=$1 image=$2 case=$3
err=$(mktemp)
trap 'rm -f "$err"' EXIT

image_args=()
[[ $image != - ]] && image_args=(--image "$image")
summary="^lte-sim: device time .*ended: %s \\(exit 73\\)$"
case $case in
  console_full)
    "$sim" "${image_args[@]}" >/dev/full 2>"$err"
    status=$?
    message="^lte-sim: cannot write the console \\(standard output\\): No space left on device$"
    ending="console not writable" ;;
  console_closed)
    "$sim" "${image_args[@]}" >&- 2>"$err"
    status=$?
    message="^lte-sim: cannot write the console \\(standard output\\): Bad file descriptor$"
    ending="console not writable" ;;
  trace_full)
    "$sim" "${image_args[@]}" --trace >/dev/null 2>/dev/full
    status=$?
    [[ $status == 73 ]] || { echo "exit status $status, expected 73"; exit 1; }
    exit 0 ;;
  dump_full)
    "$sim" "${image_args[@]}" --dump-registers /dev/full >/dev/null 2>"$err"
    status=$?
    message="^lte-sim: cannot write '/dev/full': No space left on device$"
    ending="register dump not writable" ;;
  vcd_full)
    "$sim" "${image_args[@]}" --vcd /dev/full >/dev/null 2>"$err"
    status=$?
    message="^lte-sim: cannot write '/dev/full': No space left on device$"
    ending="VCD file not writable" ;;
  *)
    echo "unknown case $case"
    exit 2 ;;
esac
failed=0
[[ $status == 73 ]] || { echo "exit status $status, expected 73"; failed=1; }
grep -Eq -- "$message" "$err" || { echo "no line says: $message"; failed=1; }
# shellcheck disable=SC2059
tail -n 1 "$err" | grep -Eq -- "$(printf "$summary" "$ending")" ||
  { echo "the last line is no summary ending in '$ending'"; failed=1; }
((failed)) && cat "$err"
exit "$failed"
