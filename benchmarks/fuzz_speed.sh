#!/usr/bin/env bash
# Executions per second of the driver fuzzer on one core, started from its seed corpus (a copy,
# so the tree's corpus does not grow). With several binaries (e.g. an older build) each runs in
# turn on the same seeds, so their figures compare.
#
#   benchmarks/fuzz_speed.sh [-t SECONDS] [-c CORPUS] [FUZZ_DRIVER...]
#
# Prints one line per binary: executions, seconds, executions per second, and coverage (cov, ft).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
corpus=fuzz/corpus
while getopts t:c: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    c) corpus=$OPTARG ;;
    *) exit 64 ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || set -- build/fuzz/fuzz/fuzz_driver
one_core=(taskset -c 0)
command -v taskset >/dev/null || one_core=()

for fuzzer in "$@"; do
  work=$(mktemp -d)
  cp -r "$corpus" "$work/corpus"
  "${one_core[@]}" "$fuzzer" -max_total_time="$seconds" -seed=1 -print_final_stats=1 \
    -dict=fuzz/driver.dict "$work/corpus" >"$work/log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  # The last status line: "#N ... cov: C ft: F ...".
  cov=$(grep -ao 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -n 1)
  printf '%s: %s executions in %s s, %d/s, %s\n' "$fuzzer" "$runs" "$seconds" \
    $((runs / seconds)) "$cov"
  rm -rf "$work"
done
