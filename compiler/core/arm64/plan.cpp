#include "arm64/plan.h"

#include <cstdlib>
#include <cstring>

#include "arm64/frame.h"
#include "arm64/homes.h"
#include "arm64/plan_internal.h"

namespace {

thread_local u32 t_fail_at = 0;
thread_local u32 t_steps = 0;
thread_local APlanObserver t_observer = nullptr;
thread_local void *t_observer_user = nullptr;
thread_local APlanInspector t_inspector = nullptr;
thread_local void *t_inspector_user = nullptr;

// The register classes, by allocator index: the callee-saved registers first, then the
// caller-saved ones the generic path never touches.
constexpr u8 kGeneral[] = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 10, 11, 12, 13, 14, 15};
constexpr u8 kGeneralCallee = 10;
constexpr u8 kFloat[] = {8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr u8 kFloatCallee = 8;
// A language call passes at most this many arguments when planned.
constexpr u32 kPlanArgs = 32;

bool is_call(u32 op) { return op == TAC_CALL || op == TAC_CALL_IND; }

// The allocator's view of the function: what each planned instruction reads and writes, its
// flags and copy hints, and the value flags of each class. Heap arrays, freed with the record.
struct Shape {
    u32 *succ = nullptr;
    u32 *use_start = nullptr;
    u32 *uses = nullptr;
    u32 *def_start = nullptr;
    u32 *defs = nullptr;
    u8 *flags = nullptr;
    u32 *hint = nullptr;
    u8 *value_flags[2] = {nullptr, nullptr};

    ~Shape() {
        std::free(succ);
        std::free(use_start);
        std::free(uses);
        std::free(def_start);
        std::free(defs);
        std::free(flags);
        std::free(hint);
        std::free(value_flags[0]);
        std::free(value_flags[1]);
    }
};

// The live entries of a block end at its first terminator; what follows is dead already.
void block_successors(const A64Work &w, u32 b, u32 out[2]) {
    const A64Plan *p = w.plan;
    out[0] = out[1] = kRaNone;
    if (p->merged[b]) return;  // empty and never entered
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
        const TacIns &in = p->ins[i].in;
        if (p->ins[i].dead) continue;
        if (in.op == TAC_JUMP) {
            out[0] = u32(in.a.value);
            return;
        }
        if (in.op == TAC_BRANCH) {
            out[0] = u32(in.b.value);
            out[1] = in.x != out[0] ? in.x : kRaNone;
            return;
        }
        if (in.op == TAC_RET) return;
        // A call that never returns ends what runs of the block.
        if (in.op == TAC_CALL && in.a.kind == TAC_IMM && u64(in.a.value) < w.m->fns_count &&
            w.m->fns[in.a.value].name_len == 11 && std::memcmp(w.m->fns[in.a.value].name, "__vesk_trap", 11) == 0)
            return;
    }
    if (b + 1 < p->block_count) out[0] = b + 1;
}

bool build_shape(A64Work &w, Shape &s) {
    const A64Plan *p = w.plan;
    u32 n = p->ins_count, V = w.V;
    u64 use_total = 0;
    for (u32 i = 0; i < n; i++) use_total += 8 + (is_call(p->ins[i].in.op) ? p->ins[i].in.x : 0);
    s.succ = static_cast<u32 *>(a_plan_alloc(8ull * p->block_count));
    s.use_start = static_cast<u32 *>(a_plan_alloc(4ull * (n + 1)));
    s.uses = static_cast<u32 *>(a_plan_alloc(4ull * use_total));
    s.def_start = static_cast<u32 *>(a_plan_alloc(4ull * (n + 1)));
    s.defs = static_cast<u32 *>(a_plan_alloc(8ull * n));
    s.flags = static_cast<u8 *>(a_plan_alloc(n));
    s.hint = static_cast<u32 *>(a_plan_alloc(4ull * n));
    s.value_flags[0] = static_cast<u8 *>(a_plan_alloc(V));
    s.value_flags[1] = static_cast<u8 *>(a_plan_alloc(V));
    if (!s.succ || !s.use_start || !s.uses || !s.def_start || !s.defs || !s.flags || !s.hint || !s.value_flags[0] ||
        !s.value_flags[1])
        return false;
    for (u32 b = 0; b < p->block_count; b++) block_successors(w, b, s.succ + 2 * b);
    // A value of the other class, a known constant, a local whose address is taken and a
    // value a call reads through its destination never take a register.
    for (u32 v = 0; v < V; v++) {
        bool f = a_is_float(a_val_type(w.ctx, v));
        bool none = w.ctx->is_const[v] || w.reads_dest[v] || (v >= w.R && !w.promotable[v - w.R]) ||
                    w.plan->pin[v] != kANoReg;
        s.value_flags[0][v] = f || none ? kRaNoReg : 0;
        s.value_flags[1][v] = !f || none ? kRaNoReg : 0;
    }
    u32 nu = 0, nd = 0;
    u32 args[kPlanArgs];
    for (u32 i = 0; i < n; i++) {
        const A64PlanIns &e = p->ins[i];
        s.use_start[i] = nu;
        s.def_start[i] = nd;
        s.flags[i] = 0;
        s.hint[i] = kRaNone;
        if (e.dead) continue;
        const TacIns &in = e.in;
        u32 r[8];
        u32 c = a_ins_uses(w, e, r);
        for (u32 j = 0; j < c; j++) s.uses[nu++] = r[j];
        if (in.op == TAC_ARG) args[in.b.value] = u32(in.a.value);
        // The generic call loads its staged arguments at the call itself.
        if (is_call(in.op))
            for (u32 j = 0; j < in.x; j++) s.uses[nu++] = args[j];
        u32 d[2];
        u32 k = a_ins_defs(w, e, d);
        for (u32 j = 0; j < k; j++) s.defs[nd++] = d[j];
        if (!e.fast) s.flags[i] |= kRaEarlyDef;
        bool calls = a_calls_out(in.op);
        if (calls) s.flags[i] |= kRaCall;
        // A sequence that calls out in its middle reads its operands again after the call and
        // keeps partial results in its destination, and a C call stages its arguments through
        // x12 and x13: what such an instruction touches stays in callee-saved registers. A
        // call of the language's own convention reads every argument before it branches.
        bool language = is_call(in.op) && !a_call_sig(w.m, in);
        if (calls && !language) {
            for (u32 j = s.use_start[i]; j < nu; j++)
                if (s.uses[j] < V) s.value_flags[0][s.uses[j]] |= kRaNeedsCallee, s.value_flags[1][s.uses[j]] |= kRaNeedsCallee;
            for (u32 j = s.def_start[i]; j < nd; j++)
                if (s.defs[j] < V) s.value_flags[0][s.defs[j]] |= kRaNeedsCallee, s.value_flags[1][s.defs[j]] |= kRaNeedsCallee;
        }
        // Copies between a local and a register: the allocator may give both one register.
        if (e.fast && !e.select && in.op == TAC_LOAD && c == 1 && k == 1) s.hint[i] = r[0];
        if (e.fast && !e.select && in.op == TAC_STORE && c == 1 && k == 1) s.hint[i] = r[0];
        // A cast between integer kinds of a full register, or to or from a pointer, is a copy.
        if (e.fast && e.cast_copy && c == 1 && k == 1) s.hint[i] = r[0];
        if (e.fast && in.op == TAC_CAST && c == 1 && k == 1) {
            u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
            bool word = !a_is_narrow(from) && !a_is_narrow(to) && !a_is_float(from) && !a_is_float(to);
            if (word && !a_is_float(a_val_type(w.ctx, in.d)) && !a_is_float(a_val_type(w.ctx, r[0]))) s.hint[i] = r[0];
        }
    }
    s.use_start[n] = nu;
    s.def_start[n] = nd;
    return true;
}

// Allocates one class into home (physical register numbers); false when the allocator could
// not answer.
bool allocate(A64Work &w, const Shape &s, u32 cls, u8 *home, u32 *callee_used, u32 *used) {
    const A64Plan *p = w.plan;
    const u8 *regs = cls ? kFloat : kGeneral;
    u32 count = cls ? sizeof kFloat : sizeof kGeneral;
    u32 callee_count = cls ? kFloatCallee : kGeneralCallee;
    u8 callee[sizeof kFloat];
    for (u32 r = 0; r < count; r++) callee[r] = r < callee_count;
    RaInput in{};
    in.value_count = w.V;
    in.ins_count = p->ins_count;
    in.block_count = p->block_count;
    in.block_start = p->block_start;
    in.succ = s.succ;
    in.use_start = s.use_start;
    in.uses = s.uses;
    in.def_start = s.def_start;
    in.defs = s.defs;
    in.ins_flags = s.flags;
    in.hint = s.hint;
    in.value_flags = s.value_flags[cls];
    in.reg_count = count;
    in.callee_saved = callee;
    RaOutput out{};
    if (!a_plan_step(ra_allocate(&in, &out))) {
        ra_result_free(&out);
        return false;
    }
    if (t_observer) t_observer(&in, &out, cls, t_observer_user);
    for (u32 v = 0; v < w.V; v++) {
        i32 r = out.reg[v];
        if (r < 0 || u32(r) >= count) continue;
        home[v] = regs[r];
        *used |= 1u << regs[r];
        if (u32(r) < callee_count) *callee_used |= 1u << regs[r];
    }
    ra_result_free(&out);
    return true;
}

// A leaf the fast path emits whole, with every value in a caller-saved register, runs without a
// frame: no frame record, no saves, a bare ret.
bool frameless(const A64Work &w) {
    const TacFn *fn = w.fn;
    const AFnCtx *ctx = w.ctx;
    if (ctx->save_gpr || ctx->save_fpr || w.plan->slot_count || fn->export_ || fn->lib_export || a_keeps_frame(fn) ||
        w.m->profiling)
        return false;
    if (fn->ret == RT_OPTIONAL || fn->ret == RT_FALLIBLE) return false;
    u32 ints = 0, floats = 0;
    for (u32 v = 0; v < w.P; v++) (a_is_float(a_val_type(ctx, v)) ? floats : ints)++;
    if (ints > 8 || floats > 8) return false;
    for (u32 i = 0; i < w.plan->ins_count; i++) {
        const A64PlanIns &e = w.plan->ins[i];
        if (e.dead || e.fast) continue;
        switch (e.in.op) {
        case TAC_RET:
        case TAC_CONST_STR:
        case TAC_FN_ADDR:
        case TAC_GLOBAL_ADDR: break;
        default: return false;
        }
    }
    return true;
}

// Every value that may be read or written in memory gets a slot: one without a register that
// is not a known constant and that some instruction, or the entry, touches.
bool assign_slots(A64Work &w, const Shape &s) {
    A64Plan *p = w.plan;
    u32 *slot = static_cast<u32 *>(a_plan_alloc(4ull * w.V));
    u8 *touched = static_cast<u8 *>(a_plan_alloc(w.V));
    if (!slot || !touched) {
        std::free(slot);
        std::free(touched);
        return false;
    }
    std::memset(touched, 0, w.V);
    for (u32 v = 0; v < w.P && v < w.V; v++) touched[v] = 1;
    for (u32 k = 0; k < s.use_start[p->ins_count]; k++)
        if (s.uses[k] < w.V) touched[s.uses[k]] = 1;
    for (u32 k = 0; k < s.def_start[p->ins_count]; k++)
        if (s.defs[k] < w.V) touched[s.defs[k]] = 1;
    // A local whose address is taken lives in its slot whatever reads it.
    for (u32 l = 0; l < w.L; l++)
        if (!w.promotable[l]) touched[w.R + l] = 1;
    const AFnCtx *ctx = w.ctx;
    u8 *no_home = p->homes[3];
    u32 n = 0;
    for (u32 v = 0; v < w.V; v++) {
        bool in_reg = ctx->phys_of[v] != kANoReg || ctx->freg_of[v] != kANoReg;
        no_home[v] = !touched[v];
        if (!touched[v] || in_reg || ctx->is_const[v]) {
            slot[v] = kTacNoIndex;
            continue;
        }
        slot[v] = n++;
    }
    std::free(touched);
    p->slot_of = slot;
    p->slot_count = n;
    return true;
}

// The emission order: chains that follow each block with the successor it jumps to (or, for a
// branch, the side taken when the condition holds), each chain starting at the first block not
// yet placed, so that most transfers fall through. A block that runs off its end keeps its
// successor after it.
bool order_blocks(A64Work &w) {
    A64Plan *p = w.plan;
    u32 B = p->block_count;
    p->order = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u8 *placed = static_cast<u8 *>(a_plan_alloc(B));
    if (!p->order || !placed) {
        std::free(placed);
        return false;
    }
    u32 n = 0;
    for (u32 seed = 0; seed < B; seed++) {
        u32 b = seed;
        while (b < B && !placed[b] && !p->merged[b]) {
            placed[b] = 1;
            p->order[n++] = b;
            u32 last = kTacNoIndex;
            for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++)
                if (!p->ins[i].dead) last = i;
            const TacIns *t = last != kTacNoIndex ? &p->ins[last].in : nullptr;
            if (!t || !tac_is_terminator(t->op)) {
                b = b + 1;  // runs into the next block
            } else if (t->op == TAC_JUMP) {
                b = a_thread(w.ctx, u32(t->a.value));
            } else if (t->op == TAC_BRANCH) {
                u32 yes = a_thread(w.ctx, u32(t->b.value)), no = a_thread(w.ctx, t->x);
                b = yes < B && !placed[yes] ? yes : no;
            } else {
                b = kTacNoIndex;
            }
        }
    }
    // The merged blocks, empty, last.
    for (u32 b = 0; b < B; b++)
        if (p->merged[b]) p->order[n++] = b;
    std::free(placed);
    return true;
}

void release(AFnCtx *ctx, A64Plan *plan) {
    std::free(plan->ins);
    std::free(plan->order);
    std::free(plan->merged);
    std::free(plan->block_start);
    std::free(plan->slot_of);
    std::free(plan->pin);
    for (u8 *h : plan->homes) std::free(h);
    std::free(plan->const_val);
    *plan = A64Plan{};
    ctx->plan = nullptr;
    ctx->phys_of = nullptr;
    ctx->freg_of = nullptr;
    ctx->vreg_of = nullptr;
    ctx->is_const = nullptr;
    ctx->const_val = nullptr;
    ctx->no_home = nullptr;
    ctx->normalized = nullptr;
    ctx->slot_of = nullptr;
    ctx->plan_frameless = 0;
    ctx->plan_regs = 0;
    ctx->save_gpr = ctx->save_fpr = 0;
}

}  // namespace

bool a_plan_step(bool ok) {
    t_steps++;
    if (t_fail_at && t_steps == t_fail_at) return false;
    return ok;
}

void *a_plan_alloc(u64 n) { return a_plan_step(true) ? std::calloc(n ? n : 1, 1) : nullptr; }

bool a_calls_out(u32 op) {
    switch (op) {
    case TAC_CALL:
    case TAC_CALL_IND:
    case TAC_HEAP_ALLOC:
    case TAC_HEAP_FREE:
    case TAC_STRING_COPY:
    case TAC_STRING_DROP:
    case TAC_STRING_CONCAT:
    case TAC_STRING_APPEND:
    case TAC_STRING_EQ:
    case TAC_INT_TO_STR:
    case TAC_STRING_BUILD:
    case TAC_TRAP: return true;
    default: return false;
    }
}

const CabiSig *a_call_sig(const TacModule *m, const TacIns &in) {
    if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count)
        return m->fns[in.a.value].cabi;
    if (in.op == TAC_CALL_IND && in.b.kind == TAC_IMM && in.b.value > 0 && u64(in.b.value) <= m->cabi_sig_count)
        return m->cabi_sigs[in.b.value - 1];
    return nullptr;
}

bool a_plan_build(AFnCtx *ctx, A64Plan *plan) {
    *plan = A64Plan{};
    const TacFn *fn = ctx->fn;
    // A C entry takes its parameters through the C call's own layout: generic.
    if (!a_plan_step(!(fn->cabi_entry && fn->cabi) && fn->block_count)) return false;
    A64Work w{};
    w.ctx = ctx;
    w.plan = plan;
    w.fn = fn;
    w.m = ctx->mod;
    bool ok = a_copy_and_check(w) && a_merge_blocks(w);
    Shape s;
    u32 used_g = 0, used_f = 0, callee_g = 0, callee_f = 0;
    if (ok) {
        a_find_constants(w);
        ok = a_number_values(w) && a_forward_loads(w) && a_mark_select_arms(w);
    }
    if (ok) {
        a_sink_stores(w);
        a_fold_plan(w);
        a_recount(w);
        ok = a_plan_selects(w);
    }
    if (ok) {
        a_recount(w);
        a_decide_fast(w);
        a_fold_late(w);
        a_recount(w);
        a_plan_early_exit(w);
        a_recount(w);
        a_low_bit_casts(w);
        a_find_normalized(w);
        ok = a_pin_values(w) && build_shape(w, s);
    }
    if (ok) {
        std::memset(plan->homes[0], kANoReg, w.V);
        std::memset(plan->homes[1], kANoReg, w.V);
        ok = allocate(w, s, 0, plan->homes[0], &callee_g, &used_g) && allocate(w, s, 1, plan->homes[1], &callee_f, &used_f);
    }
    if (ok) {
        // A pinned value lives in its argument or result register.
        for (u32 v = 0; v < w.V; v++)
            if (plan->pin[v] != kANoReg) plan->homes[0][v] = plan->pin[v];
        ctx->save_gpr = callee_g;
        ctx->save_fpr = callee_f;
        ok = assign_slots(w, s);
    }
    if (ok) {
        ctx->plan = plan;  // a_thread reads it
        ok = order_blocks(w);
    }
    a_work_free(w);
    if (!ok) {
        release(ctx, plan);
        return false;
    }
    ctx->slot_of = plan->slot_of;
    ctx->no_home = plan->homes[3];
    ctx->plan_regs = used_g;
    ctx->plan = plan;
    ctx->plan_frameless = frameless(w);
    if (t_inspector) t_inspector(ctx, plan, t_inspector_user);
    return true;
}

void a_plan_free(AFnCtx *ctx, A64Plan *plan) { release(ctx, plan); }

void a_plan_test_fail_step(u32 k) {
    t_fail_at = k;
    t_steps = 0;
}

u32 a_plan_test_steps() { return t_steps; }

void a_plan_test_observe(APlanObserver fn, void *user) {
    t_observer = fn;
    t_observer_user = user;
}

void a_plan_test_inspect(APlanInspector fn, void *user) {
    t_inspector = fn;
    t_inspector_user = user;
}
