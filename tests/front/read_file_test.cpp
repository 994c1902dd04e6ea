#include "front/read_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "read_fixture.h"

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
    AstModule *m = read("\xEF\xBB\xBF" "fn f() { }\n#bytecode(x64)\nfn g() { ret(); }\n");
    ASSERT_NE(m, nullptr) << all_diags();
    EXPECT_EQ(m->functions->pos.line, 1u);
    EXPECT_EQ(m->functions->next->pos.line, 3u);
}

// A region that fails ends the reading: the regions after it are not read at all.
TEST_F(ReadFile, TheFirstFailingRegionEndsTheRead) {
    EXPECT_EQ(read("#shader\nlet g = 1;\n#resource\n@windowd\n"), nullptr);
    EXPECT_EQ(all_diags(), "2:5 a #shader region has no variables: a shader reads its parameters, consts and literals");
    EXPECT_EQ(read("fn f( { }\n#resource\n@windowd\n"), nullptr);
    EXPECT_EQ(all_diags(), "1:7 expected parameter name");
    EXPECT_EQ(read("#code\n#cod\n"), nullptr);
    EXPECT_EQ(all_diags(), "2:1 unknown region marker");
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
    EXPECT_EQ(m->functions->synthesized, 1);
    ASSERT_NE(m->functions->next, nullptr);
    EXPECT_EQ(ast_text(m->functions->next->name, m->functions->next->name_len), "main");
    EXPECT_EQ(m->functions->next->synthesized, 0);
}

TEST_F(ReadFile, NullInputs) {
    SourceText source{"t.vesk", "", 0};
    EXPECT_EQ(vesk_read_module(nullptr, &source, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(vesk_read_module(arena, nullptr, nullptr, nullptr, nullptr), nullptr);
    AstModule *m = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << "an empty file is an empty module";
    EXPECT_EQ(m->functions, nullptr);
}

}  // namespace
