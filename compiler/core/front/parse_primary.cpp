// Primary expressions: literals with their values, strings and interpolation, names and struct
// literals, array literals and types in expression position, the @ builtins, prefix operators
// and the if-expression.
#include <cstring>

#include "ast_make.h"
#include "front/compile_target.h"
#include "literals.h"
#include "parser.h"

namespace {

// Turns the tokens that begin an operand into an expression node, by one switch on the current
// token in parse_primary. Simple literals are built on the spot, while brackets, `@`, interpolated
// strings and `if` go to helpers that call parse_expr again for the parts inside them. Those
// helpers find their first token still current, but a name is already consumed when name_primary
// runs. Nodes and lists live in the parser's arena, and names and numbers point into the source
// text. A helper that can't allocate its node returns null, so callers test for null before they
// store into a node.
constexpr u32 kMaxInterpExprs = 63;
// Sizes the argument array on the stack of builtin(). Both loops that fill it test the count
// against this limit before they store, so a change here needs no other edit.
constexpr u32 kMaxBuiltinArgs = 16;

bool tok_text_is(const Token &t, const char *word) {
    // The lengths are compared first, so a token that merely starts with the word does not match,
    // and memcmp reads no further than the token's own bytes.
    u32 n = u32(std::strlen(word));
    return t.len == n && std::memcmp(t.text, word, n) == 0;
}

bool text_is(const char *s, u32 len, const char *word) {
    u32 n = u32(std::strlen(word));
    return s && len == n && std::memcmp(s, word, n) == 0;
}

AstExpr *new_expr(Parser *p, u32 kind, SrcPos pos) {
    AstExpr *e = ast_expr_new(p->arena, kind, pos);
    if (!e) parse_out_of_memory(p);
    return e;
}

AstExpr *new_string(Parser *p, const char *text, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_STRING, pos);
    if (e) {
        e->string_lit.text = text;
        e->string_lit.text_len = len;
    }
    return e;
}

AstExpr *new_ident(Parser *p, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_IDENT, pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

AstExpr *type_expr(Parser *p, SrcPos pos, TypeRef *type) {
    AstExpr *e = new_expr(p, EXPR_TYPE_EXPR, pos);
    if (e) e->type_expr.type = type;
    return e;
}

// A growing array of expression pointers in the arena.
struct ExprList {
    // The struct starts zeroed, with no array behind it. Growth moves the pointers to a larger
    // arena array, so `items` must be read after the last push and not kept from before one.
    AstExpr **items;
    u32 count;
    u32 cap;
};

bool list_push(Parser *p, ExprList *l, AstExpr *e) {
    if (l->count == l->cap) {
        // Most lists are short: a first room of 64 would take 512 bytes for `[1, 2]`.
        u32 cap = l->cap ? l->cap * 2 : 8;
        // The room goes 8, 16, 32 and so on. At 2^31 entries the doubling wraps to 0, and `cap >
        // l->cap` turns that into the out-of-memory path instead of a zero-sized array. On failure
        // the list keeps its old array and count.
        AstExpr **grown = cap > l->cap ? vesk_arena_new_array<AstExpr *>(p->arena, cap) : nullptr;
        if (!grown) {
            parse_out_of_memory(p);
            return false;
        }
        // An empty list has a null `items`, which must not reach memcpy even with a size of zero.
        if (l->count) std::memcpy(grown, l->items, sizeof(AstExpr *) * l->count);
        l->items = grown;
        l->cap = cap;
    }
    l->items[l->count++] = e;
    return true;
}

// Records a splice that stands inside a string of an @emit template (`"...${x}..."`).
void string_splice(Parser *p, AstExpr *e) {
    // Grows the same way as ExprList, but the array belongs to the parser: parse_emit starts it
    // empty for an @emit statement and hands it to that statement's node at the end.
    if (p->splice_count == p->splice_cap) {
        u32 cap = p->splice_cap ? p->splice_cap * 2 : 8;
        AstEmitSplice *grown = vesk_arena_new_array<AstEmitSplice>(p->arena, cap);
        if (!grown) {
            parse_out_of_memory(p);
            return;
        }
        if (p->splice_count) std::memcpy(grown, p->splices, sizeof(AstEmitSplice) * p->splice_count);
        p->splices = grown;
        p->splice_cap = cap;
    }
    AstEmitSplice &s = p->splices[p->splice_count++];
    s = AstEmitSplice{};
    s.expr = e;
    s.pos = e ? e->pos : p->tok.pos;
    // The splice remembers which template context and which branch of it was current when it was
    // read, so this must run before the parser leaves that branch.
    s.ctx = p->tpl_cur;
    s.branch = u32(p->tpl_sub);
    s.in_string = 1;
}

AstExpr *string_literal(Parser *p) {
    // A copy of the token, because advance() overwrites p->tok and the position is still needed
    // for the node. The literal's text pointer stays usable since it points into the source.
    const Token t = p->tok;
    u32 body_len = 0;
    const char *body = string_lit_inner(t, &body_len);
    const char *text;
    u32 len = process_escapes(p, body, body_len, &text);
    advance(p);
    return new_string(p, text, len, t.pos);
}

AstExpr *raw_string_literal(Parser *p) {
    const Token t = p->tok;
    // Four bytes open a raw string (`r` and three quotes) and three close it, hence 4 and 7: for
    // r"""ab""" the token has 9 bytes and the body is the 2 in the middle. Backslashes get no
    // treatment here.
    const char *body = t.text + 4;
    u32 n = t.len - 7;
    advance(p);
    // The body is used in place unless it holds a carriage return. Then a copy is made in which CR
    // LF becomes LF, so the string's value does not depend on the line endings of the source file.
    // A lone CR is kept: only one directly before LF is dropped.
    if (std::memchr(body, '\r', n)) {
        // The copy can only shrink, so n bytes and one more for the closing zero are enough.
        char *copy = static_cast<char *>(vesk_arena_alloc(p->arena, u64(n) + 1, 1));
        if (!copy) {
            parse_out_of_memory(p);
            return nullptr;
        }
        u32 o = 0;
        for (u32 i = 0; i < n; i++) {
            if (body[i] == '\r' && i + 1 < n && body[i + 1] == '\n') continue;
            copy[o++] = body[i];
        }
        copy[o] = 0;
        body = copy;
        n = o;
    }
    return new_string(p, body, n, t.pos);
}

// The position of the '{' that ends an interpolation piece (its last byte).
SrcPos open_brace_pos(const Token &t) {
    SrcPos pos = t.pos;
    // Walks over every byte but the last, which is the '{' itself. A piece `"ab{` that starts at
    // column 5 has 4 bytes, so the column moves 3 times and ends at 8. Columns count bytes here,
    // and a newline in a multi-line string starts again at column 1.
    for (u32 i = 0; i + 1 < t.len; i++) {
        if (t.text[i] == '\n') {
            pos.line++;
            pos.col = 1;
        } else {
            pos.col++;
        }
    }
    return pos;
}

// The scanner's ERROR for a string that runs to the end of the text after an interpolation
// starts right after the '}' that closed it (a '}' that no token holds).
bool string_runs_off(const Parser *p) {
    const Token &t = p->tok;
    // The test against the start of the text comes before the read of `t.text[-1]`, which would
    // otherwise step outside the buffer. If the previous token ended exactly where this one
    // starts, the '}' was that token's own, for example the end of a struct literal, and the error
    // is an ordinary one.
    return t.type == TOK_ERROR && t.text > p->scanner->text && t.text[-1] == '}' && p->prev_end_text != t.text;
}

AstExpr *interpolation(Parser *p) {
    const Token begin = p->tok;
    p->needs_conv = 1;
    // A triple-quoted opening piece has at least four bytes, the quotes and the '{', so `len > 3`
    // also guards the memcmp. The result, 3 or 1, is the number of quote bytes to cut from the
    // first and the last piece.
    u32 q = begin.len > 3 && std::memcmp(begin.text, "\"\"\"", 3) == 0 ? 3 : 1;
    AstExpr *node = new_expr(p, EXPR_INTERP, begin.pos);
    if (!node) return nullptr;
    ExprList parts{};
    const char *text;
    // Cuts the quotes in front and the '{' behind: `"a{` has 3 bytes and leaves 1, and a
    // triple-quoted opening with `hi{` has 6 and leaves 2.
    u32 len = process_escapes(p, begin.text + q, begin.len - q - 1, &text);
    AstExpr *piece = new_string(p, text, len, begin.pos);
    Token open = begin;
    advance(p);
    // The parts alternate, text first: "a{x}b{y}c" gives a, x, b, y, c. A complete string with n
    // values has n + 1 texts, and empty texts are stored too, so the even places hold text and the
    // odd ones values. Leaving the loop early keeps the parts read so far.
    for (u32 exprs = 0;;) {
        if (!piece || !list_push(p, &parts, piece)) break;
        AstExpr *e = parse_expr(p, 0);
        // In an @emit template `${x}` inside a string is a splice. The scanner sees just the '{',
        // so the sign to look for is a '$' as the last byte of the text before it, as in
        // `"n${x}"`, where that text is `n$`. The '$' stays in the stored text.
        if (p->in_template && piece->string_lit.text_len &&
            piece->string_lit.text[piece->string_lit.text_len - 1] == '$') {
            string_splice(p, e);
        }
        if (!list_push(p, &parts, e) || p->stop) break;
        exprs++;
        const Token t = p->tok;
        if (t.type == TOK_STR_PART_MID) {
            // The limit is tested when another '{' has opened: 63 values are fine if the string
            // then ends, and a middle piece after the 63rd announces a 64th. Advancing first puts
            // the error on that extra value.
            if (exprs == kMaxInterpExprs) {
                advance(p);  // to the expression that is one too many
                fail_at(p, p->tok.pos, "too many interpolations in one string (max 63)");
                break;
            }
            // A middle piece starts after the '}' that closed the last value, so just its final
            // '{' has to be cut. Remembering the piece in `open` lets a later error point at the
            // brace that is really unclosed and not at the first one in the string.
            len = process_escapes(p, t.text, t.len - 1, &text);
            piece = new_string(p, text, len, t.pos);
            open = t;
            advance(p);
            continue;
        }
        if (t.type == TOK_STR_PART_END) {
            len = process_escapes(p, t.text, t.len - q, &text);
            piece = new_string(p, text, len, t.pos);
            advance(p);
            if (piece) list_push(p, &parts, piece);
            break;
        }
        // This must come before the general error below: a string that runs off the end of the
        // text is reported at its opening quote, not as an unclosed brace.
        if (string_runs_off(p)) {
            fail_at(p, begin.pos,
                    q == 3 ? "unterminated string: '\"\"\"' has no closing '\"\"\"'"
                           : "unterminated string literal: no closing '\"' before the end of the file");
            break;
        }
        // A format after the value ({x:>4}, {x:.2}) is the common way to get here; the brace
        // is closed, so saying that it is not would mislead.
        if (t.type == TOK_COLON) {
            fail_at(p, t.pos,
                    "an interpolation holds one value and no format: write {x} and shape its text in code, or "
                    "'\\{' for a literal brace");
            break;
        }
        fail_at(p, open_brace_pos(open),
                "this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or "
                "use a raw string r\"\"\"...\"\"\"");
        break;
    }
    // Reached from every exit of the loop, so a string with an error still has a consistent array
    // and count.
    node->interp.parts = parts.items;
    node->interp.part_count = parts.count;
    return node;
}

const char *prim_spelling(u32 type) { return vesk_prim_spelling(type); }

// `[` in expression position: an array literal, or a slice or array type used as a value.
AstExpr *bracket_primary(Parser *p) {
    SrcPos pos = p->tok.pos;
    advance(p);
    if (p->tok.type == TOK_RBRACKET) {
        advance(p);
        // With `[]` consumed, the next token decides: `const` makes a slice type, the start of a
        // type makes a prefix operator over that type, and anything else, such as `;` or `)`,
        // means an empty array literal.
        u32 t = p->tok.type;
        if (t == TOK_KW_CONST) {
            advance(p);
            TypeRef *slice = parse_new<TypeRef>(p);
            if (!slice) return nullptr;
            slice->kind = TYPE_SLICE;
            slice->pos = pos;
            slice->slice.const_ = 1;
            slice->slice.elem = parse_type(p);
            return type_expr(p, pos, slice);
        }
        if (t == TOK_IDENT || (t >= TOK_KW_I8 && t <= TOK_KW_COLOR) || t == TOK_LBRACKET || t == TOK_QUESTION ||
            t == TOK_STAR || t == TOK_KW_FN) {
            // `[]T` is kept as a unary node whose operator is '[' and whose operand is the
            // element, not as a TypeRef. Code that looks for types in expression position has to
            // expect both forms.
            AstExpr *e = new_expr(p, EXPR_UNARY, pos);
            if (!e) return nullptr;
            e->unary.op = TOK_LBRACKET;
            e->unary.operand = parse_expr(p, 14);
            return e;
        }
        return new_expr(p, EXPR_ARRAY_LIT, pos);
    }
    // `[4]u8` and `[4]` begin alike. One token of lookahead for the ']' picks out a single number
    // or name in brackets, while `[1, 2]` and `[n + 1]` go on to the general loop with nothing
    // consumed.
    if ((p->tok.type == TOK_INT_LIT || p->tok.type == TOK_IDENT) &&
        vesk_scanner_peek(p->scanner).type == TOK_RBRACKET) {
        const Token t = p->tok;
        AstExpr *elem;
        if (t.type == TOK_INT_LIT) {
            elem = new_expr(p, EXPR_INT, t.pos);
            if (!elem) return nullptr;
            u64 v = parse_int_literal(p, t.text, t.len);
            elem->int_lit.value = i64(v);
            // The value is stored as the same 64 bits. A literal of 2^63 or more comes out
            // negative, and the flag records that it was a large unsigned number:
            // 9223372036854775808 is stored as the lowest i64 with above_i64 set.
            elem->int_lit.above_i64 = i64(v) < 0;
        } else {
            elem = new_ident(p, t.text, t.len, t.pos);
            if (!elem) return nullptr;
        }
        advance(p);
        advance(p);
        u32 k = p->tok.type;
        // What follows the ']' tells a type from a one-element literal. A further '[' counts only
        // if ']' comes right after it: `[3][]u8` is an array of slices, while in `[3][0]` the
        // second bracket is left to the caller.
        bool type_follows = k == TOK_IDENT || (k >= TOK_KW_I8 && k <= TOK_KW_ANY) || k == TOK_KW_FN ||
                            k == TOK_QUESTION || k == TOK_STAR ||
                            (k == TOK_LBRACKET && vesk_scanner_peek(p->scanner).type == TOK_RBRACKET);
        if (type_follows) {
            TypeRef *array = parse_new<TypeRef>(p);
            if (!array) return nullptr;
            array->kind = TYPE_ARRAY;
            array->pos = pos;
            array->array.size = elem;
            array->array.elem = parse_type(p);
            return type_expr(p, pos, array);
        }
        AstExpr *lit = new_expr(p, EXPR_ARRAY_LIT, pos);
        AstExpr **elems = vesk_arena_new_array<AstExpr *>(p->arena, 1);
        if (!lit || !elems) {
            // A failed node was already reported by new_expr, so the message is added only when
            // the parse has not stopped yet.
            if (!p->stop) parse_out_of_memory(p);
            return lit;
        }
        elems[0] = elem;
        lit->array_lit.elems = elems;
        lit->array_lit.elem_count = 1;
        return lit;
    }
    AstExpr *lit = new_expr(p, EXPR_ARRAY_LIT, pos);
    if (!lit) return nullptr;
    ExprList elems{};
    while (p->tok.type != TOK_RBRACKET && p->tok.type != TOK_EOF && !p->stop) {
        if (elems.count > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ',' between array elements");
                break;
            }
            advance(p);
            // Allows a comma after the last element: `[1, 2,]` has two.
            if (p->tok.type == TOK_RBRACKET) break;
        }
        if (!list_push(p, &elems, parse_expr(p, 0))) break;
    }
    expect(p, TOK_RBRACKET, "expected ']'");
    if (elems.count) {
        lit->array_lit.elems = elems.items;
        lit->array_lit.elem_count = elems.count;
    }
    return lit;
}

AstExpr *if_expression(Parser *p) {
    AstExpr *e = new_expr(p, EXPR_IF_EXPR, p->tok.pos);
    if (!e) return nullptr;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after 'if'");
    e->if_expr.cond = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{' in if-expression");
    e->if_expr.then = parse_expr(p, 0);
    expect(p, TOK_RBRACE, "expected '}' in if-expression");
    expect(p, TOK_KW_ELSE, "expected 'else' in if-expression");
    // `else if` goes back through parse_expr to this function, so a chain nests in `else_`. An
    // `else` is required because the whole must have a value whichever way the condition goes, and
    // each branch is one expression, not a list of statements.
    if (p->tok.type == TOK_KW_IF) {
        e->if_expr.else_ = parse_expr(p, 0);
    } else {
        expect(p, TOK_LBRACE, "expected '{' in if-expression else");
        e->if_expr.else_ = parse_expr(p, 0);
        expect(p, TOK_RBRACE, "expected '}' in if-expression else");
    }
    return e;
}

// `@embed(path, notice: "dir")`: the arguments after the path.
void embed_arguments(Parser *p, AstExpr *node, AstExpr **args, u32 *n, SrcPos at) {
    while (p->tok.type == TOK_COMMA && *n < kMaxBuiltinArgs && !p->stop) {
        advance(p);
        if (!(p->tok.type == TOK_IDENT && tok_text_is(p->tok, "notice") &&
              vesk_scanner_peek(p->scanner).type == TOK_COLON)) {
            error(p, "@embed takes one path; name its notice with notice: \"dir\" or notice: null");
            return;
        }
        advance(p);
        advance(p);
        AstExpr *value = parse_expr(p, 0);
        if (p->stop) return;
        // `*n` is 1 while just the path is stored, so the notice lands in args[1]. A second
        // notice, or one after a rejected value, still has its expression read and gets its own
        // checks without stopping the parse.
        if (*n == 1 && !node->builtin.has_notice) {
            // The value must be written as a literal. The `builtin == 0` test refuses @target and
            // @program, which are string nodes too but carry a tag.
            bool ok = value && (value->kind == EXPR_NULL ||
                                (value->kind == EXPR_STRING && value->string_lit.builtin == 0));
            if (ok) {
                args[(*n)++] = value;
                node->builtin.has_notice = 1;
            } else {
                soft_error_at(p, value ? value->pos : at,
                              "@embed's notice: is a string literal naming the directory of the file's LICENSE, "
                              "or null for a file that needs no notice");
            }
        } else {
            soft_error_at(p, value ? value->pos : at, "@embed takes a path and, after it, one notice: argument");
        }
    }
}

AstExpr *builtin(Parser *p) {
    SrcPos at = p->tok.pos;
    advance(p);
    const Token name = p->tok;
    // Some builtin names are keywords to the scanner. `byte` comes as the same token type as `u8`,
    // so its text is compared as well: `@byte` is accepted and `@u8` is not.
    bool named = name.type == TOK_IDENT || name.type == TOK_KW_ANY ||
                 (name.type == TOK_KW_U8 && tok_text_is(name, "byte"));
    if (!named) {
        error(p, "expected builtin name after '@'");
        return new_expr(p, EXPR_ERROR, at);
    }
    AstExpr *node = new_expr(p, EXPR_BUILTIN, at);
    if (!node) return nullptr;
    if (tok_text_is(name, "t") && vesk_scanner_peek(p->scanner).type == TOK_LPAREN) {
        advance(p);
        advance(p);
        parse_translatable(p, node, at);
        return node;
    }
    node->builtin.name = name.text;
    node->builtin.name_len = name.len;
    advance(p);
    if (tok_text_is(name, "target")) {
        // The tag in `string_lit.builtin` tells these from written strings: 1 for @target, 2 for
        // @program, 3 for @notices(), 0 for an ordinary literal. The checks on @target matches and
        // on assignments in parse_stmt.cpp rely on these numbers.
        ast_expr_become(node, EXPR_STRING);
        const char *target = vesk_ct_target();
        node->string_lit.text = target;
        node->string_lit.text_len = u32(std::strlen(target));
        node->string_lit.builtin = 1;
        if (p->tok.type == TOK_LPAREN) error(p, "@target is a value, written bare: `@target == \"win64\"`");
        return node;
    }
    if (tok_text_is(name, "program")) {
        ast_expr_become(node, EXPR_STRING);
        u32 len = 0;
        node->string_lit.text = vesk_ct_program(&len);
        node->string_lit.text_len = len;
        node->string_lit.builtin = 2;
        if (p->tok.type == TOK_LPAREN) error(p, "@program is a value, written bare: `@program`");
        return node;
    }
    if (tok_text_is(name, "notices") && p->tok.type == TOK_LPAREN) {
        advance(p);
        if (p->tok.type != TOK_RPAREN) {
            error(p, "@notices() takes no arguments");
            while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF) advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')'");
        ast_expr_become(node, EXPR_STRING);
        node->string_lit.text = "";
        node->string_lit.builtin = 3;
        return node;
    }
    if (tok_text_is(name, "setting")) {
        // A misplaced @setting or @windowed is a soft error: the node becomes a bool so that
        // parsing can go on and find further mistakes.
        soft_error_at(p, at,
                      "@setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an "
                      "integer type, []const u8 or an enum (not a local, a var or a field)");
        ast_expr_become(node, EXPR_BOOL);
        return node;
    }
    if (tok_text_is(name, "windowed")) {
        soft_error_at(p, at,
                      "@windowed goes in the root file's #resource region: `#resource` then `@windowed` or "
                      "`@windowed(cond)`");
        ast_expr_become(node, EXPR_BOOL);
        return node;
    }
    if (tok_text_is(name, "check_cancel")) {
        if (p->thread_fn_depth == 0) soft_error_at(p, at, "@check_cancel is valid only in a thread's fn");
        AstExpr *call = threads_call(p, at, "check_cancel", nullptr, 0);
        return call ? call : node;
    }
    expect(p, TOK_LPAREN, "expected '(' after @builtin");
    AstExpr *args[kMaxBuiltinArgs];
    u32 n = 0;
    bool sizeof_type = tok_text_is(name, "alignof") || tok_text_is(name, "sizeof");
    u32 t = p->tok.type;
    // These three tokens begin a type here, while parse_expr would read them as an array literal
    // or a prefix operator. A plain name or `u8` takes the ordinary argument path instead.
    if (sizeof_type && (t == TOK_LBRACKET || t == TOK_QUESTION || t == TOK_STAR)) {
        node->builtin.type_arg = parse_type(p);
        expect(p, TOK_RPAREN, "expected ')'");
    } else if (t == TOK_RPAREN) {
        advance(p);
    } else if (!p->stop) {
        bool embed = tok_text_is(name, "embed");
        args[n++] = parse_expr(p, 0);
        if (embed) {
            embed_arguments(p, node, args, &n, at);
        } else {
            // Stops at 16 arguments with the next comma still current, so a 17th is reported by
            // the expect below as a missing ')'.
            while (p->tok.type == TOK_COMMA && n < kMaxBuiltinArgs && !p->stop) {
                advance(p);
                args[n++] = parse_expr(p, 0);
            }
        }
        expect(p, TOK_RPAREN, "expected ')'");
    }
    if (n) {
        // The arguments were gathered on the stack and must move to the arena, since the node
        // outlives this call.
        node->builtin.args = vesk_arena_new_array<AstExpr *>(p->arena, n);
        if (!node->builtin.args) {
            parse_out_of_memory(p);
            return node;
        }
        std::memcpy(node->builtin.args, args, sizeof(AstExpr *) * n);
        node->builtin.arg_count = n;
    }
    if (tok_text_is(name, "byte") || tok_text_is(name, "codepoint")) {
        char_value(p, node);
    } else if (tok_text_is(name, "error_of")) {
        // `@error_of(x)` is rewritten as a plain call, to one function in a test region and
        // another elsewhere. The numbers are the lengths of the names and must change with them.
        // The arguments are taken out before the node changes kind, as the builtin fields no
        // longer apply afterwards.
        AstExpr *callee = p->in_tests ? new_ident(p, "__error_of", 10, at) : new_ident(p, "__error_of_code", 15, at);
        AstExpr **call_args = node->builtin.args;
        u32 count = node->builtin.arg_count;
        ast_expr_become(node, EXPR_CALL);
        node->call.callee = callee;
        node->call.args = call_args;
        node->call.arg_count = count;
    }
    return node;
}

// A name, or the struct literal it starts: `Point { x: 1, y: 2 }`.
AstExpr *name_primary(Parser *p, const char *name, u32 len, SrcPos pos) {
    // A '{' right after a name starts a struct literal. Statement conditions stand in parentheses,
    // so the '{' of `if (x) {` follows a ')' and is not taken for one.
    if (p->tok.type == TOK_LBRACE) {
        advance(p);
        AstExpr *lit = new_expr(p, EXPR_STRUCT_LIT, pos);
        if (!lit) return nullptr;
        lit->struct_lit.type = name;
        lit->struct_lit.type_len = len;
        AstFieldInit entries[32];
        parse_lit_fields(p, lit, entries, 0);
        if (text_is(name, len, "TaskHandle")) push_ptr(p, &p->task_lits, &p->task_lit_count, &p->task_lit_cap, lit);
        return lit;
    }
    return new_ident(p, name, len, pos);
}

// The 17th nested interpolation comes from the scanner as an ERROR token: its opening quote
// through its '{', with sixteen interpolations open.
bool is_interp_overflow(const Parser *p) {
    const Token &t = p->tok;
    return t.type == TOK_ERROR && t.len >= 2 && t.text[0] == '"' && t.text[t.len - 1] == '{' &&
           vesk_scanner_interp_depth(p->scanner) >= 16;
}

}  // namespace

// Precondition: the operand's first token is current. Parentheses leave no node of their own, so
// later code sees `(a)` as `a`, and a token that can't start an operand yields an error node
// without being consumed.
AstExpr *parse_primary(Parser *p) {
    const Token t = p->tok;
    switch (t.type) {
    case TOK_INT_LIT: {
        AstExpr *e = new_expr(p, EXPR_INT, t.pos);
        if (!e) return nullptr;
        u64 v = parse_int_literal(p, t.text, t.len);
        e->int_lit.value = i64(v);
        e->int_lit.above_i64 = i64(v) < 0;
        advance(p);
        return e;
    }
    case TOK_FLOAT_LIT: {
        AstExpr *e = new_expr(p, EXPR_FLOAT, t.pos);
        if (!e) return nullptr;
        if (!vesk_float_literal_value(p->arena, t.text, t.len, &e->float_lit.value)) {
            parse_out_of_memory(p);
            return e;
        }
        e->float_lit.text = t.text;
        e->float_lit.text_len = t.len;
        advance(p);
        return e;
    }
    case TOK_STRING_LIT: return string_literal(p);
    case TOK_RAW_STRING_LIT: return raw_string_literal(p);
    case TOK_STR_PART_BEGIN: return interpolation(p);
    case TOK_COLOR_LIT: {
        AstExpr *e = new_expr(p, EXPR_COLOR, t.pos);
        if (!e) return nullptr;
        e->color_lit.value = i64(vesk_color_literal_value(t.text, t.len));
        advance(p);
        return e;
    }
    case TOK_IDENT: {
        advance(p);
        const char *name = t.text;
        u32 len = t.len;
        // In a template, `on$...` builds a name from parts. The written identifier is passed on as
        // the first part, while a name that starts with '$' has none and passes null.
        if (p->tok.type == TOK_DOLLAR) name = parse_emit_name_from(p, t.text, t.len, &len);
        return name_primary(p, name, len, t.pos);
    }
    case TOK_DOLLAR: {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, nullptr, 0, &len);
        return name_primary(p, name, len, t.pos);
    }
    case TOK_KW_TRUE:
    case TOK_KW_FALSE: {
        AstExpr *e = new_expr(p, EXPR_BOOL, t.pos);
        if (!e) return nullptr;
        e->bool_lit.value = t.type == TOK_KW_TRUE;
        advance(p);
        return e;
    }
    case TOK_KW_NULL: {
        advance(p);
        return new_expr(p, EXPR_NULL, t.pos);
    }
    case TOK_LPAREN: {
        advance(p);
        AstExpr *e = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')'");
        return e;
    }
    case TOK_LBRACKET: return bracket_primary(p);
    case TOK_AT: return builtin(p);
    case TOK_KW_FN: return type_expr(p, t.pos, parse_type(p));
    case TOK_KW_IF: return if_expression(p);
    default: break;
    }
    if (t.type == TOK_KW_STRING && p->t0) return type_expr(p, t.pos, parse_type(p));
    if (t.type >= TOK_KW_I8 && t.type <= TOK_KW_COLOR) {
        advance(p);
        // The name comes from the token type and not from the source text, so `byte`, which shares
        // its token type with `u8`, becomes the same identifier.
        const char *name = prim_spelling(t.type);
        return new_ident(p, name, u32(std::strlen(name)), t.pos);
    }
    if (t.type == TOK_STAR) {
        Token next = vesk_scanner_peek(p->scanner);
        // `*const T` and `*volatile T` can only be pointer types. Any other '*' is treated as a
        // prefix operator below, and `volatile` is compared as a word because it is an ordinary
        // identifier.
        if (next.type == TOK_KW_CONST || (next.type == TOK_IDENT && tok_text_is(next, "volatile"))) {
            return type_expr(p, t.pos, parse_type(p));
        }
    }
    if (t.type == TOK_QUESTION || t.type == TOK_BANG || t.type == TOK_MINUS || t.type == TOK_STAR ||
        t.type == TOK_AMP || t.type == TOK_TILDE) {
        AstExpr *e = new_expr(p, EXPR_UNARY, t.pos);
        if (!e) return nullptr;
        advance(p);
        e->unary.op = t.type;
        // The level 15, instead of the 0 used for whole expressions, limits what the operand may
        // take in, so the rest is left to the caller.
        e->unary.operand = parse_expr(p, 15);
        return e;
    }
    if (is_interp_overflow(p)) fail_at(p, t.pos, "nesting too deep");
    else error(p, "expected expression");
    return new_expr(p, EXPR_ERROR, t.pos);
}
