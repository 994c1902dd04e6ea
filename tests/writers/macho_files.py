#!/usr/bin/env python3
"""Every example and vesk run fixture built for macos and macos-arm64, at -O0 and optimised,
as the readers, the signature checker and llvm-objdump's fixup walk judge the files.

- llvm-objdump --private-headers and llvm-readobj read every file with nothing on stderr;
- tests/tools/macho_codesig.py accepts every signature and UUID;
- --dyld-info walks every chain: each bind is a libSystem name of the allow-list below (what
  the bridge and the generated trap, stack-guard and CPU-feature code call), none Linux-only,
  and each rebase reaches a function of the file's --map or the first byte of a string;
- each executable's export trie holds _main alone, at main's address;
- a dylib (--dll) and an object (--svo) of each processor: the readers, the signature, the
  trie holding exactly the @export functions at their --map addresses, the rebases of the
  pointer tables and the initialiser; the object's relocations and symbols, and the object
  linked by ld64.lld against a libSystem.tbd written here with nothing said, every reference
  of the linked code inside a section and every call named;
- a program that builds strings, built with --runtime shared, binds from veskrt100.dylib only
  what it exports;
- the macOS bridge exports nothing beyond the bridge's names, each with the Linux one's types;
- two builds of one program are byte-identical, their CodeDirectory hashes equal;
- every example and two vector fixtures decode to the same code for macos as for linux, and
  for macos-arm64 as for linux-arm64, outside the bridges and the generated code
  (tests/tools/platform_diff.py).

A fixture whose macOS build fails passes only when its Linux build fails with the same text
(a program the compiler refuses) or when it needs what the macOS bridge does not define yet
(threads).

usage: macho_files.py VESK SOURCE_DIR
"""
import concurrent.futures
import os
import re
import struct
import subprocess
import sys
import tempfile

OBJDUMP, READOBJ = "llvm-objdump-16", "llvm-readobj-16"
ALLOWED = {
    # the bridge's calls into libSystem
    "calloc", "realloc", "free", "memset", "memmove", "memcpy", "strlen", "write", "read", "open", "close",
    "fcntl", "lseek", "fstat", "localtime_r", "_exit", "getpid", "sysconf", "clock_gettime",
    "nanosleep", "sched_yield", "__error", "getenv", "_NSGetArgc", "_NSGetArgv", "stat", "lstat", "opendir",
    "readdir", "closedir", "mkdir", "rmdir", "unlink", "rename", "getcwd", "chdir", "readlink", "symlink", "chmod",
    "chown", "ftruncate", "fsync", "sync", "flock", "gethostname", "getuid", "geteuid", "getpwuid_r", "isatty",
    "setenv", "getentropy", "_NSGetExecutablePath", "realpath",
    # the trap handlers and the stack guard
    "sigaction", "sigaltstack", "signal", "getrlimit",
}
LINUX_ONLY = {"__errno_location", "clock_nanosleep", "getauxval", "statx", "eventfd", "getdents64", "getrandom",
              "statvfs"}

# The run fixtures held to the same code as Linux beside the examples (all of them are, by
# hand: tests/tools/platform_diff.py over each pair of --map builds).
SAME_CODE_FIXTURES = {"run/native_vectors", "run/planned_vectors"}

# A library (--dll) that prints through the runtime linked into it, with an initialiser and
# tables of function and string pointers.
KIT = """@profile(t1);
@library("kit1");
import io from "io";

var counter: i64 = start_value();
var table: [4]i64 = [10, 20, 30, 40];
fn start_value() -> i64 { return 41; }
fn twice(x: i64) -> i64 { return x * 2; }
fn thrice(x: i64) -> i64 { return x * 3; }
const OPS: [2]fn(i64) -> i64 = [twice, thrice];
const NAMES: [2]*const u8 = ["two", "three"];

@export
fn kit_add(a: i64, b: i64) -> i64 { return a + b; }
@export
fn kit_counter() -> i64 { counter = counter + 1; return counter; }
@export
fn kit_pick(i: i64, x: i64) -> i64 { let f = OPS[i]; return f(x) + table[1]; }
@export
fn kit_name(i: i64) -> *const u8 { return NAMES[i]; }
@export
fn kit_hello(n: i64) -> i64 { io.println("hello {n}"); return n; }
"""
KIT_EXPORTS = ["_kit_add", "_kit_counter", "_kit_hello", "_kit_name", "_kit_pick"]

# An object (--svo) for the system linker: libSystem's puts and printf, a function table, a
# table of strings and an initialised global.
OBJ_CLIB = """@profile(t0);
@link("libSystem.B.dylib");
extern("puts") fn c_puts(text: *const u8) -> i32;
extern("printf") fn c_printf(format: *const u8, ...) -> i32;
pub fn say(text: *const u8) { c_puts(text); }
pub fn two(a: i64, b: i64) { c_printf("%lld and %lld\\n", a, b); }
"""
OBJ = """import clib from "clib";

var total: i64 = start();
fn start() -> i64 { return 5; }
fn twice(x: i64) -> i64 { return x * 2; }
fn thrice(x: i64) -> i64 { return x * 3; }
const OPS: [2]fn(i64) -> i64 = [twice, thrice];
const NAMES: [2]*const u8 = ["two", "three"];

@export
fn obj_add(a: i64, b: i64) -> i64 { total = total + a + b; return total; }
@export
fn obj_hello() -> i64 { clib.say("hello from the object"); clib.two(3, 4); return 0; }
@export
fn obj_pick(i: i64, x: i64) -> i64 { let f = OPS[i]; return f(x); }
@export
fn obj_name(i: i64) -> *const u8 { return NAMES[i]; }
"""
OBJ_EXPORTS = ["_obj_add", "_obj_hello", "_obj_name", "_obj_pick"]
# The libSystem the objects link against: the names they and the trap handler call.
LIBSYSTEM_TBD = """--- !tapi-tbd
tbd-version: 4
targets: [ x86_64-macos, arm64-macos ]
install-name: '/usr/lib/libSystem.B.dylib'
current-version: 1311
exports:
  - targets: [ x86_64-macos, arm64-macos ]
    symbols: [ _puts, _printf, _write, __exit, dyld_stub_binder ]
...
"""


CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "macho_codesig.py")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def cases(source):
    out = []
    run_dir = os.path.join(source, "tests", "e2e", "run")
    for f in sorted(os.listdir(run_dir)):
        stem, ext = os.path.splitext(f)
        if ext == ".vesk" and not os.path.exists(os.path.join(run_dir, stem + ".cmd")):
            out.append(("run/" + stem, run_dir, f))
    ex = os.path.join(source, "examples")
    for f in sorted(os.listdir(ex)):
        if f.endswith(".vesk"):
            out.append(("examples/" + f[:-5], ex, f))
    return out


def build(vesk, case, target, mode, out_dir):
    name, where, f = case
    exe = os.path.join(out_dir, "%s-%s-%s" % (name.replace("/", "_"), target, mode))
    flags = ["-O0"] if mode == "O0" else []
    r = run([vesk] + flags + ["--target", target, "build", "--map=" + exe + ".map", f, "-o", exe], cwd=where)
    if r.returncode == 0:
        return exe, None
    linux = run([vesk] + flags + ["--target", "linux" if target == "macos" else "linux-arm64", "build", f, "-o",
                                  exe + ".linux"], cwd=where)
    said = r.stderr.decode(errors="replace")
    if linux.returncode != 0 and linux.stderr == r.stderr:
        return None, None
    if "does not define" in said:
        return None, None
    return None, "%s (%s %s): the build failed:\n%s" % (name, target, mode, said)


def chunks(items, n):
    for i in range(0, len(items), n):
        yield items[i:i + n]


def quiet(cmd, problems):
    """Runs a reader; its standard output, a problem when it fails or says anything on stderr."""
    r = run(cmd)
    if r.returncode or r.stderr:
        problems.append("%s: %s" % (" ".join(cmd), (r.stderr or r.stdout).decode(errors="replace")[:2000]))
    return r.stdout.decode(errors="replace")


def references(linked, arm):
    """What the code of a linked file reaches: the addresses of its RIP-relative operands, or of
    its ADRP pairs (the page plus the ADD's or the load's offset), and the targets of its direct
    calls that llvm-objdump could not name."""
    text = run([OBJDUMP, "--macho", "-d", linked]).stdout.decode(errors="replace")
    lines = [l for l in text.splitlines() if re.match(r"\s*[0-9a-f]+:\t", l)]
    reached, unnamed = [], []
    for i, line in enumerate(lines):
        at, raw, mnemonic, operands = (line.split("\t") + ["", ""])[:4]
        at = int(at.strip()[:-1], 16)
        if mnemonic in ("callq", "bl") and re.match(r"0x[0-9a-f]+$", operands.strip()):
            unnamed.append(line.strip())
        if not arm and "(%rip)" in operands:
            disp = re.search(r"(-?0x[0-9a-f]+)\(%rip\)", operands)
            reached.append(at + len(raw.split()) + int(disp.group(1), 16))
        if arm and mnemonic == "adrp":
            reg, page = re.match(r"(x\d+), .*; (0x[0-9a-f]+)", operands).groups()
            for nxt in lines[i + 1:i + 3]:
                m = re.search(r"\t(?:add|ldr)\t\w+, \[?%s(?:, #(0x[0-9a-f]+))?" % reg, nxt)
                if m:
                    reached.append(int(page, 16) + int(m.group(1) or "0", 16))
                    break
    return reached, unnamed


def libraries(vesk, tmp, binds):
    """A dylib and an object of each processor as vesk build writes them: the readers, the
    signature, the export trie against the map, the rebases, the object's relocations and
    symbols, and the object linked by ld64.lld, every reference of its code resolved."""
    problems = []
    d = os.path.join(tmp, "libs")
    os.makedirs(os.path.join(d, "sdk"))
    for name, text in (("kit.vesk", KIT), ("clib.vesk", OBJ_CLIB), ("obj.vesk", OBJ), ("sdk/libSystem.tbd", LIBSYSTEM_TBD)):
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    for target, arch in (("macos", "x86_64"), ("macos-arm64", "arm64")):
        lib = os.path.join(d, "libkit-%s.dylib" % target)
        r = run([vesk, "--target", target, "build", "kit.vesk", "--dll", "--map", "-o", lib], cwd=d)
        if r.returncode:
            problems.append("kit.vesk --dll (%s): %s" % (target, r.stderr.decode(errors="replace")))
            continue
        headers = quiet([OBJDUMP, "--macho", "--private-headers", lib], problems)
        if "name @rpath/libkit-%s.dylib" % target not in headers:
            problems.append("%s: no install name @rpath/libkit-%s.dylib" % (lib, target))
        quiet([READOBJ, "--file-headers", "--sections", "--symbols", "--macho-segment", "--macho-dysymtab", lib], problems)
        r = run([sys.executable, CHECKER, "--ident", os.path.basename(lib), lib])
        if r.returncode:
            problems.append(r.stdout.decode(errors="replace"))
        fns = read_map(os.path.splitext(lib)[0] + ".map")
        by_name = {n: a for a, n in fns.items()}
        trie = quiet([OBJDUMP, "--macho", "--exports-trie", lib], problems).splitlines()
        got = sorted(l.split()[1] + " " + l.split()[0] for l in trie if l.startswith("0x"))
        want = sorted("%s 0x%08X" % (e, by_name.get(e[1:], 0)) for e in KIT_EXPORTS)
        if got != want:
            problems.append("%s: the export trie holds %s, not %s" % (lib, got, want))
        dyld = quiet([OBJDUMP, "--macho", "--dyld-info", lib], problems)
        problems += binds_of(dyld, binds)
        problems += rebases_reach(lib, dyld.splitlines(), fns)
        kinds = [l.split()[1] for l in dyld.splitlines() if "rebase" in l.split()[4:5]]
        if kinds.count("__const") != 4 or kinds.count("__mod_init_func") != 1:
            problems.append("%s: rebases in %s, not four pointers of the tables and the initialiser" % (lib, kinds))

        obj = os.path.join(d, "obj-%s.o" % target)
        r = run([vesk, "--target", target, "build", "obj.vesk", "--svo", "-o", obj], cwd=d)
        if r.returncode:
            problems.append("obj.vesk --svo (%s): %s" % (target, r.stderr.decode(errors="replace")))
            continue
        quiet([OBJDUMP, "--macho", "--private-headers", obj], problems)
        quiet([READOBJ, "--file-headers", "--sections", "--symbols", "--macho-segment", "--macho-dysymtab", obj], problems)
        relocs = quiet([OBJDUMP, "--macho", "-r", obj], problems)
        for sym in ("_puts", "_printf"):
            if not re.search(r"\b%s\b" % ("BRANCH" if arch == "x86_64" else "GOTLDP") + r".*" + sym, relocs):
                problems.append("%s: no call relocation to %s:\n%s" % (obj, sym, relocs[:2000]))
        syms = quiet([OBJDUMP, "--macho", "--syms", obj], problems).splitlines()
        defined = sorted(l.split()[-1] for l in syms if re.match(r"[0-9a-f]{16} g", l))
        if defined != OBJ_EXPORTS:
            problems.append("%s: exports %s, not %s" % (obj, defined, OBJ_EXPORTS))
        linked = os.path.join(d, "linked-%s.dylib" % target)
        r = run(["ld64.lld-16", "-arch", arch, "-platform_version", "macos", "11.0", "14.0", "-dylib", "-L",
                 os.path.join(d, "sdk"), "-lSystem", "-o", linked, obj])
        if r.returncode or r.stdout or r.stderr:
            problems.append("ld64.lld-16 %s: %s" % (obj, (r.stderr + r.stdout).decode(errors="replace")))
            continue
        # Every reference of the linked code lands inside a section, every call has a name, and
        # the text the object greets with is reached.
        secs = sections(linked)
        reached, unnamed = references(linked, arch == "arm64")
        stray = [hex(a) for a in reached if not any(s <= a < s + n for s, n, _ in secs.values())]
        if stray or unnamed or not reached:
            problems.append("%s: references outside its sections %s, calls to nothing named %s" % (linked, stray, unnamed))
        data = open(linked, "rb").read()
        hello = data.find(b"hello from the object\0")
        addr = next((s + hello - o for s, n, o in secs.values() if o <= hello < o + n), None)
        if addr not in reached:
            problems.append("%s: no reference reaches its text \"hello from the object\"" % linked)
    return problems


SHARED = '''import io from "io";
fn main() -> i32 {
    let n = 6 * 7;
    io.println("built with the runtime library: {n}");
    return 0;
}
'''


def shared_runtime(vesk, tmp):
    """A program that builds strings, built with --runtime shared for each processor: it builds
    with nothing said, veskrt100.dylib beside it, and binds from that library only what its
    export trie holds; everything else it binds is libSystem's."""
    problems = []
    d = os.path.join(tmp, "shared")
    os.makedirs(d)
    with open(os.path.join(d, "greet.vesk"), "w") as f:
        f.write(SHARED)
    for target in ("macos", "macos-arm64"):
        out = os.path.join(d, target)
        os.makedirs(out)
        r = run([vesk, "--runtime", "shared", "--target", target, "build", "greet.vesk", "-o", os.path.join(out, "greet")],
                cwd=d)
        if r.returncode or r.stderr:
            problems.append("greet.vesk --runtime shared (%s): %s" % (target, r.stderr.decode(errors="replace")))
            continue
        lib = os.path.join(out, "veskrt100.dylib")
        if not os.path.exists(lib):
            problems.append("greet.vesk --runtime shared (%s): no veskrt100.dylib beside it" % target)
            continue
        trie = quiet([OBJDUMP, "--macho", "--exports-trie", lib], problems).split()
        dyld = quiet([OBJDUMP, "--macho", "--dyld-info", os.path.join(out, "greet")], problems)
        from_lib = []
        for line in dyld.splitlines():
            f = line.split()
            if len(f) >= 8 and f[4] == "bind":
                if f[6] == "veskrt100":
                    from_lib.append(f[7])
                elif f[6] != "libSystem":
                    problems.append("greet (%s): a bind outside libSystem and veskrt100: %s" % (target, line))
        for name in from_lib:
            if name not in trie:
                problems.append("greet (%s): binds %s, which veskrt100.dylib does not export" % (target, name))
        if "___veskrt_write" not in from_lib:
            problems.append("greet (%s): does not write through veskrt100.dylib: binds %s" % (target, from_lib))
    return problems


def binds_of(dyld_info, binds):
    """Adds the names --dyld-info binds to the set; the problems of binds outside libSystem."""
    problems = []
    for line in dyld_info.splitlines():
        f = line.split()
        if len(f) >= 8 and f[4] == "bind":
            if f[6] != "libSystem":
                problems.append("a bind outside libSystem: %s" % line)
            binds.add(f[7][1:])
    return problems


def read_map(path):
    """The functions of a --map file: {address: name}."""
    fns = {}
    for line in open(path):
        if not line.startswith("#"):
            addr, _size, name = line.split(None, 2)
            fns[int(addr, 16)] = name.strip()
    return fns


def sections(path):
    """{name: (address, size, file offset)} of the sections of a 64-bit Mach-O file."""
    data = open(path, "rb").read()
    ncmds = struct.unpack_from("<I", data, 16)[0]
    out, at = {}, 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == 0x19:
            for i in range(struct.unpack_from("<I", data, at + 64)[0]):
                sec = at + 72 + 80 * i
                name = data[sec:sec + 16].rstrip(b"\0").decode()
                addr, length = struct.unpack_from("<QQ", data, sec + 32)
                out[name] = (addr, length, struct.unpack_from("<I", data, sec + 48)[0])
        at += size
    return out


def per_file(text, files):
    """What objdump printed for each of several files, by path: the lines after its name."""
    out, current = {f: [] for f in files}, None
    for line in text.splitlines():
        if line.endswith(":") and line[:-1] in out:
            current = line[:-1]
        elif current:
            out[current].append(line)
    return out


def rebases_reach(path, dyld_lines, fns):
    """The problems of the file's rebases: each must reach a function of its map or the first
    byte of a string (after a NUL or at its section's start)."""
    data, secs, problems = open(path, "rb").read(), sections(path), []
    for line in dyld_lines:
        f = line.split()
        if len(f) < 6 or f[4] != "rebase":
            continue
        target = int(f[5], 16)
        if target in fns:
            continue
        place = next(((a, o) for name, (a, n, o) in secs.items() if name in ("__cstring", "__const") and a <= target < a + n),
                     None)
        if place is None or (target != place[0] and data[place[1] + target - place[0] - 1] != 0):
            problems.append("%s: the rebase at %s reaches 0x%x, neither a function nor a string" % (path, f[2], target))
    return problems


def main():
    vesk, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    checker = CHECKER
    problems, files = [], []
    all_cases = cases(source)
    with tempfile.TemporaryDirectory() as tmp:
        jobs = [(c, t, m) for t in ("macos", "macos-arm64") for m in ("O0", "opt") for c in all_cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for exe, problem in pool.map(lambda j: build(vesk, j[0], j[1], j[2], tmp), jobs):
                if problem:
                    problems.append(problem)
                if exe:
                    files.append(exe)
        binds = set()
        for part in chunks(files, 64):
            for cmd in ([OBJDUMP, "--macho", "--private-headers"],
                        [READOBJ, "--file-headers", "--sections", "--symbols", "--macho-segment", "--macho-dysymtab"]):
                r = run(cmd + part)
                if r.returncode or r.stderr:
                    problems.append("%s: %s" % (" ".join(cmd[:2]), r.stderr.decode(errors="replace")[:2000]))
            r = run([sys.executable, checker] + part)
            if r.returncode:
                problems.append(r.stdout.decode(errors="replace")[:4000])
            r = run([OBJDUMP, "--macho", "--dyld-info"] + part)
            if r.returncode or r.stderr:
                problems.append("--dyld-info: %s" % r.stderr.decode(errors="replace")[:2000])
            problems += binds_of(r.stdout.decode(errors="replace"), binds)
            # Every rebase reaches what its pointer names, by the map's functions and the strings.
            fixups = per_file(r.stdout.decode(errors="replace"), part)
            for f in part:
                problems += rebases_reach(f, fixups[f], read_map(f + ".map"))
            # An executable's export trie holds _main alone, at main's address.
            r = run([OBJDUMP, "--macho", "--exports-trie"] + part)
            tries = per_file(r.stdout.decode(errors="replace"), part)
            for f in part:
                main_at = [a for a, n in read_map(f + ".map").items() if n == "main"]
                want = ["0x%X  _main" % main_at[0]] if main_at else ["?"]
                got = [l for l in tries[f] if l.strip() and l != "Exports trie:"]
                if r.returncode or got != want:
                    problems.append("%s: the export trie holds %s, not %s" % (f, got, want))
        problems += libraries(vesk, tmp, binds)
        problems += shared_runtime(vesk, tmp)
        for name in sorted(binds - ALLOWED):
            problems.append("a bind not on the allow-list: _%s" % name)
        for name in sorted(binds & LINUX_ONLY):
            problems.append("a Linux-only bind: _%s" % name)
        # Two builds of one program are one file.
        hello = os.path.join(source, "examples", "hello.vesk")
        again = [os.path.join(tmp, "again%d" % i, "hello") for i in range(2)]
        for path in again:
            os.makedirs(os.path.dirname(path))
            run([vesk, "--target", "macos-arm64", "build", hello, "-o", path])
        same = [open(p, "rb").read() for p in again]
        sums = [run([sys.executable, checker, p]).stdout.split()[-1] for p in again]
        if same[0] != same[1] or sums[0] != sums[1]:
            problems.append("two builds of hello differ")
        # The same code as Linux, example by example, on both processors.
        differ = os.path.join(source, "tests", "tools", "platform_diff.py")
        bridges = [os.path.join(source, "runtime", "rt", d, "veskrt100.vesk") for d in ("linux", "macos")]

        def same_code(job):
            (name, where, f), (lin, mac) = job
            exes = []
            for t in (lin, mac):
                exe = os.path.join(tmp, "pd-%s-%s" % (name.replace("/", "_"), t))
                r = run([vesk, "--target", t, "build", "--map", f, "-o", exe], cwd=where)
                if r.returncode:
                    return "%s (%s): %s" % (name, t, r.stderr.decode(errors="replace"))
                exes += [exe, exe + ".map"]
            r = run([sys.executable, differ] + exes + bridges)
            return None if r.returncode == 0 else "%s (%s, %s):\n%s" % (name, lin, mac, r.stdout.decode(errors="replace"))

        # The examples, and two fixtures of vector code, whose AArch64 instructions the readers
        # print in two syntaxes.
        pairs = [(c, p) for c in all_cases if c[0].startswith("examples/") or c[0] in SAME_CODE_FIXTURES
                 for p in (("linux", "macos"), ("linux-arm64", "macos-arm64"))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            problems += [p for p in pool.map(same_code, pairs) if p]
    # The bridge exports nothing beyond the bridge's names, each with the Linux one's types.
    sys.path.insert(0, os.path.join(source, "tests", "tools"))
    import bridge_exports
    problems += bridge_exports.missing(os.path.join(source, "runtime", "rt", "linux", "veskrt100.vesk"),
                                       os.path.join(source, "runtime", "rt", "macos", "veskrt100.vesk"))
    for p in problems:
        print(p)
    print("%d files checked" % len(files))
    ok = 0 if problems else 1
    print("macho_files: %d passed, %d failed" % (ok, 1 - ok))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
