// What the AArch64 planner's own files share: the scratch of one a_plan_build, the passes that
// run on the plan's copy of the function, and the questions they and the allocator input ask.
#pragma once

#include "arm64/plan.h"

// The scratch of one plan; heap arrays freed by a_work_free.
struct A64Work {
    AFnCtx *ctx;
    A64Plan *plan;
    const TacFn *fn;
    const TacModule *m;
    u32 R, L, P, V;          // registers, locals, parameters, values (R + L)
    u32 *def_count;          // per value
    u32 *use_count;          // per value
    u32 *def_ins;            // per value: the entry of its last definition, kTacNoIndex none
    u8 *reads_dest;          // per value: a call reads it through its destination
    u8 *promotable;          // per local: typed and its address never taken
    u32 *block_of;           // per entry: its block
};

// A fail step of the plan: false when ok is false or when the test's injection picks it.
bool a_plan_step(bool ok);
// Zeroed heap memory, itself a fail step.
void *a_plan_alloc(u64 bytes);
void a_work_free(A64Work &w);

// The passes, in the order a_plan_build runs them. The copy is the only one that may refuse
// the function (an operand outside the function, a call the plan cannot stage).
bool a_copy_and_check(A64Work &w);
// Registers defined once by a const_int (not parameters, not read through a call's destination)
// become known constants; their const_int is dead.
void a_find_constants(A64Work &w);
// The passes that take scratch memory answer false when it cannot be had: the plan is given up.
// A block whose only way in is a jump from one other block becomes the end of that block, so
// that the folds see one block; it stays in the list, empty, never a target.
bool a_merge_blocks(A64Work &w);
// Each block's ways in (block 0 has one more, the entry) and in pred the last block seen to
// jump, branch or fall into it: its one predecessor where the count is 1. Merged blocks lead
// nowhere.
void a_count_ways_in(const A64Plan *p, u32 *count, u32 *pred);
// Value numbering over the trees of blocks with one way in (plan_values.cpp).
bool a_number_values(A64Work &w);
// Counts again the definitions and uses of every value, as the planned entries now read them.
void a_recount(A64Work &w);
// Readers of a register loaded from a local read the local itself; stores become the
// destination of the computation they store; the values kept extended from their kind.
bool a_forward_loads(A64Work &w);
void a_sink_stores(A64Work &w);
void a_find_normalized(A64Work &w);
// The folds: compares into branches, bit tests, addresses, shifted operands, multiply-adds,
// bitfield extracts, selects, pairs and carry chains.
void a_fold_plan(A64Work &w);
// The folds that need the fast path decided: load and store pairs, carry chains.
void a_fold_late(A64Work &w);
// Arms of a branch that only store one local: their stores are marked before the rewrites,
// and after the folds the branch becomes a jump into the arm, whose store selects (csel).
bool a_mark_select_arms(A64Work &w);
bool a_plan_selects(A64Work &w);
// Values that can live in an argument or result register: one computed only to be passed to
// the next call, a call's result read once before anything else can clobber x0, a value
// computed only to be returned.
bool a_pin_values(A64Work &w);
// Narrowing casts whose one reader needs only the low bytes become moves (cast_copy).
void a_low_bit_casts(A64Work &w);
// The return before the frame (A64Plan::early).
void a_plan_early_exit(A64Work &w);
// Marks the entries the fast path emits.
void a_decide_fast(A64Work &w);

// The values a planned entry reads, after its folds (at most 8), and the values it defines
// (at most 2).
u32 a_ins_uses(const A64Work &w, const A64PlanIns &e, u32 out[8]);
u32 a_ins_defs(const A64Work &w, const A64PlanIns &e, u32 out[2]);
// The instruction calls out of the function (a call, or a string, heap or trap sequence that
// calls the runtime): every caller-saved register is clobbered.
bool a_calls_out(u32 op);
// The C signature a call passes through, or null.
const CabiSig *a_call_sig(const TacModule *m, const TacIns &in);
// The fast path can emit the instruction on the values' homes.
bool a_fast_ok(const AFnCtx *ctx, const TacIns &in);
