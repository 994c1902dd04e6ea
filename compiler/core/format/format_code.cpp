// Formatting a code, view or test region: bracket matching, spacing classes, logical lines,
// indentation and the separators between the tokens of a line.
#include <cstdlib>
#include <cstring>

#include "format_parts.h"
#include "front/token.h"

namespace {

// Deeper nesting is refused: every level indents its lines 4 more, so hostile input of
// nothing but open brackets would make the output grow with the square of its length. The
// parser refuses far shallower nesting, so no program is lost.
constexpr u32 kMaxBracketDepth = 256;
constexpr u32 kIndentStep = 4;

bool is_keyword(u32 t) { return t >= TOK_KW_FN && t <= TOK_KW_ANY; }
bool is_type_keyword(u32 t) { return t >= TOK_KW_I8 && t <= TOK_KW_ANY; }
bool is_opener(u32 t) { return t == TOK_LPAREN || t == TOK_LBRACE || t == TOK_LBRACKET; }
bool is_closer(u32 t) { return t == TOK_RPAREN || t == TOK_RBRACE || t == TOK_RBRACKET; }

u32 opener_of(u32 closer) {
    return closer == TOK_RPAREN ? TOK_LPAREN : closer == TOK_RBRACE ? TOK_LBRACE : TOK_LBRACKET;
}

struct IndentEntry {
    u32 indent;
    u32 owner;  // the logical line that opened it
};

// What one region's formatting works with besides its tokens. Brackets nest at most
// kMaxBracketDepth deep once they are checked, so the stacks have fixed sizes; the tokens
// themselves carry their spacing class and enum-colon mark.
struct RegionWork {
    FmtTokenList *list;    // the region's tokens (borrowed)
    FmtLine *lines;        // sized by the token count, filled a line at a time
    u32 line_count;
    u32 open_stack[kMaxBracketDepth];     // openers waiting for their closers
    IndentEntry indents[kMaxBracketDepth];  // the indent stack
    i32 *line_match;       // per token of the line being written: its bracket's partner in
                           // that line, -1 for none
    u32 line_match_cap;
};

bool work_alloc(RegionWork *w) {
    w->lines = static_cast<FmtLine *>(malloc(u64(w->list->count) * sizeof(FmtLine)));
    return w->lines != nullptr;
}

void work_free(RegionWork *w) {
    free(w->lines);
    free(w->line_match);
}

// Step 1: checks that every bracket has its partner; false after reporting one that has not.
bool match_brackets(FmtCtx *ctx, RegionWork *w) {
    const FmtTokenList *list = w->list;
    const FmtToken *t = list->tokens;
    u32 n = list->count, depth = 0;
    for (u32 i = 0; i < n; i++) {
        if (is_opener(t[i].type)) {
            if (depth == kMaxBracketDepth) {
                fmt_fail(ctx, fmt_tok_line(list, i), fmt_tok_col(list, i),
                         "brackets nest too deep: at most %u levels", kMaxBracketDepth);
                return false;
            }
            w->open_stack[depth++] = i;
        } else if (is_closer(t[i].type)) {
            if (depth == 0 || t[w->open_stack[depth - 1]].type != opener_of(t[i].type)) {
                fmt_fail(ctx, fmt_tok_line(list, i), fmt_tok_col(list, i),
                         "unbalanced brackets: '%c' closes nothing it can", fmt_tok_text(list, i)[0]);
                return false;
            }
            depth--;
        }
    }
    if (depth > 0) {
        u32 open = w->open_stack[depth - 1];
        fmt_fail(ctx, fmt_tok_line(list, open), fmt_tok_col(list, open),
                 "unbalanced brackets: '%c' is never closed", fmt_tok_text(list, open)[0]);
        return false;
    }
    return true;
}

// The '{' a '}' at index close closes, found backwards: the brackets are balanced, so the
// braces between them are too.
u32 opening_brace(const FmtToken *t, u32 close) {
    u32 depth = 0;
    for (u32 k = close;; k--) {
        if (t[k].type == TOK_RBRACE) depth++;
        else if (t[k].type == TOK_LBRACE && --depth == 0) return k;
    }
}

// The operand state after token l, with w the non-comment token before it (-1: none).
OperandState state_after(const RegionWork *wk, i32 l, i32 w) {
    if (l < 0) return STATE_EXPECT_OPERAND;
    const FmtToken *t = wk->list->tokens;
    u32 type = t[l].type;
    switch (type) {
    case TOK_INT_LIT: case TOK_FLOAT_LIT: case TOK_STRING_LIT: case TOK_RAW_STRING_LIT:
    case TOK_STR_PART_END: case TOK_COLOR_LIT: case TOK_IDENT: case TOK_KW_TRUE:
    case TOK_KW_FALSE: case TOK_KW_NULL: case TOK_RPAREN:
        return STATE_AFTER_OPERAND;
    default: break;
    }
    if (is_keyword(type) && w >= 0 && (t[w].type == TOK_DOT || t[w].type == TOK_AT))
        return STATE_AFTER_OPERAND;  // a keyword used as a name
    if (is_type_keyword(type)) return STATE_AFTER_OPERAND;
    switch (type) {
    case TOK_KW_TAGGED: case TOK_KW_UNION: case TOK_KW_COMPONENT: case TOK_KW_PROP:
    case TOK_KW_SLOT: case TOK_KW_EVENT: case TOK_KW_FIRE: case TOK_KW_VIEW: case TOK_KW_STATE:
    case TOK_KW_FROM: case TOK_KW_THREAD: case TOK_KW_EMIT: case TOK_KW_READONLY:
    case TOK_KW_TYPE: case TOK_KW_COMPTIME: case TOK_KW_ATTR: case TOK_KW_REFACTOR:
    case TOK_RBRACE: case TOK_RBRACKET:
        return STATE_UNDECIDED;
    case TOK_BANG:
        return t[l].op_class == OP_POSTFIX ? STATE_AFTER_OPERAND
               : t[l].op_class == OP_LOOSE ? STATE_UNDECIDED
                                           : STATE_EXPECT_OPERAND;
    default:
        return STATE_EXPECT_OPERAND;  // the statement keywords and every other token
    }
}

OpClass class_of(u32 type, OperandState s, i32 l, const FmtToken *t) {
    switch (type) {
    case TOK_DOTDOT: case TOK_DOTDOTEQ:
        return s == STATE_EXPECT_OPERAND ? OP_RANGE_PREFIX : OP_RANGE_BINARY;
    case TOK_QUESTION:
        return s == STATE_EXPECT_OPERAND ? OP_PREFIX : OP_LOOSE;
    case TOK_BANG:
        return s == STATE_AFTER_OPERAND ? OP_POSTFIX
               : s == STATE_EXPECT_OPERAND ? OP_PREFIX
                                           : OP_LOOSE;
    case TOK_STAR:
        if (l >= 0 && t[l].type == TOK_KW_IMPORT) return OP_LOOSE;  // a glob import
        [[fallthrough]];
    case TOK_PLUS: case TOK_MINUS: case TOK_AMP:
        return s == STATE_AFTER_OPERAND ? OP_BINARY
               : s == STATE_EXPECT_OPERAND ? OP_PREFIX
                                           : OP_LOOSE;
    case TOK_TILDE:
        return OP_PREFIX;
    case TOK_ARROW: case TOK_FAT_ARROW: case TOK_SLASH: case TOK_PERCENT: case TOK_PIPE:
    case TOK_CARET: case TOK_LT: case TOK_GT: case TOK_EQ: case TOK_EQEQ: case TOK_BANGEQ:
    case TOK_LTEQ: case TOK_GTEQ: case TOK_LTLT: case TOK_GTGT: case TOK_AMPAMP:
    case TOK_PIPEPIPE: case TOK_PIPEGT: case TOK_PLUSEQ: case TOK_MINUSEQ: case TOK_STAREQ:
    case TOK_SLASHEQ: case TOK_PERCENTEQ: case TOK_AMPEQ: case TOK_PIPEEQ: case TOK_CARETEQ:
    case TOK_LTLTEQ: case TOK_GTGTEQ:
        return OP_BINARY;
    default:
        return OP_NONE;
    }
}

// Step 2: comments are skipped and keep class 0.
void assign_classes(RegionWork *w) {
    FmtToken *t = w->list->tokens;
    i32 l = -1, before_l = -1;
    for (u32 i = 0; i < w->list->count; i++) {
        if (t[i].type == TOK_COMMENT) continue;
        t[i].op_class = class_of(t[i].type, state_after(w, l, before_l), l, t) & 7;
        before_l = l;
        l = i32(i);
    }
}

// Step 3: a colon reached backwards from KW_ENUM over names, '$' and "${...}" splices.
void mark_enum_colons(RegionWork *w) {
    FmtToken *t = w->list->tokens;
    for (u32 i = 1; i < w->list->count; i++) {
        if (t[i].type != TOK_COLON) continue;
        i32 j = i32(i) - 1;
        while (j >= 0) {
            u32 type = t[j].type;
            u32 open = type == TOK_RBRACE ? opening_brace(t, u32(j)) : 0;
            if (type == TOK_IDENT || type == TOK_DOLLAR) {
                j--;
            } else if (type == TOK_RBRACE && open > 0 && t[open - 1].type == TOK_DOLLAR) {
                j = i32(open) - 2;
            } else {
                if (type == TOK_KW_ENUM) t[i].enum_colon = 1;
                break;
            }
        }
    }
}

// Step 4: every line break of the input outside an interpolation starts a logical line.
void cut_lines(RegionWork *w) {
    FmtToken *t = w->list->tokens;
    w->line_count = 0;
    for (u32 i = 0; i < w->list->count; i++) {
        t[i].starts_line = i == 0 || (t[i].newlines_before > 0 && !t[i].in_interp);
        if (t[i].starts_line) w->lines[w->line_count++] = {i, i, -1, 1, 0};
        FmtLine &line = w->lines[w->line_count - 1];
        line.last = i;
        if (t[i].type != TOK_COMMENT) {
            line.last_code = i32(i);
            line.comment_only = 0;
        }
    }
}

// A line such as "@inline" or "@link("m")" that stands for the declaration below it.
bool attribute_line(const RegionWork *w, const FmtLine &line) {
    const FmtToken *t = w->list->tokens;
    if (line.last_code < 0 || t[line.first].type != TOK_AT) return false;
    u32 second = line.first + 1;
    if (second > u32(line.last_code) || t[second].type == TOK_COMMENT) return false;
    if (t[second].type != TOK_IDENT && !is_keyword(t[second].type)) return false;
    i64 depth = 0;
    for (u32 k = line.first; k <= line.last; k++) {
        u32 type = t[k].type;
        if (type == TOK_LBRACE || type == TOK_SEMICOLON || type == TOK_EQ) return false;
        if (is_opener(type)) depth++;
        if (is_closer(type) && --depth < 0) return false;
    }
    if (depth != 0) return false;
    u32 last = t[line.last_code].type;
    return last == TOK_IDENT || last == TOK_RPAREN || last == TOK_RBRACKET ||
           last == TOK_INT_LIT || last == TOK_STRING_LIT || is_keyword(last);
}

// Step 5: the indent of every line that has code.
void indent_lines(RegionWork *w) {
    const FmtTokenList *list = w->list;
    const FmtToken *t = list->tokens;
    u32 depth = 0;
    i32 prev = -1;  // the previous line with code
    u32 prev_base = 0;
    for (u32 li = 0; li < w->line_count; li++) {
        FmtLine &line = w->lines[li];
        if (line.comment_only) continue;
        u32 top = depth ? w->indents[depth - 1].indent : 0;
        bool starts_closer = is_closer(t[line.first].type);
        bool continuation = false;
        u32 indent, base;
        if (starts_closer) {
            indent = base = top;
        } else {
            u32 inner = depth ? top + kIndentStep : 0;
            indent = base = inner;
            if (prev >= 0) {
                const FmtLine &p = w->lines[prev];
                u32 end = t[p.last_code].type;
                if (end != TOK_LPAREN && end != TOK_LBRACE && end != TOK_RBRACE &&
                    end != TOK_LBRACKET && end != TOK_SEMICOLON && end != TOK_COMMA &&
                    !attribute_line(w, p)) {
                    continuation = true;
                    base = prev_base;
                    indent = inner > prev_base + kIndentStep ? inner : prev_base + kIndentStep;
                }
            }
        }
        line.indent = indent;
        u32 z = indent;
        bool popped_other = false;
        for (u32 k = line.first; k <= line.last; k++) {
            u32 type = t[k].type;
            if (is_opener(type)) {
                IndentEntry e = {z, li};
                if (type == TOK_LBRACE && i32(k) == line.last_code && continuation &&
                    !starts_closer && !popped_other)
                    e.indent = base;  // the block belongs to the statement's first line
                w->indents[depth++] = e;
            } else if (is_closer(type)) {
                IndentEntry e = w->indents[--depth];
                if (e.owner != li) {
                    z = e.indent;
                    popped_other = true;
                }
            }
        }
        // Written at the start of a line, a '#' would make the line a region marker.
        if (line.indent == 0 && fmt_tok_text(list, line.first)[0] == '#') line.indent = kIndentStep;
        prev_base = base;
        prev = i32(li);
    }
}

bool after_dollar(const FmtToken *t, i32 lbrace) {
    return lbrace > 0 && t[lbrace - 1].type == TOK_DOLLAR;
}

// Pairs the brackets of a line with one another into w->line_match. A logical line is a run
// of tokens and the brackets nest, so a closer's partner is in the line when an opener of the
// line is still waiting. False when memory runs out.
bool match_in_line(RegionWork *w, const FmtLine &line) {
    u32 n = line.last - line.first + 1;
    if (n > w->line_match_cap) {
        u32 cap = n > 2 * w->line_match_cap ? n : 2 * w->line_match_cap;
        void *grown = realloc(w->line_match, u64(cap) * sizeof(i32));
        if (!grown) return false;
        w->line_match = static_cast<i32 *>(grown);
        w->line_match_cap = cap;
    }
    const FmtToken *t = w->list->tokens;
    u32 depth = 0;
    for (u32 k = line.first; k <= line.last; k++) {
        w->line_match[k - line.first] = -1;
        if (is_opener(t[k].type)) {
            w->open_stack[depth++] = k;
        } else if (is_closer(t[k].type) && depth > 0) {
            u32 j = w->open_stack[--depth];
            w->line_match[k - line.first] = i32(j);
            w->line_match[j - line.first] = i32(k);
        }
    }
    return true;
}

// A space or none between token r and the one before it, both in line (rules 1 to 11 of the
// separators).
bool wants_space(const RegionWork *w, const FmtLine &line, u32 r) {
    const FmtToken *t = w->list->tokens;
    u32 p = r - 1;
    u32 rt = t[r].type, pt = t[p].type;
    bool input_space = fmt_gap_len(w->list, r) > 0;
    if (rt == TOK_COMMENT || pt == TOK_COMMENT) return input_space;
    i32 p_match = w->line_match[p - line.first], r_match = w->line_match[r - line.first];
    if (pt == TOK_LBRACE && !after_dollar(t, i32(p)) && p_match >= 0)
        return rt != TOK_RBRACE;
    if (rt == TOK_RBRACE && r_match >= 0 && !after_dollar(t, r_match))
        return pt != TOK_LBRACE;
    if (rt == TOK_RPAREN || rt == TOK_RBRACKET || rt == TOK_SEMICOLON || rt == TOK_COMMA ||
        rt == TOK_DOT)
        return false;
    if (rt == TOK_COLON) return t[r].enum_colon;
    if (pt == TOK_LPAREN || pt == TOK_LBRACKET || pt == TOK_DOT || pt == TOK_AT ||
        pt == TOK_DOLLAR)
        return false;
    if (t[r].op_class == OP_RANGE_BINARY) return false;
    if (pt == TOK_DOTDOT || pt == TOK_DOTDOTEQ) return rt == TOK_RBRACE && input_space;
    if (t[p].op_class == OP_PREFIX) return false;
    if (rt == TOK_BANG && t[r].op_class == OP_POSTFIX) return false;
    if (rt == TOK_LPAREN) {
        if (pt == TOK_IDENT) return false;
        if (is_keyword(pt)) {
            i32 q = i32(p) - 1;
            while (q >= 0 && t[q].type == TOK_COMMENT) q--;
            if (q >= 0 && (t[q].type == TOK_DOT || t[q].type == TOK_AT)) return false;
            switch (pt) {
            case TOK_KW_LET: case TOK_KW_VAR: case TOK_KW_CONST: case TOK_KW_IF:
            case TOK_KW_ELSE: case TOK_KW_WHILE: case TOK_KW_FOR: case TOK_KW_IN:
            case TOK_KW_RETURN: case TOK_KW_MATCH: case TOK_KW_FIRE: case TOK_KW_AS:
            case TOK_KW_IS: case TOK_KW_PUB: case TOK_KW_DEFER: case TOK_KW_ERRDEFER:
            case TOK_KW_EMIT: case TOK_KW_OR: case TOK_KW_YIELD:
                return true;
            default:
                return false;  // fn and the type keywords close up to their '('
            }
        }
    }
    if (rt == TOK_LBRACE || t[p].op_class == OP_BINARY || t[r].op_class == OP_BINARY ||
        pt == TOK_SEMICOLON || pt == TOK_COLON || pt == TOK_COMMA)
        return true;
    return input_space;
}

// The trailing comment r of line goes to the column the input gave it relative to the line's
// first token, or after one space when the code now reaches past it.
void put_trailing_comment_gap(FmtCtx *ctx, const RegionWork *w, const FmtLine &line, u32 r) {
    const FmtTokenList *list = w->list;
    const char *first = fmt_tok_text(list, line.first), *comment = fmt_tok_text(list, r);
    bool same_line = !memchr(first, '\n', u64(comment - first));
    u64 target = same_line ? u64(comment - first) + line.indent : u64(fmt_tok_col(list, r)) - 1;
    u64 col = fmt_out_col(&ctx->out);
    fmt_put_spaces(&ctx->out, col < target ? target - col : 1);
}

// Step 6: writes the lines.
void write_lines(FmtCtx *ctx, RegionWork *w, bool after_marker, bool last_region) {
    const FmtTokenList *list = w->list;
    const FmtToken *t = list->tokens;
    FmtOut *out = &ctx->out;
    if (after_marker) fmt_put(out, ctx->eol, ctx->eol_len);
    u32 last_indent = 0;        // of the line written before
    bool comment_ended = false; // the line written before ended with a comment
    u32 comment_in_col = 0, comment_out_col = 0;
    u32 next_code = 0;          // the next line with code at or after the current one
    for (u32 li = 0; li < w->line_count; li++) {
        FmtLine &line = w->lines[li];
        const FmtToken &first = t[line.first];
        if (li > 0) {
            const FmtLine &p = w->lines[li - 1];
            u32 end = t[p.last_code >= 0 ? u32(p.last_code) : p.last].type;
            if (first.newlines_before >= 2 && end != TOK_LBRACE && first.type != TOK_RBRACE)
                fmt_put(out, ctx->eol, ctx->eol_len);
        }
        if (line.comment_only) {
            if (comment_ended && first.newlines_before == 1 && fmt_tok_col(list, line.first) == comment_in_col) {
                line.indent = comment_out_col - 1;  // a column of comments stays aligned
            } else {
                if (next_code < li) next_code = li;
                while (next_code < w->line_count && w->lines[next_code].comment_only) next_code++;
                if (next_code < w->line_count) {
                    const FmtLine &c = w->lines[next_code];
                    line.indent = c.indent + (t[c.first].type == TOK_RBRACE ? kIndentStep : 0);
                } else {
                    line.indent = last_indent;
                }
            }
        }
        fmt_put_spaces(out, line.indent);
        if (!match_in_line(w, line)) {
            fmt_fail(ctx, 0, 0, "out of memory");
            return;
        }
        for (u32 k = line.first; k <= line.last; k++) {
            if (k > line.first) {
                if (t[k].in_interp)
                    fmt_put(out, fmt_tok_text(list, k) - fmt_gap_len(list, k), fmt_gap_len(list, k));
                else if (k == line.last && t[k].type == TOK_COMMENT)
                    put_trailing_comment_gap(ctx, w, line, k);
                else if (wants_space(w, line, k))
                    fmt_put(out, " ", 1);
            }
            if (k == line.last && t[k].type == TOK_COMMENT)
                comment_out_col = u32(fmt_out_col(out) + 1);
            fmt_put(out, fmt_tok_text(list, k), fmt_token_out_len(list, k));
        }
        comment_ended = t[line.last].type == TOK_COMMENT;
        if (comment_ended) comment_in_col = fmt_tok_col(list, line.last);
        fmt_put(out, ctx->eol, ctx->eol_len);
        last_indent = line.indent;
    }
    if (!last_region && w->list->trailing_newlines >= 2) fmt_put(out, ctx->eol, ctx->eol_len);
}

}  // namespace

void fmt_code_region(FmtCtx *ctx, const Region *region, FmtRegionScan *scan, bool after_marker,
                     bool last) {
    if (scan->failed) {
        fmt_report_scan(ctx, scan, region->text + region->len);
        return;
    }
    RegionWork w = {};
    w.list = &scan->list;
    if (w.list->count == 0) return;  // not even the blank line after the marker
    if (!work_alloc(&w)) {
        fmt_fail(ctx, 0, 0, "out of memory");
    } else if (match_brackets(ctx, &w)) {
        assign_classes(&w);
        mark_enum_colons(&w);
        cut_lines(&w);
        indent_lines(&w);
        write_lines(ctx, &w, after_marker, last);
    }
    work_free(&w);
}
