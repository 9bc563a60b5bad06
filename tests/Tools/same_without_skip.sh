#!/usr/bin/env bash
# The default run of the image with and without the idle-poll skip: the same console, byte for
# byte, and the same device time at the end.
#
#   same_without_skip.sh LTE_SIM IMAGE
set -uo pipefail
sim=$1 image=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --image "$image" >"$dir/skip.out" 2>"$dir/skip.err"
"$sim" --image "$image" --no-skip >"$dir/full.out" 2>"$dir/full.err"
end_time() { sed -n 's/.*device time \([0-9.]*\) s,.*/\1/p' "$1" | tail -n 1; }

failed=0
if ! cmp -s "$dir/skip.out" "$dir/full.out"; then
  echo "the console differs with --no-skip:"
  diff <(od -c "$dir/skip.out") <(od -c "$dir/full.out") | head -n 40
  failed=1
fi
skip_end=$(end_time "$dir/skip.err") full_end=$(end_time "$dir/full.err")
if [[ -z $skip_end || $skip_end != "$full_end" ]]; then
  echo "end time '$skip_end' s with the skip, '$full_end' s without"
  failed=1
fi
if [[ ! -s $dir/skip.out ]]; then
  echo "the default run printed nothing"
  failed=1
fi
exit "$failed"
