// The rewrites of the AArch64 plan on its copy of the function, before the folds: the loads of
// locals whose readers can read the local itself, the stores that the instruction computing
// the value can do instead, and the values whose register always holds them extended from
// their kind. Each touches only locals whose address is never taken and registers defined once.
#include <cstdlib>
#include <cstring>

#include "arm64/emit.h"
#include "arm64/homes.h"
#include "arm64/plan_internal.h"

namespace {

bool is_call(u32 op) { return op == TAC_CALL || op == TAC_CALL_IND; }

// The fields of the instruction that read a register (a, b, c, and d where d is read).
u32 reg_fields(const A64Work &w, const TacIns &in, u8 fields[4]) {
    u32 r[4];
    return tac_ins_uses(w.m, &in, r, fields);
}

u32 field_reg(const TacIns &in, u8 f) {
    switch (f) {
    case TAC_FIELD_A: return u32(in.a.value);
    case TAC_FIELD_B: return u32(in.b.value);
    case TAC_FIELD_C: return in.c;
    default: return in.d;
    }
}

}  // namespace

void a_recount(A64Work &w) {
    A64Plan *p = w.plan;
    std::memset(w.def_count, 0, 4ull * w.V);
    std::memset(w.use_count, 0, 4ull * w.V);
    for (u32 v = 0; v < w.V; v++) w.def_ins[v] = kTacNoIndex;
    for (u32 i = 0; i < p->ins_count; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        u32 r[8];
        u32 c = a_ins_uses(w, e, r);
        for (u32 j = 0; j < c; j++)
            if (r[j] < w.V) w.use_count[r[j]]++;
        u32 d[2];
        u32 k = a_ins_defs(w, e, d);
        for (u32 j = 0; j < k; j++)
            if (d[j] < w.V) {
                w.def_count[d[j]]++;
                w.def_ins[d[j]] = i;
            }
    }
    // A value whose reader reads it through a call's destination counts that read as well.
    for (u32 v = 0; v < w.R; v++)
        if (w.reads_dest[v] && !w.use_count[v]) w.use_count[v] = 1;
}

// A load of a local into a register defined once, of the local's own kind: every later reader
// of that register in the block, while no store to the local came between, reads the local
// itself; a load whose every reader was moved is dead. Arguments stay as they are (the call
// reads them later, when the local may have changed).
bool a_forward_loads(A64Work &w) {
    A64Plan *p = w.plan;
    u32 *from = static_cast<u32 *>(a_plan_alloc(4ull * (w.R ? w.R : 1)));
    u32 *stamp = static_cast<u32 *>(a_plan_alloc(4ull * (w.R ? w.R : 1)));
    u32 *stores = static_cast<u32 *>(a_plan_alloc(4 * u64(w.L ? w.L : 1)));
    u32 *moved = static_cast<u32 *>(a_plan_alloc(4 * u64(w.R ? w.R : 1)));
    if (!from || !stamp || !stores || !moved) {
        std::free(from);
        std::free(stamp);
        std::free(stores);
        std::free(moved);
        return false;
    }
    for (u32 v = 0; v < w.R; v++) from[v] = kTacNoIndex;
    for (u32 b = 0; b < p->block_count; b++) {
        // Records live within the block.
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            A64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            TacIns &in = e.in;
            if (in.op != TAC_ARG) {
                u8 f[4];
                u32 c = reg_fields(w, in, f);
                for (u32 j = 0; j < c; j++) {
                    u32 r = field_reg(in, f[j]);
                    if (r >= w.R || from[r] == kTacNoIndex || w.block_of[w.def_ins[r]] != b) continue;
                    u32 l = from[r];
                    if (stores[l] != stamp[r]) continue;
                    // A destination read through memory stays the register the call writes.
                    if (f[j] == TAC_FIELD_D) continue;
                    tac_ins_set_reg(&in, f[j], w.R + l);
                    moved[r]++;
                }
            }
            if (in.op == TAC_LOAD) {
                u32 l = u32(in.a.value), d = in.d;
                if (w.promotable[l] && d < w.R && w.def_count[d] == 1 && !w.reads_dest[d] &&
                    a_val_type(w.ctx, d) == a_val_type(w.ctx, w.R + l)) {
                    from[d] = l;
                    stamp[d] = stores[l];
                }
            } else if (in.op == TAC_STORE) {
                stores[in.a.value]++;
            }
        }
    }
    for (u32 v = 0; v < w.R; v++) {
        if (from[v] == kTacNoIndex || moved[v] != w.use_count[v]) continue;
        p->ins[w.def_ins[v]].dead = 1;
    }
    std::free(from);
    std::free(stamp);
    std::free(stores);
    std::free(moved);
    a_recount(w);
    return true;
}

// A store of a register into a local, the register defined once earlier in the block by a
// computation the fast path emits and read only by the store: the computation writes the local
// itself, and the store goes, when nothing between them reads or writes the local.
void a_sink_stores(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &st = p->ins[i];
        if (st.dead || st.in.op != TAC_STORE || st.in.b.kind != TAC_REG || st.ifc_store) continue;
        u32 l = u32(st.in.a.value), r = u32(st.in.b.value);
        if (!w.promotable[l] || r >= w.R || w.def_count[r] != 1 || w.use_count[r] != 1 || w.reads_dest[r] ||
            w.ctx->is_const[r])
            continue;
        u32 di = w.def_ins[r];
        if (di == kTacNoIndex || di >= i || w.block_of[di] != w.block_of[i]) continue;
        A64PlanIns &def = p->ins[di];
        u32 op = def.in.op;
        bool kind_ok = (op >= TAC_ADD && op <= TAC_SHR) || op == TAC_LOAD || op == TAC_LOAD_FIELD || op == TAC_LOAD_PTR ||
                       op == TAC_CAST || op == TAC_CONST_INT;
        if (def.dead || !kind_ok || def.in.d != r || !a_fast_ok(w.ctx, def.in)) continue;
        u32 lv = w.R + l;
        if (a_val_type(w.ctx, r) != a_val_type(w.ctx, lv)) continue;
        bool clash = false;
        for (u32 k = di + 1; k < i && !clash; k++) {
            const A64PlanIns &e = p->ins[k];
            if (e.dead) continue;
            u32 u[8];
            u32 c = a_ins_uses(w, e, u);
            for (u32 j = 0; j < c; j++) clash |= u[j] == lv;
            u32 d[2];
            u32 n = a_ins_defs(w, e, d);
            for (u32 j = 0; j < n; j++) clash |= d[j] == lv;
            // A call reads its arguments when it runs: one staged before the definition may
            // name the local too.
            if (is_call(e.in.op)) clash = true;
        }
        if (clash) continue;
        def.in.d = lv;
        st.dead = 1;
        w.def_count[r] = 0;
        w.use_count[r] = 0;
        w.def_ins[r] = kTacNoIndex;
        w.def_ins[lv] = di;
    }
    a_recount(w);
}

// Values whose every definition leaves them extended from their (narrow) kind: a load of their
// width that extends as the kind does, a cast to the kind, a constant, a load of a local of the
// same kind. Readers that need the extension then read the register as it is.
void a_find_normalized(A64Work &w) {
    A64Plan *p = w.plan;
    u8 *norm = w.plan->homes[4];
    const AFnCtx *ctx = w.ctx;
    for (u32 v = 0; v < w.V; v++) norm[v] = 0;
    for (u32 v = w.P; v < w.R; v++) norm[v] = w.def_count[v] > 0;
    auto width_of = [](u32 k) -> u32 {
        switch (k) {
        case RT_I8:
        case RT_U8: return 1;
        case RT_I16:
        case RT_U16: return 2;
        default: return 4;
        }
    };
    for (u32 i = 0; i < p->ins_count; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        u32 d[2];
        u32 n = a_ins_defs(w, e, d);
        for (u32 j = 0; j < n; j++) {
            u32 v = d[j];
            if (v >= w.R) continue;
            u32 k = a_val_type(ctx, v);
            if (!a_is_narrow(k)) continue;
            const TacIns &in = e.in;
            bool ok = false;
            bool sign = a_is_signed_narrow(k);
            switch (in.op) {
            case TAC_LOAD_PTR:
            case TAC_LOAD_VOLATILE:
            case TAC_LOAD_FIELD: {
                if (e.pair) break;
                u32 wd = in.op == TAC_LOAD_FIELD ? in.x & 0xFF : in.x;
                bool sx = in.op == TAC_LOAD_FIELD ? (in.x & 0x100) != 0 : sign || wd == 4;
                if (in.op != TAC_LOAD_FIELD && !sign && wd == 4) sx = false;
                // The same width and sign, or a narrower zero-extending load.
                ok = (wd == width_of(k) && sx == sign) || (wd < width_of(k) && !sx && (wd == 1 || wd == 2));
                break;
            }
            case TAC_CAST: ok = ((in.x >> 8) & 0xFF) == k && e.fast && !e.cast_copy; break;
            case TAC_LOAD: ok = a_val_type(ctx, w.R + u32(in.a.value)) == k && e.fast; break;
            case TAC_CONST_INT: ok = true; break;
            default: break;
            }
            if (!ok) norm[v] = 0;
        }
    }
    // A constant register holds the immediate as it was written.
    for (u32 v = w.P; v < w.R; v++) {
        if (!w.ctx->is_const[v] || !a_is_narrow(a_val_type(ctx, v))) continue;
        u64 c = w.ctx->const_val[v], k = a_val_type(ctx, v);
        u64 n = k == RT_I8 ? u64(i64(i8(c))) : k == RT_I16 ? u64(i64(i16(c))) : k == RT_I32 ? u64(i64(i32(c)))
                : k == RT_U8 ? u8(c) : k == RT_U16 ? u16(c) : u32(c);
        norm[v] = n == c;
    }
    for (u32 i = 0; i < p->ins_count; i++) {
        const A64PlanIns &e = p->ins[i];
        if (!e.dead && e.in.op == TAC_CONST_INT && e.in.d < w.R && a_is_narrow(a_val_type(ctx, e.in.d))) {
            u64 c = u64(e.in.a.value), k = a_val_type(ctx, e.in.d);
            u64 n = k == RT_I8 ? u64(i64(i8(c))) : k == RT_I16 ? u64(i64(i16(c))) : k == RT_I32 ? u64(i64(i32(c)))
                    : k == RT_U8 ? u8(c) : k == RT_U16 ? u16(c) : u32(c);
            if (n != c) norm[e.in.d] = 0;
        }
    }
}

bool a_merge_blocks(A64Work &w) {
    A64Plan *p = w.plan;
    u32 B = p->block_count, N = p->ins_count;
    p->merged = static_cast<u8 *>(a_plan_alloc(B));
    u32 *preds = static_cast<u32 *>(a_plan_alloc(4 * u64(B)));
    u32 *last = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u32 *chain_next = static_cast<u32 *>(a_plan_alloc(4ull * B));
    A64PlanIns *ins = static_cast<A64PlanIns *>(a_plan_alloc(sizeof(A64PlanIns) * N));
    u32 *starts = static_cast<u32 *>(a_plan_alloc(4ull * (B + 1)));
    bool ok = p->merged && preds && last && chain_next && ins && starts;
    if (ok) {
        // The live terminator of each block, and how many edges enter each block.
        preds[0] = 1;
        for (u32 b = 0; b < B; b++) {
            last[b] = kTacNoIndex;
            chain_next[b] = kTacNoIndex;
            for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++)
                if (!p->ins[i].dead) last[b] = i;
            const TacIns *t = last[b] != kTacNoIndex ? &p->ins[last[b]].in : nullptr;
            if (t && t->op == TAC_JUMP) preds[t->a.value]++;
            else if (t && t->op == TAC_BRANCH) preds[t->b.value]++, preds[t->x]++;
            else if ((!t || !tac_is_terminator(t->op)) && b + 1 < B) preds[b + 1]++;
        }
        for (u32 b = 0; b < B; b++) {
            if (p->merged[b]) continue;
            for (u32 cur = b;;) {
                if (last[cur] == kTacNoIndex || p->ins[last[cur]].in.op != TAC_JUMP) break;
                u32 t = u32(p->ins[last[cur]].in.a.value);
                // The merged block must end with its own transfer: its code now runs on from
                // the end of this one.
                bool ends = last[t] != kTacNoIndex && tac_is_terminator(p->ins[last[t]].in.op);
                if (t == 0 || t == b || t == cur || preds[t] != 1 || p->merged[t] || !ends) break;
                p->merged[t] = 1;
                chain_next[cur] = t;
                p->ins[last[cur]].dead = 1;  // runs straight on
                cur = t;
            }
        }
        // Lay the entries out again: each block followed by the blocks merged into it.
        u32 n = 0;
        for (u32 b = 0; b < B; b++) {
            starts[b] = n;
            if (p->merged[b]) continue;
            for (u32 c = b; c != kTacNoIndex; c = chain_next[c])
                for (u32 i = p->block_start[c]; i < p->block_start[c + 1]; i++) {
                    ins[n] = p->ins[i];
                    w.block_of[n] = b;
                    n++;
                }
        }
        starts[B] = n;
        std::free(p->ins);
        std::free(p->block_start);
        p->ins = ins;
        p->block_start = starts;
        ins = nullptr;
        starts = nullptr;
    }
    std::free(preds);
    std::free(last);
    std::free(chain_next);
    std::free(ins);
    std::free(starts);
    if (ok) a_recount(w);
    return ok;
}

namespace {

// The int argument register of each argument position of a language call: x0 … x7 by the
// count of integer arguments before it, kANoReg for a float or a stack argument.
void int_arg_regs(const A64Work &w, const u32 *args, u32 n, u8 *out) {
    u32 ints = 0;
    for (u32 k = 0; k < n; k++) {
        bool f = a_is_float(a_val_type(w.ctx, args[k]));
        out[k] = !f && ints < 8 ? u8(ints) : kANoReg;
        if (!f) ints++;
    }
}

bool pinnable(const A64Work &w, u32 v) {
    return v < w.R && w.def_count[v] == 1 && w.use_count[v] == 1 && !w.reads_dest[v] && !w.ctx->is_const[v] &&
           !a_is_float(a_val_type(w.ctx, v)) && w.def_ins[v] != kTacNoIndex;
}

// Every live entry strictly between from and to is fast, an argument or dead, and neither
// defines nor reads a value that lives in register r: nothing else holds r meanwhile.
bool quiet_between(const A64Work &w, u32 from, u32 to, u32 r) {
    const A64Plan *p = w.plan;
    for (u32 k = from + 1; k < to; k++) {
        const A64PlanIns &e = p->ins[k];
        if (e.dead) continue;
        if (!e.fast && e.in.op != TAC_ARG) return false;
        u32 d[2];
        u32 n = a_ins_defs(w, e, d);
        for (u32 j = 0; j < n; j++)
            if (d[j] < w.V && p->pin[d[j]] == r) return false;
        u32 u[8];
        u32 c = e.in.op == TAC_ARG ? 0 : a_ins_uses(w, e, u);
        for (u32 j = 0; j < c; j++)
            if (u[j] < w.V && p->pin[u[j]] == r) return false;
    }
    return true;
}

bool language_call(const A64Work &w, const TacIns &in) {
    return (in.op == TAC_CALL || in.op == TAC_CALL_IND) && !a_call_sig(w.m, in) && !a_pair_call(w.m, &in);
}

}  // namespace

bool a_pin_values(A64Work &w) {
    A64Plan *p = w.plan;
    p->pin = static_cast<u8 *>(a_plan_alloc(w.V));
    if (!p->pin) return false;
    std::memset(p->pin, kANoReg, w.V);
    const u32 kMax = 64;
    u32 args[kMax];
    u8 regs[kMax];
    for (u32 b = 0; b < p->block_count; b++) {
        u32 staged = 0;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            A64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            const TacIns &in = e.in;
            if (in.op == TAC_ARG) {
                u32 k = u32(in.b.value);
                if (k < kMax && in.a.kind == TAC_REG) {
                    args[k] = u32(in.a.value);
                    if (k + 1 > staged) staged = k + 1;
                }
                continue;
            }
            if (in.op != TAC_CALL && in.op != TAC_CALL_IND) continue;
            u32 n = in.x;
            if (language_call(w, in) && n <= staged && n <= kMax) {
                int_arg_regs(w, args, n, regs);
                for (u32 k = 0; k < n; k++) {
                    u32 v = args[k];
                    if (regs[k] == kANoReg || !pinnable(w, v)) continue;
                    u32 d = w.def_ins[v];
                    const A64PlanIns &de = p->ins[d];
                    if (d >= i || w.block_of[d] != b || !de.fast || de.pair || de.select || de.in.d != v) continue;
                    if (!quiet_between(w, d, i, regs[k])) continue;
                    p->pin[v] = regs[k];
                }
            }
            staged = 0;
        }
    }
    // A call's result read once, by a fast entry of the same block, before anything else
    // writes x0; a value computed only to be returned.
    for (u32 i = 0; i < p->ins_count; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        const TacIns &in = e.in;
        if (language_call(w, in) && in.d != kTacNoReg && pinnable(w, in.d) && p->pin[in.d] == kANoReg) {
            u32 v = in.d;
            u32 ret = in.op == TAC_CALL && in.a.kind == TAC_IMM && u64(in.a.value) < w.m->fns_count
                          ? w.m->fns[in.a.value].ret
                          : a_val_type(w.ctx, v);
            if (a_is_float(ret)) continue;
            for (u32 k = i + 1; k < p->block_start[w.block_of[i] + 1]; k++) {
                const A64PlanIns &u = p->ins[k];
                if (u.dead) continue;
                u32 r[8];
                u32 c = a_ins_uses(w, u, r);
                bool reads = false;
                for (u32 j = 0; j < c; j++) reads |= r[j] == v;
                if (reads) {
                    if (u.fast && quiet_between(w, i, k, 0)) p->pin[v] = 0;
                    break;
                }
                if (!u.fast) break;
            }
            continue;
        }
        if (in.op == TAC_RET && in.a.kind == TAC_REG && !w.fn->cabi_entry) {
            u32 v = u32(in.a.value);
            u32 kind = w.fn->ret;
            if (a_is_float(kind) || kind == RT_OPTIONAL || kind == RT_FALLIBLE || !pinnable(w, v) || p->pin[v] != kANoReg)
                continue;
            u32 d = w.def_ins[v];
            const A64PlanIns &de = p->ins[d];
            if (d >= i || w.block_of[d] != w.block_of[i] || !de.fast || de.pair || de.select || de.in.d != v) continue;
            if (!quiet_between(w, d, i, 0)) continue;
            p->pin[v] = 0;
        }
    }
    return true;
}

void a_plan_early_exit(A64Work &w) {
    A64Plan *p = w.plan;
    const TacFn *fn = w.fn;
    if (fn->cabi_entry || fn->export_ || fn->lib_export || w.m->profiling || !p->block_count) return;
    if (a_is_float(fn->ret) || fn->ret == RT_OPTIONAL || fn->ret == RT_FALLIBLE) return;
    // No way into block 0 but the entry.
    for (u32 i = 0; i < p->ins_count; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        if ((e.in.op == TAC_JUMP && e.in.a.value == 0) || (e.in.op == TAC_BRANCH && (e.in.b.value == 0 || e.in.x == 0)))
            return;
    }
    // Block 0: stores of parameters into locals, then a fused compare and its branch.
    u32 local_param[8];
    u32 mapped = 0;
    u32 br = kTacNoIndex;
    for (u32 i = p->block_start[0]; i < p->block_start[1]; i++) {
        const A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        if (e.in.op == TAC_STORE && e.in.b.kind == TAC_REG && e.in.b.value < i64(w.P) && !e.select && mapped < 8 &&
            w.promotable[e.in.a.value] && w.def_count[w.R + u32(e.in.a.value)] == 1) {
            local_param[mapped++] = u32(e.in.a.value) << 16 | u32(e.in.b.value);
            continue;
        }
        if (e.in.op == TAC_BRANCH && e.cmp_fused && !e.bit_test && !e.tst && br == kTacNoIndex) {
            br = i;
            continue;
        }
        return;
    }
    if (br == kTacNoIndex) return;
    // An operand as a parameter (its own, or through a local block 0 gave it) or a constant.
    auto param_of = [&](TacOperand o, TacOperand *out) {
        if (o.kind == TAC_IMM) return *out = o, true;
        if (o.kind != TAC_REG) return false;
        u32 v = u32(o.value);
        if (v < w.R && w.ctx->is_const[v]) return *out = tac_imm(i64(w.ctx->const_val[v])), true;
        if (v < w.P) return *out = o, true;
        for (u32 k = 0; k < mapped; k++)
            if (v == w.R + (local_param[k] >> 16)) return *out = tac_reg(local_param[k] & 0xFFFF), true;
        return false;
    };
    // Parameters that arrive in x0 … x7, of integer kinds.
    auto arrives = [&](TacOperand o) {
        if (o.kind != TAC_REG) return true;
        u32 ints = 0;
        for (u32 q = 0; q < w.P; q++) {
            bool f = a_is_float(a_val_type(w.ctx, q));
            if (q == u32(o.value)) return !f && ints < 8;
            if (!f) ints++;
        }
        return false;
    };
    // A compared constant stays its register: its type says whether the compare is unsigned
    // and how a narrow value extends, which an immediate would lose.
    auto test_operand = [&](TacOperand *o) {
        if (o->kind == TAC_REG && u32(o->value) < w.R && w.ctx->is_const[o->value]) return true;
        return param_of(*o, o) && arrives(*o);
    };
    A64PlanIns &b = p->ins[br];
    TacIns test = p->ins[b.cmp_entry].in;
    if (!test_operand(&test.a) || !test_operand(&test.b)) return;
    if ((test.a.kind == TAC_REG && a_is_float(a_val_type(w.ctx, u32(test.a.value)))) ||
        (test.b.kind == TAC_REG && a_is_float(a_val_type(w.ctx, u32(test.b.value)))))
        return;
    for (int side = 0; side < 2; side++) {
        u32 t = side ? b.in.x : u32(b.in.b.value), other = side ? u32(b.in.b.value) : b.in.x;
        if (t == other || t >= p->block_count) continue;
        u32 only = kTacNoIndex, live = 0;
        for (u32 i = p->block_start[t]; i < p->block_start[t + 1]; i++)
            if (!p->ins[i].dead) only = i, live++;
        if (live != 1 || p->ins[only].in.op != TAC_RET) continue;
        TacOperand value = p->ins[only].in.a;
        if (value.kind != TAC_NONE && (!param_of(value, &value) || !arrives(value))) continue;
        p->early = 1;
        p->early_test = test;
        p->early_on_true = side == 0;
        p->early_value = value;
        // The body runs only when the early return was not taken: block 0 goes on to the other side.
        b.in.op = TAC_JUMP;
        b.in.a = tac_imm(other);
        b.cmp_fused = 0;
        return;
    }
}

namespace {

u32 kind_bytes(u32 k) {
    switch (k) {
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32: return 4;
    default: return 8;
    }
}

// The one live entry after `from` in its block that reads v, or kTacNoIndex.
u32 only_reader(const A64Work &w, u32 v, u32 from) {
    const A64Plan *p = w.plan;
    for (u32 k = from + 1; k < p->block_start[w.block_of[from] + 1]; k++) {
        const A64PlanIns &e = p->ins[k];
        if (e.dead) continue;
        u32 u[8];
        u32 c = a_ins_uses(w, e, u);
        for (u32 j = 0; j < c; j++)
            if (u[j] == v) return k;
    }
    return kTacNoIndex;
}

// Whether the only reader of v (defined at entry d) uses no more than its low `bytes` bytes:
// a store of that width or less, a cast to a kind that narrow, or an arithmetic whose narrow
// result is itself read that way.
bool low_only(const A64Work &w, u32 v, u32 d, u32 bytes, u32 depth) {
    if (v >= w.R || w.def_count[v] != 1 || w.use_count[v] != 1 || w.reads_dest[v] || depth > 4) return false;
    u32 k = only_reader(w, v, d);
    if (k == kTacNoIndex) return false;
    const A64PlanIns &u = w.plan->ins[k];
    const TacIns &in = u.in;
    if (!u.fast || u.pair || u.select || u.has_addr || u.shifted_op || u.madd_fused || u.bitfield) return false;
    bool as_a = in.a.kind == TAC_REG && u32(in.a.value) == v, as_b = in.b.kind == TAC_REG && u32(in.b.value) == v;
    switch (in.op) {
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE:
        return as_b && !as_a && (in.x == 1 || in.x == 2 || in.x == 4) && in.x <= bytes;
    case TAC_STORE_FIELD: {
        u32 width = in.x > 0x0FFFFFFF ? in.x >> 28 : 8;
        return as_b && !as_a && width <= bytes && width != 0;
    }
    case TAC_CAST: {
        u32 to = (in.x >> 8) & 0xFF;
        return as_a && a_is_narrow(to) && kind_bytes(to) <= bytes;
    }
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL: {
        if (in.op == TAC_SHL && as_b) return false;  // the shift amount is read whole
        u32 kd = a_val_type(w.ctx, in.d);
        return a_is_narrow(kd) && kind_bytes(kd) <= bytes && low_only(w, in.d, k, kind_bytes(kd), depth + 1);
    }
    default: return false;
    }
}

}  // namespace

void a_low_bit_casts(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &e = p->ins[i];
        const TacIns &in = e.in;
        if (e.dead || !e.fast || in.op != TAC_CAST || in.d >= w.R) continue;
        u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
        if (!(from >= RT_I8 && from <= RT_U64) || !a_is_narrow(to) || a_val_type(w.ctx, in.d) != to) continue;
        if (low_only(w, in.d, i, kind_bytes(to), 0)) e.cast_copy = 1;
    }
}
