#!/usr/bin/env python3
"""The two-bridge differential harness: every program here prints each code and value the
runtime bridge gives it, one case a line ("<case>: <what it got>"), and every leg must print
the bytes of its .out and end with its .rc (0 without one).

Legs: the program built for Linux and run here, built for Linux on AArch64 and run under
qemu-aarch64, built for win64 and run under wine, and run by `vesk run`, each with the runtime
linked in (static) and imported from the library
(--runtime shared, the library copied beside the program by the build, or loaded by the VM
from the libraries built for the host).

Beside each program:
  <name>.out   the expected output
  <name>.args  its arguments, one a line, empty ones too (optional)
  <name>.rc    its exit status (optional)
  <name>.norm  the normalisers its output passes first, one a line with the reason: facts
               that differ by machine or by leg (the working directory as the system writes
               it, the host and user name, the zone's key, link separators), each replaced by
               a fixed text, and "platform": exports that have a meaning on Linux and answer
               -12 on win64 (the numeric user id, chown, sync). A line is
               "<normaliser>[@<case>,...] <reason>", the cases limiting it to their lines. The
               harness knows each fact itself, so a wrong value is never hidden.

A case wine cannot run is listed in tests/native/skips-win64.txt as "bridge/<name>:<case>
wine: <reason>", and a case the win64 bridge does not answer as it should yet in
win64-pending.txt here as "<name>:<case>: <what it answers>" ("<name>:* <what>" for a program
it cannot build or run as a whole yet); on the win64 legs the lines of a listed case are left
out of both sides, and a listed case that passes fails the run until it is taken off its list.

Each leg runs in a fresh directory of its own, with TZ and the variables of ENV below set.

    run.py --vesk VESK [--legs linux,arm64,vm,win64] [--only NAME] [--jobs N] [--keep] [--show]
"""
import argparse
import concurrent.futures
import difflib
import getpass
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from wine_prefix import run_wine, wine_env, wine_prepare  # noqa: E402

# What every leg runs with, so that the zone, the language and the environment are the same
# on each; the variables of the locale that would stand before LANG are taken away.
ENV = {"TZ": "Europe/Helsinki", "LANG": "fi_FI.UTF-8", "VESK_BRIDGE_SET": "set by the harness", "VESK_BRIDGE_EMPTY": ""}
UNSET = ("LANGUAGE", "LC_ALL", "LC_MESSAGES")
# The key of TZ's zone as each system names it.
ZONE_KEYS = {"linux": "Europe/Helsinki", "linux-arm64": "Europe/Helsinki", "vm": "Europe/Helsinki",
             "win64": "FLE Standard Time"}
TIMEOUT = 120


def read(path, default=None):
    if not os.path.exists(path):
        return default
    with open(path, "rb") as f:
        return f.read()


def lines_of(path):
    text = read(path, b"").decode()
    return [l for l in text.split("\n") if l.strip() and not l.startswith("#")]


def wine_path(path):
    """A Linux path as a program under wine sees it, through wine's Z: drive."""
    return "Z:" + path.replace("/", "\\")


class Leg:
    def __init__(self, name, system, shared):
        self.name, self.system, self.shared = name, system, shared


LEGS = {
    "linux": [Leg("linux", "linux", False), Leg("linux-shared", "linux", True)],
    "arm64": [Leg("linux-arm64", "linux-arm64", False), Leg("linux-arm64-shared", "linux-arm64", True)],
    "win64": [Leg("win64", "win64", False), Leg("win64-shared", "win64", True)],
    "vm": [Leg("vm", "vm", False), Leg("vm-shared", "vm", True)],
}


# What an export answers where it has a meaning on this system, and what it answers on win64
# (-12: no such facility there), by case.
PLATFORM_ANSWERS = {"chown": lambda: "0", "sync": lambda: "0", "uid": lambda: str(os.getuid())}


def normalise(text, norms, facts):
    lines = text.split("\n")
    for name, cases in norms:
        for i, line in enumerate(lines):
            case = case_of(line)
            if cases and case not in cases:
                continue
            if name == "cwd":
                for form in facts["cwd"]:
                    line = line.replace(form, "<cwd>")
            elif name == "exe":
                line = line.replace(facts["exe"], "<exe>")
            elif name in ("host", "user"):
                line = line.replace(": " + facts[name], ": <%s>" % name)
            elif name == "cpus":
                line = re.sub(r"\b%d\b" % facts["cpus"], "<cpus>", line)
            elif name == "seps":
                if facts["system"] == "win64":
                    line = line.replace("\\", "/")
            elif name == "zone":
                line = line.replace(": " + facts["zone"], ": <zone>")
            elif name == "platform":
                answer = "-12" if facts["system"] == "win64" else PLATFORM_ANSWERS[case]()
                if line == "%s: %s" % (case, answer):
                    line = "%s: <platform>" % case
            else:
                raise SystemExit("unknown normaliser '%s'" % name)
            lines[i] = line
    return "\n".join(lines)


def norms_of(name):
    """(normaliser, the cases it applies to or None for every line) of each line of the
    program's .norm file: "<normaliser>[@<case>,<case>...] <reason>"."""
    out = []
    for line in lines_of(os.path.join(HERE, name + ".norm")):
        norm, _, cases = line.split()[0].partition("@")
        out.append((norm, cases.split(",") if cases else None))
    return out


def case_of(line):
    return line.split(": ", 1)[0]


def build(vesk, source, leg, out_dir):
    """The program built for the leg in out_dir; its path, or (None, why)."""
    if leg.system == "vm":
        return source, None
    exe = os.path.join(out_dir, os.path.splitext(os.path.basename(source))[0] + (".exe" if leg.system == "win64" else ""))
    args = [vesk, "build", source, "-o", exe, "--target", leg.system]
    if leg.shared:
        args[1:1] = ["--runtime", "shared"]
    p = subprocess.run(args, capture_output=True, text=True, cwd=out_dir)
    if p.returncode != 0 or p.stderr:
        return None, "build failed (status %d):\n%s%s" % (p.returncode, p.stdout, p.stderr)
    return exe, None


def run_leg(vesk, name, leg, work, show=False):
    source = os.path.join(HERE, name + ".vesk")
    top = os.path.join(work, name, leg.name)
    bin_dir, cwd = os.path.join(top, "bin"), os.path.join(top, "run")
    os.makedirs(bin_dir)
    os.makedirs(cwd)
    whole = SKIPS.get((name, "*")) if leg.system == "win64" else None
    exe, why = build(vesk, source, leg, bin_dir)
    if not exe:
        return None if whole else why
    args = read(os.path.join(HERE, name + ".args"), b"").decode().split("\n")[:-1]
    env = dict(os.environ)
    for v in UNSET:
        env.pop(v, None)
    env.update(ENV)
    if leg.system == "win64":
        env = wine_env(env)
        p = run_wine(["wine", exe] + args, cwd=cwd, env=env, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    elif leg.system == "linux-arm64":
        p = subprocess.run(["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", exe] + args, cwd=cwd, env=env,
                           capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    elif leg.system == "vm":
        cmd = [vesk, "run"] + (["--runtime", "shared"] if leg.shared else []) + [exe, "--"] + args
        p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)
    else:
        p = subprocess.run([exe] + args, cwd=cwd, env=env, capture_output=True, timeout=TIMEOUT,
                           stdin=subprocess.DEVNULL)
    real_cwd = os.path.realpath(cwd)
    facts = {"system": leg.system, "host": socket.gethostname(), "user": getpass.getuser(), "zone": ZONE_KEYS[leg.system],
             "cpus": os.cpu_count(), "cwd": [wine_path(real_cwd), real_cwd] if leg.system == "win64" else [real_cwd],
             "exe": wine_path(exe) if leg.system == "win64" else (os.path.realpath(vesk) if leg.system == "vm" else exe)}
    got = normalise(p.stdout.decode(errors="replace"), norms_of(name), facts)
    want = read(os.path.join(HERE, name + ".out"), b"").decode()
    rc = int(read(os.path.join(HERE, name + ".rc"), b"0"))
    if show:
        return "normalised output, status %d:\n%s%s" % (p.returncode, got, p.stderr.decode(errors="replace"))
    problem = judge(name, leg, got, p.stderr.decode(errors="replace"), p.returncode, want, rc)
    if whole:
        return None if problem else "%s:* passes under wine now: take it off its list (%s)" % (name, whole)
    return problem


SKIPS = {}


def judge(name, leg, got, err, status, want, rc):
    skipped = {c for key, c in SKIPS if key == name} if leg.system == "win64" else set()
    problems = []
    if skipped:
        got_lines, want_lines = got.split("\n"), want.split("\n")
        for case in sorted(skipped):
            mine = [l for l in got_lines if case_of(l) == case]
            theirs = [l for l in want_lines if case_of(l) == case]
            if not theirs:
                problems.append("%s:%s is listed, but prints nothing (%s)" % (name, case, SKIPS[(name, case)]))
            elif mine == theirs:
                problems.append("%s:%s passes under wine now: take it off its list (%s)" % (name, case, SKIPS[(name, case)]))
        got = "\n".join(l for l in got_lines if case_of(l) not in skipped)
        want = "\n".join(l for l in want_lines if case_of(l) not in skipped)
    if got != want:
        diff = difflib.unified_diff(want.splitlines(), got.splitlines(), "%s.out" % name, leg.name, lineterm="")
        problems.append("output differs:\n" + "\n".join(diff))
    if status != rc:
        problems.append("status %d, want %d" % (status, rc))
    if err:
        problems.append("standard error:\n" + err)
    return "\n".join(problems) or None


def read_skips():
    # A case is what its lines print before ": ", spaces and all: the case of a line here ends
    # where " wine: " (skips-win64.txt) or ": " (win64-pending.txt) begins.
    path = os.path.join(HERE, "..", "skips-win64.txt")
    for line in lines_of(path):
        if not line.startswith("bridge/"):
            continue
        key, _, reason = line.strip().partition(" wine: ")
        name, _, case = key[len("bridge/"):].partition(":")
        if not reason or not case:
            raise SystemExit("skips-win64.txt: '%s' needs the form bridge/<name>:<case> wine: <reason>" % line)
        SKIPS[(name, case)] = "skips-win64.txt: wine: " + reason
    for line in lines_of(os.path.join(HERE, "win64-pending.txt")):
        name, _, rest = line.strip().partition(":")
        case, _, reason = ("*", "", rest[2:]) if rest.startswith("* ") else rest.partition(": ")
        if not case or not reason:
            raise SystemExit("win64-pending.txt: '%s' needs the form <name>:<case>: <what it answers>" % line)
        SKIPS[(name, case)] = "win64-pending.txt: " + reason


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vesk", required=True)
    ap.add_argument("--legs", default="linux,vm")
    ap.add_argument("--only")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep", action="store_true", help="keep the programs and their directories")
    ap.add_argument("--show", action="store_true", help="print each leg's normalised output instead of judging it")
    opts = ap.parse_args()
    vesk = os.path.abspath(opts.vesk)
    groups = opts.legs.split(",")
    for g in groups:
        if g not in LEGS:
            raise SystemExit("unknown leg group '%s' (linux, arm64, vm, win64)" % g)
    if "arm64" in groups and not shutil.which("qemu-aarch64"):
        sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
        from skip import missing
        missing("qemu-aarch64")
    if "win64" in groups:
        wine_prepare()
    read_skips()
    names = sorted(os.path.splitext(f)[0] for f in os.listdir(HERE) if f.endswith(".vesk"))
    if opts.only:
        names = [n for n in names if n == opts.only]
    work = tempfile.mkdtemp(prefix="vesk-bridge-")
    failures = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            jobs = {pool.submit(run_leg, vesk, n, leg, work, opts.show): (n, leg.name) for n in names for g in groups
                    for leg in LEGS[g]}
            for job in concurrent.futures.as_completed(jobs):
                n, leg = jobs[job]
                problem = job.result()
                if problem:
                    failures.append("--- %s (%s)\n%s" % (n, leg, problem))
    finally:
        if opts.keep:
            print("kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for f in sorted(failures):
        print(f)
    print("bridge: %d programs on %s, %d failed" % (len(names), ", ".join(l.name for g in groups for l in LEGS[g]),
                                                    len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
