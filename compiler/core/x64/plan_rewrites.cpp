// The rewrites the planner makes on its copy of a function: constants kept out of registers,
// loads of locals forwarded, stores sunk into the instruction that computes the value, narrowing
// casts merged into the operation, compares fused into branches, small store-only arms turned
// into conditional moves, address arithmetic merged into memory operands, and the low-32 and
// normalised facts. Each fires only when every value it touches has one definition (and, where
// said, one use) and nothing in between can see the change.
#include "x64/homes.h"
#include "x64/plan_internal.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

// A register with one definition and one use that no call reads through its destination.
bool single(const XPlanWork &w, u32 r) {
    // Folding such a definition into its one use leaves no reader behind. Values of locals,
    // numbered from w.R on, do not qualify.
    return r < w.R && w.def_count[r] == 1 && w.use_count[r] == 1 && !w.reads_dest[r];
}

bool known(const XPlanWork &w, u32 v) { return x_known(w.ctx, v); }

bool floaty(const XPlanWork &w, u32 v) { return x_float_value(w.ctx, v); }

// The displacement of an x64 memory operand is a sign-extended 32-bit number, and constants folded
// into addresses must fit it.
bool fits32(i64 v) { return v >= -0x80000000ll && v <= 0x7FFFFFFFll; }

// Not redefined between entries i and j: a register with at most one definition, or no live
// entry from i up to j defines it.
bool unchanged(const XPlanWork &w, u32 v, u32 i, u32 j) {
    // A register defined at most once needs no scan. A local's value is scanned whatever its
    // count, since any number of stores may write it.
    if (v < w.R && w.def_count[v] <= 1) return true;
    return !x_written_between(w.ctx, w.plan, v, i, j);
}

// Operand b of these operations is itself a vector, so reading an alloca through it does not cost
// the alloca its place as a candidate in x_find_vector_allocas.
bool is_vec_two_op(u32 vop) {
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

// The vector operations whose destination may share operand a's register (and whose a may be
// read straight from memory).
bool is_vec_in_place(u32 vop) {
    switch (vop) {
    case VOP_ADD: case VOP_SUB: case VOP_MUL: case VOP_AND: case VOP_OR: case VOP_XOR: case VOP_WIDEN_LO:
    case VOP_WIDEN_HI: case VOP_MIN: case VOP_MAX: case VOP_AVG:
        return true;
    default: return false;
    }
}

// The successors of a block as its first terminator says (a branch to one block counts once).
u32 first_edges(const XPlanWork &w, u32 b, u32 out[2]) {
    const X64Plan *p = w.plan;
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
        const TacIns &in = p->ins[i].ins;
        // The first terminator decides; x_copy_and_check marks whatever follows it in the block
        // dead.
        if (!tac_is_terminator(in.op)) continue;
        if (in.op == TAC_RET) return 0;
        if (in.op == TAC_JUMP) {
            out[0] = u32(in.a.value);
            return 1;
        }
        out[0] = u32(in.b.value);
        if (u64(in.b.value) == in.x) return 1;
        out[1] = in.x;
        return 2;
    }
    // A block without a terminator runs on into the next one, and the last block then has no
    // successor.
    if (b + 1 < w.B) {
        out[0] = b + 1;
        return 1;
    }
    return 0;
}

// A cast between pointer-sized integers and pointers: the same 64 bits under another type.
bool pointer_copy(const TacIns &in) {
    auto wide = [](u32 k) { return k == RT_I64 || k == RT_U64 || k == RT_PTR; };
    return in.op == TAC_CAST && reg(in.a) && wide(in.x & 0xFF) && wide((in.x >> 8) & 0xFF);
}

// The entry of the last definition of v when it lies in [from, before) of one block and is live.
const X64PlanIns *def_in_block(const XPlanWork &w, u32 v, u32 from, u32 before) {
    // def_ins is not updated when a rewrite moves a definition. After x_merge_narrowing_casts it
    // still names the dead cast, and the dead test here turns that stale entry into null, so later
    // passes do not fold it.
    u32 d = v < w.V ? w.def_ins[v] : kNone;
    if (d == kNone || d < from || d >= before || w.plan->ins[d].dead) return nullptr;
    return &w.plan->ins[d];
}

}  // namespace

u32 x_entry_reads(const XPlanWork &w, const X64PlanIns &e, u32 out[6]) {
    const TacIns &in = e.ins;
    u32 n = 0;
    if (!e.has_addr) {
        n = x_use_slots(&in, out);
    } else {
        // A folded access reads the parts of the address instead of the sum, whose entry is dead.
        // If r9 = r5 + r7 was folded into a load, the load reads 5 and 7 and no longer 9.
        out[n++] = e.addr_base;
        if (e.addr_index >= 0) out[n++] = u32(e.addr_index);
        if ((in.op == TAC_STORE_PTR || in.op == TAC_STORE_FIELD) && reg(in.b)) out[n++] = u32(in.b.value);
        if (in.op == TAC_VEC) {
            // Without vec_store the memory operand stands in for a, so d is read from its own
            // home. With vec_store it stands in for d, and the source is either a or the base of
            // the second folded address.
            if (!e.vec_store) {
                if (in.d != kTacNoReg) out[n++] = in.d;
            } else if (!e.vec_addr2) {
                if (reg(in.a)) out[n++] = u32(in.a.value);
            } else {
                out[n++] = e.vec_addr2_base;
            }
            // Operand b is still read from its own home.
            if (reg(in.b) && (in.x & 0xFF) != VOP_COPY) out[n++] = u32(in.b.value);
        }
    }
    // A load names its local by number, which x_use_slots does not report, so the local's value is
    // added here.
    if (in.op == TAC_LOAD && in.a.kind == TAC_IMM) out[n++] = w.R + u32(in.a.value);
    if ((in.op == TAC_CALL || in.op == TAC_CALL_IND) && x_reads_dest(w.ctx, &in)) out[n++] = in.d;
    return n;
}

// Copies the instructions into the plan's flat entry list while counting definitions and uses,
// which the later rewrites rely on. A false return means an index or argument layout those passes
// cannot take; the tables are then only partly filled.
bool x_copy_and_check(XPlanWork &w) {
    const TacFn *fn = w.fn;
    X64Plan *p = w.plan;
    u32 k = 0;
    u32 given = 0;  // argument positions staged since the last call
    for (u32 b = 0; b < w.B; b++) {
        p->block_start[b] = k;
        const TacBasicBlock &blk = fn->blocks[b];
        bool ended = false;
        for (u32 j = 0; j < blk.count; j++, k++) {
            X64PlanIns &e = p->ins[k];
            e.ins = blk.ins[j];
            e.orig = &blk.ins[j];
            // Zero would name value 0 or entry 0, so the absent links get explicit markers.
            e.addr_base = kNone;
            e.addr_index = -1;
            e.addr_scale = 1;
            e.cmp_entry = kNone;
            e.cmov_block = kNone;
            w.block_of[k] = b;
            if (ended) {
                // Nothing after a block's first terminator runs. Such entries keep their place in
                // the list, but their reads and definitions stay out of the counts.
                e.dead = 1;
                continue;
            }
            const TacIns &in = e.ins;
            ended = tac_is_terminator(in.op);
            // Once its address is taken, a local can change through a pointer without a store that
            // names it, so it can no longer be tracked as a value.
            if (in.op == TAC_LOCAL_ADDR && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < w.L)
                w.promotable[in.a.value] = 0;
            // Later passes index per-local tables with this number unchecked.
            if ((in.op == TAC_LOAD || in.op == TAC_STORE) &&
                (in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= w.L))
                return false;
            if (in.op == TAC_ARG) {
                if (in.b.kind != TAC_IMM || in.b.value < 0 || in.b.value > 31) return false;
                // One bit stands for each argument position from 0 to 31. The mask carries over
                // block boundaries and is cleared by the call that takes the arguments.
                given |= 1u << in.b.value;
            }
            if (in.op == TAC_CALL || in.op == TAC_CALL_IND) {
                if (in.x > 32) return false;
                // A call with x = 3 needs positions 0, 1 and 2, mask 7. The count 32 is handled
                // apart because shifting a 32-bit value by 32 is undefined.
                u32 need = in.x == 32 ? 0xFFFFFFFFu : (1u << in.x) - 1;
                if ((given & need) != need) return false;
                given = 0;
            }
            u32 vals[3];
            u32 n = x_use_slots(&in, vals);
            for (u32 i = 0; i < n; i++) {
                if (vals[i] >= w.R) return false;
                w.use_count[vals[i]]++;
            }
            if (in.op == TAC_LOAD) w.use_count[w.R + u32(in.a.value)]++;
            // Such a destination counts as a use here and as a definition below, since
            // x_defined_value returns it as well. The reads_dest mark keeps it out of single and
            // of constant folding.
            if (x_reads_dest(w.ctx, &in)) {
                if (in.d >= w.R) return false;
                w.use_count[in.d]++;
                w.reads_dest[in.d] = 1;
            }
            u32 d = x_defined_value(w.ctx, &in);
            if (d != kTacNoReg) {
                if (d >= w.V) return false;
                w.def_count[d]++;
                // This ends up as the last definition in entry order, so it is the definition of a
                // value only where def_count is 1.
                w.def_ins[d] = k;
            }
        }
    }
    p->block_start[w.B] = k;
    return true;
}

// The call itself stays for its effects and loses just its destination. A destination that the
// call reads was counted as a use, so results that come back through memory are kept.
void x_drop_unused_results(XPlanWork &w) {
    for (u32 i = 0; i < w.N; i++) {
        X64PlanIns &e = w.plan->ins[i];
        u32 d = e.ins.d;
        if (e.dead || (e.ins.op != TAC_CALL && e.ins.op != TAC_CALL_IND) || d >= w.R) continue;
        if (w.use_count[d] || w.def_count[d] != 1) continue;
        e.ins.d = kTacNoReg;
        w.def_count[d] = 0;
        w.def_ins[d] = kNone;
    }
}

// Works by elimination: every live 16-byte alloca with one definition starts as a candidate, the
// second pass strikes those used in other than a vector role, and the third looks at how the
// survivors are first used.
void x_find_vector_allocas(XPlanWork &w) {
    X64Plan *p = w.plan;
    for (u32 i = 0; i < w.N; i++) {
        const X64PlanIns &e = p->ins[i];
        const TacIns &in = e.ins;
        if (!e.dead && in.op == TAC_ALLOCA && in.a.kind == TAC_IMM && in.a.value == 16 && in.d < w.R &&
            w.def_count[in.d] == 1)
            w.vec_cand[in.d] = 1;
    }
    auto drop = [&](u32 v) {
        if (v < w.R) w.vec_cand[v] = 0;
    };
    for (u32 i = 0; i < w.N; i++) {
        const X64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        const TacIns &in = e.ins;
        u32 vop = in.x & 0xFF;
        bool vec = in.op == TAC_VEC, get = in.op == TAC_VEC_GET;
        // Operand a of a set or splat is not taken as a vector, so an alloca used there loses its
        // candidacy.
        bool a_ok = get || (vec && vop != VOP_SET && vop != VOP_SPLAT);
        if (reg(in.a) && !a_ok) drop(u32(in.a.value));
        if (reg(in.b) && !(vec && is_vec_two_op(vop))) drop(u32(in.b.value));
        if (in.op == TAC_ADDC || in.op == TAC_ATOMIC_CAS || in.op == TAC_STRING_BUILD) drop(in.c);
        // Being the destination of anything but the alloca itself or a vector operation means its
        // memory is used in some other way.
        if (in.op != TAC_ALLOCA && in.op != TAC_VEC && in.d != kTacNoReg) drop(in.d);
    }
    w.any_cand = 0;
    for (u32 i = 0; i < w.N; i++) {
        X64PlanIns &e = p->ins[i];
        if (e.dead || e.ins.op != TAC_ALLOCA || e.ins.d >= w.R || !w.vec_cand[e.ins.d]) continue;
        w.any_cand = 1;
        u32 v = e.ins.d;
        u32 end = p->block_start[w.block_of[i] + 1];
        for (u32 j = i + 1; j < end; j++) {
            const X64PlanIns &u = p->ins[j];
            if (u.dead) continue;
            bool reads = (reg(u.ins.a) && u32(u.ins.a.value) == v) || (reg(u.ins.b) && u32(u.ins.b.value) == v);
            bool writes = u.ins.op == TAC_VEC && u.ins.d == v;
            if (!reads && !writes) continue;
            // The first entry of the block that touches the vector writes it without reading it,
            // so the contents before that point do not matter. A VOP_SET does not count as such a
            // write, and the search does not go past the alloca's own block.
            if (writes && !reads && (u.ins.x & 0xFF) != VOP_SET) e.alloca_full_def = 1;
            break;
        }
    }
}

void x_fold_constants(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    // Parameters are skipped: they hold an incoming value that def_count does not show.
    for (u32 r = w.P; r < w.R; r++) {
        u32 d = w.def_ins[r];
        if (w.def_count[r] != 1 || w.reads_dest[r] || d == kNone) continue;
        X64PlanIns &e = p->ins[d];
        if (e.dead || e.ins.op != TAC_CONST_INT || e.ins.a.kind != TAC_IMM || x_float_value(ctx, r)) continue;
        ctx->is_const[r] = 1;
        ctx->const_val[r] = u64(e.ins.a.value);
        // The constant now lives in the context's tables, where users find it through x_known, so
        // the entry that loaded it is dropped.
        e.dead = 1;
    }
    // A value may be defined at a later entry than one that uses it, so the sweep repeats until it
    // folds nothing. A folded value is skipped from then on, which bounds the number of sweeps.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 0; i < w.N; i++) {
            X64PlanIns &e = p->ins[i];
            const TacIns &in = e.ins;
            u32 d = in.d;
            if (e.dead || d < w.P || d >= w.R || w.def_count[d] != 1 || w.reads_dest[d] || ctx->is_const[d]) continue;
            if (x_defined_value(ctx, &in) != d) continue;
            u32 td = x_type(ctx, d);
            u64 value = 0;
            bool folded = false;
            switch (in.op) {
            case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL:
            case TAC_SHR: {
                if (!reg(in.a) || !reg(in.b)) break;
                u32 a = u32(in.a.value), b = u32(in.b.value);
                // The arithmetic below is 64 bits wide and does not wrap to a narrow result: 200 +
                // 100 gives 300, which no u8 holds. Narrow results are therefore left unfolded.
                if (!known(w, a) || !known(w, b) || x_is_narrow(td) || x_is_float(td) || floaty(w, a) || floaty(w, b))
                    break;
                u64 x = x_const(ctx, a), y = x_const(ctx, b);
                u32 ta = x_type(ctx, a);
                folded = true;
                switch (in.op) {
                case TAC_ADD: value = x + y; break;
                case TAC_SUB: value = x - y; break;
                case TAC_MUL: value = x * y; break;
                case TAC_AND: value = x & y; break;
                case TAC_OR: value = x | y; break;
                case TAC_XOR: value = x ^ y; break;
                // The shifted operand takes the form of its own type first, and the count is cut
                // to 6 bits as a 64-bit x64 shift does, so a count of 65 shifts by 1.
                case TAC_SHL: value = x_norm_const(x, ta) << (y & 63); break;
                default: {
                    u64 n = x_norm_const(x, ta);
                    // The type of the shifted operand picks the kind of shift: 0xFF >> 1 is 127
                    // for a u8, but for an i8 the operand is -1 and stays -1.
                    bool logical = ta == RT_U8 || ta == RT_U16 || ta == RT_U32 || ta == RT_U64;
                    value = logical ? n >> (y & 63) : u64(i64(n) >> (y & 63));
                }
                }
                break;
            }
            case TAC_CAST: {
                if (!reg(in.a) || !known(w, u32(in.a.value))) break;
                u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
                if (!x_is_int(from) || !x_is_int(to) || to != td) break;
                u64 c = x_const(ctx, u32(in.a.value));
                // Narrowing takes the form of the target: 300 cast to u8 is 44. Widening extends
                // by the source: 0xFFFFFFFF from i32 to i64 is -1, from u32 it is 4294967295.
                // Between 64-bit kinds the bits stay.
                value = x_is_narrow(to) ? x_norm_const(c, to) : x_is_narrow(from) ? x_norm_const(c, from) : c;
                folded = true;
                break;
            }
            default: break;
            }
            if (!folded) continue;
            e.dead = 1;
            ctx->is_const[d] = 1;
            ctx->const_val[d] = value;
            changed = true;
        }
    }
}

// Counts edges with first_edges, so a branch with both sides on one block adds a single
// predecessor, and a predecessor that cannot itself be reached still counts.
void x_unique_preds(XPlanWork &w) {
    for (u32 b = 0; b < w.B; b++) w.upred[b] = kNone;
    // upred holds the one predecessor so far, kNone - 1 once a second one arrives.
    for (u32 b = 0; b < w.B; b++) {
        u32 s[2];
        u32 n = first_edges(w, b, s);
        for (u32 k = 0; k < n; k++) {
            u32 t = s[k];
            if (t >= w.B) continue;
            w.upred[t] = w.upred[t] == kNone ? b : kNone - 1;
        }
    }
    // Block 0 is also entered from the caller, so even a single edge into it does not make that
    // predecessor unique.
    for (u32 b = 0; b < w.B; b++)
        if (w.upred[b] == kNone - 1 || b == 0) w.upred[b] = kNone;
}

// Makes a use of a loaded register read the local's value directly while no store to the local has
// come since the load. Entries are visited in order, and a count of stores per local shows whether
// the record still holds: a load taken at count 5 no longer serves a use met at count 6. Stores on
// other paths that come earlier in the order raise the count too, which merely forwards less.
void x_forward_loads(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    u32 args[64], arg_count = 0;  // entries of the args staged since the last call
    // The record of u holds at block b: its block is b or met walking unique predecessors down.
    auto reaches = [&](u32 rec, u32 b) {
        for (u32 steps = 0; steps <= 63; steps++) {
            if (b == rec) return true;
            u32 up = w.upred[b];
            // The walk goes up at most 63 blocks and must reach a lower block number at each step,
            // so it cannot run round a loop.
            if (steps == 63 || up == kNone || up >= b) return false;
            b = up;
        }
        return false;
    };
    auto forward = [&](TacIns &in, u8 field, u32 u, u32 b) {
        // An operand that already names a local's value lies past the registers and has no load
        // record.
        if (u >= w.R || w.fwd_local[u] == kNone) return;
        u32 l = w.fwd_local[u];
        if (!reaches(w.fwd_block[u], b) || w.store_counter[l] != w.fwd_counter[u]) return;
        x_set_use(&in, field, w.R + l);
        w.fwd_uses[u]++;
    };
    for (u32 b = 0; b < w.B; b++) {
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            X64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            TacIns &in = e.ins;
            // An argument is read by its call, so it is forwarded there.
            if (in.op == TAC_ARG) {
                // Arguments beyond 64 are not recorded and keep their register. Their uses then
                // stay uncounted in fwd_uses, which keeps the load alive for them.
                if (arg_count < 64) args[arg_count++] = i;
                continue;
            }
            u32 vals[3];
            u8 fields[3];
            u32 n = x_use_slots(&in, vals, fields);
            for (u32 k = 0; k < n; k++) forward(in, fields[k], vals[k], b);
            if (in.op == TAC_CALL || in.op == TAC_CALL_IND) {
                for (u32 k = 0; k < arg_count; k++) {
                    TacIns &a = p->ins[args[k]].ins;
                    // The check uses the store count at the call, so a store between the argument
                    // and its call stops the forwarding.
                    if (reg(a.a)) forward(a, X_USE_A, u32(a.a.value), b);
                }
                arg_count = 0;
            }
            if (in.op == TAC_LOAD) {
                u32 l = u32(in.a.value), d = in.d;
                // Register and local must have the same type, because a forwarded use sees the
                // type of the local's value from here on.
                if (w.promotable[l] && d < w.R && w.def_count[d] == 1 && !w.reads_dest[d] &&
                    x_type(ctx, d) == x_type(ctx, w.R + l)) {
                    w.fwd_local[d] = l;
                    w.fwd_counter[d] = w.store_counter[l];
                    w.fwd_block[d] = b;
                }
            } else if (in.op == TAC_STORE) {
                // The store's own operand was forwarded above, before the count moves, so it may
                // still read the old value of the same local.
                w.store_counter[in.a.value]++;
            }
        }
    }
    for (u32 i = 0; i < w.N; i++) {
        X64PlanIns &e = p->ins[i];
        u32 d = e.ins.d;
        // The load goes only when the forwarded uses account for every counted use; one use left
        // on the register keeps it.
        if (!e.dead && e.ins.op == TAC_LOAD && d < w.R && w.fwd_local[d] != kNone && w.fwd_uses[d] == w.use_count[d])
            e.dead = 1;
    }
}

// Turns t = a + b; store l, t into an instruction that defines the local's value itself. This
// moves the write of the local up to the computation, so nothing between the two may read or write
// that local, and no staged argument may still need its old value.
void x_sink_stores(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    for (u32 s = 0; s < w.N; s++) {
        X64PlanIns &st = p->ins[s];
        if (st.dead || st.ins.op != TAC_STORE || !reg(st.ins.b)) continue;
        u32 l = u32(st.ins.a.value), r = u32(st.ins.b.value), lv = w.R + l;
        // The register disappears, so the store must be its one use. A known constant has no live
        // instruction to sink into.
        if (!w.promotable[l] || !single(w, r) || known(w, r)) continue;
        u32 b = w.block_of[s];
        u32 from = p->block_start[b], end = p->block_start[b + 1];
        const X64PlanIns *def = def_in_block(w, r, from, s);
        if (!def) continue;
        u32 di = u32(def - p->ins);
        switch (def->ins.op) {
        case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
        case TAC_LOAD: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
            break;
        default: continue;
        }
        // The instruction takes its result type from its destination, so register and local must
        // agree in type.
        if (!x_fast(ctx, &def->ins) || x_type(ctx, r) != x_type(ctx, lv)) continue;
        // Covers the three ways an entry can meet the local: defining its value, reading it as a
        // forwarded operand, or loading it by number.
        auto touches = [&](const X64PlanIns &e) {
            if (x_defined_value(ctx, &e.ins) == lv) return true;
            u32 vals[3];
            u32 n = x_use_slots(&e.ins, vals);
            for (u32 k = 0; k < n; k++)
                if (vals[k] == lv) return true;
            return e.ins.op == TAC_LOAD && u32(e.ins.a.value) == l;
        };
        auto passes = [&](const X64PlanIns &e) { return e.ins.op == TAC_ARG && reg(e.ins.a) && u32(e.ins.a.value) == lv; };
        auto is_call = [](const X64PlanIns &e) { return e.ins.op == TAC_CALL || e.ins.op == TAC_CALL_IND; };
        bool conflict = false, passed = false;
        for (u32 j = di + 1; j < s && !conflict; j++) {
            const X64PlanIns &e = p->ins[j];
            if (e.dead) continue;
            if (touches(e)) conflict = true;
            if (passes(e)) passed = true;
            if (is_call(e) && passed) conflict = true;
        }
        // An argument that names the local is read at its call, so one staged before the
        // computation would see the new value if its call comes after. Arguments are not matched
        // to their calls here: any earlier argument of this local together with any later call in
        // the block stops the sink.
        bool early_arg = false, later_call = false;
        for (u32 j = from; j < di; j++)
            if (!p->ins[j].dead && passes(p->ins[j])) early_arg = true;
        for (u32 j = di + 1; j < end; j++)
            if (!p->ins[j].dead && is_call(p->ins[j])) later_call = true;
        if (conflict || (early_arg && later_call)) continue;
        // With 10 registers, an add into register 4 whose result was stored into local 1 now
        // defines value 11.
        p->ins[di].ins.d = lv;
        st.dead = 1;
    }
}

// Lets an operation write the result of the cast that follows it, so that one step narrows to the
// type of the cast's destination. An i64 sum of 200 and 100 cast to u8 then gives 44 straight from
// the add. That destination may be a local's value, since x_sink_stores has run before.
void x_merge_narrowing_casts(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    for (u32 i = 0; i < w.N; i++) {
        X64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        const TacIns &in = e.ins;
        bool div = false;
        switch (in.op) {
        case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
            if (!x_fast(ctx, &in)) continue;
            break;
        case TAC_DIV:
        case TAC_MOD:
            // A division merges only in its 32-bit form, and one by a known power of two is left
            // alone.
            if (!x_div32_ok(ctx, &in) || x_div_pow2(ctx, &in) >= 0) continue;
            div = true;
            break;
        default: continue;
        }
        u32 t = in.d;
        if (!single(w, t) || known(w, t)) continue;
        u32 end = p->block_start[w.block_of[i] + 1];
        u32 j = i + 1;
        while (j < end && p->ins[j].dead) j++;
        // The cast has to be the next live entry, so no entry between them can observe that its
        // destination is written earlier.
        if (j >= end) continue;
        X64PlanIns &c = p->ins[j];
        const TacIns &cast = c.ins;
        if (cast.op != TAC_CAST || !reg(cast.a) || u32(cast.a.value) != t || !x_fast(ctx, &cast) || cast.d == kTacNoReg)
            continue;
        u32 from = cast.x & 0xFF, to = (cast.x >> 8) & 0xFF;
        // The destination's type takes over the work of the cast, so it must equal the cast's
        // target. A division is held to i32.
        if (!x_is_int(from) || !x_is_narrow(to) || to != x_type(ctx, cast.d) || (div && to != RT_I32)) continue;
        e.ins.d = cast.d;
        c.dead = 1;
    }
}

void x_fuse_compares(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    for (u32 b = 0; b < w.B; b++) {
        // The last live entry before the current one. A compare fuses only from there, because
        // most x64 arithmetic in between would overwrite the flags the branch tests.
        u32 prev = kNone;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) {
            X64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            if (e.ins.op == TAC_BRANCH && reg(e.ins.a) && prev != kNone) {
                X64PlanIns &c = p->ins[prev];
                u32 cond = u32(e.ins.a.value);
                if (c.ins.op >= TAC_CMP_EQ && c.ins.op <= TAC_CMP_GE && c.ins.d == cond && single(w, cond) &&
                    (x_fast(ctx, &c.ins) || x_fcmp_fuses(ctx, &c.ins))) {
                    // The compare is dead as an entry of its own, but its operands stay in place
                    // and the branch finds them through cmp_entry. Passes that ask what the branch
                    // reads must follow that link, as x_settle_low32 does.
                    c.dead = 1;
                    e.cmp_fused = 1;
                    e.cmp_entry = prev;
                }
            }
            prev = i;
        }
    }
}

// Finds branches around a small block of stores, as in if (c) { x = a; y = b; }, and marks the
// stores to be done as conditional moves at the branch. The arm may be on either side, and the
// other side must be the block where the arm's jump leads.
void x_plan_cmov_arms(XPlanWork &w) {
    X64Plan *p = w.plan;
    u32 *incoming = w.fwd_block;  // free by now: reused as the edge counts
    for (u32 b = 0; b < w.B; b++) incoming[b] = 0;
    for (u32 b = 0; b < w.B; b++) {
        u32 s[2];
        u32 n = first_edges(w, b, s);
        for (u32 k = 0; k < n; k++)
            if (s[k] < w.B) incoming[s[k]]++;
    }
    // Arm a of a branch in block b with other target o: 1 to 4 stores into distinct promotable
    // locals, then a jump to o.
    auto arm_ok = [&](u32 b, u32 a, u32 o) {
        // A second edge into the arm would need the stores in the arm's own block, so exactly one
        // is allowed.
        if (a >= w.B || o >= w.B || a == b || a == o || incoming[a] != 1) return false;
        u32 stores = 0, locals[4];
        for (u32 i = p->block_start[a]; i < p->block_start[a + 1]; i++) {
            const X64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            const TacIns &in = e.ins;
            if (in.op == TAC_JUMP) return stores > 0 && u64(in.a.value) == o;
            if (in.op != TAC_STORE || !reg(in.b) || stores == 4) return false;
            u32 l = u32(in.a.value), v = u32(in.b.value);
            if (v >= w.V || !w.promotable[l] || floaty(w, w.R + l)) return false;
            // Two stores to one local, or a store that reads a local an earlier store of the arm
            // wrote, are refused, so no move depends on the result of another before it.
            for (u32 k = 0; k < stores; k++)
                if (locals[k] == l || w.R + locals[k] == v) return false;
            locals[stores++] = l;
        }
        return false;
    };
    for (u32 b = 0; b < w.B; b++) {
        u32 t = kNone;
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1] && t == kNone; i++)
            if (tac_is_terminator(p->ins[i].ins.op)) t = i;
        if (t == kNone) continue;
        X64PlanIns &br = p->ins[t];
        if (br.dead || br.ins.op != TAC_BRANCH || !reg(br.ins.a)) continue;
        // A condition that is a known constant needs no conditional move. For a fused compare the
        // condition register is gone and is not asked about.
        if (!br.cmp_fused && known(w, u32(br.ins.a.value))) continue;
        u32 tb = u32(br.ins.b.value), fb = br.ins.x;
        // Mode 1 means the stores happen when the condition is true, mode 2 when it is false.
        u32 mode = arm_ok(b, tb, fb) ? 1 : arm_ok(b, fb, tb) ? 2 : 0;
        if (!mode) continue;
        u32 arm = mode == 1 ? tb : fb;
        // The stores stay live, so later passes still see their reads and definitions, but fused
        // marks them as belonging to the branch.
        for (u32 i = p->block_start[arm]; i < p->block_start[arm + 1]; i++)
            if (!p->ins[i].dead && p->ins[i].ins.op == TAC_STORE) p->ins[i].fused = 1;
        br.cmov_mode = u8(mode);
        br.cmov_block = arm;
    }
}

// Merges the arithmetic behind an address into the access as base + index * scale + displacement.
// For each load, store or vector access it finds the register holding the address, follows it back
// to the add that made it, matches the add's operands, and drops the folded entries. Reading the
// parts moves from the add down to the access, so every part must keep its value over that
// stretch.
void x_fold_addresses(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    auto narrow_or_float = [&](u32 v) {
        u32 k = x_type(ctx, v);
        return x_is_narrow(k) || x_is_float(k);
    };
    for (u32 b = 0; b < w.B; b++) {
        // The arithmetic may stand in the block before, when that block only goes on to this
        // one, its sole predecessor (the inliner leaves a callee's address and its use so):
        // then the instructions from its start to the access are the path taken.
        u32 from = p->block_start[b], out[2];
        if (b > 0 && w.upred[b] == b - 1 && first_edges(w, b - 1, out) == 1 && out[0] == b) from = p->block_start[b - 1];
        for (u32 m = p->block_start[b]; m < p->block_start[b + 1]; m++) {
            X64PlanIns &M = p->ins[m];
            if (M.dead) continue;
            const TacIns &in = M.ins;
            u32 addr = kNone;
            bool vec_store = false;
            u32 vop = in.x & 0xFF;
            if ((in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR) && x_fast(ctx, &in)) {
                addr = u32(in.a.value);
            } else if (in.op == TAC_VEC && is_vec_in_place(vop) && in.d < w.R && w.vec_cand[in.d] && reg(in.a) &&
                       u32(in.a.value) < w.R && !w.vec_cand[in.a.value]) {
                // A non-candidate operand a holds the address of the 16 bytes, which the operation
                // can read straight from memory.
                addr = u32(in.a.value);
            } else if (in.op == TAC_VEC && w.any_cand && vop == VOP_COPY && in.d < w.R && reg(in.a) && u32(in.a.value) < w.R) {
                u32 a = u32(in.a.value);
                // A copy into a non-candidate is a store through d. A copy from a non-candidate
                // into a candidate is a load through a, and a copy between two candidates has no
                // address to fold.
                if (!w.vec_cand[in.d]) {
                    addr = in.d;
                    vec_store = true;
                } else if (!w.vec_cand[a]) {
                    addr = a;
                }
            }
            // With a second use the sum would have to stay computed anyway, and its entry could
            // not be dropped.
            if (addr == kNone || !single(w, addr)) continue;
            const X64PlanIns *sum = def_in_block(w, addr, from, m);
            // An address converted from the integer sum, p = (b + i * 8) as *T, folds that sum.
            u32 cast = kNone;
            if (sum && pointer_copy(sum->ins) && single(w, u32(sum->ins.a.value))) {
                cast = u32(sum - p->ins);
                sum = def_in_block(w, u32(sum->ins.a.value), from, cast);
            }
            if (!sum || sum->ins.op != TAC_ADD || !reg(sum->ins.a) || !reg(sum->ins.b)) continue;
            u32 si = u32(sum - p->ins);
            u32 x = u32(sum->ins.a.value), y = u32(sum->ins.b.value);
            // The form found: base, index (kNone none), scale, displacement, what it folds away.
            u32 base = kNone, index = kNone, scale = 1;
            i64 disp = 0;
            u32 gone[2] = {kNone, kNone};
            bool index_folded = false;
            // Both operand orders are tried, the first operand as the index and then the second;
            // the search ends once a base is found.
            for (u32 order = 0; order < 2 && base == kNone; order++) {
                u32 idx = order == 0 ? x : y, bs = order == 0 ? y : x;
                // A constant does not serve as the base. It is picked up as the displacement in
                // the other order.
                if (known(w, bs) || floaty(w, bs)) continue;
                if (known(w, idx)) {
                    i64 c = i64(x_const(ctx, idx));
                    if (!fits32(c)) continue;
                    // For p = b + 24 this gives base b and displacement 24 without an index.
                    base = bs;
                    disp = c;
                    continue;
                }
                if (!single(w, idx)) continue;
                const X64PlanIns *sh = def_in_block(w, idx, from, si);
                if (!sh || !reg(sh->ins.a) || !reg(sh->ins.b)) continue;
                u32 s = kNone, sc = 0;
                if (sh->ins.op == TAC_SHL) {
                    u32 a0 = u32(sh->ins.a.value), c0 = u32(sh->ins.b.value);
                    // Shift counts 0 to 3 give the scales 1, 2, 4 and 8, the ones an x64 address
                    // can express. A narrow operand is refused because the address is computed in
                    // 64 bits, without the wrap of the narrow type.
                    if (known(w, c0) && x_const(ctx, c0) < 4 && !narrow_or_float(a0)) {
                        s = a0;
                        sc = 1u << x_const(ctx, c0);
                    }
                } else if (sh->ins.op == TAC_MUL) {
                    for (u32 k = 0; k < 2 && s == kNone; k++) {
                        u32 a0 = u32((k ? sh->ins.b : sh->ins.a).value), c0 = u32((k ? sh->ins.a : sh->ins.b).value);
                        if (!known(w, c0)) continue;
                        u64 c = x_const(ctx, c0);
                        if (c == 1 || c == 2 || c == 4 || c == 8) {
                            s = a0;
                            sc = u32(c);
                        }
                    }
                }
                if (s == kNone || known(w, s) || floaty(w, s)) continue;
                u32 shi = u32(sh - p->ins);
                // An index that is itself a sum with a constant spreads over the scale: (i + 3) *
                // 8 becomes index i, scale 8 and displacement 24.
                const X64PlanIns *inner = s < w.R && w.def_count[s] == 1 && single(w, s) ? def_in_block(w, s, from, shi) : nullptr;
                bool took_inner = false;
                if (inner && inner->ins.op == TAC_ADD && reg(inner->ins.a) && reg(inner->ins.b)) {
                    for (u32 k = 0; k < 2 && !took_inner; k++) {
                        u32 z = u32((k ? inner->ins.b : inner->ins.a).value), c0 = u32((k ? inner->ins.a : inner->ins.b).value);
                        if (!known(w, c0) || known(w, z)) continue;
                        i64 c = i64(x_const(ctx, c0));
                        // In a narrow type i + 3 could wrap before it is scaled, and the folded
                        // form would miss that wrap.
                        if (narrow_or_float(s) || narrow_or_float(z) || floaty(w, z)) continue;
                        i64 scaled = i64(sc) * c;
                        // The displacement field receives the scaled constant, so the product has
                        // to fit 32 bits too.
                        if (!fits32(c) || !fits32(scaled) || !fits32(scaled)) continue;
                        if (!unchanged(w, z, u32(inner - p->ins), m)) continue;
                        index = z;
                        disp = scaled;
                        gone[1] = u32(inner - p->ins);
                        took_inner = true;
                    }
                }
                if (!took_inner) {
                    // The index was read at the shift or multiplication and will now be read at
                    // the access, so it may not change from one to the other.
                    if (!unchanged(w, s, shi, m)) continue;
                    index = s;
                }
                base = bs;
                scale = sc;
                gone[0] = shi;
                index_folded = true;
            }
            if (base == kNone) {
                // Neither operand could be scaled or turned into a displacement, so the plain sum
                // becomes base + index * 1. A constant still here was not usable as a
                // displacement, and the add is left as it is.
                if (known(w, x) || known(w, y)) continue;
                base = x;
                index = y;
                scale = 1;
            }
            if (floaty(w, base) || !unchanged(w, base, si, m)) continue;
            // A scaled index was already checked from its own, earlier definition, so only the
            // plain one is checked from the add.
            if (index != kNone && !index_folded && !unchanged(w, index, si, m)) continue;
            M.has_addr = 1;
            M.vec_store = vec_store;
            M.addr_base = base;
            M.addr_index = index == kNone ? -1 : i32(index);
            M.addr_scale = u8(scale);
            M.addr_disp = i32(disp);
            // The reads of the folded entries now belong to the access, so they are marked both
            // dead and with their uses dropped.
            p->ins[si].dead = p->ins[si].uses_dropped = 1;
            if (cast != kNone) p->ins[cast].dead = p->ins[cast].uses_dropped = 1;
            for (u32 g : gone)
                if (g != kNone) p->ins[g].dead = p->ins[g].uses_dropped = 1;
            // A vector copied from memory to memory has a second address, its source. That one
            // folds only as a base plus a constant, without an index.
            if (!vec_store || !reg(in.a)) continue;
            u32 a = u32(in.a.value);
            // A candidate source is a vector in its own right and not an address.
            if (!single(w, a) || w.vec_cand[a]) continue;
            const X64PlanIns *s2 = def_in_block(w, a, from, m);
            if (!s2 || s2->ins.op != TAC_ADD || !reg(s2->ins.a) || !reg(s2->ins.b)) continue;
            for (u32 k = 0; k < 2; k++) {
                u32 c0 = u32((k ? s2->ins.a : s2->ins.b).value), s = u32((k ? s2->ins.b : s2->ins.a).value);
                if (!known(w, c0) || !fits32(i64(x_const(ctx, c0))) || known(w, s) || floaty(w, s)) continue;
                if (!unchanged(w, s, u32(s2 - p->ins), m)) continue;
                M.vec_addr2 = 1;
                M.vec_addr2_base = s;
                M.vec_addr2_disp = i32(i64(x_const(ctx, c0)));
                u32 s2i = u32(s2 - p->ins);
                p->ins[s2i].dead = p->ins[s2i].uses_dropped = 1;
                break;
            }
        }
    }
}

// Starts by assuming that 32-bit values are read only in their low half and takes the mark back
// wherever a live entry reads more. Marks go from 1 to 0 and not back, so the loop ends.
void x_settle_low32(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    for (u32 v = 0; v < w.V; v++) {
        u32 k = x_type(ctx, v);
        bool wide32 = k == RT_I32 || k == RT_U32;
        // Parameters, constants and registers that a call reads through are left out from the
        // start, and so are locals that cannot be tracked as values.
        bool cand = v < w.R ? v >= w.P && !w.reads_dest[v] && !ctx->is_const[v] : w.promotable[v - w.R];
        ctx->w32[v] = wide32 && cand;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 0; i < w.N; i++) {
            const X64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            const X64PlanIns *judge = &e;
            u32 vals[6];
            u32 n;
            if (e.ins.op == TAC_BRANCH && e.cmp_fused) {
                // The fused compare is dead, but the branch still makes its reads, so the
                // compare's operands are judged by the compare itself.
                judge = &p->ins[e.cmp_entry];
                n = x_use_slots(&judge->ins, vals);
            } else {
                n = x_entry_reads(w, e, vals);
            }
            for (u32 k = 0; k < n; k++) {
                u32 u = vals[k];
                if (u < w.V && ctx->w32[u] && !x_use_low32(ctx, judge, u)) {
                    ctx->w32[u] = 0;
                    changed = true;
                }
            }
        }
    }
}

// Assumes at first that values are held extended for their type, then clears the mark of a value
// as soon as one live definition does not leave it so. It repeats until a pass clears nothing.
void x_settle_normalized(XPlanWork &w) {
    XFnCtx *ctx = w.ctx;
    X64Plan *p = w.plan;
    for (u32 v = 0; v < w.V; v++) {
        u32 k = x_type(ctx, v);
        u8 n;
        // A 64-bit or non-integer value has nothing to extend. For the narrow kinds, a constant
        // must already be in extended form (255 as a u8 is, 255 as an i8 is not), a parameter must
        // be read and not redefined, a register needs a definition, and a local must be
        // promotable.
        if (!x_is_narrow(k)) n = 1;
        else if (v < w.R && ctx->is_const[v]) n = ctx->const_val[v] == x_norm_const(ctx->const_val[v], k);
        else if (v < w.P) n = w.use_count[v] > 0 && w.def_count[v] == 0;
        else if (v < w.R) n = w.def_count[v] > 0;
        else n = w.promotable[v - w.R];
        ctx->normalized[v] = n;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 0; i < w.N; i++) {
            const X64PlanIns &e = p->ins[i];
            if (e.dead) continue;
            u32 d = x_defined_value(ctx, &e.ins);
            // One definition that leaves the upper bits open is enough, since a reader cannot tell
            // which definition reached it.
            if (d >= w.V || !ctx->normalized[d] || x_def_extends(ctx, &e, d)) continue;
            ctx->normalized[d] = 0;
            changed = true;
        }
    }
}
