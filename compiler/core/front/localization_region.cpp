// The #localization region: the source language, the offered languages, translation files to
// import, translations of source strings and keyed texts. The reader only records what is
// written; program compilation's localization (vesk_localize_module, which whoever loads the
// module runs next) matches and checks it.
#include <cstring>

#include "parser.h"
#include "region_readers.h"

namespace {

bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Identifiers and keywords alike: a keyed entry may begin with any word.
bool is_key_word(const Token &t) {
    // The test looks at the token's bytes and not its type, which is how keywords pass as well.
    if (!t.text || !t.len || !word_start(t.text[0])) return false;
    for (u32 i = 1; i < t.len; i++)
        if (!word_start(t.text[i]) && !(t.text[i] >= '0' && t.text[i] <= '9')) return false;
    return true;
}

bool is_string_start(const Token &t) {
    return t.type == TOK_STRING_LIT || t.type == TOK_RAW_STRING_LIT || t.type == TOK_STR_PART_BEGIN;
}

// State shared by the statement readers during one parse. The last three fields each point at the
// null link that ends a list of the module, so storing a node there appends it in source order;
// the reader must then move the field to the new node's next.
struct Reader {
    Parser *p;
    AstModule *m;
    bool entry_read;
    AstTrEntry **entries;
    AstTrKeyEntry **kentries;
    AstTrImport **imports;
};

template <typename T>
T **list_end(T **head) {
    while (*head) head = &(*head)->next;
    // For an empty list this is the address of the head itself, so appending needs no special
    // case.
    return head;
}

// A string or interpolated string made a translatable text; false after the message.
bool tr_text(Parser *p, AstTrText *out, const char *message) {
    // Checked before parse_primary, which would otherwise accept expressions that are not strings;
    // message serves both for this and for a string that tr_text_of refuses.
    if (!is_string_start(p->tok)) {
        error(p, message);
        return false;
    }
    AstExpr *e = parse_primary(p);
    if (p->failed || !e) return false;
    AstTrUse use{};
    if (!tr_text_of(p, e, &use, message)) return false;
    *out = use.text;
    return true;
}

// The code is whatever identifier is written; nothing here compares it with known languages. Null
// means that the caller must stop.
AstTrLang *lang_code(Parser *p) {
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected a language code");
        return nullptr;
    }
    AstTrLang *l = parse_new<AstTrLang>(p);
    if (!l) return nullptr;
    l->code = p->tok.text;
    l->code_len = p->tok.len;
    l->pos = p->tok.pos;
    advance(p);
    return l;
}

// `source CODE;` or `languages CODE, CODE...;`, at the word.
void language_statement(Reader &r, bool source) {
    Parser *p = r.p;
    // Entry readers set this flag once an entry is complete. Imports don't set it, so a
    // declaration may still follow an import.
    if (r.entry_read) {
        error(p, source ? "`source` comes before the region's entries" : "`languages` comes before the region's entries");
        return;
    }
    // The module's own pointers serve as the record of what was declared, so a declaration already
    // in the module from an earlier parse counts too.
    if (source ? r.m->tr_source != nullptr : r.m->tr_languages != nullptr) {
        error(p, source ? "the region has one `source` declaration" : "the region has one `languages` declaration");
        return;
    }
    advance(p);
    if (source) {
        AstTrLang *l = lang_code(p);
        if (!l) return;
        r.m->tr_source = l;
        expect(p, TOK_SEMICOLON, "expected ';' after `source <code>`");
        return;
    }
    AstTrLang **tail = &r.m->tr_languages;
    // At least one code is required, and each comma must be followed by another, so a trailing
    // comma is an error. Codes are linked as they are read, so those before an error stay in the
    // module's list.
    for (;;) {
        AstTrLang *l = lang_code(p);
        if (!l) return;
        *tail = l;
        tail = &l->next;
        if (p->tok.type != TOK_COMMA) break;
        advance(p);
    }
    expect(p, TOK_SEMICOLON, "expected ',' or ';' after a language code");
}

// `import [plurals] PATH;`, at `import`.
void import_statement(Reader &r) {
    Parser *p = r.p;
    advance(p);
    AstTrImport *imp = parse_new<AstTrImport>(p);
    if (!imp) return;
    // plurals is matched by its text at this one position, between import and the path.
    if (tok_is_word(p->tok, "plurals")) {
        imp->plurals = 1;
        advance(p);
    }
    const char *not_path = "expected the file's path, a string: import \"dir/{lang}.json\";";
    if (!is_string_start(p->tok)) {
        error(p, not_path);
        return;
    }
    imp->pos = p->tok.pos;
    AstExpr *e = parse_primary(p);
    if (p->failed || !e) return;
    // A path without placeholders is taken as it is; only an interpolated one has to be rebuilt.
    if (e->kind == EXPR_STRING) {
        imp->path = e->string_lit.text;
        imp->path_len = e->string_lit.text_len;
    } else if (e->kind == EXPR_INTERP && e->interp.parts) {
        // Each {lang} becomes the byte 0x01, for the loader to fill in per language.
        u64 len = 0;
        // Parts alternate, with text at even indexes and placeholders at odd ones. This pass
        // checks the placeholders and adds up the length, so that the next can copy without bounds
        // checks: dir/{lang}.json is 4 + 1 + 5 = 10 bytes.
        for (u32 i = 0; i < e->interp.part_count; i++) {
            const AstExpr *part = e->interp.parts[i];
            if (i % 2) {
                if (!part || part->kind != EXPR_IDENT || part->ident.name_len != 4 ||
                    std::memcmp(part->ident.name, "lang", 4) != 0) {
                    fail_at(p, part ? part->pos : e->pos, "an import path's one placeholder is {lang}, each language's code");
                    return;
                }
                len++;
            } else if (part && part->kind == EXPR_STRING) {
                len += part->string_lit.text_len;
            }
        }
        char *path = static_cast<char *>(vesk_arena_alloc(p->arena, len + 1, 1));
        if (!path) {
            parse_out_of_memory(p);
            return;
        }
        u64 n = 0;
        for (u32 i = 0; i < e->interp.part_count; i++) {
            const AstExpr *part = e->interp.parts[i];
            if (i % 2) {
                // Must count exactly as the measuring pass did, one byte per placeholder, or the
                // copy would run past the allocation.
                path[n++] = 0x01;
            } else if (part && part->kind == EXPR_STRING && part->string_lit.text_len) {
                std::memcpy(path + n, part->string_lit.text, part->string_lit.text_len);
                n += part->string_lit.text_len;
            }
        }
        // The allocation has one byte more than len for this NUL, which path_len leaves out.
        path[n] = 0;
        imp->path = path;
        imp->path_len = u32(n);
    } else {
        fail_at(p, e->pos, "expected the file's path, a string");
        return;
    }
    expect(p, TOK_SEMICOLON, "expected ';' after the import");
    // The import joins the module's list only after its semicolon is accepted, so a malformed one
    // is not recorded.
    if (p->failed) return;
    *r.imports = imp;
    r.imports = &imp->next;
}

// "source" { lang: "translation"; ... }
void source_entry(Reader &r) {
    Parser *p = r.p;
    AstTrEntry *entry = parse_new<AstTrEntry>(p);
    if (!entry) return;
    const char *not_source = "expected a source string: \"text\" { lang: \"translation\"; }";
    if (!tr_text(p, &entry->source, not_source)) return;
    expect(p, TOK_LBRACE, "expected '{' after the source string");
    // The translations hang on the entry, which is not yet in the module: a failure in the middle
    // of the braces leaves the module's list of entries as it was.
    AstTranslation **tail = &entry->translations;
    // Stopping at the end of input as well keeps an unclosed entry from looping; the expect after
    // the loop then reports the missing brace. Empty braces are accepted and give an entry without
    // translations.
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->failed) {
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a language code: lang: \"translation\";");
            return;
        }
        AstTranslation *t = parse_new<AstTranslation>(p);
        if (!t) return;
        // Languages are recorded in the order written, and a repeated one is simply linked again.
        t->lang = p->tok.text;
        t->lang_len = p->tok.len;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after the language code");
        if (p->failed) return;
        if (!tr_text(p, &t->text, "expected the translation, a string literal")) return;
        expect(p, TOK_SEMICOLON, "expected ';' after the translation");
        *tail = t;
        tail = &t->next;
    }
    if (p->failed) return;
    expect(p, TOK_RBRACE, "expected '}' to close the entry");
    if (p->failed) return;
    *r.entries = entry;
    r.entries = &entry->next;
    // From here on a source or languages declaration is refused.
    r.entry_read = true;
}

// Unlike tr_text this keeps the parsed expression as it is, so a keyed text may be a plain or an
// interpolated string.
AstExpr *text_expr(Parser *p, const char *message) {
    if (!is_string_start(p->tok)) {
        error(p, message);
        return nullptr;
    }
    return parse_primary(p);
}

// The `{ cat: "text"; ... }` of one language of a plural entry, at its '{'.
void plural_forms(Parser *p, AstTrKeyText *text) {
    advance(p);
    AstTrPluralForm **tail = &text->forms;
    // The category is not compared with the names in the message: any identifier is recorded, and
    // so is a repeated one.
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->failed) {
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a plural category: zero, one, two, few, many or other");
            return;
        }
        AstTrPluralForm *f = parse_new<AstTrPluralForm>(p);
        if (!f) return;
        f->cat = p->tok.text;
        f->cat_len = p->tok.len;
        f->pos = p->tok.pos;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after the plural category");
        if (p->failed) return;
        f->text = text_expr(p, "expected the form's text, a string literal");
        if (p->failed) return;
        expect(p, TOK_SEMICOLON, "expected ';' after the form");
        *tail = f;
        tail = &f->next;
    }
    if (p->failed) return;
    expect(p, TOK_RBRACE, "expected '}' to close the forms");
    if (p->failed) return;
    // The forms' closing brace needs a semicolon of its own, as a plain text does, while the brace
    // that closes the whole entry takes none.
    expect(p, TOK_SEMICOLON, "expected ';' after the forms' '}'");
}

// key.path { lang: "text"; ... } or, plural, key.path { lang: { one: "..."; other: "..."; }; }
void keyed_entry(Reader &r) {
    Parser *p = r.p;
    AstTrKeyEntry *entry = parse_new<AstTrKeyEntry>(p);
    if (!entry) return;
    entry->pos = p->tok.pos;
    entry->key = parse_tr_key(p, &entry->key_len);
    // No key means that the entry is dropped before anything is linked to the module.
    if (!entry->key) return;
    expect(p, TOK_LBRACE, "expected '{' after the key");
    AstTrKeyText **tail = &entry->texts;
    bool first = true;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->failed) {
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a language code: lang: \"text\";");
            return;
        }
        AstTrKeyText *t = parse_new<AstTrKeyText>(p);
        if (!t) return;
        t->lang = p->tok.text;
        t->lang_len = p->tok.len;
        t->pos = p->tok.pos;
        advance(p);
        expect(p, TOK_COLON, "expected ':' after the language code");
        if (p->failed) return;
        // A brace right after the colon is what marks plural forms; there is no keyword for it.
        bool forms = p->tok.type == TOK_LBRACE;
        // The first language settles the kind for the whole entry, and each later one must agree.
        // After en: "Files"; a de: { other: "Dateien"; }; is refused, and so is the reverse order.
        if (first) {
            entry->plural = forms;
            first = false;
        } else if (entry->plural && !forms) {
            error(p, "a plural entry's texts are forms: lang: { one: \"...\"; other: \"...\"; };");
            return;
        } else if (!entry->plural && forms) {
            error(p, "this entry's texts are not plural: every text is a string, or every one forms");
            return;
        }
        if (forms) {
            // plural_forms reads its own closing semicolon, so only the plain text branch expects
            // one here.
            plural_forms(p, t);
        } else {
            t->text = text_expr(p, "expected the text, a string literal");
            if (p->failed) return;
            expect(p, TOK_SEMICOLON, "expected ';' after the text");
        }
        *tail = t;
        tail = &t->next;
    }
    if (p->failed) return;
    expect(p, TOK_RBRACE, "expected '}' to close the entry");
    // Errors inside plural_forms show up here through p->failed, since it returns nothing; the
    // entry is linked only when all its languages were read.
    if (p->failed) return;
    *r.kentries = entry;
    r.kentries = &entry->next;
    r.entry_read = true;
}

}  // namespace

// Reads statements until the end of input or the first failure, and returns false on failure.
// Whatever was completed before the failure stays in the module, so a false result doesn't mean
// that the module is unchanged.
bool vesk_parse_localization(Arena *arena, AstModule *m, Scanner *scanner, DiagFn diag_fn, void *user) {
    if (!m || !scanner) return false;
    Parser parser;
    parser_init(&parser, arena, scanner, diag_fn, user);
    Parser *p = &parser;
    // The links start at the ends of the module's lists, so entries from an earlier parse are kept
    // and the new ones follow them. entry_read starts false for each call.
    Reader r{p, m, false, list_end(&m->tr_entries), list_end(&m->tr_kentries), list_end(&m->tr_imports)};
    while (p->tok.type != TOK_EOF && !p->failed) {
        const Token &t = p->tok;
        bool source = tok_is_word(t, "source"), languages = tok_is_word(t, "languages");
        // source and languages are also allowed as the first word of a key. A following identifier
        // makes a declaration, as in source en; while source.title { starts a keyed entry.
        if ((source || languages) && vesk_scanner_peek(p->scanner).type == TOK_IDENT) {
            language_statement(r, source);
        } else if (t.type == TOK_KW_IMPORT) {
            // Tested ahead of is_key_word, which would accept the word import too; a key therefore
            // can't begin with it.
            import_statement(r);
        } else if (is_string_start(t)) {
            source_entry(r);
        } else if (is_key_word(t)) {
            keyed_entry(r);
        } else {
            error(p, "expected a source string: \"text\" { lang: \"translation\"; }");
        }
    }
    return !p->failed;
}

// Scans the region's text as a source of its own and adds what it finds to the module.
bool vesk_merge_localization_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                    u32 line_offset, DiagFn diag_fn, void *user) {
    if (!module) return false;
    // Nothing to read counts as success, and so does a module whose tr_done is set: it is left as
    // it is, even when the region has text.
    if (!region || !region->len || module->tr_done) return true;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    // The scanner would otherwise number lines from the region's own start. With first_line 40 and
    // line_offset 10 the region's first line is numbered 30.
    vesk_scanner_set_line(s, region->first_line - line_offset);
    return vesk_parse_localization(arena, module, s, diag_fn, user);
}
