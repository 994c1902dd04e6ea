// Expression lowering: the entry, its dispatch over the kinds, literals and names.
#include "lower/expr.h"

#include <cstring>

#include "front/walk_stack.h"

#include "lower/builtins.h"
#include "lower/calls.h"
#include "lower/casts.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/dispatch.h"
#include "lower/emit.h"
#include "lower/expr_ops.h"
#include "lower/expr_types.h"
#include "lower/index_proofs.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/optional_ops.h"
#include "lower/optionals.h"
#include "lower/parts.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"
#include "lower/string_build.h"
#include "lower/vec.h"
#include "lower/volatile.h"
#include "lower/struct_lits.h"

static bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

u32 lwr_lower_string_lit(LowerCtx *ctx, const char *text, u32 len, SrcPos pos) {
    u32 s = tac_module_add_string(ctx->tac, text, len);
    u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, p, tac_imm(24), tac_none(), 0), pos);
    u32 d = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_CONST_STR, d, tac_imm(s), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(d), tac_store_field_x(8, 0)), pos);
    u32 n = lwr_emit_const(ctx, len, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(n), tac_store_field_x(8, 8)), pos);
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(z), tac_store_field_x(8, 16)), pos);
    return p;
}

u32 lwr_lower_global_read(LowerCtx *ctx, i32 g, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, ctx->globals[g].rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, r, tac_imm(ctx->globals[g].tac_global), tac_none(), 0), pos);
    // A stored optional keeps a wide payload inline: its pair views it.
    VKind k, payload;
    lwr_vkind_of_type(&k, ctx, ctx->globals[g].type);
    lwr_vkind_payload(&payload, &k);
    if (k.kind == RT_OPTIONAL && k.payload_kind && lwr_vkind_is_wide(&payload)) return lwr_emit_optional_view(ctx, r, &k, pos);
    // Any function of the program may write the global through a pointer.
    return lwr_emit_slot_extend(ctx, r, ctx->globals[g].rtype, pos);
}

static u32 lower_ident(LowerCtx *ctx, const AstExpr *e) {
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    if (const LocalEntry *l = lwr_find_local_entry(ctx, name, len)) {
        if (l->boxed) return lwr_local_opt_pair(ctx, l, e->pos);
        u32 r = lwr_alloc_reg_typed(ctx, l->rtype);
        lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), e->pos);
        return lwr_signed_narrow(l->rtype) && lwr_local_may_alias(ctx, name, len) ? lwr_emit_slot_extend(ctx, r, l->rtype, e->pos) : r;
    }
    u32 member;
    if (lwr_lower_comp_member_read(ctx, e, &member)) return member;
    i32 f = ctx->comp && e->ident.method_ref ? lwr_find_comp_method(ctx, ctx->comp, name, len) : -1;
    if (f < 0) f = lwr_find_fn(ctx, name, len);
    if (f >= 0) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_FN_PTR);
        lwr_emit(ctx, tac_ins(TAC_FN_ADDR, r, tac_imm(f), tac_none(), 0), e->pos);
        return r;
    }
    // Through the module's index of constants: a walk of the list at every use made a module of
    // many constants quadratic.
    const AstConst *c = lwr_find_const(ctx, name, len);
    // One without a value gives way to a later one of the name.
    while (c && !c->init)
        for (c = c->next; c && !same(c->name, c->name_len, name, len);) c = c->next;
    if (c) return lwr_lower_const_use(ctx, e, c);
    i32 g = lwr_find_global(ctx, name, len);
    if (g >= 0) return lwr_lower_global_read(ctx, g, e->pos);
    return lwr_emit_const(ctx, 0, RT_I64, e->pos);
}

// A field or element of a fresh value that owns memory: the value is lowered once, dropped
// with the statement's temporaries, and stands for the object while the access is lowered.
// A member of a fresh component instance that nobody else holds: the instance is released with
// the statement's temporaries once the member is read. A member that may refer into other
// storage (a pointer, a slice, another instance) keeps it, as nothing tells where it points.
static const CompLayout *fresh_instance_read(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *obj = e->kind == EXPR_FIELD ? e->field.object : nullptr;
    if (!obj || obj == ctx->subst_expr || (obj->kind != EXPR_STRUCT_LIT && obj->kind != EXPR_CALL)) return nullptr;
    CompMember m;
    if (!lwr_expr_comp_field(ctx, e, &m)) return nullptr;
    u32 k = m.kind.kind;
    if (k == RT_PTR || k == RT_SLICE || k == RT_FN_PTR || (k == RT_OPTIONAL && !m.kind.payload_kind)) return nullptr;
    return lwr_fresh_instance(ctx, obj);
}

static u32 lower_access(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *obj = e->kind == EXPR_INDEX ? e->index.object : e->field.object;
    const CompLayout *instance = fresh_instance_read(ctx, e);
    bool fresh = obj && obj != ctx->subst_expr && obj->kind != EXPR_STRING && obj->kind != EXPR_FIELD && obj->kind != EXPR_UNARY &&
                 lwr_expr_is_owned_temp(ctx, obj) && !lwr_part_borrowed(ctx, obj);
    VKind k;
    lwr_vkind_none(&k);
    if (fresh) lwr_vkind_of_type(&k, ctx, lwr_expr_type_ref(ctx, obj));
    if (!instance && (!fresh || !lwr_vkind_managed(ctx, &k))) return e->kind == EXPR_INDEX ? lwr_lower_index(ctx, e) : lwr_lower_field(ctx, e);
    u32 r = lwr_lower_expr(ctx, obj);
    if (instance) lwr_temp_push_instance(ctx, r, instance);
    else lwr_temp_push(ctx, r, &k);
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    ctx->subst_expr = obj;
    ctx->subst_reg = r;
    u32 out = e->kind == EXPR_INDEX ? lwr_lower_index(ctx, e) : lwr_lower_field(ctx, e);
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
    return out;
}

// Counts the nesting of the expression being lowered; a deeper one is refused once.
namespace {
struct ExprDepth {
    LowerCtx *ctx;
    bool ok;
    explicit ExprDepth(LowerCtx *c) : ctx(c), ok(++c->expr_depth <= kLwrExprDepthMax) {}
    ~ExprDepth() { ctx->expr_depth--; }
};
}  // namespace

static u32 dispatch(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    switch (e->kind) {
    case EXPR_INT: return lwr_emit_const(ctx, e->int_lit.value, e->int_lit.above_i64 ? RT_U64 : RT_I64, pos);
    case EXPR_FLOAT: {
        i64 bits;
        std::memcpy(&bits, &e->float_lit.value, 8);
        return lwr_emit_const(ctx, bits, RT_F64, pos);
    }
    case EXPR_COLOR: return lwr_emit_const(ctx, e->color_lit.value, RT_COLOR, pos);
    case EXPR_BOOL: return lwr_emit_const(ctx, e->bool_lit.value, RT_BOOL, pos);
    case EXPR_NULL: return lwr_emit_const(ctx, 0, RT_PTR, pos);
    case EXPR_ERROR: return lwr_emit_const(ctx, 0, RT_I64, pos);
    case EXPR_STRING:
        return lwr_lower_string_lit(ctx, e->string_lit.text, e->string_lit.text_len, pos);
    case EXPR_IDENT: return lower_ident(ctx, e);
    case EXPR_BINARY: return lwr_lower_binary(ctx, e);
    case EXPR_UNARY: return lwr_lower_unary(ctx, e);
    case EXPR_INDEX:
    case EXPR_FIELD: {
        u32 part;
        if (lwr_lower_part_read(ctx, e, &part)) return part;
        return lower_access(ctx, e);
    }
    case EXPR_TYPE_EXPR:
    case EXPR_ASYNC_CALL: return lwr_alloc_reg_typed(ctx, RT_I64);
    case EXPR_CALL: return lwr_is_error_of(e) ? lwr_lower_error_of(ctx, e) : lwr_lower_call(ctx, e);
    case EXPR_CAST: return lwr_lower_cast(ctx, e);
    case EXPR_IS: return lwr_lower_is(ctx, e);
    case EXPR_STRUCT_LIT: {
        u32 r;
        if (lwr_lower_comp_lit(ctx, e, &r)) return r;
        if (lwr_find_struct(ctx, e->struct_lit.type, e->struct_lit.type_len) < 0 && lwr_lower_tagged_lit(ctx, e, &r)) return r;
        return lwr_lower_struct_lit(ctx, e);
    }
    case EXPR_UNWRAP: return lwr_lower_unwrap(ctx, e);
    case EXPR_PIPE: return lwr_lower_pipe(ctx, e);
    case EXPR_OR_RETURN: return lwr_lower_or_return(ctx, e);
    case EXPR_OR_BLOCK: return lwr_lower_or_block(ctx, e);
    case EXPR_BUILTIN: return lwr_lower_builtin(ctx, e);
    case EXPR_INTERP: return lower_string_build(ctx, e);
    case EXPR_ARRAY_LIT: return lwr_lower_untyped_array_lit(ctx, e);
    case EXPR_DISPATCH: return lwr_lower_dispatch_expr(ctx, e);
    case EXPR_IF_EXPR: return lwr_lower_if_expr(ctx, e);
    default: return lwr_emit_const(ctx, 0, RT_I64, pos);
    }
}

// Links of a left-leaning operator chain (`a + b + c ...`) below which the chain is lowered
// link by link instead of by recursion.
constexpr u32 kChainLinksMin = 64;

static bool long_chain(LowerCtx *ctx, const AstExpr *e) {
    u32 n = 0;
    for (const AstExpr *x = e; x && x->kind == EXPR_BINARY && x != ctx->subst_expr; x = x->binary.left)
        if (++n > kChainLinksMin) return true;
    return false;
}

// The chain from its innermost link outwards: each link finds its left side already lowered
// (the substitution), so the machine stack holds one link at a time however long the chain.
static u32 lower_chain(LowerCtx *ctx, const AstExpr *e) {
    WalkStack<const AstExpr *> links;
    const AstExpr *leaf = e;
    for (; leaf->kind == EXPR_BINARY && leaf != ctx->subst_expr; leaf = leaf->binary.left) links.push(leaf);
    if (links.failed) {
        lwr_error(ctx, e->pos, "out of memory while lowering: an operator chain is too long");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    u32 r = lwr_lower_expr(ctx, leaf);
    for (u32 k = links.count; k-- > 0;) {
        ctx->subst_expr = links.items[k]->binary.left;
        ctx->subst_reg = r;
        r = lwr_lower_expr(ctx, links.items[k]);
    }
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
    return r;
}

u32 lwr_lower_expr(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return kTacNoReg;
    if (e == ctx->subst_expr) return ctx->subst_reg;
    // String chains are flattened into one build without recursion; vector chains are lowered
    // by the vector code.
    u32 lane;
    if (e->kind == EXPR_BINARY && long_chain(ctx, e) && !lwr_expr_is_string(ctx, e) && !lwr_expr_vec_lane(ctx, e, &lane))
        return lower_chain(ctx, e);
    ExprDepth depth(ctx);
    if (!depth.ok) {
        lwr_report_once(ctx, ctx->ast_fn ? static_cast<const void *>(ctx->ast_fn) : e, e->pos,
                        "an expression nests too deeply to be lowered (more than 1000 levels)");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    if ((e->kind == EXPR_STRUCT_LIT || e->kind == EXPR_ARRAY_LIT) && !ctx->in_literal) {
        ctx->in_literal = 1;
        ctx->literal_depth++;
        u32 r = dispatch(ctx, e);
        ctx->literal_depth--;
        ctx->in_literal = 0;
        return r;
    }
    if ((e->kind == EXPR_UNARY && e->unary.vol_kind) || (e->kind == EXPR_INDEX && e->index.vol_kind) ||
        (e->kind == EXPR_FIELD && e->field.vol_kind))
        return lwr_volatile_read(ctx, e);
    u32 vec;
    if (lwr_vec_lower_expr(ctx, e, &vec)) return vec;
    return dispatch(ctx, e);
}
