// Preparation and the call path on programs the verifier would refuse or that take the rare
// roads: empty functions, branches past the last block, indices out of range, unknown opcodes,
// arguments staged apart from their call, and results returned by address.
#include <initializer_list>

#include "../tac/tac_build.h"
#include "ffi_lib.h"
#include "vm_fixture.h"

namespace {

struct Prepare : VmTest {
    TacModule *m = tac_module_create(arena);

    u64 run(u32 fn, const char *error = nullptr) {
        Vm *vm = vesk_vm_create(m, nullptr);
        u64 v = vesk_vm_call(vm, fn, nullptr, 0);
        if (error) {
            EXPECT_STREQ(vm->error, error);
        } else {
            EXPECT_EQ(vm->error, nullptr);
        }
        EXPECT_EQ(vm->depth, 0u);
        vesk_vm_destroy(vm);
        return v;
    }
};

TEST_F(Prepare, EmptyFunctionsAndBranchesPastTheLastBlockReturnZero) {
    TacFnBuilder empty = tac_build_fn(m, "empty", 0);
    TacFnBuilder past = tac_build_fn(m, "past", 0);
    u32 five = past.konst(5);
    past.branch(five, 9, 9);
    EXPECT_EQ(run(empty.fn), 0u);
    EXPECT_EQ(run(past.fn), 0u);
}

TEST_F(Prepare, IndicesOutOfRangeAndUnknownOpcodesDoNothingHarmful) {
    TacFnBuilder b = tac_build_fn(m, "main", 0);
    tac_fn_add_local(b.f());
    u32 kept = b.konst(5);
    b.emit(TAC_LOAD, kept, tac_imm(7), tac_none());  // past the locals: d is left as it was
    u32 addr = b.konst(9), global = b.konst(9), text = b.konst(9);
    b.emit(TAC_LOCAL_ADDR, addr, tac_imm(3), tac_none());
    b.emit(TAC_LOAD_GLOBAL, global, tac_imm(0), tac_none());
    b.emit(TAC_CONST_STR, text, tac_imm(4), tac_none());
    b.emit(200, kept, tac_imm(1), tac_none());  // no such opcode: skipped
    u32 staged = b.konst(1);
    b.emit(TAC_ARG, kTacNoReg, tac_reg(staged), tac_imm(64));  // no such slot: nothing staged
    u32 sum = b.reg();
    b.emit(TAC_ADD, sum, tac_reg(kept), tac_reg(addr));
    b.emit(TAC_ADD, sum, tac_reg(sum), tac_reg(global));
    b.emit(TAC_ADD, sum, tac_reg(sum), tac_reg(text));
    b.ret(sum);
    EXPECT_EQ(run(b.fn), 5u);

    TacFnBuilder call = tac_build_fn(m, "call", 0);
    call.emit(TAC_CALL, kTacNoReg, tac_imm(99), tac_none(), 0);
    call.ret(kTacNoReg);
    run(call.fn, "call of a function that is not in the program");
}

TEST_F(Prepare, ArgumentsStagedInAnotherBlockReachTheirCall) {
    TacFnBuilder add = tac_build_fn(m, "add", 2);
    u32 s = add.reg();
    add.emit(TAC_ADD, s, tac_reg(0), tac_reg(1));
    add.ret(s);
    TacFnBuilder b = tac_build_fn(m, "main", 0);
    u32 x = b.konst(40), y = b.konst(2);
    b.arg(x, 0);
    b.arg(y, 1);
    u32 next = b.new_block();
    b.block = 0;
    b.jump(next);
    b.block = next;
    u32 r = b.reg();
    b.emit(TAC_CALL, r, tac_imm(add.fn), tac_none(), 2);
    u32 again = b.reg();
    b.emit(TAC_CALL, again, tac_imm(add.fn), tac_none(), 2);  // the staged values are still there
    u32 sum = b.reg();
    b.emit(TAC_ADD, sum, tac_reg(r), tac_reg(again));
    b.ret(sum);
    EXPECT_EQ(run(b.fn), 84u);
}

// The inline call skips clearing only registers written before they are read on every path,
// and runs a leaf without a frame: a callee that leaves values behind in the window must not
// show through, and a leaf's result must land in its caller's register.
TEST_F(Prepare, CalleesSeeZeroWhereTheyReadBeforeWritingAndLeavesReturnTheirValue) {
    TacFnBuilder dirty = tac_build_fn(m, "dirty", 0);
    u32 sum = dirty.konst(0);
    for (int i = 0; i < 6; i++) {
        u32 k = dirty.konst(99);
        dirty.emit(TAC_ADD, sum, tac_reg(sum), tac_reg(k));
    }
    dirty.ret(sum);
    // reads(p): r1 is written only when p is non-zero, then read either way.
    TacFnBuilder reads = tac_build_fn(m, "reads", 1);
    u32 late = reads.reg();
    u32 set = reads.new_block(), join = reads.new_block();
    reads.block = 0;
    reads.branch(0, set, join);
    reads.block = set;
    reads.emit(TAC_CONST_INT, late, tac_imm(7), tac_none());
    reads.jump(join);
    reads.block = join;
    reads.ret(late);
    // leaf(a, b) = a * 3 + b, straight code.
    TacFnBuilder leaf = tac_build_fn(m, "leaf", 2);
    u32 scaled = leaf.reg(), total = leaf.reg();
    leaf.emit(TAC_MUL, scaled, tac_reg(1), tac_imm(3));
    leaf.emit(TAC_ADD, total, tac_reg(0), tac_reg(scaled));
    leaf.ret(total);
    // plus(a, b) = a + b: a sum returned at once, also by a leaf without a frame.
    TacFnBuilder plus = tac_build_fn(m, "plus", 2);
    u32 both = plus.reg();
    plus.emit(TAC_ADD, both, tac_reg(0), tac_reg(1));
    plus.ret(both);

    TacFnBuilder b = tac_build_fn(m, "main", 0);
    u32 zero = b.konst(0), one = b.konst(1), ten = b.konst(10), four = b.konst(4);
    u32 d = b.reg(), unset = b.reg(), d2 = b.reg(), set_v = b.reg(), l = b.reg(), out = b.reg();
    // The first call of each prepares it on the general path; the later ones go inline.
    b.call(d, dirty.fn, {});
    b.call(set_v, reads.fn, {one});
    b.call(l, leaf.fn, {four, ten});
    b.call(d2, dirty.fn, {});
    b.call(unset, reads.fn, {zero});
    b.call(l, leaf.fn, {ten, four});
    u32 p1 = b.reg(), p2 = b.reg();
    b.call(p1, plus.fn, {four, ten});
    b.call(p2, plus.fn, {ten, one});
    // unset * 1000000 + set_v * 1000 + l: 0, 7 and 22.
    u32 big = b.konst(1000000), k1000 = b.konst(1000), t1 = b.reg(), t2 = b.reg(), t3 = b.reg();
    b.emit(TAC_MUL, t1, tac_reg(unset), tac_reg(big));
    b.emit(TAC_MUL, t2, tac_reg(set_v), tac_reg(k1000));
    b.emit(TAC_ADD, t3, tac_reg(t1), tac_reg(t2));
    b.emit(TAC_ADD, out, tac_reg(t3), tac_reg(l));
    // + p1 * 10^10 + p2 * 10^8: 14 and 11.
    u32 e10 = b.konst(10000000000), e8 = b.konst(100000000), t4 = b.reg(), t5 = b.reg(), t6 = b.reg(), all = b.reg();
    b.emit(TAC_MUL, t4, tac_reg(p1), tac_reg(e10));
    b.emit(TAC_MUL, t5, tac_reg(p2), tac_reg(e8));
    b.emit(TAC_ADD, t6, tac_reg(t4), tac_reg(t5));
    b.emit(TAC_ADD, all, tac_reg(out), tac_reg(t6));
    b.ret(all);
    EXPECT_EQ(run(b.fn), 141100007022u);
}

TEST_F(Prepare, StringAndPairResultsAreCopiedIntoTheCaller) {
    // text(n) returns the string value of n's digits; pair() an optional {1, 77}.
    TacFnBuilder text = tac_build_fn(m, "text", 1, RT_STRING);
    u32 t = text.reg(RT_STRING);
    text.emit(TAC_INT_TO_STR, t, tac_reg(0), tac_none(), 0);
    text.ret(t);
    TacFnBuilder pair = tac_build_fn(m, "pair", 0, RT_OPTIONAL);
    u32 p = pair.reg(RT_PTR);
    pair.emit(TAC_ALLOCA, p, tac_imm(16), tac_none());
    u32 one = pair.konst(1), v = pair.konst(77);
    pair.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(one), 0);
    pair.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(v), 8);
    pair.ret(p);

    TacFnBuilder b = tac_build_fn(m, "main", 0);
    u32 n = b.konst(-12345);
    u32 s = b.reg(RT_STRING);
    b.call(s, text.fn, {n});
    u32 pad = b.reg(RT_PTR);
    b.emit(TAC_ALLOCA, pad, tac_imm(64), tac_none());  // the callee's frame is gone
    u32 len = b.reg();
    b.emit(TAC_LOAD_FIELD, len, tac_reg(s), tac_imm(8), 0);
    u32 into = b.reg(RT_OPTIONAL);
    b.emit(TAC_ALLOCA, into, tac_imm(16), tac_none());
    b.call(into, pair.fn, {});
    u32 payload = b.reg();
    b.emit(TAC_LOAD_FIELD, payload, tac_reg(into), tac_imm(8), 0);
    u32 first = b.reg();
    b.emit(TAC_LOAD_FIELD, first, tac_reg(s), tac_imm(0), 0);
    u32 digit = b.reg();
    b.emit(TAC_LOAD_PTR, digit, tac_reg(first), tac_none(), 1);
    u32 sum = b.reg();
    b.emit(TAC_MUL, sum, tac_reg(len), tac_reg(payload));
    b.emit(TAC_ADD, sum, tac_reg(sum), tac_reg(digit));
    b.ret(sum);
    EXPECT_EQ(run(b.fn), 6u * 77 + '-');
}

TEST_F(Prepare, CallsThroughPointersOfTheWrongKindFailClearly) {
    static CabiType ret{RT_I64, 8, 8, 0, nullptr};
    static CabiSig sig{0, nullptr, ret, 0};
    tac_module_add_cabi_sig(m, &sig);
    TacFnBuilder b = tac_build_fn(m, "main", 0);
    u32 one = b.konst(1);
    u32 r = b.reg();
    b.emit(TAC_CALL_IND, r, tac_reg(one), tac_imm(1), 0);
    b.ret(r);
    run(b.fn, "call through an invalid function pointer");

    TacFnBuilder far = tac_build_fn(m, "far", 0);
    u32 big = far.konst(1000);
    far.emit(TAC_CALL_IND, kTacNoReg, tac_reg(big), tac_none(), 0);
    far.ret(kTacNoReg);
    run(far.fn, "call through an invalid function pointer");

    // Past the function indices, an address with a C signature is native code.
    static CabiType two[2] = {{RT_I64, 8, 8, 0, nullptr}, {RT_I64, 8, 8, 0, nullptr}};
    static CabiSig add{2, two, ret, 0};
    tac_module_add_cabi_sig(m, &add);
    TacFnBuilder native = tac_build_fn(m, "native", 0);
    u32 addr = native.konst(i64(reinterpret_cast<uintptr_t>(t_add)));
    u32 x = native.konst(40), y = native.konst(2);
    native.arg(x, 0);
    native.arg(y, 1);
    u32 sum = native.reg();
    native.emit(TAC_CALL_IND, sum, tac_reg(addr), tac_imm(2), 2);
    native.ret(sum);
    EXPECT_EQ(run(native.fn), 42u);
}

}  // namespace
