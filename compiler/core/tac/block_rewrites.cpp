// The first rewrites of the main step, which need no dominators: a two-sided bounds test over
// two blocks becomes one unsigned comparison; within a block, division by a float power of two
// becomes multiplication and scalar globals stay in registers (with stores nobody observes
// removed); small conditional blocks give their computations to the block that branches.
#include "tac/opt_work.h"

namespace {

// Predecessor counts counted from terminators.
u32 *pred_counts(const OptWork *w) {
    u32 *n = opt_alloc<u32>(w->block_count);
    if (!n) return nullptr;
    for (u32 b = 0; b < w->block_count; b++) {
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; j < k; j++) n[s[j]]++;
    }
    return n;
}

// The comparison just before a branch that tests its result: the branch's position, or -1.
i64 cmp_branch(const InsVec &b, u32 op_lo, u32 op_hi) {
    u32 t = opt_term(b);
    if (t == b.n || t == 0 || b.v[t].op != TAC_BRANCH || !is_reg(b.v[t].a)) return -1;
    const TacIns &c = b.v[t - 1];
    if (c.op < op_lo || c.op > op_hi || !is_reg(c.a) || c.d != reg_of(b.v[t].a)) return -1;
    return t;
}

// The constant that operand b holds at the comparison.
bool cmp_const(const InsVec &list, u32 pos, const TacOperand &b, i64 *v) {
    if (is_imm(b)) {
        *v = b.value;
        return true;
    }
    return is_reg(b) && rt_const(list, pos, reg_of(b), v);
}

bool is_wide_int(u32 kind) { return kind == RT_I64 || kind == RT_U64; }

// Whether the comparison is unsigned (either register u64).
bool cmp_unsigned(const OptWork *w, const TacIns &c) {
    return ow_reg_type(w, reg_of(c.a)) == RT_U64 || (is_reg(c.b) && ow_reg_type(w, reg_of(c.b)) == RT_U64);
}

}  // namespace

void fuse_range_checks(OptWork *w) {
    u32 *preds = pred_counts(w);
    u32 regs = ow_regs(w);
    u32 *uses = opt_alloc<u32>(regs);
    u8 *taken = opt_alloc<u8>(ow_locals(w));
    if (!preds || !uses || !taken) {
        w->oom = true;
        std::free(preds);
        std::free(uses);
        std::free(taken);
        return;
    }
    count_uses(w->blocks, w->block_count, nullptr, regs, uses);
    addr_taken_locals(w, taken);
    for (u32 a = 0; a < w->block_count && !w->oom; a++) {
        InsVec &A = w->blocks[a];
        i64 ta = cmp_branch(A, TAC_CMP_GT, TAC_CMP_GE);
        if (ta < 0) continue;
        const TacIns &br = A.v[ta];
        u32 bb = u32(br.b.value), f = br.x;
        if (bb == a || bb == f || preds[bb] != 1) continue;
        InsVec &B = w->blocks[bb];
        i64 tb = cmp_branch(B, TAC_CMP_LT, TAC_CMP_LE);
        if (tb < 0 || B.v[tb].x != f || u32(B.v[tb].b.value) == f) continue;
        u32 t = u32(B.v[tb].b.value);
        bool plain = true;
        for (i64 i = 0; i < tb - 1; i++) plain &= B.v[i].op == TAC_LOAD || B.v[i].op == TAC_CONST_INT;
        if (!plain) continue;
        const TacIns ca = A.v[ta - 1], cb = B.v[tb - 1];
        u32 xa = reg_of(ca.a), xb = reg_of(cb.a);
        // Narrow registers hold their values unnarrowed; only 64-bit ones subtract exactly.
        u32 kind = ow_reg_type(w, xa);
        if (!is_wide_int(kind) || ow_reg_type(w, xb) != kind) continue;
        bool uns = kind == RT_U64;
        if (cmp_unsigned(w, ca) != uns || cmp_unsigned(w, cb) != uns) continue;
        if (xa != xb) {
            i64 la = rt_local(A, u32(ta - 1), xa), lb = rt_local(B, u32(tb - 1), xb);
            if (la < 0 || la != lb || taken[la]) continue;
        } else {
            bool redefined = false;
            for (i64 i = 0; i < tb - 1; i++) redefined |= tac_ins_defines(&B.v[i]) == xa;
            if (redefined) continue;
        }
        i64 lo, hi;
        if (!cmp_const(A, u32(ta - 1), ca.b, &lo) || !cmp_const(B, u32(tb - 1), cb.b, &hi)) continue;
        // A strict test moves its bound by one, which must not wrap in the comparison's own
        // order (an unsigned x > 2^64 - 1 or x < 0 is never true).
        if (ca.op == TAC_CMP_GT) {
            if (uns ? u64(lo) == ~u64(0) : lo == INT64_MAX) continue;
            lo = i64(u64(lo) + 1);
        }
        if (cb.op == TAC_CMP_LT) {
            if (uns ? hi == 0 : hi == INT64_MIN) continue;
            hi = i64(u64(hi) - 1);
        }
        if (uns ? u64(hi) < u64(lo) : hi < lo) continue;
        u32 r0 = ow_new_reg(w, RT_I64), r1 = ow_new_reg(w, RT_U64), r2 = ow_new_reg(w, RT_U64),
            r3 = ow_new_reg(w, RT_BOOL);
        TacIns seq[4] = {
            tac_ins(TAC_CONST_INT, r0, tac_imm(lo), tac_none(), 0),
            tac_ins(TAC_SUB, r1, tac_reg(xa), tac_reg(r0), 0),
            tac_ins(TAC_CONST_INT, r2, tac_imm(i64(u64(hi) - u64(lo))), tac_none(), 0),
            tac_ins(TAC_CMP_LE, r3, tac_reg(r1), tac_reg(r2), 0),
        };
        for (TacIns &in : seq) in.pos = ca.pos;
        bool ok;
        if (ca.d < regs && uses[ca.d] == 1) {
            A.v[ta - 1] = seq[0];
            ok = iv_insert(&A, u32(ta), seq + 1, 3);
            ta += 3;
        } else {
            ok = iv_insert(&A, u32(ta), seq, 4);
            ta += 4;
        }
        if (!ok) {
            w->oom = true;
            break;
        }
        A.v[ta].a = tac_reg(r3);
        A.v[ta].b = tac_imm(t);
        preds[bb] = 0;
        preds[t]++;
        w->changed = true;
    }
    std::free(preds);
    std::free(uses);
    std::free(taken);
}

// ---------------------------------------------------------------------------------------------
// Float division by powers of two, and globals kept in registers within a block

namespace {

// The reciprocal's bits when the constant is a power of two whose reciprocal is a normal number.
bool power_of_two_reciprocal(u32 kind, i64 bits, i64 *out) {
    if (kind == RT_F32) {
        u64 v = u64(bits);
        if (v >> 32) return false;
        if ((v & 0x807FFFFFu) || v == 0 || v > 0x7e800000u) return false;
        *out = i64(0x7f000000u - v);
        return true;
    }
    u64 v = u64(bits);
    if ((v & 0x800FFFFFFFFFFFFFull) || v == 0 || v > 0x7fd0000000000000ull) return false;
    *out = i64(0x7fe0000000000000ull - v);
    return true;
}

// What the global step remembers of one global within the block.
struct Tracked {
    u32 held;     // register holding its value, kTacNoReg for none
    i64 pending;  // position of a store not yet observed, -1 for none
};

// The instruction copies `from` into `d` bit for bit: a cast when both are the same 8-byte
// kind (the cast is then the identity), else an or of the register with itself, since a cast
// would narrow a value held unnarrowed.
TacIns copy_of(const OptWork *w, const TacIns &load, u32 from) {
    u32 kf = ow_reg_type(w, from), kd = ow_reg_type(w, load.d);
    bool exact_cast = kf == kd && !is_float_type(kf) && vesk_type_size(kf) == 8;
    if (exact_cast) return TacIns{TAC_CAST, load.pos, load.d, tac_reg(from), tac_none(), kf | kd << 8, 0};
    return TacIns{TAC_OR, load.pos, load.d, tac_reg(from), tac_reg(from), 0, 0};
}

}  // namespace

void float_div_and_globals(OptWork *w) {
    u32 regs = ow_regs(w);
    u32 *defs = opt_alloc<u32>(regs);
    u32 *uses = opt_alloc<u32>(regs);
    i32 *def_block = opt_alloc<i32>(regs);
    i32 *def_pos = opt_alloc<i32>(regs);
    u64 tracked = 0;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            if ((in.op == TAC_LOAD_GLOBAL || in.op == TAC_STORE_GLOBAL) && is_imm(in.a) && in.a.value >= 0 &&
                in.a.value <= 0xfffff && u64(in.a.value) + 1 > tracked)
                tracked = u64(in.a.value) + 1;
        }
    Tracked *g = opt_alloc<Tracked>(tracked);
    u32 *touched = opt_alloc<u32>(tracked);
    u8 *dead = nullptr;
    if (!defs || !uses || !def_block || !def_pos || !g || !touched) {
        w->oom = true;
    } else {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        count_uses(w->blocks, w->block_count, nullptr, regs, uses);
        def_sites(w->blocks, w->block_count, regs, def_block, def_pos);
    }
    bool no_dead_stores = w->fn->constant_time;
    for (u32 bi = 0; bi < w->block_count && !w->oom; bi++) {
        InsVec &list = w->blocks[bi];
        u32 touched_n = 0;
        auto forget = [&]() {
            for (u32 k = 0; k < touched_n; k++) g[touched[k]] = Tracked{kTacNoReg, -1};
            touched_n = 0;
        };
        auto clear_pending = [&]() {
            for (u32 k = 0; k < touched_n; k++) g[touched[k]].pending = -1;
        };
        auto track = [&](u32 gi) -> Tracked & {
            bool seen = false;
            for (u32 k = 0; k < touched_n && !seen; k++) seen = touched[k] == gi;
            if (!seen) {
                touched[touched_n++] = gi;
                g[gi] = Tracked{kTacNoReg, -1};
            }
            return g[gi];
        };
        std::free(dead);
        dead = opt_alloc<u8>(list.n);
        if (!dead) {
            w->oom = true;
            break;
        }
        bool any_dead = false;
        for (u32 i = 0; i < list.n; i++) {
            TacIns &in = list.v[i];
            u32 d = opt_def(in, regs);
            if (in.op == TAC_DIV && d != kTacNoReg && is_float_type(ow_reg_type(w, d)) && is_reg(in.b)) {
                u32 kind = ow_reg_type(w, d), k = reg_of(in.b);
                i64 recip;
                if (k < regs && ow_reg_type(w, k) == kind && defs[k] == 1 && def_block[k] >= 0) {
                    TacIns &kd = w->blocks[def_block[k]].v[def_pos[k]];
                    if (kd.op == TAC_CONST_INT && is_imm(kd.a) && power_of_two_reciprocal(kind, kd.a.value, &recip)) {
                        if (uses[k] == 1) {
                            kd.a.value = recip;
                        } else {
                            u32 r = ow_new_reg(w, kind);
                            TacIns c = tac_ins(TAC_CONST_INT, r, tac_imm(recip), tac_none(), 0);
                            c.pos = in.pos;
                            if (!iv_insert(&list, i, &c, 1)) {
                                w->oom = true;
                                break;
                            }
                            u8 *grown = static_cast<u8 *>(std::realloc(dead, list.n));
                            if (!grown) {
                                w->oom = true;
                                break;
                            }
                            dead = grown;
                            std::memmove(dead + i + 1, dead + i, list.n - i - 1);
                            dead[i] = 0;
                            // The single definitions at or after the insertion moved one on.
                            for (u32 j = i + 1; j < list.n; j++) {
                                u32 r2 = opt_def(list.v[j], regs);
                                if (r2 != kTacNoReg && def_block[r2] == i32(bi) && def_pos[r2] >= i32(i)) def_pos[r2]++;
                            }
                            i++;
                        }
                        TacIns &div = list.v[i];
                        div.op = TAC_MUL;
                        if (uses[k] != 1) div.b = tac_reg(ow_regs(w) - 1);
                        w->changed = true;
                        continue;
                    }
                }
            }
            const TacIns &cur = list.v[i];
            bool tracked_idx = is_imm(cur.a) && cur.a.value >= 0 && u64(cur.a.value) < tracked;
            if (cur.op == TAC_LOAD_GLOBAL && tracked_idx && d != kTacNoReg && defs[d] == 1 &&
                is_scalar_type(ow_reg_type(w, d))) {
                Tracked &t = track(u32(cur.a.value));
                u32 kd = ow_reg_type(w, d);
                u32 kh = t.held != kTacNoReg ? ow_reg_type(w, t.held) : RT_VOID;
                if (t.held != kTacNoReg && (kh == kd || (is_int_type(kh) && is_int_type(kd)))) {
                    list.v[i] = copy_of(w, cur, t.held);
                    w->changed = true;
                } else {
                    t.held = d;
                    t.pending = -1;
                }
                continue;
            }
            if (cur.op == TAC_STORE_GLOBAL && tracked_idx && is_reg(cur.b) && reg_of(cur.b) < regs &&
                defs[reg_of(cur.b)] == 1 && is_scalar_type(ow_reg_type(w, reg_of(cur.b)))) {
                Tracked &t = track(u32(cur.a.value));
                if (t.pending >= 0 && !no_dead_stores) {
                    dead[t.pending] = 1;
                    any_dead = true;
                }
                t.pending = i;
                t.held = reg_of(cur.b);
                continue;
            }
            switch (cur.op) {
            case TAC_DIV:
            case TAC_MOD:
            case TAC_TRAP: clear_pending(); break;
            case TAC_CAST:
                if (is_float_type(cur.x & 0xFF) && !is_float_type((cur.x >> 8) & 0xFF)) clear_pending();
                break;
            case TAC_CONST_INT:
            case TAC_CONST_STR:
            case TAC_FN_ADDR:
            case TAC_LOAD:
            case TAC_STORE:
            case TAC_LOCAL_ADDR:
            case TAC_GLOBAL_ADDR:
            case TAC_FSQRT:
            case TAC_MULHI: break;
            default:
                if (!is_arith(cur.op) && !is_cmp(cur.op)) forget();
            }
        }
        if (any_dead && !w->oom) {
            u32 out = 0;
            for (u32 i = 0; i < list.n; i++)
                if (!dead[i]) list.v[out++] = list.v[i];
            list.n = out;
            w->changed = true;
            // Only stores left, so only this block's definitions moved.
            for (u32 i = 0; i < list.n; i++) {
                u32 r2 = opt_def(list.v[i], regs);
                if (r2 != kTacNoReg && def_block[r2] == i32(bi)) def_pos[r2] = i32(i);
            }
        }
        forget();
    }
    std::free(dead);
    std::free(defs);
    std::free(uses);
    std::free(def_block);
    std::free(def_pos);
    std::free(g);
    std::free(touched);
}

// ---------------------------------------------------------------------------------------------
// Speculative hoisting of small conditional blocks

void speculative_hoist(OptWork *w) {
    u32 regs = ow_regs(w);
    u32 *preds = pred_counts(w);
    u32 *defs = opt_alloc<u32>(regs);
    u8 *taken = opt_alloc<u8>(ow_locals(w));
    // Per register: the block all its uses lie in, -1 none yet, -2 more than one block.
    i32 *use_block = opt_fill<i32>(regs, -1);
    if (!preds || !defs || !taken || !use_block) {
        w->oom = true;
    } else {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        addr_taken_locals(w, taken);
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                u32 r[4];
                u8 f[4];
                u32 n = opt_uses(w->blocks[b].v[i], r, f);
                for (u32 k = 0; k < n; k++) {
                    if (r[k] >= regs) continue;
                    if (use_block[r[k]] == -1) use_block[r[k]] = i32(b);
                    else if (use_block[r[k]] != i32(b)) use_block[r[k]] = -2;
                }
            }
    }
    for (u32 a = 0; a < w->block_count && !w->oom; a++) {
        InsVec &A = w->blocks[a];
        i64 ta = cmp_branch(A, TAC_CMP_EQ, TAC_CMP_GE);
        if (ta < 0) continue;
        u32 targets[2] = {u32(A.v[ta].b.value), A.v[ta].x};
        for (u32 side = 0; side < 2; side++) {
            u32 s = targets[side], j = targets[1 - side];
            if (s == a || s == j || preds[s] != 1) continue;
            InsVec &S = w->blocks[s];
            u32 ts = opt_term(S);
            if (ts == S.n || ts == 0 || S.v[ts].op != TAC_JUMP || S.v[ts].a.value != i64(j)) continue;
            u32 comps = 0, stores = 0;
            bool ok = true;
            for (u32 i = 0; i < ts && ok; i++) {
                const TacIns &in = S.v[i];
                if (in.op == TAC_STORE) {
                    ok = is_reg(in.b) && is_int_type(ow_reg_type(w, reg_of(in.b))) && !taken[in.a.value];
                    stores++;
                    continue;
                }
                // Only the computations at the head of the block move; anything after its
                // first store stays where it is, and so does the store.
                if (stores) {
                    ok = false;
                    break;
                }
                u32 d = opt_def(in, regs);
                bool comp = d != kTacNoReg && is_int_type(ow_reg_type(w, d));
                if (comp) {
                    switch (in.op) {
                    case TAC_ADD:
                    case TAC_SUB:
                    case TAC_AND:
                    case TAC_OR:
                    case TAC_XOR: comp = is_reg(in.a) && is_reg(in.b); break;
                    case TAC_CONST_INT: break;
                    case TAC_LOAD: comp = !taken[in.a.value]; break;
                    case TAC_CAST:
                        comp = is_reg(in.a) && is_int_type(in.x & 0xFF) && is_int_type((in.x >> 8) & 0xFF);
                        break;
                    default: comp = false;
                    }
                }
                // It runs on both paths once moved: it must write a register nothing else
                // defines and nothing outside this block reads.
                if (comp) comp = defs[d] == 1 && (use_block[d] == i32(s) || use_block[d] == -1);
                // It moves above the comparison, so it must not read what that defines.
                if (comp) comp = !opt_reads(in, A.v[ta - 1].d);
                ok = comp;
                comps++;
            }
            if (!ok || comps == 0 || stores == 0 || comps > 4 || stores > 4) continue;
            if (!iv_insert(&A, u32(ta - 1), S.v, comps)) {
                w->oom = true;
                break;
            }
            std::memmove(S.v, S.v + comps, u64(S.n - comps) * sizeof(TacIns));
            S.n -= comps;
            w->changed = true;
            break;
        }
    }
    std::free(preds);
    std::free(defs);
    std::free(taken);
    std::free(use_block);
}
