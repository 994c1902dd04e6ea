// Emit helpers: the short, fixed sequences every lowering appends to the current block:
// copies, zeroing, addresses, traps, division, function-pointer and bounds checks, integer
// operations with narrow wrapping.
#pragma once

#include "lower/lower.h"

// Emits the instruction into the current block with the position.
void lwr_emit(LowerCtx *ctx, TacIns ins, SrcPos pos);
// `const_int` v into a new register of the kind.
u32 lwr_emit_const(LowerCtx *ctx, i64 v, u32 rtype, SrcPos pos);
// A new block's id (the spare block's when the function cannot grow).
u32 lwr_new_block(LowerCtx *ctx);
void lwr_emit_jump(LowerCtx *ctx, u32 target, SrcPos pos);
void lwr_emit_branch(LowerCtx *ctx, u32 cond, u32 if_true, u32 if_false, SrcPos pos);
u32 lwr_emit_cast(LowerCtx *ctx, u32 reg, u32 to, SrcPos pos);
// A value of a signed narrow kind (i8, i16, i32) read whole from a variable's 8-byte slot, made
// whole again: a store through a pointer to the variable writes only its low bytes, and the
// slot's upper bytes may be left from a value of the other sign. Other kinds come back as
// they are: an unsigned or bool value never has bits above its width.
u32 lwr_emit_slot_extend(LowerCtx *ctx, u32 reg, u32 kind, SrcPos pos);
inline bool lwr_signed_narrow(u32 kind) { return kind == RT_I8 || kind == RT_I16 || kind == RT_I32; }

void lwr_emit_memcpy(LowerCtx *ctx, u32 dst, u32 src, u64 n, SrcPos pos);
void lwr_emit_memzero(LowerCtx *ctx, u32 addr, u64 n, SrcPos pos);
void lwr_emit_memzero_loop(LowerCtx *ctx, u32 addr, u64 n, SrcPos pos);
u32 lwr_emit_ptr_add(LowerCtx *ctx, u32 base, i64 offset, SrcPos pos);
// A store of width bytes (1, 2 or 4; 8 for 0 or 8) of value at base + offset; an offset past
// what store_field packs is added to the address first.
void lwr_emit_store_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, u32 width, SrcPos pos);
u32 lwr_emit_sret_copy(LowerCtx *ctx, u32 src, u64 n, SrcPos pos);
// "trap: <message> at <path>:<line>:<col>\n", `trap`, `ret`.
void lwr_emit_trap(LowerCtx *ctx, const char *message, SrcPos pos);
void lwr_emit_div_check(LowerCtx *ctx, u32 divisor, const AstExpr *divisor_expr, SrcPos pos);
void lwr_emit_fnptr_check(LowerCtx *ctx, u32 fnptr, SrcPos pos);
void unwrap_check(LowerCtx *ctx, u32 cond, const char *message, SrcPos pos);
u32 lwr_emit_int_wrap(LowerCtx *ctx, u32 reg, u32 rtype, SrcPos pos);
// An integer operation in rtype; a division converts its operands to rtype first.
u32 lwr_emit_int_binop(LowerCtx *ctx, u32 op, u32 l, u32 r, u32 rtype, const AstExpr *right, SrcPos pos);
// A division by 2^k without a divide, of l already in rtype.
u32 lwr_emit_div_pow2(LowerCtx *ctx, u32 op, u32 l, u32 rtype, u64 divisor, SrcPos pos);
void lwr_emit_bounds_check(LowerCtx *ctx, u32 index, u32 len, SrcPos pos);
u32 lwr_array_elem_addr(LowerCtx *ctx, const AstExpr *array, const TypeRef *array_type, const AstExpr *index, SrcPos pos);
u32 vesk_rtype_slot_size(u32 rtype);
