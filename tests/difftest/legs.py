"""The ways a generated program is built and run ("legs"). The runner runs every leg it is
given on the same program and compares what each printed and its exit status.

A leg is a name, the commands that build the program in its directory (none for the VM),
the command that runs it, and the generator features it lacks: a run with several legs
leaves out every feature that one of them lacks, so that all of them run the same program.
A back end joins by adding its leg here (its build command writes an executable, its run
command starts it, through qemu or wine where the target needs one); the legs a host runs
itself are among the default ones.
"""

import dataclasses
import os
import platform
import re
import shutil
import subprocess
import sys
from typing import Callable, FrozenSet, List

# The wine the native tests run programs with, in tests/run's prefix.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
from wine_prefix import run_wine, wine_env as prefix_env, wine_ready  # noqa: E402

# The exit status of a program that trapped.
TRAP_STATUS = 101
# How an AArch64 executable runs on another host.
AARCH64_ROOT = "/usr/aarch64-linux-gnu"
QEMU_AARCH64 = ["qemu-aarch64", "-cpu", "max", "-L", AARCH64_ROOT]


# What one run of a leg gave.
@dataclasses.dataclass
class Outcome:
    stage: str  # "ok", "build" (the build failed), "timeout", "signal"
    status: int
    out: str
    err: str

    def trap(self):
        """What a run that trapped says it trapped on, without the position (the twin has none):
        "division by zero", "index out of bounds", ...; None for a run that did not trap."""
        if self.stage != "ok" or self.status != TRAP_STATUS:
            return None
        for line in self.err.splitlines():
            m = re.match(r"trap: (.*?)(?: at \S+:\d+:\d+)?$", line)
            if m:
                return m.group(1)
        return None

    def ended(self):
        """Whether the run ended as a program may: returning 0 from main, or by a trap."""
        return self.stage == "ok" and (self.status == 0 or self.trap() is not None)

    def same(self, other):
        return (self.stage == other.stage and self.status == other.status and self.out == other.out and
                self.trap() == other.trap())

    def summary(self):
        if self.stage == "build":
            return "build failed: " + (self.err.strip().splitlines() or ["?"])[0][:200]
        if self.stage == "timeout":
            return "timed out"
        if self.trap() is not None:
            return "status %d (trap: %s)" % (self.status, self.trap())
        text = self.err.strip().splitlines()
        tail = (" (" + text[-1][:200] + ")") if text else ""
        return "status %d%s" % (self.status, tail)


@dataclasses.dataclass
class Leg:
    name: str
    build: Callable[[dict], List[List[str]]]  # tools -> commands run in the program's directory
    run: Callable[[dict], List[str]]
    lacks: FrozenSet[str] = frozenset()
    env: Callable[[dict], None] = lambda env: None  # sets what the leg's commands need
    # The runner (wine) may fail to start or keep the program now and then on a loaded machine:
    # a run that wine itself failed (wine_prefix.wine_failed) is tried again, a few times.
    restarts: int = 0


def vesk_run(*options):
    return lambda tools: [tools["vesk"], "run", *options, "main.vesk"]


def vesk_build(out, *options):
    return lambda tools: [[tools["vesk"], "build", *options, "main.vesk", "-o", out]]


LEGS = {
    "vm": Leg("vm", lambda tools: [], vesk_run()),
    "vm-O0": Leg("vm-O0", lambda tools: [], vesk_run("-O0")),
    # The checked loop, under a fuel no program spends.
    "vm-fuel": Leg("vm-fuel", lambda tools: [], vesk_run("--fuel", "1000000000000000")),
    # The C twin: -fwrapv makes signed overflow wrap; the program text does the rest.
    "c": Leg("c", lambda tools: [[tools.get("cc", "gcc"), "-O1", "-fwrapv", "-w", "twin.c", "-o", "twin"]],
             lambda tools: ["./twin"]),
    # Linux x86-64 executables, optimised and not.
    "x64": Leg("x64", vesk_build("x64"), lambda tools: ["./x64"]),
    "x64-O0": Leg("x64-O0", vesk_build("x64-O0", "-O0"), lambda tools: ["./x64-O0"]),
    # Linux AArch64 executables under qemu, with the cross C library's loader.
    "a64": Leg("a64", vesk_build("a64", "--target", "linux-arm64"), lambda tools: QEMU_AARCH64 + ["./a64"]),
    "a64-O0": Leg("a64-O0", vesk_build("a64-O0", "--target", "linux-arm64", "-O0"),
                  lambda tools: QEMU_AARCH64 + ["./a64-O0"]),
    # Windows executables under wine, in tests/run's prefix unless the environment names one.
    # Not among the default legs: a wine start costs half a second. Run them with --legs.
    "w64": Leg("w64", vesk_build("w64.exe", "--target", "win64", "--skip-link-check"),
               lambda tools: ["wine", "./w64.exe"], env=lambda env: wine_env(env), restarts=2),
    "w64-O0": Leg("w64-O0", vesk_build("w64-O0.exe", "--target", "win64", "--skip-link-check", "-O0"),
                  lambda tools: ["wine", "./w64-O0.exe"], env=lambda env: wine_env(env), restarts=2),
    # orvo executables under the kernel-call harness (--orvo-run), entered by the syscall
    # instruction. Not among the default legs: the native differential already runs both entries.
    "orvo": Leg("orvo", vesk_build("orvo", "--target", "orvo", "--orvo-syscall=syscall"),
                lambda tools: [tools["orvo_run"], "--entry", "syscall", "./orvo"]),
    "orvo-O0": Leg("orvo-O0", vesk_build("orvo-O0", "--target", "orvo", "--orvo-syscall=syscall", "-O0"),
                   lambda tools: [tools["orvo_run"], "--entry", "syscall", "./orvo-O0"]),
}


def wine_env(env):
    env.update(prefix_env(env))


def prepare(legs):
    """Readies what the legs run under before the first program: wine's prefix, made once."""
    if any(name.startswith("w64") for name in legs):
        wine_ready(prefix_env())


def host_legs():
    """The native legs this host runs: its own executables, and those qemu runs for it."""
    legs = []
    if platform.system() == "Linux" and platform.machine() in ("x86_64", "AMD64", "amd64"):
        legs += ["x64", "x64-O0"]
    if platform.system() == "Linux" and shutil.which(QEMU_AARCH64[0]) and os.path.isdir(AARCH64_ROOT):
        legs += ["a64", "a64-O0"]
    return legs


DEFAULT_LEGS = ["vm", "vm-O0", "vm-fuel", "c"] + host_legs()


# Guards against a build or a program that hangs, long enough that a machine busy with other
# work never reaches them: every generated program ends within milliseconds.
BUILD_TIMEOUT = 600
RUN_TIMEOUT = 120


def run_leg(leg, tools, workdir, want_rc=None):
    """The leg's Outcome; want_rc, the status an earlier leg ended with, tells a runner that may
    spoil a run (wine) which status of its own to run the program again on."""
    env = dict(os.environ)
    # The VM's own choice of optimisation is the leg's, not the caller's environment's.
    env.pop("VESK_VM_OPT", None)
    leg.env(env)
    for cmd in leg.build(tools):
        try:
            p = subprocess.run(cmd, cwd=workdir, capture_output=True, text=True, timeout=BUILD_TIMEOUT, env=env)
        except subprocess.TimeoutExpired:
            return Outcome("build", -1, "", "build timed out")
        if p.returncode != 0:
            return Outcome("build", p.returncode, p.stdout, p.stderr)
    try:
        p = run_wine(leg.run(tools), tries=leg.restarts + 1, want_rc=want_rc, cwd=workdir, timeout=RUN_TIMEOUT,
                     env=env)
    except subprocess.TimeoutExpired:
        return Outcome("timeout", -1, "", "")
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode < 0:
        return Outcome("signal", p.returncode, out, err)
    return Outcome("ok", p.returncode, out, err)
