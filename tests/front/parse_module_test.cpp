/*
 * Checks the module-level parser and a few functions that query or extend a parsed module.
 * ModuleFixture parses small sources from memory with diagnostics flattened to strings, and its
 * tests compare the resulting AstModule lists or the exact messages. QueryFixture skips the
 * parser: it builds expressions and modules by hand in its own arena and hands them to the query
 * and import-adding functions. Nodes belong to the fixture's arena, so they last until the test
 * ends.
 */
#include "front/parser.h"
#include "front/src_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

void collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

// A null pointer gives a marker text of its own, so a field that was not set can be told from one
// that is set but empty.
std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

struct ModuleFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    // The scanner is given a pointer into the stored string, so that string must not move. A deque
    // keeps its elements in place on emplace_back; a growing vector would move them, and a short
    // string may hold its characters inside the object itself.
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    ~ModuleFixture() override { vesk_arena_destroy(arena); }

    AstModule *parse(const std::string &src, bool generated = false) {
        // Tests compare the whole list, so messages of an earlier parse would otherwise be counted
        // against this one.
        diags.clear();
        const std::string &kept = texts.emplace_back(src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "m.vesk");
        return generated ? vesk_parse_generated(arena, s, collect, &diags)
                         : vesk_parse(arena, s, collect, &diags);
    }
};

TEST_F(ModuleFixture, EmptyRegionIsAnEmptyModule) {
    for (const char *src : {"", "  // only a comment\n", "/* block */"}) {
        AstModule *m = parse(src);
        ASSERT_NE(m, nullptr) << src;
        EXPECT_STREQ(m->path, "m.vesk");
        EXPECT_EQ(m->profile, u32(PROFILE_T2));
        EXPECT_EQ(m->imports, nullptr);
        EXPECT_EQ(m->functions, nullptr);
        EXPECT_TRUE(diags.empty());
        EXPECT_FALSE(vesk_ast_has_source_imports(m));
    }
}

TEST_F(ModuleFixture, Imports) {
    // Paths are kept as written in the source, escapes included: the fourth source holds two
    // backslashes between the letters and so does the expected path. The local name is the part
    // after the last slash or backslash, less a ".vesk" ending, so lib/util.vesk gives util. An
    // unquoted host sets the host flag.
    AstModule *m = parse(
        "import io from \"std/io\";\n"
        "import { a, b } from \"lib/util.vesk\";\n"
        "import g from host;\n"
        "import { x } from \"a\\\\b\\\\c\";\n"
        "import { } from \".vesk\";\n");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
    // Column 8 is the first token after the word import and its blank, be it a name or an opening
    // brace. The symbol count is 0 for a whole-module import and for empty braces alike.
    struct Want {
        const char *local, *path;
        u32 symbols;
        u8 host;
        u32 line, col;
    } want[] = {
        {"io", "std/io", 0, 0, 1, 8},
        {"util", "lib/util.vesk", 2, 0, 2, 8},
        {"g", "host", 0, 1, 3, 8},
        {"c", "a\\\\b\\\\c", 1, 0, 4, 8},
        {".vesk", ".vesk", 0, 0, 5, 8},  // five bytes: the extension is the whole name
    };
    const AstImport *imp = m->imports;
    for (const Want &w : want) {
        ASSERT_NE(imp, nullptr);
        EXPECT_EQ(text(imp->local, imp->local_len), w.local);
        EXPECT_EQ(text(imp->path, imp->path_len), w.path);
        EXPECT_EQ(imp->symbol_count, w.symbols);
        EXPECT_EQ(imp->host, w.host);
        EXPECT_EQ(imp->origin, u32(IMPORT_SOURCE));
        EXPECT_EQ(imp->pos.line, w.line);
        EXPECT_EQ(imp->pos.col, w.col);
        imp = imp->next;
    }
    EXPECT_EQ(imp, nullptr);
    const AstImport *util = m->imports->next;
    EXPECT_EQ(text(util->symbols[0].name, util->symbols[0].name_len), "a");
    EXPECT_EQ(text(util->symbols[1].name, util->symbols[1].name_len), "b");
    EXPECT_TRUE(vesk_ast_has_source_imports(m));
}

std::string many_names(int n) {
    std::string s = "import { ";
    for (int i = 0; i < n; i++) s += "n" + std::to_string(i) + (i + 1 < n ? ", " : " ");
    return s + "} from \"x\";";
}

// Each source gives no module and exactly these diagnostics.
struct ErrorCase {
    std::string src;
    std::vector<std::string> want;
};

// Uses EXPECT, not ASSERT, so one failing source does not hide the ones after it.
void check_errors(ModuleFixture &f, const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
        AstModule *m = f.parse(c.src);
        EXPECT_EQ(m, nullptr) << c.src;
        EXPECT_EQ(f.diags, c.want) << c.src;
    }
}

TEST_F(ModuleFixture, ImportErrors) {
    AstModule *m = parse(many_names(64));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->imports->symbol_count, 64u);
    check_errors(*this, {
        {many_names(65), {"1:" + std::to_string(many_names(65).find("n64") + 1) + " too many selective imports"}},
        {"import * from \"x\";", {"1:8 glob imports are not supported; use import { name, ... } from \"...\""}},
        {"import { a b } from \"x\";", {"1:12 expected ','"}},
        {"import { 1 } from \"x\";", {"1:10 expected symbol name"}},
        {"import { a } \"x\";", {"1:14 expected 'from'"}},
        {"import { a } from x;", {"1:19 expected module path string"}},
        {"import 5 from \"x\";", {"1:8 expected module name"}},
        {"import m \"x\";", {"1:10 expected 'from'"}},
        {"import m from;", {"1:14 expected module path string"}},
        {"import m from \"x\"\nfn", {"1:18 expected ';'"}},
        {"import { a } from host;", {"1:19 expected module path string"}},
        // Soft: the import is still made, and parsing goes on to the next error.
        {"import s from \"ui#style\";\nimport t from \"t#x\";\n@windowed",
         {"1:8 a region import (\"module#style\") belongs in a #style region; here import the module itself (\"module\")",
          "2:8 a region import (\"module#style\") belongs in a #style region; here import the module itself (\"module\")",
          "3:2 @windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`"}},
    });
}

TEST_F(ModuleFixture, ModuleAttributes) {
    // The recorded positions point at different things: runtime_at at the name after '@' (column
    // 2), a link at its string (column 7). The first @link has no ';' and is accepted, though
    // @profile demands one.
    AstModule *m = parse(
        "@runtime;\n"
        "@library(\"toolkit3\");\n"
        "@host(\"../game/scripting.vesk\");\n"
        "@profile(t0);\n"
        "@link(\"user32\")\n"
        "@link(\"gdi32\");\n");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(m->runtime, 1);
    EXPECT_EQ(m->runtime_at.line, 1u);
    EXPECT_EQ(m->runtime_at.col, 2u);
    EXPECT_EQ(text(m->library, m->library_len), "toolkit3");
    EXPECT_EQ(m->library_at.line, 2u);
    EXPECT_EQ(text(m->host, m->host_len), "../game/scripting.vesk");
    EXPECT_EQ(m->host_at.line, 3u);
    EXPECT_EQ(m->profile, u32(PROFILE_T0));
    ASSERT_NE(m->links, nullptr);
    EXPECT_EQ(text(m->links->lib, m->links->lib_len), "user32");
    EXPECT_EQ(m->links->pos.line, 5u);
    EXPECT_EQ(m->links->pos.col, 7u);
    ASSERT_NE(m->links->next, nullptr);
    EXPECT_EQ(text(m->links->next->lib, m->links->next->lib_len), "gdi32");

    m = parse("@profile(t1);");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->profile, u32(PROFILE_T1));
}

TEST_F(ModuleFixture, LibraryNames) {
    // Thirty-two letters and a closing digit: everything but the length of 33 fits the rule, so a
    // refusal can come from the length alone.
    std::string long_name(33, 'a');
    long_name.back() = '3';
    const std::string bad = "a library's name is lower-case letters, digits and '_', ending in its version: @library(\"toolkit3\")";
    for (const char *ok : {"toolkit3", "a_1", "9"}) {
        AstModule *m = parse(std::string("@library(\"") + ok + "\");");
        ASSERT_NE(m, nullptr) << ok;
        EXPECT_EQ(text(m->library, m->library_len), ok);
    }
    check_errors(*this, {
        {"@library(\"Toolkit3\");", {"1:10 " + bad}},
        {"@library(\"toolkit\");", {"1:10 " + bad}},
        {"@library(\"\");", {"1:10 " + bad}},
        {"@library(\"" + long_name + "\");", {"1:10 " + bad}},
        {"@library(toolkit3);", {"1:10 @library takes the library's name: @library(\"toolkit3\")"}},
        {"@library \"x\";", {"1:10 expected '(' after @library"}},
    });
}

TEST_F(ModuleFixture, AttributeMessages) {
    check_errors(*this, {
        {"@windowed", {"1:2 @windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`"}},
        {"@program_info { version: \"1\"; }",
         {"1:2 @program_info goes in the root file's #resource region: `#resource` then `@program_info { version: \"1.0.0\"; }`"}},
        {"@keeps", {"1:2 @keeps goes before a function's parameter: `fn f(@keeps s: []const u8)`"}},
        {"@public", {"1:2 @public goes before a parameter of a @constant_time function or before a struct field"}},
        {"@stack_size 5;", {"1:13 @stack_size takes the main thread's stack size in bytes: @stack_size(64 * 1024 * 1024);"}},
        {"@host(\"\");", {"1:7 @host takes the path of the game module that calls vm.host, relative to this file: @host(\"../game/scripting.vesk\")"}},
        {"@host(x);", {"1:7 @host takes the path of the game module that calls vm.host, relative to this file: @host(\"../game/scripting.vesk\")"}},
        {"@host(\"h\" x", {"1:11 expected ')'"}},
        {"@profile t0;", {"1:10 expected '('"}},
        {"@profile(t9);", {"1:10 unknown profile 't9': @profile takes t0, t1 or t2"}},
        {"@profile(t0;", {"1:12 expected ')'"}},
        {"@profile(t0)\n@runtime;", {"1:13 expected ';'"}},
        {"@link \"x\"", {"1:7 expected '('"}},
        {"@link(\"x\" x", {"1:11 expected ')'"}},
        {"@swizzle xy vec2", {"1:13 expected ':' after @swizzle pattern"}},
        {"@swizzle xy: 5", {"1:14 expected result type in @swizzle"}},
        {"@export(5)", {"1:9 expected string literal in @export(\"...\")"}},
        {"@export(\"s\" 5", {"1:13 expected ')'"}},
        {"@vesk 5", {"1:7 expected '{', 'fn', or 'const' after @vesk"}},
        {"@vesk pub fn", {"1:7 expected '{', 'fn', or 'const' after @vesk"}},
        {"pub @veskk fn", {"1:6 expected 'vesk' after '@'"}},
        {"pub @vesk const", {"1:11 expected 'fn' after 'pub @vesk'"}},
        {"@m.5", {"1:4 expected attribute name after '.'"}},
        {"@setting\nimport x from \"x\";",
         {"1:2 @setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer type, []const u8 or an enum (not a local, a var or a field)"}},
    });
}

TEST_F(ModuleFixture, PlacementOfPendingAttributes) {
    // Where the message lands depends on the attribute: @any_thread is reported at its own name
    // (1:2), @constant_time at the token that follows, so 2:1 for an import on the next line and
    // 1:16 for pub on the same line. In the first source the '#' error shows that parsing went on
    // past the import.
    check_errors(*this, {
        // Attribute uses stand before functions and structs only; the import still parses.
        {"@align\nimport x from \"x\";\n#",
         {"1:2 an attribute goes before a function or a struct (or a field or variant inside one)",
          "3:1 region markers (#code, #test, etc.) must be handled before parsing; this file may need region splitting"}},
        {"@thread_local pub { }", {"1:2 @thread_local goes on a module `var` (a `let` never changes, so every thread can share it)"}},
        {"@any_thread\nimport x from \"x\";", {"1:2 @any_thread goes before a function: `@any_thread fn f(...)`"}},
        {"@constant_time\nimport x from \"x\";", {"2:1 @constant_time goes before a function: `@constant_time fn f(...)`"}},
        {"@constant_time pub import x from \"x\";", {"1:16 @constant_time goes before a function: `@constant_time fn f(...)`"}},
    });
    // Attributes without declarations after them are simply left unused.
    AstModule *m = parse("@inline; @thread_safe @export(\"sym\"); @swizzle xy: vec2;");
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
}

TEST_F(ModuleFixture, SkippedAndUnexpectedTokens) {
    // '@' before anything but a name skips up to and including ';'.
    AstModule *m = parse("@ 1 2 3; import x from \"x\";");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
    ASSERT_NE(m->imports, nullptr);
    check_errors(*this, {
        {"@ 1 { }", {"1:5 unexpected token at module level"}},  // stops before '{'
        {"42", {"1:1 unexpected token at module level"}},
        {"extern 42", {"1:8 unexpected token at module level"}},
        {"pub import x from \"x\";", {"1:5 unexpected token at module level"}},
        {"#test", {"1:1 region markers (#code, #test, etc.) must be handled before parsing; this file may need region splitting"}},
        {"`", {"1:1 unexpected character"}},
        {"\"abc", {"1:1 unterminated string literal: no closing '\"' before the end of the file"}},
    });
}

TEST_F(ModuleFixture, RefactorBlocks) {
    AstModule *m = parse("refactor(\"lib/a.vesk\") { }\nrefactor(\"b\") {}");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
    const AstRefactor *r = m->refactors;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->path, r->path_len), "lib/a.vesk");
    // The body is the text strictly between the braces: one space for the first block, and for the
    // second an empty text that is still not null. block_start and block_end bound a half-open
    // range from the word refactor through the closing brace.
    EXPECT_EQ(text(r->body, r->body_len), " ");
    EXPECT_EQ(std::string(r->block_start, r->block_end), "refactor(\"lib/a.vesk\") { }");
    EXPECT_EQ(r->pos.line, 1u);
    EXPECT_EQ(r->fn_count, 0u);
    ASSERT_NE(r->next, nullptr);
    EXPECT_EQ(text(r->next->body, r->next->body_len), "");
    EXPECT_EQ(std::string(r->next->block_start, r->next->block_end), "refactor(\"b\") {}");

    // An unclosed block is reported at its opening brace, column 15 here, not at the end of the
    // text where the lack is noticed.
    check_errors(*this, {
        {"refactor \"x\" { fn f() } import", {"1:10 expected '(' after 'refactor'"}},
        {"refactor(x) { }", {"1:10 expected target path string in refactor(\"...\")"}},
        {"refactor(\"x\" { }", {"1:14 expected ')'"}},
        {"refactor(\"x\") fn", {"1:15 expected '{'"}},
        {"refactor(\"x\") { pub 42 }", {"1:21 only declarations are allowed inside refactor block"}},
        {"refactor(\"x\") {", {"1:15 '{' is never closed: expected '}' before the end of the file"}},
    });
}

TEST_F(ModuleFixture, PubBlocks) {
    AstModule *m = parse("pub { pub { } }\npub { pub }");
    EXPECT_NE(m, nullptr);
    EXPECT_TRUE(diags.empty());
    // In the second source the one '}' closes the inner block, so the outer brace at column 5 is
    // the one left open.
    check_errors(*this, {
        {"pub { 42 }", {"1:7 only declarations are allowed inside pub {} block"}},
        {"pub { pub {\n}", {"1:5 '{' is never closed: expected '}' before the end of the file"}},
    });
}

TEST_F(ModuleFixture, ShaderStageErrors) {
    struct Case {
        const char *src;
        const char *want;
    } cases[] = {
        {"vertex", "1:1 a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`"},
        {"compute;", "1:1 a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`"},
        {"@early_depth fn", "1:1 @early_depth is a pixel stage's: `@early_depth pixel fn ps(...)`"},
    };
    // parse_module is called directly, since parse() has no parameter for shader mode (the true
    // after &diags). What parse() does for its callers must then be done here: clear the messages
    // and store the text.
    for (const Case &c : cases) {
        diags.clear();
        const std::string &kept = texts.emplace_back(c.src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "m.vesk");
        EXPECT_EQ(parse_module(arena, s, collect, &diags, true, PROFILE_T2, false), nullptr) << c.src;
        EXPECT_EQ(diags, std::vector<std::string>{c.want}) << c.src;
    }
}

// ---------------------------------------------------------------------------------------------
// Module queries and injectors

struct QueryFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    ~QueryFixture() override { vesk_arena_destroy(arena); }

    // Sets the kind alone. The caller must fill the member that belongs to that kind; fields left
    // alone are expected to read as zero, as the false bool in WindowedAndStackSize shows.
    AstExpr *expr(u32 kind) {
        AstExpr *e = vesk_arena_new<AstExpr>(arena);
        e->kind = kind;
        return e;
    }
    AstExpr *binary(u32 op, AstExpr *l, AstExpr *r) {
        AstExpr *e = expr(EXPR_BINARY);
        e->binary.op = op;
        e->binary.left = l;
        e->binary.right = r;
        return e;
    }
    AstExpr *unary(u32 op, AstExpr *x) {
        AstExpr *e = expr(EXPR_UNARY);
        e->unary.op = op;
        e->unary.operand = x;
        return e;
    }
    AstExpr *field(AstExpr *obj) {
        AstExpr *e = expr(EXPR_FIELD);
        e->field.object = obj;
        return e;
    }
    AstExpr *int_lit(i64 v) {
        AstExpr *e = expr(EXPR_INT);
        e->int_lit.value = v;
        return e;
    }
    // Puts the new const at the head of the list, so it is met before older ones of the same name.
    // The name is stored by pointer and must outlive the module; the callers pass literals.
    void add_const(AstModule *m, const char *name, AstExpr *init) {
        AstConst *c = vesk_arena_new<AstConst>(arena);
        c->name = name;
        c->name_len = u32(std::strlen(name));
        c->init = init;
        c->next = m->consts;
        m->consts = c;
    }
};

TEST_F(QueryFixture, WindowedConditions) {
    AstExpr *id = expr(EXPR_IDENT);
    // The accepted conditions are built from identifiers, ints, strings and bools with ==, !=, &&,
    // || and !. A field access passes when it starts from an identifier, so a.b.c is accepted and
    // a field of an int is not. The table's other operators and kinds are refused, and so is a
    // null pointer.
    struct Case {
        AstExpr *e;
        bool ok;
    } cases[] = {
        {int_lit(1), true},
        {expr(EXPR_STRING), true},
        {expr(EXPR_BOOL), true},
        {id, true},
        {binary(TOK_EQEQ, id, expr(EXPR_STRING)), true},
        {binary(TOK_BANGEQ, id, int_lit(2)), true},
        {binary(TOK_AMPAMP, unary(TOK_BANG, id), binary(TOK_PIPEPIPE, id, id)), true},
        {field(id), true},
        {field(field(id)), true},
        {field(int_lit(1)), false},
        {field(expr(EXPR_STRING)), false},
        {binary(TOK_PLUS, id, id), false},
        {binary(TOK_EQEQ, id, expr(EXPR_FLOAT)), false},
        {unary(TOK_MINUS, id), false},
        {expr(EXPR_NULL), false},
        {expr(EXPR_COLOR), false},
        {expr(EXPR_CALL), false},
        {nullptr, false},
    };
    for (const Case &c : cases) EXPECT_EQ(windowed_cond_ok(c.e), c.ok);
    // A long left-leaning chain is walked without deep recursion.
    AstExpr *chain = id;
    // Each turn puts the old chain on the left, so the last node is a million levels above the
    // first identifier; a check that recursed on the left operand would need as many stack frames.
    for (int i = 0; i < 1000000; i++) chain = binary(TOK_AMPAMP, chain, id);
    EXPECT_TRUE(windowed_cond_ok(chain));
}

TEST_F(QueryFixture, WindowedAndStackSize) {
    AstModule *m = vesk_arena_new<AstModule>(arena);
    // Starts at 0, so the INT64_MIN expected below proves that the out parameter is written even
    // for a null module.
    i64 size = 0;
    EXPECT_EQ(vesk_module_windowed(nullptr), -1);
    EXPECT_FALSE(vesk_module_stack_size(nullptr, &size));
    EXPECT_EQ(size, INT64_MIN);
    EXPECT_EQ(vesk_module_windowed(m), -1);
    EXPECT_FALSE(vesk_module_stack_size(m, &size));

    m->windowed = 1;
    // On the module, stack_size is a flag and not the size: the size is read from the const
    // __vesk_stack_size. With the flag set and no such const, the call returns true and INT64_MIN
    // stands for an unknown size.
    m->stack_size = 1;
    EXPECT_EQ(vesk_module_windowed(m), -1);  // flag without its const
    EXPECT_TRUE(vesk_module_stack_size(m, &size));
    EXPECT_EQ(size, INT64_MIN);

    AstExpr *yes = expr(EXPR_BOOL);
    yes->bool_lit.value = 1;
    add_const(m, "__vesk_windowed", yes);
    add_const(m, "__vesk_stack_size", int_lit(1 << 20));
    EXPECT_EQ(vesk_module_windowed(m), 1);
    EXPECT_TRUE(vesk_module_stack_size(m, &size));
    EXPECT_EQ(size, 1 << 20);

    // The flags stay set, so these cases vary the const's initializer alone. A negated literal is
    // worked out (5 gives -5), and negating INT64_MIN, which has no positive counterpart in 64
    // bits, is expected to give INT64_MIN again. The other forms give INT64_MIN as the mark for no
    // readable value.
    struct Case {
        AstExpr *init;
        i64 want;
    } cases[] = {
        {unary(TOK_MINUS, int_lit(5)), -5},
        {unary(TOK_MINUS, int_lit(INT64_MIN)), INT64_MIN},
        {unary(TOK_BANG, int_lit(5)), INT64_MIN},
        {expr(EXPR_IDENT), INT64_MIN},
        {nullptr, INT64_MIN},
    };
    for (const Case &c : cases) {
        m->consts = nullptr;
        add_const(m, "__vesk_stack_size", c.init);
        EXPECT_TRUE(vesk_module_stack_size(m, &size));
        EXPECT_EQ(size, c.want);
    }
    m->consts = nullptr;
    add_const(m, "__vesk_windowed", expr(EXPR_IDENT));
    EXPECT_EQ(vesk_module_windowed(m), -1);
    AstExpr *no = expr(EXPR_BOOL);
    // The older const with the identifier initializer stays in the list behind this one; the
    // result 0 shows that the first match counts. The bool's value is not set and reads as false.
    add_const(m, "__vesk_windowed", no);
    EXPECT_EQ(vesk_module_windowed(m), 0);
}

TEST_F(QueryFixture, InjectedImportsAreAddedOnce) {
    AstModule *m = vesk_arena_new<AstModule>(arena);
    SrcPos at = vesk_src_pos(arena, "m.vesk", 3, 4);
    AstImport *conv = vesk_add_float_fmt_import(arena, m, at);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(vesk_add_float_fmt_import(arena, m, SrcPos{}), conv);
    vesk_add_locale_import(arena, m, at);
    vesk_add_locale_import(arena, m, at);
    vesk_add_threads_import(arena, m, at);
    vesk_add_threads_import(arena, m, at);
    struct Want {
        const char *local, *path;
        u8 optional;
    } want[] = {{"vesk-conv", "conv", 1}, {"vesk-locale", "locale", 0}, {"__threads", "threads", 0}};
    const AstImport *imp = m->imports;
    for (const Want &w : want) {
        ASSERT_NE(imp, nullptr);
        EXPECT_EQ(text(imp->local, imp->local_len), w.local);
        EXPECT_EQ(text(imp->path, imp->path_len), w.path);
        EXPECT_EQ(imp->optional, w.optional);
        EXPECT_EQ(imp->origin, u32(IMPORT_INJECTED));
        EXPECT_EQ(imp->pos.line, 3u);
        imp = imp->next;
    }
    EXPECT_EQ(imp, nullptr);
    // Only the optional conversion import does not count as a source import.
    AstModule *only_conv = vesk_arena_new<AstModule>(arena);
    vesk_add_float_fmt_import(arena, only_conv, at);
    EXPECT_FALSE(vesk_ast_has_source_imports(only_conv));
    // The imports of m are injected too, yet it counts as having source imports, because locale
    // and threads are not optional.
    EXPECT_TRUE(vesk_ast_has_source_imports(m));
}

}  // namespace
