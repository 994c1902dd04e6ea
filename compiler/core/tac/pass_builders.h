// The small builders that the program passes (traps, stack guard, CPU features, frozen checks,
// float remainder, profiling) share: finding or adding externs and globals, new registers,
// constants and calls, and the trap handler every native program gets.
//
// Functions, blocks and instructions are named by index: adding a function moves every TacFn,
// adding a block moves the function's blocks, so the builders take the index and look the
// record up again after each step that may grow an array.
#pragma once

#include <initializer_list>

#include "front/diag.h"
#include "tac/tac.h"

// The first function of that name (with at least one block when with_blocks), or kTacNoIndex.
u32 tac_find_fn(const TacModule *m, const char *name, u32 len, bool with_blocks);
// The first global of that name whose extern flag is clear, or kTacNoIndex.
u32 tac_find_defined_global(const TacModule *m, const char *name, u32 len);

// A function without blocks of that name, parameter count and library (two missing libraries
// are equal), revived when dead-code elimination had marked it dead; else a new one with
// regs = params and the result kind, belonging to no module. The name and library are stored, not copied.
// kTacNoIndex when the function array cannot grow.
u32 trap_extern(TacModule *m, const char *name, const char *lib, u32 params, u32 ret);
// A function a pass generates (it belongs to no module), with its first block; kTacNoIndex
// when the arena fails. The name is stored, not copied.
u32 tac_pass_fn(TacModule *m, const char *name, u32 params, u32 ret);
// A new register of that kind.
u32 sg_reg(TacFn *fn, u32 kind);
// Appends one instruction to the block at the position; the stored copy, or null.
TacIns *tac_emit(TacFn *fn, u32 block, u32 op, u32 d, TacOperand a, TacOperand b, u32 x, SrcPos pos);
// const_int of the value into a new register of the kind (i64 unless given).
u32 trap_const(TacFn *fn, u32 block, i64 value, SrcPos pos, u32 kind = RT_I64);
// One arg per register (positions 0, 1, ...), then a call of the callee with x = count into a
// new i64 register, which is returned.
u32 trap_call(TacFn *fn, u32 block, u32 callee, const u32 *regs, u32 count, SrcPos pos);
// A new global: ptr with a data block of size bytes when size is non-zero, else i64. No
// search for an existing one.
u32 sg_global(TacModule *m, const char *name, u32 size);
// In block 1 of the function: the message's address and length, and a call of the handler.
void sg_emit_trap(TacModule *m, u32 fn, u32 handler, u32 message, SrcPos pos);

// The library the platform's C functions come from: "kernel32.dll" (win64), "libc.so.6"
// (linux, linux-arm64), "/usr/lib/libSystem.B.dylib" (macos, macos-arm64); null otherwise.
const char *tac_platform_lib(i32 target);

// Emits into one block of a function, every instruction at one position; each result goes to
// a new register of the kind given (i64 unless said).
struct TacEmit {
    TacFn *f;     // the function (its pointer holds while no function is added)
    u32 block;    // the block emitted into
    SrcPos pos;   // given to every instruction

    TacIns *op(u32 opcode, u32 d, TacOperand a, TacOperand b, u32 x = 0) { return tac_emit(f, block, opcode, d, a, b, x, pos); }
    u32 reg(u32 kind) { return sg_reg(f, kind); }
    // const_int v.
    u32 k(i64 v, u32 kind = RT_I64) { return trap_const(f, block, v, pos, kind); }
    // An operation of two registers.
    u32 bin(u32 opcode, u32 a, u32 b, u32 kind = RT_I64) {
        u32 d = reg(kind);
        op(opcode, d, tac_reg(a), tac_reg(b));
        return d;
    }
    // An operation of one immediate: alloca, load, load_global, fn_addr, const_str, ...
    u32 imm(u32 opcode, i64 a, u32 kind = RT_I64) {
        u32 d = reg(kind);
        op(opcode, d, tac_imm(a), tac_none());
        return d;
    }
    u32 load_field(u32 base, i64 offset, u32 x, u32 kind = RT_I64) {
        u32 d = reg(kind);
        op(TAC_LOAD_FIELD, d, tac_reg(base), tac_imm(offset), x);
        return d;
    }
    // width 1, 2, 4 or 8 bytes at the offset.
    void store_field(u32 base, u32 value, u32 width, u32 offset) {
        op(TAC_STORE_FIELD, kTacNoReg, tac_reg(base), tac_reg(value), tac_store_field_x(width == 8 ? 0 : width, offset));
    }
    void store(u32 slot, u32 value) { op(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(value)); }
    void store_global(u32 g, u32 value) { op(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g), tac_reg(value)); }
    void arg(u32 r, u32 position) { op(TAC_ARG, kTacNoReg, tac_reg(r), tac_imm(position)); }
    // The arguments and the call; the i64 register of its result.
    u32 call(u32 callee, std::initializer_list<u32> args) { return trap_call(f, block, callee, args.begin(), u32(args.size()), pos); }
    void jump(u32 to) { op(TAC_JUMP, kTacNoReg, tac_imm(to), tac_none()); }
    void branch(u32 cond, u32 then_block, u32 else_block) { op(TAC_BRANCH, kTacNoReg, tac_reg(cond), tac_imm(then_block), else_block); }
    void ret(u32 r = kTacNoReg) { op(TAC_RET, kTacNoReg, r == kTacNoReg ? tac_none() : tac_reg(r), tac_none()); }
};

// A copy of n instructions in the arena (at least one instruction's room), or null.
TacIns *tac_copy_ins(Arena *arena, const TacIns *ins, u32 n);
