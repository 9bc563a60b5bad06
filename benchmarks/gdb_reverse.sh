#!/usr/bin/env bash
# Going backwards at the end of the default image run: the run is taken under gdb-multiarch to
# device time 80 s (a monitor break), then reverse-stepi and reverse-continue to a breakpoint
# struck once, long before (LTE_Ping), are timed inside GDB (its round trip included, its start-up
# not), best of N sessions.
#
#   benchmarks/gdb_reverse.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-5}
sim=build/host/Tools/lte-sim
elf=build/target/Platform/STM32WBA52/lte-fw.elf
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

session() {
  local socket=$dir/gdb.socket
  rm -f "$socket"
  "$sim" --image "$elf" --gdb "unix:$socket" >/dev/null 2>&1 &
  local pid=$!
  while [[ ! -S $socket ]]; do sleep 0.01; done
  gdb-multiarch -q -batch -nx -ex "target remote $socket" -ex "monitor break time 80" \
    -ex continue \
    -ex "python import time; t0 = time.perf_counter()" -ex reverse-stepi \
    -ex "python print('reverse-stepi', time.perf_counter() - t0)" \
    -ex "break LTE_Ping" \
    -ex "python t0 = time.perf_counter()" -ex reverse-continue \
    -ex "python print('reverse-continue', time.perf_counter() - t0)" \
    -ex kill "$elf" 2>&1 | grep -E '^reverse-(stepi|continue) [0-9.]+$' || true
  wait "$pid" || true
}

for _ in $(seq "$n"); do session; done >"$dir/times"
for what in reverse-stepi reverse-continue; do
  best=$(awk -v w="$what" '$1 == w { print $2 }' "$dir/times" | sort -g | head -n 1)
  printf '%s at the end of the default run: %.3f s (best of %s)\n' "$what" "$best" "$n"
done
