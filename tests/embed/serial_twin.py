#!/usr/bin/env python3
"""Save and restore against a twin: random component states (integers at their limits, floats
with NaN payloads, -0.0 and infinities, strings with NUL, quotes, braces and UTF-8, nested
structs, arrays, optionals, enums) are set by dispatch, saved, restored into a fresh instance
and into a script with a var added and one retyped, and saved again; the twin builds the
expected op stream from the var list.

Usage: serial_twin.py <serial_host> [--seed N] [--count N] [--preload runtime]
A preloaded runtime (the sanitizer's, for a library built under one) is the host's alone."""
import os
import random
import struct
import subprocess
import sys
import tempfile

INTS = {"i8": 8, "i16": 16, "i32": 32, "i64": 64}
UINTS = {"u8": 8, "u16": 16, "u32": 32, "u64": 64}
ENUM = {"A": 1, "B": 2, "C": 200}
PRELUDE = ("import game from host;\n"
           "enum Mood : u8 { A = 1; B = 2; C = 200; }\n"
           "struct P { x: i32; f: f64; t: string; }\n"
           "struct Q { p: P; n: u16; }\n")


def h(text):
    return text.hex() if text else "-"


def signed(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def pick_int(rnd, bits, unsigned):
    lo, hi = (0, (1 << bits) - 1) if unsigned else (-(1 << (bits - 1)), (1 << (bits - 1)) - 1)
    return rnd.choice([lo, hi, 0, 1, -1 if not unsigned else 2, rnd.randint(lo, hi)])


def pick_f64(rnd):
    return rnd.choice([0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000001,
                       0x7FFDEADBEEF00001, 0xFFF8000000000123, 0x3FF0000000000000,
                       struct.unpack("<Q", struct.pack("<d", rnd.uniform(-1e300, 1e300)))[0]])


def pick_f32(rnd):
    return rnd.choice([0x80000000, 0x7F800000, 0xFF800000, 0x7FC00001, 0x7FE12345, 0x3F800000,
                       struct.unpack("<I", struct.pack("<f", rnd.uniform(-1e30, 1e30)))[0]])


def f32_as_f64(bits):
    return struct.unpack("<Q", struct.pack("<d", struct.unpack("<f", struct.pack("<I", bits))[0]))[0]


def pick_text(rnd):
    return rnd.choice([b"", b"plain", b"a\x00b", b'"quoted"', b"{brace} \\", "caf\u00e9 \u2603 \U0001F600".encode(),
                       bytes(rnd.randint(1, 255) for _ in range(rnd.randint(1, 40)))])


class Var:
    """One var: its declaration, its setter, the dispatches that set it and its saved ops."""

    def __init__(self, rnd, name, kind):
        self.name, self.kind = name, kind
        self.calls, self.ops = [], []
        n = name.encode()
        if kind in INTS or kind in UINTS:
            unsigned = kind in UINTS
            v = pick_int(rnd, (UINTS if unsigned else INTS)[kind], unsigned)
            self.decl = "var %s: %s = 0;" % (name, kind)
            self.setter = "fn set_%s(x: %s) { %s = x; }" % (name, kind, name)
            self.calls.append("set_%s iv %d" % (name, signed(v)))
            self.ops.append("%d %s %d" % (3 if unsigned else 2, h(n), signed(v)))
        elif kind == "f64":
            v = pick_f64(rnd)
            self.decl = "var %s: f64 = 0.0;" % name
            self.setter = "fn set_%s(x: f64) { %s = x; }" % (name, name)
            self.calls.append("set_%s dv %d" % (name, signed(v)))
            self.ops.append("4 %s %d" % (h(n), signed(v)))
        elif kind == "f32":
            v = pick_f32(rnd)
            self.decl = "var %s: f32 = 0.0;" % name
            self.setter = "fn set_%s(x: f32) { %s = x; }" % (name, name)
            self.calls.append("set_%s fv %d" % (name, v))
            self.ops.append("4 %s %d" % (h(n), signed(f32_as_f64(v))))
        elif kind == "bool":
            v = rnd.randint(0, 1)
            self.decl = "var %s: bool = false;" % name
            self.setter = "fn set_%s(x: bool) { %s = x; }" % (name, name)
            self.calls.append("set_%s iv %d" % (name, v))
            self.ops.append("5 %s %d" % (h(n), v))
        elif kind == "string":
            v = pick_text(rnd)
            self.decl = 'var %s: string = "";' % name
            self.setter = "fn set_%s(x: string) { %s = x; }" % (name, name)
            self.calls.append("set_%s sv %s" % (name, h(v)))
            self.ops.append("6 %s 0 %s" % (h(n), h(v)))
        elif kind == "enum":
            k = rnd.choice(sorted(ENUM))
            self.decl = "var %s: Mood = Mood.A;" % name
            self.setter = "fn set_%s(x: Mood) { %s = x; }" % (name, name)
            self.calls.append("set_%s iv %d" % (name, ENUM[k]))
            self.ops.append("3 %s %d" % (h(n), ENUM[k]))
        elif kind in ("P", "Q", "?P"):
            x, f, t, q = pick_int(rnd, 32, False), pick_f64(rnd), pick_text(rnd), pick_int(rnd, 16, True)
            some = kind != "?P" or rnd.randint(0, 1)
            p_ops = ["0 %s 0" % h(b"p" if kind == "Q" else b"value" if kind == "?P" else n), "2 %s %d" % (h(b"x"), x),
                     "4 %s %d" % (h(b"f"), signed(f)), "6 %s 0 %s" % (h(b"t"), h(t)), "1 - 0"]
            if kind == "P":
                self.decl = 'var %s: P = P { x: 0, f: 0.0, t: "" };' % name
                self.setter = "fn set_%s(x: i32, f: f64, t: string) { %s = P { x: x, f: f, t: t }; }" % (name, name)
                self.calls.append("set_%s idsv %d %d %s" % (name, x, signed(f), h(t)))
                self.ops += p_ops
            elif kind == "Q":
                self.decl = 'var %s: Q = Q { p: P { x: 0, f: 0.0, t: "" }, n: 0 };' % name
                self.setter = ("fn set_%s(x: i32, f: f64, t: string, n: u16) { %s = Q { p: P { x: x, f: f, t: t }, n: n }; }"
                               % (name, name))
                self.calls.append("set_%s idsiv %d %d %s %d" % (name, x, signed(f), h(t), q))
                self.ops += ["0 %s 0" % h(n)] + p_ops + ["3 %s %d" % (h(b"n"), q), "1 - 0"]
            else:
                self.decl = "var %s: ?P = null;" % name
                self.setter = ("fn set_%s(some: bool, x: i32, f: f64, t: string) { if (some) { %s = P { x: x, f: f, t: t }; }"
                               " else { %s = null; } }" % (name, name, name))
                self.calls.append("set_%s iidsv %d %d %d %s" % (name, some, x, signed(f), h(t)))
                self.ops += ["0 %s 0" % h(n), "5 %s %d" % (h(b"some"), some)] + (p_ops if some else []) + ["1 - 0"]
        elif kind == "array":
            vals = [pick_int(rnd, 64, False) for _ in range(3)]
            self.decl = "var %s: [3]i64;" % name
            self.setter = "fn set_%s(i: i64, x: i64) { %s[i] = x; }" % (name, name)
            self.calls += ["set_%s iiv %d %d" % (name, i, v) for i, v in enumerate(vals)]
            self.ops += ["0 %s 0" % h(n)] + ["2 %s %d" % (h(str(i).encode()), v) for i, v in enumerate(vals)] + ["1 - 0"]
        elif kind == "?i64":
            some, v = rnd.randint(0, 1), pick_int(rnd, 64, False)
            self.decl = "var %s: ?i64 = null;" % name
            self.setter = "fn set_%s(some: bool, x: i64) { if (some) { %s = x; } else { %s = null; } }" % (name, name, name)
            self.calls.append("set_%s iiv %d %d" % (name, some, v))
            self.ops += ["0 %s 0" % h(n), "5 %s %d" % (h(b"some"), some)] + (["2 %s %d" % (h(b"value"), v)] if some else []) + ["1 - 0"]


KINDS = list(INTS) + list(UINTS) + ["f64", "f32", "bool", "string", "enum", "P", "Q", "?P", "array", "?i64"]


def script(vars_, setters=True, extra=""):
    body = "".join("    %s\n" % v.decl for v in vars_) + extra
    body += "    @vesk { game.handlers(); }\n    fn touch() -> void {}\n"
    if setters:
        body += "".join("    %s\n" % v.setter for v in vars_ if v.setter)
    return PRELUDE + "component State {\n" + body + "}\n"


def header():
    return ["6 %s 0 %s" % (h(b"type"), h(b"State")), None, "0 %s 0" % h(b"vars")]


def same_stream(got, want):
    if len(got) != len(want):
        return False
    # The layout hash (None) is the compiler's: any value will do, the same in every save.
    return all(w is None or g == w for g, w in zip(got, want))


def sections(out):
    """The output of the host as {label: [lines]}, restores as {"restore <label>": [code, diags...]}."""
    got, current = {}, None
    for line in out.splitlines():
        if line.startswith("save ") or line.startswith("restore "):
            words = line.split(" ")
            current = words[0] + " " + words[1]
            got[current] = words[2:] if words[0] == "restore" else []
        elif current:
            got[current].append(line)
    return got


def check_one(host, env, work, rnd):
    count = rnd.randint(1, 12)
    vars_ = [Var(rnd, "v%d" % i, rnd.choice(KINDS)) for i in range(count)]
    retyped = next((v for v in vars_ if v.kind in INTS), None)
    first = script(vars_)
    # The changed script: a var added, and an integer var (when there is one) now a string.
    changed_vars = []
    for v in vars_:
        if v is retyped:
            w = Var(rnd, v.name, "string")
            w.decl, w.setter = 'var %s: string = "init";' % v.name, None
            changed_vars.append(w)
        else:
            changed_vars.append(v)
    changed = script(changed_vars, extra="    var added: i64 = 77;\n")
    paths = [os.path.join(work, n) for n in ("state.vesk", "changed.vesk", "commands")]
    for path, text in zip(paths, (first, changed, "\n".join(c for v in vars_ for c in v.calls) + "\n")):
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
    run = subprocess.run([host] + paths, capture_output=True, timeout=120, env=env)
    if run.returncode != 0:
        return "host failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace"))
    got = sections(run.stdout.decode())
    want = header() + [op for v in vars_ for op in v.ops] + ["1 - 0"]
    first_got = got.get("save first", [])
    if not same_stream(first_got, want):
        return "the first stream:\n  got  %s\n  want %s" % ("\n       ".join(first_got), "\n       ".join(str(w) for w in want))
    if got.get("restore fresh") != ["0"] or got.get("save fresh") != first_got:
        return "the fresh restore: %s\n%s" % (got.get("restore fresh"), "\n".join(got.get("save fresh", [])))
    diags = ["diag var '%s' of 'State' was saved as another type: it keeps its initializer" % retyped.name] if retyped else []
    if got.get("restore changed") != ["0"] + diags:
        return "the changed restore: %s, want %s" % (got.get("restore changed"), ["0"] + diags)
    want_changed = header()
    for v in vars_:
        want_changed += ["6 %s 0 %s" % (h(v.name.encode()), h(b"init"))] if v is retyped else v.ops
    want_changed += ["2 %s 77" % h(b"added"), "1 - 0"]
    if not same_stream(got.get("save changed", []), want_changed):
        return "the changed stream:\n  got  %s\n  want %s" % ("\n       ".join(got.get("save changed", [])),
                                                            "\n       ".join(str(w) for w in want_changed))
    return None


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    host, seed, count, env = args[0], None, 20, dict(os.environ)
    rest = args[1:]
    while rest:
        if rest[0] == "--seed":
            seed = int(rest[1])
        elif rest[0] == "--count":
            count = int(rest[1])
        elif rest[0] == "--preload":
            env["LD_PRELOAD"] = rest[1]
        rest = rest[2:]
    if seed is None:
        seed = random.randrange(1 << 30)
    print("serial twin: seed %d, %d states" % (seed, count))
    rnd = random.Random(seed)
    failures = checked = 0
    with tempfile.TemporaryDirectory() as work:
        for i in range(count):
            problem = check_one(host, env, work, rnd)
            checked += 1
            if problem:
                failures += 1
                print("state %d: %s" % (i, problem))
                if failures > 3:
                    break
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
