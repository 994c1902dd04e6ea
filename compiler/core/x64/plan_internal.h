// What the planner's own files share: the scratch of one x_plan_build, the rewrites that run
// on it, the heap calls every plan array goes through, and the hooks tests and benchmarks use.
#pragma once

#include "x64/plan.h"
#include "x64/regalloc.h"

// The scratch tables of one plan; heap arrays freed when the plan is built or abandoned.
struct XPlanWork {
    XFnCtx *ctx;
    X64Plan *plan;
    const TacFn *fn;
    u32 R, L, P, V, N, B;    // registers, locals, parameters, values, instructions, blocks

    u32 *def_count;          // per value
    u32 *use_count;          // per value
    u32 *def_ins;            // per value: entry of its last definition, kTacNoIndex none
    u8 *reads_dest;          // per value: a call reads it through its destination
    u32 *fwd_local;          // per register: the local a load of it forwards, kTacNoIndex none
    u32 *fwd_counter;        // per register: the local's store counter at the load
    u32 *fwd_block;          // per register: the block of the load
    u32 *fwd_uses;           // per register: uses forwarded to the local
    u8 *promotable;          // per local: typed and its address never taken
    u32 *store_counter;      // per local
    u8 *vec_cand;            // per register: a 16-byte alloca used only as a vector
    u32 *block_of;           // per entry: its block
    u32 *succ;               // two per block, TAC numbering
    u8 *noreturn;            // per block: a call that never returns stops it
    u32 *upred;              // per block: its unique predecessor, kTacNoIndex none
    u8 *cold;                // per block: rarely run
    u8 any_cand;             // some register is a vector candidate
};

// Heap memory of the plan: every array of a plan comes from here, so that a test can make the
// k-th allocation fail.
void *x_plan_alloc(u64 bytes);
void *x_plan_calloc(u64 count, u64 size);
template <class T>
T *x_plan_array(u64 count) {
    return static_cast<T *>(x_plan_alloc(sizeof(T) * (count ? count : 1)));
}
template <class T>
T *x_plan_zeroed(u64 count) {
    return static_cast<T *>(x_plan_calloc(count ? count : 1, sizeof(T)));
}

// The rewrites of the plan's copy of the function (plan_rewrites.cpp), in the order the
// builder runs them; the first is the only one that may refuse the function.
bool x_copy_and_check(XPlanWork &w);
void x_drop_unused_results(XPlanWork &w);
void x_find_vector_allocas(XPlanWork &w);
void x_fold_constants(XPlanWork &w);
void x_unique_preds(XPlanWork &w);
void x_forward_loads(XPlanWork &w);
void x_sink_stores(XPlanWork &w);
void x_merge_narrowing_casts(XPlanWork &w);
void x_fuse_compares(XPlanWork &w);
void x_plan_cmov_arms(XPlanWork &w);
void x_fold_addresses(XPlanWork &w);
void x_settle_low32(XPlanWork &w);
void x_settle_normalized(XPlanWork &w);
// The values a live entry reads as the allocator sees them (folded addresses, the compare of
// a fused branch left to the caller); at most 6.
u32 x_entry_reads(const XPlanWork &w, const X64PlanIns &e, u32 out[6]);

// Tests only, per thread: the k-th plan allocation from now on fails (0: none), and the
// allocations made since.
void x_plan_test_fail_allocation(u32 k);
u32 x_plan_test_allocations();
// Benchmarks only, per thread: called with every allocator input the planner builds, with
// its class (0 vector, 1 vector slots, 2 float, 3 general).
typedef void (*XRaObserver)(const RaInput *in, u32 cls, void *user);
void x_plan_observe_ra(XRaObserver fn, void *user);
