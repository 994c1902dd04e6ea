// Table names of translatable strings and the localization catalog's part of the lossless dump.
#include "front/tr_catalog.h"

#include <cstdio>
#include <cstring>

#include "front/ast_dump_full.h"

namespace {

// Standard 64-bit FNV-1a parameters. The hash becomes part of the table names, so changing either
// constant renames the tables.
constexpr u64 kFnvBasis = 0xcbf29ce484222325ull;
constexpr u64 kFnvPrime = 0x100000001b3ull;

u64 fnv_byte(u64 h, u8 c) { return (h ^ c) * kFnvPrime; }

}  // namespace

// Feeds pieces and placeholders to one running hash in source order, so "Hi {name}" is hashed as
// the bytes H, i, space, {, name, }. Only the text counts: positions, keys and arguments do not
// enter the name.
void vesk_tr_table_name(const AstTrUse *use, char *buf) {
    const AstTrText &t = use->text;
    u64 h = kFnvBasis;
    // Braces inside a piece are hashed twice, so a piece can never imitate a placeholder.
    for (u32 i = 0; i <= t.count; i++) {
        // A missing pointer or length array counts as an empty piece, so a text without pieces
        // still gets a name.
        const char *seg = t.segs && t.seg_lens ? t.segs[i] : nullptr;
        u32 len = seg ? t.seg_lens[i] : 0;
        for (u32 j = 0; j < len; j++) {
            u8 c = u8(seg[j]);
            h = fnv_byte(h, c);
            // The literal piece "{x}" is hashed as "{{x}}", while a placeholder x is hashed as
            // "{x}".
            if (c == '{' || c == '}') h = fnv_byte(h, c);
        }
        // There is one more piece than placeholders, so the last piece has no name after it.
        if (i == t.count) break;
        h = fnv_byte(h, '{');
        const char *name = t.names && t.name_lens ? t.names[i] : nullptr;
        u32 name_len = name ? t.name_lens[i] : 0;
        for (u32 j = 0; j < name_len; j++) h = fnv_byte(h, u8(name[j]));
        h = fnv_byte(h, '}');
    }
    // 5 prefix characters, 16 digits and the NUL fill the 22 bytes exactly; zero padding keeps the
    // width fixed for small hashes.
    snprintf(buf, kTrTableNameSize, "__tr_%016llx", (unsigned long long)h);
}

void vesk_tr_catalog_dump_full(const TrCatalog *c, AstFullWriter *w) {
    vesk_ast_full_line(w, "tr_catalog", "catalog");
    vesk_ast_full_str(w, "file", c->file, c->file ? u32(strlen(c->file)) : 0);
    vesk_ast_full_u64(w, "file_hash", c->file_hash);
    vesk_ast_full_u64(w, "cat_mask", c->cat_mask);
    vesk_ast_full_eol(w);
    vesk_ast_full_down(w);

    // A null array is written as a list of 0 entries, which also keeps the loop from indexing it.
    u32 langs = c->lang_codes ? c->lang_count : 0;
    vesk_ast_full_list(w, "langs", langs);
    vesk_ast_full_down(w);
    for (u32 i = 0; i < langs; i++) {
        vesk_ast_full_line(w, nullptr, "lang");
        vesk_ast_full_str(w, "code", c->lang_codes[i], c->lang_lens ? c->lang_lens[i] : 0);
        vesk_ast_full_u64(w, "sorted", c->sorted ? c->sorted[i] : 0);
        vesk_ast_full_eol(w);
    }
    vesk_ast_full_up(w);

    u32 keys = c->keys ? c->key_count : 0;
    vesk_ast_full_list(w, "keys", keys);
    vesk_ast_full_down(w);
    for (u32 i = 0; i < keys; i++) {
        const TrKey &k = c->keys[i];
        vesk_ast_full_line(w, nullptr, "key");
        vesk_ast_full_str(w, "name", k.name, k.name_len);
        vesk_ast_full_u64(w, "hash", k.hash);
        vesk_ast_full_word(w, "plural", k.plural ? "1" : "0");
        vesk_ast_full_word(w, "in_region", k.in_region ? "1" : "0");
        vesk_ast_full_eol_at(w, k.pos);
        vesk_ast_full_down(w);
        // A plural key holds six texts per language and a plain key one, so 3 languages give 18 or
        // 3 entries.
        u32 texts = k.texts ? (k.plural ? 6 : 1) * c->lang_count : 0;
        vesk_ast_full_list(w, "texts", texts);
        vesk_ast_full_down(w);
        for (u32 j = 0; j < texts; j++) {
            const TrText &t = k.texts[j];
            char types[8];
            // Zero bytes become '.', which keeps the column eight characters wide. The buffer has
            // no NUL, so its length is passed explicitly.
            for (u32 b = 0; b < 8; b++) types[b] = t.types[b] ? char(t.types[b]) : '.';
            vesk_ast_full_line(w, nullptr, "ktext");
            vesk_ast_full_str(w, "pat", t.pattern, t.pattern_len);
            vesk_ast_full_u64(w, "mask", t.mask);
            vesk_ast_full_str(w, "types", types, 8);
            vesk_ast_full_word(w, "printf", t.printf ? "1" : "0");
            vesk_ast_full_eol_at(w, t.pos);
        }
        vesk_ast_full_up(w);
        vesk_ast_full_up(w);
    }
    vesk_ast_full_up(w);

    // Closes the level opened after the catalog line; each down needs its matching up, or whatever
    // is dumped next is indented wrongly.
    vesk_ast_full_up(w);
}
