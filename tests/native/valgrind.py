#!/usr/bin/env python3
"""String programs built natively and run under valgrind's memcheck: no leak (definite or
indirect), no invalid read or write, no use of an undefined value, and what they print and
their status equal their fixture's expectations, as in the differential harness. Each runs
built at -O0 and optimised with the runtime as it is, and both ways once more with a runtime
from which rt_string_copy, rt_string_eq and rt_string_drop are taken out, so that the inline
sequences that stand in for them run too (listings link no runtime and always run them).

By default a fixed set of fixtures that covers copy, concat, append growth, eq with null and
shared texts, int_to_str at its edges and string building; with --all every fixture of
tests/e2e/run and tests/e2e/vm whose lowered module has a string operation and that the
differential harness runs without a listed reason. Exits 77 (skipped) without valgrind.

    valgrind.py --vesk V --tac-build T --host-out LIB --run-counted R --source ROOT [--all] [--jobs N]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differential  # noqa: E402

DEFAULT = ["run/managed_strings", "run/match_strings", "run/string_order", "run/parts", "run/for_iterators",
           "vm/strings", "vm/string_edges"]
STRING_OPS = re.compile(rb"\b(string_copy|string_concat|string_append|string_eq|string_build|string_drop|int_to_str)\b")
STANDS_IN = ("rt_string_copy", "rt_string_eq", "rt_string_drop")
# Unoptimised and optimised (planned): the sequences of both.
MODES = ("O0", "opt")
MEMCHECK = ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=1"]


def runtime_without(source, out):
    """The Linux runtime bridge with the functions the inline sequences stand in for taken out."""
    with open(os.path.join(source, "runtime", "rt", "linux", "veskrt100.vesk")) as f:
        lines = f.read().split("\n")
    kept, skipping = [], False
    for line in lines:
        if any(line.startswith("pub fn %s(" % name) for name in STANDS_IN):
            skipping = True
            # The comment lines above it go too.
            while kept and kept[-1].startswith("//"):
                kept.pop()
        if not skipping:
            kept.append(line)
        elif line == "}":
            skipping = False
    with open(out, "w") as f:
        f.write("\n".join(kept))


def has_string_ops(case, opts):
    if case.kind == "tac":
        with open(os.path.join(case.directory, case.source), "rb") as f:
            return bool(STRING_OPS.search(f.read()))
    out, _, rc = differential.run([opts.run_counted, "--listing", case.source], case.directory)
    return rc == 0 and bool(STRING_OPS.search(out))


def check(case, mode, runtime, opts, work):
    tag = mode + ("_inline" if runtime else "")
    exe = os.path.join(work, case.name.replace("/", "_") + "_" + tag)
    flags = (["-O0"] if mode == "O0" else []) + (["--runtime", runtime] if runtime else [])
    if case.kind == "vesk":
        build = [opts.vesk] + flags + ["build", case.source, "-o", exe]
    else:
        build = [opts.tac_build] + flags + [case.source, "-o", exe]
    out, err, rc = differential.run(build, case.directory, timeout=300)
    if rc != 0:
        return "%s [%s]: did not build: %r" % (case.name, tag, err[:300])
    lines = out.splitlines(keepends=True)
    out = b"".join(lines[:-1]) if case.kind == "vesk" else out
    log = exe + ".memcheck"
    pout, perr, prc = differential.run(MEMCHECK + ["--log-file=" + log, exe], case.directory, case.stdin, timeout=300)
    report = differential.read(log).decode(errors="replace").strip()
    problems = []
    if report:
        problems.append("  memcheck:\n    " + "\n    ".join(report.splitlines()[:40]))
    if out + pout != case.out:
        problems.append("  stdout: expected %r\n          got      %r" % (case.out[:300], (out + pout)[:300]))
    if err + perr != case.err:
        problems.append("  stderr: expected %r\n          got      %r" % (case.err[:300], (err + perr)[:300]))
    if prc != case.rc:
        problems.append("  status: expected %d, got %s" % (case.rc, prc))
    return "%s [%s]:\n%s" % (case.name, tag, "\n".join(problems)) if problems else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vesk", required=True)
    ap.add_argument("--tac-build", required=True)
    ap.add_argument("--host-out", required=True)
    ap.add_argument("--run-counted", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--jobs", type=int, default=min(len(os.sched_getaffinity(0)), 8))
    opts = ap.parse_args()
    if not shutil.which("valgrind"):
        print("valgrind is not installed")
        return 77
    opts.vesk = os.path.abspath(opts.vesk)
    opts.tac_build = os.path.abspath(opts.tac_build)
    opts.run_counted = os.path.abspath(opts.run_counted)
    source = os.path.abspath(opts.source)
    cases = [c for c in differential.collect(source, opts.run_counted) if c.name.startswith(("run/", "vm/"))]
    skips, _ = differential.read_skips(os.path.join(os.path.dirname(os.path.abspath(__file__)), "skips.txt"))
    if opts.all:
        cases = [c for c in cases if c.name not in skips and has_string_ops(c, opts)]
    else:
        by_name = {c.name: c for c in cases}
        missing = [n for n in DEFAULT if n not in by_name]
        if missing:
            print("no such fixtures: %s" % ", ".join(missing))
            return 1
        cases = [by_name[n] for n in DEFAULT]
    work = tempfile.mkdtemp(prefix="vesk-memcheck-")
    try:
        shutil.copy(opts.host_out, os.path.join(work, "lib__host__out.so"))
        runtime = os.path.join(work, "runtime_inline.vesk")
        runtime_without(source, runtime)
        runs = [(c, m, r) for c in cases for m in MODES for r in (None, runtime) if r is None or c.kind == "vesk"]
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            for text in pool.map(lambda r: check(r[0], r[1], r[2], opts, work), runs):
                if text:
                    failures.append(text)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("memcheck: %d fixtures, %d runs, %d failed" % (len(cases), len(runs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
