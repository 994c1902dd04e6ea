#!/usr/bin/env python3
"""vesk run and the runtime bridge where a fixture cannot reach: a write or a puts to a pipe
whose reader is gone gives the runtime's broken-pipe code instead of ending the program, and a vesk
installed without its runtime sources refuses programs that import from the runtime while
running programs that import nothing from it, or only what the VM answers itself. Without a
standard library, a program that formats a float fails with the conversion module's error,
however it is checked, run or tested, and one that formats none does not need it. A thread
program for macOS and orvo, whose installed bridges have no thread exports, fails its build
with why, linked in or with --runtime shared (whose library is built from the same source),
never sent from one to the other; a UEFI application built with --runtime shared is told it has
no runtime library to import.
    runtime_link.py <vesk>"""
import os
import shutil
import subprocess
import sys
import tempfile

PIPE = r'''@link("veskrt100");
extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;
extern fn __veskrt_puts(text: *const u8) -> i64;

fn main() -> i32 {
    let s = "into a closed pipe\n";
    let r = __veskrt_write(1, &s[0], s.len);
    let p = __veskrt_puts(&"and a C text\n\0"[0]);
    let t = "write to a closed pipe: {r}, puts: {p}\n";
    __veskrt_write(2, &t[0], t.len);
    return 0;
}
'''
USES = r'''@link("veskrt100");
extern fn __veskrt_nanos() -> i64;

fn main() -> i32 { return (__veskrt_nanos() & 0) as i32; }
'''
PLAIN = 'fn main() -> i32 { return 7; }\n'
UEFI = r'''@link("veskrt100")
extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;

fn efi_main(image: *u8, system_table: *u8) -> u64 { return __veskrt_write(1, &"x"[0], 1) as u64; }
'''
THREADS = r'''import threads from "threads";

thread Work {
    fn twice(x: i64) -> i64 { return x * 2; }
}

var got: i64 = 0;
fn done(v: i64) { got = v; }

fn main() -> i32 {
    Work.twice(21) { on_done: done };
    threads.wait_all();
    return got as i32;
}
'''
# Imports from the runtime only what the VM answers itself.
VM_ONLY = r'''@link("veskrt100");
extern fn __veskrt_args_count() -> i64;

fn main() -> i32 { return (__veskrt_args_count() + 10) as i32; }
'''

# A single file that formats a float, in its code and in its tests.
FLOAT = r'''fn main() -> i32 {
    let x = 2.5;
    let s = "x={x}";
    return s.len as i32;
}
#test
test "formats" {
    @assert("{0.5}" == "0.5");
}
'''
INTS = 'fn main() -> i32 {\n    let s = "n={6}";\n    return s.len as i32;\n}\n'
NO_CONV = b"interpolating a float formats it with the stdlib module conv, which is not on the include path"

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def main():
    vesk = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        for name, text in (("pipe.vesk", PIPE), ("uses.vesk", USES), ("plain.vesk", PLAIN), ("vm_only.vesk", VM_ONLY)):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)

        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([vesk, "run", "pipe.vesk"], cwd=work, stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        expect("closed pipe status", p.returncode, 0)
        expect("closed pipe stderr", p.stderr, b"write to a closed pipe: -9, puts: -9\n")
        # Into an open one, puts gives 0.
        p = subprocess.run([vesk, "run", "pipe.vesk"], cwd=work, capture_output=True)
        expect("open pipe stdout", p.stdout, b"into a closed pipe\nand a C text\n")
        expect("open pipe stderr", p.stderr, b"write to a closed pipe: 19, puts: 0\n")

        with open(os.path.join(work, "threads.vesk"), "w") as f:
            f.write(THREADS)
        rt_dir = os.path.realpath(os.path.join(os.path.dirname(vesk), "rt"))
        for target, platform in (("macos", "macos"), ("orvo", "orvo")):
            for shared in (False, True):
                mode = ["--runtime", "shared"] if shared else []
                p = subprocess.run([vesk, "build"] + mode + ["--target", target, "threads.vesk", "-o", "t.never"], cwd=work,
                                   capture_output=True, text=True)
                why = ("--runtime shared imports it from the veskrt100 library of %s, which is built from this source and "
                       "lacks it too: %s has no such export yet" if shared else
                       "the veskrt100 library of %s is built from this source and lacks it too: %s has no such export yet")
                first = p.stderr.split("\n")[0].replace(rt_dir, "<rt>").split(" | ")[0]
                expect("%s threads%s status" % (target, " shared" if shared else ""), p.returncode, 1)
                expect("%s threads%s" % (target, " shared" if shared else ""), first,
                       "<rt>/%s/veskrt100.vesk:1:1: error: runtime <rt>/%s/veskrt100.vesk does not define "
                       "'__veskrt_thread_mark', which this program calls (%s)" % (platform, platform, why % (target, target)))
                expect("%s threads: nothing written" % target, os.path.exists(os.path.join(work, "t.never")), False)

        with open(os.path.join(work, "uefi.vesk"), "w") as f:
            f.write(UEFI)
        p = subprocess.run([vesk, "build", "--runtime", "shared", "--target", "uefi", "uefi.vesk", "-o", "u.efi"], cwd=work,
                           capture_output=True, text=True)
        expect("uefi shared", (p.returncode, p.stderr),
               (1, "error: --runtime shared: a UEFI application has no runtime library to import; the firmware's "
                   "services come through the System Table passed to efi_main\n"))

        # A vesk with nothing beside it, run where no runtime/ directory is either.
        bare = os.path.join(work, "bare")
        os.mkdir(bare)
        shutil.copy2(vesk, os.path.join(bare, "vesk"))
        for name, text in (("float.vesk", FLOAT), ("ints.vesk", INTS)):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        for name in ("uses.vesk", "plain.vesk", "vm_only.vesk", "float.vesk", "ints.vesk"):
            shutil.copy2(os.path.join(work, name), os.path.join(bare, name))
        p = subprocess.run([os.path.join(bare, "vesk"), "run", "uses.vesk"], cwd=bare, capture_output=True)
        expect("no runtime status", p.returncode, 1)
        expect("no runtime stderr", p.stderr,
               b"error: cannot find the runtime source rt/linux/veskrt100.vesk next to vesk (incomplete "
               b"installation?); build with --runtime shared, or --runtime <file.vesk>\n"
               b"error: compilation failed\n")
        p = subprocess.run([os.path.join(bare, "vesk"), "run", "plain.vesk"], cwd=bare, capture_output=True)
        expect("no runtime needed status", p.returncode, 7)
        expect("no runtime needed stderr", p.stderr, b"")
        p = subprocess.run([os.path.join(bare, "vesk"), "run", "vm_only.vesk", "--", "a", "b"], cwd=bare, capture_output=True)
        expect("answered by the VM status", p.returncode, 13)
        expect("answered by the VM stderr", p.stderr, b"")
        # No conversion module anywhere: a clear error and status 1 from every command, never an
        # empty text and success.
        line = b"float.vesk:3:17: error: " + NO_CONV + b' |     let s = "x={x}";\n'
        in_test = b"float.vesk:8:15: error: " + NO_CONV + b' |     @assert("{0.5}" == "0.5");\n'
        for command, want_err in ((["run"], line + b"error: compilation failed\n"), (["check"], line + in_test),
                                  (["disasm"], line + b"error: lowering failed\n")):
            p = subprocess.run([os.path.join(bare, "vesk")] + command + ["float.vesk"], cwd=bare, capture_output=True)
            expect("no conv: %s status" % command[0], p.returncode, 1)
            expect("no conv: %s stdout" % command[0], p.stdout, b"")
            expect("no conv: %s stderr" % command[0], p.stderr, want_err)
        p = subprocess.run([os.path.join(bare, "vesk"), "test", "float.vesk"], cwd=bare, capture_output=True)
        expect("no conv: test status", p.returncode, 1)
        expect("no conv: test says why", NO_CONV in p.stdout + p.stderr, True)
        p = subprocess.run([os.path.join(bare, "vesk"), "run", "ints.vesk"], cwd=bare, capture_output=True)
        expect("no conv needed status", p.returncode, 3)
        expect("no conv needed stderr", p.stderr, b"")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
