#!/usr/bin/env bash
# Coverage of the flashable image by the scenario library, the shipped scenarios and the replay,
# and then with the register-level faults too (each `--fail` the image takes, which reach the
# fatal stop no scenario can): each run through `lte-sim --image --coverage`, the tracefiles
# merged (lcov -a), the line and function figures of Core/ and Platform/STM32WBA52/ printed for
# both, and the HTML report of all of them written (genhtml). Needs the host and target builds
# (Tools/dev.sh test builds both) and lcov.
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
for f in tests/scenarios/*.toml scenarios/*.toml; do runs+=("library --scenario $f"); done
for f in scenarios/*.replay; do runs+=("library --replay $f"); done
# The faults as --help lists them: "... inject the register-level fault CALL instead: NAME (...);"
faults=$("$sim" --help | tr '\n' ' ' | sed -E 's/.*register-level fault CALL instead: //' |
  grep -oE '(^|; )[a-z0-9-]+ \(' | grep -oE '[a-z0-9-]+')
for f in $faults; do runs+=("fault --fail $f"); done

# One run, into GROUP_NAME.info. A verdict's exit status (0, 1) and the fatal stop of a fault (2)
# are the runs' own; anything else is reported.
run() {
  local group=$1 option=$2 input=$3 name status
  name=${group}_$(basename "$(dirname "$input")")_$(basename "${input%.*}")
  set +e
  "$sim" --image "$image" "$option" "$input" --coverage "$out/runs/$name.info" >/dev/null 2>&1
  status=$?
  set -e
  if ((status > 2)); then
    echo "coverage.sh: $option $input ended with exit status $status" >&2
  fi
}
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
for r in "${runs[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  # shellcheck disable=SC2086  # "--scenario FILE": two words
  run $r &
done
wait

# Merges the tracefiles matching PATTERN into FILE and prints the figures of each part.
report() {
  local pattern=$1 file=$2 merge=() f part
  for f in "$out"/runs/$pattern.info; do merge+=(-a "$f"); done
  lcov -q "${merge[@]}" -o "$file"
  echo "${#merge[@]} / 2 runs" | awk '{ print $1 / 2, "runs:" }'
  for part in Core Platform/STM32WBA52; do
    lcov -q --extract "$file" "$part/*" -o "$out/part.info"
    echo "  $part/:"
    lcov --summary "$out/part.info" 2>&1 | grep -E '^ +(lines|functions)' | sed 's/^/  /'
  done
  rm -f "$out/part.info"
}
echo "The library, the shipped scenarios and the replay:"
report 'library_*' "$out/library.info"
echo "With the register-level faults:"
report '*' "$out/all.info"
lcov -q --extract "$out/all.info" 'Core/*' 'Platform/STM32WBA52/*' -o "$out/firmware.info"
genhtml -q --demangle-cpp -o "$out/html" "$out/firmware.info"
echo "report: $out/html/index.html"
