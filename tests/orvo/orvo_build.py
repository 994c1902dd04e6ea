#!/usr/bin/env python3
"""Orvo executables and .svo libraries, judged by readelf, llvm-readobj, objdump,
tests/tools/elf_check.py and runs under vesk_orvo_run:

- files: executables with and without globals, built with each kernel entry; libraries with and
  without an initialiser, globals, only zeroed globals, a @library root;
- messages: the build's refusals and the runtime sources missing from an installation;
- thunks: a library's initialiser runs once, the bound path is four instructions, two externs
  share a path, a bound extern keeps al, and two exports whose names share a hash but not a
  length bind each its own;
- failures at run time: a missing library, a missing function, the ABI word;
- kernel calls: __syscall1 to __syscall6 deliver every argument (call 1000 of --test-calls);
- bad input: truncated and corrupt programs and libraries.

    orvo_build.py <vesk> <vesk_orvo_run> <source root>
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

VESK = os.path.abspath(sys.argv[1])
RUN = os.path.abspath(sys.argv[2])
SOURCE = os.path.abspath(sys.argv[3])
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
import bridge_exports  # noqa: E402
import elf_check  # noqa: E402

failures = []


def fail(name, text):
    failures.append("%s: %s" % (name, text))


def write(d, name, text):
    path = os.path.join(d, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(args, cwd, vesk=VESK):
    p = subprocess.run([vesk] + args, cwd=cwd, capture_output=True, timeout=120)
    return p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), p.returncode


def orvo(args, cwd):
    p = subprocess.run([RUN] + args, cwd=cwd, capture_output=True, timeout=60)
    return p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), p.returncode


def build(name, d, args, expect_rc=0):
    out, err, rc = run(["build", "--target", "orvo"] + args, d)
    if rc != expect_rc:
        fail(name, "vesk build %s: status %d, %r" % (" ".join(args), rc, err[:400]))
        return False
    return True


def tools_agree(name, path, svo):
    """readelf and llvm-readobj read the file without a warning."""
    p = subprocess.run(["readelf", "-a", "-W", path], capture_output=True)
    if p.returncode != 0 or b"Warning" in p.stderr or b"Error" in p.stderr:
        fail(name, "readelf: %r" % p.stderr[:300])
    opts = ["--file-headers", "--program-headers"] + (["--sections", "--dyn-relocations", "--dyn-syms"] if svo else [])
    p = subprocess.run(["llvm-readobj"] + opts + [path], capture_output=True)
    if p.returncode != 0 or b"warning" in p.stderr.lower():
        fail(name, "llvm-readobj: %r" % p.stderr[:300])


def checked(name, problems):
    for p in problems:
        fail(name, p)


GLOBALS = "var count: i64 = 5;\nlet start: i64 = count * 2;\n"
EXIT = "extern fn __syscall1(nr: i64, a1: i64) -> i64;\n"


def files(d):
    # Executables: no globals (one header), globals with an initialiser; each entry.
    write(d, "bare.vesk", "fn main() -> i32 { return 7; }\n")
    write(d, "glob.vesk", GLOBALS + "fn main() -> i32 { count += 1; return (count + start) as i32; }\n")
    for stem, inits, rc in (("bare", 0, 7), ("glob", 1, 16)):
        builds = {}
        for entry in ("int80", "syscall"):
            exe = os.path.join(d, "%s_%s" % (stem, entry))
            if not build(stem, d, ["--orvo-syscall=" + entry, stem + ".vesk", "-o", exe]):
                return
            tools_agree(stem, exe, False)
            checked(stem, elf_check.check_orvo(exe, inits))
            builds[entry] = open(exe, "rb").read()
            out, err, got = orvo(["--entry", entry, exe], d)
            if got != rc or err:
                fail(stem, "%s run: status %d (expected %d), %r" % (entry, got, rc, err))
            other = "syscall" if entry == "int80" else "int80"
            out, err, got = orvo(["--entry", other, exe], d)
            made = "int 0x80" if entry == "int80" else "syscall"
            # The stub's exit call, after k initialiser calls.
            at = elf_check.ORVO_ENTRY + 5 * inits + 15
            if got != 125 or err != "vesk_orvo_run: kernel call 0 at %#x was made with %s, but --entry is %s\n" % (
                    at, made, other):
                fail(stem, "a call made with %s under --entry %s: status %d, %r" % (made, other, got, err))
        a, b = builds["int80"], builds["syscall"]
        diffs = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
        pairs = len(a) == len(b) and len(diffs) % 2 == 0 and all(
            diffs[i + 1] == diffs[i] + 1 and a[diffs[i]:diffs[i] + 2] == b"\xcd\x80" and b[diffs[i]:diffs[i] + 2] == b"\x0f\x05"
            for i in range(0, len(diffs), 2))
        if not pairs or not diffs:
            fail(stem, "the int80 and syscall builds differ in more than CD 80 / 0F 05 pairs")
        if len(struct.unpack_from("<H", a, 56)) and struct.unpack_from("<H", a, 56)[0] != (2 if stem == "glob" else 1):
            fail(stem, "program header count")
    # A program whose only globals are zeroed blocks: the data segment has no file bytes.
    write(d, "blocks.vesk", "var buf: [256]u8;\nfn main() -> i32 { buf[9] = 3; return buf[9] as i32; }\n")
    if build("blocks", d, ["blocks.vesk", "-o", "blocks"]):
        data = open(os.path.join(d, "blocks"), "rb").read()
        filesz, memsz = struct.unpack_from("<QQ", data, 120 + 32)
        if filesz != 0 or memsz < 256 or len(data) != struct.unpack_from("<Q", data, 120 + 8)[0]:
            fail("blocks", "the data segment of zeroed blocks: file size %d, memory %d" % (filesz, memsz))
        checked("blocks", elf_check.check_orvo(os.path.join(d, "blocks"), 0))
        if orvo(["blocks"], d)[2] != 3:
            fail("blocks", "did not return 3")

    # Libraries: each edge of the layout, judged by elf_check.
    libs = {
        "withinit": (GLOBALS + "pub fn a() -> i64 { return count + start; }\npub fn b() -> i64 { return 2; }\n",
                     ["a", "b"], 1, False),
        "noinit": ("pub fn a() -> i64 { return 1; }\n", ["a"], 0, False),
        "onlyblocks": ("var buf: [64]u8;\npub fn a() -> i64 { buf[1] = 4; return buf[1] as i64; }\n", ["a"], 0, False),
        "strs": ("const NAMES: [2]string = [\"one\", \"three\"];\n"
                 "fn one() -> i64 { return 1; }\nfn two() -> i64 { return 2; }\n"
                 "const PICKS: [2]fn() -> i64 = [one, two];\n"
                 "pub fn n(i: i64) -> i64 { return NAMES[i].len + PICKS[i](); }\n", ["n"], 0, False),
        "named": ("@profile(t1);\n@library(\"named1\");\n@export(\"c_entry\") fn c() -> i64 { return 3; }\n"
                  "pub fn d() -> i64 { return 4; }\n", ["c_entry", "named.d"], 0, True),
        "exported": ("@export(\"e_one\") fn e() -> i64 { return 5; }\npub fn f() -> i64 { return 6; }\n"
                     "fn g() -> i64 { return 7; }\n", ["e_one", "f"], 0, False),
    }
    for stem, (text, exports, inits, named) in libs.items():
        write(d, stem + ".vesk", text)
        out = os.path.join(d, stem + ".svo")
        if not build(stem, d, ["--svo", stem + ".vesk", "-o", out]):
            continue
        tools_agree(stem, out, True)
        checked(stem, elf_check.check_svo(out, exports, inits, named, stem + "_exports_v1"))
        data = open(out, "rb").read()
        B = struct.unpack_from("<Q", data, 64 + 56 + 8)[0]
        filesz, memsz = struct.unpack_from("<QQ", data, 64 + 56 + 32)
        if stem == "noinit" and (filesz != memsz or struct.unpack_from("<Q", data, B + 24)[0] != 0):
            fail(stem, "a library without globals or initialiser: sizes %d/%d" % (filesz, memsz))
        if stem == "onlyblocks" and memsz - filesz < 64:
            fail(stem, "the zeroed block is not in memory only: %d/%d" % (filesz, memsz))
        J = struct.unpack_from("<Q", data, B + 8)[0]
        relocs = struct.unpack_from("<Q", data, B + 40 + 24 * J + 24)[0] // 24
        if stem == "strs" and relocs != J + 4:
            fail(stem, "%d relocations, not one per export and per pointer of the constants (%d)" % (relocs, J + 4))
    # The relocated pointers in use: each name's length and each function through the table.
    write(d, "use_strs.vesk", "@link(\"strs\");\nextern fn n(i: i64) -> i64;\n"
          "fn main() -> i32 { return (n(0) * 10 + n(1)) as i32; }\n")
    if build("strs", d, ["use_strs.vesk", "-o", "use_strs"]) and orvo(["use_strs"], d)[2] != 47:
        fail("strs", "the library's constants did not read back: %r" % (orvo(["use_strs"], d),))


def messages(d):
    cases = [
        ("collision", {"lib/dup.vesk": "@export(\"x\") pub fn y() -> i64 { return 1; }\n",
                       "coll.vesk": "import dup from \"./lib/dup\";\npub fn x() -> i64 { return dup.y(); }\n"},
         ["--svo", "coll.vesk", "-o", "coll.svo"], "error: exports 'x' and 'x' have the same name hash: rename one\n", 1),
        # Two names of one length with one FNV-1a hash.
        ("twins", {"twins.vesk": "pub fn a97cbd32b49965d45() -> i64 { return 1; }\n"
                                 "pub fn ab839c0f8d6db3c85() -> i64 { return 2; }\n"},
         ["--svo", "twins.vesk", "-o", "twins.svo"],
         "error: exports 'a97cbd32b49965d45' and 'ab839c0f8d6db3c85' have the same name hash: rename one\n", 1),
        ("none", {"none.vesk": "fn hidden() -> i64 { return 1; }\n"}, ["--svo", "none.vesk", "-o", "none.svo"],
         "error: a library exports its root module's pub functions and the @export functions of its modules, and "
         "this one has none\n", 1),
        ("stack_size", {"big.vesk": "@stack_size(1048576);\nfn main() -> i32 { return 0; }\n"}, ["big.vesk", "-o", "big"],
         "error: @stack_size: a Orvo program runs on the stack its kernel gives it, which the program can't size; "
         "build it without @stack_size\n", 1),
        ("map", {"m.vesk": "pub fn a() -> i64 { return 1; }\n"}, ["--svo", "--map", "m.vesk", "-o", "m.svo"],
         "error: --map is for an executable or a --dll; an object's own symbol table names its functions\n", 1),
        ("map_dll", {"m.vesk": "@profile(t1);\npub fn a() -> i64 { return 1; }\n"}, ["--dll", "--map", "m.vesk", "-o", "m.svo"],
         "error: --map is for an executable or a --dll; an object's own symbol table names its functions\n", 1),
    ]
    for name, sources, args, expect, rc in cases:
        w = os.path.join(d, "msg_" + name)
        os.makedirs(w, exist_ok=True)
        for f, text in sources.items():
            write(w, f, text)
        out, err, got = run(["build", "--target", "orvo"] + args, w)
        if got != rc or err != expect:
            fail("message " + name, "status %d, %r; expected %r" % (got, err, expect))
    # --dll on orvo writes a .svo and its interface file and copies nothing.
    w = os.path.join(d, "dll")
    write(w, "lib.vesk", "@profile(t1);\n@library(\"dl1\");\npub fn a() -> i64 { return 1; }\n")
    out, err, rc = run(["build", "--target", "orvo", "--dll", "lib.vesk", "-o", "dl1.svo"], w)
    if rc != 0 or sorted(os.listdir(w)) != ["dl1.svo", "dl1.veskapi", "lib.vesk"] or "  + " in out:
        fail("dll", "status %d, files %s, %r" % (rc, sorted(os.listdir(w)), out + err))
    else:
        checked("dll", elf_check.check_svo(os.path.join(w, "dl1.svo"), ["lib.a"], 0, True, "dl1_exports_v1"))
    # An installation without the orvo sources: each library's message.
    home = os.path.join(d, "home")
    os.makedirs(os.path.join(home, "rt", "orvo"))
    shutil.copy(VESK, os.path.join(home, "vesk"))
    shutil.copytree(os.path.join(SOURCE, "stdlib"), os.path.join(home, "stdlib"))
    for lib, fn, what, file in (("owm100", "owm_open", "window", "owm.vesk"), ("audio100", "audio_open", "audio", "audio.vesk"),
                                ("gamepad100", "gamepad_count", "gamepad", "gamepad.vesk")):
        write(home, "p_%s.vesk" % lib, "@link(\"%s\");\nextern fn %s() -> i64;\nfn main() -> i32 { return %s() as i32; }\n"
              % (lib, fn, fn))
        out, err, rc = run(["build", "--target", "orvo", "p_%s.vesk" % lib, "-o", "p"], home, os.path.join(home, "vesk"))
        expect = ("error: cannot find the %s library source rt/orvo/%s next to vesk (incomplete installation?); build "
                  "with --runtime shared to load /lib/%s.svo instead\n" % (what, file, lib))
        if rc != 1 or err != expect:
            fail("missing " + file, "status %d, %r; expected %r" % (rc, err, expect))
    write(home, "p_rt.vesk", "import io from \"io\";\nfn main() -> i32 { io.println(\"x\"); return 0; }\n")
    out, err, rc = run(["build", "--target", "orvo", "p_rt.vesk", "-o", "p"], home, os.path.join(home, "vesk"))
    expect = ("error: cannot find the runtime source rt/orvo/veskrt100.vesk next to vesk (incomplete installation?); "
              "build with --runtime shared, or --runtime <file.vesk>\n")
    if rc != 1 or err != expect:
        fail("missing veskrt100.vesk", "status %d, %r" % (rc, err))
    # With the sources, the stand-ins link and answer RT_UNSUPPORTED.
    for file in ("veskrt100.vesk", "owm.vesk", "audio.vesk", "gamepad.vesk"):
        shutil.copy(os.path.join(SOURCE, "runtime", "rt", "orvo", file), os.path.join(home, "rt", "orvo", file))
    for lib in ("owm100", "audio100", "gamepad100"):
        out, err, rc = run(["build", "--target", "orvo", "p_%s.vesk" % lib, "-o", "p_" + lib], home,
                           os.path.join(home, "vesk"))
        got = orvo(["p_" + lib], home)[2] if rc == 0 else None
        if got != 256 - 12:
            fail("linked " + lib, "build %d %r, run status %s" % (rc, err, got))


LIBRARY = ("@profile(t0);\n" + EXIT + "extern fn __syscall3(nr: i64, a1: i64, a2: i64, a3: i64) -> i64;\n"
           "var stored: i64 = 0;\nlet ready: bool = start();\n"
           "fn start() -> bool {\n  let text = \"init\\n\";\n  __syscall3(5, 1, &text[0] as i64, text.len);\n  return true;\n}\n"
           "pub fn a(v: i64) -> i64 { stored = stored + v; return stored; }\n"
           "pub fn b() -> i64 { return stored * 10; }\n"
           "@export(\"probe\") fn probe() -> i64 { return stored; }\n"
           "// al as the caller left it: a variadic call with two doubles sets it to 2.\n"
           "#bytecode(x64)\npub fn count_vectors(fmt: i64) -> i64 {\n  and(rax, 255);\n  ret();\n}\n")
PROGRAM = ("import io from \"io\";\n@link(\"mylib\");\nextern fn a(v: i64) -> i64;\nextern fn b() -> i64;\n"
           "extern fn count_vectors(fmt: i64, ...) -> i64;\n"
           "fn main() -> i32 {\n  let x = a(4);\n  let y = b();\n  let z = a(1);\n"
           "  let v1 = count_vectors(0, 1.5, 2.5);\n  let v2 = count_vectors(0, 1.5, 2.5);\n"
           "  io.println(\"{x} {y} {z} {v1} {v2}\");\n  return 0;\n}\n")


def thunks(d):
    w = os.path.join(d, "thunks")
    write(w, "mylib.vesk", LIBRARY)
    write(w, "prog.vesk", PROGRAM)
    if not build("thunks", w, ["--svo", "mylib.vesk", "-o", "mylib.svo"]) or not build("thunks", w, ["--map", "prog.vesk", "-o", "prog"]):
        return
    out, err, rc = orvo(["--trace", "trace.txt", "prog"], w)
    if (out, err, rc) != ("init\n4 40 5 2 2\n", "", 0):
        fail("thunks", "run: %r %r %d" % (out, err, rc))
    # With the syscall entry, every kernel entry of the thunks and their traps is 0F 05.
    if build("thunks", w, ["--orvo-syscall=syscall", "prog.vesk", "-o", "prog_sc"]):
        a, b = open(os.path.join(w, "prog"), "rb").read(), open(os.path.join(w, "prog_sc"), "rb").read()
        diffs = [i for i in range(len(a)) if len(a) == len(b) and a[i] != b[i]]
        if len(a) != len(b) or len(diffs) < 8 or any(a[i:i + 2] != b"\xcd\x80" or b[i:i + 2] != b"\x0f\x05" for i in diffs[::2]):
            fail("thunks", "the syscall build differs in more than its kernel entries")
        if orvo(["prog_sc"], w)[:2] != ("init\n4 40 5 2 2\n", ""):
            fail("thunks", "the syscall build did not run")
    trace = open(os.path.join(w, "trace.txt")).read()
    if trace.count("kernel call 23 ") != 3:
        fail("thunks", "a bound extern loaded its library again, or one was not bound: %s" % trace)
    if trace.count("write 5 bytes to 1") != 1:
        fail("thunks", "the initialiser did not run once")
    data = open(os.path.join(w, "prog"), "rb").read()
    if data.count(b"/lib/mylib.svo\0") != 1 or data.count(b"trap: cannot load the library /lib/mylib.svo\n") != 1:
        fail("thunks", "two externs of one library do not share its path and message")
    # The bound path of a thunk: its first four instructions.
    m = re.search(r"^([0-9a-f]+)\s+(\d+)  a$", open(os.path.join(w, "prog.map")).read(), re.M)
    if not m:
        fail("thunks", "the map names no thunk 'a'")
        return
    start = int(m.group(1), 16)
    p = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "--adjust-vma=0x100000000000",
                        "--start-address=%#x" % start, "--stop-address=%#x" % (start + 19), os.path.join(w, "prog")],
                       capture_output=True, text=True)
    got = [" ".join(line.split("\t")[2].split()) for line in p.stdout.splitlines() if line.count("\t") >= 2]
    if len(got) != 4 or not (got[0].startswith("mov 0x") and "(%rip),%r11" in got[0] and got[1] == "test %r11,%r11"
                             and got[2].startswith("je ") and got[3] == "jmp *%r11"):
        fail("thunks", "the bound path is not mov r11, [rip + slot]; test; je; jmp r11: %s" % got)
    # Failures: the library missing, a function missing.
    os.rename(os.path.join(w, "mylib.svo"), os.path.join(w, "away.svo"))
    got = orvo(["prog"], w)
    if got != ("", "trap: cannot load the library /lib/mylib.svo\n", 101):
        fail("missing library", "%r" % (got,))
    os.makedirs(os.path.join(w, "libs"))
    os.rename(os.path.join(w, "away.svo"), os.path.join(w, "libs", "mylib.svo"))
    if orvo(["--lib-dir", os.path.join(w, "libs"), "prog"], w)[2] != 0:
        fail("lib dir", "--lib-dir was not searched")
    write(w, "lacks.vesk", "@link(\"mylib\");\nextern fn gone() -> i64;\nfn main() -> i32 { return gone() as i32; }\n")
    if build("missing function", w, ["lacks.vesk", "-o", "lacks"]):
        got = orvo(["--lib-dir", os.path.join(w, "libs"), "lacks"], w)
        # The library is loaded and initialised before the lookup fails.
        if got != ("init\n", "trap: the library /lib/mylib.svo has no function gone\n", 101):
            fail("missing function", "%r" % (got,))


def hash_twins(d):
    """Two exports whose names share an FNV-1a hash but not a length: both are exported, and each
    thunk binds its own, whichever is called first."""
    w = os.path.join(d, "twins")
    write(w, "pair.vesk", "pub fn a2a1d74dcad930791() -> i64 { return 1; }\npub fn bb0f3daec96026ab8a() -> i64 { return 2; }\n")
    if not build("hash twins", w, ["--svo", "pair.vesk", "-o", "pair.svo"]):
        return
    checked("hash twins", elf_check.check_svo(os.path.join(w, "pair.svo"), ["a2a1d74dcad930791", "bb0f3daec96026ab8a"], 0,
                                              False, "pair_exports_v1"))
    for order in ((1, 2), (2, 1)):
        names = {1: "a2a1d74dcad930791", 2: "bb0f3daec96026ab8a"}
        write(w, "use.vesk", "@link(\"pair\");\nextern fn %s() -> i64;\nextern fn %s() -> i64;\n"
              "fn main() -> i32 { let x = %s(); let y = %s(); return (x * 10 + y) as i32; }\n"
              % (names[1], names[2], names[order[0]], names[order[1]]))
        if build("hash twins", w, ["use.vesk", "-o", "use"]):
            got = orvo(["use"], w)[2]
            if got != order[0] * 10 + order[1]:
                fail("hash twins", "called in the order %s, the program returned %d" % (order, got))


def abi(d):
    w = os.path.join(d, "abi")
    write(w, "lib/kit.vesk", "@profile(t1);\n@library(\"kit1\");\n@export(\"kit_twice\") pub fn twice(x: i64) -> i64 { return 2 * x; }\n")
    write(w, "plain/kit.vesk", "@export(\"kit_twice\") fn twice(x: i64) -> i64 { return 3 * x; }\n")
    write(w, "prog.vesk", "import kit from \"./lib/kit\";\nfn main() -> i32 { return kit.twice(21) as i32; }\n")
    write(w, "cprog.vesk", "@link(\"kit1\");\nextern fn kit_twice(x: i64) -> i64;\nfn main() -> i32 { return kit_twice(21) as i32; }\n")
    if not (build("abi", w, ["--libraries", "shared", "prog.vesk", "-o", "prog"]) and
            build("abi", w, ["cprog.vesk", "-o", "cprog"]) and
            build("abi", w, ["--svo", "lib/kit.vesk", "-o", "kit1.svo"])):
        return
    if orvo(["prog"], w)[2] != 42:
        fail("abi", "the library of this toolchain did not bind")
    message = ("trap: the library /lib/kit1.svo was built for another vesk ABI than this program (ABI 1): rebuild one "
               "of them\n")
    lib = bytearray(open(os.path.join(w, "kit1.svo"), "rb").read())
    B = struct.unpack_from("<Q", lib, 64 + 56 + 8)[0]
    struct.pack_into("<Q", lib, B + 32, 2)
    open(os.path.join(w, "kit1.svo"), "wb").write(lib)
    if orvo(["prog"], w) != ("", message, 101):
        fail("abi 2", "%r" % (orvo(["prog"], w),))
    # A plain library: the ABI word 0 refuses a lib-import extern and binds a plain one.
    if not build("abi", w, ["--svo", "plain/kit.vesk", "-o", "kit1.svo"]):
        return
    if orvo(["prog"], w) != ("", message, 101):
        fail("abi plain", "%r" % (orvo(["prog"], w),))
    if orvo(["cprog"], w)[2] != 63:
        fail("abi plain", "a plain extern of a plain library did not bind")


def kernel_args(d):
    w = os.path.join(d, "args")
    decls = "".join("extern fn __syscall%d(nr: i64%s) -> i64;\n" % (n, "".join(", a%d: i64" % i for i in range(1, n + 1)))
                    for n in range(1, 7))
    vals = [0x1111, 0x2222222, 0x333333333, 0x44444444444, 0x5555555555555, 0x66666666666666]
    calls = "".join("  say(__syscall%d(1000%s));\n" % (n, "".join(", %d" % v for v in vals[:n])) for n in range(1, 7))
    write(w, "args.vesk", "import io from \"io\";\n" + decls + "fn say(v: i64) { io.println(\"{v}\"); }\n"
          "fn main() -> i32 {\n" + calls + "  return 0;\n}\n")
    for entry in ("int80", "syscall"):
        for level in ([], ["-O0"]):
            name = "kernel arguments %s%s" % (entry, " -O0" if level else "")
            if not build("args", w, level + ["--orvo-syscall=" + entry, "args.vesk", "-o", "args"]):
                return
            out, err, rc = orvo(["--test-calls", "--entry", entry, "--trace", "trace.txt", "args"], w)
            seen = re.findall(r"^kernel call 1000 at 0x[0-9a-f]+: checksum of ([\d ]+) -> (-?\d+)$",
                              open(os.path.join(w, "trace.txt")).read(), re.M)
            if rc != 0 or err or len(seen) != 6:
                fail(name, "%r %r %d" % (out, err, rc))
                continue
            answers = out.split()
            for n, (regs, answer) in enumerate(seen, 1):
                regs = [int(x) for x in regs.split()]
                # The registers past the call's arguments hold what they held; the checksum is of all six.
                if regs[:n] != vals[:n]:
                    fail(name, "__syscall%d delivered %s, not %s" % (n, regs[:n], vals[:n]))
                want = (sum((i + 1) * v for i, v in enumerate(regs)) + 2 ** 63) % 2 ** 64 - 2 ** 63
                if int(answer) != want or answers[n - 1] != answer:
                    fail(name, "__syscall%d answered %s (printed %s), not %d" % (n, answer, answers[n - 1], want))
    out, err, rc = orvo(["args"], w)
    if rc != 125 or not re.match(r"vesk_orvo_run: unknown kernel call 1000 at 0x1000000[0-9a-f]+\n\Z", err):
        fail("unknown call", "%r %d" % (err, rc))


def kernel_calls(d):
    """Calls 5 and 23 as the harness serves them: only standard output and error, every byte
    written; a library only under /lib/<name>.svo, mapped once however often it is asked for."""
    w = os.path.join(d, "thunks")
    if not os.path.exists(os.path.join(w, "libs", "mylib.svo")):
        return
    write(w, "calls.vesk", "import io from \"io\";\n" + EXIT +
          "extern fn __syscall2(nr: i64, a1: i64, a2: i64) -> i64;\n"
          "extern fn __syscall3(nr: i64, a1: i64, a2: i64, a3: i64) -> i64;\n"
          "var answer: [9]i64;\nvar big: [100000]u8;\n"
          "fn load(path: string) -> i64 {\n  answer[6] = 0;\n  let r = __syscall2(23, &path[0] as i64, &answer[0] as i64);\n"
          "  if (r < 0) { return -1; }\n  return answer[6];\n}\n"
          "fn main() -> i32 {\n"
          "  for (i in 0..100000) { big[i] = 65; }\n"
          "  let wrote = __syscall3(5, 1, &big[0] as i64, 100000);\n"
          "  let other = __syscall3(5, 7, &big[0] as i64, 1);\n"
          "  let first = load(\"/lib/mylib.svo\\0\");\n  let again = load(\"/lib/mylib.svo\\0\");\n"
          "  io.println(\"\\n{wrote} {other < 0} {first != 0} {first == again}\");\n"
          "  io.println(\"{load(\"/lib/../mylib.svo\\0\")} {load(\"/lib/libs/mylib.svo\\0\")} {load(\"/usr/mylib.svo\\0\")} "
          "{load(\"/lib/.svo\\0\")} {load(\"/lib/mylib.so\\0\")} {load(\"/lib/nothere.svo\\0\")}\");\n"
          "  return 0;\n}\n")
    if not build("kernel calls", w, ["calls.vesk", "-o", "calls"]):
        return
    out, err, rc = orvo(["--lib-dir", os.path.join(w, "libs"), "calls"], w)
    expect = "A" * 100000 + "\n100000 true true true\n-1 -1 -1 -1 -1 -1\n"
    if (out, err, rc) != (expect, "", 0):
        fail("kernel calls", "%r %r %d" % (out[-200:], err, rc))


RUNTIME = """import io from "io";
@link("veskrt100");
extern fn __veskrt_alloc(n: i64) -> i64;
extern fn __veskrt_free(block: i64, size: i64) -> i64;
extern fn __veskrt_read(handle: i64, buf: i64, cap: i64) -> i64;
extern fn __veskrt_open(path: i64, len: i64, mode: i64) -> i64;
extern fn __veskrt_pid() -> i64;
extern fn __veskrt_nanos() -> i64;
extern fn __veskrt_unix_nanos() -> i64;
extern fn __veskrt_sleep_ns(n: i64) -> i64;
extern fn __veskrt_cpu_count() -> i64;
extern fn __veskrt_write(handle: i64, buf: i64, n: i64) -> i64;
extern fn __veskrt_args_count() -> i64;
extern fn __veskrt_arg_get(i: i64) -> i64;
fn main() -> i32 {
    let a = __veskrt_alloc(100000000);
    let b = __veskrt_alloc(100000000);
    __veskrt_free(a, 100000000);
    let c = __veskrt_alloc(100000000);
    let d = __veskrt_alloc(24);
    *(d as *i64) = 77;
    __veskrt_free(d, 24);
    let e = __veskrt_alloc(24);
    io.println("{a != 0} {b} {c == a} {e == d} {*(e as *i64)}");
    var buf: [8]u8;
    let name = __veskrt_arg_get(0);
    io.println("{__veskrt_args_count()} {name != 0} {*(name as *u8)} {__veskrt_arg_get(1)}");
    io.println("{__veskrt_read(0, &buf[0] as i64, 8)} {__veskrt_open(&buf[0] as i64, 1, 0)} {__veskrt_pid()} {__veskrt_nanos()} {__veskrt_unix_nanos()} {__veskrt_sleep_ns(1)} {__veskrt_cpu_count()} {__veskrt_write(5, &buf[0] as i64, 1)}");
    return 0;
}
"""


def runtime(d):
    """The orvo runtime bridge: no export beyond the bridge's names, each with the Linux one's
    types (what it lacks is tests/native/bridge/lacks.txt's); its heap runs out as memory does on Linux (0, not a trap), gives a freed block back
    zeroed, a program has no arguments but its (empty) name, and what orvo has no call for
    answers RT_UNSUPPORTED; built with --runtime shared, it prints the same from the library."""
    rt = os.path.join(SOURCE, "runtime", "rt")
    checked("runtime exports", bridge_exports.missing(os.path.join(rt, "linux", "veskrt100.vesk"),
                                                      os.path.join(rt, "orvo", "veskrt100.vesk")))
    w = os.path.join(d, "runtime")
    write(w, "rt.vesk", RUNTIME)
    if not build("runtime", w, ["rt.vesk", "-o", "rt"]):
        return
    want = ("true 0 true true 0\n1 true 0 0\n-12 -12 -12 -12 -12 -12 1 -7\n", "", 0)
    got = orvo(["rt"], w)
    if got != want:
        fail("runtime", "%r" % (got,))
    # The same program with the bridge and the string functions it builds its lines with taken
    # from /lib/veskrt100.svo, which the build puts beside it.
    os.makedirs(os.path.join(w, "shared"))
    if build("runtime shared", w, ["--runtime", "shared", "rt.vesk", "-o", "shared/rt"]):
        if not os.path.exists(os.path.join(w, "shared", "veskrt100.svo")):
            fail("runtime shared", "the build put no veskrt100.svo beside the program")
        got = orvo(["rt"], os.path.join(w, "shared"))
        if got != want:
            fail("runtime shared", "%r" % (got,))
    write(w, "oom.vesk", "fn main() -> i32 {\n  var s = \"x\";\n  for (i in 0..40) { s = s + s; }\n  return s.len as i32;\n}\n")
    if build("runtime", w, ["oom.vesk", "-o", "oom"]):
        out, err, rc = orvo(["oom"], w)
        if (out, rc) != ("", 101) or not err.startswith("trap: out of memory"):
            fail("runtime out of memory", "%r %r %d" % (out, err, rc))


def bad_input(d):
    w = os.path.join(d, "bad")
    write(w, "p.vesk", GLOBALS + "fn main() -> i32 { return count as i32; }\n")
    if not build("bad", w, ["p.vesk", "-o", "p"]):
        return
    good = open(os.path.join(w, "p"), "rb").read()
    variants = {"empty": b"", "header only": good[:64], "headers cut": good[:150], "code cut": good[:len(good) // 2],
                "data cut": good[:-4]}
    for field, at, value in (("type", 16, b"\x03\x00"), ("machine", 18, b"\xb7\x00"), ("class", 4, b"\x01"),
                             ("phnum", 56, b"\x00\x00"), ("phentsize", 54, b"\x38\x01"), ("entry", 24, b"\x00" * 8),
                             ("address", 64 + 16, struct.pack("<Q", 0x100000001000)),
                             ("file size", 64 + 32, struct.pack("<Q", 1 << 40))):
        variants[field] = good[:at] + value + good[at + len(value):]
    for name, data in variants.items():
        open(os.path.join(w, "bad"), "wb").write(data)
        out, err, rc = orvo(["bad"], w)
        if rc != 125 or not err.startswith("vesk_orvo_run: bad: ") or out:
            fail("bad program (%s)" % name, "status %d, %r" % (rc, err))
    # A library cut short or corrupt cannot be loaded: the thunk's message.
    t = os.path.join(d, "thunks")
    lib = os.path.join(t, "libs", "mylib.svo")
    if not os.path.exists(lib):
        return
    good = open(lib, "rb").read()
    B = struct.unpack_from("<Q", good, 64 + 56 + 8)[0]
    Q = struct.unpack_from("<Q", good, B + 40 + 24 * struct.unpack_from("<Q", good, B + 8)[0] + 8)[0]
    cuts = {"cut %d" % n: good[:n] for n in (0, 63, 200, 240, B, len(good) - 100)}
    cuts["not relative"] = good[:Q + 8] + b"\x01" + good[Q + 9:]
    cuts["table word"] = good[:B] + b"\x04" + good[B + 1:]
    cuts["relocation outside"] = good[:Q] + struct.pack("<Q", 1 << 30) + good[Q + 8:]
    for name, data in cuts.items():
        open(os.path.join(t, "mylib.svo"), "wb").write(data)
        got = orvo(["prog"], t)
        if got != ("", "trap: cannot load the library /lib/mylib.svo\n", 101):
            fail("bad library (%s)" % name, "%r" % (got,))
    os.remove(os.path.join(t, "mylib.svo"))


def main():
    d = tempfile.mkdtemp(prefix="vesk-orvo-")
    try:
        for step in (files, messages, thunks, hash_twins, abi, kernel_args, kernel_calls, runtime, bad_input):
            step(d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print(f)
    print("orvo builds: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
