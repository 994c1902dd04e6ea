// Value declarations of the module level (const, let, var, @vesk const), the declaration
// dispatcher of pub and refactor blocks, and two services of the test-region parser: the extern
// stubs of the test runtime and the skipping of a braced declaration.
#include "parser.h"

#include <cstring>

// A const's name: any token is taken, but only an identifier is accepted (keywords included in
// the refusal). False at the end of the file, where the declaration ends.
static bool const_name(Parser *p, AstConst *c) {
    c->pos = p->tok.pos;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected constant name");
        // At the end of the file nothing is consumed and the name stays unset, so the caller skips
        // the type and the initialiser. Any other refused token is stored and passed over, which
        // lets the rest of the declaration still be read.
        if (p->tok.type == TOK_EOF) return false;
    }
    c->name = p->tok.text;
    c->name_len = p->tok.len;
    advance(p);
    return true;
}

static void optional_type(Parser *p, TypeRef **type) {
    if (p->tok.type != TOK_COLON) return;
    advance(p);
    *type = parse_type(p);
}

static void optional_init(Parser *p, AstExpr **init) {
    if (p->tok.type != TOK_EQ) return;
    advance(p);
    *init = parse_expr(p, 0);
}

// The caller has already taken `const`, whereas parse_vesk_const takes it itself. A syntax error
// still yields a node; null means that the node could not be allocated.
AstConst *parse_const_decl(Parser *p, bool pub, bool setting) {
    AstConst *c = parse_new<AstConst>(p);
    if (!c) return nullptr;
    c->pub = pub;
    c->setting = setting;
    if (const_name(p, c)) {
        optional_type(p, &c->type);
        optional_init(p, &c->init);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    return c;
}

AstConst *parse_global_decl(Parser *p, bool pub, bool mutable_) {
    AstConst *g = parse_new<AstConst>(p);
    if (!g) return nullptr;
    g->pos = p->tok.pos;
    g->pub = pub;
    g->mutable_ = mutable_;
    // Name and length are copied from the token first, because expect_decl_name is given only the
    // parser and cannot fill the node.
    g->name = p->tok.text;
    g->name_len = p->tok.len;
    expect_decl_name(p, "variable");
    optional_type(p, &g->type);
    optional_init(p, &g->init);
    expect(p, TOK_SEMICOLON, "expected ';'");
    return g;
}

// A block initialiser becomes the body of the compile-time function "__ct_init_NAME", and the
// initialiser a call of it.
static AstExpr *ct_init_call(Parser *p, AstConst *c, SrcPos vesk_at, AstFn **out_fn) {
    // For `N: T = { ... }` this builds a function "__ct_init_N" that returns T and has the block
    // as its body, and hands back the call `__ct_init_N()` as the initialiser.
    AstStmt *body = parse_block(p);
    const char *name = parse_fmt(p, "__ct_init_%.*s", int(c->name_len), c->name ? c->name : "");
    AstFn *fn = parse_new<AstFn>(p);
    AstExpr *callee = parse_new<AstExpr>(p);
    AstExpr *call = parse_new<AstExpr>(p);
    if (!name || !fn || !callee || !call) {
        if (!name) parse_out_of_memory(p);
        return nullptr;
    }
    u32 name_len = u32(std::strlen(name));
    fn->pos = vesk_at;
    fn->name = name;
    fn->name_len = name_len;
    // The return type is the constant's own TypeRef node, shared and not copied, so the declared
    // type must have been parsed before this runs.
    fn->ret = c->type;
    fn->comptime = 1;
    fn->body = body;
    callee->kind = EXPR_IDENT;
    callee->pos = vesk_at;
    callee->ident.name = name;
    callee->ident.name_len = name_len;
    call->kind = EXPR_CALL;
    call->pos = vesk_at;
    call->call.callee = callee;
    *out_fn = fn;
    return call;
}

// The out_fn result is cleared first and set only by a block initialiser. The function is put on
// no list here, so the caller must take it from there.
AstConst *parse_vesk_const(Parser *p, SrcPos vesk_at, bool pub, AstFn **out_fn) {
    *out_fn = nullptr;
    AstConst *c = parse_new<AstConst>(p);
    if (!c) return nullptr;
    c->pub = pub;
    c->comptime = 1;
    advance(p);  // const
    if (const_name(p, c)) {
        optional_type(p, &c->type);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            c->init = p->tok.type == TOK_LBRACE ? ct_init_call(p, c, vesk_at, out_fn) : parse_expr(p, 0);
        }
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    return c;
}

// ---------------------------------------------------------------------------------------------
// Declaration blocks

template <typename T>
static void sink_append(T **&slot, T *item) {
    // The slot is the address of the pointer that ends the list: after A is appended it is
    // &A->next, and B is stored there. Source order is kept without walking the list. A null item,
    // from a failed parse, leaves list and slot as they were.
    if (!item) return;
    *slot = item;
    slot = &item->next;
}

// True means that the token began a declaration handled here, even if its parse failed; false
// means that nothing was consumed and the caller still sees the token. Whatever is parsed here is
// public.
bool parse_block_decl(Parser *p, DeclSink *sink) {
    switch (p->tok.type) {
    case TOK_KW_FN:
        sink_append(sink->functions, parse_fn_decl(p, true, false));
        return true;
    case TOK_KW_LET:
    case TOK_KW_VAR: {
        // The keyword must be looked at before advance replaces the token.
        bool mutable_ = p->tok.type == TOK_KW_VAR;
        advance(p);
        sink_append(sink->globals, parse_global_decl(p, true, mutable_));
        return true;
    }
    case TOK_KW_CONST:
        advance(p);
        sink_append(sink->consts, parse_const_decl(p, true, false));
        return true;
    case TOK_KW_STRUCT:
        advance(p);
        sink_append(sink->structs, parse_struct_decl(p, true, nullptr, 0, nullptr, 0));
        return true;
    case TOK_KW_ENUM:
        advance(p);
        sink_append(sink->enums, parse_enum_decl(p, true));
        return true;
    case TOK_KW_TAGGED:
        advance(p);
        sink_append(sink->taggeds, parse_tagged_decl(p, true));
        return true;
    case TOK_KW_UNION:
        // A null list in the sink means that this block does not take the declaration, so the
        // answer comes before advance. Unions, aliases, attrs and threads may be null in this way;
        // the other lists are used unchecked and must be set.
        if (!sink->unions) return false;
        advance(p);
        sink_append(sink->unions, parse_union_decl(p, true));
        return true;
    case TOK_KW_TYPE:
        if (!sink->aliases) return false;
        advance(p);
        sink_append(sink->aliases, parse_alias_decl(p, true));
        return true;
    case TOK_KW_ATTR:
        if (!sink->attrs) return false;
        advance(p);
        sink_append(sink->attrs, parse_attr_decl(p, true));
        return true;
    case TOK_KW_THREAD: {
        if (!sink->threads) return false;
        advance(p);
        AstThread *t = parse_thread_body(p, true, 1, 1);
        if (t) note_threads(p, t->pos);
        sink_append(sink->threads, t);
        return true;
    }
    case TOK_KW_COMPONENT: {
        // The component reports its own failure; a failed one is left out of the list.
        u8 saved_failed = p->failed;
        // The flag is cleared so that after the body it speaks of this component alone, then
        // merged with the saved value. With an earlier failure and a good component, the component
        // is listed and the flag ends up set again.
        p->failed = 0;
        advance(p);
        p->component_depth++;
        AstComponent *c = parse_component_body_in(p, true, p->tok.pos);
        p->component_depth--;
        bool component_failed = p->failed;
        p->failed = saved_failed || component_failed;
        if (c && !component_failed) sink_append(sink->components, c);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Test-region services

AstFn *make_extern_stub(Arena *arena, const char *name, u32 name_len, u32 param_count,
                        bool first_is_text, bool has_result) {
    // There is no parser here to report to, so a failed allocation shows only as null. The name is
    // stored by pointer and must outlive the stub.
    AstFn *fn = vesk_arena_new<AstFn>(arena);
    if (!fn) return nullptr;
    fn->name = name;
    fn->name_len = name_len;
    fn->extern_ = 1;
    fn->test_intrinsic = 1;
    auto prim = [&](u32 which) {
        TypeRef *t = vesk_arena_new<TypeRef>(arena);
        if (t) {
            t->kind = TYPE_PRIM;
            t->prim.prim = which;
        }
        return t;
    };
    if (param_count) {
        fn->params = vesk_arena_new_array<AstParam>(arena, param_count);
        if (!fn->params) return nullptr;
        fn->param_count = param_count;
        for (u32 i = 0; i < param_count; i++) {
            AstParam &a = fn->params[i];
            a.name = "a";
            a.name_len = 1;
            // With two parameters, a text first and a result, the stub is `(*const u8, i64) ->
            // i64`. Without the text flag each parameter is an i64.
            if (i == 0 && first_is_text) {
                TypeRef *ptr = vesk_arena_new<TypeRef>(arena);
                if (!ptr) return nullptr;
                ptr->kind = TYPE_PTR;
                ptr->ptr.inner = prim(TOK_KW_U8);
                ptr->ptr.const_ = 1;
                a.type = ptr->ptr.inner ? ptr : nullptr;
            } else {
                a.type = prim(TOK_KW_I64);
            }
            if (!a.type) return nullptr;
        }
    }
    if (has_result && !(fn->ret = prim(TOK_KW_I64))) return nullptr;
    return fn;
}

void skip_braced_decl(Parser *p) {
    i32 depth = 0;
    bool opened = false;
    while (p->tok.type != TOK_EOF) {
        // The type is saved because advance overwrites the token. For `{ { } }` depth runs 1, 2,
        // 1, 0, and the last brace ends the skip.
        u32 t = p->tok.type;
        advance(p);
        if (t == TOK_LBRACE) {
            depth++;
            opened = true;
        } else if (t == TOK_RBRACE && --depth == 0 && opened) {
            if (p->tok.type == TOK_SEMICOLON) advance(p);
            return;
        }
    }
}
