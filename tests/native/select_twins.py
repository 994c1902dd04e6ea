#!/usr/bin/env python3
"""The generic path's integer and float selection against gcc-compiled C twins:
twins/select.vesk (32-bit wrap, the most negative value over -1, constant-time division,
narrow divisions, loads and stores of every width, seven and nine arguments) built at -O0 and
optimised prints what twins/select.c prints, and what the VM prints; so does twins/floats.vesk
(float arithmetic, comparisons, square roots and casts, bit for bit) against twins/floats.c,
and twins/bytes.vesk (inline byte copies and fills) against memmove and memset in
twins/bytes.c, under valgrind's memcheck when it is installed;
twins/cpuid.tac gives the words the processor's own CPUID and XGETBV give in twins/cpuid.c;
the feature mask cpu_has builds natively is the one tests/simd/cpu_twin.c computes; and a
listing that does not read or does not verify is refused with the reader's or the verifier's
text, no file and no crash.

With linux-arm64 the select, float and byte twins are built for AArch64 (the C twins by
aarch64-linux-gnu-gcc) and run under qemu-aarch64, bit for bit against the AArch64 twins;
__host__out.so is then the AArch64 one.

    select_twins.py <vesk> <vesk_tac_build> <__host__out.so> <source root> [linux-arm64]
"""
import os
import shutil
import subprocess
import sys
import tempfile

VESK, TAC_BUILD, HOST_OUT, ROOT = (os.path.abspath(a) for a in sys.argv[1:5])
ARM64 = len(sys.argv) > 5 and sys.argv[5] == "linux-arm64"
TARGET = ["--target", "linux-arm64"] if ARM64 else []
RUNNER = ["qemu-aarch64", "-cpu", "max", "-L", "/usr/aarch64-linux-gnu"] if ARM64 else []
TWINS = os.path.join(ROOT, "tests", "native", "twins")
failures = []


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=120)
    return p.stdout, p.stderr, p.returncode


def gcc(source, exe, *flags):
    cc = "aarch64-linux-gnu-gcc" if ARM64 else "gcc"
    out, err, rc = run([cc, "-O0", *flags, "-o", exe, source, "-lm"])
    if rc != 0:
        failures.append("%s %s: %s" % (cc, source, err.decode()))
        return None
    return run(RUNNER + [exe])


# (what, listing, start of the message after "<path>:")
BAD_LISTINGS = [
    ("not a listing", "hello\n", "1: expected 'tac-full 1'"),
    ("cut short", "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=1 ret=i64\n  block 0\n    const_int d=0 a=#1\n",
     "6: expected 'end'"),
    ("an operand the reader cannot read", "tac-full 1\nfunctions\nfn 0 \"main\"\n  block 0\n    ret a=q0\nend\n",
     "5: expected an operand"),
    ("a register the function does not have", "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=1 ret=i64\n"
     "  block 0\n    ret a=r9\nend\n", " malformed TAC: fn 'main' bb0 instruction 0 (ret): operand a names register 9"),
    ("a call of a function the module does not have", "tac-full 1\nfunctions\nfn 0 \"main\"\n  layout regs=1 ret=i64\n"
     "  block 0\n    call d=0 a=#4 x=0\n    ret a=r0\nend\n", " malformed TAC: fn 'main' bb0 instruction 0 (call): operand a"),
    ("no module", "tac-full 1\nnull\n", " no module"),
]


def bad_listings(work):
    for what, text, says in BAD_LISTINGS:
        path = os.path.join(work, "bad.tac")
        exe = os.path.join(work, "bad")
        with open(path, "w") as f:
            f.write(text)
        for mode in ([], ["-O0"]):
            out, err, rc = run([TAC_BUILD] + mode + [path, "-o", exe])
            if rc != 1 or not err.decode().startswith(path + ":" + says) or os.path.exists(exe):
                failures.append("%s %s: status %d, said %r" % (what, mode, rc, err.decode()))


MEMCHECK = ["valgrind", "-q", "--error-exitcode=1", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect"]


def against_twin(work, name, twin, memcheck=False):
    """name.vesk built both ways and run by the VM prints what its twin printed; with memcheck
    the native runs are under valgrind, which must report nothing."""
    vm = run([VESK, "run", name + ".vesk"], cwd=TWINS)
    # The VM runs on this host, whose invalid operations give its own default NaN (negative on
    # x86-64, positive on AArch64): the AArch64 twin is the AArch64 build's only oracle.
    if twin and vm[:2] != twin[:2] and not ARM64:
        failures.append("%s: the VM prints %r, the twin %r" % (name, vm[0][:300], twin[0][:300]))
    for mode in ([], ["-O0"]):
        exe = os.path.join(work, name + "".join(mode))
        out, err, rc = run([VESK] + mode + TARGET + ["build", name + ".vesk", "-o", exe], cwd=TWINS)
        if rc != 0:
            failures.append("%s %s: did not build: %s" % (name, mode, err.decode()))
        elif twin:
            log = exe + ".memcheck"
            watch = memcheck and shutil.which("valgrind") and not ARM64
            got = run((MEMCHECK + ["--log-file=" + log] if watch else []) + RUNNER + [exe])
            if watch and os.path.getsize(log):
                with open(log) as f:
                    failures.append("%s %s: memcheck reports:\n%s" % (name, mode, f.read()[:3000]))
            if got != twin:
                first = next((i for i, (a, b) in enumerate(zip(got[0].splitlines(), twin[0].splitlines())) if a != b), None)
                failures.append("%s %s: differs from the twin (status %d, line %s)" % (name, mode, got[2], first))


def main():
    work = tempfile.mkdtemp(prefix="vesk-twins-")
    try:
        shutil.copy(HOST_OUT, os.path.join(work, "lib__host__out.so"))
        against_twin(work, "select", gcc(os.path.join(TWINS, "select.c"), os.path.join(work, "select_c"), "-fwrapv"))
        against_twin(work, "floats", gcc(os.path.join(TWINS, "floats.c"), os.path.join(work, "floats_c")))
        against_twin(work, "bytes", gcc(os.path.join(TWINS, "bytes.c"), os.path.join(work, "bytes_c")), memcheck=True)
        if ARM64:
            return finish()
        cpu = gcc(os.path.join(TWINS, "cpuid.c"), os.path.join(work, "cpuid_c"))
        mask = gcc(os.path.join(ROOT, "tests", "simd", "cpu_twin.c"), os.path.join(work, "mask_c"), "-O1")
        for mode in ([], ["-O0"]):
            exe = os.path.join(work, "cpuid" + "".join(mode))
            out, err, rc = run([TAC_BUILD] + mode + [os.path.join(TWINS, "cpuid.tac"), "-o", exe])
            if rc != 0:
                failures.append("cpuid %s: did not build: %s" % (mode, err.decode()))
            elif cpu:
                got = run([exe])
                # main returns the XCR0 word, so compare the printed words and status apart.
                if got[:2] != cpu[:2]:
                    failures.append("cpuid %s: %r, the twin %r" % (mode, got, cpu))
            if mask:
                words = []
                for half in ("cpu_mask_low", "cpu_mask_high"):
                    exe = os.path.join(work, half + "".join(mode))
                    out, err, rc = run([VESK] + mode + ["build", half + ".vesk", "-o", exe],
                                       cwd=os.path.join(ROOT, "tests", "simd"))
                    words.append(run([exe])[2] if rc == 0 else -1)
                got = words[0] | words[1] << 8
                if got != int(mask[0].decode().strip()):
                    failures.append("cpu_has %s: mask %d, the twin %s" % (mode, got, mask[0].decode().strip()))
        bad_listings(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish()


def finish():
    for f in failures:
        print(f)
    print("selection twins%s: %d failures" % (" (linux-arm64)" if ARM64 else "", len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
