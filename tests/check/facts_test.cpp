/*
 * Checks the facts that an armed observer hears while a module is type-checked, and the text that
 * goes with them. A test reads a source, arms collect for that module, runs the check and disarms;
 * collect flattens each fact into one string, so the expectations compare whole lines. Tests of
 * the text writer and of the type-to-declaration walk skip the observer and call those functions
 * directly over the tables of a context. The last test runs two such checks at once on separate
 * threads.
 */
#include "check/facts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "check/check_fixture.h"
#include "front/ast_make.h"

namespace {

struct Seen {
    std::vector<std::string> lines;  // "kind name decl text"
};

// The user pointer is the Seen given when the observer was armed. A text of several lines stays in
// one entry, newlines included, so a struct's whole body is matched as one string.
void collect(const SymFact *f, void *user) {
    static_cast<Seen *>(user)->lines.push_back(std::to_string(f->kind) + " " + std::string(f->name, f->name_len) +
                                               " " + std::to_string(f->is_decl) + " " + f->text);
}

// Lines pile up in seen over repeated calls of observe; a test that wants one run only clears them
// first.
struct Facts : CheckFixture {
    Seen seen;
    // The facts of an observed check of the text.
    std::vector<std::string> observe(const std::string &src) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        vesk_typecheck_observe(m, collect, &seen);
        vesk_typecheck(arena, m, collect_read_diag, &diags);
        // Disarmed before returning, since the observer was given a pointer into this fixture and
        // later checks must not write to it.
        vesk_typecheck_observe(nullptr, nullptr, nullptr);
        return seen.lines;
    }
    // Matches the whole entry, not a part of it: a wrong kind, flag or text makes it false.
    bool has(const std::string &line) const {
        for (const std::string &l : seen.lines)
            if (l == line) return true;
        return false;
    }
};

TEST_F(Facts, WrittenTypesReadAsTheLanguageWritesThem) {
    struct Case {
        const char *type;
        const char *text;
    } cases[] = {
        {"*!const volatile u8", "*!const volatile u8"},
        {"*i32", "*i32"},
        {"[COUNT]u8", "[COUNT]u8"},
        {"[16]u8", "[16]u8"},
        {"[]const u8", "[]const u8"},
        {"?*Point", "?*Point"},
        {"fn(i32)", "fn(i32)"},
        {"fn(i32) -> void", "fn(i32)"},
        {"extern fn(i32, f64) -> i64", "extern fn(i32, f64) -> i64"},
        {"event(i64, bool)", "event(i64, bool)"},
    };
    std::string src = "const COUNT = 16;\nstruct Point { x: i32; }\nenum Err : u8 { bad; }\n";
    // Case i becomes the alias Ti, so its type can be fetched by name after parsing: T3 is [16]u8.
    // COUNT and Point are declared above for the cases that name them.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        src += "type T" + std::to_string(i) + " = " + cases[i].type + ";\n";
    TcContext *c = context(src);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        FactText t{c, nullptr, 0, 0};
        st_type_ref(&t, alias(("T" + std::to_string(i)).c_str())->type);
        EXPECT_STREQ(st_text(&t), cases[i].text) << cases[i].type;
    }
    // A size the parser takes only as a name or a number can still come from generated code.
    TypeRef *sized = alias("T3")->type;
    // The size becomes a binary expression, which is neither a name nor a number; the writer then
    // puts N in its place.
    sized->array.size = ast_expr_new(arena, EXPR_BINARY, SrcPos{});
    FactText other{c, nullptr, 0, 0};
    st_type_ref(&other, sized);
    EXPECT_STREQ(st_text(&other), "[N]u8");
    // A missing type reads as void.
    FactText none{c, nullptr, 0, 0};
    st_type_ref(&none, nullptr);
    EXPECT_STREQ(st_text(&none), "void");
}

TEST_F(Facts, TypeDefinitionStopsAfterSevenLayers) {
    TcContext *c = context("struct Point { x: i32; }\n");
    ASSERT_EQ(c->struct_count, 1u);
    RType point{};
    point.kind = RT_STRUCT;
    RType layers[8];
    const RType *inner = &point;
    for (u32 i = 0; i < 8; i++) {
        layers[i] = RType{};
        layers[i].kind = i % 2 ? RT_SLICE : RT_PTR;
        layers[i].inner = inner;
        inner = &layers[i];
    }
    EXPECT_EQ(sym_type_decl(c, layers[2]).line, 1u);  // three layers
    EXPECT_EQ(sym_type_decl(c, layers[6]).line, 1u);  // seven
    EXPECT_EQ(sym_type_decl(c, layers[7]).line, 0u);  // eight
}

TEST_F(Facts, StructTextsListFortyFields) {
    std::string forty = "struct Forty {", fortyone = "struct FortyOne {";
    // Runs 41 times, but Forty takes only the first 40 fields, f0 to f39.
    for (int i = 0; i < 41; i++) {
        if (i < 40) forty += " f" + std::to_string(i) + ": u8;";
        fortyone += " f" + std::to_string(i) + ": u8;";
    }
    observe(forty + " }\n" + fortyone + " }\nstruct Empty { }\nenum Small : u8 { a = 1; }\nenum Wide { b; }\n"
            "fn main() -> i32 { return 0; }\n");
    std::string fields;
    for (int i = 0; i < 40; i++) fields += "    f" + std::to_string(i) + ": u8;\n";
    EXPECT_TRUE(has("11 Forty 1 struct Forty {\n" + fields + "}"));
    // The same 40 lines as Forty, then a remark that counts the rest: 41 - 40 = 1.
    EXPECT_TRUE(has("11 FortyOne 1 struct FortyOne {\n" + fields + "    // 1 more\n}"));
    EXPECT_TRUE(has("11 Empty 1 struct Empty {}"));
    EXPECT_TRUE(has("11 Small 1 enum Small: u8 {\n    a = 1,\n}"));
    // No base type is written for Wide, so none is shown, while the member's implied value is.
    EXPECT_TRUE(has("11 Wide 1 enum Wide {\n    b = 0,\n}"));
}

TEST_F(Facts, ObserverArmedForAnotherModuleHearsNothing) {
    AstModule *other = read("fn helper() -> i32 { return 1; }\n");
    AstModule *m = read("const K = 1;\nfn main() -> i32 { return K; }\n");
    ASSERT_TRUE(other && m);
    vesk_typecheck_observe(other, collect, &seen);
    // The check succeeds and K is used in it, so the silence comes from the module not being the
    // armed one.
    EXPECT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 1);
    vesk_typecheck_observe(nullptr, nullptr, nullptr);
    EXPECT_TRUE(seen.lines.empty());
}

// Compile-time code is walked for its facts: 70 locals all resolve to themselves, a loop
// variable is seen in its body only, and a compile-time function is named with its signature.
TEST_F(Facts, CompileTimeLocalsResolveToTheirOwnDeclarations) {
    std::string src = "@vesk fn gen(n: i32) -> i32 { return n; }\n@vesk {\n";
    std::string sum;
    // Builds v0 to v69 and the sum v0 + v1 + ... + v69, which uses each local exactly once: 70
    // declarations and 70 uses are expected.
    for (int i = 0; i < 70; i++) {
        src += "    let v" + std::to_string(i) + ": i32 = " + std::to_string(i) + ";\n";
        sum += (i ? " + v" : "v") + std::to_string(i);
    }
    src += "    let total = " + sum + " + gen(1);\n    for (x in [1, 2]) { let y = x; }\n    let after = x;\n}\n";
    src += "fn main() -> i32 { return 0; }\n";
    observe(src);
    u32 local_uses = 0, declared = 0;
    for (const std::string &l : seen.lines) {
        // The spaces around the flag matter: the 0 in the name v0 must not count as the flag of a
        // use.
        local_uses += l.rfind("1 v", 0) == 0 && l.find(" 0 ") != std::string::npos;
        declared += l.rfind("1 v", 0) == 0 && l.find(" 1 ") != std::string::npos;
    }
    EXPECT_EQ(declared, 70u);
    EXPECT_EQ(local_uses, 70u);
    EXPECT_TRUE(has("1 v69 1 v69: i32"));
    EXPECT_TRUE(has("3 x 1 x"));
    EXPECT_TRUE(has("3 x 0 x"));
    EXPECT_TRUE(has("7 gen 0 @vesk fn gen(n: i32) -> i32"));
    EXPECT_TRUE(has("7 gen 1 @vesk fn gen(n: i32) -> i32"));
    // After the loop x is no local: the use resolves at module level, where nothing has the name.
    size_t uses_of_x = 0;
    for (const std::string &l : seen.lines) uses_of_x += l.rfind("3 x 0", 0) == 0;
    EXPECT_EQ(uses_of_x, 1u);
}

// An embedding host may check on two threads at once: each observer hears its own module only.
TEST(FactsThreads, EachThreadHearsItsOwnModule) {
    auto run = [](const char *name, Seen *seen) {
        // TestBody is pure virtual in gtest; filling it in lets each thread make a fixture of its
        // own, with its own arena and lists, outside the test runner.
        struct One : Facts {
            void TestBody() override {}
        } f;
        std::string src = std::string("fn ") + name + "() -> i32 { return 0; }\nfn main() -> i32 { return " + name +
                          "(); }\n";
        // Repeated to give the two threads room to overlap. The lines are cleared each round, so
        // the caller ends up with those of the last one.
        for (int i = 0; i < 50; i++) {
            f.seen.lines.clear();
            f.observe(src);
            *seen = f.seen;
        }
    };
    Seen a, b;
    std::thread ta(run, "alpha", &a), tb(run, "beta", &b);
    // Both threads are joined before a and b are read, as each thread writes its own list until it
    // ends.
    ta.join();
    tb.join();
    for (const std::string &l : a.lines) EXPECT_EQ(l.find("beta"), std::string::npos) << l;
    for (const std::string &l : b.lines) EXPECT_EQ(l.find("alpha"), std::string::npos) << l;
    EXPECT_FALSE(a.lines.empty());
    EXPECT_FALSE(b.lines.empty());
}

}  // namespace
