#!/usr/bin/env python3
"""Native builds against the VM's recorded expectations.

Every program fixture of tests/e2e/run, every examples/*.vesk, every listing fixture of
tests/e2e/vm and every program of tests/e2e/native is built as a Linux executable for the target
(x86-64 by default; with --target linux-arm64 an AArch64 one, run under qemu-aarch64), at -O0
and optimised, and run. With --target orvo the run and example fixtures are built as orvo
executables instead, at -O0 and optimised, each with both kernel entries (--orvo-syscall=int80
and syscall), and run under the harness --orvo-run names with that entry. For x86-64 two more
optimised modes: the planner switched off
(VESK_X64_PLAN=off: every function takes the generic path, so a failure of the optimised mode
alone lies in the planner) and every other function refused by the planner
(VESK_X64_PLAN=alternate, planned and generic code calling each other). What the build printed (compile-time output, warnings) and what the
program printed, on each stream, and the exit status must equal the fixture's expectations byte
for byte, except that a native "trap: stack overflow" line names no position. The programs of
tests/e2e/native call the test library (tests/vm/ffi_lib.c), which the executables find beside
themselves; those whose fixture lists the module rather than run it are held to what
vesk_run_counted prints running it.

A case that cannot pass yet is listed in the target's skip list (skips.txt for linux,
skips-<target>.txt for another) with its reason ("VM-only: ..." or "later issue: ..."); a listed case that passes in every mode fails the run until it is taken
off the list, and so does a listed case that no longer exists. Where the VM's expected text is
its own loader's refusal, the system loader answers natively: the program must end with a
non-zero status and a loader message that names the library or the symbol.

With --target win64 the run and example fixtures only are built, as Windows executables, and
run under wine (in tests/run's prefix, see wine_prefix.py); the cases only the Linux leg can run
are listed in skips-win64.txt, with the same kinds of reasons. Every image built, listed case or
not, must satisfy tests/tools/pe_check.py (with its --map and wine's DLLs).

    differential.py --vesk V --tac-build T --host-out LIB --ffi-lib LIB --run-counted R --source ROOT
                    [--target NAME] [--orvo-run H] [--jobs N] [--only TEXT]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_prefix import wine_failed

# The modes of each target; the x86-64 back end's planner is switched in its optimised modes;
# orvo builds take each kernel entry.
MODES = {"linux": ("O0", "opt", "noplan", "alternate"), "orvo": ("O0-int80", "opt-int80", "O0-syscall", "opt-syscall")}
OTHER_MODES = ("O0", "opt")
PLAN = {"noplan": "off", "alternate": "alternate"}
# Generous: the programs take well under a second, but under qemu on a loaded two-core machine
# one start can take many; a hang is still caught.
RUN_TIMEOUT = 120
# How the programs of a target run on this host.
RUNNERS = {
    "linux": [],
    "linux-arm64": ["qemu-aarch64", "-cpu", "max", "-L", "/usr/aarch64-linux-gnu"],
    "win64": ["wine"],
    "orvo": [],  # vesk_orvo_run with the mode's entry, from --orvo-run
}


def summary_line(target):
    return re.compile(rb"^.* -> .* \(" + re.escape(target.encode()) + rb", \d+ bytes, \d+ ms\)\n\Z")


# What tests/tools/pe_check.py found wrong with the Windows images built.
IMAGE_PROBLEMS = []
STACK_TRAP = re.compile(rb"^trap: stack overflow at [^\n]*:\d+:\d+$", re.M)


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


class Case:
    def __init__(self, name, directory, source, kind, expect_dir, stem):
        self.name = name            # "run/arrays", "examples/hello", "vm/fib"
        self.directory = directory  # where the build and the program run
        self.source = source        # file name inside directory
        self.kind = kind            # "vesk" or "tac"
        base = os.path.join(expect_dir, stem)
        self.out = read(base + ".out")
        self.err = STACK_TRAP.sub(b"trap: stack overflow", read(base + ".err"))
        self.rc = int(read(base + ".rc", b"0").strip() or b"0")
        self.stdin = base + ".in" if os.path.exists(base + ".in") else None


# The programs whose VM expectation is the VM's loader refusal, and what the system loader's
# message must name.
LOADER = {"native/c_missing": b"vesk_no_such_lib", "native/c_no_symbol": b"t_missing"}


def collect(source, run_counted, target="linux"):
    cases = []
    run_dir = os.path.join(source, "tests", "e2e", "run")
    for f in sorted(os.listdir(run_dir)):
        stem, ext = os.path.splitext(f)
        # Fixtures with a command of their own list the module rather than run it.
        if ext == ".vesk" and not os.path.exists(os.path.join(run_dir, stem + ".cmd")):
            cases.append(Case("run/" + stem, run_dir, f, "vesk", run_dir, stem))
    examples = os.path.join(source, "examples")
    expect = os.path.join(source, "tests", "examples")
    for f in sorted(os.listdir(examples)):
        stem, ext = os.path.splitext(f)
        if ext == ".vesk":
            cases.append(Case("examples/" + stem, examples, f, "vesk", expect, stem))
    # The listings' executables print through the host library, a Linux shared object; the
    # win64 programs that call C run in win64_native.py, beside a DLL of the test library.
    if target in ("win64", "orvo"):
        return cases
    vm_dir = os.path.join(source, "tests", "e2e", "vm")
    for f in sorted(os.listdir(vm_dir)):
        stem, ext = os.path.splitext(f)
        # A command of its own sets VM limits a native program has no counterpart of.
        if ext == ".tac" and not os.path.exists(os.path.join(vm_dir, stem + ".cmd")):
            cases.append(Case("vm/" + stem, vm_dir, f, "tac", vm_dir, stem))
    native_dir = os.path.join(source, "tests", "e2e", "native")
    for f in sorted(os.listdir(native_dir)):
        stem, ext = os.path.splitext(f)
        cmd = os.path.join(native_dir, stem + ".cmd")
        if ext != ".vesk" or not os.path.exists(cmd):
            continue
        case = Case("native/" + stem, native_dir, f, "vesk", native_dir, stem)
        if read(cmd).split()[0] == b"--listing":
            case.out, case.err, case.rc = run([run_counted, f], native_dir)
        cases.append(case)
    return cases


def read_skips(path):
    skips = {}
    problems = []
    for number, line in enumerate(read(path).decode().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, _, reason = line.partition(" ")
        reason = reason.strip()
        # The runtime bridge's harness (tests/native/bridge) keeps its cases here too.
        if name.startswith("bridge/"):
            continue
        if not (reason.startswith("VM-only: ") or reason.startswith("later issue: ")):
            problems.append("%s:%d: '%s' needs a reason beginning 'VM-only: ' or 'later issue: '" % (os.path.basename(path), number, name))
        skips[name] = reason
    return skips, problems


def run(args, cwd, stdin=None, timeout=RUN_TIMEOUT, env=None):
    with open(stdin or os.devnull, "rb") as given:
        try:
            p = subprocess.run(args, cwd=cwd, stdin=given, capture_output=True, timeout=timeout, env=env)
            return p.stdout, p.stderr, p.returncode
        except subprocess.TimeoutExpired as e:
            return e.stdout or b"", (e.stderr or b"") + b"\n(timed out)\n", None


def target_flag(opts):
    return [] if opts.target == "linux" else ["--target", opts.target]


def modes(opts):
    return MODES.get(opts.target, OTHER_MODES)


def build_env(mode):
    env = dict(os.environ)
    env.pop("VESK_X64_PLAN", None)
    if mode in PLAN:
        env["VESK_X64_PLAN"] = PLAN[mode]
    return env


def attempt(case, mode, opts, work):
    """What the build and the run printed and the status, as vesk run would have shown them."""
    exe = os.path.join(work, case.name.replace("/", "_") + "_" + mode) + (".exe" if opts.target == "win64" else "")
    runner = RUNNERS[opts.target]
    entry = []
    if opts.target == "orvo":
        mode, kernel_entry = mode.split("-")
        runner = [opts.orvo_run, "--entry", kernel_entry]
        entry = ["--orvo-syscall=" + kernel_entry]
    if case.kind == "vesk":
        build = [opts.vesk] + (["-O0"] if mode == "O0" else []) + target_flag(opts) + entry + ["build", case.source,
                                                                                             "-o", exe]
        if opts.target == "win64":
            build.insert(-3, "--map")
    else:
        build = [opts.tac_build] + (["-O0"] if mode == "O0" else []) + target_flag(opts) + [case.source, "-o", exe]
    out, err, rc = run(build, case.directory, timeout=300, env=build_env(mode))
    if rc != 0:
        return out, err, rc, True
    # Every Windows image is well-formed, whatever the case's own outcome.
    if opts.target == "win64":
        import pe_check
        for problem in pe_check.check(exe, os.path.splitext(exe)[0] + ".map", os.environ.get("VESK_WIN64_DLL_DIR")):
            IMAGE_PROBLEMS.append("%s [%s]: %s" % (case.name, mode, problem))
    # The build's last line is its summary; what came before is the compile's own output.
    lines = out.splitlines(keepends=True)
    if case.kind == "vesk":
        if not lines or not summary_line(opts.target).match(lines[-1]):
            return out, err + b"\n(no summary line)\n", -1000, True
        out = b"".join(lines[:-1])
    pout, perr, prc = run(runner + [exe], case.directory, case.stdin)
    # Wine's first starts in a busy prefix can stall: a program that timed out there runs once
    # more, and one that hangs times out again. A run wine itself failed runs again, twice at most.
    if prc is None and opts.target == "win64":
        pout, perr, prc = run(runner + [exe], case.directory, case.stdin)
    for _ in range(2 if opts.target == "win64" else 0):
        if prc is None or not wine_failed(prc, perr, case.rc):
            break
        pout, perr, prc = run(runner + [exe], case.directory, case.stdin)
    if prc is not None and prc < 0:
        perr += b"(ended by signal %d)\n" % -prc
    return out + pout, err + perr, prc, False


def judge(case, mode, opts, work):
    out, err, rc, build_failed = attempt(case, mode, opts, work)
    if (out, err, rc) == (case.out, case.err, case.rc):
        return None
    lines = ["%s [%s]%s:" % (case.name, mode, " (the build failed)" if build_failed else "")]
    if out != case.out:
        lines.append("  stdout: expected %r\n          got      %r" % (case.out[:600], out[:600]))
    if err != case.err:
        lines.append("  stderr: expected %r\n          got      %r" % (case.err[:600], err[:600]))
    if rc != case.rc:
        lines.append("  status: expected %d, got %s" % (case.rc, rc))
    return "\n".join(lines)


def loader_refuses(case, mode, opts, work):
    """None when the native program ends with a loader message naming what it lacks."""
    # A name of its own, so that the differential run of the same case is not overwritten.
    exe = os.path.join(work, "loader_" + case.name.replace("/", "_") + "_" + mode)
    build = [opts.vesk] + (["-O0"] if mode == "O0" else []) + target_flag(opts) + ["build", case.source, "-o", exe]
    out, err, rc = run(build, case.directory, timeout=300, env=build_env(mode))
    if rc != 0:
        return "%s [%s]: did not build: %r" % (case.name, mode, err[:300])
    out, err, rc = run(RUNNERS[opts.target] + [exe], case.directory)
    if rc == 0 or rc is None or LOADER[case.name] not in err:
        return "%s [%s]: the loader did not refuse it by name: status %s, %r" % (case.name, mode, rc, err[:300])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vesk", required=True)
    ap.add_argument("--tac-build", required=True)
    ap.add_argument("--host-out", required=True)
    ap.add_argument("--ffi-lib", required=True)
    ap.add_argument("--run-counted", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--target", default="linux", choices=sorted(RUNNERS))
    ap.add_argument("--orvo-run", default=None, help="the harness orvo programs run under (--target orvo)")
    ap.add_argument("--jobs", type=int, default=min(len(os.sched_getaffinity(0)), 8))
    ap.add_argument("--only", default=None, help="only the cases whose name contains this text")
    ap.add_argument("--verbose", action="store_true", help="show the failures of listed cases too")
    opts = ap.parse_args()
    opts.vesk = os.path.abspath(opts.vesk)
    opts.tac_build = os.path.abspath(opts.tac_build)

    opts.run_counted = os.path.abspath(opts.run_counted)
    if opts.target == "orvo":
        if not opts.orvo_run:
            ap.error("--target orvo needs --orvo-run")
        opts.orvo_run = os.path.abspath(opts.orvo_run)
    if opts.target == "win64":
        if not shutil.which("wine"):
            print("native win64: skipped, wine is not installed")
            return 77
        from wine_prefix import wine_env, wine_ready
        sys.path.insert(0, os.path.join(opts.source, "tests", "tools"))
        try:
            import pe_check  # noqa: F401
        except ImportError:
            print("native win64: skipped, python3-pefile is missing")
            return 77
        os.environ.update(wine_env())
        wine_ready(os.environ)
    cases = collect(opts.source, opts.run_counted, opts.target)
    skip_list = "skips.txt" if opts.target == "linux" else "skips-%s.txt" % opts.target
    skips, problems = read_skips(os.path.join(os.path.dirname(os.path.abspath(__file__)), skip_list))
    names = {c.name for c in cases}
    for name in sorted(skips):
        if name not in names:
            problems.append("%s lists '%s', which is no case" % (skip_list, name))
    if opts.only:
        cases = [c for c in cases if opts.only in c.name]

    work = tempfile.mkdtemp(prefix="vesk-native-")
    try:
        # The listing fixtures print through the host library, which the executables find
        # beside themselves.
        if opts.target not in ("win64", "orvo"):
            shutil.copy(opts.host_out, os.path.join(work, "lib__host__out.so"))
            shutil.copy(opts.ffi_lib, os.path.join(work, "libvesk_ffi_testlib.so"))
        failures = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            jobs = {pool.submit(judge, c, m, opts, work): (c.name, m) for c in cases for m in modes(opts)}
            loads = {pool.submit(loader_refuses, c, m, opts, work): (c.name, m) for c in cases for m in modes(opts)
                     if c.name in LOADER and opts.target != "orvo"}
            for job in concurrent.futures.as_completed(jobs):
                name, mode = jobs[job]
                text = job.result()
                if text:
                    failures.setdefault(name, []).append(text)
            for job in concurrent.futures.as_completed(loads):
                if job.result():
                    problems.append(job.result())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    bad = 0
    for case in cases:
        got = failures.get(case.name)
        if case.name in skips:
            if not got:
                problems.append("%s passes in every mode now: take it off %s (%s)" % (case.name, skip_list, skips[case.name]))
            elif opts.verbose:
                print("listed: %s (%s)\n%s" % (case.name, skips[case.name], "\n".join(got)))
        elif got:
            bad += 1
            print("\n".join(got))
    for p in problems + sorted(IMAGE_PROBLEMS):
        print(p)
    listed = sum(1 for c in cases if c.name in skips)
    print("native%s: %d cases in %d modes, %d listed in %s, %d failed%s%s" %
          ("" if opts.target == "linux" else " " + opts.target, len(cases), len(modes(opts)), listed, skip_list, bad,
           ", %d problems with the list" % len(problems) if problems else "",
           ", %d problems with the images" % len(IMAGE_PROBLEMS) if IMAGE_PROBLEMS else ""))
    return 1 if bad or problems or IMAGE_PROBLEMS else 0


if __name__ == "__main__":
    sys.exit(main())
