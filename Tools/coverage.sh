#!/usr/bin/env bash
# Coverage of the flashable image by the scenario library, the shipped scenarios and the replay:
# each run through `lte-sim --image --coverage`, the tracefiles merged (lcov -a), the line and
# function figures of Core/ and Platform/STM32WBA52/ printed and the HTML report written
# (genhtml). Needs the host and target builds (Tools/dev.sh test builds both) and lcov.
#
#   Tools/coverage.sh [OUT_DIR]     default build/coverage; the report is OUT_DIR/html/index.html
#
# LTE_SIM and LTE_TARGET_ELF name another lte-sim or image.
set -euo pipefail
cd "$(dirname "$0")/.."
sim=${LTE_SIM:-build/host/Tools/lte-sim}
image=${LTE_TARGET_ELF:-build/target/Platform/STM32WBA52/lte-fw.elf}
out=${1:-build/coverage}
for tool in "$sim" "$image"; do
  [[ -f $tool ]] || { echo "coverage.sh: no $tool (build the host and target presets)" >&2; exit 1; }
done
command -v lcov >/dev/null || { echo "coverage.sh: lcov is not installed" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/runs"
runs=()
for f in tests/scenarios/*.toml scenarios/*.toml; do runs+=("--scenario $f"); done
for f in scenarios/*.replay; do runs+=("--replay $f"); done

# One run; the exit statuses of a verdict (0, 1) are the runs' own, anything else is reported.
run() {
  local input=$2 name status
  name=$(basename "$(dirname "$input")")_$(basename "${input%.*}")
  set +e
  "$sim" --image "$image" "$1" "$input" --coverage "$out/runs/$name.info" >/dev/null 2>&1
  status=$?
  set -e
  if ((status > 1)); then
    echo "coverage.sh: $input ended with exit status $status" >&2
  fi
}
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
for r in "${runs[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  # shellcheck disable=SC2086  # "--scenario FILE": two words
  run $r &
done
wait

merge=()
for f in "$out"/runs/*.info; do merge+=(-a "$f"); done
lcov -q "${merge[@]}" -o "$out/all.info"
lcov -q --extract "$out/all.info" 'Core/*' 'Platform/STM32WBA52/*' -o "$out/firmware.info"
echo "${#runs[@]} runs"
for part in Core Platform/STM32WBA52; do
  lcov -q --extract "$out/all.info" "$part/*" -o "$out/part.info"
  echo "$part/:"
  lcov --summary "$out/part.info" 2>&1 | grep -E '^ +(lines|functions)'
done
rm -f "$out/part.info"
genhtml -q --demangle-cpp -o "$out/html" "$out/firmware.info"
echo "report: $out/html/index.html"
