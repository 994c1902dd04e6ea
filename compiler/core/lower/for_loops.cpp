// For loops: an indexed walk over an array, slice or string, and a counting loop over a range
// or from 0 to an integer. Iterables that no local names are bound to hidden locals first, so
// every walk reads its source from a local or a global.
#include "lower/stmt.h"

#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/index_proofs.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"

namespace {

// Where an indexed walk reads its elements.
struct WalkSource {
    u32 kind;             // RT_ARRAY, RT_SLICE or RT_STRING
    u32 slot;             // TAC local of the array address or the descriptor; unused for a global
    i32 global;           // TacGlobal of a global array, -1 none
    i64 count;            // elements of an array
    u32 elem_rtype;       // element RTypeKind (u8 for a string)
    const TypeRef *elem;  // element type, or null
    i32 elem_struct;      // struct row of struct elements, -1 none
    const AstExpr *reread;  // a string place read again at every header, or null
};

u32 new_local(LowerCtx *ctx, const char *name, u32 rtype) {
    lwr_add_local_typed(ctx, name, u32(std::strlen(name)), rtype);
    return ctx->locals[ctx->local_count - 1].tac_local;
}

void store(LowerCtx *ctx, u32 slot, u32 v, SrcPos pos) {
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(v), 0), pos);
}

u32 load(LowerCtx *ctx, u32 slot, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(slot), tac_none(), 0), pos);
    return r;
}

bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

i32 named_struct(LowerCtx *ctx, const TypeRef *t) {
    t = lwr_resolve_alias(ctx, t);
    return t && t->kind == TYPE_NAMED ? lwr_find_struct(ctx, t->named.name, t->named.name_len) : -1;
}

// A hidden `let` of the type binding the value; the identifier that names it, or null.
const AstExpr *bind_hidden(LowerCtx *ctx, const AstStmt *s, const char *name, const TypeRef *type, const AstExpr *value) {
    Arena *arena = ctx->tac->arena;
    AstStmt *let = vesk_arena_new<AstStmt>(arena);
    AstExpr *ident = vesk_arena_new<AstExpr>(arena);
    if (!let || !ident) return nullptr;
    u32 len = u32(std::strlen(name));
    let->kind = STMT_LET;
    let->pos = s->pos;
    let->let.name = name;
    let->let.name_len = len;
    let->let.type = const_cast<TypeRef *>(type);
    let->let.init = const_cast<AstExpr *>(value);
    lwr_lower_stmt(ctx, let);
    ident->kind = EXPR_IDENT;
    ident->pos = value->pos;
    ident->ident.name = name;
    ident->ident.name_len = len;
    return ident;
}

const TypeRef *string_type(LowerCtx *ctx) {
    TypeRef *t = vesk_arena_new<TypeRef>(ctx->tac->arena);
    if (t) {
        t->kind = TYPE_PRIM;
        t->prim.prim = TOK_KW_STRING;
    }
    return t;
}

// A module constant array is walked in its blob (or its entry-built copy); a slice constant
// through its view.
bool const_source(LowerCtx *ctx, const AstStmt *s, const AstExpr *it, WalkSource *out) {
    const AstConst *c = it->kind == EXPR_IDENT ? lwr_find_const(ctx, it->ident.name, it->ident.name_len) : lwr_dotted_const(ctx, it);
    if (!c || !c->init || c->init->kind != EXPR_ARRAY_LIT) return false;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_const_value_type(c));
    const TypeRef *elem = t && t->kind == TYPE_ARRAY ? t->array.elem : t && t->kind == TYPE_SLICE ? t->slice.elem : nullptr;
    u32 elem_rtype = elem ? lwr_resolve_rtype_with_enums(ctx, elem) : RT_I64;
    u32 v = lwr_lower_expr(ctx, it);
    if (t && t->kind == TYPE_SLICE) {
        u32 slot = new_local(ctx, "__slice", RT_SLICE);
        ctx->locals[ctx->local_count - 1].is_slice = 1;
        store(ctx, slot, v, s->pos);
        *out = WalkSource{RT_SLICE, slot, -1, 0, elem_rtype, elem, named_struct(ctx, elem), nullptr};
        return true;
    }
    i64 count = t ? lwr_array_type_count(ctx, t) : i64(c->init->array_lit.elem_count);
    u32 slot = new_local(ctx, "__arr", RT_ARRAY);
    ctx->locals[ctx->local_count - 1].is_param = 1;
    store(ctx, slot, v, s->pos);
    *out = WalkSource{RT_ARRAY, slot, -1, count, elem_rtype, elem, named_struct(ctx, elem), nullptr};
    return true;
}

// The walk source an iterable names, binding it to a hidden local when nothing names it.
bool find_source(LowerCtx *ctx, const AstStmt *s, const AstExpr *it, WalkSource *out) {
    *out = WalkSource{};
    out->global = -1;
    out->elem_struct = -1;
    if (it->kind == EXPR_IDENT) {
        if (const LocalEntry *l = lwr_find_local_entry(ctx, it->ident.name, it->ident.name_len)) {
            if (l->rtype == RT_ARRAY && l->array_count >= 0) {
                *out = WalkSource{RT_ARRAY, l->tac_local, -1, l->array_count, l->array_elem_rtype, l->elem_type, l->elem_struct_idx, nullptr};
                return true;
            }
            if (l->is_slice || l->rtype == RT_SLICE) {
                *out = WalkSource{RT_SLICE, l->tac_local, -1, 0, l->elem_rtype ? l->elem_rtype : RT_U8, l->elem_type, l->elem_struct_idx, nullptr};
                return true;
            }
            if (l->rtype != RT_STRING) return false;
        }
    }
    if (lwr_expr_is_string(ctx, it)) {
        // A string walks as its bytes: its record begins with the {data, length} of a slice.
        // A place is read again at every header, so the walk sees what the body writes; a
        // string nobody keeps is bound to a hidden local first; any other is read once.
        if (lwr_expr_is_owned_temp(ctx, it)) {
            it = bind_hidden(ctx, s, "__for_str", string_type(ctx), it);
            if (!it) return false;
        }
        bool place = for_pure_place(it);
        u32 once = place ? kTacNoReg : lwr_lower_expr(ctx, it);
        u32 str = new_local(ctx, "__str", RT_SLICE);
        ctx->locals[ctx->local_count - 1].is_slice = 1;
        ctx->locals[ctx->local_count - 1].elem_rtype = RT_U8;
        if (!place) store(ctx, str, once, s->pos);
        *out = WalkSource{RT_STRING, str, -1, 0, RT_U8, nullptr, -1, place ? it : nullptr};
        return true;
    }
    // A member named bare is walked by its type, as any other place.
    CompMember member;
    if (it->kind == EXPR_IDENT && !lwr_expr_comp_field(ctx, it, &member)) {
        if (lwr_find_local_entry(ctx, it->ident.name, it->ident.name_len)) return false;
        i32 g = lwr_find_global(ctx, it->ident.name, it->ident.name_len);
        if (g >= 0 && ctx->globals[g].array_count > 0) {
            const GlobalEntry &e = ctx->globals[g];
            const TypeRef *t = lwr_resolve_alias(ctx, e.type);
            *out = WalkSource{RT_ARRAY, 0, i32(e.tac_global), e.array_count, e.elem_rtype, t ? t->array.elem : nullptr, e.elem_struct_idx, nullptr};
            return true;
        }
        if (g < 0) return const_source(ctx, s, it, out);
        // A module slice is walked through its view, below.
        if (lwr_resolve_rtype(ctx, ctx->globals[g].type) != RT_SLICE) return false;
    }
    // Another module's constant, by its dotted name.
    if (lwr_dotted_const(ctx, it)) return const_source(ctx, s, it, out);
    u8 through_ptr = 0;
    const TypeRef *a = lwr_resolve_alias(ctx, lwr_expr_array_type(ctx, it, &through_ptr));
    if (a && a->kind == TYPE_ARRAY && lwr_array_type_count(ctx, a) > 0) {
        if (it->kind == EXPR_CALL) {
            const AstExpr *name = bind_hidden(ctx, s, "__for_arr", a, it);
            return name && find_source(ctx, s, name, out);
        }
        u32 addr = lwr_lower_expr(ctx, it);
        u32 slot = new_local(ctx, "__arr", RT_ARRAY);
        ctx->locals[ctx->local_count - 1].is_param = 1;
        store(ctx, slot, addr, s->pos);
        *out = WalkSource{RT_ARRAY, slot, -1, lwr_array_type_count(ctx, a), lwr_resolve_rtype_with_enums(ctx, a->array.elem), a->array.elem,
                          named_struct(ctx, a->array.elem), nullptr};
        return true;
    }
    if (const TypeRef *et = lwr_expr_slice_elem_type(ctx, it)) {
        u32 elem = lwr_resolve_rtype_with_enums(ctx, et);
        u32 v = lwr_lower_expr_coerced(ctx, it, RT_SLICE);
        u32 slot = new_local(ctx, "__slice", RT_SLICE);
        ctx->locals[ctx->local_count - 1].is_slice = 1;
        store(ctx, slot, lwr_emit_sret_copy(ctx, v, 16, s->pos), s->pos);
        *out = WalkSource{RT_SLICE, slot, -1, 0, elem, et, named_struct(ctx, et), nullptr};
        return true;
    }
    return false;
}

u64 walk_elem_size(LowerCtx *ctx, const WalkSource &src) {
    u64 size = 0;
    u32 align = 0;
    if (src.elem_rtype == RT_OPTIONAL || src.elem_rtype == RT_TAGGED) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, src.elem);
        size = lwr_vkind_size(ctx, &k);
        if (size) return size;
    }
    if (src.elem && lwr_type_layout(ctx, src.elem, &size, &align) && size) return size;
    size = vesk_rtype_slot_size(src.elem_rtype);
    return size ? size : 8;
}

// The loop variable gets each element's value, or its address when it lives in memory.
void indexed_walk(LowerCtx *ctx, const AstStmt *s, const WalkSource &src) {
    SrcPos pos = s->pos;
    u32 index = new_local(ctx, "__i", RT_I64);
    u32 elem_rtype = src.elem_rtype ? src.elem_rtype : RT_I64;
    bool by_address = elem_rtype == RT_STRUCT || elem_rtype == RT_TAGGED || elem_rtype == RT_VEC || elem_rtype == RT_ARRAY ||
                      elem_rtype == RT_STRING || elem_rtype == RT_SLICE || elem_rtype == RT_OPTIONAL;
    VKind ek;
    lwr_vkind_of_type(&ek, ctx, src.elem);
    bool optional_view = elem_rtype == RT_OPTIONAL && ek.kind == RT_OPTIONAL && ek.payload_kind;
    if (elem_rtype == RT_OPTIONAL && !optional_view) {
        if (ctx->diag) lwr_report_once(ctx, s, pos, "internal error: a for loop over optionals whose payload has no kind");
        return;
    }
    // Strings, tagged unions and optionals are views of their elements: never dropped.
    bool own_kind = elem_rtype == RT_STRING || elem_rtype == RT_TAGGED || elem_rtype == RT_OPTIONAL || elem_rtype == RT_SLICE;
    u32 var_kind = own_kind ? elem_rtype : by_address ? RT_PTR : elem_rtype;
    lwr_add_local_typed(ctx, s->for_.var, s->for_.var_len, var_kind);
    LocalEntry *var = &ctx->locals[ctx->local_count - 1];
    u32 var_slot = var->tac_local;
    if (elem_rtype == RT_STRING || elem_rtype == RT_TAGGED) {
        var->decl_type = const_cast<TypeRef *>(src.elem);
        var->tagged_idx = ek.tagged_idx;
        var->struct_idx = ek.struct_idx;
        var->is_param = 1;
    } else if (optional_view) {
        const TypeRef *ot = lwr_resolve_alias(ctx, src.elem);
        var->is_optional = 1;
        var->payload_type = ot && ot->kind == TYPE_OPTIONAL ? ot->optional.inner : nullptr;
        var->decl_type = const_cast<TypeRef *>(src.elem);
        var->is_param = 1;
    } else if (elem_rtype == RT_STRUCT || elem_rtype == RT_VEC) {
        var->struct_idx = src.elem_struct;
        var->by_ref = 1;
        var->decl_type = const_cast<TypeRef *>(src.elem);
    } else if (elem_rtype == RT_ARRAY) {
        const TypeRef *inner = lwr_resolve_alias(ctx, src.elem);
        if (inner && inner->kind == TYPE_ARRAY) {
            var->array_count = i32(lwr_array_type_count(ctx, inner));
            var->array_elem_rtype = lwr_resolve_rtype_with_enums(ctx, inner->array.elem);
            var->elem_type = inner->array.elem;
            var->elem_struct_idx = named_struct(ctx, inner->array.elem);
            var->rtype = RT_ARRAY;
        }
    } else if (elem_rtype == RT_SLICE) {
        var->is_slice = 1;
    } else {
        var->decl_type = const_cast<TypeRef *>(src.elem);
        if (src.elem) var->enum_idx = -1;
    }
    var->viewed = s->for_.iterable;

    store(ctx, index, lwr_emit_const(ctx, 0, RT_I64, pos), pos);
    u32 len = src.kind == RT_ARRAY ? lwr_emit_const(ctx, src.count, RT_I64, pos) : kTacNoReg;
    u32 header = lwr_new_block(ctx), body = lwr_new_block(ctx), step = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, header, pos);
    ctx->block = header;
    u32 i = load(ctx, index, RT_I64, pos);
    if (src.reread) store(ctx, src.slot, lwr_lower_expr(ctx, src.reread), pos);
    if (len == kTacNoReg || src.kind != RT_ARRAY) {
        u32 desc = load(ctx, src.slot, RT_PTR, pos);
        len = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, len, tac_reg(desc), tac_imm(8), 8), pos);
    }
    u32 more = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_LT, more, tac_reg(i), tac_reg(len), 0), pos);
    lwr_emit_branch(ctx, more, body, exit, pos);

    ctx->block = body;
    i = load(ctx, index, RT_I64, pos);
    u32 base;
    if (src.kind != RT_ARRAY) {
        u32 desc = load(ctx, src.slot, RT_PTR, pos);
        base = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, base, tac_reg(desc), tac_imm(0), 8), pos);
    } else if (src.global >= 0) {
        base = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, base, tac_imm(src.global), tac_none(), 0), pos);
    } else {
        base = load(ctx, src.slot, RT_PTR, pos);
    }
    u64 size = walk_elem_size(ctx, src);
    u32 k = lwr_emit_const(ctx, i64(size), RT_I64, pos);
    u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_MUL, off, tac_reg(i), tac_reg(k), 0), pos);
    u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, addr, tac_reg(base), tac_reg(off), 0), pos);
    u32 value = addr;
    if (optional_view) {
        value = lwr_emit_optional_view(ctx, addr, &ek, pos);
    } else if (!by_address) {
        value = lwr_alloc_reg_typed(ctx, elem_rtype);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, value, tac_reg(addr), tac_none(), size >= 8 ? 8 : u32(size)), pos);
    }
    store(ctx, var_slot, value, pos);
    if (lwr_push_loop(ctx, step, exit, ctx->cleanup_count, pos)) {
        lwr_lower_scoped_block(ctx, s->for_.body, pos);
        lwr_pop_loop(ctx);
    }
    lwr_emit_jump_open(ctx, step, pos);
    ctx->block = step;
    i = load(ctx, index, RT_I64, pos);
    u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
    u32 next = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_ADD, next, tac_reg(i), tac_reg(one), 0), pos);
    store(ctx, index, next, pos);
    lwr_emit_jump(ctx, header, pos);
    ctx->block = exit;
}

// How a range end compares with the other: a value of a signed kind may be negative, a u64 may
// be above the i64 range, and the narrow unsigned kinds and constants from 0 up are neither.
enum EndSign : u8 { END_PLAIN, END_SIGNED, END_U64 };

EndSign end_sign(LowerCtx *ctx, const AstExpr *e, u32 reg) {
    u32 k = lwr_get_reg_type_local(ctx, reg);
    if (k == RT_U64) return END_U64;
    if (k == RT_U8 || k == RT_U16 || k == RT_U32) return END_PLAIN;
    i64 v;
    return const_int_of(ctx, e, &v) && v >= 0 ? END_PLAIN : END_SIGNED;
}

u32 bool_op(LowerCtx *ctx, u32 op, u32 a, u32 b, SrcPos pos) {
    u32 d = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(op, d, tac_reg(a), tac_reg(b), 0), pos);
    return d;
}

// From lo while below (or up to) hi, hi evaluated once before the loop. The ends compare as the
// numbers they are, whatever their kinds: signed when neither is a u64; unsigned when one is and
// the other is never negative (a signed end that is, at the top, leaves the loop empty); and from
// a signed start to a u64 end, the counter counts as negative until it reaches 0 and as
// unsigned from there, so (-2)..n with n = 3 runs -2 to 2, and an end above the i64 range is
// reached rather than read as a negative number.
void counting_loop(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *it = s->for_.iterable;
    u32 lo, hi, cmp = TAC_CMP_LT;
    EndSign lo_sign = END_PLAIN, hi_sign;
    if (is_range(it)) {
        lo = lwr_lower_expr_coerced(ctx, it->binary.left, RT_I64);
        hi = lwr_lower_expr_coerced(ctx, it->binary.right, RT_I64);
        lo_sign = end_sign(ctx, it->binary.left, lo);
        if (it->binary.op == TOK_DOTDOTEQ) cmp = TAC_CMP_LE;
    } else {
        lo = lwr_emit_const(ctx, 0, RT_I64, pos);
        hi = lwr_lower_expr_coerced(ctx, it, RT_I64);
    }
    hi_sign = end_sign(ctx, is_range(it) ? it->binary.right : it, hi);
    u32 header = lwr_new_block(ctx), body = lwr_new_block(ctx), step = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    bool unsigned_test = hi_sign == END_U64 || lo_sign == END_U64;
    bool phased = hi_sign == END_U64 && lo_sign == END_SIGNED;
    if (unsigned_test && !phased) {
        if (hi_sign == END_SIGNED) {
            // A u64 start, a signed end: a negative end is below every start.
            u32 below = bool_op(ctx, TAC_CMP_LT, hi, lwr_emit_const(ctx, 0, RT_I64, pos), pos);
            u32 start = lwr_new_block(ctx);
            lwr_emit_branch(ctx, below, exit, start, pos);
            ctx->block = start;
        }
        if (lwr_get_reg_type_local(ctx, hi) != RT_U64) hi = lwr_emit_cast(ctx, hi, RT_U64, pos);
    }
    u32 var = new_local(ctx, "", RT_I64);
    LocalEntry *v = &ctx->locals[ctx->local_count - 1];
    v->name = s->for_.var;
    v->name_len = s->for_.var_len;
    store(ctx, var, lo, pos);
    // The phase of a signed start: set while the counter is below 0.
    u32 negative = phased ? new_local(ctx, "__negative", RT_BOOL) : 0;
    if (phased) store(ctx, negative, bool_op(ctx, TAC_CMP_LT, lo, lwr_emit_const(ctx, 0, RT_I64, pos), pos), pos);
    lwr_emit_jump(ctx, header, pos);
    ctx->block = header;
    u32 i = load(ctx, var, RT_I64, pos);
    u32 more = bool_op(ctx, cmp, i, hi, pos);
    if (phased) more = bool_op(ctx, TAC_OR, load(ctx, negative, RT_BOOL, pos), more, pos);
    lwr_emit_branch(ctx, more, body, exit, pos);
    ctx->block = body;
    if (lwr_push_loop(ctx, step, exit, ctx->cleanup_count, pos)) {
        bool proven = lwr_for_proves_index(ctx, s);
        bool ranged = lwr_for_ranges_var(ctx, s);
        lwr_lower_scoped_block(ctx, s->for_.body, pos);
        if (ranged) ctx->ranged_count--;
        if (proven) ctx->proven_count--;
        lwr_pop_loop(ctx);
    }
    lwr_emit_jump_open(ctx, step, pos);
    ctx->block = step;
    i = load(ctx, var, RT_I64, pos);
    // An inclusive range ends after its last value, before the step: hi may be the largest
    // value of its kind, which every value is at most, and the step would wrap past it, so
    // `for (i in a..=9223372036854775807)` never ended. An end written as a smaller literal
    // needs no test. While a signed start is negative, the counter only shares hi's bits.
    const AstExpr *end = cmp == TAC_CMP_LE ? it->binary.right : nullptr;
    if (end && !(end->kind == EXPR_INT && end->int_lit.value >= 0 && end->int_lit.value < INT64_MAX)) {
        u32 last = bool_op(ctx, TAC_CMP_EQ, i, hi, pos);
        if (phased) {
            u32 counted = bool_op(ctx, TAC_CMP_EQ, load(ctx, negative, RT_BOOL, pos), lwr_emit_const(ctx, 0, RT_I64, pos), pos);
            last = bool_op(ctx, TAC_AND, last, counted, pos);
        }
        u32 advance = lwr_new_block(ctx);
        lwr_emit_branch(ctx, last, exit, advance, pos);
        ctx->block = advance;
    }
    u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
    u32 next = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_ADD, next, tac_reg(i), tac_reg(one), 0), pos);
    store(ctx, var, next, pos);
    if (phased) {
        u32 still = bool_op(ctx, TAC_CMP_NE, next, lwr_emit_const(ctx, 0, RT_I64, pos), pos);
        store(ctx, negative, bool_op(ctx, TAC_AND, load(ctx, negative, RT_BOOL, pos), still, pos), pos);
    }
    lwr_emit_jump(ctx, header, pos);
    ctx->block = exit;
}

// A walk driven by the struct's `next(*self) -> ?T`: false when the iterable has no such
// method, so the counting loop takes it.
bool iterator_walk(LowerCtx *ctx, const AstStmt *s, const AstExpr *it) {
    SrcPos pos = s->pos;
    i32 row = lwr_expr_struct_idx(ctx, it);
    bool deref = it->kind == EXPR_UNARY && it->unary.op == TOK_STAR;
    if (row < 0 && deref) row = lwr_expr_struct_idx(ctx, it->unary.operand);
    if (row < 0) return false;
    const StructLayout &st = ctx->structs[row];
    i32 f = lwr_find_method_for_type(ctx, "next", 4, st.name, st.name_len);
    const AstFn *next = f >= 0 ? lwr_get_ast_fn(ctx, f) : nullptr;
    const TypeRef *ret = next ? lwr_resolve_alias(ctx, next->ret) : nullptr;
    if (!next || !next->receiver_ptr || !ret || ret->kind != TYPE_OPTIONAL) return false;
    const TypeRef *inner = lwr_resolve_alias(ctx, ret->optional.inner);
    bool nullable = inner && (inner->kind == TYPE_PTR || inner->kind == TYPE_COMPONENT_TYPE);
    if (!nullable && ctx->tac->fns[f].ret != RT_OPTIONAL) return false;

    // A struct a call returns is held for the loop and dropped after it.
    u32 holders = ctx->cleanup_count, holder_locals = ctx->local_count;
    const AstExpr *source = it;
    if (it->kind == EXPR_CALL) {
        VKind k;
        const TypeRef *t = lwr_expr_type_ref(ctx, it);
        lwr_vkind_of_type(&k, ctx, t);
        if (t && lwr_vkind_managed(ctx, &k)) source = bind_hidden(ctx, s, "__for_it", t, it);
        if (!source) return true;
    }
    const AstExpr *place = deref ? it->unary.operand : source;
    u32 iter = new_local(ctx, "__iter", RT_PTR);
    ctx->locals[ctx->local_count - 1].struct_idx = row;
    ctx->locals[ctx->local_count - 1].is_param = 1;
    store(ctx, iter, lwr_lower_expr(ctx, place), pos);

    // `__iter.next()`, lowered as the method call it is.
    Arena *arena = ctx->tac->arena;
    AstExpr *recv = vesk_arena_new<AstExpr>(arena), *callee = vesk_arena_new<AstExpr>(arena), *call = vesk_arena_new<AstExpr>(arena);
    if (!recv || !callee || !call) return true;
    recv->kind = EXPR_IDENT;
    recv->pos = it->pos;
    recv->ident.name = "__iter";
    recv->ident.name_len = 6;
    callee->kind = EXPR_FIELD;
    callee->pos = it->pos;
    callee->field.object = recv;
    callee->field.name = "next";
    callee->field.name_len = 4;
    call->kind = EXPR_CALL;
    call->pos = it->pos;
    call->call.callee = callee;

    VKind vk;
    lwr_vkind_of_type(&vk, ctx, ret->optional.inner);
    u32 var_kind = nullable ? RT_PTR : vk.kind;
    if (!(var_kind == RT_STRUCT || var_kind == RT_STRING || var_kind == RT_SLICE || var_kind == RT_TAGGED || var_kind == RT_VEC ||
          var_kind == RT_PTR || var_kind == RT_BOOL || var_kind == RT_F32 || var_kind == RT_F64 || lwr_is_int_rtype(var_kind)))
        var_kind = RT_I64;

    u32 header = lwr_new_block(ctx), body = lwr_new_block(ctx), exit = lwr_new_block(ctx);
    lwr_emit_jump(ctx, header, pos);
    ctx->block = header;
    u32 got = lwr_lower_expr(ctx, call);
    u32 present = got;
    if (!nullable) {
        present = lwr_alloc_reg_typed(ctx, RT_I64);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, present, tac_reg(got), tac_imm(0), 8), pos);
    }
    u32 zero = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 more = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_NE, more, tac_reg(present), tac_reg(zero), 0), pos);
    lwr_emit_branch(ctx, more, body, exit, pos);

    ctx->block = body;
    u32 value = got;
    if (!nullable) {
        value = lwr_alloc_reg_typed(ctx, var_kind);
        TacIns ins;
        lwr_tac_load_field_for_type(&ins, value, got, 8, lwr_vkind_is_wide(&vk) ? 8 : vesk_rtype_slot_size(var_kind), var_kind, pos);
        lwr_emit(ctx, ins, pos);
    }
    u32 before_var = ctx->cleanup_count, locals = ctx->local_count;
    lwr_add_local_typed(ctx, s->for_.var, s->for_.var_len, var_kind);
    LocalEntry *var = &ctx->locals[ctx->local_count - 1];
    var->decl_type = const_cast<TypeRef *>(nullable ? inner : ret->optional.inner);
    var->struct_idx = vk.struct_idx;
    var->tagged_idx = vk.tagged_idx;
    if (nullable && inner->kind == TYPE_PTR) {
        var->elem_rtype = lwr_resolve_rtype_with_enums(ctx, inner->ptr.inner);
        var->struct_idx = named_struct(ctx, inner->ptr.inner);
    }
    if (var_kind == RT_SLICE) {
        var->is_slice = 1;
        var->elem_type = inner->slice.elem;
        var->elem_rtype = lwr_resolve_rtype_with_enums(ctx, inner->slice.elem);
    }
    store(ctx, var->tac_local, value, pos);
    lwr_register_local_drop(ctx);
    if (ctx->cleanup_count > before_var) ctx->cleanups[ctx->cleanup_count - 1].pending = 0;
    u32 after_var = ctx->cleanup_count;
    if (lwr_push_loop(ctx, header, exit, before_var, pos)) {
        u32 body_locals = ctx->local_count;
        lwr_lower_block_stmts(ctx, s->for_.body);
        lwr_end_scope(ctx, after_var, pos);
        lwr_end_locals(ctx, body_locals);
        lwr_pop_loop(ctx);
    }
    lwr_end_scope(ctx, before_var, pos);
    lwr_end_locals(ctx, locals);
    lwr_emit_jump_open(ctx, header, pos);
    ctx->block = exit;
    if (ctx->cleanup_count > holders) lwr_end_scope(ctx, holders, pos);
    lwr_end_locals(ctx, holder_locals);
    return true;
}

// An array literal iterated directly is bound to "__for_lit" with its type.
const AstExpr *bind_literal(LowerCtx *ctx, const AstStmt *s, const AstExpr *lit) {
    if (!lit->array_lit.type) {
        if (ctx->diag)
            lwr_error(ctx, lit->pos,
                      "the element type of this array literal can't be told from its first element: bind it to a typed local "
                      "(`let xs: [N]T = [...];`) and iterate that");
        return nullptr;
    }
    Arena *arena = ctx->tac->arena;
    AstStmt *let = vesk_arena_new<AstStmt>(arena);
    AstExpr *name = vesk_arena_new<AstExpr>(arena);
    if (!let || !name) return nullptr;
    let->kind = STMT_LET;
    let->pos = s->pos;
    let->let.name = "__for_lit";
    let->let.name_len = 9;
    let->let.type = lit->array_lit.type;
    let->let.init = const_cast<AstExpr *>(lit);
    lwr_lower_stmt(ctx, let);
    name->kind = EXPR_IDENT;
    name->pos = lit->pos;
    name->ident.name = "__for_lit";
    name->ident.name_len = 9;
    return name;
}

}  // namespace

void lwr_lower_for(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *it = s->for_.iterable;
    if (!it) return;
    if (it->kind == EXPR_ARRAY_LIT) {
        if (!it->array_lit.elem_count) return;
        it = bind_literal(ctx, s, it);
        if (!it) return;
    }
    if (is_range(it)) {
        counting_loop(ctx, s);
        return;
    }
    WalkSource src;
    if (find_source(ctx, s, it, &src)) {
        indexed_walk(ctx, s, src);
        return;
    }
    if (iterator_walk(ctx, s, it)) return;
    counting_loop(ctx, s);
}
