// Statements: declarations, assignment, control flow, match, the compile-time statements, the
// test assertions of #test regions (rewritten into calls of the test runtime), `fire`, and the
// checks that comparisons with @target name real targets.
#include "parser.h"

#include "src_paths.h"
#include "targets.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// Reads one statement per call of parse_stmt, which allocates a node, picks a form by the current
// token and lets that form fill the node in place. Bodies go through parse_block, conditions and
// values through parse_expr. Test statements and `fire` are rewritten into ordinary ifs, returns
// and calls of runtime functions. A hard error sets the parser's stop flag, which the loops here
// test, while a soft error is recorded and parsing goes on. The compile-time forms also change the
// current template context, and parse_stmt puts it back when they are done.
static constexpr u32 kMaxCtArms = 64;
// Sizes the two stack arrays in parse_ct_match. The loop there leaves at this count before it
// could store one more.
static constexpr u32 kMaxCtArmTypes = 16;
static constexpr u32 kMaxBindings = 32;
// Counts the written arguments alone. The array in parse_fire has one place more, for the event
// that a thread passes first.
static constexpr u32 kMaxFireArgs = 16;
// One bit per target in a u32 mask, so the number can't be raised without a wider mask in
// check_target_match and target_list.
static constexpr u32 kMaxTrackedTargets = 32;

// Exactly one underscore: `_x` is a normal name.
static bool is_wildcard(const Token &t) { return t.type == TOK_IDENT && t.len == 1 && t.text[0] == '_'; }

// The current token starts an emitted name: '$', or an identifier directly followed by '$'.
static bool at_emit_name(Parser *p) {
    return p->tok.type == TOK_DOLLAR ||
           (p->tok.type == TOK_IDENT && vesk_scanner_peek(p->scanner).type == TOK_DOLLAR);
}

// ---------------------------------------------------------------------------------------------
// Building generated nodes

static AstStmt *new_stmt(Parser *p, u32 kind, SrcPos pos) {
    AstStmt *s = parse_new<AstStmt>(p);
    if (s) {
        s->kind = kind;
        s->pos = pos;
    }
    return s;
}

static AstExpr *new_expr(Parser *p, u32 kind, SrcPos pos) {
    AstExpr *e = parse_new<AstExpr>(p);
    if (e) {
        e->kind = kind;
        e->pos = pos;
    }
    return e;
}

static AstExpr *ident(Parser *p, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_IDENT, pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

static AstExpr *ident(Parser *p, const char *name, SrcPos pos) { return ident(p, name, u32(std::strlen(name)), pos); }

static AstExpr *int_lit(Parser *p, i64 value, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_INT, pos);
    if (e) e->int_lit.value = value;
    return e;
}

static AstExpr *bool_lit(Parser *p, bool value, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_BOOL, pos);
    if (e) e->bool_lit.value = value;
    return e;
}

static AstExpr *string_lit(Parser *p, const char *text, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_STRING, pos);
    if (e) {
        e->string_lit.text = text;
        e->string_lit.text_len = len;
    }
    return e;
}

static AstExpr *call(Parser *p, AstExpr *callee, SrcPos pos, AstExpr *const *args, u32 count) {
    AstExpr *e = new_expr(p, EXPR_CALL, pos);
    if (!e) return nullptr;
    e->call.callee = callee;
    // Callers pass arrays on their stack, so the arguments are copied to the arena. If there is no
    // copy the count is 0 too, which keeps the count from promising entries that are not there.
    e->call.args = parse_copy(p, args, count);
    e->call.arg_count = e->call.args ? count : 0;
    return e;
}

// A call of a named runtime function.
static AstExpr *call_of(Parser *p, const char *name, SrcPos pos, AstExpr *const *args, u32 count) {
    return call(p, ident(p, name, pos), pos, args, count);
}

static AstExpr *binary(Parser *p, u32 op, AstExpr *left, AstExpr *right, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_BINARY, pos);
    if (e) {
        e->binary.op = op;
        e->binary.left = left;
        e->binary.right = right;
    }
    return e;
}

static AstExpr *negate(Parser *p, AstExpr *operand, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_UNARY, pos);
    if (e) {
        e->unary.op = TOK_BANG;
        e->unary.operand = operand;
    }
    return e;
}

static AstStmt *expr_stmt(Parser *p, AstExpr *e, SrcPos pos) {
    AstStmt *s = new_stmt(p, STMT_EXPR, pos);
    if (s) s->expr.expr = e;
    return s;
}

// A block of the given statements, each possibly the head of a linked run (null ones skipped).
static AstStmt *block_of(Parser *p, SrcPos pos, std::initializer_list<AstStmt *> stmts) {
    AstStmt *b = new_stmt(p, STMT_BLOCK, pos);
    if (!b) return nullptr;
    // `tail` points at the link to fill next, first the block's own and then the `next` of the
    // last statement. A run is followed to its end before the next statement is hung on it: {a, b
    // -> c, d} becomes a -> b -> c -> d, and c is not lost.
    AstStmt **tail = &b->block.stmts;
    for (AstStmt *s : stmts) {
        if (!s) continue;
        *tail = s;
        while (s->next) s = s->next;
        tail = &s->next;
    }
    return b;
}

static AstStmt *if_stmt(Parser *p, AstExpr *cond, AstStmt *then, SrcPos pos) {
    AstStmt *s = new_stmt(p, STMT_IF, pos);
    if (s) {
        s->if_.cond = cond;
        s->if_.then = then;
    }
    return s;
}

// The source text from a token's first byte up to the current token's first byte.
static u32 text_upto(Parser *p, const char *start) {
    // Both pointers lie in the same source text, so the difference is the written text, including
    // blanks before the current token: `a == b )` gives `a == b` and the space. Call it before the
    // closing ')' is consumed, or the text grows by it. An unusable start gives 0.
    return start && p->tok.text && p->tok.text >= start ? u32(p->tok.text - start) : 0;
}

// ---------------------------------------------------------------------------------------------
// Declarations

// A let or var name: an emitted name in a template, else checked as a declaration name.
static void local_name(Parser *p, AstLetStmt *decl) {
    // The emitted form is tried only inside a template. Elsewhere a '$' goes on to
    // expect_decl_name and is judged there like any other token.
    if (p->in_template && at_emit_name(p)) {
        decl->name = parse_emit_name_from(p, nullptr, 0, &decl->name_len);
        return;
    }
    decl->name = p->tok.text;
    decl->name_len = p->tok.len;
    expect_decl_name(p, "variable");
}

// The tail shared by let and var: both the type and the initializer may be absent, and then the
// caller's pointer is left untouched. Whether a declaration with neither is acceptable is not
// decided here.
void parse_type_init_end(Parser *p, TypeRef **type, AstExpr **init) {
    if (p->tok.type == TOK_COLON) {
        advance(p);
        *type = parse_type(p);
    }
    if (p->tok.type == TOK_EQ) {
        advance(p);
        *init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
}

// Sets the kind itself and skips the first word without looking at it, so callers must have
// checked that it is `var` or `shared`. They set the extra flags after it returns.
void parse_var_rest(Parser *p, AstStmt *stmt) {
    stmt->kind = STMT_VAR;
    advance(p);  // `var` or `shared`
    local_name(p, &stmt->var);
    parse_type_init_end(p, &stmt->var.type, &stmt->var.init);
}

static void parse_const_stmt(Parser *p, AstStmt *s) {
    s->kind = STMT_CONST;
    advance(p);
    s->const_.name = p->tok.text;
    s->const_.name_len = p->tok.len;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected constant name");
        return;
    }
    advance(p);
    if (p->tok.type == TOK_COLON) {
        advance(p);
        s->const_.type = parse_type(p);
    }
    // Unlike let and var, a const needs its value. The early return leaves the name and type
    // already read in the node.
    if (p->tok.type != TOK_EQ) {
        error(p, "const requires an initializer");
        return;
    }
    advance(p);
    s->const_.init = parse_expr(p, 0);
    expect(p, TOK_SEMICOLON, "expected ';'");
}

// ---------------------------------------------------------------------------------------------
// Control flow

// '(' condition ')' with the message for a missing '('.
static AstExpr *paren_cond(Parser *p, const char *open_message) {
    expect(p, TOK_LPAREN, open_message);
    AstExpr *cond = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    return cond;
}

// Expects `if_stmt` to have its condition and first block. It loops instead of recursing, so a
// long chain adds no nesting: each `else if` becomes a new if node in the `else_` of the one
// before, and a final plain `else` stores its block and ends the chain.
void parse_else_chain(Parser *p, AstStmt *if_stmt, bool comptime) {
    AstStmt *last = if_stmt;
    while (!p->stop && p->tok.type == TOK_KW_ELSE) {
        advance(p);
        if (p->tok.type != TOK_KW_IF) {
            last->if_.else_ = parse_block(p);
            return;
        }
        AstStmt *next = vesk_arena_new<AstStmt>(p->arena);
        if (!next) {
            error(p, "out of memory");
            return;
        }
        next->kind = STMT_IF;
        next->pos = p->tok.pos;
        next->if_.comptime = comptime;
        advance(p);
        next->if_.cond = paren_cond(p, "expected '(' after 'if'");
        // In a template each `else if` opens its own context while the else side (sub 1) of the
        // previous one is current. For `if a, else if b, else`, with contexts c0 and c1, the three
        // blocks are read under (c0, 0), (c1, 0) and (c1, 1).
        if (comptime && p->in_template) {
            i32 ctx = ctx_open(p, EMIT_CTX_IF, next);
            p->tpl_cur = ctx;
            p->tpl_sub = 0;
            next->if_.then = parse_block(p);
            p->tpl_sub = 1;
        } else {
            next->if_.then = parse_block(p);
        }
        last->if_.else_ = next;
        last = next;
    }
}

// The head of a `for` after its '(': variable, optional index, `in`, iterable, ')'.
static void for_head(Parser *p, AstStmt *s) {
    s->for_.var = p->tok.text;
    s->for_.var_len = p->tok.len;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected loop variable");
        return;
    }
    advance(p);
    // `for (x, i in xs)` names an index as well. Without the comma, `idx` stays as the node had
    // it.
    if (p->tok.type == TOK_COMMA) {
        advance(p);
        s->for_.idx = p->tok.text;
        s->for_.idx_len = p->tok.len;
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected index variable");
            return;
        }
        advance(p);
    }
    expect(p, TOK_KW_IN, "expected 'in'");
    s->for_.iterable = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
}

// Opens a template context and makes (it, 0) current; outside a template nothing changes.
static void enter_ctx(Parser *p, u32 kind, void *node, i32 *ctx) {
    *ctx = ctx_open(p, kind, node);
    // A negative number means that no context was opened. The callers keep it and test it before
    // they change tpl_sub, so code outside a template leaves that state alone.
    if (*ctx < 0) return;
    p->tpl_cur = *ctx;
    p->tpl_sub = 0;
}

static void parse_comptime_if(Parser *p, AstStmt *s) {
    s->kind = STMT_IF;
    s->if_.comptime = 1;
    advance(p);  // if
    // The condition is read before the context opens, so a splice inside it belongs to the
    // surrounding context and not to the branch it selects.
    s->if_.cond = paren_cond(p, "expected '(' after 'comptime if'");
    i32 ctx;
    enter_ctx(p, EMIT_CTX_IF, s, &ctx);
    s->if_.then = parse_block(p);
    // From here on, what is read belongs to the else side. The change is not undone here:
    // parse_stmt saved both values and restores them.
    if (ctx >= 0) p->tpl_sub = 1;
    parse_else_chain(p, s, true);
}

static void parse_comptime_for(Parser *p, AstStmt *s) {
    s->kind = STMT_FOR;
    s->for_.comptime = 1;
    advance(p);  // for
    expect(p, TOK_LPAREN, "expected '(' after 'comptime for'");
    for_head(p, s);
    i32 ctx;
    enter_ctx(p, EMIT_CTX_FOR, s, &ctx);
    // The loop variable, index and iterable were read under the outer context, and just the body
    // counts as branch 0 of the loop.
    s->for_.body = parse_block(p);
}

static void parse_ct_match(Parser *p, AstStmt *s) {
    s->kind = STMT_CT_MATCH;
    advance(p);  // match
    s->ct_match.value = paren_cond(p, "expected '(' after 'comptime match'");
    expect(p, TOK_LBRACE, "expected '{'");
    i32 ctx;
    enter_ctx(p, EMIT_CTX_MATCH, s, &ctx);
    ParseList<AstCtMatchArm, 4> arms;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // Tested before the arm is added, so 64 arms are accepted and a 65th is refused.
        if (arms.count() == kMaxCtArms) {
            error(p, "comptime match: too many arms");
            break;
        }
        AstCtMatchArm *arm = arms.add(p);
        if (!arm) break;
        const char *names[kMaxCtArmTypes];
        u32 lens[kMaxCtArmTypes];
        u32 n = 0;
        // `_` leaves n at 0, and an arm without types is how the node marks the catch-all.
        if (is_wildcard(p->tok)) {
            advance(p);
        } else {
            while (true) {
                u32 t = p->tok.type;
                if (t != TOK_IDENT && !(t >= TOK_KW_I8 && t <= TOK_KW_COLOR)) {
                    error(p, "expected type name in comptime match arm");
                    break;
                }
                names[n] = p->tok.text;
                lens[n] = p->tok.len;
                n++;
                advance(p);
                // Leaves at the 16th type before its comma is consumed, so a 17th type shows up as
                // a missing '=>' error.
                if (n == kMaxCtArmTypes || p->tok.type != TOK_COMMA) break;
                advance(p);
            }
        }
        if (n) {
            arm->types = parse_copy(p, names, n);
            arm->type_lens = parse_copy(p, lens, n);
            // The count is set only when both copies exist, since names and lengths are read in
            // parallel.
            arm->type_count = arm->types && arm->type_lens ? n : 0;
        }
        expect(p, TOK_FAT_ARROW, "expected '=>' in comptime match arm");
        // The arm was already added, so its number is the count less one: the first arm's body is
        // read as branch 0, the second's as branch 1.
        if (ctx >= 0) p->tpl_sub = i32(arms.count() - 1);
        arm->body = parse_block(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    s->ct_match.arms = arms.done(p);
    s->ct_match.arm_count = s->ct_match.arms ? arms.count() : 0;
}

// ---------------------------------------------------------------------------------------------
// match

struct PatternBindings {
    // Fixed room for one pattern's bindings, held on the stack while an arm is read. The first
    // pattern's set is the one copied to the arena for the arm.
    AstBinding items[kMaxBindings];
    u32 count;
};

// The '{' bindings '}' after a pattern.
static void parse_bindings(Parser *p, AstMatchArm *arm, PatternBindings *out) {
    advance(p);  // {
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // `..` says that the remaining fields are left out on purpose. It must come last, because
        // the loop ends here and a '}' is expected next. The flag sits on the arm, so one pattern
        // with `..` sets it for all patterns of that arm.
        if (p->tok.type == TOK_DOTDOT) {
            arm->ignore_rest = 1;
            advance(p);
            break;
        }
        if (out->count == kMaxBindings) {
            error(p, "too many bindings in a match pattern");
            break;
        }
        // A keyword can be a field's name but not a local one, so it is accepted only when an
        // alias follows, as in `{type: t}`. The peek checks for the colon before anything is
        // consumed.
        bool keyword_field = is_keyword_type(p->tok.type) && vesk_scanner_peek(p->scanner).type == TOK_COLON;
        if (p->tok.type != TOK_IDENT && !keyword_field) {
            error(p, "expected binding name");
            break;
        }
        AstBinding &b = out->items[out->count++];
        // A binding starts with the field's name as its local name: `{x}` gives field x as x, and
        // `{x: a}` then overwrites the second half with a.
        b.field = b.as = p->tok.text;
        b.field_len = b.as_len = p->tok.len;
        b.field_pos = b.as_pos = p->tok.pos;
        advance(p);
        if (p->tok.type == TOK_COLON) {
            advance(p);
            if (p->tok.type != TOK_IDENT) {
                error(p, "expected binding alias");
                break;
            }
            b.as = p->tok.text;
            b.as_len = p->tok.len;
            b.as_pos = p->tok.pos;
            advance(p);
        }
        // Bindings are separated by ';', and one before the '}' is allowed: `{a; b;}` has two.
        if (p->tok.type != TOK_SEMICOLON) break;
        advance(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
}

static bool same_text(const char *a, u32 a_len, const char *b, u32 b_len) {
    // The length test keeps memcmp away from an empty text, whose pointer may be null.
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// Whether every binding of a is also one of b.
static bool bindings_within(const PatternBindings &a, const PatternBindings &b) {
    // Compares field and alias as a pair, so `x: a` and `x: b` differ. Trying each pair is cheap,
    // as a set holds at most 32.
    for (u32 i = 0; i < a.count; i++) {
        bool found = false;
        for (u32 j = 0; j < b.count && !found; j++)
            found = same_text(a.items[i].field, a.items[i].field_len, b.items[j].field, b.items[j].field_len) &&
                    same_text(a.items[i].as, a.items[i].as_len, b.items[j].as, b.items[j].as_len);
        if (!found) return false;
    }
    return true;
}

// Whether two patterns bind the same fields to the same names, in any order.
static bool same_bindings(const PatternBindings &a, const PatternBindings &b) {
    // Both directions are needed. With {x; x} and {x; y} the first lies within the second, but y
    // is missing the other way, and equal counts alone would not show it.
    return bindings_within(a, b) && bindings_within(b, a);
}

// One pattern at the current token (its binding list is read by the caller).
static void parse_pattern(Parser *p, AstPattern *pat) {
    // Expects a zeroed pattern. Three shapes come out: `_` with no value, a dotted name with type,
    // name and value, and any other expression with a value alone.
    pat->pos = p->tok.pos;
    if (is_wildcard(p->tok)) {
        // The value stays null for `_`, and check_target_match relies on that to recognise the
        // catch-all.
        pat->type = pat->name = p->tok.text;
        pat->type_len = pat->name_len = 1;
        advance(p);
        return;
    }
    if (at_emit_name(p)) {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, nullptr, 0, &len);
        pat->value = ident(p, name, len, pat->pos);
        // An emitted name without a '.' is a plain value, so type and name stay empty. With one,
        // the emitted part is the type and the identifier after it the variant.
        if (p->tok.type != TOK_DOT) return;
        advance(p);
        pat->type = name;
        pat->type_len = len;
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected variant name in match pattern");
            return;
        }
        AstExpr *field = new_expr(p, EXPR_FIELD, p->tok.pos);
        if (field) {
            field->field.object = pat->value;
            field->field.name = p->tok.text;
            field->field.name_len = p->tok.len;
            pat->value = field;
        }
        pat->name = p->tok.text;
        pat->name_len = p->tok.len;
        advance(p);
        return;
    }
    if (p->tok.type != TOK_IDENT) {
        pat->value = parse_expr(p, 0);
        return;
    }
    pat->type = p->tok.text;
    pat->type_len = p->tok.len;
    pat->value = ident(p, p->tok.text, p->tok.len, p->tok.pos);
    advance(p);
    // Accepts up to two dots. `Red` gives type Red and no name, `Color.Red` gives type Color and
    // name Red, and `ui.Color.Red` gives type `ui.Color` and name Red. The value grows along as
    // nested field accesses, so either reading can be used later.
    for (u32 step = 0; step < 2 && p->tok.type == TOK_DOT; step++) {
        advance(p);
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected variant name in match pattern");
            return;
        }
        if (step == 1) {
            u32 len = 0;
            // The name from the first dot becomes part of the type, so the join must happen before
            // `pat->name` is overwritten below: in `ui.Color.Red` it still holds Color here.
            const char *joined = parse_fmt(p, "%.*s.%.*s", int(pat->type_len), pat->type, int(pat->name_len), pat->name);
            if (!joined) {
                parse_out_of_memory(p);
                return;
            }
            pat->type = joined;
            len = u32(std::strlen(joined));
            pat->type_len = len;
        }
        AstExpr *field = new_expr(p, EXPR_FIELD, p->tok.pos);
        if (field) {
            field->field.object = pat->value;
            field->field.name = p->tok.text;
            field->field.name_len = p->tok.len;
            pat->value = field;
        }
        pat->name = p->tok.text;
        pat->name_len = p->tok.len;
        advance(p);
    }
}

static void parse_match_arm(Parser *p, AstMatchArm *arm) {
    AstPattern *pats = nullptr;
    u32 count = 0, cap = 0;
    PatternBindings first{}, later{};
    while (!p->stop) {
        // Growing may move the array, so the pointer to the entry is taken afterwards. `count`
        // goes up only at the end of the round, which means a failed growth leaves it at the
        // patterns that are really there.
        if (!parse_grow(p, &pats, count, &cap, 4)) break;
        AstPattern *pat = &pats[count];
        // parse_pattern fills in just the fields its shape needs, so the rest must start as null
        // and zero.
        std::memset(pat, 0, sizeof *pat);
        parse_pattern(p, pat);
        // The first pattern's bindings are kept for the whole arm, and all later patterns share
        // one buffer, emptied each round. `A {x}, B {x}` passes, while `A {x}, B {x: y}` is
        // reported at B.
        PatternBindings *into = count ? &later : &first;
        into->count = 0;
        if (p->tok.type == TOK_LBRACE) {
            pat->braces = 1;
            parse_bindings(p, arm, into);
        }
        // The arm's body sees one set of bindings, so every pattern must supply the same.
        if (count && !p->stop && !same_bindings(first, later))
            soft_error_at(p, pat->pos,
                          "every pattern of a match arm binds the same fields to the same names as its "
                          "first pattern: give this pattern an arm of its own");
        count++;
        if (p->tok.type != TOK_COMMA) break;
        advance(p);
    }
    arm->pats = pats;
    arm->pat_count = pats ? count : 0;
    if (count) {
        // The arm repeats its first pattern's type and name, for code that looks at the arm
        // without walking the patterns.
        arm->type = pats[0].type;
        arm->type_len = pats[0].type_len;
        arm->name = pats[0].name;
        arm->name_len = pats[0].name_len;
    }
    arm->bindings = parse_copy(p, first.items, first.count);
    arm->binding_count = arm->bindings ? first.count : 0;
    expect(p, TOK_FAT_ARROW, "expected '=>' after match pattern");
    arm->body = parse_block(p);
}

static void parse_match(Parser *p, AstStmt *s) {
    s->kind = STMT_MATCH;
    advance(p);
    s->match.value = paren_cond(p, "expected '(' after 'match'");
    expect(p, TOK_LBRACE, "expected '{'");
    ParseList<AstMatchArm, 4> arms;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        AstMatchArm *arm = arms.add(p);
        if (!arm) break;
        parse_match_arm(p, arm);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    s->match.arms = arms.done(p);
    s->match.arm_count = s->match.arms ? arms.count() : 0;
    const AstExpr *v = s->match.value;
    // Runs after the arms are stored, because the check walks them through the statement. The tag
    // 1 is set on a bare `@target`, so a match on a written string is not checked.
    if (v && v->kind == EXPR_STRING && v->string_lit.builtin == 1) check_target_match(p, s);
}

// ---------------------------------------------------------------------------------------------
// @target checks

// The target names in listing order, joined by ", " within 256 bytes (a name that does not fit
// ends the list); with a mask, only the targets whose bit is clear.
static void target_list(char (&out)[256], u32 covered) {
    u32 used = 0;
    out[0] = 0;
    for (u32 i = 0; i < vesk_target_count(); i++) {
        if (i < kMaxTrackedTargets && (covered >> i & 1)) continue;
        const char *name = vesk_target_name_at(i);
        // A name costs its length, and two more bytes for ", " when it is not the first: a name of
        // five bytes takes 5 at the start and 7 later. The `>=` below keeps one byte for the
        // closing zero.
        u32 need = u32(std::strlen(name)) + (used ? 2 : 0);
        if (used + need >= sizeof out) break;
        used += u32(std::snprintf(out + used, sizeof out - used, "%s%s", used ? ", " : "", name));
    }
}

// The index of the target a text names, or -1.
static i32 target_index(const char *text, u32 len) {
    for (u32 i = 0; i < vesk_target_count(); i++) {
        const char *name = vesk_target_name_at(i);
        // Comparing the lengths first means that a prefix such as `win` does not pass for `win64`.
        if (std::strlen(name) == len && std::memcmp(name, text, len) == 0) return i32(i);
    }
    return -1;
}

// Accepts only a written string that names a known target. The tag test turns down @program and
// @target itself, which are string nodes as well. `pos` is where the error goes when there is no
// expression at all.
void check_target_literal(Parser *p, AstExpr *e, SrcPos pos) {
    if (e && e->kind == EXPR_STRING && e->string_lit.builtin == 0) {
        if (target_index(e->string_lit.text, e->string_lit.text_len) >= 0) return;
        char names[256];
        target_list(names, 0);
        char message[400];
        // At most 64 bytes of the bad name are shown. With up to 255 bytes of target names and
        // about 30 of fixed text, the message fits in its 400 bytes.
        u32 shown = e->string_lit.text_len < 64 ? e->string_lit.text_len : 64;
        std::snprintf(message, sizeof message, "no target '%.*s'; the targets are %s", int(shown),
                      e->string_lit.text ? e->string_lit.text : "", names);
        soft_error_at(p, e->pos, message);
        return;
    }
    soft_error_at(p, e ? e->pos : pos,
                  "@target is compared with a string literal naming a target (`@target == \"win64\"`), "
                  "not a const, a variable or a call: a misspelt name can't hide behind one");
}

void check_target_match(Parser *p, AstStmt *match) {
    u32 covered = 0;
    bool wildcard = false;
    for (u32 a = 0; a < match->match.arm_count && match->match.arms; a++) {
        const AstMatchArm &arm = match->match.arms[a];
        for (u32 i = 0; i < arm.pat_count && arm.pats; i++) {
            const AstPattern &pat = arm.pats[i];
            // `_` is noted and the walk goes on, so a misspelt target in another arm is still
            // reported even though the match is complete.
            if (!pat.value && pat.type && pat.type_len == 1 && pat.type[0] == '_') {
                wildcard = true;
                continue;
            }
            check_target_literal(p, pat.value, pat.pos);
            const AstExpr *v = pat.value;
            if (v && v->kind == EXPR_STRING) {
                // A misspelt name yields -1 and sets no bit, so the target it was meant for also
                // appears as missing. With three targets and arms for the first and third, the
                // mask is binary 101 and the second is listed.
                i32 t = target_index(v->string_lit.text, v->string_lit.text_len);
                if (t >= 0 && u32(t) < kMaxTrackedTargets) covered |= 1u << t;
            }
        }
    }
    if (wildcard) return;
    char missing[256];
    target_list(missing, covered);
    // An empty list means that all targets were covered.
    if (!missing[0]) return;
    char message[400];
    std::snprintf(message, sizeof message, "a match on @target covers every target or has `_`: missing %s", missing);
    soft_error_at(p, match->pos, message);
}

// ---------------------------------------------------------------------------------------------
// yield and fire

static void parse_yield(Parser *p, AstStmt *s) {
    // Three forms are taken: a bare `yield;`, `yield @label(name);` and `yield from expr;`. Early
    // returns leave the statement as a yield without a label.
    s->kind = STMT_YIELD;
    advance(p);
    if (p->tok.type == TOK_AT) {
        advance(p);
        if (!tok_is_word(p->tok, "label")) {
            error(p, "expected '@label(name)' after 'yield'");
            return;
        }
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after '@label'");
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected the resume point's name");
            return;
        }
        s->yield.label = p->tok.text;
        s->yield.label_len = p->tok.len;
        advance(p);
        expect(p, TOK_RPAREN, "expected ')'");
    } else if (p->tok.type == TOK_KW_FROM) {
        advance(p);
        s->yield.from = parse_expr(p, 0);
    } else if (p->tok.type != TOK_SEMICOLON) {
        SrcPos at = p->tok.pos;
        // The value is read and dropped, so that the parser stands on the ';' again and the rest
        // of the file can still be checked after the soft error.
        parse_expr(p, 0);
        soft_error_at(p, at, "'yield x' is reserved for iterators: a coroutine passes values through fields");
    }
    expect(p, TOK_SEMICOLON, "expected ';' after yield");
}

// '(' arguments ')' ';' of `fire`, after the leading arguments already in args.
static u32 fire_args(Parser *p, AstExpr **args, u32 count) {
    expect(p, TOK_LPAREN, "expected '('");
    // `read` is kept apart from `count`, so an argument placed there by the caller does not use up
    // one of the 16. The caller's array must have room for both.
    u32 read = 0;
    if (p->tok.type != TOK_RPAREN) {
        while (!p->stop && read < kMaxFireArgs) {
            args[count++] = parse_expr(p, 0);
            read++;
            if (p->tok.type == TOK_RPAREN || p->tok.type == TOK_EOF) break;
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
        }
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
    return count;
}

static void parse_fire(Parser *p, AstStmt *s) {
    SrcPos at = p->tok.pos;
    advance(p);
    AstExpr *args[kMaxFireArgs + 1];
    u32 count = 0;
    AstExpr *callee;
    // Inside a thread's fn, `fire clicked(3);` becomes `__tfire(clicked, 3)`, one function with
    // the event as first argument. Elsewhere it becomes `__fire_clicked(3)`, a function named
    // after the event.
    if (p->thread_fn_depth > 0) {
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected event name");
            return;
        }
        args[count++] = ident(p, p->tok.text, p->tok.len, p->tok.pos);
        advance(p);
        callee = ident(p, "__tfire", at);
        note_threads(p, at);
    } else {
        SrcPos name_at = p->tok.pos;
        const char *name;
        u32 len = 0;
        if (at_emit_name(p)) {
            name = parse_emit_name_from(p, nullptr, 0, &len);
        } else if (p->tok.type == TOK_IDENT) {
            name = p->tok.text;
            len = p->tok.len;
            advance(p);
        } else {
            error(p, "expected event name");
            return;
        }
        const char *callee_name = parse_fmt(p, "__fire_%.*s", int(len), name ? name : "");
        if (!callee_name) {
            parse_out_of_memory(p);
            return;
        }
        callee = ident(p, callee_name, name_at);
    }
    count = fire_args(p, args, count);
    // The kind is not set, because parse_stmt creates each node as an expression statement, which
    // is what a call needs.
    s->expr.expr = call(p, callee, at, args, count);
}

// ---------------------------------------------------------------------------------------------
// Test statements

AstStmt *test_fail_end(Parser *p, SrcPos pos) {
    // Builds two linked statements that end a failed test: a call that passes the place as
    // "path:line", and then the exit. Callers hand the pair to block_of, which follows the link.
    const char *path = vesk_arena_pos_path(p->arena, pos);
    const char *where = parse_fmt(p, "%s:%u", path ? path : "?", pos.line);
    AstExpr *arg = string_lit(p, where ? where : "", where ? u32(std::strlen(where)) : 0, pos);
    AstStmt *at = expr_stmt(p, call_of(p, "__vkt_at", pos, &arg, 1), pos);
    AstStmt *end;
    // In a test block `return -1` leaves the test. In a helper fn a return would only go back to
    // the caller and the test would carry on, so an abort call is used there.
    if (p->in_test_block) {
        end = new_stmt(p, STMT_RETURN, pos);
        if (end) end->return_.value = int_lit(p, -1, pos);
    } else {
        end = expr_stmt(p, call_of(p, "__vkt_abort", pos, nullptr, 0), pos);
    }
    if (!at) return end;
    at->next = end;
    return at;
}

// '(' after a test statement's word, with its message.
static bool test_open(Parser *p, const char *message) {
    expect(p, TOK_LPAREN, message);
    // False as soon as the parse has stopped. The caller then returns and leaves its statement as
    // an empty expression statement.
    return !p->stop;
}

static bool test_close(Parser *p) {
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
    return !p->stop;
}

// Turns s into the statement that replaces a test statement.
static void become(AstStmt *s, AstStmt *with) {
    if (!with) return;
    // The node keeps its address and its place in the list, since the caller holds the pointer:
    // the content is copied over it and its own link put back. A null replacement, from a failed
    // allocation, changes nothing.
    AstStmt *next = s->next;
    *s = *with;
    s->next = next;
}

static void parse_fail(Parser *p, AstStmt *s, SrcPos at) {
    // Using it in the wrong place is a soft error, and the rewriting still takes place so that the
    // parser moves past the statement.
    if (!p->in_tests) soft_error_at(p, at, "@fail is only available in a #test region");
    if (!test_open(p, "expected '(' after @fail")) return;
    AstExpr *message = parse_expr(p, 0);
    if (!test_close(p)) return;
    become(s, block_of(p, at, {expr_stmt(p, call_of(p, "__vkt_fail", at, &message, 1), at), test_fail_end(p, at)}));
}

static void parse_skip(Parser *p, AstStmt *s, SrcPos at) {
    if (p->in_tests && !p->in_test_block)
        soft_error_at(p, at, "@skip skips the test it is written in: write it in the test block, not in a helper fn");
    if (!test_open(p, "expected '(' after @skip")) return;
    AstExpr *cond = parse_expr(p, 0);
    if (!test_close(p)) return;
    // `@skip(c);` becomes `if (c) { return -2; }`. The number must stay different from the -1 of a
    // failed test and the 0 that a bare `return;` gives in a test block.
    AstStmt *ret = new_stmt(p, STMT_RETURN, at);
    if (ret) ret->return_.value = int_lit(p, -2, at);
    become(s, if_stmt(p, cond, block_of(p, at, {ret}), at));
}

static bool is_comparison(const AstExpr *e) {
    if (!e || e->kind != EXPR_BINARY) return false;
    switch (e->binary.op) {
    case TOK_LT: case TOK_GT: case TOK_EQEQ: case TOK_BANGEQ: case TOK_LTEQ: case TOK_GTEQ: break;
    default: return false;
    }
    // A comparison with null does not count, so `a < b` takes the comparing failure call in
    // parse_assert and `x != null` the plain one.
    auto is_null = [](const AstExpr *x) { return x && x->kind == EXPR_NULL; };
    return !is_null(e->binary.left) && !is_null(e->binary.right);
}

static void parse_assert(Parser *p, AstStmt *s, SrcPos at) {
    if (!test_open(p, "expected '(' after @assert")) return;
    // The start of the text is taken before the condition is parsed and its length before the ')'
    // is consumed, so the message shows the condition as it was written.
    const char *start = p->tok.text;
    AstExpr *cond = parse_expr(p, 0);
    u32 len = text_upto(p, start);
    if (!test_close(p)) return;
    AstStmt *then;
    // In a test block `@assert(n > 0);` becomes `if (!(n > 0)) { __vkt_assert_fail_cmp("n > 0");
    // ... return -1; }`. Outside test regions, and in a test fn, the body is a single call without
    // text or place.
    if (!p->in_tests || p->in_test_fn) {
        then = block_of(p, at, {expr_stmt(p, call_of(p, "__vkt_assert_code", at, nullptr, 0), at)});
    } else {
        AstExpr *text = string_lit(p, start, len, at);
        const char *fn = is_comparison(cond) ? "__vkt_assert_fail_cmp" : "__vkt_assert_fail";
        then = block_of(p, at, {expr_stmt(p, call_of(p, fn, at, &text, 1), at), test_fail_end(p, at)});
    }
    become(s, if_stmt(p, negate(p, cond, at), then, at));
}

static void parse_assert_err(Parser *p, AstStmt *s, SrcPos at) {
    if (!p->in_tests) soft_error_at(p, at, "@assert_err is only available in a #test region");
    if (!test_open(p, "expected '(' after @assert_err")) return;
    const char *all_start = p->tok.text;
    AstExpr *value = parse_expr(p, 0);
    expect(p, TOK_COMMA, "@assert_err takes the expression and the error it must fail with: @assert_err(expr, Error.Variant)");
    const char *err_start = p->tok.text;
    AstExpr *expected = p->stop ? nullptr : parse_expr(p, 0);
    // Two overlapping texts, both ending at the ')': for `@assert_err(f(), E.X)` the first is
    // `f(), E.X` and the second `E.X`.
    u32 all_len = text_upto(p, all_start), err_len = text_upto(p, err_start);
    if (!test_close(p) || !value || !expected) return;

    // Builds new argument nodes on each call, because the two failure paths must not share nodes
    // in the tree. The third argument is the error that came, or the text "success" when none did.
    auto texts = [&](AstExpr *third) {
        AstExpr *args[3] = {string_lit(p, all_start, all_len, at), string_lit(p, err_start, err_len, at), third};
        return call_of(p, "__vkt_assert_err_fail", at, args, 3);
    };
    AstStmt *hit = new_stmt(p, STMT_VAR, at);
    TypeRef *bool_type = parse_new<TypeRef>(p);
    if (!hit || !bool_type) return;
    bool_type->kind = TYPE_PRIM;
    bool_type->pos = at;
    bool_type->prim.prim = TOK_KW_BOOL;
    // The handler of `value or { ... }` runs only on an error, so this flag records that it ran.
    // Without it, a value that succeeds would pass unnoticed. The length 16 belongs to the name
    // and must change with it.
    hit->var.name = "__assert_err_hit";
    hit->var.name_len = 16;
    hit->var.type = bool_type;
    hit->var.init = bool_lit(p, false, at);

    // value or { if (err != expected) { fail } __assert_err_hit = true; }
    AstStmt *wrong = if_stmt(p, binary(p, TOK_BANGEQ, ident(p, "err", at), expected, at),
                             block_of(p, at, {expr_stmt(p, texts(ident(p, "err", at)), at), test_fail_end(p, at)}), at);
    AstStmt *set = new_stmt(p, STMT_ASSIGN, at);
    if (set) {
        set->assign.target = ident(p, "__assert_err_hit", at);
        set->assign.op = TOK_EQ;
        set->assign.value = bool_lit(p, true, at);
    }
    AstExpr *handled = new_expr(p, EXPR_OR_BLOCK, at);
    if (handled) {
        handled->or_block.expr = value;
        handled->or_block.block = block_of(p, at, {wrong, set});
    }
    AstStmt *missed =
        if_stmt(p, negate(p, ident(p, "__assert_err_hit", at), at),
                block_of(p, at, {expr_stmt(p, texts(string_lit(p, "success", 7, at)), at), test_fail_end(p, at)}), at);
    // The declaration comes first, then the guarded value, then the test of the flag. The
    // enclosing block keeps the flag's name local, so several @assert_err in one scope don't
    // clash.
    become(s, block_of(p, at, {hit, expr_stmt(p, handled, at), missed}));
}

static void parse_assert_trap(Parser *p, AstStmt *s, SrcPos at) {
    if (!p->in_tests) soft_error_at(p, at, "@assert_trap is only available in a #test region");
    if (!test_open(p, "expected '(' after @assert_trap")) return;
    const char *start = p->tok.text;
    AstStmt *body;
    // A block is taken as it is and a single expression is wrapped as a statement, so the rest of
    // the function handles one kind of body.
    if (p->tok.type == TOK_LBRACE) {
        body = parse_block(p);
    } else {
        AstExpr *e = parse_expr(p, 0);
        body = expr_stmt(p, e, at);
    }
    // Checked before the closing ')' is expected, so that someone who adds a message gets told why
    // it is not accepted.
    if (p->tok.type == TOK_COMMA) {
        error(p, "@assert_trap takes one expression (or a block): it checks that it traps, not the trap's message");
        return;
    }
    u32 len = text_upto(p, start);
    if (!test_close(p)) return;
    const char *tx = parse_fmt(p, "expected trap: %.*s", int(len), start ? start : "");
    if (!tx) {
        parse_out_of_memory(p);
        return;
    }
    AstExpr *text = string_lit(p, tx, u32(std::strlen(tx)), at);
    // The result is `if (__vkt_trap_begin() == 0) { body }` followed by `if (__vkt_trap_end() ==
    // 0) { fail }`. The second call stands outside the first if, so it is reached whether or not
    // the body was entered.
    AstStmt *run = if_stmt(p, binary(p, TOK_EQEQ, call_of(p, "__vkt_trap_begin", at, nullptr, 0), int_lit(p, 0, at), at),
                           block_of(p, at, {body}), at);
    AstStmt *check =
        if_stmt(p, binary(p, TOK_EQEQ, call_of(p, "__vkt_trap_end", at, nullptr, 0), int_lit(p, 0, at), at),
                block_of(p, at, {expr_stmt(p, call_of(p, "__vkt_assert_fail", at, &text, 1), at), test_fail_end(p, at)}), at);
    become(s, block_of(p, at, {run, check}));
}

// ---------------------------------------------------------------------------------------------
// @-statements

// The token state of the parser, to step back over a token that turned out to be something else.
struct TokState {
    // Holds the parser fields that step_back puts back after one advance. A new field that
    // advance() changes must be added here, in save_tok and in step_back alike.
    Token tok;
    SrcPos prev_end;
    const char *prev_end_text;
    u8 prev_str_runs_on, cur_str_runs_on;
    SrcPos prev_str_pos, cur_str_pos;
};

static TokState save_tok(const Parser *p) {
    // The values are given by position, so their order must match the order of the fields above.
    return TokState{p->tok, p->prev_end, p->prev_end_text, p->prev_str_runs_on, p->cur_str_runs_on,
                    p->prev_str_pos, p->cur_str_pos};
}

// Pushes the current token back into the scanner and makes the saved one current again.
static void step_back(Parser *p, const TokState &saved) {
    // The current token goes back to the scanner first, because the next line overwrites it.
    vesk_scanner_unget(p->scanner, p->tok);
    p->tok = saved.tok;
    p->prev_end = saved.prev_end;
    p->prev_end_text = saved.prev_end_text;
    p->prev_str_runs_on = saved.prev_str_runs_on;
    p->cur_str_runs_on = saved.cur_str_runs_on;
    p->prev_str_pos = saved.prev_str_pos;
    p->cur_str_pos = saved.cur_str_pos;
}

static void parse_emit(Parser *p, AstStmt *s, SrcPos at) {
    // An @emit can stand inside another template, so the outer lists and position are kept in
    // locals and the parser starts again with empty ones. The saved pointers stay good, as the
    // inner lists grow in arrays of their own.
    AstEmitSplice *splices = p->splices;
    u32 splice_count = p->splice_count, splice_cap = p->splice_cap;
    AstEmitCtx *ctxs = p->tpl_ctx;
    u32 ctx_count = p->tpl_ctx_count, ctx_cap = p->tpl_ctx_cap;
    i32 cur = p->tpl_cur, sub = p->tpl_sub;
    u8 in_template = p->in_template;
    p->splices = nullptr;
    p->splice_count = p->splice_cap = 0;
    p->tpl_ctx = nullptr;
    p->tpl_ctx_count = p->tpl_ctx_cap = 0;
    // -1 means that no compile-time branch has been entered in this template yet.
    p->tpl_cur = -1;
    p->tpl_sub = 0;
    p->in_template = 1;
    parse_emit_stmt(p, s, at);
    // The lists collected meanwhile are handed to the node before the outer ones come back below,
    // or they would be lost. Without an emit node there is nothing to attach them to.
    if (s->emit) {
        s->emit->splices = p->splices;
        s->emit->splice_count = p->splice_count;
        s->emit->ctxs = p->tpl_ctx;
        s->emit->ctx_count = p->tpl_ctx_count;
    }
    p->splices = splices;
    p->splice_count = splice_count;
    p->splice_cap = splice_cap;
    p->tpl_ctx = ctxs;
    p->tpl_ctx_count = ctx_count;
    p->tpl_ctx_cap = ctx_cap;
    p->tpl_cur = cur;
    p->tpl_sub = sub;
    p->in_template = in_template;
}

static void parse_uninitialized(Parser *p, AstStmt *s, SrcPos at) {
    if (p->tok.type != TOK_KW_VAR) {
        error(p, "@uninitialized marks a var: `@uninitialized var buf: [N]T;`");
        return;
    }
    parse_var_rest(p, s);
    s->var.uninitialized = 1;
    // The initializer can be judged only after the whole declaration is read, and the error points
    // at the '@' rather than at the value.
    if (s->var.init) soft_error_at(p, at, "an @uninitialized var has no initializer: drop @uninitialized, or the `= ...`");
}

// An @-statement; false when the '@' begins an expression instead (nothing consumed then).
static bool parse_at_stmt(Parser *p, AstStmt *s) {
    SrcPos at = p->tok.pos;
    // Looks at the word without consuming it, so that returning false leaves the '@' current for
    // parse_expr, as for a call such as `@sizeof(T)`.
    Token word = vesk_scanner_peek(p->scanner);
    if (word.type == TOK_KW_EMIT) {
        advance(p);
        advance(p);
        parse_emit(p, s, at);
        return true;
    }
    // All forms share one signature: they start on the token after the word and get the position
    // of the '@' for their errors and generated nodes. A new @-statement needs its function and a
    // row here.
    static const struct {
        const char *word;
        void (*parse)(Parser *, AstStmt *, SrcPos);
    } kForms[] = {
        {"fail", parse_fail},
        {"skip", parse_skip},
        {"assert", parse_assert},
        {"assert_err", parse_assert_err},
        {"assert_trap", parse_assert_trap},
        {"uninitialized", parse_uninitialized},
    };
    for (const auto &form : kForms) {
        if (!tok_is_word(word, form.word)) continue;
        advance(p);
        advance(p);
        form.parse(p, s, at);
        return true;
    }
    if (!tok_is_word(word, "vesk")) return false;
    // Telling `@vesk {` from an expression takes two tokens beyond the '@', while the scanner is
    // peeked one at a time. So the word is consumed on trial and given back if no '{' follows.
    TokState saved = save_tok(p);
    advance(p);
    if (vesk_scanner_peek(p->scanner).type != TOK_LBRACE) {
        step_back(p, saved);
        return false;
    }
    advance(p);
    AstStmt *block = parse_block(p);
    s->kind = STMT_VESK_BLOCK;
    // Keeps the statements and drops the block node around them. The list is null when the block
    // could not be built.
    s->vesk_block.stmts = block ? block->block.stmts : nullptr;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

static bool is_assign_op(u32 type) {
    switch (type) {
    case TOK_EQ: case TOK_PLUSEQ: case TOK_MINUSEQ: case TOK_STAREQ: case TOK_SLASHEQ:
    case TOK_PERCENTEQ: case TOK_AMPEQ: case TOK_PIPEEQ: case TOK_CARETEQ: case TOK_LTLTEQ:
    case TOK_GTGTEQ:
        return true;
    default:
        return false;
    }
}

// Assignment is recognised here and not in parse_expr: a whole expression is read first, and an
// assignment operator after it makes that expression the target.
static void parse_expr_stmt(Parser *p, AstStmt *s, bool in_handler) {
    AstExpr *e = parse_expr(p, 0);
    if (is_assign_op(p->tok.type)) {
        s->kind = STMT_ASSIGN;
        s->assign.target = e;
        s->assign.op = p->tok.type;
        advance(p);
        // @target, @program and @notices() are string nodes with a tag, so they can be told from
        // other targets here. The right side is still parsed after the soft error.
        if (e && e->kind == EXPR_STRING && e->string_lit.builtin) {
            const char *m = e->string_lit.builtin == 1   ? "@target can't be assigned: it is the build's target"
                            : e->string_lit.builtin == 2 ? "@program can't be assigned: it is the program's name"
                                                         : "@notices() can't be assigned: it is the program's notices";
            soft_error_at(p, e->pos, m);
        }
        s->assign.value = parse_expr(p, 0);
    } else {
        s->expr.expr = e;
        // In an `or` handler a last expression without ';' is the handler's value, as in `f() or {
        // 0 }`. The flag tells the handler's parser, and the '}' is left for it to consume.
        if (in_handler && p->tok.type == TOK_RBRACE) {
            p->handler_value = 1;
            return;
        }
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
}

AstStmt *parse_stmt(Parser *p) {
    // Created as an expression statement, the default for forms that do not set a kind. After an
    // allocation this function returns a node even when the parse has stopped, so null stands for
    // a failed allocation or a nested block that gave none.
    AstStmt *s = new_stmt(p, STMT_EXPR, p->tok.pos);
    if (!s) return nullptr;
    // The flag holds for this statement alone. It is cleared before anything is parsed, so that a
    // statement nested deeper does not take its last expression for the handler's value.
    bool in_handler = p->in_or_handler;
    p->in_or_handler = 0;
    if (p->stop) return s;
    // Guards the recursion, since blocks and `defer` come back here. Past the permitted depth the
    // statement is returned empty.
    ParseNest nest(p);
    if (!nest.ok) return s;
    i32 saved_cur = p->tpl_cur, saved_sub = p->tpl_sub;

    switch (p->tok.type) {
    case TOK_KW_CONST: parse_const_stmt(p, s); return s;
    case TOK_KW_VAR: parse_var_rest(p, s); return s;
    case TOK_KW_LET:
        s->kind = STMT_LET;
        advance(p);
        local_name(p, &s->let);
        parse_type_init_end(p, &s->let.type, &s->let.init);
        return s;
    case TOK_KW_IF:
        s->kind = STMT_IF;
        advance(p);
        s->if_.cond = paren_cond(p, "expected '(' after 'if'");
        s->if_.then = parse_block(p);
        parse_else_chain(p, s, false);
        return s;
    case TOK_KW_WHILE:
        s->kind = STMT_WHILE;
        advance(p);
        s->while_.cond = paren_cond(p, "expected '(' after 'while'");
        s->while_.body = parse_block(p);
        return s;
    case TOK_KW_FOR:
        s->kind = STMT_FOR;
        advance(p);
        expect(p, TOK_LPAREN, "expected '(' after 'for'");
        for_head(p, s);
        s->for_.body = parse_block(p);
        return s;
    case TOK_KW_RETURN:
        s->kind = STMT_RETURN;
        advance(p);
        // In a test block a bare `return;` is given the value 0, because the block's result is a
        // number there: 0, -1 for failed or -2 for skipped.
        if (p->tok.type != TOK_SEMICOLON) s->return_.value = parse_expr(p, 0);
        else if (p->in_test_block) s->return_.value = int_lit(p, 0, s->pos);
        expect(p, TOK_SEMICOLON, "expected ';'");
        return s;
    case TOK_KW_BREAK:
    case TOK_KW_CONTINUE:
        s->kind = p->tok.type == TOK_KW_BREAK ? STMT_BREAK : STMT_CONTINUE;
        advance(p);
        expect(p, TOK_SEMICOLON, "expected ';'");
        return s;
    case TOK_KW_MATCH: parse_match(p, s); return s;
    case TOK_KW_DEFER:
    case TOK_KW_ERRDEFER:
        s->kind = p->tok.type == TOK_KW_DEFER ? STMT_DEFER : STMT_ERRDEFER;
        advance(p);
        // Reads any statement as the deferred one, a block included, and that statement consumes
        // its own ';'.
        s->defer.stmt = parse_stmt(p);
        return s;
    case TOK_KW_COMPTIME:
        advance(p);
        if (p->tok.type == TOK_KW_IF) parse_comptime_if(p, s);
        else if (p->tok.type == TOK_KW_FOR) parse_comptime_for(p, s);
        else if (p->tok.type == TOK_KW_MATCH) parse_ct_match(p, s);
        else error(p, "expected 'for', 'if', or 'match' after 'comptime'");
        // The compile-time forms leave their own context current, so it is undone here, once for
        // all three and also after an error. Otherwise splices in the following statements would
        // be counted to a branch that has ended.
        p->tpl_cur = saved_cur;
        p->tpl_sub = saved_sub;
        return s;
    case TOK_KW_YIELD: parse_yield(p, s); return s;
    case TOK_AT:
        if (parse_at_stmt(p, s)) return s;
        break;
    case TOK_KW_FIRE: parse_fire(p, s); return s;
    // The block's own node is returned and the one allocated above is left unused in the arena.
    case TOK_LBRACE: return parse_block(p);
    case TOK_IDENT:
        // `shared` is a keyword only in shader code and only before a name: `shared tile: [4]f32;`
        // declares memory, while `shared = 1;` still assigns to a variable of that name.
        if (p->shader_mode && tok_is_word(p->tok, "shared") &&
            vesk_scanner_peek(p->scanner).type == TOK_IDENT) {
            SrcPos at = p->tok.pos;
            parse_var_rest(p, s);
            // Shared memory can't be given a value where it is declared, so it is marked
            // uninitialized whatever was written, and an initializer or a missing type is reported
            // softly.
            s->var.uninitialized = 1;
            s->var.shared = 1;
            if (!s->var.type || s->var.init)
                soft_error_at(p, at,
                              "shared memory has its type written and no initializer: `shared tile: "
                              "[256]f32;` (it starts unset: write it, then gpu.barrier())");
            return s;
        }
        break;
    default: break;
    }
    // Also reached by an identifier that is not a declaration and by an '@' that begins an
    // expression. Nothing has been consumed in either case, so the expression is read from its
    // first token.
    parse_expr_stmt(p, s, in_handler);
    return s;
}
