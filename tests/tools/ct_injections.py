#!/usr/bin/env python3
"""The constant-time checker against a clean corpus and leaks injected into it one at a time.
The corpus alone gets no constant-time report; each row of the table puts one line in place of
a marker "// INJECT <fn>" and must get exactly one report, of the row's kind (the message's
start), at the injected line and the row's column. Reports of other rules are left aside.
    ct_injections.py <vesk> <corpus.vesk>
"""
import json
import os
import subprocess
import sys
import tempfile

# The parser takes at most 64 arguments: the last of 64 is analysed, in a call and in a pipe.
ZEROS63 = ", ".join(["0"] * 63)

# (function, injected line, column of the report, the message's start)
ROWS = [
    # 0 branch on a secret
    ("ladder", "if (bit == 0) { }", 9, "branch on a secret"),
    ("ladder", "if (m.len == 1) { } else if (bit == 0) { }", 34, "branch on a secret"),
    ("ladder", "while (x2 > 0) { }", 12, "branch on a secret"),
    ("ladder", "match (bit) { _ => { } }", 12, "match on a secret"),
    ("ladder", "@assert(bit == 0);", 5, "branch on a secret"),
    # 1 loop bound or block length
    ("ladder", "for (i in 0..bit) { }", 15, "loop bound depends on a secret"),
    ("ladder", "for (i in bit..9) { }", 15, "loop bound depends on a secret"),
    ("ladder", "for (i in bit) { }", 15, "loop bound depends on a secret"),
    ("ladder", "@fill_bytes(out, 0, bit);", 25, "secret length"),
    ("ladder", "@move_bytes(out, out, x2);", 27, "secret length"),
    # 2 short-circuit
    ("ladder", "let z = swap && true;", 13, "short-circuit '&&' on a secret"),
    ("ladder", "let z = false || swap;", 13, "short-circuit '||' on a secret"),
    # 3 index, slice bound, vector lane
    ("ct_equal", "let t = a[diff];", 15, "secret index"),
    ("ct_equal", "let sl = a[0..diff];", 16, "secret slice bound"),
    ("ghash_step", "acc[h] = 1;", 9, "secret index"),
    # 4 address
    ("ladder", "let p = @offset(out, bit);", 26, "secret address"),
    ("ladder", "let p = bit as *u64;", 13, "secret integer cast to a pointer"),
    # 5 division
    ("ladder", "let dq = x2 / x3;", 14, "'/' on a secret"),
    ("ladder", "let dm = x2 % 6;", 14, "'%' on a secret"),
    ("ladder", "x2 /= 3;", 5, "'/' on a secret"),
    # 6 float
    ("ladder", "let f = fl * 2.0;", 13, "float operation on a secret"),
    ("ladder", "let g = -fl;", 13, "float operation on a secret"),
    ("ladder", "let h = bit as f64;", 13, "float conversion of a secret"),
    ("ladder", "let r = @sqrt(fl);", 19, "float operation on a secret"),
    # 7 unchecked code
    ("ladder", "let u = plain(bit);", 13, "secret argument to 'plain', which is not @constant_time"),
    ("ladder", "let fp = plain;", None, None),
    ("ladder", "let s = \"{bit}\";", 13, "secret argument to string interpolation"),
    ("ladder", "let w = wide(" + ZEROS63 + ", bit);", 13, "secret argument to 'wide', a call through a function pointer"),
    ("ladder", "let pp = x2 |> plain();", 14, "secret argument to 'plain', which is not @constant_time"),
    ("ladder", "let pw = 0 |> wide(" + ZEROS63 + ", bit);", 14, "secret argument to 'wide', a call through a function pointer"),
    # 8 @public parameter
    ("ladder", "let pk = pick(x2, 1);", 19, "secret argument to @public parameter 'i' of 'pick'"),
    # 9 @public field
    ("ladder", "m.len = a;", 5, "secret stored into @public field 'len'"),
    ("ladder", "let mm = Msg { len: a, tag: 0 };", 25, "secret stored into @public field 'len'"),
    # 10 module variable
    ("cswap", "counter = 1;", 5, "module-level var 'counter'"),
    ("cswap", "let cc = counter;", 14, "module-level var 'counter'"),
    # 11 returned shape
    ("maybe", "return opt;", 12, "returning a secret shape"),
    # 12 decided shape
    ("ladder", "let n1 = opt == null;", 14, "null check of a secret shape"),
    ("ladder", "let n2 = opt!;", 14, "unwrap ('!') of a secret shape"),
    ("ladder", "let n3 = opt or return 0;", 14, "'or return' on a secret shape"),
    ("ladder", "let n4 = opt is u64;", 14, "'is' on a secret"),
    # 13 string operation
    ("ladder", "let s2 = name + \"x\";", 14, "string concatenation of a secret"),
    ("ladder", "let s3 = name == \"x\";", 14, "string comparison of a secret"),
]


def ct_reports(vesk, path):
    run = subprocess.run([vesk, "--diag", "json", "check", path], capture_output=True, text=True)
    out = []
    for line in run.stderr.splitlines():
        d = json.loads(line)
        if " in @constant_time fn '" in d["message"]:
            out.append(d)
    return out


def inject(corpus, fn, text):
    lines = corpus.split("\n")
    for i, l in enumerate(lines):
        if l.strip() == "// INJECT " + fn:
            lines[i] = l[: len(l) - len(l.lstrip())] + text
            return "\n".join(lines), i + 1
    raise SystemExit("no marker for " + fn)


def main():
    vesk, corpus_path = sys.argv[1], sys.argv[2]
    corpus = open(corpus_path, encoding="utf-8").read()
    problems = []
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "corpus.vesk")
        with open(path, "w", encoding="utf-8") as f:
            f.write(corpus)
        for d in ct_reports(vesk, path):
            problems.append(f"the clean corpus: {d['line']}:{d['col']} {d['message']}")
        for fn, text, col, start in ROWS:
            src, line = inject(corpus, fn, text)
            with open(path, "w", encoding="utf-8") as f:
                f.write(src)
            got = ct_reports(vesk, path)
            if start is None:
                if got:
                    problems.append(f"{text}: expected nothing, got {[(d['line'], d['col'], d['message']) for d in got]}")
                continue
            if len(got) != 1:
                problems.append(f"{text}: expected one report, got {[(d['line'], d['col'], d['message']) for d in got]}")
                continue
            d = got[0]
            if (d["line"], d["col"]) != (line, col) or not d["message"].startswith(start):
                problems.append(f"{text}: expected {line}:{col} {start}..., got {d['line']}:{d['col']} {d['message']}")
        # A secret that needs more than 64 passes to reach the branch: v70 is secret after the
        # first pass, v69 after the second, and so on back to v1.
        deep = "@constant_time fn deep(key: u64, @public n: u64) {\n"
        deep += "".join(f"    var v{k}: u64 = 0;\n" for k in range(1, 71))
        deep += "    var i: u64 = 0;\n    while (i < n) {\n        if (v1 == 0) { }\n"
        deep += "".join(f"        v{k} = v{k + 1};\n" for k in range(1, 70))
        deep += "        v70 = key;\n        i += 1;\n    }\n}\n"
        # More reports than a fixed list would hold, each delivered once.
        many = "@constant_time fn many(key: u64) {\n" + "    if (key == 0) { }\n" * 70 + "}\n"
        for name, src, want in (("deep", deep, [(74, 13)]), ("many", many, [(k, 9) for k in range(2, 72)])):
            with open(path, "w", encoding="utf-8") as f:
                f.write(src)
            got = [(d["line"], d["col"]) for d in ct_reports(vesk, path)]
            if got != want:
                problems.append(f"{name}: expected reports at {want}, got {got}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
