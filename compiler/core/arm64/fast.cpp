// The fast path of planned AArch64 code: an instruction the plan accepts is emitted on its
// values' registers, with immediates, folded addressing and shifted operands in the instruction
// itself; an operand without a register comes from its slot through a scratch register (x16 and
// x9; x17 stays the scratch of the immediate and offset forms; v16 and v17 for floats), and a
// result without one goes to its slot. A jump lands past the blocks that only jump, and copies
// the test of a block that only tests (a loop's head) instead of jumping to it.
#include <cstring>
#include <utility>

#include "arm64/emit.h"
#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/homes.h"
#include "arm64/plan.h"
#include "tac/div_magic.h"

namespace {

constexpr u32 S0 = 16, S1 = 9;   // general scratch
constexpr u32 F0 = 16, F1 = 17;  // float scratch

bool known(const AFnCtx *ctx, u32 v) { return ctx->is_const && v < ctx->fn->regs && ctx->is_const[v]; }

// The operand as a constant: an immediate, or a register holding a known constant (as its kind
// holds it when normalised is asked).
bool const_of(const AFnCtx *ctx, const TacOperand &o, u64 *c) {
    if (o.kind == TAC_IMM) {
        *c = u64(o.value);
        return true;
    }
    if (o.kind == TAC_NONE) {
        *c = 0;
        return true;
    }
    if (known(ctx, u32(o.value))) {
        *c = ctx->const_val[o.value];
        return true;
    }
    return false;
}

// xd = xn, where 31 is the zero register (emit_mov_reg reads it as sp).
void move(ABuf *b, u32 d, u32 n) {
    if (d != n) emit32(b, a_mov(d, n));
}

u32 greg(const AFnCtx *ctx, u32 v) { return ctx->phys_of ? ctx->phys_of[v] : kANoReg; }
u32 freg(const AFnCtx *ctx, u32 v) { return ctx->freg_of ? ctx->freg_of[v] : kANoReg; }

// The general register that holds the operand: its own, xzr for 0, or the scratch it was
// loaded into.
u32 use(AFnCtx *ctx, const TacOperand &o, u32 scratch) {
    u64 c;
    if (const_of(ctx, o, &c)) {
        if (!c) return XZR;
        emit_mov_imm(ctx->code, scratch, c);
        return scratch;
    }
    u32 r = greg(ctx, u32(o.value));
    if (r != kANoReg) return r;
    ld(ctx, scratch, u32(o.value));
    return scratch;
}

// The operand extended from its kind when that is narrow, in the scratch (or its own register
// when there is nothing to extend).
u32 use_ext(AFnCtx *ctx, const TacOperand &o, u32 kind, u32 scratch) {
    u64 c;
    if (const_of(ctx, o, &c)) {
        c = o.kind == TAC_REG ? a_extend_const(c, kind) : c;
        if (!c) return XZR;
        emit_mov_imm(ctx->code, scratch, c);
        return scratch;
    }
    // A register kept extended from its own kind needs nothing more.
    if (!a_is_narrow(kind) || (ctx->normalized && u32(o.value) < ctx->fn->regs && ctx->normalized[o.value] &&
                               a_val_type(ctx, u32(o.value)) == kind))
        return use(ctx, o, scratch);
    u32 r = use(ctx, o, scratch);
    a64_extend(ctx->code, scratch, r, kind);
    return scratch;
}

// Where the result is computed: the destination's register or the scratch; then stored.
u32 def(const AFnCtx *ctx, u32 d, u32 scratch) {
    u32 r = greg(ctx, d);
    return r != kANoReg ? r : scratch;
}

void done(AFnCtx *ctx, u32 d, u32 r) {
    if (greg(ctx, d) != r) st(ctx, d, r);
}

// The float register that holds the operand: its own, or the scratch it was loaded into.
u32 fuse(AFnCtx *ctx, const TacOperand &o, bool dbl, u32 scratch) {
    if (o.kind == TAC_REG) {
        u32 r = freg(ctx, u32(o.value));
        if (r != kANoReg) return r;
        if (!known(ctx, u32(o.value)) && ctx->slot_of && ctx->slot_of[o.value] != kTacNoIndex) {
            emit_ls(ctx->code, dbl ? A_LDRD : A_LDRS, dbl ? 8 : 4, scratch, 29, a_slot_off(ctx, u32(o.value)));
            return scratch;
        }
    }
    u32 x = use(ctx, o, S0);
    emit32(ctx->code, a_fmov_to_fp(dbl, scratch, x));
    return scratch;
}

u32 fdef(const AFnCtx *ctx, u32 d, u32 scratch) {
    u32 r = freg(ctx, d);
    return r != kANoReg ? r : scratch;
}

void fdone(AFnCtx *ctx, u32 d, u32 r, bool dbl) {
    if (freg(ctx, d) == r) return;
    if (freg(ctx, d) != kANoReg) {
        emit32(ctx->code, a_fmov_reg(dbl, freg(ctx, d), r));
        return;
    }
    if (ctx->no_home && ctx->no_home[d]) return;
    emit_ls(ctx->code, dbl ? A_STRD : A_STRS, dbl ? 8 : 4, r, 29, a_slot_off(ctx, d));
}

bool fits12(u64 c) { return c <= 4095; }

// d = n + c (or n - c): the immediate forms, else through x17.
void add_const(ABuf *b, bool sub, u32 d, u32 n, u64 c) {
    if (sub) c = 0 - c;
    bool neg = i64(c) < 0;
    u64 m = neg ? 0 - c : c;
    if (n == XZR) {
        emit_mov_imm(b, d, c);
        return;
    }
    if (m == 0) {
        move(b, d, n);
        return;
    }
    if (fits12(m)) {
        emit32(b, a_addsub_imm(neg, false, false, d, n, u32(m)));
    } else if (!(m & 0xFFF) && fits12(m >> 12)) {
        emit32(b, a_addsub_imm(neg, false, false, d, n, u32(m >> 12), true));
    } else {
        emit_mov_imm(b, 17, c);
        emit32(b, a_addsub_reg(false, false, false, d, n, 17));
    }
}

// cmp n, c (n a register, c a constant): the immediate forms, cmn for a negative one, else
// through x17.
void cmp_const(ABuf *b, bool w, u32 n, u64 c) {
    u64 m = 0 - c;
    if (w) {
        c = u32(c);
        m = u32(0 - u32(c));
    }
    if (fits12(c)) emit32(b, a_addsub_imm(true, true, w, XZR, n, u32(c)));
    else if (!(c & 0xFFF) && fits12(c >> 12)) emit32(b, a_addsub_imm(true, true, w, XZR, n, u32(c >> 12), true));
    else if (fits12(m)) emit32(b, a_addsub_imm(false, true, w, XZR, n, u32(m)));
    else {
        emit_mov_imm(b, 17, c);
        emit32(b, a_addsub_reg(true, true, w, XZR, n, 17));
    }
}

u32 swap_cond(u32 c) {
    switch (c) {
    case A_LT: return A_GT;
    case A_GT: return A_LT;
    case A_LE: return A_GE;
    case A_GE: return A_LE;
    case A_LO: return A_HI;
    case A_HI: return A_LO;
    case A_LS: return A_HS;
    case A_HS: return A_LS;
    default: return c;
    }
}

bool unsigned_op(const AFnCtx *ctx, const TacIns &in) {
    return a_op_type(ctx, in.a) == RT_U64 || a_op_type(ctx, in.b) == RT_U64;
}

bool float_operand(const AFnCtx *ctx, const TacOperand &o) {
    return o.kind == TAC_REG && a_is_float(a_op_type(ctx, o));
}

// Emits the compare and answers the condition that holds when it is true.
u32 compare(AFnCtx *ctx, const TacIns &in) {
    ABuf *b = ctx->code;
    u32 rel = in.op - TAC_CMP_EQ;
    if (float_operand(ctx, in.a)) {
        static const u32 fcc[6] = {A_EQ, A_NE, A_LO, A_LS, A_GT, A_GE};
        bool dbl = a_op_type(ctx, in.a) != RT_F32;
        u32 n = fuse(ctx, in.a, dbl, F0), m = fuse(ctx, in.b, dbl, F1);
        emit32(b, a_fcmp(dbl, n, m));
        return fcc[rel];
    }
    static const u32 scc[6] = {A_EQ, A_NE, A_LT, A_LE, A_GT, A_GE};
    static const u32 ucc[6] = {A_EQ, A_NE, A_LO, A_LS, A_HI, A_HS};
    u32 cond = (unsigned_op(ctx, in) ? ucc : scc)[rel];
    TacOperand x = in.a, y = in.b;
    u32 kx = a_op_type(ctx, x), ky = a_op_type(ctx, y);
    u64 c;
    if (const_of(ctx, x, &c) && !const_of(ctx, y, &c)) {
        std::swap(x, y);
        std::swap(kx, ky);
        cond = swap_cond(cond);
    }
    u32 n = use_ext(ctx, x, kx, S0);
    if (const_of(ctx, y, &c)) {
        if (y.kind == TAC_REG) c = a_extend_const(c, ky);
        if (n == XZR) {
            n = S0;
            emit32(b, a_mov(S0, XZR));
        }
        cmp_const(b, false, n, c);
    } else {
        u32 m = use_ext(ctx, y, ky, S1);
        emit32(b, a_addsub_reg(true, true, false, XZR, n, m));
    }
    return cond;
}

void goto_block(AFnCtx *ctx, u32 target, u32 next);

// A branch to taken when cond holds, else to other, falling through to next where it can.
void branch_on(AFnCtx *ctx, u32 cond, u32 taken, u32 other, u32 next) {
    taken = a_thread(ctx, taken);
    other = a_thread(ctx, other);
    if (taken == next) {
        std::swap(taken, other);
        cond ^= 1;
    }
    a_cond_branch(ctx, a_bcond(cond, 0), taken);
    goto_block(ctx, other, next);
}

// A move between a local and a register that share one register emits nothing.
bool silent(const AFnCtx *ctx, const A64PlanIns &e) {
    const TacIns &in = e.in;
    if (!e.fast || (in.op != TAC_LOAD && in.op != TAC_STORE)) return false;
    u32 l = ctx->fn->regs + u32(in.a.value);
    u32 other = in.op == TAC_LOAD ? in.d : in.b.kind == TAC_REG ? u32(in.b.value) : kTacNoReg;
    if (other == kTacNoReg) return false;
    if (in.op == TAC_LOAD && a_is_narrow(a_val_type(ctx, l))) return false;
    u32 r = greg(ctx, l);
    if (r != kANoReg) return r == greg(ctx, other);
    r = freg(ctx, l);
    return r != kANoReg && r == freg(ctx, other) && a_val_type(ctx, l) == a_val_type(ctx, other);
}

// The branch of block t when it is all the code the block has.
const A64PlanIns *only_test(const AFnCtx *ctx, u32 t) {
    const A64Plan *p = ctx->plan;
    const A64PlanIns *found = nullptr;
    for (u32 i = p->block_start[t]; i < p->block_start[t + 1]; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead || silent(ctx, e)) continue;
        if (found || e.in.op != TAC_BRANCH || !e.fast) return nullptr;
        found = &e;
    }
    return found;
}

void emit_branch(AFnCtx *ctx, const A64PlanIns *e, u32 next);

// Inside a copied test no second copy is made: a cycle of such blocks ends in jumps.
thread_local bool t_copying = false;

void goto_block(AFnCtx *ctx, u32 target, u32 next) {
    target = a_thread(ctx, target);
    if (target == next) return;
    // A jump to a block that only tests (the head of a loop) tests here instead.
    const A64PlanIns *test = t_copying ? nullptr : only_test(ctx, target);
    if (test) {
        t_copying = true;
        emit_branch(ctx, test, next);
        t_copying = false;
        return;
    }
    add_fixup(ctx, A_FIX_BLOCK, emit_b(ctx->code), target);
}

// A branch on whether an integer is zero: cbz or cbnz on its register (the W form for a
// 32-bit kind, whose upper half carries no guarantee), or a tst of its low bytes; false when
// the compare is not one of 0.
bool zero_test(AFnCtx *ctx, const TacIns &c, u32 yes, u32 no, u32 next) {
    if (c.op != TAC_CMP_EQ && c.op != TAC_CMP_NE) return false;
    u64 k;
    TacOperand x = c.a, y = c.b;
    if (const_of(ctx, x, &k) && !k) std::swap(x, y);
    if (!const_of(ctx, y, &k) || k || const_of(ctx, x, &k) || float_operand(ctx, x)) return false;
    // A known constant of a narrow kind compares as its kind holds it.
    u32 kind = a_op_type(ctx, x);
    ABuf *b = ctx->code;
    u32 when_zero = a_thread(ctx, c.op == TAC_CMP_EQ ? yes : no);
    u32 when_not = a_thread(ctx, c.op == TAC_CMP_EQ ? no : yes);
    yes = when_zero;
    no = when_not;
    bool zero_jumps = yes != next;
    u32 taken = zero_jumps ? yes : no, other = zero_jumps ? no : yes;
    bool normalized = ctx->normalized && ctx->normalized[x.value];
    if (!a_is_narrow(kind) || normalized || kind == RT_I32 || kind == RT_U32) {
        u32 r = use(ctx, x, S0);
        bool w = a_is_narrow(kind) && !normalized;
        a_cond_branch(ctx, a_cbz(!zero_jumps, w, r, 0), taken);
    } else {
        u32 r = use(ctx, x, S0);
        u32 enc = 0;
        a64_bitmask(kind == RT_I8 || kind == RT_U8 ? 0xFF : 0xFFFF, true, &enc);
        emit32(b, a_logic_imm(3, false, XZR, r, enc));  // tst
        a_cond_branch(ctx, a_bcond(zero_jumps ? A_EQ : A_NE, 0), taken);
    }
    goto_block(ctx, other, next);
    return true;
}

// A branch on one bit of test_reg: tbnz or tbz, taken when the compare holds; on a second
// attempt, whose bit tests did not reach, a tst of the bit and a conditional branch.
void bit_branch(AFnCtx *ctx, const A64PlanIns *e, u32 yes, u32 no, u32 next) {
    ABuf *b = ctx->code;
    u32 op = ctx->plan->ins[e->cmp_entry].in.op;
    // The compare holds when the bit is set: ne of the masked value, or lt of the sign.
    bool holds_when_set = op == TAC_CMP_NE || op == TAC_CMP_LT;
    u32 when_set = a_thread(ctx, holds_when_set ? yes : no), when_clear = a_thread(ctx, holds_when_set ? no : yes);
    bool set_jumps = when_set != next;
    u32 taken = set_jumps ? when_set : when_clear, other = set_jumps ? when_clear : when_set;
    u32 r = use(ctx, tac_reg(e->test_reg), S0);
    u32 k = e->bit_index;
    if (ctx->second_attempt) {
        u32 enc = 0;
        a64_bitmask(u64(1) << k, true, &enc);
        emit32(b, a_logic_imm(3, false, XZR, r, enc));  // tst
        a_cond_branch(ctx, a_bcond(set_jumps ? A_NE : A_EQ, 0), taken);
    } else {
        a_cond_branch(ctx, a_tbz(set_jumps, r, k, 0), taken);
    }
    goto_block(ctx, other, next);
}

void emit_branch(AFnCtx *ctx, const A64PlanIns *e, u32 next) {
    ABuf *b = ctx->code;
    u32 yes = u32(e->in.b.value), no = e->in.x;
    if (e->cmp_fused && e->bit_test) {
        bit_branch(ctx, e, yes, no, next);
        return;
    }
    if (e->cmp_fused && e->tst) {
        const TacIns &c = ctx->plan->ins[e->cmp_entry].in;
        u64 mask = e->tst_mask;
        u32 r = use(ctx, tac_reg(e->test_reg), S0);
        u32 enc = 0;
        a64_bitmask(mask, true, &enc);
        emit32(b, a_logic_imm(3, false, XZR, r, enc));  // tst
        branch_on(ctx, c.op == TAC_CMP_EQ ? A_EQ : A_NE, yes, no, next);
        return;
    }
    if (e->cmp_fused) {
        const TacIns &c = ctx->plan->ins[e->cmp_entry].in;
        if (zero_test(ctx, c, yes, no, next)) return;
        u32 cond = compare(ctx, c);
        branch_on(ctx, cond, yes, no, next);
        return;
    }
    yes = a_thread(ctx, yes);
    no = a_thread(ctx, no);
    u32 r = use(ctx, e->in.a, S0);
    bool invert = yes == next;
    u32 taken = invert ? no : yes, other = invert ? yes : no;
    if (r == XZR) {
        goto_block(ctx, no, next);
        return;
    }
    a_cond_branch(ctx, a_cbz(!invert, false, r, 0), taken);
    goto_block(ctx, other, next);
}

// The load base of an access of 1, 2, 4 or 8 bytes, signed or not.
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

// The base register of an access: the operand's own, else loaded into x16 (never xzr, which a
// base field reads as sp).
u32 base_of(AFnCtx *ctx, const TacOperand &o) {
    u32 r = use(ctx, o, S0);
    if (r == XZR) {
        emit32(ctx->code, a_mov(S0, XZR));
        return S0;
    }
    return r;
}

// The memory operand of a folded access: base and offset for emit_ls, with base + index
// (shifted) formed in x16 first unless the register-offset form takes it whole (reg_form).
struct Addr {
    u32 base;
    i64 off;
    u32 index;    // kANoReg: none
    bool scaled;  // the register-offset form shifts the index by the access size
};

Addr address(AFnCtx *ctx, const A64PlanIns *e, u32 size) {
    ABuf *b = ctx->code;
    Addr a{};
    a.base = base_of(ctx, tac_reg(e->addr_base));
    a.off = e->addr_disp;
    a.index = kANoReg;
    if (e->addr_index < 0) return a;
    // x17 for the index: x9 may hold the value a store writes.
    u32 idx = use(ctx, tac_reg(u32(e->addr_index)), 17);
    u32 k = e->index_shift;
    if (a.off == 0 && (k == 0 || (1u << k) == size)) {
        a.index = idx;
        a.scaled = k != 0;
        return a;
    }
    emit32(b, a_addsub_reg(false, false, false, S0, a.base, idx, 0, k));
    a.base = S0;
    return a;
}

void access(AFnCtx *ctx, const Addr &a, u32 base_word, u32 size, u32 t) {
    if (a.index != kANoReg) emit32(ctx->code, a_ls_reg(base_word, t, a.base, a.index, a.scaled));
    else emit_ls(ctx->code, base_word, size, t, a.base, a.off);
}

bool signed_load(const AFnCtx *ctx, const TacIns &in, u32 width) {
    if (in.op == TAC_LOAD_FIELD) return (in.x & 0x100) != 0;
    u32 kd = a_val_type(ctx, in.d);
    return a_is_signed_narrow(kd) || (!a_is_narrow(kd) && width == 4);
}

void load(AFnCtx *ctx, const A64PlanIns *e) {
    const TacIns &in = e->in;
    bool field = in.op == TAC_LOAD_FIELD;
    u32 width = access_size(field ? in.x & 0xFF : in.x);
    u32 kd = a_val_type(ctx, in.d);
    Addr a;
    if (e->has_addr) {
        a = address(ctx, e, width);
        if (field) a.off += i64(i32(in.b.value));
    } else {
        a.base = base_of(ctx, in.a);
        a.off = field ? i64(i32(in.b.value)) : 0;
        a.index = kANoReg;
    }
    if (a_is_float(kd)) {
        bool dbl = kd == RT_F64;
        u32 r = fdef(ctx, in.d, F0);
        access(ctx, a, dbl ? A_LDRD : A_LDRS, width, r);
        fdone(ctx, in.d, r, dbl);
        return;
    }
    u32 r = def(ctx, in.d, S0);
    access(ctx, a, load_base(width, signed_load(ctx, in, width)), width, r);
    done(ctx, in.d, r);
}

void store(AFnCtx *ctx, const A64PlanIns *e) {
    const TacIns &in = e->in;
    bool field = in.op == TAC_STORE_FIELD;
    u32 width = access_size(field ? (in.x > 0x0FFFFFFF ? in.x >> 28 : 8) : in.x);
    u32 kb = a_op_type(ctx, in.b);
    u32 t;
    bool fl = float_operand(ctx, in.b);
    // The value first: the address may take x16.
    if (fl) t = fuse(ctx, in.b, kb == RT_F64, F0);
    else t = use(ctx, in.b, S1);
    Addr a;
    if (e->has_addr) {
        a = address(ctx, e, width);
        if (field) a.off += i64(in.x & 0x0FFFFFFF);
    } else {
        a.base = base_of(ctx, in.a);
        a.off = field ? i64(in.x & 0x0FFFFFFF) : 0;
        a.index = kANoReg;
    }
    if (fl) access(ctx, a, kb == RT_F64 ? A_STRD : A_STRS, width, t);
    else access(ctx, a, store_base(width), width, t);
}

// d = n * c for a constant c: a shift, an add or subtract of a shifted copy, or a multiply.
void mul_const(ABuf *b, u32 d, u32 n, u64 c) {
    if (c == 0) {
        emit32(b, a_mov(d, XZR));
        return;
    }
    if (c == 1) {
        move(b, d, n);
        return;
    }
    if (c == ~u64(0)) {
        emit32(b, a_addsub_reg(true, false, false, d, XZR, n));
        return;
    }
    if (__builtin_popcountll(c) == 1) {
        emit32(b, a_shift_imm(0, false, d, n, u32(__builtin_ctzll(c))));
        return;
    }
    if (__builtin_popcountll(c - 1) == 1) {  // 2^k + 1
        emit32(b, a_addsub_reg(false, false, false, d, n, n, 0, u32(__builtin_ctzll(c - 1))));
        return;
    }
    if (__builtin_popcountll(c + 1) == 1 && c + 1 != 0) {  // 2^k - 1: (n << k) - n
        emit32(b, a_shift_imm(0, false, 17, n, u32(__builtin_ctzll(c + 1))));
        emit32(b, a_addsub_reg(true, false, false, d, 17, n));
        return;
    }
    emit_mov_imm(b, 17, c);
    emit32(b, a_madd(false, false, d, n, 17, XZR));
}

void arith(AFnCtx *ctx, const A64PlanIns *e) {
    ABuf *b = ctx->code;
    const TacIns &in = e->in;
    u32 op = in.op;
    if (e->bitfield) {
        u32 x = use(ctx, tac_reg(e->fold_reg), S0);
        u32 d = def(ctx, in.d, S0);
        emit32(b, a_bfm(false, false, d, x, e->bf_lsb, e->bf_lsb + e->bf_width - 1));  // ubfx
        done(ctx, in.d, d);
        return;
    }
    if (e->madd_fused) {
        u32 n = use(ctx, in.a, S0);
        u32 x = use(ctx, tac_reg(e->mul_a), S1);
        u32 y = 17;
        if (e->mul_b == kTacNoIndex) emit_mov_imm(b, 17, e->mul_k);
        else y = use(ctx, tac_reg(e->mul_b), 17);
        u32 d = def(ctx, in.d, S0);
        emit32(b, a_madd(op == TAC_SUB, false, d, x, y, n));
        done(ctx, in.d, d);
        return;
    }
    u64 c = 0;
    bool ca = const_of(ctx, in.a, &c);
    u64 cb_val = 0;
    bool cb = const_of(ctx, in.b, &cb_val);
    // A commutative operation with the constant first takes it second (a folded shift stays
    // operand b, whatever a is).
    TacOperand x = in.a, y = in.b;
    if (e->shifted_op) cb = false;
    else if (ca && !cb && (op == TAC_ADD || op == TAC_MUL || op == TAC_AND || op == TAC_OR || op == TAC_XOR)) {
        std::swap(x, y);
        cb = true;
        cb_val = c;
    }
    u32 n = use(ctx, x, S0);
    u32 d = def(ctx, in.d, S0);
    if (cb && !e->shifted_op) {
        u32 enc = 0;
        switch (op) {
        case TAC_ADD: add_const(b, false, d, n, cb_val); break;
        case TAC_SUB: add_const(b, true, d, n, cb_val); break;
        case TAC_MUL:
            if (n == XZR) emit32(b, a_mov(d, XZR));
            else mul_const(b, d, n, cb_val);
            break;
        case TAC_AND:
            if (cb_val == 0) emit32(b, a_mov(d, XZR));
            else if (cb_val == ~u64(0)) move(b, d, n);
            else if (a64_bitmask(cb_val, true, &enc)) emit32(b, a_logic_imm(0, false, d, n, enc));
            else emit_mov_imm(b, 17, cb_val), emit32(b, a_logic_reg(0, false, false, d, n, 17));
            break;
        default: {  // or, xor
            u32 opc = op == TAC_OR ? 1 : 2;
            if (cb_val == 0) move(b, d, n);
            else if (op == TAC_XOR && cb_val == ~u64(0)) emit32(b, a_logic_reg(1, true, false, d, XZR, n));
            else if (a64_bitmask(cb_val, true, &enc)) emit32(b, a_logic_imm(opc, false, d, n, enc));
            else emit_mov_imm(b, 17, cb_val), emit32(b, a_logic_reg(opc, false, false, d, n, 17));
            break;
        }
        }
        done(ctx, in.d, d);
        return;
    }
    // A folded shift reads its own operand; the shift itself emits nothing.
    u32 m = use(ctx, e->shifted_op ? tac_reg(e->fold_reg) : y, S1);
    u32 sk = e->shifted_op ? e->shift_kind : 0, sa = e->shifted_op ? e->shift_amount : 0;
    switch (op) {
    case TAC_ADD: emit32(b, a_addsub_reg(false, false, false, d, n, m, sk, sa)); break;
    case TAC_SUB: emit32(b, a_addsub_reg(true, false, false, d, n, m, sk, sa)); break;
    case TAC_MUL: emit32(b, a_madd(false, false, d, n, m, XZR)); break;
    case TAC_AND: emit32(b, a_logic_reg(0, false, false, d, n, m, sk, sa)); break;
    case TAC_OR: emit32(b, a_logic_reg(1, false, false, d, n, m, sk, sa)); break;
    default: emit32(b, a_logic_reg(2, false, false, d, n, m, sk, sa)); break;
    }
    done(ctx, in.d, d);
}

void shift(AFnCtx *ctx, const TacIns &in) {
    ABuf *b = ctx->code;
    bool right = in.op == TAC_SHR;
    u32 kind = a_op_type(ctx, in.a);
    if (kind == RT_BOOL) kind = RT_I64;
    bool logical = kind == RT_U8 || kind == RT_U16 || kind == RT_U32 || kind == RT_U64;
    u32 n = right ? use_ext(ctx, in.a, kind, S0) : use(ctx, in.a, S0);
    u32 d = def(ctx, in.d, S0);
    u64 c;
    if (const_of(ctx, in.b, &c)) {
        u32 k = u32(c & 63);
        if (n == XZR) emit32(b, a_mov(d, XZR));
        else if (!k) move(b, d, n);
        else emit32(b, a_shift_imm(right ? (logical ? 1 : 2) : 0, false, d, n, k));
    } else {
        u32 m = use(ctx, in.b, S1);
        emit32(b, a_shiftv(right ? (logical ? 1 : 2) : 0, d, n, m));
    }
    done(ctx, in.d, d);
}

// A division or remainder by a known constant: shifts for powers of two, a multiply by the
// magic reciprocal (umulh, smulh) for the others; false when neither applies (0, 1 and
// negative divisors, whose hardware division gives the VM's answers).
bool divide_const(AFnCtx *ctx, const TacIns &in) {
    ABuf *b = ctx->code;
    u64 c;
    if (!const_of(ctx, in.b, &c) || const_of(ctx, in.a, &c)) return false;
    const_of(ctx, in.b, &c);
    if (in.b.kind == TAC_REG) c = a_extend_const(c, a_op_type(ctx, in.b));
    bool u = unsigned_op(ctx, in), is_div = in.op == TAC_DIV;
    if (!u && i64(c) <= 1) return false;
    if (u && c <= 1) return false;
    u32 n = use_ext(ctx, in.a, a_op_type(ctx, in.a), S0);
    if (n == XZR) return false;
    u32 d = def(ctx, in.d, S0);
    if (__builtin_popcountll(c) == 1) {
        u32 k = u32(__builtin_ctzll(c));
        u32 enc = 0;
        if (u) {
            if (is_div) {
                emit32(b, a_shift_imm(1, false, d, n, k));
            } else {
                a64_bitmask(c - 1, true, &enc);
                emit32(b, a_logic_imm(0, false, d, n, enc));
            }
        } else {
            // n plus (2^k - 1) when n is negative, so that the shift rounds toward zero.
            emit32(b, a_shift_imm(2, false, 17, n, 63));
            emit32(b, a_addsub_reg(false, false, false, 17, n, 17, A_SHIFT_LSR, 64 - k));
            if (is_div) {
                emit32(b, a_shift_imm(2, false, d, 17, k));
            } else {
                a64_bitmask(~(c - 1), true, &enc);
                emit32(b, a_logic_imm(0, false, 17, 17, enc));
                emit32(b, a_addsub_reg(true, false, false, d, n, 17));
            }
        }
        done(ctx, in.d, d);
        return true;
    }
    u64 magic;
    i32 shift;
    u8 add;
    if (!tac_div_magic(c, u, &magic, &shift, &add)) return false;
    // The quotient in x17, the dividend kept in n (x16 or its own register), x9 a scratch.
    emit_mov_imm(b, 17, magic);
    emit32(b, a_mulh(u, 17, n, 17));
    if (u) {
        if (add) {
            emit32(b, a_addsub_reg(true, false, false, S1, n, 17));
            emit32(b, a_addsub_reg(false, false, false, 17, 17, S1, A_SHIFT_LSR, 1));
        }
        if (shift > 0) emit32(b, a_shift_imm(1, false, 17, 17, u32(shift)));
    } else {
        if (add) emit32(b, a_addsub_reg(false, false, false, 17, 17, n));
        if (shift > 0) emit32(b, a_shift_imm(2, false, 17, 17, u32(shift)));
        emit32(b, a_addsub_reg(false, false, false, 17, 17, 17, A_SHIFT_LSR, 63));  // + 1 when negative
    }
    if (is_div) {
        move(b, d, 17);
    } else {
        emit_mov_imm(b, S1, c);
        emit32(b, a_madd(true, false, d, 17, S1, n));
    }
    done(ctx, in.d, d);
    return true;
}

void divide(AFnCtx *ctx, const TacIns &in) {
    ABuf *b = ctx->code;
    if (divide_const(ctx, in)) return;
    u32 n = use_ext(ctx, in.a, a_op_type(ctx, in.a), S0);
    u32 m = use_ext(ctx, in.b, a_op_type(ctx, in.b), S1);
    if (n == XZR) n = S0, emit32(b, a_mov(S0, XZR));
    if (m == XZR) m = S1, emit32(b, a_mov(S1, XZR));
    bool u = unsigned_op(ctx, in);
    u32 d = def(ctx, in.d, S0);
    if (in.op == TAC_DIV) {
        emit32(b, a_div(u, false, d, n, m));
    } else {
        emit32(b, a_div(u, false, 17, n, m));
        emit32(b, a_madd(true, false, d, 17, m, n));
    }
    done(ctx, in.d, d);
}

void float_arith(AFnCtx *ctx, const TacIns &in) {
    bool dbl = a_op_type(ctx, in.a) != RT_F32;
    u32 n = fuse(ctx, in.a, dbl, F0), m = fuse(ctx, in.b, dbl, F1);
    u32 d = fdef(ctx, in.d, F0);
    u32 op = in.op == TAC_ADD ? 2 : in.op == TAC_SUB ? 3 : in.op == TAC_MUL ? 0 : 1;
    emit32(ctx->code, a_farith(op, dbl, d, n, m));
    fdone(ctx, in.d, d, dbl);
}

void cast(AFnCtx *ctx, const TacIns &in) {
    ABuf *b = ctx->code;
    u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
    if (a_is_float(from) && a_is_float(to)) {
        u32 n = fuse(ctx, in.a, from == RT_F64, F0);
        u32 d = fdef(ctx, in.d, F0);
        if (from != to) emit32(b, a_fcvt(to == RT_F64, d, n));
        else if (d != n) emit32(b, a_fmov_reg(to == RT_F64, d, n));
        fdone(ctx, in.d, d, to == RT_F64);
        return;
    }
    if (a_is_float(to)) {
        // From the integer's own width: the bits above it carry no guarantee.
        u32 n = use_ext(ctx, in.a, from, S0);
        u32 d = fdef(ctx, in.d, F0);
        emit32(b, a_cvtf(from == RT_U64, to == RT_F64, d, n));
        fdone(ctx, in.d, d, to == RT_F64);
        return;
    }
    u32 n = use(ctx, in.a, S0);
    u32 d = def(ctx, in.d, S0);
    bool ints = from >= RT_I8 && from <= RT_U64 && to >= RT_I8 && to <= RT_U64;
    if (ints && a_is_narrow(to)) a64_extend(b, d, n, to);
    else if (ints && a_is_narrow(from)) a64_extend(b, d, n, from);
    else move(b, d, n);
    done(ctx, in.d, d);
}

// A local's value to a register: the local's kind says how much of it counts, as the generic
// path's load reads it.
void load_local(AFnCtx *ctx, const TacIns &in) {
    u32 l = ctx->fn->regs + u32(in.a.value);
    u32 kl = a_val_type(ctx, l);
    if (a_is_float(kl) || a_is_float(a_val_type(ctx, in.d))) {
        if (a_is_float(kl) && kl == a_val_type(ctx, in.d)) {
            bool dbl = kl == RT_F64;
            u32 n = fuse(ctx, tac_reg(l), dbl, F0);
            u32 d = fdef(ctx, in.d, F0);
            if (d != n) emit32(ctx->code, a_fmov_reg(dbl, d, n));
            fdone(ctx, in.d, d, dbl);
            return;
        }
        ld(ctx, S0, l);
        st(ctx, in.d, S0);
        return;
    }
    u32 n = use(ctx, tac_reg(l), S0);
    u32 d = def(ctx, in.d, S0);
    if (a_is_narrow(kl)) a64_extend(ctx->code, d, n, kl);
    else move(ctx->code, d, n);
    done(ctx, in.d, d);
}

void store_local(AFnCtx *ctx, const TacIns &in) {
    u32 l = ctx->fn->regs + u32(in.a.value);
    u32 kl = a_val_type(ctx, l);
    if (float_operand(ctx, in.b) && a_is_float(kl) && kl == a_op_type(ctx, in.b)) {
        bool dbl = kl == RT_F64;
        u32 n = fuse(ctx, in.b, dbl, F0);
        u32 d = fdef(ctx, l, F0);
        if (d != n) emit32(ctx->code, a_fmov_reg(dbl, d, n));
        fdone(ctx, l, d, dbl);
        return;
    }
    if (float_operand(ctx, in.b) || a_is_float(kl)) {
        ld_op(ctx, S0, in.b);
        st(ctx, l, S0);
        return;
    }
    u64 c;
    u32 d = def(ctx, l, S0);
    if (const_of(ctx, in.b, &c)) {
        emit_mov_imm(ctx->code, d, c);
    } else {
        u32 n = use(ctx, in.b, S0);
        move(ctx->code, d, n);
    }
    done(ctx, l, d);
}

void const_int(AFnCtx *ctx, const TacIns &in) {
    u32 kd = a_val_type(ctx, in.d);
    if (a_is_float(kd)) {
        bool dbl = kd == RT_F64;
        u32 d = fdef(ctx, in.d, F0);
        u64 v = u64(in.a.value);
        if (!v) {
            emit32(ctx->code, a_fmov_to_fp(dbl, d, XZR));
        } else {
            emit_mov_imm(ctx->code, S0, v);
            emit32(ctx->code, a_fmov_to_fp(dbl, d, S0));
        }
        fdone(ctx, in.d, d, dbl);
        return;
    }
    u32 d = def(ctx, in.d, S0);
    emit_mov_imm(ctx->code, d, u64(in.a.value));
    done(ctx, in.d, d);
}

// adrp x16, the global's page; add x16, x16, #its offset (the writer patches both).
void global_page(AFnCtx *ctx, u32 g) {
    add_fixup(ctx, A_FIX_GLOBAL, emit_adrp(ctx->code, S0), g);
    emit32(ctx->code, a_addsub_imm(false, false, false, S0, S0, 0));
}

void load_global(AFnCtx *ctx, const TacIns &in) {
    u32 g = u32(in.a.value);
    u32 d = def(ctx, in.d, S1);
    global_page(ctx, g);
    if (ctx->mod->globals[g].data_size) {
        move(ctx->code, d, S0);
    } else {
        // A plain global is a whole word; the destination's kind says how much of it counts.
        emit32(ctx->code, a_ls_uimm(A_LDRX, 8, d, S0, 0));
        a64_normalize(ctx->code, d, a_val_type(ctx, in.d));
    }
    done(ctx, in.d, d);
}

void store_global(AFnCtx *ctx, const TacIns &in) {
    u32 t = use(ctx, in.b, S1);
    global_page(ctx, u32(in.a.value));
    emit32(ctx->code, a_ls_uimm(A_STRX, 8, t, S0, 0));
}

// The condition a select tests, evaluated into the flags; the condition code that holds.
u32 select_cond(AFnCtx *ctx, const A64PlanIns *e) {
    ABuf *b = ctx->code;
    if (e->sel_kind == 1) return compare(ctx, ctx->plan->ins[e->cmp_entry].in);
    if (e->sel_kind == 2) {
        u32 op = ctx->plan->ins[e->cmp_entry].in.op;
        u32 r = use(ctx, tac_reg(e->test_reg), S0);
        u32 enc = 0;
        a64_bitmask(u64(1) << e->bit_index, true, &enc);
        emit32(b, a_logic_imm(3, false, XZR, r, enc));  // tst
        return op == TAC_CMP_NE || op == TAC_CMP_LT ? A_NE : A_EQ;
    }
    u32 r = use(ctx, tac_reg(e->sel_a), S0);
    if (r == XZR) r = S0, emit32(b, a_mov(S0, XZR));
    cmp_const(b, false, r, 0);
    return A_NE;
}

// A store of a select into a local: csel of the stored register and the other value.
void select_store(AFnCtx *ctx, const A64PlanIns *e) {
    const TacIns &in = e->in;
    u32 l = ctx->fn->regs + u32(in.a.value);
    u32 cond = select_cond(ctx, e);
    u32 r = use(ctx, in.b, S0);
    u32 o = use(ctx, tac_reg(e->sel_b != kTacNoIndex ? e->sel_b : l), S1);
    u32 d = def(ctx, l, S0);  // not x17: a far slot's store takes it for the offset
    if (e->sel_on_true) emit32(ctx->code, a_csel(d, r, o, cond));
    else emit32(ctx->code, a_csel(d, o, r, cond));
    done(ctx, l, d);
}

// ldp of two 8-byte fields, stp of two.
void pair(AFnCtx *ctx, const A64PlanIns *e) {
    ABuf *b = ctx->code;
    const TacIns &in = e->in;
    u32 first = e->pair == 1 ? in.d : u32(in.b.value);
    if (a_is_float(a_val_type(ctx, first))) {
        if (e->pair == 1) {
            u32 n = base_of(ctx, tac_reg(e->addr_base));
            u32 d1 = fdef(ctx, in.d, F0), d2 = fdef(ctx, e->pair_b, F1);
            if (d1 == d2) {
                emit_ls(b, A_LDRD, 8, d1, n, e->pair_disp + 8);
                fdone(ctx, e->pair_b, d2, true);
                return;
            }
            emit32(b, a_ldstp(true, true, 1, 0, d1, d2, n, e->pair_disp));
            fdone(ctx, in.d, d1, true);
            fdone(ctx, e->pair_b, d2, true);
            return;
        }
        // The values first: a constant one passes through x16, which the base may take.
        u32 t1 = fuse(ctx, in.b, true, F0), t2 = fuse(ctx, tac_reg(e->pair_b), true, F1);
        u32 n = base_of(ctx, tac_reg(e->addr_base));
        emit32(b, a_ldstp(false, true, 1, 0, t1, t2, n, e->pair_disp));
        return;
    }
    if (e->pair == 1) {
        // Not x17 for either: storing the first to a far slot takes it for the offset.
        u32 n = base_of(ctx, tac_reg(e->addr_base));
        u32 d1 = def(ctx, in.d, S1), d2 = def(ctx, e->pair_b, S0);
        if (d1 == d2) {  // one register for both: two loads, the later one kept
            emit_ls(b, A_LDRX, 8, d1, n, e->pair_disp + 8);
            done(ctx, e->pair_b, d2);
            return;
        }
        emit32(b, a_ldstp(true, false, 2, 0, d1, d2, n, e->pair_disp));
        done(ctx, in.d, d1);
        done(ctx, e->pair_b, d2);
        return;
    }
    // The base first: loading it from a far slot takes x17 for the offset.
    u32 n = base_of(ctx, tac_reg(e->addr_base));
    u32 t1 = use(ctx, in.b, S1), t2 = use(ctx, tac_reg(e->pair_b), 17);
    emit32(b, a_ldstp(false, false, 2, 0, t1, t2, n, e->pair_disp));
}

// addc: adds/adcs (subs/sbcs), the carry in set from its register unless the flag holds it
// already, the carry out with cset unless only the next addc reads it from the flag.
void add_carry(AFnCtx *ctx, const A64PlanIns *e) {
    ABuf *b = ctx->code;
    const TacIns &in = e->in;
    bool sub = in.x & 1, out = in.x & 2;
    u32 carry_cond = sub ? A_LO : A_HS;
    if (e->carry_in == 2) {
        if (!e->cf_only) {
            u32 d = def(ctx, in.d, S0);
            emit32(b, a_cset(d, carry_cond));
            done(ctx, in.d, d);
        }
        return;
    }
    u32 n = use(ctx, in.a, S0), m = use(ctx, in.b, S1);
    bool zero_in = !e->carry_in && known(ctx, in.c) && ctx->const_val[in.c] == 0;
    if (!e->carry_in && !zero_in) {
        // The carry register (never the constant 0 here) into the flag.
        u32 r = use(ctx, tac_reg(in.c), 17);
        if (sub) emit32(b, a_addsub_reg(true, true, false, XZR, XZR, r));  // C = no borrow
        else cmp_const(b, false, r, 1);
    }
    u32 d = out ? XZR : def(ctx, in.d, S0);
    if (zero_in) emit32(b, a_addsub_reg(sub, true, false, d, n, m));
    else emit32(b, a_adcs(sub, d, n, m));
    if (!out) {
        done(ctx, in.d, d);
        return;
    }
    if (e->cf_only) return;
    u32 r = def(ctx, in.d, S0);
    emit32(b, a_cset(r, carry_cond));
    done(ctx, in.d, r);
}

void const_str(AFnCtx *ctx, const TacIns &in) {
    u32 d = def(ctx, in.d, S0);
    add_fixup(ctx, A_FIX_STRING, emit_adrp(ctx->code, d), u32(in.a.value));
    emit32(ctx->code, a_addsub_imm(false, false, false, d, d, 0));
    done(ctx, in.d, d);
}

void fsqrt(AFnCtx *ctx, const TacIns &in) {
    bool dbl = in.x != 4;
    u32 n = fuse(ctx, in.a, dbl, F0);
    u32 d = fdef(ctx, in.d, F0);
    emit32(ctx->code, a_fsqrt(dbl, d, n));
    fdone(ctx, in.d, d, dbl);
}

}  // namespace

void a_emit_early_exit(AFnCtx *ctx) {
    A64Plan *p = const_cast<A64Plan *>(ctx->plan);
    ABuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    // The arrival register of each integer parameter, while the test reads them.
    u8 saved[64];
    u32 ints = 0, n = fn->params < 64 ? fn->params : 64;
    for (u32 q = 0; q < n; q++) {
        saved[q] = p->homes[0][q];
        if (!a_is_float(a_val_type(ctx, q))) {
            if (ints < 8) p->homes[0][q] = u8(ints);
            ints++;
        }
    }
    u32 cond = compare(ctx, p->early_test);
    TacOperand v = p->early_value;
    u32 from = v.kind == TAC_REG ? p->homes[0][v.value] : kANoReg;
    for (u32 q = 0; q < n; q++) p->homes[0][q] = saved[q];
    if (!p->early_on_true) cond ^= 1;
    u32 skip = emit_bcond(b, cond ^ 1);
    if (v.kind == TAC_REG) move(b, 0, from);
    else emit_mov_imm(b, 0, v.kind == TAC_IMM ? u64(v.value) : 0);
    emit32(b, kA64Ret);
    a64_patch_branch(b, skip, b->len);
}

u32 a_thread(const AFnCtx *ctx, u32 b) {
    const A64Plan *p = ctx->plan;
    if (!p) return b;
    // Follow at most every block once: a chain longer than the function is a cycle.
    for (u32 steps = 0; steps < p->block_count && b < p->block_count; steps++) {
        u32 next = kTacNoIndex;
        bool any = false;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            const A64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            any = true;
            if (e.in.op == TAC_JUMP && e.fast) next = u32(e.in.a.value);
            break;
        }
        // A block without code falls into the next one, when there is one.
        if (!any) next = b + 1 < p->block_count ? b + 1 : kTacNoIndex;
        if (next == kTacNoIndex || next == b) return b;
        b = next;
    }
    return b;
}

bool a_block_ends(const AFnCtx *ctx, u32 b) {
    const A64Plan *p = ctx->plan;
    for (u32 i = p->block_start[b + 1]; i > p->block_start[b]; i--) {
        const A64PlanIns &e = p->ins[i - 1];
        if (!e.dead) return tac_is_terminator(e.in.op);
    }
    return false;
}

u32 a_falls_into(const AFnCtx *ctx, u32 b) {
    if (a_block_ends(ctx, b) || b + 1 >= ctx->plan->block_count) return kTacNoIndex;
    return b + 1;
}

void a_goto(AFnCtx *ctx, u32 target, u32 next) { goto_block(ctx, target, next); }

bool a_calls_keep_frames(const TacModule *m, const TacFn *fn) {
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 k = 0; k < fn->blocks[b].count; k++) {
            const TacIns &in = fn->blocks[b].ins[k];
            switch (in.op) {
            case TAC_CALL:
                if (in.a.kind != TAC_IMM || u64(in.a.value) >= m->fns_count) return true;
                if (!m->fns[in.a.value].cabi && a_keeps_frame(&m->fns[in.a.value])) return true;
                break;
            case TAC_CALL_IND:
                // Through a C signature the callee returns as C does; else its result's kind tells.
                if (in.b.kind == TAC_IMM && in.b.value > 0) break;
                if (in.d == kTacNoReg || (in.b.kind == TAC_IMM && in.b.value == TAC_CONV_PAIR) ||
                    a_kind_keeps_frame(tac_fn_reg_type(fn, in.d)))
                    return true;
                break;
            case TAC_HEAP_ALLOC:
            case TAC_HEAP_FREE:
            case TAC_STRING_COPY:
            case TAC_STRING_DROP:
            case TAC_STRING_CONCAT:
            case TAC_STRING_APPEND:
            case TAC_STRING_EQ:
            case TAC_INT_TO_STR:
            case TAC_STRING_BUILD: {
                // The runtime functions these sequences call.
                static const char *const names[] = {"rt_alloc", "rt_free", "rt_string_copy", "rt_string_drop", "rt_string_eq",
                                                    "rt_string_build"};
                for (const char *name : names) {
                    u32 i = a_find_rt_fn(m, name, u32(std::strlen(name)));
                    if (i != kTacNoIndex && m->fns[i].block_count && a_keeps_frame(&m->fns[i])) return true;
                }
                break;
            }
            default: break;
            }
        }
    return false;
}

void a_emit_fast(AFnCtx *ctx, const A64PlanIns *e, u32 next) {
    const TacIns &in = e->in;
    if (e->pair) {
        pair(ctx, e);
        return;
    }
    if (e->select) {
        select_store(ctx, e);
        return;
    }
    switch (in.op) {
    case TAC_ADDC: add_carry(ctx, e); return;
    case TAC_JUMP: goto_block(ctx, u32(in.a.value), next); return;
    case TAC_BRANCH: emit_branch(ctx, e, next); return;
    case TAC_CONST_INT: const_int(ctx, in); return;
    case TAC_LOAD: load_local(ctx, in); return;
    case TAC_STORE: store_local(ctx, in); return;
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: load(ctx, e); return;
    case TAC_STORE_FIELD:
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: store(ctx, e); return;
    case TAC_CAST:
        if (e->cast_copy) {
            u32 n = use(ctx, in.a, S0);
            u32 d = def(ctx, in.d, S0);
            move(ctx->code, d, n);
            done(ctx, in.d, d);
            return;
        }
        cast(ctx, in);
        return;
    case TAC_FSQRT: fsqrt(ctx, in); return;
    case TAC_CONST_STR: const_str(ctx, in); return;
    case TAC_LOAD_GLOBAL: load_global(ctx, in); return;
    case TAC_STORE_GLOBAL: store_global(ctx, in); return;
    case TAC_SHL:
    case TAC_SHR: shift(ctx, in); return;
    case TAC_DIV:
    case TAC_MOD:
        if (float_operand(ctx, in.a)) float_arith(ctx, in);
        else divide(ctx, in);
        return;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
        if (float_operand(ctx, in.a)) {
            float_arith(ctx, in);
            return;
        }
        arith(ctx, e);
        return;
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR: arith(ctx, e); return;
    default: break;
    }
    if (in.op >= TAC_CMP_EQ && in.op <= TAC_CMP_GE) {
        u32 cond = compare(ctx, in);
        u32 d = def(ctx, in.d, S0);
        emit32(ctx->code, a_cset(d, cond));
        done(ctx, in.d, d);
    }
}
