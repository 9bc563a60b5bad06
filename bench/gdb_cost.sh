#!/usr/bin/env bash
# What the debugger costs a whole run: the default image run plain (lte-sim's own wall time, best
# of N), and the same run under gdb-multiarch continued to its end with three breakpoints set
# (one struck once per attempt, two never), as the session's wall time less that of a session
# that connects and kills at once (GDB's own start-up and reading of the ELF), best of N each.
#
#   bench/gdb_cost.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-5}
sim=build/host/Tools/lte-sim
elf=build/target/Platform/STM32WBA52/lte-fw.elf
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

best() { sort -g | head -n 1; }

plain() {
  "$sim" --image "$elf" 2>&1 >/dev/null | tail -n 1 | sed -n 's/.*wall time \([0-9.]*\) s.*/\1/p'
}

# session ARGS...: wall seconds of lte-sim --gdb and gdb-multiarch with the -ex ARGS.
session() {
  local socket=$dir/gdb.socket start end
  rm -f "$socket"
  "$sim" --image "$elf" --gdb "unix:$socket" >/dev/null 2>&1 &
  local pid=$!
  while [[ ! -S $socket ]]; do sleep 0.01; done
  start=$(date +%s.%N)
  gdb-multiarch -q -batch -nx -ex "target remote $socket" "$@" "$elf" >/dev/null 2>&1 || true
  wait "$pid" || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

three_breakpoints=(-ex "break LTE_Ping" -ex "commands 1" -ex "continue" -ex "end"
  -ex "break Error_Handler" -ex "break HardFault_Handler" -ex "continue")

p=$(for _ in $(seq "$n"); do plain; done | best)
base=$(for _ in $(seq "$n"); do session -ex kill; done | best)
debugged=$(for _ in $(seq "$n"); do session "${three_breakpoints[@]}"; done | best)
awk -v p="$p" -v b="$base" -v d="$debugged" 'BEGIN {
  printf "plain run %.3f s; under GDB with three breakpoints %.3f s (session %.3f s less %.3f s of GDB start-up); ratio %.2f\n", p, d - b, d, b, (d - b) / p }'
