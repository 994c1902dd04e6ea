// The folds of the AArch64 plan: instructions merged into the one that consumes them, so that a
// compare becomes the flags of its branch (or a bit test), address arithmetic becomes the
// addressing of a load or store, and a shift or a product becomes an operand of the add that
// reads it. Each fires only on values defined once and read once, in the same block, with
// nothing between that could change what they read.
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
    }
}

// The access size of a load or store of a pointer.
u32 access_size(const TacIns &in) {
    u32 w = in.x;
    return w == 1 || w == 2 || w == 4 ? w : 8;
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
        if (add.in.op != TAC_ADD || !reg(add.in.a) || !reg(add.in.b)) continue;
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
            if (sh.in.op == TAC_SHL && reg(sh.in.a) && reg(sh.in.b) && known(w, u32(sh.in.b.value))) {
                u64 amount = known_val(w, u32(sh.in.b.value));
                if (amount <= 4) k = u32(amount), src = u32(sh.in.a.value);
            } else if (sh.in.op == TAC_MUL && reg(sh.in.a) && reg(sh.in.b)) {
                for (int side = 0; side < 2; side++) {
                    u32 f = u32((side ? sh.in.a : sh.in.b).value), other = u32((side ? sh.in.b : sh.in.a).value);
                    if (!known(w, f) || known(w, other)) continue;
                    u64 c = known_val(w, f);
                    if (c == 1 || c == 2 || c == 4 || c == 8 || c == 16) {
                        k = u32(__builtin_ctzll(c));
                        src = other;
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
        (void)access_size;
        e.has_addr = 1;
        add.dead = 1;
        if (cast) cast->dead = 1;
    }
}

}  // namespace

void a_fold_plan(A64Work &w) {
    fuse_compares(w);
    fold_addresses(w);
}
