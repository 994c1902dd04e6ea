#!/usr/bin/env python3
"""Runs a host of veskvm100 built by its own compiler: its table of checks must pass, and a host
trap outside any host call must end it with status 101 and its message on standard error.

Usage: run_host.py [--emulator wine] [--preload runtime] <host> <stdlib directory> <scratch directory>
       run_host.py --alone [--preload runtime] <host> [argument...]     a host of its checks alone
Under an emulator the directories are given as it names them (Z: for the root). A preloaded
runtime (the sanitizer's a library built under one needs) is the host's alone."""
import os
import shutil
import subprocess
import sys


def main():
    args = sys.argv[1:]
    emulator, env, alone = [], dict(os.environ), False
    while args[:1] in (["--emulator"], ["--preload"], ["--alone"]):
        if args[0] == "--alone":
            alone = True
            args = args[1:]
            continue
        if args[0] == "--emulator":
            emulator = [args[1]]
        else:
            env["LD_PRELOAD"] = args[1]
        args = args[2:]
    if alone:
        run = subprocess.run(emulator + args, capture_output=True, text=True, timeout=600, env=env)
        sys.stdout.write(run.stdout)
        sys.stderr.write(run.stderr)
        return 0 if run.returncode == 0 and "passed" in run.stdout else 1
    host, stdlib, scratch = args
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch, exist_ok=True)
    as_named = (lambda p: "Z:" + os.path.abspath(p)) if emulator else (lambda p: p)
    ok = True
    run = subprocess.run(emulator + [host, as_named(stdlib), as_named(os.path.join(scratch, "work"))],
                         capture_output=True, text=True, timeout=600, env=env)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0 or "checks passed" not in run.stdout:
        print("the host's checks failed (status %d)" % run.returncode)
        ok = False
    trap = subprocess.run(emulator + [host, "trap-outside"], capture_output=True, timeout=120, env=env)
    if trap.returncode != 101 or trap.stderr != b"trap outside a host call\n":
        print("a trap outside a host call: status %d, standard error %r" % (trap.returncode, trap.stderr))
        ok = False
    shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
