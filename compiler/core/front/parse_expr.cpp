// Expressions: precedence climbing over a fixed table of binding powers, with the postfix
// forms (calls, indexing, fields, unwrap), casts and type tests, the two `or` forms, pipes,
// @fan and asynchronous thread calls.
#include <cstring>

#include "ast_make.h"
#include "fold.h"
#include "parser.h"

namespace {

// Bounds the stack buffers that gather arguments before they are copied into the arena. The limit
// is also spelled out in the "max 64" message, as the next one is in "max 16", so number and text
// have to change together.
constexpr u32 kMaxArgs = 64;
constexpr u32 kMaxBindings = 16;

// Power of a token that continues an expression; 0 ends it. Higher binds tighter.
u32 binding_power(u32 type) {
    // The values matter only relative to each other and to the literal limits 2 and 3 used in
    // parse_expr and fan_expr, so renumbering a row means changing those too. Casts at 15 sit
    // above the arithmetic rows: `a * b as T` is `a * (b as T)`. The postfix forms at 16 bind
    // tightest, so `a as T` ends before an operator but `a + b.c` reads the field first.
    switch (type) {
    case TOK_DOTDOT: case TOK_DOTDOTEQ: return 2;
    case TOK_PIPEGT: return 3;
    case TOK_KW_OR: case TOK_PIPEPIPE: return 4;
    case TOK_AMPAMP: return 5;
    case TOK_EQEQ: case TOK_BANGEQ: return 6;
    case TOK_LT: case TOK_GT: case TOK_LTEQ: case TOK_GTEQ: return 7;
    case TOK_PIPE: return 8;
    case TOK_CARET: return 9;
    case TOK_AMP: return 10;
    case TOK_LTLT: case TOK_GTGT: return 11;
    case TOK_PLUS: case TOK_MINUS: return 12;
    case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: return 13;
    case TOK_KW_AS: case TOK_KW_IS: return 15;
    case TOK_LPAREN: case TOK_LBRACKET: case TOK_DOT: case TOK_BANG: return 16;
    default: return 0;
    }
}

// Comparing the length before the bytes keeps a longer name such as `fang` from matching "fan",
// and keeps memcmp inside the token's text. A keyword token never matches, because only TOK_IDENT
// is accepted.
bool tok_is(const Token &t, const char *word) {
    u32 n = u32(std::strlen(word));
    return t.type == TOK_IDENT && t.len == n && std::memcmp(t.text, word, n) == 0;
}

bool ident_is(const AstExpr *e, const char *word) {
    u32 n = u32(std::strlen(word));
    return e && e->kind == EXPR_IDENT && e->ident.name_len == n && std::memcmp(e->ident.name, word, n) == 0;
}

AstExpr *new_expr(Parser *p, u32 kind, SrcPos pos) {
    AstExpr *e = ast_expr_new(p->arena, kind, pos);
    if (!e) parse_out_of_memory(p);
    return e;
}

// The node keeps the pointer it is given and makes no copy, so the name has to live as long as the
// tree: token text, a string literal or arena memory.
AstExpr *new_ident(Parser *p, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_IDENT, pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

// Moves a stack buffer into the arena so that the tree can keep it. Null means either an empty
// input or a failed allocation, which is why callers set their count from the pointer (`args ? n :
// 0`) and never leave a count beside a null array. The bytes are copied raw, so T has to be a
// plain struct or pointer.
template <typename T>
T *copy_array(Parser *p, const T *items, u32 n) {
    if (!n) return nullptr;
    T *out = vesk_arena_new_array<T>(p->arena, n);
    if (!out) {
        parse_out_of_memory(p);
        return nullptr;
    }
    std::memcpy(static_cast<void *>(out), items, sizeof(T) * n);
    return out;
}

bool is_target_value(const AstExpr *e) { return e && e->kind == EXPR_STRING && e->string_lit.builtin == 1; }

// `left` must not be null, since its position becomes the node's. `right` may be null for an open
// range. If the node can't be allocated the left operand comes back, so the loop in parse_expr
// still holds a usable expression.
AstExpr *binary(Parser *p, u32 op, AstExpr *left, AstExpr *right) {
    AstExpr *e = new_expr(p, EXPR_BINARY, left->pos);
    if (!e) return left;
    e->binary.op = op;
    e->binary.left = left;
    e->binary.right = right;
    // An equality test with a target value on one side has the other side checked, whichever way
    // round it is written. When both sides are target values, only the right one is passed to the
    // check.
    if (op == TOK_EQEQ || op == TOK_BANGEQ) {
        if (is_target_value(left)) check_target_literal(p, right, e->pos);
        else if (is_target_value(right)) check_target_literal(p, left, e->pos);
    }
    vesk_fold_float_binary(e);
    return e;
}

// One argument of a template that is a compile-time list: `comptime for (x in xs) { a, b }`,
// kept as a builtin "comptime for" whose type argument carries the loop head.
AstExpr *list_for_argument(Parser *p) {
    SrcPos pos = p->tok.pos;
    AstListFor *head = parse_list_for_head(p);
    AstExpr *items[kMaxArgs];
    u32 n = 0;
    // The template context is switched to the one opened for this loop while the items are parsed,
    // with its sub-index starting at 0. Both values are put back after the closing brace, so that
    // the arguments that follow are parsed in the surrounding context again.
    i32 saved_cur = p->tpl_cur, saved_sub = p->tpl_sub;
    i32 ctx = ctx_open(p, EMIT_CTX_LIST_FOR, head);
    p->tpl_cur = ctx;
    p->tpl_sub = 0;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop && n < kMaxArgs) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ',' after an argument");
                break;
            }
            advance(p);
        }
        items[n++] = parse_expr(p, 0);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    p->tpl_cur = saved_cur;
    p->tpl_sub = saved_sub;
    AstExpr *e = new_expr(p, EXPR_BUILTIN, pos);
    TypeRef *t = parse_new<TypeRef>(p);
    if (!e || !t) return e;
    e->builtin.name = "comptime for";
    e->builtin.name_len = 12;
    e->builtin.args = copy_array(p, items, n);
    e->builtin.arg_count = e->builtin.args ? n : 0;
    t->kind = TYPE_NAMED;
    t->pos = pos;
    t->named.name = "comptime for";
    t->named.name_len = 12;
    t->list_for = head;
    // The loop head records how many items one round of the loop yields: `{ a, b }` gives 2.
    if (head) head->count = n;
    e->builtin.type_arg = t;
    return e;
}

// The plain call `T__fn__async(args, bindings..., owner__)` an async call stands for.
AstExpr *lower_async_call(Parser *p, AstExpr *call, const AstAsyncBinding *bindings, u32 nb) {
    SrcPos pos = call->pos;
    AstExpr *callee = call->call.callee;
    // Peels the callee from the outside in. For `worker.run(x)` the thread is the identifier
    // `worker` and there is no module; for `m.worker.run(x)` the thread is the field `m.worker`
    // and the module is `m`. A longer path such as `a.b.c.run(x)` fits neither shape and is
    // reported. Past the check below, callee is known to be a field and thread is non-null.
    AstExpr *thread = callee && callee->kind == EXPR_FIELD ? callee->field.object : nullptr;
    AstExpr *module = thread && thread->kind == EXPR_FIELD ? thread->field.object : nullptr;
    bool plain = thread && thread->kind == EXPR_IDENT;
    bool qualified = module && module->kind == EXPR_IDENT;
    if (!plain && !qualified) {
        soft_error_at(p, pos, "an async call names a thread's fn: `thread.fn(args) { on_done: handler }`");
        return nullptr;
    }
    const char *t_name = plain ? thread->ident.name : thread->field.name;
    u32 t_len = plain ? thread->ident.name_len : thread->field.name_len;
    u32 l1 = 0, l2 = 0;
    // Two joins build the name: `worker` and `__` give `worker__`, then `run` and `__async` give
    // `worker__run__async`, 18 characters. With a module the joined name becomes a field of it,
    // `m.worker__run__async`, so the module prefix stays a separate node.
    const char *joined = name_with_suffix(p, t_name, t_len, "__", 2, "", &l1);
    const char *name = name_with_suffix(p, joined, l1, callee->field.name, callee->field.name_len, "__async", &l2);
    AstExpr *lowered_callee;
    if (plain) {
        lowered_callee = new_ident(p, name, l2, pos);
    } else {
        lowered_callee = new_expr(p, EXPR_FIELD, pos);
        if (lowered_callee) {
            lowered_callee->field.object = new_ident(p, module->ident.name, module->ident.name_len, pos);
            lowered_callee->field.name = name;
            lowered_callee->field.name_len = l2;
        }
    }
    u32 na = call->call.args ? call->call.arg_count : 0;
    // The total has to equal the number of slots filled below, because it also becomes arg_count.
    // One argument and two bindings inside a component give 1 + 2 + 1 = 4; outside a component
    // they give 3.
    u32 total = na + nb + (p->component_depth > 0 ? 1 : 0);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(p->arena, total);
    const char **names = vesk_arena_new_array<const char *>(p->arena, total);
    u32 *lens = vesk_arena_new_array<u32>(p->arena, total);
    AstExpr *lowered = new_expr(p, EXPR_CALL, pos);
    if (!args || !names || !lens || !lowered) {
        if (!p->stop) parse_out_of_memory(p);
        return nullptr;
    }
    u32 k = 0;
    for (u32 i = 0; i < na; i++, k++) {
        // The argument nodes are shared, not cloned: the same expressions hang under both the
        // written call and the lowered one. A pass that changes nodes or walks both trees will
        // meet them twice.
        args[k] = call->call.args[i];
        if (call->call.arg_names) {
            names[k] = call->call.arg_names[i];
            lens[k] = call->call.arg_name_lens[i];
        }
    }
    for (u32 i = 0; i < nb; i++, k++) {
        args[k] = bindings[i].value;
        names[k] = bindings[i].name;
        lens[k] = bindings[i].name_len;
    }
    if (p->component_depth > 0) {
        // The component that started the call owns it: `owner__: __self as *u8`.
        AstExpr *cast = new_expr(p, EXPR_CAST, pos);
        TypeRef *ptr = parse_new<TypeRef>(p);
        TypeRef *u8t = parse_new<TypeRef>(p);
        if (!cast || !ptr || !u8t) return nullptr;
        u8t->kind = TYPE_PRIM;
        u8t->pos = pos;
        u8t->prim.prim = TOK_KW_U8;
        ptr->kind = TYPE_PTR;
        ptr->pos = pos;
        ptr->ptr.inner = u8t;
        cast->cast.expr = new_ident(p, "__self", 6, pos);
        cast->cast.type = ptr;
        args[k] = cast;
        names[k] = "owner__";
        lens[k] = 7;
        k++;
    }
    lowered->call.callee = lowered_callee;
    lowered->call.args = args;
    lowered->call.arg_count = total;
    lowered->call.arg_names = names;
    lowered->call.arg_name_lens = lens;
    return lowered;
}

// After a call, at '{' followed by a name: the bindings `{ on_done: f, on_error: g }`.
AstExpr *async_call(Parser *p, AstExpr *call) {
    advance(p);
    AstAsyncBinding bindings[kMaxBindings];
    u32 n = 0;
    while (p->tok.type != TOK_RBRACE && !p->stop) {
        if (p->tok.type == TOK_EOF) break;
        if (n == kMaxBindings) {
            error(p, "too many bindings (max 16)");
            break;
        }
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected binding name (on_done, on_error, ...)");
            break;
        }
        AstAsyncBinding &b = bindings[n++];
        // The slot is cleared first because the array is uninitialised stack memory that is later
        // copied whole into the arena.
        b = AstAsyncBinding{};
        b.pos = p->tok.pos;
        b.name = p->tok.text;
        b.name_len = p->tok.len;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after binding name");
        b.value = parse_expr(p, 0);
        // The separator is optional, and either a comma or a semicolon will do, so bindings may
        // also simply follow one another on separate lines.
        if (p->tok.type == TOK_COMMA || p->tok.type == TOK_SEMICOLON) advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}' to close binding block");
    if (n == 0) error(p, "an async call needs at least one binding (on_done: f)");
    AstExpr *e = new_expr(p, EXPR_ASYNC_CALL, call->pos);
    if (!e) return call;
    e->async_call.call = call;
    e->async_call.bindings = copy_array(p, bindings, n);
    e->async_call.binding_count = e->async_call.bindings ? n : 0;
    // Both forms are kept: the call with its bindings as written, and the plain call. `lowered` is
    // null when the callee did not name a thread's fn or memory ran out, so readers of it have to
    // allow for that.
    e->async_call.lowered = lower_async_call(p, call, bindings, n);
    note_threads(p, call->pos);
    return e;
}

// At '(' after a callee.
AstExpr *call_expr(Parser *p, AstExpr *callee) {
    advance(p);
    AstExpr *args[kMaxArgs];
    const char *names[kMaxArgs];
    u32 lens[kMaxArgs];
    u32 n = 0;
    bool any_named = false;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ',' between arguments");
                break;
            }
            advance(p);
            // Checked after the comma and before anything is written to slot n, so 64 arguments
            // are accepted and the 65th is refused before it could run past the stack arrays.
            if (n == kMaxArgs) {
                error(p, "too many arguments (max 64)");
                break;
            }
        }
        // A null name with length 0 marks a positional argument. For `f(1, b: 2)` the arrays end
        // up as {null, "b"} and {0, 1}.
        names[n] = nullptr;
        lens[n] = 0;
        if (p->in_template && p->tok.type == TOK_KW_COMPTIME) {
            args[n++] = list_for_argument(p);
            continue;
        }
        // One token of lookahead tells `name: value` from an expression that merely starts with a
        // name. Once a named argument has been seen, any_named turns a later positional one into
        // an error.
        if (p->tok.type == TOK_IDENT && vesk_scanner_peek(p->scanner).type == TOK_COLON) {
            names[n] = p->tok.text;
            lens[n] = p->tok.len;
            any_named = true;
            advance(p);
            advance(p);
        } else if (any_named) {
            error(p, "positional argument after named argument");
            break;
        }
        args[n++] = parse_expr(p, 0);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    AstExpr *e = new_expr(p, EXPR_CALL, callee->pos);
    if (!e) return callee;
    e->call.callee = callee;
    e->call.args = copy_array(p, args, n);
    e->call.arg_count = e->call.args ? n : 0;
    if (any_named && n) {
        e->call.arg_names = copy_array(p, names, n);
        e->call.arg_name_lens = copy_array(p, lens, n);
        // The two name arrays are kept or dropped together, so testing arg_names alone is enough
        // to know that the lengths are there. lower_async_call and pipe_call rely on this.
        if (!e->call.arg_names || !e->call.arg_name_lens) e->call.arg_names = nullptr, e->call.arg_name_lens = nullptr;
    }
    // Only a callee that is the bare identifier `cancel` is recorded; `x.cancel()` has a field as
    // its callee and is not.
    if (ident_is(callee, "cancel")) push_ptr(p, &p->cancel_calls, &p->cancel_call_count, &p->cancel_call_cap, e);
    // A brace counts as a binding block only when a name follows it. In any other case, such as
    // `f() { }`, the brace is left unread for the caller.
    if (p->tok.type == TOK_LBRACE && !p->stop && vesk_scanner_peek(p->scanner).type == TOK_IDENT) {
        return async_call(p, e);
    }
    return e;
}

// At '[' after an object.
AstExpr *index_expr(Parser *p, AstExpr *object) {
    advance(p);
    AstExpr *index;
    // A range without a start, `s[..n]`, can't go through binary(), which needs a left operand, so
    // the node is built here with `left` unset. `s[..]` leaves both ends unset. The form `s[a..]`
    // is handled in parse_expr instead.
    if (p->tok.type == TOK_DOTDOT) {
        advance(p);
        index = new_expr(p, EXPR_BINARY, object->pos);
        if (!index) return object;
        index->binary.op = TOK_DOTDOT;
        if (p->tok.type != TOK_RBRACKET) index->binary.right = parse_expr(p, 0);
    } else {
        index = parse_expr(p, 0);
    }
    expect(p, TOK_RBRACKET, "expected ']'");
    AstExpr *e = new_expr(p, EXPR_INDEX, object->pos);
    if (!e) return object;
    e->index.object = object;
    e->index.index = index;
    return e;
}

// At '.' after an object: a field, or the struct literal of a variant `T.V { ... }`.
AstExpr *field_expr(Parser *p, AstExpr *object) {
    advance(p);
    SrcPos pos = p->tok.pos;
    const char *name;
    u32 len;
    // The range test depends on the order of the token enum: TOK_IDENT up to TOK_KW_ANY takes in
    // the keywords, so a keyword can serve as a field name after a dot. New keywords have to be
    // placed inside that range to work here.
    if (p->tok.type >= TOK_IDENT && p->tok.type <= TOK_KW_ANY) {
        name = p->tok.text;
        len = p->tok.len;
        advance(p);
    } else if (p->tok.type == TOK_DOLLAR) {
        name = parse_emit_name_from(p, nullptr, 0, &len);
    } else {
        error(p, "expected field name after '.'");
        return object;
    }
    if (p->tok.type == TOK_LBRACE && !p->stop) {
        const char *type = nullptr;
        u32 type_len = 0;
        // Only `T.V {` and `m.T.V {` can be variant literals, with type names `T` and `m.T`. After
        // any other object, for example a call result, the brace is not consumed and the code
        // below builds an ordinary field access.
        if (object->kind == EXPR_IDENT) {
            type = object->ident.name;
            type_len = object->ident.name_len;
        } else if (object->kind == EXPR_FIELD && object->field.object && object->field.object->kind == EXPR_IDENT) {
            const AstExpr *m = object->field.object;
            type = name_with_suffix(p, m->ident.name, m->ident.name_len, ".", 1, "", &type_len);
            type = name_with_suffix(p, type, type_len, object->field.name, object->field.name_len, "", &type_len);
        }
        if (type) {
            AstExpr *lit = new_expr(p, EXPR_STRUCT_LIT, pos);
            if (!lit) return object;
            lit->struct_lit.type = type;
            lit->struct_lit.type_len = type_len;
            // The size has to match the starting `cap` of 32 in parse_lit_fields, which fills this
            // array in place. The first entry holds the variant's name with a null value; that
            // null is what sets a variant literal apart from a struct literal, and
            // comp_var_literal_type tests for it.
            AstFieldInit entries[32];
            entries[0] = AstFieldInit{name, len, nullptr};
            advance(p);
            parse_lit_fields(p, lit, entries, 1);
            return lit;
        }
    }
    AstExpr *e = new_expr(p, EXPR_FIELD, pos);
    if (!e) return object;
    e->field.object = object;
    e->field.name = name;
    e->field.name_len = len;
    return e;
}

// At `as` or `is`.
AstExpr *cast_expr(Parser *p, AstExpr *left, bool is) {
    advance(p);
    TypeRef *type = parse_type(p);
    // Handles a variant behind a module, `x is m.T.V`: the parsed type holds `m.T`, and the last
    // part is appended in two joins to give `m.T.V`. The type name must already contain a dot;
    // otherwise a following `.` is left for the loop in parse_expr. A cast with `as` never takes
    // this path.
    if (is && type && type->kind == TYPE_NAMED && type->named.name &&
        std::memchr(type->named.name, '.', type->named.name_len) && p->tok.type == TOK_DOT) {
        advance(p);
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected variant name after '.'");
        } else {
            u32 len = 0;
            const char *dotted = name_with_suffix(p, type->named.name, type->named.name_len, ".", 1, "", &len);
            type->named.name = name_with_suffix(p, dotted, len, p->tok.text, p->tok.len, "", &type->named.name_len);
            advance(p);
        }
    }
    AstExpr *e = new_expr(p, is ? EXPR_IS : EXPR_CAST, left->pos);
    if (!e) return left;
    e->cast.expr = left;
    e->cast.type = type;
    return e;
}

// After `or`: `or { handler }` or `or return [value]`.
AstExpr *or_expr(Parser *p, AstExpr *left) {
    if (p->tok.type == TOK_LBRACE) {
        advance(p);
        AstExpr *e = new_expr(p, EXPR_OR_BLOCK, left->pos);
        AstStmt *block = parse_new<AstStmt>(p);
        if (!e || !block) return left;
        block->kind = STMT_BLOCK;
        block->pos = p->tok.pos;
        // The flags belong to the handler around this one, if any: an empty handler has no tail
        // value, and what this one finds does not become the outer handler's.
        u8 saved = p->in_or_handler, saved_value = p->handler_value;
        p->handler_value = 0;
        // `tail` points at the link to fill next, so the first statement goes into the block
        // itself and later ones into the previous statement's `next`, with no special case for an
        // empty list.
        AstStmt **tail = &block->block.stmts;
        while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
            p->in_or_handler = 1;
            // Cleared before each statement, so what remains after the loop comes from the last
            // one alone: a value found in an earlier statement does not give the handler a tail
            // value.
            p->handler_value = 0;
            AstStmt *s = parse_stmt(p);
            if (!s) break;
            *tail = s;
            tail = &s->next;
        }
        e->or_block.has_tail = p->handler_value;
        p->in_or_handler = saved;
        p->handler_value = saved_value;
        expect(p, TOK_RBRACE, "expected '}'");
        e->or_block.expr = left;
        e->or_block.block = block;
        return e;
    }
    if (p->tok.type == TOK_KW_RETURN) {
        advance(p);
        AstExpr *e = new_expr(p, EXPR_OR_RETURN, left->pos);
        if (!e) return left;
        e->or_return.expr = left;
        u32 t = p->tok.type;
        // A closing bracket, a separator or the end of input means a bare `or return`, and
        // return_val stays unset. Anything else is parsed with limit 0, so in `x or return a + 1`
        // the whole `a + 1` is the returned value.
        if (t != TOK_RPAREN && t != TOK_RBRACE && t != TOK_RBRACKET && t != TOK_SEMICOLON && t != TOK_COMMA &&
            t != TOK_EOF) {
            e->or_return.return_val = parse_expr(p, 0);
        }
        return e;
    }
    error(p, "expected 'return' or '{' after 'or'");
    return left;
}

AstExpr *pipe_node(Parser *p, AstExpr *left, AstExpr *right, u8 fan, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_PIPE, pos);
    if (!e) return left;
    e->pipe.left = left;
    e->pipe.right = right;
    e->pipe.fan = fan;
    return e;
}

// `left @fan(split(args)) |> worker`: the pieces of left, each run by the worker.
AstExpr *fan_expr(Parser *p, AstExpr *left) {
    SrcPos at = p->tok.pos;
    // The caller has already seen both `@` and `fan`, so the two tokens are skipped unchecked.
    advance(p);
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after @fan");
    AstExpr *splitter = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')' after the splitter of @fan");
    if (p->stop) return left;
    // The value goes in front of the splitter's own arguments: `text @fan(split(4)) |> w` makes
    // `split(text, 4)` the left side of the pipe node.
    AstExpr *split = pipe_call(p, left, splitter);
    if (!split) {
        error(p, "@fan takes the splitter's call: `@fan(split(args))`, which is `split(value, args)`");
        return left;
    }
    if (p->tok.type != TOK_PIPEGT) {
        error(p, "expected '|>' after @fan(...): the thread fn that runs each piece, `@fan(split(n)) |> "
                 "worker.piece()`");
        return left;
    }
    advance(p);
    // Limit 3 equals the power of `|>`, so the worker stops before the next pipe. In `v @fan(s) |>
    // w |> z`, z receives the result of the whole fan and not of `w` alone.
    AstExpr *worker = parse_expr(p, 3);
    return pipe_node(p, split, worker, 1, at);
}

// Stands in for an expression when parsing has stopped or is nested too deep. It bypasses new_expr
// so that running out of memory is not reported on top of the error that already stopped the
// parser.
AstExpr *null_expr(Parser *p) {
    AstExpr *e = ast_expr_new(p->arena, EXPR_NULL, p->tok.pos);
    if (!e && !p->stop) parse_out_of_memory(p);
    return e;
}

}  // namespace

// Reads one operand, then keeps extending it while the next token binds tighter than min_bp. In `a
// + b * c` the right side of `+` is parsed with limit 12, so `*` at 13 joins it: `a + (b * c)`. In
// `a - b - c` the second `-` is 12 against a limit of 12, so the inner call returns and the result
// groups to the left: `(a - b) - c`.
AstExpr *parse_expr(Parser *p, u32 min_bp) {
    if (p->stop) return null_expr(p);
    ParseNest nest(p);
    if (!nest.ok) return null_expr(p);
    AstExpr *left = parse_primary(p);
    if (p->stop || !left) return left;
    for (;;) {
        // `@fan` has no entry in binding_power and is accepted only at limits up to 2. In `a + b
        // @fan(...)` the operand `b` is parsed with limit 12 and leaves the `@` alone, so the fan
        // applies to `a + b`.
        if (min_bp <= 2 && p->tok.type == TOK_AT && tok_is(vesk_scanner_peek(p->scanner), "fan")) {
            left = fan_expr(p, left);
            if (p->stop) return left;
            continue;
        }
        u32 op = p->tok.type;
        u32 bp = binding_power(op);
        if (bp == 0 || bp <= min_bp) return left;
        switch (op) {
        case TOK_LPAREN: left = call_expr(p, left); break;
        case TOK_LBRACKET: left = index_expr(p, left); break;
        case TOK_DOT: left = field_expr(p, left); break;
        case TOK_BANG: {
            advance(p);
            AstExpr *e = new_expr(p, EXPR_UNWRAP, left->pos);
            if (e) {
                e->unwrap.operand = left;
                left = e;
            }
            break;
        }
        case TOK_KW_AS: left = cast_expr(p, left, false); break;
        case TOK_KW_IS: left = cast_expr(p, left, true); break;
        case TOK_KW_OR:
            advance(p);
            left = or_expr(p, left);
            break;
        case TOK_PIPEGT: {
            advance(p);
            // Limit 3 groups pipes to the left, `(x |> f) |> g`, but lets tighter operators into
            // the right side. `x |> f or { ... }` therefore has the `or` form as its right
            // operand, which pipe_call declines, and a pipe node is kept. A plain `x |> f` becomes
            // the call `f(x)`.
            AstExpr *right = parse_expr(p, 3);
            AstExpr *call = pipe_call(p, left, right);
            left = call ? call : pipe_node(p, left, right, 0, left->pos);
            break;
        }
        default: {
            advance(p);
            AstExpr *right = nullptr;
            // `s[a..]` has no end: the right operand stays null and the `]` is left for
            // index_expr. The exception covers `..` only, so `..=` still reads an operand.
            if (!(op == TOK_DOTDOT && p->tok.type == TOK_RBRACKET)) right = parse_expr(p, bp);
            left = binary(p, op, left, right);
            break;
        }
        }
        if (p->stop) return left;
    }
}

// Builds a call with `left` as the first argument: `x |> f(2)` becomes `f(x, 2)`. Null without an
// error means `right` is no name, field or call, and the two callers treat it differently:
// parse_expr keeps a pipe node, fan_expr reports an error. The right call's argument nodes are
// reused in the new call.
AstExpr *pipe_call(Parser *p, AstExpr *left, AstExpr *right) {
    if (!right || !(right->kind == EXPR_IDENT || right->kind == EXPR_FIELD || right->kind == EXPR_CALL)) return nullptr;
    bool is_call = right->kind == EXPR_CALL;
    u32 n = is_call && right->call.args ? right->call.arg_count : 0;
    AstExpr *e = ast_expr_new(p->arena, EXPR_CALL, left ? left->pos : right->pos);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(p->arena, n + 1);
    if (!e || !args) {
        parse_out_of_memory(p);
        return nullptr;
    }
    args[0] = left;
    for (u32 i = 0; i < n; i++) args[i + 1] = right->call.args[i];
    e->call.callee = is_call ? right->call.callee : right;
    e->call.args = args;
    e->call.arg_count = n + 1;
    if (is_call && right->call.arg_names) {
        const char **names = vesk_arena_new_array<const char *>(p->arena, n + 1);
        u32 *lens = vesk_arena_new_array<u32>(p->arena, n + 1);
        if (!names || !lens) {
            parse_out_of_memory(p);
            return e;
        }
        for (u32 i = 0; i < n; i++) {
            // Names move up one slot along with their arguments: in `x |> f(b: 2)` the name `b`
            // goes from index 0 to index 1.
            names[i + 1] = right->call.arg_names[i];
            lens[i + 1] = right->call.arg_name_lens[i];
        }
        e->call.arg_names = names;
        e->call.arg_name_lens = lens;
    }
    return e;
}

// Starts after the opening brace and consumes the closing one. `entries` must have room for 32
// elements, of which the first `count` are already filled. It may live on the caller's stack,
// since the finished list is copied into the arena at the end.
void parse_lit_fields(Parser *p, AstExpr *lit, AstFieldInit *entries, u32 count) {
    AstFieldInit *buf = entries;
    u32 cap = 32, n = count;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        if (p->tok.type == TOK_DOTDOT) {
            advance(p);
            lit->struct_lit.rest_zero = 1;
            if (p->tok.type == TOK_COMMA || p->tok.type == TOK_SEMICOLON) advance(p);
            if (p->tok.type != TOK_RBRACE) {
                error(p, "'..' must be last in a struct literal: it zeroes the fields not given before it");
            }
            break;
        }
        // A full buffer moves to an arena array of twice the size, 32 to 64 and so on. This
        // happens before `f` is bound, and a nested literal fills its own buffer, so the reference
        // stays valid while the value is parsed.
        if (n == cap) {
            AstFieldInit *grown = vesk_arena_new_array<AstFieldInit>(p->arena, u64(cap) * 2);
            if (!grown) break;
            std::memcpy(static_cast<void *>(grown), buf, sizeof(AstFieldInit) * n);
            buf = grown;
            cap *= 2;
        }
        AstFieldInit &f = buf[n];
        f = AstFieldInit{p->tok.text, p->tok.len, nullptr};
        // A keyword counts as a field name only when a colon follows. `n` is raised after the
        // value has been parsed, so an entry rejected here is not part of the result.
        bool keyword = p->tok.type >= TOK_KW_FN && p->tok.type <= TOK_KW_ANY &&
                       vesk_scanner_peek(p->scanner).type == TOK_COLON;
        if (!keyword && p->tok.type != TOK_IDENT) {
            error(p, "expected field name");
            break;
        }
        advance(p);
        expect(p, TOK_COLON, "expected ':'");
        f.value = parse_expr(p, 0);
        n++;
        if (p->tok.type != TOK_COMMA && p->tok.type != TOK_SEMICOLON) break;
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    lit->struct_lit.fields = copy_array(p, buf, n);
    lit->struct_lit.field_count = lit->struct_lit.fields ? n : 0;
}

// Derives a type from the form of a literal alone: `1` gives i64, `1.5` gives f64, `T { ... }`
// gives the named type T. Null means that the form doesn't settle the type, and no error is
// reported.
TypeRef *comp_var_literal_type(Parser *p, AstExpr *e) {
    if (!e) return nullptr;
    u32 prim = 0;
    switch (e->kind) {
    case EXPR_INT: prim = TOK_KW_I64; break;
    case EXPR_FLOAT: prim = TOK_KW_F64; break;
    case EXPR_STRING: case EXPR_INTERP: prim = TOK_KW_STRING; break;
    case EXPR_COLOR: prim = TOK_KW_COLOR; break;
    case EXPR_BOOL: prim = TOK_KW_BOOL; break;
    case EXPR_ERROR: prim = TOK_ERROR; break;
    case EXPR_STRUCT_LIT:
        // A first field without a value is the mark field_expr leaves on a variant literal `T.V {
        // ... }`, which gets no type here. An empty `T { }` has no fields and still yields T.
        if (e->struct_lit.fields && e->struct_lit.field_count && !e->struct_lit.fields[0].value) return nullptr;
        break;
    default: return nullptr;
    }
    TypeRef *t = vesk_arena_new<TypeRef>(p->arena);
    if (!t) return nullptr;
    t->pos = e->pos;
    if (e->kind == EXPR_STRUCT_LIT) {
        t->kind = TYPE_NAMED;
        t->named.name = e->struct_lit.type;
        t->named.name_len = e->struct_lit.type_len;
    } else {
        t->kind = TYPE_PRIM;
        t->prim.prim = prim;
    }
    return t;
}

// Joins a, b and suffix into a new arena string with a closing zero. If that fails it returns `a`
// itself and leaves *out_len untouched, so callers must initialise their length and must not write
// through the result, which may be source text.
char *name_with_suffix(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len, const char *suffix,
                       u32 *out_len) {
    u32 s_len = u32(std::strlen(suffix));
    // Summed in 64 bits so that long parts can't wrap around, then limited so that the length
    // still fits the 32-bit result.
    u64 n = u64(a_len) + b_len + s_len;
    char *out = n < 0xFFFFFFFFu ? static_cast<char *>(vesk_arena_alloc(p->arena, n + 1, 1)) : nullptr;
    if (!out) return const_cast<char *>(a);
    if (a_len) std::memcpy(out, a, a_len);
    if (b_len) std::memcpy(out + a_len, b, b_len);
    if (s_len) std::memcpy(out + a_len + b_len, suffix, s_len);
    out[n] = 0;
    *out_len = u32(n);
    return out;
}
