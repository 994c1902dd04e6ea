#!/usr/bin/env bash
# Writes the deeply nested sources of this group: 200 000 levels of each recursive form, which
# the parser refuses with "nesting too deep" instead of running out of stack.
# Configuring the build runs it (tests/CMakeLists.txt).
set -eu
cd "$(dirname "$0")"
n=200000
rep() { yes "$1" | head -n "$2" | tr -d '\n'; }
{ printf 'const x = '; rep '(' $n; printf 'x'; rep ')' $n; printf ';\n'; } >parens.vesk
{ printf 'const x = '; rep '-' $n; printf 'x;\n'; } >prefix_minus.vesk
{ printf 'const x = '; rep '!' $n; printf 'x;\n'; } >prefix_not.vesk
{ printf 'const x = '; rep '[' $n; rep ']' $n; printf ';\n'; } >array_literals.vesk
{ printf 'const x = '; rep 'f(' $n; printf '\n'; } >calls.vesk
{ printf 'const x = '; rep 'if(a){' $n; printf '\n'; } >if_expressions.vesk
{ printf 'const x = '; rep 'P{a:' $n; printf '\n'; } >struct_literals.vesk
{ printf 'const x = '; rep '[]' $n; printf 'u8;\n'; } >slice_of.vesk
{ printf 'fn f(a: '; rep '*' $n; printf 'u8) {}\n'; } >pointer_types.vesk
{ printf 'fn f(a: '; rep '?' $n; printf 'u8) {}\n'; } >optional_types.vesk
{ printf 'fn f(a: '; rep 'fn()->' $n; printf 'u8) {}\n'; } >fn_types.vesk
{ printf 'fn f(a: '; rep '[]' $n; printf 'u8) {}\n'; } >slice_types.vesk
{ printf 'const x = '; rep '"{' $n; printf '\n'; } >interpolations.vesk
{ printf 'const x = "{'; rep '(' $n; printf 'x'; rep ')' $n; printf '}";\n'; } >parens_in_interpolation.vesk
{ printf 'fn f(a: '; rep '*component[var x: ' $n; printf 'u8'; rep ']' $n; printf ') {}\n'; } >component_types.vesk
{ printf 'fn f() '; rep '{' $n; rep '}' $n; printf '\n'; } >blocks.vesk
{ printf 'fn f() { '; rep 'if (a) { ' $n; printf '\n'; } >if_statements.vesk
