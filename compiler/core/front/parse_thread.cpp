// Thread declarations: state variables, events, the functions that run on the thread, nested
// threads with their @pool bounds and compile-time blocks; and the calls into the threads
// runtime module that parsed code stands for.
#include "parser.h"

#include <cstring>

// Turns the tokens of a thread declaration into an AstThread and builds the call nodes that reach
// the runtime module. Pool bounds are settled before a body is parsed: parse_thread_decl reads
// them from attributes already parsed, while parse_thread_body, which recurses for nested threads,
// holds an inner @pool until the next `thread`. Vars and events gather in fixed-size scratch lists
// and are copied at the closing brace. Functions, nested threads and @vesk blocks are linked as
// they are read, so each of those lists keeps source order.
static constexpr u32 kMaxThreadVars = 32;
static constexpr u32 kMaxThreadEvents = 16;
static constexpr u32 kMaxThreadEventParams = 16;
static constexpr i64 kMaxPool = 1024;

// Tested in i64 before the callers cast to u32, so a value that passes loses nothing in the cast.
// (2, 8) passes; (0, 4), (8, 2) and (1, 2000) fail.
static bool pool_in_range(i64 lo, i64 hi) { return lo >= 1 && lo <= hi && hi <= kMaxPool; }

static const char kPoolRange[] = "@pool needs 1 <= min <= max (max at most 1024)";

// Expects the thread's name as the current token, with the attributes in front of it already
// parsed into uses. Without attributes the bounds stay 1 and 1, and a refused attribute leaves
// them as they were.
AstThread *parse_thread_decl(Parser *p, bool pub, AstAttrUse *uses, u32 count) {
    u32 lo = 1, hi = 1;
    for (u32 i = 0; i < count; i++) {
        const AstAttrUse &a = uses[i];
        if (a.module || a.name_len != 4 || std::memcmp(a.name, "pool", 4) != 0) {
            error(p, "only @pool applies to a thread declaration");
            continue;
        }
        const AstExpr *first = a.args && a.arg_count >= 1 ? a.args[0] : nullptr;
        // With one argument both bounds are the same node: @pool(4) gives 4 and 4, @pool(2, 8)
        // gives 2 and 8. Three arguments also fall back to first here, so it is the arg_count test
        // below that refuses them.
        const AstExpr *second = a.args && a.arg_count == 2 ? a.args[1] : first;
        bool literals = (a.arg_count == 1 || a.arg_count == 2) && first && second && first->kind == EXPR_INT &&
                        second->kind == EXPR_INT;
        if (!literals || !pool_in_range(first->int_lit.value, second->int_lit.value)) {
            error(p, kPoolRange);
            continue;
        }
        lo = u32(first->int_lit.value);
        hi = u32(second->int_lit.value);
    }
    AstThread *t = parse_thread_body(p, pub, lo, hi);
    // Made for the outer declaration; nested threads go straight through parse_thread_body and add
    // no call of their own.
    if (t) note_threads(p, t->pos);
    return t;
}

// Entered on `let` or `var`. With a written type the initializer is optional; without one the type
// is taken from the initializer.
static void parse_state_entry(Parser *p, AstThreadVar *v) {
    v->mutable_ = p->tok.type == TOK_KW_VAR;
    advance(p);
    v->pos = p->tok.pos;
    if (p->tok.type == TOK_IDENT) {
        v->name = p->tok.text;
        v->name_len = p->tok.len;
        advance(p);
    } else {
        error(p, "expected name");
    }
    if (p->tok.type == TOK_COLON) {
        advance(p);
        v->type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            v->init = parse_expr(p, 0);
        }
    } else if (p->tok.type == TOK_EQ) {
        advance(p);
        v->init = parse_expr(p, 0);
        v->type = comp_var_literal_type(p, v->init);
    }
    // Catches both `var x;` and an initializer that gave no type. The stop test avoids a second
    // message once parsing has been halted.
    if (!v->type && !p->stop)
        error(p, "thread state needs a type unless its initializer is a literal: `var name: T = ...;`");
    expect(p, TOK_SEMICOLON, "expected ';'");
}

static void parse_event_entry(Parser *p, AstThreadEvent *ev) {
    ev->pos = p->tok.pos;
    advance(p);  // event
    if (p->tok.type == TOK_IDENT) {
        ev->name = p->tok.text;
        ev->name_len = p->tok.len;
        advance(p);
    } else {
        error(p, "expected event name");
    }
    expect(p, TOK_LPAREN, "expected '('");
    AstParam params[kMaxThreadEventParams];
    u32 count = 0;
    if (p->tok.type != TOK_RPAREN) {
        while (!p->stop) {
            AstParam &param = params[count++];
            param = AstParam{};
            take_decl_name(p, &param.name, &param.name_len, "parameter");
            expect(p, TOK_COLON, "expected ':'");
            param.type = parse_type(p);
            if (p->tok.type != TOK_COMMA) break;
            // Tested at the comma, before the loop writes another slot: 16 parameters and a ')'
            // pass, while a comma after the 16th ends the list with params exactly full.
            if (count == kMaxThreadEventParams) {
                error(p, "an event takes at most 16 parameters");
                break;
            }
            advance(p);
        }
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
    ev->params = parse_copy(p, params, count);
    ev->param_count = ev->params ? count : 0;
}

// `@pool(n)` or `@pool(min, max)` inside a body, from the '@'; false when it is not valid.
static bool parse_inner_pool(Parser *p, u32 *lo, u32 *hi) {
    // The caller has only peeked at the word, so '@' is still current and both tokens are consumed
    // here.
    advance(p);  // '@'
    advance(p);  // pool
    expect(p, TOK_LPAREN, "expected '(' after @pool");
    AstExpr *first = parse_expr(p, 0);
    AstExpr *second = first;
    if (p->tok.type == TOK_COMMA) {
        advance(p);
        second = parse_expr(p, 0);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    // The outputs are written only after every check below has passed, so a false return leaves
    // the caller's bounds untouched.
    if (p->stop) return false;
    if (!first || !second || first->kind != EXPR_INT || second->kind != EXPR_INT) {
        error(p, "@pool takes one or two integer literals");
        return false;
    }
    if (!pool_in_range(first->int_lit.value, second->int_lit.value)) {
        error(p, kPoolRange);
        return false;
    }
    *lo = u32(first->int_lit.value);
    *hi = u32(second->int_lit.value);
    return true;
}

// Starts at the name, after `thread` was consumed. Null means the node itself could not be
// allocated; later failures return the thread with what was filled so far, and the caller still
// links it.
AstThread *parse_thread_body(Parser *p, bool pub, u32 pool_min, u32 pool_max) {
    AstThread *t = parse_new<AstThread>(p);
    if (!t) return nullptr;
    t->pos = p->tok.pos;
    t->pub = pub;
    t->pool_min = pool_min;
    t->pool_max = pool_max;
    ParseNest nest(p);
    if (!nest.ok) return t;
    if (p->emit_names && (p->tok.type == TOK_IDENT || p->tok.type == TOK_DOLLAR)) {
        t->name = parse_emit_name_from(p, nullptr, 0, &t->name_len);
    } else if (p->tok.type == TOK_IDENT) {
        t->name = p->tok.text;
        t->name_len = p->tok.len;
        advance(p);
    } else {
        error(p, "expected thread name");
    }
    expect(p, TOK_LBRACE, "expected '{'");

    // The fixed-size lists live in the arena: threads nest.
    struct Lists {
        AstThreadVar vars[kMaxThreadVars];
        AstThreadEvent events[kMaxThreadEvents];
    };
    Lists *lists = parse_new<Lists>(p);
    if (!lists) return t;
    AstThreadVar *vars = lists->vars;
    AstThreadEvent *events = lists->events;
    u32 var_count = 0, event_count = 0;
    // Each tail points at the link to fill next: first the list head in t, then the `next` of the
    // last node. Appending needs no walk and no special case for an empty list.
    AstFn **method_tail = &t->methods;
    AstThread **nested_tail = &t->nested;
    AstStmt **vesk_tail = &t->vesk_blocks;
    bool pool_pending = false;
    u32 pending_lo = 1, pending_hi = 1;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        switch (p->tok.type) {
        case TOK_KW_FN: {
            // The depth is raised just while the function is parsed, and lowered before the null
            // test so that a failed function cannot leave it raised.
            p->thread_fn_depth++;
            AstFn *f = parse_fn_decl(p, false, false);
            p->thread_fn_depth--;
            if (!f) continue;
            if (f->receiver) soft_error_at(p, f->pos, "a thread's fn has no receiver: its state is the thread's `var`s");
            *method_tail = f;
            method_tail = &f->next;
            continue;
        }
        case TOK_KW_LET:
        case TOK_KW_VAR:
            if (var_count == kMaxThreadVars) {
                error(p, "too many thread state declarations (max 32)");
                continue;
            }
            // Cleared first because parse_state_entry leaves type and init alone when the source
            // has none.
            vars[var_count] = AstThreadVar{};
            parse_state_entry(p, &vars[var_count++]);
            continue;
        case TOK_KW_EVENT:
            if (event_count == kMaxThreadEvents) {
                error(p, "too many events (max 16)");
                continue;
            }
            events[event_count] = AstThreadEvent{};
            parse_event_entry(p, &events[event_count++]);
            continue;
        case TOK_KW_THREAD: {
            advance(p);
            // Takes the bounds held since the last @pool, so `@pool(2, 4) thread W` parses W with
            // 2 and 4; without one the thread gets 1 and 1. The flag is dropped even when inner is
            // null, so the bounds cannot pass to a later thread.
            AstThread *inner = parse_thread_body(p, false, pool_pending ? pending_lo : 1, pool_pending ? pending_hi : 1);
            pool_pending = false;
            if (!inner) continue;
            *nested_tail = inner;
            nested_tail = &inner->next;
            continue;
        }
        case TOK_AT: {
            // Peeking keeps '@' current: parse_inner_pool consumes it itself, while the @vesk
            // branch advances twice to reach the block.
            Token word = vesk_scanner_peek(p->scanner);
            if (tok_is_word(word, "vesk")) {
                advance(p);
                advance(p);
                AstStmt *block = parse_block(p);
                if (block) {
                    *vesk_tail = block;
                    vesk_tail = &block->next;
                }
            } else if (tok_is_word(word, "pool")) {
                if (pool_pending) {
                    error(p, "duplicate @pool");
                    continue;
                }
                pool_pending = parse_inner_pool(p, &pending_lo, &pending_hi);
            } else {
                error(p, "only @pool and @vesk { } go inside a thread body");
            }
            continue;
        }
        default:
            error(p, "unexpected token in thread body");
            advance(p);
            continue;
        }
    }
    // Saved before expect moves past the brace, so an unused @pool is reported at the end of the
    // body.
    SrcPos close = p->tok.pos;
    expect(p, TOK_RBRACE, "expected '}'");
    if (pool_pending) fail_at(p, close, "@pool without a following nested thread");
    t->vars = parse_copy(p, vars, var_count);
    t->var_count = t->vars ? var_count : 0;
    t->events = parse_copy(p, events, event_count);
    t->event_count = t->events ? event_count : 0;
    return t;
}

// Builds `__threads.name(args...)` as three linked nodes that share pos. The name must be
// null-terminated, and both it and args are stored by pointer, so they must live as long as the
// tree. If a node cannot be allocated the result is null and note_threads is not called.
AstExpr *threads_call(Parser *p, SrcPos pos, const char *name, AstExpr **args, u32 count) {
    AstExpr *module = parse_new<AstExpr>(p);
    AstExpr *callee = parse_new<AstExpr>(p);
    AstExpr *call = parse_new<AstExpr>(p);
    if (!module || !callee || !call) return nullptr;
    module->kind = EXPR_IDENT;
    module->pos = pos;
    module->ident.name = "__threads";
    module->ident.name_len = 9;
    callee->kind = EXPR_FIELD;
    callee->pos = pos;
    callee->field.object = module;
    callee->field.name = name;
    callee->field.name_len = u32(std::strlen(name));
    call->kind = EXPR_CALL;
    call->pos = pos;
    call->call.callee = callee;
    call->call.args = count ? args : nullptr;
    call->call.arg_count = count;
    note_threads(p, pos);
    return call;
}
