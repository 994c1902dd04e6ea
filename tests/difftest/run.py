#!/usr/bin/env python3
"""The differential tester's runner: generates the program of each seed, runs it on every leg
(by default `vesk run`, `vesk run -O0`, the gcc-built C twin and the executables of `vesk build`
and `vesk build -O0`: x86-64 ones on an x86-64 Linux host, AArch64 ones where qemu-aarch64 is
installed; the Windows ones under wine, legs w64 and w64-O0, and orvo ones under the kernel-call
harness --orvo-run names, legs orvo and orvo-O0, when --legs names them) and
reports each seed whose legs disagree on what the program printed, its exit status or the trap
it ended with.

    run.py --vesk PATH [--seed S] [--count N] [--jobs J] [--legs vm,vm-O0,c,x64,x64-O0,a64,a64-O0]
           [--orvo-run HARNESS] [--without F,...] [--with F,...] [--keep DIR] [--features]

Seeds S to S+N-1 run (default 1 and 100). A program whose legs disagree is kept in
DIR/seed-S (default: a directory the runner names); reduce.py shrinks it to a fixture. The
exit status is 0 when every seed agreed, 1 otherwise.
"""

import argparse
import concurrent.futures
import os
import shutil
import sys
import tempfile

# The tester's own modules, without their compiled copies in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen  # noqa: E402
from legs import DEFAULT_LEGS, LEGS, prepare, run_leg  # noqa: E402

# The text library every generated program imports, for the checksum it prints.
OUT_LIB = """// Text to standard output through the runtime bridge, for the test files beside it.
@link("veskrt100");
extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;

pub fn say(s: string) {
    if (s.len > 0) { __veskrt_write(1, &s[0], s.len); }
}
"""

# Features that give wrong results today and are being mended elsewhere: left out unless
# asked for with --with.
KNOWN_FAILING = {}


def write_program(prog, workdir):
    os.makedirs(os.path.join(workdir, "lib"), exist_ok=True)
    with open(os.path.join(workdir, "lib", "out.vesk"), "w") as f:
        f.write(OUT_LIB)
    with open(os.path.join(workdir, "main.vesk"), "w") as f:
        f.write(prog.vesk())
    with open(os.path.join(workdir, "twin.c"), "w") as f:
        f.write(prog.c())


def run_program(prog, legs, tools, workdir):
    """Writes the program and runs every leg on it: a list of (leg name, Outcome)."""
    write_program(prog, workdir)
    results = []
    for name in legs:
        first = results[0][1] if results else None
        want_rc = first.status if first is not None and first.stage == "ok" else None
        results.append((name, run_leg(LEGS[name], tools, workdir, want_rc)))
    return results


def disagreement(results):
    """None when every leg gave the same, else a description. The first leg that ran is the
    reference (the C twin when it is among the legs)."""
    ref_name, ref = next(((n, o) for n, o in results if n == "c"), results[0])
    if not ref.ended():
        return "the reference leg %s failed: %s" % (ref_name, ref.summary())
    bad = [(n, o) for n, o in results if not o.same(ref)]
    if not bad:
        return None
    lines = []
    for n, o in bad:
        if o.stage == "ok" and o.status == ref.status and o.trap() == ref.trap():
            want, got = ref.out.splitlines(), o.out.splitlines()
            i = next((k for k in range(max(len(want), len(got))) if k >= len(want) or k >= len(got) or want[k] != got[k]), 0)
            lines.append("%s printed %r where %s printed %r (line %d)" % (
                n, got[i] if i < len(got) else "", ref_name, want[i] if i < len(want) else "", i + 1))
        else:
            lines.append("%s: %s" % (n, o.summary()))
    return "; ".join(lines)


def features_for(legs, without, with_):
    off = set(without)
    for name in legs:
        off |= LEGS[name].lacks
    off |= set(KNOWN_FAILING) - set(with_)
    return off


def one_seed(seed, legs, tools, off, keep):
    prog = gen.generate(seed, off)
    workdir = tempfile.mkdtemp(prefix="vesk-diff-")
    try:
        results = run_program(prog, legs, tools, workdir)
        why = disagreement(results)
        trapped = results[0][1].trap() is not None
        if why is None:
            return seed, None, None, trapped
        dest = os.path.join(keep, "seed-%d" % seed)
        shutil.rmtree(dest, ignore_errors=True)
        # A seed that cannot be kept (a full disk) is still reported; the run goes on.
        try:
            shutil.copytree(workdir, dest)
            with open(os.path.join(dest, "results.txt"), "w") as f:
                for n, o in results:
                    f.write("== %s: %s %d\n--- stdout\n%s--- stderr\n%s\n" % (n, o.stage, o.status, o.out, o.err))
        except OSError as e:
            dest = "nowhere (%s)" % e
        return seed, why, dest, trapped
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def split(text):
    return [x for x in (text or "").split(",") if x]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vesk", help="the vesk program")
    ap.add_argument("--cc", default="gcc", help="the C compiler of the twin")
    ap.add_argument("--orvo-run", help="the harness the orvo legs run under")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--legs", default=",".join(DEFAULT_LEGS))
    ap.add_argument("--without", default="", help="features to leave out")
    ap.add_argument("--with", dest="with_", default="", help="known failing features to put in")
    ap.add_argument("--keep", help="where the programs that disagree are kept")
    ap.add_argument("--features", action="store_true", help="list the generator's features")
    ap.add_argument("--print", dest="print_seed", action="store_true", help="print the seed's Vesk program")
    args = ap.parse_args()

    if args.features:
        for name, what in gen.FEATURES.items():
            print("%-18s %s%s" % (name, what, " (left out: %s)" % KNOWN_FAILING[name] if name in KNOWN_FAILING else ""))
        return 0
    legs = split(args.legs)
    for name in legs:
        if name not in LEGS:
            ap.error("no leg named %s (legs: %s)" % (name, ", ".join(LEGS)))
    off = features_for(legs, split(args.without), split(args.with_))
    unknown = (set(split(args.without)) | set(split(args.with_))) - set(gen.FEATURES)
    if unknown:
        ap.error("no feature named %s" % ", ".join(sorted(unknown)))
    if args.print_seed:
        sys.stdout.write(gen.generate(args.seed, off).vesk())
        return 0
    if not args.vesk:
        ap.error("--vesk is needed")
    tools = {"vesk": os.path.abspath(args.vesk), "cc": args.cc}
    if args.orvo_run:
        tools["orvo_run"] = os.path.abspath(args.orvo_run)
    elif any(name.startswith("orvo") for name in legs):
        ap.error("the orvo legs need --orvo-run")
    prepare(legs)
    keep = args.keep or tempfile.mkdtemp(prefix="vesk-difftest-")
    seeds = range(args.seed, args.seed + args.count)
    failed = []
    trapped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, why, dest, trap in pool.map(lambda s: one_seed(s, legs, tools, off, keep), seeds):
            trapped += trap
            if why:
                failed.append(seed)
                print("seed %d: %s\n  kept in %s" % (seed, why, dest), flush=True)
    print("%d seeds (%d..%d), legs %s, %d ended by a trap, %d disagreed%s" % (
        len(seeds), seeds.start, seeds.stop - 1, ",".join(legs), trapped, len(failed),
        "; left out: " + ",".join(sorted(off)) if off else ""))
    if failed:
        print("reduce one with: %s --vesk %s --seed %d%s%s" % (
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "reduce.py"), args.vesk, failed[0],
            " --without " + ",".join(sorted(set(split(args.without)))) if args.without else "",
            " --with " + ",".join(sorted(set(split(args.with_)))) if args.with_ else ""))
    elif not args.keep:
        shutil.rmtree(keep, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
