#include "arm64/plan.h"

#include <cstdlib>
#include <cstring>

#include "arm64/encode.h"
#include "arm64/homes.h"

namespace {

thread_local u32 t_fail_at = 0;
thread_local u32 t_steps = 0;
thread_local APlanObserver t_observer = nullptr;
thread_local void *t_observer_user = nullptr;

// The register classes: the first register and how many.
constexpr u32 kGprFirst = 19, kGprCount = 10;
constexpr u32 kFprFirst = 8, kFprCount = 8;
// A language call passes at most this many arguments when planned.
constexpr u32 kPlanArgs = 32;

// One fail step of the plan: false when it fails, by itself or by the test's injection.
bool step(bool ok) {
    t_steps++;
    if (t_fail_at && t_steps == t_fail_at) return false;
    return ok;
}

void *plan_alloc(u64 n) { return step(true) ? std::calloc(n ? n : 1, 1) : nullptr; }

bool is_call(u32 op) { return op == TAC_CALL || op == TAC_CALL_IND; }

// The plan's view of the function: its instructions in block order with what each reads and
// writes, in the allocator's layout. Heap arrays, freed with the record.
struct Shape {
    u32 ins_count = 0;
    u32 *block_start = nullptr;
    u32 *succ = nullptr;
    u32 *use_start = nullptr;
    u32 *uses = nullptr;
    u32 *def_start = nullptr;
    u32 *defs = nullptr;
    u8 *flags = nullptr;
    u8 *value_flags[2] = {nullptr, nullptr};

    ~Shape() {
        std::free(block_start);
        std::free(succ);
        std::free(use_start);
        std::free(uses);
        std::free(def_start);
        std::free(defs);
        std::free(flags);
        std::free(value_flags[0]);
        std::free(value_flags[1]);
    }
};

// The refusals of the plan: a call of more than 32 arguments, an argument position above 31,
// or a call whose arguments are not all given.
bool args_plannable(const TacFn *fn) {
    for (u32 b = 0; b < fn->block_count; b++) {
        u64 given = 0;
        const TacBasicBlock &blk = fn->blocks[b];
        for (u32 k = 0; k < blk.count; k++) {
            const TacIns &in = blk.ins[k];
            if (in.op == TAC_ARG) {
                if (in.b.kind != TAC_IMM || in.b.value < 0 || in.b.value >= i64(kPlanArgs)) return false;
                given |= u64(1) << in.b.value;
            } else if (is_call(in.op)) {
                if (in.x > kPlanArgs || given != (u64(1) << in.x) - 1) return false;
                given = 0;
            }
        }
    }
    return true;
}

bool build_shape(const AFnCtx *ctx, Shape &s) {
    const TacFn *fn = ctx->fn;
    u32 n = 0, use_total = 0;
    for (u32 b = 0; b < fn->block_count; b++) {
        n += fn->blocks[b].count;
        for (u32 k = 0; k < fn->blocks[b].count; k++) {
            const TacIns &in = fn->blocks[b].ins[k];
            use_total += 4 + (is_call(in.op) ? in.x : 0);
        }
    }
    s.ins_count = n;
    s.block_start = static_cast<u32 *>(plan_alloc(4ull * (fn->block_count + 1)));
    s.succ = static_cast<u32 *>(plan_alloc(8ull * fn->block_count));
    s.use_start = static_cast<u32 *>(plan_alloc(4ull * (n + 1)));
    s.uses = static_cast<u32 *>(plan_alloc(4ull * use_total));
    s.def_start = static_cast<u32 *>(plan_alloc(4ull * (n + 1)));
    s.defs = static_cast<u32 *>(plan_alloc(4ull * n));
    s.flags = static_cast<u8 *>(plan_alloc(n));
    s.value_flags[0] = static_cast<u8 *>(plan_alloc(fn->regs));
    s.value_flags[1] = static_cast<u8 *>(plan_alloc(fn->regs));
    if (!s.block_start || !s.succ || !s.use_start || !s.uses || !s.def_start || !s.defs || !s.flags ||
        !s.value_flags[0] || !s.value_flags[1])
        return false;
    // A value of the other class never takes a register of this one.
    for (u32 v = 0; v < fn->regs; v++) {
        bool f = a_is_float(a_val_type(ctx, v));
        s.value_flags[0][v] = f ? kRaNoReg : 0;
        s.value_flags[1][v] = f ? 0 : kRaNoReg;
    }
    u32 i = 0, nu = 0, nd = 0;
    u32 args[kPlanArgs];
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        s.block_start[b] = i;
        s.succ[2 * b] = s.succ[2 * b + 1] = kRaNone;
        const TacIns *last = blk.count ? &blk.ins[blk.count - 1] : nullptr;
        if (last && last->op == TAC_JUMP) {
            s.succ[2 * b] = u32(last->a.value);
        } else if (last && last->op == TAC_BRANCH) {
            s.succ[2 * b] = last->x;
            s.succ[2 * b + 1] = u32(last->b.value);
        } else if (!last || !tac_is_terminator(last->op)) {
            if (b + 1 < fn->block_count) s.succ[2 * b] = b + 1;
        }
        for (u32 k = 0; k < blk.count; k++, i++) {
            const TacIns &in = blk.ins[k];
            s.use_start[i] = nu;
            s.def_start[i] = nd;
            u32 r[4];
            u32 c = tac_ins_uses(ctx->mod, &in, r);
            for (u32 j = 0; j < c; j++) s.uses[nu++] = r[j];
            if (in.op == TAC_ARG) args[in.b.value] = u32(in.a.value);
            // The generic call loads its staged arguments at the call itself.
            if (is_call(in.op))
                for (u32 j = 0; j < in.x; j++) s.uses[nu++] = args[j];
            u32 d = tac_ins_defines(&in);
            if (d != kTacNoReg) s.defs[nd++] = d;
            bool fast = a_fast(ctx, &in);
            s.flags[i] = fast ? 0 : kRaEarlyDef;
            if (is_call(in.op)) s.flags[i] |= kRaCall;
            // A generic instruction that reads its own result (a result through memory at d)
            // keeps that value in its slot.
            if (!fast && d != kTacNoReg && d < fn->regs)
                for (u32 j = 0; j < c; j++)
                    if (r[j] == d) s.value_flags[0][d] = s.value_flags[1][d] = kRaNoReg;
        }
    }
    s.block_start[fn->block_count] = n;
    s.use_start[n] = nu;
    s.def_start[n] = nd;
    return true;
}

// Allocates one class; false when the allocator could not answer.
bool allocate(const AFnCtx *ctx, const Shape &s, u32 cls, u8 *home, u32 *used) {
    const TacFn *fn = ctx->fn;
    u8 callee[kGprCount];
    std::memset(callee, 1, sizeof callee);
    RaInput in{};
    in.value_count = fn->regs;
    in.ins_count = s.ins_count;
    in.block_count = fn->block_count;
    in.block_start = s.block_start;
    in.succ = s.succ;
    in.use_start = s.use_start;
    in.uses = s.uses;
    in.def_start = s.def_start;
    in.defs = s.defs;
    in.ins_flags = s.flags;
    in.value_flags = s.value_flags[cls];
    in.reg_count = cls ? kFprCount : kGprCount;
    in.callee_saved = callee;
    RaOutput out{};
    if (!step(ra_allocate(&in, &out))) {
        ra_result_free(&out);
        return false;
    }
    if (t_observer) t_observer(&in, &out, cls, t_observer_user);
    u32 first = cls ? kFprFirst : kGprFirst;
    for (u32 v = 0; v < fn->regs; v++) {
        i32 r = out.reg[v];
        if (r < 0 || u32(r) >= in.reg_count) continue;
        home[v] = u8(first + u32(r));
        *used |= 1u << (first + u32(r));
    }
    ra_result_free(&out);
    return true;
}

}  // namespace

bool a_fast(const AFnCtx *ctx, const TacIns *in) {
    if (in->d == kTacNoReg || a_is_float(a_val_type(ctx, in->d))) return false;
    switch (in->op) {
    case TAC_CONST_INT: return true;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR: return !a_is_float(a_op_type(ctx, in->a)) && !a_is_float(a_op_type(ctx, in->b));
    default: return false;
    }
}

void a_emit_fast(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 home = ctx->phys_of ? ctx->phys_of[in->d] : kANoReg;
    u32 d = home != kANoReg ? home : 0;
    if (in->op == TAC_CONST_INT) {
        emit_mov_imm(b, d, u64(in->a.value));
    } else {
        // The operands from their registers, or into x0 and x1 as the generic path has them.
        auto operand = [&](const TacOperand &o, u32 scratch) {
            if (o.kind == TAC_REG && ctx->phys_of && ctx->phys_of[o.value] != kANoReg) return u32(ctx->phys_of[o.value]);
            if (o.kind != TAC_REG && o.value == 0) return XZR;
            ld_op(ctx, scratch, o);
            return scratch;
        };
        u32 n = operand(in->a, 0);
        u32 m = operand(in->b, 1);
        switch (in->op) {
        case TAC_ADD: emit32(b, a_addsub_reg(false, false, false, d, n, m)); break;
        case TAC_SUB: emit32(b, a_addsub_reg(true, false, false, d, n, m)); break;
        case TAC_MUL: emit32(b, a_madd(false, false, d, n, m, XZR)); break;
        case TAC_AND: emit32(b, a_logic_reg(0, false, false, d, n, m)); break;
        case TAC_OR: emit32(b, a_logic_reg(1, false, false, d, n, m)); break;
        default: emit32(b, a_logic_reg(2, false, false, d, n, m)); break;
        }
    }
    if (home == kANoReg) st(ctx, in->d, 0);
}

bool a_plan_build(AFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    // A C entry takes its parameters through the C call's own layout: generic.
    if (!step(!(fn->cabi_entry && fn->cabi) && fn->block_count && args_plannable(fn))) return false;
    Shape s;
    if (!build_shape(ctx, s)) return false;
    u64 total = u64(fn->regs) + fn->locals;
    u8 *gpr = static_cast<u8 *>(plan_alloc(total));
    u8 *fpr = static_cast<u8 *>(plan_alloc(total));
    u32 used_g = 0, used_f = 0;
    bool ok = gpr && fpr;
    if (ok) {
        std::memset(gpr, kANoReg, total ? total : 1);
        std::memset(fpr, kANoReg, total ? total : 1);
        ok = allocate(ctx, s, 0, gpr, &used_g) && allocate(ctx, s, 1, fpr, &used_f);
    }
    if (!ok) {
        std::free(gpr);
        std::free(fpr);
        return false;
    }
    ctx->phys_of = gpr;
    ctx->freg_of = fpr;
    ctx->save_gpr = used_g;
    ctx->save_fpr = used_f;
    return true;
}

void a_plan_free(AFnCtx *ctx) {
    std::free(const_cast<u8 *>(ctx->phys_of));
    std::free(const_cast<u8 *>(ctx->freg_of));
    ctx->phys_of = nullptr;
    ctx->freg_of = nullptr;
}

void a_plan_test_fail_step(u32 k) {
    t_fail_at = k;
    t_steps = 0;
}

u32 a_plan_test_steps() { return t_steps; }

void a_plan_test_observe(APlanObserver fn, void *user) {
    t_observer = fn;
    t_observer_user = user;
}
