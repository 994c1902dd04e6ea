// Operator slots and operator-method calls: which user method an operator calls, and the call.
#pragma once

#include "lower/lower.h"

i32 lwr_token_to_op_slot(u32 token);
bool lwr_op_slot_has_any(const OpSlot *slot);
bool lwr_op_slot_has_neq_derived(const OpSlot *slot);
const OpOverload *lwr_op_slot_find(const OpSlot *slot, u32 rtype, i32 struct_idx);
const OpOverload *lwr_op_slot_find_for(LowerCtx *ctx, const OpSlot *slot, const AstExpr *operand, u32 *lit_rtype);
bool lwr_binary_method(LowerCtx *ctx, const AstExpr *e, BinaryMethod *out);
i32 lwr_unary_method(LowerCtx *ctx, const AstExpr *e);
bool resolved_method_idx(LowerCtx *ctx, const AstFn *method, i32 *out);
bool module_has_operators(LowerCtx *ctx);
// The call of the resolved method; left is the left operand's register or kTacNoReg.
u32 lwr_lower_op_method(LowerCtx *ctx, const AstExpr *e, const BinaryMethod *m, u32 left);
