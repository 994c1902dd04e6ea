#!/usr/bin/env python3
"""What pefile says of a PE image vesk build wrote: every import is exported by its DLL in
the given directories (names compared as the loader compares file names, without regard to
case), each function of the --map symbol map has exactly one .pdata entry, every entry's unwind
information reads as version 1 with its prologue inside the function and its codes inside the
prologue, latest first, and each base relocation word holds an address inside the
image. llvm-readobj (headers, sections, imports, exports, base relocations, unwind data) and
mingw's objdump -p, where installed, must dump it without a word on standard error. Prints one
line per problem; nothing when the image holds.

    pe_check.py IMAGE [--map MAP] [--dlls DIR[:DIR...]]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import threading

import pefile


# The dumpers every image must satisfy, each with its options.
DUMPERS = [["llvm-readobj", "--file-headers", "--sections", "--coff-imports", "--coff-exports", "--coff-basereloc",
            "--unwind"], ["x86_64-w64-mingw32-objdump", "-p"]]
# The export names of each DLL read, by directory list and file name, for every image checked
# (by threads side by side, in turn).
EXPORTS = {}
EXPORTS_LOCK = threading.Lock()


def dumper_complaints(path, empty_block):
    problems = []
    for tool in DUMPERS:
        if not shutil.which(tool[0]):
            continue
        # llvm-readobj 14 crashes on a base relocation block without entries (a UEFI image's
        # when nothing is relocated), which firmware and pefile read as they should.
        if empty_block:
            tool = [t for t in tool if t != "--coff-basereloc"]
        p = subprocess.run(tool + [path], capture_output=True)
        said = p.stderr.decode(errors="replace").strip()
        if p.returncode != 0 or said:
            problems.append("%s: status %d, %s" % (tool[0], p.returncode, said[:300]))
    return problems


def dll_exports(directories, name):
    key = (directories, name.lower())
    with EXPORTS_LOCK:
        if key not in EXPORTS:
            EXPORTS[key] = None
            for directory in directories.split(os.pathsep):
                found = [f for f in os.listdir(directory) if f.lower() == name.lower()]
                if found:
                    pe = pefile.PE(os.path.join(directory, found[0]), fast_load=True)
                    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
                    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
                    EXPORTS[key] = {e.name for e in exports.symbols if e.name} if exports else set()
                    break
        return EXPORTS[key]


def check(path, map_path=None, dlls=None, dumpers=True):
    pe = pefile.PE(path)
    problems = dumper_complaints(path, pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size == 8) if dumpers else []
    warnings = [w for w in pe.get_warnings() if not w.startswith("Byte 0x")]
    problems += ["pefile warns: " + w for w in warnings]
    base = pe.OPTIONAL_HEADER.ImageBase
    size = pe.OPTIONAL_HEADER.SizeOfImage
    if dlls:
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode()
            names = dll_exports(dlls, dll)
            if names is None:
                problems.append("imports from %s, which %s does not hold" % (dll, dlls))
                continue
            for imp in entry.imports:
                if imp.name not in names:
                    problems.append("%s does not export %s" % (dll, imp.name.decode()))
    exceptions = getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])
    entries = [(e.struct.BeginAddress, e.struct.EndAddress, e.struct.UnwindData) for e in exceptions]
    for e in exceptions:
        begin, end, u = e.struct.BeginAddress, e.struct.EndAddress, e.unwindinfo
        if u is None or u.Version != 1:
            problems.append("the unwind information of 0x%x is not version 1" % begin)
            continue
        # The prologue lies inside the function, and its codes name offsets inside the
        # prologue, latest first, as the unwinder reads them.
        offsets = [c.struct.CodeOffset for c in u.UnwindCodes]
        if u.SizeOfProlog > end - begin or any(o > u.SizeOfProlog for o in offsets) or offsets != sorted(offsets, reverse=True):
            problems.append("the unwind codes of 0x%x (prologue %d of %d bytes) read %r" %
                            (begin, u.SizeOfProlog, end - begin, offsets))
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
