// Both listings byte for byte: one fixture per opcode (tests/data/tac/ops/<opcode>.tac holds
// the "tac-full 1" text, <opcode>.lst the readable listing), each read back and printed again
// to the same bytes; and the edge cases of the two forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host_tools.h"
#include "tac_build.h"
#include "tac_text.h"
#include "front/src_paths.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) { return read_whole_file(p.string()); }

// The module every opcode fixture starts from: two strings, two globals, a callee, an extern C
// function and a C signature, so that every operand has something to name. Function 0 is the
// one under test, with two parameters r0 (i64) and r1 (u64) and one local slot.
struct Context {
    TacModule *m;
    TacFnBuilder b;
};

// The order of the additions fixes the numbers that the opcode bodies use as bare immediates:
// strings 0 and 1, globals 0 and 1, and functions 0 (test), 1 (callee) and 2 (printf). Adding
// something in between shifts those numbers and changes the stored fixtures.
Context context(Arena *arena) {
    TacModule *m = tac_module_create(arena);
    tac_module_add_string(m, "hello\tworld\"", 12);
    const char trap[] = "trap: boom at ops.vesk:3:4\n";
    // The length leaves out the terminating zero, so the stored text ends with its newline.
    tac_module_add_string(m, trap, sizeof trap - 1);
    u32 g = tac_module_add_global(m, "counter", 7, RT_I64);
    m->globals[g].has_init = 1;
    m->globals[g].init = -1;
    tac_module_add_global(m, "table", 5, RT_PTR);
    m->globals[1].data_size = 64;
    m->globals[1].data_align = 16;

    TacFnBuilder b = tac_build_fn(m, "test", 2);
    tac_fn_set_reg_type(b.f(), 1, RT_U64);
    tac_fn_add_local(b.f());
    // The returned copy of the builder carries this position, so the instructions an opcode body
    // emits later have a file, line and column to print in the full text.
    b.pos = vesk_src_pos(arena, "ops.vesk", 3, 5);

    TacFnBuilder callee = tac_build_fn(m, "callee", 2);
    callee.ret(0);

    // These are static because the module keeps pointers to the signature after this function
    // returns. The modules of all fixtures therefore share one signature, and a body that changed
    // it would affect the fixtures built after it.
    static CabiType ret_type{RT_I32, 4, 4, 0, nullptr};
    static CabiType param_types[1] = {{RT_PTR, 8, 8, 0, nullptr}};
    static CabiSig sig{1, param_types, ret_type, 1};
    TacFn *ext = tac_fn_create(m, "printf", 6, 1);
    ext->ret = RT_I32;
    ext->link_lib = "libc.so.6";
    ext->link_lib_len = 9;
    ext->cabi = &sig;
    tac_module_add_cabi_sig(m, &sig);
    return {m, b};
}

using Build = std::function<void(TacFnBuilder &)>;

// Two-register operations: r = op r0, r1 and its return.
Build binary(u32 op, u32 kind = RT_I64) {
    // The captures are by value since the lambda is stored in kOps and runs long after op and kind
    // have gone out of scope.
    return [=](TacFnBuilder &b) {
        u32 r = b.reg(kind);
        b.emit(op, r, tac_reg(0), tac_reg(1));
        b.ret(r);
    };
}

// Signedness shows in the details: a second instruction between two signed registers.
Build signed_and_unsigned(u32 op, u32 kind = RT_I64) {
    return [=](TacFnBuilder &b) {
        // Nothing ever writes s; only its type matters, because the fixture is printed and not
        // run. The first instruction below mixes the i64 r0 with the u64 r1, the second has signed
        // types on both sides. Registers are numbered in the order they are requested, so moving
        // this line would renumber the operands in the fixtures.
        u32 s = b.reg(RT_I32);
        b.emit(op, b.reg(kind), tac_reg(0), tac_reg(1));
        b.emit(op, b.reg(kind), tac_reg(0), tac_reg(s));
        b.ret(s);
    };
}

// Entry i must describe opcode i, as the test indexes this table by opcode number. A surplus entry
// does not compile; a missing one leaves a null name at the end, which the name check in the test
// catches before the empty function could be called.
const std::pair<const char *, Build> kOps[kTacOpCount] = {
    {"const_int", [](TacFnBuilder &b) { b.ret(b.konst(-42)); }},
    {"const_str",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_PTR);
         b.emit(TAC_CONST_STR, r, tac_imm(0), tac_none());
         b.ret(r);
     }},
    {"add", binary(TAC_ADD)},
    {"sub", binary(TAC_SUB)},
    {"mul", binary(TAC_MUL)},
    {"div", signed_and_unsigned(TAC_DIV)},
    {"mod", signed_and_unsigned(TAC_MOD)},
    {"and", binary(TAC_AND)},
    {"or", binary(TAC_OR)},
    {"xor", binary(TAC_XOR)},
    {"shl", binary(TAC_SHL)},
    {"shr", signed_and_unsigned(TAC_SHR)},
    {"cmp_eq", binary(TAC_CMP_EQ, RT_BOOL)},
    {"cmp_ne", binary(TAC_CMP_NE, RT_BOOL)},
    {"cmp_lt", signed_and_unsigned(TAC_CMP_LT, RT_BOOL)},
    {"cmp_le", signed_and_unsigned(TAC_CMP_LE, RT_BOOL)},
    {"cmp_gt", signed_and_unsigned(TAC_CMP_GT, RT_BOOL)},
    {"cmp_ge", signed_and_unsigned(TAC_CMP_GE, RT_BOOL)},
    {"call",
     [](TacFnBuilder &b) {
         u32 r = b.reg();
         // The first call passes r0 and r1 to function 1 and keeps the result. The second passes a
         // string address to the extern function 2 and, having no destination register, drops the
         // result.
         b.call(r, 1, {0, 1});
         u32 s = b.reg(RT_PTR);
         b.emit(TAC_CONST_STR, s, tac_imm(0), tac_none());
         b.call(kTacNoReg, 2, {s});
         b.ret(r);
     }},
    {"call_ind",
     [](TacFnBuilder &b) {
         u32 f = b.reg(RT_FN_PTR);
         b.emit(TAC_FN_ADDR, f, tac_imm(1), tac_none());
         b.arg(0, 0);
         b.arg(1, 1);
         u32 r = b.reg();
         b.emit(TAC_CALL_IND, r, tac_reg(f), tac_none(), 2);
         u32 pair = b.reg(RT_PTR);
         b.emit(TAC_ALLOCA, pair, tac_imm(16), tac_none());
         // Unlike the call before it, this one names in d a register that already holds the
         // address of a 16-byte slot, and it takes no arguments. Together the three calls cover d
         // as a fresh result, as that address and as absent, with argument counts 2, 0 and 1.
         b.emit(TAC_CALL_IND, pair, tac_reg(f), tac_imm(TAC_CONV_PAIR), 0);
         b.arg(0, 0);
         b.emit(TAC_CALL_IND, kTacNoReg, tac_reg(f), tac_imm(1), 1);
         b.ret(r);
     }},
    {"fn_addr",
     [](TacFnBuilder &b) {
         u32 f = b.reg(RT_FN_PTR);
         b.emit(TAC_FN_ADDR, f, tac_imm(1), tac_none());
         b.emit(TAC_FN_ADDR, b.reg(RT_FN_PTR), tac_imm(1), tac_none(), 1);
         b.ret(f);
     }},
    {"arg",
     [](TacFnBuilder &b) {
         b.arg(1, 0);
         // The second number is the argument's position, so 63 is the last one of a call with 64
         // arguments. Positions 1 to 62 are left out, and the callee has only two parameters, yet
         // the module must still be reported without faults.
         b.arg(0, 63);
         b.emit(TAC_CALL, kTacNoReg, tac_imm(1), tac_none(), 64);
         b.ret(kTacNoReg);
     }},
    {"ret", [](TacFnBuilder &b) { b.ret(kTacNoReg); }},
    {"jump",
     [](TacFnBuilder &b) {
         // The target is a plain block number and may be named before the block exists. new_block
         // then creates block 1 and moves the builder there, so the return lands in it.
         b.jump(1);
         b.new_block();
         b.ret(0);
     }},
    {"branch",
     [](TacFnBuilder &b) {
         b.branch(0, 1, 2);
         b.new_block();
         b.ret(0);
         b.new_block();
         b.ret(1);
     }},
    {"load",
     [](TacFnBuilder &b) {
         u32 r = b.reg();
         // Local slot 0 exists because context adds one to the function under test.
         b.emit(TAC_LOAD, r, tac_imm(0), tac_none());
         b.ret(r);
     }},
    {"store",
     [](TacFnBuilder &b) {
         b.emit(TAC_STORE, kTacNoReg, tac_imm(0), tac_reg(0));
         b.ret(kTacNoReg);
     }},
    {"alloca",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_PTR);
         b.emit(TAC_ALLOCA, r, tac_imm(24), tac_none());
         b.ret(r);
     }},
    {"local_addr",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_PTR);
         b.emit(TAC_LOCAL_ADDR, r, tac_imm(0), tac_none());
         b.ret(r);
     }},
    {"load_field",
     [](TacFnBuilder &b) {
         u32 s = b.reg(RT_I32), u = b.reg(RT_U32), w = b.reg();
         b.emit(TAC_LOAD_FIELD, s, tac_reg(0), tac_imm(8), 0x104);
         b.emit(TAC_LOAD_FIELD, u, tac_reg(0), tac_imm(12), 4);
         b.emit(TAC_LOAD_FIELD, w, tac_reg(0), tac_imm(0), 0);
         b.ret(w);
     }},
    {"store_field",
     [](TacFnBuilder &b) {
         b.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(0), tac_reg(1), tac_store_field_x(2, 6));
         // Both numbers are packed into the single x operand. The second one here is 28 one bits,
         // so the fixture covers a large value as well as the small one above.
         b.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(0), tac_reg(1), tac_store_field_x(0, 0xFFFFFFF));
         b.ret(kTacNoReg);
     }},
    {"load_ptr",
     [](TacFnBuilder &b) {
         u32 narrow = b.reg(RT_U8), wide = b.reg(), word = b.reg(RT_I16);
         b.emit(TAC_LOAD_PTR, narrow, tac_reg(0), tac_none(), 1);
         b.emit(TAC_LOAD_PTR, wide, tac_reg(0), tac_none(), 4);
         b.emit(TAC_LOAD_PTR, word, tac_reg(0), tac_none(), 2);
         b.emit(TAC_LOAD_PTR, b.reg(RT_PTR), tac_reg(0), tac_none(), 0);
         b.ret(wide);
     }},
    {"store_ptr",
     [](TacFnBuilder &b) {
         b.emit(TAC_STORE_PTR, kTacNoReg, tac_reg(0), tac_reg(1), 2);
         b.emit(TAC_STORE_PTR, kTacNoReg, tac_reg(0), tac_reg(1), 0);
         b.ret(kTacNoReg);
     }},
    {"cast",
     [](TacFnBuilder &b) {
         u32 f = b.reg(RT_F64);
         // The low byte of x is the source type and the next byte the target type; the shift binds
         // tighter than the or. Here that is i64 to f64, matching r0 and f, and the next cast goes
         // from f64 to u8.
         b.emit(TAC_CAST, f, tac_reg(0), tac_none(), RT_I64 | RT_F64 << 8);
         u32 n = b.reg(RT_U8);
         b.emit(TAC_CAST, n, tac_reg(f), tac_none(), RT_F64 | RT_U8 << 8);
         b.ret(n);
     }},
    {"load_global",
     [](TacFnBuilder &b) {
         u32 r = b.reg();
         b.emit(TAC_LOAD_GLOBAL, r, tac_imm(0), tac_none());
         b.ret(r);
     }},
    {"store_global",
     [](TacFnBuilder &b) {
         b.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(0), tac_reg(0));
         b.ret(kTacNoReg);
     }},
    {"global_addr",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_PTR);
         b.emit(TAC_GLOBAL_ADDR, r, tac_imm(1), tac_none());
         b.ret(r);
     }},
    {"heap_alloc",
     [](TacFnBuilder &b) {
         u32 p = b.reg(RT_PTR), q = b.reg(RT_PTR);
         b.emit(TAC_HEAP_ALLOC, p, tac_reg(0), tac_none());
         // The amount comes from a register in the first form and from x in the second, where both
         // operands are absent.
         b.emit(TAC_HEAP_ALLOC, q, tac_none(), tac_none(), 64);
         b.ret(q);
     }},
    {"string_copy",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_STRING);
         b.emit(TAC_STRING_COPY, r, tac_reg(0), tac_none());
         b.ret(r);
     }},
    {"string_drop",
     [](TacFnBuilder &b) {
         b.emit(TAC_STRING_DROP, kTacNoReg, tac_reg(0), tac_none());
         b.ret(kTacNoReg);
     }},
    {"string_concat",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_STRING);
         b.emit(TAC_STRING_CONCAT, r, tac_reg(0), tac_reg(1), 8);
         b.ret(r);
     }},
    {"string_append",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_STRING);
         b.emit(TAC_STRING_APPEND, r, tac_reg(0), tac_reg(1));
         b.ret(r);
     }},
    {"string_eq", binary(TAC_STRING_EQ, RT_BOOL)},
    {"int_to_str",
     [](TacFnBuilder &b) {
         u32 s = b.reg(RT_STRING), u = b.reg(RT_STRING);
         b.emit(TAC_INT_TO_STR, s, tac_reg(0), tac_none(), 0);
         b.emit(TAC_INT_TO_STR, u, tac_reg(1), tac_none(), 3);
         b.ret(u);
     }},
    {"trap",
     [](TacFnBuilder &b) {
         // String 1 is the trap message that context adds.
         b.emit(TAC_TRAP, kTacNoReg, tac_imm(1), tac_none());
         b.ret(kTacNoReg);
     }},
    {"heap_free",
     [](TacFnBuilder &b) {
         b.emit(TAC_HEAP_FREE, kTacNoReg, tac_reg(0), tac_none());
         b.ret(kTacNoReg);
     }},
    {"vec",
     [](TacFnBuilder &b) {
         // All three registers hold addresses of 16-byte slots, so the d operand of the vector
         // instructions names an existing slot and may recur, as out does. The slot of w is never
         // filled, which is harmless as nothing runs. In x the operation sits in the low byte and
         // the lane type above it.
         u32 v = b.reg(RT_PTR), w = b.reg(RT_PTR), out = b.reg(RT_PTR);
         b.emit(TAC_ALLOCA, v, tac_imm(16), tac_none());
         b.emit(TAC_ALLOCA, w, tac_imm(16), tac_none());
         b.emit(TAC_ALLOCA, out, tac_imm(16), tac_none());
         b.emit(TAC_VEC, v, tac_reg(0), tac_none(), VOP_SPLAT | RT_I32 << 8);
         b.emit(TAC_VEC, out, tac_reg(v), tac_reg(w), VOP_ADD | RT_I32 << 8);
         b.emit(TAC_VEC, out, tac_imm(2), tac_reg(1), VOP_SET | RT_U64 << 8);
         b.emit(TAC_VEC, out, tac_reg(v), tac_reg(1), VOP_SHR | RT_I16 << 8);
         b.emit(TAC_VEC, out, tac_reg(v), tac_imm(0x36), VOP_AES_KEYGEN | RT_U8 << 8);
         b.ret(out);
     }},
    {"vec_get",
     [](TacFnBuilder &b) {
         u32 v = b.reg(RT_PTR), lane = b.reg(), any = b.reg(RT_BOOL);
         b.emit(TAC_ALLOCA, v, tac_imm(16), tac_none());
         // Unlike the vector operations, these write their result to a fresh register. The lane is
         // given once as an immediate and once in a register, and the last form needs none.
         b.emit(TAC_VEC_GET, lane, tac_reg(v), tac_imm(3), VOP_GET | RT_I8 << 8);
         b.emit(TAC_VEC_GET, b.reg(), tac_reg(v), tac_reg(0), VOP_GET | RT_U16 << 8);
         b.emit(TAC_VEC_GET, any, tac_reg(v), tac_none(), VOP_ANY | RT_U32 << 8);
         b.ret(lane);
     }},
    {"asm",
     [](TacFnBuilder &b) {
         // The function keeps a pointer to code, whose bodies point in turn to these arrays, so
         // all of them must outlive the lambda; hence static.
         static const u8 x64[] = {0x48, 0x89, 0xf8, 0xc3}, a64[] = {0xc0, 0x03, 0x5f, 0xd6};
         static TacAsmCall calls[] = {{1, 1}};
         static TacAsm code{};
         code.body[0] = TacAsmBody{x64, 4, nullptr, 0};
         code.body[1] = TacAsmBody{x64, 4, calls, 1};
         code.body[2] = TacAsmBody{a64, 4, nullptr, 0};
         // The count has to agree with the entries filled above.
         code.bodies = 3;
         b.f()->asm_ = &code;
         // This takes back the local slot that context added, so the function has no locals beside
         // its machine code.
         b.f()->locals = 0;
         // No return follows: the single asm instruction is the whole body, and the test expects
         // no faults for that.
         b.emit(TAC_ASM, kTacNoReg, tac_none(), tac_none());
     }},
    {"cpu_features",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_U64);
         b.emit(TAC_CPU_FEATURES, r, tac_none(), tac_none());
         b.ret(r);
     }},
    {"cpuid",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_U64);
         b.emit(TAC_CPUID, r, tac_imm(1), tac_imm(1));
         b.emit(TAC_CPUID, b.reg(RT_U64), tac_imm(-1), tac_imm(0));
         b.ret(r);
     }},
    {"load_volatile",
     [](TacFnBuilder &b) {
         u32 r = b.reg(RT_I32);
         b.emit(TAC_LOAD_VOLATILE, r, tac_reg(0), tac_none(), 4);
         b.ret(r);
     }},
    {"store_volatile",
     [](TacFnBuilder &b) {
         b.emit(TAC_STORE_VOLATILE, kTacNoReg, tac_reg(0), tac_reg(1), 1);
         b.ret(kTacNoReg);
     }},
    {"move_bytes",
     [](TacFnBuilder &b) {
         u32 n = b.konst(32);
         // The 0 in the d position is register r0, not an absent operand, which would be
         // kTacNoReg. The instruction has three inputs and no result, so d is read here;
         // fill_bytes does the same.
         b.emit(TAC_MOVE_BYTES, 0, tac_reg(1), tac_reg(n));
         b.ret(kTacNoReg);
     }},
    {"fill_bytes",
     [](TacFnBuilder &b) {
         u32 z = b.konst(0), n = b.konst(32);
         b.emit(TAC_FILL_BYTES, 0, tac_reg(z), tac_reg(n));
         b.ret(kTacNoReg);
     }},
    {"yield",
     [](TacFnBuilder &b) {
         b.emit(TAC_YIELD, kTacNoReg, tac_imm(0), tac_none());
         b.ret(kTacNoReg);
     }},
    {"fsqrt",
     [](TacFnBuilder &b) {
         u32 f = b.reg(RT_F32), d = b.reg(RT_F64);
         b.emit(TAC_FSQRT, f, tac_reg(0), tac_none(), 4);
         b.emit(TAC_FSQRT, d, tac_reg(0), tac_none(), 8);
         b.ret(d);
     }},
    {"mulhi",
     [](TacFnBuilder &b) {
         u32 s = b.reg(), u = b.reg(RT_U64);
         b.emit(TAC_MULHI, s, tac_reg(0), tac_reg(1), 0);
         b.emit(TAC_MULHI, u, tac_reg(0), tac_reg(1), 1);
         b.ret(u);
     }},
    {"addc",
     [](TacFnBuilder &b) {
         // The argument after x is one more register, for instructions with more than two inputs:
         // the carry here, the desired value in atomic_cas and the target in string_build. konst
         // emits its instruction at once, so the carry is defined before its use.
         u32 carry = b.konst(1, RT_U64), sum = b.reg(RT_U64), out = b.reg(RT_U64);
         b.emit(TAC_ADDC, sum, tac_reg(0), tac_reg(1), 0, carry);
         b.emit(TAC_ADDC, out, tac_reg(0), tac_reg(1), 3, carry);
         b.ret(out);
     }},
    {"atomic_load",
     [](TacFnBuilder &b) {
         u32 w = b.reg(RT_U32), q = b.reg();
         b.emit(TAC_ATOMIC_LOAD, w, tac_reg(0), tac_none(), 4);
         b.emit(TAC_ATOMIC_LOAD, q, tac_reg(0), tac_none(), 8);
         b.ret(q);
     }},
    {"atomic_store",
     [](TacFnBuilder &b) {
         b.emit(TAC_ATOMIC_STORE, kTacNoReg, tac_reg(0), tac_reg(1), 8);
         b.ret(kTacNoReg);
     }},
    {"atomic_add",
     [](TacFnBuilder &b) {
         u32 r = b.reg();
         b.emit(TAC_ATOMIC_ADD, r, tac_reg(0), tac_reg(1), 4);
         b.ret(r);
     }},
    {"atomic_cas",
     [](TacFnBuilder &b) {
         u32 desired = b.konst(7), r = b.reg(RT_BOOL);
         b.emit(TAC_ATOMIC_CAS, r, tac_reg(0), tac_reg(1), 8, desired);
         b.ret(r);
     }},
    {"string_build",
     [](TacFnBuilder &b) {
         u32 parts = b.reg(RT_PTR), target = b.reg(RT_PTR), s = b.reg(RT_PTR), t = b.reg(RT_PTR);
         b.emit(TAC_ALLOCA, parts, tac_imm(48), tac_none());
         b.emit(TAC_ALLOCA, target, tac_imm(24), tac_none());
         b.emit(TAC_STRING_BUILD, s, tac_reg(parts), tac_imm(3), 16, target);
         // This x is above the range of a signed 32-bit number, so the full text has to carry it
         // there and back without turning it negative.
         b.emit(TAC_STRING_BUILD, t, tac_reg(parts), tac_imm(1), 0x80000000u | 5, target);
         b.emit(TAC_STRING_BUILD, b.reg(RT_PTR), tac_reg(parts), tac_imm(2), 0, target);
         b.ret(t);
     }},
};

TEST(TacListing, OneFixturePerOpcode) {
    fs::path dir = fs::path(VESK_TEST_DATA) / "tac" / "ops";
    // In update mode the fixtures are rewritten from the current output and no bytes are compared;
    // only the opcode names and the fault check can still fail. The resulting changes have to be
    // read by a person.
    bool update = tac_update_fixtures();
    if (update) fs::create_directories(dir);
    for (u32 op = 0; op < kTacOpCount; op++) {
        const char *name = kOps[op].first;
        // The assertion leaves the test at once, so it stands before the arena is created and
        // nothing is left to free.
        ASSERT_STREQ(name, tac_opcode_name(op)) << "the fixtures follow the opcode table";
        Arena *arena = vesk_arena_create(0);
        Context c = context(arena);
        kOps[op].second(c.b);
        std::string full = tac_full_text(c.m), listing = tac_listing(c.m);
        EXPECT_EQ(tac_faults(c.m), std::vector<std::string>{}) << name;
        fs::path tac = dir / (std::string(name) + ".tac"), lst = dir / (std::string(name) + ".lst");
        if (update) {
            // Binary mode keeps the newlines as they are on every platform, which a comparison
            // byte for byte depends on.
            std::ofstream(tac, std::ios::binary) << full;
            std::ofstream(lst, std::ios::binary) << listing;
        } else {
            EXPECT_EQ(full, slurp(tac)) << name;
            EXPECT_EQ(listing, slurp(lst)) << name;
            // The stored text reads back into the same module.
            std::string stored = slurp(tac);
            if (TacModule *back = tac_from_text(arena, stored)) {
                // The module read back is compared with the stored bytes and not with full, so
                // this checks the reader even when the printer's own comparison has failed.
                EXPECT_EQ(tac_full_text(back), stored) << name;
                EXPECT_EQ(tac_listing(back), slurp(lst)) << name;
                EXPECT_EQ(tac_faults(back), std::vector<std::string>{}) << name;
            }
        }
        // The module read back lives in the same arena as the built one, so the arena goes only
        // after both have been printed.
        vesk_arena_destroy(arena);
    }
}

// The edge cases of the two forms, each on a module of its own.
TEST(TacListing, EdgeCases) {
    Arena *arena = vesk_arena_create(0);
    // The cases below share this module, so functions and strings accumulate and their order
    // matters. Later checks therefore dump a single function or search the full text for one line.
    TacModule *m = tac_module_create(arena);
    EXPECT_EQ(tac_listing(nullptr), "<null module>\n");

    // A function without blocks: its header and an empty line.
    tac_fn_create(m, "empty", 5, 0);
    // Comparing the whole listing works only here, while the module holds a single function.
    EXPECT_EQ(tac_listing(m), "fn empty (params=0, locals=0, regs=0):\n\n");

    // "ret" is padded to 10 columns; with a missing and b present, ", " follows the padding.
    TacFnBuilder b = tac_build_fn(m, "pad", 1);
    b.ret(kTacNoReg);
    b.emit(TAC_STORE, kTacNoReg, tac_none(), tac_reg(0));
    // The callee operand is a register where an immediate is usual, so neither a function name nor
    // an argument count is printed.
    b.emit(TAC_CALL, 0, tac_reg(0), tac_imm(5), 3);
    // Function 77 does not exist, nor does string 9 in the next two lines, the module having no
    // strings yet. The dump must fall back to the bare index and not read past its tables.
    b.emit(TAC_FN_ADDR, 0, tac_imm(77), tac_none());
    b.emit(TAC_CONST_STR, 0, tac_imm(9), tac_none());
    b.emit(TAC_TRAP, kTacNoReg, tac_imm(9), tac_none());
    EXPECT_EQ(tac_capture([&](FILE *f) { tac_dump_fn(b.f(), m, f); }),
              "fn pad (params=1, locals=0, regs=1):\n  bb0:\n    ret       \n    store     , %r0\n"
              "    %r0 = call       %r0\n    %r0 = fn_addr    @fn[77]\n    %r0 = const_str  str[9]\n"
              "    trap       str[9]\n\n");
    // Without a module names and texts cannot be shown.
    TacFnBuilder c = tac_build_fn(m, "names", 0);
    // Function 0 does exist in m, under the name empty; only the null module passed to the dump
    // makes it print as an index.
    c.emit(TAC_CALL, kTacNoReg, tac_imm(0), tac_none(), 0);
    EXPECT_EQ(tac_capture([&](FILE *f) { tac_dump_fn(c.f(), nullptr, f); }),
              "fn names (params=0, locals=0, regs=0):\n  bb0:\n    call       @fn[0], argc=0\n\n");

    // A tab and a double quote in "tac-full 1": \x09 and \".
    tac_module_add_string(m, "\t\"", 2);
    EXPECT_NE(tac_full_text(m).find("  str 0 len=2 align=1 \"\\x09\\\"\"\n"), std::string::npos);

    // Two paths with different pointers but equal texts share one file number.
    static char path_a[] = "same.vesk", path_b[] = "same.vesk";
    TacFnBuilder p = tac_build_fn(m, "paths", 0);
    p.pos = vesk_src_pos(arena, path_a, 1, 1);
    p.ret(kTacNoReg);
    p.pos = vesk_src_pos(arena, path_b, 2, 1);
    p.ret(kTacNoReg);
    std::string full = tac_full_text(m);
    EXPECT_NE(full.find("files 1\n  file 0 \"same.vesk\"\n"), std::string::npos) << full;
    // The position reads as file, line and column, so the second return, built with the other
    // pointer, still refers to file 0.
    EXPECT_NE(full.find("    ret d=- a=- b=- x=0 @0:2:1\n"), std::string::npos);

    // Once relocations were written, each relocated word prints as eight zero bytes.
    u32 s = tac_module_add_string(m, "0123456789abcdefXY", 18);
    // The words at offsets 8 and 0 cover bytes 0 to 15 of the 18, so only the final XY keeps its
    // text.
    tac_module_add_str_reloc(m, s, 8, 0);
    tac_module_add_fn_reloc(m, s, 0, 0);
    tac_module_apply_str_relocs(m);
    std::string zeros;
    // Each round appends the four characters of one escaped zero byte, sixteen in all for the two
    // words of eight bytes.
    for (int i = 0; i < 16; i++) zeros += "\\x00";
    EXPECT_NE(tac_full_text(m).find("  str 1 len=18 align=1 \"" + zeros + "XY\"\n"), std::string::npos);
    vesk_arena_destroy(arena);
}

}  // namespace
