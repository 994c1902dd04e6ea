// Constants found by name through the module's hashed index, against a walk of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/const_index.h"

namespace {

struct ConstIndexFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    AstModule module{};
    std::vector<std::string> names;  // stable storage: reserved so the texts never move

    ConstIndexFixture() {
        module.arena = arena;
        names.reserve(4096);
    }
    ~ConstIndexFixture() override { vesk_arena_destroy(arena); }

    AstConst *make(const std::string &name) {
        names.push_back(name);
        AstConst *k = vesk_arena_new<AstConst>(arena);
        k->name = names.back().c_str();
        k->name_len = u32(names.back().size());
        return k;
    }
    AstConst *append(const std::string &name) {
        AstConst **tail = &module.consts;
        while (*tail) tail = &(*tail)->next;
        return *tail = make(name);
    }
    AstConst *prepend(const std::string &name) {
        AstConst *k = make(name);
        k->next = module.consts;
        return module.consts = k;
    }
    // Constants that push the ones a test is about past the few a lookup walks first.
    void fill(int n) {
        for (int i = 0; i < n; i++) append("F" + std::to_string(i));
    }
    const AstConst *walk(const char *name) const {
        for (const AstConst *k = module.consts; k; k = k->next)
            if (k->name_len == std::strlen(name) && std::memcmp(k->name, name, k->name_len) == 0) return k;
        return nullptr;
    }
    // Every name asked for, held or not, finds what a walk finds.
    void expect_as_walk(const std::vector<const char *> &asked) {
        for (const char *n : asked) EXPECT_EQ(vesk_module_const(&module, n, u32(std::strlen(n))), walk(n)) << n;
    }
};

TEST_F(ConstIndexFixture, FindsTheFirstOfEachName) {
    fill(20);
    AstConst *first_k = append("K");
    append("K1");
    append("m1.K1");
    AstConst *second_k = append("K");
    append("");
    expect_as_walk({"K", "K1", "m1.K1", "m1", "K2", "", "k", "m1.K", "F0", "F19", "F20"});
    EXPECT_EQ(vesk_module_const(&module, "K", 1), first_k);
    EXPECT_NE(module.const_index, nullptr);  // the hashed path answered
    EXPECT_NE(first_k, second_k);
}

TEST_F(ConstIndexFixture, FollowsTheListAsItChanges) {
    fill(10);
    append("A");
    expect_as_walk({"A", "B"});
    // Appended after the index was built, one at a time, well past the room it started with.
    for (int i = 0; i < 1000; i++) {
        append("C" + std::to_string(i));
        if (i % 97 == 0) expect_as_walk({"A", "B", "C0", "C96", "C999"});
    }
    append("A");  // a later duplicate does not shadow the first
    append("B");
    expect_as_walk({"A", "B", "C0", "C500", "C999", "C1000"});
    // A new head shadows the old first.
    AstConst *front = prepend("C500");
    EXPECT_EQ(vesk_module_const(&module, "C500", 4), front);
    expect_as_walk({"A", "B", "C0", "C500", "C999"});
    // Emptied and refilled.
    module.consts = nullptr;
    expect_as_walk({"A", "C0"});
    fill(30);
    append("Z");
    expect_as_walk({"A", "Z", "F29"});
}

TEST_F(ConstIndexFixture, WalksAModuleWithoutAnArena) {
    module.arena = nullptr;
    fill(10);
    append("A");
    append("A");
    expect_as_walk({"A", "B", "F3"});
    EXPECT_EQ(module.const_index, nullptr);
    EXPECT_EQ(vesk_module_const(nullptr, "A", 1), nullptr);
}

}  // namespace
