// Compile-time generation: the `@emit` statement and its declaration templates, emitted names
// with their splices, and the head of a `comptime for` inside a list. The parser evaluates
// nothing: each splice becomes a placeholder "${#N}" in the tree and a record in the statement's
// splice list, and every `comptime` construct of the template a record in its context list.
#include "parser.h"

#include <cstdio>
#include <cstring>

// An emitted name is assembled in a buffer of this size, the last byte kept for the NUL.
static constexpr u32 kEmitNameCap = 256;
// These limits size local arrays (attributes, function and event parameters) or cap lists that
// grow in the arena. Several error messages spell the number out, such as "exceeds 64 parameters",
// so a changed limit needs its message changed too.
static constexpr u32 kMaxEmitAttrs = 16;
static constexpr u32 kMaxEmitFnParams = 64;
static constexpr u32 kMaxEmitDispatchParams = 256;
static constexpr u32 kMaxEmitEventParams = 8;
static constexpr u32 kMaxEmitEnumVariants = 256;
static constexpr u32 kMaxEmitForVariants = 64;

// The length is compared first, so `a` needs no NUL and a mere prefix does not match. A null `a`
// matches nothing.
static bool same_name(const char *a, u32 a_len, const char *b) {
    u32 n = u32(std::strlen(b));
    return a && a_len == n && std::memcmp(a, b, n) == 0;
}

// ---------------------------------------------------------------------------------------------
// Emitted names

// Appends a splice of the template being parsed; its index, or -1 when the arena refuses.
static i32 record_splice(Parser *p, AstExpr *expr, const char *text, u32 len, SrcPos at) {
    // The list doubles from 8 to 16 to 32 and so on, and each growth moves the records to a new
    // array. Pointers into the old one go stale, while an index stays good, which is why the
    // placeholders carry the index.
    if (p->splice_count == p->splice_cap) {
        u32 cap = p->splice_cap ? p->splice_cap * 2 : 8;
        AstEmitSplice *grown = vesk_arena_new_array<AstEmitSplice>(p->arena, cap);
        if (!grown) {
            parse_out_of_memory(p);
            return -1;
        }
        if (p->splice_count) std::memcpy(grown, p->splices, sizeof(AstEmitSplice) * p->splice_count);
        p->splices = grown;
        p->splice_cap = cap;
    }
    AstEmitSplice &s = p->splices[p->splice_count];
    s = AstEmitSplice{};
    s.expr = expr;
    s.text = text;
    s.text_len = len;
    s.pos = at;
    // The record takes whatever context and branch are current now. A splice read between
    // ctx_enter and ctx_leave therefore belongs to that loop, and one read before ctx_enter to the
    // construct around it.
    s.ctx = p->tpl_cur;
    s.branch = u32(p->tpl_sub);
    return i32(p->splice_count++);
}

namespace {

// The name being assembled; a piece that does not fit marks it overlong.
struct NameBuf {
    char text[kEmitNameCap];
    u32 len = 0;
    bool overlong = false;

    void add(const char *s, u32 n) {
        if (overlong) return;
        // The subtraction cannot wrap, since len stays at 255 or below, whereas len + n could for
        // a huge n. At len 250 a piece of 5 bytes fits and one of 6 marks the name overlong. Later
        // pieces are then ignored, even short ones, so no piece is dropped from the middle
        // unnoticed.
        if (n > kEmitNameCap - 1 - len) {
            overlong = true;
            return;
        }
        if (n) std::memcpy(text + len, s, n);
        len += n;
    }
    void add(const char *s) { add(s, u32(std::strlen(s))); }
};

}  // namespace

// Collects identifiers and splices that touch each other into one name. In a template, `get_$x`
// with the first splice becomes "get_${#0}", 9 bytes long. A lone identifier comes back as a slice
// of the source without a NUL; anything else is a NUL-terminated arena copy. Where no name stands
// nothing is consumed and the length is 0, so callers must test the length and not the pointer.
const char *parse_emit_name_from(Parser *p, const char *prefix, u32 prefix_len, u32 *out_len) {
    NameBuf buf;
    SrcPos start = p->tok.pos;
    buf.add(prefix ? prefix : "", prefix ? prefix_len : 0);
    const char *single = nullptr;
    u32 single_len = 0, idents = 0;
    // A prefix counts as a piece already read: the next token must touch the text before it, and
    // the shortcut for a lone identifier is off, because the prefix would be lost there.
    bool other = prefix_len > 0;
    bool started = prefix_len > 0;
    for (;;) {
        // A piece joins the name only where it touches the piece before it: `A B` and `A $b`
        // are two names (variant lists may leave out their separators).
        while (p->tok.type == TOK_IDENT && (!started || p->tok.text == p->prev_end_text)) {
            started = true;
            if (idents++ == 0) {
                single = p->tok.text;
                single_len = p->tok.len;
            }
            buf.add(p->tok.text, p->tok.len);
            advance(p);
        }
        // A '$' that stands apart from the name belongs to the next item, so it is left unread for
        // the caller.
        if (p->tok.type != TOK_DOLLAR || buf.overlong || (started && p->tok.text != p->prev_end_text)) break;
        SrcPos dollar = p->tok.pos;
        advance(p);
        other = started = true;
        AstExpr *e = nullptr;
        const char *text = nullptr;
        u32 text_len = 0;
        bool braced = false;
        // Names that scan as type keywords are allowed after '$' and treated as identifiers. The
        // range test relies on the token enumeration keeping everything from TOK_KW_I8 to
        // TOK_KW_COLOR together.
        if (p->tok.type == TOK_IDENT || (p->tok.type >= TOK_KW_I8 && p->tok.type <= TOK_KW_COLOR)) {
            e = parse_new<AstExpr>(p);
            if (!e) break;
            e->kind = EXPR_IDENT;
            e->pos = p->tok.pos;
            e->ident.name = text = p->tok.text;
            e->ident.name_len = text_len = p->tok.len;
            advance(p);
        } else if (p->tok.type == TOK_LBRACE) {
            braced = true;
            advance(p);
            // The start is noted before parse_expr moves on, and the length is taken before expect
            // consumes the '}'. For `${a + b}` the text is thus "a + b", 5 bytes, without the
            // braces.
            const char *first = p->tok.text;
            e = parse_expr(p, 0);
            text = first;
            text_len = first && p->prev_end_text > first ? u32(p->prev_end_text - first) : 0;
            expect(p, TOK_RBRACE, "expected '}' to close the ${...} splice");
        } else {
            // A '$' followed by neither a name nor a brace is kept as a plain character of the
            // name.
            buf.add("$");
            continue;
        }
        // Outside a template nothing is recorded and the splice is written back in its source
        // form, `$x` or `${a + b}`.
        if (p->in_template && e) {
            i32 index = record_splice(p, e, text, text_len, dollar);
            if (index < 0) break;
            char placeholder[24];
            // Four fixed characters, at most ten digits and the NUL take 15 bytes, so the 24 of
            // the buffer are enough.
            std::snprintf(placeholder, sizeof placeholder, "${#%d}", index);
            buf.add(placeholder);
        } else {
            buf.add(braced ? "${" : "$");
            buf.add(text ? text : "", text_len);
            if (braced) buf.add("}");
        }
    }
    // This has to come before the overlong test: a plain identifier is returned from the source
    // and does not depend on the buffer, so one of 300 bytes passes whole. It also saves the arena
    // copy.
    if (idents == 1 && !other) {
        *out_len = single_len;
        return single;
    }
    if (buf.overlong) {
        fail_at(p, start, "an emitted name is at most 255 bytes long");
        *out_len = 0;
        return "";
    }
    char *out = static_cast<char *>(vesk_arena_alloc(p->arena, u64(buf.len) + 1, 1));
    if (!out) {
        parse_out_of_memory(p);
        *out_len = 0;
        return "";
    }
    std::memcpy(out, buf.text, buf.len);
    out[buf.len] = 0;
    *out_len = buf.len;
    return out;
}

const char *parse_emit_field_name(Parser *p, u32 *out_len) {
    // A type keyword is a field name only when ':' follows. The peek leaves the current token in
    // place, so in the other case parse_emit_name_from starts at the same token and returns length
    // 0 for the keyword.
    if (is_keyword_type(p->tok.type) && vesk_scanner_peek(p->scanner).type == TOK_COLON) {
        const char *name = p->tok.text;
        *out_len = p->tok.len;
        advance(p);
        return name;
    }
    return parse_emit_name_from(p, nullptr, 0, out_len);
}

// ---------------------------------------------------------------------------------------------
// Heads of compile-time loops

namespace {

// The names point at token text. Without a second variable idx stays null and its length 0.
struct ForHead {
    const char *var = nullptr;
    u32 var_len = 0;
    const char *idx = nullptr;
    u32 idx_len = 0;
    AstExpr *iterable = nullptr;
};

}  // namespace

// From `comptime` through the '{' that opens the loop's items.
static void read_for_head(Parser *p, ForHead *h) {
    // `comptime for (f, i in list) {` gives var f, idx i and iterable list. A wrong token in place
    // of a variable is reported but not passed here, and the head is read on. The closing '}' of
    // the items is left to the caller.
    advance(p);  // comptime
    expect(p, TOK_KW_FOR, "expected 'for' after 'comptime'");
    expect(p, TOK_LPAREN, "expected '(' after 'for'");
    h->var = p->tok.text;
    h->var_len = p->tok.len;
    if (p->tok.type != TOK_IDENT) error(p, "expected loop variable");
    else advance(p);
    if (p->tok.type == TOK_COMMA) {
        advance(p);
        h->idx = p->tok.text;
        h->idx_len = p->tok.len;
        if (p->tok.type != TOK_IDENT) error(p, "expected index variable");
        else advance(p);
    }
    expect(p, TOK_KW_IN, "expected 'in'");
    h->iterable = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
}

// Only the head is read. Unlike the loops in emit_struct and emit_enum, no context is opened here;
// items, context and closing brace are the caller's work.
AstListFor *parse_list_for_head(Parser *p) {
    AstListFor *list = parse_new<AstListFor>(p);
    if (!list) return nullptr;
    ForHead h;
    read_for_head(p, &h);
    list->var = h.var;
    list->var_len = h.var_len;
    list->idx = h.idx;
    list->idx_len = h.idx_len;
    list->iterable = h.iterable;
    return list;
}

// Makes the context current for what follows; returns the previous (context, branch).
static void ctx_enter(Parser *p, u32 kind, void *node, i32 *saved_cur, i32 *saved_sub) {
    *saved_cur = p->tpl_cur;
    *saved_sub = p->tpl_sub;
    // The branch starts again at 0 in the new context. Each ctx_enter needs a ctx_leave with the
    // same saved pair, also after a syntax error; the item loops leave by break so that they still
    // reach it.
    p->tpl_cur = ctx_open(p, kind, node);
    p->tpl_sub = 0;
}

static void ctx_leave(Parser *p, i32 saved_cur, i32 saved_sub) {
    p->tpl_cur = saved_cur;
    p->tpl_sub = saved_sub;
}

// ---------------------------------------------------------------------------------------------
// The forms of @emit

namespace {

// What the prefix of an @emit statement gave.
struct EmitPrefix {
    SrcPos at;  // the '@' of @emit
    bool pub = false;
    // Holds the splice index plus one, so that 0 can mean that there is no visibility splice.
    u32 pub_splice = 0;
    bool constant_time = false;
    bool thread_safe = false;
    // This array lives only as long as parse_emit_stmt runs, so a form that keeps the attributes
    // copies them with parse_copy.
    AstAttrUse attrs[kMaxEmitAttrs];
    u32 attr_count = 0;
    const char *field_name = nullptr;  // a `$name:` that made the statement a field
    u32 field_name_len = 0;
};

}  // namespace

// The kind tells what type decl points to, so the two are set together. The declaration may be
// null: link and the entries forms have none, and some forms pass on the null of a failed parse.
static void emit_done(AstStmt *s, u32 kind, void *decl) {
    s->emit->kind = kind;
    s->emit->decl = decl;
}

static void skip_semicolon(Parser *p) {
    if (p->tok.type == TOK_SEMICOLON) advance(p);
}

// An ordinary parameter of an emitted function, after list splices were offered.
static void emit_param(Parser *p, AstParam *param) {
    parse_param_attrs(p, param);
    if (p->tok.type == TOK_KW_READONLY) {
        advance(p);
        param->readonly = 1;
    }
    // An emitted name: `$x`, or pieces such as `p_$x` whose identifier touches its '$'.
    Token next = vesk_scanner_peek(p->scanner);
    // Comparing the two text addresses shows whether the '$' directly follows the identifier.
    // `p_$x: T` takes the emitted name, while `p: T` goes through the ordinary check of a declared
    // name.
    if (p->tok.type == TOK_DOLLAR ||
        (p->tok.type == TOK_IDENT && next.type == TOK_DOLLAR && next.text == p->tok.text + p->tok.len)) {
        param->name = parse_emit_name_from(p, nullptr, 0, &param->name_len);
    } else {
        param->name = p->tok.text;
        param->name_len = p->tok.len;
        expect_decl_name(p, "parameter");
    }
    expect(p, TOK_COLON, "expected ':'");
    param->type = parse_type(p);
    if (p->tok.type == TOK_EQ) {
        advance(p);
        param->default_ = parse_expr(p, 0);
    }
}

static TypeRef *named_type_at(Parser *p, const char *name, u32 len, SrcPos pos) {
    TypeRef *t = parse_new<TypeRef>(p);
    if (!t) return nullptr;
    t->kind = TYPE_NAMED;
    t->pos = pos;
    t->named.name = name;
    t->named.name_len = len;
    return t;
}

// `self`, `*self` or `*const self` first in a method's list; false when the parameter is an
// ordinary one (nothing consumed then).
static bool emit_receiver(Parser *p, AstFn *fn, AstParam *param) {
    bool ptr = false, is_const = false;
    if (p->tok.type == TOK_STAR) {
        Token next = vesk_scanner_peek(p->scanner);
        if (next.type == TOK_KW_CONST) {
            // Both '*' and 'const' are consumed here, so there is no way back to an ordinary
            // parameter. The error below therefore returns true, which keeps the caller from
            // parsing the rest as one.
            advance(p);
            advance(p);
            if (!tok_is_word(p->tok, "self")) {
                error(p, "expected 'self' after '*const' (a method's read-only receiver)");
                return true;
            }
            ptr = is_const = true;
        } else if (tok_is_word(next, "self")) {
            advance(p);
            ptr = true;
        } else {
            return false;
        }
    } else if (!tok_is_word(p->tok, "self")) {
        return false;
    }
    advance(p);
    fn->receiver_ptr = ptr;
    fn->receiver_const = is_const;
    param->name = "self";
    param->name_len = 4;
    // The receiver's type is built from the name before the dot: in `fn Vec.push(*const self)` the
    // parameter gets the type `*const Vec`. If the pointer node cannot be allocated the type
    // becomes null, not the bare struct.
    TypeRef *type = named_type_at(p, fn->receiver, fn->receiver_len, fn->pos);
    if (ptr && type) {
        TypeRef *wrap = parse_new<TypeRef>(p);
        if (wrap) {
            wrap->kind = TYPE_PTR;
            wrap->pos = fn->pos;
            wrap->ptr.inner = type;
            wrap->ptr.const_ = is_const;
        }
        type = wrap;
    }
    param->type = type;
    return true;
}

// `fn ...` or `extern fn ...` at the `fn`.
static AstFn *emit_fn(Parser *p, const EmitPrefix &pre, bool extern_, const char *symbol, u32 symbol_len) {
    AstFn *fn = parse_new<AstFn>(p);
    if (!fn) return nullptr;
    fn->pos = pre.at;
    fn->pub = pre.pub;
    fn->constant_time = pre.constant_time;
    fn->thread_safe = pre.thread_safe;
    AstAttrUse rest[kMaxEmitAttrs];
    u32 rest_count = 0;
    for (u32 i = 0; i < pre.attr_count; i++) {
        const AstAttrUse &a = pre.attrs[i];
        // Export and inline without a module name turn into flags and leave the attribute list;
        // the others are gathered in rest, which holds as many as the prefix can. `@export("sym")`
        // also sets the symbol, but with no argument, several, or one that is not a string, just
        // the flag is set.
        if (!a.module && same_name(a.name, a.name_len, "export")) {
            fn->export_ = 1;
            if (a.arg_count == 1 && a.args && a.args[0] && a.args[0]->kind == EXPR_STRING) {
                fn->symbol = a.args[0]->string_lit.text;
                fn->symbol_len = a.args[0]->string_lit.text_len;
            }
        } else if (!a.module && same_name(a.name, a.name_len, "inline")) {
            fn->inline_ = 1;
        } else {
            rest[rest_count++] = a;
        }
    }
    fn->attrs = parse_copy(p, rest, rest_count);
    // The count follows the copy: when parse_copy gives null the count is 0, so a reader never
    // meets a count without an array. The other lists of this parser keep the same rule.
    fn->attr_count = fn->attrs ? rest_count : 0;

    advance(p);  // fn
    fn->name = parse_emit_name_from(p, nullptr, 0, &fn->name_len);
    if (p->tok.type == TOK_DOT) {
        advance(p);
        // What was read as the name turns out to be the receiver, so it is moved before the second
        // name overwrites it. A set receiver is also what lets the first parameter be `self`.
        fn->receiver = fn->name;
        fn->receiver_len = fn->name_len;
        fn->name = parse_emit_name_from(p, nullptr, 0, &fn->name_len);
    }
    expect(p, TOK_LPAREN, "expected '('");

    AstParam params[kMaxEmitFnParams];
    u32 count = 0;
    bool ellipsis = false;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (count) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
            // A comma may stand before the ')', as in `(a: T,)`.
            if (p->tok.type == TOK_RPAREN) break;
        }
        // The dots are tested before the limit, so 64 parameters followed by '...' are still
        // accepted. The token is left for the check after the loop.
        if (p->tok.type == TOK_ELLIPSIS) {
            ellipsis = true;
            break;
        }
        if (count == kMaxEmitFnParams) {
            error(p, "@emit fn exceeds 64 parameters");
            break;
        }
        AstParam &param = params[count];
        param = AstParam{};
        // The slot is judged before count is raised. The three readers then run from the most
        // special to the plainest: receiver, list splice, ordinary parameter. Each of the first
        // two returns false to pass the parameter on.
        bool receiver_slot = fn->receiver && count == 0;
        count++;
        if (receiver_slot && emit_receiver(p, fn, &param)) continue;
        if (parse_param_list_splice(p, &param)) continue;
        emit_param(p, &param);
    }
    if (ellipsis) {
        if (!extern_)
            error(p, "only an extern fn can be variadic ('...'): a vesk function, @export included, "
                     "takes a fixed parameter list");
        advance(p);
        // A function that is not extern is reported above and also stays unmarked, so variadic is
        // set for extern functions alone.
        fn->variadic = extern_;
        if (p->tok.type != TOK_RPAREN) error(p, "'...' must be the last parameter");
    }
    expect(p, TOK_RPAREN, "expected ')'");
    fn->params = parse_copy(p, params, count);
    fn->param_count = fn->params ? count : 0;

    if (p->tok.type == TOK_ARROW) {
        advance(p);
        // The flag is on just for the return type and its `or` part. It gets its former value back
        // before the body is parsed.
        u8 saved = p->result_or;
        p->result_or = 1;
        fn->ret = parse_type(p);
        if (p->tok.type == TOK_KW_OR) fn->ret = return_or(p, fn->ret);
        p->result_or = saved;
    }
    // An extern function ends with ';' and takes its library from the parser's current link_lib.
    // Otherwise both a block and a bare ';' are accepted, and the latter leaves the function
    // without a body.
    if (extern_) {
        expect(p, TOK_SEMICOLON, "expected ';' after an extern fn declaration");
        fn->extern_ = 1;
        fn->link_lib = p->link_lib;
        fn->link_lib_len = p->link_lib_len;
        fn->symbol = symbol;
        fn->symbol_len = symbol_len;
    } else if (p->tok.type == TOK_LBRACE) {
        fn->body = parse_block(p);
    } else {
        expect(p, TOK_SEMICOLON, "expected ';' or '{'");
    }
    return fn;
}

// One field of an emitted struct, plain or inside its `comptime for`.
static void emit_struct_field(Parser *p, AstField *f) {
    f->attr_count = parse_attr_uses(p, &f->attrs);
    f->name = parse_emit_field_name(p, &f->name_len);
    // An empty name comes back as "" and not as null, hence the test of the length.
    if (!f->name_len) {
        error(p, "expected field name");
        return;
    }
    parse_field_rest(p, f);
}

static AstStruct *emit_struct(Parser *p, const EmitPrefix &pre) {
    advance(p);  // struct
    AstStruct *s = parse_new<AstStruct>(p);
    if (!s) return nullptr;
    // The position is that of the name, after `struct`, while an emitted function takes the '@' of
    // its statement.
    s->pos = p->tok.pos;
    s->pub = pre.pub;
    s->attrs = parse_copy(p, pre.attrs, pre.attr_count);
    s->attr_count = s->attrs ? pre.attr_count : 0;
    s->name = parse_emit_name_from(p, nullptr, 0, &s->name_len);
    if (!s->name_len) error(p, "expected name after @emit struct");
    expect(p, TOK_LBRACE, "expected '{'");
    AstField *fields = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        if (p->tok.type == TOK_KW_COMPTIME) {
            // The head is read before the context is entered, so a splice in the iterable belongs
            // to the context around the loop and not to the loop itself.
            ForHead h;
            read_for_head(p, &h);
            i32 cur, sub;
            ctx_enter(p, EMIT_CTX_STRUCT_FOR, s, &cur, &sub);
            AstField *items = nullptr;
            u32 n = 0, items_cap = 0;
            while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
                if (!grow_fields(p, &items, n, &items_cap)) break;
                // The pointer is good for this round only, as the next grow_fields may move the
                // array.
                AstField *f = &items[n++];
                *f = AstField{};
                emit_struct_field(p, f);
            }
            expect(p, TOK_RBRACE, "expected '}'");
            ctx_leave(p, cur, sub);
            s->ct_for_var = h.var;
            s->ct_for_var_len = h.var_len;
            s->ct_for_idx = h.idx;
            s->ct_for_idx_len = h.idx_len;
            s->ct_for_iterable = h.iterable;
            // Loop fields are kept in an array of their own and do not count in field_count. Plain
            // fields may follow the loop, which an enum does not allow.
            s->ct_for_fields = items;
            s->ct_for_field_count = items ? n : 0;
            continue;
        }
        if (!grow_fields(p, &fields, count, &cap)) break;
        AstField *f = &fields[count++];
        *f = AstField{};
        emit_struct_field(p, f);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    s->fields = fields;
    s->field_count = fields ? count : 0;
    return s;
}

// An optional `: "description"` after a variant name.
static void variant_desc(Parser *p, AstEnumVariant *v) {
    if (p->tok.type != TOK_COLON) return;
    advance(p);
    // A plain string is stored as text. One with interpolated parts is parsed as an expression and
    // stored in desc_expr instead.
    if (p->tok.type == TOK_STRING_LIT) {
        v->desc = string_lit_inner(p->tok, &v->desc_len);
        advance(p);
    } else if (p->tok.type == TOK_STR_PART_BEGIN) {
        v->desc_expr = parse_primary(p);
    } else {
        error(p, "expected a description string after ':'");
    }
}

static AstEnum *emit_enum(Parser *p, const EmitPrefix &pre) {
    advance(p);  // enum
    AstEnum *e = parse_new<AstEnum>(p);
    if (!e) return nullptr;
    e->pos = p->tok.pos;
    e->pub = pre.pub;
    e->name = parse_emit_name_from(p, nullptr, 0, &e->name_len);
    if (!e->name_len) error(p, "expected name after @emit enum");
    if (p->tok.type == TOK_COLON) {
        advance(p);
        e->backing = parse_type(p);
    }
    expect(p, TOK_LBRACE, "expected '{'");
    AstEnumVariant *variants = nullptr;
    u32 count = 0, cap = 0;
    // The value of the next variant. `A, B = 5, C` gives 0, 5 and 6: an explicit value replaces
    // the counter, and each variant then steps it by one.
    i64 counter = 0;
    bool had_for = false;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // How many variants the loop yields is not known while parsing, so a variant after it
        // could not be numbered.
        if (had_for) {
            error(p, "the comptime for of an @emit enum is its last item");
            break;
        }
        if (p->tok.type == TOK_KW_COMPTIME) {
            had_for = true;
            ForHead h;
            read_for_head(p, &h);
            i32 cur, sub;
            ctx_enter(p, EMIT_CTX_ENUM_FOR, e, &cur, &sub);
            AstEnumVariant *items = nullptr;
            u32 n = 0, items_cap = 0;
            while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
                if (n == kMaxEmitForVariants) {
                    error(p, "too many variants in a comptime for");
                    break;
                }
                if (!parse_grow(p, &items, n, &items_cap)) break;
                AstEnumVariant *v = &items[n++];
                *v = AstEnumVariant{};
                v->name = parse_emit_name_from(p, nullptr, 0, &v->name_len);
                if (!v->name_len) {
                    error(p, "expected variant name");
                    break;
                }
                if (p->tok.type == TOK_EQ) {
                    error(p, "a comptime for's variants are numbered on: no '= value'");
                    break;
                }
                variant_desc(p, v);
                // The separator may be a comma, a semicolon or nothing at all, here as well as in
                // the plain list.
                if (p->tok.type == TOK_COMMA || p->tok.type == TOK_SEMICOLON) advance(p);
            }
            expect(p, TOK_RBRACE, "expected '}'");
            ctx_leave(p, cur, sub);
            e->ct_for_var = h.var;
            e->ct_for_var_len = h.var_len;
            e->ct_for_idx = h.idx;
            e->ct_for_idx_len = h.idx_len;
            e->ct_for_iterable = h.iterable;
            e->ct_for_variants = items;
            e->ct_for_variant_count = items ? n : 0;
            // The generated variants number on from here: after plain `A, B` the counter is 2, so
            // the first of them gets 2. This is why an explicit value inside the loop is refused.
            e->ct_for_next = counter;
            continue;
        }
        if (count == kMaxEmitEnumVariants) {
            error(p, "too many variants in @emit enum");
            break;
        }
        if (!parse_grow(p, &variants, count, &cap)) break;
        AstEnumVariant *v = &variants[count++];
        *v = AstEnumVariant{};
        v->name = parse_emit_name_from(p, nullptr, 0, &v->name_len);
        if (!v->name_len) {
            error(p, "expected variant name");
            break;
        }
        if (p->tok.type == TOK_EQ) {
            advance(p);
            enum_literal_value(parse_expr(p, 0), &counter);
        }
        v->value = counter;
        variant_desc(p, v);
        if (p->tok.type == TOK_COMMA || p->tok.type == TOK_SEMICOLON) advance(p);
        // The step is made in unsigned arithmetic, because passing the largest i64 in signed
        // arithmetic would be undefined behaviour.
        counter = i64(u64(counter) + 1);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    e->variants = variants;
    e->variant_count = variants ? count : 0;
    return e;
}

// `@dispatch [(required)] fn NAME(PARAMS) [-> T]` from the '@'; null when no name followed.
static AstDispatch *emit_dispatch(Parser *p) {
    AstDispatch *d = parse_new<AstDispatch>(p);
    if (!d) return nullptr;
    d->pos = p->tok.pos;
    parse_dispatch_head(p, d);
    expect(p, TOK_KW_FN, "expected 'fn' after '@dispatch'");
    // The token is checked first, since parse_emit_name_from would return an empty name without
    // reporting anything.
    if (p->tok.type != TOK_IDENT && p->tok.type != TOK_DOLLAR) {
        error(p, "expected dispatch name");
        return nullptr;
    }
    d->name = parse_emit_name_from(p, nullptr, 0, &d->name_len);
    expect(p, TOK_LPAREN, "expected '('");
    AstParam *params = nullptr;
    u32 count = 0, cap = 0;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (count == kMaxEmitDispatchParams) {
            error(p, "an @emit @dispatch takes at most 256 parameters");
            break;
        }
        if (!parse_grow(p, &params, count, &cap)) break;
        AstParam &param = params[count++];
        param = AstParam{};
        // Parameter names are plain identifiers here; splices are accepted in the dispatch's own
        // name but not in these.
        param.name = p->tok.text;
        param.name_len = p->tok.len;
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected param name");
            break;
        }
        advance(p);
        expect(p, TOK_COLON, "expected ':'");
        param.type = parse_type(p);
        // Without a comma the list is over. After one, the loop condition sees a ')' at once, so a
        // trailing comma is accepted even behind the 256th parameter.
        if (p->tok.type != TOK_COMMA) break;
        advance(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    d->params = params;
    d->param_count = params ? count : 0;
    if (p->tok.type == TOK_ARROW) {
        advance(p);
        d->ret = parse_type(p);
    }
    skip_semicolon(p);
    return d;
}

// `let`/`var NAME : T [= E];` of a component member; null when no name followed.
static AstCompVar *emit_comp_var(Parser *p, bool is_var) {
    // Entered on the `let` or `var` itself. The caller says which one it was, and here that picks
    // the wording of the errors.
    advance(p);
    if (p->tok.type != TOK_IDENT && p->tok.type != TOK_DOLLAR) {
        error(p, is_var ? "expected name after @emit var" : "expected name after @emit let");
        return nullptr;
    }
    AstCompVar *v = parse_new<AstCompVar>(p);
    if (!v) return nullptr;
    if (is_var) v->pos = p->tok.pos;
    v->name = parse_emit_name_from(p, nullptr, 0, &v->name_len);
    expect(p, TOK_COLON, is_var ? "expected ':' after var name" : "expected ':' after let name");
    v->type = parse_type(p);
    if (p->tok.type == TOK_EQ) {
        advance(p);
        v->init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    return v;
}

static AstConst *emit_const(Parser *p, const EmitPrefix &pre) {
    advance(p);  // const
    AstConst *c = parse_new<AstConst>(p);
    if (!c) return nullptr;
    c->pos = p->tok.pos;
    c->pub = pre.pub;
    c->name = parse_emit_name_from(p, nullptr, 0, &c->name_len);
    parse_type_init_end(p, &c->type, &c->init);
    return c;
}

static AstProp *emit_prop(Parser *p) {
    advance(p);  // prop
    if (p->tok.type != TOK_IDENT && p->tok.type != TOK_DOLLAR) {
        error(p, "expected name after @emit prop");
        return nullptr;
    }
    AstProp *prop = parse_new<AstProp>(p);
    if (!prop) return nullptr;
    prop->pos = p->tok.pos;
    prop->name = parse_emit_name_from(p, nullptr, 0, &prop->name_len);
    parse_type_init_end(p, &prop->type, &prop->default_);
    return prop;
}

static AstEvent *emit_event(Parser *p) {
    advance(p);  // event
    AstEvent *ev = parse_new<AstEvent>(p);
    if (!ev) return nullptr;
    ev->pos = p->tok.pos;
    // Event, state and slot names go through take_decl_name, for which parse_emit_stmt sets
    // emit_names around the call. A new caller of these functions has to do the same.
    take_decl_name(p, &ev->name, &ev->name_len, "event");
    expect(p, TOK_LPAREN, "expected '('");
    AstEventParam params[kMaxEmitEventParams];
    u32 count = 0;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (count) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
        }
        // The limit is tested after the comma, so it is the ninth parameter that is refused,
        // before it could be written past the array.
        if (count == kMaxEmitEventParams) {
            error(p, "an event takes at most 8 parameters: pass a struct for more");
            break;
        }
        AstEventParam &param = params[count++];
        param = AstEventParam{};
        take_decl_name(p, &param.name, &param.name_len, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        param.type = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
    ev->params = parse_copy(p, params, count);
    ev->param_count = ev->params ? count : 0;
    return ev;
}

static AstState *emit_state(Parser *p) {
    advance(p);  // state
    AstState *st = parse_new<AstState>(p);
    if (!st) return nullptr;
    st->pos = p->tok.pos;
    take_decl_name(p, &st->name, &st->name_len, "state");
    expect(p, TOK_COLON, "expected ':'");
    // The type is checked and dropped, because a state has no other; only the initial value is
    // kept.
    if (p->tok.type == TOK_KW_BOOL) advance(p);
    else error(p, "state fields must be bool");
    if (p->tok.type == TOK_EQ) {
        advance(p);
        st->init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    return st;
}

static AstSlot *emit_slot(Parser *p) {
    advance(p);  // slot
    AstSlot *sl = parse_new<AstSlot>(p);
    if (!sl) return nullptr;
    sl->pos = p->tok.pos;
    take_decl_name(p, &sl->name, &sl->name_len, "slot");
    expect(p, TOK_SEMICOLON, "expected ';'");
    return sl;
}

// The last form: `[@attr...] NAME : T [= E];`; null when no name stands there.
static AstField *emit_field(Parser *p, EmitPrefix &pre) {
    while (p->tok.type == TOK_AT && !p->stop) {
        if (pre.attr_count == kMaxEmitAttrs) {
            error(p, "@emit block exceeds 16 attributes");
            return nullptr;
        }
        parse_attr_use(p, &pre.attrs[pre.attr_count++]);
    }
    AstField *f = parse_new<AstField>(p);
    if (!f) return nullptr;
    // The name comes from one of three places: the prefix, which has already consumed `$name` and
    // stands at the ':', a type keyword followed by ':', or an emitted name. All three leave the
    // ':' for the expect below.
    if (pre.field_name) {
        f->name = pre.field_name;
        f->name_len = pre.field_name_len;
    } else if (is_keyword_type(p->tok.type) && vesk_scanner_peek(p->scanner).type == TOK_COLON) {
        f->name = p->tok.text;
        f->name_len = p->tok.len;
        advance(p);
    } else if (p->tok.type == TOK_IDENT || p->tok.type == TOK_DOLLAR) {
        f->name = parse_emit_name_from(p, nullptr, 0, &f->name_len);
    } else {
        error(p, "expected 'struct', 'enum', 'fn', 'const', 'var', 'prop', or field after @emit");
        return nullptr;
    }
    f->attrs = parse_copy(p, pre.attrs, pre.attr_count);
    f->attr_count = f->attrs ? pre.attr_count : 0;
    expect(p, TOK_COLON, "expected ':' after field name in @emit");
    f->type = parse_type(p);
    parse_field_default(p, f);
    expect(p, TOK_SEMICOLON, "expected ';'");
    return f;
}

// Reads the prefix: pub, a visibility splice, @constant_time, @thread_safe and attributes.
// False after a syntax error in it.
static bool read_prefix(Parser *p, EmitPrefix *pre) {
    // Parts of the prefix may come in any order. The loop stops at the first token that belongs to
    // the declaration and leaves it unread.
    while (!p->stop) {
        if (p->tok.type == TOK_KW_PUB) {
            pre->pub = true;
            advance(p);
            continue;
        }
        // A splice here is either the visibility or the start of a field name, and only the token
        // after it tells which. After `pub` or an earlier splice it can no longer be a visibility,
        // so it is left for the field form.
        if (p->tok.type == TOK_DOLLAR && !pre->pub && !pre->pub_splice) {
            SrcPos dollar = p->tok.pos;
            u32 before = p->splice_count;
            u32 len = 0;
            const char *name = parse_emit_name_from(p, nullptr, 0, &len);
            if (p->tok.type == TOK_COLON) {
                pre->field_name = name;
                pre->field_name_len = len;
                return true;
            }
            // The name must be exactly one placeholder. With two splices recorded before, `$vis`
            // must give "${#2}" and is stored as 3. `$vis_$b` records two splices and `${vis}_x`
            // has text left over, so both are reported, and reading goes on after the soft error.
            char placeholder[24];
            int n = std::snprintf(placeholder, sizeof placeholder, "${#%u}", before);
            if (p->splice_count == before + 1 && len == u32(n) && std::memcmp(name, placeholder, len) == 0)
                pre->pub_splice = before + 1;
            else
                soft_error_at(p, dollar,
                              "a splice before an emitted declaration is its visibility, one "
                              "compile-time bool: `@emit $visible fn ...`");
            continue;
        }
        if (p->tok.type != TOK_AT) return true;
        Token word = vesk_scanner_peek(p->scanner);
        // These two become flags and not attributes, so they do not count towards the 16.
        if (tok_is_word(word, "constant_time") || tok_is_word(word, "thread_safe")) {
            if (tok_is_word(word, "constant_time")) pre->constant_time = true;
            else pre->thread_safe = true;
            advance(p);
            advance(p);
            continue;
        }
        // These words open forms of their own in parse_emit_stmt, so the '@' is left unread. A new
        // form that starts with '@' has to be entered here as well, or it would be taken for an
        // attribute.
        static const char *const kForms[] = {"vesk", "link", "dispatch", "dispatch_entries", "view_entries"};
        for (const char *form : kForms)
            if (tok_is_word(word, form)) return true;
        if (pre->attr_count == kMaxEmitAttrs) {
            error(p, "@emit exceeds 16 attributes");
            return false;
        }
        parse_attr_use(p, &pre->attrs[pre->attr_count++]);
    }
    return false;
}

// Reads the prefix, then tries the forms in order; each ends in a return, and a plain field is
// what remains. After an error the statement may stay without a declaration. Its kind is set only
// once the emit node exists, so a STMT_EMIT has one.
void parse_emit_stmt(Parser *p, AstStmt *s, SrcPos at) {
    s->pos = at;
    s->emit = parse_new<AstEmitStmt>(p);
    if (!s->emit) return;
    s->kind = STMT_EMIT;
    EmitPrefix pre;
    pre.at = at;
    if (!read_prefix(p, &pre)) return;

    // Checks after the prefix.
    if ((pre.constant_time || pre.thread_safe) && p->tok.type != TOK_KW_FN) {
        // Only emit_fn carries these flags over to a declaration, so in front of any other form
        // they would be lost without a word.
        error(p, pre.constant_time ? "@constant_time goes before a function: `@emit @constant_time fn ...`"
                                   : "@thread_safe goes before a function: `@emit @thread_safe fn ...`");
        return;
    }
    u32 t = p->tok.type;
    if (pre.attr_count && !pre.field_name && t != TOK_IDENT && t != TOK_KW_FN && t != TOK_KW_STRUCT &&
        t != TOK_KW_EXTERN && t != TOK_DOLLAR)
        soft_error_at(p, pre.attrs[0].pos,
                      "an attribute goes before a function or a struct (or a field or variant inside one)");
    s->emit->pub = pre.pub;
    s->emit->pub_splice = pre.pub_splice;

    // Fields named by the prefix or by a type keyword are settled before the other forms are
    // tried. The test for ':' keeps a keyword that does not name a field out of this branch.
    if (pre.field_name || (is_keyword_type(t) && vesk_scanner_peek(p->scanner).type == TOK_COLON)) {
        if (AstField *f = emit_field(p, pre)) emit_done(s, EMIT_FIELD, f);
        return;
    }
    Token next = vesk_scanner_peek(p->scanner);
    if (t == TOK_AT && tok_is_word(next, "vesk")) {
        advance(p);
        advance(p);
        if (p->tok.type != TOK_KW_FN) {
            error(p, "expected 'fn' after '@emit @vesk'");
            return;
        }
        u8 saved_names = p->emit_names;
        // While emit_names is set, the shared declaration parsers run in the mode for emitted
        // names. The old value is put back and not simply cleared, since it may already have been
        // set by an enclosing construct.
        p->emit_names = 1;
        p->plain_body = 1;
        AstFn *fn = parse_fn_decl(p, pre.pub, false);
        p->plain_body = 0;
        p->emit_names = saved_names;
        if (fn) {
            fn->comptime = 1;
            fn->attrs = parse_copy(p, pre.attrs, pre.attr_count);
            fn->attr_count = fn->attrs ? pre.attr_count : 0;
        }
        emit_done(s, EMIT_FN, fn);
        return;
    }
    // The word `test` is an ordinary identifier, so only a string after it makes this a test;
    // `test: T` remains a field.
    if (t == TOK_IDENT && tok_is_word(p->tok, "test") &&
        (next.type == TOK_STRING_LIT || next.type == TOK_STR_PART_BEGIN)) {
        SrcPos test_at = p->tok.pos;
        advance(p);
        s->emit->test_name = parse_primary(p);
        // The body is parsed as a test block outside any test function, and the three flags then
        // get their old values back. The name is kept as an expression in the statement, because
        // it may contain interpolated parts; the function node holds just position and body.
        u8 tests = p->in_tests, block = p->in_test_block, in_fn = p->in_test_fn;
        p->in_tests = 1;
        p->in_test_block = 1;
        p->in_test_fn = 0;
        AstStmt *body = parse_block(p);
        p->in_tests = tests;
        p->in_test_block = block;
        p->in_test_fn = in_fn;
        AstFn *fn = parse_new<AstFn>(p);
        if (fn) {
            fn->pos = test_at;
            fn->body = body;
        }
        emit_done(s, EMIT_TEST, fn);
        return;
    }
    if (t == TOK_AT && tok_is_word(next, "link")) {
        advance(p);
        advance(p);
        expect(p, TOK_LPAREN, "expected '('");
        if (p->tok.type == TOK_STRING_LIT) {
            s->emit->lib = string_lit_inner(p->tok, &s->emit->lib_len);
            advance(p);
        } else {
            error(p, "expected string literal in @link(\"...\")");
        }
        expect(p, TOK_RPAREN, "expected ')'");
        skip_semicolon(p);
        // Apart from the statement, the parser itself remembers that a link was emitted. The
        // library name sits in the statement, so there is no declaration to pass.
        p->emitted_link = 1;
        emit_done(s, EMIT_LINK, nullptr);
        return;
    }
    if (t == TOK_AT && (tok_is_word(next, "dispatch_entries") || tok_is_word(next, "view_entries"))) {
        // The condition above left two words, and the length tells them apart: "dispatch_entries"
        // has 16 characters, "view_entries" 12.
        bool dispatch = next.len == 16;
        advance(p);
        advance(p);
        expect(p, TOK_LPAREN, dispatch ? "expected '(' after @dispatch_entries" : "expected '(' after @view_entries");
        s->emit->of = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        expect(p, TOK_SEMICOLON, "expected ';'");
        emit_done(s, dispatch ? EMIT_DISPATCH_ENTRIES : EMIT_VIEW_ENTRIES, nullptr);
        return;
    }
    if (t == TOK_AT && tok_is_word(next, "dispatch")) {
        // Unlike the forms above, this one is entered with the '@' still current, because
        // parse_dispatch_head reads from there.
        AstDispatch *d = emit_dispatch(p);
        if (d) emit_done(s, EMIT_DISPATCH, d);
        return;
    }

    switch (t) {
    case TOK_KW_ENUM: emit_done(s, EMIT_ENUM, emit_enum(p, pre)); return;
    case TOK_KW_STRUCT: emit_done(s, EMIT_STRUCT, emit_struct(p, pre)); return;
    case TOK_KW_FN: emit_done(s, EMIT_FN, emit_fn(p, pre, false, nullptr, 0)); return;
    case TOK_KW_EXTERN: {
        // The symbol in `extern("sym") fn` is optional; without the parentheses it is passed on as
        // null with length 0.
        advance(p);
        const char *symbol = nullptr;
        u32 symbol_len = 0;
        if (p->tok.type == TOK_LPAREN) {
            advance(p);
            if (p->tok.type == TOK_STRING_LIT) {
                symbol = string_lit_inner(p->tok, &symbol_len);
                advance(p);
            } else {
                error(p, "expected string literal in extern(\"...\")");
            }
            expect(p, TOK_RPAREN, "expected ')'");
        }
        if (p->tok.type != TOK_KW_FN) {
            error(p, "expected 'fn' after '@emit extern'");
            return;
        }
        emit_done(s, EMIT_FN, emit_fn(p, pre, true, symbol, symbol_len));
        return;
    }
    case TOK_KW_LET:
    case TOK_KW_VAR: {
        bool is_var = t == TOK_KW_VAR;
        if (AstCompVar *v = emit_comp_var(p, is_var)) emit_done(s, is_var ? EMIT_VAR : EMIT_LET, v);
        return;
    }
    case TOK_KW_CONST: emit_done(s, EMIT_CONST, emit_const(p, pre)); return;
    case TOK_KW_TAGGED:
    case TOK_KW_UNION:
    case TOK_KW_TYPE:
    case TOK_KW_ATTR: {
        // The keyword is passed once for all four, and the saved `t` still tells them apart
        // although the current token has moved on.
        advance(p);
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        if (t == TOK_KW_TAGGED) emit_done(s, EMIT_TAGGED, parse_tagged_decl(p, pre.pub));
        else if (t == TOK_KW_UNION) emit_done(s, EMIT_UNION, parse_union_decl(p, pre.pub));
        else if (t == TOK_KW_TYPE) emit_done(s, EMIT_TYPE, parse_alias_decl(p, pre.pub));
        else emit_done(s, EMIT_ATTR, parse_attr_decl(p, pre.pub));
        p->emit_names = saved_names;
        return;
    }
    case TOK_KW_COMPONENT: {
        advance(p);
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        // The depth counts the component being parsed, so it is raised for the body and lowered
        // right after it, as in parse_block_decl.
        p->component_depth++;
        emit_done(s, EMIT_COMPONENT, parse_component_body_in(p, pre.pub, p->tok.pos));
        p->component_depth--;
        p->emit_names = saved_names;
        return;
    }
    case TOK_KW_THREAD: {
        advance(p);
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        emit_done(s, EMIT_THREAD, parse_thread_body(p, pre.pub, 1, 1));
        p->emit_names = saved_names;
        return;
    }
    case TOK_KW_PROP:
        // No emit_names is needed here, as emit_prop reads its name with parse_emit_name_from
        // directly; let, var and const do the same.
        if (AstProp *prop = emit_prop(p)) emit_done(s, EMIT_PROP, prop);
        return;
    case TOK_KW_EVENT: {
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        emit_done(s, EMIT_EVENT, emit_event(p));
        p->emit_names = saved_names;
        return;
    }
    case TOK_KW_STATE: {
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        emit_done(s, EMIT_STATE, emit_state(p));
        p->emit_names = saved_names;
        return;
    }
    default: break;
    }
    // The word `slot` is not a keyword either: a name or a '$' must follow, so that `slot: T` can
    // still be a field.
    if (tok_is_word(p->tok, "slot") && (next.type == TOK_IDENT || next.type == TOK_DOLLAR)) {
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        emit_done(s, EMIT_SLOT, emit_slot(p));
        p->emit_names = saved_names;
        return;
    }
    // What is left must be a field. When emit_field finds no name it has reported the error
    // itself, and the statement stays without a declaration.
    if (AstField *f = emit_field(p, pre)) emit_done(s, EMIT_FIELD, f);
}
