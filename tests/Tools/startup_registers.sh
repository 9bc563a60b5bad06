#!/usr/bin/env bash
# Runs the image through start-up with --dump-registers and checks each row of a table of
# expected register values: "NAME MASK VALUE", the value compared under the mask.
#
#   startup_registers.sh LTE_SIM IMAGE TABLE
set -uo pipefail
sim=$1 image=$2 table=$3
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT

"$sim" --image "$image" --time-limit 1 --dump-registers "$dump" >/dev/null 2>&1
if [[ ! -s $dump ]]; then
  echo "no register dump written"
  exit 1
fi
failed=0 rows=0
while read -r name mask want; do
  [[ -z $name || $name == \#* ]] && continue
  rows=$((rows + 1))
  got=$(awk -v n="$name" '$3 == n { print $2 }' "$dump")
  if [[ -z $got ]]; then
    echo "$name: not in the dump"
    failed=1
  elif (((got & mask) != want)); then
    printf '%s: %s, expected %#010x under the mask %#010x\n' "$name" "$got" "$want" "$mask"
    failed=1
  fi
done <"$table"
((rows > 0)) || { echo "empty table"; failed=1; }
exit "$failed"
