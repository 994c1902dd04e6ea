// The #resource region: @windowed (whether the program has a console window), @program_info
// (six descriptive texts), each becoming a compile-time const that later phases read by name,
// and @exeicon, the icon file a win64 build reads from the text itself.
#include <cstdio>
#include <cstring>

#include "ast_make.h"
#include "parser.h"
#include "program_info.h"
#include "region_readers.h"

namespace {

// Passed by reference to the attribute handlers so that they append to the same list: tail holds
// the address of the null link that ends the module's consts, and moves on with each append.
struct Reader {
    Parser *p;
    AstModule *m;
    AstConst **tail;  // the end of the module's consts
};

// A semantic error: delivered while nothing silencing was, and the reader fails; a later syntax
// error of the region is still delivered.
void semantic(Reader &r, SrcPos pos, const char *message) { soft_error_at(r.p, pos, message); }

TypeRef *prim_type(Parser *p, u32 prim, SrcPos pos) {
    TypeRef *t = parse_new<TypeRef>(p);
    if (!t) return nullptr;
    t->kind = TYPE_PRIM;
    t->pos = pos;
    t->prim.prim = prim;
    return t;
}

// []const u8
TypeRef *text_type(Parser *p, SrcPos pos) {
    TypeRef *t = parse_new<TypeRef>(p);
    if (!t) return nullptr;
    t->kind = TYPE_SLICE;
    t->pos = pos;
    t->slice.const_ = 1;
    t->slice.elem = prim_type(p, TOK_KW_U8, pos);
    // A slice without its element type is never handed out; append_const then drops the const
    // because its type is null.
    return t->slice.elem ? t : nullptr;
}

void append_const(Reader &r, const char *name, u32 len, TypeRef *type, AstExpr *init, SrcPos pos) {
    AstConst *c = parse_new<AstConst>(r.p);
    // The type may be null when its own allocation failed, so callers pass the result of prim_type
    // or text_type unchecked.
    if (!c || !type) return;
    c->pos = pos;
    c->name = name;
    c->name_len = len;
    c->type = type;
    c->init = init;
    c->comptime = 1;
    *r.tail = c;
    // The new const's next must be null at this point, as it now ends the list.
    r.tail = &c->next;
}

// After `@windowed`.
void windowed(Reader &r, SrcPos at) {
    Parser *p = r.p;
    AstExpr *cond = nullptr;
    if (p->tok.type == TOK_LPAREN) {
        advance(p);
        // The condition is parsed even for a second @windowed, so its tokens are consumed before
        // the duplicate is reported.
        cond = parse_expr(p, 0);
        expect(p, TOK_RPAREN, "expected ')' after @windowed's condition");
        // A refused condition does not stop the handler: the const is still appended, but the
        // error makes the whole region fail. The position falls back to the '@' when there is no
        // expression to point at.
        if (!windowed_cond_ok(cond))
            semantic(r, cond ? cond->pos : at,
                     "@windowed takes a compile-time bool: a literal, a const or @setting, an @target comparison, "
                     "and !, &&, ||, ==, != of these");
    } else {
        // A bare `@windowed` means the same as `@windowed(true)`.
        cond = ast_expr_new(p->arena, EXPR_BOOL, at);
        if (!cond) {
            parse_out_of_memory(p);
            return;
        }
        cond->bool_lit.value = 1;
    }
    if (p->tok.type == TOK_SEMICOLON) advance(p);
    // Returning before the append keeps this reader from adding a second __vesk_windowed. The flag
    // and position live in the module, so the message can name the first line.
    if (r.m->windowed) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "a second @windowed: a program says once whether it has a console window (the first is at "
                      "line %u)",
                      r.m->windowed_at.line);
        semantic(r, at, message);
        return;
    }
    r.m->windowed = 1;
    r.m->windowed_at = at;
    append_const(r, "__vesk_windowed", 15, prim_type(p, TOK_KW_BOOL, at), cond, at);
}

// Skips to the '}' that closes the block (included); the reader is inside it.
void skip_block(Parser *p) {
    u32 depth = 1;
    // The token type is saved before advancing, so the closing brace is consumed too. From inside
    // the block, `{ } }` takes depth from 1 to 2, 1 and 0. The end of the text also ends the skip,
    // without another error.
    while (p->tok.type != TOK_EOF) {
        u32 t = p->tok.type;
        advance(p);
        if (t == TOK_LBRACE) depth++;
        else if (t == TOK_RBRACE && --depth == 0) return;
    }
}

// After `@program_info`.
void program_info(Reader &r, SrcPos at) {
    Parser *p = r.p;
    // A second block is still parsed and its fields are checked, but it adds no consts. Its own
    // mistakes are therefore reported and its tokens do not spill into the caller's loop.
    bool second = r.m->program_info;
    if (second) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "a second @program_info: a program describes itself once (the first is at line %u)",
                      r.m->program_info_at.line);
        semantic(r, at, message);
    } else {
        // Set before the block is read, so a first block with a syntax error still counts as the
        // first.
        r.m->program_info = 1;
        r.m->program_info_at = at;
    }
    if (p->tok.type != TOK_LBRACE) {
        error(p, "expected '{' after @program_info: `@program_info { version: \"1.0.0\"; }`");
        // Nothing is skipped here, since no block was entered; the caller's loop passes over what
        // follows.
        return;
    }
    advance(p);
    // Indexed by field number. A zero line means the field has not been given yet, which works
    // because file lines count from 1. The table belongs to this block alone, so a second block
    // does not clash with the fields of the first.
    SrcPos seen[kProgramInfoFieldCount] = {};
    for (;;) {
        if (p->tok.type == TOK_EOF) {
            error(p, "expected '}' to close @program_info");
            return;
        }
        if (p->tok.type == TOK_RBRACE) {
            advance(p);
            if (p->tok.type == TOK_SEMICOLON) advance(p);
            return;
        }
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected a field of @program_info: description, product, version, company, copyright or "
                     "language");
            // Skipping to the closing brace keeps the rest of a broken block from being read as
            // attributes of the region.
            skip_block(p);
            return;
        }
        const char *name = p->tok.text;
        u32 len = p->tok.len;
        SrcPos name_at = p->tok.pos;
        advance(p);
        if (p->tok.type != TOK_COLON) {
            error(p, "expected ':' after the field's name: `version: \"1.0.0\";`");
            skip_block(p);
            return;
        }
        advance(p);
        AstExpr *value = parse_expr(p, 0);
        if (p->tok.type != TOK_SEMICOLON) {
            error(p, "expected ';' after the field's value");
            skip_block(p);
            return;
        }
        advance(p);
        // Looked up only once the whole `name: value;` has been consumed, so an unknown or
        // repeated field costs one error and the loop carries on with the next field.
        i32 field = vesk_program_info_field_of(name, len);
        char message[200];
        if (field < 0) {
            std::snprintf(message, sizeof message,
                          "@program_info has no field '%.*s': its fields are description, product, version, company, "
                          "copyright and language",
                          int(len < 40 ? len : 40), name);
            semantic(r, name_at, message);
        } else if (seen[field].line) {
            std::snprintf(message, sizeof message, "@program_info's %s is given twice (the first is at line %u)",
                          vesk_program_info_field_name(u32(field)), seen[field].line);
            semantic(r, name_at, message);
        } else {
            seen[field] = name_at;
            if (second) continue;
            // The prefix is 15 bytes and one more holds the terminating zero: "version" gives
            // "__vesk_program_version", 22 bytes long in an allocation of 23. It comes from the
            // arena because the const keeps the pointer.
            char *const_name = static_cast<char *>(vesk_arena_alloc(p->arena, 15 + u64(len) + 1, 1));
            if (!const_name) {
                parse_out_of_memory(p);
                return;
            }
            std::memcpy(const_name, "__vesk_program_", 15);
            std::memcpy(const_name + 15, name, len);
            const_name[15 + len] = 0;
            // The value is not checked against text here; the const's declared type, []const u8,
            // states what it has to be.
            append_const(r, const_name, 15 + len, text_type(p, name_at), value, name_at);
        }
    }
}

}  // namespace

bool vesk_merge_resource_region(Arena *arena, AstModule *m, const Region *region, const char *path, DiagFn diag_fn,
                                void *user) {
    if (!region) return true;
    if (!m) return false;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    // Makes the positions in errors and consts count from the top of the file instead of the top
    // of the region.
    if (region->first_line > 1) vesk_scanner_set_line(s, region->first_line);
    Parser parser;
    parser_init(&parser, arena, s, diag_fn, user);
    Parser *p = &parser;
    p->t0 = m->profile == PROFILE_T0;
    // Starts from the head and walks to the last link, so the region's consts come after those the
    // module already has.
    Reader r{p, m, &m->consts};
    while (*r.tail) r.tail = &(*r.tail)->next;

    // Only @windowed, @program_info and @exeicon mean anything; other words are passed over, but a
    // misspelt attribute is reported, since skipping it would silently drop what it meant.
    while (p->tok.type != TOK_EOF) {
        if (p->tok.type != TOK_AT) {
            advance(p);
            continue;
        }
        // The '@' position is taken before advancing, because the handlers and the misspelling
        // error report there.
        SrcPos at = p->tok.pos;
        advance(p);
        if (tok_is_word(p->tok, "windowed")) {
            advance(p);
            windowed(r, at);
        } else if (tok_is_word(p->tok, "program_info")) {
            advance(p);
            program_info(r, at);
        } else if (tok_is_word(p->tok, "exeicon")) {
            // The icon of a win64 executable, which the build reads from the region's text.
            advance(p);
        } else if (p->tok.type == TOK_IDENT) {
            char message[200];
            std::snprintf(message, sizeof message,
                          "#resource has no attribute '@%.*s': it takes @windowed, @program_info and @exeicon",
                          int(p->tok.len < 40 ? p->tok.len : 40), p->tok.text);
            // The word itself is left as the current token, and the next turn of the loop passes
            // over it.
            semantic(r, at, message);
        }
    }
    // Semantic errors do not end the loop, so one reading can meet several, and any of them makes
    // the result false. Consts appended before an error stay in the module.
    return !p->failed;
}
