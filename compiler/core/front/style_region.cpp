// The #style region: rules that style the module's components (nested rules and state
// selectors), style consts, and imports of other modules' style regions. The type checker's
// style pass applies them.
#include <cstdio>
#include <cstring>

#include "parser.h"
#include "region_readers.h"
#include "src_paths.h"
#include "test_region.h"

namespace {

// Top-level rules have depth 0, so depths 0 to 15 are accepted. The limit also bounds the
// recursion of parse_style_rule.
constexpr u32 kMaxRuleDepth = 16;

// What the readers of one region share. The three tails point at the null link that ends each of
// the module's lists, so a new node is stored there and the tail moves to its next; source order
// is kept without walking the list again.
struct Reader {
    Parser *p;
    AstModule *m;
    AstStyleRule **rules;  // tail of the module's style_rules
    AstConst **consts;
    AstImport **imports;
};

// Finds the link to store the next node in; for an empty list that is the head itself.
template <typename T>
T **list_end(T **head) {
    while (*head) head = &(*head)->next;
    return head;
}

bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// a, sep and b joined into the arena, NUL-terminated: alias.Name, or state_prop.
const char *joined(Parser *p, const char *a, u32 a_len, char sep, const char *b, u32 b_len, u32 *out_len) {
    // Summed in 64 bits so that two long names cannot wrap. "hovered" and "bg" with '_' give 7 + 1
    // + 2 = 10 characters, and 11 bytes are allocated for the NUL.
    u64 n = u64(a_len) + 1 + b_len;
    char *out = static_cast<char *>(vesk_arena_alloc(p->arena, n + 1, 1));
    if (!out) {
        parse_out_of_memory(p);
        return nullptr;
    }
    std::memcpy(out, a, a_len);
    out[a_len] = sep;
    std::memcpy(out + a_len + 1, b, b_len);
    out[n] = 0;
    *out_len = u32(n);
    return out;
}

// A property at its name (an identifier followed by ':'), into the rule's list.
void property(Parser *p, AstStyleProp **&tail, const char *state, u32 state_len) {
    // The caller must have checked is_prop_start. tail is a reference to the caller's own pointer,
    // so plain properties and those of a state end up in one list in source order.
    AstStyleProp *prop = parse_new<AstStyleProp>(p);
    if (!prop) return;
    prop->pos = p->tok.pos;
    prop->name = p->tok.text;
    prop->name_len = p->tok.len;
    // Inside :hovered, bg is stored as hovered_bg, while state keeps the bare "hovered".
    if (state) {
        prop->state = state;
        prop->state_len = state_len;
        prop->name = joined(p, state, state_len, '_', p->tok.text, p->tok.len, &prop->name_len);
        if (!prop->name) return;
    }
    // Steps over the name and then the ':', which is_prop_start only peeked at.
    advance(p);
    advance(p);
    prop->value = parse_expr(p, 0);
    expect(p, TOK_SEMICOLON, "expected ';' after the property's value");
    *tail = prop;
    tail = &prop->next;
}

// A nested rule starts with an identifier as well, so the token after it decides: "bg:" is a
// property, "Title {" or "ui.Title {" is a rule.
bool is_prop_start(Parser *p) {
    return p->tok.type == TOK_IDENT && vesk_scanner_peek(p->scanner).type == TOK_COLON;
}

// `:state { prop: value; ... }`, at ':'.
void state_selector(Parser *p, AstStyleProp **&tail) {
    advance(p);
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected a state's name after ':' (:hovered { bg: ...; })");
        return;
    }
    // Kept from the token before advance replaces it; each property of the block is given this
    // same text.
    const char *state = p->tok.text;
    u32 state_len = p->tok.len;
    advance(p);
    expect(p, TOK_LBRACE, "expected '{' after the state's name");
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->failed) {
        if (!is_prop_start(p)) {
            error(p, "a state selector holds properties only (:hovered { bg: ...; }), no rules or other states");
            return;
        }
        property(p, tail, state, state_len);
    }
    // Skipped after a failure, so that the missing brace is not reported on top of the first
    // error.
    if (!p->failed) expect(p, TOK_RBRACE, "expected '}' to close the state selector");
}

// Reads one rule and, by recursion, the rules inside it. They all go into the module's one flat
// list, and parent alone records the nesting: Card { Title { } } gives Card with no parent, then
// Title with Card as its parent.
void parse_style_rule(Reader &r, AstStyleRule *parent, u32 depth) {
    Parser *p = r.p;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected a component name: Name { prop: value; } or alias.Name { ... }");
        return;
    }
    SrcPos pos = p->tok.pos;
    const char *name = p->tok.text;
    u32 name_len = p->tok.len;
    advance(p);
    if (p->tok.type == TOK_DOT) {
        advance(p);
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a component name after '.'");
            return;
        }
        // A dotted name is built anew from its two tokens, so spaces around the dot do not reach
        // it. A plain name keeps pointing at the token's text.
        name = joined(p, name, name_len, '.', p->tok.text, p->tok.len, &name_len);
        if (!name) return;
        advance(p);
    }
    // Refused before a node is made, so a rule nested too deep never enters the list.
    if (depth >= kMaxRuleDepth) {
        soft_error_at(p, pos, "#style rules nest at most 16 deep");
        return;
    }
    AstStyleRule *rule = parse_new<AstStyleRule>(p);
    if (!rule) return;
    rule->pos = pos;
    rule->name = name;
    rule->name_len = name_len;
    rule->parent = parent;
    *r.rules = rule;
    // Linked before the body is read, which puts a parent ahead of its nested rules.
    r.rules = &rule->next;
    expect(p, TOK_LBRACE, "expected '{' after the component name");
    // Each call has its own tail, so properties written after a nested rule still go to the outer
    // one.
    AstStyleProp **props = &rule->props;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->failed) {
        // Must be tested before the plain identifier below, or a property would be read as a
        // nested rule.
        if (is_prop_start(p)) {
            property(p, props, nullptr, 0);
        } else if (p->tok.type == TOK_IDENT) {
            parse_style_rule(r, rule, depth + 1);
        } else if (p->tok.type == TOK_COLON) {
            state_selector(p, props);
        } else {
            error(p, "expected a property (name: value;) or a nested rule (Name { ... })");
        }
    }
    if (!p->failed) expect(p, TOK_RBRACE, "expected '}' to close the rule");
}

// `import alias from "module#style";`, at `import`.
void style_import(Reader &r) {
    Parser *p = r.p;
    // The position of the import keyword, which the later errors and the node itself use.
    SrcPos at = p->tok.pos;
    advance(p);
    if (p->tok.type != TOK_IDENT) {
        error(p, "a #style region imports another one by name: import alias from \"module#style\";");
        return;
    }
    const char *alias = p->tok.text;
    u32 alias_len = p->tok.len;
    advance(p);
    expect(p, TOK_KW_FROM, "expected 'from'");
    if (p->stop) return;
    if (p->tok.type != TOK_STRING_LIT) {
        error(p, "expected the module path: \"module#style\"");
        return;
    }
    u32 len = 0;
    const char *text = string_lit_inner(p->tok, &len);
    advance(p);
    expect(p, TOK_SEMICOLON, "expected ';'");
    if (p->stop) return;
    // At least one character must come before "#style": the bare suffix has 6 and is refused.
    if (len < 7 || std::memcmp(text + len - 6, "#style", 6) != 0) {
        soft_error_at(p, at, "a #style region imports other modules' #style regions: \"module#style\" (import a "
                             "module's code in #code)");
        return;
    }
    // The names are compared with the module's whole import list, which also holds the style
    // imports read so far.
    for (const AstImport *i = r.m->imports; i; i = i->next)
        if (same(i->local, i->local_len, alias, alias_len)) {
            soft_error_at(p, at, "this import's name is already used by another import");
            return;
        }
    AstImport *imp = parse_new<AstImport>(p);
    if (!imp) return;
    imp->pos = at;
    imp->origin = IMPORT_SOURCE;
    imp->local = alias;
    imp->local_len = alias_len;
    imp->path = text;
    // The path is the same text with a shorter length: "theme#style" has 11 characters and
    // path_len becomes 5. The suffix still follows in memory, so the path must be read by its
    // length.
    imp->path_len = len - 6;
    imp->style = 1;
    *r.imports = imp;
    r.imports = &imp->next;
}

// `[pub] const NAME [: type] = value;`, at `const`.
void style_const(Reader &r, bool pub) {
    // Starts at const; a pub before it was already consumed by vesk_parse_style and arrives as the
    // flag.
    Parser *p = r.p;
    advance(p);
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected the constant's name");
        return;
    }
    AstConst *c = parse_new<AstConst>(p);
    if (!c) return;
    c->pos = p->tok.pos;
    c->name = p->tok.text;
    c->name_len = p->tok.len;
    c->pub = pub;
    c->in_style = 1;
    advance(p);
    if (p->tok.type == TOK_COLON) {
        advance(p);
        c->type = parse_type(p);
    }
    if (p->tok.type != TOK_EQ) {
        error(p, "a #style const needs a value: const NAME = value;");
        return;
    }
    advance(p);
    c->init = parse_expr(p, 0);
    expect(p, TOK_SEMICOLON, "expected ';'");
    if (p->stop) return;
    SrcPos other{};
    // A const enters the list only past this check, so one that clashes with another declaration
    // stays out of the module.
    if (const char *kind = code_decl_named(r.m, c->name, c->name_len, &other)) {
        const char *other_path = vesk_arena_pos_path(p->arena, other);
        // vesk_arena_pos_path gives null for a position without a path id, and %s needs a text.
        const char *path = other_path ? other_path : "?";
        const char *m = parse_fmt(p, "#style const '%.*s' has the name of the %s '%.*s' declared at %s:%u; rename one of them",
                                  int(c->name_len), c->name, kind, int(c->name_len), c->name, path, other.line);
        // The fixed message stands in when the formatted one could not be made.
        soft_error_at(p, c->pos, m ? m : "a #style const has the name of another declaration; rename one of them");
        return;
    }
    *r.consts = c;
    r.consts = &c->next;
}

}  // namespace

bool vesk_parse_style(Arena *arena, AstModule *m, Scanner *scanner, DiagFn diag_fn, void *user) {
    if (!m || !scanner) return false;
    // Set before parsing, so even a region that fails counts as read and vesk_merge_style_region
    // does not parse one again.
    m->has_style = 1;
    Parser parser;
    parser_init(&parser, arena, scanner, diag_fn, user);
    Parser *p = &parser;
    p->t0 = m->profile == PROFILE_T0;
    // The tails start behind whatever the module already holds, so the region's nodes follow
    // those.
    Reader r{p, m, list_end(&m->style_rules), list_end(&m->consts), list_end(&m->imports)};
    while (p->tok.type != TOK_EOF && !p->failed) {
        switch (p->tok.type) {
        case TOK_KW_IMPORT:
            style_import(r);
            break;
        case TOK_KW_PUB:
            advance(p);
            if (p->tok.type != TOK_KW_CONST) {
                error(p, "only a const is pub in a #style region");
                break;
            }
            style_const(r, true);
            break;
        case TOK_KW_CONST:
            style_const(r, false);
            break;
        case TOK_IDENT:
            parse_style_rule(r, nullptr, 0);
            break;
        default:
            error(p, "expected a rule (Name { prop: value; }), a const, or import alias from \"module#style\";");
            break;
        }
    }
    return !p->failed;
}

bool vesk_merge_style_region(Arena *arena, AstModule *module, const Region *region, const char *path, u32 line_offset,
                             DiagFn diag_fn, void *user) {
    if (!module) return false;
    // Having no region, or one already read, is success with nothing to do.
    if (!region || module->has_style) return true;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    vesk_scanner_set_line(s, region->first_line - line_offset);
    return vesk_parse_style(arena, module, s, diag_fn, user);
}
