// Notices of embedded files over fixture directories: the text byte for byte, the licence
// search and its warnings, and the @notices() literals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "front/arena.h"
#include "front/parser.h"
#include "front/platform.h"
#include "front/src_paths.h"
#include "lower/notices.h"
#include "scratch.h"

namespace {

// Binary mode lets the \r\n written by the tests reach the file unchanged. A failed open ends
// write(), not the test that called it.
void write(const std::string &path, const std::string &text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

const std::string kEq(72, '='), kDash(72, '-');

struct Notices : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    ScratchDir dir;
    ~Notices() override { vesk_arena_destroy(arena); }
    std::string mkdir(const std::string &name) {
        std::string p = dir / name;
        vesk_mkdir(p.c_str());
        return p;
    }
    // The pointers borrow the strings of dirs for the length of the call. The text comes back with
    // a length and is copied out of the result.
    std::string format(const std::vector<std::string> &dirs) {
        std::vector<const char *> ptrs;
        for (const std::string &d : dirs) ptrs.push_back(d.c_str());
        u32 len = 0;
        const char *text = vesk_notices_format(arena, ptrs.data(), u32(ptrs.size()), &len);
        return std::string(text, len);
    }
};

}  // namespace

TEST_F(Notices, TextSortedByNameWithSourceAndLicence) {
    ASSERT_FALSE(dir.path.empty());
    std::string zeta = mkdir("alpha"), beta = mkdir("beta"), none = mkdir("none");
    // The heading is the first line of NAME without its byte order mark, spaces and line end.
    // Sections are sorted by this heading, so the directory alpha, shown as Zeta Lib, comes after
    // beta.
    write(zeta + "/NAME", "\xEF\xBB\xBF  Zeta Lib\r\nsecond line\n");
    write(zeta + "/LICENSE.md", "Zeta licence\n");
    // \r\n becomes \n and the blank lines at the end go.
    write(beta + "/LICENSE", "Beta licence\r\nline two\r\n\r\n \t\n");
    write(beta + "/SOURCE.txt", "from somewhere\n");
    // A directory without a licence gives no section, even with a NAME.
    write(none + "/NAME", "No Licence\n");
    EXPECT_EQ(format({zeta, beta, none}),
              kEq + "\nbeta\n" + kEq + "\nfrom somewhere\n" + kDash + "\nBeta licence\nline two\n\n" + kEq + "\nZeta Lib\n" + kEq +
                  "\nZeta licence\n");
}

TEST_F(Notices, CaseDuplicatesBlankLicencesAndEmptyNames) {
    ASSERT_FALSE(dir.path.empty());
    std::string lib = mkdir("Lib");
    write(lib + "/LICENSE.txt", " \r\n\n");
    // A blank NAME falls back to the directory's own name, while a blank licence still counts as
    // one and gives a heading with an empty line.
    write(lib + "/NAME", " \t\r\n");
    // LIB is not created. Where case matters it names no directory, and elsewhere it is Lib again;
    // one section is expected either way.
    std::string upper = dir / "LIB";
    EXPECT_EQ(format({lib, upper}), kEq + "\nLib\n" + kEq + "\n\n");
    EXPECT_EQ(format({}), "");
}

TEST_F(Notices, EmbedSearchRecordsOrWarnsOnce) {
    ASSERT_FALSE(dir.path.empty());
    std::string src = mkdir("src"), vendor = mkdir("src/vendor"), deep = mkdir("src/vendor/a");
    mkdir("src/vendor/a/b");
    write(vendor + "/LICENSE", "vendor\n");
    write(deep + "/b/data.bin", "x");
    AstModule m{};
    // The old root is kept and put back at the end, since the setting outlives this test.
    const char *root = vesk_notices_swap_root("/elsewhere/main.vesk");
    const char *warning = nullptr, *error = nullptr;
    SrcPos pos = vesk_src_pos(arena, "main.vesk", 3, 1);
    // The search goes up from src/vendor/a/b, finds no licence in b or a, and records src/vendor.
    EXPECT_TRUE(vesk_notices_embed(arena, &m, pos, src.c_str(), (deep + "/b/data.bin").c_str(), NOTICE_SEARCH, nullptr, nullptr, &warning, &error));
    EXPECT_EQ(warning, nullptr);
    ASSERT_NE(m.notices, nullptr);
    // The front of the path depends on the scratch directory, so just the last ten characters, the
    // length of "src/vendor", are compared.
    EXPECT_EQ(std::string(m.notices->dir).substr(std::string(m.notices->dir).size() - 10), "src/vendor");

    // A licence above the common ancestor of the file and the embedding directory is not found.
    write(dir / "LICENSE", "top\n");
    std::string lone = mkdir("lone");
    write(lone + "/x.bin", "x");
    // Embedding succeeds both times. The second call must set warning back to null itself, as it
    // still holds the first call's text.
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(vesk_notices_embed(arena, &m, pos, lone.c_str(), (lone + "/x.bin").c_str(), NOTICE_SEARCH, nullptr, nullptr, &warning, &error));
        if (i == 0) {
            ASSERT_NE(warning, nullptr);
            EXPECT_NE(std::string(warning).find("is embedded without a notice"), std::string::npos) << warning;
        } else {
            EXPECT_EQ(warning, nullptr);
        }
    }
    vesk_notices_swap_root(root);
}

TEST_F(Notices, NamedNoticeMustHoldALicence) {
    ASSERT_FALSE(dir.path.empty());
    std::string empty = mkdir("empty");
    AstModule m{};
    const char *warning = nullptr, *error = nullptr;
    EXPECT_FALSE(vesk_notices_embed(arena, &m, SrcPos{}, nullptr, "f.bin", NOTICE_NAMED, empty.c_str(), "empty", &warning, &error));
    EXPECT_STREQ(error, "@embed: notice: 'empty' has no LICENSE (LICENSE, LICENSE.txt or LICENSE.md)");
    // The messages show the short name, not the full path, and tell a missing directory from one
    // without a licence.
    EXPECT_FALSE(vesk_notices_embed(arena, &m, SrcPos{}, nullptr, "f.bin", NOTICE_NAMED, (dir / "missing").c_str(), "missing", &warning, &error));
    EXPECT_STREQ(error, "@embed: notice: 'missing' is not a directory (a notice names the directory holding the LICENSE)");
    EXPECT_TRUE(vesk_notices_embed(arena, &m, SrcPos{}, nullptr, "f.bin", NOTICE_NONE, nullptr, nullptr, &warning, &error));
}

TEST_F(Notices, LiteralsReceiveTheModuleText) {
    ASSERT_FALSE(dir.path.empty());
    std::string lib = mkdir("lib");
    write(lib + "/LICENSE", "L\n");
    AstModule m{};
    const char *warning = nullptr, *error = nullptr;
    ASSERT_TRUE(vesk_notices_embed(arena, &m, SrcPos{}, nullptr, (lib + "/f.bin").c_str(), NOTICE_NAMED, lib.c_str(), nullptr, &warning, &error));
    AstExpr lit{};
    lit.kind = EXPR_STRING;
    vesk_notices_note_lit(arena, &m, &lit);
    // Noting the same literal again must not add it twice.
    vesk_notices_note_lit(arena, &m, &lit);
    EXPECT_EQ(m.notice_lit_count, 1u);
    // Filling comes after the embed and the notes, because it writes the finished text into the
    // noted literals.
    vesk_notices_fill(arena, &m);
    EXPECT_EQ(std::string(lit.string_lit.text, lit.string_lit.text_len), kEq + "\nlib\n" + kEq + "\nL\n");
}
