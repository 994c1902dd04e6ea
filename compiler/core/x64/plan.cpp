// The function plan: the planner copies and checks the function, rewrites its copy, orders
// the blocks, asks the shared register allocator for the vector, vector-slot, float and general
// classes, and reads the answers back into the plan and the context. A function it cannot plan
// takes the generic path; the plan never changes the TacFn.
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "tac/opt.h"
#include "x64/frame.h"
#include "x64/homes.h"
#include "x64/plan_internal.h"

namespace {

// Runs a fixed chain of steps for one function: x_plan_build clears old results and calls build,
// which sizes the scratch arrays, rewrites the copied instructions, collects use and def lists,
// orders the blocks and runs the allocator classes. Values share one numbering: register r is r,
// and local l is R + l. The classes are linked by gval: a value given a vector or float home is
// marked kRaNoReg there, so the general class, which runs last, leaves it alone. When build
// returns false, x_plan_build frees the plan and resets the context.
constexpr u32 kNone = 0xFFFFFFFFu;

// The allocator's general registers, by index.
constexpr u8 X_REGS[11] = {RBX, R12, R13, R14, R15, RSI, RDI, R8, R9, R10, R11};
// Allocator index x stands for XMM register 6 + x, so the ten indexes cover XMM6 to XMM15 for both
// the vector and the float class.
constexpr u32 kXmmRegs = 10;
// The second vector run hands out stack slots as if they were registers, so this is its register
// count. It must stay below 255, which marks a value without a slot.
constexpr u32 kVecSlots = 32;

// Countdown to one forced allocation failure; zero means none is armed.
thread_local u32 t_fail_at = 0;
thread_local u32 t_allocations = 0;
// 0 plans every function, 1 refuses every function, 2 refuses those with an even fn_index.
thread_local int t_plan_mode = 0;
thread_local XRaObserver t_observer = nullptr;
thread_local void *t_observer_user = nullptr;

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

// UEFI counts as Windows here. The answer decides whether used XMM registers are recorded for
// saving, whether RSI and RDI can be callee-saved, and which registers bring in the parameters.
bool win64_rules(i32 target) { return target == TARGET_WIN64 || target == TARGET_UEFI; }

// A growing list of values.
struct List {
    u32 *v = nullptr;
    u32 n = 0, cap = 0;
    // Appends x, doubling the room from 64 when full. The new block is filled before the old one
    // is freed, so a failed push leaves the list as it was. Doubling 0x80000000 wraps to 0, which
    // the grown <= cap test turns into a failure.
    bool push(u32 x) {
        if (n == cap) {
            u32 grown = cap ? 2 * cap : 64;
            if (grown <= cap) return false;
            void *p = x_plan_alloc(u64(grown) * 4);
            if (!p) return false;
            // On the first growth v is still null, and memcpy must not be given a null pointer
            // even for zero bytes.
            if (n) std::memcpy(p, v, u64(n) * 4);
            std::free(v);
            v = static_cast<u32 *>(p);
            cap = grown;
        }
        v[n++] = x;
        return true;
    }
    ~List() { std::free(v); }
};

// The call-like instructions: they clobber what is not callee-saved.
bool call_like(u32 op) {
    switch (op) {
    case TAC_CALL: case TAC_CALL_IND: case TAC_HEAP_ALLOC: case TAC_STRING_COPY: case TAC_STRING_DROP:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_STRING_EQ: case TAC_INT_TO_STR: case TAC_TRAP:
    case TAC_HEAP_FREE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_STRING_BUILD:
        return true;
    default: return false;
    }
}

// Operations whose b operand counts as a vector read. For the others build_lists records no use of
// b, so a two-vector operation left out here could lose its second operand's register too early.
bool vec_two_op(u32 vop) {
    switch (vop) {
    case VOP_ADD: case VOP_SUB: case VOP_MUL: case VOP_AND: case VOP_OR: case VOP_XOR: case VOP_EQ: case VOP_LT:
    case VOP_GT: case VOP_NARROW: case VOP_NARROW_US: case VOP_MIN: case VOP_MAX: case VOP_AES_ENC:
    case VOP_AES_ENC_LAST: case VOP_AES_DEC: case VOP_AES_DEC_LAST: case VOP_CLMUL_LO: case VOP_CLMUL_HI: case VOP_AVG:
    case VOP_ADD_SAT: case VOP_SUB_SAT: case VOP_MUL_HI: case VOP_MADD: case VOP_ZIP_LO: case VOP_ZIP_HI: case VOP_EVEN:
    case VOP_ODD:
        return true;
    default: return false;
    }
}

// Operations whose result would like the register of operand a. build_lists turns this into the
// second hint, vhint2; VOP_COPY uses the first hint instead.
bool vec_shares_a(u32 vop) {
    switch (vop) {
    case VOP_ADD: case VOP_SUB: case VOP_MUL: case VOP_AND: case VOP_OR: case VOP_XOR: case VOP_WIDEN_LO:
    case VOP_WIDEN_HI: case VOP_MIN: case VOP_MAX: case VOP_AVG:
        return true;
    default: return false;
    }
}

// Everything one build holds beyond the plan and the context: freed on every way out.
struct Build {
    XPlanWork w{};
    // Flat lists shared by all instructions: entries start[i] up to start[i + 1] belong to
    // instruction i, which is why the start arrays hold N + 1 entries.
    List guses, gdefs, vuses, vdefs;
    u32 *gu_start = nullptr, *gd_start = nullptr, *vu_start = nullptr, *vd_start = nullptr;
    // A hint names the value whose register the instruction's result would like to share. kNone
    // means no hint here, while the signed vhint2 uses -1.
    u32 *ghint = nullptr, *vhint = nullptr;
    i32 *vhint2 = nullptr;
    u8 *gflags = nullptr, *vflags = nullptr;  // per instruction
    u8 *gval = nullptr;                       // per value: the general value flags
    // Per value, the allocator index of the register a parameter arrives in, or kNone. It stays
    // null for a C entry or a function without parameters.
    u32 *pins = nullptr;
    u8 *callee = nullptr;                     // the general class's callee-saved table
    // The general class laid out in the block order.
    u32 *o_succ = nullptr, *o_us = nullptr, *o_u = nullptr, *o_ds = nullptr, *o_d = nullptr, *o_hint = nullptr;
    u8 *o_flags = nullptr;
    u32 *o_ins = nullptr;                     // per allocator instruction: the plan entry
    // Held here rather than in general_class so that each early return there still releases it.
    RaOutput out{};

    // Arrays never reached are still null, which free accepts, so a build may stop at any step.
    // The plan and context arrays are not listed: they outlive the build and have their own free
    // functions.
    ~Build() {
        XPlanWork &k = w;
        void *arrays[] = {k.def_count, k.use_count, k.def_ins, k.reads_dest, k.fwd_local, k.fwd_counter, k.fwd_block,
                          k.fwd_uses, k.promotable, k.store_counter, k.vec_cand, k.block_of, k.succ, k.noreturn, k.upred,
                          k.cold, gu_start, gd_start, vu_start, vd_start, ghint, vhint, vhint2, gflags, vflags, gval,
                          pins, callee, o_succ, o_us, o_u, o_ds, o_d, o_hint, o_flags, o_ins};
        for (void *a : arrays) std::free(a);
        ra_result_free(&out);
    }
};

// The allocator's answer for one input, the observer told first.
bool allocate(const RaInput &in, RaOutput *out, u32 cls) {
    // The class number tells the observer which run this is: 0 vector registers, 1 vector slots, 2
    // float, 3 general.
    if (t_observer) t_observer(&in, cls, t_observer_user);
    return ra_allocate(&in, out);
}

// Requests every array first and checks them together; after a failure ~Build releases the ones
// that did succeed.
bool scratch(Build &s) {
    XPlanWork &w = s.w;
    u64 V = w.V, R = w.R, L = w.L, N = w.N, B = w.B;
    w.def_count = x_plan_zeroed<u32>(V);
    w.use_count = x_plan_zeroed<u32>(V);
    w.def_ins = x_plan_array<u32>(V);
    w.reads_dest = x_plan_zeroed<u8>(V);
    w.fwd_local = x_plan_array<u32>(R);
    w.fwd_counter = x_plan_zeroed<u32>(R);
    // Sized for the larger of the register and block counts, so that an index of either kind stays
    // in range.
    w.fwd_block = x_plan_zeroed<u32>(R > B ? R : B);
    w.fwd_uses = x_plan_zeroed<u32>(R);
    w.promotable = x_plan_zeroed<u8>(L);
    w.store_counter = x_plan_zeroed<u32>(L);
    w.vec_cand = x_plan_zeroed<u8>(R);
    w.block_of = x_plan_array<u32>(N);
    // Two successors per block: those of block b sit at 2 * b and 2 * b + 1.
    w.succ = x_plan_array<u32>(2 * B);
    w.noreturn = x_plan_zeroed<u8>(B);
    w.upred = x_plan_array<u32>(B);
    w.cold = x_plan_zeroed<u8>(B);
    s.gu_start = x_plan_array<u32>(N + 1);
    s.gd_start = x_plan_array<u32>(N + 1);
    s.vu_start = x_plan_array<u32>(N + 1);
    s.vd_start = x_plan_array<u32>(N + 1);
    s.ghint = x_plan_array<u32>(N);
    s.vhint = x_plan_array<u32>(N);
    s.vhint2 = x_plan_array<i32>(N);
    s.gflags = x_plan_zeroed<u8>(N);
    s.vflags = x_plan_zeroed<u8>(N);
    s.gval = x_plan_zeroed<u8>(V);
    if (!w.def_count || !w.use_count || !w.def_ins || !w.reads_dest || !w.fwd_local || !w.fwd_counter || !w.fwd_block ||
        !w.fwd_uses || !w.promotable || !w.store_counter || !w.vec_cand || !w.block_of || !w.succ || !w.noreturn ||
        !w.upred || !w.cold || !s.gu_start || !s.gd_start || !s.vu_start || !s.vd_start || !s.ghint || !s.vhint ||
        !s.vhint2 || !s.gflags || !s.vflags || !s.gval)
        return false;
    // Zero would name a real instruction, so "none" needs the all-ones value.
    for (u64 v = 0; v < V; v++) w.def_ins[v] = kNone;
    for (u64 r = 0; r < R; r++) w.fwd_local[r] = kNone;
    const TacFn *fn = w.fn;
    // A local starts out promotable only if the type table has an entry for it. With no table, or
    // past its capacity, it stays 0 and build_lists later marks it kRaNoRegPinned.
    for (u64 l = 0; l < L; l++) w.promotable[l] = fn->local_types && l < fn->local_types_cap;
    return true;
}

// Step 9: the allocator's lists per instruction, and the value flags.
bool build_lists(Build &s) {
    XPlanWork &w = s.w;
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    const u32 R = w.R;
    // Values passed by TAC_ARG since the last call, by argument index. They are counted as uses at
    // the call, not at the TAC_ARG, so they stay live until the call reads them.
    u32 remembered[32], remembered_count = 0;
    auto vcand = [&](const TacOperand &o) { return reg(o) && u32(o.value) < R && w.vec_cand[o.value]; };
    auto vcand_v = [&](u32 v) { return v < R && w.vec_cand[v]; };
    bool ok = true;
    // Once a push fails ok stays false, further pushes are skipped and the loops end, so the
    // failure is reported once at the return.
    auto gu = [&](u32 v) { ok = ok && s.guses.push(v); };
    auto gd = [&](u32 v) { ok = ok && s.gdefs.push(v); };
    for (u32 b = 0; b < w.B && ok; b++) {
        bool stopped = false;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1] && ok; i++) {
            // The starts are written before any skip below, so a dead or fused instruction gets an
            // empty range and the range of the one before it still ends in the right place.
            s.gu_start[i] = s.guses.n;
            s.gd_start[i] = s.gdefs.n;
            s.vu_start[i] = s.vuses.n;
            s.vd_start[i] = s.vdefs.n;
            s.ghint[i] = s.vhint[i] = kNone;
            s.vhint2[i] = -1;
            const X64PlanIns &e = p->ins[i];
            // Nothing after a call that does not return is counted. A fused entry in a
            // conditional-move arm is counted at its branch instead.
            if (stopped || e.dead || e.fused) continue;
            const TacIns &in = e.ins;
            u32 vop = in.x & 0xFF;
            if (in.op == TAC_VEC || in.op == TAC_VEC_GET) {
                // For VOP_SPLAT and VOP_SET operand a is not taken as a vector read, even when its
                // register is a candidate.
                if (reg(in.a) && vcand(in.a) && (in.op == TAC_VEC_GET || (vop != VOP_SPLAT && vop != VOP_SET)))
                    ok = ok && s.vuses.push(u32(in.a.value));
                if (in.op == TAC_VEC && vec_two_op(vop) && vcand(in.b)) ok = ok && s.vuses.push(u32(in.b.value));
                // VOP_SET counts its destination as read as well as written, so the old vector
                // stays live up to this point and its register is not reused before the update.
                if (in.op == TAC_VEC && vop == VOP_SET && vcand_v(in.d)) ok = ok && s.vuses.push(in.d);
                if (in.op == TAC_VEC && vcand_v(in.d)) {
                    ok = ok && s.vdefs.push(in.d);
                    if (vop == VOP_COPY && vcand(in.a)) s.vhint[i] = u32(in.a.value);
                    if (vec_shares_a(vop) && vcand(in.a)) s.vhint2[i] = i32(in.a.value);
                }
            }
            // An alloca whose first use writes all 16 bytes emits nothing: the vector begins there.
            if (in.op == TAC_ALLOCA && vcand_v(in.d) && !e.alloca_full_def) ok = ok && s.vdefs.push(in.d);
            // Nothing is live after a call that does not return, so such a call gets no kRaCall
            // flag and forces no saves.
            bool noret = x_noreturn_call(ctx, &in);
            if (call_like(in.op) && !noret) s.vflags[i] |= kRaCall;
            if (in.op == TAC_ARG) {
                if (reg(in.a) && in.b.value >= 0 && in.b.value < 32) {
                    remembered[in.b.value] = u32(in.a.value);
                    if (u32(in.b.value) + 1 > remembered_count) {
                        // Arguments may leave gaps or come out of order. With index 0 and then
                        // index 2, the count goes from 1 to 3 and entry 1 becomes kNone, so the
                        // call does not pick up a stale value there.
                        for (u32 k = remembered_count; k < u32(in.b.value); k++) remembered[k] = kNone;
                        remembered_count = u32(in.b.value) + 1;
                    }
                }
            } else if (in.op == TAC_BRANCH && (e.cmov_mode || e.cmp_fused)) {
                // A branch that absorbed other instructions reads their operands itself, so those
                // values must stay live up to the branch.
                if (e.cmov_mode) {
                    u32 arm = e.cmov_block;
                    for (u32 j = p->block_start[arm]; j < p->block_start[arm + 1]; j++) {
                        const X64PlanIns &f = p->ins[j];
                        if (!f.fused) continue;
                        // The local is both read and written: when the move is not taken, its old
                        // value must survive. With R = 10, a store to local 3 gives a use and a
                        // def of value 13.
                        u32 lv = R + u32(f.ins.a.value);
                        gu(lv);
                        gu(u32(f.ins.b.value));
                        gd(lv);
                    }
                }
                if (e.cmp_fused) {
                    // The compare's operands replace the branch condition, which is then not
                    // counted as a use here.
                    const TacIns &c = p->ins[e.cmp_entry].ins;
                    if (reg(c.a)) gu(u32(c.a.value));
                    if (reg(c.b)) gu(u32(c.b.value));
                } else if (reg(in.a)) {
                    gu(u32(in.a.value));
                }
            } else {
                u32 vals[6];
                u32 n = x_entry_reads(w, e, vals);
                for (u32 k = 0; k < n; k++) gu(vals[k]);
                if ((in.op == TAC_CALL || in.op == TAC_CALL_IND) && in.x) {
                    // The call takes at most in.x arguments and no more than were remembered; gaps
                    // are skipped.
                    u32 upto = in.x < remembered_count ? in.x : remembered_count;
                    for (u32 k = 0; k < upto; k++)
                        if (remembered[k] != kNone) gu(remembered[k]);
                }
                u32 d = x_defined_value(ctx, &in);
                if (d != kTacNoReg) gd(d);
            }
            // Without the reset the next call would keep this call's arguments live as its own.
            if (in.op == TAC_CALL || in.op == TAC_CALL_IND) remembered_count = 0;
            // These hints aim to make the move vanish: a load would like the register of its
            // local, a store that of the stored value, a copying cast that of its source. With R =
            // 10, a load of local 3 hints at value 13.
            if (in.op == TAC_LOAD && w.promotable[in.a.value]) s.ghint[i] = R + u32(in.a.value);
            if (in.op == TAC_STORE && reg(in.b) && w.promotable[in.a.value]) s.ghint[i] = u32(in.b.value);
            if (in.op == TAC_CAST && x_fast(ctx, &in) && x_cast_is_copy(ctx, &in) && in.d != kTacNoReg)
                s.ghint[i] = u32(in.a.value);
            if (!x_fast(ctx, &in)) s.gflags[i] |= kRaEarlyDef;
            if (call_like(in.op) && !noret) s.gflags[i] |= kRaCall;
            // Calls in rare blocks are marked cold for the general class. The float class strips
            // this mark, and the vector flags never receive it.
            if ((in.op == TAC_CALL || in.op == TAC_CALL_IND) && !noret && w.cold[b]) s.gflags[i] |= kRaCall | kRaCold;
            if (noret) {
                // The rest of the block is ignored from here on, and order_blocks gives a block
                // marked noreturn no successors.
                stopped = true;
                w.noreturn[b] = 1;
            }
        }
    }
    // The closing entry gives the last instruction its range end.
    s.gu_start[w.N] = s.guses.n;
    s.gd_start[w.N] = s.gdefs.n;
    s.vu_start[w.N] = s.vuses.n;
    s.vd_start[w.N] = s.vdefs.n;
    for (u32 v = 0; v < w.V; v++) {
        u8 f = 0;
        // A known constant needs no register. Parameters are the first P values. A local that
        // cannot be promoted is ruled out of a register for good.
        if (x_known(ctx, v)) f |= kRaNoReg;
        if (v < w.P) f |= kRaNeedsCallee;
        if (v >= R && !w.promotable[v - R]) f |= kRaNoRegPinned;
        s.gval[v] = f;
    }
    return ok;
}

// Step 10: the successors of each block, the block order, threading.
bool order_blocks(Build &s) {
    XPlanWork &w = s.w;
    X64Plan *p = w.plan;
    for (u32 b = 0; b < w.B; b++) {
        u32 *sc = &w.succ[2 * b];
        sc[0] = sc[1] = kNone;
        if (w.noreturn[b]) continue;
        u32 t = kNone;
        // The first terminator decides the successors. A block without one falls through to the
        // next block, and the last block then has no successor.
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1] && t == kNone; i++)
            if (tac_is_terminator(p->ins[i].ins.op)) t = i;
        if (t == kNone) {
            if (b + 1 < w.B) sc[0] = b + 1;
            continue;
        }
        const TacIns &in = p->ins[t].ins;
        if (in.op == TAC_BRANCH) {
            sc[0] = u32(in.b.value);
            sc[1] = in.x;
        } else if (in.op == TAC_JUMP) {
            sc[0] = u32(in.a.value);
        }
    }
    p->order = x_plan_array<u32>(w.B);
    if (!p->order) return false;
    // Ordering works on the successors as written; they are redirected through x_thread only after
    // the order is settled. The allocator runs and the plan's edges then use the threaded ones.
    x_plan_order(p, w.succ, w.noreturn);
    x_plan_rotate(p);
    for (u32 b = 0; b < w.B; b++) {
        u32 *sc = &w.succ[2 * b];
        for (u32 k = 0; k < 2; k++)
            if (sc[k] < w.B) sc[k] = x_thread(p, sc[k]);
        // When both ways lead to the same block, only one edge is kept, so it is not counted as
        // two predecessors or given moves twice.
        if (sc[1] == sc[0]) sc[1] = kNone;
    }
    return true;
}

// Step 11, the vector class and its slots.
bool vector_classes(Build &s) {
    XPlanWork &w = s.w;
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    const u32 R = w.R;
    u8 *vval = x_plan_zeroed<u8>(R);
    u8 *callee = x_plan_zeroed<u8>(kVecSlots);
    if (!vval || !callee) {
        std::free(vval);
        std::free(callee);
        return false;
    }
    // Registers that are not vector candidates are ruled out up front, so this run can answer only
    // for candidates.
    for (u32 r = 0; r < R; r++) vval[r] = w.vec_cand[r] ? 0 : kRaNoReg;
    RaInput in{};
    in.value_count = R;
    in.ins_count = w.N;
    in.block_count = w.B;
    // This class and the float class see the blocks in source order, so the lists and successors
    // fit as they are. Only general_class renumbers them.
    in.block_start = p->block_start;
    in.succ = w.succ;
    in.use_start = s.vu_start;
    in.uses = s.vuses.v;
    in.def_start = s.vd_start;
    in.defs = s.vdefs.v;
    in.ins_flags = s.vflags;
    in.hint = s.vhint;
    in.hint2 = s.vhint2;
    in.value_flags = vval;
    in.reg_count = kXmmRegs;
    in.callee_saved = callee;
    RaOutput out{};
    bool ok = allocate(in, &out, 0);
    bool any_reg = false, any_missing = false;
    if (ok) {
        ctx->vreg_of = x_plan_array<u8>(R);
        ok = ctx->vreg_of != nullptr;
    }
    if (ok) {
        for (u32 r = 0; r < R; r++) {
            ctx->vreg_of[r] = 255;
            if (!w.vec_cand[r]) continue;
            i32 x = out.reg[r];
            if (x < 0) {
                any_missing = true;
                continue;
            }
            // Index 2 becomes XMM8, for example, and under Windows rules sets bit 8 of xmm_saved,
            // since XMM6 to XMM15 must be preserved for the caller there. 255 means no register.
            ctx->vreg_of[r] = u8(6 + x);
            s.gval[r] |= kRaNoReg;
            if (win64_rules(ctx->target)) ctx->xmm_saved |= u16(1u << (6 + x));
            any_reg = true;
        }
        // A null vreg_of tells the rest of the build that no vector got a register; build tests
        // exactly that before it runs the float class.
        if (!any_reg) {
            std::free(ctx->vreg_of);
            ctx->vreg_of = nullptr;
        }
    }
    ra_result_free(&out);
    if (ok && any_reg && any_missing) {
        // Vectors already in registers are ruled out, so the second run places only the ones left
        // over.
        for (u32 r = 0; r < R; r++)
            if (ctx->vreg_of[r] != 255) vval[r] |= kRaNoReg;
        // Slots are memory and survive calls, so each counts as callee-saved. In the first run the
        // table was all zero, because no XMM register was taken to survive a call.
        for (u32 k = 0; k < kVecSlots; k++) callee[k] = 1;
        in.value_flags = vval;
        in.reg_count = kVecSlots;
        RaOutput slots{};
        // A failure here does not fail the build: ok is untouched, and the leftover vectors simply
        // get no slot.
        if (allocate(in, &slots, 1)) {
            ctx->vslot_of = x_plan_array<u8>(R);
            if (ctx->vslot_of) {
                for (u32 r = 0; r < R; r++) {
                    ctx->vslot_of[r] = 255;
                    if (!w.vec_cand[r] || ctx->vreg_of[r] != 255 || slots.reg[r] < 0) continue;
                    ctx->vslot_of[r] = u8(slots.reg[r]);
                    // The count is the highest slot used plus one: slots 0 and 3 give 4.
                    if (u32(slots.reg[r]) + 1 > ctx->vslot_count) ctx->vslot_count = u32(slots.reg[r]) + 1;
                    s.gval[r] |= kRaNoReg;
                }
            }
        }
        ra_result_free(&slots);
    }
    std::free(vval);
    std::free(callee);
    return ok;
}

// Step 11, the float class (only when no vector got a register).
bool float_class(Build &s) {
    XPlanWork &w = s.w;
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    const u32 V = w.V, R = w.R;
    u8 *cand = x_plan_zeroed<u8>(V);
    u8 *fval = x_plan_zeroed<u8>(V);
    u8 *flags = x_plan_zeroed<u8>(w.N);
    u8 *callee = x_plan_zeroed<u8>(kXmmRegs);
    bool ok = cand && fval && flags && callee;
    u32 count = 0;
    if (ok) {
        // Parameters are never candidates, as the loop starts at P, and neither are values already
        // ruled out by a constant, a vector home or an unpromotable local.
        for (u32 v = w.P; v < V; v++) cand[v] = !(s.gval[v] & (kRaNoReg | kRaNoRegPinned)) && x_float_value(ctx, v);
        auto drop = [&](u32 v) {
            if (v < V) cand[v] = 0;
        };
        auto drop_op = [&](const TacOperand &o) {
            if (reg(o)) drop(u32(o.value));
        };
        for (u32 i = 0; i < w.N; i++) {
            const X64PlanIns &e = p->ins[i];
            const TacIns &in = e.ins;
            // This comes before the dead check, so outside Windows rules even a dead TAC_ARG keeps
            // its operand out of the float class.
            if (!win64_rules(ctx->target) && in.op == TAC_ARG) drop_op(in.a);
            if (e.dead) continue;
            if (in.op == TAC_VEC || in.op == TAC_VEC_GET || (in.op == TAC_BRANCH && e.cmov_mode) || e.fused) {
                drop_op(in.a);
                drop_op(in.b);
                if (in.d != kTacNoReg) drop(in.d);
                // A fused store names its local by plain number, which drop_op would ignore, so
                // the local is dropped by its value number. Numbers from V on are ignored by drop.
                if (e.fused) drop(R + u32(in.a.value));
            }
        }
        for (u32 v = 0; v < V; v++) {
            // Everything else is marked kRaNoReg, which lets this run reuse the general use and
            // def lists unchanged.
            fval[v] = cand[v] ? u8(s.gval[v] & kRaNeedsCallee) : kRaNoReg;
            count += cand[v];
        }
        for (u32 i = 0; i < w.N; i++) flags[i] = s.gflags[i] & u8(~kRaCold);
    }
    if (ok && count) {
        RaInput in{};
        in.value_count = V;
        in.ins_count = w.N;
        in.block_count = w.B;
        in.block_start = p->block_start;
        in.succ = w.succ;
        in.use_start = s.gu_start;
        in.uses = s.guses.v;
        in.def_start = s.gd_start;
        in.defs = s.gdefs.v;
        in.ins_flags = flags;
        in.hint = s.ghint;
        in.value_flags = fval;
        in.reg_count = kXmmRegs;
        in.callee_saved = callee;
        RaOutput out{};
        // If the allocator fails here the build goes on: freg_of stays null and the float values
        // are left to the general class.
        if (allocate(in, &out, 2)) {
            ctx->freg_of = x_plan_array<u8>(V);
            ok = ctx->freg_of != nullptr;
            bool any = false;
            for (u32 v = 0; ok && v < V; v++) {
                ctx->freg_of[v] = 255;
                if (!cand[v] || out.reg[v] < 0) continue;
                ctx->freg_of[v] = u8(6 + out.reg[v]);
                s.gval[v] |= kRaNoReg;
                if (win64_rules(ctx->target)) ctx->xmm_saved |= u16(1u << (6 + out.reg[v]));
                any = true;
            }
            if (ok && !any) {
                std::free(ctx->freg_of);
                ctx->freg_of = nullptr;
            }
        }
        ra_result_free(&out);
    }
    std::free(cand);
    std::free(fval);
    std::free(flags);
    std::free(callee);
    return ok;
}

// Step 11, the general class in the block order; then step 12, the answer read back.
bool general_class(Build &s) {
    XPlanWork &w = s.w;
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    const TacFn *fn = w.fn;
    const u32 V = w.V, R = w.R, B = w.B, N = w.N;
    p->order_pos = x_plan_array<u32>(B);
    p->pos_first = x_plan_array<u32>(u64(B) + 1);
    s.o_succ = x_plan_array<u32>(2 * u64(B));
    s.o_us = x_plan_array<u32>(u64(N) + 1);
    s.o_ds = x_plan_array<u32>(u64(N) + 1);
    s.o_u = x_plan_array<u32>(s.guses.n);
    s.o_d = x_plan_array<u32>(s.gdefs.n);
    s.o_hint = x_plan_array<u32>(N);
    s.o_flags = x_plan_array<u8>(N);
    s.o_ins = x_plan_array<u32>(N);
    s.callee = x_plan_array<u8>(11);
    if (!p->order_pos || !p->pos_first || !s.o_succ || !s.o_us || !s.o_ds || !s.o_u || !s.o_d || !s.o_hint ||
        !s.o_flags || !s.o_ins || !s.callee)
        return false;
    u32 k = 0, nu = 0, nd = 0;
    for (u32 j = 0; j < B; j++) {
        u32 b = p->order[j];
        p->order_pos[b] = j;
        p->pos_first[j] = k;
        // Copies the instructions' ranges in block order, with o_ins leading back to the plan.
        // With blocks of 3, 2 and 4 instructions ordered 0, 2, 1, pos_first becomes 0, 3, 7, 9 and
        // o_ins[3] is 5, the first instruction of block 2.
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++, k++) {
            s.o_ins[k] = i;
            s.o_us[k] = nu;
            s.o_ds[k] = nd;
            for (u32 u = s.gu_start[i]; u < s.gu_start[i + 1]; u++) s.o_u[nu++] = s.guses.v[u];
            for (u32 d = s.gd_start[i]; d < s.gd_start[i + 1]; d++) s.o_d[nd++] = s.gdefs.v[d];
            s.o_hint[k] = s.ghint[i];
            s.o_flags[k] = s.gflags[i];
        }
    }
    p->pos_first[B] = k;
    s.o_us[N] = nu;
    s.o_ds[N] = nd;
    for (u32 j = 0; j < B; j++) {
        u32 b = p->order[j];
        for (u32 t = 0; t < 2; t++) {
            u32 to = w.succ[2 * b + t];
            // The allocator knows blocks by position, so successors are translated too; kNone is
            // not below B and stays kNone.
            s.o_succ[2 * j + t] = to < B ? p->order_pos[to] : kNone;
        }
    }
    bool c_entry = fn->cabi_entry && fn->cabi;
    bool win = win64_rules(ctx->target);
    bool rsi_rdi_callee = win && !x_scratch_rsi_rdi(ctx->mod, fn);
    // RBX and R12 to R15 are always callee-saved, R8 to R11 never, and RSI and RDI only under
    // Windows rules when the function does not treat them as scratch.
    for (u32 r = 0; r < 11; r++) s.callee[r] = r < 5 ? 1 : r < 7 ? rsi_rdi_callee : 0;
    if (!c_entry && fn->params) {
        s.pins = x_plan_array<u32>(V);
        if (!s.pins) return false;
        for (u32 v = 0; v < V; v++) s.pins[v] = kNone;
        static const u8 win_in[4] = {RCX, RDX, R8, R9};
        static const u8 sysv_in[6] = {RDI, RSI, RDX, RCX, R8, R9};
        u32 ints = 0;
        for (u32 v = 0; v < fn->params && v < V; v++) {
            if (x_float_value(ctx, v)) continue;
            u32 in_reg = 255;
            // Windows assigns registers by parameter position, floats included, while System V
            // counts integers alone. For (int, float, int) the third parameter arrives in R8 on
            // Windows and in RSI elsewhere.
            if (win && v < 4) in_reg = win_in[v];
            else if (!win && ints < 6) in_reg = sysv_in[ints];
            ints++;
            // RCX and RDX are not among the allocator's registers, so parameters arriving there
            // find no match and stay unpinned.
            for (u32 r = 0; r < 11; r++)
                if (X_REGS[r] == in_reg) s.pins[v] = r;
        }
    }
    RaInput in{};
    in.value_count = V;
    in.ins_count = N;
    in.block_count = B;
    in.block_start = p->pos_first;
    in.succ = s.o_succ;
    in.use_start = s.o_us;
    in.uses = s.o_u;
    in.def_start = s.o_ds;
    in.defs = s.o_d;
    in.ins_flags = s.o_flags;
    in.hint = s.o_hint;
    in.value_flags = s.gval;
    in.pin = s.pins;
    in.reg_count = 11;
    in.callee_saved = s.callee;
    in.split_loops = 1;
    in.relax_callee = c_entry ? 0 : 1;
    RaOutput &out = s.out;
    if (!allocate(in, &out, 3)) return false;

    // The answer read back.
    if (out.rep) {
        ctx->rep_of = x_plan_array<u32>(V);
        if (!ctx->rep_of) return false;
        std::memcpy(ctx->rep_of, out.rep, u64(V) * 4);
    }
    // Merged values share one representative, and with it one slot. Without a rep table each value
    // stands for itself.
    auto rep = [&](u32 v) { return out.rep ? out.rep[v] : v; };
    u8 *marked = x_plan_zeroed<u8>(V);
    ctx->slot_of = x_plan_array<u32>(V);
    u32 *own = x_plan_array<u32>(V);
    if (!marked || !ctx->slot_of || !own) {
        std::free(marked);
        std::free(own);
        return false;
    }
    for (u32 u = 0; u < nu; u++)
        if (s.o_u[u] < V) marked[rep(s.o_u[u])] = 1;
    for (u32 d = 0; d < nd; d++)
        if (s.o_d[d] < V) marked[rep(s.o_d[d])] = 1;
    bool pieces = out.piece_first != nullptr;
    u32 c = 0;
    for (u32 v = 0; v < (R < V ? R : V); v++) {
        own[v] = kNone;
        if (rep(v) != v || !marked[v]) continue;
        bool other_home = x_known(ctx, v) || (ctx->freg_of && ctx->freg_of[v] != 255) ||
                          (ctx->vreg_of && ctx->vreg_of[v] != 255) || (ctx->vslot_of && ctx->vslot_of[v] != 255);
        if (other_home) continue;
        bool in_regs;
        if (pieces) {
            in_regs = true;
            // A split value can do without a slot only if every one of its pieces has a register.
            for (u32 q = out.piece_first[v]; q < out.piece_first[v + 1]; q++) in_regs = in_regs && out.piece_reg[q] >= 0;
        } else {
            in_regs = (s.gval[v] & kRaNoReg) || out.reg[v] >= 0;
        }
        if (!in_regs) own[v] = c++;
    }
    // Slots 0 to c - 1 belong to values that need memory, slot c is shared by register values that
    // need none, and the locals follow. With c = 2 and R = 10, local 3 is value 13 and gets slot 2
    // + 1 + 3 = 6.
    ctx->slot_count = c + 1;
    for (u32 v = 0; v < V; v++) {
        u32 u = rep(v);
        ctx->slot_of[v] = u < R ? (own[u] != kNone ? own[u] : c) : c + 1 + (u - R);
    }
    std::free(marked);
    std::free(own);
    for (u32 r = 0; r < 11; r++)
        if ((out.used_mask >> r & 1) && s.callee[r]) ctx->callee_used |= u16(1u << X_REGS[r]);
    for (u32 v = 0; v < V; v++) ctx->phys_of[v] = out.reg[v] >= 0 && out.reg[v] < 11 ? X_REGS[out.reg[v]] : 255;
    // Translates a mask from allocator indexes to machine registers: bit 0 becomes the RBX bit and
    // bit 1 the R12 bit.
    auto map_mask = [](i32 m) {
        u16 bits = 0;
        for (u32 r = 0; r < 11; r++)
            if (u32(m) >> r & 1) bits |= u16(1u << X_REGS[r]);
        return bits;
    };
    ctx->rare_saved = 0;
    for (u32 q = 0; q < N; q++) {
        X64PlanIns &e = p->ins[s.o_ins[q]];
        if (out.save_mask) {
            e.save_mask = map_mask(out.save_mask[q]);
            e.restore_mask = map_mask(out.restore_mask[q]);
        }
        // The runtime and C call sequences write argument and scratch registers before they
        // read every operand, and read some operands after a call of their own: every operand
        // held in a register the call does not keep is read from its save slot instead. A
        // call of the language's own convention moves its arguments as one parallel copy.
        if ((s.o_flags[q] & kRaCall) && e.ins.op != TAC_TRAP && !x_language_call(ctx, &e.ins)) {
            for (u32 u = s.o_us[q]; u < s.o_us[q + 1]; u++) {
                u32 v = s.o_u[u];
                if (v >= V) continue;
                // A split value can change register along the function, so it is looked up at this
                // instruction's position.
                i32 r = pieces ? reg_at(&out, v, 2 * q) : out.reg[v];
                if (r >= 0 && r < 11 && !s.callee[r]) e.save_mask |= u16(1u << X_REGS[r]);
            }
        }
        ctx->rare_saved |= e.save_mask;
    }
    if (out.piece_first && out.move_first) {
        p->edges = x_plan_array<u32>(2 * u64(B));
        p->pred_count = x_plan_zeroed<u32>(B);
        p->pred_slot = x_plan_array<u32>(B);
        u32 total = out.piece_first[V];
        p->piece_first = x_plan_array<u32>(u64(V) + 1);
        p->piece_pos = x_plan_array<u32>(total);
        p->piece_phys = x_plan_array<u8>(total);
        p->split_vals = x_plan_array<u32>(V);
        u32 moves = out.move_first[2 * B];
        p->move_first = x_plan_array<u32>(2 * u64(B) + 1);
        p->move_value = x_plan_array<u32>(moves);
        p->move_src = x_plan_array<u8>(moves);
        p->move_dst = x_plan_array<u8>(moves);
        p->edge_stub = x_plan_zeroed<u8>(2 * u64(B));
        if (!p->edges || !p->pred_count || !p->pred_slot || !p->piece_first || !p->piece_pos || !p->piece_phys ||
            !p->split_vals || !p->move_first || !p->move_value || !p->move_src || !p->move_dst || !p->edge_stub)
            return false;
        std::memcpy(p->edges, w.succ, 2 * u64(B) * 4);
        for (u32 b = 0; b < B; b++) p->pred_slot[b] = kNone;
        // Entering the function counts as a predecessor of block 0, so a loop back to it gives a
        // count of 2 rather than a false single predecessor.
        p->pred_count[0] = 1;
        for (u32 b = 0; b < B; b++)
            for (u32 t = 0; t < 2; t++) {
                u32 to = p->edges[2 * b + t];
                if (to >= B) continue;
                p->pred_count[to]++;
                // Later edges overwrite earlier ones, so the slot identifies the predecessor only
                // when a block has a single incoming edge.
                p->pred_slot[to] = 2 * b + t;
            }
        std::memcpy(p->piece_first, out.piece_first, (u64(V) + 1) * 4);
        std::memcpy(p->piece_pos, out.piece_pos, u64(total) * 4);
        for (u32 q = 0; q < total; q++)
            p->piece_phys[q] = out.piece_reg[q] >= 0 && out.piece_reg[q] < 11 ? X_REGS[out.piece_reg[q]] : 255;
        p->split_count = 0;
        for (u32 v = 0; v < V; v++) {
            u32 a = out.piece_first[v], z = out.piece_first[v + 1];
            bool split = false;
            // Having several pieces is not enough: a value is listed as split only when some piece
            // sits in a different register from the first.
            for (u32 q = a + 1; q < z; q++) split = split || out.piece_reg[q] != out.piece_reg[a];
            if (z - a >= 2 && split) p->split_vals[p->split_count++] = v;
        }
        u32 m = 0;
        for (u32 b = 0; b < B; b++)
            for (u32 t = 0; t < 2; t++) {
                p->move_first[2 * b + t] = m;
                // The allocator files moves by block position and the plan by source block, so the
                // lists are regrouped here. The edge keeps its number t, and 255 marks a side
                // without a register.
                u32 j = p->order_pos[b];
                for (u32 q = out.move_first[2 * j + t]; q < out.move_first[2 * j + t + 1]; q++, m++) {
                    p->move_value[m] = out.move_value[q];
                    p->move_src[m] = out.move_from[q] >= 0 && out.move_from[q] < 11 ? X_REGS[out.move_from[q]] : 255;
                    p->move_dst[m] = out.move_to[q] >= 0 && out.move_to[q] < 11 ? X_REGS[out.move_to[q]] : 255;
                }
            }
        p->move_first[2 * B] = m;
    }
    return true;
}

bool build(XFnCtx *ctx, X64Plan *plan) {
    const TacFn *fn = ctx->fn;
    u64 n = 0;
    for (u32 b = 0; b < fn->block_count; b++) n += fn->blocks[b].count;
    // An empty function is refused. The upper limit keeps doubled instruction positions such as 2
    // * q within 32 bits.
    if (!fn->block_count || !n || n >= 0x40000000u) return false;
    Build s;
    XPlanWork &w = s.w;
    w.ctx = ctx;
    w.plan = plan;
    w.fn = fn;
    w.R = fn->regs;
    w.L = fn->locals;
    w.P = fn->params;
    w.V = w.R + w.L;
    w.N = u32(n);
    w.B = fn->block_count;
    // Catches R + L wrapping around, and more parameters than registers, since parameters must be
    // the first register values.
    if (w.V < w.R || w.P > w.R) return false;
    plan->ins_count = w.N;
    plan->block_count = w.B;
    plan->ins = x_plan_zeroed<X64PlanIns>(w.N);
    plan->block_start = x_plan_array<u32>(u64(w.B) + 1);
    if (!plan->ins || !plan->block_start || !scratch(s)) return false;
    if (!x_copy_and_check(w)) return false;
    x_drop_unused_results(w);
    x_find_vector_allocas(w);
    ctx->value_total = w.V;
    ctx->phys_of = x_plan_array<u8>(w.V);
    ctx->is_const = x_plan_zeroed<u8>(w.V);
    ctx->const_val = x_plan_zeroed<u64>(w.V);
    if (!ctx->phys_of || !ctx->is_const || !ctx->const_val) return false;
    // 255 means no register, so a step that reads phys_of before general_class fills it finds none
    // assigned.
    std::memset(ctx->phys_of, 255, w.V);
    x_fold_constants(w);
    x_unique_preds(w);
    x_forward_loads(w);
    x_sink_stores(w);
    x_merge_narrowing_casts(w);
    x_fuse_compares(w);
    x_plan_cmov_arms(w);
    x_fold_addresses(w);
    if (!x_fold_fields(ctx, plan, w.def_count, w.reads_dest, w.promotable)) return false;
    ctx->w32 = x_plan_zeroed<u8>(w.V);
    if (!ctx->w32) return false;
    x_settle_low32(w);
    ctx->normalized = x_plan_zeroed<u8>(w.V);
    if (!ctx->normalized) return false;
    x_settle_normalized(w);
    // If the rare-block analysis fails, any marks it left are wiped and planning goes on with no
    // block treated as cold.
    if (!tac_rare_blocks(fn, w.cold)) std::memset(w.cold, 0, w.B);
    if (!build_lists(s) || !order_blocks(s)) return false;
    if (w.any_cand && !vector_classes(s)) return false;
    // Both classes hand out XMM6 to XMM15 without knowing of each other, so floats may use them
    // only when no vector does.
    if (!ctx->vreg_of && !float_class(s)) return false;
    if (!general_class(s)) return false;
    x_mark_cf_only(ctx, plan);
    return true;
}

}  // namespace

// Asks for at least one byte, so that a null result always means failure and never an empty array.
void *x_plan_alloc(u64 bytes) {
    t_allocations++;
    // Counts down only while armed: with 3 the third request fails, the counter is then 0, and
    // later requests go through.
    if (t_fail_at && --t_fail_at == 0) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void *x_plan_calloc(u64 count, u64 size) {
    t_allocations++;
    if (t_fail_at && --t_fail_at == 0) return nullptr;
    return std::calloc(count ? count : 1, size ? size : 1);
}

// Arms the k-th allocation from now to fail and restarts the count; 0 disarms it. A first run with
// 0 gives the number of allocations, and each can then be failed in turn. Only the calling thread
// is affected.
void x_plan_test_fail_allocation(u32 k) {
    t_fail_at = k;
    t_allocations = 0;
}

u32 x_plan_test_allocations() { return t_allocations; }

void x64_codegen_set_plan_mode(int mode) { t_plan_mode = mode; }
int x64_codegen_plan_mode() { return t_plan_mode; }

// Only reads the setting; the caller has to pass it to x64_codegen_set_plan_mode. An unset or
// unknown value gives 0, normal planning.
int x64_plan_mode_from_env() {
    const char *v = std::getenv("VESK_X64_PLAN");
    if (!v) return 0;
    if (std::strcmp(v, "off") == 0) return 1;
    if (std::strcmp(v, "alternate") == 0) return 2;
    return 0;
}

// The observer is called before each allocator run on this thread, with user handed back to it;
// null stops the calls.
void x_plan_observe_ra(XRaObserver fn, void *user) {
    t_observer = fn;
    t_observer_user = user;
}

// The plan is overwritten without being freed, so arrays from an earlier build must be released
// with x_plan_free first. The context's arrays are freed here. On false, both are left empty for
// the generic path.
bool x_plan_build(XFnCtx *ctx, X64Plan *plan) {
    *plan = X64Plan{};
    x_plan_ctx_free(ctx);
    // The test switch refuses every function, or the first of each pair, as a failed build does.
    bool refused = t_plan_mode == 1 || (t_plan_mode == 2 && ctx->fn_index % 2 == 0);
    if (!refused && build(ctx, plan)) return true;
    x_plan_free(plan);
    x_plan_ctx_free(ctx);
    return false;
}

// Leaves an empty plan behind, so freeing it twice does no harm.
void x_plan_free(X64Plan *p) {
    void *arrays[] = {p->ins, p->block_start, p->order, p->rotated, p->edges, p->pred_count, p->pred_slot,
                      p->split_vals, p->piece_first, p->piece_pos, p->piece_phys, p->move_first, p->move_value,
                      p->move_src, p->move_dst, p->edge_stub, p->order_pos, p->pos_first};
    for (void *a : arrays) std::free(a);
    *p = X64Plan{};
}

void x_plan_ctx_free(XFnCtx *ctx) {
    void *arrays[] = {ctx->phys_of, ctx->freg_of, ctx->is_const, ctx->const_val, ctx->normalized, ctx->w32,
                      ctx->rep_of, ctx->slot_of, ctx->vreg_of, ctx->vslot_of};
    for (void *a : arrays) std::free(a);
    ctx->phys_of = ctx->freg_of = ctx->is_const = ctx->normalized = ctx->w32 = ctx->vreg_of = ctx->vslot_of = nullptr;
    ctx->const_val = nullptr;
    ctx->rep_of = ctx->slot_of = nullptr;
    ctx->value_total = 0;
    // Back to one slot per register value, the state without a plan, where slot_of is null. A
    // context without a function gets 0.
    ctx->slot_count = ctx->fn ? ctx->fn->regs : 0;
    ctx->callee_used = 0;
    ctx->vslot_count = 0;
    ctx->xmm_saved = 0;
    ctx->rare_saved = 0;
}
