// Coercion to a wanted kind: byte views for slices, text pointers, narrow constants and the
// float and integer width conversions.
#include <cstring>

#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/services.h"

// Lowers an expression so that its register has the kind the context wants. lwr_lower_expr_coerced
// first handles the forms whose lowering itself depends on the wanted kind (slices, string
// pointers, narrow literals), then lowers the rest normally and converts by the kind the register
// turned out to have. Slices are 16-byte stack views of an address and a count; they refer to the
// elements and do not copy them. lwr_lower_slice_value is the way in when the full slice type is
// known, which an array literal needs.
u32 float_reg_as_bits(LowerCtx *ctx, u32 reg, SrcPos pos) {
    u32 k = lwr_get_reg_type_local(ctx, reg);
    if (!lwr_is_float_rtype(k)) return reg;
    // The value goes through a stack slot because its bit pattern is wanted, not its numeric
    // value: the f64 1.0 becomes 0x3FF0000000000000, not 1.
    u32 slot = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, slot, tac_imm(8), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(slot), tac_reg(reg), tac_store_field_x(8, 0)), pos);
    u32 bits = lwr_alloc_reg_typed(ctx, k == RT_F32 ? RT_U32 : RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, bits, tac_reg(slot), tac_imm(0), 8), pos);
    return bits;
}

// A 16-byte view {address, count} in a new stack slot.
static u32 view(LowerCtx *ctx, u32 data, u32 count, SrcPos pos) {
    u32 v = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, v, tac_imm(16), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(v), tac_reg(data), tac_store_field_x(8, 0)), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(v), tac_reg(count), tac_store_field_x(8, 8)), pos);
    return v;
}

u32 lwr_emit_string_bytes(LowerCtx *ctx, u32 s, SrcPos pos) {
    // s is the address of a string whose data pointer is at 0 and length at 8. Both are copied
    // into a new view, which still shares the string's bytes.
    u32 d = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, d, tac_reg(s), tac_imm(0), 8), pos);
    u32 n = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, n, tac_reg(s), tac_imm(8), 8), pos);
    return view(ctx, d, n, pos);
}

// The narrow constant of an integer literal: its low 32 bits read as the wanted kind.
i64 lwr_narrow_literal(i64 value, u32 want) {
    // For 200 wanted as i8 the low byte 0xC8 reads as -56; for -1 wanted as u16 the result is
    // 65535.
    u32 low = u32(u64(value));
    switch (want) {
    case RT_I8: return i8(u8(low));
    case RT_I16: return i16(u16(low));
    case RT_I32: return i32(low);
    case RT_U8: return low & 0xff;
    case RT_U16: return low & 0xffff;
    default: return low;
    }
}

static bool array_ident_count(LowerCtx *ctx, const AstExpr *e, i64 *count) {
    if (e->kind != EXPR_IDENT) return false;
    if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) {
        // A local that is no array ends the search here, so a global array of the same name that
        // it hides is not used.
        if (l->array_count < 0) return false;
        *count = l->array_count;
        return true;
    }
    i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
    if (g >= 0 && ctx->globals[g].array_count >= 0) {
        *count = ctx->globals[g].array_count;
        return true;
    }
    return false;
}

u32 lwr_lower_slice_value(LowerCtx *ctx, const AstExpr *e, const TypeRef *slice_type) {
    if (e && e->kind == EXPR_ARRAY_LIT)
        if (u32 v = lwr_array_lit_view(ctx, e, slice_type); v != kTacNoReg) return v;
    return lwr_lower_expr_coerced(ctx, e, RT_SLICE);
}

u32 lwr_lower_expr_coerced(LowerCtx *ctx, const AstExpr *e, u32 want) {
    if (!e) return kTacNoReg;
    SrcPos pos = e->pos;
    if (want == RT_SLICE) {
        // Strings are tested first because their length is loaded at run time, while the array
        // cases below use a constant count.
        if (lwr_expr_is_string(ctx, e)) return lwr_emit_string_bytes(ctx, lwr_lower_expr(ctx, e), pos);
        i64 count;
        if (array_ident_count(ctx, e, &count)) {
            u32 a = lwr_lower_expr(ctx, e);
            return view(ctx, a, lwr_emit_const(ctx, count, RT_I64, pos), pos);
        }
        if (e->kind == EXPR_ARRAY_LIT) {
            // A literal whose slice type is not known here gets storage it may write.
            const TypeRef *at = lwr_resolve_alias(ctx, e->array_lit.type);
            // This temporary slice type lends the literal's own element type to
            // lwr_array_lit_view; without an element type that step is skipped.
            TypeRef slice{};
            slice.kind = TYPE_SLICE;
            slice.slice.elem = at && at->kind == TYPE_ARRAY ? at->array.elem : nullptr;
            u32 v = slice.slice.elem ? lwr_array_lit_view(ctx, e, &slice) : kTacNoReg;
            if (v != kTacNoReg) return v;
        }
        // Any other place or value of an array type (a field, an element, a pointee, a
        // component's member, a constant, a call's result held in the caller's storage)
        // lowers to its elements' address: the view covers all of them.
        if (const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e)); t && t->kind == TYPE_ARRAY) {
            // A negative count means the length is not known, so no view can be made here.
            if (i64 n = lwr_array_type_count(ctx, t); n >= 0) {
                u32 a = lwr_lower_expr(ctx, e);
                return view(ctx, a, lwr_emit_const(ctx, n, RT_I64, pos), pos);
            }
        }
        // A slice field lowers to the address of its 16 bytes inside the owner. Copying them gives
        // a view that a later assignment to the field does not change.
        if (e->kind == EXPR_FIELD && lwr_expr_rtype_kind(ctx, e) == RT_SLICE) {
            u32 a = lwr_lower_expr(ctx, e);
            u32 v = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_ALLOCA, v, tac_imm(16), tac_none(), 0), pos);
            lwr_emit_memcpy(ctx, v, a, 16, pos);
            return v;
        }
    }
    // The text is added to the module's strings and the register gets its address directly,
    // without a string value in between.
    if (want == RT_PTR && e->kind == EXPR_STRING && !e->string_lit.builtin) {
        u32 s = tac_module_add_string(ctx->tac, e->string_lit.text, e->string_lit.text_len);
        u32 d = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_CONST_STR, d, tac_imm(s), tac_none(), 0), pos);
        return d;
    }
    // The literal is narrowed at compile time, so no cast is emitted for it.
    if (lwr_is_narrow_int(want) && e->kind == EXPR_INT) return lwr_emit_const(ctx, lwr_narrow_literal(e->int_lit.value, want), want, pos);
    u32 r = lwr_lower_expr(ctx, e);
    u32 k = lwr_get_reg_type_local(ctx, r);
    // Wanting i64 yields a float's raw bits. Code that needs the number converted has to use a
    // cast, as lwr_lower_cast does.
    if (want == RT_I64) return float_reg_as_bits(ctx, r, pos);
    if (want == RT_F64 && k == RT_F32) return lwr_emit_cast(ctx, r, RT_F64, pos);
    if (want == RT_F32 && k == RT_F64) return lwr_emit_cast(ctx, r, RT_F32, pos);
    // Only integer registers are narrowed here; a float with a narrow kind wanted is returned
    // unchanged.
    if (lwr_is_narrow_int(want) && lwr_is_int_rtype(k) && k != want) return lwr_emit_cast(ctx, r, want, pos);
    return r;
}
