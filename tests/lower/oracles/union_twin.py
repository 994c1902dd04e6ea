#!/usr/bin/env python3
"""Untagged union literals against their C twin: generated unions of integers, floats, arrays
and small structs without padding, each given a literal of one member with a generated value
(in a local, in a struct's field, as a function's result and as an array's element). gcc
clears a union of the same members and stores that member; each member is then read back, an
integer, an element or a field at a time. The Vesk programs compare every read with what C
printed and exit with the number of the first read that differs (0 when all agree).
    union_twin.py <vesk_run_counted> [--count N] [--seed S]"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

INTS = {  # name: (C type, bits, signed)
    "i8": ("int8_t", 8, True), "i16": ("int16_t", 16, True), "i32": ("int32_t", 32, True), "i64": ("int64_t", 64, True),
    "u8": ("uint8_t", 8, False), "u16": ("uint16_t", 16, False), "u32": ("uint32_t", 32, False), "u64": ("uint64_t", 64, False),
}
FLOATS = {"f32": "float", "f64": "double"}
# Structs whose fields leave no padding, so that every byte a member covers is defined.
STRUCTS = {
    "Pa": [("a", "u16"), ("b", "u16")],
    "Pb": [("a", "u8"), ("b", "u8"), ("c", "u16"), ("d", "u32")],
    "Pc": [("a", "u32"), ("b", "i32"), ("c", "i64")],
}
PER_PROGRAM = 240
FORMS = ("local", "field", "result", "element")


def int_value(t, rng):
    _, bits, signed = INTS[t]
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return rng.choice([lo, hi, 0, 1, -1 if signed else 2, rng.randint(lo, hi), rng.randint(lo, hi)])


def vesk_int(v, t):
    if t == "i64" and v == -(1 << 63):
        return "(-0x7FFFFFFFFFFFFFFF - 1)"
    return "-0x%X" % -v if v < 0 else "0x%X" % v


def c_int(v, t):
    if v < 0:
        return "(%s)(%dLL)" % (INTS[t][0], v) if v > -(1 << 63) else "(%s)(-9223372036854775807LL - 1)" % INTS[t][0]
    return "(%s)%dULL" % (INTS[t][0], v)


def float_text(v):
    return repr(v)


class Member:
    def __init__(self, name, kind, elem=None, count=0):
        self.name, self.kind, self.elem, self.count = name, kind, elem, count

    def vesk_type(self):
        if self.kind == "array":
            return "[%d]%s" % (self.count, self.elem)
        return self.elem

    def c_decl(self):
        if self.kind == "array":
            return "%s %s[%d];" % (INTS[self.elem][0], self.name, self.count)
        if self.kind == "struct":
            return "struct %s %s;" % (self.elem, self.name)
        return "%s %s;" % (INTS[self.elem][0] if self.elem in INTS else FLOATS[self.elem], self.name)

    def reads(self):
        """(vesk path suffix, C path suffix, int type) for every integer this member holds."""
        if self.kind == "array":
            return [("%s[%d]" % (self.name, i), "%s[%d]" % (self.name, i), self.elem) for i in range(self.count)]
        if self.kind == "struct":
            return [("%s.%s" % (self.name, f), "%s.%s" % (self.name, f), t) for f, t in STRUCTS[self.elem]]
        if self.elem in INTS:
            return [(self.name, self.name, self.elem)]
        return []

    def value(self, rng):
        """(vesk literal text, list of C statements given the member's C path)."""
        if self.kind == "array":
            vals = [int_value(self.elem, rng) for _ in range(self.count)]
            return ("[%s]" % ", ".join(vesk_int(v, self.elem) for v in vals),
                    ["%%s.%s[%d] = %s;" % (self.name, i, c_int(v, self.elem)) for i, v in enumerate(vals)])
        if self.kind == "struct":
            fields = STRUCTS[self.elem]
            vals = [int_value(t, rng) for _, t in fields]
            text = "%s { %s }" % (self.elem, ", ".join("%s: %s" % (f, vesk_int(v, t)) for (f, t), v in zip(fields, vals)))
            return text, ["%%s.%s.%s = %s;" % (self.name, f, c_int(v, t)) for (f, t), v in zip(fields, vals)]
        if self.elem in INTS:
            v = int_value(self.elem, rng)
            return vesk_int(v, self.elem), ["%%s.%s = %s;" % (self.name, c_int(v, self.elem))]
        v = rng.choice([1.5, -2.25, 3.0e10, 0.1, -1.0e-3, 65504.0, 2.0 ** -20])
        if self.elem == "f32":
            v = struct.unpack("<f", struct.pack("<f", v))[0]
        return float_text(v), ["%%s.%s = %s;" % (self.name, float_text(v))]


def gen_union(rng, k):
    members = []
    for i in range(rng.randint(2, 5)):
        r = rng.random()
        if r < 0.45:
            m = Member("m%d" % i, "scalar", rng.choice(list(INTS)))
        elif r < 0.6:
            m = Member("m%d" % i, "scalar", rng.choice(list(FLOATS)))
        elif r < 0.85:
            m = Member("m%d" % i, "array", rng.choice(["u8", "u16", "i32", "i8"]), rng.randint(1, 5))
        else:
            m = Member("m%d" % i, "struct", rng.choice(list(STRUCTS)))
        members.append(m)
    return "U%d" % k, members


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("run")
    ap.add_argument("--count", type=int, default=60)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    unions = [gen_union(rng, k) for k in range(args.count)]
    # One case per union and form: the member written, its value, and the reads.
    cases = []
    for name, members in unions:
        for form in FORMS:
            w = rng.choice(members)
            text, stmts = w.value(rng)
            cases.append((name, members, form, w, text, stmts))
    with tempfile.TemporaryDirectory() as tmp:
        c = ["#include <stdint.h>", "#include <stdio.h>", "#include <string.h>"]
        for s, fields in STRUCTS.items():
            c.append("struct %s { %s };" % (s, " ".join("%s %s;" % (INTS[t][0], f) for f, t in fields)))
        for name, members in unions:
            c.append("union %s { %s };" % (name, " ".join(m.c_decl() for m in members)))
        c.append("int main(void) {")
        reads = []  # (case index, vesk path suffix, type, expected)
        for i, (name, members, form, w, text, stmts) in enumerate(cases):
            c.append("  { union %s u; memset(&u, 0, sizeof u);" % name)
            c += ["    " + (s % "u") for s in stmts]
            for m in members:
                for vp, cp, t in m.reads():
                    c.append('    printf("%%lld\\n", (long long)u.%s);' % cp)
                    reads.append((i, vp, t))
            c.append("  }")
        c.append("  return 0;\n}")
        path = os.path.join(tmp, "twin.c")
        open(path, "w").write("\n".join(c) + "\n")
        subprocess.run(["gcc", "-O0", "-o", os.path.join(tmp, "twin"), path], check=True)
        want = subprocess.run([os.path.join(tmp, "twin")], capture_output=True, text=True, check=True).stdout.split()
        failed = 0
        decls = ["// generated by union_twin.py", "@profile(t1);"]
        for s, fields in STRUCTS.items():
            decls.append("struct %s { %s }" % (s, " ".join("%s: %s;" % (f, t) for f, t in fields)))
        for name, members in unions:
            decls.append("union %s { %s }" % (name, " ".join("%s: %s;" % (m.name, m.vesk_type()) for m in members)))
            decls.append("struct H%s { pad: u8; u: %s; }" % (name, name))
        for start in range(0, len(reads), PER_PROGRAM):
            chunk = reads[start:start + PER_PROGRAM]
            src = list(decls)
            body = []
            made = {}
            for j, (i, vp, t) in enumerate(chunk):
                name, members, form, w, text, _ = cases[i]
                if i not in made:
                    lit = "%s { %s: %s }" % (name, w.name, text)
                    v = "v%d" % i
                    if form == "local":
                        body.append("    let %s = %s;" % (v, lit))
                    elif form == "field":
                        body.append("    let h%d = H%s { pad: 0xff, u: %s };\n    let %s = h%d.u;" % (i, name, lit, v, i))
                    elif form == "result":
                        src.append("fn make%d() -> %s { return %s; }" % (i, name, lit))
                        body.append("    let %s = make%d();" % (v, i))
                    else:
                        body.append("    let a%d: [2]%s = [%s, %s];\n    let %s = a%d[1];" % (i, name, lit, lit, v, i))
                    made[i] = v
                exp = int(want[start + j])
                if not INTS[t][2] and exp < 0:
                    exp += 1 << INTS[t][1]
                body.append("    if (%s.%s != %s) { return %d; }" % (made[i], vp, vesk_int(exp, t), j + 1))
            src.append("fn main() -> i32 {\n" + "\n".join(body) + "\n    return 0;\n}\n")
            path = os.path.join(tmp, "unions%d.vesk" % (start // PER_PROGRAM))
            open(path, "w").write("\n".join(src))
            r = subprocess.run([args.run, path], capture_output=True, text=True)
            if r.returncode != 0:
                failed += 1
                k = r.returncode - 1
                if 0 <= k < len(chunk):
                    i, vp, t = chunk[k]
                    name, members, form, w, text, _ = cases[i]
                    print("%s { %s: %s } (%s): .%s differs from C's %s" % (name, w.name, text, form, vp, want[start + k]))
                else:
                    print("program %d exited %d: %s" % (start // PER_PROGRAM, r.returncode, r.stderr.strip()))
        print("%d unions, %d literals, %d reads, %d programs failed" % (len(unions), len(cases), len(reads), failed))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
