#!/usr/bin/env python3
"""Writes the deeply nested sources of this group: 200 000 levels of each recursive form, which
the parser refuses with "nesting too deep" instead of running out of stack. Each fixture's
source is written when the fixture runs (tests/e2e/run_fixture.sh), into the directory it runs in.
    generate.py --list      the names of the sources
    generate.py NAME...     writes NAME.vesk into the current directory
"""
import sys

N = 200000

SOURCES = {
    "parens": lambda: "const x = " + "(" * N + "x" + ")" * N + ";\n",
    "prefix_minus": lambda: "const x = " + "-" * N + "x;\n",
    "prefix_not": lambda: "const x = " + "!" * N + "x;\n",
    "array_literals": lambda: "const x = " + "[" * N + "]" * N + ";\n",
    "calls": lambda: "const x = " + "f(" * N + "\n",
    "if_expressions": lambda: "const x = " + "if(a){" * N + "\n",
    "struct_literals": lambda: "const x = " + "P{a:" * N + "\n",
    "slice_of": lambda: "const x = " + "[]" * N + "u8;\n",
    "pointer_types": lambda: "fn f(a: " + "*" * N + "u8) {}\n",
    "optional_types": lambda: "fn f(a: " + "?" * N + "u8) {}\n",
    "fn_types": lambda: "fn f(a: " + "fn()->" * N + "u8) {}\n",
    "slice_types": lambda: "fn f(a: " + "[]" * N + "u8) {}\n",
    "interpolations": lambda: "const x = " + '"{' * N + "\n",
    "parens_in_interpolation": lambda: 'const x = "{' + "(" * N + "x" + ")" * N + '}";\n',
    "component_types": lambda: "fn f(a: " + "*component[var x: " * N + "u8" + "]" * N + ") {}\n",
    "blocks": lambda: "fn f() " + "{" * N + "}" * N + "\n",
    "nested_braces": lambda: "fn deep() " + "{" * N + "\n",
    "if_statements": lambda: "fn f() { " + "if (a) { " * N + "\n",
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
