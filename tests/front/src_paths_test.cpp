#include "front/src_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/arena.h"
#include "front/read_file.h"

namespace {

TEST(SrcPaths, EqualTextsShareOneIdAndTheTableKeepsItsOwnCopy) {
    Arena *arena = vesk_arena_create(0);
    SrcPaths *paths = vesk_arena_paths(arena);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(vesk_arena_paths(arena), paths);

    char a[] = "src/a.vesk", same_text[] = "src/a.vesk";
    u32 id_a = vesk_src_path_id(paths, a);
    u32 id_b = vesk_src_path_id(paths, "src/b.vesk");
    EXPECT_EQ(id_a, 1u);
    EXPECT_EQ(id_b, 2u);
    EXPECT_EQ(vesk_src_path_id(paths, same_text), id_a);  // another pointer, the same file
    EXPECT_EQ(vesk_src_path_id(paths, nullptr), 0u);

    // The caller's buffer may change or go once the id is given.
    a[4] = 'X';
    EXPECT_STREQ(vesk_src_path(paths, id_a), "src/a.vesk");
    EXPECT_EQ(vesk_src_path_id(paths, a), 3u);

    // Id 0 and ids the table never gave name no file.
    EXPECT_EQ(vesk_src_path(paths, 0), nullptr);
    EXPECT_EQ(vesk_src_path(paths, 99), nullptr);
    EXPECT_EQ(vesk_src_path(nullptr, 1), nullptr);
    EXPECT_EQ(vesk_arena_paths(nullptr), nullptr);
    EXPECT_EQ(vesk_arena_pos_path(nullptr, SrcPos{1, 1, 1}), nullptr);

    SrcPos pos = vesk_src_pos(arena, "src/b.vesk", 3, 4);
    EXPECT_EQ(pos.path_id, id_b);
    EXPECT_EQ(pos.line, 3u);
    EXPECT_EQ(pos.col, 4u);
    EXPECT_STREQ(vesk_arena_pos_path(arena, pos), "src/b.vesk");
    vesk_arena_destroy(arena);
}

// A reader that gives room back to the arena, or resets it, keeps the paths its positions name.
TEST(SrcPaths, PathsOutliveReleasedRecords) {
    Arena *arena = vesk_arena_create(4096);
    ArenaMark mark = vesk_arena_mark(arena);
    std::vector<std::string> names;
    for (int k = 0; k < 100; k++) names.push_back("dir/file" + std::to_string(k) + ".vesk");
    std::vector<u32> ids;
    for (const std::string &n : names) {
        vesk_arena_alloc(arena, 1000, 8);
        ids.push_back(vesk_src_path_id(vesk_arena_paths(arena), n.c_str()));
    }
    vesk_arena_release(arena, mark);
    vesk_arena_reset(arena);
    for (size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(ids[k], u32(k + 1));
        EXPECT_EQ(vesk_arena_pos_path(arena, SrcPos{ids[k], 1, 1}), names[k]);
    }
    vesk_arena_destroy(arena);
}

// The region split scans in an arena of its own: the positions it hands the parser must name
// the file being read, not whichever file took the same id in the split's table.
TEST(SrcPaths, EachFileReadIntoOneArenaKeepsItsOwnPath) {
    Arena *arena = vesk_arena_create(0);
    struct Seen {
        std::vector<std::string> lines;
        static void collect(const Diag *d, void *user) {
            static_cast<Seen *>(user)->lines.push_back(std::string(d->path ? d->path : "-") + ":" +
                                                       std::to_string(d->pos.line));
        }
    } seen;
    const char *files[] = {"first.vesk", "second.vesk", "third.vesk"};
    for (const char *file : files) {
        std::string text = "fn ok() {}\n\nfn broken( {\n";
        SourceText source{file, text.data(), text.size()};
        vesk_read_module(arena, &source, nullptr, Seen::collect, &seen);
        ASSERT_FALSE(seen.lines.empty()) << file;
        EXPECT_EQ(seen.lines.back(), std::string(file) + ":3");
    }
    // A module's tree names its own file too.
    std::string text = "fn f() -> i32 { return 1; }\n";
    SourceText source{"fourth.vesk", text.data(), text.size()};
    AstModule *m = vesk_read_module(arena, &source, nullptr, Seen::collect, &seen);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->functions, nullptr);
    EXPECT_STREQ(m->path, "fourth.vesk");
    EXPECT_STREQ(vesk_arena_pos_path(arena, m->functions->pos), "fourth.vesk");
    vesk_arena_destroy(arena);
}

}  // namespace
