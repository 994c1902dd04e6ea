// The AArch64 function plan: before an optimised function is emitted, it is copied into planned
// instructions that say how each is emitted (dead, folded into a neighbour, on the fast path
// with its operands folded, or on the generic path), and its values (registers and the locals
// whose address is never taken) are given registers through the shared allocator, one class
// for general values (x19 … x28 and x10 … x15) and one for floats (d8 … d15 and v20 … v31);
// vectors stay in memory. The generic path keeps its scratch registers (x0 … x2, x9, x16,
// x17, v0 … v7, v16 … v19) away from planned values, and an instruction that calls out (a
// call, a string or heap sequence, a trap) clobbers every caller-saved register, which the
// allocator is told. A leaf of fast instructions whose values all fit caller-saved registers
// runs without a frame. Whatever step of the plan fails, the function takes the generic path
// with no table left.
#pragma once

#include "arm64/arm64.h"
#include "x64/regalloc.h"

// Kinds of a shifted operand (the shift field of the data-processing forms).
enum AShiftKind : u8 { A_SHIFT_LSL = 0, A_SHIFT_LSR = 1, A_SHIFT_ASR = 2 };

// One planned instruction: a copy of the TAC instruction the rewrites may change, and how it
// is emitted.
struct A64PlanIns {
    TacIns in;            // the planned copy
    u8 dead;              // nothing is emitted
    u8 fast;              // the fast path emits it on the values' registers
    u8 cmp_fused;         // branch: the compare at cmp_entry is emitted with it
    u8 bit_test;          // fused branch: tests bit bit_index of test_reg (tbz/tbnz)
    u8 bit_index;
    u8 has_addr;          // load_ptr/store_ptr: at addr_base + (addr_index << index_shift) + addr_disp
    u8 index_shift;
    u8 shifted_op;        // add/sub/and/or/xor: operand b is fold_reg shifted (shift_kind, shift_amount)
    u8 shift_kind;
    u8 shift_amount;
    u8 madd_fused;        // add/sub: operand b is the product mul_a * mul_b (madd/msub)
    u8 bitfield;          // and/shr: an unsigned bitfield extract of fold_reg (ubfx)
    u8 bf_lsb;
    u8 bf_width;
    u8 select;            // store of a local: in.b or sel_b (kTacNoIndex: the local's own value) by a csel
    u8 pair;              // 0 none; 1 load pair into in.d and pair_b; 2 store pair of in.b and pair_b
    u8 pair_size;         // bytes per element of a pair (8)
    u8 cf_only;           // addc: its carry lives only in the carry flag, read by the next addc
    u8 carry_in;          // addc: 1 its carry in is the flag the previous addc left; 2 its value is
                          // the carry out of the operation the previous addc did (a cset)
    u8 tst;               // fused branch: tst of test_reg with the known constant fold_reg
    u8 ifc_store;         // a store of an arm a select may take: the rewrites leave it alone
    u8 sel_kind;          // select: 1 the compare at cmp_entry, 2 bit bit_index of test_reg, 3 sel_a
    u8 sel_on_true;       // select: the stored register is taken when the condition holds
    u8 cast_copy;         // a narrowing cast whose one reader uses only the low bytes: a move
    u32 cmp_entry;        // index of the fused compare, kTacNoIndex none
    u32 test_reg;         // value whose bit a bit test reads
    u32 addr_base;        // folded base value
    i32 addr_index;       // folded index value, -1 none
    i32 addr_disp;        // folded displacement
    u32 fold_reg;         // the register of a shifted operand or a bitfield
    u32 mul_a, mul_b;     // the factors of a fused multiply (mul_b kTacNoIndex: the constant mul_k)
    u64 mul_k;
    u32 sel_a, sel_b;     // the values of a select
    u32 pair_b;           // the second register of a pair
    i32 pair_disp;        // the lower offset of a pair
    u64 tst_mask;         // the mask a tst tests
};

// The plan of one function; heap arrays freed by a_plan_free.
struct A64Plan {
    A64PlanIns *ins;      // one per TAC instruction, in block order
    u32 *block_start;     // block_count + 1 entries into ins
    u32 ins_count;
    u32 block_count;
    u32 *order;           // the blocks in emission order
    u8 *merged;           // per block: its code went into the block that alone jumps to it
    u32 *slot_of;         // per value: its frame slot, kTacNoIndex for none
    u32 slot_count;
    u8 *homes[5];         // the context's tables the plan owns (phys_of, freg_of, is_const, no_home, normalized)
    u64 *const_val;
    u8 *pin;              // per value: the argument or result register (x0 … x7) it lives in from
                          // its definition to its one reader, kANoReg for none
    // A return before the frame: when the entry block only tests parameters against each other
    // or constants and one side only returns a parameter or a constant, the test runs on the
    // registers the parameters arrive in and that side returns at once.
    u8 early;
    TacIns early_test;    // the compare, its operands parameters or constants
    u8 early_on_true;     // the early return is taken when the compare holds
    TacOperand early_value;  // what it returns: a parameter, an immediate, or none
};

// Plans the function the context holds: true with the plan filled and the context's tables
// (phys_of, freg_of, is_const, const_val, no_home, slot_of, plan) pointing into it, and the
// callee-saved registers it uses in save_gpr and save_fpr; false with the plan cleared and
// every table null.
bool a_plan_build(AFnCtx *ctx, A64Plan *plan);
// Frees the plan's arrays, clears it and nulls the context's tables.
void a_plan_free(AFnCtx *ctx, A64Plan *plan);
// Emits one planned instruction of the fast path; a jump or branch to the block emitted next
// (next, or kTacNoIndex) falls through to it.
void a_emit_fast(AFnCtx *ctx, const A64PlanIns *e, u32 next);
// The return before the frame, when the plan has one: the test on the registers the parameters
// arrive in, and the return of the value.
void a_emit_early_exit(AFnCtx *ctx);
// The block a transfer to b lands on after the blocks that only jump (bounded, stopping on a
// cycle); every block is emitted, so the answer always has code.
u32 a_thread(const AFnCtx *ctx, u32 b);
// The block a planned block that ends without a transfer runs into (b + 1), or kTacNoIndex
// when it ends with a return or a jump, or is the last.
u32 a_falls_into(const AFnCtx *ctx, u32 b);
// Whether the block's live code ends with a return, a jump or a branch.
bool a_block_ends(const AFnCtx *ctx, u32 b);
// A transfer to block target, or nothing when it is the block emitted next.
void a_goto(AFnCtx *ctx, u32 target, u32 next);
// Whether some call of the function may leave a callee's frame below sp (a_keeps_frame), so
// that each call must first set sp back.
bool a_calls_keep_frames(const TacModule *m, const TacFn *fn);

// Test hooks of this thread. The k-th fail step of the following plans fails (0: none); the
// number of fail steps passed since the last call.
void a_plan_test_fail_step(u32 k);
u32 a_plan_test_steps();
// Called with every class's allocator input and answer (cls 0 general, 1 float) before the
// answer is freed; null to stop.
using APlanObserver = void (*)(const RaInput *in, const RaOutput *out, u32 cls, void *user);
void a_plan_test_observe(APlanObserver fn, void *user);
// Called with every plan before the function is emitted; null to stop.
using APlanInspector = void (*)(const AFnCtx *ctx, const A64Plan *plan, void *user);
void a_plan_test_inspect(APlanInspector fn, void *user);
