#!/usr/bin/env python3
"""vesk build's texts and files: a table of builds, each with the files it starts from, what it
must print and its exit status, and a few checks of the files it writes (the executable, the
symbol map, the TAC dumps, the copied libraries: when they are copied, into an output directory
longer than 1023 bytes, and a copy cut short by the file size limit, which leaves no partial
library); outputs that would land on a source of the program are refused and leave it whole,
a dangling link given as an output stays a link to the file written, and the temporary a
killed build left behind goes at the next build, while one a live writer holds stays; last a
single-file program that calls the kernel through __syscallN and builds strings.

    build_command.py <vesk> <vesk_vm_run>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VESK = os.path.abspath(sys.argv[1])
VM_RUN = os.path.abspath(sys.argv[2])
failures = []


def fail(name, text):
    failures.append("%s: %s" % (name, text))


def run(args, cwd, env=None, preexec=None, vesk=VESK):
    e = dict(os.environ)
    e.pop("VESK_TIMING", None)
    if env:
        e.update(env)
    p = subprocess.run([vesk] + args, cwd=cwd, capture_output=True, env=e, preexec_fn=preexec, timeout=120)
    return p.stdout.decode(), p.stderr.decode(), p.returncode


def summary(source, output, size):
    return r"%s -> %s \(linux, %d bytes, \d+ ms\)\n" % (re.escape(source), re.escape(output), size)


# Programs the cases build. "strings" needs the runtime's allocator, so it is compiled twice.
SOURCES = {
    "plain.vesk": "fn main() -> i32 { return 3; }\n",
    "out.vesk": (
        "@link(\"veskrt100\");\nextern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;\n"
        "pub fn put(s: string) { __veskrt_write(1, &s[0], s.len); }\n"),
    "strings.vesk": (
        "@vesk { @println(\"said at compile time\"); }\n"
        "component Cell { prop n: i64; view { } }\n"
        "component Grid { var rows: []i64; view { for (r in rows) { Cell { key: 7; n: r; } } } }\n"
        "import out from \"out\";\n"
        "fn main() -> i32 { let n = 7; out.put(\"n is {n}\\n\"); return 5; }\n"),
    "t0.vesk": (
        "@profile(t0);\n"
        "@vesk { @println(\"said at compile time\"); }\n"
        "component Cell { prop n: i64; view { } }\n"
        "component Grid { var rows: []i64; view { for (r in rows) { Cell { key: 7; n: r; } } } }\n"
        "fn main() -> i32 { return 0; }\n"),
    "broken.vesk": (
        "@vesk { @println(\"said at compile time\"); }\n"
        "fn main() -> i32 { return missing; }\n"),
    "nomain.vesk": "fn helper() -> i32 { return 1; }\n",
}
WARNING = ("strings.vesk:3:72: warning: 'key:' does not depend on the loop variable: every item gets the same key"
           " | component Grid { var rows: []i64; view { for (r in rows) { Cell { key: 7; n: r; } } } }\n")
T0_WARNING = WARNING.replace("strings.vesk:3:", "t0.vesk:4:")

# (name, arguments, expected stdout (a regex), expected stderr (exact, or a regex when it starts
# with "re:"), exit status, files that must exist afterwards, files that must not)
CASES = [
    ("no output", ["build", "plain.vesk"], "", "error: -o <output> required\n", 2, [], []),
    ("a t1 program compiled twice shows its output and warnings once",
     ["build", "strings.vesk", "-o", "s"], "said at compile time\n" + summary("strings.vesk", "s", 0).replace("0 bytes", r"\d+ bytes"),
     WARNING, 0, ["s"], []),
    ("t0 prints the first pass and refuses", ["build", "t0.vesk", "-o", "t"], "said at compile time\n",
     T0_WARNING + "error: t0 code cannot allocate implicitly (string concatenation, interpolation, components); "
     "allocate explicitly\n", 1, [], ["t"]),
    ("a first pass with an error", ["build", "broken.vesk", "-o", "b"], "said at compile time\n",
     "re:broken.vesk:2:27: error: .*missing.*\nerror: compilation failed\n", 1, [], ["b"]),
    ("no main", ["build", "nomain.vesk", "-o", "n"], "",
     "error: binary emission failed (no main function?). Minimum requirement for binary:\nfn main() {}\n", 1, [], ["n"]),
    ("a dump that cannot be written does not stop the build",
     ["build", "plain.vesk", "--tac-linked", "nodir/l.tac", "-o", "p"], summary("plain.vesk", "p", 0).replace("0 bytes", r"\d+ bytes"),
     "error: cannot open 'nodir/l.tac' for writing\n", 0, ["p"], []),
    ("an output that cannot be written", ["build", "plain.vesk", "-o", "nodir/p"], "",
     "error: cannot write 'nodir/p'\n", 1, [], ["nodir"]),
    ("a runtime file that does not exist", ["--runtime", "nowhere.vesk", "build", "strings.vesk", "-o", "s2"],
     "said at compile time\n", WARNING + "error: --runtime: cannot read 'nowhere.vesk' (static, shared or a runtime .vesk file)\n",
     1, [], ["s2"]),
    ("a library of t2 code", ["--dll", "build", "plain.vesk", "-o", "w"], "",
     "plain.vesk: error: a t2 module cannot be built as a DLL (--dll): t2 cannot compile to a DLL; declare @profile(t1) "
     "(or t0) for a library\n", 1, [], ["w"]),
    ("a symbol map of an object", ["--svo", "--map", "build", "plain.vesk", "-o", "w.o"], "",
     "error: --map is for an executable or a --dll; an object's own symbol table names its functions\n", 1, [], ["w.o"]),
    ("a symbol map that cannot be written fails after the executable",
     ["--map=nodir/m.map", "build", "plain.vesk", "-o", "pm"], "", "error: cannot write 'nodir/m.map'\n", 1, ["pm"], ["nodir"]),
    ("notices that cannot be written", ["--notices", "nodir/n.txt", "build", "plain.vesk", "-o", "p3"], "",
     "error: cannot write the notices to 'nodir/n.txt'\n", 1, [], ["p3"]),
]


def table(work):
    for name, args, out, err, rc, made, absent in CASES:
        got_out, got_err, got_rc = run(args, work)
        if not re.fullmatch(out, got_out):
            fail(name, "stdout %r, expected %r" % (got_out, out))
        if err.startswith("re:"):
            if not re.fullmatch(err[3:], got_err):
                fail(name, "stderr %r, expected %r" % (got_err, err[3:]))
        elif got_err != err:
            fail(name, "stderr %r, expected %r" % (got_err, err))
        if got_rc != rc:
            fail(name, "status %d, expected %d" % (got_rc, rc))
        for f in made:
            if not os.path.isfile(os.path.join(work, f)):
                fail(name, "%s was not written" % f)
        for f in absent:
            if os.path.exists(os.path.join(work, f)):
                fail(name, "%s was written" % f)
        # A failed write leaves nothing behind: no temporary file either.
        left = [f for f in os.listdir(work) if f.startswith(".vesk-")]
        if left:
            fail(name, "left %s behind" % left)


def summary_and_run(work):
    out, err, rc = run(["build", "strings.vesk", "-o", "s"], work)
    m = re.search(r"\(linux, (\d+) bytes", out)
    if not m or int(m.group(1)) != os.path.getsize(os.path.join(work, "s")):
        fail("summary", "the size it names is not the file's: %r" % out)
    if not os.access(os.path.join(work, "s"), os.X_OK):
        fail("summary", "the executable may not be run")
    p = subprocess.run([os.path.join(work, "s")], capture_output=True)
    if (p.stdout, p.returncode) != (b"n is 7\n", 5):
        fail("summary", "the program printed %r and ended with %d" % (p.stdout, p.returncode))


def timing(work):
    out, err, rc = run(["build", "strings.vesk", "-o", "s"], work, env={"VESK_TIMING": "1"})
    marks = re.findall(r"^\[timing\] (compile \(first pass\)|compile \(second pass\)|link runtime|dce|emit executable) +\d+ ms$",
                       err, re.M)
    want = ["compile (first pass)", "compile (second pass)", "link runtime", "dce", "emit executable"]
    if marks != want:
        fail("timing", "marks %r, expected %r" % (marks, want))
    out, err, rc = run(["build", "plain.vesk", "-o", "p"], work, env={"VESK_TIMING": "1"})
    marks = re.findall(r"^\[timing\] (compile \(\w+ pass\)|link runtime|dce|emit executable) ", err, re.M)
    if marks != ["compile (first pass)", "link runtime", "dce", "emit executable"]:
        fail("timing", "a program compiled once marks %r" % marks)


def dumps(work):
    out, err, rc = run(["build", "strings.vesk", "--tac-linked", "l.tac", "--tac-out", "o.tac", "-o", "s"], work)
    if rc != 0:
        fail("dumps", "the build failed: %s" % err)
        return
    for f in ("l.tac", "o.tac"):
        text = open(os.path.join(work, f), "rb").read()
        if not text.startswith(b"tac-full 1\n"):
            fail("dumps", "%s is no lossless dump" % f)
    # Each dump reads back and runs in the VM to the program's status; the linked one still
    # holds the runtime's functions that the other lost to dead-code elimination.
    for f in ("l.tac", "o.tac"):
        p = subprocess.run([VM_RUN, "--native", f], cwd=work, capture_output=True)
        if p.returncode != 5 or p.stdout != b"n is 7\n":
            fail("dumps", "%s ran to %d with %r %r" % (f, p.returncode, p.stdout, p.stderr))
    if os.path.getsize(os.path.join(work, "l.tac")) <= os.path.getsize(os.path.join(work, "o.tac")):
        fail("dumps", "the linked module is not larger than the one after dead-code elimination")


def symbol_map(work):
    for args, path in ((["--map"], "s.map"), (["--map=elsewhere.txt"], "elsewhere.txt")):
        out, err, rc = run(args + ["build", "strings.vesk", "-o", "s.exe"], work)
        if rc != 0 or not os.path.isfile(os.path.join(work, path)):
            fail("map", "%s did not write %s: %s" % (args, path, err))
            continue
        lines = open(os.path.join(work, path)).read().splitlines()
        if lines[:2] != ["# vesk symbol map: s.exe, linux", "# address          size      function"]:
            fail("map", "header %r" % lines[:2])
        exe = open(os.path.join(work, "s.exe"), "rb").read()
        names = []
        for line in lines[2:]:
            m = re.fullmatch(r"([0-9a-f]{16}) +(\d+)  (\S.*)", line)
            if not m:
                fail("map", "line %r" % line)
                continue
            address, name = int(m.group(1), 16), m.group(3)
            names.append(name)
            # Every function begins with push rbp; mov rbp, rsp.
            at = address - 0x400000
            if exe[at:at + 4] != b"\x55\x48\x89\xe5":
                fail("map", "%s at 0x%x begins with %s" % (name, address, exe[at:at + 4].hex()))
        if "main" not in names or "rt_string_build" not in names:
            fail("map", "main or rt_string_build is missing: %r" % names)
    # Only functions with code, in the order of their code: a function dead-code elimination
    # removed and the imports are not listed; the header names the whole output path.
    with open(os.path.join(work, "mapped.vesk"), "w") as f:
        f.write("import out from \"out\";\nfn unused(x: i64) -> i64 { return x * 3; }\n"
                "fn used(x: i64) -> i64 { return x + 1; }\nfn main() -> i32 { out.put(\"{used(4)}\\n\"); return 0; }\n")
    os.makedirs(os.path.join(work, "mapdir"), exist_ok=True)
    out, err, rc = run(["--map", "build", "mapped.vesk", "--tac-out", "mapped.tac", "-o", "mapdir/m.exe"], work)
    if rc != 0:
        fail("map", "mapped.vesk did not build: %s" % err)
        return
    lines = open(os.path.join(work, "mapdir", "m.map")).read().splitlines()
    if lines[0] != "# vesk symbol map: mapdir/m.exe, linux":
        fail("map", "header %r" % lines[0])
    entries = [re.fullmatch(r"([0-9a-f]{16}) +(\d+)  (\S.*)", l) for l in lines[2:]]
    addresses = [int(e.group(1), 16) for e in entries if e]
    names = [e.group(3) for e in entries if e]
    if addresses != sorted(set(addresses)) or any(int(e.group(2)) == 0 for e in entries if e):
        fail("map", "the functions are not listed once each in the order of their code, each with a size")
    dump = open(os.path.join(work, "mapped.tac")).read()
    imports = set(re.findall(r'^fn \d+ "([^"]+)"[^\n]*\n(?:  [^\n]*\n)*?  link_lib "[^"]+"', dump, re.M))
    if "unused" in names or "used" not in names or not imports or imports & set(names):
        fail("map", "lists %r; imports %r" % (names, sorted(imports & set(names))))


def write_limit(work):
    # A file size limit below the executable's: the write fails, and nothing is left.
    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    out, err, rc = run(["build", "strings.vesk", "-o", "big"], work, preexec=limit)
    if (err.endswith("error: cannot write 'big'\n"), rc) != (True, 1):
        fail("file size limit", "status %d, %r" % (rc, err))
    left = [f for f in os.listdir(work) if f == "big" or f.startswith(".vesk-")]
    if left:
        fail("file size limit", "left %s behind" % left)
    # An executable already there stays whole.
    shutil.copy(os.path.join(work, "s"), os.path.join(work, "big"))
    before = open(os.path.join(work, "big"), "rb").read()
    run(["build", "strings.vesk", "-o", "big"], work, preexec=limit)
    if open(os.path.join(work, "big"), "rb").read() != before:
        fail("file size limit", "the executable that was there was changed")


def notices(work):
    out, err, rc = run(["--notices", "n.txt", "build", "plain.vesk", "-o", "p"], work)
    if rc != 0 or not os.path.isfile(os.path.join(work, "n.txt")):
        fail("notices", "not written: %s" % err)
    elif os.path.getsize(os.path.join(work, "n.txt")) != 0:
        fail("notices", "a program without notices gets a file with text")


def runtime_and_copies(work):
    # A home of its own: the compiler copied, the runtime sources beside it.
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "rt"))
    vesk = os.path.join(home, "vesk")
    shutil.copy(VESK, vesk)
    src_rt = os.path.join(os.path.dirname(VESK), "rt")
    out, err, rc = run(["build", "strings.vesk", "-o", "s"], work, vesk=vesk)
    want = ("said at compile time\n", WARNING + "error: cannot find the runtime source rt/linux/veskrt100.vesk next to vesk "
            "(incomplete installation?); build with --runtime shared, or --runtime <file.vesk>\n", 1)
    if (out, err, rc) != want:
        fail("runtime", "without the runtime sources: %r" % ((out, err, rc),))
    shutil.rmtree(os.path.join(home, "rt"))
    shutil.copytree(src_rt, os.path.join(home, "rt"))
    prog = os.path.join(work, "gpu.vesk")
    with open(prog, "w") as f:
        f.write("@link(\"veskrt100\");\nextern fn __veskrt_pid() -> i64;\n"
                "@link(\"gpu100\");\nextern fn gpu_frame() -> i64;\n"
                "fn main() -> i32 { return (__veskrt_pid() + gpu_frame()) as i32; }\n")
    os.makedirs(os.path.join(work, "out"))
    # No lib/linux directory under the home: nothing is copied.
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    if rc != 0 or "  + " in out:
        fail("copies", "without a linux directory: %r %r" % (out, err))
    lib = os.path.join(home, "lib", "linux")
    os.makedirs(lib)
    # A lib/linux directory without the runtime bridge or the embeddable library: nothing either.
    with open(os.path.join(lib, "libgpu100.so"), "wb") as f:
        f.write(b"gpu")
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    if rc != 0 or "  + " in out:
        fail("copies", "without libveskrt100.so or libveskvm100.so: %r %r" % (out, err))
    # The embeddable library alone also marks the directory as the libraries'.
    with open(os.path.join(lib, "libveskvm100.so"), "wb") as f:
        f.write(b"vm")
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    if rc != 0 or re.findall(r"^  \+ (.*)$", out, re.M) != ["out/libgpu100.so"]:
        fail("copies", "with libveskvm100.so alone: %r %r" % (out, err))
    os.remove(os.path.join(lib, "libveskvm100.so"))
    os.remove(os.path.join(work, "out", "libgpu100.so"))
    for name in ("libveskrt100.so", "libgpu100.so", "libmirra100.so", "libgl100.so"):
        with open(os.path.join(lib, name), "wb") as f:
            f.write(name.encode() * 1000)
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    copied = re.findall(r"^  \+ (.*)$", out, re.M)
    if sorted(copied) != sorted("out/" + n for n in ("libveskrt100.so", "libgpu100.so", "libmirra100.so", "libgl100.so")):
        fail("copies", "copied %r" % copied)
    for name in ("libveskrt100.so", "libgpu100.so", "libmirra100.so", "libgl100.so"):
        if open(os.path.join(work, "out", name), "rb").read() != open(os.path.join(lib, name), "rb").read():
            fail("copies", "%s is not the home's" % name)
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    if "  + " in out:
        fail("copies", "a second build copied again: %r" % out)
    long_directory_copies(work, vesk, lib)
    failed_copies(work, vesk, lib)
    # The imports name the libraries the program links, the runtime bridge among them.
    dyn = subprocess.run(["readelf", "-d", "-W", os.path.join(work, "out", "g")], capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dyn)
    if needed != ["libveskrt100.so", "libgpu100.so", "libc.so.6"]:
        fail("copies", "the executable needs %r" % needed)


def long_directory_copies(work, vesk, lib):
    """An output directory longer than 1023 bytes gets the copies, not the working directory."""
    deep = os.path.join(work, *(["d" * 200] * 6))
    os.makedirs(deep)
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", os.path.join(deep, "g")], work, vesk=vesk)
    copied = sorted(os.path.basename(p) for p in re.findall(r"^  \+ (.*)$", out, re.M))
    if rc != 0 or copied != ["libgl100.so", "libgpu100.so", "libmirra100.so", "libveskrt100.so"]:
        fail("long directory", "copied %r: %r" % (copied, err))
    for name in ("libveskrt100.so", "libgpu100.so", "libmirra100.so", "libgl100.so"):
        if not os.path.isfile(os.path.join(deep, name)):
            fail("long directory", "%s is not beside the executable" % name)
        if os.path.exists(os.path.join(work, name)):
            fail("long directory", "%s was copied into the working directory" % name)


def failed_copies(work, vesk, lib):
    """A library the file size limit cuts short: a warning, the library that was there stays
    whole, nothing partial or temporary is left, and the build still succeeds."""
    big = os.path.join(lib, "libgpu100.so")
    with open(big, "wb") as f:
        f.write(b"\x7fELF" + b"g" * (256 << 10))
    dest = os.path.join(work, "out", "libgpu100.so")
    before = open(dest, "rb").read()

    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, preexec=limit, vesk=vesk)
    if rc != 0 or "warning: could not copy libgpu100.so next to out/g (in use?)\n" not in err or "  + out/libgpu100.so" in out:
        fail("failed copy", "status %d, %r %r" % (rc, out, err))
    if open(dest, "rb").read() != before:
        fail("failed copy", "the library that was there was changed")
    left = [f for f in os.listdir(os.path.join(work, "out")) if f.startswith(".vesk-")]
    if left:
        fail("failed copy", "left %s behind" % left)
    # Where no library was, none is left half written.
    os.remove(dest)
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, preexec=limit, vesk=vesk)
    if rc != 0 or os.path.exists(dest) or [f for f in os.listdir(os.path.join(work, "out")) if f.startswith(".vesk-")]:
        fail("failed copy", "a partial library or temporary file was left: %r" % os.listdir(os.path.join(work, "out")))
    # Without the limit it is copied whole.
    out, err, rc = run(["--runtime", "shared", "build", "gpu.vesk", "-o", "out/g"], work, vesk=vesk)
    if rc != 0 or open(dest, "rb").read() != open(big, "rb").read():
        fail("failed copy", "the copy without a limit is not the library: %r" % err)


# A single-file program that calls the kernel itself and builds strings, so that it is compiled
# twice: the second pass keeps the platform's declarations of __syscallN. __syscall6's sixth
# argument arrives in r9 (an offset that is no whole page makes mmap refuse with EINVAL).
SYSCALLS = (
    "fn main() -> i32 {\n    let n = 7;\n    let s = \"n is {n}\\n\";\n    __syscall3(1, 1, &s[0] as i64, s.len);\n"
    "    let good = __syscall6(9, 0, 4096, 3, 34, -1, 0);\n    let bad = __syscall6(9, 0, 4096, 3, 34, -1, 1);\n"
    "    let t = \"mmap {good > 0} {bad}\\n\";\n    __syscall3(1, 1, &t[0] as i64, t.len);\n    return 3;\n}\n")


def syscalls(work):
    with open(os.path.join(work, "calls.vesk"), "w") as f:
        f.write(SYSCALLS)
    for mode in ([], ["-O0"]):
        out, err, rc = run(mode + ["build", "calls.vesk", "-o", "calls"], work, env={"VESK_TIMING": "1"})
        if rc != 0 or "compile (second pass)" not in err:
            fail("syscalls %s" % mode, "status %d, %r" % (rc, err[-400:]))
            continue
        p = subprocess.run([os.path.join(work, "calls")], capture_output=True)
        if (p.stdout, p.stderr, p.returncode) != (b"n is 7\nmmap true -22\n", b"", 3):
            fail("syscalls %s" % mode, "printed %r %r, status %d" % (p.stdout, p.stderr, p.returncode))


def sources_spared(work):
    """An output path that is, or links to, a source of the program (its root, a module it
    imports, the runtime linked into it) is refused before anything is written, and every
    source keeps its bytes."""
    d = os.path.join(work, "spared")
    os.mkdir(d)
    with open(os.path.join(os.path.dirname(VESK), "rt", "linux", "veskrt100.vesk")) as f:
        runtime = f.read()
    texts = {"root.vesk": 'import helper from "./helper";\nfn main() -> i32 { return helper.three(); }\n',
             "helper.vesk": "pub fn three() -> i32 { return 3; }\n",
             "talk.vesk": ('@link("veskrt100");\nextern fn __veskrt_pid() -> i64;\n'
                           "fn main() -> i32 { return __veskrt_pid() as i32; }\n"),
             "rt.vesk": runtime}
    for name, text in texts.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    os.symlink("helper.vesk", os.path.join(d, "to_helper"))
    os.symlink("rt.vesk", os.path.join(d, "to_rt"))
    said = "error: %s '%s' would write over '%s', a source file of the program; choose another path\n"
    cases = [
        (["build", "root.vesk", "-o", "root.vesk"], said % ("-o", "root.vesk", "root.vesk")),
        (["build", "root.vesk", "-o", "./root.vesk"], said % ("-o", "./root.vesk", "root.vesk")),
        (["build", "root.vesk", "-o", "helper.vesk"], said % ("-o", "helper.vesk", "helper.vesk")),
        (["build", "root.vesk", "-o", "to_helper"], said % ("-o", "to_helper", "helper.vesk")),
        (["--map=helper.vesk", "build", "root.vesk", "-o", "r"], said % ("--map", "helper.vesk", "helper.vesk")),
        (["--notices", "to_helper", "build", "root.vesk", "-o", "r"], said % ("--notices", "to_helper", "helper.vesk")),
        (["build", "root.vesk", "-o", "r", "--tac-out", "root.vesk"], said % ("--tac-out", "root.vesk", "root.vesk")),
        (["--notices", "root.vesk", "build", "root.vesk", "-o", "helper.vesk"],
         said % ("-o", "helper.vesk", "helper.vesk") + said % ("--notices", "root.vesk", "root.vesk")),
        (["--runtime", "rt.vesk", "build", "talk.vesk", "-o", "rt.vesk"], said % ("-o", "rt.vesk", "rt.vesk")),
        (["--runtime", "rt.vesk", "--notices", "to_rt", "build", "talk.vesk", "-o", "t"],
         said % ("--notices", "to_rt", "rt.vesk")),
    ]
    for args, err in cases:
        name = "an output over a source: " + " ".join(args)
        got_out, got_err, rc = run(args, d)
        if (got_out, got_err, rc) != ("", err, 1):
            fail(name, "printed %r %r, status %d" % (got_out, got_err, rc))
        for source, text in texts.items():
            with open(os.path.join(d, source), "rb") as f:
                if f.read() != text.encode():
                    fail(name, "%s was changed" % source)
            with open(os.path.join(d, source), "w") as f:
                f.write(text)
        left = sorted(set(os.listdir(d)) - set(texts) - {"to_helper", "to_rt"})
        if left:
            fail(name, "wrote %s" % left)


def links_stay_links(work):
    """A dangling link given as an output, for the executable or the map, stays a link to the
    file the build writes."""
    d = os.path.join(work, "links")
    os.makedirs(os.path.join(d, "bin"))
    shutil.copy(os.path.join(work, "plain.vesk"), d)
    os.symlink("bin/exe", os.path.join(d, "out"))
    os.symlink("bin/exe.map", os.path.join(d, "map"))
    out, err, rc = run(["--map=map", "build", "plain.vesk", "-o", "out"], d)
    if rc != 0:
        fail("dangling links", "status %d, %r" % (rc, err))
        return
    for link, target in (("out", "bin/exe"), ("map", "bin/exe.map")):
        if not os.path.islink(os.path.join(d, link)) or os.readlink(os.path.join(d, link)) != target:
            fail("dangling links", "%s is no longer a link to %s" % (link, target))
            return
    p = subprocess.run([os.path.join(d, "bin", "exe")], capture_output=True)
    if p.returncode != 3:
        fail("dangling links", "the executable behind the link ends with %d" % p.returncode)
    with open(os.path.join(d, "bin", "exe.map")) as f:
        if not f.read().startswith("# vesk symbol map: "):
            fail("dangling links", "the map behind the link is no symbol map")


def hold_temp(path, then_die):
    """A process that made the temporary at path and holds its lock, as a writer does; killed,
    it leaves the file as a killed build does."""
    code = ("import fcntl, os, sys, time\n"
            "fd = os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX)\nprint('holding', flush=True)\ntime.sleep(600)\n")
    p = subprocess.Popen([sys.executable, "-c", code, path], stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    if then_die:
        p.kill()
        p.wait()
    return p


def stale_temporaries(work):
    """What a writer killed before it finished left (a temporary of the writers' own naming
    whose lock nobody holds) goes at the next build into that directory; a live writer's
    temporary, names of another form, a directory and a link of that form stay. A build really
    killed while writing leaves its temporary; the next one removes it, and builds side by side
    in one directory, or beside a slow one, leave each other's temporaries alone."""
    d = os.path.join(work, "stale")
    os.mkdir(d)
    shutil.copy(os.path.join(work, "plain.vesk"), d)
    hold_temp(os.path.join(d, ".vesk-Dead01"), True)
    live = hold_temp(os.path.join(d, ".vesk-Live01"), False)
    try:
        for other in (".vesk-short", ".vesk-toolong1", ".vesk-Dead0!"):
            open(os.path.join(d, other), "w").close()
        os.mkdir(os.path.join(d, ".vesk-Dir012"))
        os.symlink(".vesk-Live01", os.path.join(d, ".vesk-Link01"))
        out, err, rc = run(["build", "plain.vesk", "-o", "p"], d)
        left = sorted(f for f in os.listdir(d) if f.startswith(".vesk-"))
        want = [".vesk-Dead0!", ".vesk-Dir012", ".vesk-Link01", ".vesk-Live01", ".vesk-short", ".vesk-toolong1"]
        if rc != 0 or left != want:
            fail("stale temporaries", "status %d, left %s" % (rc, left))
    finally:
        live.kill()
        live.wait()
    # Builds side by side into one directory never take each other's temporaries for stale.
    for round_ in range(4):
        builds = [subprocess.Popen([VESK, "--map", "build", "plain.vesk", "-o", "side%d" % i], cwd=d,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for i in range(8)]
        said = [(p.wait(timeout=120), p.stderr.read()) for p in builds]
        if any(rc != 0 for rc, _ in said):
            fail("builds side by side", "round %d: %s" % (round_, [e for rc, e in said if rc != 0][:2]))
            break
    if not shutil.which("strace"):
        if os.environ.get("VESK_CI"):
            fail("a killed build", "strace is missing, though VESK_CI is set")
        else:
            print("skipped the killed builds: strace not installed")
        return
    # A build held at its temporary's fsync, then killed; and one held there for a second while
    # another build writes into the same directory.
    k = os.path.join(work, "killed")
    os.mkdir(k)
    shutil.copy(os.path.join(work, "plain.vesk"), k)

    # A sanitizer build's leak check cannot run under a tracer, and would end it with an abort.
    traced_env = dict(os.environ)
    traced_env["ASAN_OPTIONS"] = traced_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    def slowed(output, micros):
        return subprocess.Popen(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fsync", "-e",
                                 "inject=fsync:delay_enter=%d" % micros, VESK, "build", "plain.vesk", "-o", output],
                                cwd=k, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                env=traced_env)

    def temps():
        for _ in range(1000):
            found = [f for f in os.listdir(k) if f.startswith(".vesk-")]
            if found:
                return found
            time.sleep(0.01)
        return []

    p = slowed("gone", 60000000)
    held = temps()
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    if len(held) != 1 or os.path.exists(os.path.join(k, "gone")):
        fail("a killed build", "left %s, its output %s" % (held, os.path.exists(os.path.join(k, "gone"))))
    out, err, rc = run(["build", "plain.vesk", "-o", "next"], k)
    left = [f for f in os.listdir(k) if f.startswith(".vesk-")]
    if rc != 0 or left:
        fail("a killed build", "the next build: status %d, left %s" % (rc, left))
    p = slowed("slow", 2000000)
    held = temps()
    out, err, rc = run(["build", "plain.vesk", "-o", "quick"], k)
    still = [f for f in os.listdir(k) if f.startswith(".vesk-")]
    if rc != 0 or not held or still != held or p.wait(timeout=120) != 0 or not os.path.exists(os.path.join(k, "slow")):
        fail("a build beside a slow one", "status %d; the slow one's %s, then %s; it ended with %s" %
             (rc, held, still, p.returncode))


def main():
    work = tempfile.mkdtemp(prefix="vesk-build-")
    try:
        for name, text in SOURCES.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        table(work)
        summary_and_run(work)
        timing(work)
        dumps(work)
        symbol_map(work)
        write_limit(work)
        notices(work)
        sources_spared(work)
        links_stay_links(work)
        stale_temporaries(work)
        runtime_and_copies(work)
        syscalls(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("build command: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
