// Vector types, processor features and the lowering of the 128-bit vector values: which
// expressions are vectors, where their 16 bytes live, the vector operation each expression,
// declaration and assignment becomes, and the run-time tests of processor features that the
// aes and carry-less-multiply intrinsics need.
#pragma once

#include "lower/lower.h"

// Processor features, by bit number of "$cpu" and of every feature mask.
inline constexpr u32 kCpuFeatureCount = 10;
// "aes" .. "rdseed" by bit; "?" for a bit above 9.
const char *vesk_cpu_feature_name(u32 bit);
// The feature's bit 0 to 9, or -1.
i32 vesk_cpu_feature_by_name(const char *name, u32 len);
// The test mask ANDed into every "$cpu" fill; all ones until set. Each lowering run reads it
// once, when it starts.
void vesk_set_cpu_feature_mask(u64 mask);
u64 vesk_cpu_feature_mask();

// The vector type of the name: true and its lane kind for one of the eight.
bool vesk_vec_type_by_name(const char *name, u32 len, u32 *lane);
// The lane kind of a type that names a vector type (through aliases), else 0.
u32 lwr_type_vec_lane(LowerCtx *ctx, const TypeRef *type);

// A u64 register holding the run-time feature mask; the first use fills "$cpu".
u32 lwr_cpu_mask(LowerCtx *ctx, SrcPos pos);
// A bool register: whether the feature is present at run time.
u32 lwr_cpu_has(LowerCtx *ctx, u32 bit, SrcPos pos);
// Traps "CPU lacks feature <name>" unless the feature is present (or known present here).
void lwr_require_cpu(LowerCtx *ctx, u32 bit, SrcPos pos);
// The features the condition proves present when it is true.
u64 lwr_cpu_guard(const AstExpr *cond);
// Fills "$cpu" in the current block; nothing when the module tests no feature.
void lwr_emit_cpu_init(LowerCtx *ctx, SrcPos pos);

// True when the expression is a vector value; its lane kind (0 when none exists).
bool lwr_expr_vec_lane(LowerCtx *ctx, const AstExpr *e, u32 *lane);
// True when it lowered the expression: a vector's address, or the scalar of a lane read or a
// reduction, in *out.
bool lwr_vec_lower_expr(LowerCtx *ctx, const AstExpr *e, u32 *out);
// `let`/`var` of a vector local, and assignments to vectors and their lanes; true when handled.
bool lwr_vec_lower_decl(LowerCtx *ctx, const AstStmt *s);
bool lwr_vec_lower_assign(LowerCtx *ctx, const AstStmt *s);
