// The folds of the AArch64 plan: instructions merged into the one that consumes them, so that a
// compare becomes the flags of its branch (or a bit test), address arithmetic becomes the
// addressing of a load or store, and a shift or a product becomes an operand of the add that
// reads it. Each fires only on values defined once and read once, in the same block, with
// nothing between that could change what they read.
#include <cstdlib>
#include <utility>

#include "arm64/encode.h"
#include "arm64/homes.h"
#include "arm64/plan_internal.h"

namespace {

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

// A register defined once, read once, not through a call's destination and not a constant.
bool single(const A64Work &w, u32 v) {
    return v < w.R && w.def_count[v] == 1 && w.use_count[v] == 1 && !w.reads_dest[v] && !w.ctx->is_const[v];
}

// Value v holds the same from entry `from` up to entry `to`: a register defined at most once,
// or a value no live entry between them defines.
bool unchanged(const A64Work &w, u32 v, u32 from, u32 to) {
    if (v < w.R && w.def_count[v] <= 1) return true;
    for (u32 k = from + 1; k < to; k++) {
        const A64PlanIns &e = w.plan->ins[k];
        if (e.dead) continue;
        u32 d[2];
        u32 n = a_ins_defs(w, e, d);
        for (u32 j = 0; j < n; j++)
            if (d[j] == v) return false;
    }
    return true;
}

bool known(const A64Work &w, u32 v) { return v < w.R && w.ctx->is_const[v]; }
u64 known_val(const A64Work &w, u32 v) { return w.ctx->const_val[v]; }

bool float_value(const A64Work &w, u32 v) { return a_is_float(a_val_type(w.ctx, v)); }

// The operand as a constant: an immediate, or a register holding a known constant.
bool cop(const A64Work &w, const TacOperand &o, u64 *c) {
    if (o.kind == TAC_IMM) {
        *c = u64(o.value);
        return true;
    }
    if (o.kind == TAC_REG && known(w, u32(o.value))) {
        *c = known_val(w, u32(o.value));
        return true;
    }
    return false;
}

// The operand is a register holding no known constant.
bool vop(const A64Work &w, const TacOperand &o) { return o.kind == TAC_REG && !known(w, u32(o.value)); }

// The live entry of the block that defines v, before entry `before`, or kTacNoIndex.
u32 def_in_block(const A64Work &w, u32 v, u32 before) {
    u32 d = w.def_ins[v];
    if (d == kTacNoIndex || d >= before || w.block_of[d] != w.block_of[before] || w.plan->ins[d].dead) return kTacNoIndex;
    return d;
}

// The previous live entry of the same block, or kTacNoIndex.
u32 previous_live(const A64Work &w, u32 i) {
    const A64Plan *p = w.plan;
    u32 start = p->block_start[w.block_of[i]];
    while (i > start) {
        i--;
        if (!p->ins[i].dead) return i;
    }
    return kTacNoIndex;
}

bool is_compare(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }

u32 kind_bits(u32 k) {
    switch (k) {
    case RT_I8:
    case RT_U8: return 8;
    case RT_I16:
    case RT_U16: return 16;
    case RT_I32:
    case RT_U32: return 32;
    default: return 64;
    }
}

// A fused branch that only asks for one bit tests it (tbz, tbnz): (x & 2^k) compared with 0
// for equality, x and 2^k read once there (bit k within the width the compare reads), and a
// signed x compared with 0 for its sign (bit width - 1).
void bit_test(A64Work &w, A64PlanIns &br, u32 ci) {
    const TacIns &c = w.plan->ins[ci].in;
    u64 zero;
    if (!vop(w, c.a) || !cop(w, c.b, &zero) || zero != 0) return;
    u32 x = u32(c.a.value);
    if (float_value(w, x)) return;
    u32 kind = a_val_type(w.ctx, x);
    if (!(kind >= RT_I8 && kind <= RT_U64) && kind != RT_BOOL && kind != RT_PTR) return;
    bool unsigned_cmp = a_op_type(w.ctx, c.b) == RT_U64;
    if ((c.op == TAC_CMP_LT || c.op == TAC_CMP_GE) && kind >= RT_I8 && kind <= RT_I64 && !unsigned_cmp) {
        br.bit_test = 1;
        br.test_reg = x;
        br.bit_index = u8(kind_bits(kind) - 1);
        return;
    }
    if (c.op != TAC_CMP_EQ && c.op != TAC_CMP_NE) return;
    if (!single(w, x)) return;
    u32 ai = def_in_block(w, x, ci);
    if (ai == kTacNoIndex) return;
    A64PlanIns &a = w.plan->ins[ai];
    if (a.in.op != TAC_AND) return;
    u32 ak = a_val_type(w.ctx, a.in.d);
    for (int side = 0; side < 2; side++) {
        const TacOperand &mo = side ? a.in.a : a.in.b, &yo = side ? a.in.b : a.in.a;
        u64 bit;
        if (!cop(w, mo, &bit) || !vop(w, yo)) continue;
        u32 y = u32(yo.value);
        if (float_value(w, y)) continue;
        // The mask within the and's own width; a signed narrow width keeps its top bit clear.
        if (a_is_narrow(ak)) {
            u32 bits = kind_bits(ak);
            bit &= (u64(1) << bits) - 1;
            if (a_is_signed_narrow(ak) && (bit >> (bits - 1))) continue;
        }
        if (__builtin_popcountll(bit) != 1 || u32(__builtin_ctzll(bit)) >= kind_bits(kind)) continue;
        if (!unchanged(w, y, ai, ci)) continue;
        br.bit_test = 1;
        br.test_reg = y;
        br.bit_index = u8(__builtin_ctzll(bit));
        a.dead = 1;
        return;
    }
}

// A fused branch on (x & m) compared with 0 for equality, the sum read only there and m a
// logical immediate once cut to the width the compare reads: tst x, #m.
void mask_test(A64Work &w, A64PlanIns &br, u32 ci) {
    const TacIns &c = w.plan->ins[ci].in;
    u64 zero;
    if ((c.op != TAC_CMP_EQ && c.op != TAC_CMP_NE) || !vop(w, c.a) || !cop(w, c.b, &zero) || zero != 0) return;
    u32 x = u32(c.a.value);
    if (!single(w, x)) return;
    u32 ai = def_in_block(w, x, ci);
    if (ai == kTacNoIndex) return;
    A64PlanIns &a = w.plan->ins[ai];
    if (a.in.op != TAC_AND || !a_fast_ok(w.ctx, a.in)) return;
    u32 kind = a_val_type(w.ctx, x);
    for (int side = 0; side < 2; side++) {
        const TacOperand &mo = side ? a.in.a : a.in.b, &yo = side ? a.in.b : a.in.a;
        u64 mask;
        if (!cop(w, mo, &mask) || !vop(w, yo)) continue;
        u32 y = u32(yo.value);
        if (float_value(w, y) || !unchanged(w, y, ai, ci)) continue;
        if (a_is_narrow(kind)) mask &= (u64(1) << kind_bits(kind)) - 1;
        u32 enc;
        if (!a64_bitmask(mask, true, &enc)) continue;
        br.tst = 1;
        br.test_reg = y;
        br.tst_mask = mask;
        a.dead = 1;
        return;
    }
}

// A branch on a compare it directly follows, whose result nothing else reads, takes the
// compare's flags.
void fuse_compares(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &br = p->ins[i];
        if (br.dead || br.in.op != TAC_BRANCH || !reg(br.in.a)) continue;
        u32 c = u32(br.in.a.value);
        u32 j = previous_live(w, i);
        if (j == kTacNoIndex || !single(w, c) || w.def_ins[c] != j) continue;
        A64PlanIns &cmp = p->ins[j];
        if (!is_compare(cmp.in.op) || !a_fast_ok(w.ctx, cmp.in)) continue;
        cmp.dead = 1;
        br.cmp_fused = 1;
        br.cmp_entry = j;
        bit_test(w, br, j);
        if (!br.bit_test) mask_test(w, br, j);
    }
}

// A load or store through p = x + y, p read only there: the address becomes the access's own
// addressing: [x, #c] for a constant y, [x, i, lsl #k] when y is i shifted by k or scaled by
// 2^k (k at most 4), else [x, y].
void fold_addresses(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &e = p->ins[i];
        u32 op = e.in.op;
        if (e.dead || (op != TAC_LOAD_PTR && op != TAC_STORE_PTR) || !reg(e.in.a) || !a_fast_ok(w.ctx, e.in)) continue;
        u32 addr = u32(e.in.a.value);
        if (!single(w, addr)) continue;
        u32 ai = def_in_block(w, addr, i);
        if (ai == kTacNoIndex) continue;
        // An address made a pointer by a cast of the sum: the cast goes too.
        A64PlanIns *cast = nullptr;
        if (p->ins[ai].in.op == TAC_CAST && reg(p->ins[ai].in.a)) {
            const TacIns &c = p->ins[ai].in;
            u32 from = c.x & 0xFF, to = (c.x >> 8) & 0xFF;
            u32 src = u32(c.a.value);
            auto word = [](u32 k) { return k == RT_I64 || k == RT_U64 || k == RT_PTR; };
            if (!word(from) || !word(to) || !single(w, src)) continue;
            u32 si = def_in_block(w, src, ai);
            if (si == kTacNoIndex) continue;
            cast = &p->ins[ai];
            ai = si;
        }
        A64PlanIns &add = p->ins[ai];
        // x - c is x + (-c).
        u64 sc;
        if (add.in.op == TAC_SUB && vop(w, add.in.a) && cop(w, add.in.b, &sc)) {
            u32 x = u32(add.in.a.value);
            i64 c = i64(sc);
            if (c <= -0x80000000ll || c > 0x7FFFFFFFll || float_value(w, x) || !unchanged(w, x, ai, i)) continue;
            e.has_addr = 1;
            e.addr_base = x;
            e.addr_index = -1;
            e.addr_disp = i32(-c);
            add.dead = 1;
            if (cast) cast->dead = 1;
            continue;
        }
        if (add.in.op != TAC_ADD) continue;
        // A constant operand: the displacement.
        u64 ac;
        bool a_const = cop(w, add.in.a, &ac), b_const = cop(w, add.in.b, &ac);
        if (a_const != b_const) {
            const TacOperand &xo = a_const ? add.in.b : add.in.a;
            cop(w, a_const ? add.in.a : add.in.b, &ac);
            i64 c = i64(ac);
            u32 x = u32(xo.value);
            if (!vop(w, xo) || c < -0x80000000ll || c > 0x7FFFFFFFll || float_value(w, x) || !unchanged(w, x, ai, i)) continue;
            e.has_addr = 1;
            e.addr_base = x;
            e.addr_index = -1;
            e.addr_disp = i32(c);
            add.dead = 1;
            if (cast) cast->dead = 1;
            continue;
        }
        if (!reg(add.in.a) || !reg(add.in.b)) continue;
        u32 x = u32(add.in.a.value), y = u32(add.in.b.value);
        if (!unchanged(w, x, ai, i) || !unchanged(w, y, ai, i) || float_value(w, x) || float_value(w, y)) continue;
        // The value stored must not be the sum itself (it is read only once: here, as the address).
        bool done = false;
        for (int order = 0; order < 2 && !done; order++) {
            u32 base = order ? y : x, index = order ? x : y;
            if (known(w, base)) continue;
            if (known(w, index)) {
                i64 c = i64(known_val(w, index));
                if (c < -0x80000000ll || c > 0x7FFFFFFFll) continue;
                e.addr_base = base;
                e.addr_disp = i32(c);
                done = true;
                break;
            }
            if (!single(w, index)) continue;
            u32 si = def_in_block(w, index, ai);
            if (si == kTacNoIndex) continue;
            A64PlanIns &sh = p->ins[si];
            u32 k = 99, src = kTacNoIndex;
            u64 amount;
            if (sh.in.op == TAC_SHL && vop(w, sh.in.a) && cop(w, sh.in.b, &amount)) {
                if (amount <= 4) k = u32(amount), src = u32(sh.in.a.value);
            } else if (sh.in.op == TAC_MUL) {
                for (int side = 0; side < 2; side++) {
                    const TacOperand &fo = side ? sh.in.a : sh.in.b, &oo = side ? sh.in.b : sh.in.a;
                    u64 c;
                    if (!cop(w, fo, &c) || !vop(w, oo)) continue;
                    if (c == 1 || c == 2 || c == 4 || c == 8 || c == 16) {
                        k = u32(__builtin_ctzll(c));
                        src = u32(oo.value);
                        break;
                    }
                }
            }
            if (k > 4 || src == kTacNoIndex || !unchanged(w, src, si, i) || known(w, src) || float_value(w, src)) continue;
            sh.dead = 1;
            e.addr_base = base;
            e.addr_index = i32(src);
            e.index_shift = u8(k);
            done = true;
        }
        if (!done) {
            if (known(w, x) || known(w, y)) continue;
            e.addr_base = x;
            e.addr_index = i32(y);
            e.index_shift = 0;
        }
        e.has_addr = 1;
        add.dead = 1;
        if (cast) cast->dead = 1;
    }
}

// Whether an offset is encodable for an access of size s: the unscaled range, or a scaled
// unsigned offset.
bool offset_ok(i64 off, u32 s) { return (off >= -256 && off <= 255) || (off >= 0 && off % s == 0 && off / s <= 4095); }

// A field load or store through p = x + c, p read only there: the access takes x as its base
// and c in its offset.
void fold_fields(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &e = p->ins[i];
        u32 op = e.in.op;
        if (e.dead || e.has_addr || (op != TAC_LOAD_FIELD && op != TAC_STORE_FIELD) || !reg(e.in.a) ||
            !a_fast_ok(w.ctx, e.in))
            continue;
        u32 addr = u32(e.in.a.value);
        if (!single(w, addr)) continue;
        u32 ai = def_in_block(w, addr, i);
        if (ai == kTacNoIndex) continue;
        A64PlanIns &add = p->ins[ai];
        bool sub = add.in.op == TAC_SUB;
        if (add.in.op != TAC_ADD && !sub) continue;
        bool field = op == TAC_LOAD_FIELD;
        u32 width = field ? e.in.x & 0xFF : (e.in.x > 0x0FFFFFFF ? e.in.x >> 28 : 8);
        u32 size = width == 1 || width == 2 || width == 4 ? width : 8;
        i64 own = field ? i64(i32(e.in.b.value)) : i64(e.in.x & 0x0FFFFFFF);
        // p = x + c, or c + x, or x - c.
        for (int side = 0; side < (sub ? 1 : 2); side++) {
            const TacOperand &xo = side ? add.in.b : add.in.a, &ko = side ? add.in.a : add.in.b;
            u64 kc;
            if (!vop(w, xo) || !cop(w, ko, &kc)) continue;
            u32 x = u32(xo.value);
            if (float_value(w, x) || !unchanged(w, x, ai, i)) continue;
            i64 c = i64(kc);
            if (sub) {
                if (c == i64(0x8000000000000000ull)) continue;
                c = -c;
            }
            // An 8-byte offset a pair can take is folded too: alone it costs what the sum did.
            i64 total = own + c;
            bool pairable = size == 8 && total >= -512 && total <= 504 && total % 8 == 0;
            if (c < -0x80000000ll || c > 0x7FFFFFFFll || (!offset_ok(total, size) && !pairable)) continue;
            e.has_addr = 1;
            e.addr_base = x;
            e.addr_index = -1;
            e.addr_disp = i32(c);
            add.dead = 1;
            break;
        }
    }
}

bool unsigned_kind(u32 k) { return k == RT_U8 || k == RT_U16 || k == RT_U32 || k == RT_U64; }

// The arithmetic folds of one add, sub, and, or or xor: an unsigned bitfield extract, a shifted
// operand, a multiply-add.
void fold_operands(A64Work &w, u32 i) {
    A64Plan *p = w.plan;
    A64PlanIns &e = p->ins[i];
    TacIns &in = e.in;
    if (in.d == kTacNoReg) return;
    u32 kd = a_val_type(w.ctx, in.d);
    // The bitfield: (x >> f) & (2^w - 1).
    if (in.op == TAC_AND) {
        for (int side = 0; side < 2; side++) {
            const TacOperand &to = side ? in.b : in.a, &mo = side ? in.a : in.b;
            u64 m;
            if (!cop(w, mo, &m) || !vop(w, to)) continue;
            u32 t = u32(to.value);
            if (!single(w, t)) continue;
            if (m == 0 || (m & (m + 1)) != 0) continue;  // 2^w - 1
            u32 si = def_in_block(w, t, i);
            if (si == kTacNoIndex) continue;
            A64PlanIns &sh = p->ins[si];
            u64 fa;
            if (sh.in.op != TAC_SHR || !vop(w, sh.in.a) || !cop(w, sh.in.b, &fa) || !a_fast_ok(w.ctx, sh.in)) continue;
            u32 x = u32(sh.in.a.value), f = u32(fa & 63);
            u32 kx = a_val_type(w.ctx, x);
            if (float_value(w, x)) continue;
            u32 s = a_is_narrow(kx) ? kind_bits(kx) : 64;
            bool arithmetic = !unsigned_kind(kx);
            u32 wd = u32(__builtin_popcountll(m));
            if (f >= s) continue;
            if (f + wd > s) {
                if (arithmetic) continue;
                wd = s - f;
            }
            u32 kt = a_val_type(w.ctx, t);
            if (a_is_narrow(kt) && kind_bits(kt) < wd) continue;
            if (a_is_narrow(kd) && (unsigned_kind(kd) ? kind_bits(kd) < wd : kind_bits(kd) <= wd)) continue;
            if (!unchanged(w, x, si, i)) continue;
            e.bitfield = 1;
            e.fold_reg = x;
            e.bf_lsb = u8(f);
            e.bf_width = u8(wd);
            sh.dead = 1;
            return;
        }
    }
    for (int side = 0; side < 2; side++) {
        if (side == 1 && in.op == TAC_SUB) break;  // sub folds its second operand only
        const TacOperand &to = side ? in.a : in.b;
        if (!vop(w, to)) continue;
        u32 t = u32(to.value);
        if (!single(w, t)) continue;
        u32 di = def_in_block(w, t, i);
        if (di == kTacNoIndex) continue;
        A64PlanIns &d = p->ins[di];
        if (!a_fast_ok(w.ctx, d.in) || d.shifted_op || d.madd_fused) continue;
        u32 kt = a_val_type(w.ctx, t);
        if (a_is_narrow(kt) && !(a_is_narrow(kd) && kind_bits(kd) <= kind_bits(kt))) continue;
        u32 x = kTacNoIndex, amount = 0, kind = A_SHIFT_LSL;
        u64 c;
        if (d.in.op == TAC_MUL) {
            TacOperand fa = d.in.a, fb = d.in.b;
            if (cop(w, fa, &c) && !cop(w, fb, &c)) std::swap(fa, fb);
            if (vop(w, fa) && cop(w, fb, &c)) {
                if (c > 1 && __builtin_popcountll(c) == 1) {
                    x = u32(fa.value);
                    amount = u32(__builtin_ctzll(c));
                }
            }
            u32 ka = u32(fa.value);
            u64 k = 0;
            bool kconst = cop(w, fb, &k);
            u32 kb = kconst ? kTacNoIndex : u32(fb.value);
            if (x == kTacNoIndex && (in.op == TAC_ADD || in.op == TAC_SUB) && vop(w, fa) && (kconst || vop(w, fb)) &&
                !float_value(w, ka) && (kconst || !float_value(w, kb)) && unchanged(w, ka, di, i) &&
                (kconst || unchanged(w, kb, di, i))) {
                if (side == 1) std::swap(in.a, in.b);
                e.madd_fused = 1;
                e.mul_a = ka;
                e.mul_b = kb;
                e.mul_k = k;
                d.dead = 1;
                return;
            }
        } else if (d.in.op == TAC_SHL && vop(w, d.in.a) && cop(w, d.in.b, &c)) {
            x = u32(d.in.a.value);
            amount = u32(c & 63);
        } else if (d.in.op == TAC_SHR && vop(w, d.in.a) && cop(w, d.in.b, &c)) {
            x = u32(d.in.a.value);
            u32 kx = a_val_type(w.ctx, x);
            // A narrow x is extended before it is shifted: not a plain shifted operand.
            if (a_is_narrow(kx)) continue;
            amount = u32(c & 63);
            kind = unsigned_kind(kx) ? A_SHIFT_LSR : A_SHIFT_ASR;
        }
        if (x == kTacNoIndex || amount < 1 || amount > 31 || float_value(w, x) || !unchanged(w, x, di, i)) continue;
        if (side == 1) std::swap(in.a, in.b);
        e.shifted_op = 1;
        e.fold_reg = x;
        e.shift_amount = u8(amount);
        e.shift_kind = u8(kind);
        d.dead = 1;
        return;
    }
}

void fold_arithmetic(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &e = p->ins[i];
        u32 op = e.in.op;
        if (e.dead || (op != TAC_ADD && op != TAC_SUB && op != TAC_AND && op != TAC_OR && op != TAC_XOR) ||
            !a_fast_ok(w.ctx, e.in) || float_value(w, e.in.d))
            continue;
        fold_operands(w, i);
    }
}

// The memory operand of an 8-byte access that a pair may take: its base value and whole
// offset (the folded constant included); false for any other access.
bool pair_operand(const A64PlanIns &e, bool *load, u32 *base, i64 *off) {
    const TacIns &in = e.in;
    if (e.dead || e.pair || !e.fast || !reg(in.a) || (e.has_addr && e.addr_index >= 0)) return false;
    u32 width;
    i64 own = 0;
    switch (in.op) {
    case TAC_LOAD_FIELD: width = in.x & 0xFF, own = i64(i32(in.b.value)), *load = true; break;
    case TAC_STORE_FIELD: width = in.x > 0x0FFFFFFF ? in.x >> 28 : 8, own = i64(in.x & 0x0FFFFFFF), *load = false; break;
    case TAC_LOAD_PTR: width = in.x, *load = true; break;
    case TAC_STORE_PTR: width = in.x, *load = false; break;
    default: return false;
    }
    if (width != 8 && width != 0) return false;
    if (!*load && !reg(in.b)) return false;
    *base = e.has_addr ? e.addr_base : u32(in.a.value);
    *off = own + (e.has_addr ? e.addr_disp : 0);
    return true;
}

// Two 8-byte loads or stores of one base at offsets d and d + 8, one right after the other:
// one ldp or stp (offsets -512 to 504). A load whose result is the base, or two loads into one
// value, stay apart.
void pair_fields(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 b = 0; b < p->block_count; b++) {
        u32 prev = kTacNoIndex;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            A64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            u32 j = prev;
            prev = i;
            if (j == kTacNoIndex) continue;
            A64PlanIns &f = p->ins[j];
            bool lf, le;
            u32 bf, be;
            i64 of, oe;
            if (!pair_operand(f, &lf, &bf, &of) || !pair_operand(e, &le, &be, &oe) || lf != le || bf != be) continue;
            bool load = lf;
            u32 base = be;
            // Both of one class: two x registers, or two f64 values in d registers.
            u32 v1 = load ? f.in.d : u32(f.in.b.value), v2 = load ? e.in.d : u32(e.in.b.value);
            bool f1 = float_value(w, v1), f2 = float_value(w, v2);
            if (f1 != f2 || (f1 && (a_val_type(w.ctx, v1) != RT_F64 || a_val_type(w.ctx, v2) != RT_F64))) continue;
            if (load && (f.in.d == base || f.in.d == e.in.d)) continue;
            // The lower offset first.
            A64PlanIns *lo = &f, *hi = &e;
            i64 off = of;
            if (oe == of - 8) lo = &e, hi = &f, off = oe;
            else if (oe != of + 8) continue;
            if (off < -512 || off > 504) continue;
            // The pair stands where the first of the two stood.
            TacIns first = lo->in;
            u32 second = load ? hi->in.d : u32(hi->in.b.value);
            f.in = first;
            f.pair = load ? 1 : 2;
            f.pair_size = 8;
            f.pair_b = second;
            f.pair_disp = i32(off);
            f.addr_base = base;
            f.has_addr = 0;
            f.fast = 1;
            e.dead = 1;
            prev = kTacNoIndex;
        }
    }
}

// Chains of addc: a pair of addc of the same operands, the result and then the carry out, is
// one adds (or subs), and an addc whose carry in is the carry out the previous entry left in
// the flag takes it from there; a carry nothing else reads lives only in the flag.
void carry_chains(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 b = 0; b < p->block_count; b++) {
        u32 prev = kTacNoIndex;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            A64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            u32 j = prev;
            prev = i;
            if (e.in.op != TAC_ADDC || !e.fast || j == kTacNoIndex) continue;
            A64PlanIns &f = p->ins[j];
            if (f.in.op != TAC_ADDC || !f.fast || (f.in.x & 1) != (e.in.x & 1)) continue;
            bool same = f.in.a.kind == e.in.a.kind && f.in.a.value == e.in.a.value && f.in.b.kind == e.in.b.kind &&
                        f.in.b.value == e.in.b.value && f.in.c == e.in.c && !(f.in.x & 2) && (e.in.x & 2) &&
                        f.in.d != u32(e.in.a.value) && f.in.d != u32(e.in.b.value) && f.in.d != f.in.c;
            if (same) {
                e.carry_in = 2;  // the carry out of the flags the previous entry set
                continue;
            }
            if ((f.in.x & 2) && e.in.c == f.in.d && f.in.d < w.R && single(w, f.in.d)) {
                e.carry_in = 1;
                f.cf_only = 1;
            }
        }
    }
}

}  // namespace

void a_fold_plan(A64Work &w) {
    fuse_compares(w);
    fold_addresses(w);
    fold_fields(w);
    fold_arithmetic(w);
}

void a_fold_late(A64Work &w) {
    pair_fields(w);
    carry_chains(w);
}

void a_count_ways_in(const A64Plan *p, u32 *count, u32 *pred) {
    u32 B = p->block_count;
    for (u32 b = 0; b < B; b++) count[b] = 0, pred[b] = kTacNoIndex;
    if (B) count[0] = 1;
    auto edge = [&](u32 from, u32 to) {
        if (to >= B) return;
        count[to]++;
        pred[to] = from;
    };
    for (u32 b = 0; b < B; b++) {
        if (p->merged[b]) continue;
        u32 last = kTacNoIndex;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++)
            if (!p->ins[i].dead) last = i;
        const TacIns *t = last != kTacNoIndex ? &p->ins[last].in : nullptr;
        if (t && t->op == TAC_JUMP) edge(b, u32(t->a.value));
        else if (t && t->op == TAC_BRANCH) edge(b, u32(t->b.value)), edge(b, t->x);
        else if (!t || !tac_is_terminator(t->op)) edge(b, b + 1);
    }
}

namespace {

// The unique predecessor of each block (kTacNoIndex: none or several; block 0 has the entry).
u32 *unique_preds(const A64Work &w) {
    const A64Plan *p = w.plan;
    u32 B = p->block_count;
    u32 *count = static_cast<u32 *>(a_plan_alloc(4 * u64(B ? B : 1)));
    u32 *pred = static_cast<u32 *>(a_plan_alloc(4ull * (B ? B : 1)));
    if (!count || !pred) {
        std::free(count);
        std::free(pred);
        return nullptr;
    }
    a_count_ways_in(p, count, pred);
    for (u32 b = 0; b < B; b++)
        if (count[b] != 1) pred[b] = kTacNoIndex;
    std::free(count);
    return pred;
}

// The live entries of a block that is only a store of a register into a promotable local and
// a jump: the store's entry, or kTacNoIndex.
u32 store_arm(const A64Work &w, u32 s, u32 b, const u32 *upred, u32 *jump) {
    const A64Plan *p = w.plan;
    if (s == b || s >= p->block_count || upred[s] != b) return kTacNoIndex;
    u32 live[3], n = 0;
    for (u32 i = p->block_start[s]; i < p->block_start[s + 1]; i++) {
        if (p->ins[i].dead) continue;
        if (n == 2) return kTacNoIndex;
        live[n++] = i;
    }
    if (n != 2) return kTacNoIndex;
    const A64PlanIns &st = p->ins[live[0]], &j = p->ins[live[1]];
    if (st.in.op != TAC_STORE || st.in.b.kind != TAC_REG || !w.promotable[st.in.a.value] || st.select || j.in.op != TAC_JUMP)
        return kTacNoIndex;
    if (float_value(w, w.R + u32(st.in.a.value)) || float_value(w, u32(st.in.b.value))) return kTacNoIndex;
    *jump = u32(j.in.a.value);
    return live[0];
}

// The branch that ends block b, on a register, or kTacNoIndex.
u32 ending_branch(const A64Work &w, u32 b) {
    const A64Plan *p = w.plan;
    for (u32 i = p->block_start[b + 1]; i > p->block_start[b]; i--) {
        const A64PlanIns &e = p->ins[i - 1];
        if (e.dead) continue;
        return e.in.op == TAC_BRANCH && reg(e.in.a) ? i - 1 : kTacNoIndex;
    }
    return kTacNoIndex;
}

// Where a transfer to b lands once the blocks that only jump are passed.
u32 landing(const A64Work &w, u32 b) {
    const A64Plan *p = w.plan;
    for (u32 steps = 0; steps < p->block_count && b < p->block_count; steps++) {
        u32 next = kTacNoIndex;
        bool any = false;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            if (p->ins[i].dead) continue;
            any = true;
            if (p->ins[i].in.op == TAC_JUMP) next = u32(p->ins[i].in.a.value);
            break;
        }
        if (!any && !p->merged[b]) next = b + 1 < p->block_count ? b + 1 : kTacNoIndex;
        if (next == kTacNoIndex || next == b) return b;
        b = next;
    }
    return b;
}

}  // namespace

bool a_mark_select_arms(A64Work &w) {
    A64Plan *p = w.plan;
    u32 *upred = unique_preds(w);
    if (!upred) return false;
    for (u32 b = 0; b < p->block_count; b++) {
        u32 bi = ending_branch(w, b);
        if (bi == kTacNoIndex) continue;
        const TacIns &br = p->ins[bi].in;
        u32 sides[2] = {u32(br.b.value), br.x};
        if (sides[0] == sides[1]) continue;
        for (u32 s : sides) {
            u32 jump;
            u32 st = store_arm(w, s, b, upred, &jump);
            if (st != kTacNoIndex) p->ins[st].ifc_store = 1;
        }
    }
    std::free(upred);
    return true;
}

bool a_plan_selects(A64Work &w) {
    A64Plan *p = w.plan;
    u32 *upred = unique_preds(w);
    if (!upred) return false;
    for (u32 b = 0; b < p->block_count; b++) {
        u32 bi = ending_branch(w, b);
        if (bi == kTacNoIndex) continue;
        A64PlanIns &br = p->ins[bi];
        if (br.tst) continue;
        u32 kind = br.cmp_fused ? (br.bit_test ? 2 : 1) : 3;
        if (kind == 3 && known(w, u32(br.in.a.value))) continue;
        u32 T = u32(br.in.b.value), F = br.in.x;
        if (T == F) continue;
        u32 jt = kTacNoIndex, jf = kTacNoIndex;
        u32 st = store_arm(w, T, b, upred, &jt), sf = store_arm(w, F, b, upred, &jf);
        u32 chosen = kTacNoIndex, side = kTacNoIndex, other = kTacNoIndex;
        bool on_true = true;
        if (st != kTacNoIndex && sf != kTacNoIndex && landing(w, jt) == landing(w, jf) &&
            p->ins[st].in.a.value == p->ins[sf].in.a.value) {
            chosen = st;
            side = T;
            other = u32(p->ins[sf].in.b.value);
            for (u32 i = p->block_start[F]; i < p->block_start[F + 1]; i++) p->ins[i].dead = 1;
        } else if (st != kTacNoIndex && landing(w, jt) == landing(w, F)) {
            chosen = st;
            side = T;
        } else if (sf != kTacNoIndex && landing(w, jf) == landing(w, T)) {
            chosen = sf;
            side = F;
            on_true = false;
        }
        if (chosen == kTacNoIndex) continue;
        A64PlanIns &e = p->ins[chosen];
        u32 l = u32(e.in.a.value), lv = w.R + l;
        u32 stored = u32(e.in.b.value);
        // A triangle whose local was given a constant right before the test: that constant is
        // the other value and its store goes.
        if (other == kTacNoIndex) {
            bool read_by_test = false;
            if (kind == 1) {
                const TacIns &c = p->ins[br.cmp_entry].in;
                read_by_test = (reg(c.a) && u32(c.a.value) == lv) || (reg(c.b) && u32(c.b.value) == lv);
            } else if (kind == 2) {
                read_by_test = br.test_reg == lv;
            } else {
                read_by_test = u32(br.in.a.value) == lv;
            }
            if (!read_by_test && stored != lv) {
                for (u32 i = bi; i > p->block_start[b];) {
                    i--;
                    A64PlanIns &x = p->ins[i];
                    if (x.dead && x.in.op != TAC_STORE) continue;
                    if (x.in.op == TAC_LOAD && u32(x.in.a.value) == l) break;
                    if (x.in.op == TAC_STORE && u32(x.in.a.value) == l) {
                        if (!x.dead && !x.select && !x.ifc_store && reg(x.in.b) && known(w, u32(x.in.b.value))) {
                            other = u32(x.in.b.value);
                            x.dead = 1;
                        }
                        break;
                    }
                    if (x.dead) continue;
                    if (x.in.op == TAC_CALL || x.in.op == TAC_CALL_IND) break;
                    u32 u[8];
                    u32 c = a_ins_uses(w, x, u);
                    bool touches = false;
                    for (u32 j = 0; j < c; j++) touches |= u[j] == lv;
                    u32 d[2];
                    u32 n = a_ins_defs(w, x, d);
                    for (u32 j = 0; j < n; j++) touches |= d[j] == lv;
                    if (touches) break;
                }
            }
        }
        e.select = 1;
        e.sel_kind = u8(kind);
        e.sel_on_true = on_true;
        e.sel_b = other;
        e.cmp_entry = br.cmp_entry;
        e.bit_index = br.bit_index;
        e.test_reg = br.test_reg;
        e.sel_a = u32(br.in.a.value);
        e.fast = 1;
        // The branch becomes a jump into the arm.
        br.in.op = TAC_JUMP;
        br.in.a = tac_imm(side);
        br.cmp_fused = 0;
        br.bit_test = 0;
    }
    std::free(upred);
    return true;
}
