// View trees: instances of components and controls with their props, slot fills and children,
// `if` and `for` nodes and slot references; #view regions and the entries that parse component
// text with a parser of their own.
#include "parser.h"

#include <cstring>

// This and the next limit size stack arrays in parse_instance_body. They hold for one instance; a
// nested instance has arrays of its own, and each level of nesting costs that much stack.
static constexpr u32 kMaxViewProps = 64;
static constexpr u32 kMaxFills = 16;
// A dotted type name in a view is assembled in a buffer of this size (the NUL included).
static constexpr u32 kViewNameCap = 128;

// Null when no node could be allocated; the callers test for it before they fill in the part that
// belongs to `kind`.
static AstViewNode *new_node(Parser *p, u32 kind, SrcPos pos) {
    AstViewNode *n = parse_new<AstViewNode>(p);
    if (n) {
        n->kind = kind;
        n->pos = pos;
    }
    return n;
}

// View nodes up to (not including) the '}' that closes their list.
static AstViewNode *parse_view_list(Parser *p) {
    // `tail` is the link to fill next, which keeps the nodes in source order. A null result means
    // an empty list as well as a failure on the first node; the parser's flags tell them apart.
    AstViewNode *first = nullptr, **tail = &first;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        AstViewNode *node = parse_view_node(p);
        if (!node) break;
        *tail = node;
        tail = &node->next;
    }
    return first;
}

// `{ nodes }` of an if, else or for node.
static AstViewNode *braced_view_list(Parser *p) {
    expect(p, TOK_LBRACE, "expected '{'");
    AstViewNode *list = parse_view_list(p);
    expect(p, TOK_RBRACE, "expected '}'");
    return list;
}

// A type name at its identifier, with `.name` parts; false after a report.
static bool dotted_name(Parser *p, const char **out, u32 *out_len) {
    // Kept so that the length error points at the start of the name and not at the token behind
    // it.
    SrcPos at = p->tok.pos;
    const char *first = p->tok.text;
    u32 first_len = p->tok.len;
    advance(p);
    // A name without dots needs no copy: it points at the token's text and has no closing NUL, so
    // its length must be used.
    if (p->tok.type != TOK_DOT) {
        *out = first;
        *out_len = first_len;
        return true;
    }
    char buf[kViewNameCap];
    u32 len = 0;
    bool overlong = false;
    // `len` never exceeds 127, so the room left can't wrap below zero. With 120 bytes in the
    // buffer 7 are left, and a part of 8 sets `overlong`. From then on nothing is copied, but the
    // loop below still consumes the rest of the name.
    auto add = [&](const char *s, u32 n) {
        if (n > kViewNameCap - 1 - len) overlong = true;
        if (overlong) return;
        std::memcpy(buf + len, s, n);
        len += n;
    };
    add(first, first_len);
    while (p->tok.type == TOK_DOT) {
        advance(p);
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a name after '.' in view tree");
            return false;
        }
        // Parts are joined with a bare dot, so blanks around the dots in the source don't reach
        // the assembled name.
        add(".", 1);
        add(p->tok.text, p->tok.len);
        advance(p);
    }
    if (overlong) {
        fail_at(p, at, "a dotted component name in a view is at most 127 bytes long");
        return false;
    }
    // One byte more than the length for the NUL, which `out_len` doesn't count. The buffer dies
    // with this call, so the name has to move to the arena.
    char *copy = static_cast<char *>(vesk_arena_alloc(p->arena, u64(len) + 1, 1));
    if (!copy) {
        parse_out_of_memory(p);
        return false;
    }
    std::memcpy(copy, buf, len);
    copy[len] = 0;
    *out = copy;
    *out_len = len;
    return true;
}

// The body of an instance from its '{' (consumed here) through its '}'.
static void instance_braces(Parser *p, AstViewNode *node) {
    // The opening brace is still the current token here, since dotted_name stops just after the
    // name.
    expect(p, TOK_LBRACE, "expected '{'");
    parse_instance_body(p, node);
    expect(p, TOK_RBRACE, "expected '}'");
}

// `if (cond) { ... }` with its else and else-if chain, read in a loop so that a long chain
// costs no depth.
static AstViewNode *parse_view_if(Parser *p) {
    AstViewNode *head = new_node(p, VIEW_IF, p->tok.pos);
    // `cur` is the `if` being filled, while `head` stays at the first for the result. When a node
    // can't be allocated the loop ends and the chain built so far is returned.
    AstViewNode *cur = head;
    while (cur) {
        advance(p);  // if
        expect(p, TOK_LPAREN, "expected '('");
        cur->view_if.cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        cur->view_if.then = braced_view_list(p);
        // `stop` is tested as well, so a failed branch isn't followed into its else.
        if (p->tok.type != TOK_KW_ELSE || p->stop) break;
        advance(p);
        if (p->tok.type != TOK_KW_IF) {
            cur->view_if.else_ = braced_view_list(p);
            break;
        }
        AstViewNode *next = new_node(p, VIEW_IF, p->tok.pos);
        // An `else if` is stored as a single `if` node in the else link: `if A, else if B, else C`
        // gives node A, whose else is node B, whose else is the list C. The next turn starts with
        // the `if` token still current.
        cur->view_if.else_ = next;
        cur = next;
    }
    return head;
}

static AstViewNode *parse_view_for(Parser *p) {
    AstViewNode *node = new_node(p, VIEW_FOR, p->tok.pos);
    if (!node) return nullptr;
    advance(p);  // for
    expect(p, TOK_LPAREN, "expected '('");
    // Without a variable the error is recorded and the remaining steps still run, so the node is
    // returned partly filled.
    if (p->tok.type == TOK_IDENT) {
        node->view_for.var = p->tok.text;
        node->view_for.var_len = p->tok.len;
        node->view_for.var_at = p->tok.pos;
        advance(p);
    } else {
        error(p, "expected loop variable");
    }
    expect(p, TOK_KW_IN, "expected 'in'");
    node->view_for.iterable = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    node->view_for.body = braced_view_list(p);
    return node;
}

AstViewNode *parse_view_node(Parser *p) {
    // Views nest through their bodies, so the depth is counted here and again in
    // parse_instance_body. At the limit no node is produced.
    ParseNest nest(p);
    if (!nest.ok) return nullptr;
    if (p->tok.type == TOK_KW_FOR) return parse_view_for(p);
    if (p->tok.type == TOK_KW_IF) return parse_view_if(p);

    SrcPos pos = p->tok.pos;
    const char *name = nullptr;
    u32 len = 0;
    // Must precede the identifier test, because a spliced name may begin with '$'. An identifier
    // counts as the start of one only when '$' is the very next token; otherwise it is read as an
    // ordinary dotted name.
    if (p->emit_names && (p->tok.type == TOK_DOLLAR ||
                          (p->tok.type == TOK_IDENT && vesk_scanner_peek(p->scanner).type == TOK_DOLLAR))) {
        name = parse_emit_name_from(p, nullptr, 0, &len);
    } else if (p->tok.type != TOK_IDENT) {
        error(p, "expected component or control flow in view tree");
        return nullptr;
    } else if (!dotted_name(p, &name, &len)) {
        return nullptr;
    }
    // A name followed by ';' refers to a slot; with anything else after it the name has to open an
    // instance.
    if (p->tok.type == TOK_SEMICOLON) {
        advance(p);
        AstViewNode *ref = new_node(p, VIEW_SLOT_REF, pos);
        if (ref) {
            ref->slot_ref.name = name;
            ref->slot_ref.name_len = len;
        }
        return ref;
    }
    AstViewNode *node = new_node(p, VIEW_INSTANCE, pos);
    if (!node) return nullptr;
    node->instance.type = name;
    node->instance.type_len = len;
    if (p->tok.type == TOK_LBRACE) {
        advance(p);
    } else {
        error(p, "expected '{' after component name");
        // The token in place of the '{' is skipped, so that both paths enter the body one token
        // past the name.
        if (p->tok.type != TOK_EOF) advance(p);
    }
    parse_instance_body(p, node);
    expect(p, TOK_RBRACE, "expected '}'");
    return node;
}

// Reads up to the '}' and leaves it to the caller. Children, props and fills may be mixed freely:
// children are linked in source order, while props and fills are gathered in arrays and copied at
// the end.
void parse_instance_body(Parser *p, AstViewNode *node) {
    ParseNest nest(p);
    if (!nest.ok) return;
    AstViewProp props[kMaxViewProps];
    u32 prop_count = 0;
    AstViewFill fills[kMaxFills];
    u32 fill_count = 0;
    AstViewNode **child_tail = &node->instance.children;
    // Appends at the tail and ignores null, so a missing child leaves the list as it was.
    auto add_child = [&](AstViewNode *child) {
        if (!child) return;
        *child_tail = child;
        child_tail = &child->next;
    };
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // One token of lookahead separates the forms that begin with an identifier, before
        // anything is consumed.
        Token next = vesk_scanner_peek(p->scanner);
        // `slot` is an ordinary word and only starts a fill when a name follows. `slot: x;` is
        // still a prop and `slot;` a reference to a slot of that name.
        if (tok_is_word(p->tok, "slot") && next.type == TOK_IDENT) {
            AstViewFill fill{};
            fill.pos = p->tok.pos;
            advance(p);  // slot
            fill.name = p->tok.text;
            fill.name_len = p->tok.len;
            advance(p);
            expect(p, TOK_LBRACE, "expected '{' after slot name");
            fill.children = parse_view_list(p);
            expect(p, TOK_RBRACE, "expected '}'");
            expect(p, TOK_SEMICOLON, "expected ';'");
            // The limit is tested after the fill has been read, so the report for a seventeenth
            // points at the token behind it. The array isn't written.
            if (fill_count == kMaxFills) {
                error(p, "too many slot fills (max 16)");
                break;
            }
            fills[fill_count++] = fill;
            continue;
        }
        if (p->tok.type == TOK_KW_IF || p->tok.type == TOK_KW_FOR) {
            AstViewNode *child = parse_view_node(p);
            if (!child) break;
            add_child(child);
            continue;
        }
        if (p->tok.type != TOK_IDENT) {
            error(p, "unexpected token in component body");
            advance(p);
            // The error above has set `stop`, so this ends the loop.
            continue;
        }
        SrcPos pos = p->tok.pos;
        // Decided by the peek because dotted_name has to start on the identifier itself.
        if (next.type == TOK_LBRACE || next.type == TOK_DOT) {
            const char *name;
            u32 len;
            if (!dotted_name(p, &name, &len)) break;
            AstViewNode *child = new_node(p, VIEW_INSTANCE, pos);
            if (!child) break;
            child->instance.type = name;
            child->instance.type_len = len;
            // Leads back into parse_instance_body for the nested instance; the nesting guard at
            // its top bounds this recursion.
            instance_braces(p, child);
            add_child(child);
            continue;
        }
        // A copy, because the advance below replaces the parser's token while the name is still
        // needed for either a slot reference or a prop.
        Token ident = p->tok;
        advance(p);
        if (p->tok.type == TOK_SEMICOLON) {
            advance(p);
            AstViewNode *ref = new_node(p, VIEW_SLOT_REF, pos);
            if (!ref) break;
            ref->slot_ref.name = ident.text;
            ref->slot_ref.name_len = ident.len;
            add_child(ref);
        } else if (p->tok.type == TOK_COLON) {
            advance(p);
            // Tested before the slot is taken, so the array is never written past its 64th entry.
            if (prop_count == kMaxViewProps) {
                error(p, "too many view props (max 64)");
                parse_expr(p, 0);
                break;
            }
            AstViewProp &prop = props[prop_count++];
            prop.name = ident.text;
            prop.name_len = ident.len;
            prop.value = parse_expr(p, 0);
            expect(p, TOK_SEMICOLON, "expected ';'");
        } else {
            error(p, "unexpected token in view tree");
        }
    }
    // Also reached after a break, so the node keeps what was read before an error. A count is 0
    // whenever its array is null.
    node->instance.props = parse_copy(p, props, prop_count);
    node->instance.prop_count = node->instance.props ? prop_count : 0;
    node->instance.fills = parse_copy(p, fills, fill_count);
    node->instance.fill_count = node->instance.fills ? fill_count : 0;
}

// ---------------------------------------------------------------------------------------------
// #view regions and parsers of their own

// A zeroed parser over the scanner, not yet primed.
static void own_parser(Parser *p, Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user) {
    // Does what parser_init does except for the first advance. parse_view_region advances on
    // entry, so a parser primed here would lose its first token.
    std::memset(p, 0, sizeof *p);
    p->arena = arena;
    p->scanner = scanner;
    p->diag_fn = diag_fn;
    p->diag_user = user;
    // -1 means that no template context is open; 0 would be the index of a real one.
    p->tpl_cur = -1;
}

AstComponent *vesk_parse_one_component(Arena *arena, Scanner *scanner, bool pub, DiagFn diag_fn, void *user) {
    Parser p;
    own_parser(&p, arena, scanner, diag_fn, user);
    advance(&p);
    // Marks the parser as inside a component, as parse_view_region does around the same call.
    p.component_depth = 1;
    AstComponent *c = parse_component_body_in(&p, pub, p.tok.pos);
    // The parser holds one token beyond what it has consumed. It goes back to the scanner, on
    // failure too, so that whoever reads on from the scanner doesn't miss it.
    vesk_scanner_unget(scanner, p.tok);
    return p.failed ? nullptr : c;
}

AstComponent *parse_view_region(Parser *given) {
    // Works on a copy, so the caller's current token and brace record stay as they were. The
    // scanner is shared through its pointer and does move on.
    Parser q = *given;
    Parser *p = &q;
    advance(p);
    AstComponent *first = nullptr, **tail = &first;
    while (p->tok.type != TOK_EOF && !p->stop) {
        bool pub = false;
        if (p->tok.type == TOK_KW_PUB) {
            pub = true;
            advance(p);
        }
        if (p->tok.type != TOK_KW_COMPONENT) {
            error(p, "expected 'component' declaration in #view region");
            if (p->tok.type != TOK_EOF) advance(p);
            continue;
        }
        advance(p);
        // Raised only around the body, so that it is back at its old value for the next
        // declaration.
        p->component_depth++;
        AstComponent *c = parse_component_body_in(p, pub, p->tok.pos);
        p->component_depth--;
        if (!c) break;
        *tail = c;
        tail = &c->next;
    }
    // Of the copy's state only these two flags return to the caller; without them a failure or a
    // needed conversion would be lost.
    given->failed = q.failed;
    given->needs_conv = q.needs_conv;
    // Null can also mean a region without components, so a caller that cares has to look at
    // `failed`.
    return q.failed ? nullptr : first;
}

AstComponent *vesk_parse_view(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user) {
    Parser p;
    own_parser(&p, arena, scanner, diag_fn, user);
    return parse_view_region(&p);
}

bool vesk_merge_view_region(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user) {
    Parser p;
    own_parser(&p, arena, scanner, diag_fn, user);
    // Set before parsing starts, because parse_view_region copies the parser and changes made
    // afterwards would not reach the copy.
    p.t0 = module->profile == PROFILE_T0;
    AstTrUse *uses = nullptr;
    // The copy made by parse_view_region carries this pointer along, so uses recorded during the
    // parse are linked from the local `uses`.
    p.tr_uses_tail = &uses;
    AstComponent *list = parse_view_region(&p);
    // An empty region is a success that changes nothing. On failure the module is untouched as
    // well, since linking starts only below.
    if (!list) return !p.failed;

    // The new components go behind those the module already has, which keeps their order.
    AstComponent **tail = &module->components;
    while (*tail) tail = &(*tail)->next;
    *tail = list;
    vesk_add_float_fmt_import(arena, module, list->pos);
    // The locale import is added only if the region recorded a use; it takes the position of the
    // first one.
    if (uses) {
        AstTrUse **use_tail = &module->tr_uses;
        while (*use_tail) use_tail = &(*use_tail)->next;
        *use_tail = uses;
        vesk_add_locale_import(arena, module, uses->text.pos);
    }
    return true;
}
