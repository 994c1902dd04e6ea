#!/usr/bin/env python3
"""The exports of the programs and libraries that hold the core: exactly the embedding
interface's functions (the list cmake/embedding.cmake writes), and no other symbol of the core.

Usage: exports.py --list exports.txt [--readelf path] [--elf binary baseline]... [--pe binary]...
An ELF binary's defined dynamic symbols are compared after taking away those of a baseline built
with the same options (what a sanitizer's runtime exports); a PE binary's export table is
compared as it is."""
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/tools")
from skip import missing  # noqa: E402


# What the C++ library's headers instantiate in a program (std::string's members, which libstdc++
# itself refers to) is the standard library's, not the core's.
STD = ("_ZNSt", "_ZNKSt", "_ZSt", "_ZTVSt", "_ZTISt", "_ZTSSt")


READELF = ["readelf"]


def elf_exports(path):
    try:
        out = subprocess.run(READELF + ["--dyn-syms", "-W", path], capture_output=True, text=True, check=True).stdout
    except FileNotFoundError:
        missing("readelf")
    names = set()
    for line in out.splitlines():
        f = line.split()
        # A versioned name is a shared library's, copied into a program (stdout@GLIBC_2.2.5).
        if len(f) >= 8 and f[0].endswith(":") and f[6] != "UND" and not f[7].startswith(STD) and "@" not in f[7]:
            names.add(f[7])
    return names


def pe_exports(path):
    try:
        import pefile
    except ImportError:
        missing("python3-pefile")
    pe = pefile.PE(path)
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return set()
    return {e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}


def main():
    args = sys.argv[1:]
    want, checks = None, []
    while args:
        if args[0] == "--readelf":
            READELF[0] = args[1]
            args = args[2:]
        elif args[0] == "--list":
            want = set(open(args[1]).read().split())
            args = args[2:]
        elif args[0] == "--elf":
            checks.append(("elf", args[1], args[2]))
            args = args[3:]
        elif args[0] == "--pe":
            checks.append(("pe", args[1], None))
            args = args[2:]
        else:
            sys.exit(__doc__)
    if not want or len(want) != 45:
        sys.exit("the list holds %d names, not 45" % len(want or ()))
    ok = True
    for kind, path, baseline in checks:
        got = elf_exports(path) - elf_exports(baseline) if kind == "elf" else pe_exports(path)
        extra, lacking = sorted(got - want), sorted(want - got)
        if extra or lacking:
            ok = False
            print("%s: %d exports beyond the interface %s, %d of it missing %s" % (path, len(extra), extra[:20], len(lacking), lacking))
        else:
            print("%s: the 45 exports and nothing else" % path)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
