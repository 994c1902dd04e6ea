#!/usr/bin/env python3
"""Libraries and objects that vesk build writes for Linux, in use:

- shared objects (--dll): judged by tests/tools/elf_check.py, readelf and llvm-readobj; opened by
  a C host with dlopen beside a C twin of each library (the outputs must match), two at once,
  closed and opened again; linked with -l<name>; called from a Vesk program through @link,
  natively and under vesk run;
- relocatable objects (--svo): judged the same way and by llvm-objdump; linked with a C main by
  gcc as PIE and without, and by ld.lld, with nothing on the linker's stderr, against a C twin;
- both again for linux-arm64 (when the cross compiler and qemu-aarch64 are here): the libraries
  and the object built with --target linux-arm64, their C hosts and twins built by
  aarch64-linux-gnu-gcc and run under qemu-aarch64;
- interface files: written beside a @library root's output by --dll and --svo and by neither
  without @library, the multi-module fixture against its golden text, a failed write;
- vesk lib check: pairs of texts through the command, plain and --diag json, bytes that are no
  interface text refused at their first fault, and a library rebuilt after each kind of source
  change.

    libraries.py <vesk> <source root>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import elf_check  # noqa: E402

VESK = os.path.abspath(sys.argv[1])
ROOT = os.path.abspath(sys.argv[2])
failures = []
WAITING = "not supported by this back end yet"


def fail(name, text):
    failures.append("%s: %s" % (name, text))


def run(cmd, cwd, env=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, env=full)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def build(name, work, src, *args):
    """vesk build; the process on success, None after a failure is recorded."""
    p = run([VESK, "build", src] + list(args), work)
    if p.returncode != 0:
        fail(name, "vesk build %s %s: %s" % (src, " ".join(args), p.stderr.strip()))
        return None
    return p


def cc(name, work, args):
    """A C compile or link; true when it ran with nothing on stderr (no warning of any kind)."""
    p = run(["gcc"] + args, work)
    if p.returncode != 0 or p.stderr:
        fail(name, "gcc %s: %s" % (" ".join(args), p.stderr.strip()))
        return False
    return True


def output_of(name, work, cmd, expected, env=None):
    p = run(cmd, work, env)
    if p.returncode != 0 or p.stdout != expected:
        fail(name, "%s ended with %d, printed %r, expected %r; stderr %r" % (" ".join(cmd), p.returncode, p.stdout,
                                                                             expected, p.stderr[:300]))
    return p.stdout


def readers_quiet(name, path, readelf, readobj, objdump=None):
    cmds = [["readelf"] + readelf.split() + [path], ["llvm-readobj"] + readobj.split() + [path]]
    if objdump:
        cmds.append(["llvm-objdump"] + objdump.split() + [path])
    for cmd in cmds:
        p = run(cmd, os.path.dirname(path))
        if p.returncode != 0 or p.stderr or re.search(r"warning|error", p.stdout, re.I):
            fail(name, "%s complains: %s" % (cmd[0], (p.stderr or p.stdout)[:400]))


# ---- Shared objects ----

KIT = """@profile(t1);
@library("kit1");

var counter: i64 = start_value();
var table: [4]i64 = [10, 20, 30, 40];

fn start_value() -> i64 { return 41; }

pub struct Pair { a: i64, b: i64 }

@export
fn kit_add(a: i64, b: i64) -> i64 { return a + b; }
@export
fn kit_counter() -> i64 { counter = counter + 1; return counter; }
@export
fn kit_sum(p: *const u8, n: i64) -> i64 {
    var s: i64 = 0;
    var i: i64 = 0;
    while (i < n) { s = s + p[i]; i = i + 1; }
    return s;
}
@export
fn kit_apply(cb: extern fn(i64) -> i64, x: i64) -> i64 { return cb(x) + table[2]; }
"""

KIT_API = "veskapi 1\nlibrary kit1\nabi 1\nstruct kit.Pair { a: i64; b: i64 }\n"

KIT_TWIN = """#include <stdint.h>
static int64_t counter = 41;
static const int64_t table[4] = {10, 20, 30, 40};
int64_t kit_add(int64_t a, int64_t b) { return a + b; }
int64_t kit_counter(void) { return ++counter; }
int64_t kit_sum(const uint8_t *p, int64_t n) { int64_t s = 0; for (int64_t i = 0; i < n; i++) s += p[i]; return s; }
int64_t kit_apply(int64_t (*cb)(int64_t), int64_t x) { return cb(x) + table[2]; }
"""

# A library without @library that prints through the runtime linked into it.
TWO = """@profile(t1);
import io from "io";

@export
fn two_hello(n: i64) -> i64 { io.println("hello from two {n}"); return n + 1; }
"""

TWO_TWIN = """#include <stdint.h>
#include <stdio.h>
int64_t two_hello(int64_t n) { printf("hello from two %lld\\n", (long long)n); fflush(stdout); return n + 1; }
"""

FLOAT_KIT = """@profile(t1);
@export
fn kit_scale(x: f64, k: f32) -> f64 { return x * 2.5 + k; }
"""

HOST = r"""#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
static int64_t square(int64_t x) { return x * x; }
static void *open_lib(const char *path) {
    void *lib = dlopen(path, RTLD_NOW);
    if (!lib) printf("dlopen: %s\n", dlerror());
    return lib;
}
int main(int argc, char **argv) {
    for (int round = 0; round < 2; round++) {
        void *kit = open_lib(argv[1]), *two = open_lib(argv[2]);
        if (!kit || !two) return 1;
        int64_t (*add)(int64_t, int64_t) = dlsym(kit, "kit_add");
        int64_t (*counter)(void) = dlsym(kit, "kit_counter");
        int64_t (*sum)(const uint8_t *, int64_t) = dlsym(kit, "kit_sum");
        int64_t (*apply)(int64_t (*)(int64_t), int64_t) = dlsym(kit, "kit_apply");
        int64_t (*hello)(int64_t) = dlsym(two, "two_hello");
        if (!add || !counter || !sum || !apply || !hello) return 2;
        static const uint8_t bytes[] = {1, 2, 3, 250, 0, 7};
        printf("round %d: add %lld %lld\n", round, (long long)add(40, 2), (long long)add(-5, 3));
        int64_t c1 = counter(), c2 = counter();
        printf("counter %lld %lld\n", (long long)c1, (long long)c2);
        printf("sum %lld %lld\n", (long long)sum(bytes, 6), (long long)sum(bytes, 0));
        printf("apply %lld\n", (long long)apply(square, 6));
        fflush(stdout);
        int64_t h = hello(round + 4);
        printf("hello gave %lld\n", (long long)h);
        if (dlclose(two) || dlclose(kit)) return 3;
    }
    return 0;
}
"""

HOST_OUT = "".join("round %d: add 42 -2\ncounter 42 43\nsum 263 0\napply 66\nhello from two %d\nhello gave %d\n" %
                   (r, r + 4, r + 5) for r in range(2))

HOST_L = r"""#include <stdint.h>
#include <stdio.h>
int64_t kit_add(int64_t, int64_t);
int64_t kit_counter(void);
int main(void) { printf("%lld %lld\n", (long long)kit_add(1, 2), (long long)kit_counter()); return 0; }
"""

FLOAT_HOST = r"""#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
    void *lib = dlopen(argv[1], RTLD_NOW);
    double (*scale)(double, float) = lib ? dlsym(lib, "kit_scale") : 0;
    if (!scale) return 1;
    printf("%.17g %.17g\n", scale(1.5, 0.25f), scale(-2.0, 1.0f));
    return 0;
}
"""

# A Vesk program that binds the library's exports by name, natively and in the VM.
USER = """@profile(t0);
@link("libkit.so");
extern("kit_add") fn kit_add(a: i64, b: i64) -> i64;
extern("kit_counter") fn kit_counter() -> i64;
extern("kit_sum") fn kit_sum(p: *const u8, n: i64) -> i64;
@link("libc.so.6");
extern("printf") fn c_printf(format: *const u8, ...) -> i32;
extern("fflush") fn c_fflush(stream: *u8) -> i32;

fn main() -> i32 {
    c_printf("add %lld\\n", kit_add(40, 2));
    let a = kit_counter();
    c_printf("counter %lld %lld\\n", a, kit_counter());
    let s = "abc";
    c_printf("sum %lld\\n", kit_sum(&s[0], s.len as i64));
    c_fflush(null);
    return 0;
}
"""

READELF_SO = "-W -h -l -S -d --dyn-syms -r -V"
READOBJ_SO = "--file-headers --sections --dyn-syms --dynamic-table --relocs"


def shared(work):
    name = "shared"
    write(os.path.join(work, "kit.vesk"), KIT)
    write(os.path.join(work, "two.vesk"), TWO)
    if not build(name, work, "kit.vesk", "--dll", "-o", "libkit.so") or \
            not build(name, work, "two.vesk", "--dll", "-o", "libtwo.so"):
        return
    for lib, exports in (("libkit.so", ["kit_add", "kit_counter", "kit_sum", "kit_apply"]), ("libtwo.so", ["two_hello"])):
        path = os.path.join(work, lib)
        for problem in elf_check.check_shared(path, exports=exports, soname=lib):
            fail(lib, problem)
        readers_quiet(lib, path, READELF_SO, READOBJ_SO)
        # The runtime linked in imports from libc, each at its version (elf_files.py holds
        # them to gcc's); the libraries define no versions of their own.
        versions = run(["readelf", "-V", path], work).stdout
        if "File: libc.so.6" not in versions or ".gnu.version_d" in versions:
            fail(lib, "readelf -V does not list the needs of libc.so.6 alone: %s" % versions[:300])
    # The interface file of the @library root, and none for the other.
    api = os.path.join(work, "libkit.veskapi")
    if not os.path.exists(api) or read(api) != KIT_API:
        fail(name, "libkit.veskapi holds %r" % (read(api) if os.path.exists(api) else None))
    if os.path.exists(os.path.join(work, "libtwo.veskapi")):
        fail(name, "a library without @library wrote an interface file")

    # The C host against the two libraries and against their C twins.
    write(os.path.join(work, "host.c"), HOST)
    write(os.path.join(work, "twin/kit.c"), KIT_TWIN)
    write(os.path.join(work, "twin/two.c"), TWO_TWIN)
    if not (cc(name, work, ["-o", "host", "host.c", "-ldl"]) and
            cc(name, work, ["-shared", "-fPIC", "-o", "twin/libkit.so", "twin/kit.c"]) and
            cc(name, work, ["-shared", "-fPIC", "-o", "twin/libtwo.so", "twin/two.c"])):
        return
    twin = output_of("host against the C twins", work, ["./host", "./twin/libkit.so", "./twin/libtwo.so"], HOST_OUT)
    output_of("host against the libraries", work, ["./host", "./libkit.so", "./libtwo.so"], twin)

    # Linked by name.
    write(os.path.join(work, "host_l.c"), HOST_L)
    if cc(name, work, ["-o", "host_l", "host_l.c", "-L.", "-lkit", "-Wl,-rpath,$ORIGIN"]):
        output_of("linked with -lkit", work, ["./host_l"], "3 42\n")

    # A Vesk program bound to the library: natively (the library beside it on its run path) and
    # under vesk run (the loader's search path).
    write(os.path.join(work, "user.vesk"), USER)
    if build(name, work, "user.vesk", "-o", "user"):
        native = output_of("a Vesk program natively", work, ["./user"], "add 42\ncounter 42 43\nsum 294\n")
        output_of("the same program under vesk run", work, [VESK, "run", "user.vesk"], native, {"LD_LIBRARY_PATH": work})

    # Floats cross in SSE registers; the x64 back end does not generate float code yet.
    write(os.path.join(work, "fkit.vesk"), FLOAT_KIT)
    p = run([VESK, "build", "fkit.vesk", "--dll", "-o", "libfkit.so"], work)
    if p.returncode != 0 and WAITING in p.stderr:
        print("waiting for float code in the x64 back end: %s" % p.stderr.strip())
    elif p.returncode != 0:
        fail(name, "fkit.vesk: %s" % p.stderr.strip())
    else:
        write(os.path.join(work, "fhost.c"), FLOAT_HOST)
        if cc(name, work, ["-o", "fhost", "fhost.c", "-ldl"]):
            output_of("floats", work, ["./fhost", "./libfkit.so"], "4 -4\n")

    # However long the output's path, the interface file and the symbol map are written beside it.
    deep = os.path.join(*(["d" * 200] * 6))
    os.makedirs(os.path.join(work, deep))
    if build(name, work, "kit.vesk", "--dll", "--map", "-o", os.path.join(deep, "libkit.so")):
        for beside in ("libkit.veskapi", "libkit.map"):
            if not os.path.exists(os.path.join(work, deep, beside)):
                fail(name, "no %s beside an output whose path is %d bytes long" % (beside, len(deep)))

    # An interface file that cannot be written fails the build.
    os.makedirs(os.path.join(work, "blocked/libkit.veskapi"))
    p = run([VESK, "build", "kit.vesk", "--dll", "-o", "blocked/libkit.so"], work)
    if p.returncode != 1 or "cannot open 'blocked/libkit.veskapi' for writing" not in p.stderr:
        fail(name, "a blocked interface file: exit %d, %r" % (p.returncode, p.stderr))


# ---- Relocatable objects ----

CLIB = """@profile(t0);
@link("libc.so.6");
extern("puts") fn c_puts(text: *const u8) -> i32;
extern("printf") fn c_printf(format: *const u8, ...) -> i32;
pub fn say(text: *const u8) { c_puts(text); }
pub fn two(a: i64, b: i64) { c_printf("%lld and %lld\\n", a, b); }
"""

OBJ = """import clib from "clib";

var total: i64 = start();
var table: [4]i64 = [10, 20, 30, 40];

fn start() -> i64 { return 5; }
fn twice(x: i64) -> i64 { return x * 2; }
fn thrice(x: i64) -> i64 { return x * 3; }
const OPS: [2]fn(i64) -> i64 = [twice, thrice];
const NAMES: [2]*const u8 = ["two", "three"];

@export
fn obj_add(a: i64, b: i64) -> i64 { total = total + a + b; return total; }
@export
fn obj_apply(cb: extern fn(i64) -> i64, x: i64) -> i64 { return cb(x) + table[1]; }
@export
fn obj_hello() -> i64 { clib.say("hello from the object"); clib.two(3, 4); return 0; }
@export
fn obj_pick(i: i64, x: i64) -> i64 { let f = OPS[i]; return f(x); }
@export
fn obj_name(i: i64) -> *const u8 { return NAMES[i]; }
"""

OBJ_TWIN = """#include <stdint.h>
#include <stdio.h>
static int64_t total = 5;
static const int64_t table[4] = {10, 20, 30, 40};
static int64_t twice(int64_t x) { return x * 2; }
static int64_t thrice(int64_t x) { return x * 3; }
static int64_t (*const ops[2])(int64_t) = {twice, thrice};
static const char *const names[2] = {"two", "three"};
int64_t obj_add(int64_t a, int64_t b) { total += a + b; return total; }
int64_t obj_apply(int64_t (*cb)(int64_t), int64_t x) { return cb(x) + table[1]; }
int64_t obj_hello(void) { puts("hello from the object"); printf("%lld and %lld\\n", 3LL, 4LL); return 0; }
int64_t obj_pick(int64_t i, int64_t x) { return ops[i](x); }
const char *obj_name(int64_t i) { return names[i]; }
"""

OBJ_MAIN = r"""#include <stdint.h>
#include <stdio.h>
int64_t obj_add(int64_t, int64_t);
int64_t obj_apply(int64_t (*)(int64_t), int64_t);
int64_t obj_hello(void);
int64_t obj_pick(int64_t, int64_t);
const char *obj_name(int64_t);
static int64_t square(int64_t x) { return x * x; }
int main(void) {
    int64_t a1 = obj_add(1, 2), a2 = obj_add(10, 0);
    printf("add %lld %lld\n", (long long)a1, (long long)a2);
    printf("apply %lld\n", (long long)obj_apply(square, 6));
    printf("pick %lld %lld %s %s\n", (long long)obj_pick(0, 7), (long long)obj_pick(1, 7), obj_name(0), obj_name(1));
    obj_hello();
    return 0;
}
"""

OBJ_OUT = "add 8 18\napply 56\npick 14 21 two three\nhello from the object\n3 and 4\n"


def objects(work):
    name = "object"
    write(os.path.join(work, "obj/clib.vesk"), CLIB)
    write(os.path.join(work, "obj/obj.vesk"), OBJ)
    write(os.path.join(work, "obj/main.c"), OBJ_MAIN)
    write(os.path.join(work, "obj/twin.c"), OBJ_TWIN)
    d = os.path.join(work, "obj")
    if not build(name, d, "obj.vesk", "--svo", "-o", "obj.o"):
        return
    path = os.path.join(d, "obj.o")
    for problem in elf_check.check_object(path, exports=["obj_add", "obj_apply", "obj_hello", "obj_pick", "obj_name"]):
        fail(name, problem)
    readers_quiet(name, path, "-W -S -s -r", "--sections --symbols --relocs", "-d -r")
    relocs = run(["readelf", "-W", "-r", path], d).stdout
    for want in (r"R_X86_64_PLT32\s+0+\s+puts", r"R_X86_64_PLT32\s+0+\s+printf", r"\.rela\.data\.rel\.ro",
                 r"\.rela\.init_array"):
        if not re.search(want, relocs):
            fail(name, "no %s among the relocations:\n%s" % (want, relocs[:1500]))
    if os.path.exists(os.path.join(d, "obj.veskapi")):
        fail(name, "an object without @library wrote an interface file")
    if not cc(name, d, ["-o", "twin", "main.c", "twin.c"]):
        return
    expected = output_of("the C twin", d, ["./twin"], OBJ_OUT)
    for how, args in (("PIE", []), ("-no-pie", ["-no-pie"]), ("ld.lld", ["-fuse-ld=lld"])):
        if cc(name + " " + how, d, args + ["-o", "linked", "main.c", "obj.o"]):
            output_of("the object linked by gcc " + how, d, ["./linked"], expected)

    # The object of a @library root has its interface file too.
    if build(name, work, "kit.vesk", "--svo", "-o", "kitobj.o"):
        api = os.path.join(work, "kitobj.veskapi")
        if not os.path.exists(api) or read(api) != KIT_API:
            fail(name, "kitobj.veskapi holds %r" % (read(api) if os.path.exists(api) else None))


# ---- The same for AArch64 ----

CROSS_CC = "aarch64-linux-gnu-gcc"
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]


def cross_cc(name, work, args):
    p = run([CROSS_CC] + args, work)
    if p.returncode != 0 or p.stderr:
        fail(name, "%s %s: %s" % (CROSS_CC, " ".join(args), p.stderr.strip()))
        return False
    return True


def arm64(work):
    if not shutil.which(CROSS_CC) or not shutil.which(QEMU[0]):
        print("skipped the linux-arm64 libraries: %s or %s is missing" % (CROSS_CC, QEMU[0]))
        return
    name = "linux-arm64 shared"
    d = os.path.join(work, "arm64")
    for f, text in (("kit.vesk", KIT), ("two.vesk", TWO), ("fkit.vesk", FLOAT_KIT), ("host.c", HOST),
                    ("twin/kit.c", KIT_TWIN), ("twin/two.c", TWO_TWIN), ("fhost.c", FLOAT_HOST), ("clib.vesk", CLIB),
                    ("obj.vesk", OBJ), ("main.c", OBJ_MAIN), ("objtwin.c", OBJ_TWIN)):
        write(os.path.join(d, f), text)
    target = ["--target", "linux-arm64"]
    if not build(name, d, "kit.vesk", "--dll", "-o", "libkit.so", *target) or \
            not build(name, d, "two.vesk", "--dll", "-o", "libtwo.so", *target):
        return
    for lib, exports in (("libkit.so", ["kit_add", "kit_counter", "kit_sum", "kit_apply"]), ("libtwo.so", ["two_hello"])):
        path = os.path.join(d, lib)
        for problem in elf_check.check_shared(path, exports=exports, soname=lib):
            fail(name + " " + lib, problem)
        readers_quiet(name + " " + lib, path, READELF_SO, READOBJ_SO)
    if cross_cc(name, d, ["-o", "host", "host.c", "-ldl"]) and \
            cross_cc(name, d, ["-shared", "-fPIC", "-o", "twin/libkit.so", "twin/kit.c"]) and \
            cross_cc(name, d, ["-shared", "-fPIC", "-o", "twin/libtwo.so", "twin/two.c"]):
        twin = output_of(name + ": host against the C twins", d, QEMU + ["./host", "./twin/libkit.so", "./twin/libtwo.so"],
                         HOST_OUT)
        output_of(name + ": host against the libraries", d, QEMU + ["./host", "./libkit.so", "./libtwo.so"], twin)
    if build(name, d, "fkit.vesk", "--dll", "-o", "libfkit.so", *target) and cross_cc(name, d, ["-o", "fhost", "fhost.c", "-ldl"]):
        output_of(name + ": floats", d, QEMU + ["./fhost", "./libfkit.so"], "4 -4\n")

    name = "linux-arm64 object"
    if not build(name, d, "obj.vesk", "--svo", "-o", "obj.o", *target):
        return
    path = os.path.join(d, "obj.o")
    for problem in elf_check.check_object(path, exports=["obj_add", "obj_apply", "obj_hello", "obj_pick", "obj_name"]):
        fail(name, problem)
    readers_quiet(name, path, "-W -S -s -r", "--sections --symbols --relocs", "-d -r")
    if cross_cc(name, d, ["-o", "objtwin", "main.c", "objtwin.c"]):
        expected = output_of(name + ": the C twin", d, QEMU + ["./objtwin"], OBJ_OUT)
        for how, args in (("PIE", []), ("-no-pie", ["-no-pie"])):
            if cross_cc(name + " " + how, d, args + ["-o", "linked", "main.c", "obj.o"]):
                output_of(name + ": linked " + how, d, QEMU + ["./linked"], expected)


# ---- Interface files ----

def golden(work):
    name = "golden"
    src = os.path.join(HERE, "lib", "api", "main.vesk")
    if not build(name, work, src, "--dll", "-o", "libwidgets.so"):
        return
    got = read(os.path.join(work, "libwidgets.veskapi"))
    want = read(os.path.join(HERE, "lib", "api", "widgets.veskapi"))
    if got != want:
        fail(name, "the interface text differs from tests/writers/lib/api/widgets.veskapi:\n" + got)


# ---- vesk lib check ----

HEAD = "veskapi 1\nlibrary kit1\nabi 1\n"
FNS = "fn m.f() -> void\nmethod m.T.op_add(self, k: i32) -> T\nmethod m.T.op_add(self, k: T) -> T\nstruct m.T { x: i32 }\n"
COMP = ("component m.G\nslot m.G header\nslot m.G footer\nevent m.G moved(i64)\nprop m.G a: i64\nprop m.G b: i64 default\n"
        "emitted m.G hits: i64\n")
BASE = HEAD + FNS + COMP


def edit(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


def component(name, why):
    return "component m.G: its %ss changed (they are where a program writes): a new library name" % why


def prop_moved(line):
    return "component m.G: prop changed or moved: %s (props are only appended)" % line


MANY_OLD = HEAD + "component m.C\n" + "".join("slot m.C s%d\n" % i for i in range(300))
MANY_NEW = MANY_OLD.replace("slot m.C s299\n", "slot m.C t299\n")

# (what, old text, new text, the breaking changes)
TEXT_CASES = [
    ("identical", BASE, BASE, []),
    ("CR LF and blank lines", BASE, "\r\n\r\n".join(BASE.split("\n")), []),
    ("another version line", BASE, edit(BASE, "veskapi 1", "veskapi 2"), []),
    ("a member added", BASE, BASE + "fn m.g(a: i64) -> i64\nopaque m.H\n", []),
    ("overloads in another order", BASE, edit(BASE, "method m.T.op_add(self, k: i32) -> T\nmethod m.T.op_add(self, k: T) -> T\n",
                                              "method m.T.op_add(self, k: T) -> T\nmethod m.T.op_add(self, k: i32) -> T\n"), []),
    ("a prop appended with a default", BASE, edit(BASE, "prop m.G b: i64 default\n", "prop m.G b: i64 default\nprop m.G c: bool default\n"),
     []),
    ("an old method line that lists self", edit(BASE, "method m.T.op_add(self, k: i32)", "method m.T.op_add(self, self: T, k: i32)"),
     BASE, []),
    ("removed", BASE, edit(BASE, "fn m.f() -> void\n", ""), ["removed: fn m.f() -> void"]),
    ("changed", BASE, edit(BASE, "struct m.T { x: i32 }", "struct m.T { x: i64 }"),
     ["changed: struct m.T { x: i32 }\n    now: struct m.T { x: i64 }"]),
    ("an overload changed", BASE, edit(BASE, "op_add(self, k: T) -> T", "op_add(self, k: T) -> i64"),
     ["changed: method m.T.op_add(self, k: T) -> T\n    now: method m.T.op_add(self, k: T) -> i64"]),
    ("the library line", BASE, edit(BASE, "library kit1", "library kit2"),
     ["'library kit1' differs: a library's name and its vesk ABI stay the same under one name"]),
    ("the abi line", BASE, edit(BASE, "abi 1", "abi 2"),
     ["'abi 1' differs: a library's name and its vesk ABI stay the same under one name"]),
    ("slots reordered", BASE, edit(BASE, "slot m.G header\nslot m.G footer\n", "slot m.G footer\nslot m.G header\n"),
     [component("G", "slot")]),
    ("a slot added", BASE, edit(BASE, "slot m.G footer\n", "slot m.G footer\nslot m.G side\n"), [component("G", "slot")]),
    ("the 300th slot of 300 renamed", MANY_OLD, MANY_NEW, ["component m.C: its slots changed (they are where a program "
                                                          "writes): a new library name"]),
    ("an event changed", BASE, edit(BASE, "moved(i64)", "moved(i64, bool)"), [component("G", "event")]),
    ("a generator var removed", BASE, edit(BASE, "emitted m.G hits: i64\n", ""), [component("G", "generator var")]),
    ("a prop inserted", BASE, edit(BASE, "prop m.G a: i64\n", "prop m.G z: i64 default\nprop m.G a: i64\n"),
     [prop_moved("prop m.G a: i64")]),
    ("props moved", BASE, edit(BASE, "prop m.G a: i64\nprop m.G b: i64 default\n", "prop m.G b: i64 default\nprop m.G a: i64\n"),
     [prop_moved("prop m.G a: i64")]),
    ("fewer props", BASE, edit(BASE, "prop m.G b: i64 default\n", ""), [prop_moved("prop m.G b: i64 default")]),
    ("a new prop without a default", BASE, edit(BASE, "prop m.G b: i64 default\n", "prop m.G b: i64 default\nprop m.G c: i64\n"),
     ["component m.G: a new prop needs a default (a program built before it does not give it): prop m.G c: i64"]),
    ("several at once", BASE, edit(edit(BASE, "fn m.f() -> void\n", ""), "abi 1", "abi 3"),
     ["'abi 1' differs: a library's name and its vesk ABI stay the same under one name", "removed: fn m.f() -> void"]),
]


def verdict(p, old, new):
    """The breaking changes a plain run reported, or None when its texts are not well formed."""
    if p.returncode == 0:
        return [] if (p.stdout, p.stderr) == ("compatible: %s can replace %s under the same name\n" % (new, old), "") else None
    n = len(re.findall(r"^error: ", p.stderr, re.M))
    tail = "%d breaking change%s: build it under a new library name\n" % (n, "" if n == 1 else "s")
    if p.returncode != 1 or p.stdout or not n or not p.stderr.endswith(tail) or not p.stderr.startswith("error: "):
        return None
    return [m.strip("\n") for m in re.split(r"^error: ", p.stderr[:-len(tail)], flags=re.M)[1:]]


def lib_check(name, work, old, new, expected):
    p = run([VESK, "lib", "check", old, new], work)
    got = verdict(p, old, new)
    if got != expected:
        fail(name, "vesk lib check: exit %d, stdout %r, stderr %r; expected %s" % (p.returncode, p.stdout, p.stderr, expected))
    j = run([VESK, "--diag", "json", "lib", "check", old, new], work)
    lines = j.stderr.splitlines()
    messages = [json.loads(l)["message"] for l in lines[:-1]] if lines else []
    if expected:
        ok = j.returncode == 1 and messages == expected and all(
            json.loads(l)["severity"] == "error" and json.loads(l)["line"] == 0 for l in lines[:-1]) and \
            lines[-1] == "%d breaking change%s: build it under a new library name" % (len(expected), "" if len(expected) == 1 else "s")
    else:
        ok = j.returncode == 0 and j.stderr == "" and j.stdout == p.stdout
    if not ok:
        fail(name, "vesk --diag json lib check: exit %d, stdout %r, stderr %r" % (j.returncode, j.stdout, j.stderr))


# Bytes that are no interface text: (what, the bytes, the first fault's "line:col: message").
NOT_TEXTS = [
    ("random bytes", bytes(range(256)) * 3, "1:1: not a library interface text: a byte 0x00, where it holds UTF-8 text "
     "without control bytes"),
    ("an empty file", b"", "1:1: not a library interface text: it ends where the format's line (\"veskapi 1\") belongs"),
    ("a text cut after its library line", HEAD.encode()[:-len("abi 1\n")],
     "3:1: not a library interface text: it ends where the ABI's line (\"abi 1\") belongs"),
    ("a version that is no number", edit(BASE, "veskapi 1", "veskapi one").encode(),
     "1:1: not a library interface text: \"veskapi one\" stands where the format's line (\"veskapi 1\") belongs"),
    ("no library line", edit(BASE, "library kit1\n", "").encode(),
     "2:1: not a library interface text: \"abi 1\" stands where the library's line (\"library <name>\") belongs"),
    ("a line of no kind, after blank lines and CR LF", (HEAD + "\r\n\r\nfn m.f() -> void\r\nhello there\n").encode(),
     "7:1: not a library interface text: \"hello there\" begins with no kind word (fn, method, struct, opaque, enum, "
     "tagged, const, type, component, slot, event, prop or emitted) and a space"),
    ("a member without its module", (HEAD + "fn f() -> void\n").encode(),
     "4:1: not a library interface text: \"fn f() -> void\" names no member as \"<module>.<name>\""),
    ("a member line cut short", (HEAD + "struct m.T { x: i32\n").encode(),
     "4:1: not a library interface text: \"struct m.T { x: i32\" is cut short or laid out as no line of its kind is"),
    ("a NUL inside a line", (HEAD + "fn m.f() -> vo\0id\n").encode(),
     "4:15: not a library interface text: a byte 0x00, where it holds UTF-8 text without control bytes"),
    ("a long line shown cut", (HEAD + "x" * 100 + "\n").encode(),
     "4:1: not a library interface text: \"" + "x" * 60 + "...\" begins with no kind word (fn, method, struct, opaque, "
     "enum, tagged, const, type, component, slot, event, prop or emitted) and a space"),
]


def not_texts(work):
    """Each refused, as the old file and as the new one, with its first fault and nothing else."""
    d = os.path.join(work, "not_texts")
    os.makedirs(d)
    good = os.path.join(d, "good.veskapi")
    write(good, BASE)
    for i, (what, data, fault) in enumerate(NOT_TEXTS):
        bad = "bad%d.veskapi" % i
        with open(os.path.join(d, bad), "wb") as f:
            f.write(data)
        for old, new in ((bad, "good.veskapi"), ("good.veskapi", bad), (bad, bad)):
            p = run([VESK, "lib", "check", old, new], d)
            want = "%s:%s\n" % (bad, fault.replace(": ", ": error: ", 1))
            if (p.returncode, p.stdout, p.stderr) != (1, "", want):
                fail("lib check: " + what, "%s %s: exit %d, stdout %r, stderr %r; expected %r" %
                     (old, new, p.returncode, p.stdout, p.stderr, want))
        j = run([VESK, "--diag", "json", "lib", "check", bad, "good.veskapi"], d)
        line, col = fault.split(":")[:2]
        got = json.loads(j.stderr) if j.returncode == 1 and j.stderr.count("\n") == 1 else {}
        if (got.get("file"), got.get("line"), got.get("col"), got.get("severity")) != (bad, int(line), int(col), "error") or \
                got.get("message") != fault.split(": ", 1)[1]:
            fail("lib check --diag json: " + what, "exit %d, stderr %r" % (j.returncode, j.stderr))


def text_pairs(work):
    d = os.path.join(work, "pairs")
    os.makedirs(d)
    for i, (what, old, new, expected) in enumerate(TEXT_CASES):
        with open(os.path.join(d, "old%d.veskapi" % i), "w", newline="") as f:
            f.write(old)
        with open(os.path.join(d, "new%d.veskapi" % i), "w", newline="") as f:
            f.write(new)
        lib_check("lib check: " + what, d, "old%d.veskapi" % i, "new%d.veskapi" % i, expected)
    for old, new in (("missing.veskapi", "gone.veskapi"), ("missing.veskapi", "old0.veskapi"), ("old0.veskapi", "gone.veskapi")):
        p = run([VESK, "lib", "check", old, new], d)
        bad = old if old.startswith("missing") else new
        if p.returncode != 1 or p.stderr != "error: cannot read '%s'\n" % bad:
            fail("lib check: unreadable", "%s %s: exit %d, %r" % (old, new, p.returncode, p.stderr))


# A library rebuilt after each kind of source change, its two interface files checked.
LIB = """@profile(t1);
@library("round1");
pub struct Point { x: i64, y: i64 }
pub fn area(p: Point) -> i64 { return p.x * p.y; }
pub fn Point.scale(*self, k: i64) {}
pub const LIMIT: i64 = 10;
pub component Panel {
    prop title: string;
    prop width: i64 = 3;
    event clicked(x: i64);
    slot body;
}
@export
fn round_area(x: i64, y: i64) -> i64 { return x * y; }
"""

ROUND_CASES = [
    ("a body changed", "return p.x * p.y;", "return p.y * p.x + 0;", []),
    ("a private function added", "@export", "fn helper() -> i64 { return 1; }\n@export", []),
    ("a public function added", "@export", "pub fn perimeter(p: Point) -> i64 { return 2 * (p.x + p.y); }\n@export", []),
    ("a prop appended with a default", "    prop width: i64 = 3;\n", "    prop width: i64 = 3;\n    prop tall: bool = false;\n", []),
    ("a function removed", "pub fn area(p: Point) -> i64 { return p.x * p.y; }\n", "fn area(p: Point) -> i64 { return p.x * p.y; }\n",
     ["removed: fn round.area(p: Point) -> i64"]),
    ("a parameter's type", "pub fn area(p: Point) -> i64", "pub fn area(p: *const Point) -> i64",
     ["changed: fn round.area(p: Point) -> i64\n    now: fn round.area(p: *const Point) -> i64"]),
    ("a receiver", "Point.scale(*self", "Point.scale(*const self",
     ["changed: method round.Point.scale(*self, k: i64) -> void\n    now: method round.Point.scale(*const self, k: i64) -> void"]),
    ("a field added", "x: i64, y: i64 }", "x: i64, y: i64, z: i64 }",
     ["changed: struct round.Point { x: i64; y: i64 }\n    now: struct round.Point { x: i64; y: i64; z: i64 }"]),
    ("a constant's value", "LIMIT: i64 = 10", "LIMIT: i64 = 11",
     ["changed: const round.LIMIT: i64 = 10\n    now: const round.LIMIT: i64 = 11"]),
    ("the library's name", "round1", "round2",
     ["'library round1' differs: a library's name and its vesk ABI stay the same under one name"]),
    ("a slot added", "    slot body;\n", "    slot body;\n    slot footer;\n",
     ["component round.Panel: its slots changed (they are where a program writes): a new library name"]),
    ("an event's parameters", "clicked(x: i64)", "clicked(x: i64, y: i64)",
     ["component round.Panel: its events changed (they are where a program writes): a new library name"]),
    ("a prop without a default appended", "    prop width: i64 = 3;\n", "    prop width: i64 = 3;\n    prop tall: bool;\n",
     ["component round.Panel: a new prop needs a default (a program built before it does not give it): prop round.Panel tall: bool"]),
    ("a prop inserted", "    prop title: string;\n", "    prop extra: i64 = 1;\n    prop title: string;\n",
     ["component round.Panel: prop changed or moved: prop round.Panel title: string (props are only appended)"]),
]


def round_trip(work):
    d = os.path.join(work, "round")
    write(os.path.join(d, "round.vesk"), LIB)
    if not build("round trip", d, "round.vesk", "--dll", "-o", "old.so"):
        return
    for what, old, new, expected in ROUND_CASES:
        write(os.path.join(d, "round.vesk"), edit(LIB, old, new))
        if build("round trip: " + what, d, "round.vesk", "--dll", "-o", "new.so"):
            lib_check("round trip: " + what, d, "old.veskapi", "new.veskapi", expected)


def main():
    work = tempfile.mkdtemp(prefix="vesk-libs-")
    try:
        shared(work)
        objects(work)
        arm64(work)
        golden(work)
        text_pairs(work)
        not_texts(work)
        round_trip(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("libraries: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
