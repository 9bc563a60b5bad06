#!/usr/bin/env python3
"""One run on both boards, their traces compared line by line.

    same_clock.py LTE_SIM IMAGE [LTE_SIM ARGUMENTS...]

Runs lte-sim with --trace on the HAL-level board and with --image IMAGE on the register-level
one, and checks that both traces hold the same lines in the same order and that, after the
start-up (the first 100 ms of the HAL-level board's time, in which the image's oscillators and
start-up code take time that the HAL-level board does not model), every line of the image comes
within 1 ms of the offset of the first line after it: the two boards keep one clock. A wait whose
start lies within a few tens of microseconds of a tick on one board can end a tick apart on the
two (the HAL-level board charges fixed costs for the firmware's instructions), so a line may lie
a further millisecond off for every 100 s of device time before it: that lets a rare tick through
and fails on a drift, which is a tick at many waits. Prints the first lines that break the rule,
exits 1 then.
"""

import re
import subprocess
import sys

START_UP_NS = 100_000_000
TOLERANCE_NS = 1_000_000
KNIFE_EDGE_NS_PER_S = 10_000  # a tick per 100 s
LINE = re.compile(r"^\[ *(\d+)\.(\d{6})\] (.*)$")


def trace(command):
    run = subprocess.run(command, capture_output=True, check=False)
    if run.returncode not in (0, 1, 2, 3):
        sys.exit(f"{' '.join(command)}: exit {run.returncode}\n"
                 f"{run.stderr.decode(errors='replace')[-2000:]}")
    lines = []
    for text in run.stderr.decode(errors="replace").splitlines():
        match = LINE.match(text)
        if match:
            ns = (int(match.group(1)) * 1_000_000 + int(match.group(2))) * 1000
            lines.append((ns, match.group(3)))
    return lines


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    sim, image, args = argv[0], argv[1], argv[2:]
    host = trace([sim, "--trace", *args])
    chip = trace([sim, "--trace", "--image", image, *args])

    host_text = [text for _, text in host]
    chip_text = [text for _, text in chip]
    if host_text != chip_text:
        at = next((i for i, (a, b) in enumerate(zip(host_text, chip_text)) if a != b),
                  min(len(host_text), len(chip_text)))
        print(f"the traces part at line {at + 1} ({len(host)} lines on the HAL-level board, "
              f"{len(chip)} on the image):")
        print(f"  HAL-level: {host_text[at] if at < len(host_text) else '(end)'}")
        print(f"  image:     {chip_text[at] if at < len(chip_text) else '(end)'}")
        return 1

    pairs = [(h, c, text) for (h, text), (c, _) in zip(host, chip) if h >= START_UP_NS]
    if not pairs:
        print("no trace line after the start-up")
        return 1
    start_up = pairs[0][1] - pairs[0][0]

    def allowed(host_ns):
        return TOLERANCE_NS + host_ns // 1_000_000_000 * KNIFE_EDGE_NS_PER_S

    off = [(h, c - h - start_up, text) for h, c, text in pairs
           if abs(c - h - start_up) >= allowed(h)]
    print(f"{len(pairs)} lines after the start-up, the image {start_up / 1e6:.6f} ms behind; "
          f"drift {min(c - h for h, c, _ in pairs) - start_up:+d} to "
          f"{max(c - h for h, c, _ in pairs) - start_up:+d} ns")
    for h, drift, text in off[:10]:
        print(f"  at {h / 1e9:.6f} s the image is {drift / 1e6:+.3f} ms off: {text}")
    if off:
        print(f"{len(off)} lines further from the start-up offset than allowed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
