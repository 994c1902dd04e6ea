#!/usr/bin/env python3
"""The win64 link check against wine's DLLs, and the images it passes against pefile.

The export reader of the link check names what pefile names in wine's kernel32, user32 and
ntdll. A build with VESK_WIN64_DLL_DIR set to wine's directory reports every missing library
and symbol in one run, with user32 checked as user32.dll and a dotted name kept; a DLL beside
the root source is found there whatever the case of its name; --skip-link-check, another
target and an unset variable (with its warning) skip the check. Programs that pass are
judged by tests/tools/pe_check.py: imports, .pdata entries of the --map functions, base
relocation words.

    link_check.py VESK PE_EXPORTS_DUMP SOURCE_ROOT    (exit 77 without wine's DLLs or pefile)
"""
import os
import shutil
import subprocess
import sys
import tempfile

WINE_DLLS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"]
SKIPPED = ("warning: link check skipped: no directory of Windows DLLs (set VESK_WIN64_DLL_DIR, for instance to wine's, "
           "or pass --skip-link-check)\n")
ERRORS = ("error: unresolved symbol 'NoSuchUserFunction' in 'user32.dll'\n"
          "error: cannot find library 'vesk_nowhere.dll'\n"
          "error: cannot find library 'vesk_lib.so'\n")


def main():
    vesk, dump, root = (os.path.abspath(a) for a in sys.argv[1:4])
    dlls = next((d for d in WINE_DLLS if os.path.exists(os.path.join(d, "kernel32.dll"))), None)
    try:
        import pefile
        sys.path.insert(0, os.path.join(root, "tests", "tools"))
        import pe_check
    except ImportError:
        print("link check: skipped, python3-pefile is missing")
        return 77
    if not dlls:
        print("link check: skipped, wine's PE DLLs are missing")
        return 77
    failures = []
    for name in ("kernel32.dll", "user32.dll", "ntdll.dll"):
        pe = pefile.PE(os.path.join(dlls, name), fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        want = [e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name]
        got = subprocess.run([dump, os.path.join(dlls, name)], capture_output=True).stdout.decode().splitlines()
        if sorted(got) != sorted(want):
            failures.append("%s: the reader names %d exports, pefile %d" % (name, len(got), len(want)))

    fixtures = os.path.join(root, "tests", "native", "win64")
    work = tempfile.mkdtemp(prefix="vesk-link-")
    env = dict(os.environ, VESK_WIN64_DLL_DIR=dlls)
    unset = {k: v for k, v in os.environ.items() if k != "VESK_WIN64_DLL_DIR"}

    def build(source, options=(), environment=env, cwd=fixtures, target="win64"):
        out = os.path.join(work, os.path.splitext(os.path.basename(source))[0] + ".exe")
        if os.path.exists(out):
            os.remove(out)
        p = subprocess.run([vesk, "build", "--target", target] + list(options) + [source, "-o", out], cwd=cwd,
                           env=environment, capture_output=True)
        return p.returncode, p.stderr.decode(), out

    try:
        rc, err, out = build("link_errors.vesk")
        if rc != 1 or err != ERRORS or os.path.exists(out):
            failures.append("link_errors: status %d, %r" % (rc, err))
        for label, options, environment in (("--skip-link-check", ["--skip-link-check"], env), ("unset", [], unset)):
            rc, err, out = build("link_errors.vesk", options, environment)
            want = SKIPPED if label == "unset" else ""
            if rc != 0 or err != want:
                failures.append("link_errors with %s: status %d, %r" % (label, rc, err))
        rc, err, out = build("link_errors.vesk", target="linux")
        if "link check" in err or "cannot find library" in err:
            failures.append("a linux build ran the link check: %r" % err)
        # The DLL beside the root source, named in another case; the build runs from elsewhere.
        beside = os.path.join(work, "src")
        os.makedirs(beside)
        shutil.copy(os.path.join(fixtures, "beside.vesk"), beside)
        shutil.copy(os.path.join(dlls, "user32.dll"), os.path.join(beside, "Vesk_Beside.DLL"))
        rc, err, out = build(os.path.join(beside, "beside.vesk"), cwd=work)
        if rc != 0 or err:
            failures.append("beside: status %d, %r" % (rc, err))
        rc, err, out = build(os.path.join(fixtures, "beside.vesk"), cwd=work)
        if rc != 1 or err != "error: cannot find library 'vesk_beside.dll'\n":
            failures.append("beside, without the DLL: status %d, %r" % (rc, err))
        # Programs that pass, judged by pefile: the runtime bridge's imports, the map, relocations.
        for source, directory in (("runtime.vesk", fixtures), ("for_slices.vesk", os.path.join(root, "tests", "e2e", "run")),
                                  ("hello.vesk", os.path.join(root, "examples"))):
            rc, err, out = build(source, ["--map"], cwd=directory)
            if rc != 0:
                failures.append("%s did not build: %r" % (source, err))
                continue
            for problem in pe_check.check(out, os.path.splitext(out)[0] + ".map", dlls):
                failures.append("%s: %s" % (source, problem))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("link check: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
