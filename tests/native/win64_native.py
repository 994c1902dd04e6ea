#!/usr/bin/env python3
"""Programs that call C, and the thread programs, as win64 executables under wine.

The test library (tests/vm/ffi_lib.c) is built by mingw gcc as vesk_ffi_testlib.dll beside the
programs. Each program of tests/e2e/native and tests/e2e/threads is built with vesk build
--target win64, at -O0 and optimised, and run under wine; its stdout must be its .out (the library prints through C's
text-mode stdout, whose CRLF is read as LF), its stderr its .err and its status its .rc (0
without one). pe_check judges each image. Left out: listings, the programs naming Linux's libc
and libm by soname, the VM loader's own messages, a compile refusal (checked where it is
written), and threads/bridge, which reads the wake event as an eventfd and whose marks on a C
thread are what the VM answers itself. Last, a runtime thread's stack overflow and one of
64 KiB frames (tests/native/win64/overflow, the latter optimised only) must end with the
trap's line and status 101.

    win64_native.py VESK SOURCE_ROOT      (exit 77 without wine or mingw gcc)
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

from wine_prefix import run_wine, wine_env, wine_ready

MINGW = "x86_64-w64-mingw32-gcc"
LEFT_OUT = {
    "native/c_entries", "native/c_entries_t0",                       # listings
    "native/c_libc", "native/libc_calls", "native/maths",            # libc.so.6 and libm.so.6
    "native/cstrings", "native/libc_records",
    "native/c_missing", "native/c_no_symbol",                        # the VM loader's messages
    "native/c_refused",                                              # refused by the compiler
    "threads/bridge",                                                # an eventfd; the VM's marks
}


def read(path, default=None):
    if not os.path.exists(path):
        return default
    with open(path, "rb") as f:
        return f.read()


def main():
    vesk, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("wine") or not shutil.which(MINGW):
        print("win64 native: skipped, wine or mingw gcc is missing")
        return 77
    sys.path.insert(0, os.path.join(root, "tests", "tools"))
    import pe_check
    dlls = os.environ.get("VESK_WIN64_DLL_DIR")
    failures = []
    ran = 0
    work = tempfile.mkdtemp(prefix="vesk-win64-native-")
    try:
        vm = os.path.join(root, "tests", "vm")
        p = subprocess.run([MINGW, "-O1", "-shared", "-I", vm, os.path.join(vm, "ffi_lib.c"), "-o",
                            "vesk_ffi_testlib.dll"], cwd=work, capture_output=True)
        if p.returncode != 0:
            print("vesk_ffi_testlib.dll did not build: %r" % p.stderr)
            return 1
        env = wine_env()
        wine_ready(env)
        cases = []
        for group in ("native", "threads"):
            here = os.path.join(root, "tests", "e2e", group)
            for f in sorted(os.listdir(here)):
                stem, ext = os.path.splitext(f)
                name = group + "/" + stem
                if ext != ".vesk" or name in LEFT_OUT:
                    continue
                if group == "native" and not os.path.exists(os.path.join(here, stem + ".cmd")):
                    continue
                out = read(os.path.join(here, stem + ".out"), b"")
                err = read(os.path.join(here, stem + ".err"), b"")
                rc = int(read(os.path.join(here, stem + ".rc"), b"0"))
                cases.append((group, here, f, out, err, rc))
        # A runtime thread's stack overflow is the trap, as the main thread's is.
        overflow = os.path.join(root, "tests", "native", "win64", "overflow")
        cases.append(("win64", overflow, "worker.vesk", b"", b"trap: stack overflow\n", 101))
        # So is one of 64 KiB frames, which the handler ends with no room left for ExitProcess,
        # optimised only: wine's main thread has one guard page, and where a frame's probes meet
        # it too near the stack's end (the -O0 frame of this program does) wine cannot raise the
        # exception at all ("virtual_setup_exception stack overflow" in its log), as Windows,
        # which keeps the stack guarantee the handler asks for, does.
        cases.append(("win64", overflow, "big_frames.vesk", b"", b"trap: stack overflow\n", 101, ("opt",)))
        # A single-file program's own declarations of platform functions replace the built-in ones.
        cases.append(("win64", os.path.join(root, "tests", "native", "win64", "own_decls"), "main.vesk",
                      b"", b"", 3))

        def one(case, mode):
            """What went wrong with one program in one mode (a list), and whether it ran."""
            group, here, f, want_out, want_err, want_rc = case[:6]
            stem = os.path.splitext(f)[0]
            name = "%s/%s [%s]" % (group, stem, mode)
            exe = os.path.join(work, "%s_%s_%s.exe" % (group, stem, mode))
            # Built where the fixture lies, so that a trap names the file as the VM's run does.
            p = subprocess.run([vesk] + (["-O0"] if mode == "O0" else []) +
                               ["build", "--target", "win64", "--skip-link-check", f, "-o", exe],
                               cwd=here, capture_output=True)
            if p.returncode != 0:
                return ["%s: did not build: %r" % (name, p.stderr[:400])], False
            beside = work + os.pathsep + dlls if dlls else None
            problems = ["%s: %s" % (name, problem) for problem in pe_check.check(exe, None, beside)]
            try:
                run = run_wine(["wine", exe], want_rc=want_rc, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               timeout=120)
            except subprocess.TimeoutExpired:
                return problems + ["%s: timed out" % name], False
            out = run.stdout.replace(b"\r\n", b"\n")
            if (out, run.stderr, run.returncode) != (want_out, want_err, want_rc):
                problems.append("%s: status %d (wanted %d)\n  stdout %r\n  wanted %r\n  stderr %r\n  wanted %r" %
                                (name, run.returncode, want_rc, out[:400], want_out[:400], run.stderr[:400],
                                 want_err[:400]))
            return problems, True

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for problems, did_run in pool.map(lambda job: one(*job), [(c, m) for c in cases for m in (c[6] if len(c) > 6 else ("O0", "opt"))]):
                failures += problems
                ran += did_run
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 native: %d programs, %d runs in 2 modes, %d failed" % (len(cases), ran, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
