#!/usr/bin/env bash
# The VCD file that lte-sim writes decodes, with sigrok's UART decoder, to exactly the bytes the
# console port sent.
#
#   vcd_decodes.sh LTE_SIM SIGROK_CLI
set -uo pipefail
sim=$1 sigrok=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --vcd "$dir/run.vcd" >"$dir/console" 2>/dev/null
[[ -s $dir/console ]] || { echo "lte-sim printed nothing"; exit 1; }

# Idle stretches longer than 200 us (over two character times) are squeezed, so the 1 GHz
# sample clock of a 1 ns timescale stays cheap without touching any character's timing.
"$sigrok" -I vcd:compress=200000 -i "$dir/run.vcd" \
  -P uart:rx=LPUART1_TX:baudrate=115200:data_bits=8:parity=none:stop_bits=1 \
  -B uart=rx >"$dir/decoded" || { echo "sigrok-cli failed"; exit 1; }

if ! cmp -s "$dir/console" "$dir/decoded"; then
  echo "decoded LPUART1_TX differs from the console output:"
  diff <(od -c "$dir/console") <(od -c "$dir/decoded") | head -n 40
  exit 1
fi
