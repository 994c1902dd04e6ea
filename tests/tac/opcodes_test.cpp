// The opcode table against the rules every pass relies on: which field each opcode writes and
// reads, terminators, names, and the packing of store_field's extra word.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tac_build.h"
#include "tac_text.h"

namespace {

// An instruction of the opcode with every register field set: d 5, a r1, b r2, c 3.
TacIns all_fields(u32 op) {
    TacIns in = tac_ins(op, 5, tac_reg(1), tac_reg(2), 0);
    in.c = 3;
    return in;
}

TEST(TacOpcodes, WhatEachOpcodeWrites) {
    // Every opcode defines its destination except these; asm and yield never have one.
    const std::set<u32> no_result = {TAC_ARG,          TAC_RET,        TAC_JUMP,       TAC_BRANCH,     TAC_STORE,
                                     TAC_STORE_FIELD,  TAC_STORE_PTR,  TAC_STORE_GLOBAL, TAC_STRING_DROP, TAC_TRAP,
                                     TAC_HEAP_FREE,    TAC_VEC,        TAC_STORE_VOLATILE, TAC_MOVE_BYTES, TAC_FILL_BYTES,
                                     TAC_ATOMIC_STORE, TAC_ASM,        TAC_YIELD};
    for (u32 op = 0; op < kTacOpCount; op++) {
        TacIns in = all_fields(op);
        EXPECT_EQ(tac_ins_defines(&in), no_result.count(op) ? kTacNoReg : 5u) << tac_opcode_name(op);
    }
    TacIns none = tac_ins(TAC_CALL, kTacNoReg, tac_imm(0), tac_none(), 0);
    EXPECT_EQ(tac_ins_defines(&none), kTacNoReg);
    TacIns bad = all_fields(64);
    EXPECT_EQ(tac_ins_defines(&bad), kTacNoReg);
}

std::string uses_text(const TacModule *m, const TacIns &in) {
    u32 regs[4];
    u8 fields[4];
    u32 n = tac_ins_uses(m, &in, regs, fields);
    std::string out;
    for (u32 i = 0; i < n; i++) out += std::string(out.empty() ? "" : " ") + "dabc"[fields[i]] + std::to_string(regs[i]);
    return out;
}

TEST(TacOpcodes, WhatEachOpcodeReads) {
    // Register operands always; d of vec, move_bytes and fill_bytes; c of its three opcodes.
    const std::set<u32> reads_d = {TAC_VEC, TAC_MOVE_BYTES, TAC_FILL_BYTES};
    const std::set<u32> reads_c = {TAC_ADDC, TAC_ATOMIC_CAS, TAC_STRING_BUILD};
    for (u32 op = 0; op < kTacOpCount; op++) {
        std::string want = "a1 b2";
        if (reads_c.count(op)) want += " c3";
        if (reads_d.count(op)) want += " d5";
        EXPECT_EQ(uses_text(nullptr, all_fields(op)), want) << tac_opcode_name(op);
    }
    EXPECT_EQ(uses_text(nullptr, tac_ins(TAC_ADD, 5, tac_reg(1), tac_imm(2), 0)), "a1");
    EXPECT_EQ(uses_text(nullptr, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0)), "");
}

// A call whose result comes back through memory reads d as well as writing it, so no pass may
// take the address it holds for dead or give it another register.
TEST(TacOpcodes, ResultsThroughMemoryReadTheirDestination) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    tac_fn_create(m, "plain", 5, 0)->ret = RT_I64;
    tac_fn_create(m, "maybe", 5, 0)->ret = RT_OPTIONAL;
    static CabiSig pair_sig{0, nullptr, {RT_FALLIBLE, 16, 8, 0, nullptr}, 0};
    static CabiSig int_sig{0, nullptr, {RT_I32, 4, 4, 0, nullptr}, 0};
    tac_fn_create(m, "c_pair", 6, 0)->cabi = &pair_sig;
    tac_module_add_cabi_sig(m, &int_sig);
    tac_module_add_cabi_sig(m, &pair_sig);

    auto call = [](u32 fn) { return tac_ins(TAC_CALL, 5, tac_imm(fn), tac_none(), 0); };
    auto call_ind = [](TacOperand conv) { return tac_ins(TAC_CALL_IND, 5, tac_reg(1), conv, 0); };
    EXPECT_EQ(uses_text(m, call(0)), "");
    EXPECT_EQ(uses_text(m, call(1)), "d5");
    EXPECT_EQ(uses_text(m, call(2)), "d5");
    EXPECT_EQ(uses_text(m, call(9)), "");
    EXPECT_EQ(uses_text(nullptr, call(1)), "");
    EXPECT_EQ(uses_text(nullptr, call_ind(tac_imm(TAC_CONV_PAIR))), "a1 d5");
    EXPECT_EQ(uses_text(m, call_ind(tac_imm(TAC_CONV_PAIR))), "a1 d5");
    EXPECT_EQ(uses_text(m, call_ind(tac_none())), "a1");
    EXPECT_EQ(uses_text(m, call_ind(tac_imm(1))), "a1");
    EXPECT_EQ(uses_text(m, call_ind(tac_imm(2))), "a1 d5");
    EXPECT_EQ(uses_text(m, call_ind(tac_imm(3))), "a1");
    TacIns pair = call_ind(tac_imm(TAC_CONV_PAIR));
    EXPECT_EQ(tac_ins_defines(&pair), 5u);
    TacIns none = tac_ins(TAC_CALL_IND, kTacNoReg, tac_reg(1), tac_imm(TAC_CONV_PAIR), 0);
    EXPECT_EQ(uses_text(m, none), "a1");
    vesk_arena_destroy(arena);
}

TEST(TacOpcodes, RenamingGoesThroughTheFields) {
    TacIns in = all_fields(TAC_ATOMIC_CAS);
    u32 regs[4];
    u8 fields[4];
    u32 n = tac_ins_uses(nullptr, &in, regs, fields);
    for (u32 i = 0; i < n; i++) tac_ins_set_reg(&in, fields[i], regs[i] + 10);
    EXPECT_EQ(uses_text(nullptr, in), "a11 b12 c13");
    tac_ins_set_reg(&in, TAC_FIELD_D, 7);
    EXPECT_EQ(tac_ins_defines(&in), 7u);
}

TEST(TacOpcodes, TerminatorsAndNames) {
    for (u32 op = 0; op < kTacOpCount; op++)
        EXPECT_EQ(tac_is_terminator(op), op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH) << op;
    EXPECT_FALSE(tac_is_terminator(64));
    EXPECT_STREQ(tac_opcode_name(0), "const_int");
    EXPECT_STREQ(tac_opcode_name(63), "string_build");
    EXPECT_STREQ(tac_opcode_name(64), "???");
    EXPECT_EQ(tac_op_info(64), nullptr);
    EXPECT_STREQ(tac_vec_op_name(43), "odd");
    EXPECT_STREQ(tac_vec_op_name(44), "?");
    EXPECT_STREQ(tac_vec_type_name(RT_I8), "i8x16");
    EXPECT_STREQ(tac_vec_type_name(RT_U64), "u64x2");
    EXPECT_STREQ(tac_vec_type_name(RT_BOOL), "vector");
    EXPECT_STREQ(tac_vec_type_name(RT_F32), "vector");
}

// The packing has 4 bits of width and 28 of offset: what does not fit is refused, so that
// lowering can report it instead of storing at a wrapped offset.
TEST(TacOpcodes, StoreFieldPacking) {
    EXPECT_EQ(tac_store_field_x(2, 6), (2u << 28) | 6);
    EXPECT_EQ(tac_store_field_x(8, 0), 8u << 28);
    EXPECT_EQ(tac_store_field_x(0, 16), 16u);
    EXPECT_EQ(tac_store_field_x(4, 0xFFFFFFF), (4u << 28) | 0xFFFFFFF);
    EXPECT_EQ(tac_store_field_x(1, 0x10000000), kTacNoReg);
    EXPECT_EQ(tac_store_field_x(1, u64(1) << 40), kTacNoReg);
    EXPECT_EQ(tac_store_field_x(16, 0), kTacNoReg);
    EXPECT_EQ(tac_store_field_x(9, 0), kTacNoReg);
    EXPECT_EQ(tac_store_field_x(3, 0), kTacNoReg);
}

}  // namespace
