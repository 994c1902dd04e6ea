#!/usr/bin/env python3
"""The generic path's integer selection against gcc-compiled C twins: twins/select.vesk (32-bit
wrap, the most negative value over -1, constant-time division, narrow divisions, loads and
stores of every width, seven and nine arguments) built at -O0 and optimised prints what
twins/select.c prints, and what the VM prints; twins/cpuid.tac gives the words the processor's
own CPUID and XGETBV give in twins/cpuid.c; the feature mask cpu_has builds natively is the
one tests/simd/cpu_twin.c computes; and a listing that does not read or does not verify is
refused with the reader's or the verifier's text, no file and no crash.

    select_twins.py <vesk> <vesk_tac_build> <__host__out.so> <source root>
"""
import os
import shutil
import subprocess
import sys
import tempfile

VESK, TAC_BUILD, HOST_OUT, ROOT = (os.path.abspath(a) for a in sys.argv[1:5])
TWINS = os.path.join(ROOT, "tests", "native", "twins")
failures = []


def run(args, cwd=None):
    p = subprocess.run(args, cwd=cwd, capture_output=True, timeout=120)
    return p.stdout, p.stderr, p.returncode


def gcc(source, exe, *flags):
    out, err, rc = run(["gcc", "-O0", *flags, "-o", exe, source])
    if rc != 0:
        failures.append("gcc %s: %s" % (source, err.decode()))
        return None
    return run([exe])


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


def main():
    work = tempfile.mkdtemp(prefix="vesk-twins-")
    try:
        shutil.copy(HOST_OUT, os.path.join(work, "__host__out.so"))
        twin = gcc(os.path.join(TWINS, "select.c"), os.path.join(work, "select_c"), "-fwrapv")
        vm = run([VESK, "run", "select.vesk"], cwd=TWINS)
        if twin and vm[:2] != twin[:2]:
            failures.append("select: the VM prints %r, the twin %r" % (vm[0][:300], twin[0][:300]))
        cpu = gcc(os.path.join(TWINS, "cpuid.c"), os.path.join(work, "cpuid_c"))
        mask = gcc(os.path.join(ROOT, "tests", "simd", "cpu_twin.c"), os.path.join(work, "mask_c"), "-O1")
        for mode in ([], ["-O0"]):
            exe = os.path.join(work, "select" + "".join(mode))
            out, err, rc = run([VESK] + mode + ["build", "select.vesk", "-o", exe], cwd=TWINS)
            if rc != 0:
                failures.append("select %s: did not build: %s" % (mode, err.decode()))
            elif twin:
                got = run([exe])
                if got != twin:
                    failures.append("select %s: %r, the twin %r" % (mode, got, twin))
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
    for f in failures:
        print(f)
    print("selection twins: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
