// The two interpreter loops over prepared code, and the out-of-line paths they share.
#pragma once

#include "vm/vm.h"

// Both run from the frame on top of the stack until the stack is back at the base depth, and
// give the value the returning function produced; 0 after an error or (checked only) a
// suspension.
u64 vm_loop_plain(Vm *vm, u32 base_depth, VmFrame *frame);
u64 vm_loop_checked(Vm *vm, u32 base_depth, VmFrame *frame);
// The checked loop of a compile-time machine: every load and store is tested against its
// sandbox.
u64 vm_loop_sandboxed(Vm *vm, u32 base_depth, VmFrame *frame);
// A loop's handler addresses by VmOpId, then (at V_COUNT + id) the entries of the checked
// loops' handlers that count the fuel of the run they start first; null when the loops
// dispatch by switch.
const void *const *vm_loop_handlers(VmLoopKind loop);

// What decoded instruction i counts against the fuel (see VmPreparedFn::fuel_rows).
inline u32 vm_op_fuel(const VmPreparedFn *pf, u32 i) {
    return pf->fuel_rows ? pf->fuel_rows[i + 1] - pf->fuel_rows[i] : 1;
}

// The narrowing rule of the integer operations: bool and u8 keep 8 bits, i8, i16, i32 sign-
// extend, u16, u32 zero-extend, every other kind is unchanged. Inline: foreign calls apply it
// to every argument.
inline i64 vm_extend_narrow(u64 value, u32 kind) {
    switch (kind) {
    case RT_BOOL:
    case RT_U8: return i64(u8(value));
    case RT_I8: return i64(i8(value));
    case RT_I16: return i64(i16(value));
    case RT_I32: return i64(i32(value));
    case RT_U16: return i64(u16(value));
    case RT_U32: return i64(u32(value));
    default: return i64(value);
    }
}

// An address in the lowest 64 KiB is a null pointer plus an offset: neither Linux nor Windows
// maps anything there, so reading it would end the process. Testing this costs what a test
// for 0 costs.
inline constexpr u64 kVmNullRegion = u64(1) << 16;
inline bool vm_null_address(u64 addr) { return addr < kVmNullRegion; }

// What an out-of-line step tells the loop.
enum VmStep : u32 {
    VM_STEP_NEXT = 0,     // go on after the instruction
    VM_STEP_ENTER = 1,    // a frame was pushed: run on from the top frame
    VM_STEP_UNWIND = 2,   // the instruction failed: unwind from its own frame
    VM_STEP_FAIL = 3,     // a call failed with the caller on top: unwind from the caller
    VM_STEP_SUSPEND = 4,  // the run stops, to be resumed
    VM_STEP_JUMP = 5,     // the top frame goes on at its pos
};

// One instruction that has no handler of its own (frame pos already saved).
VmStep vm_exec_generic(Vm *vm, VmFrame *frame, const TacIns *in, u32 pos);
// Any call that is not a plain call of a prepared function with its arguments in place.
VmStep vm_exec_call(Vm *vm, VmFrame *frame, const TacIns *in, u32 pos, bool checked);
// The result rule of a call: the value a returning function gives, as its caller's register
// receives it (string results are copied into the call's slot, pairs to the address in d).
u64 vm_call_result(const VmPreparedFn *caller, u64 *regs, u32 call_pos, u32 ret_mode, u64 value);
// Performs an extern: its 64-bit result, or 0 with the error set. kinds (the arguments'
// register kinds) and the result area (where an aggregate result may be written, of
// result_size bytes) may be null.
u64 call_extern(Vm *vm, const TacFn *fn, const u64 *args, u32 argc, const u32 *kinds, void *result, u32 result_size);

// The shape of a prepared native call (NCALL), packed into its immediate: bits 0-3 the
// argument count, 4-8 the result kind, then 5 bits per argument with its kind. Every argument
// and the result are scalars passed in registers; integers fill the integer registers in
// order, floats the vector ones (System V), or each takes the register of its position (Win64).
inline constexpr u32 kVmNcallArgsMax = 8;
inline u32 vm_ncall_argc(i64 k) { return u32(k) & 15; }
inline u32 vm_ncall_ret(i64 k) { return (u32(k) >> 4) & 31; }
inline u32 vm_ncall_arg(i64 k, u32 i) { return u32(u64(k) >> (9 + 5 * i)) & 31; }
