// @bytes_of and @label_offset against the host's own tools: the bytes the checker leaves in
// the tree are what llvm-mc makes of the same blob, and a label's offset is the one
// llvm-objdump shows for it. Skips when the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "check/check_fixture.h"
#include "host_tools.h"

namespace {

using BlobBuiltins = CheckFixture;

bool have_tools() {
    return std::system("llvm-mc --version >/dev/null 2>&1") == 0 &&
           std::system("llvm-objdump --version >/dev/null 2>&1") == 0 &&
           std::system("llvm-objcopy --version >/dev/null 2>&1") == 0;
}

std::string scratch(const char *what) {
    return "/tmp/vesk_blob_" + std::to_string(getpid()) + "_" + what;
}

std::string hex(const std::string &bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The initializer of the body's let statement of that name.
const AstExpr *init_of(const AstModule *m, const char *name) {
    for (const AstFn *f = m->functions; f; f = f->next)
        for (const AstStmt *s = f->body ? f->body->block.stmts : nullptr; s; s = s->next)
            if (s->kind == STMT_LET && s->let.name_len == std::strlen(name) &&
                std::memcmp(s->let.name, name, s->let.name_len) == 0)
                return s->let.init;
    return nullptr;
}

TEST_F(BlobBuiltins, BytesAndLabelOffsetsAreTheHostAssemblers) {
    if (!have_tools()) GTEST_SKIP() << "llvm-mc, llvm-objdump or llvm-objcopy not installed";
    // Forms with one encoding each, so that the bytes can be compared as they are.
    const char *body[] = {"cli", "mov eax, 0x12345678", "push rbx", "nop", "mov rcx, 0x1122334455667788", "hlt", "ret"};
    const char *ours[] = {"cli();", "mov(eax, 0x12345678);", "push(rbx);", "nop();", "mov(rcx, 0x1122334455667788);",
                          "hlt();", "ret();"};
    std::string src = "@profile(t0);\nfn user() -> i64 {\n let code = @bytes_of(blob);\n let second = @label_offset(blob, "
                      "second);\n let last = @label_offset(blob, last);\n return 0;\n}\n#bytecode(x64)\n@bits(32)\nfn blob() {\n bits(64);\n";
    std::string gas = ".intel_syntax noprefix\n.code64\n";
    for (u32 i = 0; i < 7; i++) {
        if (i == 2) {
            src += " label(second);\n";
            gas += "second:\n";
        }
        if (i == 6) {
            src += " label(last);\n";
            gas += "last:\n";
        }
        src += std::string(" ") + ours[i] + "\n";
        gas += std::string(body[i]) + "\n";
    }
    src += "}\n";
    AstModule *m = read(src);
    ASSERT_NE(m, nullptr) << all_diags();
    diags.clear();
    ASSERT_EQ(vesk_typecheck(arena, m, collect_read_diag, &diags), 1) << all_diags();

    std::string in = scratch("in.s"), obj = scratch("out.o"), bin = scratch("out.bin"), syms = scratch("syms.txt");
    std::ofstream(in) << gas;
    ASSERT_EQ(std::system(("llvm-mc -triple=x86_64 -filetype=obj -o " + shell_quote(obj) + " " + shell_quote(in)).c_str()), 0);
    ASSERT_EQ(std::system(("llvm-objcopy -O binary --only-section=.text " + shell_quote(obj) + " " + shell_quote(bin)).c_str()), 0);
    ASSERT_EQ(std::system(("llvm-objdump -t " + shell_quote(obj) + " >" + shell_quote(syms)).c_str()), 0);
    std::string want = read_whole_file(bin), table = read_whole_file(syms);
    std::remove(in.c_str());
    std::remove(obj.c_str());
    std::remove(bin.c_str());
    std::remove(syms.c_str());

    const AstExpr *code = init_of(m, "code");
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(code->kind, u32(EXPR_STRING));
    EXPECT_EQ(code->string_lit.builtin, 4);
    EXPECT_EQ(hex(std::string(code->string_lit.text, code->string_lit.text_len)), hex(want));

    // "0000000000000006 l       .text  0000000000000000 second"
    for (const char *label : {"second", "last"}) {
        long long offset = -1;
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > std::strlen(label) && line.compare(line.size() - std::strlen(label), std::string::npos, label) == 0 &&
                line[line.size() - std::strlen(label) - 1] == ' ')
                offset = std::strtoll(line.substr(0, 16).c_str(), nullptr, 16);
        const AstExpr *e = init_of(m, label);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->kind, u32(EXPR_INT)) << label;
        EXPECT_EQ(e->int_lit.value, offset) << label;
        EXPECT_GT(offset, 0) << label;
    }
}

}  // namespace
