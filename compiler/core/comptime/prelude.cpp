// The compile-time prelude: the intrinsics compile-time code reaches the compiler through, as
// source text parsed once per image under a fixed path.
#include <cstring>

#include "comptime/comptime.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

// Print parts and error messages arrive one value at a time with their kinds; a const's value
// arrives as it is (an aggregate by its address); a path as a string.
const char kPrelude[] =
    "@link(\"__ct__\");\n"
    "extern fn __ct_assert(c: bool);\n"
    "extern fn __ct_print_parts(...);\n"
    "extern fn __ct_compile_error_parts(...);\n"
    "extern fn __ct_embed(path: string) -> string;\n"
    "extern fn __ct_not_ready(k: i64);\n"
    "extern fn __ct_result(...);\n";

}  // namespace

AstModule *ct_prelude_parse(Arena *arena) {
    Scanner *sc = vesk_scanner_create(arena, kPrelude, sizeof kPrelude - 1, kCtPreludePath);
    AstModule *m = sc ? vesk_parse(arena, sc, nullptr, nullptr) : nullptr;
    if (!m) return nullptr;
    for (AstFn *f = m->functions; f; f = f->next) {
        f->comptime = 1;
        f->unit_fn = 1;
    }
    return m;
}
