/*
 * Checks the lookups by name that work on a module as it was parsed, with no type check run first.
 * Sources are read into syntax trees and asked for declarations, alias ends, import prefixes and
 * methods; where a source can't easily give the input, the type or expression nodes are built by
 * hand. Most answers are compared by declaration kind, or by the name behind the returned
 * reference.
 */
#include "check/lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/ast_make.h"
#include "front/read_fixture.h"

namespace {

using Lookup = ReadFixture;

// The cast is right only for the kind tested beside it; other kinds come back as a number, so a
// wrong answer shows in the failure message instead of being read as the wrong type.
std::string name_of(const DeclRef &r) {
    switch (r.kind) {
    case DECL_STRUCT: {
        const AstStruct *s = static_cast<const AstStruct *>(r.decl);
        return "struct " + std::string(s->name, s->name_len);
    }
    case DECL_ALIAS: {
        const AstAlias *a = static_cast<const AstAlias *>(r.decl);
        return "alias " + std::string(a->name, a->name_len);
    }
    default: return "kind " + std::to_string(r.kind);
    }
}

DeclRef lookup(const AstModule *m, const char *name) { return vesk_module_lookup(m, name, u32(std::strlen(name))); }

// The description of what holds the name, or null when the name is free; the position is dropped.
const char *decl_named(const AstModule *m, const char *name) {
    SrcPos pos{};
    return vesk_module_decl_named(m, name, u32(std::strlen(name)), &pos);
}

TEST_F(Lookup, TheTwoOrdersOfTheLists) {
    AstModule *m = read("import P from \"p\";\nstruct P { }\nfn f() { }\nconst f = 1;\nimport { a, b } from \"x\";\n"
                        "fn __test_() { }\nfn __test_x() { }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(lookup(m, "P").kind, u32(DECL_STRUCT));
    EXPECT_STREQ(decl_named(m, "P"), "a struct");
    // f is both a function and a constant, and here the two lookups part: one answers with the
    // constant, the other with the function. For P both prefer the struct to the import.
    EXPECT_EQ(lookup(m, "f").kind, u32(DECL_CONST));
    EXPECT_STREQ(decl_named(m, "f"), "a fn");
    EXPECT_STREQ(decl_named(m, "a"), "an import");
    EXPECT_STREQ(decl_named(m, "b"), "an import");
    // Names inside import braces count as taken but are not found as declarations; x is only the
    // import's path.
    EXPECT_EQ(lookup(m, "a").kind, u32(DECL_NONE));
    EXPECT_EQ(lookup(m, "x").kind, u32(DECL_NONE));
    // The bare prefix is an ordinary function; at least one more character makes it a test.
    EXPECT_STREQ(decl_named(m, "__test_"), "a fn");
    EXPECT_STREQ(decl_named(m, "__test_x"), "a test");
    EXPECT_EQ(decl_named(m, "free"), nullptr);
}

TEST_F(Lookup, UnaliasFollowsNamesToTheEnd) {
    AstModule *m = read("type A = B;\ntype B = C;\nstruct C { }\ntype X = Y;\ntype Y = X;\n");
    ASSERT_NE(m, nullptr) << all_diags();
    DeclRef a = lookup(m, "A");
    const char *name = nullptr;
    u32 len = 0;
    DeclRef end = vesk_module_unalias(m, &a, &name, &len);
    EXPECT_EQ(name_of(end), "struct C");
    // The reference passed in is moved along as well: a started at alias A and now stands at the
    // struct, like the returned value.
    EXPECT_EQ(name_of(a), "struct C");
    EXPECT_EQ(std::string(name, len), "C");
    DeclRef x = lookup(m, "X");
    // X and Y name each other, so there is no end; the walk still returns, and what it returns is
    // an alias.
    EXPECT_EQ(vesk_module_unalias(m, &x, &name, &len).kind, u32(DECL_ALIAS));
}

// A chain of exactly kAliasChainLimit aliases ends; one more is a cycle as good as any.
TEST_F(Lookup, OneLimitForEveryAliasChain) {
    // Gives n aliases and a struct at the end: for n = 2, A0 = A1, A1 = A2 and struct A2.
    auto chain = [](u32 n) {
        std::string src;
        for (u32 i = 0; i < n; i++) src += "type A" + std::to_string(i) + " = A" + std::to_string(i + 1) + ";\n";
        return src + "struct A" + std::to_string(n) + " { }\n";
    };
    for (u32 n : {kAliasChainLimit, kAliasChainLimit + 1}) {
        AstModule *m = read(chain(n));
        ASSERT_NE(m, nullptr) << all_diags();
        TypeRef start{};
        start.kind = TYPE_NAMED;
        start.named.name = "A0";
        start.named.name_len = 2;
        AliasChain c = vesk_alias_chain(&start, vesk_module_alias_step, m);
        EXPECT_EQ(c.too_deep, n > kAliasChainLimit ? 1 : 0) << n;
        // One alias past the limit, the count stays at the limit and too_deep is set; unalias must
        // agree and stop at an alias.
        EXPECT_EQ(c.steps, n > kAliasChainLimit ? kAliasChainLimit : n) << n;
        DeclRef a0 = lookup(m, "A0");
        const char *name;
        u32 len;
        EXPECT_EQ(vesk_module_unalias(m, &a0, &name, &len).kind, u32(n > kAliasChainLimit ? DECL_ALIAS : DECL_STRUCT)) << n;
    }
}

TEST_F(Lookup, DottedText) {
    Arena *a = arena;
    auto ident = [a](const char *n) {
        AstExpr *e = ast_expr_new(a, EXPR_IDENT, SrcPos{});
        e->ident.name = n;
        e->ident.name_len = u32(std::strlen(n));
        return e;
    };
    auto field = [a](AstExpr *object, const char *n) {
        AstExpr *e = ast_expr_new(a, EXPR_FIELD, SrcPos{});
        e->field.object = object;
        e->field.name = n;
        e->field.name_len = u32(std::strlen(n));
        return e;
    };
    char buf[16];
    u32 len = 0;
    AstExpr *ab = field(ident("a"), "b");
    // "a.b" is 3 bytes, yet a buffer of 3 is refused and one of 4 accepted: there must be room for
    // a byte beyond the text.
    EXPECT_FALSE(vesk_expr_dotted(ab, buf, 3, &len));
    ASSERT_TRUE(vesk_expr_dotted(ab, buf, 4, &len));
    EXPECT_EQ(std::string(buf, len), "a.b");
    ASSERT_TRUE(vesk_expr_dotted(field(ab, "c"), buf, sizeof buf, &len));
    EXPECT_EQ(std::string(buf, len), "a.b.c");
    EXPECT_FALSE(vesk_expr_dotted(ast_expr_new(a, EXPR_INT, SrcPos{}), buf, sizeof buf, &len));
    EXPECT_FALSE(vesk_expr_dotted(nullptr, buf, sizeof buf, &len));
    // The parser accepts member chains of 200 000 links: the walk is a loop.
    AstExpr *deep = ident("x");
    // Each link adds a dot and a letter, so the text is 1 + 2 * 200000 = 400001 bytes. A walk that
    // called itself for each link could run out of stack here.
    for (int i = 0; i < 200000; i++) deep = field(deep, "y");
    std::vector<char> big(400010);
    ASSERT_TRUE(vesk_expr_dotted(deep, big.data(), u32(big.size()), &len));
    EXPECT_EQ(len, 400001u);
    EXPECT_FALSE(vesk_expr_dotted(deep, buf, sizeof buf, &len));
}

TEST_F(Lookup, ResolveCutsAtTheLastDot) {
    AstModule *m = read("import m from \"m\";\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // Starts at a value that none of the lookups should give, so the 1 below shows that it was
    // written.
    u32 matched = 7;
    // Neither the whole text nor "m.T" is declared; the import m is, and matched is the length of
    // that part, 1.
    EXPECT_EQ(vesk_module_resolve(m, "m.T.f", 5, &matched).kind, u32(DECL_IMPORT));
    EXPECT_EQ(matched, 1u);
    EXPECT_EQ(vesk_module_resolve(m, "", 0, &matched).kind, u32(DECL_NONE));
    EXPECT_EQ(matched, 0u);
    // Before the dot there is only an empty name, which must match nothing.
    EXPECT_EQ(vesk_module_resolve(m, ".x", 2, &matched).kind, u32(DECL_NONE));
    EXPECT_EQ(matched, 0u);
}

TEST_F(Lookup, MethodsByRightHandType) {
    AstModule *m = read("struct V { x: f32; }\nfn V.op_add(self, o: V) -> V { return self; }\n"
                        "fn V.op_add(self, s: f32) -> V { return self; }\nenum Color { red; }\n"
                        "fn Color.name(self) -> string { return \"\"; }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    // The function list keeps source order, so the first two entries are the overloads taking V
    // and f32.
    const AstFn *by_v = m->functions, *by_f32 = m->functions->next;
    TypeRef v{}, f32{}, i32{};
    v.kind = TYPE_NAMED;
    v.named.name = "V";
    v.named.name_len = 1;
    f32.kind = i32.kind = TYPE_PRIM;
    f32.prim.prim = TOK_KW_F32;
    i32.prim.prim = TOK_KW_I32;
    EXPECT_EQ(vesk_module_method_named(m, "V", 1, "op_add", 6, &v), by_v);
    EXPECT_EQ(vesk_module_method_named(m, "V", 1, "op_add", 6, &f32), by_f32);
    // No overload takes an i32, and the answer is null rather than the nearest or first op_add.
    EXPECT_EQ(vesk_module_method_named(m, "V", 1, "op_add", 6, &i32), nullptr);
    EXPECT_NE(vesk_enum_own_accessor(m, "Color", 5, "name", 4, 1), nullptr);
    // The name alone does not decide: the accessor found with a last argument of 1 is not found
    // with 0.
    EXPECT_EQ(vesk_enum_own_accessor(m, "Color", 5, "name", 4, 0), nullptr);
    EXPECT_EQ(vesk_enum_own_accessor(m, "Color", 5, "size", 4, 1), nullptr);
}

}  // namespace
