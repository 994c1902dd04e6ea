// Component declarations: props, vars, state, events, slots, @dispatch methods, ordinary and
// coroutine methods, compile-time blocks and the view, wherever a component is declared (the
// code region, compile-time blocks, #view regions, @emit templates); and the shader stage words.
#include "parser.h"

#include <algorithm>
#include <cstring>

// Limits for one component. Most of them size a fixed array in Members or on the stack, while
// kMaxProps bounds a list that grows; vars have no limit here. Several error texts below spell the
// numbers out, so a changed limit needs its message changed too.
static constexpr u32 kMaxProps = 64;
static constexpr u32 kMaxStates = 16;
static constexpr u32 kMaxEvents = 16;
static constexpr u32 kMaxEventParams = 8;
static constexpr u32 kMaxSlots = 16;
static constexpr u32 kMaxDispatches = 32;
static constexpr u32 kMaxDispatchParams = 16;
static constexpr u32 kMaxVarAttrs = 16;

namespace {

// The member lists of one component while its body is read; allocated zeroed.
struct Members {
    AstProp *props;  // growing
    u32 prop_count, prop_cap;
    AstCompVar *vars;  // growing
    u32 var_count, var_cap;
    AstState states[kMaxStates];
    u32 state_count;
    AstEvent events[kMaxEvents];
    u32 event_count;
    AstSlot slots[kMaxSlots];
    u32 slot_count;
    AstDispatch dispatches[kMaxDispatches];
    u32 dispatch_count;
    AstAttrUse pending[kMaxVarAttrs];  // @serial uses waiting for their var
    // Raised by parse_at_member and set back to 0 by parse_var_member once the var has taken the
    // attributes.
    u32 pending_count;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Members

static void parse_var_member(Parser *p, Members *m) {
    advance(p);  // var
    // Room is made before the count moves, so var_count never covers an entry without storage.
    if (!parse_grow(p, &m->vars, m->var_count, &m->var_cap)) return;
    AstCompVar *v = &m->vars[m->var_count++];
    *v = AstCompVar{};
    v->pos = p->tok.pos;
    take_decl_name(p, &v->name, &v->name_len, "var");
    if (p->tok.type == TOK_COLON) {
        advance(p);
        v->type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            v->init = parse_expr(p, 0);
        }
    } else if (p->tok.type == TOK_EQ) {
        // The position of the '=' is kept because the parser has moved past the initializer by the
        // time the error below needs it.
        SrcPos eq = p->tok.pos;
        advance(p);
        v->init = parse_expr(p, 0);
        // With no written type, the literal has to supply one. A null result is reported only
        // while the parser has not stopped, so a failure inside the initializer does not bring a
        // second message.
        v->type = comp_var_literal_type(p, v->init);
        if (!v->type && !p->stop)
            soft_error_at(p, eq, "a component var needs a type unless its initializer is a literal: `var name: T = ...;`");
    } else {
        error(p, "expected ':'");
        v->type = parse_type(p);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    // The waiting @serial uses go to this var alone. The count is cleared even when the copy
    // fails, so the next var does not inherit them, and attr_count follows the pointer so that it
    // never promises entries that are not there.
    v->attrs = parse_copy(p, m->pending, m->pending_count);
    v->attr_count = v->attrs ? m->pending_count : 0;
    m->pending_count = 0;
}

static void parse_prop_member(Parser *p, Members *m) {
    // The return leaves `prop` unread, so the body loop relies on error() to stop the parser or
    // move it on. The other members with a limit do the same.
    if (m->prop_count == kMaxProps) {
        error(p, "too many props (max 64): group some into a struct prop");
        return;
    }
    advance(p);  // prop
    if (!parse_grow(p, &m->props, m->prop_count, &m->prop_cap)) return;
    AstProp *prop = &m->props[m->prop_count++];
    *prop = AstProp{};
    prop->pos = p->tok.pos;
    take_decl_name(p, &prop->name, &prop->name_len, "prop");
    expect(p, TOK_COLON, "expected ':'");
    prop->type = parse_type(p);
    if (p->tok.type == TOK_EQ) {
        advance(p);
        prop->default_ = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
}

// Skips to the ')' that closes the current list, over nested parentheses.
static void skip_to_rparen(Parser *p) {
    // In `x(y), z)` the inner parentheses take depth to 1 and back to 0, and the walk stops at the
    // last ')'. That token is left unread for the caller's expect; at the end of the text the walk
    // just stops.
    u32 depth = 0;
    while (p->tok.type != TOK_EOF) {
        if (p->tok.type == TOK_RPAREN) {
            if (depth == 0) return;
            depth--;
        } else if (p->tok.type == TOK_LPAREN) {
            depth++;
        }
        advance(p);
    }
}

static void parse_event_member(Parser *p, Members *m) {
    if (m->event_count == kMaxEvents) {
        error(p, "too many events (max 16)");
        return;
    }
    advance(p);  // event
    // The entry is counted before its parts are read, so an event that fails halfway is still in
    // the list, with cleared fields where nothing was read.
    AstEvent *ev = &m->events[m->event_count++];
    *ev = AstEvent{};
    ev->pos = p->tok.pos;
    take_decl_name(p, &ev->name, &ev->name_len, "event");
    expect(p, TOK_LPAREN, "expected '('");
    AstEventParam params[kMaxEventParams];
    u32 count = 0;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (count == kMaxEventParams) {
            // On a ninth parameter the event keeps its first eight, and the skip puts the parser
            // on the closing ')' so that the two expects below still fit.
            soft_error_at(p, ev->pos, "an event takes at most 8 parameters: pass a struct for more");
            skip_to_rparen(p);
            break;
        }
        AstEventParam &param = params[count++];
        param = AstEventParam{};
        take_decl_name(p, &param.name, &param.name_len, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        param.type = parse_type(p);
        // The loop looks for ')' again after a comma, so a trailing comma as in `(a: T,)` is
        // accepted.
        if (p->tok.type == TOK_COMMA) {
            advance(p);
        } else if (p->tok.type != TOK_RPAREN) {
            error(p, "expected ','");
            break;
        }
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
    ev->params = parse_copy(p, params, count);
    ev->param_count = ev->params ? count : 0;
}

static void parse_state_member(Parser *p, Members *m) {
    if (m->state_count == kMaxStates) {
        error(p, "too many state fields (max 16)");
        return;
    }
    advance(p);  // state
    AstState *st = &m->states[m->state_count++];
    *st = AstState{};
    st->pos = p->tok.pos;
    take_decl_name(p, &st->name, &st->name_len, "state");
    expect(p, TOK_COLON, "expected ':'");
    // The check is on the keyword token itself, so a different name for bool is refused as well.
    // No type is stored, since there is only one it can be.
    if (p->tok.type != TOK_KW_BOOL) {
        error(p, "state fields must be bool");
        return;
    }
    advance(p);
    if (p->tok.type == TOK_EQ) {
        advance(p);
        st->init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
}

static void parse_slot_member(Parser *p, Members *m) {
    if (m->slot_count == kMaxSlots) {
        error(p, "too many slots (max 16)");
        return;
    }
    advance(p);  // slot
    AstSlot *sl = &m->slots[m->slot_count++];
    *sl = AstSlot{};
    sl->pos = p->tok.pos;
    take_decl_name(p, &sl->name, &sl->name_len, "slot");
    expect(p, TOK_SEMICOLON, "expected ';'");
}

// Starts with '@' as the current token and ends just before the expected `fn`. It writes only the
// required flag, and only to set it, so the caller has to clear d beforehand.
void parse_dispatch_head(Parser *p, AstDispatch *d) {
    advance(p);  // '@'
    advance(p);  // dispatch
    if (p->tok.type == TOK_LPAREN) {
        advance(p);
        if (tok_is_word(p->tok, "required")) {
            d->required = 1;
            advance(p);
        } else {
            error(p, "expected 'required' in @dispatch(...)");
        }
        expect(p, TOK_RPAREN, "expected ')'");
    }
}

// `@dispatch [(required)] fn NAME(PARAMS) [-> T];` from the '@'.
static void parse_dispatch_member(Parser *p, Members *m) {
    if (m->dispatch_count == kMaxDispatches) {
        error(p, "too many @dispatch declarations (max 32)");
        return;
    }
    AstDispatch *d = &m->dispatches[m->dispatch_count++];
    *d = AstDispatch{};
    d->pos = p->tok.pos;
    parse_dispatch_head(p, d);
    expect(p, TOK_KW_FN, "expected 'fn' after @dispatch");
    // The name is stored before the token is checked. Only a plain identifier passes, because this
    // name does not go through take_decl_name as those of the other members do.
    d->name = p->tok.text;
    d->name_len = p->tok.len;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected dispatch method name");
        return;
    }
    advance(p);
    expect(p, TOK_LPAREN, "expected '('");
    AstParam params[kMaxDispatchParams];
    u32 count = 0;
    // A seventeenth parameter has no message of its own: the loop ends at sixteen and the expect
    // below reports a missing ')'.
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop && count < kMaxDispatchParams) {
        AstParam &param = params[count++];
        param = AstParam{};
        take_decl_name(p, &param.name, &param.name_len, "parameter");
        expect(p, TOK_COLON, "expected ':'");
        param.type = parse_type(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            param.default_ = parse_expr(p, 0);
        }
        if (p->tok.type == TOK_COMMA) {
            advance(p);
        } else if (p->tok.type != TOK_RPAREN) {
            error(p, "expected ','");
            break;
        }
    }
    expect(p, TOK_RPAREN, "expected ')'");
    d->params = parse_copy(p, params, count);
    d->param_count = d->params ? count : 0;
    // Without an arrow, ret stays null from the clearing of the entry above.
    if (p->tok.type == TOK_ARROW) {
        advance(p);
        d->ret = parse_type(p);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
}

// An '@' in a component body: @serial attributes, @vesk blocks, @dispatch.
static void parse_at_member(Parser *p, Members *m, AstStmt ***vesk_tail) {
    // The '@' is still the current token and the word after it is only peeked at, so each branch
    // can begin its own parse from the '@'.
    Token word = vesk_scanner_peek(p->scanner);
    // The attribute is written @serial.name: the word runs straight into its dot.
    const char *end = p->scanner->text + p->scanner->len;
    // `@serial.name` passes and `@serial .name` does not. The comparison with end comes first, so
    // the byte after the word is read only while it lies inside the source text.
    if (tok_is_word(word, "serial") && word.text + word.len < end && word.text[word.len] == '.') {
        // Attributes in a row are gathered in one visit. The var that has to follow is only
        // checked for here; the body loop parses it on its next turn. After sixteen attributes a
        // further '@' is still current and gets the same error as a missing var.
        while (p->tok.type == TOK_AT && m->pending_count < kMaxVarAttrs && !p->stop)
            parse_attr_use(p, &m->pending[m->pending_count++]);
        if (p->tok.type != TOK_KW_VAR && !p->stop) error(p, "an @serial attribute in a component goes before a var");
        return;
    }
    if (tok_is_word(word, "vesk")) {
        // The two calls pass the '@' and the word, which brings parse_block to the token after
        // them.
        advance(p);
        advance(p);
        AstStmt *block = parse_block(p);
        // The tail belongs to the caller's loop, hence the extra level of pointer: the block is
        // linked in and the caller's tail moves to its next field, which keeps blocks in source
        // order.
        if (block) {
            **vesk_tail = block;
            *vesk_tail = &block->next;
        }
        return;
    }
    if (tok_is_word(word, "dispatch")) {
        parse_dispatch_member(p, m);
        return;
    }
    error(p, "unexpected attribute in component body");
}

// Reports every later method that repeats an earlier one's name: for each method, the first
// later one of the same name. Sorting keeps this n log n however many methods there are.
static void report_duplicate_methods(Parser *p, const AstComponent *c) {
    // The count sizes the array below, and with fewer than two methods there is nothing to compare
    // and no memory is taken.
    u32 n = 0;
    for (const AstFn *f = c->methods; f; f = f->next) n++;
    if (n < 2) return;
    struct Entry {
        const AstFn *fn;
        u32 index;
    };
    Entry *entries = vesk_arena_new_array<Entry>(p->arena, n);
    if (!entries) {
        parse_out_of_memory(p);
        return;
    }
    u32 i = 0;
    for (const AstFn *f = c->methods; f; f = f->next, i++) entries[i] = Entry{f, i};
    // Bytes decide first and length second, so `run` sorts before `runner`. Two names are equal
    // when neither is less than the other.
    auto name_less = [](const AstFn *a, const AstFn *b) {
        u32 n = std::min(a->name_len, b->name_len);
        int r = n ? std::memcmp(a->name, b->name, n) : 0;
        return r != 0 ? r < 0 : a->name_len < b->name_len;
    };
    // Equal names fall back to their declaration index, so they end up side by side in source
    // order even though std::sort is not stable.
    std::sort(entries, entries + n, [&](const Entry &a, const Entry &b) {
        if (name_less(a.fn, b.fn)) return true;
        if (name_less(b.fn, a.fn)) return false;
        return a.index < b.index;
    });
    // Each duplicate is keyed by the method that it follows, so the reports go out in the order
    // a walk over the methods would give them.
    u32 dup_count = 0;
    // Neighbours in sorted order that are not less are equal. Methods a, b, a, a with indexes 0 to
    // 3 sort to a0, a2, a3, b1 and give a2 keyed by 0 and a3 keyed by 2. The array can be reused
    // for the results because dup_count stays below k, so no entry still to be compared is
    // overwritten.
    for (u32 k = 1; k < n; k++)
        if (!name_less(entries[k - 1].fn, entries[k].fn)) entries[dup_count++] = Entry{entries[k].fn, entries[k - 1].index};
    // No two keys are the same, since a method has at most one direct follower of its name, so the
    // order of the reports is fixed.
    std::sort(entries, entries + dup_count, [](const Entry &a, const Entry &b) { return a.index < b.index; });
    for (u32 k = 0; k < dup_count; k++) {
        const AstFn *later = entries[k].fn;
        const char *m = parse_fmt(p, "duplicate method '%.*s' in component '%.*s'", int(later->name_len),
                                  later->name ? later->name : "", int(c->name_len), c->name ? c->name : "");
        soft_error_at(p, later->pos, m ? m : "duplicate method in component");
    }
}

// ---------------------------------------------------------------------------------------------
// Component bodies

AstComponent *parse_component_body_in(Parser *p, bool pub, SrcPos pos) {
    // Null is returned only when this node cannot be allocated. The early returns further down
    // hand back a partly filled component, so the pointer alone does not show success;
    // parse_component_of_module goes by p->failed.
    AstComponent *c = parse_new<AstComponent>(p);
    if (!c) return nullptr;
    c->pos = pos;
    c->pub = pub;
    ParseNest nest(p);
    if (!nest.ok) return c;
    if (p->emit_names && (p->tok.type == TOK_DOLLAR || p->tok.type == TOK_IDENT)) {
        c->name = parse_emit_name_from(p, nullptr, 0, &c->name_len);
    } else {
        // The text is taken from the token before expect_decl_name runs, as p->tok may be another
        // token afterwards.
        c->name = p->tok.text;
        c->name_len = p->tok.len;
        expect_decl_name(p, "component");
    }
    expect(p, TOK_LBRACE, "expected '{'");

    // The fixed-size lists live in the arena: components nest through views and templates.
    Members *m = parse_new<Members>(p);
    if (!m) return c;
    // Both tails point at the link to be written next, so methods and blocks are appended in
    // source order without walking their lists.
    AstFn **method_tail = &c->methods;
    AstStmt **vesk_tail = &c->vesk_blocks;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // `slot` and `co` arrive as words, not as keyword tokens, so the token after them decides:
        // `slot header;` declares a slot and `co fn` opens a coroutine method.
        Token next = vesk_scanner_peek(p->scanner);
        if (tok_is_word(p->tok, "slot") && (next.type == TOK_IDENT || (p->emit_names && next.type == TOK_DOLLAR))) {
            parse_slot_member(p, m);
            continue;
        }
        // Within this switch, continue means that the member was dealt with and the loop goes on,
        // while break leads to the error below, which also passes one token so that the loop
        // cannot stay in place.
        switch (p->tok.type) {
        case TOK_KW_VAR: parse_var_member(p, m); continue;
        case TOK_KW_PROP: parse_prop_member(p, m); continue;
        case TOK_KW_EVENT: parse_event_member(p, m); continue;
        case TOK_KW_STATE: parse_state_member(p, m); continue;
        case TOK_AT: parse_at_member(p, m, &vesk_tail); continue;
        case TOK_KW_FN:
        case TOK_IDENT: {
            bool co = p->tok.type == TOK_IDENT && tok_is_word(p->tok, "co") && next.type == TOK_KW_FN;
            // An identifier that does not open `co fn` starts no member and leaves for the error.
            if (p->tok.type == TOK_IDENT && !co) break;
            if (co) advance(p);
            AstFn *f = parse_fn_decl(p, false, false);
            // With no function to link, method_tail stays where it was and the next method takes
            // the place.
            if (!f) continue;
            f->co = co;
            *method_tail = f;
            method_tail = &f->next;
            continue;
        }
        case TOK_KW_VIEW: {
            advance(p);
            expect(p, TOK_LBRACE, "expected '{'");
            AstViewNode *roots = nullptr, **tail = &roots;
            while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
                AstViewNode *node = parse_view_node(p);
                // A null node ends the list of roots, and the nodes already linked are kept.
                if (!node) break;
                *tail = node;
                tail = &node->next;
            }
            expect(p, TOK_RBRACE, "expected '}'");
            c->view = roots;
            // Set for a view of any content, an empty one included.
            p->needs_conv = 1;
            continue;
        }
        default: break;
        }
        error(p, "unexpected token in component body");
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    // Duplicates can be judged only once the list of methods is complete, so this waits for the
    // closing brace.
    report_duplicate_methods(p, c);

    // The working lists are copied out of Members at their final length. Each count drops to 0
    // when its copy is null, so readers can trust the count without testing the pointer.
    c->props = parse_copy(p, m->props, m->prop_count);
    c->prop_count = c->props ? m->prop_count : 0;
    c->vars = parse_copy(p, m->vars, m->var_count);
    c->var_count = c->vars ? m->var_count : 0;
    c->states = parse_copy(p, m->states, m->state_count);
    c->state_count = c->states ? m->state_count : 0;
    c->events = parse_copy(p, m->events, m->event_count);
    c->event_count = c->events ? m->event_count : 0;
    c->slots = parse_copy(p, m->slots, m->slot_count);
    c->slot_count = c->slots ? m->slot_count : 0;
    c->dispatches = parse_copy(p, m->dispatches, m->dispatch_count);
    c->dispatch_count = c->dispatches ? m->dispatch_count : 0;
    return c;
}

AstComponent *parse_component_of_module(Parser *p, bool pub) {
    advance(p);  // component
    // The flag is cleared so that its value after the body speaks for this component alone, then
    // joined with the saved one. An earlier failure therefore stays set but does not discard a
    // component that parsed well, while a failure inside the body sets the flag and returns null.
    u8 saved_failed = p->failed;
    p->failed = 0;
    p->component_depth++;
    AstComponent *c = parse_component_body_in(p, pub, p->tok.pos);
    p->component_depth--;
    bool component_failed = p->failed;
    p->failed = saved_failed || component_failed;
    return component_failed ? nullptr : c;
}

// Nothing is consumed, as the next token is only peeked at. Stage words are ordinary identifiers,
// so `vertex fn` names a stage while `vertex = 1` gives SHADER_NONE.
u8 shader_stage_word(Parser *p) {
    if (p->tok.type != TOK_IDENT) return SHADER_NONE;
    u32 next = vesk_scanner_peek(p->scanner).type;
    if (tok_is_word(p->tok, "vertex")) return next == TOK_KW_FN ? SHADER_VERTEX : SHADER_NONE;
    if (tok_is_word(p->tok, "pixel")) return next == TOK_KW_FN ? SHADER_PIXEL : SHADER_NONE;
    // Of the five words only this one takes both forms, with '(' or with `fn` directly after it.
    if (tok_is_word(p->tok, "compute"))
        return next == TOK_LPAREN || next == TOK_KW_FN ? SHADER_COMPUTE : SHADER_NONE;
    if (tok_is_word(p->tok, "task")) return next == TOK_LPAREN ? SHADER_TASK : SHADER_NONE;
    if (tok_is_word(p->tok, "mesh")) return next == TOK_LPAREN ? SHADER_MESH : SHADER_NONE;
    return SHADER_NONE;
}
