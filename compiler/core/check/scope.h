// The scope rows of the function being checked: pushing them, cutting them back, finding a
// name's innermost row, and opening and closing the scope of a block. Rows go in and out only
// through these, which keep the hashed name index beside the rows in step; a scope count set
// any other way is noticed, and names are then found by a scan until the next push or cut.
#pragma once

#include "check/check.h"

// Row i of the scope (i below the chunks' room): chunk k holds 64 << k rows, from row
// 64 * (2^k - 1) on.
inline TcScopeRow &tc_scope_row(TcContext *ctx, u32 i) {
    u32 j = i / kScopeFirstChunk + 1;
    u32 k = 31 - u32(__builtin_clz(j));
    return ctx->scope_chunks[k][i - kScopeFirstChunk * ((1u << k) - 1)];
}
// Pushes a copy of the row, growing the table as needed: the pushed row, which stays where it
// is until it is cut. Null only when memory runs out, which is reported (once) at the row's
// declaration.
TcScopeRow *tc_scope_push(TcContext *ctx, const TcScopeRow &row);
// Cuts the scope back to `count` rows; a larger count changes nothing.
void tc_scope_cut(TcContext *ctx, u32 count);
// The innermost live row of the name, or null. Rows below the scope floor are not seen.
TcScopeRow *find_local(TcContext *ctx, const char *name, u32 len);
// The outermost live row of the name that is a declared one (a parameter or local), or null:
// the row the shadowing rule names.
TcScopeRow *find_declared_local(TcContext *ctx, const char *name, u32 len);

// A block's own scope: open gives what close needs; close lifts the freezes made at this
// depth, cuts the rows the block declared and lowers the depth.
u32 tc_scope_open(TcContext *ctx);
void tc_scope_close(TcContext *ctx, u32 opened);
