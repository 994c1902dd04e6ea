#!/usr/bin/env python3
"""What pefile says of a PE image vesk build wrote: every import is exported by its DLL in
the given directories (the image's own first, as the loader looks; names compared as the loader compares file names, without regard to
case), each function of the --map symbol map has exactly one .pdata entry whose unwind
information reads as version 1, and each base relocation word holds an address inside the
image. Prints one line per problem; nothing when the image holds.

    pe_check.py IMAGE [--map MAP] [--dlls DIR[:DIR...]]
"""
import argparse
import os
import struct
import sys

import pefile


def dll_exports(directories, name, cache):
    key = name.lower()
    if key not in cache:
        cache[key] = None
        for directory in directories.split(os.pathsep):
            found = [f for f in os.listdir(directory) if f.lower() == key]
            if found:
                pe = pefile.PE(os.path.join(directory, found[0]), fast_load=True)
                pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
                exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
                cache[key] = {e.name for e in exports.symbols if e.name} if exports else set()
                break
    return cache[key]


def check(path, map_path=None, dlls=None):
    problems = []
    pe = pefile.PE(path)
    warnings = [w for w in pe.get_warnings() if not w.startswith("Byte 0x")]
    problems += ["pefile warns: " + w for w in warnings]
    base = pe.OPTIONAL_HEADER.ImageBase
    size = pe.OPTIONAL_HEADER.SizeOfImage
    if dlls:
        cache = {}
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode()
            names = dll_exports(dlls, dll, cache)
            if names is None:
                problems.append("imports from %s, which %s does not hold" % (dll, dlls))
                continue
            for imp in entry.imports:
                if imp.name not in names:
                    problems.append("%s does not export %s" % (dll, imp.name.decode()))
    entries = [(e.struct.BeginAddress, e.struct.EndAddress, e.struct.UnwindData) for e in
               getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])]
    for begin, end, unwind in entries:
        info = pe.get_data(unwind, 4)
        if info[0] & 7 != 1:
            problems.append("the unwind information of 0x%x is not version 1" % begin)
    if map_path:
        with open(map_path) as f:
            for line in f:
                if line.startswith("#"):
                    continue
                address, length, name = line.split(None, 2)
                rva = int(address, 16) - base
                covering = [e for e in entries if e[0] == rva and e[1] == rva + int(length)]
                if len(covering) != 1:
                    problems.append("%s has %d .pdata entries" % (name.strip(), len(covering)))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for r in block.entries:
            if r.type == 0:
                continue
            word = struct.unpack("<Q", pe.get_data(r.rva, 8))[0]
            if not base <= word < base + size:
                problems.append("the relocation word at 0x%x holds 0x%x, outside the image" % (r.rva, word))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--map")
    ap.add_argument("--dlls")
    opts = ap.parse_args()
    problems = check(opts.image, opts.map, opts.dlls)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
