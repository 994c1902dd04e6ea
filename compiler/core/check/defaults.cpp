#include "check/defaults.h"

#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "front/ast_make.h"

namespace {

bool is_number_literal(const AstExpr *e) { return e && (e->kind == EXPR_INT || e->kind == EXPR_FLOAT); }

// A literal as the source writes it: a number (negated once, too), a plain string, a color, a
// bool or null.
bool plain_literal(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL: return true;
    case EXPR_STRING: return e->string_lit.builtin == 0;
    case EXPR_UNARY: return e->unary.op == TOK_MINUS && is_number_literal(e->unary.operand);
    default: return false;
    }
}

RType literal_type(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: return rtype_of(RT_I64);
    case EXPR_FLOAT: return rtype_of(RT_F64);
    case EXPR_COLOR: return rtype_of(RT_COLOR);
    case EXPR_BOOL: return rtype_of(RT_BOOL);
    case EXPR_STRING: {
        RType r = rtype_of(RT_STRING);
        r.literal = 1;
        return r;
    }
    case EXPR_NULL: {
        static const RType kVoid = rtype_of(RT_VOID);
        RType r = rtype_of(RT_PTR);
        r.inner = &kVoid;
        r.null_lit = 1;
        return r;
    }
    default: return literal_type(e->unary.operand);
    }
}

// The literal itself, or a new one for a negated number.
AstExpr *folded_literal(TcContext *ctx, AstExpr *d) {
    if (d->kind != EXPR_UNARY) return d;
    const AstExpr *n = d->unary.operand;
    AstExpr *lit = ast_expr_new(ctx->arena, n->kind, d->pos);
    if (!lit) return nullptr;
    if (n->kind == EXPR_INT) {
        lit->int_lit.value = i64(0 - u64(n->int_lit.value));
    } else {
        lit->float_lit.value = -n->float_lit.value;
    }
    return lit;
}

bool entry_private(const TcContext *ctx, const char *name, u32 len) {
    i32 at = name_index_find(&ctx->struct_names, name, len);
    if (at >= 0) {
        const TcStructEntry &e = ctx->structs[at];
        if (e.is_union) return !static_cast<const AstUnion *>(e.decl)->pub;
        return !e.stub && !static_cast<const AstStruct *>(e.decl)->pub;
    }
    if ((at = name_index_find(&ctx->enum_names, name, len)) >= 0)
        return !ctx->enums[at].stub && !ctx->enums[at].decl->pub;
    if ((at = name_index_find(&ctx->tagged_names, name, len)) >= 0)
        return !ctx->taggeds[at].stub && !ctx->taggeds[at].decl->pub;
    const AstAlias *a = find_alias(ctx, name, len);
    return a && !a->pub && !alias_is_stub(a);
}

}  // namespace

void check_field_default(TcContext *ctx, AstField *f, const RType &t, const char *owner, u32 owner_len) {
    AstExpr *d = f->default_;
    if (!d) return;
    if (!plain_literal(d)) {
        f->default_value = nullptr;
        tc_not_checked(ctx, PENDING_FIELD_DEFAULTS, d->pos, "a field default that is not a literal");
        return;
    }
    RType v = literal_type(d);
    if (t.kind != RT_ERROR && !value_assignable(ctx->module, t, v, d) && !tc_report_const(ctx, d->pos, t, v) &&
        !tc_report_narrowing(ctx, d->pos, "the field's default", t, v, d))
        tc_mismatch(ctx, d->pos, "field default type mismatch", t, v);
    f->default_value = folded_literal(ctx, d);
    if (!f->default_value) tc_error(ctx, d->pos, vesk_arena_oom_message());
}

bool default_param_form(const TcContext *ctx, const AstExpr *x, u32 depth) {
    if (!x || depth > 16 || x->kind > EXPR_ARRAY_LIT) return false;
    switch (x->kind) {
    case EXPR_INT:
    case EXPR_FLOAT:
    case EXPR_STRING:
    case EXPR_COLOR:
    case EXPR_BOOL:
    case EXPR_NULL:
    case EXPR_UNARY:
    case EXPR_FIELD:
    case EXPR_BUILTIN: return true;
    case EXPR_IDENT: return find_const(ctx, x->ident.name, x->ident.name_len) != nullptr;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; x->array_lit.elems && i < x->array_lit.elem_count; i++)
            if (!default_param_form(ctx, x->array_lit.elems[i], depth + 1)) return false;
        return true;
    default: return false;
    }
}

void check_pub_alias_rhs(TcContext *ctx, const AstAlias *alias, const TypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TYPE_PTR: t = t->ptr.inner; continue;
        case TYPE_SLICE: t = t->slice.elem; continue;
        case TYPE_ARRAY: t = t->array.elem; continue;
        case TYPE_OPTIONAL: t = t->optional.inner; continue;
        case TYPE_FALLIBLE:
            check_pub_alias_rhs(ctx, alias, t->fallible.ok);
            t = t->fallible.err;
            continue;
        case TYPE_FNPTR:
            for (u32 i = 0; t->fnptr.params && i < t->fnptr.param_count; i++)
                check_pub_alias_rhs(ctx, alias, t->fnptr.params[i]);
            t = t->fnptr.ret;
            continue;
        case TYPE_NAMED:
            if (entry_private(ctx, t->named.name, t->named.name_len))
                tc_errorf(ctx, alias->pos,
                          "pub type '%.*s' names '%.*s', which is not pub: an importer could not see it; make '%.*s' "
                          "pub or the alias private",
                          int(alias->name_len), alias->name, int(t->named.name_len), t->named.name,
                          int(t->named.name_len), t->named.name);
            return;
        default: return;
        }
    }
}

bool foreign_type_named(const TcContext *ctx, const char *name, u32 len) {
    for (u32 step = 0; step <= kAliasChainLimit; step++) {
        i32 at = name_index_find(&ctx->struct_names, name, len);
        if (at >= 0 && !ctx->structs[at].is_union) return ctx->structs[at].stub;
        if ((at = name_index_find(&ctx->enum_names, name, len)) >= 0) return ctx->enums[at].stub;
        if ((at = name_index_find(&ctx->tagged_names, name, len)) >= 0) return ctx->taggeds[at].stub;
        const AstAlias *a = find_alias(ctx, name, len);
        if (!a) return false;
        if (alias_is_stub(a)) return true;
        const TypeRef *t = a->type;
        if (!t || t->kind != TYPE_NAMED || same_text(t->named.name, t->named.name_len, name, len)) return false;
        name = t->named.name;
        len = t->named.name_len;
    }
    return false;
}
