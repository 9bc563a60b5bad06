#!/usr/bin/env bash
# Peak memory (maximum resident set size) of lte-sim runs whose modem floods the link: a replay
# whose modem sends about 500 kB as it boots and answers every AT with as much, so that it sends
# for nearly the whole run (about 10 MB in all), once plain, once with --trace and --vcd.
#
#   benchmarks/peak_memory.sh [LTE_SIM...]
#
# Prints, for each binary and run: the modem's output in bytes (from the trace), the device time
# and the maximum resident set size.
set -euo pipefail
cd "$(dirname "$0")/.."
(($# > 0)) || set -- build/host/Tools/lte-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
line=$(printf 'A%.0s' {1..2999})
{
  for _ in {1..165}; do echo "< $line"; done
  echo "> AT"
  for _ in {1..165}; do echo "< $line"; done
} >"$work/flood.replay"

for sim in "$@"; do
  for mode in plain trace+vcd; do
    args=(--replay "$work/flood.replay")
    [[ $mode == plain ]] || args+=(--trace --vcd "$work/run.vcd")
    /usr/bin/time -v "$sim" "${args[@]}" >/dev/null 2>"$work/err" || true
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/err")
    device=$(sed -n 's/.*device time \([0-9.]*\) s.*/\1/p' "$work/err")
    modem_bytes=$(grep -a 'USART1 < ' "$work/err" | sed 's/^\[[^]]*\] USART1 < //' | tr -d '\n' | wc -c || true)
    printf '%s %s: device time %s s, modem output %s bytes (escaped, with --trace), max RSS %s kB\n' \
      "$sim" "$mode" "$device" "$modem_bytes" "$rss"
  done
done
