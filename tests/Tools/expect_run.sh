#!/usr/bin/env bash
# Runs lte-sim and checks its exit status and, byte for byte, its standard output.
#
#   expect_run.sh LTE_SIM STATUS EXPECTED_STDOUT [lte-sim options...]
#
# With STACK_LIMIT=N in the environment, the run also fails when its summary line reports more
# than N bytes of stack used (image runs report it).
# EXPECTED_STDOUT is a file, or '-' to leave standard output unchecked. With UPDATE_GOLDEN=1 the
# file is rewritten from this run instead (review the diff before committing it).
# STATUS `verdict` expects the status the console file's last verdict gives: 0 after
# " >>> Initialize MQTT Connection", 1 after "No Network Connection Available -- Proceed to Mode 2".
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

if [[ $want_status == verdict ]]; then
  if [[ ! -f $golden ]]; then
    echo "no $golden: write it with UPDATE_GOLDEN=1 and review it"
    exit 1
  fi
  case $(grep -aoE ' >>> Initialize MQTT Connection|No Network Connection Available -- Proceed to Mode 2' \
    "$golden" | tail -n 1) in
    ' >>> Initialize MQTT Connection') want_status=0 ;;
    'No Network Connection Available'*) want_status=1 ;;
    *)
      echo "$golden shows no verdict: a scenario of the library ends in one"
      exit 1
      ;;
  esac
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
if [[ -n ${STACK_LIMIT:-} ]]; then
  used=$(sed -n 's/.*, stack: \([0-9]*\) of [0-9]* B,.*/\1/p' "$err" | tail -n 1)
  if [[ -z $used ]]; then
    echo "no stack figure in the summary line"
    failed=1
  elif ((used > STACK_LIMIT)); then
    echo "stack high-water mark $used B, more than the limit of $STACK_LIMIT B"
    failed=1
  fi
fi
if ((failed)); then
  echo "--- standard error:"
  head -n 40 "$err"
fi
exit "$failed"
