// Function declarations, from `fn` to the end of the body: name and receiver, the parameter list
// with its attributes, modifiers and template forms, the result type and the body.
#include "parser.h"


// Turns the tokens from `fn` to the end of the body into one AstFn, deciding between forms with a
// single token of lookahead. parse_fn_decl reads the name, passes the list to parse_params and
// then picks how the body is read. Each parameter slot is tried as a receiver or a template splice
// before it is read as `name: type = default`. Parameters collect in a stack array of kMaxParams
// and are copied out at the end, so a count goes into a node only together with its array. The
// parser's mode flags are shared state: what is changed for one part is put back after it.
static constexpr u32 kMaxParams = 64;

static TypeRef *named_type(Parser *p, const char *name, u32 len, SrcPos pos) {
    TypeRef *t = parse_new<TypeRef>(p);
    if (!t) return nullptr;
    t->kind = TYPE_NAMED;
    t->pos = pos;
    t->named.name = name;
    t->named.name_len = len;
    return t;
}

void parse_param_attrs(Parser *p, AstParam *param) {
    while (p->tok.type == TOK_AT && !p->stop) {
        // The word is peeked while '@' stays current, so an attribute not known here is left whole
        // for the caller.
        Token word = vesk_scanner_peek(p->scanner);
        if (tok_is_word(word, "public")) {
            advance(p);
            advance(p);
            param->public_ = 1;
        } else if (tok_is_word(word, "keeps")) {
            advance(p);
            advance(p);
            param->keeps = 1;
            if (p->tok.type == TOK_LPAREN) {
                advance(p);
                AstExpr *cond = parse_expr(p, 0);
                expect(p, TOK_RPAREN, "expected ')' after @keeps's condition");
                param->keeps_cond = cond;
                // With a condition, keeps is 1 only for the literal `true`: `@keeps(true)` gives
                // 1, while `@keeps(false)` and `@keeps(n > 0)` give 0. The expression stays in
                // keeps_cond, and a condition that did not parse counts as 0.
                param->keeps = cond && cond->kind == EXPR_BOOL && cond->bool_lit.value;
            }
        } else {
            return;  // left for the name check, which reports it
        }
    }
}

// False means no token was consumed and the caller reads an ordinary parameter. True means the
// slot is dealt with, be it filled or given up after an error.
bool parse_param_list_splice(Parser *p, AstParam *param) {
    if (!p->in_template) return false;
    if (p->tok.type == TOK_DOLLAR) {
        param->name = parse_emit_name_from(p, nullptr, 0, &param->name_len);
        // `$name` alone stands for a whole list of parameters. With a ':' after it, just the name
        // is spliced, and the type and default follow as usual.
        if (p->tok.type != TOK_COLON) {
            param->list_splice = 1;
            return true;
        }
        advance(p);
        param->type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            param->default_ = parse_expr(p, 0);
        }
        return true;
    }
    if (p->tok.type != TOK_KW_COMPTIME) return false;

    SrcPos at = p->tok.pos;
    AstListFor *list = parse_list_for_head(p);
    // Still true without a list: the caller must go on to the next ',' and not read this slot
    // again as an ordinary parameter.
    if (!list) return true;
    // The items' types and defaults are parsed inside the loop's own context, with tpl_sub
    // starting from 0. Each way out of the loop below reaches the lines that restore both values.
    i32 saved_cur = p->tpl_cur, saved_sub = p->tpl_sub;
    i32 ctx = ctx_open(p, EMIT_CTX_LIST_FOR, list);
    p->tpl_cur = ctx;
    p->tpl_sub = 0;
    AstParam params[kMaxParams];
    u32 count = 0;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        if (count == kMaxParams) {
            error(p, "too many parameters in a comptime for (max 64)");
            break;
        }
        AstParam &item = params[count++];
        item = AstParam{};
        // The flag is raised for the item's name alone, then goes back to the caller's value
        // before the type is read.
        u8 saved_names = p->emit_names;
        p->emit_names = 1;
        take_decl_name(p, &item.name, &item.name_len, "parameter");
        p->emit_names = saved_names;
        expect(p, TOK_COLON, "expected ':'");
        item.type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            item.default_ = parse_expr(p, 0);
        }
        // The last item may end at '}' directly. After a trailing ',' the loop condition finds the
        // '}' instead.
        if (p->tok.type == TOK_RBRACE) break;
        if (p->tok.type != TOK_COMMA) {
            error(p, "expected ',' after a parameter");
            if (p->tok.type != TOK_EOF) advance(p);
            break;
        }
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    p->tpl_cur = saved_cur;
    p->tpl_sub = saved_sub;
    list->params = parse_copy(p, params, count);
    // A failed copy gives a count of 0, so the count never promises items that are not there.
    list->count = list->params ? count : 0;
    // One AstParam stands for all the loop's parameters. The parameter and its type both point at
    // list, and the name is a 12-byte label, not source text.
    param->name = "comptime for";
    param->name_len = 12;
    param->list_for = list;
    param->type = named_type(p, "comptime for", 12, at);
    if (param->type) param->type->list_for = list;
    return true;
}

// The receiver parameter of a method: `self`, `*self` or `*const self`. False when the first
// parameter is none of these (reported; the caller reads it as an ordinary parameter).
static bool parse_receiver(Parser *p, AstFn *fn, AstParam *param) {
    bool ptr = false, is_const = false;
    if (p->tok.type == TOK_STAR) {
        Token next = vesk_scanner_peek(p->scanner);
        if (next.type == TOK_KW_CONST) {
            advance(p);
            advance(p);
            if (!tok_is_word(p->tok, "self")) {
                error(p, "expected 'self' after '*const' (a method's read-only receiver)");
                return false;
            }
            ptr = is_const = true;
        } else if (tok_is_word(next, "self")) {
            advance(p);
            ptr = true;
        }
    }
    // A '*' followed by neither `const` nor `self` was not consumed, so it is still the current
    // token and fails this check too.
    if (!tok_is_word(p->tok, "self")) {
        error(p, "method first parameter must be 'self', '*self' or '*const self'");
        return false;
    }
    // The name points at the source's own "self", so what is said of it points there too.
    param->name = p->tok.text ? p->tok.text : "self";
    param->name_len = 4;
    advance(p);
    fn->receiver_ptr = ptr;
    fn->receiver_const = is_const;
    // The receiver's type is not written in the list, so it is built from the name before the dot:
    // `fn Vec.len(*const self)` gets the type `*const Vec`, positioned at the `fn`.
    TypeRef *type = named_type(p, fn->receiver, fn->receiver_len, fn->pos);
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

// The shader parameter modifier after an ordinary parameter's ':' (shader mode only).
static void shader_modifier(Parser *p, AstParam *param) {
    if (p->tok.type != TOK_IDENT) return;
    // A modifier word is also a valid type name, and the token after it decides. In `x: uniform
    // Foo` it is a modifier; in `x: uniform,` the ',' cannot begin a type, so `uniform` is left
    // for parse_type.
    u32 next = vesk_scanner_peek(p->scanner).type;
    // Relies on the numeric type keywords being contiguous in the token enum, from I8 to F64.
    bool numeric = next >= TOK_KW_I8 && next <= TOK_KW_F64;
    if (!(next == TOK_IDENT || next == TOK_LBRACKET || next == TOK_STAR || numeric || next == TOK_KW_BOOL)) return;
    static const struct {
        const char *word;
        u8 mod;
        bool needs_star;
    } kMods[] = {
        {"uniform", SHADER_MOD_UNIFORM, false},
        {"instance", SHADER_MOD_INSTANCE, false},
        {"payload", SHADER_MOD_PAYLOAD, true},
        {"vertices", SHADER_MOD_VERTICES, true},
        {"primitives", SHADER_MOD_PRIMITIVES, true},
    };
    for (const auto &m : kMods) {
        if (!tok_is_word(p->tok, m.word)) continue;
        // These words are modifiers only before a pointer. In `p: payload Foo` the word stays
        // current and is read as the type.
        if (m.needs_star && next != TOK_STAR) return;
        param->shader_mod = m.mod;
        advance(p);
        return;
    }
}

static void parse_params(Parser *p, AstFn *fn, bool extern_) {
    AstParam params[kMaxParams];
    u32 count = 0;
    bool ellipsis = false, closed = false;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        // The separator is checked at the start of the next round, which lets the splice and
        // receiver branches finish with a plain `continue`.
        if (count) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                if (p->tok.type != TOK_EOF) advance(p);
                break;
            }
            advance(p);
            if (p->tok.type == TOK_RPAREN) break;  // a trailing ','
        }
        if (p->tok.type == TOK_ELLIPSIS) {
            ellipsis = true;
            break;
        }
        if (count == kMaxParams) {
            error(p, "too many parameters (max 64)");
            expect(p, TOK_RPAREN, "expected ')'");
            // The ')' was already asked for here; closed stops the code after the loop from asking
            // a second time.
            closed = true;
            break;
        }
        AstParam &param = params[count];
        param = AstParam{};
        bool receiver_slot = fn->receiver && count == 0;
        count++;
        if (!receiver_slot && p->emit_names && parse_param_list_splice(p, &param)) continue;
        // After a failed receiver the slot is read again from the current token as an ordinary
        // parameter.
        if (receiver_slot && parse_receiver(p, fn, &param)) continue;
        parse_param_attrs(p, &param);
        if (p->tok.type == TOK_KW_READONLY) {
            advance(p);
            param.readonly = 1;
        }
        take_decl_name(p, &param.name, &param.name_len, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        if (p->shader_mode) shader_modifier(p, &param);
        if (p->tok.type == TOK_KW_READONLY && !p->stop) {
            error(p, "readonly goes before the parameter's name: `readonly xs: []i64`");
            break;
        }
        param.type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            param.default_ = parse_expr(p, 0);
        }
    }
    if (ellipsis) {
        if (!extern_)
            error(p, "only an extern fn can be variadic ('...'): a vesk function, @export included, "
                     "takes a fixed parameter list");
        advance(p);
        // A '...' rejected on a vesk function does not mark it variadic.
        fn->variadic = extern_;
        if (p->tok.type != TOK_RPAREN) error(p, "'...' must be the last parameter");
    }
    if (!closed) expect(p, TOK_RPAREN, "expected ')'");
    fn->params = parse_copy(p, params, count);
    fn->param_count = fn->params ? count : 0;
}

AstFn *parse_fn_decl(Parser *p, bool pub, bool extern_) {
    AstFn *fn = parse_new<AstFn>(p);
    if (!fn) return nullptr;
    fn->pos = p->tok.pos;
    fn->pub = pub;
    fn->extern_ = extern_;
    expect(p, TOK_KW_FN, "expected 'fn'");
    take_decl_name(p, &fn->name, &fn->name_len, "function");
    if (p->tok.type == TOK_DOT) {
        advance(p);
        // For `fn Vec.len` the first name read was the type's, so it moves to receiver and `len`
        // takes its place. This has to precede parse_params, which looks at receiver to treat the
        // first slot as `self`.
        fn->receiver = fn->name;
        fn->receiver_len = fn->name_len;
        take_decl_name(p, &fn->name, &fn->name_len, "method");
    }
    expect(p, TOK_LPAREN, "expected '('");
    parse_params(p, fn, extern_);

    if (p->tok.type == TOK_ARROW) {
        advance(p);
        // result_or is raised for the result type only. An `or` still standing after parse_type
        // goes to return_or while the flag is up.
        u8 saved = p->result_or;
        p->result_or = 1;
        fn->ret = parse_type(p);
        if (p->tok.type == TOK_KW_OR) fn->ret = return_or(p, fn->ret);
        p->result_or = saved;
    }

    // Bytecode mode is tested first, so it applies to extern functions as well. Otherwise a ';'
    // ends any function without a body, extern or not.
    if (p->bytecode_mode) {
        fn->asm_ = 1;
        parse_asm_body(p, fn);
    } else if (extern_ || p->tok.type == TOK_SEMICOLON) {
        expect(p, TOK_SEMICOLON, "expected ';'");
    } else if (p->plain_body) {
        // The flag is used up before the body is parsed, so it covers this one function. The body
        // is read with the template flags off, and the signature's surroundings get them back
        // afterwards.
        p->plain_body = 0;
        u8 saved_template = p->in_template, saved_names = p->emit_names;
        p->in_template = 0;
        p->emit_names = 0;
        fn->body = parse_block(p);
        p->in_template = saved_template;
        p->emit_names = saved_names;
    } else {
        fn->body = parse_block(p);
    }
    return fn;
}
