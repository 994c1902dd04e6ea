// The assembler frame's entry points and outputs, through the x86-64 assembler, and the
// operand shapes the reader hands the assemblers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asm/asm_source.h"
#include "asm/x64_run.h"

namespace {

struct Fixture {
    Arena *arena = vesk_arena_create(0);
    ~Fixture() { vesk_arena_destroy(arena); }
    AstFn *fn(const char *params, const char *body, const AsmBlob &blob = {}) {
        std::string error;
        AstFn *f = asm_source_fn(arena, ASM_SOURCE_X64, params, body, &error, blob);
        EXPECT_NE(f, nullptr) << body << ": " << error;
        return f;
    }
};

}  // namespace

TEST(AsmFrame, CheckRunsBothConventionsAndReportsTheFirstFailure) {
    struct Case {
        const char *body;
        bool ok;
        const char *error;
    } cases[] = {
        {"mov(rax, a);", true, ""},
        {"mov(rcx, 0); mov(rax, a);", false, "arrives in rcx on Windows and UEFI"},
        {"mov(rdi, 0); mov(rax, a);", false, "arrives in rdi on Linux, macOS and Orvo"},
        // Both runs would fail: only the first is reported.
        {"call(f); mov(rax, a);", false, "arrives in rcx on Windows and UEFI"},
        {"mov(rax, nowhere);", false, "'nowhere' is not a register"},
    };
    for (const Case &c : cases) {
        Fixture fx;
        AstFn *fn = fx.fn("a", c.body);
        std::vector<std::string> errors;
        bool ok = asm_x64_check(fn, x64_names_fnref, const_cast<char *>("f"), x64_collect_diag,
                                &errors);
        EXPECT_EQ(ok, c.ok) << c.body;
        if (c.ok) {
            EXPECT_TRUE(errors.empty()) << c.body;
        } else {
            ASSERT_EQ(errors.size(), 1u) << c.body;
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
    }
}

TEST(AsmFrame, OutputsAreClearedAndWrittenOnlyWhenAsked) {
    Fixture fx;
    AstFn *fn = fx.fn("", "call(f); nop();");
    u8 *bytes = reinterpret_cast<u8 *>(1);
    u32 len = 7;
    u64 *refs = reinterpret_cast<u64 *>(1);
    u32 count = 7;

    // No arena: success, outputs cleared.
    EXPECT_TRUE(asm_x64_encode(nullptr, fn, 0, x64_names_fnref, const_cast<char *>("f"), &bytes,
                               &len, &refs, &count, nullptr, nullptr));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(refs, nullptr);
    EXPECT_EQ(count, 0u);

    // Half a pair is not written.
    len = 7;
    EXPECT_TRUE(asm_x64_encode(fx.arena, fn, 0, x64_names_fnref, const_cast<char *>("f"), &bytes,
                               nullptr, nullptr, &count, nullptr, nullptr));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(count, 0u);

    EXPECT_TRUE(asm_x64_encode(fx.arena, fn, 0, x64_names_fnref, const_cast<char *>("f"), &bytes,
                               &len, &refs, &count, nullptr, nullptr));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
    EXPECT_EQ(x64_hex(std::vector<u8>(bytes, bytes + len)), "e8 00 00 00 00 90 c3");
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(refs[0], asm_fn_ref_make(1, 0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(refs) % 8, 0u);

    // No references: the refs pointer stays null.
    AstFn *plain = fx.fn("", "nop();");
    EXPECT_TRUE(asm_x64_encode(fx.arena, plain, 1, nullptr, nullptr, &bytes, &len, &refs, &count,
                               nullptr, nullptr));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(refs, nullptr);
    EXPECT_EQ(count, 0u);

    // A failed run clears and writes nothing, reported or not.
    AstFn *bad = fx.fn("", "nop(); mov(rax, nowhere);");
    EXPECT_FALSE(asm_x64_encode(fx.arena, bad, 0, nullptr, nullptr, &bytes, &len, &refs, &count,
                                nullptr, nullptr));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(asm_x64_check(bad, nullptr, nullptr, nullptr, nullptr));

    // An empty code blob copies zero bytes.
    AstFn *empty = fx.fn("", "", {16});
    bytes = nullptr;
    EXPECT_TRUE(asm_x64_encode(fx.arena, empty, 0, nullptr, nullptr, &bytes, &len, nullptr,
                               nullptr, nullptr, nullptr));
    EXPECT_NE(bytes, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(AsmFrame, NamesAFunctionOnlyThroughTheCallback) {
    Fixture fx;
    AstFn *fn = fx.fn("", "call(f);");
    std::vector<std::string> errors;
    EXPECT_FALSE(asm_x64_encode(fx.arena, fn, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, x64_collect_diag, &errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "1:6: 'f' is not a register, control register, parameter, label or function");
}

TEST(AsmFrame, BlobLabelOffset) {
    Fixture fx;
    AstFn *blob = fx.fn("", "cli(); label(a); mov(ax, 1); label(b);", {16, true, 0x7c00});
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->asm_org, 0x7c00);
    struct Case {
        const char *name;
        u64 offset;
    } cases[] = {{"a", 1}, {"b", 4}, {"c", ~u64(0)}, {"", ~u64(0)}, {"ab", ~u64(0)}};
    for (const Case &c : cases) {
        u64 off = 12345;
        EXPECT_TRUE(asm_x64_blob_label_offset(blob, c.name, u32(strlen(c.name)), &off, nullptr,
                                              nullptr));
        EXPECT_EQ(off, c.offset) << c.name;
    }

    // A body that does not assemble leaves the answer alone; a function is never named.
    AstFn *bad = fx.fn("", "label(a); call(a2);", {16});
    u64 off = 12345;
    std::vector<std::string> errors;
    EXPECT_FALSE(asm_x64_blob_label_offset(bad, "a", 1, &off, x64_collect_diag, &errors));
    EXPECT_EQ(off, 12345u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "1:16: 'a2' is not a register, control register, parameter, label or function");
}

TEST(AsmFrame, MessagesAreCutAtTheirBufferOnACharacterBoundary) {
    // 'é' is two bytes: a cut in the middle of one drops its first byte too. Names read from
    // source are ASCII (the scanner refuses other bytes outside strings), so the test puts the
    // name into the record the reader made, as a record built elsewhere could carry it.
    for (int odd = 0; odd < 2; odd++) {
        std::string name = odd ? "x" : "";
        for (int i = 0; i < 200; i++) name += "\xc3\xa9";
        Fixture fx;
        AstFn *fn = fx.fn("", "mov(rax, name);");
        ASSERT_NE(fn, nullptr);
        AstAsmOperand &op = fn->asm_instrs[0].ops[1];
        op.name = name.data();
        op.name_len = u32(name.size());
        std::vector<std::string> errors;
        EXPECT_FALSE(asm_x64_encode(fx.arena, fn, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    x64_collect_diag, &errors));
        ASSERT_EQ(errors.size(), 1u);
        std::string msg = errors[0].substr(errors[0].find(": ") + 2);
        EXPECT_LE(msg.size(), 299u);
        EXPECT_GE(msg.size(), 298u);
        EXPECT_EQ(msg.substr(0, 2 + odd), odd ? "'x\xc3" : "'\xc3");
        EXPECT_NE(u8(msg.back()), 0xc3) << "a lead byte without its continuation";
    }
    // The parameter message has 400 bytes.
    std::string param(300, 'p');
    std::string body = "mov(rcx, 0); mov(rax, " + param + ");";
    X64Options o;
    o.params = param.c_str();
    X64Result r = x64_assemble(body.c_str(), o);
    ASSERT_EQ(r.errors.size(), 1u);
    std::string msg = r.errors[0].substr(r.errors[0].find(": ") + 2);
    EXPECT_EQ(msg.size(), 399u);
    EXPECT_EQ(msg.substr(0, 11), "parameter '");
}

TEST(AsmFrame, FnLookup) {
    Arena *arena = vesk_arena_create(0);
    AstModule *m = vesk_arena_new<AstModule>(arena);
    const char *names[] = {"main", "blob", "stub", "stub", "add", "add"};
    AstFn **tail = &m->functions;
    for (int i = 0; i < 6; i++) {
        AstFn *fn = vesk_arena_new<AstFn>(arena);
        fn->name = names[i];
        fn->name_len = u32(strlen(names[i]));
        if (i == 1) fn->asm_bits = 16;
        if (i == 2) fn->extern_stub = 1;
        *tail = fn;
        tail = &fn->next;
    }
    struct Case {
        const char *name;
        i32 index;
    } cases[] = {{"main", 0}, {"blob", -1}, {"stub", 3}, {"add", 4}, {"ad", -1}, {"adds", -1}, {"", -1}};
    for (const Case &c : cases) EXPECT_EQ(asm_fn_lookup(m, c.name, u32(strlen(c.name))), c.index) << c.name;
    EXPECT_EQ(asm_fn_lookup(nullptr, "main", 4), -1);
    vesk_arena_destroy(arena);
}

TEST(AsmSource, OperandShapes) {
    Fixture fx;
    AstFn *fn = asm_source_fn(fx.arena, ASM_SOURCE_A64, "a, b", "ldr(x0, [x1, 8]);", nullptr);
    EXPECT_EQ(fn, nullptr);

    std::string error;
    fn = asm_source_fn(fx.arena, ASM_SOURCE_A64, "a, b",
                       "add(x0, x1, lsl(3));\n"
                       "  str(x2, [sp + 16]!); ldr(x3, [rbp - 8]);\n"
                       "ldr(w4, [x1 + x2, uxtw()]); ldr(w5, [x1 + x2, lsl(2)]);\n"
                       "mov(x0, -0x10); mov(x1, 0b1010_1010); mov(x2, 0o17); ror(x0, x1, ror());\n"
                       "in(); yield(); nop(); // a comment\n"
                       "dq(0X1F, 0B11, 0O7, 0x, 18446744073709551615);",
                       &error);
    ASSERT_NE(fn, nullptr) << error;
    EXPECT_EQ(fn->asm_instrs, nullptr);
    ASSERT_EQ(fn->a64_instr_count, 13u);
    EXPECT_EQ(fn->asm_bodies, kAsmBodyA64);
    ASSERT_EQ(fn->param_count, 2u);
    EXPECT_EQ(std::string(fn->params[1].name, fn->params[1].name_len), "b");
    const AstAsmInstr *in = fn->a64_instrs;

    const AstAsmOperand &shift = in[0].ops[2];
    EXPECT_EQ(shift.kind, ASM_OP_SHIFT);
    EXPECT_EQ(std::string(shift.name, shift.name_len), "lsl");
    EXPECT_EQ(shift.imm, 3);
    EXPECT_EQ(shift.has_amount, 1);
    EXPECT_EQ(shift.pos.col, 13u);

    const AstAsmOperand &wb = in[1].ops[1];
    EXPECT_EQ(in[1].pos.line, kAsmBodyFirstLine + 1);
    EXPECT_EQ(in[1].pos.col, 3u);
    EXPECT_EQ(wb.kind, ASM_OP_MEM);
    EXPECT_EQ(std::string(wb.name, wb.name_len), "sp");
    EXPECT_EQ(wb.imm, 16);
    EXPECT_EQ(wb.writeback, 1);
    EXPECT_EQ(in[2].ops[1].imm, -8);
    EXPECT_EQ(in[2].ops[1].writeback, 0);

    const AstAsmOperand &ext = in[3].ops[1];
    EXPECT_EQ(std::string(ext.index, ext.index_len), "x2");
    EXPECT_EQ(std::string(ext.ext, ext.ext_len), "uxtw");
    EXPECT_EQ(ext.has_amount, 0);
    EXPECT_EQ(in[4].ops[1].amount, 2);
    EXPECT_EQ(in[4].ops[1].has_amount, 1);

    EXPECT_EQ(in[5].ops[1].kind, ASM_OP_IMM);
    EXPECT_EQ(in[5].ops[1].imm, -16);
    EXPECT_EQ(in[6].ops[1].imm, 0xaa);
    EXPECT_EQ(in[7].ops[1].imm, 15);
    EXPECT_EQ(in[8].ops[2].has_amount, 0);
    EXPECT_EQ(in[9].op_count, 0u);
    EXPECT_EQ(std::string(in[10].mnemonic, in[10].mnemonic_len), "yield");
    // Upper-case prefixes; "0x" alone is 0; 2^64 - 1 is the i64 -1.
    const i64 literals[] = {31, 3, 7, 0, -1};
    ASSERT_EQ(in[12].op_count, 5u);
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(in[12].ops[i].imm, literals[i]) << i;

    struct Bad {
        const char *body;
        const char *error;
    } bad[] = {
        {"ldr(x0, [x1, 8]);", "1:12: expected ']'"},
        {"nop(1, 2, 3, 4, 5, 6, 7, 8, 9);", "1:29: too many operands"},
        {"nop()", "1:6: expected ';'"},
        {"nop(;", "1:5: expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"ldr(x0, [1]);", "1:10: expected a register or parameter after '['"},
        {"ldr(x0, [x1 - x2]);", "1:15: expected a displacement"},
        // Words of the language are neither operands nor mnemonics (but in, or and yield).
        {"mov(rax, type);", "1:10: expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"for();", "1:1: expected an instruction (mnemonic(operands);)"},
        {"nop(x0 x1);", "1:8: expected ','"},
        {"nop(-x);", "1:5: expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"dq(18446744073709551616);", "1:4: integer literal does not fit in 64 bits"},
        // Identifiers are ASCII.
        {"mov(rax, x\xc3\xa9);", "1:11: unexpected character"},
    };
    for (const Bad &b : bad) {
        error.clear();
        EXPECT_EQ(asm_source_fn(fx.arena, ASM_SOURCE_X64, "", b.body, &error), nullptr) << b.body;
        EXPECT_EQ(error, b.error) << b.body;
    }
}
