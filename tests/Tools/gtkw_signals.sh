#!/usr/bin/env bash
# The GTKWave save file shows every line of lte-sim's VCD, each once, and nothing the VCD lacks.
#
#   gtkw_signals.sh LTE_SIM SAVE_FILE
set -uo pipefail
sim=$1 save=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --vcd "$dir/run.vcd" --time-limit 1 >/dev/null 2>&1
sed -n 's/^\$var [a-z]* [0-9]* [^ ]* \([^ ]*\) \$end$/board.\1/p' "$dir/run.vcd" | sort >"$dir/vcd"
sed -n 's/^+{[^}]*} \(.*\)$/\1/p' "$save" | sort >"$dir/shown"
[[ -s $dir/vcd ]] || { echo "no signals in the VCD"; exit 1; }
if ! cmp -s "$dir/vcd" "$dir/shown"; then
  echo "the save file's signals (>) differ from the VCD's (<):"
  diff "$dir/vcd" "$dir/shown"
  exit 1
fi
