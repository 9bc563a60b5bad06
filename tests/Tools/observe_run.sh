#!/usr/bin/env bash
# Looking inside an image's run changes nothing of it: with --trace-registers and --coverage the
# console, the exit status, the VCD and the trace's own lines are those of the plain run, and the
# summary differs only in its wall time. The register lines name registers, fields and places,
# come in time order with the rest, collapse repeated reads; the coverage file is lcov's.
#
#   observe_run.sh LTE_SIM IMAGE [SCENARIO|REPLAY] [LCOV]
set -uo pipefail
sim=$1 image=$2 input=${3:-} lcov=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() {
  echo "$*"
  failed=1
}

peer=()
case $input in
  *.toml) peer=(--scenario "$input") ;;
  *.replay) peer=(--replay "$input") ;;
esac
register_line='^\[ *[0-9]+\.[0-9]{6}\] [A-Za-z0-9]+\.[A-Z0-9_]+(\+[0-9])? [rw][12]? 0x'
without_wall() { sed -E 's/wall time [0-9.]+ s/wall time -/' "$1"; }

"$sim" --image "$image" "${peer[@]}" --trace --vcd "$dir/plain.vcd" >"$dir/plain.out" \
  2>"$dir/plain.err"
plain=$?
"$sim" --image "$image" "${peer[@]}" --trace-registers --coverage "$dir/run.info" \
  --vcd "$dir/seen.vcd" >"$dir/seen.out" 2>"$dir/seen.err"
seen=$?

((plain == seen)) || fail "exit status $seen with the options, $plain without"
cmp -s "$dir/plain.out" "$dir/seen.out" || fail "the console differs"
cmp -s "$dir/plain.vcd" "$dir/seen.vcd" || fail "the VCD differs"
grep -Ev "$register_line" "$dir/seen.err" | without_wall /dev/stdin >"$dir/seen.rest"
without_wall "$dir/plain.err" >"$dir/plain.rest"
# The trace's own lines, sorted: in time order they may sit elsewhere among themselves only where
# a pin or note fell inside a serial line being gathered.
sort "$dir/seen.rest" >"$dir/a" && sort "$dir/plain.rest" >"$dir/b"
cmp -s "$dir/a" "$dir/b" || fail "the trace's own lines differ: $(diff "$dir/b" "$dir/a" | head -5)"
tail -n 1 "$dir/seen.rest" | cmp -s - <(tail -n 1 "$dir/plain.rest") || fail "the summary differs"

grep -E '^\[' "$dir/seen.err" | sed -E 's/^\[ *([0-9.]+)\].*/\1/' >"$dir/stamps"
sort -n -c "$dir/stamps" 2>/dev/null || fail "the trace is not in time order: $(sort -n -c "$dir/stamps" 2>&1)"
grep -Eq "$register_line" "$dir/seen.err" || fail "no register line"
grep -Eq "$register_line.*  \([0-9]+ reads\)$" "$dir/seen.err" || fail "no repeated reads in one line"
awk -v max=400 'length($0) > max + 16 { bad = 1 } END { exit bad }' "$dir/seen.err" ||
  fail "a line longer than its bound"

[[ -s $dir/run.info ]] || fail "no coverage file"
grep -q '^SF:Core/Src/main.cpp$' "$dir/run.info" || fail "no record of Core/Src/main.cpp"
grep -q '^FNDA:1,main$' "$dir/run.info" || fail "main not entered once"
if [[ -n $lcov ]]; then
  "$lcov" --summary "$dir/run.info" >"$dir/summary" 2>&1 || fail "lcov cannot read it: $(cat "$dir/summary")"
fi
exit "$failed"
