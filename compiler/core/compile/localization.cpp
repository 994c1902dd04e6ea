// Localization of a module and of a program. A module's #localization entries are checked
// against its @t strings and become the constant tables the locale module reads at run time;
// its keyed declarations become a catalog. Across the program, each keyed @t is resolved
// against the catalog of the module its key belongs to and turned into a call of the locale
// module with the tables it needs.
#include "compile/localization.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compile/tr_build.h"
#include "compile/tr_rules.h"
#include "front/ast_make.h"
#include "front/tr_catalog.h"

namespace {

// table_text writes a placeholder's number as a single digit, so this may not grow past 10. It is
// also the number of argument slots that rewrite fills in a formatting call, and one error message
// spells it out as 8.
constexpr u32 kMaxPlaceholders = 8;

// ---------------------------------------------------------------------------------------------
// Entries and translatable strings

bool same_text(const AstTrText &a, const AstTrText &b) {
    if (a.count != b.count) return false;
    // A text with count placeholders has count + 1 segments, hence the inclusive bound: "Hi
    // {name}!" has one placeholder and the segments "Hi " and "!". Null seg_lens stands for
    // segments that are all empty.
    for (u32 i = 0; i <= a.count; i++) {
        u32 al = a.seg_lens ? a.seg_lens[i] : 0, bl = b.seg_lens ? b.seg_lens[i] : 0;
        if (al != bl || (al && std::memcmp(a.segs[i], b.segs[i], al) != 0)) return false;
    }
    for (u32 i = 0; i < a.count; i++)
        if (a.name_lens[i] != b.name_lens[i] || std::memcmp(a.names[i], b.names[i], a.name_lens[i]) != 0) return false;
    return true;
}

// Takes the hash from the table name itself, so two texts have equal hashes exactly when those 16
// digits of their table names are equal. That is what makes the collision check in
// localize_strings meaningful.
u64 text_hash(const AstTrText &t) {
    AstTrUse use{};
    use.text = t;
    char name[kTrTableNameSize];
    vesk_tr_table_name(&use, name);
    u64 h = 0;
    // Bytes 5 to 20 of the name are lower-case hex digits, read from the highest down.
    for (u32 i = 5; i < 21; i++) h = h * 16 + u64(name[i] <= '9' ? name[i] - '0' : name[i] - 'a' + 10);
    return h;
}

// The text as messages quote it: braces doubled, placeholders in braces, NUL as "\0", at most
// 159 bytes.
void key_text(const AstTrText &t, char *out) {
    // out needs 160 bytes, counting the final NUL. A NUL in the text must be escaped because the
    // result is printed with %s, which would stop at it.
    u32 n = 0;
    auto put = [&](char c) {
        if (c == 0) {
            if (n < 159) out[n++] = '\\';
            if (n < 159) out[n++] = '0';
        } else if (n < 159) {
            out[n++] = c;
        }
    };
    for (u32 i = 0; i <= t.count; i++) {
        for (u32 j = 0; t.seg_lens && j < t.seg_lens[i]; j++) {
            char c = t.segs[i][j];
            put(c);
            if (c == '{' || c == '}') put(c);
        }
        if (i == t.count) break;
        put('{');
        for (u32 j = 0; j < t.name_lens[i]; j++) put(t.names[i][j]);
        put('}');
    }
    out[n] = 0;
}

// The distinct placeholders of a text in order of first appearance; their count, or
// kMaxPlaceholders + 1 when there are more.
u32 distinct_names(const AstTrText &t, const char **names, u32 *lens) {
    u32 n = 0;
    for (u32 i = 0; i < t.count; i++) {
        u32 k = 0;
        while (k < n && !(lens[k] == t.name_lens[i] && std::memcmp(names[k], t.names[i], lens[k]) == 0)) k++;
        if (k < n) continue;
        // The arrays are full and hold the first eight names, so a caller can report the excess
        // and go on with those. A repeated name never gets here: "{a} {b} {a}" counts as 2.
        if (n == kMaxPlaceholders) return kMaxPlaceholders + 1;
        names[n] = t.names[i];
        lens[n] = t.name_lens[i];
        n++;
    }
    return n;
}

i32 name_index(const char *const *names, const u32 *lens, u32 n, const char *name, u32 len) {
    for (u32 k = 0; k < n; k++)
        if (lens[k] == len && std::memcmp(names[k], name, len) == 0) return i32(k);
    return -1;
}

// The text a table stores for t, numbering its placeholders by the entry's distinct ones.
AstExpr *table_text(Arena *arena, const AstTrText &t, const char *const *names, const u32 *lens, u32 distinct,
                    SrcPos pos) {
    // The worst case: every byte doubled, three bytes for a placeholder after each segment, and
    // the NUL. "Hi {name}!" reserves 1 + (6 + 3) + (2 + 3) = 15 bytes and uses 7 for "Hi {0}!"
    // plus the NUL.
    u64 room = 1;
    for (u32 i = 0; i <= t.count; i++) room += (t.seg_lens ? u64(t.seg_lens[i]) * 2 : 0) + 3;
    char *buf = static_cast<char *>(vesk_arena_alloc(arena, room, 1));
    if (!buf) return nullptr;
    u32 n = 0;
    for (u32 i = 0; i <= t.count; i++) {
        for (u32 j = 0; t.seg_lens && j < t.seg_lens[i]; j++) {
            char c = t.segs[i][j];
            buf[n++] = c;
            // A brace is doubled only when the entry has placeholders, so that a literal one
            // differs from a number's. A text without any is stored as it is.
            if (c == '{' && distinct) buf[n++] = '{';
        }
        if (i == t.count) break;
        // The number comes from the order in the source text, not in the translation: for the
        // source "{a} of {b}", the translation "{b}: {a}" is stored as "{1}: {0}". Names the
        // source lacks were reported before any table is built, so the fallback to 0 merely keeps
        // the digit valid.
        i32 k = name_index(names, lens, distinct, t.names[i], t.name_lens[i]);
        buf[n++] = '{';
        buf[n++] = char('0' + (k < 0 ? 0 : k));
        buf[n++] = '}';
    }
    AstExpr *e = ast_expr_new(arena, EXPR_STRING, pos);
    if (!e) return nullptr;
    e->string_lit.text = buf;
    e->string_lit.text_len = n;
    buf[n] = 0;
    return e;
}

bool is_used(const AstTrEntry *e, const AstTrEntry *const *used, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (used[i] == e) return true;
    return false;
}

// Step by step: the t0 rule, the entries, the language list, the uses, then the tables.
bool localize_strings(TrReport *r, AstModule *m) {
    Arena *arena = r->arena;
    char shown[160], other[160];
    char msg[512];
    u32 entry_count = 0;
    // Counted first to size both arrays. hashes runs parallel to the entry list, and used takes an
    // entry at most once, so entry_count slots are enough for it.
    for (const AstTrEntry *e = m->tr_entries; e; e = e->next) entry_count++;
    u64 *hashes = entry_count ? vesk_arena_new_array<u64>(arena, entry_count) : nullptr;
    const AstTrEntry **used = entry_count ? vesk_arena_new_array<const AstTrEntry *>(arena, entry_count) : nullptr;
    if (entry_count && (!hashes || !used)) {
        r->ok = false;
        return false;
    }
    u32 used_count = 0;
    u32 at = 0;
    for (const AstTrEntry *e = m->tr_entries; e; e = e->next, at++) {
        hashes[at] = text_hash(e->source);
        key_text(e->source, shown);
        u32 prev = 0;
        for (const AstTrEntry *p = m->tr_entries; p != e; p = p->next, prev++) {
            // Equal hashes are an error even when the texts differ, because both entries would
            // claim the same table name. Comparing hashes first spares the text comparison for
            // nearly all pairs.
            if (hashes[prev] != hashes[at]) continue;
            if (same_text(p->source, e->source))
                std::snprintf(msg, sizeof msg, "duplicate #localization entry \"%s\" (the first is at line %u)", shown,
                              p->source.pos.line);
            else
                std::snprintf(msg, sizeof msg,
                              "#localization entries \"%s\" and the one at line %u have the same table hash: reword one",
                              shown, p->source.pos.line);
            tr_report(r, e->source.pos, DIAG_ERROR, msg);
        }
        const char *names[kMaxPlaceholders];
        u32 lens[kMaxPlaceholders];
        u32 distinct = distinct_names(e->source, names, lens);
        if (distinct > kMaxPlaceholders) {
            tr_report(r, e->source.pos, DIAG_ERROR, "a translatable string has at most 8 different placeholders");
            // Keeps the loops below within the names that were stored, so the translations are
            // still checked after this error.
            distinct = kMaxPlaceholders;
        }
        for (const AstTranslation *t = e->translations; t; t = t->next) {
            for (const AstTranslation *q = e->translations; q != t; q = q->next) {
                // Codes are compared without case, so "de" and "DE" are two translations for one
                // language. The break reports a translation once, however many earlier ones it
                // repeats.
                if (!tr_code_same(q->lang, q->lang_len, t->lang, t->lang_len)) continue;
                std::snprintf(msg, sizeof msg, "two '%.*s' translations of \"%s\"", int(t->lang_len), t->lang, shown);
                tr_report(r, t->text.pos, DIAG_ERROR, msg);
                break;
            }
            // The names of this translation already looked at, so that an unknown placeholder used
            // twice gives one error.
            const char *tnames[kMaxPlaceholders];
            u32 tlens[kMaxPlaceholders];
            u32 tn = 0;
            for (u32 i = 0; i < t->text.count; i++) {
                const char *nm = t->text.names[i];
                u32 nl = t->text.name_lens[i];
                if (name_index(tnames, tlens, tn, nm, nl) >= 0) continue;
                if (tn < kMaxPlaceholders) {
                    tnames[tn] = nm;
                    tlens[tn] = nl;
                    tn++;
                }
                bool in_source = false;
                // Searches all of the source's placeholders and not the capped list, so a ninth
                // name in the source is not called unknown here.
                for (u32 j = 0; j < e->source.count && !in_source; j++)
                    in_source = e->source.name_lens[j] == nl && std::memcmp(e->source.names[j], nm, nl) == 0;
                if (in_source) continue;
                std::snprintf(msg, sizeof msg, "the '%.*s' translation uses {%.*s}, which \"%s\" does not have",
                              int(t->lang_len), t->lang, int(nl), nm, shown);
                tr_report(r, t->text.pos, DIAG_ERROR, msg);
            }
            // The opposite direction: a placeholder of the source that the translation drops. The
            // break leaves it at the first one per translation.
            for (u32 j = 0; j < distinct; j++) {
                bool there = false;
                for (u32 i = 0; i < t->text.count && !there; i++)
                    there = t->text.name_lens[i] == lens[j] && std::memcmp(t->text.names[i], names[j], lens[j]) == 0;
                if (there) continue;
                std::snprintf(msg, sizeof msg, "the '%.*s' translation of \"%s\" leaves out {%.*s}", int(t->lang_len),
                              t->lang, shown, int(lens[j]), names[j]);
                tr_report(r, t->text.pos, DIAG_ERROR, msg);
                break;
            }
        }
    }
    // Puts the language of every translation into the module's sorted list without repeats. All
    // tables take their slots from this list, so it must be complete before the first one is
    // built.
    for (const AstTrEntry *e = m->tr_entries; e; e = e->next)
        for (const AstTranslation *t = e->translations; t; t = t->next)
            if (!tr_lang_list_add(r, m, t->lang, t->lang_len, t->text.pos, true)) return false;
    const AstTrUse *first_use = nullptr;
    for (const AstTrUse *u = m->tr_uses; u; u = u->next) {
        // Keyed uses need the catalogs of other modules and wait for vesk_localize_keys.
        if (u->key) continue;
        if (!first_use) first_use = u;
        u64 h = text_hash(u->text);
        const AstTrEntry *match = nullptr;
        at = 0;
        // at must advance with e, since it picks the entry's hash. The hash filters and the text
        // decides.
        for (const AstTrEntry *e = m->tr_entries; e && !match; e = e->next, at++)
            if (hashes[at] == h && same_text(e->source, u->text)) match = e;
        if (!match) {
            key_text(u->text, other);
            std::snprintf(msg, sizeof msg, "no #localization entry for @t(\"%s\")", other);
            tr_report(r, u->text.pos, DIAG_ERROR, msg);
        } else if (!is_used(match, used, used_count)) {
            used[used_count++] = match;
        }
    }
    for (const AstTrEntry *e = m->tr_entries; e; e = e->next) {
        if (is_used(e, used, used_count)) continue;
        key_text(e->source, shown);
        std::snprintf(msg, sizeof msg, "#localization entry \"%s\" is not used by any @t", shown);
        tr_report(r, e->source.pos, DIAG_WARNING, msg);
    }
    // Tables are built only for a module without errors that has at least one @t with a literal
    // text. An unused entry is a mere warning and gets no table.
    if (!r->ok || !first_use) return r->ok;

    SrcPos pos = first_use->text.pos;
    u32 langs = 0;
    for (const AstTrLang *l = m->tr_langs; l; l = l->next) langs++;
    AstExpr **codes = vesk_arena_new_array<AstExpr *>(arena, langs ? langs : 1);
    if (!codes) return r->ok = false;
    u32 k = 0;
    for (const AstTrLang *l = m->tr_langs; l; l = l->next)
        if (!(codes[k++] = tr_string_expr(arena, l->code, l->code_len, pos))) return r->ok = false;
    // Slot i of this table names the language of slot i in every text table. The 10 is the length
    // of the name.
    if (!tr_add_table(arena, m, "__tr_langs", 10, codes, langs, pos)) return r->ok = false;
    for (const AstTrEntry *e = m->tr_entries; e; e = e->next) {
        if (!is_used(e, used, used_count)) continue;
        const char *names[kMaxPlaceholders];
        u32 lens[kMaxPlaceholders];
        u32 distinct = distinct_names(e->source, names, lens);
        // One slot per language and one more for the source text. With the languages de and pt_BR,
        // a table holds the de text, the pt_BR text and then the source.
        AstExpr **texts = vesk_arena_new_array<AstExpr *>(arena, langs + 1);
        if (!texts) return r->ok = false;
        k = 0;
        for (const AstTrLang *l = m->tr_langs; l; l = l->next) {
            const AstTranslation *pick = nullptr;
            for (const AstTranslation *t = e->translations; t && !pick; t = t->next)
                if (tr_code_same(t->lang, t->lang_len, l->code, l->code_len)) pick = t;
            // Without an exact match, the part before '_' is tried: for "pt_BR" cut is 2, and a
            // "pt" translation is taken. A code without '_' has cut equal to its length, which
            // keeps the second loop from running, and the source text fills the slot.
            u32 cut = 0;
            while (cut < l->code_len && l->code[cut] != '_') cut++;
            for (const AstTranslation *t = e->translations; t && !pick && cut < l->code_len; t = t->next)
                if (tr_code_same(t->lang, t->lang_len, l->code, cut)) pick = t;
            const AstTrText &text = pick ? pick->text : e->source;
            if (!(texts[k++] = table_text(arena, text, names, lens, distinct, pos))) return r->ok = false;
        }
        if (!(texts[k] = table_text(arena, e->source, names, lens, distinct, pos))) return r->ok = false;
        // The name depends on the source text alone, so a use with the same text arrives at the
        // same table name without knowing the entry.
        AstTrUse use{};
        use.text = e->source;
        char *name = static_cast<char *>(vesk_arena_alloc(arena, kTrTableNameSize, 1));
        if (!name) return r->ok = false;
        vesk_tr_table_name(&use, name);
        if (!tr_add_table(arena, m, name, u32(std::strlen(name)), texts, langs + 1, pos)) return r->ok = false;
    }
    return r->ok;
}

bool has_keyed(const AstModule *m) { return m->tr_source || m->tr_languages || m->tr_imports || m->tr_kentries; }

// ---------------------------------------------------------------------------------------------
// Keyed calls

struct KeyCtx {
    TrReport *r;
    AstModule *m;    // the module of the call
    // The @t being resolved; errors and generated nodes take their position from its text.
    const AstTrUse *use;
};

// The attribute has the compiler check the arguments against the format, which is the second
// parameter. Longer messages are cut at 699 bytes.
void key_error(KeyCtx &x, const char *format, ...) __attribute__((format(printf, 2, 3)));
void key_error(KeyCtx &x, const char *format, ...) {
    char msg[700];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    tr_report(x.r, x.use->text.pos, DIAG_ERROR, msg);
}

// The language whose text position p of a key's tables holds.
u32 slot_lang(const TrCatalog *c, const TrKey *k, u32 p) {
    // p counts in sorted order while the result is the catalog's own language index. The slot
    // after the last language belongs to language 0, which also holds the key's source text.
    if (p >= c->lang_count) return 0;
    // A plural key has six texts per language, and the one at offset 5 stands for the whole set:
    // language 2 is tested at index 17. Other keys have one text per language.
    auto has = [&](u32 lang) { return k->plural ? k->texts[lang * 6 + 5].pattern : k->texts[lang].pattern; };
    u32 lang = c->sorted[p];
    if (has(lang)) return lang;
    const char *code = c->lang_codes[lang];
    u32 len = c->lang_lens[lang];
    u32 cut = 0;
    while (cut < len && code[cut] != '_') cut++;
    // A regional code falls back to its base: "pt_BR" takes the text of "pt", and when "pt" has
    // none either, that of language 0. The search ends at the base language whether or not it has
    // a text.
    if (cut < len)
        for (u32 i = 0; i < c->lang_count; i++)
            if (tr_code_same(c->lang_codes[i], c->lang_lens[i], code, cut)) return has(i) ? i : 0;
    return 0;
}

// out must have 32 bytes; the longest prefix used here, with 16 digits and the NUL, takes 23.
void hex_name(char *out, const char *prefix, u64 h) { std::snprintf(out, 32, "%s%016llx", prefix, (unsigned long long)h); }

// The table named name holds texts of its own making: a name two different texts would share
// is reported, never shared.
struct TableMark {
    const char *name;
    const TrCatalog *catalog;
    const TrKey *key;
    TableMark *next;
};

AstExpr *ident(Arena *arena, const char *name, SrcPos pos) {
    AstExpr *e = ast_expr_new(arena, EXPR_IDENT, pos);
    // The name is copied because rewrite passes names from its stack buffers, while the node lives
    // on in the arena.
    char *copy = ast_text_copy(arena, name, u32(std::strlen(name)));
    if (!e || !copy) return nullptr;
    e->ident.name = copy;
    e->ident.name_len = u32(std::strlen(name));
    return e;
}

// A pattern as its table stores it: with "{{" made "{" again when the key's source text has no
// placeholder (__tr_text shows its text unchanged).
AstExpr *pattern_expr(Arena *arena, const TrText &t, bool plain, SrcPos pos) {
    if (!plain) return tr_string_expr(arena, t.pattern, t.pattern_len, pos);
    char *buf = static_cast<char *>(vesk_arena_alloc(arena, u64(t.pattern_len) + 1, 1));
    if (!buf) return nullptr;
    u32 n = 0;
    for (u32 i = 0; i < t.pattern_len; i++) {
        buf[n++] = t.pattern[i];
        // Skipping the second brace of a pair turns "a{{b" into "a{b". The result never grows, so
        // pattern_len + 1 bytes are enough.
        if (t.pattern[i] == '{' && i + 1 < t.pattern_len && t.pattern[i + 1] == '{') i++;
    }
    return tr_string_expr(arena, buf, n, pos);
}

bool make_table(KeyCtx &x, const char *name, AstExpr **elems, u32 count) {
    return tr_add_table(x.r->arena, x.m, name, u32(std::strlen(name)), elems, count, x.use->text.pos);
}

// The tables of the key in the calling module and the call; false when the arena refused.
bool rewrite(KeyCtx &x, const TrCatalog *c, const TrKey *k, u64 key_hash, u32 expect, TableMark **marks) {
    Arena *arena = x.r->arena;
    SrcPos pos = x.use->text.pos;
    u32 n = c->lang_count;
    char lang_name[32], text_name[32], cat_name[32], rule_name[32], form_name[32];
    // Two kinds of names: the language and category tables are named by the catalog's hash and
    // shared by all its keys, the others by the hash of one key.
    hex_name(lang_name, "__tk_l", c->file_hash);
    hex_name(text_name, "__tk_", key_hash);
    hex_name(cat_name, "__tk_c", c->file_hash);
    hex_name(rule_name, "__tk_r", key_hash);
    hex_name(form_name, "__tk_f", key_hash);
    // Two keys whose table hashes are equal would read each other's texts from one table.
    const char *own = k->plural ? rule_name : text_name;
    for (TableMark *t = *marks; t; t = t->next) {
        // The same key used again is no clash and shares its tables. The return of true below is
        // deliberate, since the error has been reported and false is kept for a refusing arena.
        if (std::strcmp(t->name, own) != 0 || (t->catalog == c && t->key == k)) continue;
        key_error(x, "keys %.*s and %.*s have the same table hash: rename one", int(t->key->name_len), t->key->name,
                  int(k->name_len), k->name);
        return true;
    }
    // Each table is made once in the calling module; later calls find it by its name.
    if (!tr_has_table(x.m, lang_name, u32(std::strlen(lang_name)))) {
        AstExpr **codes = vesk_arena_new_array<AstExpr *>(arena, n);
        if (!codes) return false;
        for (u32 p = 0; p < n; p++)
            if (!(codes[p] = tr_string_expr(arena, c->lang_codes[c->sorted[p]], c->lang_lens[c->sorted[p]], pos))) return false;
        if (!make_table(x, lang_name, codes, n)) return false;
    }
    if (k->plural) {
        // Only the categories the catalog uses get a row. A cat_mask with bits 1 and 5 set gives
        // cats = {1, 5} and cat_count = 2.
        u32 cats[kTrCategoryCount];
        u32 cat_count = 0;
        for (u32 cat = 0; cat < kTrCategoryCount; cat++)
            if (c->cat_mask & (1u << cat)) cats[cat_count++] = cat;
        if (!tr_has_table(x.m, cat_name, u32(std::strlen(cat_name)))) {
            AstExpr **names = vesk_arena_new_array<AstExpr *>(arena, cat_count);
            if (!names) return false;
            for (u32 i = 0; i < cat_count; i++) {
                const char *nm = kTrCategoryNames[cats[i]];
                if (!(names[i] = tr_string_expr(arena, nm, u32(std::strlen(nm)), pos))) return false;
            }
            if (!make_table(x, cat_name, names, cat_count)) return false;
        }
        if (!tr_has_table(x.m, rule_name, u32(std::strlen(rule_name)))) {
            AstExpr **rules = vesk_arena_new_array<AstExpr *>(arena, n + 1);
            AstExpr **forms = vesk_arena_new_array<AstExpr *>(arena, u64(cat_count) * (n + 1));
            if (!rules || !forms) return false;
            for (u32 p = 0; p <= n; p++) {
                u32 lang = slot_lang(c, k, p);
                // The rule belongs to the language whose text fills the slot, not to the one asked
                // for, so a text reached by fallback is inflected by its own rules.
                const char *rule = tr_rules_of(c->lang_codes[lang], c->lang_lens[lang]);
                if (!(rules[p] = tr_string_expr(arena, rule, u32(std::strlen(rule)), pos))) return false;
                for (u32 i = 0; i < cat_count; i++) {
                    const TrText *t = &k->texts[lang * 6 + cats[i]];
                    // A category this language has no text for takes the form at offset 5.
                    if (!t->pattern) t = &k->texts[lang * 6 + 5];
                    // The forms lie row by row, a category each, with n + 1 slots to a row: for n
                    // = 2, category row 1 and slot 2 is element 1 * 3 + 2 = 5. The rules table
                    // uses the same slots.
                    if (!(forms[i * (n + 1) + p] = pattern_expr(arena, *t, false, pos))) return false;
                }
            }
            if (!make_table(x, rule_name, rules, n + 1) || !make_table(x, form_name, forms, cat_count * (n + 1)))
                return false;
        }
    } else if (!tr_has_table(x.m, text_name, u32(std::strlen(text_name)))) {
        AstExpr **texts = vesk_arena_new_array<AstExpr *>(arena, n + 1);
        if (!texts) return false;
        for (u32 p = 0; p <= n; p++)
            if (!(texts[p] = pattern_expr(arena, k->texts[slot_lang(c, k, p)], expect == 0, pos))) return false;
        if (!make_table(x, text_name, texts, n + 1)) return false;
    }
    // Recorded after the table exists, so that a later key with the same table name is caught
    // above. The name is copied because own points into a stack buffer.
    TableMark *mark = vesk_arena_new<TableMark>(arena);
    char *mark_name = ast_text_copy(arena, own, u32(std::strlen(own)));
    if (!mark || !mark_name) return false;
    *mark = TableMark{mark_name, c, k, *marks};
    *marks = mark;

    const char *fn = k->plural ? "__tr_plural" : expect ? "__tr_format" : "__tr_text";
    u32 tables = k->plural ? 4 : 2;
    // A plural call has 4 tables and 8 values, a formatted one 2 tables and 8 values, and a plain
    // text its 2 tables alone.
    u32 argc = tables + (k->plural || expect ? kMaxPlaceholders : 0);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(arena, argc);
    AstExpr *callee = ast_expr_new(arena, EXPR_FIELD, pos);
    AstExpr *locale = ast_expr_new(arena, EXPR_IDENT, pos);
    if (!args || !callee || !locale) return false;
    // These names are string literals and outlive the tree, so they need no copy, unlike the table
    // names.
    locale->ident.name = "vesk-locale";
    locale->ident.name_len = 11;
    callee->field.object = locale;
    callee->field.name = fn;
    callee->field.name_len = u32(std::strlen(fn));
    // The first two have the same place in all calls; the last two are passed by plural calls
    // only, through the value of tables.
    const char *table_names[4] = {lang_name, k->plural ? rule_name : text_name, cat_name, form_name};
    for (u32 i = 0; i < tables; i++)
        if (!(args[i] = ident(arena, table_names[i], pos))) return false;
    const TrText &source = k->plural ? k->texts[5] : k->texts[0];
    for (u32 i = 0; tables + i < argc; i++) {
        // The number of values in the call is fixed, so slots beyond the given arguments hold
        // empty strings.
        if (i >= x.use->arg_count) {
            if (!(args[tables + i] = tr_string_expr(arena, "", 0, pos))) return false;
            continue;
        }
        AstExpr *arg = x.use->args[i];
        // Each argument is wrapped as an interpolated string with empty text on both sides, so it
        // reaches the call already turned into text.
        AstExpr *wrap = ast_expr_new(arena, EXPR_INTERP, arg->pos);
        AstExpr **parts = vesk_arena_new_array<AstExpr *>(arena, 3);
        if (!wrap || !parts || !(parts[0] = tr_string_expr(arena, "", 0, arg->pos)) ||
            !(parts[2] = tr_string_expr(arena, "", 0, arg->pos)))
            return false;
        parts[1] = arg;
        wrap->interp.parts = parts;
        wrap->interp.part_count = 3;
        char note[200];
        note[0] = 0;
        // Cutting the key at 100 bytes makes sure the end of the note fits into its 200 bytes.
        int key_len = int(k->name_len < 100 ? k->name_len : 100);
        if (k->plural && i == 0)
            std::snprintf(note, sizeof note, "the first argument of @t(%.*s) is the count, an integer", key_len, k->name);
        else if (source.types[i] == 'd')
            std::snprintf(note, sizeof note, "argument %u of @t(%.*s) is an integer (%%%u$d)", i + 1, key_len, k->name, i + 1);
        // Only an argument that must be an integer carries a note: the count of a plural, or one
        // the source text marks 'd'. For i = 1 the note names it as "%2$d".
        if (note[0] && !(wrap->interp.int_note = ast_text_copy(arena, note, u32(std::strlen(note))))) return false;
        args[tables + i] = wrap;
    }
    // The node of the @t is turned into the call in place, so whatever holds a pointer to it sees
    // the call. All allocations come before this, so a refusal leaves the node as it was.
    AstExpr *node = x.use->call;
    ast_expr_become(node, EXPR_CALL);
    node->call.callee = callee;
    node->call.args = args;
    node->call.arg_count = argc;
    return true;
}

// One keyed @t; false when the arena refused.
bool resolve(KeyCtx &x, TableMark **marks) {
    const AstTrUse *u = x.use;
    const char *key = u->key;
    u32 len = u->key_len;
    u32 seg = 0;
    while (seg < len && key[seg] != '.') seg++;
    const AstModule *target = x.m;
    const AstImport *via = nullptr;
    // The part before the first dot is a module if an import has that local name: with an import
    // "menu", the key "menu.title" is "title" in that module. Without one, the whole "menu.title"
    // is looked up in this module. An import therefore wins over an own key that starts the same
    // way.
    for (const AstImport *imp = x.m->imports; imp && !via; imp = imp->next)
        if (imp->local && imp->local_len == seg && std::memcmp(imp->local, key, seg) == 0) via = imp;
    const char *name = key;
    u32 name_len = len;
    if (via) {
        if (seg == len) {
            key_error(x, "@t(%.*s) names the module '%.*s': a key of its follows, @t(%.*s.key)", int(len), key, int(seg),
                      key, int(seg), key);
            return true;
        }
        if (!via->module) {
            key_error(x, "@t(%.*s): the module '%.*s' is not resolved", int(len), key, int(seg), key);
            return true;
        }
        target = via->module;
        name = key + seg + 1;
        name_len = len - seg - 1;
    }
    const TrCatalog *c = target->tr_catalog;
    if (!c) {
        if (via)
            key_error(x, "no key %.*s: the module '%.*s' declares no keys (its #localization region has no `source`)",
                      int(len), key, int(seg), key);
        else
            key_error(x,
                      "no key %.*s: this module's #localization region declares no keys (@t takes a string literal, or a "
                      "key of a region with `source <code>;`)",
                      int(len), key);
        return true;
    }
    u64 hash = tr_fnv(kTrFnvBasis, name, name_len);
    TrKey *k = nullptr;
    // Open addressing with linear steps: slots hold a key's index plus 1, and 0 ends the search.
    // The mask needs a power of two for slot_count: with 8 slots, a hash ending in 7 starts at
    // slot 7 and goes on at slot 0. A catalog without slots skips the loop.
    for (u32 at = c->slot_count ? u32(hash) & (c->slot_count - 1) : 0; c->slot_count && c->slots[at];
         at = (at + 1) & (c->slot_count - 1)) {
        TrKey &cand = c->keys[c->slots[at] - 1];
        if (cand.hash == hash && cand.name_len == name_len && std::memcmp(cand.name, name, name_len) == 0) {
            k = &cand;
            break;
        }
    }
    if (!k) {
        if (via) key_error(x, "no key %.*s in the module '%.*s'", int(len), key, int(seg), key);
        else key_error(x, "no key %.*s in this module's #localization region", int(len), key);
        return true;
    }
    // Set before the arguments are counted, so that a wrong call does not also bring the warning
    // of an unused key. The mark is on the declaring module's catalog, so a use from another
    // module counts.
    k->used = 1;
    // The catalog's hash goes in first, so keys of the same name in two catalogs get tables of
    // different names.
    u64 key_hash = tr_fnv(tr_fnv(c->file_hash, "\n", 1), k->name, k->name_len);
    const TrText &source = k->plural ? k->texts[5] : k->texts[0];
    // The highest placeholder decides, not how many there are: a mask with bits 0 and 2 set
    // expects 3 arguments.
    u32 expect = 0;
    for (u32 p = 0; p < kMaxPlaceholders; p++)
        if (source.mask & (1u << p)) expect = p + 1;
    // A plural needs its count to choose a form, even if the source text does not show it.
    if (k->plural && expect < 1) expect = 1;
    if (u->arg_count != expect) {
        const char *s = expect == 1 ? "" : "s";
        if (k->plural)
            key_error(x, "@t(%.*s) takes %u argument%s (the first is the count), given %u", int(len), key, expect, s,
                      u->arg_count);
        else if (expect)
            key_error(x, "@t(%.*s) takes %u argument%s (its text's placeholders), given %u", int(len), key, expect, s,
                      u->arg_count);
        else
            key_error(x, "@t(%.*s) takes no arguments (its text has no placeholders), given %u", int(len), key,
                      u->arg_count);
        return true;
    }
    return rewrite(x, c, k, key_hash, expect, marks);
}

}  // namespace

// Orders by unsigned bytes and with case, a prefix before the longer code: "pt" comes before
// "pt_BR". The language list is kept in this order.
int tr_code_cmp(const char *a, u32 al, const char *b, u32 bl) {
    u32 n = al < bl ? al : bl;
    for (u32 i = 0; i < n; i++)
        if (a[i] != b[i]) return u8(a[i]) < u8(b[i]) ? -1 : 1;
    return al < bl ? -1 : al > bl ? 1 : 0;
}

// Folds A to Z only, whatever the C locale is.
bool tr_code_same(const char *a, u32 al, const char *b, u32 bl) {
    if (al != bl) return false;
    for (u32 i = 0; i < al; i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

bool tr_lang_list_add(TrReport *r, AstModule *m, const char *code, u32 len, SrcPos pos, bool report) {
    AstTrLang **at = &m->tr_langs;
    // The whole list is searched first, because codes equal but for case can sort far apart: "DE"
    // comes before "at", and "de" after it.
    for (AstTrLang *l = m->tr_langs; l; l = l->next) {
        if (!tr_code_same(l->code, l->code_len, code, len)) continue;
        if (report && (l->code_len != len || std::memcmp(l->code, code, len) != 0)) {
            char msg[512];
            std::snprintf(msg, sizeof msg, "language codes '%.*s' and '%.*s' differ only in case", int(l->code_len), l->code,
                          int(len), code);
            tr_report(r, pos, DIAG_ERROR, msg);
        }
        return true;
    }
    while (*at && tr_code_cmp((*at)->code, (*at)->code_len, code, len) < 0) at = &(*at)->next;
    // at is now the link in front of the first larger code, so inserting there keeps the list
    // sorted.
    AstTrLang *l = vesk_arena_new<AstTrLang>(r->arena);
    if (!l) {
        r->ok = false;
        return false;
    }
    // The list keeps the pointer and copies nothing, so the code's bytes must live as long as the
    // module.
    l->code = code;
    l->code_len = len;
    l->pos = pos;
    l->next = *at;
    *at = l;
    return true;
}

// The 64-bit FNV-1a step over the bytes, wrapping on overflow. The running hash is a parameter, so
// hashes can be chained, as resolve does with the file hash, a line break and the key. The cast to
// u8 keeps bytes above 127 from being sign-extended.
u64 tr_fnv(u64 h, const char *bytes, u64 len) {
    for (u64 i = 0; i < len; i++) h = (h ^ u8(bytes[i])) * 0x100000001b3ull;
    return h;
}

AstExpr *tr_string_expr(Arena *arena, const char *text, u32 len, SrcPos pos) {
    AstExpr *e = ast_expr_new(arena, EXPR_STRING, pos);
    char *copy = ast_text_copy(arena, text, len);
    if (!e || !copy) return nullptr;
    e->string_lit.text = copy;
    e->string_lit.text_len = len;
    return e;
}

// Tables are ordinary constants, so this searches all the module's constants by name.
bool tr_has_table(const AstModule *m, const char *name, u32 len) {
    for (const AstConst *c = m->consts; c; c = c->next)
        if (c->name_len == len && std::memcmp(c->name, name, len) == 0) return true;
    return false;
}

bool tr_add_table(Arena *arena, AstModule *m, const char *name, u32 name_len, AstExpr **elems, u32 count, SrcPos pos) {
    AstConst *c = vesk_arena_new<AstConst>(arena);
    TypeRef *outer = vesk_arena_new<TypeRef>(arena);
    TypeRef *inner = vesk_arena_new<TypeRef>(arena);
    TypeRef *byte = vesk_arena_new<TypeRef>(arena);
    AstExpr *lit = ast_expr_new(arena, EXPR_ARRAY_LIT, pos);
    char *copy = ast_text_copy(arena, name, name_len);
    // Everything is allocated before the module is touched, so a failure adds no half-built
    // constant.
    if (!c || !outer || !inner || !byte || !lit || !copy) return false;
    // The type is a constant slice of constant byte slices. elems is kept and not copied, so it
    // has to come from the arena as well.
    byte->kind = TYPE_PRIM;
    byte->pos = pos;
    byte->prim.prim = TOK_KW_U8;
    inner->kind = TYPE_SLICE;
    inner->pos = pos;
    inner->slice.const_ = 1;
    inner->slice.elem = byte;
    outer->kind = TYPE_SLICE;
    outer->pos = pos;
    outer->slice.const_ = 1;
    outer->slice.elem = inner;
    lit->array_lit.elems = elems;
    lit->array_lit.elem_count = count;
    c->pos = pos;
    c->name = copy;
    c->name_len = name_len;
    c->type = outer;
    c->init = lit;
    // Added at the end, so the constants already there keep their order.
    AstConst **tail = &m->consts;
    while (*tail) tail = &(*tail)->next;
    *tail = c;
    return true;
}

bool vesk_localize_module(Arena *arena, AstModule *m, DiagFn diag_fn, void *user) {
    if (!m || m->tr_done) return true;
    // A module without anything to localize stays unmarked: there is nothing to do again.
    bool keyed = has_keyed(m);
    if (!m->tr_uses && !m->tr_entries && !keyed) return true;
    // Set before the checks, so a module with errors is not reported a second time; a later call
    // returns true at once.
    m->tr_done = 1;
    TrReport r{arena, diag_fn, user, true};
    if (m->profile == PROFILE_T0) {
        // At least one of these lists is not empty here, so the last case can read tr_kentries
        // without a test.
        SrcPos at = m->tr_uses       ? m->tr_uses->text.pos
                    : m->tr_entries  ? m->tr_entries->source.pos
                    : m->tr_source   ? m->tr_source->pos
                    : m->tr_languages ? m->tr_languages->pos
                    : m->tr_imports  ? m->tr_imports->pos
                                     : m->tr_kentries->pos;
        tr_report(&r, at, DIAG_ERROR, "@t and #localization are not available in t0: there is no runtime to choose a locale");
        return false;
    }
    // The catalog is built only after the literal strings pass.
    if (!localize_strings(&r, m)) return false;
    if (keyed) tr_build_catalog(&r, m);
    return r.ok;
}

bool vesk_localize_keys(Arena *arena, AstModule *const *modules, u32 count, DiagFn diag_fn, void *user) {
    TrReport r{arena, diag_fn, user, true};
    TableMark *marks = nullptr;
    for (u32 i = 0; i < count; i++) {
        AstModule *m = modules[i];
        if (!m || m->tr_keys_done) continue;
        // Tables live in the calling module, so names can clash only within one module and the
        // marks start afresh for each.
        marks = nullptr;
        for (const AstTrUse *u = m->tr_uses; u; u = u->next) {
            if (!u->key) continue;
            KeyCtx x{&r, m, u};
            // False means the arena refused, and this module's remaining uses are skipped. An
            // ordinary error comes back as true, so the next uses are still checked.
            if (!resolve(x, &marks)) {
                r.ok = false;
                break;
            }
        }
    }
    // A second pass, since a key may be used by a module that comes later in the list; the marks
    // are complete only when all modules are resolved.
    for (u32 i = 0; i < count; i++) {
        AstModule *m = modules[i];
        if (!m || m->tr_keys_done) continue;
        m->tr_keys_done = 1;
        const TrCatalog *c = m->tr_catalog;
        for (u32 k = 0; c && k < c->key_count; k++) {
            const TrKey &key = c->keys[k];
            if (!key.in_region || key.used) continue;
            char msg[700];
            std::snprintf(msg, sizeof msg, "key %.*s is not used by any @t", int(key.name_len), key.name);
            tr_report(&r, key.pos, DIAG_WARNING, msg);
        }
    }
    return r.ok;
}
