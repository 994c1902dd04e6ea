#!/usr/bin/env python3
"""vesk run and the runtime bridge where a fixture cannot reach: a write to a pipe whose
reader is gone gives the runtime's broken-pipe code instead of ending the program, and a vesk
installed without its runtime sources refuses programs that import from the runtime while
running programs that import nothing from it, or only what the VM answers itself.
    runtime_link.py <vesk>"""
import os
import shutil
import subprocess
import sys
import tempfile

PIPE = r'''@link("veskrt100");
extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;

fn main() -> i32 {
    let s = "into a closed pipe\n";
    let r = __veskrt_write(1, &s[0], s.len);
    let t = "write to a closed pipe: {r}\n";
    __veskrt_write(2, &t[0], t.len);
    return 0;
}
'''
USES = r'''@link("veskrt100");
extern fn __veskrt_nanos() -> i64;

fn main() -> i32 { return (__veskrt_nanos() & 0) as i32; }
'''
PLAIN = 'fn main() -> i32 { return 7; }\n'
# Imports from the runtime only what the VM answers itself.
VM_ONLY = r'''@link("veskrt100");
extern fn __veskrt_args_count() -> i64;

fn main() -> i32 { return (__veskrt_args_count() + 10) as i32; }
'''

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
        expect("closed pipe stderr", p.stderr, b"write to a closed pipe: -9\n")

        # A vesk with nothing beside it, run where no runtime/ directory is either.
        bare = os.path.join(work, "bare")
        os.mkdir(bare)
        shutil.copy2(vesk, os.path.join(bare, "vesk"))
        for name in ("uses.vesk", "plain.vesk", "vm_only.vesk"):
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
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
