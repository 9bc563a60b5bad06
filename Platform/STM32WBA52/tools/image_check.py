#!/usr/bin/env python3
"""Checks of the linked image and its size report.

- Vector table at the start of flash: word 0 is the top of the main stack, word 1 the reset
  entry (Thumb bit set) and the ELF entry point, USART1_IRQHandler and HSEM_IRQHandler in the
  slots of interrupt lines 46 and 68; the main stack is 1 KiB at the bottom of SRAM.
- No heap: none of the allocator's symbols (malloc, free, _sbrk, __sinit, ...) is linked.
- Budgets: flash (vectors, code, constants, initial data) at most 20 KiB; static RAM and the
  stack at most 4 KiB.
The report (flash and RAM with the margin left in each budget, the ten largest symbols) goes
to standard output and --out.
"""
import argparse
import re
import subprocess
import sys

FLASH_BASE, SRAM_BASE = 0x08000000, 0x20000000
STACK_BYTES = 1024
FLASH_BUDGET, RAM_BUDGET = 20 * 1024, 4 * 1024
CORE_ENTRIES, LINES = 16, 71
SLOTS = {"USART1_IRQHandler": 46, "HSEM_IRQHandler": 68}
HEAP_SYMBOLS = ["malloc", "free", "calloc", "realloc", "_sbrk", "sbrk", "__sinit", "_malloc_r",
                "__malloc_sbrk_start"]
FLASH_SECTIONS = [".vectors", ".text", ".data"]
RAM_SECTIONS = [".stack", ".data", ".bss"]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def sections(objdump, elf):
    out = {}
    for line in run(objdump, "-h", elf).splitlines():
        f = line.split()
        if len(f) >= 7 and f[0].isdigit():
            out[f[1]] = {"size": int(f[2], 16), "vma": int(f[3], 16)}
    return out


def symbols(nm, elf):
    """name -> (address, size, type), and the sized symbols for the report."""
    table, sized = {}, []
    for line in run(nm, "-S", "-C", elf).splitlines():
        m = re.match(r"^([0-9a-f]+) (?:([0-9a-f]+) )?(\w) (.+)$", line)
        if m:
            size = int(m.group(2), 16) if m.group(2) else 0
            table[m.group(4)] = (int(m.group(1), 16), size, m.group(3))
            if size:
                sized.append((size, m.group(3), m.group(4)))
    return table, sized


def vector_words(objdump, elf):
    data = bytearray()
    for line in run(objdump, "-s", "-j", ".vectors", elf).splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            data += bytes.fromhex("".join(m.group(2).split()))
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def entry_point(objdump, elf):
    m = re.search(r"start address 0x([0-9a-f]+)", run(objdump, "-f", elf))
    return int(m.group(1), 16)


def margin(used, budget):
    """What is left of a budget, or by how much it is exceeded, in bytes and in percent."""
    left = budget - used
    return "%s %d B or %.1f%%" % ("margin" if left >= 0 else "over by", abs(left),
                                 100.0 * abs(left) / budget)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    secs = sections(args.objdump, args.elf)
    syms, sized = symbols(args.nm, args.elf)
    words = vector_words(args.objdump, args.elf)
    errors = []

    def expect(condition, message):
        if not condition:
            errors.append(message)

    def address(name):
        return syms[name][0] if name in syms else None

    expect(secs.get(".vectors", {}).get("vma") == FLASH_BASE, "vector table not at 0x08000000")
    expect(len(words) == CORE_ENTRIES + LINES,
           "vector table has %d entries, not %d" % (len(words), CORE_ENTRIES + LINES))
    stack_top = SRAM_BASE + STACK_BYTES
    expect(address("__stack_start") == SRAM_BASE and address("__stack_end") == stack_top,
           "main stack is not the 1 KiB at the bottom of SRAM")
    expect(words[:1] == [stack_top], "word 0 is not the top of the stack 0x%08x" % stack_top)
    reset = address("Reset_Handler")
    expect(reset is not None and words[1:2] == [reset | 1],
           "word 1 is not Reset_Handler with the Thumb bit")
    expect(len(words) > 1 and entry_point(args.objdump, args.elf) == words[1],
           "ELF entry point is not the reset vector")
    for name, line in SLOTS.items():
        slot = CORE_ENTRIES + line
        handler = address(name)
        expect(handler is not None and len(words) > slot and words[slot] == handler | 1,
               "%s is not in the slot of interrupt line %d" % (name, line))
    for name in HEAP_SYMBOLS:
        expect(name not in syms, "heap symbol %s is linked" % name)

    flash = sum(secs.get(s, {}).get("size", 0) for s in FLASH_SECTIONS)
    ram = sum(secs.get(s, {}).get("size", 0) for s in RAM_SECTIONS)
    expect(flash <= FLASH_BUDGET, "flash %d B over the %d B budget" % (flash, FLASH_BUDGET))
    expect(ram <= RAM_BUDGET, "RAM %d B over the %d B budget" % (ram, RAM_BUDGET))

    report = [
        "Image: flash %d B of %d B, %s (vectors %d, code and constants %d, initial data %d)" %
        (flash, FLASH_BUDGET, margin(flash, FLASH_BUDGET), secs[".vectors"]["size"],
         secs[".text"]["size"], secs[".data"]["size"]),
        "       RAM %d B of %d B, %s (stack %d, data %d, bss %d)" %
        (ram, RAM_BUDGET, margin(ram, RAM_BUDGET), secs[".stack"]["size"],
         secs[".data"]["size"], secs[".bss"]["size"]),
        "       checked: initial SP 0x%08x, reset entry, USART1 and HSEM slots, no heap symbol "
        "(%s)" % (stack_top, ", ".join(HEAP_SYMBOLS)),
        "  ten largest symbols:",
    ]
    kinds = {"t": "flash", "w": "flash", "r": "flash", "d": "data", "b": "bss"}
    for size, kind, name in sorted(sized, reverse=True)[:10]:
        report.append("    %6d  %-8s %s" % (size, kinds.get(kind.lower(), kind), name))
    text = "\n".join(report) + "\n"
    print(text, end="")
    if errors:
        print("image check: " + "; ".join(errors), file=sys.stderr)
        sys.exit(1)
    open(args.out, "w", encoding="utf-8").write(text)


if __name__ == "__main__":
    main()
