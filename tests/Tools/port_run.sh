#!/usr/bin/env bash
# lte-sim --port against the stand-in that lte-sim --serve-pty serves on a pseudo-terminal: real
# file descriptors, real time.
#
#   port_run.sh LTE_SIM transcript SCENARIO   the console equals the virtual run's, exit 0, and
#                                             the server ends when the port is closed
#   port_run.sh LTE_SIM server_closes         the server goes mid-run: exit 74, naming the port,
#                                             the console so far kept, the summary line
#   port_run.sh LTE_SIM ctrl_c                SIGINT ends the run with its summary, exit 130;
#                                             the server ends the same way
#   port_run.sh LTE_SIM busy                  another program holds the port: exit 74
set -uo pipefail
sim=$1 case=$2
shift 2

dir=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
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
    pty=$(sed -n 's|^stand-in modem on \(/dev/pts/[0-9]*\)$|\1|p' "$dir/server.err")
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
    start_server --scenario "$scenario"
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
    start_server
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
