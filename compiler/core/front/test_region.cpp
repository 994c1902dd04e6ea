// The #test region's tests, consts, variables and helpers, and their merge into the module.
// Its type declarations, imports and @vesk blocks are skipped here: the fixture pass takes them.
#include "test_region.h"

#include <cstdio>
#include <cstring>

#include "ast_make.h"
#include "src_paths.h"

namespace {

// The region is parsed into three linked lists, functions, consts and variables, which are later
// joined to a module. vesk_parse_tests_of puts the runtime declarations at the head of the
// function list and then calls statement until the text ends or the parser stops; the handlers
// share one Reader, whose tails they append to. A test, setup or teardown body becomes a function
// through add_test, which also has note_test look for an earlier function of the same name.
// vesk_merge_test_region runs afterwards: it compares names first and links the lists into the
// module when none clash.
bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// A null s gives false, even for an empty prefix.
bool starts_with(const char *s, u32 len, const char *prefix) {
    u32 n = u32(std::strlen(prefix));
    return s && len >= n && std::memcmp(s, prefix, n) == 0;
}

// A primitive type is identified by the token number of its keyword, such as TOK_KW_I64.
TypeRef *prim(Arena *arena, u32 which) {
    TypeRef *t = vesk_arena_new<TypeRef>(arena);
    if (t) {
        t->kind = TYPE_PRIM;
        t->prim.prim = which;
    }
    return t;
}

// The parameter types of the test runtime.
enum RuntimeParam : u8 { RT_TEXT, RT_I64, RT_SLICE };

// RT_TEXT becomes a pointer to const u8 and RT_SLICE a const slice of u8. Null when the arena
// refuses either node.
TypeRef *runtime_type(Arena *arena, u8 kind) {
    if (kind == RT_I64) return prim(arena, TOK_KW_I64);
    TypeRef *t = vesk_arena_new<TypeRef>(arena);
    TypeRef *u8_type = prim(arena, TOK_KW_U8);
    if (!t || !u8_type) return nullptr;
    if (kind == RT_TEXT) {
        t->kind = TYPE_PTR;
        t->ptr.inner = u8_type;
        t->ptr.const_ = 1;
    } else {
        t->kind = TYPE_SLICE;
        t->slice.elem = u8_type;
        t->slice.const_ = 1;
    }
    return t;
}

// The first param_count entries of params count; the rest are filler. With returns_i64 at 0 the
// declaration gets no return type.
struct RuntimeDecl {
    const char *name;
    u8 params[3];
    u8 param_count;
    u8 returns_i64;
};

// The calls the assertion statements generate; the test runner provides them.
const RuntimeDecl kRuntime[] = {
    {"__vkt_assert_fail_cmp", {RT_TEXT, RT_I64, RT_I64}, 3, 0},
    {"__vkt_assert_fail", {RT_TEXT}, 1, 0},
    {"__vkt_fail", {RT_SLICE}, 1, 0},
    {"__vkt_trap_begin", {}, 0, 1},
    {"__vkt_trap_end", {}, 0, 1},
    {"__vkt_assert_err_fail", {RT_TEXT, RT_TEXT, RT_SLICE}, 3, 0},
    {"__vkt_at", {RT_TEXT}, 1, 0},
    {"__vkt_abort", {}, 0, 0},
};

// Builds a declaration without a body. No position is set on it: vesk_merge_test_region looks for
// a function with a nonzero line when it needs a place in the source. The test_intrinsic mark
// keeps these names out of the clash checks.
AstFn *runtime_decl(Arena *arena, const RuntimeDecl &d) {
    AstFn *fn = vesk_arena_new<AstFn>(arena);
    if (!fn) return nullptr;
    fn->name = d.name;
    fn->name_len = u32(std::strlen(d.name));
    fn->extern_ = 1;
    fn->test_intrinsic = 1;
    if (d.param_count) {
        fn->params = vesk_arena_new_array<AstParam>(arena, d.param_count);
        if (!fn->params) return nullptr;
        fn->param_count = d.param_count;
        for (u32 i = 0; i < d.param_count; i++) {
            // The parameters share one name, which is enough because there is no body to refer to
            // them.
            fn->params[i].name = "a";
            fn->params[i].name_len = 1;
            if (!(fn->params[i].type = runtime_type(arena, d.params[i]))) return nullptr;
        }
    }
    if (d.returns_i64 && !(fn->ret = prim(arena, TOK_KW_I64))) return nullptr;
    return fn;
}

// The tails start at list heads that are locals of vesk_parse_tests_of and move on with each
// append, so a Reader must not outlive that call. seen is a head instead: note_test adds new
// entries at the front.
struct Reader {
    Parser *p;
    AstFn **fns;  // tails of the three lists
    AstConst **consts;
    AstConst **vars;
    TestSeen *seen;
};

// A null item is ignored, so a parse result can be passed on unchecked. The item must be a single
// node: the tail moves to its next, and the following append overwrites whatever was linked there.
template <typename T>
void append(T **&tail, T *item) {
    if (!item) return;
    *tail = item;
    tail = &item->next;
}

// "__test_" + the name with every byte that is not an ASCII letter or digit made '_', then
// "_row" for a row of a table test; null when the arena refuses.
const char *test_fn_name(Parser *p, const char *name, u32 len, i32 row, u32 *out_len) {
    // Sixteen bytes hold '_', any i32 in decimal and the NUL. A row of -1 means a plain test and
    // leaves the suffix empty.
    char suffix[16] = "";
    if (row >= 0) std::snprintf(suffix, sizeof suffix, "_%d", row);
    u32 suffix_len = u32(std::strlen(suffix));
    // The 7 is the length of "__test_". "adds 2+2" as row 1 gives 7 + 8 + 2 = 17 bytes,
    // "__test_adds_2_2_1". A plain test called "adds 2+2 1" gets that same name, which note_test
    // then reports.
    u64 n = 7 + u64(len) + suffix_len;
    char *out = static_cast<char *>(vesk_arena_alloc(p->arena, n + 1, 1));
    if (!out) return nullptr;
    std::memcpy(out, "__test_", 7);
    for (u32 i = 0; i < len; i++) {
        char c = name[i];
        // The test works on bytes, so a letter that takes two bytes in UTF-8 becomes two
        // underscores.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out[7 + i] = keep ? c : '_';
    }
    std::memcpy(out + 7 + len, suffix, suffix_len);
    out[n] = 0;
    *out_len = u32(n);
    return out;
}

AstStmt *new_stmt(Parser *p, u32 kind, SrcPos pos) {
    AstStmt *s = parse_new<AstStmt>(p);
    if (s) {
        s->kind = kind;
        s->pos = pos;
    }
    return s;
}

void add_test(Reader &r, const char *fn_name, u32 fn_name_len, SrcPos pos, AstStmt *body, const char *display,
              u32 display_len) {
    Parser *p = r.p;
    // A null name means test_fn_name ran out of memory; reporting it here saves its callers the
    // check.
    if (!fn_name) {
        parse_out_of_memory(p);
        return;
    }
    AstFn *fn = make_test_fn(p->arena, fn_name, fn_name_len, pos, body);
    if (!fn) {
        parse_out_of_memory(p);
        return;
    }
    note_test(p, &r.seen, fn, display, display_len);
    append(r.fns, fn);
}

// The body of a test block.
AstStmt *test_block(Parser *p) {
    // The flag is on just while this block is parsed, so helpers and consts read afterwards do not
    // see it.
    p->in_test_block = 1;
    AstStmt *body = parse_block(p);
    p->in_test_block = 0;
    return body;
}

// pos is the row's '[', used when the row has too few values. The parsing loop raises count
// without setting it first, so the rows must arrive zeroed from the arena.
struct TableRow {
    SrcPos pos;
    AstExpr *values[kTestMaxRowValues];
    u32 count;
};

// After `with`: rows, `as (names)` and the body, giving one function per row. Every row gets
// a body of its own, parsed again from the same text: the type checker writes inferred types
// into the tree, so rows of different types must not share nodes.
void table_test(Reader &r, SrcPos pos, const char *display, u32 display_len) {
    Parser *p = r.p;
    TableRow *rows = vesk_arena_new_array<TableRow>(p->arena, kTestMaxRows);
    if (!rows) {
        parse_out_of_memory(p);
        return;
    }
    u32 row_count = 0;
    // At kTestMaxRows the loop ends, and a further '[' is then reported by the check for 'as'.
    while (p->tok.type == TOK_LBRACKET && row_count < kTestMaxRows && !p->stop) {
        TableRow &row = rows[row_count++];
        row.pos = p->tok.pos;
        advance(p);
        for (;;) {
            if (p->tok.type == TOK_RBRACKET) {
                advance(p);
                break;
            }
            // Tested after the ']' check, so a row of exactly kTestMaxRowValues values can still
            // close. The end of the text is caught here too, or an unclosed row would go on to the
            // expression parser.
            if (row.count == kTestMaxRowValues || p->tok.type == TOK_EOF) {
                error(p, "expected ']'");
                break;
            }
            if (row.count) {
                if (p->tok.type != TOK_COMMA) {
                    error(p, "expected ','");
                    break;
                }
                advance(p);
            }
            row.values[row.count++] = parse_expr(p, 0);
            if (p->stop) break;
        }
        // The comma between rows is optional: `[1, 2], [3, 4]` and `[1, 2] [3, 4]` read the same.
        if (p->tok.type == TOK_COMMA) advance(p);
    }
    if (p->stop) return;
    expect(p, TOK_KW_AS, "expected 'as' after table rows");
    if (p->stop) return;
    expect(p, TOK_LPAREN, "expected '(' after 'as'");
    if (p->stop) return;
    const char *names[kTestMaxRowValues];
    u32 name_lens[kTestMaxRowValues];
    u32 name_count = 0;
    // A missing comma leaves the loop and is reported as a missing ')'. After a comma a name must
    // follow, so `(a, )` is an error.
    while (p->tok.type != TOK_RPAREN && name_count < kTestMaxRowValues) {
        if (name_count) {
            if (p->tok.type != TOK_COMMA) break;
            advance(p);
        }
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected parameter name");
            return;
        }
        names[name_count] = p->tok.text;
        name_lens[name_count++] = p->tok.len;
        advance(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    if (p->stop) return;
    // A row with fewer values than `as` lists names would leave names unbound; values beyond
    // the names are not bound to anything.
    for (u32 k = 0; k < row_count; k++) {
        // Each short row gets a message of its own, since the loop goes on after a soft error.
        // Rows count from 0, as in the function names: `[1, 2] [3] as (a, b)` reports row 1 with 1
        // value for 2 names.
        if (rows[k].count >= name_count) continue;
        const char *m = parse_fmt(p, "row %u of the table has %u value%s for %u name%s: a row gives each name of "
                                     "`as (...)` one value",
                                  k, rows[k].count, rows[k].count == 1 ? "" : "s", name_count,
                                  name_count == 1 ? "" : "s");
        soft_error_at(p, rows[k].pos, m ? m : "a table row gives each name of `as (...)` one value");
    }

    // Both are copied by value while the parser stands at the start of the body: the parser holds
    // the current token and the scanner the place behind it. Restoring just one would leave them
    // out of step.
    Parser before = *p;
    Scanner scanner_before = *p->scanner;
    // Without rows the body is still parsed once, which moves the parser past it; the check below
    // then returns before a test is made.
    for (u32 k = 0; k < (row_count ? row_count : 1); k++) {
        if (k) {
            *p = before;
            *p->scanner = scanner_before;
        }
        AstStmt *body = test_block(p);
        // Checked before the next round, because restoring the saved parser would also restore the
        // old value of failed. The check after add_test is there for the same reason.
        if (p->failed || !row_count) return;
        // `[2, 4] as (n, want) { ... }` becomes `{ let n = 2; let want = 4; { ... } }`. The body
        // keeps a block of its own inside the one that holds the bindings, and make_test_fn later
        // adds its return to the outer block.
        AstStmt *outer = new_stmt(p, STMT_BLOCK, pos);
        AstStmt *inner = new_stmt(p, STMT_BLOCK, pos);
        if (!outer || !inner) return;
        AstStmt **tail = &outer->block.stmts;
        // Bounded by both counts: a short row has been reported already, and surplus values stay
        // unused.
        for (u32 i = 0; i < name_count && i < rows[k].count; i++) {
            AstStmt *let = new_stmt(p, STMT_LET, pos);
            if (!let) return;
            let->let.name = names[i];
            let->let.name_len = name_lens[i];
            let->let.init = rows[k].values[i];
            append(tail, let);
        }
        // A block's statements are taken over directly; any other body becomes the single
        // statement, and a null one leaves the block empty.
        inner->block.stmts = body && body->kind == STMT_BLOCK ? body->block.stmts : body;
        append(tail, inner);
        u32 fn_name_len = 0;
        const char *fn_name = test_fn_name(p, display, display_len, i32(k), &fn_name_len);
        add_test(r, fn_name, fn_name_len, pos, outer, display, display_len);
        if (p->failed) return;
    }
}

// At `test`.
void test_decl(Reader &r) {
    Parser *p = r.p;
    SrcPos pos = p->tok.pos;
    advance(p);
    const char *display = "";
    u32 display_len = 0;
    if (p->tok.type != TOK_STRING_LIT) {
        error(p, "expected test name string");
        return;
    }
    // The display name is the literal with its escapes processed. Messages show it, while the
    // function name is derived from it by test_fn_name.
    u32 inner_len = 0;
    const char *inner = string_lit_inner(p->tok, &inner_len);
    display_len = process_escapes(p, inner, inner_len, &display);
    advance(p);
    if (tok_is_word(p->tok, "with")) {
        advance(p);
        table_test(r, pos, display, display_len);
        return;
    }
    AstStmt *body = test_block(p);
    u32 fn_name_len = 0;
    const char *fn_name = test_fn_name(p, display, display_len, -1, &fn_name_len);
    add_test(r, fn_name, fn_name_len, pos, body, display, display_len);
}

// `@vesk fn`, `@vesk const`, `@vesk pub const`; the `@vesk { }` blocks are fixtures.
void vesk_decl(Reader &r, SrcPos at) {
    // The caller has already consumed '@' and `vesk`; at is the position of that '@'.
    Parser *p = r.p;
    if (p->tok.type == TOK_KW_FN) {
        p->in_test_fn = 1;
        AstFn *fn = parse_fn_decl(p, false, false);
        p->in_test_fn = 0;
        if (fn) fn->comptime = 1;
        append(r.fns, fn);
        return;
    }
    // `pub` is consumed only when `const` follows, so in any other case the error below is
    // reported at the `pub` itself.
    bool pub = p->tok.type == TOK_KW_PUB && vesk_scanner_peek(p->scanner).type == TOK_KW_CONST;
    if (pub) advance(p);
    if (p->tok.type == TOK_KW_CONST) {
        // Parsing the const can also hand back a function, which has to join the function list;
        // when there is none, append ignores the null.
        AstFn *generated = nullptr;
        p->in_test_fn = 1;
        AstConst *c = parse_vesk_const(p, at, pub, &generated);
        p->in_test_fn = 0;
        append(r.consts, c);
        append(r.fns, generated);
        return;
    }
    if (p->tok.type == TOK_LBRACE) {
        skip_braced_decl(p);
        return;
    }
    error(p, "expected '{', 'fn' or 'const' after @vesk");
}

bool is_type_decl(u32 type) { return type == TOK_KW_STRUCT || type == TOK_KW_ENUM || type == TOK_KW_TAGGED; }

// An attribute run before a declaration: skipped up to what it stands before.
void attributes(Reader &r) {
    Parser *p = r.p;
    while (p->tok.type != TOK_EOF) {
        u32 t = p->tok.type;
        if (t == TOK_KW_FN) {
            append(r.fns, parse_fn_decl(p, false, false));
            return;
        }
        // Reported rather than skipped, so that an attribute on a variable is not silently lost.
        if (t == TOK_KW_LET || t == TOK_KW_VAR) {
            error(p, "a #test var or let takes no attribute (@thread_local and the rest are #code's)");
            return;
        }
        if (is_type_decl(t) || (t == TOK_KW_PUB && is_type_decl(vesk_scanner_peek(p->scanner).type))) {
            skip_braced_decl(p);
            return;
        }
        if (t == TOK_LBRACE) {
            skip_braced_decl(p);
            return;
        }
        // t was read before this step, so a ';' is consumed as well and the next statement starts
        // behind it.
        advance(p);
        if (t == TOK_SEMICOLON) return;
    }
}

void statement(Reader &r) {
    Parser *p = r.p;
    // t refers to the parser's current token and changes with every advance. What is needed later,
    // such as mutable_, at and pos, is therefore copied out first.
    const Token &t = p->tok;
    switch (t.type) {
    case TOK_KW_LET:
    case TOK_KW_VAR: {
        bool mutable_ = t.type == TOK_KW_VAR;
        advance(p);
        append(r.vars, parse_global_decl(p, false, mutable_));
        return;
    }
    case TOK_KW_CONST:
        advance(p);
        append(r.consts, parse_const_decl(p, false, false));
        return;
    case TOK_KW_PUB:
        // Only a type declaration may follow `pub` here; anything else falls through to the error
        // at the end.
        if (!is_type_decl(vesk_scanner_peek(p->scanner).type)) break;
        skip_braced_decl(p);
        return;
    case TOK_KW_STRUCT:
    case TOK_KW_ENUM:
    case TOK_KW_TAGGED:
        skip_braced_decl(p);
        return;
    case TOK_KW_IMPORT:
        while (p->tok.type != TOK_EOF && p->tok.type != TOK_SEMICOLON) advance(p);
        if (p->tok.type == TOK_SEMICOLON) advance(p);
        return;
    case TOK_AT: {
        SrcPos at = t.pos;
        if (tok_is_word(vesk_scanner_peek(p->scanner), "vesk")) {
            advance(p);
            advance(p);
            vesk_decl(r, at);
        } else {
            attributes(r);
        }
        return;
    }
    case TOK_KW_FN:
        append(r.fns, parse_fn_decl(p, false, false));
        return;
    case TOK_IDENT: {
        // Both words are plain identifiers and count as fixtures only right before a '{'.
        bool setup = tok_is_word(t, "setup"), teardown = tok_is_word(t, "teardown");
        if ((setup || teardown) && vesk_scanner_peek(p->scanner).type == TOK_LBRACE) {
            SrcPos pos = t.pos;
            advance(p);
            AstStmt *body = test_block(p);
            const char *name = setup ? "__vkt_setup" : "__vkt_teardown";
            // 5 and 8 are the lengths of "setup" and "teardown". The function names are fixed, so
            // note_test reports a second setup or teardown in the region.
            add_test(r, name, u32(std::strlen(name)), pos, body, setup ? "setup" : "teardown", setup ? 5 : 8);
            return;
        }
        if (tok_is_word(t, "test")) {
            test_decl(r);
            return;
        }
        break;
    }
    default:
        break;
    }
    error(p, "expected 'test', 'setup', 'teardown', 'fn', 'const', 'var' or 'let' in #test region");
}

}  // namespace

// The function returns i64, and `return 0` is added to the caller's own body block, so a test that
// runs to its end yields 0. Without a block body nothing is added. Null when the arena refuses a
// node.
AstFn *make_test_fn(Arena *arena, const char *name, u32 len, SrcPos pos, AstStmt *body) {
    AstFn *fn = vesk_arena_new<AstFn>(arena);
    TypeRef *ret = prim(arena, TOK_KW_I64);
    if (!fn || !ret) return nullptr;
    ret->pos = pos;
    fn->pos = pos;
    fn->name = name;
    fn->name_len = len;
    fn->ret = ret;
    fn->body = body;
    if (body && body->kind == STMT_BLOCK) {
        AstStmt *ret_stmt = vesk_arena_new<AstStmt>(arena);
        AstExpr *zero = ast_expr_new(arena, EXPR_INT, pos);
        if (!ret_stmt || !zero) return nullptr;
        ret_stmt->kind = STMT_RETURN;
        ret_stmt->pos = pos;
        ret_stmt->return_.value = zero;
        // Walks to the end of the statements; in an empty body the return becomes the first one.
        AstStmt **tail = &body->block.stmts;
        while (*tail) tail = &(*tail)->next;
        *tail = ret_stmt;
    }
    return fn;
}

// Names are compared in their generated form. "a b" and "a-b" both become "__test_a_b" and get the
// message that asks for a rename, while two tests with equal titles get the shorter one. The first
// match ends the search, and the new function is then not recorded.
void note_test(Parser *p, TestSeen **seen, AstFn *fn, const char *display, u32 display_len) {
    for (const TestSeen *t = *seen; t; t = t->next) {
        if (!same(t->fn->name, t->fn->name_len, fn->name, fn->name_len)) continue;
        const char *fn_path = vesk_arena_pos_path(p->arena, t->fn->pos);
        const char *path = fn_path ? fn_path : "<unknown>";
        u32 line = t->fn->pos.line;
        // 11 and 14 are the lengths of the two names. These functions have no title of the user's,
        // so their message leaves out the word test and the quotes.
        bool fixture = same(fn->name, fn->name_len, "__vkt_setup", 11) || same(fn->name, fn->name_len, "__vkt_teardown", 14);
        char buf[512];
        if (fixture)
            std::snprintf(buf, sizeof buf, "%.*s is already defined at %s:%u", int(display_len), display, path, line);
        else if (same(t->display, t->display_len, display, display_len))
            std::snprintf(buf, sizeof buf, "test \"%.*s\" is already defined at %s:%u", int(display_len), display, path,
                          line);
        else
            std::snprintf(buf, sizeof buf,
                          "test \"%.*s\" has the name of test \"%.*s\" at %s:%u once spaces and punctuation become "
                          "'_' (%.*s): rename one",
                          int(display_len), display, int(t->display_len), t->display, path, line, int(fn->name_len),
                          fn->name);
        // buf lives on the stack, so the message is copied into the arena; a fixed text stands in
        // when that fails.
        const char *copy = ast_text_copy(p->arena, buf, u32(std::strlen(buf)));
        fail_at(p, fn->pos, copy ? copy : "a test of this name is already defined");
        return;
    }
    TestSeen *entry = parse_new<TestSeen>(p);
    if (!entry) return;
    entry->fn = fn;
    entry->display = display;
    entry->display_len = display_len;
    entry->next = *seen;
    *seen = entry;
}

// Null means that there was no scanner or that parsing failed. A region without tests still gives
// a non-null list, because the runtime declarations are in it.
AstFn *vesk_parse_tests_of(Arena *arena, Scanner *scanner, AstModule *module, DiagFn diag_fn, void *user,
                           AstConst **out_consts, AstConst **out_vars) {
    *out_consts = nullptr;
    *out_vars = nullptr;
    if (!scanner) return nullptr;
    Parser parser;
    parser_init(&parser, arena, scanner, diag_fn, user);
    Parser *p = &parser;
    p->in_tests = 1;
    p->t0 = module && module->profile == PROFILE_T0;
    AstFn *fns = nullptr;
    AstConst *consts = nullptr, *vars = nullptr;
    // The tails point at the three heads above, so the first append to each list sets its head.
    Reader r{p, &fns, &consts, &vars, nullptr};
    for (const RuntimeDecl &d : kRuntime) {
        AstFn *fn = runtime_decl(arena, d);
        if (!fn) {
            parse_out_of_memory(p);
            return nullptr;
        }
        append(r.fns, fn);
    }
    while (p->tok.type != TOK_EOF && !p->stop) statement(r);
    // After a failure the partial lists are dropped, and both out parameters stay null as set at
    // the start.
    if (p->failed) return nullptr;
    *out_consts = consts;
    *out_vars = vars;
    return fns;
}

AstFn *vesk_parse_tests(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, AstConst **out_consts,
                        AstConst **out_vars) {
    return vesk_parse_tests_of(arena, scanner, nullptr, diag_fn, user, out_consts, out_vars);
}

// ---------------------------------------------------------------------------------------------
// Merging

const char *code_decl_named(const AstModule *m, const char *name, u32 len, SrcPos *out_pos) {
    // The result is the word for the declaration's kind, ready for a message, or null when the
    // name is free. out_pos is written only on a match, and the first list with a match decides.
    if (!m || !name) return nullptr;
    for (const AstConst *c = m->consts; c; c = c->next)
        if (same(c->name, c->name_len, name, len)) {
            *out_pos = c->pos;
            return "const";
        }
    // Comptime globals are passed over here.
    for (const AstConst *g = m->globals; g; g = g->next)
        if (!g->comptime && same(g->name, g->name_len, name, len)) {
            *out_pos = g->pos;
            return g->mutable_ ? "var" : "let";
        }
    // Methods, extern stubs and the test runtime's declarations do not take up a plain name, so
    // they are skipped.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!f->receiver && !f->extern_stub && !f->test_intrinsic && same(f->name, f->name_len, name, len)) {
            *out_pos = f->pos;
            return "fn";
        }
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) {
            *out_pos = s->pos;
            return "struct";
        }
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len)) {
            *out_pos = e->pos;
            return "enum";
        }
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) {
            *out_pos = t->pos;
            return "tagged";
        }
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (same(a->name, a->name_len, name, len)) {
            *out_pos = a->pos;
            return "type";
        }
    return nullptr;
}

void report_test_clash(Arena *arena, DiagFn diag_fn, void *user, const char *kind, const char *name, u32 len,
                       SrcPos pos, const char *where, const char *other_kind, SrcPos other_pos) {
    // Without a callback nothing is reported, but the merge still fails: its clash lambda clears
    // ok by itself.
    if (!diag_fn) return;
    const char *pos_path = vesk_arena_pos_path(arena, pos);
    const char *other_pos_path = vesk_arena_pos_path(arena, other_pos);
    const char *path = pos_path ? pos_path : "?";
    const char *other_path = other_pos_path ? other_pos_path : "?";
    // Room for the name twice and both paths; the 256 covers the fixed words, the kinds, the line
    // numbers and the NUL.
    u64 size = 2 * u64(len) + std::strlen(path) + std::strlen(other_path) + 256;
    char *buf = static_cast<char *>(vesk_arena_alloc(arena, size, 1));
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = pos_path;
    // Stays in place when the arena cannot supply the buffer.
    d.message = "#test declaration has the name of another declaration; rename one of them";
    if (buf) {
        std::snprintf(buf, size_t(size),
                      "#test %s '%.*s' (%s:%u) has the name of the %s %s '%.*s' declared at %s:%u; rename one of them",
                      kind, int(len), name, path, pos.line, where, other_kind, int(len), name, other_path,
                      other_pos.line);
        d.message = buf;
    }
    diag_fn(&d, user);
}

bool vesk_merge_test_region(Arena *arena, AstModule *m, AstFn *fns, AstConst *consts, AstConst *vars,
                            DiagFn diag_fn, void *user) {
    if (!m) return false;
    bool ok = true;
    auto clash = [&](const char *kind, const AstConst *c, const char *where, const char *other_kind, SrcPos at) {
        report_test_clash(arena, diag_fn, user, kind, c->name, c->name_len, c->pos, where, other_kind, at);
        ok = false;
    };
    // Each const is compared with the module first and then with the consts before it. Stopping at
    // c keeps it from matching itself and reports a pair once, at the later one.
    for (const AstConst *c = consts; c; c = c->next) {
        SrcPos at{};
        if (const char *kind = code_decl_named(m, c->name, c->name_len, &at)) {
            clash("const", c, "#code", kind, at);
            continue;
        }
        for (const AstConst *e = consts; e != c; e = e->next)
            if (same(e->name, e->name_len, c->name, c->name_len)) {
                clash("const", c, "#test", "const", e->pos);
                break;
            }
    }
    // A variable is checked against the module, the region's consts, the variables before it and
    // the region's functions, in that order. The first hit is reported and the rest skipped, so
    // one variable gives one message.
    for (const AstConst *v = vars; v; v = v->next) {
        const char *kind = v->mutable_ ? "var" : "let";
        SrcPos at{};
        if (const char *other = code_decl_named(m, v->name, v->name_len, &at)) {
            clash(kind, v, "#code", other, at);
            continue;
        }
        const AstConst *hit = nullptr;
        for (const AstConst *c = consts; c && !hit; c = c->next)
            if (same(c->name, c->name_len, v->name, v->name_len)) hit = c;
        if (hit) {
            clash(kind, v, "#test", "const", hit->pos);
            continue;
        }
        for (const AstConst *e = vars; e != v && !hit; e = e->next)
            if (same(e->name, e->name_len, v->name, v->name_len)) hit = e;
        if (hit) {
            clash(kind, v, "#test", hit->mutable_ ? "var" : "let", hit->pos);
            continue;
        }
        for (const AstFn *f = fns; f; f = f->next) {
            // Runtime declarations, methods and the generated setup, teardown and test functions
            // are left out; what remains are the region's helper functions.
            if (f->extern_ || f->test_intrinsic || f->receiver || starts_with(f->name, f->name_len, "__vkt_") ||
                starts_with(f->name, f->name_len, "__test_"))
                continue;
            if (same(f->name, f->name_len, v->name, v->name_len)) {
                clash(kind, v, "#test", "fn", f->pos);
                break;
            }
        }
    }
    // Up to here the module is unchanged, so a clash leaves it as it was, and all clashes have
    // been reported in one run.
    if (!ok) return false;
    m->with_tests = 1;
    // The lists are joined at the tail, which keeps the module's own declarations in front. The
    // nodes are linked, not copied, so they belong to the module from here on.
    AstConst **ct = &m->consts;
    while (*ct) ct = &(*ct)->next;
    *ct = consts;
    AstConst **gt = &m->globals;
    while (*gt) gt = &(*gt)->next;
    *gt = vars;
    AstFn **ft = &m->functions;
    while (*ft) ft = &(*ft)->next;
    *ft = fns;
    if (fns) {
        const AstFn *first = fns;
        // The list starts with runtime declarations that have no line, so the search goes on to
        // the first function with a real position; if there is none, the head serves.
        for (const AstFn *f = fns; f; f = f->next)
            if (f->pos.line) {
                first = f;
                break;
            }
        // A failure here comes after the lists were joined, so unlike a clash it returns false
        // with the module already changed.
        if (!vesk_add_float_fmt_import(arena, m, first->pos)) {
            if (diag_fn) {
                Diag d{};
                d.severity = DIAG_ERROR;
                d.pos = first->pos;
                d.path = vesk_arena_pos_path(arena, first->pos);
                d.message = vesk_arena_oom_message();
                diag_fn(&d, user);
            }
            return false;
        }
    }
    return true;
}
