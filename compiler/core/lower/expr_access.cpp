// Index, slice and field access: constant bytes, slicing with its range check, element
// addresses and loads, struct fields, lengths, enum variants, swizzles and module names.
#include <cstring>

#include "check/lookup.h"
#include "lower/bounds.h"
#include "lower/casts.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/const_values.h"
#include "lower/dispatch.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_ops.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/services.h"

namespace {

// Lowers reads through brackets and dots. Both entry points, lwr_lower_index and lwr_lower_field,
// first try the answers known at compile time, and only then lower the base and emit loads or
// address arithmetic. A value that lives in memory is answered as its address and a scalar as a
// loaded register, so the kind tests here decide what the caller receives. A string or slice is
// reached through a record with its data pointer at offset 0 and its length at offset 8, and
// lower_slice builds records of that same shape. One dotted syntax serves lengths, modules, enums
// and struct fields, so the order of the tests decides which meaning wins.
bool lives_in_memory(u32 r) {
    return r == RT_STRUCT || r == RT_STRING || r == RT_SLICE || r == RT_ARRAY || r == RT_TAGGED || r == RT_VEC;
}

// The length is tested first, so memcmp reads three bytes only of a name that has them.
bool is_len(const AstExpr *e) { return e->field.name_len == 3 && std::memcmp(e->field.name, "len", 3) == 0; }

// The kind is that of the result and not of the operands: comparing two RT_I64 registers passes
// RT_BOOL, and adding a byte offset to an address passes RT_PTR.
u32 bin(LowerCtx *ctx, u32 op, u32 a, u32 b, u32 kind, SrcPos pos) {
    u32 d = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(op, d, tac_reg(a), tac_reg(b), 0), pos);
    return d;
}

// Reads width bytes at base + off into a new register of the kind. For a string or slice record,
// offset 0 with RT_PTR gives the data and offset 8 with RT_I64 the length.
u32 load_field(LowerCtx *ctx, u32 base, u64 off, u32 width, u32 kind, SrcPos pos) {
    u32 d = lwr_alloc_reg_typed(ctx, kind);
    TacIns ins;
    lwr_tac_load_field_for_type(&ins, d, base, off, width, kind, pos);
    tac_block_emit(lwr_get_bb(ctx), &ins);
    return d;
}

// The operator alone decides, since either bound may be left out; a null expression is no range.
bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

// The element type and size of what an index expression reads.
struct Elem {
    u32 kind;     // RTypeKind of the element
    u64 size;     // bytes
    bool string;  // the base is a string: bytes
    bool data;    // the base is a string or slice: its data pointer is at offset 0
};

// The sources are asked from the surest down: a string base means bytes, then the checked type of
// the element, then what the local's entry records. When none answers, the element counts as an
// 8-byte RT_I64.
Elem elem_of(LowerCtx *ctx, const AstExpr *index_expr) {
    Elem el{RT_I64, 8, false, false};
    const AstExpr *base = index_expr->index.object;
    if (lwr_expr_is_string(ctx, base)) {
        el = Elem{RT_U8, 1, true, true};
        return el;
    }
    const TypeRef *bt = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, base));
    // A range index such as a[2..5] lowers to a {data, n} record even when a is an array, so in
    // a[2..5][0] the data pointer has to be loaded first. The shape of the expression shows this
    // when its type does not say TYPE_SLICE.
    bool sliced = base && base->kind == EXPR_INDEX && is_range(base->index.index);
    if ((bt && bt->kind == TYPE_SLICE) || sliced) el.data = true;
    const TypeRef *t = lwr_expr_type_ref(ctx, index_expr);
    if (t) {
        el.kind = lwr_resolve_rtype(ctx, t);
        u64 s;
        u32 a;
        // A layout of size 0 counts as none. The slot size and then 8 stand in, so the stride is
        // never 0 and neighbouring elements do not fall on one address.
        if (lwr_type_layout(ctx, t, &s, &a) && s) el.size = s;
        else el.size = vesk_rtype_slot_size(el.kind) ? vesk_rtype_slot_size(el.kind) : 8;
        return el;
    }
    if (base && base->kind == EXPR_IDENT)
        if (const LocalEntry *l = lwr_find_local_entry(ctx, base->ident.name, base->ident.name_len)) {
            el.kind = l->rtype == RT_ARRAY ? l->array_elem_rtype : l->elem_rtype ? l->elem_rtype : RT_I64;
            el.size = vesk_rtype_slot_size(el.kind) ? vesk_rtype_slot_size(el.kind) : 8;
        }
    return el;
}

// The static element count of a sliced base, or -1.
i64 static_count(LowerCtx *ctx, const AstExpr *base) {
    // Names are searched in scope order: a local hides a global, and a global hides a constant. A
    // count of 0 is a real answer for an empty array, which is why the tests are >= 0 and
    // "unknown" is -1.
    if (base->kind == EXPR_IDENT) {
        if (const LocalEntry *l = lwr_find_local_entry(ctx, base->ident.name, base->ident.name_len)) {
            if (l->array_count >= 0) return l->array_count;
        } else {
            i32 g = lwr_find_global(ctx, base->ident.name, base->ident.name_len);
            if (g >= 0 && ctx->globals[g].array_count >= 0) return ctx->globals[g].array_count;
            i64 n = const_array_lit_len(ctx, base->ident.name, base->ident.name_len);
            if (n >= 0) return n;
        }
    }
    u8 through;
    const TypeRef *t = lwr_expr_array_type(ctx, base, &through);
    u64 s;
    u32 a;
    if (t && lwr_type_layout(ctx, t, &s, &a)) return lwr_array_type_count(ctx, t);
    return -1;
}

// Slicing: {data + lo * size, n} after the range check lo >= 0, n >= 0, n <= L - lo, which has
// no sum that could wrap.
u32 lower_slice(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *base = e->index.object, *range = e->index.index;
    bool str = lwr_expr_is_string(ctx, base);
    // A range of a range is a range of the slice the inner one gives.
    const TypeRef *slice_elem = str ? nullptr : lwr_expr_slice_elem_type(ctx, base);
    bool slice = slice_elem != nullptr;
    // Strings and slices carry their length at run time, so they are kept at -1 and their length
    // is loaded from the record instead.
    i64 count = str || slice ? -1 : static_count(ctx, base);
    u64 size = 1;
    if (!str) {
        u8 through;
        const TypeRef *at = lwr_expr_array_type(ctx, base, &through);
        const TypeRef *elem = at ? at->array.elem : slice_elem;
        // A pointer's elements are what it points to.
        if (!elem) {
            const TypeRef *pt = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, base));
            if (pt && pt->kind == TYPE_PTR) elem = pt->ptr.inner;
        }
        u64 s;
        u32 a;
        if (elem) size = lwr_type_layout(ctx, elem, &s, &a) && s ? s : 8;
        else size = lwr_pointee_size_of_expr(ctx, base);  // a pointer: p[lo..hi] steps by its pointee
    }
    // The base, the lower bound and the upper bound are lowered in source order, so their side
    // effects happen in that order. For an array or pointer, b is the address of the first
    // element; for a string or slice it is the address of the record.
    u32 b = lwr_lower_expr(ctx, base);
    u32 lo = range->binary.left ? lwr_lower_expr(ctx, range->binary.left) : lwr_emit_const(ctx, 0, RT_I64, pos);
    // Both bounds are brought to RT_I64 so that the subtractions and comparisons below work in one
    // width.
    if (lwr_get_reg_type_local(ctx, lo) != RT_I64) lo = lwr_emit_cast(ctx, lo, RT_I64, pos);
    u32 n;
    if (range->binary.right) {
        u32 hi = lwr_lower_expr(ctx, range->binary.right);
        if (lwr_get_reg_type_local(ctx, hi) != RT_I64) hi = lwr_emit_cast(ctx, hi, RT_I64, pos);
        // For a[2..5] n is 5 - 2 = 3, and a[2..=5] adds one to give 4. Bounds in the wrong order,
        // as in a[5..2], give n = -3, which the n >= 0 part of the check refuses.
        n = bin(ctx, TAC_SUB, hi, lo, RT_I64, pos);
        if (range->binary.op == TOK_DOTDOTEQ) n = bin(ctx, TAC_ADD, n, lwr_emit_const(ctx, 1, RT_I64, pos), RT_I64, pos);
    } else {
        u32 s;
        if (count >= 0) s = lwr_emit_const(ctx, count, RT_I64, pos);
        else if (str || slice) s = load_field(ctx, b, 8, 8, RT_I64, pos);
        else {
            u8 dynamic;
            i64 k = index_static_len(ctx, base, &dynamic);
            s = dynamic ? load_field(ctx, b, 8, 8, RT_I64, pos) : lwr_emit_const(ctx, k < 1 ? 0 : k, RT_I64, pos);
        }
        // With no upper bound the range runs to the end: a[3..] of 10 elements gives 10 - 3 = 7.
        // With no lower bound either, n is the whole length and needs no subtraction.
        n = range->binary.left ? bin(ctx, TAC_SUB, s, lo, RT_I64, pos) : s;
    }
    if (lwr_bounds_checked(ctx)) {
        u32 len = kTacNoReg;
        if (count >= 0) len = lwr_emit_const(ctx, count, RT_I64, pos);
        else if (str) len = load_field(ctx, b, 8, 8, RT_I64, pos);
        else len = lwr_index_len(ctx, base, b, pos);
        // lwr_index_len answers kTacNoReg when it has no length for the base; there is then
        // nothing to compare with, and no check is emitted.
        if (len != kTacNoReg) {
            u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
            u32 c1 = bin(ctx, TAC_CMP_GE, lo, z, RT_BOOL, pos);
            u32 c2 = bin(ctx, TAC_CMP_GE, n, z, RT_BOOL, pos);
            // With length 10, a[8..12] has n = 4 but room = 2 and fails, while a[10..10] has n = 0
            // and room = 0 and passes as an empty slice. A lower bound beyond the end makes room
            // negative, which no n >= 0 can satisfy, so lo <= len needs no test of its own.
            u32 room = bin(ctx, TAC_SUB, len, lo, RT_I64, pos);
            u32 c3 = bin(ctx, TAC_CMP_LE, n, room, RT_BOOL, pos);
            u32 c = bin(ctx, TAC_AND, bin(ctx, TAC_AND, c1, c2, RT_BOOL, pos), c3, RT_BOOL, pos);
            unwrap_check(ctx, c, "slice range out of bounds", pos);
        }
    }
    u32 data = (str || slice) ? load_field(ctx, b, 0, 8, RT_PTR, pos) : b;
    // The bound counts elements and the address counts bytes: lo = 2 with 4-byte elements moves
    // the data pointer by 8.
    u32 off = bin(ctx, TAC_MUL, lo, lwr_emit_const(ctx, i64(size), RT_I64, pos), RT_I64, pos);
    u32 p = bin(ctx, TAC_ADD, data, off, RT_PTR, pos);
    u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The result is a new 16-byte record, data at 0 and length at 8. The elements are not copied,
    // so the slice shows later changes to its base and is of use only while the base's storage
    // lasts.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, r, tac_imm(16), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(r), tac_reg(p), tac_store_field_x(8, 0)), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(r), tac_reg(n), tac_store_field_x(8, 8)), pos);
    return r;
}

// An element of a module constant array literal read at a literal index.
bool const_array_elem(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    // Each refusal comes before anything is lowered, so after false the caller can start the
    // general path afresh; *out is set only on true.
    const AstExpr *base = e->index.object, *idx = e->index.index;
    if (!base || base->kind != EXPR_IDENT || !idx || idx->kind != EXPR_INT) return false;
    // A local or global of the same name hides the constant, and its elements have to be read at
    // run time.
    if (lwr_find_local_entry(ctx, base->ident.name, base->ident.name_len) || lwr_find_global(ctx, base->ident.name, base->ident.name_len) >= 0)
        return false;
    const AstConst *c = lwr_find_const(ctx, base->ident.name, base->ident.name_len);
    // A negative index or one past the last element is left to the general path, where
    // lwr_check_index deals with it. The sign is tested before the cast to u64, which would turn
    // -1 into a huge value.
    if (!c || !c->init || c->init->kind != EXPR_ARRAY_LIT || idx->int_lit.value < 0 || u64(idx->int_lit.value) >= c->init->array_lit.elem_count)
        return false;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_const_value_type(c));
    const TypeRef *elem = t && t->kind == TYPE_ARRAY ? t->array.elem : t && t->kind == TYPE_SLICE ? t->slice.elem : nullptr;
    u32 k = elem ? lwr_resolve_rtype_with_enums(ctx, elem) : RT_I64;
    // Only scalars are answered here, as a register can hold the whole value. A string or struct
    // element has to be answered by address, which the general path does.
    if (!(k == RT_BOOL || lwr_is_numeric_rtype(k) || k == RT_COLOR)) return false;
    LwrConstScope scope(ctx);
    u32 r = lwr_lower_expr_coerced(ctx, c->init->array_lit.elems[idx->int_lit.value], k);
    // The element may still sit in an integer register, as a literal 1 in a float array can. The
    // cast makes the register's kind agree with the element's before a float operation uses it.
    if (lwr_is_float_rtype(k) && !lwr_is_float_rtype(lwr_get_reg_type_local(ctx, r))) r = lwr_emit_cast(ctx, r, k, e->pos);
    *out = r;
    return true;
}

}  // namespace

// Tries a byte of a string literal, a range and an element of a constant array, in that order.
// What remains is computed as base + index * size, after the index check.
u32 lwr_lower_index(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *base = e->index.object, *idx = e->index.index;
    // "abc"[1] becomes the constant 98 with no load. The u8 cast keeps bytes above 127 positive,
    // and an index at or past the end falls through to the general path with its check.
    if (base && base->kind == EXPR_STRING && idx && idx->kind == EXPR_INT && idx->int_lit.value >= 0 &&
        u64(idx->int_lit.value) < base->string_lit.text_len)
        return lwr_emit_const(ctx, u8(base->string_lit.text[idx->int_lit.value]), RT_U8, pos);
    if (is_range(idx)) return lower_slice(ctx, e);
    u32 out;
    if (const_array_elem(ctx, e, &out)) return out;
    Elem el = elem_of(ctx, e);
    u32 b = lwr_lower_expr(ctx, base);
    u32 i = lwr_lower_expr(ctx, idx);
    // The check takes b while it is still the base's own value, because a record's length lies
    // beside its data pointer. After the load below, b points at the elements and the length can
    // no longer be reached through it.
    lwr_check_index(ctx, base, b, idx, i, pos);
    if (el.data) b = load_field(ctx, b, 0, 8, RT_PTR, pos);
    u32 k = lwr_emit_const(ctx, i64(el.size), RT_I64, pos);
    // Index 3 with 12-byte elements gives the byte offset 36.
    u32 m = bin(ctx, TAC_MUL, i, k, RT_I64, pos);
    u32 a = bin(ctx, TAC_ADD, b, m, RT_PTR, pos);
    // The address is the value for these kinds, so the result aliases the element; nothing is
    // copied here.
    if (lives_in_memory(el.kind)) return a;
    if (el.kind == RT_OPTIONAL) {
        // A stored optional element reads as a view of its tag and payload.
        VKind k;
        lwr_index_elem_kind(ctx, base, &k, nullptr);
        if (k.kind == RT_OPTIONAL && k.payload_kind) return lwr_emit_optional_view(ctx, a, &k, pos);
    }
    // A single load cannot carry both a tag and a payload, so without a payload kind to build a
    // view from, lowering stops with an internal error.
    if (el.kind == RT_OPTIONAL || el.kind == RT_FALLIBLE) return lwr_internal_error(ctx, e, "an element whose optional payload has no kind");
    u32 d = lwr_alloc_reg_typed(ctx, el.kind);
    lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, d, tac_reg(a), tac_none(), el.size >= 8 ? 8 : u32(el.size)), pos);
    return d;
}

// A swizzle x.yx of a struct whose fields are single letters, or false.
static bool lower_swizzle(LowerCtx *ctx, const AstExpr *e, i32 row, u32 *out) {
    // Builds a new struct from the picked fields, in the order the letters name them. All refusals
    // come before the object is lowered, so the caller may go on with other readings of the name.
    const StructLayout &s = ctx->structs[row];
    u32 n = e->field.name_len;
    // The upper limit of 4 matches the size of src below.
    if (n < 2 || n > 4 || s.union_decl) return false;
    for (u32 f = 0; f < s.field_count; f++)
        if (s.field_name_lens[f] != 1) return false;
    i32 src[4];
    for (u32 k = 0; k < n; k++) {
        // Each letter is looked up on its own, so a letter may repeat, as in v.xx.
        src[k] = lwr_struct_field_index(ctx, row, e->field.name + k, 1);
        if (src[k] < 0) return false;
    }
    i32 target = -1;
    // With as many letters as fields the result has the source's own type: v.yx of a struct {x, y}
    // is that struct again. Otherwise the first declared swizzle with the same number of letters
    // names the result type.
    if (n == s.field_count) target = row;
    else
        for (u32 k = 0; k < s.swizzle_count; k++)
            if (s.swizzles[k].pattern_len == n) {
                target = lwr_find_struct(ctx, s.swizzles[k].result, s.swizzles[k].result_len);
                break;
            }
    // The target needs at least n fields, since the loop below indexes its field_offsets up to n -
    // 1.
    if (target < 0 || ctx->structs[target].field_count < n) return false;
    SrcPos pos = e->pos;
    u32 o = lwr_lower_expr(ctx, e->field.object);
    u32 t = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, t, tac_imm(ctx->structs[target].size), tac_none(), 0), pos);
    // For v.yx the first turn loads y and stores it at the target's first offset, the second loads
    // x and stores it at the next. Writing to separate memory keeps a field from being overwritten
    // before it is read.
    for (u32 k = 0; k < n; k++) {
        u32 w = vesk_rtype_slot_size(s.field_rtypes[src[k]]);
        u32 v = lwr_alloc_reg_typed(ctx, s.field_rtypes[src[k]]);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, v, tac_reg(o), tac_imm(i64(s.field_offsets[src[k]])), w), pos);
        lwr_emit_store_at(ctx, t, ctx->structs[target].field_offsets[k], v, w, pos);
    }
    *out = t;
    return true;
}

// Compile-time meanings come first, then names of modules and enums, then struct fields, and last
// array lengths and component members. Moving a case changes which meaning a shared name takes.
u32 lwr_lower_field(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *obj = e->field.object;
    if (!obj) return lwr_emit_const(ctx, 0, RT_I64, pos);
    if (is_len(e) && obj->kind == EXPR_STRING) return lwr_emit_const(ctx, obj->string_lit.text_len, RT_I64, pos);
    // A function of another module used as a value becomes its address, typed RT_FN_PTR; nothing
    // is called here.
    i32 mf = lwr_module_fn(ctx, e);
    if (mf >= 0) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
        lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(mf), tac_none(), 0), pos);
        return r;
    }
    if (obj->kind == EXPR_FIELD) {
        // A variant of another module's enum: m.Color.Red (asking first for the chain's first
        // name, which a long chain answers from what is kept, before writing the name out).
        char dotted[256];
        u32 n = 0;
        i64 v;
        if (lwr_dotted_first(ctx, obj) && vesk_expr_dotted(obj, dotted, sizeof dotted, &n) &&
            lwr_resolve_enum_variant(ctx, dotted, n, e->field.name, e->field.name_len, &v))
            return lwr_emit_const(ctx, v, RT_I64, pos);
        // A variant without payload of another module's tagged union: m.Shape.Dot.
        u32 variant;
        if (lwr_lower_tagged_variant_value(ctx, e, &variant)) return variant;
    }
    i32 nrow, nvariant, nfield;
    if (lwr_narrowed_field(ctx, e, &nrow, &nvariant, &nfield)) {
        // A payload field of the variant the name was narrowed to, read in place.
        VKind k;
        lwr_tagged_field_vkind(&k, ctx, nrow, u32(nvariant), u32(nfield));
        u32 at = lwr_emit_ptr_add(ctx, lwr_lower_expr(ctx, obj), lwr_tagged_payload_offset(ctx, nrow, u32(nvariant), u32(nfield)), pos);
        // A wide payload stays in the union and is answered by address. Only a scalar is loaded,
        // and a kind of 0 is read as RT_I64.
        if (lwr_vkind_is_wide(&k)) return at;
        if (k.kind == RT_OPTIONAL && k.payload_kind) return lwr_emit_optional_view(ctx, at, &k, pos);
        u32 kind = k.kind ? k.kind : RT_I64;
        u32 v = lwr_alloc_reg_typed(ctx, kind);
        TacIns ins;
        lwr_tac_load_field_for_type(&ins, v, at, 0, vesk_rtype_slot_size(kind), kind, pos);
        lwr_emit(ctx, ins, pos);
        return v;
    }
    if (obj->kind == EXPR_IDENT) {
        const char *name = obj->ident.name;
        u32 len = obj->ident.name_len;
        const LocalEntry *l = lwr_find_local_entry(ctx, name, len);
        if (is_len(e) && l) {
            if (l->array_count >= 0) return lwr_emit_const(ctx, l->array_count, RT_I64, pos);
            // The local's slot holds the address of its record, so the length takes two loads: the
            // slot first, then offset 8.
            if (l->is_slice || l->rtype == RT_SLICE || l->rtype == RT_STRING) {
                u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
                lwr_emit(ctx, tac_ins(TAC_LOAD, p, tac_imm(l->tac_local), tac_none(), 0), pos);
                return load_field(ctx, p, 8, 8, RT_I64, pos);
            }
            const TypeRef *t = lwr_resolve_alias(ctx, l->decl_type);
            if (t && t->kind == TYPE_ARRAY) return lwr_emit_const(ctx, lwr_array_type_count(ctx, t), RT_I64, pos);
        }
        if (is_len(e) && !l) {
            i64 n = const_array_len(ctx, name, len);
            // A count below 1 is accepted only when the literal is known to have no elements,
            // which tells an empty constant array from a name that is no constant array.
            if (n >= 1 || const_array_lit_len(ctx, name, len) == 0) return lwr_emit_const(ctx, n, RT_I64, pos);
            i32 g = lwr_find_global(ctx, name, len);
            if (g >= 0 && ctx->globals[g].array_count >= 0) return lwr_emit_const(ctx, ctx->globals[g].array_count, RT_I64, pos);
        }
        // A local hides an enum or union of the same name, so variants are looked up only when
        // there is no such local.
        if (!l) {
            i64 v;
            if (lwr_resolve_enum_variant(ctx, name, len, e->field.name, e->field.name_len, &v)) {
                u32 r = tac_fn_alloc_reg(ctx->fn);
                lwr_emit(ctx, tac_ins(TAC_CONST_INT, r, tac_imm(v), tac_none(), 0), pos);
                return r;
            }
            u32 variant;
            if (lwr_lower_tagged_variant_value(ctx, e, &variant)) return variant;
        }
    }
    if (is_len(e) && lwr_expr_is_string(ctx, obj)) {
        u32 s = lwr_lower_expr(ctx, obj);
        return load_field(ctx, s, 8, 8, RT_I64, pos);
    }
    i32 row = lwr_expr_struct_idx(ctx, obj);
    if (row >= 0) {
        u32 r;
        // A field whose full name matches wins over a swizzle, so a struct with a real field xy
        // reads that field.
        if (lwr_struct_field_index(ctx, row, e->field.name, e->field.name_len) < 0 && lower_swizzle(ctx, e, row, &r)) return r;
    }
    if (obj->kind == EXPR_IDENT && !lwr_find_local_entry(ctx, obj->ident.name, obj->ident.name_len)) {
        char name[256];
        u32 n = obj->ident.name_len + 1 + e->field.name_len;
        // Module members are kept under their joined name, so m and count are looked up as the 7
        // characters m.count. A joined name over 255 characters would not fit the buffer and skips
        // this lookup.
        if (n <= 255) {
            std::memcpy(name, obj->ident.name, obj->ident.name_len);
            name[obj->ident.name_len] = '.';
            std::memcpy(name + obj->ident.name_len + 1, e->field.name, e->field.name_len);
            i32 g = lwr_find_global(ctx, name, n);
            if (g >= 0) return lwr_lower_global_read(ctx, g, pos);
            // A constant of another module, by its dotted name.
            const AstConst *c = lwr_find_const(ctx, name, n);
            if (c && c->init) return lwr_lower_const_use(ctx, e, c);
        }
    }
    i32 f = lwr_struct_field_index(ctx, row, e->field.name, e->field.name_len);
    if (f >= 0) {
        const StructLayout &s = ctx->structs[row];
        u32 kind = s.field_rtypes[f];
        if (kind == RT_FALLIBLE) return lwr_internal_error(ctx, e, "a fallible field");
        if (kind == RT_OPTIONAL) {
            // A {tag, value} pair is read where it lives; an optional pointer is the pointer.
            VKind k;
            lwr_struct_field_vkind(&k, ctx, row, u32(f));
            u64 size = lwr_vkind_size(ctx, &k);
            VKind p;
            lwr_vkind_payload(&p, &k);
            if (k.payload_kind && lwr_payload_by_address(&p))
                return lwr_emit_optional_view(ctx, lwr_emit_ptr_add(ctx, lwr_lower_expr(ctx, obj), s.field_offsets[f], pos), &k, pos);
            // A tag word and a one-word payload make 8 + 8 = 16 bytes, answered by address. A size
            // of 8 is a lone pointer word and is loaded; any other size reaching this point is
            // refused.
            bool pair = k.payload_kind && size == 16;
            if (!pair && size != 8) return lwr_internal_error(ctx, e, "an optional field whose payload has no kind");
            u32 o = lwr_lower_expr(ctx, obj);
            return pair ? lwr_emit_ptr_add(ctx, o, s.field_offsets[f], pos) : load_field(ctx, o, s.field_offsets[f], 8, RT_PTR, pos);
        }
        u32 o = lwr_lower_expr(ctx, obj);
        if (lives_in_memory(kind)) return lwr_emit_ptr_add(ctx, o, s.field_offsets[f], pos);
        u64 width = lwr_struct_field_size(ctx, row, e->field.name, e->field.name_len);  // a scalar's
        return load_field(ctx, o, s.field_offsets[f], width >= 8 ? 8 : u32(width), kind, pos);
    }
    // This comes after the struct fields, so a struct's own field named len is read as that field.
    // An array's count is a constant, and a slice's is loaded from its record.
    if (is_len(e)) {
        u8 through;
        const TypeRef *at = lwr_expr_array_type(ctx, obj, &through);
        i64 n = at ? lwr_array_type_count(ctx, at) : 0;
        if (n > 0) return lwr_emit_const(ctx, n, RT_I64, pos);
        if (lwr_expr_slice_type(ctx, obj) || lwr_expr_rtype_kind(ctx, obj) == RT_SLICE) {
            u32 s = lwr_lower_expr(ctx, obj);
            return load_field(ctx, s, 8, 8, RT_I64, pos);
        }
    }
    u32 member;
    if (lwr_lower_comp_member_read(ctx, e, &member) || lwr_lower_constraint_read(ctx, e, &member)) return member;
    // The error is reported, and a constant 0 still gives the caller a usable register, so
    // lowering can carry on.
    lwr_error(ctx, pos, "unresolved field access");
    u32 r = tac_fn_alloc_reg(ctx->fn);
    lwr_emit(ctx, tac_ins(TAC_CONST_INT, r, tac_imm(0), tac_none(), 0), pos);
    return r;
}
