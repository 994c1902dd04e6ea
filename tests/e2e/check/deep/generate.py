#!/usr/bin/env python3
"""Writes the long sources of this group: 200 000 links of the chains the parser builds in a
loop (operators, member accesses, else-if), where the checker's walks must not take the machine
stack. Each fixture's source is written when the fixture runs (tests/e2e/run_fixture.sh), into
the directory it runs in; those with a main also run (the run-deep fixtures of e2e/cli).
    generate.py --list      the names of the sources
    generate.py NAME...     writes NAME.vesk into the current directory
"""
import sys

N = 200000


def lines(form, count):
    return "".join(form % i for i in range(count))


def string_locals(count, status):
    return "fn main() -> i32 {\n" + lines('    let s%d = "s";\n', count) + f"    return {status};\n}}\n"


def match_arms(form, param):
    return (f"fn f(a: {param}) -> i64 {{\n    match (a) {{\n" + lines("        " + form + " => { return 1; }\n", N)
            + "        _ => { return 0; }\n    }\n}\n")


BOX = "component Box { prop size: i64 = 0; }\n#style\n"

SOURCES = {
    "style_sum": lambda: BOX + "const S =\n" + "1 + " * N + "1;\nBox { size: S; }\n",
    "style_member_chain": lambda: BOX + "Box { size:\na" + ".b" * N + "; }\n",
    "field_default_sum": lambda: "struct S {\n    n: i64 =\n" + "1 + " * N + "1;\n}\n",
    "field_default_chain": lambda: "enum E { a; }\nstruct S {\n    e: E =\nE" + ".a" * N + ";\n}\n",
    # A sum of n + 1 ones, 1 - n ones, a chain of && and of else-if (whose dominators must not
    # take time that grows with the square of n), and a chain of nested structs.
    "fn_sum": lambda: ("fn f(a: i64) -> i64 {\n    return a" + " + a" * N
                       + f";\n}}\nfn main() -> i32 {{ return (f(1) - {N - 10}) as i32; }}\n"),
    "fn_literal_sum": lambda: "fn f(a: u8) -> u8 {\n    return a" + " + 1" * N + ";\n}\n",
    "fn_logic": lambda: ("fn f(a: bool) -> bool {\n    return a" + " && a" * N
                         + ";\n}\nfn main() -> i32 { if (f(true)) { return 3; } return 4; }\n"),
    "fn_float_product": lambda: "fn f(a: f32) -> f32 {\n    return a" + " * 1.5" * N + ";\n}\n",
    "fn_assign_sum": lambda: ("fn f(a: i64) -> i64 {\n    var x = a;\n    x = x" + " - x" * N
                              + f";\n    return x;\n}}\nfn main() -> i32 {{ return (f(1) + {N + 4}) as i32; }}\n"),
    "fn_member_chain": lambda: "fn f(a: i64) {\n    let x = a" + ".b" * N + ";\n}\n",
    "fn_place_chain": lambda: "fn f(a: i64) {\n    a" + ".b" * N + " = 1;\n}\n",
    "fn_else_if": lambda: ("fn f(a: i64) -> i64 {\n    if (a == 0) { return 0; }" + " else if (a == 1) { return 1; }" * N
                           + " else { return 2; }\n}\nfn main() -> i32 { return (f(1) + 4) as i32; }\n"),
    # n structs, each holding the next by value: their layouts settle in one pass.
    "struct_chain": lambda: ("".join(f"struct S{i} {{ n: u8; s: S{i + 1}; }}\n" for i in range(N))
                             + f"struct S{N} {{ n: u8; }}\nfn main() -> i32 {{ var s: S0; s.n = 6; return s.n as i32; }}\n"),
    # A return past n string locals, each dropped on the way out; the one that runs has as many
    # as the virtual machine's frame holds.
    "fn_string_locals": lambda: string_locals(N, 0),
    "fn_string_locals_run": lambda: string_locals(30000, 7),
    # A match of n integer arms, and one of n text arms, each value listed once.
    "fn_match_ints": lambda: match_arms("%d", "i64"),
    "fn_match_texts": lambda: match_arms('"%d"', "string"),
    # Constants computed from n terms, judged against their types once computed: a u8 constant
    # and a u8 local of n ones each refused; a text of n pieces built once, not n times over.
    "const_sum": lambda: ("const X: u8 =\n" + "1 + " * N + "1;\nfn f() -> u8 {\n    let y: u8 =\n" + "1 + " * N
                          + "1;\n    return y;\n}\n"),
    "const_text": lambda: ("const T =\n" + '"ab" + ' * N + '"ab";\n'
                           + f"fn main() -> i32 {{ if (T.len != {2 * N + 2}) {{ return 1; }} return 5; }}\n"),
    # n constants declared before the ones they are computed from, each from the next twice:
    # their values fold from the far end of the chain, each once.
    "const_chain": lambda: ("fn main() -> i32 { return (K0 % 1000) as i32; }\n"
                            + "".join(f"const K{i}: i64 = K{i + 1} + K{i + 1} % 3;\n" for i in range(N))
                            + f"const K{N}: i64 = 7;\n"),
    # n constants without a type, each computed twice from the one before, from a u8: their
    # values fold in the u8's arithmetic, wrapping as the program's would, and keep its type.
    "const_narrow_chain": lambda: ("fn main() -> i32 { return (A%d %% 7) as i32; }\nconst B: u8 = 1;\nconst A0 = B;\n" % N
                                   + "".join(f"const A{i} = A{i - 1} + A{i - 1} + B;\n" for i in range(1, N + 1))),
    # The same from a u8 and a u16, whose sum the folder leaves to the program: each constant
    # is lowered once, at the entry of the function that uses the last, not once per use.
    "const_mixed_chain": lambda: ("fn main() -> i32 { return (M%d %% 7) as i32; }\nconst B: u8 = 1;\nconst C: u16 = 3;\n" % N
                                  + "const M0 = B + C;\n"
                                  + "".join(f"const M{i} = M{i - 1} + M{i - 1} + B;\n" for i in range(1, N + 1))),
    # n constants without a type, each naming the one before, down to a struct literal: the
    # struct is found and the value read along the chain in a loop.
    "const_struct_aliases": lambda: (f"struct P {{ x: i64, y: i64 }}\nfn main() -> i32 {{ return (P{N}.y + P{N}.x) as i32; }}\n"
                                     + "const P0 = P { x: 1, y: 2 };\n"
                                     + "".join(f"const P{i} = P{i - 1};\n" for i in range(1, N + 1))),
    # A function reading n module variables: each is listed once among the variables it uses.
    "fn_global_uses": lambda: (lines("var g%d: i64 = 0;\n", N) + "fn f() -> i64 {\n    return g0"
                               + "".join(f" + g{i}" for i in range(1, N)) + ";\n}\n"),
}


def main(args):
    if args == ["--list"]:
        print("\n".join(sorted(SOURCES)))
        return 0
    for name in args:
        if name not in SOURCES:
            print(f"generate.py: no source named {name}", file=sys.stderr)
            return 2
        with open(name + ".vesk", "w", encoding="utf-8", newline="") as f:
            f.write(SOURCES[name]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
