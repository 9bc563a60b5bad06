#!/usr/bin/env bash
# The modem link's losses on the image against the host build's, for a replay that floods the
# receive buffer: the same runs of drops in the trace and the same dropped and overrun counts in
# the summary. The trace's times are left out: the image's start-up and instructions take device
# time of their own, so its lines come a little later. With OBJCOPY, an image stripped of the
# firmware's drop counter also runs: the same console and exit status, no drops reported.
#
#   image_losses.sh LTE_SIM IMAGE REPLAY [OBJCOPY]
set -uo pipefail
sim=$1 image=$2 replay=$3 objcopy=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# run NAME ARGS...: NAME.out (console), NAME.err (trace and summary), NAME.status.
run() {
  local name=$1
  shift
  "$sim" --trace --time-limit 20 --replay "$replay" "$@" >"$dir/$name.out" 2>"$dir/$name.err"
  echo $? >"$dir/$name.status"
}
# The trace's lines on losses without their times, then the summary's counts.
losses() {
  sed -n 's/^\[ *[0-9.]*\] \(USART1 \(receive buffer\|overrun\).*\)$/\1/p' "$dir/$1.err"
  tail -n 1 "$dir/$1.err" | grep -oE '(dropped|overruns): [0-9]+'
}

failed=0
run host
run image --image "$image"
if ! losses host | grep -q '^dropped: [1-9]'; then
  echo "the host build dropped nothing: $(basename "$replay") no longer floods the buffer"
  tail -n 1 "$dir/host.err"
  failed=1
fi
if ! diff <(losses host) <(losses image) >"$dir/diff"; then
  echo "the losses differ (< host build, > image):"
  cat "$dir/diff"
  failed=1
fi
if ! cmp -s "$dir/host.status" "$dir/image.status"; then
  echo "exit status $(<"$dir/host.status") on the host build, $(<"$dir/image.status") on the image"
  failed=1
fi

if [[ -n $objcopy ]]; then
  "$objcopy" --strip-symbol=UART_RxDropped "$image" "$dir/no_counter.elf" || exit 1
  run no_counter --image "$dir/no_counter.elf"
  if ! cmp -s "$dir/image.out" "$dir/no_counter.out" ||
    ! cmp -s "$dir/image.status" "$dir/no_counter.status"; then
    echo "without UART_RxDropped the image runs differently (exit $(<"$dir/no_counter.status")):"
    tail -n 3 "$dir/no_counter.err"
    failed=1
  fi
  if losses no_counter | grep -E 'receive buffer|dropped'; then
    echo "drops reported without UART_RxDropped"
    failed=1
  fi
fi
exit "$failed"
