#!/usr/bin/env bash
# Writes the long sources of this group: 200 000 links of the chains the parser builds in a
# loop (operators, member accesses, else-if), where the checker's walks must not take the
# machine stack.
# Configuring the build runs it (tests/CMakeLists.txt).
set -eu
cd "$(dirname "$0")"
n=200000
rep() { yes "$1" | head -n "$2" | tr -d '\n'; }
{ printf 'component Box { prop size: i64 = 0; }\n#style\nconst S =\n'; rep '1 + ' $n; printf '1;\nBox { size: S; }\n'; } >style_sum.vesk
{ printf 'component Box { prop size: i64 = 0; }\n#style\nBox { size:\n'; printf 'a'; rep '.b' $n; printf '; }\n'; } >style_member_chain.vesk
{ printf 'struct S {\n    n: i64 =\n'; rep '1 + ' $n; printf '1;\n}\n'; } >field_default_sum.vesk
{ printf 'enum E { a; }\nstruct S {\n    e: E =\n'; printf 'E'; rep '.a' $n; printf ';\n}\n'; } >field_default_chain.vesk
# Those with a main also run (e2e/cli): a sum of n + 1 ones, 1 - n ones, a chain of && and
# of else-if (whose dominators must not take time that grows with the square of n), and a
# chain of nested structs.
{ printf 'fn f(a: i64) -> i64 {\n    return a'; rep ' + a' $n; printf ';\n}\nfn main() -> i32 { return (f(1) - %d) as i32; }\n' $((n - 10)); } >fn_sum.vesk
{ printf 'fn f(a: u8) -> u8 {\n    return a'; rep ' + 1' $n; printf ';\n}\n'; } >fn_literal_sum.vesk
{ printf 'fn f(a: bool) -> bool {\n    return a'; rep ' && a' $n; printf ';\n}\nfn main() -> i32 { if (f(true)) { return 3; } return 4; }\n'; } >fn_logic.vesk
{ printf 'fn f(a: f32) -> f32 {\n    return a'; rep ' * 1.5' $n; printf ';\n}\n'; } >fn_float_product.vesk
{ printf 'fn f(a: i64) -> i64 {\n    var x = a;\n    x = x'; rep ' - x' $n; printf ';\n    return x;\n}\nfn main() -> i32 { return (f(1) + %d) as i32; }\n' $((n + 4)); } >fn_assign_sum.vesk
{ printf 'fn f(a: i64) {\n    let x = a'; rep '.b' $n; printf ';\n}\n'; } >fn_member_chain.vesk
{ printf 'fn f(a: i64) {\n    a'; rep '.b' $n; printf ' = 1;\n}\n'; } >fn_place_chain.vesk
{ printf 'fn f(a: i64) -> i64 {\n    if (a == 0) { return 0; }'; rep ' else if (a == 1) { return 1; }' $n; printf ' else { return 2; }\n}\nfn main() -> i32 { return (f(1) + 4) as i32; }\n'; } >fn_else_if.vesk
# n structs, each holding the next by value: their layouts settle in one pass.
{ for ((i = 0; i < n; i++)); do printf 'struct S%d { n: u8; s: S%d; }\n' $i $((i + 1)); done
  printf 'struct S%d { n: u8; }\nfn main() -> i32 { var s: S0; s.n = 6; return s.n as i32; }\n' $n; } >struct_chain.vesk
# A return past n string locals, each dropped on the way out; the one that runs (e2e/cli) has
# as many as the virtual machine's frame holds.
{ printf 'fn main() -> i32 {\n'; seq 0 $((n - 1)) | sed 's/.*/    let s& = "s";/'; printf '    return 0;\n}\n'; } >fn_string_locals.vesk
{ printf 'fn main() -> i32 {\n'; seq 0 29999 | sed 's/.*/    let s& = "s";/'; printf '    return 7;\n}\n'; } >fn_string_locals_run.vesk
# A match of n integer arms, and one of n text arms, each value listed once.
{ printf 'fn f(a: i64) -> i64 {\n    match (a) {\n'; seq 0 $((n - 1)) | sed 's/.*/        & => { return 1; }/'; printf '        _ => { return 0; }\n    }\n}\n'; } >fn_match_ints.vesk
{ printf 'fn f(a: string) -> i64 {\n    match (a) {\n'; seq 0 $((n - 1)) | sed 's/.*/        "&" => { return 1; }/'; printf '        _ => { return 0; }\n    }\n}\n'; } >fn_match_texts.vesk
# A function reading n module variables: each is listed once among the variables it uses.
{ seq 0 $((n - 1)) | sed 's/.*/var g&: i64 = 0;/'; printf 'fn f() -> i64 {\n    return g0'; seq 1 $((n - 1)) | sed 's/.*/ + g&/' | tr -d '\n'; printf ';\n}\n'; } >fn_global_uses.vesk
