#!/usr/bin/env bash
# Peak memory (maximum resident set size) of lte-sim on hostile input, one line per case: ELF files
# whose program headers name the same bytes many times over, an image that prints for the whole
# run, a writer faster than --serve-pty's line, a terminal that never reads what --serve-pty
# writes, and a port that floods --port. Each case also gives its exit status; runs in real time
# take their few seconds each.
#
#   bench/hostile_memory.sh [LTE_SIM [FLOOD_IMAGE]]
set -uo pipefail
cd "$(dirname "$0")/.."
sim=${1:-build/host/Tools/lte-sim}
flood_image=${2:-build/host/tests/Emulator/programs/console_flood.elf}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

# An ELF file of COUNT program headers that all load the same SIZE bytes into flash.
craft_elf() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
count, size, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
phoff = 52
data = phoff + 32 * count
header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
    "<HHIIIIIHHHHHH", 2, 40, 1, 0x08000009, phoff, 0, 0x05000400, 52, 32, count, 40, 0, 0)
segment = struct.pack("<IIIIIIII", 1, data, 0x08000000, 0x08000000, size, size, 5, 4)
with open(path, "wb") as f:
    f.write(header + segment * count + bytes(size))
PY
}

report() {  # NAME STATUS RSS_FILE
  printf '%-48s exit %3s  max RSS %8s kB\n' "$1" "$2" "$(sed -n 's/^rss \([0-9]*\)$/\1/p' "$3")"
}

timed() {  # RSS_FILE COMMAND...
  local out=$1
  shift
  /usr/bin/time -f 'rss %M' -o "$out" "$@"
}

# Starts a server; sets $server and $pty.
serve() {
  "$sim" --serve-pty "$@" 2>"$work/server.err" &
  server=$!
  pids+=("$server")
  pty=
  for _ in $(seq 100); do
    pty=$(sed -n 's|^stand-in modem on \(/dev/pts/[0-9]*\)$|\1|p' "$work/server.err")
    [[ -n $pty ]] && return
    sleep 0.05
  done
}

# The server's peak so far, and its exit status after Ctrl-C.
stop_server() {  # NAME
  local rss
  rss=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$server/status")
  kill -INT "$server"
  wait "$server"
  local status=$?
  echo "rss $rss" >"$work/rss"
  report "$1" "$status" "$work/rss"
}

craft_elf 3000 $((512 * 1024)) "$work/same_bytes_512k.elf"
timed "$work/rss" "$sim" --image "$work/same_bytes_512k.elf" --time-limit 1 >/dev/null 2>&1
report "ELF: 3000 segments of 512 KiB" $? "$work/rss"
craft_elf 16000 $((1024 * 1024)) "$work/same_bytes_1m.elf"
timed "$work/rss" "$sim" --image "$work/same_bytes_1m.elf" --time-limit 1 >/dev/null 2>&1
report "ELF: 16000 segments of 1 MiB" $? "$work/rss"

if [[ -f $flood_image ]]; then
  timed "$work/rss" "$sim" --image "$flood_image" --time-limit 40 >/dev/null 2>&1
  report "image printing for 40 s at the fastest rate" $? "$work/rss"
  timed "$work/rss" "$sim" --image "$flood_image" --time-limit 40 >/dev/full 2>/dev/null
  report "the same into /dev/full" $? "$work/rss"
fi

serve
timeout 5 head -c 10000000 /dev/zero >"$pty"
stop_server "--serve-pty: 10 MB written for 5 s"

serve
exec {term}<>"$pty"
(yes AT | tr '\n' '\r' >&"$term") 2>/dev/null &
pids+=($!)
sleep 10
stop_server "--serve-pty: a terminal that never reads, 10 s"
exec {term}>&-

python3 - >"$work/peer.out" <<'PY' &
import os, time
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
os.set_blocking(master, False)
chunk, end = b"AT\r" * 20000, time.time() + 12
while time.time() < end:
    try:
        os.write(master, chunk)
    except BlockingIOError:
        time.sleep(0.0005)
    try:
        os.read(master, 65536)
    except BlockingIOError:
        pass
PY
pids+=($!)
sleep 0.5
timed "$work/rss" "$sim" --port "$(head -n 1 "$work/peer.out")" --time-limit 10 >/dev/null 2>&1
report "--port: a pseudo-terminal flooded for 10 s" $? "$work/rss"
