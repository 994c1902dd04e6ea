// Facts inside compile-time code, walked over the syntax after the module's other facts.
#include "check/facts_comptime.h"

#include <cstring>

#include "check/facts.h"
#include "check/resolve.h"

namespace {

// Nesting the walk follows; code nested deeper gets no facts past it (the walk must not run
// out of stack on a chain the parser accepts).
constexpr u32 kCtWalkDepth = 1024;

const CtScopeEntry *ct_find(const CtScope *scope, const char *name, u32 len) {
    for (u32 i = scope->count; i > 0; i--) {
        const CtScopeEntry &e = scope->entries[i - 1];
        if (e.name_len == len && std::memcmp(e.name, name, len) == 0) return &e;
    }
    return nullptr;
}

bool ct_add(TcContext *ctx, CtScope *scope, const CtScopeEntry &entry) {
    if (scope->count == scope->cap) {
        u32 cap = scope->cap ? scope->cap * 2 : 64;
        CtScopeEntry *grown = vesk_arena_new_array<CtScopeEntry>(ctx->arena, cap);
        if (!grown) return false;
        if (scope->count) std::memcpy(grown, scope->entries, scope->count * sizeof(CtScopeEntry));
        scope->entries = grown;
        scope->cap = cap;
    }
    scope->entries[scope->count++] = entry;
    return true;
}

void ct_ident(TcContext *ctx, CtScope *scope, const AstExpr *e) {
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    if (const CtScopeEntry *entry = ct_find(scope, name, len)) {
        SymFact f{};
        f.kind = entry->kind;
        f.name = name;
        f.name_len = len;
        f.use_pos = e->pos;
        FactText t{ctx, nullptr, 0, 0};
        st_put(&t, entry->name, entry->name_len);
        if (entry->type) {
            st_put(&t, ": ", 2);
            st_type_ref(&t, entry->type);
        }
        f.text = st_text(&t);
        f.mutable_ = entry->kind == FACT_LOCAL;
        sym_deliver(ctx, &f);
        return;
    }
    if (const AstFn *fn = comptime_fn_in(ctx->module, name, len)) {
        sym_comptime_fn(ctx, name, len, e->pos, fn, 0);
        return;
    }
    sym_name_expr(ctx, e);
}

void ct_expr(TcContext *ctx, CtScope *scope, const AstExpr *e, u32 depth);

void ct_exprs(TcContext *ctx, CtScope *scope, AstExpr *const *list, u32 count, u32 depth) {
    for (u32 i = 0; list && i < count; i++) ct_expr(ctx, scope, list[i], depth);
}

void ct_expr(TcContext *ctx, CtScope *scope, const AstExpr *e, u32 depth) {
    if (!e || depth >= kCtWalkDepth) return;
    depth++;
    switch (e->kind) {
    case EXPR_IDENT: ct_ident(ctx, scope, e); return;
    case EXPR_BINARY:
        ct_expr(ctx, scope, e->binary.left, depth);
        ct_expr(ctx, scope, e->binary.right, depth);
        return;
    case EXPR_UNARY: ct_expr(ctx, scope, e->unary.operand, depth); return;
    case EXPR_UNWRAP: ct_expr(ctx, scope, e->unwrap.operand, depth); return;
    case EXPR_CALL: {
        const AstExpr *callee = e->call.callee;
        const AstExpr *m = callee && callee->kind == EXPR_FIELD ? callee->field.object : nullptr;
        const AstImport *imp = m && m->kind == EXPR_IDENT ? find_import_alias(ctx, m->ident.name, m->ident.name_len)
                                                          : nullptr;
        const AstFn *fn = imp ? comptime_fn_in(imp->module, callee->field.name, callee->field.name_len) : nullptr;
        if (fn) {
            sym_module(ctx, m->ident.name, m->ident.name_len, m->pos, imp, 0);
            sym_comptime_fn(ctx, callee->field.name, callee->field.name_len, callee->pos, fn, 0);
        } else {
            ct_expr(ctx, scope, callee, depth);
        }
        ct_exprs(ctx, scope, e->call.args, e->call.arg_count, depth);
        return;
    }
    case EXPR_INDEX:
        ct_expr(ctx, scope, e->index.object, depth);
        ct_expr(ctx, scope, e->index.index, depth);
        return;
    case EXPR_FIELD: {
        const AstExpr *obj = e->field.object;
        if (!obj || obj->kind != EXPR_IDENT) {
            ct_expr(ctx, scope, obj, depth);
            return;
        }
        i32 at;
        if (ct_find(scope, obj->ident.name, obj->ident.name_len)) {
            ct_ident(ctx, scope, obj);
        } else if ((at = find_enum_at(ctx, obj->ident.name, obj->ident.name_len)) >= 0) {
            sym_name_expr(ctx, obj);
            sym_enum_variant(ctx, e->field.name, e->field.name_len, e->pos, u32(at), 0);
        } else {
            sym_name_expr(ctx, e);
        }
        return;
    }
    case EXPR_CAST:
        ct_expr(ctx, scope, e->cast.expr, depth);
        sym_type_name(ctx, e->cast.type);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++)
            ct_expr(ctx, scope, e->struct_lit.fields[i].value, depth);
        return;
    case EXPR_BUILTIN: ct_exprs(ctx, scope, e->builtin.args, e->builtin.arg_count, depth); return;
    case EXPR_INTERP:
        for (u32 i = 1; e->interp.parts && i < e->interp.part_count; i += 2) ct_expr(ctx, scope, e->interp.parts[i], depth);
        return;
    case EXPR_ARRAY_LIT: ct_exprs(ctx, scope, e->array_lit.elems, e->array_lit.elem_count, depth); return;
    default: return;
    }
}

void ct_stmts(TcContext *ctx, CtScope *scope, const AstStmt *s, u32 depth) {
    if (depth >= kCtWalkDepth) return;
    depth++;
    u32 start = scope->count;
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST:
            ct_expr(ctx, scope, s->let.init, depth);
            sym_ct_declare(ctx, scope, FACT_LOCAL, s->let.name, s->let.name_len, s->let.type, s->kind == STMT_VAR);
            break;
        case STMT_EXPR: ct_expr(ctx, scope, s->expr.expr, depth); break;
        case STMT_RETURN: ct_expr(ctx, scope, s->return_.value, depth); break;
        case STMT_IF:
            ct_expr(ctx, scope, s->if_.cond, depth);
            ct_stmts(ctx, scope, s->if_.then, depth);
            ct_stmts(ctx, scope, s->if_.else_, depth);
            break;
        case STMT_WHILE:
            ct_expr(ctx, scope, s->while_.cond, depth);
            ct_stmts(ctx, scope, s->while_.body, depth);
            break;
        case STMT_FOR: {
            ct_expr(ctx, scope, s->for_.iterable, depth);
            u32 before = scope->count;
            sym_ct_declare(ctx, scope, FACT_LOOP_VAR, s->for_.var, s->for_.var_len, nullptr, 0);
            ct_stmts(ctx, scope, s->for_.body, depth);
            scope->count = before;
            break;
        }
        case STMT_BLOCK: ct_stmts(ctx, scope, s->block.stmts, depth); break;
        case STMT_VESK_BLOCK: ct_stmts(ctx, scope, s->vesk_block.stmts, depth); break;
        case STMT_ASSIGN:
            ct_expr(ctx, scope, s->assign.target, depth);
            ct_expr(ctx, scope, s->assign.value, depth);
            break;
        case STMT_EMIT: {
            if (s->emit->kind != EMIT_CONST || !s->emit->decl) break;
            const AstConst *c = static_cast<const AstConst *>(s->emit->decl);
            sym_type_name(ctx, c->type);
            ct_expr(ctx, scope, c->init, depth);
            RType t{};
            if (c->type) t = resolve_type_ref_lenient(ctx, c->type);
            sym_const(ctx, c->name, c->name_len, c->pos, c, c->type ? &t : nullptr, 1);
            break;
        }
        default: break;
        }
    }
    scope->count = start;
}

}  // namespace

AstFn *comptime_fn_in(AstModule *m, const char *name, u32 len) {
    for (AstFn *f = m ? m->functions : nullptr; f; f = f->next)
        if (f->comptime && f->name_len == len && std::memcmp(f->name, name, len) == 0) return f;
    return nullptr;
}

void sym_comptime_fn(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstFn *fn, u8 is_decl) {
    if (!fn || !sym_on(ctx)) return;
    SymFact f{};
    f.kind = FACT_FUNCTION;
    f.name = name;
    f.name_len = len;
    f.use_pos = use_pos;
    f.is_decl = is_decl;
    FactText t{ctx, nullptr, 0, 0};
    st_printf(&t, "@vesk fn %.*s(", int(fn->name_len), fn->name);
    for (u32 i = 0; fn->params && i < fn->param_count; i++) {
        if (i) st_put(&t, ", ", 2);
        st_printf(&t, "%.*s: ", int(fn->params[i].name_len), fn->params[i].name);
        st_type_ref(&t, fn->params[i].type);
    }
    st_put(&t, ")", 1);
    if (fn->ret) {
        st_put(&t, " -> ", 4);
        st_type_ref(&t, fn->ret);
    }
    f.text = st_text(&t);
    f.def_pos = fn->pos;
    sym_deliver(ctx, &f);
}

void sym_ct_declare(TcContext *ctx, CtScope *scope, u32 kind, const char *name, u32 len, const TypeRef *type,
                    u8 mutable_) {
    if (!name || !len) return;
    // A declaration the arena has no room for still gets its fact; its uses then resolve as
    // module names.
    ct_add(ctx, scope, CtScopeEntry{name, len, type, kind});
    sym_type_name(ctx, type);
    if (!sym_on(ctx)) return;
    SymFact f{};
    f.kind = kind;
    f.name = name;
    f.name_len = len;
    f.is_decl = 1;
    f.mutable_ = mutable_;
    FactText t{ctx, nullptr, 0, 0};
    st_put(&t, name, len);
    if (type) {
        st_put(&t, ": ", 2);
        st_type_ref(&t, type);
    }
    f.text = st_text(&t);
    sym_deliver(ctx, &f);
}

void sym_ct_expr(TcContext *ctx, CtScope *scope, const AstExpr *e) { ct_expr(ctx, scope, e, 0); }

void sym_ct_stmts(TcContext *ctx, CtScope *scope, const AstStmt *first) { ct_stmts(ctx, scope, first, 0); }

void sym_ct_module(TcContext *ctx) {
    if (!sym_on(ctx)) return;
    AstModule *m = ctx->module;
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->comptime && !f->extern_stub) sym_comptime_fn(ctx, f->name, f->name_len, SrcPos{}, f, 1);
    CtScope scope{};
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next) {
        scope.count = 0;
        sym_ct_stmts(ctx, &scope, b->body);
    }
    for (const AstComponent *c = m->components; c; c = c->next)
        for (const AstStmt *s = c->stub ? nullptr : c->vesk_blocks; s; s = s->next) {
            scope.count = 0;
            ct_stmts(ctx, &scope, s->vesk_block.stmts, 0);
        }
    for (u32 i = 0; i < ctx->struct_count; i++) {
        const TcStructEntry &e = ctx->structs[i];
        if (e.stub || e.is_union || !e.decl || (e.canon >= 0 && e.canon != i32(i))) continue;
        for (const AstStmt *s = static_cast<const AstStruct *>(e.decl)->vesk_blocks; s; s = s->next) {
            scope.count = 0;
            ct_stmts(ctx, &scope, s->vesk_block.stmts, 0);
        }
    }
}

void sym_style_rules(TcContext *ctx) {
    if (!sym_on(ctx)) return;
    CtScope scope{};
    for (const AstStyleRule *r = ctx->module->style_rules; r; r = r->next) {
        if (!r->name || !r->name_len) continue;
        if (const char *dot = static_cast<const char *>(std::memchr(r->name, '.', r->name_len))) {
            u32 head = u32(dot - r->name);
            if (const AstImport *imp = find_import_alias(ctx, r->name, head)) sym_module(ctx, r->name, head, r->pos, imp, 0);
        }
        i32 at = find_component(ctx, r->name, r->name_len);
        const AstComponent *c = at >= 0 ? ctx->components[at].comp : nullptr;
        if (c) sym_component(ctx, r->name, r->name_len, r->pos, c, 0);
        for (const AstStyleProp *p = r->props; p; p = p->next) {
            if (c && p->name) sym_comp_member(ctx, c, p->name, p->name_len, p->pos, 0);
            scope.count = 0;
            sym_ct_expr(ctx, &scope, p->value);
        }
    }
}
