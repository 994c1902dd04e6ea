// "#part" variants: a function that returns a struct which always lives behind a pointer
// outliving the call gets a twin returning that pointer, and reading one part of a call's
// result calls the twin and reads through the pointer instead of copying the whole struct.
#pragma once

#include "lower/lower.h"

// Finds the functions that qualify and creates their variants (declarations and TAC
// functions); false when memory ran out.
bool lwr_part_create_variants(LowerCtx *ctx);
using PartLowerFn = void (*)(LowerCtx *ctx, const AstFn *fn, u32 index);
// Has each variant lowered by the driver's per-function lowering, with the context's flag set.
void lwr_part_lower_variants(LowerCtx *ctx, PartLowerFn lower);
// The variant declaration of a TAC function index, or null.
const AstFn *lwr_part_variant_ast(LowerCtx *ctx, u32 index);
// Lowers a read of a part of a call's result through the callee's variant; false (nothing
// emitted) when it does not apply.
bool lwr_lower_part_read(LowerCtx *ctx, const AstExpr *e, u32 *out);
// A return in a variant gives the pointer instead of its pointee; false for other returns.
bool lwr_part_lower_return(LowerCtx *ctx, const AstStmt *s);
// The call a part read redirects to its variant (or the unwrap over it): its value is the
// caller's struct behind a pointer, which the access must not drop.
bool lwr_part_borrowed(const LowerCtx *ctx, const AstExpr *obj);
