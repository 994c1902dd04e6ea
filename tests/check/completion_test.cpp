#include "check/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "check/check_fixture.h"
#include "check/expr.h"
#include "front/ast_make.h"

namespace {

struct Heard {
    std::vector<std::string> names;
};

void hear(const SymFact *f, void *user) {
    ASSERT_NE(f->text, nullptr);
    static_cast<Heard *>(user)->names.push_back(std::string(f->name, f->name_len));
}

struct Completion : CheckFixture {
    Heard facts, candidates;
    bool heard(const Heard &h, const char *name) const {
        for (const std::string &n : h.names)
            if (n == name) return true;
        return false;
    }
    // The completion code of a check of the text with the marker MARK; the check's result in *ok.
    u32 complete(const std::string &src, int *ok = nullptr) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        vesk_typecheck_complete(m, "MARK", 4, hear, &candidates);
        int r = vesk_typecheck(arena, m, collect_read_diag, &diags);
        if (ok) *ok = r;
        return vesk_typecheck_complete_end();
    }
};

TEST_F(Completion, HiddenNames) {
    AstModule *m = read("fn main() -> i32 { return 0; }\n");
    ASSERT_NE(m, nullptr);
    vesk_typecheck_complete(m, "MARK", 4, hear, &candidates);
    struct Case {
        const char *name;
        bool hidden;
    } cases[] = {{"MARK", true},  {"__x", true},  {"__", true},   {"_", false},   {"op_add", true}, {"op_", true},
                 {"op", false},   {"a~b", true},  {"a-b", true},  {"MARKS", false}, {"width", false}};
    for (const Case &c : cases) EXPECT_EQ(cmp_hidden(c.name, u32(std::strlen(c.name))), c.hidden) << c.name;
    vesk_typecheck_complete_end();
}

// A chain of field accesses reads as its dotted text up to 254 bytes; anything longer, or a chain
// that does not start at a name, gives nothing.
TEST_F(Completion, ChainsStopAt254Bytes) {
    char out[255];
    AstExpr *name = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    std::string head(250, 'a');
    name->ident.name = head.c_str();
    name->ident.name_len = 250;
    AstExpr *field = ast_expr_new(arena, EXPR_FIELD, SrcPos{});
    field->field.object = name;
    field->field.name = "bcd";
    field->field.name_len = 3;
    EXPECT_EQ(cmp_chain(field, out), 254u);
    EXPECT_EQ(std::string(out, 254), head + ".bcd");
    field->field.name_len = 4;
    field->field.name = "bcde";
    EXPECT_EQ(cmp_chain(field, out), 0u);
    field->field.object = ast_expr_new(arena, EXPR_INT, SrcPos{});
    EXPECT_EQ(cmp_chain(field, out), 0u);
}

// The check of a module with a completion site never answers success: its later functions were
// not checked.
TEST_F(Completion, ASiteFoundFailsTheCheck) {
    int ok = -1;
    EXPECT_EQ(complete("fn one() -> i32 { return MARK; }\nfn two() -> i32 { return 0; }\n", &ok), 3u);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(heard(candidates, "one"));
    // A module that declares a name twice still lists, and still fails.
    candidates.names.clear();
    EXPECT_EQ(complete("fn a() -> i32 { return MARK; }\nfn a() -> i32 { return 1; }\n", &ok), 3u);
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(candidates.names.empty());
}

TEST_F(Completion, ArmedForAnotherModuleListsNothing) {
    AstModule *other = read("fn helper() -> i32 { return 1; }\n");
    AstModule *m = read("fn main() -> i32 { return MARK; }\n");
    ASSERT_TRUE(other && m);
    vesk_typecheck_complete(other, "MARK", 4, hear, &candidates);
    EXPECT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 0);
    EXPECT_EQ(vesk_typecheck_complete_end(), 0u);
    EXPECT_TRUE(candidates.names.empty());
}

// A silent probe delivers no fact, but a completion site inside it still lists its candidates.
TEST_F(Completion, SilentProbesMuteFactsButNotCompletion) {
    TcContext *c = context("const LIMIT = 3;\nfn main() -> i32 { return 0; }\n");
    AstExpr *use = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    use->ident.name = "LIMIT";
    use->ident.name_len = 5;
    vesk_typecheck_observe(c->module, hear, &facts);
    probe_type(c, use);
    EXPECT_TRUE(facts.names.empty());
    check_expr(c, use);
    EXPECT_TRUE(heard(facts, "LIMIT"));
    vesk_typecheck_observe(nullptr, nullptr, nullptr);

    AstExpr *marker = ast_expr_new(arena, EXPR_IDENT, SrcPos{});
    marker->ident.name = "MARK";
    marker->ident.name_len = 4;
    vesk_typecheck_complete(c->module, "MARK", 4, hear, &candidates);
    probe_type(c, marker);
    EXPECT_EQ(vesk_typecheck_complete_end(), 3u);
    EXPECT_TRUE(heard(candidates, "LIMIT"));
}

// A compile-time unit's check gives facts and candidates only when the unit is built to be
// checked.
TEST_F(Completion, UnitChecksListOnlyWhenBuiltToBeChecked) {
    const char *src = "@vesk { let n = 1; }\nconst K = 2;\nfn main() -> i32 { return MARK; }\n";
    for (u8 check_only = 0; check_only < 2; check_only++) {
        candidates.names.clear();
        facts.names.clear();
        AstModule *m = read(src);
        ASSERT_NE(m, nullptr);
        CompileUnitCheck unit{};
        unit.check_only = check_only;
        vesk_typecheck_complete(m, "MARK", 4, hear, &candidates);
        vesk_typecheck_unit(arena, m, &unit);
        EXPECT_EQ(vesk_typecheck_complete_end(), check_only ? 3u : 0u);
        EXPECT_EQ(heard(candidates, "K"), check_only == 1);
        vesk_typecheck_observe(m, hear, &facts);
        vesk_typecheck_unit(arena, m, &unit);
        vesk_typecheck_observe(nullptr, nullptr, nullptr);
        EXPECT_EQ(facts.names.empty(), check_only == 0);
    }
}

// Two threads: one observes its module, the other completes in its own; each hears its own.
TEST(CompletionThreads, AnObserverAndACompletionApart) {
    Heard seen, listed;
    u32 code = 0;
    std::thread observe([&] {
        struct One : Completion {
            void TestBody() override {}
        } f;
        for (int i = 0; i < 40; i++) {
            AstModule *m = f.read("fn alpha() -> i32 { return 0; }\nfn main() -> i32 { return alpha(); }\n");
            vesk_typecheck_observe(m, hear, &f.facts);
            vesk_typecheck(f.arena, m, collect_read_diag, &f.diags);
            vesk_typecheck_observe(nullptr, nullptr, nullptr);
        }
        seen = f.facts;
    });
    std::thread complete([&] {
        struct One : Completion {
            void TestBody() override {}
        } f;
        for (int i = 0; i < 40; i++) code = f.complete("fn beta() -> i32 { return 0; }\nfn main() -> i32 { return MARK; }\n");
        listed = f.candidates;
    });
    observe.join();
    complete.join();
    EXPECT_EQ(code, 3u);
    for (const std::string &n : seen.names) EXPECT_EQ(n.find("beta"), std::string::npos) << n;
    for (const std::string &n : listed.names) EXPECT_EQ(n.find("alpha"), std::string::npos) << n;
    EXPECT_FALSE(seen.names.empty());
    EXPECT_FALSE(listed.names.empty());
}

}  // namespace
