// Translatable text in code: `@t("text {name}")` becomes a call of the locale module with the
// text's table, and `@t(key.path, args...)` records a keyed use for the localization pass.
#include <cstring>

#include "ast_make.h"
#include "front/tr_catalog.h"
#include "parser.h"

namespace {

constexpr u32 kMaxKeyLen = 510;
constexpr u32 kMaxPlaceholders = 8;

bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

// Judges the spelling and not the token type, so a token of any type passes if its text is an
// ASCII word. Empty tokens fail, which lets callers count on at least one byte.
bool is_word(const Token &t) {
    if (!t.len || !is_word_start(t.text[0])) return false;
    for (u32 i = 1; i < t.len; i++) {
        if (!is_word_char(t.text[i])) return false;
    }
    return true;
}

AstExpr *new_expr(Parser *p, u32 kind, SrcPos pos) {
    AstExpr *e = ast_expr_new(p->arena, kind, pos);
    if (!e) parse_out_of_memory(p);
    return e;
}

// Keeps the name pointer without copying, so the bytes must live as long as the node: pass a
// literal, arena memory or text the syntax tree already uses.
AstExpr *new_ident(Parser *p, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_IDENT, pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

AstExpr *empty_string(Parser *p, SrcPos pos) {
    AstExpr *e = new_expr(p, EXPR_STRING, pos);
    if (e) e->string_lit.text = "";
    return e;
}

// Appends in constant time through a pointer to the last next slot. The slot starts at the list
// head, and the loop moves it forward if entries were linked behind it in the meantime.
void record_use(Parser *p, AstTrUse *use) {
    if (!p->tr_uses_tail) p->tr_uses_tail = &p->tr_uses;
    while (*p->tr_uses_tail) p->tr_uses_tail = &(*p->tr_uses_tail)->next;
    *p->tr_uses_tail = use;
    p->tr_uses_tail = &use->next;
}

// `{name}` of a placeholder, as an interpolation of three parts, for the format call.
AstExpr *placeholder_arg(Parser *p, const char *name, u32 len, SrcPos name_pos, SrcPos at) {
    AstExpr *e = new_expr(p, EXPR_INTERP, at);
    AstExpr **parts = vesk_arena_new_array<AstExpr *>(p->arena, 3);
    // new_expr has already reported its own failure, so memory exhaustion is reported here only if
    // the parser has not stopped yet.
    if (!e || !parts) {
        if (!p->stop) parse_out_of_memory(p);
        return e;
    }
    // Interpolations alternate text, name, text, so the name needs an empty string on both sides
    // even though there is no text around it.
    parts[0] = empty_string(p, at);
    parts[1] = new_ident(p, name, len, name_pos);
    parts[2] = empty_string(p, at);
    e->interp.parts = parts;
    e->interp.part_count = 3;
    p->needs_conv = 1;
    return e;
}

// `@t("text")`: the text form, the string already parsed as e.
void text_form(Parser *p, AstExpr *node, AstExpr *e, SrcPos at) {
    AstTrUse *use = parse_new<AstTrUse>(p);
    if (!use || !tr_text_of(p, e, use, "@t takes a string literal")) return;
    const AstTrText &text = use->text;
    const char *names[kMaxPlaceholders];
    u32 lens[kMaxPlaceholders];
    SrcPos first_at[kMaxPlaceholders];
    u32 distinct = 0;
    for (u32 i = 0; i < text.count; i++) {
        u32 k = 0;
        while (k < distinct && !(lens[k] == text.name_lens[i] && std::memcmp(names[k], text.names[i], lens[k]) == 0)) k++;
        // A repeated name shares one argument: "{a} {b} {a}" has a count of 3 but only 2 distinct
        // names, and the limit applies to the latter.
        if (k < distinct) continue;
        if (distinct == kMaxPlaceholders) {
            soft_error_at(p, at, "a translatable string has at most 8 different placeholders");
            return;
        }
        names[distinct] = text.names[i];
        lens[distinct] = text.name_lens[i];
        // Placeholder i sits at the odd index 2 * i + 1 of the parts. Reading interp is valid here
        // because a plain string has a count of 0 and never enters the loop.
        first_at[distinct] = e->interp.parts[2 * i + 1]->pos;
        distinct++;
    }
    // The name goes into the arena because the identifier made from it below keeps this pointer
    // after the function returns.
    char *table = static_cast<char *>(vesk_arena_alloc(p->arena, kTrTableNameSize, 1));
    if (!table) {
        parse_out_of_memory(p);
        return;
    }
    vesk_tr_table_name(use, table);
    // The format call has a fixed shape of 10 arguments: languages, table and 8 placeholder slots.
    // A text without placeholders uses the two-argument call instead.
    u32 argc = distinct ? 2 + kMaxPlaceholders : 2;
    AstExpr **args = vesk_arena_new_array<AstExpr *>(p->arena, argc);
    AstExpr *locale = new_ident(p, "vesk-locale", 11, at);
    AstExpr *callee = new_expr(p, EXPR_FIELD, at);
    if (!args || !locale || !callee) {
        if (!p->stop) parse_out_of_memory(p);
        return;
    }
    callee->field.object = locale;
    callee->field.name = distinct ? "__tr_format" : "__tr_text";
    callee->field.name_len = distinct ? 11 : 9;
    args[0] = new_ident(p, "__tr_langs", 10, at);
    args[1] = new_ident(p, table, u32(std::strlen(table)), at);
    // Slots past the last distinct name get empty strings, so "{a} {b}" fills two slots and pads
    // six.
    for (u32 i = 0; distinct && i < kMaxPlaceholders; i++) {
        args[2 + i] = i < distinct ? placeholder_arg(p, names[i], lens[i], first_at[i], at) : empty_string(p, at);
    }
    // The node is changed in place, and only after the checks above have passed, so earlier
    // returns leave it as the empty string set by parse_translatable.
    ast_expr_become(node, EXPR_CALL);
    node->pos = at;
    node->call.callee = callee;
    node->call.args = args;
    node->call.arg_count = argc;
    record_use(p, use);
}

// `@t(key.path, args...)`: the keyed form, rewritten later by the localization pass.
void key_form(Parser *p, AstExpr *node, SrcPos at) {
    AstTrUse *use = parse_new<AstTrUse>(p);
    if (!use) return;
    use->text.pos = at;
    use->key = parse_tr_key(p, &use->key_len);
    if (!use->key) return;
    // The argument count is unknown until the closing parenthesis, so arguments gather on the
    // stack and are copied to an arena array of the exact size.
    AstExpr *args[kMaxPlaceholders];
    u32 n = 0;
    while (p->tok.type == TOK_COMMA) {
        // Tested before the comma is consumed, so a ninth argument is refused without writing past
        // the array.
        if (n == kMaxPlaceholders) {
            error(p, "@t takes at most 8 arguments after the key");
            return;
        }
        advance(p);
        args[n++] = parse_expr(p, 0);
        if (p->failed) return;
    }
    expect(p, TOK_RPAREN, "expected ',' or ')' after the @t key");
    if (p->failed) return;
    if (n) {
        use->args = vesk_arena_new_array<AstExpr *>(p->arena, n);
        if (!use->args) {
            parse_out_of_memory(p);
            return;
        }
        std::memcpy(use->args, args, sizeof(AstExpr *) * n);
        use->arg_count = n;
        p->needs_conv = 1;
    }
    // The use points back at the node, which is still an empty string at this point; this link is
    // how the keyed call can be found and replaced later.
    use->call = node;
    record_use(p, use);
}

}  // namespace

// Joins word tokens with '.' into one arena string and leaves the parser on the first token after
// the key. On failure it reports an error, returns null and leaves out_len untouched.
const char *parse_tr_key(Parser *p, u32 *out_len) {
    if (p->tok.type == TOK_EOF) {
        error(p, "expected a key");
        return nullptr;
    }
    // The extra byte holds a '.' written when the key is already at the limit; the next segment
    // then fails the length check before it is copied.
    char key[kMaxKeyLen + 1];
    u32 len = 0;
    for (bool first = true;; first = false) {
        const Token &t = p->tok;
        if (!is_word(t)) {
            error(p, first ? "expected a key" : "expected a key segment after '.'");
            return nullptr;
        }
        // The sum is taken in 64 bits so that a huge token length cannot wrap around and pass.
        if (u64(len) + t.len > kMaxKeyLen) {
            error(p, "a translation key is at most 500 bytes");
            return nullptr;
        }
        // t refers to the parser's current token, so its text and length must be used before
        // advance replaces it.
        std::memcpy(key + len, t.text, t.len);
        len += t.len;
        advance(p);
        if (p->tok.type != TOK_DOT) break;
        key[len++] = '.';
        advance(p);
    }
    char *copy = ast_text_copy(p->arena, key, len);
    if (!copy) {
        parse_out_of_memory(p);
        return nullptr;
    }
    *out_len = len;
    return copy;
}

void parse_translatable(Parser *p, AstExpr *node, SrcPos at) {
    // Gives the node a valid form first, so every error path below leaves an empty string in the
    // tree.
    ast_expr_become(node, EXPR_STRING);
    node->string_lit.text = "";
    if (p->in_tests) {
        error(p, "@t is for #code and #view; a #test region calls the functions that use it");
        return;
    }
    if (p->tok.type == TOK_STRING_LIT || p->tok.type == TOK_STR_PART_BEGIN) {
        // This reads a whole expression and not just the literal, so tr_text_of still has to check
        // what kind came back.
        AstExpr *e = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')' after the @t string");
        if (p->failed || !e) return;
        text_form(p, node, e, at);
        return;
    }
    if (p->tok.type != TOK_EOF && is_word(p->tok)) {
        key_form(p, node, at);
        return;
    }
    error(p, "@t takes a string literal or a key: @t(\"text\"), @t(\"text {name}\"), @t(key.path, args...)");
}

// Fills use->text from a plain or interpolated string, sharing the string bytes with the syntax
// tree. Returns false once an error has been reported, with only the position set.
bool tr_text_of(Parser *p, AstExpr *e, AstTrUse *use, const char *message) {
    use->text.pos = e->pos;
    if (e->kind == EXPR_STRING) {
        const char **segs = vesk_arena_new_array<const char *>(p->arena, 1);
        u32 *lens = vesk_arena_new_array<u32>(p->arena, 1);
        if (!segs || !lens) {
            parse_out_of_memory(p);
            return false;
        }
        segs[0] = e->string_lit.text;
        lens[0] = e->string_lit.text_len;
        use->text.segs = segs;
        use->text.seg_lens = lens;
        // A plain string is one piece with no placeholders; the name arrays are not needed because
        // readers stop at the count.
        use->text.count = 0;
        return true;
    }
    if (e->kind != EXPR_INTERP || !e->interp.parts) {
        soft_error_at(p, e->pos, message);
        return false;
    }
    u32 n = e->interp.part_count;
    // Parts alternate and start and end with text: 5 parts give 5 / 2 = 2 names at indexes 1 and
    // 3, and 3 pieces at 0, 2 and 4.
    u32 names = n / 2;
    for (u32 i = 1; i < n; i += 2) {
        const AstExpr *part = e->interp.parts[i];
        if (!part || part->kind != EXPR_IDENT) {
            soft_error_at(p, part ? part->pos : e->pos, "a placeholder in a translatable string is a name: {name}");
            return false;
        }
    }
    const char **segs = vesk_arena_new_array<const char *>(p->arena, names + 1);
    u32 *seg_lens = vesk_arena_new_array<u32>(p->arena, names + 1);
    const char **name_texts = names ? vesk_arena_new_array<const char *>(p->arena, names) : nullptr;
    u32 *name_lens = names ? vesk_arena_new_array<u32>(p->arena, names) : nullptr;
    if (!segs || !seg_lens || (names && (!name_texts || !name_lens))) {
        parse_out_of_memory(p);
        return false;
    }
    for (u32 i = 0; i < n; i++) {
        const AstExpr *part = e->interp.parts[i];
        if (i % 2) {
            name_texts[i / 2] = part->ident.name;
            name_lens[i / 2] = part->ident.name_len;
        } else {
            // A text part that is missing or not a string becomes an empty piece, which keeps
            // pieces and names aligned.
            segs[i / 2] = part && part->kind == EXPR_STRING ? part->string_lit.text : "";
            seg_lens[i / 2] = part && part->kind == EXPR_STRING ? part->string_lit.text_len : 0;
        }
    }
    use->text.segs = segs;
    use->text.seg_lens = seg_lens;
    use->text.names = name_texts;
    use->text.name_lens = name_lens;
    use->text.count = names;
    return true;
}
