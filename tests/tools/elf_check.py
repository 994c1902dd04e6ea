#!/usr/bin/env python3
"""Re-derives the layout of a Linux file written by vesk build from its own bytes, through
pyelftools, and says where the file departs from it.

An executable (x86-64 or AArch64): the ELF header, the six program headers, the dynamic
section's entries and their order, the dynamic symbols, the relocations of the import slots,
the hash table, the GOT and the start stub, word for word against the table of its processor.
When its imports bind to symbol versions, the version tables after the interpreter path (each
import's entry, each library's needs and their hashes) and the section headers that name them.

    elf_check.py <executable> [--stack BYTES] [--inits K] [--libs A,B,...]

A shared object (--shared, x86-64 or AArch64): the header and the five program headers, every
export found by walking the System V hash table, each relative relocation's addend equal to the
word stored at its place and pointing into the image, the GOT slots and the dynamic section
inside PT_GNU_RELRO, the globals on a page of their own, and the symbol versions its imports
bind to, when they do, as for an executable.

    elf_check.py <library> --shared [--libs A,B,...] [--exports F,G,...] [--soname NAME] [--inits K]

A relocatable object (--object): the sections the symbols and relocations name, the local
symbols before the global ones as .symtab's sh_info says, every relocation inside its section,
and a stack that need not be executable.

    elf_check.py <object> --object [--exports F,G,...]

An orvo executable (--orvo): the header, one or two program headers at the base plus their
offsets, and the start stub; an orvo library (--svo): the layout, the export table with each
name's FNV-1a hash (--exports), the table's name (--table), the ABI word of a named library
(--named), the initialiser stub and every RELATIVE relocation.

    elf_check.py <exe> --orvo [--inits K]
    elf_check.py <lib> --svo [--exports F,G,...] [--inits K] [--named] [--table NAME]

--stack and --inits say what the start stub or the init array holds (a stack of that size, K
initialisers); --libs the libraries the file must need, in order; --exports the functions it
must define, in order. Prints the problems, or "ok"; exit 1 on any. As a module, check(path,
...), check_shared(path, ...) and check_object(path, ...) return the list of problems.
"""
import argparse
import struct
import sys

from elftools.elf.constants import P_FLAGS
from elftools.elf.elffile import ELFFile

BASE = 0x400000
STUB = 0x401000
INTERP = b"/lib64/ld-linux-x86-64.so.2\0"
INTERP_ARM64 = b"/lib/ld-linux-aarch64.so.1\0"
RUNPATH = "$ORIGIN:/usr/lib/vesk"
GUARD = 0x10000


def align(v, a):
    return (v + a - 1) // a * a


def stub_size(k, stack):
    return (5 * k + (143 if stack else 47)) & ~15


def stub_size_arm64(k, stack):
    return (4 * k + (131 if stack else 47)) & ~15


def check_stub_arm64(s, stack, inits, got, n, syms, D, want):
    """The AArch64 start stub s (the bytes from its address on) against its table."""
    def word(at):
        return struct.unpack_from("<I", s, at)[0]

    has_stack = word(8) == 0xD2800000
    if stack is not None:
        want(has_stack == (stack > 0), "the stub %s a stack of its own" % ("maps" if has_stack else "does not map"))
    want((word(0), word(4)) == (0xAA1F03FD, 0xAA1F03FE), "the stub does not begin with mov x29, xzr; mov x30, xzr")
    j = 88 if has_stack else 8
    if has_stack:
        lo = (word(12) >> 5) & 0xFFFF
        hi = (word(16) >> 5) & 0xFFFF
        v = hi << 16 | lo
        want(v % 4096 == 0 and v < 2 ** 32, "the mapping size 0x%x is no whole number of pages below 4 GiB" % v)
        if stack:
            want(v == align(stack + GUARD, 4096), "maps 0x%x bytes for a stack of %d" % (v, stack))
        table = [0xAA1F03FD, 0xAA1F03FE, 0xD2800000, 0xD2800001 | lo << 5, 0xF2A00001 | hi << 5, 0xD2800062,
                 0xD2880443, 0xF2A00043, 0x92800004, 0xD2800005, 0xD2801BC8, 0xD4000001, 0xB7F80140, 0xAA0003F3,
                 0xD2800001, 0xF2A00021, 0xD2800002, 0xD2801C48, 0xD4000001, 0xD2800009 | lo << 5,
                 0xF2A00009 | hi << 5, 0x8B29627F]
        got_words = [word(4 * i) for i in range(len(table))]
        want(got_words == table, "the mmap and mprotect sequence: %s" % " ".join("%08x" % w for w in got_words))
    k = 0
    while word(j + 4 * k) >> 26 == 0x25 and word(j + 4 * k + 4) >> 26 == 0x25:
        k += 1
    if inits is not None:
        want(k == inits, "%d initialiser calls, expected %d" % (k, inits))
    S = stub_size_arm64(k, has_stack)
    tail = j + 4 * k + 4
    want(word(j + 4 * k) >> 26 == 0x25, "the bl of main")
    # A program that loads libraries ends through the C library's exit, in its GOT slot.
    if word(tail) & 0x9F00001F == 0x90000010:
        immlo, immhi = (word(tail) >> 29) & 3, (word(tail) >> 5) & 0x7FFFF
        pages = immhi << 2 | immlo
        if pages >= 1 << 20:
            pages -= 1 << 21
        ldr = word(tail + 4)
        slot = (((STUB + tail) >> 12) + pages << 12) + ((ldr >> 10) & 0xFFF) * 8
        g = (slot - got) // 8 - 3
        want(ldr & 0xFFC003FF == 0xF9400210 and word(tail + 8) == 0xD63F0200,
             "the exit call is not ldr x16, [x16, lo]; blr x16")
        want(slot % 8 == 0 and 0 <= g < n and syms[g] == "exit", "the stub calls GOT slot 0x%x, not exit's" % slot)
        tail += 12
    want((word(tail), word(tail + 4)) == (0xD2800BC8, 0xD4000001), "exit_group after main")
    want(set(s[tail + 8:S]) <= {0}, "the rest of the stub area is not zero")
    for c in range(k + 1):
        at = j + 4 * c
        imm = word(at) & 0x03FFFFFF
        if imm >= 1 << 25:
            imm -= 1 << 26
        target = STUB + at + 4 * imm
        want(STUB + S <= target < BASE + D, "call %d of the stub goes to 0x%x, outside the code" % (c, target))


def check_versions(data, versym, verneed, count, strtab, want):
    """.gnu.version at versym (count entries) and .gnu.version_r at verneed, both file offsets,
    names in strtab: the null symbol local, every other entry unversioned (1) or a number that
    one library's need gives, each need's hash its name's. The versions by symbol index."""
    def name_at(off):
        return strtab[off:strtab.index(b"\0", off)].decode()

    numbers = {}
    at, libs = verneed, 0
    while True:
        version, cnt, file_, aux, nxt = struct.unpack_from("<HHIII", data, at)
        want(version == 1 and cnt > 0 and aux == 16, "a Verneed at 0x%x: version %d, %d needs, aux %d" % (at, version, cnt, aux))
        want(name_at(file_).startswith("lib"), "a Verneed names '%s', no library" % name_at(file_))
        a = at + aux
        for i in range(cnt):
            h, flags, other, name, anext = struct.unpack_from("<IHHII", data, a)
            text = name_at(name)
            want(h == sysv_hash(text.encode()) and flags == 0, "the need of %s: hash 0x%x, flags %d" % (text, h, flags))
            want(other >= 2 and other not in numbers, "version %s has the number %d twice or below 2" % (text, other))
            numbers[other] = text
            want(anext == (16 if i + 1 < cnt else 0), "the Vernaux chain of %s" % text)
            a += 16
        libs += 1
        if not nxt:
            break
        want(nxt == 16 + 16 * cnt, "the Verneed chain")
        at += nxt
    entries = struct.unpack_from("<%dH" % count, data, versym)
    want(entries[0] == 0, "the null symbol's version entry is %d" % entries[0])
    for i, e in enumerate(entries[1:], 1):
        want(e == 1 or e in numbers, "symbol %d's version entry %d names no need" % (i, e))
    return dict((i, numbers.get(e)) for i, e in enumerate(entries)), libs, 16 * (libs + len(numbers))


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
        arm = h.e_machine == "EM_AARCH64"
        page = 0x10000 if arm else 0x1000
        interp_path = INTERP_ARM64 if arm else INTERP
        want(h.e_type == "ET_EXEC" and h.e_machine in ("EM_X86_64", "EM_AARCH64") and h.e_version == "EV_CURRENT",
             "type, machine or version")
        want(h.e_entry == STUB, "entry 0x%x" % h.e_entry)
        versioned = h.e_shnum != 0
        want((h.e_phoff, h.e_flags, h.e_ehsize, h.e_phentsize, h.e_phnum) == (64, 0, 64, 56, 6) and
             ((h.e_shoff, h.e_shentsize, h.e_shnum, h.e_shstrndx) == (0, 0, 0, 0) or
              (h.e_shentsize == 64 and h.e_shstrndx == h.e_shnum - 1 and h.e_shoff + 64 * h.e_shnum == len(data))),
             "header sizes, counts or offsets")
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
        want(interp.p_flags == P_FLAGS.PF_R and interp.p_align == 1 and interp.p_filesz == len(interp_path) == interp.p_memsz,
             "PT_INTERP flags or sizes")
        want(interp.p_vaddr == BASE + interp.p_offset and interp.p_offset > 0x1000, "PT_INTERP place")
        want(data[interp.p_offset:interp.p_offset + len(interp_path)] == interp_path, "interpreter path")
        D = text.p_filesz
        want((text.p_flags, text.p_offset, text.p_vaddr, text.p_memsz, text.p_align) ==
             (P_FLAGS.PF_R | P_FLAGS.PF_X, 0, BASE, D, page), "the text segment")
        interp_end = interp.p_offset + len(interp_path)
        if not versioned:
            want(D == align(interp_end, page), "the data segment starts at 0x%x, not after the interpreter path" % D)
        want((rw.p_flags, rw.p_offset, rw.p_vaddr, rw.p_align) == (P_FLAGS.PF_R | P_FLAGS.PF_W, D, BASE + D, page),
             "the data segment")
        data_end = rw.p_offset + rw.p_filesz
        want(rw.p_memsz >= rw.p_filesz and (data_end == len(data) or versioned and data_end <= h.e_shoff),
             "the data segment's sizes or the file's end")
        want((stk.p_flags, stk.p_offset, stk.p_vaddr, stk.p_filesz, stk.p_memsz, stk.p_align) ==
             (P_FLAGS.PF_R | P_FLAGS.PF_W, 0, 0, 0, 0, 16), "PT_GNU_STACK")

        # The dynamic section: the entries and their order.
        dsec = next(s for s in elf.iter_segments() if s.header.p_type == "PT_DYNAMIC")
        tags = [(t.entry.d_tag, t.entry.d_val) for t in dsec.iter_tags()]
        names = [t for t, _ in tags]
        m = names.count("DT_NEEDED")
        fixed = ["DT_HASH", "DT_STRTAB", "DT_STRSZ", "DT_SYMTAB", "DT_SYMENT", "DT_PLTGOT", "DT_PLTRELSZ", "DT_PLTREL",
                 "DT_JMPREL"] + (["DT_VERSYM", "DT_VERNEED", "DT_VERNEEDNUM"] if versioned else []) + ["DT_FLAGS", "DT_NULL"]
        want(names == ["DT_NEEDED"] * m + (["DT_RUNPATH"] if m else []) + fixed, "dynamic entries %s" % names)
        want(dyn.p_filesz == dyn.p_memsz == 16 * (m + (1 if m else 0) + len(fixed)) and dyn.p_align == 8,
             "PT_DYNAMIC sizes")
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
            want((r_offset, r_info, r_addend) == (got + 8 * (g + 3), ((g + 1) << 32) | (1026 if arm else 7), 0),
                 "relocation %d" % g)
        words = struct.unpack_from("<%dI" % (4 + n), data, H - BASE)
        chain = [0] + [i + 1 for i in range(1, n)] + ([0] if n else [])
        want(list(words) == [1, n + 1, 1 if n else 0] + chain, "hash table %s" % (words,))
        slots = struct.unpack_from("<%dQ" % (n + 3), data, D)
        want(slots[0] == dyn.p_vaddr and not any(slots[1:]), "GOT slots %s" % (slots,))

        # The symbol versions: right after the interpreter path, named by the section headers.
        if versioned:
            V = val["DT_VERSYM"] - BASE
            W = val["DT_VERNEED"] - BASE
            want(V == align(interp_end, 2) and W == align(V + 2 * (n + 1), 8), "the version tables' places")
            _, need_libs, need_size = check_versions(data, V, W, n + 1, strtab, want)
            want(val["DT_VERNEEDNUM"] == need_libs, "DT_VERNEEDNUM %d for %d libraries" % (val["DT_VERNEEDNUM"], need_libs))
            want(D == align(W + need_size, page), "the data segment starts at 0x%x, not after the version needs" % D)
            sections = dict((sec.name, sec) for sec in elf.iter_sections())
            for sec_name, where in ((".gnu.version", V), (".gnu.version_r", W), (".dynsym", Y - BASE), (".dynstr", Z - BASE),
                                    (".interp", interp.p_offset)):
                sec = sections.get(sec_name)
                want(sec is not None and sec["sh_offset"] == where and sec["sh_addr"] == BASE + where,
                     "section %s is not at 0x%x" % (sec_name, where))

        # The start stub.
        s = data[0x1000:]
        if arm:
            check_stub_arm64(s, stack, inits, got, n, syms, D, want)
            return problems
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
        want(s[j + 5 * k] == 0xE8 and s[tail:tail + 2] == b"\x89\xc7", "the call of main and mov edi, eax")
        # A program that loads libraries ends through the C library's exit, in its GOT slot.
        if s[tail + 2:tail + 4] == b"\xff\x15":
            slot = STUB + tail + 8 + struct.unpack_from("<i", s, tail + 4)[0]
            g = (slot - got) // 8 - 3
            want(slot % 8 == 0 and 0 <= g < n and syms[g] == "exit", "the stub calls GOT slot 0x%x, not exit's" % slot)
            tail += 6
        want(s[tail + 2:tail + 9] == b"\xb8\xe7\x00\x00\x00\x0f\x05", "exit_group after main")
        want(set(s[tail + 9:S]) <= {0xCC}, "the rest of the stub area is not 0xCC")
        for c in range(k + 1):
            at = j + 5 * c
            target = STUB + at + 5 + struct.unpack_from("<i", s, at + 1)[0]
            want(STUB + S <= target < BASE + D, "call %d of the stub goes to 0x%x, outside the code" % (c, target))
    return problems


def sysv_hash(name):
    h = 0
    for c in name:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def check_shared(path, libs=None, exports=None, soname=None, inits=None):
    problems = []

    def want(cond, text):
        if not cond:
            problems.append(text)

    data = open(path, "rb").read()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        arm = h.e_machine == "EM_AARCH64"
        page = 0x10000 if arm else 0x1000
        want(h.e_machine in ("EM_X86_64", "EM_AARCH64"), "machine %s" % h.e_machine)
        want(h.e_type == "ET_DYN" and h.e_entry == 0 and h.e_phoff == 64 and h.e_phnum == 5, "type, entry or program headers")
        want(h.e_shstrndx == h.e_shnum - 1 and elf.get_section(h.e_shstrndx).name == ".shstrtab",
             "the section names are not the last section")
        ph = [elf.get_segment(i).header for i in range(elf.num_segments())]
        types = [p.p_type for p in ph]
        want(types == ["PT_LOAD", "PT_LOAD", "PT_DYNAMIC", "PT_GNU_RELRO", "PT_GNU_STACK"], "segments %s" % types)
        if problems:
            return problems
        text, rw, dyn, relro, stk = ph
        for p in ph:
            want(p.p_paddr == p.p_vaddr == p.p_offset, "%s: its address is not its offset" % p.p_type)
        want(text.p_offset == 0 and text.p_flags == P_FLAGS.PF_R | P_FLAGS.PF_X and text.p_align == page, "the text segment")
        want(rw.p_flags == P_FLAGS.PF_R | P_FLAGS.PF_W and rw.p_align == page and rw.p_offset % page == 0 and
             rw.p_offset >= text.p_filesz, "the data segment")
        want(relro.p_offset == rw.p_offset and relro.p_flags == P_FLAGS.PF_R, "PT_GNU_RELRO does not start the data segment")
        want((stk.p_flags, stk.p_memsz) == (P_FLAGS.PF_R | P_FLAGS.PF_W, 0), "PT_GNU_STACK")
        relro_end = relro.p_vaddr + relro.p_memsz
        want(relro.p_vaddr <= dyn.p_vaddr and dyn.p_vaddr + dyn.p_memsz <= relro_end, "the dynamic section is not in PT_GNU_RELRO")
        dsec = elf.get_section_by_name(".dynamic")
        tags = dict((t.entry.d_tag, t.entry.d_val) for t in dsec.iter_tags())
        want("DT_VERDEF" not in tags, "the library defines versions of its own")
        versym, verneed = elf.get_section_by_name(".gnu.version"), elf.get_section_by_name(".gnu.version_r")
        if versym is None and verneed is None:
            want(not any(t in tags for t in ("DT_VERSYM", "DT_VERNEED", "DT_VERNEEDNUM")), "version tags without versions")
        elif versym is None or verneed is None:
            problems.append("one version table without the other")
        else:
            want(tags.get("DT_VERSYM") == versym["sh_offset"] and tags.get("DT_VERNEED") == verneed["sh_offset"],
                 "the version tags do not name the version tables")
            dynstr = elf.get_section_by_name(".dynstr")
            strtab = data[dynstr["sh_offset"]:dynstr["sh_offset"] + dynstr["sh_size"]]
            count = elf.get_section_by_name(".dynsym")["sh_size"] // 24
            _, need_libs, need_size = check_versions(data, versym["sh_offset"], verneed["sh_offset"], count, strtab, want)
            want(tags.get("DT_VERNEEDNUM") == need_libs == verneed["sh_info"] and verneed["sh_size"] == need_size,
                 "DT_VERNEEDNUM or the needs' size")
        want(tags.get("DT_FLAGS") == 8 and tags.get("DT_FLAGS_1") == 1, "DT_FLAGS or DT_FLAGS_1")
        sn = [t.soname for t in dsec.iter_tags() if t.entry.d_tag == "DT_SONAME"]
        want(len(sn) == 1 and (soname is None or sn[0] == soname), "soname %s" % sn)
        rp = [t.runpath for t in dsec.iter_tags() if t.entry.d_tag == "DT_RUNPATH"]
        want(rp == [RUNPATH], "run path %s" % rp)
        needed = [t.needed for t in dsec.iter_tags() if t.entry.d_tag == "DT_NEEDED"]
        if libs is not None:
            want(needed == libs, "needs %s, expected %s" % (needed, libs))
        if inits is not None:
            want(tags.get("DT_INIT_ARRAYSZ", 0) == 8 * inits, "%d initialisers, expected %d" % (tags.get("DT_INIT_ARRAYSZ", 0) // 8, inits))

        # The exports, each found through the hash table.
        dynsym = elf.get_section_by_name(".dynsym")
        syms = list(dynsym.iter_symbols())
        H = tags["DT_HASH"]
        nbucket, nchain = struct.unpack_from("<II", data, H)
        want(nchain == len(syms) and nbucket == len(syms) // 2 + 1, "hash table of %d buckets, %d chains for %d symbols" %
             (nbucket, nchain, len(syms)))
        buckets = struct.unpack_from("<%dI" % nbucket, data, H + 8)
        chains = struct.unpack_from("<%dI" % nchain, data, H + 8 + 4 * nbucket)
        defined = [s.name for s in syms[1:] if s["st_shndx"] != "SHN_UNDEF"]
        if exports is not None:
            want(defined == exports, "exports %s, expected %s" % (defined, exports))
        want(len(set(defined)) == len(defined), "an export is named twice")
        code = elf.get_section_by_name(".text")
        for s in syms[1:]:
            name = s.name.encode()
            i, seen = buckets[sysv_hash(name) % nbucket], 0
            while i and syms[i].name != s.name and seen <= nchain:
                i, seen = chains[i], seen + 1
            want(i and syms[i].name == s.name, "the hash table does not lead to %s" % s.name)
            if s["st_shndx"] != "SHN_UNDEF":
                want(s["st_info"]["type"] == "STT_FUNC" and s["st_info"]["bind"] == "STB_GLOBAL" and
                     code["sh_addr"] <= s["st_value"] and s["st_value"] + s["st_size"] <= code["sh_addr"] + code["sh_size"],
                     "export %s lies outside the code" % s.name)

        # Relocations: relative ones hold their addends in place; GOT slots lie in PT_GNU_RELRO.
        rela = elf.get_section_by_name(".rela.dyn")
        relative = 1027 if arm else 8
        glob_dat = 1025 if arm else 6
        image_end = rw.p_vaddr + rw.p_memsz
        count = 0
        for r in (rela.iter_relocations() if rela else []):
            t, off, add = r["r_info_type"], r["r_offset"], r["r_addend"]
            if t == relative:
                count += 1
                stored = struct.unpack_from("<Q", data, off)[0]
                want(stored == add, "the word at 0x%x is 0x%x, its relocation's addend 0x%x" % (off, stored, add))
                want(0 < add < image_end, "relative relocation at 0x%x points outside the image (0x%x)" % (off, add))
                want(relro.p_vaddr <= off < relro_end, "relative relocation at 0x%x outside PT_GNU_RELRO" % off)
            elif t == glob_dat:
                want(r["r_addend"] == 0 and relro.p_vaddr <= off and off + 8 <= relro_end, "GOT slot 0x%x outside PT_GNU_RELRO" % off)
            else:
                problems.append("relocation of type %d" % t)
        want(tags.get("DT_RELACOUNT", 0) == count, "DT_RELACOUNT %d for %d relative relocations" % (tags.get("DT_RELACOUNT", 0), count))

        # The globals begin on a page of their own, past what becomes read-only.
        for sec in (".data", ".bss"):
            g = elf.get_section_by_name(sec)
            if g is None:
                continue
            want(g["sh_addr"] >= (relro_end + page - 1) // page * page, "%s at 0x%x shares a page with PT_GNU_RELRO" %
                 (sec, g["sh_addr"]))
        first = [elf.get_section_by_name(n) for n in (".data", ".bss")]
        first = [g for g in first if g is not None]
        if first:
            want(first[0]["sh_addr"] % page == 0, "the globals do not start a page")
        want(rw.p_offset + rw.p_filesz <= len(data), "the data segment passes the file's end")
    return problems


def check_object(path, exports=None):
    problems = []

    def want(cond, text):
        if not cond:
            problems.append(text)

    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        want(h.e_type == "ET_REL" and h.e_phnum == 0 and h.e_entry == 0, "type, entry or program headers")
        sections = list(elf.iter_sections())
        note = elf.get_section_by_name(".note.GNU-stack")
        want(note is not None and not note["sh_flags"] & 4, "no .note.GNU-stack without the executable flag")
        symtab = elf.get_section_by_name(".symtab")
        syms = list(symtab.iter_symbols())
        first_global = symtab["sh_info"]
        for i, s in enumerate(syms):
            local = s["st_info"]["bind"] == "STB_LOCAL"
            want(local == (i < first_global), "symbol %d (%s) stands on the wrong side of sh_info %d" % (i, s.name, first_global))
            sh = s["st_shndx"]
            if isinstance(sh, int):
                want(sh < len(sections), "symbol %s names section %d" % (s.name, sh))
                if s["st_info"]["type"] == "STT_FUNC":
                    sec = sections[sh]
                    want(s["st_value"] + s["st_size"] <= sec["sh_size"], "%s lies outside its section" % s.name)
        globals_ = [s.name for s in syms if s["st_info"]["bind"] == "STB_GLOBAL" and s["st_shndx"] != "SHN_UNDEF"]
        if exports is not None:
            want(globals_ == exports, "exports %s, expected %s" % (globals_, exports))
        names = [s.name for s in syms if s["st_info"]["bind"] == "STB_GLOBAL"]
        want(len(set(names)) == len(names), "a global name has two symbols: %s" % names)
        for sec in sections:
            if sec["sh_type"] != "SHT_RELA":
                continue
            want(sec["sh_link"] == sections.index(symtab) and sec["sh_flags"] & 0x40, "%s: link or flags" % sec.name)
            target = sections[sec["sh_info"]]
            want(sec.name == ".rela" + target.name, "%s relocates %s" % (sec.name, target.name))
            for r in sec.iter_relocations():
                want(r["r_info_sym"] < len(syms), "%s: symbol %d" % (sec.name, r["r_info_sym"]))
                want(r["r_offset"] + 4 <= target["sh_size"], "%s: offset 0x%x past the section" % (sec.name, r["r_offset"]))
    return problems


ORVO_BASE = 0x100000000000
ORVO_ENTRY = ORVO_BASE + 0xB0
SVO_CODE = 240
SHSTRTAB = b"\0.text\0.rodata\0.dynsym\0.dynstr\0.rela.dyn\0.data\0.dynamic\0.shstrtab\0"


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def orvo_stub(data, k, problems):
    """The start stub's entry instruction (b"\xcd\x80" or b"\x0f\x05") after checking its shape."""
    size = (5 * k + 47) & ~15
    stub = data[176:176 + size]
    code = 176 + size
    for i in range(k + 1):
        if stub[5 * i] != 0xE8:
            problems.append("stub: call %d is not E8 rel32" % i)
            return None
        target = 176 + 5 * i + 5 + struct.unpack_from("<i", stub, 5 * i + 1)[0]
        if not code <= target < len(data):
            problems.append("stub: call %d lands outside the code (%#x)" % (i, target))
    tail = stub[5 * k + 5:5 * k + 15]
    if tail != b"\x48\x89\xc7\x48\xc7\xc0\x00\x00\x00\x00":
        problems.append("stub: not mov rdi, rax; mov rax, 0 after the calls: %s" % tail.hex())
    entry = stub[5 * k + 15:5 * k + 17]
    if entry not in (b"\xcd\x80", b"\x0f\x05"):
        problems.append("stub: no kernel entry after mov rax, 0: %s" % entry.hex())
    if any(b != 0xCC for b in stub[5 * k + 17:]):
        problems.append("stub: the filler after the kernel entry is not 0xCC")
    return entry


def check_orvo(path, inits=0):
    """An orvo executable: its header, one or two program headers, every byte at the base plus
    its file offset, and the start stub for `inits` initialisers."""
    problems = []

    def want(cond, text):
        if not cond:
            problems.append(text)

    data = open(path, "rb").read()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        want(h.e_type == "ET_EXEC" and h.e_machine == "EM_X86_64", "not an x86-64 ET_EXEC")
        want(h.e_entry == ORVO_ENTRY, "entry %#x, not %#x" % (h.e_entry, ORVO_ENTRY))
        want(h.e_phoff == 64 and h.e_phentsize == 56 and h.e_shoff == 0 and h.e_shnum == 0 and h.e_shstrndx == 0,
             "header: program headers at 64, no sections")
        want(h.e_phnum in (1, 2), "%d program headers" % h.e_phnum)
        segs = list(elf.iter_segments())
    for s in segs:
        want(s["p_type"] == "PT_LOAD" and s["p_align"] == 4096, "a header that is not PT_LOAD aligned to 4096")
        want(s["p_vaddr"] == ORVO_BASE + s["p_offset"] and s["p_paddr"] == s["p_vaddr"],
             "a segment not at the base plus its offset")
    x = segs[0]
    want(x["p_offset"] == 0 and x["p_flags"] == P_FLAGS.PF_R | P_FLAGS.PF_X and x["p_filesz"] == x["p_memsz"],
         "segment 0 is not R X from offset 0 with equal sizes")
    if len(segs) == 1:
        want(data[120:176] == bytes(56), "the second header slot is not zero")
        want(len(data) == x["p_filesz"], "the file does not end with the code segment")
    else:
        w = segs[1]
        want(w["p_flags"] == P_FLAGS.PF_R | P_FLAGS.PF_W, "segment 1 is not R W")
        want(w["p_offset"] == align(x["p_filesz"], 4096), "the data segment does not start the page after the code")
        want(w["p_filesz"] <= w["p_memsz"], "the data segment holds more file bytes than memory")
        want(len(data) == w["p_offset"] + w["p_filesz"], "the file does not end with the data segment's file part")
    orvo_stub(data, inits, problems)
    return problems


def check_svo(path, exports=None, inits=0, named=False, table=None):
    """An orvo .svo library: the layout from the code at 240 to the section headers, the export
    table's words with each name's FNV-1a hash, and one RELATIVE relocation per address the
    file holds (the initialiser stub, each export, the string pointers), each addend the word
    stored at its place."""
    problems = []

    def want(cond, text):
        if not cond:
            problems.append(text)

    data = open(path, "rb").read()
    u64 = lambda at: struct.unpack_from("<Q", data, at)[0]
    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        want(h.e_type == "ET_DYN" and h.e_machine == "EM_X86_64" and h.e_entry == 0, "not an x86-64 ET_DYN at 0")
        want(h.e_phnum == 3 and h.e_shnum == 9 and h.e_shstrndx == 8, "not 3 program headers and 9 sections")
        sec = {s.name: s for s in elf.iter_sections()}
        segs = list(elf.iter_segments())
        syms = list(sec[".dynsym"].iter_symbols()) if ".dynsym" in sec else []
    names = [".text", ".rodata", ".dynsym", ".dynstr", ".rela.dyn", ".data", ".dynamic", ".shstrtab"]
    if sorted(sec) != sorted([""] + names):
        return problems + ["sections %s" % sorted(sec)]
    text = sec[".text"]["sh_size"]
    n = inits
    code = text - (5 * n + 9 if n else 0)
    R = align(SVO_CODE + text, 16)
    S = sec[".rodata"]["sh_size"]
    D = align(R + S, 8)
    m = sec[".dynstr"]["sh_size"] - 2
    J = (sec[".data"]["sh_size"] - 40) // 24
    K = (1 if n else 0) + J
    rela = sec[".rela.dyn"]["sh_size"] // 24
    Q = align(D + 48 + m + 2, 8)
    B = align(Q + 24 * rela, 4096)
    X = B + 40 + 24 * J
    for name, off in ((".text", SVO_CODE), (".rodata", R), (".dynsym", D), (".dynstr", D + 48), (".rela.dyn", Q),
                      (".data", B), (".dynamic", X)):
        want(sec[name]["sh_offset"] == off and sec[name]["sh_addr"] == off,
             "%s at %#x, not %#x" % (name, sec[name]["sh_offset"], off))
    want(sec[".dynamic"]["sh_size"] == 112, ".dynamic is not 112 bytes")
    O = sec[".shstrtab"]["sh_offset"]
    want(data[O:O + 66] == SHSTRTAB, ".shstrtab holds other names")
    want(h.e_shoff == align(O + 66, 8) and len(data) == h.e_shoff + 9 * 64, "the section headers do not end the file")
    want(O >= X + 112, ".shstrtab before the end of .dynamic")
    want(data[SVO_CODE - 8:SVO_CODE] == bytes(8), "the 8 bytes before the code are not zero")
    load0, load1, dyn = segs
    want(load0["p_type"] == "PT_LOAD" and load0["p_offset"] == 0 and load0["p_filesz"] == B and load0["p_memsz"] == B
         and load0["p_flags"] == 5, "segment 0 is not R X over [0, B)")
    want(load1["p_type"] == "PT_LOAD" and load1["p_offset"] == B and load1["p_vaddr"] == B and load1["p_flags"] == 6
         and load1["p_filesz"] == O - B and load1["p_memsz"] >= O - B, "segment 1 is not R W from B to .shstrtab")
    want(dyn["p_type"] == "PT_DYNAMIC" and dyn["p_offset"] == X and dyn["p_filesz"] == 112, "PT_DYNAMIC is not .dynamic")
    # The export table.
    stub = SVO_CODE + code if n else 0
    want([u64(B), u64(B + 8), u64(B + 16), u64(B + 24), u64(B + 32)] == [3, J, 0, stub, 1 if named else 0],
         "table words %s, expected %s" % ([u64(B + 8 * i) for i in range(5)], [3, J, 0, stub, 1 if named else 0]))
    if n:
        s = data[stub:stub + 5 * n + 9]
        want(s[:4] == b"\x48\x83\xec\x08" and s[-5:] == b"\x48\x83\xc4\x08\xc3" and
             all(s[4 + 5 * i] == 0xE8 for i in range(n)), "the initialiser stub is not sub rsp, 8; calls; add rsp, 8; ret")
    for i in range(J):
        addr = u64(B + 56 + 24 * i)
        want(SVO_CODE <= addr < SVO_CODE + code, "export %d's address %#x is outside the code" % (i, addr))
    if exports is not None:
        got = [(u64(B + 40 + 24 * i), u64(B + 48 + 24 * i)) for i in range(J)]
        expected = [(fnv1a64(e.encode()), len(e.encode())) for e in exports]
        want(got == expected, "export hashes and lengths %s, expected those of %s" % (got, exports))
    # The one dynamic symbol.
    want(len(syms) == 2 and syms[1]["st_value"] == B and syms[1]["st_size"] == 40 + 24 * J and
         syms[1]["st_info"]["bind"] == "STB_GLOBAL" and syms[1]["st_info"]["type"] == "STT_OBJECT" and
         syms[1]["st_shndx"] == 6, "dynamic symbol 1 is not the export table")
    if table is not None and len(syms) == 2:
        want(syms[1].name == table, "the table is named %r, not %r" % (syms[1].name, table))
    # The relocations and the dynamic section.
    entries = [(u64(Q + 24 * i), u64(Q + 24 * i + 8), u64(Q + 24 * i + 16)) for i in range(rela)]
    want(all(info == 8 for _, info, _ in entries), "a relocation that is not R_X86_64_RELATIVE")
    want(all(u64(at) == addend for at, _, addend in entries), "a relocation's addend differs from the word at its place")
    places = [at for at, _, _ in entries]
    fixed = ([B + 24] if n else []) + [B + 56 + 24 * i for i in range(J)]
    want(places[:K] == fixed, "the first relocations are not the stub's and the exports' words")
    for at, _, addend in entries[K:]:
        want(R <= at < R + S and (SVO_CODE <= addend < SVO_CODE + code or R <= addend < R + S),
             "a string relocation at %#x to %#x is not a pointer in the strings to code or strings" % (at, addend))
    tags = [(u64(X + 16 * i), u64(X + 16 * i + 8)) for i in range(7)]
    want(tags == [(7, Q), (8, 24 * rela), (9, 24), (0x6ffffff9, rela), (30, 8), (0x6ffffffb, 1), (0, 0)],
         "dynamic entries %s" % tags)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("path")
    ap.add_argument("--stack", type=int, default=None)
    ap.add_argument("--inits", type=int, default=None)
    ap.add_argument("--libs", default=None)
    ap.add_argument("--shared", action="store_true")
    ap.add_argument("--object", action="store_true")
    ap.add_argument("--exports", default=None)
    ap.add_argument("--soname", default=None)
    ap.add_argument("--orvo", action="store_true")
    ap.add_argument("--svo", action="store_true")
    ap.add_argument("--named", action="store_true")
    ap.add_argument("--table", default=None)
    a = ap.parse_args()
    libs = None if a.libs is None else [x for x in a.libs.split(",") if x]
    exports = None if a.exports is None else [x for x in a.exports.split(",") if x]
    if a.orvo:
        problems = check_orvo(a.path, a.inits or 0)
    elif a.svo:
        problems = check_svo(a.path, exports, a.inits or 0, a.named, a.table)
    elif a.shared:
        problems = check_shared(a.path, libs, exports, a.soname, a.inits)
    elif a.object:
        problems = check_object(a.path, exports)
    else:
        problems = check(a.path, a.stack, a.inits, libs)
    for p in problems:
        print("%s: %s" % (a.path, p))
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
