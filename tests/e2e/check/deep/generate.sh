#!/usr/bin/env bash
# Writes the long sources of this group: 200 000 links of the chains the parser builds in a
# loop (operators, member accesses), where the checker's walks must not take the machine stack.
# Configuring the build runs it (tests/CMakeLists.txt).
set -eu
cd "$(dirname "$0")"
n=200000
rep() { yes "$1" | head -n "$2" | tr -d '\n'; }
{ printf 'component Box { prop size: i64 = 0; }\n#style\nconst S =\n'; rep '1 + ' $n; printf '1;\nBox { size: S; }\n'; } >style_sum.vesk
{ printf 'component Box { prop size: i64 = 0; }\n#style\nBox { size:\n'; printf 'a'; rep '.b' $n; printf '; }\n'; } >style_member_chain.vesk
{ printf 'struct S {\n    n: i64 =\n'; rep '1 + ' $n; printf '1;\n}\n'; } >field_default_sum.vesk
{ printf 'enum E { a; }\nstruct S {\n    e: E =\n'; printf 'E'; rep '.a' $n; printf ';\n}\n'; } >field_default_chain.vesk
