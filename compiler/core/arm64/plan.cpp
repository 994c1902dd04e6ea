#include "arm64/plan.h"

#include <cstdlib>
#include <cstring>

#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/homes.h"

namespace {

thread_local u32 t_fail_at = 0;
thread_local u32 t_steps = 0;
thread_local APlanObserver t_observer = nullptr;
thread_local void *t_observer_user = nullptr;

// The register classes: the first register and how many. A leaf whose every instruction the
// fast path emits, whose scratch registers are x0, x1, x16 and x17, may use x10 … x15 instead
// and then needs no frame; parameters arrive in x0 … x7 untouched until taken.
struct AClass {
    u32 first, count;
    u8 callee_saved;
};
constexpr AClass kGeneral{19, 10, 1}, kFloat{8, 8, 1}, kLeaf{10, 6, 0};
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
bool allocate(const AFnCtx *ctx, const Shape &s, u32 cls, const AClass &rc, u8 *home, u32 *used) {
    const TacFn *fn = ctx->fn;
    u8 callee[16];
    std::memset(callee, rc.callee_saved, sizeof callee);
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
    in.reg_count = rc.count;
    in.callee_saved = callee;
    RaOutput out{};
    if (!step(ra_allocate(&in, &out))) {
        ra_result_free(&out);
        return false;
    }
    if (t_observer) t_observer(&in, &out, cls, t_observer_user);
    u32 first = rc.first;
    for (u32 v = 0; v < fn->regs; v++) {
        i32 r = out.reg[v];
        if (r < 0 || u32(r) >= in.reg_count) continue;
        home[v] = u8(first + u32(r));
        *used |= 1u << (first + u32(r));
    }
    ra_result_free(&out);
    return true;
}

// A compare of two 64-bit integers (no operand narrow, float or u64 against a signed one read
// differently than the generic path reads it).
bool int_compare(const AFnCtx *ctx, const TacIns *in) {
    if (in->op < TAC_CMP_EQ || in->op > TAC_CMP_GE) return false;
    u32 ka = a_op_type(ctx, in->a), kb = a_op_type(ctx, in->b);
    return !a_is_float(ka) && !a_is_float(kb) && !a_is_narrow(ka) && !a_is_narrow(kb);
}

u32 compare_cond(const AFnCtx *ctx, const TacIns *in) {
    static const u32 scc[6] = {A_EQ, A_NE, A_LT, A_LE, A_GT, A_GE};
    static const u32 ucc[6] = {A_EQ, A_NE, A_LO, A_LS, A_HI, A_HS};
    bool u = a_op_type(ctx, in->a) == RT_U64 || a_op_type(ctx, in->b) == RT_U64;
    return (u ? ucc : scc)[in->op - TAC_CMP_EQ];
}

// The register of an operand: its own, xzr for the constant 0, else loaded into scratch.
u32 operand_reg(AFnCtx *ctx, const TacOperand &o, u32 scratch) {
    if (o.kind == TAC_REG && ctx->phys_of && ctx->phys_of[o.value] != kANoReg) return ctx->phys_of[o.value];
    if (o.kind != TAC_REG && o.value == 0) return XZR;
    ld_op(ctx, scratch, o);
    return scratch;
}

// The base register of an access: the operand's own register, else the operand in x0 (never
// xzr, which a base field reads as sp).
u32 base_reg(AFnCtx *ctx, const TacOperand &o) {
    if (o.kind == TAC_REG && ctx->phys_of && ctx->phys_of[o.value] != kANoReg) return ctx->phys_of[o.value];
    ld_op(ctx, 0, o);
    return 0;
}

// The load base of an access of 1, 2, 4 or 8 bytes (any other width reads 8), signed or not.
u32 load_base(u32 width, bool is_signed) {
    switch (width) {
    case 4: return is_signed ? A_LDRSW : A_LDRW;
    case 2: return is_signed ? A_LDRSH : A_LDRH;
    case 1: return is_signed ? A_LDRSB : A_LDRB;
    default: return A_LDRX;
    }
}

u32 store_base(u32 width) { return width == 4 ? A_STRW : width == 2 ? A_STRH : width == 1 ? A_STRB : A_STRX; }

u32 access_size(u32 width) { return width == 1 || width == 2 || width == 4 ? width : 8; }

void goto_block(AFnCtx *ctx, u32 target, u32 next) {
    if (target != next) add_fixup(ctx, A_FIX_BLOCK, emit_b(ctx->code), target);
}

// Marks each compare whose result only the branch right after it reads: the branch tests the
// flags, and the result has no home.
void fuse_compares(const AFnCtx *ctx, const Shape &s, u8 *fused) {
    const TacFn *fn = ctx->fn;
    u32 n = fn->regs;
    u32 *count = static_cast<u32 *>(std::calloc(n ? n : 1, sizeof(u32)));
    if (!count) return;  // no fusion: every compare keeps its result
    for (u32 k = 0; k < s.use_start[s.ins_count]; k++)
        if (s.uses[k] < n) count[s.uses[k]]++;
    for (u32 k = 0; k < s.def_start[s.ins_count]; k++)
        if (s.defs[k] < n) count[s.defs[k]] += 0x10000;
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        for (u32 k = 0; k + 1 < blk.count; k++) {
            const TacIns &c = blk.ins[k], &br = blk.ins[k + 1];
            if (!int_compare(ctx, &c) || c.d >= n || br.op != TAC_BRANCH || br.a.kind != TAC_REG ||
                u64(br.a.value) != c.d || count[c.d] != 0x10001)
                continue;
            fused[c.d] = 1;
            s.value_flags[0][c.d] = s.value_flags[1][c.d] = kRaNoReg;
        }
    }
    std::free(count);
}

}  // namespace

// A leaf the fast path emits whole: no locals, at most eight integer parameters, a scalar
// integer result, and every instruction fast or a return.
bool leaf_candidate(const AFnCtx *ctx) {
    const TacFn *fn = ctx->fn;
    if (fn->locals || fn->params > 8 || a_is_float(fn->ret) || a_keeps_frame(fn)) return false;
    for (u32 v = 0; v < fn->regs; v++)
        if (a_is_float(a_val_type(ctx, v))) return false;
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 k = 0; k < fn->blocks[b].count; k++) {
            const TacIns &in = fn->blocks[b].ins[k];
            if (in.op != TAC_RET && !a_fast(ctx, &in)) return false;
        }
    return true;
}

// Every value the function reads or writes, and every parameter, has a register or no home.
bool all_in_registers(const AFnCtx *ctx, const Shape &s, const u8 *home, const u8 *fused) {
    u32 n = ctx->fn->regs;
    for (u32 v = 0; v < ctx->fn->params && v < n; v++)
        if (home[v] == kANoReg) return false;
    for (u32 k = 0; k < s.use_start[s.ins_count]; k++)
        if (s.uses[k] < n && home[s.uses[k]] == kANoReg && !fused[s.uses[k]]) return false;
    for (u32 k = 0; k < s.def_start[s.ins_count]; k++)
        if (s.defs[k] < n && home[s.defs[k]] == kANoReg && !fused[s.defs[k]]) return false;
    return true;
}

bool a_fast(const AFnCtx *ctx, const TacIns *in) {
    switch (in->op) {
    case TAC_JUMP:
    case TAC_STORE_FIELD:
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: return true;
    case TAC_BRANCH: return in->a.kind == TAC_REG;
    default: break;
    }
    if (in->d == kTacNoReg || a_is_float(a_val_type(ctx, in->d))) return false;
    if (int_compare(ctx, in)) return true;
    switch (in->op) {
    case TAC_CONST_INT:
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: return true;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR: return !a_is_float(a_op_type(ctx, in->a)) && !a_is_float(a_op_type(ctx, in->b));
    default: return false;
    }
}

void a_emit_fast(AFnCtx *ctx, const TacIns *in, u32 next) {
    ABuf *b = ctx->code;
    if (in->op == TAC_JUMP) {
        goto_block(ctx, u32(in->a.value), next);
        return;
    }
    if (in->op == TAC_BRANCH) {
        // The test jumps to the side that does not follow; the other falls through or jumps.
        u32 v = u32(in->a.value), yes = u32(in->b.value), no = in->x;
        bool invert = yes == next;
        u32 taken = invert ? no : yes, other = invert ? yes : no;
        if (ctx->fused && ctx->fused[v]) {
            add_fixup(ctx, A_FIX_BLOCK, emit_bcond(b, invert ? ctx->flag_cond ^ 1 : ctx->flag_cond), taken);
        } else {
            u32 r = operand_reg(ctx, in->a, 0);
            add_fixup(ctx, A_FIX_BLOCK, invert ? emit_cbz(b, r) : emit_cbnz(b, r), taken);
        }
        goto_block(ctx, other, next);
        return;
    }
    if (in->op == TAC_STORE_FIELD || in->op == TAC_STORE_PTR || in->op == TAC_STORE_VOLATILE) {
        bool field = in->op == TAC_STORE_FIELD;
        u32 width = field ? (in->x > 0x0FFFFFFF ? in->x >> 28 : 8) : in->x;
        u32 n = base_reg(ctx, in->a);
        u32 t = operand_reg(ctx, in->b, 1);
        emit_ls(b, store_base(access_size(width)), access_size(width), t, n, field ? i64(in->x & 0x0FFFFFFF) : 0);
        return;
    }
    u32 home = ctx->phys_of ? ctx->phys_of[in->d] : kANoReg;
    u32 d = home != kANoReg ? home : 0;
    if (in->op == TAC_LOAD_FIELD || in->op == TAC_LOAD_PTR || in->op == TAC_LOAD_VOLATILE) {
        bool field = in->op == TAC_LOAD_FIELD;
        u32 width = field ? in->x & 0xFF : in->x;
        bool is_signed;
        if (field) {
            is_signed = (in->x & 0x100) != 0;
        } else {
            u32 kd = a_val_type(ctx, in->d);
            is_signed = a_is_signed_narrow(kd) || (!a_is_narrow(kd) && width == 4);
        }
        u32 n = base_reg(ctx, in->a);
        emit_ls(b, load_base(access_size(width), is_signed), access_size(width), d, n, field ? i64(i32(in->b.value)) : 0);
    } else if (int_compare(ctx, in)) {
        u32 n = operand_reg(ctx, in->a, 0);
        if (in->b.kind == TAC_IMM && in->b.value > 0 && in->b.value < 4096) {
            emit32(b, a_addsub_imm(true, true, false, XZR, n, u32(in->b.value)));
        } else {
            u32 m = operand_reg(ctx, in->b, 1);
            emit32(b, a_addsub_reg(true, true, false, XZR, n, m));
        }
        ctx->flag_cond = compare_cond(ctx, in);
        if (ctx->fused && ctx->fused[in->d]) return;
        emit32(b, a_cset(d, ctx->flag_cond));
    } else if (in->op == TAC_CONST_INT) {
        emit_mov_imm(b, d, u64(in->a.value));
    } else {
        // The operands from their registers, or in x0 and x1 as the generic path has them.
        u32 n = operand_reg(ctx, in->a, 0);
        u32 m = operand_reg(ctx, in->b, 1);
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
    u8 *fused = static_cast<u8 *>(plan_alloc(total));
    u32 used_g = 0, used_f = 0;
    bool ok = gpr && fpr && fused;
    if (ok) {
        std::memset(gpr, kANoReg, total ? total : 1);
        std::memset(fpr, kANoReg, total ? total : 1);
        fuse_compares(ctx, s, fused);
        // A leaf tries the frameless class first; what does not fit there takes the general one.
        ctx->plan_frameless = leaf_candidate(ctx) && allocate(ctx, s, 0, kLeaf, gpr, &used_g) &&
                              all_in_registers(ctx, s, gpr, fused);
        if (!ctx->plan_frameless) {
            std::memset(gpr, kANoReg, total ? total : 1);
            used_g = 0;
            ok = allocate(ctx, s, 0, kGeneral, gpr, &used_g) && allocate(ctx, s, 1, kFloat, fpr, &used_f);
        }
    }
    if (!ok) {
        std::free(gpr);
        std::free(fpr);
        std::free(fused);
        return false;
    }
    ctx->phys_of = gpr;
    ctx->freg_of = fpr;
    ctx->fused = fused;
    ctx->no_home = fused;
    ctx->save_gpr = ctx->plan_frameless ? 0 : used_g;
    ctx->plan_regs = used_g;
    ctx->save_fpr = used_f;
    return true;
}

void a_plan_free(AFnCtx *ctx) {
    std::free(const_cast<u8 *>(ctx->phys_of));
    std::free(const_cast<u8 *>(ctx->freg_of));
    std::free(const_cast<u8 *>(ctx->fused));
    ctx->phys_of = nullptr;
    ctx->freg_of = nullptr;
    ctx->fused = nullptr;
    ctx->no_home = nullptr;
    ctx->plan_frameless = 0;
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
