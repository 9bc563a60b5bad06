#!/usr/bin/env bash
# lte-sim --port against the stand-in that lte-sim --serve-pty serves on a pseudo-terminal, and
# both against misbehaving other ends: real file descriptors, real time. One case a run:
#
#   port_run.sh LTE_SIM transcript SCENARIO   the console equals the virtual run's, exit 0, and
#                                             a server with --until-close ends when the port closes
#   port_run.sh LTE_SIM server_closes         the server goes mid-run: exit 74, naming the port,
#                                             the console so far kept, the summary line
#   port_run.sh LTE_SIM ctrl_c                SIGINT ends the run with its summary, exit 130;
#                                             the server ends the same way
#   port_run.sh LTE_SIM busy                  another program holds the port: exit 74
#   port_run.sh LTE_SIM record SCENARIO       --record on the port: replaying the recording gives
#                                             the port run's console and exit status
#   port_run.sh LTE_SIM record_ctrl_c         SIGINT during a recorded run: the recording so far
#                                             is a valid replay file
#   port_run.sh LTE_SIM serve_keeps_serving   a writer that closes, a failed --port: the server
#                                             serves the next terminal, until Ctrl-C (130)
#   port_run.sh LTE_SIM serve_until_close     --until-close: the first close ends it, exit 0
#   port_run.sh LTE_SIM serve_time_limit      --time-limit 2 ends serving after 2 s, exit 0
#   port_run.sh LTE_SIM serve_flood           a writer faster than the line is held back by the
#                                             terminal's buffer; Ctrl-C still ends it
#   port_run.sh LTE_SIM serve_unread          a terminal that is never read: output dropped and
#                                             said so, Ctrl-C ends it at once
#   port_run.sh LTE_SIM port_raw              --port makes a pseudo-terminal left cooked raw
#   port_run.sh LTE_SIM port_flood            a port faster than the line: bytes dropped and said
#                                             so, the run keeps time
set -uo pipefail
sim=$1 case=$2
shift 2

dir=$(mktemp -d)
server=
peer=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  [[ -n $peer ]] && kill "$peer" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

failed=0
fail() {
  echo "$*"
  failed=1
}

# Starts the server on a new pseudo-terminal and sets $server and $pty.
start_server() {
  "$sim" --serve-pty "$@" 2>"$dir/server.err" &
  server=$!
  pty=
  for _ in $(seq 100); do
    # The server may not have made its file yet.
    pty=$(sed -n 's|^stand-in modem on \(/dev/pts/[0-9]*\)$|\1|p' "$dir/server.err" 2>/dev/null)
    [[ -n $pty ]] && return 0
    sleep 0.05
  done
  echo "the server named no pseudo-terminal:"
  cat "$dir/server.err"
  exit 1
}

# Runs lte-sim --port on the server's terminal for 2 s, then sends SIGNAL to PID ("port": to
# lte-sim itself) and returns lte-sim's exit status.
run_port_until() {
  "$sim" --port "$pty" >"$dir/port.out" 2>"$dir/port.err" &
  local port=$!
  sleep 2
  kill -"$1" "$([[ $2 == port ]] && echo "$port" || echo "$2")"
  wait "$port"
}

# Waits for the server and checks its exit status.
expect_server() {
  wait "$server"
  local status=$?
  server=
  [[ $status == "$1" ]] || fail "the server ended with $status, expected $1"
}

expect_status() {
  [[ $1 == "$2" ]] || fail "lte-sim --port ended with $1, expected $2"
}

# Waits up to 2 s for the server to end by itself; fails if it does not.
server_ends_by_itself() {
  for _ in $(seq 40); do
    kill -0 "$server" 2>/dev/null || return 0
    sleep 0.05
  done
  fail "the server did not end"
}

# A pseudo-terminal that Python makes with openpty and leaves as it comes (canonical, with echo),
# for lte-sim --port: `peer.py MODE SECONDS` prints the terminal's path, then its settings.
start_openpty_peer() {
  python3 - "$@" >"$dir/peer.out" <<'PY' &
import os, sys, time, termios
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
mode, end = sys.argv[1], time.time() + float(sys.argv[2])
os.set_blocking(master, False)
flood = b"AT\r" * 20000
while time.time() < end:
    if mode == "flood":
        try:
            os.write(master, flood)
        except BlockingIOError:
            pass
    try:
        os.read(master, 65536)
    except BlockingIOError:
        time.sleep(0.001)
lflag = termios.tcgetattr(slave)[3]
print("icanon" if lflag & termios.ICANON else "-icanon", "echo" if lflag & termios.ECHO else "-echo")
PY
  peer=$!
  pty=
  for _ in $(seq 100); do
    pty=$(head -n 1 "$dir/peer.out")
    [[ -n $pty ]] && return 0
    sleep 0.05
  done
  fail "the openpty peer named no terminal"
  exit 1
}

# The modem's output in a recording as one escaped text: a '<' line is its text and a line end, a
# '<|' line its bytes alone. A line that came over the port with a pause inside it is written as
# '<|', '@', '<' (the pause is part of what was said); joined, it reads whole again.
recorded_output() {
  sed -n -e 's/^<$/\\r\\n/p' -e 's/^< \(.*\)$/\1\\r\\n/p' -e 's/^<| \(.*\)$/\1/p' "$1" | tr -d '\n'
}

summary_says() {
  tail -n 1 "$dir/port.err" | grep -Eq "^lte-sim: device time .*ended: $1 \(exit $2\)$" ||
    fail "the summary line does not end with 'ended: $1 (exit $2)'"
}

# The console so far is where the virtual run's starts.
console_is_prefix() {
  "$sim" >"$dir/virtual.out" 2>/dev/null
  [[ -s $dir/port.out ]] || fail "the console printed before the end was lost"
  cmp -s "$dir/port.out" <(head -c "$(stat -c %s "$dir/port.out")" "$dir/virtual.out") ||
    fail "the console so far is not the start of the virtual run's"
}

case $case in
  transcript)
    scenario=$1
    "$sim" --scenario "$scenario" >"$dir/virtual.out" 2>"$dir/virtual.err"
    expect_status $? 0
    start_server --until-close --scenario "$scenario"
    "$sim" --port "$pty" >"$dir/port.out" 2>"$dir/port.err"
    expect_status $? 0
    expect_server 0
    grep -q "closed by the other side" "$dir/server.err" || fail "the server did not see the close"
    if ! cmp -s "$dir/virtual.out" "$dir/port.out"; then
      fail "the console differs from the virtual run's:"
      diff <(od -c "$dir/virtual.out") <(od -c "$dir/port.out") | head -n 40
    fi
    ;;
  server_closes)
    start_server
    run_port_until TERM "$server"
    expect_status $? 74
    grep -Eq "^lte-sim: serial port '$pty': hang-up: the device is gone, or the other side closed it$" \
      "$dir/port.err" || fail "no message names the port and the hang-up"
    summary_says "serial port failed" 74
    console_is_prefix
    ;;
  ctrl_c)
    start_server --until-close
    run_port_until INT port
    expect_status $? 130
    summary_says "interrupted \(Ctrl-C\)" 130
    console_is_prefix
    # The port closed: the server ends by itself. Then the same for the server's own Ctrl-C.
    expect_server 0
    start_server
    sleep 0.5
    kill -INT "$server"
    expect_server 130
    ;;
  busy)
    start_server
    # This shell holds the port as picocom does: open, with an exclusive lock.
    exec {held}<>"$pty"
    flock -n "$held" || fail "cannot lock $pty for the test"
    "$sim" --port "$pty" >"$dir/port.out" 2>"$dir/port.err"
    expect_status $? 74
    grep -Eq "^lte-sim: serial port '$pty': busy: another program has it open$" "$dir/port.err" ||
      fail "no message says the port is busy"
    [[ -s $dir/port.out ]] && fail "the firmware ran"
    exec {held}>&-
    ;;
  record)
    start_server --until-close --scenario "$1"
    "$sim" --port "$pty" --record "$dir/port.replay" >"$dir/port.out" 2>"$dir/port.err"
    port_status=$?
    expect_server 0
    "$sim" --replay "$dir/port.replay" >"$dir/replayed.out" 2>"$dir/replayed.err"
    expect_status $? "$port_status"
    cmp -s "$dir/port.out" "$dir/replayed.out" ||
      fail "the replayed console differs: $(diff "$dir/port.out" "$dir/replayed.out" | head -n 20)"
    ! grep -q "no reply for" "$dir/replayed.err" || fail "the replay lacks a command's reply"
    ;;
  record_ctrl_c)
    start_server --until-close
    "$sim" --port "$pty" --record "$dir/port.replay" >"$dir/port.out" 2>"$dir/port.err" &
    port=$!
    sleep 7  # past the boot lines
    kill -INT "$port"
    wait "$port"
    expect_status $? 130
    expect_server 0
    [[ $(recorded_output "$dir/port.replay") == *'\r\nRDY\r\n'* ]] ||
      fail "the boot lines are not in the recording"
    "$sim" --replay "$dir/port.replay" --time-limit 7 >/dev/null 2>"$dir/replayed.err"
    status=$?
    ((status == 3)) || fail "the replay of the cut recording ended with $status: $(head -n 3 "$dir/replayed.err")"
    ;;
  serve_keeps_serving)
    start_server
    printf 'AT\r' >"$pty"
    "$sim" --port "$pty" --power-key rts >/dev/null 2>&1
    expect_status $? 74
    sleep 0.3
    kill -0 "$server" 2>/dev/null || fail "the server ended when a terminal closed"
    # The next terminal is served: the modem has booted by 7 s (RDY at 5.5 s) and answers.
    exec {term}<>"$pty"
    sleep 7
    answered=0
    for _ in 1 2 3; do
      printf 'AT\r' >&"$term"
      timeout 1 grep -q -m 1 OK <&"$term" && answered=1 && break
    done
    ((answered)) || fail "the modem did not answer the next terminal"
    exec {term}>&-
    kill -INT "$server"
    expect_server 130
    ;;
  serve_until_close)
    start_server --until-close
    printf 'AT\r' >"$pty"
    server_ends_by_itself
    expect_server 0
    grep -q "closed by the other side" "$dir/server.err" || fail "the server did not see the close"
    ;;
  serve_time_limit)
    start_server --time-limit 2
    sleep 1.5
    kill -0 "$server" 2>/dev/null || fail "the server ended before its time limit"
    sleep 0.5
    server_ends_by_itself
    expect_server 0
    grep -q "^lte-sim: time limit reached$" "$dir/server.err" || fail "no message says why it ended"
    ;;
  serve_flood)
    start_server
    # 10 MB take the line (115200 baud) a quarter of an hour: the writer must still be held back.
    timeout 3 head -c 10000000 /dev/zero >"$pty"
    [[ $? == 124 ]] || fail "the writer was not held back: the server took its input unbounded"
    kill -INT "$server"
    server_ends_by_itself
    expect_server 130
    ;;
  serve_unread)
    start_server
    # A terminal that writes commands and never reads the answers: the terminal's buffer and the
    # server's fill within seconds of the boot.
    exec {term}<>"$pty"
    (yes AT | tr '\n' '\r' >&"$term") 2>/dev/null &
    writer=$!
    sleep 9
    kill -INT "$server"
    server_ends_by_itself
    expect_server 130
    kill "$writer" 2>/dev/null
    exec {term}>&-
    grep -Eq "^lte-sim: [0-9]+ bytes of the modem's output dropped: $pty was not read$" \
      "$dir/server.err" || fail "no message says output was dropped"
    ;;
  port_raw)
    start_openpty_peer idle 3
    "$sim" --port "$pty" --time-limit 1 >/dev/null 2>"$dir/port.err"
    expect_status $? 3
    wait "$peer"
    [[ $(sed -n 2p "$dir/peer.out") == "-icanon -echo" ]] ||
      fail "the terminal was left as it came: $(sed -n 2p "$dir/peer.out")"
    ;;
  port_flood)
    start_openpty_peer flood 4
    "$sim" --port "$pty" --time-limit 2 >/dev/null 2>"$dir/port.err"
    expect_status $? 3
    wait "$peer"
    grep -Eq "^lte-sim: serial port '$pty': [0-9]+ bytes dropped, faster than the line carries$" \
      "$dir/port.err" || fail "no message says bytes were dropped"
    summary_says "time limit reached" 3
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac

if ((failed)); then
  echo "--- lte-sim --port, standard error:"
  tail -n 5 "$dir/port.err"
  echo "--- the server, standard error:"
  tail -n 5 "$dir/server.err"
fi
exit "$failed"
