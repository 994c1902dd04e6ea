#!/usr/bin/env python3
"""The win64 runtime bridge under wine, in a program built by vesk build --target win64.

tests/native/win64/runtime.vesk prints its arguments one a line and then what the bridge
answers. The arguments (spaces, quotes, backslash runs, empty strings) must come back as
given, as `vesk run` in the VM gives them back; argument -1 and past the end are null; memory
comes zeroed; nanos advance at least n across sleep_ns(n); hot_poll is -1; puts writes its
text and answers 0; the interface language is a tag of letters, digits and "-", only its
length when it does not fit; a pipe whose writer has closed reads 0; and local_offset(0) is
python's zoneinfo offset for the TZ the program runs with (7200 and -18000), and 0 before 1601
and past its accepted end.

    win64_runtime.py VESK SOURCE_ROOT      (exit 77 when wine is missing)
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
from zoneinfo import ZoneInfo

from wine_prefix import run_wine, wine_env, wine_ready

ARGS = ["plain", "two words", 'a"quote', "back\\\\slash\\", "", "tail\\\"", "\\\\\"both\\ ", " ", "\t"]
FACTS = [b"no argument -1 or past the end", b"memory comes zeroed", b"nanos advance across a sleep", b"hot_poll -1",
         b"pid and processors", b"read 0", b"ui_language is a tag", b"puts wrote", b"puts 0",
         b"outside 0 0"]
ZONES = ["Etc/GMT-2", "Etc/GMT+5"]


def zone_env(zone):
    env = wine_env()
    env["TZ"] = zone
    return env


def main():
    vesk, root = os.path.abspath(sys.argv[1]), sys.argv[2]
    if not shutil.which("wine"):
        print("win64 runtime: skipped, wine is not installed")
        return 77
    source = os.path.join(root, "tests", "native", "win64", "runtime.vesk")
    failures = []
    work = tempfile.mkdtemp(prefix="vesk-win64-rt-")
    try:
        exe = os.path.join(work, "runtime.exe")
        p = subprocess.run([vesk, "build", "--target", "win64", source, "-o", exe], capture_output=True)
        if p.returncode != 0:
            print("runtime.vesk did not build: %r" % p.stderr)
            return 1
        wine_ready(wine_env())
        want_args = b"".join(b"[" + a.encode() + b"]\n" for a in ARGS)
        vm = subprocess.run([vesk, "run", source, "--"] + ARGS, stdin=subprocess.DEVNULL, capture_output=True)
        if not vm.stdout.startswith(want_args):
            failures.append("vesk run: the arguments came back as %r" % vm.stdout[:400])
        for zone in ZONES:
            run = run_wine(["wine", exe] + ARGS, want_rc=3, input=b"", env=zone_env(zone), timeout=120)
            out = run.stdout
            if run.returncode != 3:
                failures.append("%s: status %d, %r" % (zone, run.returncode, run.stderr[-300:]))
            if not out.startswith(want_args):
                failures.append("%s: the arguments came back as %r" % (zone, out[:400]))
            lines = out[len(want_args):].splitlines()
            for fact in FACTS:
                if fact not in lines:
                    failures.append("%s: no line %r in %r" % (zone, fact, lines))
            offset = int(datetime.datetime.fromtimestamp(0, ZoneInfo(zone)).utcoffset().total_seconds())
            if offset != {"Etc/GMT-2": 7200, "Etc/GMT+5": -18000}[zone]:
                failures.append("%s: zoneinfo gives %d" % (zone, offset))
            if b"local_offset %d" % offset not in lines:
                failures.append("%s: local_offset(0) should be %d: %r" % (zone, offset, lines[-1:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("win64 runtime: %d zones, %d arguments, %d failed" % (len(ZONES), len(ARGS), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
