#!/usr/bin/env python3
"""A twin of the host-exchange plans: random types (structs, tagged unions, enums, fixed arrays,
optionals, every scalar and strings, nested), their slot and string counts computed here and
by the plans (hx_dump), and for a random value of each type the slot arrays the printed writer
fills, computed here and printed by a program that writes the value, reads it back with the
printed reader and writes that again (it must give the same arrays).

Usage: hx_twin.py <hx_dump> <vesk> <stdlib directory> [--seed N] [--count N] [--keep DIR]"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

INTS = {"i8": (-128, 127), "i16": (-32768, 32767), "i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1),
        "u8": (0, 255), "u16": (0, 65535), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1)}
LETTERS = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;-_"


def wrap64(v):
    v &= 2**64 - 1
    return v - 2**64 if v >= 2**63 else v


class Gen:
    """Declarations and types; a type is a tuple: ("int", name), ("bool",), ("f32",), ("f64",),
    ("string",), ("enum", name, values), ("struct", name, fields), ("tagged", name, variants),
    ("array", n, elem), ("optional", inner)."""

    def __init__(self, rnd):
        self.rnd = rnd
        self.decls = []
        self.serial = 0

    def name(self, what):
        self.serial += 1
        return "%s%d" % (what, self.serial)

    def scalar(self):
        r = self.rnd.random()
        if r < 0.45:
            return ("int", self.rnd.choice(sorted(INTS)))
        if r < 0.55:
            return ("bool",)
        if r < 0.65:
            return ("f32",)
        if r < 0.75:
            return ("f64",)
        if r < 0.9:
            return ("string",)
        return self.enum()

    def enum(self):
        name = self.name("E")
        values = sorted(self.rnd.sample(range(0, 200), self.rnd.randint(1, 4)))
        self.decls.append("enum %s : u8 { %s; }" % (name, "; ".join("V%d = %d" % (v, v) for v in values)))
        return ("enum", name, values)

    def fields(self, depth):
        return [("f%d" % i, self.any(depth + 1)) for i in range(self.rnd.randint(0, 4))]

    def struct(self, depth):
        name = self.name("S")
        fields = self.fields(depth)
        self.decls.append("struct %s { %s }" % (name, "".join("%s: %s; " % (f, text(t)) for f, t in fields)))
        return ("struct", name, fields)

    def tagged(self, depth):
        name = self.name("U")
        variants = [("K%d" % i, self.fields(depth)) for i in range(self.rnd.randint(1, 4))]
        body = ""
        for v, fields in variants:
            body += v + (" { %s} " % "".join("%s: %s; " % (f, text(t)) for f, t in fields) if fields else "; ")
        self.decls.append("tagged %s { %s}" % (name, body))
        return ("tagged", name, variants)

    def compound(self, depth):
        r = self.rnd.random()
        if r < 0.35:
            return self.struct(depth)
        if r < 0.6:
            return self.tagged(depth)
        if r < 0.8:
            return ("array", self.rnd.randint(1, 4), self.any(depth + 1))
        inner = self.any(depth + 1)
        while inner[0] == "optional":
            inner = self.any(depth + 1)
        return ("optional", inner)

    def any(self, depth):
        if depth >= 4 or self.rnd.random() < 0.55:
            return self.scalar()
        return self.compound(depth)


def text(t):
    k = t[0]
    if k == "int":
        return t[1]
    if k in ("bool", "f32", "f64", "string"):
        return k
    if k in ("enum", "struct", "tagged"):
        return t[1]
    if k == "array":
        return "[%d]%s" % (t[1], text(t[2]))
    return "?" + text(t[1])


def counts(t):
    """(slots, strings) of a value of the type, as the plans count them."""
    k = t[0]
    if k == "string":
        return 0, 1
    if k in ("int", "bool", "f32", "f64", "enum"):
        return 1, 0
    if k == "struct":
        return tuple(map(sum, zip((0, 0), *[counts(f) for _, f in t[2]])))
    if k == "tagged":
        s, z = 1, 0
        for _, fields in t[2]:
            for _, f in fields:
                a, b = counts(f)
                s, z = s + a, z + b
        return s, z
    if k == "array":
        a, b = counts(t[2])
        return a * t[1], b * t[1]
    a, b = counts(t[1])
    return a + 1, b


def value(rnd, t, depth=0):
    """A random value: (literal text, its flat slots as a list of (offset, i64), its strings)."""
    k = t[0]
    if k == "int":
        lo, hi = INTS[t[1]]
        v = rnd.choice([lo, hi, 0, rnd.randint(lo, hi)])
        lit = str(v) if v >= 0 else "(%d)" % v
        if t[1] == "i64" and v == lo:
            lit = "(-9223372036854775807 - 1)"
        return lit, [wrap64(v)], []
    if k == "bool":
        v = rnd.random() < 0.5
        return ("true" if v else "false"), [1 if v else 0], []
    if k == "f32":
        v = rnd.choice([0.5, -2.25, 1024.0, 3.0, -0.125])
        return "%r" % v, [struct.unpack("<I", struct.pack("<f", v))[0]], []
    if k == "f64":
        v = rnd.choice([0.5, -2.25, 1e10, 3.0, -0.0625, 123456.75])
        return "%r" % v, [struct.unpack("<q", struct.pack("<d", v))[0]], []
    if k == "string":
        s = "".join(rnd.choice(LETTERS) for _ in range(rnd.randint(0, 12)))
        return '"%s"' % s, [], [s]
    if k == "enum":
        v = rnd.choice(t[2])
        return "%s.V%d" % (t[1], v), [v], []
    if k == "struct":
        return fields_value(rnd, t[1], t[2])
    if k == "tagged":
        pick = rnd.randrange(len(t[2]))
        slots, strings = [pick], []
        for i, (name, fields) in enumerate(t[2]):
            if i == pick:
                lit, s, z = fields_value(rnd, "%s.%s" % (t[1], name), fields)
                slots += s
                strings += z
            else:
                a, b = counts(("struct", "", fields))
                slots += [0] * a
                strings += [""] * b
        return lit, slots, strings
    if k == "array":
        parts, slots, strings = [], [], []
        for _ in range(t[1]):
            lit, s, z = value(rnd, t[2], depth + 1)
            parts.append(lit)
            slots += s
            strings += z
        return "[%s]" % ", ".join(parts), slots, strings
    # An optional: null, or its payload.
    a, b = counts(t[1])
    if rnd.random() < 0.3:
        return "null", [0] * (a + 1), [""] * b
    lit, s, z = value(rnd, t[1], depth + 1)
    return lit, [1] + s, z


def fields_value(rnd, name, fields):
    if not fields:
        return ("%s {}" % name if not name.count(".") else name), [], []
    parts, slots, strings = [], [], []
    for f, ft in fields:
        lit, s, z = value(rnd, ft)
        parts.append("%s: %s" % (f, lit))
        slots += s
        strings += z
    return "%s { %s }" % (name, ", ".join(parts)), slots, strings


def main():
    args = sys.argv[1:]
    opts = {"--seed": "1", "--count": "30", "--keep": ""}
    pos = []
    while args:
        if args[0] in opts:
            opts[args[0]] = args[1]
            args = args[2:]
        else:
            pos.append(args.pop(0))
    if len(pos) != 3:
        sys.exit(__doc__)
    hx_dump, vesk, stdlib = pos
    rnd = random.Random(int(opts["--seed"]))
    gen = Gen(rnd)
    roots = [gen.compound(1) for _ in range(int(opts["--count"]))]
    work = opts["--keep"] or tempfile.mkdtemp(prefix="vesk-hx-twin-")
    os.makedirs(work, exist_ok=True)
    try:
        probes = "".join("fn __probe%d() -> %s {}\n" % (i, text(t)) for i, t in enumerate(roots))
        decls = "\n".join(gen.decls) + "\n"
        with open(os.path.join(work, "types.vesk"), "w") as f:
            f.write(decls + probes)
        out = subprocess.run([hx_dump, os.path.join(work, "types.vesk"), os.path.join(work, "glue.vesk")],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("hx_dump failed:\n" + out.stderr)
        failures = 0
        plans = out.stdout.split("\n")
        for i, t in enumerate(roots):
            want = "plan %d %d %d" % ((i,) + counts(t))
            if plans[i] != want:
                print("type %d %s: the plan says `%s`, the twin `%s`" % (i, text(t), plans[i], want))
                failures += 1
        # One program writes, reads back and writes again a value of every type.
        main_body, expected = [], []
        for i, t in enumerate(roots):
            lit, slots, strings = value(rnd, t)
            s, z = counts(t)
            # Each value in a function of its own: one frame of them all would outgrow the
            # machine's frame storage at large counts.
            main_body.append(
                "fn __check%d() {\n    {\n        let v: %s = %s;\n        var s: [%d]i64;\n        var ss: [%d]string;\n"
                "        __t%d_w1(v, &s[0], &ss[0], 0, 0);\n"
                "        var k: i64 = 0;\n        while (k < %d) { io.println(\"{s[k]}\"); k = k + 1; }\n"
                "        k = 0;\n        while (k < %d) { io.println(\"<{ss[k]}>\"); k = k + 1; }\n"
                "        let back = __t%d_r1(&s[0] as *const i64, &ss[0] as *const string, 0, 0);\n"
                "        var s2: [%d]i64;\n        var ss2: [%d]string;\n        __t%d_w1(back, &s2[0], &ss2[0], 0, 0);\n"
                "        var same: bool = true;\n        k = 0;\n        while (k < %d) { if (s[k] != s2[k]) { same = false; } k = k + 1; }\n"
                "        k = 0;\n        while (k < %d) { if (ss[k] != ss2[k]) { same = false; } k = k + 1; }\n"
                "        if (same) { io.println(\"same %d\"); } else { io.println(\"differ %d\"); }\n    }\n}\n"
                % (i, text(t), lit, max(s, 1), max(z, 1), i, s, z, i, max(s, 1), max(z, 1), i, s, z, i, i))
            expected += [str(v) for v in slots] + ["<%s>" % v for v in strings] + ["same %d" % i]
        with open(os.path.join(work, "glue.vesk")) as f:
            glue = f.read()
        calls = "".join("    __check%d();\n" % i for i in range(len(roots)))
        program = "import io from \"io\";\n" + decls + glue + "".join(main_body) + "fn main() -> i32 {\n" + calls + "    return 0;\n}\n"
        path = os.path.join(work, "twin.vesk")
        with open(path, "w") as f:
            f.write(program)
        run = subprocess.run([vesk, "-I", stdlib, "run", path], capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            print("the program fails (status %d):\n%s" % (run.returncode, run.stderr[-4000:]))
            failures += 1
        else:
            got = run.stdout.splitlines()
            for n, (g, w) in enumerate(zip(got, expected)):
                if g != w:
                    print("line %d: the program prints `%s`, the twin expects `%s`" % (n + 1, g, w))
                    failures += 1
                    break
            if len(got) != len(expected):
                print("the program prints %d lines, the twin expects %d" % (len(got), len(expected)))
                failures += 1
        print("%d types, %d values: %s" % (len(roots), len(roots), "all agree" if not failures else "%d disagree" % failures))
        return 1 if failures else 0
    finally:
        if not opts["--keep"]:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
