#!/usr/bin/env python3
"""String building and interpolation byte for byte: generates concatenations of literals,
locals, parameters and call results, and interpolations of every integer width at its
minimum and maximum, bools, enums with a "__desc" or a "__name" function (and one with
neither), nested interpolations and empty parts, each with the text python expects. The
program compares each built string with its text (`==`) and exits with the number of the
first mismatch; the listing of the constant-only cases holds no `string_build`.
    string_build_gen.py <vesk_run_counted>"""
import os
import subprocess
import sys
import tempfile

WIDTHS = {"i8": (-128, 127), "i16": (-32768, 32767), "i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1),
          "u8": (0, 255), "u16": (0, 65535), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1)}

PRELUDE = """enum Color { Red; Green; }
enum Size { Small; Large; }
enum Bare { Zero; One; Two; }
fn Color__desc(c: Color) -> []const u8 { if (c == Color.Red) { return "red"; } return "green"; }
fn Size__name(s: Size) -> []const u8 { if (s == Size.Small) { return "Small"; } return "Large"; }
fn word(n: i32) -> string { if (n == 1) { return "one" + ""; } return "many" + ""; }
fn num(n: i32) -> i32 { return n * 3; }
fn pass(s: string) -> string { return s + "."; }
"""


def lit(v, t):
    lo, _ = WIDTHS[t]
    if v == lo and t == "i64":
        return "(-0x7FFFFFFFFFFFFFFF - 1)"
    return ("-0x%X" % -v) if v < 0 else ("0x%X" % v)


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cases():
    """(setup statements, expression, expected text)"""
    out = [
        ([], '"ab" + "cd"', "abcd"),
        ([], '"" + ""', ""),
        ([], '"x" + "" + "y"', "xy"),
        (['let s = "left";'], 's + "-" + s', "left-left"),
        (['let s = "a";', 'let t = "b";'], "s + t", "ab"),
        ([], 'word(1) + " " + word(2)', "one many"),
        ([], 'pass("p") + pass("q")', "p.q."),
        (['let s = "s";'], 's + word(1)', "sone"),
        ([], '"n={num(4)}"', "n=12"),
        ([], '"{true} {false}"', "true false"),
        (['let b = 3 < 4;'], '"b={b}"', "b=true"),
        (['let b = 3 > 4;'], '"{b}"', "false"),
        ([], '"{1 < 2}|{2 < 1}"', "true|false"),
        ([], '"{Color.Red}/{Color.Green}"', "red/green"),
        (['let c = Color.Green;'], '"c={c}"', "c=green"),
        ([], '"{Size.Large}"', "Large"),
        ([], '"{Bare.Two}"', "Two"),
        ([], '"{"in"}"', "in"),
        ([], '"a{"b{"c"}d"}e"', "abcde"),
        (['let s = "mid";'], '"<{"[{s}]"}>"', "<[mid]>"),
        ([], '""', ""),
        ([], '"{""}"', ""),
        ([], '"only text"', "only text"),
        ([], '"{42}"', "42"),
        ([], '"{word(1)}{word(2)}"', "onemany"),
        (['let s = "v";'], '"{s}"', "v"),
        (['let s = "x";'], '"{s}" + s + "{s}"', "xxx"),
        (['var n = 5;'], '"{n}{n}"', "55"),
    ]
    for t, (lo, hi) in WIDTHS.items():
        for v in (lo, hi):
            out.append((["let v: %s = %s;" % (t, lit(v, t))], '"[{v}]"', "[%d]" % v))
    return out


def main():
    run = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        body = []
        for i, (setup, expr, want) in enumerate(cases()):
            body.append("    {")
            body += ["        " + s for s in setup]
            body.append("        if (%s != %s) { return %d; }" % (expr, quote(want), i + 1))
            body.append("    }")
        src = PRELUDE + "fn main() -> i32 {\n" + "\n".join(body) + "\n    return 0;\n}\n"
        path = os.path.join(tmp, "strings.vesk")
        open(path, "w").write(src)
        r = subprocess.run([run, path], capture_output=True, text=True)
        if r.returncode != 0:
            cs = cases()
            k = r.returncode - 1
            if 0 <= k < len(cs) and not r.stderr:
                print("case %d: %s does not give %s" % (k + 1, cs[k][1], quote(cs[k][2])))
            else:
                print("the program exited %d:\n%s" % (r.returncode, r.stderr))
                if os.environ.get("VESK_KEEP"):
                    open(os.environ["VESK_KEEP"], "w").write(src)
            return 1
        # Constant-only builds emit no string_build.
        const = PRELUDE + 'fn k() -> bool { return "ab" + "cd" == "{true}{7}" + "x"; }\nfn main() -> i32 { return 0; }\n'
        path = os.path.join(tmp, "const.vesk")
        open(path, "w").write(const)
        listing = subprocess.run([run, "--listing", path], capture_output=True, text=True).stdout
        fn = listing[listing.index("fn k "):]
        fn = fn[:fn.find("\nfn ", 1) if "\nfn " in fn[1:] else len(fn)]
        if "string_build" in fn:
            print("a constant-only build emits string_build:\n" + fn)
            return 1
        print("%d string cases agree" % len(cases()))
        return 0


if __name__ == "__main__":
    sys.exit(main())
