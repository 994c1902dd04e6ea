#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "front/platform.h"
#include "front/srcmgr.h"
#include "scratch.h"

// A scratch tree:  a/util.vesk  a/both.vesk  b/both.vesk  b/only_b.vesk
//                  src/main.vesk  src/util.vesk  src/dir.vesk/ (a directory)  top.vesk
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        for (const char *d : {"a", "b", "src", "src/dir.vesk"}) ASSERT_TRUE(vesk_mkdir(at(d).c_str()));
        for (const char *f : {"a/util.vesk", "a/both.vesk", "b/both.vesk", "b/only_b.vesk",
                              "src/main.vesk", "src/util.vesk", "top.vesk"}) {
            FILE *file = vesk_fopen(at(f).c_str(), "wb");
            ASSERT_NE(file, nullptr) << f;
            fputs("fn f() {}\n", file);
            fclose(file);
        }
        arena = vesk_arena_create(0);
        r = vesk_resolver_create(arena);
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override { vesk_arena_destroy(arena); }

    // A path under the scratch root, written with the host's separator.
    std::string at(const char *rel) {
        std::string p = root / rel;
        for (char &c : p)
            if (c == '/') c = kScratchSep;
        return p;
    }
    // What the resolver answers for a file under the scratch root.
    std::string found(const char *rel) {
        std::string p = at(rel);
        std::vector<char> buf(p.begin(), p.end());
        buf.push_back(0);
        vesk_path_normalize(buf.data(), buf.size());
        return buf.data();
    }
    static std::string str(const char *p) { return p ? p : "<null>"; }

    ScratchDir root;
    Arena *arena = nullptr;
    Resolver *r = nullptr;
};

TEST_F(ResolverTest, SearchDirectories) {
    std::string a = at("a"), b = at("b"), a_slash = a + kScratchSep;
    vesk_resolver_add_path(r, a.c_str());
    vesk_resolver_add_path(r, a_slash.c_str());  // the same directory
    vesk_resolver_add_path(r, b.c_str());
    vesk_resolver_add_path(r, nullptr);
    vesk_resolver_add_path(nullptr, "x");
    EXPECT_EQ(vesk_resolver_path_count(r), 2u);
    EXPECT_EQ(vesk_resolver_path_count(nullptr), 0u);

    struct Case {
        std::string name;
        std::string want;  // relative to the scratch root, or "<null>"
    } cases[] = {
        {"util", "a/util.vesk"},
        {"util.vesk", "a/util.vesk"},  // no second extension
        {"./util", "a/util.vesk"},
        {"both", "a/both.vesk"},  // the first directory wins
        {"only_b", "b/only_b.vesk"},
        {"missing", "<null>"},
        {"", "<null>"},
        {"../src/main", "src/main.vesk"},  // normalised before the file is sought
        {"util.VESK", "<null>"},           // the extension is case-sensitive
        {std::string("util\0x", 6), "<null>"},
        {std::string(1100, 'x'), "<null>"},
    };
    for (const Case &c : cases) {
        std::string want = c.want == "<null>" ? c.want : found(c.want.c_str());
        EXPECT_EQ(str(vesk_resolve_module(r, c.name.data(), u32(c.name.size()))), want) << c.name;
    }
    EXPECT_EQ(vesk_resolve_module(nullptr, "util", 4), nullptr);
    // A search directory holding a directory named like the module does not match.
    std::string src = at("src");
    vesk_resolver_add_path(r, src.c_str());
    EXPECT_EQ(vesk_resolve_module(r, "dir", 3), nullptr);
}

TEST_F(ResolverTest, ManyDirectoriesKeepTheirOrder) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 40; i++) dirs.push_back(at("d") + std::to_string(i));
    for (const std::string &d : dirs) vesk_resolver_add_path(r, d.c_str());
    for (const std::string &d : dirs) vesk_resolver_add_path(r, d.c_str());
    ASSERT_EQ(vesk_resolver_path_count(r), 40u);
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(r->paths[i], dirs[i]);
}

TEST_F(ResolverTest, Relative) {
    std::string a = at("a");
    vesk_resolver_add_path(r, a.c_str());
    std::string main = at("src/main.vesk");
    std::string odd = at("src/../src/main.vesk");
    struct Case {
        const char *importer;
        std::string name;
        const char *want;
    } cases[] = {
        {main.c_str(), "util", "a/util.vesk"},        // bare: the search directories first
        {main.c_str(), "util.vesk", "src/util.vesk"},  // not bare: beside the importer
        {main.c_str(), "./util", "src/util.vesk"},
        {main.c_str(), "main", "src/main.vesk"},  // bare, not in a search directory
        {main.c_str(), "../top", "top.vesk"},
        {main.c_str(), "dir", nullptr},
        {main.c_str(), "only_b", nullptr},
        {odd.c_str(), "./util", "src/util.vesk"},
    };
    for (const Case &c : cases) {
        std::string want = c.want ? found(c.want) : "<null>";
        EXPECT_EQ(str(vesk_resolve_relative(r, c.importer, c.name.data(), u32(c.name.size()))),
                  want)
            << c.importer << " imports " << c.name;
    }
    EXPECT_EQ(vesk_resolve_relative(nullptr, main.c_str(), "util", 4), nullptr);
    EXPECT_EQ(vesk_resolve_relative(r, main.c_str(), nullptr, 0), nullptr);
    // An importer directory too long for a path fails.
    std::string deep = std::string(1, kScratchSep) + std::string(1100, 'd') + kScratchSep + "main.vesk";
    EXPECT_EQ(vesk_resolve_relative(r, deep.c_str(), "./util", 6), nullptr);
}

// An importer without a directory part resolves in the working directory, as a relative path.
TEST_F(ResolverTest, RelativeToWorkingDirectory) {
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(at("src")));
    struct Case {
        const char *importer;
        const char *name;
        const char *want;
    } cases[] = {
        {"main.vesk", "./util", "util.vesk"},
        {"main.vesk", "util.vesk", "util.vesk"},
        {"", "util.vesk", "util.vesk"},
        {nullptr, "util.vesk", "util.vesk"},
        {"main.vesk", "../top", "../top.vesk"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str(vesk_resolve_relative(r, c.importer, c.name, u32(strlen(c.name)))), c.want)
            << str(c.importer) << " imports " << c.name;
    std::filesystem::current_path(saved);
}
