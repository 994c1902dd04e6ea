#!/usr/bin/env python3
"""Compares the code of one program built for two platforms of one processor (linux and macos,
or linux-arm64 and macos-arm64): every function named in both --map files, outside the runtime
bridges and the generated trap, stack-guard and CPU-feature code (__vesk_*), must decode to the
same instructions once addresses are replaced by what they reach (a function of the map by its
name, anything else by "addr") and vector instructions are written in one syntax. Prints each
difference; exits 1 on any.

usage: platform_diff.py LINUX_EXE LINUX_MAP MACOS_EXE MACOS_MAP BRIDGE.vesk...
"""
import re
import subprocess
import sys

OBJDUMP = "llvm-objdump-16"


def read_map(path):
    fns = {}
    for line in open(path):
        if line.startswith("#"):
            continue
        addr, size, name = line.split(None, 2)
        fns[name.strip()] = (int(addr, 16), int(size))
    return fns


def bridge_names(paths):
    names = set()
    for p in paths:
        names |= set(re.findall(r"^(?:pub\s+)?fn\s+([A-Za-z_0-9.]+)", open(p).read(), re.M))
    return names


def decode(exe, start, size, by_addr):
    out = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", "--no-leading-addr", "--start-address=%#x" % start,
                          "--stop-address=%#x" % (start + size), exe], capture_output=True, text=True).stdout
    lines = []
    for line in out.splitlines():
        line = line.strip()
        if not line or line.endswith(":") or line.startswith("Disassembly") or "file format" in line or line == "...":
            continue
        line = re.sub(r"<[^>]*>", "", line)
        line = re.sub(r"\s*(#|//|;).*$", "", line)

        def name(m):
            v = int(m.group(0), 16)
            if start <= v < start + size:
                return "+%#x" % (v - start)
            return by_addr.get(v, "addr") if v > 0xFFFF else m.group(0)
        line = re.sub(r"-?0x[0-9a-f]+(?=\(%rip\))", "d", line)
        line = re.sub(r"0x[0-9a-f]+", name, line)
        # AArch64 page and page-offset immediates of ADRP and ADD reach data.
        line = re.sub(r"^(adrp\s+\w+,\s*)\S+", r"\1page", line)
        line = re.sub(r"^(add\s+(\w+),\s*\2,\s*)#\S+$", r"\1lo", line)
        # A Mach-O file's vector instructions are printed in Apple's syntax, the arrangement of
        # the first vector operand after the mnemonic (umull.4s v18, v16, v17), an ELF file's in
        # the generic one, each operand's own (umull v18.4s, v16.4h, v17.4h): both are written
        # the Apple way.
        generic = re.match(r"^(\w+)\s+(.*?\bv\d+\.(\d*[bhsdq])\b.*)$", line)
        if generic:
            line = "%s.%s %s" % (generic.group(1), generic.group(3),
                                 re.sub(r"\b(v\d+)\.\d*[bhsdq]\b", r"\1", generic.group(2)))
        lines.append(" ".join(line.split()))
    return lines


def main(argv):
    if len(argv) < 5:
        print(__doc__)
        return 2
    lin_exe, lin_map, mac_exe, mac_map = argv[1:5]
    skip = bridge_names(argv[5:])
    a, b = read_map(lin_map), read_map(mac_map)
    a_by = {v[0]: k for k, v in a.items()}
    b_by = {v[0]: k for k, v in b.items()}
    diffs = compared = 0
    for name in sorted(set(a) & set(b)):
        if name in skip or name.startswith("__vesk"):
            continue
        compared += 1
        x = decode(lin_exe, a[name][0], a[name][1], a_by)
        y = decode(mac_exe, b[name][0], b[name][1], b_by)
        if x != y:
            diffs += 1
            for i, (p, q) in enumerate(zip(x + [""] * len(y), y + [""] * len(x))):
                if p != q:
                    print("%s, instruction %d: linux '%s', macos '%s'" % (name, i, p, q))
                    break
    print("%d functions compared, %d differ" % (compared, diffs))
    return 1 if diffs or not compared else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
