// Grammar that is not written yet: each entry stops the parse with a blocking error naming
// what is missing, so that everything else builds and runs. Each entry leaves this file when
// its grammar lands.
#include "parser.h"

static void pending(Parser *p, const char *message) { error(p, message); }

AstExpr *parse_expr(Parser *p, u32) {
    pending(p, "not yet supported: expressions");
    AstExpr *e = parse_new<AstExpr>(p);
    if (e) {
        e->kind = EXPR_ERROR;
        e->pos = p->tok.pos;
    }
    return e;
}

TypeRef *parse_type(Parser *p) {
    pending(p, "not yet supported: types");
    TypeRef *t = parse_new<TypeRef>(p);
    if (t) {
        t->kind = TYPE_PRIM;
        t->pos = p->tok.pos;
        t->prim.prim = TOK_ERROR;
    }
    return t;
}

AstStmt *parse_stmt(Parser *p) {
    if (!p->stop) pending(p, "not yet supported: statements");
    AstStmt *s = parse_new<AstStmt>(p);
    if (s) s->pos = p->tok.pos;
    return s;
}

AstFn *parse_fn_decl(Parser *p, bool pub, bool extern_) {
    AstFn *f = parse_new<AstFn>(p);
    if (f) {
        f->pos = p->tok.pos;
        f->pub = pub;
        f->extern_ = extern_;
    }
    pending(p, "not yet supported: function declarations");
    return f;
}

template <typename T>
static T *pending_decl(Parser *p, bool pub, const char *message) {
    T *d = parse_new<T>(p);
    if (d) {
        d->pos = p->tok.pos;
        d->pub = pub;
    }
    pending(p, message);
    return d;
}

AstStruct *parse_struct_decl(Parser *p, bool pub, AstAttrUse *, u32, AstSwizzle *, u32) {
    return pending_decl<AstStruct>(p, pub, "not yet supported: struct declarations");
}
AstEnum *parse_enum_decl(Parser *p, bool pub) {
    return pending_decl<AstEnum>(p, pub, "not yet supported: enum declarations");
}
AstTagged *parse_tagged_decl(Parser *p, bool pub) {
    return pending_decl<AstTagged>(p, pub, "not yet supported: tagged union declarations");
}
AstUnion *parse_union_decl(Parser *p, bool pub) {
    return pending_decl<AstUnion>(p, pub, "not yet supported: union declarations");
}
AstAlias *parse_alias_decl(Parser *p, bool pub) {
    return pending_decl<AstAlias>(p, pub, "not yet supported: type aliases");
}
AstAttrDecl *parse_attr_decl(Parser *p, bool pub) {
    return pending_decl<AstAttrDecl>(p, pub, "not yet supported: attribute declarations");
}
AstConst *parse_const_decl(Parser *p, bool pub, bool) {
    return pending_decl<AstConst>(p, pub, "not yet supported: const declarations");
}
AstConst *parse_global_decl(Parser *p, bool pub, bool) {
    return pending_decl<AstConst>(p, pub, "not yet supported: module variables");
}
AstConst *parse_vesk_const(Parser *p, SrcPos, bool pub, AstFn **out_fn) {
    *out_fn = nullptr;
    return pending_decl<AstConst>(p, pub, "not yet supported: @vesk const");
}

bool parse_block_decl(Parser *p, DeclSink *) {
    switch (p->tok.type) {
    case TOK_KW_FN: case TOK_KW_LET: case TOK_KW_VAR: case TOK_KW_CONST: case TOK_KW_STRUCT:
    case TOK_KW_ENUM: case TOK_KW_TAGGED: case TOK_KW_UNION: case TOK_KW_COMPONENT:
    case TOK_KW_THREAD: case TOK_KW_TYPE: case TOK_KW_ATTR:
        pending(p, "not yet supported: declaration blocks");
        return true;
    default:
        return false;
    }
}

bool module_declares_type(const AstModule *m, const char *name, u32 len) {
    auto same = [&](const char *n, u32 n_len) {
        return n && n_len == len && __builtin_memcmp(n, name, len) == 0;
    };
    for (const AstStruct *s = m->structs; s; s = s->next) if (same(s->name, s->name_len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next) if (same(e->name, e->name_len)) return true;
    for (const AstTagged *t = m->taggeds; t; t = t->next) if (same(t->name, t->name_len)) return true;
    for (const AstUnion *u = m->unions; u; u = u->next) if (same(u->name, u->name_len)) return true;
    for (const AstAlias *a = m->aliases; a; a = a->next) if (same(a->name, a->name_len)) return true;
    for (const AstComponent *c = m->components; c; c = c->next) if (same(c->name, c->name_len)) return true;
    return false;
}

AstComponent *parse_component_of_module(Parser *p, bool) {
    pending(p, "not yet supported: components");
    return nullptr;
}

u8 shader_stage_word(Parser *) { return SHADER_NONE; }

AstThread *parse_thread_decl(Parser *p, bool pub, AstAttrUse *, u32) {
    return pending_decl<AstThread>(p, pub, "not yet supported: threads");
}

AstExpr *threads_call(Parser *p, SrcPos, const char *, AstExpr **, u32) {
    pending(p, "not yet supported: threads");
    return nullptr;
}

const char *parse_emit_name_from(Parser *p, const char *, u32, u32 *out_len) {
    pending(p, "not yet supported: @emit names");
    *out_len = 0;
    return "";
}

bool vesk_threads_desugar(Arena *, AstModule *, DiagFn diag_fn, void *user) {
    if (diag_fn) {
        Diag d{};
        d.severity = DIAG_ERROR;
        d.message = "not yet supported: threads";
        diag_fn(&d, user);
    }
    return false;
}

bool vesk_coroutines_desugar(Arena *, AstModule *module, DiagFn diag_fn, void *user) {
    for (const AstFn *f = module->functions; f; f = f->next) {
        if (!f->co) continue;
        if (diag_fn) {
            Diag d{};
            d.severity = DIAG_ERROR;
            d.pos = f->pos;
            d.message = "not yet supported: coroutines";
            diag_fn(&d, user);
        }
        return false;
    }
    return true;
}
