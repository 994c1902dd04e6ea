// The keyed catalog of a module: the region's source language and languages, the translation
// files it imports (texts per language, or one file of plural forms), its keyed entries, and
// the checks that every key has its source text and that translations keep its placeholders.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/tr_build.h"
#include "compile/tr_rules.h"
#include "front/ast_make.h"
#include "front/platform.h"
#include "front/src_paths.h"

namespace {

// Both tables double when they fill up. The slot count must stay a power of two, because a hash is
// reduced to a slot with `& (count - 1)`.
constexpr u32 kFirstKeys = 256;
constexpr u32 kFirstSlots = 1024;
constexpr u64 kJsonMax = 64ull << 20;

struct Ctx {
    TrReport *r;
    AstModule *m;
    TrCatalog *c;
    // Points at the whole path, so it is not terminated at dir_len; copies must use the length.
    const char *dir;  // the region's file up to its last separator
    u32 dir_len;
};

// At most max bytes of a text, a NUL shown as "\0", NUL-terminated in out.
void shown(const char *text, u32 len, u32 max, char *out, u32 cap) {
    u32 n = 0;
    // max counts bytes of the input, not of the output. The `+ 3` keeps room for a two-character
    // "\0" and the final terminator, so a NUL that no longer fits whole ends the copy.
    for (u32 i = 0; i < len && i < max && n + 3 < cap; i++) {
        if (text[i] == 0) {
            out[n++] = '\\';
            out[n++] = '0';
        } else {
            out[n++] = text[i];
        }
    }
    out[n] = 0;
}

const char *pos_file(Ctx &x, SrcPos pos) {
    const char *p = vesk_arena_pos_path(x.r->arena, pos);
    return p ? p : "?";
}

// ---------------------------------------------------------------------------------------------
// Text conversion

// A text of a translation file, printf style: %s, %d, %k$s, %k$d and %%.
void read_file_text(Ctx &x, TrText *slot, const char *b, u32 len, SrcPos pos) {
    // Doubling covers the worst case, a text made of '{' alone. A placeholder fits too: "%s" is 2
    // bytes and becomes the 3 bytes "{0}", within the 4 reserved for it.
    char *out = static_cast<char *>(vesk_arena_alloc(x.r->arena, u64(len) * 2 + 1, 1));
    if (!out) {
        x.r->ok = false;
        return;
    }
    TrText t{};
    u32 n = 0;
    // Numbers the plain %s and %d in the order they appear. Numbered placeholders do not advance
    // it, so "%2$s %s" becomes "{1} {0}".
    u32 counter = 1;
    for (u32 i = 0; i < len;) {
        char c = b[i];
        // In a pattern a single '{' opens a placeholder, so a literal one is doubled. A '}' is
        // copied as it is.
        if (c == '{') {
            out[n++] = '{';
            out[n++] = '{';
            i++;
            continue;
        }
        if (c != '%') {
            out[n++] = c;
            i++;
            continue;
        }
        if (i + 1 < len && b[i + 1] == '%') {
            out[n++] = '%';
            i += 2;
            continue;
        }
        u32 k = 0;
        char type = 0;
        if (i + 1 < len && (b[i + 1] == 's' || b[i + 1] == 'd')) {
            k = counter++;
            type = b[i + 1];
            i += 2;
        } else {
            u32 j = i + 1;
            // Reading digits stops once num passes 999, which keeps it from overflowing. "%1000$s"
            // still parses and fails the range check below, while "%12345$s" stops before the 5,
            // finds no '$' and is reported as no placeholder at all.
            u32 num = 0;
            while (j < len && b[j] >= '0' && b[j] <= '9' && num <= 999) num = num * 10 + u32(b[j++] - '0');
            if (j > i + 1 && j + 1 < len && b[j] == '$' && (b[j + 1] == 's' || b[j + 1] == 'd')) {
                k = num;
                type = b[j + 1];
                i = j + 2;
            }
        }
        // Neither form matched, and i has not moved, so the message quotes the text from its '%'
        // on.
        if (!type) {
            char seen[16];
            shown(b + i, len - i, 6, seen, sizeof seen);
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "'%s' is not a placeholder: a text has %%s, %%d, %%1$s, %%1$d and %%%% (a literal %%)", seen);
            tr_report(x.r, pos, DIAG_ERROR, msg);
            return;
        }
        if (k < 1 || k > 8) {
            tr_report(x.r, pos, DIAG_ERROR, "a keyed text has placeholders 1 to 8");
            return;
        }
        // Repeating a placeholder is fine as long as its type stays the same: "%1$s %1$s" passes,
        // "%1$s %1$d" does not.
        if (t.types[k - 1] && t.types[k - 1] != type) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "placeholder %u is both %%%u$s and %%%u$d in one text", k, k, k);
            tr_report(x.r, pos, DIAG_ERROR, msg);
            return;
        }
        // Placeholders count from 1 in the source and from 0 in the pattern. "%3$s" sets types[2]
        // to 's', sets bit 2 of the mask (value 4) and writes "{2}". The limit of 8 keeps the
        // index a single digit.
        t.types[k - 1] = u8(type);
        t.mask |= u16(1u << (k - 1));
        out[n++] = '{';
        out[n++] = char('0' + k - 1);
        out[n++] = '}';
    }
    out[n] = 0;
    // The slot is filled only after the whole text has been converted, so a faulty text leaves it
    // as it was. A non-null pattern is what marks a slot as taken, and an empty text has one too,
    // pointing at its terminator.
    t.pattern = out;
    t.pattern_len = n;
    t.printf = 1;
    t.pos = pos;
    *slot = t;
}

// A text of the region, brace style: a string whose interpolated parts are 1 to 8.
void read_region_text(Ctx &x, TrText *slot, const AstExpr *e) {
    if (!e || (e->kind != EXPR_STRING && (e->kind != EXPR_INTERP || !e->interp.parts))) {
        tr_report(x.r, e ? e->pos : SrcPos{}, DIAG_ERROR, "a keyed text is a string literal");
        return;
    }
    // The first pass checks the placeholders and adds up the space; the second pass writes without
    // checking again, so both must treat the parts alike. A plain string is handled as an
    // interpolation with one part.
    u64 room = 1;
    u32 parts = e->kind == EXPR_STRING ? 1 : e->interp.part_count;
    for (u32 i = 0; i < parts; i++) {
        const AstExpr *part = e->kind == EXPR_STRING ? e : e->interp.parts[i];
        // Interpolated parts alternate: even indexes hold literal text, odd ones the expression in
        // braces. Literal text is counted double because any byte of it may be a '{'.
        if (i % 2 == 0) {
            room += part && part->kind == EXPR_STRING ? u64(part->string_lit.text_len) * 2 : 0;
            continue;
        }
        if (!part || part->kind != EXPR_INT || part->int_lit.value < 1 || part->int_lit.value > 8 ||
            part->int_lit.above_i64) {
            tr_report(x.r, part ? part->pos : e->pos, DIAG_ERROR,
                      "a keyed text's placeholders are its arguments by position, {1} to {8}");
            return;
        }
        room += 3;
    }
    char *out = static_cast<char *>(vesk_arena_alloc(x.r->arena, room, 1));
    if (!out) {
        x.r->ok = false;
        return;
    }
    TrText t{};
    u32 n = 0;
    for (u32 i = 0; i < parts; i++) {
        const AstExpr *part = e->kind == EXPR_STRING ? e : e->interp.parts[i];
        if (i % 2) {
            u32 k = u32(part->int_lit.value);
            // 'a' stands for an argument of any type, since the brace style names none.
            // check_against lets it match both 's' and 'd'. Here {1} sets types[0] and is written
            // as "{0}", the same pattern form that file texts get.
            t.types[k - 1] = 'a';
            t.mask |= u16(1u << (k - 1));
            out[n++] = '{';
            out[n++] = char('0' + k - 1);
            out[n++] = '}';
            continue;
        }
        // The sizing pass counted nothing for such a part, so nothing may be written for it.
        if (!part || part->kind != EXPR_STRING) continue;
        for (u32 j = 0; j < part->string_lit.text_len; j++) {
            char c = part->string_lit.text[j];
            out[n++] = c;
            if (c == '{') out[n++] = '{';
        }
    }
    out[n] = 0;
    t.pattern = out;
    t.pattern_len = n;
    t.pos = e->pos;
    *slot = t;
}

// ---------------------------------------------------------------------------------------------
// Keys

bool seg_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A dotted path of identifiers.
bool is_key(const char *s, u32 len) {
    // True while the first character of a segment is due. This rejects ".a" and "a..b" inside the
    // loop, and "a." at the end, where a segment is still awaited.
    bool start = true;
    for (u32 i = 0; i < len; i++) {
        char c = s[i];
        if (start) {
            if (!seg_start(c)) return false;
            start = false;
        } else if (c == '.') {
            start = true;
        } else if (!seg_start(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return len > 0 && !start;
}

void bad_key(Ctx &x, const char *name, u32 len, SrcPos pos) {
    // Holds 500 bytes even if each is a NUL and takes two characters.
    char seen[1004];
    shown(name, len, 500, seen, sizeof seen);
    char msg[1100];
    std::snprintf(msg, sizeof msg, "'%s' is not a key: a key is a dotted path of identifiers (onboarding.continue)", seen);
    tr_report(x.r, pos, DIAG_ERROR, msg);
}

bool rehash(Ctx &x, u32 count) {
    TrCatalog *c = x.c;
    // A slot holds a key's index plus one, so 0 means empty and the new array has to start zeroed.
    // Keys stay where they are and carry their hash, so only the slots are rebuilt. When the arena
    // refuses, the old table is still in place.
    i32 *slots = vesk_arena_new_array<i32>(x.r->arena, count);
    if (!slots) return false;
    for (u32 i = 0; i < c->key_count; i++) {
        u32 at = u32(c->keys[i].hash) & (count - 1);
        while (slots[at]) at = (at + 1) & (count - 1);
        slots[at] = i32(i + 1);
    }
    c->slots = slots;
    c->slot_count = count;
    return true;
}

TrKey *key_find(TrCatalog *c, const char *name, u32 len, u64 hash) {
    if (!c->slot_count) return nullptr;
    // Linear probing that stops at the first empty slot. It ends because key_get keeps at least
    // half of the slots free, and it finds every stored key because keys are not removed.
    for (u32 at = u32(hash) & (c->slot_count - 1); c->slots[at]; at = (at + 1) & (c->slot_count - 1)) {
        TrKey &k = c->keys[c->slots[at] - 1];
        if (k.hash == hash && k.name_len == len && std::memcmp(k.name, name, len) == 0) return &k;
    }
    return nullptr;
}

// The key, made when new; null after a report (the key is plural in one place and a text in
// another) or when the arena refuses.
TrKey *key_get(Ctx &x, const char *name, u32 len, bool plural, SrcPos pos) {
    TrCatalog *c = x.c;
    u64 hash = tr_fnv(kTrFnvBasis, name, len);
    if (TrKey *k = key_find(c, name, len, hash)) {
        // The two flags are compared as truth values, whatever nonzero number either holds.
        if (!k->plural == !plural) return k;
        char msg[768];
        std::snprintf(msg, sizeof msg, "key %.*s is %s at %s:%u, and %s here", int(len), name,
                      k->plural ? "plural" : "a text", pos_file(x, k->pos), k->pos.line, plural ? "plural" : "a text");
        tr_report(x.r, pos, DIAG_ERROR, msg);
        return nullptr;
    }
    // Keeps the table at most half full. With 1024 slots the 512th key still fits (2 * 511 + 2 =
    // 1024); the next one asks for 1026 and doubles the table to 2048. With no table yet, the test
    // is 0 < 2 and the first one is made.
    if (c->slot_count < 2 * c->key_count + 2 && !rehash(x, c->slot_count ? c->slot_count * 2 : kFirstSlots)) {
        x.r->ok = false;
        return nullptr;
    }
    // Growing moves the keys to a new array, so a TrKey pointer from an earlier call must not be
    // used after a call that may add a key. The texts arrays are not moved; the copied keys still
    // point at them.
    if (c->key_count == c->key_capacity) {
        u32 cap = c->key_capacity ? c->key_capacity * 2 : kFirstKeys;
        TrKey *keys = vesk_arena_new_array<TrKey>(x.r->arena, cap);
        if (!keys) {
            x.r->ok = false;
            return nullptr;
        }
        if (c->key_count) std::memcpy(static_cast<void *>(keys), c->keys, sizeof(TrKey) * c->key_count);
        c->keys = keys;
        c->key_capacity = cap;
    }
    // Filled in past the end of the list. The key is not visible until the slot and key_count are
    // set below, so a failed allocation on the way leaves no half-made key in the catalog.
    TrKey &k = c->keys[c->key_count];
    k = TrKey{};
    k.name = ast_text_copy(x.r->arena, name, len);
    k.name_len = len;
    k.hash = hash;
    k.plural = plural;
    k.pos = pos;
    // A text key has one slot per language. A plural key has six per language, one for each
    // category, at lang * 6 + category. The number of languages must therefore be final before the
    // first key is made.
    k.texts = vesk_arena_new_array<TrText>(x.r->arena, (plural ? 6 : 1) * u64(c->lang_count));
    if (!k.name || !k.texts) {
        x.r->ok = false;
        return nullptr;
    }
    // The search for a free slot starts afresh from the hash, since the rehash above may have
    // changed both the table and the mask.
    u32 at = u32(hash) & (c->slot_count - 1);
    while (c->slots[at]) at = (at + 1) & (c->slot_count - 1);
    c->slots[at] = i32(c->key_count + 1);
    c->key_count++;
    return &k;
}

// Reports the later text at its own position; the callers then skip it, so the first text found is
// the one kept.
void dup_text(Ctx &x, const TrKey *k, u32 lang, const char *what, const TrText &earlier, SrcPos pos) {
    char msg[768];
    std::snprintf(msg, sizeof msg, "key %.*s has two '%.*s' %s (the first is at %s:%u)", int(k->name_len), k->name,
                  int(x.c->lang_lens[lang]), x.c->lang_codes[lang], what, pos_file(x, earlier.pos), earlier.pos.line);
    tr_report(x.r, pos, DIAG_ERROR, msg);
}

i32 category_of(const char *name, u32 len) {
    // The index found is also the category's place among a language's six slots, and check_keys
    // relies on `other` being 5. The order of the names is therefore part of the catalog's layout.
    for (u32 c = 0; c < kTrCategoryCount; c++)
        if (std::strlen(kTrCategoryNames[c]) == len && std::memcmp(kTrCategoryNames[c], name, len) == 0) return i32(c);
    return -1;
}

// One plural form, from a file (json) or the region (e).
void add_form(Ctx &x, const char *key, u32 key_len, SrcPos key_pos, u32 lang, const char *cat, u32 cat_len,
              SrcPos cat_pos, const JsonValue *json, const AstExpr *e, SrcPos text_pos) {
    i32 category = category_of(cat, cat_len);
    if (category < 0) {
        char seen[140];
        shown(cat, cat_len, 64, seen, sizeof seen);
        char msg[256];
        std::snprintf(msg, sizeof msg, "'%s' is not a plural category: zero, one, two, few, many, other", seen);
        tr_report(x.r, cat_pos, DIAG_ERROR, msg);
        return;
    }
    // Looked up after the category has been checked, so a misspelt category does not create a key
    // that would then be reported as lacking its source text.
    TrKey *k = key_get(x, key, key_len, true, key_pos);
    if (!k) return;
    // For language 2 and `other` (5) this is slot 2 * 6 + 5 = 17.
    TrText *slot = &k->texts[lang * 6 + u32(category)];
    if (slot->pattern) {
        char what[32];
        std::snprintf(what, sizeof what, "'%s' forms", kTrCategoryNames[category]);
        dup_text(x, k, lang, what, *slot, text_pos);
        return;
    }
    if (e) {
        k->in_region = 1;
        read_region_text(x, slot, e);
    } else {
        read_file_text(x, slot, json->string, u32(json->count), text_pos);
    }
}

// The catalog language a member names, or -1 after the report.
i32 lang_of_member(Ctx &x, const TrJsonFile &f, const JsonMember *mem) {
    u32 key_len = u32(mem->key_len);
    // Gives the language's index in the catalog, where 0 is the source language. Case is ignored,
    // so "PT-br" finds a declared "pt-BR".
    for (u32 i = 0; i < x.c->lang_count; i++)
        if (tr_code_same(x.c->lang_codes[i], x.c->lang_lens[i], mem->key, key_len)) return i32(i);
    char seen[140];
    shown(mem->key, key_len, 64, seen, sizeof seen);
    char msg[256];
    std::snprintf(msg, sizeof msg, "'%s' is not one of the region's languages (its `source` and `languages`)", seen);
    tr_report(x.r, tr_json_pos(x.r, &f, mem->key_at), DIAG_ERROR, msg);
    return -1;
}

// The texts of an object of keys for one language; nested objects make dotted keys.
void walk_texts(Ctx &x, const TrJsonFile &f, const JsonValue *obj, const char *prefix, u32 prefix_len, u32 lang) {
    for (u64 i = 0; i < obj->count; i++) {
        const JsonMember *mem = &obj->members[i];
        u32 key_len = u32(mem->key_len);
        SrcPos pos = tr_json_pos(x.r, &f, mem->key_at);
        // A member name may itself be dotted, so {"home.title": ...} and {"home": {"title": ...}}
        // give the same key, and having both is a duplicate. A bad name drops the member with
        // everything nested in it; its siblings are still read.
        if (!is_key(mem->key, key_len)) {
            bad_key(x, mem->key, key_len, pos);
            continue;
        }
        // One more byte for the dot when there is a prefix: "home" (4) and "title" (5) make
        // "home.title" (10).
        u32 len = prefix_len ? prefix_len + 1 + key_len : key_len;
        char *key = static_cast<char *>(vesk_arena_alloc(x.r->arena, u64(len) + 1, 1));
        if (!key) {
            x.r->ok = false;
            return;
        }
        if (prefix_len) {
            std::memcpy(key, prefix, prefix_len);
            key[prefix_len] = '.';
        }
        std::memcpy(key + (prefix_len ? prefix_len + 1 : 0), mem->key, key_len);
        key[len] = 0;
        if (mem->value->type == JSON_OBJECT) {
            // The joined key becomes the prefix of the next level. An empty object adds no keys.
            walk_texts(x, f, mem->value, key, len, lang);
            continue;
        }
        TrKey *k = key_get(x, key, len, false, pos);
        if (!k) continue;
        TrText *slot = &k->texts[lang];
        SrcPos value_pos = tr_json_pos(x.r, &f, mem->value->at);
        // Also catches a key that an earlier import gave for this language, because the catalog is
        // shared by all imports of the module.
        if (slot->pattern) {
            dup_text(x, k, lang, "texts", *slot, value_pos);
            continue;
        }
        read_file_text(x, slot, mem->value->string, u32(mem->value->count), value_pos);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

// The file's top-level object, false after the report.
bool load_json(Ctx &x, TrJsonFile *f, const AstTrImport *imp, const char *path, u32 path_len, const char *code,
               u32 code_len) {
    char *text = nullptr;
    u64 len = 0;
    // A path with a NUL inside would be cut short there when opened and could name another file,
    // so it counts as unreadable.
    bool read = !std::memchr(path, 0, path_len) &&
                vesk_read_regular(path, kJsonMax, false, &text, &len) == VESK_READ_OK;
    // The text moves to the arena with a terminator added, and the buffer from the reader is freed
    // whether or not the copy succeeded. A refused copy is reported like a file that cannot be
    // read.
    char *data = read ? static_cast<char *>(vesk_arena_alloc(x.r->arena, len + 1, 1)) : nullptr;
    if (data) {
        std::memcpy(data, text, len);
        data[len] = 0;
    }
    std::free(text);
    if (!data) {
        char seen[600];
        shown(path, path_len, 560, seen, sizeof seen);
        char msg[700];
        if (code) std::snprintf(msg, sizeof msg, "cannot read '%s', the '%.*s' file of this import", seen, int(code_len), code);
        else std::snprintf(msg, sizeof msg, "cannot read '%s'", seen);
        tr_report(x.r, imp->pos, DIAG_ERROR, msg);
        return false;
    }
    AstModule *m = x.m;
    // The list is copied into an array one longer for each file. The path is recorded before
    // parsing, so a file with broken JSON is listed as well, while an unreadable one is not.
    const char **files = vesk_arena_new_array<const char *>(x.r->arena, u64(m->tr_file_count) + 1);
    if (!files) {
        x.r->ok = false;
        return false;
    }
    if (m->tr_file_count) std::memcpy(files, m->tr_files, sizeof(char *) * m->tr_file_count);
    files[m->tr_file_count] = path;
    m->tr_files = files;
    m->tr_file_count++;
    return tr_json_read_file(x.r, f, path, data, len);
}

// The import's path as a file path: relative ones start at the region's file's directory, and
// each {lang} (the byte 1) becomes the code.
char *import_path(Ctx &x, const AstTrImport *imp, const char *code, u32 code_len, u32 *out_len) {
    const char *p = imp->path;
    u32 n = imp->path_len;
    // Absolute means a leading slash or backslash, or a drive such as "C:" where the second byte
    // is a colon.
    bool absolute = n && (p[0] == '/' || p[0] == '\\' || (n > 1 && p[1] == ':'));
    u64 len = absolute ? 0 : x.dir_len;
    // Counts the exact length before copying. With directory "app/", code "de" and the path
    // "i18n/{lang}.json" this gives 4 + 5 + 2 + 5 = 16, for "app/i18n/de.json".
    for (u32 i = 0; i < n; i++) len += p[i] == 1 ? code_len : 1;
    char *out = static_cast<char *>(vesk_arena_alloc(x.r->arena, len + 1, 1));
    if (!out) return nullptr;
    u64 at = 0;
    if (!absolute && x.dir_len) {
        std::memcpy(out, x.dir, x.dir_len);
        at = x.dir_len;
    }
    for (u32 i = 0; i < n; i++) {
        // The code is null when the import has one file for all languages, but its path then holds
        // no byte 1, so this branch is not taken.
        if (p[i] == 1) {
            std::memcpy(out + at, code, code_len);
            at += code_len;
        } else {
            out[at++] = p[i];
        }
    }
    out[at] = 0;
    *out_len = u32(at);
    return out;
}

void plurals_file(Ctx &x, const TrJsonFile &f) {
    const JsonValue *top = f.top;
    for (u64 ki = 0; ki < top->count; ki++) {
        const JsonMember *km = &top->members[ki];
        SrcPos key_pos = tr_json_pos(x.r, &f, km->key_at);
        // Keys are not nested in a plurals file, because the object below a key holds its
        // languages. A dotted key is written in one piece, as "cart.items".
        if (!is_key(km->key, u32(km->key_len))) {
            bad_key(x, km->key, u32(km->key_len), key_pos);
            continue;
        }
        if (km->value->type != JSON_OBJECT) {
            tr_report(x.r, tr_json_pos(x.r, &f, km->value->at), DIAG_ERROR,
                      "a plurals file is key \xE2\x86\x92 language \xE2\x86\x92 (an object of plural category \xE2\x86\x92 text)");
            continue;
        }
        for (u64 li = 0; li < km->value->count; li++) {
            const JsonMember *lm = &km->value->members[li];
            i32 lang = lang_of_member(x, f, lm);
            // A fault skips just the member it was found in, so one run reports the faults of the
            // whole file.
            if (lang < 0) continue;
            if (lm->value->type != JSON_OBJECT) {
                tr_report(x.r, tr_json_pos(x.r, &f, lm->value->at), DIAG_ERROR,
                          "a language's forms are an object of plural category \xE2\x86\x92 text");
                continue;
            }
            for (u64 fi = 0; fi < lm->value->count; fi++) {
                const JsonMember *fm = &lm->value->members[fi];
                SrcPos value_pos = tr_json_pos(x.r, &f, fm->value->at);
                // Checked here because add_form reads the value as a string without looking at its
                // type.
                if (fm->value->type != JSON_STRING) {
                    tr_report(x.r, value_pos, DIAG_ERROR, "a plural form is a string");
                    continue;
                }
                add_form(x, km->key, u32(km->key_len), key_pos, u32(lang), fm->key, u32(fm->key_len),
                         tr_json_pos(x.r, &f, fm->key_at), fm->value, nullptr, value_pos);
            }
        }
    }
}

void import_files(Ctx &x) {
    for (const AstTrImport *imp = x.m->tr_imports; imp; imp = imp->next) {
        // The parser left a byte 1 where the path had {lang}; one such byte is enough to make the
        // import a set of files, one per language.
        bool per_lang = imp->path && std::memchr(imp->path, 1, imp->path_len);
        if (per_lang && imp->plurals) {
            tr_report(x.r, imp->pos, DIAG_ERROR,
                      "a plurals file is one file, of key \xE2\x86\x92 language \xE2\x86\x92 forms: no {lang} in its path");
            continue;
        }
        // The source language takes part as well, so a per-language import looks for a file with
        // the source texts too.
        u32 rounds = per_lang ? x.c->lang_count : 1;
        for (u32 l = 0; l < rounds; l++) {
            const char *code = per_lang ? x.c->lang_codes[l] : nullptr;
            u32 code_len = per_lang ? x.c->lang_lens[l] : 0;
            u32 len = 0;
            char *path = import_path(x, imp, code, code_len, &len);
            if (!path) {
                x.r->ok = false;
                return;
            }
            TrJsonFile f;
            if (!load_json(x, &f, imp, path, len, code, code_len)) continue;
            if (per_lang) {
                walk_texts(x, f, f.top, nullptr, 0, l);
            } else if (imp->plurals) {
                plurals_file(x, f);
            } else {
                // A single file without plural forms has the languages at its top level and the
                // keys below them.
                for (u64 li = 0; li < f.top->count; li++) {
                    const JsonMember *lm = &f.top->members[li];
                    i32 lang = lang_of_member(x, f, lm);
                    if (lang < 0) continue;
                    if (lm->value->type != JSON_OBJECT) {
                        tr_report(x.r, tr_json_pos(x.r, &f, lm->value->at), DIAG_ERROR,
                                  "this file's top level is language \xE2\x86\x92 (an object of key \xE2\x86\x92 text)");
                        continue;
                    }
                    walk_texts(x, f, lm->value, nullptr, 0, u32(lang));
                }
            }
            // Patterns have been written to the arena by this point, so the catalog does not
            // depend on the parsed tree.
            tr_json_file_free(&f);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The region's entries and the checks

i32 region_lang(Ctx &x, const AstTrKeyText *t) {
    for (u32 i = 0; i < x.c->lang_count; i++)
        if (tr_code_same(x.c->lang_codes[i], x.c->lang_lens[i], t->lang, t->lang_len)) return i32(i);
    char msg[256];
    std::snprintf(msg, sizeof msg, "'%.*s' is not one of the region's languages (its `source` and `languages`)",
                  int(t->lang_len), t->lang);
    tr_report(x.r, t->pos, DIAG_ERROR, msg);
    return -1;
}

void region_entries(Ctx &x) {
    for (const AstTrKeyEntry *e = x.m->tr_kentries; e; e = e->next) {
        // The key is made even if the entry has no usable text, so that check_keys can report its
        // missing source text. Entries come after the files, so when both define a text, the one
        // in the region is reported as the duplicate.
        TrKey *k = key_get(x, e->key, e->key_len, e->plural, e->pos);
        if (!k) continue;
        k->in_region = 1;
        for (const AstTrKeyText *t = e->texts; t; t = t->next) {
            i32 lang = region_lang(x, t);
            if (lang < 0) continue;
            if (e->plural) {
                // add_form looks the key up again by name. It finds the one made above, so the key
                // array does not grow during this loop.
                for (const AstTrPluralForm *f = t->forms; f; f = f->next)
                    add_form(x, e->key, e->key_len, e->pos, u32(lang), f->cat, f->cat_len, f->pos, nullptr, f->text,
                             f->text ? f->text->pos : f->pos);
                continue;
            }
            TrText *slot = &k->texts[lang];
            if (slot->pattern) {
                dup_text(x, k, u32(lang), "texts", *slot, t->text ? t->text->pos : t->pos);
                continue;
            }
            read_region_text(x, slot, t->text);
        }
    }
}

// How a text writes placeholder k: {k} in the region, %k$s or %k$d in a file.
void placeholder_as_written(const TrText &t, u32 k, char *out, u32 cap) {
    // A file text that does not use k has type 0 there and falls back to 's'. That happens because
    // check_against prepares both spellings before it knows which one a message needs.
    if (!t.printf) std::snprintf(out, cap, "{%u}", k);
    else std::snprintf(out, cap, "%%%u$%c", k, t.types[k - 1] && t.types[k - 1] != 'a' ? char(t.types[k - 1]) : 's');
}

void check_against(Ctx &x, const TrKey &k, const TrText &text, u32 lang, const char *cat, const TrText &source) {
    char label[96];
    if (cat) {
        std::snprintf(label, sizeof label, "the '%.*s' %s form of %.*s", int(x.c->lang_lens[lang]), x.c->lang_codes[lang],
                      cat, int(k.name_len), k.name);
    } else {
        std::snprintf(label, sizeof label, "the '%.*s' text of %.*s", int(x.c->lang_lens[lang]), x.c->lang_codes[lang],
                      int(k.name_len < 60 ? k.name_len : 60), k.name);
    }
    const char *src = x.c->lang_codes[0];
    int src_len = int(x.c->lang_lens[0]);
    for (u32 p = 1; p <= 8; p++) {
        // Compares the two masks one placeholder at a time. For the source "{1} of {2}" (mask 3)
        // and the translation "%1$s" (mask 1), the first round agrees and the second reports that
        // {2} is left out. Order and repetition do not matter.
        bool here = text.mask & (1u << (p - 1)), there = source.mask & (1u << (p - 1));
        char mine[16], theirs[16];
        placeholder_as_written(text, p, mine, sizeof mine);
        placeholder_as_written(source, p, theirs, sizeof theirs);
        char msg[768];
        if (here && !there) {
            std::snprintf(msg, sizeof msg, "%s uses %s, which its '%.*s' text does not have", label, mine, src_len, src);
        } else if (!here && there) {
            std::snprintf(msg, sizeof msg, "%s leaves out %s, which its '%.*s' text has", label, theirs, src_len, src);
        } else if (here && text.types[p - 1] != 'a' && source.types[p - 1] != 'a' &&
                   text.types[p - 1] != source.types[p - 1]) {
            std::snprintf(msg, sizeof msg, "%s has %s where its '%.*s' text has %s", label, mine, src_len, src, theirs);
        } else {
            continue;
        }
        tr_report(x.r, text.pos, DIAG_ERROR, msg);
        // One report per text: the first placeholder that differs ends the check.
        return;
    }
}

void no_other(Ctx &x, const TrKey &k, u32 lang, SrcPos pos) {
    char msg[768];
    std::snprintf(msg, sizeof msg, "the '%.*s' forms of %.*s have no `other`", int(x.c->lang_lens[lang]),
                  x.c->lang_codes[lang], int(k.name_len), k.name);
    tr_report(x.r, pos, DIAG_ERROR, msg);
}

void no_source_text(Ctx &x, const TrKey &k) {
    char msg[768];
    std::snprintf(msg, sizeof msg, "key %.*s has no '%.*s' text (the region's source language: every key has one)",
                  int(k.name_len), k.name, int(x.c->lang_lens[0]), x.c->lang_codes[0]);
    tr_report(x.r, k.pos, DIAG_ERROR, msg);
}

void check_keys(Ctx &x) {
    TrCatalog *c = x.c;
    for (u32 i = 0; i < c->key_count; i++) {
        const TrKey &k = c->keys[i];
        // Length of the key's first segment, 4 for "home.title" and the whole length for a key
        // without a dot. Comparing lengths first keeps "homepage" from clashing with an import
        // named "home".
        u32 seg = 0;
        while (seg < k.name_len && k.name[seg] != '.') seg++;
        for (const AstImport *imp = x.m->imports; imp; imp = imp->next) {
            if (!imp->local || imp->local_len != seg || std::memcmp(imp->local, k.name, seg) != 0) continue;
            char msg[768];
            std::snprintf(msg, sizeof msg,
                          "key %.*s begins with '%.*s', an import alias of this module: @t(%.*s...) names that module's keys",
                          int(k.name_len), k.name, int(seg), k.name, int(seg), k.name);
            tr_report(x.r, k.pos, DIAG_ERROR, msg);
            // One clash is reported per key, and the checks of its texts below still run.
            break;
        }
        if (!k.plural) {
            if (!k.texts[0].pattern) {
                no_source_text(x, k);
                continue;
            }
            // A translation that is missing is not an error here; those that exist are compared
            // with the source text.
            for (u32 l = 1; l < c->lang_count; l++)
                if (k.texts[l].pattern) check_against(x, k, k.texts[l], l, nullptr, k.texts[0]);
            continue;
        }
        // The source language's `other` form: language 0, category 5. The other forms of the key
        // are measured against it.
        const TrText &source = k.texts[5];
        if (!source.pattern) {
            // Tells a source language that has some forms but no `other` from one that has no
            // forms at all. Either way there is nothing to compare with, so the translations of
            // this key are not checked.
            bool any = false;
            for (u32 f = 0; f < 5; f++) any = any || k.texts[f].pattern;
            if (any) no_other(x, k, 0, k.pos);
            else no_source_text(x, k);
            continue;
        }
        // Starts at the source language, whose remaining forms must carry the same placeholders as
        // its `other`. A `one` form "1 file" beside an `other` form "{1} files" is therefore an
        // error.
        for (u32 l = 0; l < c->lang_count; l++) {
            const TrText *forms = &k.texts[l * 6];
            // Any form of the language, used to place the message about a missing `other`. Without
            // one the language has not translated the key, and nothing is reported.
            const TrText *first = nullptr;
            for (u32 f = 0; f < 6 && !first; f++)
                if (forms[f].pattern) first = &forms[f];
            if (first && !forms[5].pattern) no_other(x, k, l, first->pos);
            for (u32 f = 0; f < 6; f++) {
                // The source's own `other` is the text compared against, so it is skipped.
                if (!forms[f].pattern || (l == 0 && f == 5)) continue;
                check_against(x, k, forms[f], l, kTrCategoryNames[f], source);
            }
        }
    }
}

}  // namespace

bool tr_build_catalog(TrReport *r, AstModule *m) {
    Arena *arena = r->arena;
    if (!m->tr_source) {
        const AstTrKeyEntry *first = m->tr_kentries;
        const AstTrImport *imp = m->tr_imports;
        // Decides the wording alone: entries come first when there are no imports or the first
        // entry's line is above the first import's.
        bool entries_first = first && (!imp || first->pos.line < imp->pos.line);
        SrcPos at = m->tr_languages ? m->tr_languages->pos : imp ? imp->pos : first ? first->pos : SrcPos{};
        tr_report(r, at, DIAG_ERROR,
                  entries_first ? "a keyed entry needs the region's source language: `source <code>;` before the entries"
                                : "keyed translations need the region's source language: `source <code>;`");
        return false;
    }
    TrCatalog *c = vesk_arena_new<TrCatalog>(arena);
    if (!c) {
        r->ok = false;
        return false;
    }
    const char *file = vesk_arena_pos_path(arena, m->tr_source->pos);
    c->file = file ? file : "";
    c->file_hash = tr_fnv(kTrFnvBasis, c->file, std::strlen(c->file));
    // Counts the source and each listed language, repeats included, so it is an upper limit for
    // the arrays; lang_count is the number really kept.
    u32 declared = 1;
    for (const AstTrLang *l = m->tr_languages; l; l = l->next) declared++;
    c->lang_codes = vesk_arena_new_array<const char *>(arena, declared);
    c->lang_lens = vesk_arena_new_array<u32>(arena, declared);
    c->sorted = vesk_arena_new_array<u32>(arena, declared);
    if (!c->lang_codes || !c->lang_lens || !c->sorted) {
        r->ok = false;
        return false;
    }
    // Index 0 is the source language throughout the catalog; the checks and the layout of the
    // texts depend on it.
    c->lang_codes[0] = m->tr_source->code;
    c->lang_lens[0] = m->tr_source->code_len;
    c->lang_count = 1;
    for (const AstTrLang *l = m->tr_languages; l; l = l->next) {
        bool twice = false;
        for (u32 i = 0; i < c->lang_count && !twice; i++) twice = tr_code_same(c->lang_codes[i], c->lang_lens[i], l->code, l->code_len);
        // The repeat is reported and left out, which includes naming the source language again.
        // `source de` with languages de and fr gives room for 3 and a lang_count of 2.
        if (twice) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "'%.*s' is named twice (codes compare ignoring case)", int(l->code_len), l->code);
            tr_report(r, l->pos, DIAG_ERROR, msg);
            continue;
        }
        c->lang_codes[c->lang_count] = l->code;
        c->lang_lens[c->lang_count] = l->code_len;
        c->lang_count++;
    }
    // One bit per plural category. `other` is set from the start, because plural forms must
    // include it in any language; each language then adds the categories its own rules use.
    c->cat_mask = 1u << 5;
    // Insertion sort of indexes, leaving the codes themselves in declared order. For fr, de, en
    // the result is 1, 2, 0.
    for (u32 i = 0; i < c->lang_count; i++) {
        u32 at = i;
        while (at > 0 && tr_code_cmp(c->lang_codes[c->sorted[at - 1]], c->lang_lens[c->sorted[at - 1]], c->lang_codes[i],
                                     c->lang_lens[i]) > 0) {
            c->sorted[at] = c->sorted[at - 1];
            at--;
        }
        c->sorted[at] = i;
        c->cat_mask |= tr_rule_categories(tr_rules_of(c->lang_codes[i], c->lang_lens[i]));
        SrcPos pos = i == 0 ? m->tr_source->pos : SrcPos{};
        if (!tr_lang_list_add(r, m, c->lang_codes[i], c->lang_lens[i], pos, false)) return false;
    }
    // Attached before any file is read, so the module keeps the catalog, with whatever could be
    // read, when a later step fails.
    m->tr_catalog = c;
    Ctx x{r, m, c, c->file, 0};
    // Ends up just past the last separator: 4 for "app/strings". Without a separator it stays 0,
    // and relative import paths are used as written.
    for (u32 i = 0; c->file[i]; i++)
        if (c->file[i] == '/' || c->file[i] == '\\') x.dir_len = i + 1;
    import_files(x);
    region_entries(x);
    // Must come last, since it needs the texts from both files and entries. It runs after errors
    // as well, so one compile reports as much as possible.
    check_keys(x);
    return r->ok;
}
