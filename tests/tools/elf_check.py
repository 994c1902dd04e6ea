#!/usr/bin/env python3
"""Re-derives the layout of a Linux x86-64 executable written by vesk build from its own bytes,
through pyelftools, and says where the file departs from it: the ELF header, the six program
headers, the dynamic section's entries and their order, the dynamic symbols, the relocations of
the import slots, the hash table, the GOT and the start stub.

    elf_check.py <executable> [--stack BYTES] [--inits K] [--libs A,B,...]

--stack and --inits say what the start stub must do (a stack of that size, K initialisers);
--libs the libraries the file must need, in order. Prints the problems, or "ok"; exit 1 on any.
As a module, check(path, ...) returns the list of problems.
"""
import argparse
import struct
import sys

from elftools.elf.constants import P_FLAGS
from elftools.elf.elffile import ELFFile

BASE = 0x400000
STUB = 0x401000
INTERP = b"/lib64/ld-linux-x86-64.so.2\0"
RUNPATH = "$ORIGIN:/usr/lib/vesk"
GUARD = 0x10000


def align(v, a):
    return (v + a - 1) // a * a


def stub_size(k, stack):
    return (5 * k + (143 if stack else 47)) & ~15


def check(path, stack=None, inits=None, libs=None):
    problems = []

    def want(cond, text):
        if not cond:
            problems.append(text)

    data = open(path, "rb").read()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        want(h.e_ident.EI_CLASS == "ELFCLASS64" and h.e_ident.EI_DATA == "ELFDATA2LSB", "not little-endian ELF64")
        want(h.e_ident.EI_OSABI == "ELFOSABI_SYSV" and h.e_ident.EI_ABIVERSION == 0, "OS ABI")
        want(data[9:16] == bytes(7), "identification padding")
        want(h.e_type == "ET_EXEC" and h.e_machine == "EM_X86_64" and h.e_version == "EV_CURRENT", "type, machine or version")
        want(h.e_entry == STUB, "entry 0x%x" % h.e_entry)
        want((h.e_phoff, h.e_shoff, h.e_flags, h.e_ehsize, h.e_phentsize, h.e_phnum, h.e_shentsize, h.e_shnum,
              h.e_shstrndx) == (64, 0, 0, 64, 56, 6, 0, 0, 0), "header sizes, counts or offsets")
        ph = [elf.get_segment(i).header for i in range(elf.num_segments())]
        types = [p.p_type for p in ph]
        want(types == ["PT_PHDR", "PT_INTERP", "PT_LOAD", "PT_LOAD", "PT_DYNAMIC", "PT_GNU_STACK"], "segments %s" % types)
        if problems:
            return problems
        phdr, interp, text, rw, dyn, stk = ph
        for p in ph:
            want(p.p_paddr == p.p_vaddr, "%s: physical address is not the virtual one" % p.p_type)
        want((phdr.p_flags, phdr.p_offset, phdr.p_vaddr, phdr.p_filesz, phdr.p_memsz, phdr.p_align) ==
             (P_FLAGS.PF_R, 64, BASE + 64, 336, 336, 8), "PT_PHDR")
        want(interp.p_flags == P_FLAGS.PF_R and interp.p_align == 1 and interp.p_filesz == 28 == interp.p_memsz,
             "PT_INTERP flags or sizes")
        want(interp.p_vaddr == BASE + interp.p_offset and interp.p_offset > 0x1000, "PT_INTERP place")
        want(data[interp.p_offset:interp.p_offset + 28] == INTERP, "interpreter path")
        D = text.p_filesz
        want((text.p_flags, text.p_offset, text.p_vaddr, text.p_memsz, text.p_align) ==
             (P_FLAGS.PF_R | P_FLAGS.PF_X, 0, BASE, D, 0x1000), "the text segment")
        want(D == align(interp.p_offset + 28, 0x1000), "the data segment starts at 0x%x, not after the interpreter path" % D)
        want((rw.p_flags, rw.p_offset, rw.p_vaddr, rw.p_align) == (P_FLAGS.PF_R | P_FLAGS.PF_W, D, BASE + D, 0x1000),
             "the data segment")
        want(rw.p_memsz >= rw.p_filesz and rw.p_offset + rw.p_filesz == len(data), "the data segment's sizes or the file's end")
        want((stk.p_flags, stk.p_offset, stk.p_vaddr, stk.p_filesz, stk.p_memsz, stk.p_align) ==
             (P_FLAGS.PF_R | P_FLAGS.PF_W, 0, 0, 0, 0, 16), "PT_GNU_STACK")

        # The dynamic section: the entries and their order.
        dsec = next(s for s in elf.iter_segments() if s.header.p_type == "PT_DYNAMIC")
        tags = [(t.entry.d_tag, t.entry.d_val) for t in dsec.iter_tags()]
        names = [t for t, _ in tags]
        m = names.count("DT_NEEDED")
        fixed = ["DT_HASH", "DT_STRTAB", "DT_STRSZ", "DT_SYMTAB", "DT_SYMENT", "DT_PLTGOT", "DT_PLTRELSZ", "DT_PLTREL",
                 "DT_JMPREL", "DT_FLAGS", "DT_NULL"]
        want(names == ["DT_NEEDED"] * m + (["DT_RUNPATH"] if m else []) + fixed, "dynamic entries %s" % names)
        want(dyn.p_filesz == dyn.p_memsz == 16 * (m + (1 if m else 0) + 11) and dyn.p_align == 8, "PT_DYNAMIC sizes")
        if problems:
            return problems
        val = dict((t, v) for t, v in tags if t != "DT_NEEDED")
        needed = [t.needed for t in dsec.iter_tags() if t.entry.d_tag == "DT_NEEDED"]
        if libs is not None:
            want(needed == libs, "needs %s, expected %s" % (needed, libs))
        if m:
            runpath = [t.runpath for t in dsec.iter_tags() if t.entry.d_tag == "DT_RUNPATH"]
            want(runpath == [RUNPATH], "run path %s" % runpath)
        want(len(set(needed)) == m, "a library is needed twice")
        n = val["DT_PLTRELSZ"] // 24
        want(val["DT_PLTRELSZ"] == 24 * n and val["DT_PLTREL"] == 7 and val["DT_SYMENT"] == 24 and val["DT_FLAGS"] == 8,
             "PLTRELSZ, PLTREL, SYMENT or FLAGS")
        got = BASE + D
        want(val["DT_PLTGOT"] == got, "the GOT is not at the start of the data segment")
        want(dyn.p_vaddr == got + 8 * (n + 3) and dyn.p_offset == D + 8 * (n + 3), "PT_DYNAMIC does not follow the GOT")

        # The read-only tables, each where the one before it ends.
        Y = val["DT_SYMTAB"]
        Z = val["DT_STRTAB"]
        L = val["DT_STRSZ"]
        Q = val["DT_JMPREL"]
        H = val["DT_HASH"]
        want(Y % 8 == 0 and Z == Y + 24 * (n + 1), "the string table does not follow the symbols")
        want(Q == align(Z + L, 8), "the relocations do not follow the string table")
        want(H == Q + 24 * n, "the hash table does not follow the relocations")
        want(interp.p_vaddr == H + 16 + 4 * n, "the interpreter path does not follow the hash table")
        strtab = data[Z - BASE:Z - BASE + L]
        want(strtab[:1] == b"\0" and strtab[-1:] == b"\0", "the string table's NULs")
        if not m:
            want(strtab == b"\0", "a file without libraries has a string table of its own")

        def name_at(off):
            return strtab[off:strtab.index(b"\0", off)].decode()

        syms = []
        for i in range(n + 1):
            st_name, st_info, st_other, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", data, Y - BASE + 24 * i)
            if i == 0:
                want((st_name, st_info, st_other, st_shndx, st_value, st_size) == (0, 0, 0, 0, 0, 0), "symbol 0")
                continue
            want((st_info, st_other, st_shndx, st_value, st_size) == (0x12, 0, 0, 0, 0), "symbol %d's fields" % i)
            syms.append(name_at(st_name))
        for g in range(n):
            r_offset, r_info, r_addend = struct.unpack_from("<QQq", data, Q - BASE + 24 * g)
            want((r_offset, r_info, r_addend) == (got + 8 * (g + 3), ((g + 1) << 32) | 7, 0), "relocation %d" % g)
        words = struct.unpack_from("<%dI" % (4 + n), data, H - BASE)
        chain = [0] + [i + 1 for i in range(1, n)] + ([0] if n else [])
        want(list(words) == [1, n + 1, 1 if n else 0] + chain, "hash table %s" % (words,))
        slots = struct.unpack_from("<%dQ" % (n + 3), data, D)
        want(slots[0] == dyn.p_vaddr and not any(slots[1:]), "GOT slots %s" % (slots,))

        # The start stub.
        s = data[0x1000:]
        has_stack = s[2:4] == b"\x31\xff"
        if stack is not None:
            want(has_stack == (stack > 0), "the stub %s a stack of its own" % ("maps" if has_stack else "does not map"))
        j = 69 if has_stack else 2
        want(s[:2] == b"\x31\xed", "the stub does not begin with xor ebp, ebp")
        if has_stack:
            v = struct.unpack_from("<I", s, 5)[0]
            want(s[4] == 0xBE and s[62:65] == b"\x48\x8d\xa3" and struct.unpack_from("<I", s, 65)[0] == v,
                 "the stack size is not the same in mov esi and lea rsp")
            want(v % 4096 == 0 and v < 2 ** 31, "the mapping size 0x%x is no whole number of pages below 2 GiB" % v)
            if stack:
                want(v == align(stack + GUARD, 4096), "maps 0x%x bytes for a stack of %d" % (v, stack))
            fixed_part = (b"\xba\x03\x00\x00\x00\x41\xba\x22\x40\x02\x00\x49\xc7\xc0\xff\xff\xff\xff\x45\x31\xc9"
                          b"\xb8\x09\x00\x00\x00\x0f\x05\x48\x85\xc0\x78\x1b\x48\x89\xc3\x48\x89\xc7\xbe\x00\x00\x01\x00"
                          b"\x31\xd2\xb8\x0a\x00\x00\x00\x0f\x05")
            want(s[9:62] == fixed_part, "the mmap and mprotect sequence")
        k = 0
        while s[j + 5 * k] == 0xE8 and s[j + 5 * k + 5] == 0xE8:
            k += 1
        if inits is not None:
            want(k == inits, "%d initialiser calls, expected %d" % (k, inits))
        S = stub_size(k, has_stack)
        tail = j + 5 * k + 5
        want(s[j + 5 * k] == 0xE8 and s[tail:tail + 9] == b"\x89\xc7\xb8\xe7\x00\x00\x00\x0f\x05",
             "the call of main and exit_group")
        want(set(s[tail + 9:S]) <= {0xCC}, "the rest of the stub area is not 0xCC")
        for c in range(k + 1):
            at = j + 5 * c
            target = STUB + at + 5 + struct.unpack_from("<i", s, at + 1)[0]
            want(STUB + S <= target < BASE + D, "call %d of the stub goes to 0x%x, outside the code" % (c, target))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("path")
    ap.add_argument("--stack", type=int, default=None)
    ap.add_argument("--inits", type=int, default=None)
    ap.add_argument("--libs", default=None)
    a = ap.parse_args()
    libs = None if a.libs is None else [x for x in a.libs.split(",") if x]
    problems = check(a.path, a.stack, a.inits, libs)
    for p in problems:
        print("%s: %s" % (a.path, p))
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
