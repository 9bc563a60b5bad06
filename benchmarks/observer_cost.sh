#!/usr/bin/env bash
# What looking inside costs: the image's default run as a whole process (start-up, reading the
# debug information and writing the files included) plain, with --coverage and with
# --trace-registers, each the best and the median of N runs on one core, and the ratios to plain.
#
#   benchmarks/observer_cost.sh [N] [LTE_SIM] [ELF]     N default 20
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-20}
sim=${2:-build/host/Tools/lte-sim}
elf=${3:-build/target/Platform/STM32WBA52/lte-fw.elf}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Milliseconds of wall time of one run with the given options.
once() {
  local start end
  start=$(date +%s%N)
  taskset -c 0 "$sim" --image "$elf" "$@" >/dev/null 2>"$dir/err" || [[ $? -le 1 ]]
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
declare -A best median
for mode in plain coverage registers; do
  : >"$dir/$mode"
done
# Interleaved, so that a change of the machine's load touches every mode alike.
for _ in $(seq "$n"); do
  once >>"$dir/plain"
  once --coverage "$dir/run.info" >>"$dir/coverage"
  once --trace-registers >>"$dir/registers"
done
for mode in plain coverage registers; do
  best[$mode]=$(sort -n "$dir/$mode" | head -n 1)
  median[$mode]=$(sort -n "$dir/$mode" | sed -n "$(((n + 1) / 2))p")
done
for mode in plain coverage registers; do
  awk -v m="$mode" -v b="${best[$mode]}" -v md="${median[$mode]}" -v pb="${best[plain]}" \
    -v pm="${median[plain]}" 'BEGIN {
      printf "%-10s best %7.1f ms  median %7.1f ms  (x%.2f, x%.2f of plain)\n", m, b / 1000,
        md / 1000, b / pb, md / pm }'
done
