#!/usr/bin/env python3
"""Compile-time type layouts against gcc: generates structs of every primitive, nested structs,
arrays, packed and aligned structs, unions, enums of each backing width and optionals, as a Vesk
module and as a C twin. A `@vesk fn` taking `T: type` prints the size, the alignment and every
field offset of each through its type value (so the compile-time registry answers); the
gcc-compiled twin prints sizeof, _Alignof and offsetof; the two outputs must match byte for byte.
Then a program compares, at run time, the lowering's @sizeof of some of the types with the sizes
compile-time code computed for them, and exits 0 only when all agree.

    ct_layout_oracle.py <vesk> [--count N] [--seed S] [--big]

--big adds fixed shapes whose sizes and offsets pass 4 GiB (a 4 GiB array between small fields,
the largest byte array packed, arrays and optionals of those, a union of a 4 GiB member, past
1 TiB in all), which compile-time type values once refused.

The C side spells the language's own records: a string is {pointer, length, capacity}, a slice
{pointer, length}, an optional T {uint64_t present; T v;}.
"""
import os
import random
import subprocess
import sys
import tempfile

PRIMS = {
    "i8": "int8_t", "i16": "int16_t", "i32": "int32_t", "i64": "int64_t",
    "u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t", "u64": "uint64_t",
    "f32": "float", "f64": "double", "bool": "_Bool", "color": "uint64_t",
    "string": "struct vstr",
}
ENUMS = {"E8": "u8", "E16": "u16", "E32": "u32", "E64": "u64"}


class Gen:
    def __init__(self, rng, count):
        self.rng = rng
        self.n = count
        self.vesk = []
        self.c = []
        self.shown = []      # (vesk type text, C type text, printed name, field count, is union)
        self.aligned = set() # structs whose declared alignment passes 8: no optional of them

    def scalar(self):
        p = self.rng.choice(list(PRIMS))
        return p, PRIMS[p]

    def field(self, k):
        r = self.rng.random()
        if r < 0.5 or k + 1 >= self.n:
            return self.scalar()
        if r < 0.6:
            e = self.rng.choice(list(ENUMS))
            return e, PRIMS[ENUMS[e]]
        if r < 0.72:
            j = self.rng.randrange(k + 1, self.n)
            return f"S{j}", f"struct S{j}"
        if r < 0.82:
            t, c = self.scalar()
            if self.rng.random() < 0.3:
                j = self.rng.randrange(k + 1, self.n)
                t, c = f"S{j}", f"struct S{j}"
            n = self.rng.randint(1, 5)
            return f"[{n}]{t}", (c, f"[{n}]")
        if r < 0.88:
            t, _ = self.scalar()
            return f"[]{t}", "struct vslice"
        if r < 0.94:
            t, c = self.scalar()
            return f"?{t}", f"struct opt_{t}"
        u = self.rng.randrange(self.n_unions)
        return f"U{u}", f"union U{u}"

    def build(self):
        rng = self.rng
        self.n_unions = max(2, self.n // 10)
        self.c.append("struct vstr { void *p; int64_t n; int64_t c; };")
        self.c.append("struct vslice { void *p; int64_t n; };")
        for p, c in PRIMS.items():
            self.c.append(f"struct opt_{p} {{ uint64_t present; {c} v; }};")
        for e, b in ENUMS.items():
            self.vesk.append(f"enum {e} : {b} {{ a; b; c; }}")
        for k in range(self.n_unions):
            members = [self.scalar() for _ in range(rng.randint(1, 4))]
            members = [(t, c) if t != "string" else ("u16", "uint16_t") for t, c in members]
            self.vesk.append(f"union U{k} {{ " + " ".join(f"m{i}: {t};" for i, (t, _) in enumerate(members)) + " }")
            self.c.append(f"union U{k} {{ " + " ".join(f"{c} m{i};" for i, (_, c) in enumerate(members)) + " };")
            self.shown.append((f"U{k}", f"union U{k}", f"U{k}", [f"m{i}" for i in range(len(members))]))
        structs = []
        for k in range(self.n):
            fields = [self.field(k) for _ in range(rng.randint(1, 7))]
            packed = rng.random() < 0.15
            align = rng.choice([0, 0, 0, 0, 0, 2, 4, 8, 16])
            structs.append((k, fields, packed, align))
        for k, fields, packed, align in structs:
            attrs = ("@packed\n" if packed else "") + (f"@align({align})\n" if align else "")
            self.vesk.append(attrs + f"struct S{k} {{ " + " ".join(f"f{i}: {t};" for i, (t, _) in enumerate(fields)) + " }")
        # C needs every struct before its use: nested structs name higher numbers only.
        for k, fields, packed, align in reversed(structs):
            attr = []
            if packed:
                attr.append("packed")
            if align:
                attr.append(f"aligned({align})")
            a = f" __attribute__(({', '.join(attr)}))" if attr else ""
            members = []
            for i, (_, c) in enumerate(fields):
                if isinstance(c, tuple):
                    members.append(f"{c[0]} f{i}{c[1]};")
                else:
                    members.append(f"{c} f{i};")
            self.c.append(f"struct{a} S{k} {{ " + " ".join(members) + " };")
            self.shown.append((f"S{k}", f"struct S{k}", f"S{k}", [f"f{i}" for i in range(len(fields))]))
            if align > 8 or any(self.aligned_inner(t) for t, _ in fields):
                self.aligned.add(k)
        self.shown.reverse()
        for e, b in ENUMS.items():
            self.shown.append((e, PRIMS[b], e, []))
        for p, c in PRIMS.items():
            self.shown.append((p, c, p, []))
            self.shown.append((f"?{p}", f"struct opt_{p}", f"opt_{p}", []))
        # Derived types of structs: arrays and optionals, with their generated names.
        for k in range(0, self.n, 3):
            n = rng.randint(1, 4)
            self.shown.append((f"[{n}]S{k}", ("struct S%d" % k, f"[{n}]"), f"arr{n}_S{k}", []))
            if k not in self.aligned:
                self.c.append(f"struct opt_S{k} {{ uint64_t present; struct S{k} v; }};")
                self.shown.append((f"?S{k}", f"struct opt_S{k}", f"opt_S{k}", []))
        return structs

    def aligned_inner(self, t):
        base = t.split("]")[-1].lstrip("?")
        return base.startswith("S") and int(base[1:]) in self.aligned


def add_big(g):
    """Shapes past 4 GiB, shown and sized at run time too; their names are Big<k> and UBig."""
    g.vesk.append("union UBig { m0: [536870913]u64; m1: u8; }")
    g.c.append("union UBig { uint64_t m0[536870913]; uint8_t m1; };")
    shapes = [
        ("", [("u8", "uint8_t f0;"), ("[536870912]u64", "uint64_t f1[536870912];"), ("i64", "int64_t f2;"), ("u16", "uint16_t f3;")]),
        ("@packed\n", [("u8", "uint8_t f0;"), ("[2147483647]u8", "uint8_t f1[2147483647];"), ("u32", "uint32_t f2;"),
                       ("Big0", "struct Big0 f3;"), ("u64", "uint64_t f4;")]),
        ("", [("u32", "uint32_t f0;"), ("[3]Big0", "struct Big0 f1[3];"), ("?Big0", "struct opt_Big0 f2;"), ("u8", "uint8_t f3;"),
              ("[32767][65536]u16", "uint16_t f4[32767][65536];"), ("UBig", "union UBig f5;"), ("i8", "int8_t f6;")]),
        ("@align(16)\n", [("u8", "uint8_t f0;"), ("[40][7]Big2", "struct Big2 f1[40][7];"), ("u16", "uint16_t f2;")]),
    ]
    for k, (attrs, fields) in enumerate(shapes):
        g.vesk.append(attrs + f"struct Big{k} {{ " + " ".join(f"f{i}: {t};" for i, (t, _) in enumerate(fields)) + " }")
        attr = " __attribute__((packed))" if "packed" in attrs else " __attribute__((aligned(16)))" if "align" in attrs else ""
        g.c.append(f"struct{attr} Big{k} {{ " + " ".join(c for _, c in fields) + " };")
        if k == 0:
            g.c.append("struct opt_Big0 { uint64_t present; struct Big0 v; };")
        g.shown.append((f"Big{k}", f"struct Big{k}", f"Big{k}", [f"f{i}" for i in range(len(fields))]))
    g.shown.append(("UBig", "union UBig", "UBig", ["m0", "m1"]))
    g.shown.append(("?Big0", "struct opt_Big0", "opt_Big0", []))
    g.shown.append(("[3]Big1", ("struct Big1", "[3]"), "arr3_Big1", []))
    return [f"Big{k}" for k in range(len(shapes))] + ["UBig"]


def generate(count, seed, big=False):
    g = Gen(random.Random(seed), count)
    structs = g.build()
    big_names = add_big(g) if big else []
    show = [
        "@vesk fn show(T: type) {",
        "    let info = @typeof(T);",
        '    @print("{info.name} {@sizeof(T)} {@alignof(T)}");',
        "    for (f in info.fields) {",
        '        @print(" {f.offset}");',
        "    }",
        '    @println("");',
        "}",
        "@vesk fn size_of(T: type) -> i64 { return @sizeof(T); }",
    ]
    calls = [f"    show({v});" for v, _, _, _ in g.shown]
    checked = [f"S{k}" for k in range(0, count, 7)] + [f"U{k}" for k in range(g.n_unions)] + list(ENUMS) + big_names
    consts = [f"@vesk const K_{t}: i64 = size_of({t});" for t in checked]
    main = ["fn main() -> i32 {"]
    main += [f"    if (@sizeof({t}) != K_{t}) {{ return {i + 1}; }}" for i, t in enumerate(checked)]
    main += ["    return 0;", "}"]
    vesk = "\n".join(["@profile(t1);"] + g.vesk + show + ["@vesk {"] + calls + ["}"] + consts + main) + "\n"
    c = ["#include <stdint.h>", "#include <stddef.h>", "#include <stdio.h>"] + g.c + ["int main(void) {"]
    for v, ct, name, fields in g.shown:
        decl = ct[0] + " " if isinstance(ct, tuple) else ct + " "
        typ = f"{ct[0]}{ct[1]}" if isinstance(ct, tuple) else ct
        offs = "".join(f' printf(" %zu", offsetof({typ}, {f}));' for f in fields)
        c.append(f'  printf("{name} %zu %zu", sizeof({typ}), _Alignof({typ}));{offs} printf("\\n");')
    c.append("  return 0;\n}")
    return vesk, "\n".join(c) + "\n"


def main(argv):
    count, seed, vesk_bin, big = 160, 3, None, False
    i = 1
    while i < len(argv):
        if argv[i] == "--big":
            big = True; i += 1
        elif argv[i] == "--count":
            count = int(argv[i + 1]); i += 2
        elif argv[i] == "--seed":
            seed = int(argv[i + 1]); i += 2
        else:
            vesk_bin = argv[i]; i += 1
    vesk, c_src = generate(count, seed, big)
    with tempfile.TemporaryDirectory() as d:
        vpath = os.path.join(d, "types.vesk")
        cpath = os.path.join(d, "types.c")
        exe = os.path.join(d, "types")
        with open(vpath, "w") as f:
            f.write(vesk)
        with open(cpath, "w") as f:
            f.write(c_src)
        subprocess.run(["gcc", "-std=c11", "-O0", "-w", cpath, "-o", exe], check=True)
        want = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
        r = subprocess.run([vesk_bin, "check", vpath], capture_output=True, text=True)
        if r.returncode != 0:
            print("vesk check failed:", r.returncode, r.stderr[:3000])
            return 1
        got = r.stdout
        if got.endswith("OK\n"):
            got = got[:-3]
        if got != want:
            for a, b in zip(want.splitlines(), got.splitlines()):
                if a != b:
                    print("gcc :", a)
                    print("vesk:", b)
                    break
            print(f"layouts differ ({len(want.splitlines())} lines from gcc, {len(got.splitlines())} from vesk)")
            return 1
        r = subprocess.run([vesk_bin, "run", vpath], capture_output=True, text=True)
        if r.returncode != 0:
            print("run-time sizes differ from compile-time ones: check", r.returncode, r.stdout[-2000:], r.stderr[-2000:])
            return 1
    print(f"{len(want.splitlines())} types agree with gcc and with the lowering")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
