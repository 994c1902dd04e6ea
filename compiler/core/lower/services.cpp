// What expression lowering asks of the function being lowered.
#include "lower/services.h"

#include <cstdio>

#include "front/src_paths.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/kinds.h"
#include "lower/lookup.h"

// Answers questions about the function being lowered, turns its parameters into locals and sends
// lowering errors to the diagnostic callback. The profile and bounds queries read only the context
// and treat a missing module as T1, so checks stay on. Errors pass two filters: a per-node list
// that silences repeats for one expression, then a comparison with the last error delivered.
// Lowering continues after an error, so failures show up in the context's error count and not as
// an abort.
u32 lwr_profile(LowerCtx *ctx) {
    if (ctx->comptime) return 1;
    return ctx->ast ? ctx->ast->profile : PROFILE_T1;
}

bool lwr_bounds_checked(LowerCtx *ctx) { return ctx->comptime || ctx->t0_bounds || !ctx->ast || ctx->ast->profile != PROFILE_T0; }

void lwr_add_param_local(LowerCtx *ctx, const AstParam *p, u32 reg) {
    u32 rtype = lwr_resolve_rtype(ctx, p->type);
    lwr_add_local_typed(ctx, p->name, p->name_len, rtype);
    // The name is compared by pointer, which shows that the newest entry is the one just added. If
    // nothing was appended, the writes below would change another local's entry.
    if (ctx->local_count == 0 || ctx->locals[ctx->local_count - 1].name != p->name) return;
    LocalEntry *e = &ctx->locals[ctx->local_count - 1];
    e->is_param = 1;
    e->decl_type = p->type;
    e->comp_idx = lwr_type_comp_idx(ctx, p->type);
    const TypeRef *t = lwr_resolve_alias(ctx, p->type);
    if (t && t->kind == TYPE_NAMED) {
        e->struct_idx = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        // A tagged type is looked up only when no struct has the name; the enum lookup runs either
        // way.
        if (e->struct_idx < 0) e->tagged_idx = lwr_find_tagged_type(ctx, t->named.name, t->named.name_len);
        e->enum_idx = lwr_find_enum(ctx, t->named.name, t->named.name_len);
    } else if (t && t->kind == TYPE_PTR && t->ptr.inner) {
        e->elem_rtype = lwr_resolve_rtype(ctx, t->ptr.inner);
        const TypeRef *in = lwr_resolve_alias(ctx, t->ptr.inner);
        // For a pointer, struct_idx describes the pointee, not the local itself.
        if (in && in->kind == TYPE_NAMED) e->struct_idx = lwr_find_struct(ctx, in->named.name, in->named.name_len);
    } else if (t && t->kind == TYPE_SLICE) {
        e->is_slice = 1;
        e->elem_type = t->slice.elem;
        e->elem_rtype = lwr_resolve_rtype(ctx, t->slice.elem);
        const TypeRef *el = lwr_resolve_alias(ctx, t->slice.elem);
        if (el && el->kind == TYPE_NAMED) e->elem_struct_idx = lwr_find_struct(ctx, el->named.name, el->named.name_len);
    } else if (t && t->kind == TYPE_ARRAY) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t);
        e->array_count = k.elem_count;
        e->array_elem_rtype = k.elem_kind;
        e->elem_type = t->array.elem;
        e->elem_struct_idx = k.struct_idx;
    } else if (t && t->kind == TYPE_OPTIONAL) {
        const TypeRef *in = t->optional.inner;
        e->payload_type = t->optional.inner;
        if (in && (in->kind == TYPE_PTR || in->kind == TYPE_COMPONENT_TYPE)) e->optional_of_pointer = 1;
        else e->is_optional = 1;
    } else if (t && t->kind == TYPE_FALLIBLE) {
        e->is_fallible = 1;
        // Holds the whole fallible type, while the optional case above stores only the inner type.
        e->payload_type = const_cast<TypeRef *>(t);
    }
    // No cleanup entry is pushed with this flag, and the drop registration in scopes.cpp skips
    // parameters.
    if (rtype == RT_STRING) e->owns = 1;
    if (reg != kTacNoReg) tac_fn_set_reg_type(ctx->fn, reg, rtype);
}

bool lwr_expr_has_call(const AstExpr *e) {
    // An explicit stack: binary chains nest as deep as the parser allows.
    const AstExpr *stack[64];
    // n counts nodes still waiting, not depth. An array literal of 65 non-null elements at the
    // root fills all 64 slots, fails on the last and yields true, even if each is an integer.
    u32 n = 0;
    stack[n++] = e;
    while (n) {
        const AstExpr *x = stack[--n];
        if (!x) continue;
        auto push = [&](const AstExpr *c) {
            // A missing child counts as success, so it does not turn the answer into true.
            if (!c) return true;
            if (n == 64) return false;  // too deep to walk here: count it as a call (the safe answer)
            stack[n++] = c;
            return true;
        };
        bool ok = true;
        switch (x->kind) {
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_COLOR:
        case EXPR_BOOL:
        case EXPR_NULL:
        case EXPR_IDENT: break;
        case EXPR_BINARY: ok = push(x->binary.left) && push(x->binary.right); break;
        case EXPR_UNARY: ok = push(x->unary.operand); break;
        case EXPR_CAST: ok = push(x->cast.expr); break;
        case EXPR_FIELD: ok = push(x->field.object); break;
        case EXPR_INDEX: ok = push(x->index.object) && push(x->index.index); break;
        case EXPR_BUILTIN:
            for (u32 i = 0; ok && x->builtin.args && i < x->builtin.arg_count; i++) ok = push(x->builtin.args[i]);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = 0; ok && x->array_lit.elems && i < x->array_lit.elem_count; i++) ok = push(x->array_lit.elems[i]);
            break;
        default: return true;
        }
        if (!ok) return true;
    }
    return false;
}

static bool reported_once(LowerCtx *ctx, const void *node) {
    for (u32 i = 0; i < ctx->reported_count; i++)
        if (ctx->reported[i] == node) return true;
    if (ctx->reported_count == ctx->reported_cap) {
        u32 cap = ctx->reported_cap ? ctx->reported_cap * 2 : 8;
        auto *grown = static_cast<const AstExpr **>(vesk_arena_realloc(ctx->tac->arena, ctx->reported, u64(ctx->reported_cap) * sizeof(void *),
                                                                      u64(cap) * sizeof(void *), alignof(void *)));
        // Without room the node goes unrecorded, so its error is still reported and may repeat.
        if (!grown) return false;
        ctx->reported = grown;
        ctx->reported_cap = cap;
    }
    ctx->reported[ctx->reported_count++] = static_cast<const AstExpr *>(node);
    return false;
}

bool lwr_report_once(LowerCtx *ctx, const void *node, SrcPos pos, const char *message) {
    // Repeats stop here, before lwr_error, so they do not raise error_count either.
    if (reported_once(ctx, node)) return false;
    lwr_error(ctx, pos, message);
    return true;
}

void lwr_error(LowerCtx *ctx, SrcPos pos, const char *message) {
    // Counted before any filtering, so errors without a callback and suppressed duplicates still
    // count.
    ctx->error_count++;
    if (!ctx->diag) return;
    // Hashing the text rather than the pointer matches equal messages built in different buffers,
    // as lwr_internal_error does.
    u64 hash = 0xcbf29ce484222325ull;
    for (const char *c = message; *c; c++) hash = (hash ^ u8(*c)) * 0x100000001b3ull;
    const SrcPos &last = ctx->last_error_pos;
    // Only the last delivered error is compared: A, A, B, A comes out as A, B, A.
    if (ctx->error_count > 1 && hash == ctx->last_error_hash && last.path_id == pos.path_id && last.line == pos.line &&
        last.col == pos.col)
        return;
    ctx->last_error_pos = pos;
    ctx->last_error_hash = hash;
    // The message pointer is passed on uncopied and may point into a caller's stack buffer, so it
    // must not be kept after the callback returns.
    Diag d{DIAG_ERROR, pos, message, nullptr, vesk_src_path(ctx->tac->paths, pos.path_id)};
    ctx->diag(&d, ctx->diag_user);
}

u32 lwr_internal_error(LowerCtx *ctx, const AstExpr *e, const char *what) {
    char msg[200];
    std::snprintf(msg, sizeof msg, "internal error: %s reached lowering", what);
    lwr_report_once(ctx, e, e->pos, msg);
    // Emitted even when the report was suppressed, so the caller gets a register each time.
    return lwr_emit_const(ctx, 0, RT_I64, e->pos);
}

