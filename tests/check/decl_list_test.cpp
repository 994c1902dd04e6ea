// The gathered lists of a module: every list in its own order, lists of different lengths
// walked together, and the walk by `next` that stands in when an array could not be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_fixture.h"
#include "check/decl_list.h"

namespace {

template <typename T>
std::vector<std::string> names_by_list(const T *head) {
    std::vector<std::string> out;
    for (const T *x = head; x; x = x->next) out.emplace_back(x->name, x->name_len);
    return out;
}

template <typename T>
std::vector<std::string> names_by_walk(const DeclList<T> &list) {
    std::vector<std::string> out;
    each_decl(list, [&](const T *x) { out.emplace_back(x->name, x->name_len); });
    return out;
}

struct DeclLists : CheckFixture {};

TEST_F(DeclLists, EveryListIsGatheredInItsOwnOrder) {
    std::string src;
    for (int i = 0; i < 700; i++) src += "fn fn_" + std::to_string(i) + "() { }\n";
    for (int i = 0; i < 3; i++) src += "struct S" + std::to_string(i) + " { x: i64; }\n";
    src += "enum E { A, B }\ntype T = i64;\nconst K: i64 = 1;\nvar g: i64 = 2;\nlet h: i64 = 3;\n";
    src += "union U { a: i64; b: f64; }\nenum F { C }\n";
    AstModule *m = read(src);
    ASSERT_NE(m, nullptr) << all_diags();
    ModuleDecls d{};
    gather_module_decls(arena, m, &d);
    EXPECT_EQ(decl_count(d.fns), 700u);
    EXPECT_EQ(names_by_walk(d.fns), names_by_list(m->functions));
    EXPECT_EQ(names_by_walk(d.structs), names_by_list(m->structs));
    EXPECT_EQ(names_by_walk(d.enums), names_by_list(m->enums));
    EXPECT_EQ(names_by_walk(d.aliases), names_by_list(m->aliases));
    EXPECT_EQ(names_by_walk(d.consts), names_by_list(m->consts));
    EXPECT_EQ(names_by_walk(d.globals), names_by_list(m->globals));
    EXPECT_EQ(names_by_walk(d.unions), names_by_list(m->unions));
    EXPECT_EQ(decl_count(d.taggeds), 0u);
    EXPECT_EQ(d.taggeds.items, nullptr);
}

// Without an array the list itself is walked, and a walk told to stop stops, either way.
TEST_F(DeclLists, AListWithoutItsArrayIsWalkedByNext) {
    AstModule *m = read("fn a() { }\nfn b() { }\nfn c() { }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    ModuleDecls d{};
    gather_module_decls(arena, m, &d);
    DeclList<AstFn> bare{nullptr, 0, m->functions};
    EXPECT_EQ(names_by_walk(bare), names_by_list(m->functions));
    EXPECT_EQ(decl_count(bare), 3u);
    for (const DeclList<AstFn> &list : {d.fns, bare}) {
        std::vector<std::string> seen;
        each_decl(list, [&](const AstFn *f) {
            seen.emplace_back(f->name, f->name_len);
            return seen.size() < 2;
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    }
}

}  // namespace
