#include "front/profile_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/ast_make.h"
#include "read_fixture.h"

namespace {

constexpr u32 kAll = 0xFFFFFFFFu;

struct ProfileFixture : ReadFixture {
    std::vector<std::string> refusals;

    // The refusals of the module, one "line:col message" each, joined by newlines.
    std::string check(const AstModule *m, u32 allowed) {
        refusals.clear();
        u32 n = vesk_profile_check(m, allowed, collect_read_diag, &refusals);
        std::string out;
        for (const std::string &r : refusals) out += (out.empty() ? "" : "\n") + r;
        EXPECT_EQ(n, refusals.size()) << out;
        EXPECT_EQ(vesk_profile_check(m, allowed, nullptr, nullptr), n) << "a null DiagFn counts the same";
        return out.empty() ? "(none)" : out;
    }
    std::string check(const std::string &src, u32 allowed) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        return m ? check(m, allowed) : "(no module)";
    }
};

struct Case {
    const char *name;
    const char *src;
    u32 withheld;  // the features the context does not allow
    const char *want;
};

TEST_F(ProfileFixture, RefusalsOnePerFeatureAndLine) {
    const Case cases[] = {
        {"two structs on two lines", "struct A { x: i64; }\nstruct B { y: i64; }\n", PROFILE_RECORDS,
         "1:8 struct declarations are not available in this context\n"
         "2:8 struct declarations are not available in this context"},
        {"a struct and a union on one line share the line", "struct A { x: i64; } union U { a: i64; }\n",
         PROFILE_RECORDS, "1:8 struct declarations are not available in this context"},
        {"tagged unions and enums", "tagged T { A { x: i64; } }\nenum E { A, B }\n", PROFILE_RECORDS | PROFILE_ENUMS,
         "1:8 tagged union declarations are not available in this context\n"
         "2:6 enum declarations are not available in this context"},
        {"for and while on different lines",
         "fn f(xs: []i64) {\n    while (true) { }\n    for (x in xs) { }\n}\n", PROFILE_LOOPS,
         "2:5 loops are not available in this context\n3:5 loops are not available in this context"},
        {"a comptime for is compile-time code, not a loop",
         "fn f(xs: []i64) {\n    comptime for (x in xs) { }\n}\n", PROFILE_LOOPS, "(none)"},
        {"dereference and address-of on one line: the first in the walk",
         "fn f(p: i64) -> i64 {\n    return *(&p);\n}\n", PROFILE_POINTERS,
         "2:12 pointers are not available in this context"},
        {"defer and errdefer", "fn f() {\n    defer g();\n    errdefer g();\n}\n", PROFILE_DEFER,
         "2:5 defer is not available in this context\n3:5 errdefer is not available in this context"},
        {"a comptime function is refused once, its loop is not walked",
         "@vesk fn f() {\n    while (true) { }\n}\n", PROFILE_COMPTIME | PROFILE_LOOPS,
         "1:7 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"@vesk blocks, comptime consts and @embed",
         "@vesk { }\n@vesk const N = 3;\nconst image = @embed(\"a.png\");\n", PROFILE_COMPTIME,
         "1:2 compile-time code (@vesk, @emit, @embed) is not available in this context\n"
         "2:13 compile-time code (@vesk, @emit, @embed) is not available in this context\n"
         "3:15 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"@link, then module variables, then functions",
         "@link(\"c\");\nextern fn puts(s: *u8) -> i32;\nlet cb: extern fn(i64) = null;\n",
         PROFILE_FOREIGN,
         "1:7 @link is not available in this context\n"
         "3:9 extern fn types are not available in this context\n"
         "2:8 extern functions are not available in this context"},
        {"machine code", "#bytecode(x64)\nfn nop0() { ret(); }\n", PROFILE_ASM,
         "2:1 inline assembly (#bytecode) is not available in this context"},
        {"everything allowed", "struct A { p: *u8; }\nfn f() { while (true) { defer g(); } }\n", 0, "(none)"},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.src, kAll & ~c.withheld), c.want) << c.name;
}

// Every place a script can write a type or an expression is looked at, so nothing escapes the
// sandbox through a declaration kind the walk forgot.
TEST_F(ProfileFixture, NoHidingPlaces) {
    const Case cases[] = {
        {"a type alias of a pointer", "type P = *u8;\n", PROFILE_POINTERS,
         "1:10 pointers are not available in this context"},
        {"a type alias of an extern fn", "type F = extern fn(i64);\n", PROFILE_FOREIGN,
         "1:10 extern fn types are not available in this context"},
        {"a struct field's default", "const x = 1;\nstruct S {\n    p: i64 = *(&x);\n}\n", PROFILE_POINTERS,
         "3:14 pointers are not available in this context"},
        {"a struct field's default reading a file", "struct S {\n    data: []const u8 = @embed(\"secret\");\n}\n",
         PROFILE_COMPTIME, "2:24 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"a parameter's default", "const x = 1;\nfn f(p: i64 = &x) { }\n", PROFILE_POINTERS,
         "2:15 taking an address (&) is not available in this context"},
        {"an attribute's argument", "attr tag(v: []const u8);\n@tag(@embed(\"secret\"))\nfn f() { }\n",
         PROFILE_COMPTIME, "2:6 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"a struct's compile-time block", "struct S {\n    x: i64;\n    @vesk { }\n}\n", PROFILE_COMPTIME,
         "3:13 compile-time code (@vesk, @emit, @embed) is not available in this context"},
        {"an attribute declaration's parameter type", "attr tag(p: *u8);\n", PROFILE_POINTERS,
         "1:13 pointers are not available in this context"},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.src, kAll & ~c.withheld), c.want) << c.name;
}

// Generated functions carry the user's code (a thread's init function holds the state
// initialisers), so the mark that the compiler made them does not exempt them.
TEST_F(ProfileFixture, SynthesizedFunctionsAreWalked) {
    AstModule *m = read("const x = 1;\nfn T__init__(p: i64) -> i64 {\n    return *(&x);\n}\n");
    ASSERT_NE(m, nullptr) << all_diags();
    m->functions->synthesized = 1;
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "3:12 pointers are not available in this context");
    m->functions->extern_stub = 1;
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "(none)") << "another unit's stub is checked in its own module";
}

// Records the parser cannot build yet (threads, thread-local variables, components, generated
// enum descriptions) are put together by hand.
struct HandBuilt : ProfileFixture {
    SrcPos at(u32 line, u32 col) { return SrcPos{"t.vesk", line, col}; }
    TypeRef *ptr_type(u32 line) {
        TypeRef *inner = vesk_arena_new<TypeRef>(arena);
        TypeRef *t = vesk_arena_new<TypeRef>(arena);
        inner->kind = TYPE_PRIM;
        inner->prim.prim = TOK_KW_U8;
        t->kind = TYPE_PTR;
        t->pos = at(line, 9);
        t->ptr.inner = inner;
        return t;
    }
    AstExpr *embed(u32 line) {
        AstExpr *e = ast_expr_new(arena, EXPR_BUILTIN, at(line, 13));
        e->builtin.name = "embed";
        e->builtin.name_len = 5;
        return e;
    }
    AstStmt *call_stmt(const char *object, const char *field, u32 args) {
        AstExpr *obj = ast_expr_new(arena, EXPR_IDENT, at(5, 9));
        obj->ident.name = object;
        obj->ident.name_len = u32(strlen(object));
        AstExpr *callee = ast_expr_new(arena, EXPR_FIELD, at(5, 9));
        callee->field.object = obj;
        callee->field.name = field;
        callee->field.name_len = u32(strlen(field));
        AstExpr *call = ast_expr_new(arena, EXPR_CALL, at(5, 9));
        call->call.callee = callee;
        if (args) {
            call->call.args = vesk_arena_new_array<AstExpr *>(arena, args);
            call->call.arg_count = args;
            for (u32 i = 0; i < args; i++) call->call.args[i] = ast_expr_new(arena, EXPR_INT, at(5, 20));
        }
        AstStmt *s = vesk_arena_new<AstStmt>(arena);
        s->kind = STMT_EXPR;
        s->pos = at(5, 9);
        s->expr.expr = call;
        return s;
    }
    AstComponent *component_with_block(AstModule *m, AstStmt *stmts) {
        AstStmt *block = vesk_arena_new<AstStmt>(arena);
        block->kind = STMT_VESK_BLOCK;
        block->pos = at(4, 5);
        block->vesk_block.stmts = stmts;
        AstComponent *c = vesk_arena_new<AstComponent>(arena);
        c->pos = at(3, 11);
        c->vesk_blocks = block;
        m->components = c;
        return c;
    }
};

TEST_F(HandBuilt, ThreadLocalVariables) {
    AstModule *m = read("");
    ASSERT_NE(m, nullptr);
    m->tl_vars = vesk_arena_new_array<AstThreadVar>(arena, 1);
    m->tl_var_count = 1;
    m->tl_vars[0].pos = at(2, 19);
    m->tl_vars[0].type = ptr_type(2);
    m->tl_vars[0].init = embed(2);
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "2:9 pointers are not available in this context");
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME),
              "2:13 compile-time code (@vesk, @emit, @embed) is not available in this context");
    EXPECT_EQ(check(m, kAll & ~PROFILE_THREADS), "2:19 threads are not available in this context");
}

TEST_F(HandBuilt, ThreadContents) {
    AstModule *m = read("");
    ASSERT_NE(m, nullptr);
    AstThread *outer = vesk_arena_new<AstThread>(arena);
    AstThread *inner = vesk_arena_new<AstThread>(arena);
    outer->pos = at(1, 8);
    inner->pos = at(3, 12);
    outer->nested = inner;
    inner->vars = vesk_arena_new_array<AstThreadVar>(arena, 1);
    inner->var_count = 1;
    inner->vars[0].type = ptr_type(4);
    m->threads = outer;
    EXPECT_EQ(check(m, kAll & ~PROFILE_THREADS),
              "1:8 threads are not available in this context\n3:12 threads are not available in this context");
    EXPECT_EQ(check(m, kAll & ~PROFILE_POINTERS), "4:9 pointers are not available in this context");
}

TEST_F(HandBuilt, GeneratedEnumDescriptions) {
    AstModule *m = read("enum E { A, B }\n");
    ASSERT_NE(m, nullptr);
    m->enums->variants[1].desc_expr = embed(1);
    EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME),
              "1:13 compile-time code (@vesk, @emit, @embed) is not available in this context");
}

TEST_F(HandBuilt, ComponentBlocksThatOnlyCallTheHost) {
    struct Row {
        const char *name;
        u32 args;
        bool host_import;
        bool empty;
        const char *want;
    };
    const char *refused = "4:5 compile-time code (@vesk, @emit, @embed) is not available in this context";
    const Row rows[] = {
        {"host calls without arguments", 0, true, false, "(none)"},
        {"a host call with an argument", 1, true, false, refused},
        {"no statement at all", 0, true, true, refused},
        {"a call into a module that is not the host", 0, false, false, refused},
    };
    for (const Row &r : rows) {
        AstModule *m = read(r.host_import ? "import game from host;\n" : "import game from \"game\";\n");
        ASSERT_NE(m, nullptr) << all_diags();
        AstComponent *c = component_with_block(m, r.empty ? nullptr : call_stmt("game", "hook", r.args));
        EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), r.want) << r.name;
        c->stub = 1;
        EXPECT_EQ(check(m, kAll & ~PROFILE_COMPTIME), "(none)") << r.name << ": a stub is checked where it lives";
    }
}

TEST_F(ProfileFixture, NullModule) { EXPECT_EQ(vesk_profile_check(nullptr, 0, nullptr, nullptr), 0u); }

// Operator chains are built in a loop, so their depth is the input's: the walk must not
// recurse along them.
TEST_F(ProfileFixture, LongChainsDoNotExhaustTheStack) {
    std::string src = "fn f(a: i64) -> i64 {\n    return a";
    for (int i = 0; i < 200000; i++) src += " + a";
    src += " + *(&a);\n}\n";
    EXPECT_EQ(check(src, kAll & ~PROFILE_POINTERS), "2:800016 pointers are not available in this context");
}

}  // namespace
