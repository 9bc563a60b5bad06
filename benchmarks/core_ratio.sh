#!/usr/bin/env bash
# Speed of the image emulator against an earlier build of it, side by side on one core: the core's
# run-loop benchmarks (benchmark_emulator) and the default run of the image (best of 20 wall times
# from lte-sim's summary), each as new/old so that above 1 is faster.
#
#   benchmarks/core_ratio.sh OLD_DIR [NEW_DIR]
#
# OLD_DIR and NEW_DIR hold lte-sim and benchmark_emulator (NEW_DIR: this build's).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$1
new=${2:-}
elf=build/target/Platform/STM32WBA52/lte-fw.elf
one_core=(taskset -c 0)
command -v taskset >/dev/null || one_core=()
sim_of() { [[ -n $1 ]] && echo "$1/lte-sim" || echo build/host/Tools/lte-sim; }
bench_of() { [[ -n $1 ]] && echo "$1/benchmark_emulator" || echo build/host/tests/Emulator/benchmark_emulator; }

# Best wall time of 20 default image runs.
best_run() {
  local best=1e9 line wall
  for _ in $(seq 20); do
    line=$("${one_core[@]}" "$(sim_of "$1")" --image "$elf" 2>&1 >/dev/null | tail -n 1) || true
    wall=$(sed -n 's/.*wall time \([0-9.]*\) s.*/\1/p' <<<"$line")
    best=$(awk -v a="$best" -v b="$wall" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}

# instructions/s (busy loop) or device s/s (tick polling) of each benchmark, best of 5 repetitions.
bench_rates() {
  "${one_core[@]}" "$(bench_of "$1")" --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
    awk -F, '/_max"?,/ || /_mean/ || /_median/ || /_stddev/ || /_cv/ { next }
             /^"BM_/ { gsub(/"/, "", $1); rate = ($1 ~ /Busy/) ? $NF : $(NF-1);
                       if (rate > best[$1]) best[$1] = rate }
             END { for (k in best) print k, best[k] }' | sort
}

old_run=$(best_run "$old")
new_run=$(best_run "$new")
printf 'default image run: old %s s, new %s s, speed ratio %.3f\n' "$old_run" "$new_run" \
  "$(awk -v o="$old_run" -v n="$new_run" 'BEGIN { print o / n }')"
join <(bench_rates "$old") <(bench_rates "$new") |
  awk '{ printf "%s: old %.4g, new %.4g, speed ratio %.3f\n", $1, $2, $3, $3 / $2 }'
