#!/usr/bin/env python3
"""vesk test --target for a target this host runs through a runner: linux-arm64 under
qemu-aarch64 with the AArch64 C library, win64 under wine. Both halves run, the native one
through the runner, and agree: the report and the exit status are those of the same file tested
for the host, with a passing test that prints, a failing assertion and an expected trap. Without
the runner the command refuses before it runs anything, with exit status 2 and the reason (the
targets no runner serves are refused in tests/e2e/targets).

    test_targets.py <vesk> <target>      (exit 77 without the runner, outside CI)
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from skip import missing  # noqa: E402

SOURCE = '''import io from "io";
fn twice(n: i64) -> i64 { return n * 2; }
fn at(xs: []const i64, i: i64) -> i64 { return xs[i]; }
#test
test "prints and passes" {
    io.println("twice 21 is {twice(21)}");
    @assert(twice(21) == 42);
}
test "fails" {
    @assert(twice(2) == 5);
}
test "traps where it should" {
    let xs: [2]i64 = [1, 2];
    @assert_trap(at(xs[0..2], 2));
    io.println("after the trap");
}
'''
RUNNERS = {
    "linux-arm64": ("qemu-aarch64", "/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1",
                    "error: cannot run native tests for target 'linux-arm64' on this host without qemu-aarch64 and the "
                    "AArch64 C library under /usr/aarch64-linux-gnu (Debian: qemu-user, libc6-arm64-cross); run the "
                    "virtual-machine half alone with --vm-only\n"),
    "win64": ("wine", None, "error: cannot run native tests for target 'win64' on this host without wine; run the "
                            "virtual-machine half alone with --vm-only\n"),
}


def main():
    vesk, target = os.path.abspath(sys.argv[1]), sys.argv[2]
    tool, needed, refusal = RUNNERS[target]
    work = tempfile.mkdtemp(prefix="vesk-test-target-")
    failures = []
    try:
        with open(os.path.join(work, "targets.vesk"), "w") as f:
            f.write(SOURCE)

        def test(*args):
            p = subprocess.run([vesk, "test"] + list(args) + ["targets.vesk"], cwd=work, capture_output=True, text=True,
                               timeout=600)
            return p.stdout, p.stderr, p.returncode

        if not shutil.which(tool) or (needed and not os.path.exists(needed)):
            got = test("--target", target)
            if got != ("", refusal, 2):
                failures.append("without %s: %r" % (tool, got))
            for f in failures:
                print(f)
            if failures:
                return 1
            return missing(tool)
        host = test()
        if host[2] != 1 or "FAILED" not in host[0] or "results: 2 passed, 1 failed, 0 skipped, 3 total" not in host[0]:
            failures.append("the host's own run: %r" % (host,))
        for mode in ([], ["-O0"]):
            got = test(*(mode + ["--target", target]))
            if got != host:
                failures.append("%s %s: %r, the host's %r" % (target, " ".join(mode), got, host))
        native = test("--target", target, "--native-only", "--verbose")
        if "twice 21 is 42\n" not in native[0] or "after the trap\n" not in native[0] or native[2] != 1:
            failures.append("the native half alone: %r" % (native,))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    print("vesk test --target %s: %d failures" % (target, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
