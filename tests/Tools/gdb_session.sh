#!/usr/bin/env bash
# The image under the real GDB: one case of the table below per call. lte-sim serves the case on
# a Unix socket of its own (so cases run side by side), gdb-multiarch drives it in batch mode,
# and the case checks GDB's output, lte-sim's exit status and, where the run goes on to its end,
# that the console is the one of the same run without the debugger.
#
#   gdb_session.sh LTE_SIM IMAGE TESTS_DIR CASE
set -uo pipefail
sim=$1 image=$2 tests=$3 case=$4
if ! command -v gdb-multiarch >/dev/null; then
  echo "gdb-multiarch is not installed (Tools/dev.sh installs it)"
  exit 1
fi
sim=$(realpath "$sim") image=$(realpath "$image") tests=$(realpath "$tests")
cd "$tests/.."  # the image names its sources relative to the tree: GDB shows their lines
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
flood=$tests/Tools/flood.replay
default_console=$tests/scenarios/default.console

# GDB commands for reverse_stepi: N steps forward from inside USART1_IRQHandler, then N back, each
# position's state printed after a marker.
reverse_steps() {
  local dump='info registers;;x/16xw $sp;;x/64xw 0x20000000;;monitor registers USART1'
  local commands='break USART1_IRQHandler;;continue;;delete' i
  for ((i = 0; i < $1; i++)); do
    commands+=";;echo @@ forward\\n;;$dump;;echo @@ end\\n;;stepi"
  done
  for ((i = 0; i < $1; i++)); do
    commands+=";;reverse-stepi;;echo @@ backward\\n;;$dump;;echo @@ end\\n"
  done
  echo "$commands;;continue"
}

# name | lte-sim options | GDB commands, ';;' between them | what GDB must print (extended regular
# expressions, ';;' between them) | lte-sim's exit status | the console to compare, or -
cases=(
  "break_continue||break main;;continue;;continue|Breakpoint 1, main \(\) at Core/Src/main.cpp;;exited normally|0|$default_console"
  "registers||info registers;;p \$primask;;p/x \$msp|^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler;;^primask +0x0;;^\\\$1 = 0;;^\\\$2 = 0x2000|130|-"
  "global_after_csq||break EG91_GetSignalQualityStatus;;continue;;finish;;p Eg91Obj.Imei|Value returned is \\\$1 = EG91_RETURN_OK;;= \"861536030196001\"|130|-"
  "step_next_finish||break main;;continue;;next;;next;;step;;finish|^15\s+SystemClock_Config;;^16\s+MX_GPIO_Init;;^MX_GPIO_Init \(\) at Core/Src/gpio.cpp;;^main \(\) at Core/Src/main.cpp:17|130|-"
  "bt_in_usart_irq||break USART1_IRQHandler;;continue;;bt|^#0 +USART1_IRQHandler;;^#1 +<signal handler called>;;in main \(\) at Core/Src/main.cpp|130|-"
  "watch_drops_flood|--replay $flood --time-limit 20|watch UART_RxDropped;;continue;;continue|Hardware watchpoint 1: UART_RxDropped;;Old value = 0;;New value = 1;;Old value = 1|130|-"
  "register_write_fatal||break HAL_RCC_OscConfig;;continue;;finish;;set \$r0 = 1;;continue|Value returned is \\\$1 = HAL_OK;;exited with code 02|2|-"
  "peripheral_read_no_side_effect||break USART1_IRQHandler;;continue;;p/x *(unsigned int *)0x4001381c;;p/x *(unsigned int *)0x40013824;;p/x *(unsigned int *)0x4001381c|^\\\$1 = 0x[0-9a-f]*[2367abef][0-9a-f]$;;^\\\$3 = 0x[0-9a-f]*[2367abef][0-9a-f]$|130|-"
  "monitor||monitor help;;monitor time;;monitor registers USART1;;monitor frobnicate|monitor registers \[MODEL\];;device time 0.000000000 s, 0 instructions;;0x40013800 0x00000000 USART1.CR1;;unknown monitor command 'frobnicate'|130|-"
  "bench_break_time||monitor break time 27.169;;monitor break time 60;;monitor delete 2;;monitor breaks;;monitor break USART1 < +CME ERROR;;continue;;monitor time;;continue|^monitor break 1: time 27.169000000;;^deleted monitor break 2;;^1: time 27.169000000;;^monitor break 3: USART1 < \\+CME ERROR$;;^monitor break 1 struck;;^device time 27.16900[0-9]* s;;exited normally|0|$default_console"
  # Breaks on what the trace prints strike one by one, each where the firmware made or heard it;
  # deleted, the run goes on to the console of the run without them.
  "bench_break_lines||monitor break PB15 0;;monitor break USART1 < +QPING: 0;;monitor break LPUART1 > PING Result;;monitor break EG91 off;;monitor break PB15 2;;monitor break USART1 <+CME;;monitor delete 4;;monitor breaks;;continue;;bt;;monitor delete 1;;continue;;info symbol \$pc;;monitor delete 2;;continue;;bt;;monitor delete 3;;monitor breaks;;continue|^monitor break 1: PB15 0$;;^monitor break 4: EG91 off$;;a pin is 0 or 1;;'USART1 <\\+CME' is no line of the trace;;^deleted monitor break 4;;^3: LPUART1 > PING Result$;;^monitor break 1 struck: PB15 0$;;^#1 +0x[0-9a-f]+ in LTE_HardwarePowerUp;;^monitor break 2 struck: USART1 < \\+QPING: 0$;;^USART1_IRQHandler in section .text;;^monitor break 3 struck: LPUART1 > PING Result$;;^#6 +0x[0-9a-f]+ in LTE_Ping;;^no monitor breaks;;exited normally|0|$default_console"
  "detach||break main;;continue;;detach|Breakpoint 1, main;;Remote target\) detached|0|$default_console"
  "kill||break main;;continue;;kill|Breakpoint 1, main;;killed|130|-"
  "ctrl_c|--no-skip|continue;;monitor time;;kill|Program received signal SIGINT;;device time [0-9.]+ s, [1-9][0-9]* instructions|130|-"
  # Backwards: reverse-continue goes back to a breakpoint's earlier hit, then to main, then to
# power-on. The registers, the stack, the static data and USART1's registers at each of the
  # steps (from an interrupt handler back into the main flow) are those of the forward pass; the
  # run continued to its end afterwards writes its console once.
  "reverse_stepi||$(reverse_steps 24)|^@@ forward;;^@@ backward|0|$default_console"
  "reverse_continue||break EG91_GetSignalQualityStatus;;continue;;monitor time;;continue;;reverse-continue;;monitor time;;break main;;reverse-continue;;reverse-continue;;monitor time;;delete;;continue|^Breakpoint 2, main \\(\\);;No more reverse-execution history;;device time 0.000000000 s, 0 instructions;;exited normally|0|$default_console"
  "reverse_next_finish||break main;;continue;;next;;next;;next;;reverse-next;;step;;next;;reverse-finish|^17\\s+MX_LPUART1_UART_Init;;^16\\s+MX_GPIO_Init\\(\\);\$;;^20\\s+__HAL_RCC_GPIOA_CLK_ENABLE;;^main \\(\\) at Core/Src/main.cpp:16|130|-"
  # Not GDB: a client that sends half a packet and goes away.
  "vanish|||the debugger went away|74|-"
)

row=
for c in "${cases[@]}"; do
  [[ ${c%%|*} == "$case" ]] && row=$c
done
if [[ -z $row ]]; then
  echo "no case '$case'"
  exit 1
fi
IFS='|' read -r _ options commands expected want_status console <<<"$row"

socket=$dir/gdb.socket
# shellcheck disable=SC2086  # the options are words
"$sim" --image "$image" $options --gdb "unix:$socket" >"$dir/console" 2>"$dir/err" &
sim_pid=$!
for _ in $(seq 100); do
  [[ -S $socket ]] && break
  sleep 0.05
done
if [[ $case == vanish ]]; then
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"$qSupported:multipro")
s.close()' "$socket"
  wait "$sim_pid"
  status=$?
  cp "$dir/err" "$dir/gdb"  # the message is lte-sim's
  commands=
fi
args=(-q -batch -nx -ex "target remote $socket")
while IFS= read -r command; do
  args+=(-ex "$command")
done < <(sed 's/;;/\n/g' <<<"$commands")
# Whatever the commands leave running is killed at the end.
args+=(-ex "kill")
if [[ $case != vanish ]]; then
  timeout 60 gdb-multiarch "${args[@]}" "$image" >"$dir/gdb" 2>&1 &
  gdb_pid=$!
  if [[ $case == ctrl_c ]]; then
    # Interrupt only once GDB is connected (it names the reset entry) and has had time to send
    # its continue: on a loaded machine the connection alone can take longer than a fixed wait.
    for _ in $(seq 600); do
      grep -q 'Reset_Handler' "$dir/gdb" && break
      sleep 0.05
    done
    sleep 0.5
    kill -INT "$gdb_pid"
  fi
  wait "$gdb_pid"
  wait "$sim_pid"
  status=$?
fi

failed=0
while IFS= read -r pattern; do
  if ! grep -Eq -- "$pattern" "$dir/gdb"; then
    echo "GDB's output has no line matching: $pattern"
    failed=1
  fi
done < <(sed 's/;;/\n/g' <<<"$expected")
# The states printed going backwards are those printed going forwards, in the reverse order.
if [[ $case == reverse_stepi ]] && ! python3 - "$dir/gdb" <<'PY'; then
import sys
blocks = {"forward": [], "backward": []}
current = None
for line in open(sys.argv[1]):
    if line.startswith("@@ end"):
        current = None
    elif line.startswith("@@ "):
        current = blocks[line[3:].strip()]
        current.append([])
    elif current is not None:
        current[-1].append(line)
forward, backward = blocks["forward"], blocks["backward"]
sys.exit(0 if forward and forward == backward[::-1] else 1)
PY
  echo "going backwards, the states differ from those of the forward pass"
  failed=1
fi
# Back at the breakpoint's earlier hit: the time and count of when the run first stood there.
if [[ $case == reverse_continue ]] && [[ $(grep '^device time' "$dir/gdb" | head -2 | uniq | wc -l) != 1 ]]; then
  echo "reverse-continue did not go back to the breakpoint's earlier hit"
  failed=1
fi
if [[ $status != "$want_status" ]]; then
  echo "lte-sim's exit status $status, expected $want_status"
  failed=1
fi
if [[ $console != - ]] && ! cmp -s "$console" "$dir/console"; then
  echo "the console differs from $console"
  failed=1
fi
if ((failed)); then
  echo "--- GDB:"
  cat "$dir/gdb"
  echo "--- lte-sim's standard error:"
  cat "$dir/err"
fi
exit "$failed"
