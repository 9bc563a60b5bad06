#!/usr/bin/env bash
# Wall time of whole lte-sim runs, from lte-sim's own summary line (device and wall time of the
# firmware's run, without process start-up), on one core.
#
#   benchmarks/run_times.sh [--realtime] [--image [ELF]] [LTE_SIM]
#
# Prints the default run (best of 20), then every scenario of the library once, then the sum. With
# --realtime it also runs the default scenario paced to the wall clock (about 80 s). With --image
# every run is of the flashable image (build/target/Platform/STM32WBA52/lte-fw.elf unless named).
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/host/Tools/lte-sim
realtime=0
image=()
while (($# > 0)); do
  case $1 in
    --realtime) realtime=1 ;;
    --image)
      elf=build/target/Platform/STM32WBA52/lte-fw.elf
      if [[ $# -gt 1 && $2 == *.elf ]]; then
        elf=$2
        shift
      fi
      image=(--image "$elf")
      ;;
    *) sim=$1 ;;
  esac
  shift
done
one_core=(taskset -c 0)
command -v taskset >/dev/null || one_core=()

# "device time D s, wall time W s" of one run, as "D W".
times_of() {
  local line
  line=$("${one_core[@]}" "$sim" "${image[@]}" "$@" 2>&1 >/dev/null | tail -n 1) || true  # exit 1 is a verdict
  if [[ $line != *"device time "* ]]; then
    echo "run_times.sh: no summary from $sim $*: $line" >&2
    exit 1
  fi
  sed -n 's/.*device time \([0-9.]*\) s, wall time \([0-9.]*\) s.*/\1 \2/p' <<<"$line"
}

report() {  # name, device s, wall s
  awk -v n="$1" -v d="$2" -v w="$3" 'BEGIN {
    printf "%-28s device %9.3f s  wall %8.4f s  %12.0f device s per wall s\n", n, d, w,
           (w > 0 ? d / w : 0) }'
}

best_wall=999 best_device=0
for _ in $(seq 20); do
  read -r d w < <(times_of)
  if awk -v w="$w" -v b="$best_wall" 'BEGIN { exit !(w < b) }'; then best_wall=$w best_device=$d; fi
done
report "default (best of 20)" "$best_device" "$best_wall"

total_device=0 total_wall=0
started=$(date +%s.%N)
for toml in tests/scenarios/*.toml; do
  read -r d w < <(times_of --scenario "$toml")
  report "$(basename "$toml" .toml)" "$d" "$w"
  total_device=$(awk -v a="$total_device" -v b="$d" 'BEGIN { print a + b }')
  total_wall=$(awk -v a="$total_wall" -v b="$w" 'BEGIN { print a + b }')
done
report "library, all scenarios" "$total_device" "$total_wall"
awk -v s="$started" -v e="$(date +%s.%N)" -v n="$(ls tests/scenarios/*.toml | wc -l)" 'BEGIN {
  printf "library as processes: %d runs in %.3f s of wall time, process start-up included\n", n, e - s }'

if ((realtime)); then
  read -r d w < <(times_of --realtime)
  report "default --realtime" "$d" "$w"
fi
