// The scope rows of the function being checked: pushing them, cutting them back, finding a
// name's innermost row, and opening and closing the scope of a block. Rows go in and out only
// through these, which keep the hashed name index beside the rows in step; a scope count set
// any other way is noticed, and names are then found by a scan until the next push or cut.
#pragma once

#include "check/check.h"

// Room for `rows` rows (at least 64).
void tc_scope_alloc(TcContext *ctx, u32 rows);
// Room for at least `rows` rows while the scope is empty, as each function begins: the table
// grows to fit the largest function met so far. Rows are only ever held by pointer while the
// scope is live, so moving the empty table loses nothing.
void tc_scope_reserve(TcContext *ctx, u32 rows);
// Pushes a copy of the row while there is room: the pushed row, or null when the table is full
// (the row is then silently not pushed).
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
