// C call planning by its edge cases, on every convention (the oracle that runs real C code is
// cabi_oracle_posix_test.cpp).
#include <gtest/gtest.h>

#include "cabi_sigs.h"
#include "tac/cabi.h"
#include "tac_build.h"

namespace {

// Most tests here build a CSig from scalar() and record() types, plan a call of it and compare the
// plan, rendered as short text, with the expected placement. plan() runs CSig::build() first
// because the planner reads pointers into the signature's own vectors, so the variadic flag and
// the extras must be set before it, and one CSig can be planned again for another convention.
// arg() and ret() render an argument and the result through pieces(), so a single string compare
// covers mode, register or stack offset, size and value offset. The remaining tests call the
// target lookup, promotion, aggregate classification and extra-kind functions directly, or the
// planner itself with refused input.
CabiPlan plan(u32 abi, CSig &s) {
    s.build();
    CabiPlan p;
    u32 count = u32(s.params.size() + s.extras.size());
    EXPECT_TRUE(vesk_cabi_plan_call(abi, &s.sig, s.extras.empty() ? nullptr : s.extras.data(), count, &p));
    return p;
}

// "int 3 8 @0" for a piece in integer register 3 of 8 bytes at value offset 0; "float", "stack".
std::string pieces(const CabiPiece *ps, u32 n) {
    std::string out;
    for (u32 i = 0; i < n; i++) {
        const CabiPiece &p = ps[i];
        if (!out.empty()) out += ", ";
        out += p.class_ == CABI_INT_REG ? "int " : p.class_ == CABI_FLOAT_REG ? "float " : "stack ";
        // The first number is a register index, or for a stack piece the offset in the argument
        // area; value_off tells which bytes of the value the piece carries.
        out += std::to_string(p.class_ == CABI_STACK ? p.stack_off : p.reg) + " " + std::to_string(p.size) + " @" +
               std::to_string(p.value_off);
        if (p.dup_int) out += " dup";
    }
    return out;
}

std::string arg(const CabiPlan &p, u32 i) {
    const CabiArgPlan &a = p.args[i];
    std::string mode = a.mode == CABI_SCALAR ? "scalar" : a.mode == CABI_BY_VALUE ? "value" : "ref";
    if (a.mode == CABI_BY_REF) mode += " copy@" + std::to_string(a.copy_off);
    return mode + ": " + pieces(a.pieces, a.piece_count);
}

// The mode stays a number: in the expectations 2 goes with pieces in registers and 3 with a hidden
// result pointer. Mode 3 has no pieces, hence the two spaces in "3:  sret=0 x8=0". An sret of -1
// means no argument register carries that pointer.
std::string ret(const CabiPlan &p) {
    return std::to_string(p.ret_mode) + ": " + pieces(p.ret_pieces, p.ret_piece_count) + " sret=" +
           std::to_string(p.sret_reg) + " x8=" + std::to_string(p.ret_indirect);
}

CSig sig(CType r, std::vector<CType> params) {
    CSig s;
    s.ret = std::move(r);
    s.params = std::move(params);
    return s;
}

std::vector<CType> repeat(CType t, u32 n) { return std::vector<CType>(n, t); }

TEST(TacCabi, ConventionOfTarget) {
    const std::pair<i32, u32> cases[] = {{TARGET_ORVO, CABI_SYSV},         {TARGET_WIN64, CABI_WIN64},
                                         {TARGET_LINUX, CABI_SYSV},        {TARGET_MACOS, CABI_SYSV},
                                         {TARGET_MACOS_ARM64, CABI_APPLE_ARM64}, {TARGET_LINUX_ARM64, CABI_AAPCS64},
                                         {TARGET_UEFI, CABI_WIN64},        {7, CABI_SYSV},
                                         {-1, CABI_SYSV}};
    for (auto [target, abi] : cases) EXPECT_EQ(vesk_cabi_of(target), abi) << target;
}

TEST(TacCabi, Promotion) {
    // Narrow kinds widen to 32 bits but keep their signedness here, so RT_U8 gives RT_U32 where C
    // itself would promote to int. Aggregates pass through unchanged.
    const std::pair<u32, u32> cases[] = {{RT_BOOL, RT_I32}, {RT_I8, RT_I32}, {RT_I16, RT_I32}, {RT_U8, RT_U32},
                                         {RT_U16, RT_U32},  {RT_F32, RT_F64}, {RT_I32, RT_I32}, {RT_U64, RT_U64},
                                         {RT_PTR, RT_PTR},  {RT_STRUCT, RT_STRUCT}};
    for (auto [from, to] : cases) EXPECT_EQ(vesk_cabi_promote(from), to) << from;
}

TEST(TacCabi, Win64) {
    // Win64 passes a struct by value only when its size is 1, 2, 4 or 8 bytes. The 3-byte record
    // therefore travels as a pointer to a caller's copy, and the 8-byte one sits in the register
    // itself.
    CSig three = sig(scalar(RT_VOID), {record({{RT_U8, 3}}), record({{RT_U32, 2}})});
    CabiPlan p = plan(CABI_WIN64, three);
    EXPECT_EQ(arg(p, 0), "ref copy@0: int 0 8 @0");
    EXPECT_EQ(arg(p, 1), "value: int 1 8 @0");
    // No argument is on the stack, yet the caller still reserves 32 bytes of home space for the
    // four register positions. The 3 copied bytes round up to 16.
    EXPECT_EQ(p.stack_size, 32u);
    EXPECT_EQ(p.copy_size, 16u);
    EXPECT_EQ(p.int_regs, 2u);

    // Registers go by argument position, so the double in second place takes float 1, not float 0.
    // The fifth argument lies just past the home space at 32, and the 40 bytes used round up to
    // 48.
    CSig five = sig(scalar(RT_VOID), {scalar(RT_I64), scalar(RT_F64), scalar(RT_I32), scalar(RT_F32), scalar(RT_U8)});
    p = plan(CABI_WIN64, five);
    EXPECT_EQ(arg(p, 1), "scalar: float 1 8 @0");
    EXPECT_EQ(arg(p, 4), "scalar: stack 32 8 @0");
    EXPECT_EQ(p.stack_size, 48u);
    // Only positions 0 and 2 hold integers in registers, but the expected count is 4 because the
    // float positions use up their integer registers too.
    EXPECT_EQ(p.int_regs, 4u);

    // A 16-byte result does not fit one register, so its hidden pointer takes integer register 0
    // and moves the first declared argument to position 1.
    CSig big_result = sig(record({{RT_U64, 2}}), {scalar(RT_I32)});
    p = plan(CABI_WIN64, big_result);
    EXPECT_EQ(ret(p), "3:  sret=0 x8=0");
    EXPECT_EQ(arg(p, 0), "scalar: int 1 8 @0");

    // Even a struct of a single float comes back in an integer register on Win64.
    CSig small_result = sig(record({{RT_F32}}), {});
    EXPECT_EQ(ret(plan(CABI_WIN64, small_result)), "2: int 0 4 @0 sret=-1 x8=0");

    // The float extra becomes a double and is also copied to the integer register of its position,
    // where a variadic callee looks for it. The uint16_t still fills a whole 8-byte register.
    CSig varargs = sig(scalar(RT_I32), {scalar(RT_PTR)});
    varargs.variadic = true;
    varargs.extras = {RT_F32, RT_U16};
    p = plan(CABI_WIN64, varargs);
    EXPECT_EQ(arg(p, 1), "scalar: float 1 8 @0 dup");
    EXPECT_EQ(arg(p, 2), "scalar: int 2 8 @0");
}

TEST(TacCabi, SystemV) {
    // System V classifies each eight bytes on their own: the double goes to a float register, the
    // integer to an integer one. The two register files count separately, so both pieces have
    // index 0.
    CSig mixed = sig(record({{RT_F64}, {RT_I64}}), {record({{RT_F64}, {RT_I64}})});
    CabiPlan p = plan(CABI_SYSV, mixed);
    EXPECT_EQ(arg(p, 0), "value: float 0 8 @0, int 0 8 @8");
    EXPECT_EQ(ret(p), "2: float 0 8 @0, int 0 8 @8 sret=-1 x8=0");

    // At 24 bytes the struct exceeds two eightbytes and goes to memory. As an argument it is
    // copied to the stack without using a register, so the int gets register 1, right after the
    // result pointer. The stack's 24 bytes round up to 32.
    CSig three_longs = sig(record({{RT_I64, 3}}), {record({{RT_I64, 3}}), scalar(RT_I32)});
    p = plan(CABI_SYSV, three_longs);
    EXPECT_EQ(ret(p), "3:  sret=0 x8=0");
    EXPECT_EQ(arg(p, 0), "value: stack 0 24 @0");
    EXPECT_EQ(arg(p, 1), "scalar: int 1 8 @0");
    EXPECT_EQ(p.stack_size, 32u);
    EXPECT_EQ(p.int_regs, 2u);

    // Five integers leave one of the six integer registers. The struct needs two and is never
    // split, so it goes whole to the stack, and the scalar after it still takes register 5.
    std::vector<CType> params = repeat(scalar(RT_I64), 5);
    params.push_back(record({{RT_I64, 2}}));
    params.push_back(scalar(RT_I64));
    CSig exhausted = sig(scalar(RT_VOID), params);
    p = plan(CABI_SYSV, exhausted);
    EXPECT_EQ(arg(p, 5), "value: stack 0 16 @0");
    EXPECT_EQ(arg(p, 6), "scalar: int 5 8 @0");

    // Two floats share one 8-byte piece and the third stands alone with 4 bytes. Where a float and
    // an integer share the same eight bytes, the integer class wins, so both arguments land in
    // integer registers.
    CSig floats = sig(record({{RT_F32, 3}}), {record({{RT_F32}, {RT_I32}}), record({{RT_U8}, {RT_F32}})});
    p = plan(CABI_SYSV, floats);
    EXPECT_EQ(ret(p), "2: float 0 8 @0, float 1 4 @8 sret=-1 x8=0");
    EXPECT_EQ(arg(p, 0), "value: int 0 8 @0");
    EXPECT_EQ(arg(p, 1), "value: int 1 8 @0");

    // The seventh integer finds no register and takes stack offset 0. The record is aligned to 16,
    // which also pads its 24 bytes to 32, so it skips offset 8 and ends at 16 + 32 = 48.
    CSig aligned = sig(scalar(RT_VOID), {scalar(RT_I64), scalar(RT_I64), scalar(RT_I64), scalar(RT_I64), scalar(RT_I64),
                                         scalar(RT_I64), scalar(RT_I64), record({{RT_U64}, {RT_U64}, {RT_U64}}, 16)});
    p = plan(CABI_SYSV, aligned);
    EXPECT_EQ(arg(p, 6), "scalar: stack 0 8 @0");
    EXPECT_EQ(arg(p, 7), "value: stack 16 32 @0");
    EXPECT_EQ(p.stack_size, 48u);
}

TEST(TacCabi, Aapcs64) {
    // A struct of up to four equal floating-point fields gets one float register per field on
    // AAPCS64, not packed pairs as on System V.
    CType four = record({{RT_F32, 4}});
    CSig hfa = sig(four, {four});
    CabiPlan p = plan(CABI_AAPCS64, hfa);
    EXPECT_EQ(arg(p, 0), "value: float 0 4 @0, float 1 4 @4, float 2 4 @8, float 3 4 @12");
    EXPECT_EQ(ret(p), "2: float 0 4 @0, float 1 4 @4, float 2 4 @8, float 3 4 @12 sret=-1 x8=0");

    // Six doubles leave two float registers, too few for the four fields. The struct goes whole to
    // the stack and closes the float registers for later arguments, so the last float is at stack
    // 16 although registers 6 and 7 stay empty.
    std::vector<CType> params = repeat(scalar(RT_F64), 6);
    params.push_back(four);
    params.push_back(scalar(RT_F32));
    CSig spill = sig(scalar(RT_VOID), params);
    p = plan(CABI_AAPCS64, spill);
    EXPECT_EQ(arg(p, 6), "value: stack 0 16 @0");
    EXPECT_EQ(arg(p, 7), "scalar: stack 16 8 @0");
    EXPECT_EQ(p.float_regs, 8u);

    // Above 16 bytes the result's address goes in x8, outside the argument registers, so the first
    // argument keeps register 0. The 16-aligned record must start at an even register: it skips 1
    // and takes 2 and 3.
    CSig big = sig(record({{RT_U8, 17}}), {record({{RT_U8, 17}}), record({{RT_U64}, {RT_U64}}, 16)});
    p = plan(CABI_AAPCS64, big);
    EXPECT_EQ(ret(p), "3:  sret=-1 x8=1");
    EXPECT_EQ(arg(p, 0), "ref copy@0: int 0 8 @0");
    EXPECT_EQ(arg(p, 1), "value: int 2 8 @0, int 3 8 @8");
    EXPECT_EQ(p.copy_size, 32u);

    CSig small = sig(record({{RT_U8, 12}}), {});
    EXPECT_EQ(ret(plan(CABI_AAPCS64, small)), "2: int 0 8 @0, int 1 4 @8 sret=-1 x8=0");
}

TEST(TacCabi, AppleArm64) {
    // Eight integers use up the registers, leaving three arguments for the stack. Apple packs
    // these by natural size and alignment: 4 bytes at 0, 1 byte at 4, then 4 bytes at 8 after
    // padding. AAPCS64 gives each a slot of 8 instead.
    std::vector<CType> params = repeat(scalar(RT_I64), 8);
    params.push_back(scalar(RT_I32));
    params.push_back(scalar(RT_I8));
    params.push_back(scalar(RT_I32));
    CSig named = sig(scalar(RT_VOID), params);
    CabiPlan p = plan(CABI_APPLE_ARM64, named);
    EXPECT_EQ(arg(p, 8), "scalar: stack 0 4 @0");
    EXPECT_EQ(arg(p, 9), "scalar: stack 4 1 @0");
    EXPECT_EQ(arg(p, 10), "scalar: stack 8 4 @0");
    EXPECT_EQ(p.stack_size, 16u);
    p = plan(CABI_AAPCS64, named);
    EXPECT_EQ(arg(p, 8), "scalar: stack 0 8 @0");
    EXPECT_EQ(arg(p, 10), "scalar: stack 16 8 @0");

    // Apple puts variadic extras on the stack in 8-byte slots even while registers are free; three
    // slots make 24 bytes, rounded to 32.
    CSig varargs = sig(scalar(RT_I32), {scalar(RT_PTR)});
    varargs.variadic = true;
    varargs.extras = {RT_I32, RT_F32, RT_U16};
    p = plan(CABI_APPLE_ARM64, varargs);
    EXPECT_EQ(arg(p, 0), "scalar: int 0 8 @0");
    EXPECT_EQ(arg(p, 1), "scalar: stack 0 8 @0");
    EXPECT_EQ(arg(p, 2), "scalar: stack 8 8 @0");
    EXPECT_EQ(arg(p, 3), "scalar: stack 16 8 @0");
    EXPECT_EQ(p.int_regs, 1u);
    EXPECT_EQ(p.stack_size, 32u);
    // AAPCS64 places the extras like named arguments.
    p = plan(CABI_AAPCS64, varargs);
    EXPECT_EQ(arg(p, 1), "scalar: int 1 8 @0");
    EXPECT_EQ(arg(p, 2), "scalar: float 0 8 @0");
}

TEST(TacCabi, VariadicExtrasArePromoted) {
    CSig varargs = sig(scalar(RT_VOID), {scalar(RT_I32)});
    varargs.variadic = true;
    varargs.extras = {RT_F32, RT_U16, RT_BOOL, RT_I8, RT_STRUCT};
    // The named parameter is args[0], so extra k is args[k + 1]. The RT_STRUCT extra comes without
    // a layout and is only expected to take 8 bytes.
    for (u32 abi = 0; abi < 4; abi++) {
        CabiPlan p = plan(abi, varargs);
        EXPECT_EQ(p.args[1].kind, RT_F64);
        EXPECT_EQ(p.args[1].size, 8u);
        EXPECT_EQ(p.args[2].kind, RT_U32);
        EXPECT_EQ(p.args[2].size, 4u);
        EXPECT_EQ(p.args[3].kind, RT_I32);
        EXPECT_EQ(p.args[4].kind, RT_I32);
        EXPECT_EQ(p.args[5].size, 8u);
        EXPECT_EQ(p.variadic, 1);
    }
    // Without the kinds every extra is an i64.
    varargs.build();
    CabiPlan p;
    // The count covers named and extra arguments together: 3 here means one named and two extras.
    ASSERT_TRUE(vesk_cabi_plan_call(CABI_SYSV, &varargs.sig, nullptr, 3, &p));
    EXPECT_EQ(p.args[2].kind, RT_I64);
}

TEST(TacCabi, Refusals) {
    CSig s = sig(scalar(RT_I64), {});
    s.variadic = true;
    s.build();
    CabiPlan p;
    // 64 arguments are the most the planner accepts; 65 are refused below.
    EXPECT_TRUE(vesk_cabi_plan_call(CABI_SYSV, &s.sig, nullptr, 64, &p));
    EXPECT_EQ(p.argc, 64u);
    // p still holds the accepted plan here, so the next expectations show that a refusal resets it
    // while recording the convention asked for.
    EXPECT_FALSE(vesk_cabi_plan_call(CABI_AAPCS64, &s.sig, nullptr, 65, &p));
    EXPECT_EQ(p.abi, u32(CABI_AAPCS64));
    EXPECT_EQ(p.sret_reg, -1);
    EXPECT_EQ(p.argc, 0u);
    EXPECT_EQ(p.ret_mode, 0);
    EXPECT_FALSE(vesk_cabi_plan_call(CABI_WIN64, nullptr, nullptr, 0, &p));
    EXPECT_EQ(p.abi, u32(CABI_WIN64));
}

TEST(TacCabi, ClassifyingAggregates) {
    struct Case {
        CType t;
        u8 c0, c1;
        u32 s0, s1;
    } cases[] = {
        {record({{RT_F32}, {RT_F32}}), SYSV_SSE, SYSV_NONE, 8, 0},
        {record({{RT_F32}}), SYSV_SSE, SYSV_NONE, 4, 0},
        {record({{RT_F32, 3}}), SYSV_SSE, SYSV_SSE, 8, 4},
        {record({{RT_U8, 3}}), SYSV_INTEGER, SYSV_NONE, 3, 0},
        {record({{RT_U8, 11}}), SYSV_INTEGER, SYSV_INTEGER, 8, 3},
        {record({{RT_F64}, {RT_U8}}), SYSV_SSE, SYSV_INTEGER, 8, 8},
        {record({{RT_U8, 17}}), SYSV_MEMORY, SYSV_MEMORY, 0, 0},
        {record({}), SYSV_NONE, SYSV_NONE, 0, 0},
    };
    // The second size is what remains after the first eight bytes: 11 bytes give 8 and 3, while a
    // double and a byte give 8 and 8 because padding makes the struct 16 bytes long.
    for (const Case &c : cases) {
        CabiType t = cabi_type(c.t);
        u8 classes[2];
        u32 sizes[2];
        sysv_classify(&t, classes, sizes);
        EXPECT_EQ(classes[0], c.c0) << c.t.size;
        EXPECT_EQ(classes[1], c.c1) << c.t.size;
        EXPECT_EQ(sizes[0], c.s0) << c.t.size;
        EXPECT_EQ(sizes[1], c.s1) << c.t.size;
    }
    // A leaf out of line goes to memory.
    CabiLeaf odd[] = {{1, RT_I32}};
    // Built by hand because layout() aligns fields to their size and so cannot put a 4-byte leaf
    // at offset 1.
    CabiType packed{RT_STRUCT, 8, 1, 1, odd};
    u8 classes[2];
    u32 sizes[2];
    sysv_classify(&packed, classes, sizes);
    EXPECT_EQ(classes[0], SYSV_MEMORY);
}

TEST(TacCabi, ExtraKindsFromRegisters) {
    Arena *arena = vesk_arena_create(0);
    TacModule *m = tac_module_create(arena);
    TacFnBuilder b = tac_build_fn(m, "f", 0);
    u32 regs[] = {b.reg(), b.reg(RT_U8), b.reg(RT_F32), b.reg(RT_STRING), b.reg(), b.reg(RT_VOID)};
    tac_fn_add_local(b.f());
    tac_fn_set_local_type(b.f(), 0, RT_BOOL);
    // The first entry is the named argument, so seven arguments yield six kinds. A number from
    // regs upwards means a local slot: regs + 0 is local 0, whose type is RT_BOOL. The kinds come
    // back unpromoted, as RT_U8 and RT_F32 show.
    u32 args[] = {regs[0], regs[1], regs[2], regs[3], regs[4], b.f()->regs + 0, regs[5]};
    CabiSig s{1, nullptr, {}, 1};
    u32 kinds[6];
    vesk_cabi_extra_kinds(b.f(), &s, args, 7, kinds);
    EXPECT_EQ(kinds[0], RT_U8);
    EXPECT_EQ(kinds[1], RT_F32);
    EXPECT_EQ(kinds[2], RT_PTR);
    EXPECT_EQ(kinds[3], RT_I64);
    EXPECT_EQ(kinds[4], RT_BOOL);
    EXPECT_EQ(kinds[5], RT_PTR);
    vesk_arena_destroy(arena);
}

}  // namespace
