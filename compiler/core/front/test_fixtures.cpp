// The #test region's fixtures: its imports, type declarations and @vesk blocks, parsed as a
// module of their own over a copy of the region in which every other byte is blanked, so that
// every position stays the file's.
#include <cstdlib>
#include <cstring>

#include "test_region.h"
#include "walk_stack.h"

namespace {

// The region is scanned once into a token array, mark_fixtures picks the fixture ranges out of it,
// and a blanked copy of the text is scanned again and parsed as a module. A Marker carries the
// tokens, the text and the keep map between the helpers. vesk_parse_test_fixtures_copy drives
// these steps, and the two shorter entry points forward to it. vesk_merge_test_fixtures then links
// the parsed lists onto the ends of the module's own.
bool is_type_decl(u32 type) { return type == TOK_KW_STRUCT || type == TOK_KW_ENUM || type == TOK_KW_TAGGED; }

// keep has one byte per byte of text, 1 where the byte stays in the copy. The tokens' text must
// point into this same buffer, since mark turns pointers into offsets by subtraction.
struct Marker {
    const Token *toks;
    u32 count;
    const char *text;
    u8 *keep;
    bool any;
};

void mark(Marker &m, const char *from, const char *to) {
    for (const char *c = from; c < to; c++) m.keep[c - m.text] = 1;
    m.any = true;
}

const char *end_of(const Token &t) { return t.text + t.len; }

// From the token at i, which opens a brace: the index of the token after the '}' that closes it,
// and after a ';' right behind that.
u32 after_braces(const Marker &m, u32 i) {
    // For `{ a { } } ;` with i at the first brace, depth goes 1, 2, 1, 0 and the result is 6, past
    // the ';'. Without a closing brace the result is m.count, so the caller's next - 1 is then the
    // last token.
    u32 depth = 0;
    for (; i < m.count; i++) {
        if (m.toks[i].type == TOK_LBRACE) {
            depth++;
        } else if (m.toks[i].type == TOK_RBRACE && depth && --depth == 0) {
            i++;
            if (i < m.count && m.toks[i].type == TOK_SEMICOLON) i++;
            return i;
        }
    }
    return i;
}

// Marks the fixtures among the region's top-level tokens.
void mark_fixtures(Marker &m) {
    u32 depth = 0;
    i32 run = -1;  // the first '@' of the attribute run in front of the next declaration
    for (u32 i = 0; i < m.count;) {
        const Token &t = m.toks[i];
        // Nothing is picked inside the braces of a test or function, so a struct in a body stays
        // out.
        if (depth) {
            if (t.type == TOK_LBRACE) depth++;
            else if (t.type == TOK_RBRACE) depth--;
            i++;
            continue;
        }
        if (t.type == TOK_KW_IMPORT) {
            u32 j = i;
            while (j < m.count && m.toks[j].type != TOK_SEMICOLON) j++;
            u32 last = j < m.count ? j : m.count - 1;
            mark(m, t.text, end_of(m.toks[last]));
            i = last + 1;
            run = -1;
            continue;
        }
        if (is_type_decl(t.type)) {
            // A run also covers a `pub` between it and the keyword; without a run, a `pub` right
            // before the keyword is the start.
            const char *start = run >= 0 ? m.toks[run].text
                                : i && m.toks[i - 1].type == TOK_KW_PUB ? m.toks[i - 1].text
                                                                         : t.text;
            u32 open = i;
            while (open < m.count && m.toks[open].type != TOK_LBRACE) open++;
            u32 next = after_braces(m, open);
            mark(m, start, end_of(m.toks[next - 1]));
            i = next;
            run = -1;
            continue;
        }
        if (t.type == TOK_AT && i + 2 < m.count && tok_is_word(m.toks[i + 1], "vesk") &&
            m.toks[i + 2].type == TOK_LBRACE) {
            u32 next = after_braces(m, i + 2);
            mark(m, t.text, end_of(m.toks[next - 1]));
            i = next;
            run = -1;
            continue;
        }
        if (t.type == TOK_AT && run < 0) run = i32(i);
        // In `@x fn f() {} struct S {}` the fn ends the run; otherwise the range for S would begin
        // at @x and take f with it.
        if (t.type == TOK_LBRACE || t.type == TOK_RBRACE || t.type == TOK_SEMICOLON || t.type == TOK_KW_FN) run = -1;
        if (t.type == TOK_LBRACE) depth++;
        i++;
    }
}

}  // namespace

AstModule *vesk_parse_test_fixtures_copy(Arena *arena, const char *text, u64 len, const char *path,
                                         u32 first_line, AstModule *module, DiagFn diag_fn, void *user,
                                         const char **out_blanked) {
    if (out_blanked) *out_blanked = nullptr;
    if (!text || !len) return nullptr;
    Scanner *s = vesk_scanner_create(arena, text, len, path);
    if (!s) return nullptr;
    if (first_line > 1) vesk_scanner_set_line(s, first_line);
    WalkStack<Token> toks;
    for (;;) {
        Token t = vesk_scanner_next(s);
        // An error token ends the list just as the end of the text does; fixtures in front of it
        // are still picked.
        if (t.type == TOK_EOF || t.type == TOK_ERROR) break;
        toks.push(t);
    }
    if (toks.failed || !toks.count) return nullptr;
    u8 *keep = static_cast<u8 *>(std::calloc(size_t(len), 1));
    if (!keep) return nullptr;
    Marker m{toks.items, toks.count, text, keep, false};
    mark_fixtures(m);
    // Null both when nothing was marked and when the arena refuses; either way the function
    // returns null.
    char *copy = m.any ? static_cast<char *>(vesk_arena_alloc(arena, len + 1, 1)) : nullptr;
    if (copy) {
        // Line breaks survive to keep the line count: `fn f() {}` above a struct becomes nine
        // spaces and the same newline.
        for (u64 i = 0; i < len; i++)
            copy[i] = keep[i] || text[i] == '\n' || text[i] == '\r' ? text[i] : ' ';
        copy[len] = 0;
    }
    std::free(keep);
    if (!copy) return nullptr;
    // Handed out before the parse, so the caller has the text even when the second scanner cannot
    // be made.
    if (out_blanked) *out_blanked = copy;
    Scanner *fs = vesk_scanner_create(arena, copy, len, path);
    if (!fs) return nullptr;
    if (first_line > 1) vesk_scanner_set_line(fs, first_line);
    u32 profile = module ? module->profile : PROFILE_T2;
    return parse_module(arena, fs, diag_fn, user, false, profile, false);
}

AstModule *vesk_parse_test_fixtures_of(Arena *arena, const char *text, u64 len, const char *path, u32 first_line,
                                       AstModule *module, DiagFn diag_fn, void *user) {
    return vesk_parse_test_fixtures_copy(arena, text, len, path, first_line, module, diag_fn, user, nullptr);
}

AstModule *vesk_parse_test_fixtures(Arena *arena, const char *text, u64 len, const char *path, u32 first_line,
                                    DiagFn diag_fn, void *user) {
    return vesk_parse_test_fixtures_copy(arena, text, len, path, first_line, nullptr, diag_fn, user, nullptr);
}

void vesk_merge_test_fixtures(AstModule *module, AstModule *fixtures) {
    if (!module || !fixtures) return;
    AstImport **tail = &module->imports;
    while (*tail) tail = &(*tail)->next;
    AstImport *next;
    for (AstImport *i = fixtures->imports; i; i = next) {
        // Saved first, because linking the node into the module clears its next.
        next = i->next;
        if (i->origin != IMPORT_SOURCE || i->optional) continue;
        i->next = nullptr;
        *tail = i;
        tail = &i->next;
    }
    fixtures->imports = nullptr;
    // These lists move whole, and the heads in fixtures keep pointing at the moved nodes. Merge a
    // fixtures module once: a second call would tie a non-empty list into a loop.
    auto append = [](auto **head, auto *items) {
        while (*head) head = &(*head)->next;
        *head = items;
    };
    append(&module->structs, fixtures->structs);
    append(&module->enums, fixtures->enums);
    append(&module->taggeds, fixtures->taggeds);
    append(&module->vesk_blocks, fixtures->vesk_blocks);
}
