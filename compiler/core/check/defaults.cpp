#include "check/defaults.h"

#include "check/expr.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "front/ast_make.h"
#include "front/fold.h"

namespace {

// The literal kinds a default folds to unchanged.
bool literal_kind(u32 kind) {
    return kind == EXPR_INT || kind == EXPR_FLOAT || kind == EXPR_STRING || kind == EXPR_COLOR || kind == EXPR_BOOL ||
           kind == EXPR_NULL;
}

AstExpr *int_lit(TcContext *ctx, SrcPos pos, i64 v) {
    AstExpr *e = ast_expr_new(ctx->arena, EXPR_INT, pos);
    if (e) e->int_lit.value = v;
    return e;
}

AstExpr *float_lit(TcContext *ctx, SrcPos pos, f64 v) {
    AstExpr *e = ast_expr_new(ctx->arena, EXPR_FLOAT, pos);
    if (e) e->float_lit.value = v;
    return e;
}

AstExpr *fold_binary(TcContext *ctx, const AstExpr *x, AstExpr *l, AstExpr *r) {
    if (!l || !r || l->kind != EXPR_INT || r->kind != EXPR_INT) return nullptr;
    u64 a = u64(l->int_lit.value), b = u64(r->int_lit.value);
    i64 sb = r->int_lit.value;
    u64 v;
    switch (x->binary.op) {
    case TOK_PLUS: v = a + b; break;
    case TOK_MINUS: v = a - b; break;
    case TOK_STAR: v = a * b; break;
    case TOK_SLASH:
        if (!sb) return nullptr;
        v = sb == -1 ? 0 - a : u64(i64(a) / sb);
        break;
    case TOK_PERCENT:
        if (!sb) return nullptr;
        v = sb == -1 ? 0 : u64(i64(a) % sb);
        break;
    case TOK_AMP: v = a & b; break;
    case TOK_PIPE: v = a | b; break;
    case TOK_CARET: v = a ^ b; break;
    case TOK_LTLT:
        if (b > 63) return nullptr;
        v = a << b;
        break;
    case TOK_GTGT:
        if (b > 63) return nullptr;
        v = u64(i64(a) >> b);
        break;
    default: return nullptr;
    }
    return int_lit(ctx, x->pos, i64(v));
}

AstExpr *fold_unary(TcContext *ctx, const AstExpr *x, AstExpr *v) {
    if (!v) return nullptr;
    u32 op = x->unary.op;
    if (op == TOK_BANG && v->kind == EXPR_BOOL) {
        AstExpr *b = ast_expr_new(ctx->arena, EXPR_BOOL, x->pos);
        if (b) b->bool_lit.value = !v->bool_lit.value;
        return b;
    }
    if (op == TOK_TILDE && v->kind == EXPR_INT) return int_lit(ctx, x->pos, i64(~u64(v->int_lit.value)));
    if (op == TOK_MINUS && v->kind == EXPR_INT) return int_lit(ctx, x->pos, i64(0 - u64(v->int_lit.value)));
    if (op == TOK_MINUS && v->kind == EXPR_FLOAT) return float_lit(ctx, x->pos, -v->float_lit.value);
    return nullptr;
}

// An integer narrowed to a primitive's width: sign-extended for the signed kinds.
i64 narrow(i64 v, u32 prim) {
    switch (prim) {
    case TOK_KW_I8: return i8(v);
    case TOK_KW_I16: return i16(v);
    case TOK_KW_I32: return i32(v);
    case TOK_KW_U8: return i64(u8(v));
    case TOK_KW_U16: return i64(u16(v));
    case TOK_KW_U32: return i64(u32(v));
    default: return v;
    }
}

bool int_prim(u32 prim) { return prim >= TOK_KW_I8 && prim <= TOK_KW_U64; }

bool const_is_u64(const AstConst *c) {
    return c && c->type && c->type->kind == TYPE_PRIM && c->type->prim.prim == TOK_KW_U64;
}

AstExpr *fold_cast(TcContext *ctx, const AstExpr *x, AstExpr *v) {
    if (!v) return nullptr;
    const TypeRef *t = x->cast.type;
    if (!t || t->kind != TYPE_PRIM) return v;
    u32 prim = t->prim.prim;
    if (v->kind == EXPR_INT) {
        if (prim == TOK_KW_F32 || prim == TOK_KW_F64) {
            f64 f = fold_is_u64(ctx, x->cast.expr) ? f64(u64(v->int_lit.value)) : f64(v->int_lit.value);
            return float_lit(ctx, x->pos, prim == TOK_KW_F32 ? f64(f32(f)) : f);
        }
        return int_prim(prim) ? int_lit(ctx, x->pos, narrow(v->int_lit.value, prim)) : v;
    }
    if (v->kind != EXPR_FLOAT) return v;
    f64 f = v->float_lit.value;
    if (prim == TOK_KW_F32) return float_lit(ctx, x->pos, f64(f32(f)));
    if (prim == TOK_KW_F64) return v;
    if (!int_prim(prim)) return v;
    const f64 two63 = 9223372036854775808.0;
    if (f != f || f >= 2 * two63 || f <= -two63) return nullptr;
    if (f >= two63) return prim == TOK_KW_U64 ? int_lit(ctx, x->pos, i64(u64(f))) : nullptr;
    return int_lit(ctx, x->pos, narrow(i64(f), prim));
}

// An integer the fold computed in 64 bits, given the value the program computes: operands of a
// narrower or unsigned type (a cast, a typed constant, a literal from 2^63 up) wrap in their
// own type, which the constant folder follows.
AstExpr *typed_value(TcContext *ctx, AstExpr *x, AstExpr *folded) {
    i64 v;
    if (folded && folded->kind == EXPR_INT && vesk_const_int_value(ctx->module, x, &v) && v != folded->int_lit.value)
        return int_lit(ctx, x->pos, v);
    return folded;
}

// A.V or A.B.V: an enum's variant, or an imported module's constant.
bool field_text(const AstExpr *x, char *buf, u32 cap, u32 *len, u32 *head) {
    const AstExpr *obj = x->field.object;
    if (!obj) return false;
    u32 n = 0;
    auto put = [&](const char *t, u32 l) {
        if (n + l >= cap) return false;
        __builtin_memcpy(buf + n, t, l);
        n += l;
        return true;
    };
    if (obj->kind == EXPR_IDENT) {
        if (!put(obj->ident.name, obj->ident.name_len)) return false;
    } else if (obj->kind == EXPR_FIELD && obj->field.object && obj->field.object->kind == EXPR_IDENT) {
        const AstExpr *a = obj->field.object;
        if (!put(a->ident.name, a->ident.name_len) || !put(".", 1) || !put(obj->field.name, obj->field.name_len)) return false;
    } else {
        return false;
    }
    *head = n;
    if (!put(".", 1) || !put(x->field.name, x->field.name_len)) return false;
    *len = n;
    return true;
}

bool entry_private(const TcContext *ctx, const char *name, u32 len) {
    TypeNameHit hit = type_name_index_find(&ctx->type_names, name, len, kTypeNameAnyKind);
    i32 at = type_name_at(hit, TN_STRUCT);
    if (at >= 0) {
        const TcStructEntry &e = ctx->structs[at];
        if (e.is_union) return !static_cast<const AstUnion *>(e.decl)->pub;
        return !e.stub && !static_cast<const AstStruct *>(e.decl)->pub;
    }
    if ((at = type_name_at(hit, TN_ENUM)) >= 0) return !ctx->enums[at].stub && !ctx->enums[at].decl->pub;
    if ((at = type_name_at(hit, TN_TAGGED)) >= 0) return !ctx->taggeds[at].stub && !ctx->taggeds[at].decl->pub;
    if ((at = type_name_at(hit, TN_ALIAS)) < 0) return false;
    const AstAlias *a = ctx->aliases[at];
    return !a->pub && !alias_is_stub(a);
}

}  // namespace

void check_field_default(TcContext *ctx, AstField *f, const RType &t, const char *owner, u32 owner_len) {
    AstExpr *d = f->default_;
    if (!d) return;
    RType v = check_expr(ctx, d);
    if (v.kind != RT_ERROR && t.kind != RT_ERROR) {
        const AstExpr *lit = d;
        while (lit && lit->kind == EXPR_UNARY && lit->unary.op == TOK_MINUS) lit = lit->unary.operand;
        const RType *place = &t;
        if (place->kind == RT_FALLIBLE && place->inner) place = place->inner;
        if (place->kind == RT_OPTIONAL && place->inner) place = place->inner;
        bool float_ok = v.kind == RT_F64 && lit && lit->kind == EXPR_FLOAT && rtype_kind_is_float(place->kind);
        // An integer constant must fit its field: value_assignable holds it to the field's width.
        if (!float_ok && !value_assignable(ctx->module, t, v, d) && !tc_report_const(ctx, d->pos, t, v) &&
            !tc_report_narrowing(ctx, d->pos, "the field's default", t, v, d))
            tc_mismatch(ctx, d->pos, "field default type mismatch", t, v);
    }
    AstExpr *folded = fold_field_default(ctx, d, 0);
    f->default_value = nullptr;
    int on = int(owner_len), fn = int(f->name_len);
    if (!folded) {
        tc_errorf(ctx, d->pos,
                  "the default of %.*s.%.*s is not a constant: a field default is a literal (a number, string, bool, "
                  "color, null, [] for a slice, or an array literal of these), an enum variant, a const, or integer "
                  "arithmetic on them",
                  on, owner, fn, f->name);
        return;
    }
    if (folded->kind == EXPR_ARRAY_LIT && !(folded->array_lit.elems && folded->array_lit.elem_count) && t.kind != RT_SLICE &&
        t.kind != RT_ERROR) {
        tc_errorf(ctx, d->pos,
                  "the default of %.*s.%.*s: '[]' is the default of a slice; a fixed array left out of a literal needs "
                  "'..' to be zero",
                  on, owner, fn, f->name);
        return;
    }
    f->default_value = folded;
}

AstExpr *fold_field_default(TcContext *ctx, AstExpr *x, u32 depth) {
    // Constants are followed in a loop; the depth counts every step, and nested operands.
    for (; x; depth++) {
        if (depth > 16) return nullptr;
        if (literal_kind(x->kind)) return x;
        switch (x->kind) {
        case EXPR_IDENT: {
            AstConst *c = find_const(ctx, x->ident.name, x->ident.name_len);
            if (!c) return nullptr;
            x = c->init;
            continue;
        }
        case EXPR_BINARY:
            return typed_value(ctx, x, fold_binary(ctx, x, fold_field_default(ctx, x->binary.left, depth + 1),
                                                   fold_field_default(ctx, x->binary.right, depth + 1)));
        case EXPR_UNARY: return typed_value(ctx, x, fold_unary(ctx, x, fold_field_default(ctx, x->unary.operand, depth + 1)));
        case EXPR_CAST: return typed_value(ctx, x, fold_cast(ctx, x, fold_field_default(ctx, x->cast.expr, depth + 1)));
        case EXPR_FIELD: {
            char text[256];
            u32 len, head;
            if (!field_text(x, text, sizeof text, &len, &head)) return nullptr;
            i32 e = find_enum_at(ctx, text, head);
            if (e >= 0) {
                const TcEnumEntry &en = ctx->enums[e];
                for (u32 i = 0; en.variants && i < en.variant_count; i++)
                    if (same_text(en.variants[i].name, en.variants[i].name_len, x->field.name, x->field.name_len))
                        return int_lit(ctx, x->pos, en.variants[i].value);
                return nullptr;
            }
            AstConst *c = find_const(ctx, text, len);
            if (!c) return nullptr;
            x = c->init;
            continue;
        }
        case EXPR_ARRAY_LIT: {
            u32 n = x->array_lit.elems ? x->array_lit.elem_count : 0;
            if (!n) return x;
            AstExpr **elems = vesk_arena_new_array<AstExpr *>(ctx->arena, n);
            AstExpr *lit = elems ? ast_expr_new(ctx->arena, EXPR_ARRAY_LIT, x->pos) : nullptr;
            if (!lit) return nullptr;
            for (u32 i = 0; i < n; i++)
                if (!(elems[i] = fold_field_default(ctx, x->array_lit.elems[i], depth + 1))) return nullptr;
            lit->array_lit.elems = elems;
            lit->array_lit.elem_count = n;
            return lit;
        }
        default: return nullptr;
        }
    }
    return nullptr;
}

bool fold_is_u64(TcContext *ctx, const AstExpr *x) {
    if (!x) return false;
    if (x->kind == EXPR_IDENT) return const_is_u64(find_const(ctx, x->ident.name, x->ident.name_len));
    return x->kind == EXPR_CAST && x->cast.type && x->cast.type->kind == TYPE_PRIM && x->cast.type->prim.prim == TOK_KW_U64;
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
        TypeNameHit hit = type_name_index_find(&ctx->type_names, name, len, kTypeNameAnyKind);
        i32 at = type_name_at(hit, TN_STRUCT);
        if (at >= 0 && !ctx->structs[at].is_union) return ctx->structs[at].stub;
        if ((at = type_name_at(hit, TN_ENUM)) >= 0) return ctx->enums[at].stub;
        if ((at = type_name_at(hit, TN_TAGGED)) >= 0) return ctx->taggeds[at].stub;
        if ((at = type_name_at(hit, TN_ALIAS)) < 0) return false;
        const AstAlias *a = ctx->aliases[at];
        if (alias_is_stub(a)) return true;
        const TypeRef *t = a->type;
        if (!t || t->kind != TYPE_NAMED || same_text(t->named.name, t->named.name_len, name, len)) return false;
        name = t->named.name;
        len = t->named.name_len;
    }
    return false;
}
