// What every parsing function shares: moving through the tokens, expecting tokens, the error
// policy, integer literals, declaration names, braced blocks, template contexts and the
// nesting limit.
#include "parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src_paths.h"

// Zeroing gives each flag, count and pointer its starting value, and the final advance loads the
// first token, so parsing functions can read `tok` at once.
void parser_init(Parser *p, Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user) {
    std::memset(p, 0, sizeof *p);
    p->arena = arena;
    p->scanner = scanner;
    p->diag_fn = diag_fn;
    p->diag_user = user;
    p->tpl_cur = -1;
    advance(p);
}

// True for a string token with a line break in it, closed or not. It only decides whether a
// diagnostic carries the hint about a missing quote.
static bool runs_on(const Token &t) {
    return t.type == TOK_STRING_LIT && t.len && std::memchr(t.text, '\n', t.len);
}

void advance(Parser *p) {
    // A reference to the token being left, so everything about it must be worked out before the
    // scanner's next token overwrites it below.
    const Token &t = p->tok;
    if (t.type != TOK_EOF) {
        // The end is the column just past the token: one of 3 bytes at column 5 ends at column 8.
        u32 line = t.pos.line, col = t.pos.col + t.len;
        // Only a token that may span lines needs its text walked.
        if ((t.type >= TOK_STRING_LIT && t.type <= TOK_STR_PART_END) || t.type == TOK_ERROR ||
            t.type == TOK_COMMENT) {
            // The count restarts at the token's first column and goes through the text. A string
            // opening at 3:5 with one character, a line break, two characters and the closing
            // quote ends at 4:4.
            col = t.pos.col;
            for (u32 i = 0; i < t.len; i++) {
                if (t.text[i] == '\n') {
                    line++;
                    col = 1;
                } else {
                    col++;
                }
            }
        }
        p->prev_end = SrcPos{t.pos.path_id, line, col};
        p->prev_end_text = t.text ? t.text + t.len : nullptr;
        // A '}' without a partner doesn't take the depth below zero.
        if (t.type == TOK_RBRACE && p->brace_depth > 0) {
            p->brace_depth--;
        } else if (t.type == TOK_LBRACE) {
            // Only the first 64 levels have their position stored, but the depth goes on counting
            // so that closing braces still match. expect checks the depth before it reads a
            // position.
            if (p->brace_depth < 64) p->brace_pos[p->brace_depth] = t.pos;
            p->brace_depth++;
        }
    }
    // A string's position is kept only while its flag says it runs on: nothing reads it else.
    p->prev_str_runs_on = p->cur_str_runs_on;
    // The current string's record moves to the previous one before the new token is read, so one
    // step of history is kept.
    if (p->cur_str_runs_on) p->prev_str_pos = p->cur_str_pos;
    p->tok = vesk_scanner_next(p->scanner);
    p->cur_str_runs_on = runs_on(p->tok) ? 1 : 0;
    if (p->cur_str_runs_on) p->cur_str_pos = p->tok.pos;
}

// ---------------------------------------------------------------------------------------------
// Delivering diagnostics

static void deliver(Parser *p, SrcPos pos, const char *message) {
    if (!p->diag_fn) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.message = message ? message : "";
    d.path = vesk_arena_pos_path(p->arena, pos);
    // A missing quote makes a string swallow the lines after it, and the error then shows up at
    // that string or right behind it. So the current token is looked at first and then the one
    // before.
    const SrcPos *str = p->cur_str_runs_on ? &p->cur_str_pos
                        : p->prev_str_runs_on ? &p->prev_str_pos
                                              : nullptr;
    if (str) {
        // The text has at most 95 characters with two ten-digit numbers, so 112 bytes hold it. If
        // the allocation fails the error is delivered without a hint.
        char *hint = static_cast<char *>(vesk_arena_alloc(p->arena, 112, 1));
        if (hint) {
            std::snprintf(hint, 112,
                          "the string opened at %u:%u runs on past its line: is its closing "
                          "quote missing?",
                          str->line, str->col);
            d.hint = hint;
        }
    }
    // The Diag is a local, so its address is good only during the call.
    p->diag_fn(&d, p->diag_user);
}

void fail_at(Parser *p, SrcPos pos, const char *message) {
    // Both flags are set even when the message is suppressed: `stop` ends the parsing loops, while
    // `reported` lets only the first hard error through.
    p->failed = 1;
    p->stop = 1;
    if (p->reported) return;
    p->reported = 1;
    deliver(p, pos, message);
}

// The message that describes the scanner's ERROR token by its text.
static const char *describe_bad_token(const Token &t) {
    const char *s = t.text;
    u32 n = s ? t.len : 0;
    if (n >= 2 && s[0] == '/' && s[1] == '*') return "unterminated block comment: '/*' has no closing '*/'";
    // Triple quotes are tested before the single one, since they begin with the same character;
    // the second half covers the form with an `r` in front.
    if ((n >= 3 && std::memcmp(s, "\"\"\"", 3) == 0) || (n >= 4 && s[0] == 'r' && std::memcmp(s + 1, "\"\"\"", 3) == 0))
        return "unterminated string: '\"\"\"' has no closing '\"\"\"'";
    if (n >= 1 && s[0] == '"') return "unterminated string literal: no closing '\"' before the end of the file";
    if (n == 1) return "unexpected character";
    return "invalid token";
}

void error(Parser *p, const char *message) {
    // When the scanner itself refused the text, its reason replaces whatever the parser expected
    // at this point.
    if (p->tok.type == TOK_ERROR) message = describe_bad_token(p->tok);
    fail_at(p, p->tok.pos, message);
}

void soft_error_at(Parser *p, SrcPos pos, const char *message) {
    // Neither `stop` nor `reported` is set, so parsing goes on and later errors are still
    // delivered. The result counts as failed all the same.
    p->failed = 1;
    if (!p->reported) deliver(p, pos, message);
}

void soft_error(Parser *p, const char *message) { soft_error_at(p, p->tok.pos, message); }

void keyword_error(Parser *p, const char *message) {
    p->failed = 1;
    if (p->reported) return;
    deliver(p, p->tok.pos, message);
    // Sets `reported` but not `stop`: parsing continues, while further errors that follow from the
    // misused word stay silent.
    p->reported = 1;
}

void parse_out_of_memory(Parser *p) { fail_at(p, p->tok.pos, vesk_arena_oom_message()); }

const char *parse_fmt(Parser *p, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up its argument list to measure the length, so the second, which
    // writes, needs a copy taken beforehand.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char *out = n < 0 ? nullptr : static_cast<char *>(vesk_arena_alloc(p->arena, u64(n) + 1, 1));
    if (out) std::vsnprintf(out, size_t(n) + 1, fmt, again);
    va_end(again);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Expecting tokens

void expect(Parser *p, u32 type, const char *message) {
    // On a mismatch one token is skipped after the report unless it is EOF, so callers carry on as
    // if the expected token had been there.
    if (p->tok.type == type) {
        advance(p);
        return;
    }
    // Catches `if (a = b)`: the expression ends before the '=', which then stands where ')' or ';'
    // should be.
    if ((type == TOK_RPAREN || type == TOK_SEMICOLON) && p->tok.type == TOK_EQ) {
        fail_at(p, p->tok.pos, "'=' assigns; to compare, write '=='");
    } else if (type == TOK_RBRACE && p->tok.type == TOK_EOF && p->brace_depth >= 1 && p->brace_depth <= 64) {
        // At the end of the file the innermost brace still open is a more useful place than EOF.
        fail_at(p, p->brace_pos[p->brace_depth - 1],
                "'{' is never closed: expected '}' before the end of the file");
    } else if (type == TOK_SEMICOLON && p->tok.type != TOK_ERROR && p->prev_end.line) {
        // A missing ';' is reported where the previous token ended, because the current one may be
        // lines further down. A zero line means that no token has been passed yet.
        fail_at(p, p->prev_end, message);
    } else {
        error(p, message);
    }
    if (p->tok.type != TOK_EOF) advance(p);
}

// ---------------------------------------------------------------------------------------------
// Integer literals

static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

u64 parse_int_literal(Parser *p, const char *text, u32 len) {
    u32 base = 10, i = 0;
    // At least one character must follow the prefix. `0x` alone is therefore read as decimal and
    // stops at the `x` with value 0.
    if (len > 2 && text[0] == '0') {
        char c = text[1];
        if (c == 'b' || c == 'B') base = 2;
        else if (c == 'x' || c == 'X') base = 16;
        else if (c == 'o' || c == 'O') base = 8;
        if (base != 10) i = 2;
    }
    u64 value = 0;
    bool overflow = false;
    for (; i < len; i++) {
        if (text[i] == '_') continue;
        int d = digit_value(text[i]);
        // Reading ends at the first character that is no digit in this base, so trailing text such
        // as a suffix is ignored: `12u8` gives 12.
        if (d < 0 || u32(d) >= base) break;
        u64 next;
        // Both steps wrap and only raise the flag, so the error is reported once after the loop.
        // For `0xFF` the value goes 15, then 15 * 16 + 15 = 255.
        if (__builtin_mul_overflow(value, u64(base), &next)) overflow = true;
        if (__builtin_add_overflow(next, u64(d), &next)) overflow = true;
        value = next;
    }
    if (overflow) error(p, "integer literal does not fit in 64 bits");
    return value;
}

// ---------------------------------------------------------------------------------------------
// Declaration names

static bool is_keyword(u32 type) { return type >= TOK_KW_FN && type <= TOK_KW_ANY; }

void expect_decl_name(Parser *p, const char *what) {
    // A keyword as a name doesn't stop the parser: the word is skipped as if it were the name and
    // the declaration is read on.
    if (is_keyword(p->tok.type)) {
        const char *m = parse_fmt(p, "`%.*s` is a keyword: it can't name a %s", int(p->tok.len), p->tok.text, what);
        keyword_error(p, m ? m : "expected a name");
        advance(p);
        return;
    }
    if (p->tok.type != TOK_IDENT) {
        const char *m = parse_fmt(p, "expected %s name", what);
        error(p, m ? m : "expected a name");
        if (p->tok.type == TOK_EOF) return;
    }
    advance(p);
}

void take_decl_name(Parser *p, const char **out, u32 *out_len, const char *what) {
    // In emitted code even a plain identifier goes through the splicing reader, because a spliced
    // part may follow it.
    if (p->emit_names && (p->tok.type == TOK_DOLLAR || p->tok.type == TOK_IDENT)) {
        *out = parse_emit_name_from(p, nullptr, 0, out_len);
        return;
    }
    *out = p->tok.text;
    *out_len = p->tok.len;
    expect_decl_name(p, what);
}

// ---------------------------------------------------------------------------------------------
// Blocks, template contexts, fallible types

AstStmt *parse_block(Parser *p) {
    ParseNest nest(p);
    if (p->tok.type != TOK_LBRACE) {
        error(p, "expected '{'");
        if (p->tok.type != TOK_EOF) advance(p);
    } else if (nest.ok) {
        advance(p);
    }
    // A block is made even without a '{', so callers get a record after an error; null means only
    // that the allocation failed.
    AstStmt *block = parse_new<AstStmt>(p);
    if (!block) return nullptr;
    block->kind = STMT_BLOCK;
    // The position is that of the token after the '{'.
    block->pos = p->tok.pos;
    // At the nesting limit nothing was consumed, so no '}' may be expected either.
    if (!nest.ok) return block;
    AstStmt **tail = &block->block.stmts;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        AstStmt *s = parse_stmt(p);
        if (!s) break;
        *tail = s;
        tail = &s->next;
    }
    expect(p, TOK_RBRACE, "expected '}'");
    return block;
}

i32 ctx_open(Parser *p, u32 kind, void *data) {
    // -1 means that there is no context, either outside a template or because memory ran out.
    if (!p->in_template) return -1;
    if (p->tpl_ctx_count == p->tpl_ctx_cap) {
        // The capacity goes 8, 16, 32 and so on. Growing moves the entries to a new array, so
        // contexts are referred to by index and a pointer to one doesn't hold across this call.
        u32 cap = p->tpl_ctx_cap ? p->tpl_ctx_cap * 2 : 8;
        AstEmitCtx *grown = vesk_arena_new_array<AstEmitCtx>(p->arena, cap);
        if (!grown) return -1;
        if (p->tpl_ctx_count) std::memcpy(grown, p->tpl_ctx, sizeof(AstEmitCtx) * p->tpl_ctx_count);
        p->tpl_ctx = grown;
        p->tpl_ctx_cap = cap;
    }
    AstEmitCtx &c = p->tpl_ctx[p->tpl_ctx_count];
    c.kind = kind;
    // The index of the enclosing context, or -1 for an outermost one.
    c.parent = p->tpl_cur;
    c.branch = u32(p->tpl_sub);
    c.node = data;
    return i32(p->tpl_ctx_count++);
}

TypeRef *return_or(Parser *p, TypeRef *value_type) {
    advance(p);
    // The flag is raised only while the error type is parsed and then put back to its former
    // value, not to 0, because this call may itself sit inside another error type.
    u8 saved = p->result_or;
    p->result_or = 1;
    TypeRef *err = parse_type(p);
    p->result_or = saved;
    TypeRef *t = parse_new<TypeRef>(p);
    // Without memory for the wrapper the plain value type is returned.
    if (!t) return value_type;
    t->kind = TYPE_FALLIBLE;
    t->pos = value_type ? value_type->pos : p->tok.pos;
    t->fallible.ok = value_type;
    t->fallible.err = err;
    return t;
}

const char *string_lit_inner(const Token &t, u32 *out_len) {
    // The number of quote characters at each end. `"ab"` has length 4 and gives 1, leaving 2; the
    // same text in triple quotes has length 8 and gives 3, also leaving 2. A text shorter than two
    // characters is returned whole, which keeps the subtraction below from wrapping.
    u32 q = (t.len >= 6 && std::memcmp(t.text, "\"\"\"", 3) == 0) ? 3 : t.len >= 2 ? 1 : 0;
    *out_len = t.len - 2 * q;
    return t.text + q;
}

void note_threads(Parser *p, SrcPos pos) {
    // Only the first position is kept.
    if (p->uses_threads) return;
    p->uses_threads = 1;
    p->threads_pos = pos;
}

// ---------------------------------------------------------------------------------------------
// The nesting limit

bool parse_enter(Parser *p) {
    // A refused entry doesn't raise the depth, so parse_leave belongs only to a call that returned
    // true.
    if (p->depth >= kParseMaxDepth) {
        fail_at(p, p->tok.pos, "nesting too deep");
        return false;
    }
    p->depth++;
    return true;
}

void parse_leave(Parser *p) {
    // The test keeps an unmatched call from wrapping the counter, which would make the next
    // parse_enter fail.
    if (p->depth) p->depth--;
}
