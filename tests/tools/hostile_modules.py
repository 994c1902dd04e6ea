#!/usr/bin/env python3
"""Hostile compile-time code ends in one compile-time error and touches nothing outside.

Every module of tests/e2e/comptime/hostile is checked under strace: `vesk check` must exit 1
with exactly one error, start no program (one execve: its own) and open no file but its own
libraries, its command line, its standard library and the module. One more module is made here with the real address
of libc's `system` (the address it has in vesk with address randomisation off, read with
nm from the libc the loader picks) written into a C function pointer: a machine that
followed it would start a shell.

    hostile_modules.py <vesk> <fixture dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# What the program may open: its loader's cache and libraries, its own command line (and what
# a sanitizer reads about the process), and the files of the module's directory.
SYSTEM = re.compile(r'^(/etc/ld\.so\.(cache|preload)|/(usr/)?lib(64|32|x32)?/.*|/proc/self/.*|/proc/\d+/.*|/sys/devices/system/cpu/.*)$')


def libc_system_address(vesk):
    """The address of system in vesk run with address randomisation off, or None."""
    try:
        trace = subprocess.run(["setarch", "-R", "env", "LD_TRACE_LOADED_OBJECTS=1", vesk],
                               capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    m = re.search(r'libc\.so\.6 => (\S+) \(0x([0-9a-f]+)\)', trace)
    if not m:
        return None
    try:
        symbols = subprocess.run(["nm", "-D", m.group(1)], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r'^([0-9a-f]+) [TW] system(@|$)', symbols, re.M)
    if found:
        return int(m.group(2), 16) + int(found.group(1), 16)
    return None


def toolchain_dirs(vesk):
    """Where vesk looks for its standard library: beside it, where an installation puts it, and
    in the checkout it was built in."""
    home = os.path.dirname(vesk)
    return [os.path.normpath(os.path.join(home, d)) for d in ("stdlib", "../share/vesk", "../../../stdlib")]


def check(vesk, directory, name, prefix=()):
    # LeakSanitizer cannot run under a tracer; the fixtures of the same modules look for leaks.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        run = subprocess.run(list(prefix) + ["strace", "-f", "-qq", "-e", "trace=execve,openat", "-o", log, vesk,
                                             "check", name], cwd=directory, env=env, capture_output=True, text=True, timeout=120)
        with open(log) as f:
            calls = f.read().splitlines()
    where = "%s/%s" % (directory, name)
    if run.returncode != 1:
        fail("%s: exit %d, expected 1\n%s" % (where, run.returncode, run.stderr))
    errors = [l for l in run.stderr.splitlines() if ": error: " in l]
    if len(errors) != 1:
        fail("%s: %d errors, expected one\n%s" % (where, len(errors), run.stderr))
    execs = [c for c in calls if "execve(" in c]
    if len(execs) != 1:
        fail("%s: a program was started\n%s" % (where, "\n".join(execs)))
    for c in calls:
        m = re.search(r'openat\(AT_FDCWD, "([^"]*)"', c)
        if not m:
            continue
        path = m.group(1)
        if SYSTEM.match(path):
            continue
        full = os.path.normpath(os.path.join(directory, path))
        if any(full.startswith(d + os.sep) for d in toolchain_dirs(vesk)):
            continue
        if os.path.dirname(full) != os.path.normpath(directory):
            fail("%s: opened %s\n%s" % (where, path, c))
    print("ok %s: %s" % (name, errors[0].split(": error: ", 1)[1].split(" | ")[0]))


def main():
    vesk, fixtures = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not shutil.which("strace"):
        fail("strace is not installed")
    names = sorted(n for n in os.listdir(fixtures) if n.endswith(".vesk"))
    if len(names) < 8:
        fail("expected the table of hostile modules in %s" % fixtures)
    for name in names:
        check(vesk, fixtures, name)
    address = libc_system_address(vesk)
    if address is None:
        print("note: no address of system without randomisation here; the forged pointer case alone ran")
        return
    with open(os.path.join(fixtures, "c_pointer.vesk")) as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "system.vesk"), "w") as f:
            f.write(re.sub(r'\*\(&f as \*i64\) = \d+;', "*(&f as *i64) = %d;" % address, text))
        check(vesk, tmp, "system.vesk", prefix=("setarch", "-R"))


main()
