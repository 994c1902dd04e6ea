#!/usr/bin/env python3
"""The runtime bridge held to what python3 finds, with the programs of oracles/ built for Linux
and run here, and built for win64 and run under wine:

- tree: a tree the program makes (files, nested directories, links to a file and to a
  directory, a dangling link, an empty directory, a read-only file) and walks with the listing
  and lstat agrees with os.walk and os.lstat: kinds, sizes, modification times to the second,
  read-only, names sorted;
- lock: flock mode 6 (exclusive, no wait) and 5 (shared, no wait) against a python3
  fcntl.flock holder give -22, and a lock the program holds keeps python3's away;
- argv: arguments that take quoting on Windows (spaces, tabs, quotes, backslashes before
  quotes and at the end, empty ones, UTF-8) come back as they were given; index -1 and past
  the last give null;
- env: a python3 child started after setenv sees every value set, an empty one as empty
  (Linux: the child is started with execv; win64: with CreateProcessW, wine starting the
  Unix python3);
- random: 1 MiB passes a byte-frequency chi-square test and a runs test over its bits, and two
  runs differ;
- offsets: local_offset equals zoneinfo's offset east and west of UTC, across changes of
  daylight saving and in zones of half and quarter hours, and is 0 out of range;
- trap_log: a program run by vesk run with the library (--runtime shared) that names a trap
  log and traps has the trap's line appended to the log, as on standard error (Linux);
- two_copies: a program that links the bridge in drops strings a library importing the
  bridge's library built (natively under valgrind where installed: no invalid free, nothing
  lost; under wine with its heap checks on).

A check the win64 bridge cannot pass yet is listed in win64-pending.txt as "oracle:<check>
<why>", and one wine cannot run in tests/native/skips-win64.txt as "bridge/oracle:<check>
wine: <reason>" (the offsets check by zone, "offsets/<zone>"): it is built and run, and a
listed check that passes fails the run.

    oracles.py --vesk VESK [--legs linux,win64] [--only CHECK] [--python PYTHON]
"""
import argparse
import datetime
import json
import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "oracles")
sys.path.insert(0, os.path.join(HERE, ".."))
from wine_prefix import run_wine, wine_env, wine_prepare  # noqa: E402

TIMEOUT = 120


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


class Leg:
    def __init__(self, system, vesk, work, python):
        self.system, self.vesk, self.work, self.python = system, vesk, work, python
        self.built = {}

    def build(self, name, *extra):
        """The program oracles/<name>.vesk built for the leg; its path."""
        key = (name,) + extra
        if key not in self.built:
            bin_dir = os.path.join(self.work, "bin")
            os.makedirs(bin_dir, exist_ok=True)
            out = os.path.join(bin_dir, name + (".exe" if self.system == "win64" else ""))
            if "--dll" in extra:
                out = os.path.join(bin_dir, ("%s.dll" if self.system == "win64" else "lib%s.so") % name)
            # The link check of a win64 build finds the libraries built here too.
            env = dict(os.environ)
            if self.system == "win64":
                env["VESK_WIN64_DLL_DIR"] = os.environ.get("VESK_WIN64_DLL_DIR", "") + ":" + bin_dir
            p = subprocess.run([self.vesk, "build", os.path.join(PROGRAMS, name + ".vesk"), "-o", out, "--target",
                                self.system] + list(extra), capture_output=True, text=True, cwd=self.work, env=env)
            if p.returncode != 0 or p.stderr:
                raise Failure("%s did not build:\n%s%s" % (name, p.stdout, p.stderr))
            self.built[key] = out
        return self.built[key]

    def run(self, name, args, stdin=None, env=None, wine_debug=None, **kwargs):
        exe = self.build(name)
        full = dict(os.environ if env is None else env)
        if self.system == "win64":
            full = wine_env(full)
            if wine_debug:
                full["WINEDEBUG"] = wine_debug
            return run_wine(["wine", exe] + args, input=stdin, env=full, timeout=TIMEOUT, cwd=self.work, **kwargs)
        return subprocess.run([exe] + args, input=stdin, env=full, timeout=TIMEOUT, capture_output=True, cwd=self.work,
                              **kwargs)

    def path(self, p):
        return wine_path(p) if self.system == "win64" else p


class Failure(Exception):
    pass


def expect(what, got, want):
    if got != want:
        raise Failure("%s:\n  got  %r\n  want %r" % (what, got, want))


def lines(p, what):
    if p.returncode != 0 or p.stderr:
        raise Failure("%s: status %d, stderr %r" % (what, p.returncode, p.stderr[-2000:]))
    return p.stdout.decode().splitlines()


def check_tree(leg):
    root = os.path.join(leg.work, "tree")
    os.mkdir(root)
    got = lines(leg.run("tree", [leg.path(root)]), "tree")
    refused = [l for l in got if l.startswith("refused ")]
    if refused:
        raise Failure("links refused: %s" % refused)
    want = []
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            kind = 1 if stat.S_ISDIR(st.st_mode) else 2 if stat.S_ISLNK(st.st_mode) else 3 if stat.S_ISSOCK(st.st_mode) else 0
            size = str(st.st_size) if kind == 0 else "-"
            read_only = 0 if st.st_mode & stat.S_IWUSR else 1
            want.append("/%s %d %s %d %d" % (os.path.relpath(path, root), kind, size, st.st_mtime_ns // 1000000000, read_only))
    expect("the tree against os.walk and os.lstat", sorted(got), sorted(want))
    if len(want) != 11:
        raise Failure("the tree holds %d entries, not 11: %s" % (len(want), want))


def check_lock(leg):
    import fcntl
    path = os.path.join(leg.work, "lock.txt")
    with open(path, "w") as f:
        f.write("locked")
    holder = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        expect("against an exclusive holder", lines(leg.run("lock", [leg.path(path), "6", "5"], stdin=b""), "lock"),
               ["flock 6: -22", "flock 5: -22"])
        fcntl.flock(holder, fcntl.LOCK_SH)
        expect("against a shared holder", lines(leg.run("lock", [leg.path(path), "6", "5"], stdin=b""), "lock"),
               ["flock 6: -22", "flock 5: 0"])
        fcntl.flock(holder, fcntl.LOCK_UN)
        expect("with no holder", lines(leg.run("lock", [leg.path(path), "6"], stdin=b""), "lock"), ["flock 6: 0"])
        # The program holds the lock until its standard input ends.
        exe = leg.build("lock")
        cmd = (["wine", exe] if leg.system == "win64" else [exe]) + [leg.path(path), "2"]
        env = wine_env() if leg.system == "win64" else None
        child = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, cwd=leg.work)
        first = child.stdout.readline()
        try:
            expect("the program's lock", first, b"flock 2: 0\n")
            try:
                fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                raise Failure("python3 took the lock the program holds")
            except BlockingIOError:
                pass
        finally:
            child.stdin.close()
            child.wait(timeout=TIMEOUT)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    finally:
        os.close(holder)


ARGS = ["a", "b c", "", "d\"e", "f\\g", "h\\\\\"i", "x\\\\\"y z\"", " lead", "trail ", "\t", "tab\tin", "é ü",
        "end\\", "two\\\\", "\\\"", "\"\"", "a\"b\"c", "\\\\\\\\\"", "-", "=", "%PATH%"]


def check_argv(leg):
    got = lines(leg.run("argv", ARGS), "argv")
    want = ["count %d" % (len(ARGS) + 1)] + ["arg" + "".join(" %d" % b for b in a.encode()) for a in ARGS]
    want.append("arg -1 null true, past the last null true")
    expect("the arguments given back", got, want)


CHILD = b"""import json, os
print(json.dumps({k: os.environ.get(k) for k in ("VESK_CHILD_A", "VESK_CHILD_EMPTY", "VESK_CHILD_U", "VESK_CHILD_UNSET")},
                 sort_keys=True))
"""


def check_env(leg):
    env = dict(os.environ)
    env.pop("VESK_CHILD_UNSET", None)
    name = "env_win64" if leg.system == "win64" else "env"
    p = leg.run(name, ["VESK_CHILD_A=a value = two", "VESK_CHILD_EMPTY", "VESK_CHILD_U=é", leg.path(leg.python)],
                stdin=CHILD, env=env)
    got = json.loads(lines(p, "env")[0])
    expect("the child's environment", got, {"VESK_CHILD_A": "a value = two", "VESK_CHILD_EMPTY": "",
                                            "VESK_CHILD_U": "é", "VESK_CHILD_UNSET": None})


def check_random(leg):
    size = 1 << 20
    outs = []
    for _ in range(2):
        p = leg.run("random", [str(size)])
        if p.returncode != 0 or len(p.stdout) != size:
            raise Failure("random: status %d, %d bytes" % (p.returncode, len(p.stdout)))
        outs.append(p.stdout)
    if outs[0] == outs[1]:
        raise Failure("two runs gave the same bytes")
    data = outs[0]
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    expected = size / 256
    chi2 = sum((c - expected) ** 2 / expected for c in counts)
    # 255 degrees of freedom: the mean is 255 and the deviation 22.6; outside 150..380 a fair
    # source falls about once in a billion runs.
    if not 150 < chi2 < 380:
        raise Failure("byte frequencies: chi-square %.1f" % chi2)
    bits = int.from_bytes(data, "big")
    n = size * 8
    ones = bin(bits).count("1")
    zeros = n - ones
    runs = 1 + bin(bits ^ (bits >> 1)).count("1") - (1 if bits >> (n - 1) else 0)
    mean = 2 * ones * zeros / n + 1
    var = (mean - 1) * (mean - 2) / (n - 1)
    z = (runs - mean) / math.sqrt(var)
    if abs(z) > 6:
        raise Failure("runs of bits: %d runs, z = %.2f" % (runs, z))


def transitions(tz, start, end):
    """Unix times around each change of the zone's offset between two years."""
    zone = zoneinfo.ZoneInfo(tz)
    out = []
    t = int(datetime.datetime(start, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    stop = int(datetime.datetime(end, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    last = None
    while t < stop:
        off = datetime.datetime.fromtimestamp(t, zone).utcoffset()
        if last is not None and off != last:
            lo, hi = t - 86400, t
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if datetime.datetime.fromtimestamp(mid, zone).utcoffset() == last:
                    lo = mid
                else:
                    hi = mid
            out += [lo, hi]
        last = off
        t += 86400
    return out


ZONES = ("Etc/GMT-2", "Etc/GMT+5", "Europe/Helsinki", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
         "Asia/Kolkata")


def check_offsets(leg):
    """A failure for each zone, by "offsets/<zone>"."""
    out = {}
    for tz in ZONES:
        times = [1700000000, 2000000000] + transitions(tz, 2022, 2025)
        # Windows knows a zone's rules of today, not its history: July 1970 in Helsinki is
        # summer time to it, and Kathmandu was five hours and a half east until 1986.
        if leg.system != "win64" or tz.startswith("Etc/"):
            times += [0, 86400 * 180]
        if leg.system != "win64":
            times += transitions(tz, 1950, 1952) + [-11644473600 + 86400 * 365 * 300]
        zone = zoneinfo.ZoneInfo(tz)
        want = ["%d %d" % (t, datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds()) for t in times]
        times += [-11644473601, 900000000001]
        want += ["-11644473601 0", "900000000001 0"]
        env = dict(os.environ, TZ=tz)
        try:
            expect("local_offset in %s" % tz, lines(leg.run("offsets", [str(t) for t in times], env=env), "offsets"), want)
            out["offsets/" + tz] = None
        except Failure as f:
            out["offsets/" + tz] = f
    return out


def check_trap_log(leg):
    log = os.path.join(leg.work, "trap.log")
    with open(log, "w") as f:
        f.write("before\n")
    # The library never frees its trap log's path, and the machine unloads the library as the
    # run ends: a vesk built with the leak checker would count the path as lost.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    p = subprocess.run([leg.vesk, "run", "--runtime", "shared", os.path.join(PROGRAMS, "traps.vesk"), "--", log],
                       capture_output=True, timeout=TIMEOUT, cwd=leg.work, env=env)
    line = p.stderr.decode(errors="replace")
    expect("the trap", (p.returncode, line.startswith("trap: ")), (101, True))
    expect("the trap log", open(log).read(), "before\n" + line)


def check_two_copies(leg):
    lib = leg.build("twolib", "--dll", "--runtime", "shared")
    prog = leg.build("twoprog")
    want = ["program got: built by the library: %d%s (%d bytes)" % (r, "!" * r, 23 + r) for r in range(4)]
    if leg.system == "win64":
        p = leg.run("twoprog", [], wine_debug="err+heap,warn+heap")
        heap = [l for l in p.stderr.decode(errors="replace").splitlines() if ":heap:" in l]
        if heap:
            raise Failure("wine's heap checks: %s" % heap[:5])
        expect("strings of the library dropped by the program", p.stdout.decode().splitlines(), want)
        return
    expect("strings of the library dropped by the program", lines(leg.run("twoprog", []), "twoprog"), want)
    if shutil.which("valgrind"):
        p = subprocess.run(["valgrind", "--error-exitcode=9", "--leak-check=full", "--errors-for-leak-kinds=definite",
                            "-q", prog], capture_output=True, timeout=TIMEOUT, cwd=leg.work)
        if p.returncode != 0:
            raise Failure("under valgrind: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-3000:]))
    elif os.environ.get("VESK_CI"):
        raise Failure("valgrind not installed, though VESK_CI is set: .ci/run installs it")


CHECKS = {"tree": check_tree, "lock": check_lock, "argv": check_argv, "env": check_env, "random": check_random,
          "offsets": check_offsets, "trap_log": check_trap_log, "two_copies": check_two_copies}
# The checks of vesk run itself, which on win64 is the Windows build's, not run here.
LINUX_ONLY = {"trap_log"}


def listed():
    """The checks listed as not passing on win64 yet, or as what wine cannot run."""
    out = {}
    for path, prefix in ((os.path.join(HERE, "win64-pending.txt"), "oracle:"),
                         (os.path.join(HERE, "..", "skips-win64.txt"), "bridge/oracle:")):
        if not os.path.exists(path):
            continue
        for line in open(path).read().splitlines():
            key, _, reason = line.strip().partition(" ")
            if key.startswith(prefix):
                out[key[len(prefix):]] = "%s: %s" % (os.path.basename(path), reason)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vesk", required=True)
    ap.add_argument("--legs", default="linux")
    ap.add_argument("--only")
    ap.add_argument("--python", default=sys.executable, help="the python3 the env check starts as its child")
    opts = ap.parse_args()
    vesk = os.path.abspath(opts.vesk)
    systems = opts.legs.split(",")
    if "win64" in systems:
        wine_prepare()
    pending = listed()
    failures = []
    ran = 0
    top = tempfile.mkdtemp(prefix="vesk-bridge-oracles-")
    try:
        for system in systems:
            for name, check in CHECKS.items():
                if (opts.only and name != opts.only) or (system != "linux" and name in LINUX_ONLY):
                    continue
                work = os.path.join(top, system, name)
                os.makedirs(work)
                leg = Leg(system, vesk, work, opts.python)
                try:
                    results = check(leg) or {name: None}
                except Failure as f:
                    results = {name: f}
                for case, failure in results.items():
                    ran += 1
                    why = pending.get(case) if system == "win64" else None
                    if failure and not why:
                        failures.append("%s (%s): %s" % (case, system, failure))
                    elif why and not failure:
                        failures.append("%s (%s) passes now: take it off its list (%s)" % (case, system, why))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("--- " + f)
    print("bridge oracles: %d checks on %s, %d failed" % (ran, ", ".join(systems), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
