// Casts, `is` tests, tagged-union literals and array literals without a wanted type.
#include "lower/casts.h"

#include <cstring>

#include "check/lookup.h"
#include "lower/array_lits.h"
#include "lower/cabi.h"
#include "lower/dispatch.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// Turns casts, `is` tests and untyped or tagged literals into TAC instructions, handing back the
// register that holds the value or its stack address. Tagged values all pass through build_tagged,
// which writes an 8-byte tag at offset 0 and the payload behind it; lwr_lower_is reads that same
// tag back. The callers first resolve a union row and a variant index by name, where a negative
// index means not found. The two tagged lowerings that return bool settle this before they build
// anything, so on false the caller can try another reading of the expression.
u32 alloca_reg(LowerCtx *ctx, u64 size, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // A size of 0 still reserves 8 bytes, so an array literal without elements has an address too.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(i64(size ? size : 8)), tac_none(), 0), pos);
    return r;
}

// The kind an `or` or `or return` operand's value has when its payload is a number.
u32 or_payload_kind(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = e->kind == EXPR_OR_RETURN ? e->or_return.value_type : e->or_block.value_type;
    u32 k = t ? lwr_resolve_rtype(ctx, t) : 0;
    // 0 tells lwr_lower_cast to keep the kind of the register itself.
    return lwr_is_numeric_rtype(k) ? k : 0;
}

// "Union.Variant" split at its last dot into the tagged row and the variant, or false.
bool split_variant(LowerCtx *ctx, const char *name, u32 len, i32 *row, i32 *variant) {
    // For "Shape.Dot" the scan stops at dot = 6: the type is the first 5 bytes and the variant the
    // 3 bytes from index 6. For "m.Shape.Dot" the type part is "m.Shape".
    u32 dot = len;
    while (dot > 0 && name[dot - 1] != '.') dot--;
    // dot is 0 for a name without a dot and 1 for one whose only dot leads it; neither leaves a
    // type name.
    if (dot < 2) return false;
    *row = lwr_find_tagged_type(ctx, name, dot - 1);
    *variant = lwr_find_tagged_variant(ctx, *row, name + dot, len - dot);
    return *row >= 0 && *variant >= 0;
}

// The offset of a payload field; 8 x (i + 1) when the layout has none for it.
u64 payload_offset(LowerCtx *ctx, i32 row, i32 variant, i32 field, u32 entry) {
    if (row >= 0 && variant >= 0 && field >= 0) {
        const TaggedLayout &t = ctx->taggeds[row];
        if (t.payload_offsets && t.payload_offsets[variant]) return t.payload_offsets[variant][field];
    }
    // entry counts from 1, so the first payload value falls at offset 8, just behind the tag.
    return 8 * u64(entry);
}

// The tagged value: a block of the union's size, the tag at 0, the entries from `first` on at
// their payload offsets.
u32 build_tagged(LowerCtx *ctx, i32 row, i32 variant, const AstFieldInit *fields, u32 count, u32 first, SrcPos pos) {
    u64 size = row >= 0 ? lwr_tagged_byte_size(ctx, row) : 8;
    u32 t = alloca_reg(ctx, size, pos);
    bool known = row >= 0 && variant >= 0;
    // With fewer entries than the variant has fields, the block is zeroed so that the omitted
    // fields read as zero. This has to come before the tag store, which it would otherwise wipe. A
    // fully written literal skips the zeroing.
    if (known && count - first < ctx->taggeds[row].variants[variant].field_count) lwr_emit_memzero(ctx, t, size, pos);
    u32 k = lwr_emit_const(ctx, variant >= 0 ? variant : 0, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(t), tac_reg(k), tac_store_field_x(8, 0)), pos);
    for (u32 i = first; i < count; i++) {
        const AstFieldInit &init = fields[i];
        if (!init.value) continue;
        i32 f = lwr_tagged_variant_field_index(ctx, row, variant, init.name, init.name_len);
        VKind fk;
        if (f >= 0) lwr_tagged_field_vkind(&fk, ctx, row, u32(variant), u32(f));
        else lwr_vkind_none(&fk);
        // With first = 1, the entry at i = 1 is payload entry 1; subtracting `first` keeps the
        // variant's own name from taking up a payload place.
        u64 off = payload_offset(ctx, row, variant, f, i - first + 1);
        if (fk.kind == RT_OPTIONAL && fk.payload_kind) {
            bool owned;
            // The lowering of the pair reports whether it made the value; lwr_emit_init_at needs
            // that to choose between taking it over and copying it.
            u32 pair = lwr_lower_optional_pair(ctx, init.value, &fk, &owned);
            lwr_emit_init_at(ctx, t, off, pair, &fk, owned, pos);
            continue;
        }
        if (fk.kind == RT_OPTIONAL || fk.kind == RT_FALLIBLE) {
            lwr_internal_error(ctx, init.value, "a payload field of an optional without a payload or of a fallible");
            continue;
        }
        // An array literal is left to the branch below even when its elements are managed, because
        // it is built in place and has no separate value to copy.
        if (lwr_vkind_managed(ctx, &fk) && !(fk.kind == RT_ARRAY && init.value->kind == EXPR_ARRAY_LIT)) {
            // The payload owns its value: a copy unless the expression made it.
            u32 v = lwr_lower_expr(ctx, init.value);
            lwr_emit_init_at(ctx, t, off, v, &fk, lwr_expr_is_owned_temp(ctx, init.value), pos);
            continue;
        }
        u64 at = off;
        if (fk.kind == RT_ARRAY && init.value->kind == EXPR_ARRAY_LIT) {
            const TypeRef *ft = lwr_resolve_alias(ctx, ctx->taggeds[row].variants[variant].fields[f].type);
            // The elements are written straight into the payload. A count of -1 is passed when the
            // field's type does not resolve.
            lwr_store_array_lit(ctx, lwr_emit_ptr_add(ctx, t, at, pos), ft ? ft->array.elem : nullptr,
                                ft ? lwr_array_type_count(ctx, ft) : -1, init.value, init.value->pos);
            continue;
        }
        if (lwr_vkind_is_wide(&fk)) {
            const TypeRef *ft = f >= 0 ? ctx->taggeds[row].variants[variant].fields[f].type : nullptr;
            // The declared field type goes along for a slice so that an array literal can take its
            // element type from it.
            u32 src = fk.kind == RT_SLICE ? lwr_lower_slice_value(ctx, init.value, ft) : lwr_lower_expr(ctx, init.value);
            lwr_emit_memcpy(ctx, lwr_emit_ptr_add(ctx, t, at, pos), src, lwr_vkind_size(ctx, &fk), pos);
            continue;
        }
        // These kinds need the value converted before the store: an f64 value for an f32 field,
        // for example, becomes an f32 first, so that the store gets f32 bits.
        u32 want = fk.kind == RT_F32 || fk.kind == RT_PTR || lwr_is_narrow_int(fk.kind) ? fk.kind : 0;
        u32 v = want ? lwr_lower_expr_coerced(ctx, init.value, want) : lwr_lower_expr(ctx, init.value);
        u64 w = f >= 0 ? lwr_vkind_size(ctx, &fk) : 8;
        // Only widths from 1 to 7 narrow the store; an unknown field or a size of 0 is stored as 8
        // bytes.
        lwr_emit_store_at(ctx, t, at, v, w && w < 8 ? u32(w) : 8, pos);
    }
    return t;
}

}  // namespace

u32 lwr_lower_cast(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *x = e->cast.expr;
    const TypeRef *type = lwr_resolve_alias(ctx, e->cast.type);
    u32 to = lwr_resolve_rtype(ctx, type);
    if (x->kind == EXPR_STRING && !x->string_lit.builtin && (to == RT_I64 || to == RT_U64 || to == RT_PTR)) {
        u32 p = lwr_lower_expr_coerced(ctx, x, RT_PTR);
        // A pointer register already holds the address; the integer kinds need a cast only to
        // relabel it. The last operand packs the target kind above the low byte and the source
        // kind in it.
        if (to == RT_PTR) return p;
        u32 r = lwr_alloc_reg_typed(ctx, to);
        lwr_emit(ctx, tac_ins(TAC_CAST, r, tac_reg(p), tac_none(), (to << 8) | RT_PTR), pos);
        return r;
    }
    // A vesk function named directly takes its C entry; an extern pointer or an integer keeps
    // its value.
    if (type && type->kind == TYPE_FNPTR && type->fnptr.extern_)
        if (u32 c = lwr_c_entry_addr(ctx, x, type); c != kTacNoReg) return c;
    u32 r = lwr_lower_expr(ctx, x);
    u32 from = lwr_get_reg_type_local(ctx, r);
    // The payload's declared numeric kind overrides the kind noted for the result register of an
    // `or`, since the conversion below is chosen by `from`.
    if (x->kind == EXPR_OR_RETURN || x->kind == EXPR_OR_BLOCK)
        if (u32 k = or_payload_kind(ctx, x)) from = k;
    // A target type that resolves to no kind leaves the value as it is.
    if (from == to || !to) return r;
    // A float converts into 64 bits and the narrow kind keeps its low bits: the conversion
    // alone leaves the whole 64-bit value in the register, which text, calls and returns
    // would show as it is (300.0 as u8 printed 300).
    if (lwr_is_float_rtype(from) && lwr_is_narrow_int(to)) {
        u32 wide = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_CAST, wide, tac_reg(r), tac_none(), (RT_I64 << 8) | from), pos);
        r = wide;
        from = RT_I64;
    }
    u32 d = lwr_alloc_reg_typed(ctx, to);
    // For 300.0 as u8 the first cast gives the i64 300 and this one keeps the low 8 bits, 44.
    lwr_emit(ctx, tac_ins(TAC_CAST, d, tac_reg(r), tac_none(), (to << 8) | from), pos);
    return d;
}

u32 lwr_lower_is(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const TypeRef *t = e->is.type;
    const TypeRef *ct = lwr_resolve_alias(ctx, t);
    // A component type may be tested through one pointer level, so the pointer is removed before
    // the check.
    if (ct && ct->kind == TYPE_PTR) ct = lwr_resolve_alias(ctx, ct->ptr.inner);
    if (ct && ct->kind == TYPE_COMPONENT_TYPE) return lwr_lower_comp_is(ctx, e, ct);
    i32 row, variant;
    // A type that names no known variant makes the test a constant false, and the operand is not
    // lowered at all.
    if (!t || t->kind != TYPE_NAMED || !split_variant(ctx, t->named.name, t->named.name_len, &row, &variant))
        return lwr_emit_const(ctx, 0, RT_BOOL, pos);
    u32 x = lwr_lower_expr(ctx, e->is.expr);
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    // x is the address of the union, so the tag is loaded from memory as 8 bytes, the width
    // build_tagged stores.
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(x), tac_imm(0), 8), pos);
    u32 c = lwr_emit_const(ctx, variant, RT_I64, pos);
    u32 r = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_EQ, r, tac_reg(tag), tac_reg(c), 0), pos);
    return r;
}

bool lwr_lower_tagged_lit(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    const char *name = e->struct_lit.type;
    u32 len = e->struct_lit.type_len;
    const AstFieldInit *fields = e->struct_lit.fields;
    u32 count = e->struct_lit.field_count;
    i32 row = lwr_find_tagged_type(ctx, name, len);
    // When the literal's type is the union itself, a first entry without a value names the
    // variant, and the payload starts at the entry after it.
    if (row >= 0 && count > 0 && !fields[0].value) {
        *out = build_tagged(ctx, row, lwr_find_tagged_variant(ctx, row, fields[0].name, fields[0].name_len), fields, count, 1, e->pos);
        return true;
    }
    i32 variant;
    // Otherwise the type name carries the variant as its last part, and every entry belongs to the
    // payload.
    if (split_variant(ctx, name, len, &row, &variant)) {
        *out = build_tagged(ctx, row, variant, fields, count, 0, e->pos);
        return true;
    }
    return false;
}

bool lwr_lower_tagged_variant_value(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    // The type is named plainly or, for another module's, dotted (m.Shape.Dot); its first name
    // is no local.
    const AstExpr *obj = e->field.object;
    const AstExpr *first = lwr_dotted_first(ctx, obj);
    // A local of the same name wins over the type, so the expression stays an ordinary field
    // access.
    if (!first || lwr_find_local_entry(ctx, first->ident.name, first->ident.name_len)) return false;
    char dotted[256];
    u32 n = 0;
    if (!vesk_expr_dotted(obj, dotted, sizeof dotted, &n)) return false;
    i32 row = lwr_find_tagged_type(ctx, dotted, n);
    i32 variant = lwr_find_tagged_variant(ctx, row, e->field.name, e->field.name_len);
    // Past this point the variant is known. If it does have payload fields, build_tagged sees 0
    // entries and zeroes the block.
    if (variant < 0) return false;
    *out = build_tagged(ctx, row, variant, nullptr, 0, 0, e->pos);
    return true;
}

u32 lwr_lower_untyped_array_lit(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    u32 n = e->array_lit.elem_count;
    u32 a = alloca_reg(ctx, 8 * n, pos);
    for (u32 i = 0; i < n; i++) {
        u32 v = lwr_lower_expr(ctx, e->array_lit.elems[i]);
        // Each element takes a full 8 bytes whatever its kind, so the third one lies at offset 16.
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(a), tac_reg(v), tac_store_field_x(8, 8 * i)), pos);
    }
    return a;
}
