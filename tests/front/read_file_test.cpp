/*
 * Exercises vesk_read_module, which turns a source with an optional preamble and marked regions
 * into one AstModule. The tests cover line numbers that match the whole file, a read that ends at
 * the first failing region, and a message whenever memory runs out. One test repeats the work for
 * the code region with split, scanner and parser called separately, then compares dumps and
 * diagnostics.
 */
#include "front/read_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "front/ast_dump_full.h"
#include "front/parser.h"
#include "read_fixture.h"
#include "scratch.h"

namespace {

using ReadFile = ReadFixture;

TEST_F(ReadFile, PreambleKeepsTheFilesLineNumbers) {
    AstModule *m = read("import a from \"a\";\n\n#code\nfn f() { }\n#resource\n@windowed\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->imports->pos.line, 1u);
    EXPECT_EQ(m->functions->pos.line, 4u);
    EXPECT_EQ(m->windowed_at.line, 6u);
    EXPECT_STREQ(m->path, "t.vesk");
}

TEST_F(ReadFile, ByteOrderMark) {
    // The literal is broken after the mark because a hex escape takes every hex digit that
    // follows, and the f of fn would otherwise join \xBF.
    AstModule *m = read("\xEF\xBB\xBF" "fn f() { }\n#bytecode(x64)\nfn g() { ret(); }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->functions->pos.line, 1u);
    EXPECT_EQ(m->functions->next->pos.line, 3u);
}

// A region that fails ends the reading: the regions after it are not read at all.
TEST_F(ReadFile, TheFirstFailingRegionEndsTheRead) {
    // The second region misspells a directive on purpose. Its absence from the exact text below
    // shows that the region was not read.
    EXPECT_EQ(read("#shader\nlet g = 1;\n#resource\n@windowd\n"), nullptr);
    EXPECT_EQ(all_diags(), "2:5 a #shader region has no variables: a shader reads its parameters, consts and literals");
    EXPECT_EQ(read("fn f( { }\n#resource\n@windowd\n"), nullptr);
    EXPECT_EQ(all_diags(), "1:7 expected parameter name");
    EXPECT_EQ(read("#code\n#cod\n"), nullptr);
    EXPECT_EQ(all_diags(), "2:1 unknown region marker");
}

// The code region as a scan of its own text gives it: the split first, then a scanner over the
// preamble, a line feed and the region from the region's first line.
std::string read_apart(Arena *arena, const std::string &src, std::vector<std::string> *diags) {
    SourceText source{"t.vesk", src.data(), src.size()};
    RegionList regions{};
    if (vesk_split_regions(&source, &regions, collect_read_diag, diags) != 0) return "(no module)";
    Region code{REGION_CODE, 1, "", 0};
    for (u32 i = 0; i < regions.count; i++)
        if (regions.regions[i].kind == REGION_CODE) code = regions.regions[i];
    std::string text(code.text, code.len);
    if (regions.preamble_len) text = std::string(regions.preamble, regions.preamble_len) + "\n" + text;
    // The scanner gets a copy that lives as long as the arena, not the local string; the extra
    // byte carries the terminating zero.
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, text.size() + 1, 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    Scanner *s = vesk_scanner_create(arena, copy, text.size(), "t.vesk");
    // With a preamble the joined text starts where the preamble does and the scanner's own count
    // is left alone. Without one, a region further down has to be told its first line.
    if (!regions.preamble_len && code.first_line > 1) vesk_scanner_set_line(s, code.first_line);
    AstModule *m = vesk_parse(arena, s, collect_read_diag, diags);
    if (!m) return "(no module)";
    ScratchFile out;
    vesk_ast_dump_full(m, out.f);
    return out.contents();
}

// The reader takes the code region's tokens from the split's own walk over the file: what it
// parses, and what it reports, is what a separate scan of the region gives.
TEST_F(ReadFile, TheSplitsTokensParseAsTheRegionsOwnScan) {
    // The rows aim at places where a walk over the whole file and a scan of one region could
    // differ: markers inside strings and interpolations, comments that span lines or never close,
    // a byte order mark on either side of a marker, and errors just before the next region.
    const char *const cases[] = {
        "",
        "fn f() -> i32 { return 1; }\n",
        "// a comment\nfn f() { } /* and\n another */\n#test\nfn t() { }\n",
        "#code\nfn f() { let s = \"a{x}b{\"c{y}\"}\"; }\n#test\n",
        "import a from \"a\";\n\n#code\nfn f() { }\n#test\n",
        "#code\n\xEF\xBB\xBF" "fn f() { }\n",
        "\xEF\xBB\xBF#code\nfn f() { }\n",
        "fn f() {\n#test\n}\n",
        "fn f(\n\n#test\n",
        "fn f() { return 1 }\n#test\n",
        "fn f( { }\n#cdoe\n",
        "fn f() { }\n/* never closed\n",
        "fn f() { let s = \"\"\"\n#test\n\"\"\"; }\n#test\n",
        "fn f() { let s = \"{ x\n#test\n}\"; }\n",
        "struct S { a: i32 }\n\n\n#test\n",
        "#test\nfn t() { }\n",
        "fn f() { g(\"unterminated\n",
    };
    for (const char *src : cases) {
        std::vector<std::string> apart_diags;
        std::string apart = read_apart(arena, src, &apart_diags);
        AstModule *m = read(src);
        std::string together = "(no module)";
        if (m) {
            ScratchFile out;
            vesk_ast_dump_full(m, out.f);
            together = out.contents();
        }
        EXPECT_EQ(together, apart) << src;
        // Two failed reads both give "(no module)", so the diagnostics are compared as well, to
        // show that they failed for the same reason.
        EXPECT_EQ(diags, apart_diags) << src;
    }
}

TEST_F(ReadFile, PreludeFunctionsComeFirst) {
    const std::string src = "fn main() { }\n";
    SourceText source{"t.vesk", src.data(), src.size()};
    const char prelude[] = "extern fn __syscall1(nr: i64, a1: i64) -> i64;\n";
    ReadOptions options{};
    options.prelude = prelude;
    options.prelude_len = std::strlen(prelude);
    AstModule *m = vesk_read_module(arena, &source, &options, collect_read_diag, &diags);
    ASSERT_NE(m, nullptr) << all_diags();
    ASSERT_NE(m->functions, nullptr);
    EXPECT_EQ(ast_text(m->functions->name, m->functions->name_len), "__syscall1");
    // The mark tells the prelude's functions from the file's own: __syscall1 carries 1, main keeps
    // 0.
    EXPECT_EQ(m->functions->synthesized, 1);
    ASSERT_NE(m->functions->next, nullptr);
    EXPECT_EQ(ast_text(m->functions->next->name, m->functions->next->name_len), "main");
    EXPECT_EQ(m->functions->next->synthesized, 0);
}

// However early the memory runs out, the read either gives the module or says why it did not.
TEST_F(ReadFile, AFailureIsNeverSilent) {
    std::string src;
    for (const char *f : {"all_regions", "shader_gpu_in_region"}) {
        std::string path = std::string(VESK_TEST_DATA) + "/../e2e/regions/" + f + ".vesk";
        FILE *in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr) << path;
        char buf[4096];
        size_t n;
        src.clear();
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) src.append(buf, n);
        std::fclose(in);
        SourceText source{"t.vesk", src.data(), src.size()};
        ReadOptions options{};
        options.tests = 1;
        bool read_whole = false;
        // The arena grows by 64 bytes a turn until the read succeeds, so the point where memory
        // runs out moves through the read in small steps.
        for (u64 size = 4096; !read_whole; size += 64) {
            Arena *small = vesk_arena_create(size);
            ASSERT_NE(small, nullptr);
            small->next_size = ~u64(0);  // no second chunk: the first is all there is
            // Without this, a message from an earlier size would hide a silent failure at the
            // present one.
            diags.clear();
            read_whole = vesk_read_module(small, &source, &options, collect_read_diag, &diags) != nullptr;
            if (!read_whole) {
                EXPECT_FALSE(diags.empty()) << f << " with " << size << " bytes failed without a word";
            }
            // The module lives in this arena, so the result was reduced to a bool before the arena
            // goes.
            vesk_arena_destroy(small);
            // Bounds the loop at 16 MiB: a read that fails for a reason other than memory would
            // otherwise repeat without end.
            ASSERT_LT(size, 16u << 20) << f;
        }
    }
}

// A null arena or source gives no module, while options and callback may both be null, as the last
// read shows.
TEST_F(ReadFile, NullInputs) {
    SourceText source{"t.vesk", "", 0};
    EXPECT_EQ(vesk_read_module(nullptr, &source, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(vesk_read_module(arena, nullptr, nullptr, nullptr, nullptr), nullptr);
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << "an empty file is an empty module";
    EXPECT_EQ(m->functions, nullptr);
}

}  // namespace
