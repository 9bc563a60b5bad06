#!/usr/bin/env python3
"""Worst-case stack depth of the image, interrupts included, from its disassembly.

Every function's frame is read from the linked image (push, vpush, stmdb and pre-indexed
stores to sp, sub sp): that covers the C library and libgcc, which have no .su files. Where the
compiler's -fstack-usage figure exists it is compared, and the larger of the two is taken.
Calls are bl and tail branches to other functions; calls through a pointer are resolved from a
documented list (indirect_calls.txt), which may narrow a function's targets by the caller that
owns the pointer (the C library's formatter writes through the stream its caller passed). Each interrupt level adds its exception frame: 8 words, or
26 when the image holds any floating-point instruction (the core then stacks the FP context),
plus one word when the stack pointer has to be realigned to 8 bytes.

The levels nest as the priorities allow: the main flow (reset), SysTick at priority 15, and the
USART1 and HSEM interrupts at priority 0 (equal priorities do not pre-empt each other). Fault
handlers stop the system for good; their depth is listed, not added.
"""
import argparse
import glob
import re
import subprocess
import sys

BUDGET = 1024
AIM = 512
LEVELS = [
    ("main flow", ["Reset_Handler"]),
    ("SysTick, priority 15", ["SysTick_Handler"]),
    ("USART1 / HSEM, priority 0", ["USART1_IRQHandler", "HSEM_IRQHandler"]),
]
TERMINAL = ["NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
            "UsageFault_Handler", "Default_Handler"]
FRAME_WORDS, FP_FRAME_WORDS, ALIGN_PAD = 8, 26, 4

FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"^[0-9a-f]+ <(.+?)(\+0x[0-9a-f]+)?>$")


def fail(message):
    print("stack check: " + message, file=sys.stderr)
    sys.exit(1)


def register_count(reglist):
    count = 0
    for item in reglist.strip("{} ").split(","):
        item = item.strip()
        m = re.match(r"^([sd])(\d+)-[sd](\d+)$", item)
        if m:
            width = 8 if m.group(1) == "d" else 4
            count += (int(m.group(3)) - int(m.group(2)) + 1) * width
        elif item:
            count += 8 if item.startswith("d") and item[1:].isdigit() else 4
    return count


def frame_bytes(mnemonic, operands):
    """Bytes this instruction moves sp down by; None when it does so by a run-time amount."""
    op = mnemonic.split(".")[0]
    if op in ("push", "vpush"):
        return register_count(operands)
    if op in ("stmdb", "vstmdb") and operands.startswith("sp!"):
        return register_count(operands.split(",", 1)[1])
    if op in ("sub", "subw") and re.match(r"^sp, (sp, )?#", operands):
        return int(operands.rsplit("#", 1)[1], 0)
    if op in ("str", "strd") and re.search(r"\[sp, #-(\d+)\]!$", operands):
        return int(re.search(r"#-(\d+)\]!$", operands).group(1))
    if re.match(r"^sp, ", operands) and op in ("sub", "subw", "mov", "add"):
        return None if op in ("sub", "mov") else 0
    return 0


def parse_disassembly(text):
    functions = {}
    current = None
    fp = False
    for line in text.splitlines():
        m = FUNC.match(line)
        if m:
            current = {"addr": int(m.group(1), 16), "frame": 0, "calls": set(), "indirect": 0,
                       "dynamic": False}
            functions[m.group(2)] = current
            continue
        m = INSN.match(line)
        if not m or current is None:
            continue
        mnemonic, operands = m.group(2), m.group(3).split("@")[0].strip()
        if re.match(r"^v(ldr|str|mov|push|pop|add|sub|mul|div|cvt|cmp|ldm|stm|fma|neg|abs|sqrt)",
                    mnemonic):
            fp = True
        moved = frame_bytes(mnemonic, operands)
        if moved is None:
            current["dynamic"] = True
        else:
            current["frame"] += moved
        op = mnemonic.split(".")[0]
        t = TARGET.match(operands)
        if op in ("bl", "b", "blx") and t:
            current["calls"].add(t.group(1))
        elif op == "blx" or (op == "bx" and operands != "lr") or \
                (op in ("mov", "ldr") and operands.startswith("pc,") and "[sp]" not in operands):
            current["indirect"] += 1  # a load of pc from the stack is a return
    return functions, fp


def load_calls(path, init_targets):
    """({caller: (sites, targets)}, {(via, caller): targets}, names never called by pointer)."""
    groups, table, via, never = {"init_arrays": init_targets}, {}, {}, []
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("never called:"):
            never += split_names(line[len("never called:"):])
            continue
        m = re.match(r"^via (.+?): (.+?) -> (.+)$", line)
        if m:
            via[(m.group(1), m.group(2))] = split_names(m.group(3))
            continue
        if line.startswith("group "):
            name, members = line[len("group "):].split("=", 1)
            groups[name.strip()] = split_names(members)
            continue
        caller, targets = line.split("->", 1)
        m = re.match(r"^(.*\S)\s+\[(\d+)\]$", caller.strip())
        if not m:
            fail("%s: no call site count in: %s" % (path, raw.strip()))
        names = []
        for name in split_names(targets):
            names += groups[name[1:]] if name.startswith("@") else [name]
        table[m.group(1)] = (int(m.group(2)), names)
    return table, via, never


def split_names(text):
    """Comma-separated names, where a name may itself hold commas inside parentheses."""
    names, depth, current = [], 0, ""
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            names.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        names.append(current.strip())
    return names


def function_addresses(objdump, elf, functions, sections):
    """Functions whose (Thumb) address is a word of the given sections, in order."""
    by_addr = {f["addr"] | 1: name for name, f in functions.items()}
    out = subprocess.run([objdump, "-s"] + ["-j" + s for s in sections] + [elf],
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{8} ?){1,4})", line)
        if not m or int(m.group(1), 16) % 4:
            continue
        for word in m.group(2).split():
            name = by_addr.get(int.from_bytes(bytes.fromhex(word), "little"))
            if name:
                found.append(name)
    return found


def su_frames(su_dir):
    """Static frame sizes from -fstack-usage, by function name (without its parameter list)."""
    frames = {}
    for path in glob.glob(su_dir + "/**/*.su", recursive=True):
        for line in open(path, encoding="utf-8"):
            where, size, kind = line.rstrip("\n").split("\t")
            if "dynamic" in kind and "bounded" not in kind:
                fail("unbounded stack use in " + where)
            name = where.split(":", 3)[3].split("(")[0].split(" ")[-1]
            frames.setdefault(name, []).append(int(size))
    return frames


def short_name(name):
    return name.split("(")[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--nm")
    parser.add_argument("--su-dir", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    text = subprocess.run([args.objdump, "-d", "-C", "--no-show-raw-insn", args.elf],
                          capture_output=True, text=True, check=True).stdout
    functions, fp = parse_disassembly(text)
    init = function_addresses(args.objdump, args.elf, functions, [".init_array", ".preinit_array"])
    indirect, via, never = load_calls(args.calls, init)
    taken = set(function_addresses(args.objdump, args.elf, functions, [".text", ".data"]))

    compared, raised = 0, []
    for name, frames in su_frames(args.su_dir).items():
        matches = [n for n in functions if short_name(n).split("::")[-1] == name.split("::")[-1]
                   and short_name(n).endswith(name)]
        if len(matches) == 1 and len(frames) == 1:
            compared += 1
            f = functions[matches[0]]
            if frames[0] > f["frame"]:
                raised.append("%s: %d from the image, %d from -fstack-usage" %
                              (matches[0], f["frame"], frames[0]))
                f["frame"] = frames[0]

    for name, f in functions.items():
        if f["dynamic"]:
            fail("%s moves the stack pointer by a run-time amount" % name)
        if f["indirect"] and name not in indirect:
            fail("%s calls through a pointer; its targets are not in %s" % (name, args.calls))
    for caller, (sites, targets) in indirect.items():
        for name in [caller] + targets:
            if name not in functions:
                fail("%s names %s, which is not in the image" % (args.calls, name))
        if functions[caller]["indirect"] != sites:
            fail("%s has %d calls through a pointer, %s lists %d" %
                 (caller, functions[caller]["indirect"], args.calls, sites))
    for (owner, caller), targets in via.items():
        for name in [owner, caller] + targets:
            if name not in functions:
                fail("%s names %s, which is not in the image" % (args.calls, name))
        if not set(targets) <= set(indirect.get(caller, (0, []))[1]):
            fail("%s: the targets via %s of %s are not among its listed ones" %
                 (args.calls, owner, caller))
    listed = set(never).union(*(set(t) for _, t in indirect.values()))
    for name in sorted(taken - listed):
        fail("the image holds the address of %s, which %s does not list" % (name, args.calls))

    memo = {}
    owners = {owner for owner, _ in via}

    def callees(name, owner):
        """Direct calls and the pointer targets, narrowed by the owning caller where listed."""
        targets = via.get((owner, name), indirect.get(name, (0, []))[1])
        return sorted(functions[name]["calls"] | set(targets))

    def deepest(name, active, owner=None):
        """(bytes, path) of the deepest call chain from `name`."""
        owner = name if name in owners else owner
        if (name, owner) in memo:
            return memo[(name, owner)]
        if name in active:
            fail("recursion through " + " -> ".join(active[active.index(name):] + [name]))
        f = functions.get(name)
        if f is None:
            fail("call to %s, which is not in the image" % name)
        best = (0, [])
        for callee in callees(name, owner):
            if callee != name:
                best = max(best, deepest(callee, active + [name], owner), key=lambda b: b[0])
        memo[(name, owner)] = (f["frame"] + best[0], [(name, f["frame"])] + best[1])
        return memo[(name, owner)]

    exception_frame = (FP_FRAME_WORDS if fp else FRAME_WORDS) * 4 + ALIGN_PAD
    lines, total = [], 0
    for index, (level, roots) in enumerate(LEVELS):
        depth, path = max((deepest(r, []) for r in roots), key=lambda b: b[0])
        if index > 0:
            total += exception_frame
            lines.append("  + exception frame %d B (%s)" % (exception_frame, level))
        total += depth
        lines.append("  %s: %d B" % (level, depth))
        running = 0
        for name, frame in path:
            running += frame
            lines.append("      %4d %5d  %s" % (frame, running, name))
    report = ["Worst-case stack: %d B of %d B (aim %d B)" % (total, BUDGET, AIM),
              "  frame sizes from the image, %s context in exception frames" %
              ("with FP" if fp else "no FP instruction in the image: no FP"),
              "  deepest path per level (frame, running total, function):"] + lines
    report.append("  calls through pointers, resolved:")
    for caller, (_, targets) in sorted(indirect.items()):
        report.append("    %s -> %s" % (caller, ", ".join(targets) if targets else "(none)"))
    for (owner, caller), targets in sorted(via.items()):
        report.append("    %s, called from %s -> %s" % (caller, owner, ", ".join(targets)))
    report.append("  terminal handlers (not added): " + ", ".join(
        "%s %d B" % (h, deepest(h, [])[0] + exception_frame) for h in TERMINAL))
    report.append("  -fstack-usage compared for %d functions; raised from it: %s" %
                  (compared, "; ".join(raised) if raised else "none"))
    text = "\n".join(report) + "\n"
    print(text, end="")
    if total > BUDGET:
        fail("worst-case stack %d B exceeds the %d B main stack" % (total, BUDGET))
    open(args.out, "w", encoding="utf-8").write(text)


if __name__ == "__main__":
    main()
