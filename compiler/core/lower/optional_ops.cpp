// Optional and fallible operators. An operand's value is the address of its {tag, payload}
// pair (a nullable pointer is its own value): an optional's tag is non-zero when a value is
// there; a fallible's tag is 0 for a value, else the error (2 when the value side is itself
// an optional, whose absent value is then tag 1).
#include "lower/optional_ops.h"

#include <cstring>

#include "front/arena.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

enum Wrap : u8 { WRAP_POINTER = 0, WRAP_OPTIONAL = 1, WRAP_FALLIBLE = 2, WRAP_OPT_FALLIBLE = 3 };

struct Operand {
    u8 wrap;                 // Wrap
    const TypeRef *type;     // the operand's wrapped type, null for a pointer
    const TypeRef *value;    // the success side's type, null when unknown
    const TypeRef *error;    // a fallible's error type
};

bool is_value_optional(LowerCtx *ctx, const TypeRef *t) {
    t = lwr_resolve_alias(ctx, t);
    if (!t || t->kind != TYPE_OPTIONAL) return false;
    const TypeRef *in = lwr_resolve_alias(ctx, t->optional.inner);
    return !in || (in->kind != TYPE_PTR && in->kind != TYPE_COMPONENT_TYPE);
}

Operand classify(LowerCtx *ctx, const AstExpr *x) {
    Operand o{WRAP_POINTER, nullptr, nullptr, nullptr};
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, x));
    if (t && t->kind == TYPE_FALLIBLE) {
        o.type = t;
        o.value = t->fallible.ok;
        o.error = t->fallible.err;
        o.wrap = is_value_optional(ctx, t->fallible.ok) ? WRAP_OPT_FALLIBLE : WRAP_FALLIBLE;
    } else if (is_value_optional(ctx, t)) {
        o.type = t;
        o.value = t->optional.inner;
        o.wrap = WRAP_OPTIONAL;
    }
    return o;
}

u32 load_word(LowerCtx *ctx, u32 base, u32 offset, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(offset), 8), pos);
    return r;
}

// The payload of a pair read as a value of its kind. A narrow integer or bool is read at its
// own width and extended by its sign: a stored optional (a field, a global, an element) holds
// it in that many bytes, and a pair's whole canonical word reads the same.
u32 load_payload(LowerCtx *ctx, u32 pair, u32 kind, SrcPos pos) {
    u32 width = lwr_is_int_rtype(kind) || kind == RT_BOOL ? vesk_rtype_slot_size(kind) : 8;
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    TacIns ins;
    lwr_tac_load_field_for_type(&ins, r, pair, 8, width ? width : 8, kind, pos);
    lwr_emit(ctx, ins, pos);
    return r;
}

u32 compare(LowerCtx *ctx, u32 op, u32 a, i64 k, SrcPos pos) {
    u32 c = lwr_emit_const(ctx, k, RT_I64, pos);
    u32 r = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(op, r, tac_reg(a), tac_reg(c), 0), pos);
    return r;
}

// The register kind a payload word is read into: the float, integer and bool kinds as they
// are, the kind of a value that lives in memory (the word is its address), else i64.
u32 word_kind(LowerCtx *ctx, const TypeRef *t) {
    if (!t) return RT_I64;
    VKind k;
    lwr_vkind_of_type(&k, ctx, t);
    if (lwr_vkind_is_wide(&k)) return k.kind;
    // A payload keeps its own kind: a u64 divides and compares unsigned.
    u32 r = lwr_resolve_rtype(ctx, t);
    return lwr_is_float_rtype(r) || lwr_is_int_rtype(r) || r == RT_BOOL ? r : RT_I64;
}

bool managed_side(LowerCtx *ctx, const TypeRef *t) {
    if (!t) return false;
    VKind k;
    lwr_vkind_of_type(&k, ctx, t);
    return lwr_vkind_managed(ctx, &k);
}

// The error of a failed operand that made its own value is dropped when nothing passes it on.
void drop_error(LowerCtx *ctx, const Operand &o, u32 v, bool owned, SrcPos pos) {
    if (!owned || !managed_side(ctx, o.error)) return;
    if (o.wrap == WRAP_FALLIBLE || o.wrap == WRAP_OPT_FALLIBLE) lwr_emit_drop_fallible(ctx, v, o.type, pos);
}

// The success condition of an operand lowered to v.
u32 success(LowerCtx *ctx, const Operand &o, u32 v, SrcPos pos) {
    switch (o.wrap) {
    case WRAP_OPT_FALLIBLE: return compare(ctx, TAC_CMP_NE, load_word(ctx, v, 0, RT_I64, pos), 2, pos);
    case WRAP_FALLIBLE: return compare(ctx, TAC_CMP_EQ, load_word(ctx, v, 0, RT_I64, pos), 0, pos);
    case WRAP_OPTIONAL: return load_word(ctx, v, 0, RT_I64, pos);
    default: return compare(ctx, TAC_CMP_NE, v, 0, pos);
    }
}

// The value on the success path.
u32 success_value(LowerCtx *ctx, const Operand &o, u32 v, SrcPos pos) {
    switch (o.wrap) {
    case WRAP_OPT_FALLIBLE: return lwr_emit_opt_from_opt_fallible(ctx, v, load_word(ctx, v, 0, RT_I64, pos), pos);
    case WRAP_FALLIBLE:
    case WRAP_OPTIONAL: return load_payload(ctx, v, word_kind(ctx, o.value), pos);
    default: return v;
    }
}

AstStmt *return_stmt(LowerCtx *ctx, AstExpr *value, SrcPos pos) {
    AstStmt *s = vesk_arena_new<AstStmt>(ctx->tac->arena);
    if (!s) return nullptr;
    s->kind = STMT_RETURN;
    s->pos = pos;
    s->return_.value = value;
    return s;
}

AstExpr *null_literal(LowerCtx *ctx, SrcPos pos) {
    AstExpr *e = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!e) return nullptr;
    e->kind = EXPR_NULL;
    e->pos = pos;
    return e;
}

// The error tag of the current function's result: 2 when its value side is a value optional.
u32 fn_error_tag(LowerCtx *ctx) { return lwr_type_error_tag(ctx, ctx->ret_type); }

bool fn_returns(LowerCtx *ctx, u32 kind) {
    const TypeRef *t = lwr_resolve_alias(ctx, ctx->ret_type);
    return t && t->kind == kind;
}

bool fn_returns_optional(LowerCtx *ctx) {
    const TypeRef *t = lwr_resolve_alias(ctx, ctx->ret_type);
    if (is_value_optional(ctx, t)) return true;
    return t && t->kind == TYPE_FALLIBLE && is_value_optional(ctx, t->fallible.ok);
}

}  // namespace

u32 lwr_emit_opt_from_opt_fallible(LowerCtx *ctx, u32 pair, u32 tag, SrcPos pos) {
    u32 present = compare(ctx, TAC_CMP_EQ, tag, 0, pos);
    u32 value = load_word(ctx, pair, 8, RT_I64, pos);
    u32 o = lwr_emit_tag_pair(ctx, 0, value, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(o), tac_reg(present), tac_store_field_x(8, 0)), pos);
    return o;
}

u32 lwr_lower_unwrap(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *x = e->unwrap.operand;
    u32 form = e->unwrap.unwrap_form;
    if (form == UNWRAP_NONE) {
        lwr_error(ctx, pos, "the type of this '!' operand is unknown to the compiler");
        return lwr_lower_expr(ctx, x);
    }
    if (form == UNWRAP_POINTER) {
        u32 p = lwr_lower_expr(ctx, x);
        unwrap_check(ctx, compare(ctx, TAC_CMP_NE, p, 0, pos), "unwrap of null", pos);
        return p;
    }
    Operand o = classify(ctx, x);
    if (o.wrap == WRAP_POINTER) o.wrap = form == UNWRAP_FALLIBLE ? WRAP_FALLIBLE : WRAP_OPTIONAL;
    u32 v = lwr_lower_expr(ctx, x);
    u32 t = load_word(ctx, v, 0, RT_I64, pos);
    if (o.wrap == WRAP_OPT_FALLIBLE) {
        unwrap_check(ctx, compare(ctx, TAC_CMP_NE, t, 2, pos), "unwrap of error", pos);
        return lwr_emit_opt_from_opt_fallible(ctx, v, t, pos);
    }
    if (o.wrap == WRAP_FALLIBLE) unwrap_check(ctx, compare(ctx, TAC_CMP_EQ, t, 0, pos), "unwrap of error", pos);
    else unwrap_check(ctx, t, "unwrap of null", pos);
    return load_payload(ctx, v, word_kind(ctx, e->unwrap.unwrapped_type), pos);
}

bool lwr_is_error_of(const AstExpr *e) {
    const AstExpr *c = e->call.callee;
    return e->kind == EXPR_CALL && e->call.arg_count == 1 && c && c->kind == EXPR_IDENT && c->ident.name_len == 10 &&
           std::memcmp(c->ident.name, "__error_of", 10) == 0;
}

const TypeRef *lwr_error_of_type(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->call.args[0]));
    if (!t || t->kind != TYPE_FALLIBLE) return nullptr;
    TypeRef *o = vesk_arena_new<TypeRef>(ctx->tac->arena);
    if (!o) return nullptr;
    o->kind = TYPE_OPTIONAL;
    o->pos = e->pos;
    o->optional.inner = t->fallible.err;
    return o;
}

u32 lwr_lower_error_of(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *x = e->call.args[0];
    Operand o = classify(ctx, x);
    if (o.wrap != WRAP_FALLIBLE && o.wrap != WRAP_OPT_FALLIBLE) {
        lwr_lower_expr(ctx, x);
        return lwr_emit_tag_pair(ctx, 0, kTacNoReg, pos);
    }
    // The result owns its error: a fresh operand's error moves into it (its success value is
    // dropped), a local's is copied (the local keeps its own).
    u32 p = lwr_lower_expr(ctx, x);
    u32 t = load_word(ctx, p, 0, RT_I64, pos);
    u32 is = compare(ctx, TAC_CMP_EQ, t, lwr_type_error_tag(ctx, o.type), pos);
    if (x->kind != EXPR_IDENT) lwr_emit_drop_fallible_ok(ctx, p, o.type, pos);
    u32 v = load_word(ctx, p, 8, RT_I64, pos);
    u32 r = lwr_emit_tag_pair(ctx, 0, v, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(r), tac_reg(is), tac_store_field_x(8, 0)), pos);
    if (x->kind == EXPR_IDENT && managed_side(ctx, o.error)) {
        VKind ek;
        lwr_vkind_of_type(&ek, ctx, o.error);
        lwr_emit_copy_optional_payload(ctx, r, &ek, pos);
    }
    return r;
}

u32 lwr_lower_or_return(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *x = e->or_return.expr;
    Operand o = classify(ctx, x);
    bool owned = lwr_expr_is_owned_temp(ctx, x);
    u32 v = lwr_lower_expr(ctx, x);
    u32 c = success(ctx, o, v, pos);
    u32 ok = lwr_new_block(ctx), fail = lwr_new_block(ctx);
    lwr_emit_branch(ctx, c, ok, fail, pos);
    ctx->block = fail;
    bool fallible = o.wrap == WRAP_FALLIBLE || o.wrap == WRAP_OPT_FALLIBLE;
    bool done = false;
    if (fallible && !e->or_return.return_val && fn_returns(ctx, TYPE_FALLIBLE)) {
        // The error is passed on: a fresh one as it is, one a place keeps as a copy.
        u32 err = load_word(ctx, v, 8, RT_I64, pos);
        if (!owned && managed_side(ctx, o.error)) {
            VKind ek;
            lwr_vkind_of_type(&ek, ctx, o.error);
            err = lwr_emit_copy_value(ctx, err, &ek, pos);
        }
        u32 r = lwr_emit_tag_pair(ctx, fn_error_tag(ctx), err, pos);
        lwr_emit_return_exit(ctx, -1, true, i32(r), pos);
        done = true;
    }
    if (!done) {
        drop_error(ctx, o, v, owned, pos);
        AstExpr *value = e->or_return.return_val;
        if (!value && !fallible && fn_returns_optional(ctx)) value = null_literal(ctx, pos);
        if (value || ctx->inline_fn >= 0) lwr_lower_stmt(ctx, return_stmt(ctx, value, pos));
        else lwr_emit_return_exit(ctx, -1, false, -1, pos);
    }
    ctx->block = ok;
    return success_value(ctx, o, v, pos);
}

u32 lwr_lower_or_block(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    // Values these forms carry own no memory: a discarded one needs no drop.
    ctx->discarded_or = nullptr;
    const AstExpr *x = e->or_block.expr;
    Operand o = classify(ctx, x);
    u32 kind = o.wrap == WRAP_POINTER ? RT_PTR : o.wrap == WRAP_OPT_FALLIBLE ? RT_I64 : word_kind(ctx, o.value);
    // Both paths give an owned value or both a view: a fresh operand or an owning block copies
    // the side that would only view.
    VKind vk;
    lwr_vkind_none(&vk);
    if (o.wrap == WRAP_OPTIONAL || o.wrap == WRAP_FALLIBLE) lwr_vkind_of_type(&vk, ctx, o.value);
    bool managed = lwr_vkind_managed(ctx, &vk);
    bool owned = lwr_expr_is_owned_temp(ctx, x);
    bool owns = !owned && lwr_or_block_owns(ctx, e);
    u32 v = lwr_lower_expr(ctx, x);
    u32 res = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, res, kind);
    u32 c = success(ctx, o, v, pos);
    u32 ok = lwr_new_block(ctx), other = lwr_new_block(ctx), join = lwr_new_block(ctx);
    lwr_emit_branch(ctx, c, ok, other, pos);

    ctx->block = ok;
    u32 value = success_value(ctx, o, v, pos);
    if (managed && owns) value = lwr_emit_copy_value(ctx, value, &vk, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(res), tac_reg(value), 0), pos);
    lwr_emit_jump(ctx, join, pos);

    ctx->block = other;
    u32 locals = ctx->local_count;
    u32 depth = ctx->cleanup_count, cmp_depth = ctx->cmp_depth;
    if (o.wrap == WRAP_FALLIBLE || o.wrap == WRAP_OPT_FALLIBLE) {
        u32 ek = o.error ? lwr_resolve_rtype(ctx, o.error) : RT_I64;
        u32 slot = lwr_add_local_typed(ctx, "err", 3, ek);
        LocalEntry *l = &ctx->locals[ctx->local_count - 1];
        l->decl_type = const_cast<TypeRef *>(o.error);
        const TypeRef *et = lwr_resolve_alias(ctx, o.error);
        if (et && et->kind == TYPE_NAMED) {
            l->enum_idx = lwr_find_enum(ctx, et->named.name, et->named.name_len);
            l->struct_idx = lwr_find_struct(ctx, et->named.name, et->named.name_len);
            if (l->struct_idx < 0) l->tagged_idx = lwr_find_tagged_type(ctx, et->named.name, et->named.name_len);
        }
        u32 err = load_word(ctx, v, 8, word_kind(ctx, o.error), pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(err), 0), pos);
        // A fresh operand's error belongs to the block, which drops it on every way out.
        if (owned) {
            VKind error_kind;
            lwr_vkind_of_type(&error_kind, ctx, o.error);
            lwr_register_handler_error(ctx, ctx->local_count - 1, &error_kind);
        }
    }
    ctx->cmp_depth = 0;
    u32 alt_temps = ctx->temp_count;
    const AstStmt *alt = e->or_block.block;
    const AstExpr *tail = nullptr;
    if (alt && alt->kind == STMT_EXPR) {
        tail = alt->expr.expr;
    } else if (alt && alt->kind == STMT_BLOCK) {
        const AstStmt *last = nullptr;
        for (const AstStmt *s = alt->block.stmts; s; s = s->next) {
            if (e->or_block.has_tail && !s->next && s->kind == STMT_EXPR) {
                last = s;
                break;
            }
            lwr_lower_stmt(ctx, s);
            if (lwr_block_terminated(ctx)) break;
        }
        if (last && !lwr_block_terminated(ctx)) tail = last->expr.expr;
    } else if (alt) {
        lwr_lower_block_stmts(ctx, alt);
    }
    // An alternative that left (`return`, `break`) ends its block: what follows is unreachable
    // and goes into a block of its own, never after the terminator.
    if (lwr_block_terminated(ctx)) ctx->block = lwr_new_block(ctx);
    u32 alt_value;
    if (o.wrap == WRAP_OPT_FALLIBLE) {
        // The alternative gives the optional the error stood in for: its own pair, which owns
        // its payload as the success path's pair does.
        VKind ok;
        lwr_vkind_of_type(&ok, ctx, o.value);
        bool alt_owned;
        alt_value = tail ? lwr_lower_optional_pair(ctx, tail, &ok, &alt_owned) : lwr_emit_tag_pair(ctx, 0, kTacNoReg, pos);
        VKind p;
        lwr_vkind_payload(&p, &ok);
        if (tail && !alt_owned && lwr_vkind_managed(ctx, &p)) alt_value = lwr_emit_copy_value(ctx, alt_value, &ok, pos);
    } else {
        if (tail) alt_value = lwr_is_float_rtype(kind) || lwr_is_int_rtype(kind) ? lwr_lower_expr_coerced(ctx, tail, kind) : lwr_lower_expr(ctx, tail);
        else alt_value = lwr_emit_const(ctx, 0, RT_I64, pos);
        if (tail && managed && (owned || owns) && !lwr_expr_is_owned_temp(ctx, tail)) alt_value = lwr_emit_copy_value(ctx, alt_value, &vk, pos);
    }
    // What the alternative made runs on its path only and is dropped there, once the value no
    // longer rests on it: a scalar, or an owned value copied out.
    bool apart = managed ? (owned || owns) : (lwr_is_int_rtype(kind) || lwr_is_float_rtype(kind) || kind == RT_BOOL || kind == RT_ENUM);
    if (apart) lwr_temp_flush(ctx, alt_temps, pos);
    ctx->cmp_depth = cmp_depth;
    lwr_end_scope(ctx, depth, pos);
    lwr_end_locals(ctx, locals);
    if (!lwr_block_terminated(ctx)) {
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(res), tac_reg(alt_value), 0), pos);
        lwr_emit_jump(ctx, join, pos);
    }

    ctx->block = join;
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(res), tac_none(), 0), pos);
    return r;
}
