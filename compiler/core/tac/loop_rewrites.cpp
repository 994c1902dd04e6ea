// The rewrites the loop step runs after hoisting: scaled index arithmetic becomes a pointer
// that steps with the counter, scalar globals that a loop only reads are read once before it,
// and on AArch64 a loop counting up to a bound counts down to zero instead. Their set-up code
// goes to the loop's hoist list.
#include <algorithm>

#include "tac/opt_work.h"

namespace {

// Strength reduction asks this of the add's result, the index and the base. A narrower index could
// wrap at its own width, which a pointer stepping at 64 bits would not reproduce.
bool wide_index_type(u32 k) { return k == RT_I64 || k == RT_U64 || k == RT_PTR; }

// The last definition of the register before the position in the list, or null.
const TacIns *def_before(const InsVec &list, u32 pos, u32 reg, u32 *at = nullptr) {
    // The scan starts just below the position, so with pos 5 it looks at 4 down to 0 and the
    // instruction at pos itself is never the answer. The pointer returned leads into the list's
    // own array and goes stale once something is inserted there.
    for (u32 i = pos; i-- > 0;)
        if (tac_ins_defines(&list.v[i]) == reg) {
            if (at) *at = i;
            return &list.v[i];
        }
    return nullptr;
}

// The one definition of a register defined once (blocks, and the hoist list when asked).
const TacIns *single(OptWork *w, const LoopFacts *f, u32 r, bool hoist_too) {
    // Registers made during this visit have numbers at or above f->regs and no entry in defs, so
    // they are turned away before the table is read.
    if (r >= f->regs || f->defs[r] != 1) return nullptr;
    return f->sites->find(w, hoist_too ? f->hoist : nullptr, r);
}

// Writes v only on success. With hoist_too the constant may already have moved to the hoist list;
// without it, only a definition still in a block counts.
bool single_const(OptWork *w, const LoopFacts *f, u32 r, bool hoist_too, i64 *v) {
    const TacIns *d = single(w, f, r, hoist_too);
    if (!d || d->op != TAC_CONST_INT || !is_imm(d->a)) return false;
    *v = d->a.value;
    return true;
}

// The one block outside the body that enters the header, or -1 when there is none or more
// than one.
i64 lone_entry(const LoopFacts *f) {
    // The header's predecessors when the main step began: the loop step redirects only edges
    // into the header of the loop it places a pre-header for.
    i64 found = -1;
    const OptCfg *cfg = f->cfg;
    for (u32 p = cfg->pred_off[f->header]; p < cfg->pred_off[f->header + 1]; p++) {
        u32 b = cfg->preds[p];
        if (in_body(f->loops, f->loop, b)) continue;
        // A second entering block ends the search, since the two could leave different values in
        // the same local.
        if (found >= 0) return -1;
        found = b;
    }
    return found;
}

// The constant the local holds when the loop is entered: the last store to it in the lone
// entering block, of a register with one definition, a const_int.
bool entry_const(OptWork *w, const LoopFacts *f, u32 local, i64 *v) {
    i64 k = lone_entry(f);
    if (k < 0) return false;
    const InsVec &list = w->blocks[k];
    // Only the last store in the block decides. When that store is not of a known constant, or the
    // block never stores the local, the answer is no, even if an earlier block did set a constant.
    for (u32 i = list.n; i-- > 0;) {
        const TacIns &in = list.v[i];
        if (in.op != TAC_STORE || in.a.value != i64(local)) continue;
        return is_reg(in.b) && single_const(w, f, reg_of(in.b), w->isa == 1, v);
    }
    return false;
}

// A 64-bit integer local that the body stores exactly once, as its own loaded value plus or minus
// a constant. A subtraction is kept as a negative step, so i - 3 has step -3. The position holds
// only until the body edits begin.
struct Induction {
    u32 local;
    u32 block;  // where its one store in the body lies
    u32 pos;
    i64 step;
};

// One add of the form base + counter * scale that will read a stepping pointer instead. It is
// recorded while the body is still unedited, so its position and its counter's position refer to
// the same state of the lists.
struct Reduction {
    u32 ind;       // index into the inductions
    u32 block;     // the add's block and position
    u32 pos;
    u32 p;         // the pointer local
    i64 scale;
    i64 offset;    // added to the counter before scaling (AArch64), else 0
    bool has_offset;
    u32 type;      // the add's destination type
};

}  // namespace

// Tells whether each read of the register is a memory access whose addressing can absorb the
// scale; reducing such an add would gain nothing, so strength_reduce leaves it. ISA 0 takes scales
// 1, 2, 4 and 8 whatever the access size. On ISA 1 the scale must be 1 or equal the size, so scale
// 8 folds into an 8-byte load but not into a 4-byte one.
bool scale_folds(const OptWork *w, const LoopFacts *f, u32 reg, i64 scale) {
    // On ISA 0 only an addressing-mode scale can fold; no walk can change that.
    if (w->isa == 0 && scale != 1 && scale != 2 && scale != 4 && scale != 8) return false;
    u32 uses = 0;
    bool all = true;
    auto look = [&](const InsVec &list) {
        for (u32 i = 0; i < list.n; i++) {
            const TacIns &in = list.v[i];
            u32 r[4];
            u8 fl[4];
            u32 n = opt_uses(in, r, fl);
            for (u32 k = 0; k < n; k++) {
                if (r[k] != reg) continue;
                uses++;
                i64 size = -1;
                // Only a read as the address operand counts. A register that is stored as the
                // value through a pointer keeps size -1 and so rules folding out.
                if ((in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR) && fl[k] == TAC_FIELD_A)
                    size = in.x == 1 || in.x == 2 || in.x == 4 ? in.x : 8;
                else if (w->isa == 1 && in.op == TAC_VEC && (in.x & 0xFF) == VOP_COPY && fl[k] != TAC_FIELD_B) {
                    // The register must be exactly one of the copy's two addresses. If it is both
                    // of them, or also operand b, the size stays -1 and the answer is no.
                    bool via_a = is_reg(in.a) && reg_of(in.a) == reg, via_d = in.d == reg;
                    bool via_b = is_reg(in.b) && reg_of(in.b) == reg;
                    if (via_a != via_d && !via_b) size = 16;
                }
                if (size < 0) all = false;
                else if (w->isa == 1 && scale != 1 && scale != size) all = false;
            }
        }
    };
    // A register no block outside the loop reads has all its reads in the body.
    if (f->outside_reads && reg < f->regs && f->outside_reads[reg] == 0) {
        for_body(f->loops, f->loop, w->block_count, [&](u32 b) { look(w->blocks[b]); });
    } else {
        for (u32 b = 0; b < w->block_count; b++) look(w->blocks[b]);
    }
    if (w->isa == 0) return all && (scale == 1 || scale == 2 || scale == 4 || scale == 8);
    // On ISA 1 a register nobody reads does not count as folding, while the ISA 0 answer above
    // accepts it.
    return uses > 0 && all;
}

// Replaces base + i * scale by a local P that holds that value at all times. With i entering at 3
// and scale 8, P starts at base + 24, and each i = i + 1 is followed by P = P + 8. Candidates are
// all collected first, with only the hoist list growing; the body is edited afterwards, so the
// recorded positions stay true until then.
void strength_reduce(OptWork *w, LoopFacts *f) {
    u32 regs = f->regs, locals = ow_locals(w);
    // Per local, kept at rest between loops: only the locals the body stores are set (listed
    // in `stored`, in increasing order once sorted) and put back at the end.
    u32 *stores = f->scratch[2].clean<u32>(locals, 0);
    i32 *ind_of = f->scratch[3].clean<i32>(locals, -1);
    u8 *stored_in = f->scratch[4].clean<u8>(locals, 0);
    i32 *store_block = f->scratch[5].clean<i32>(locals, -1);
    i32 *store_pos = f->scratch[6].clean<i32>(locals, -1);
    u32 *stored = f->scratch[0].clean<u32>(locals, 0);
    if (!stores || !ind_of || !stored_in || !store_block || !store_pos || !stored) {
        w->oom = true;
        return;
    }
    u32 stored_n = 0;
    Induction ind[64];
    u32 ind_n = 0;
    for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            if (in.op != TAC_STORE) continue;
            if (!stored_in[in.a.value]) stored[stored_n++] = u32(in.a.value);
            stores[in.a.value]++;
            stored_in[in.a.value] = 1;
            // With several stores the last one seen wins, but block and position are used only for
            // locals whose store count is 1.
            store_block[in.a.value] = i32(b);
            store_pos[in.a.value] = i32(i);
        }
    });
    std::sort(stored, stored + stored_n);
    bool isa1 = w->isa == 1;
    // 1: induction locals.
    for (u32 k = 0; k < stored_n && !w->oom && ind_n < 64; k++) {
        u32 l = stored[k];
        u32 kind = ow_local_type(w, l);
        // A taken address could let the local change unseen, and a second store would move the
        // counter without the pointer following.
        if ((kind != RT_I64 && kind != RT_U64) || f->taken[l] || stores[l] != 1) continue;
        u32 b = u32(store_block[l]), p = u32(store_pos[l]);
        // The store must lie directly in this loop, not in a nested one. It may still be
        // conditional: the pointer's step goes right after it, so both advance or neither does.
        if (f->loops->innermost[b] != i32(f->loop)) continue;
        const InsVec &list = w->blocks[b];
        const TacIns &st = list.v[p];
        if (!is_reg(st.b)) continue;
        u32 at;
        const TacIns *step = def_before(list, p, reg_of(st.b), &at);
        if (!step || (step->op != TAC_ADD && step->op != TAC_SUB) || !is_reg(step->a) || !is_reg(step->b)) continue;
        i64 value;
        bool found = false;
        for (u32 side = 0; side < 2 && !found; side++) {
            // Only local - constant is a steady step; constant - local flips the sign on each
            // trip, so a subtraction is tried with the local on the left alone.
            if (side == 1 && step->op == TAC_SUB) break;
            u32 ld = reg_of(side ? step->b : step->a), k = reg_of(side ? step->a : step->b);
            // The load must come before the add in the same block. As the only store in the body
            // comes after both, the add works on the counter's current value.
            const TacIns *load = def_before(list, at, ld);
            if (!load || load->op != TAC_LOAD || load->a.value != i64(l)) continue;
            if (!single_const(w, f, k, isa1, &value)) continue;
            found = true;
        }
        if (!found) continue;
        ind_of[l] = i32(ind_n);
        // Negating through u64 makes the smallest i64 wrap to itself instead of overflowing.
        ind[ind_n++] = Induction{l, b, p, step->op == TAC_SUB ? i64(0 - u64(value)) : value};
    }
    // 2-4: candidate adds.
    Reduction red[4];
    u32 red_n = 0;
    for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
        if (w->oom || red_n >= 4 || f->loops->innermost[b] != i32(f->loop)) return;
        InsVec &list = w->blocks[b];
        for (u32 i = 0; i < list.n && red_n < 4; i++) {
            const TacIns &add = list.v[i];
            u32 d = opt_def(add, regs);
            if (add.op != TAC_ADD || !is_reg(add.a) || !is_reg(add.b) || d == kTacNoReg || d < w->fn->params ||
                f->defs[d] != 1 || !wide_index_type(ow_reg_type(w, d)))
                continue;
            // Either operand may be the scaled index, so a failed check moves on to the other
            // side. The break after a success keeps one add from being reduced twice.
            for (u32 side = 0; side < 2; side++) {
                u32 index = reg_of(side ? add.b : add.a), base = reg_of(side ? add.a : add.b);
                if (index >= regs || base >= regs || !wide_index_type(ow_reg_type(w, index))) continue;
                u32 mat;
                const TacIns *m = def_before(list, i, index, &mat);
                if (!m || f->defs[index] != 1 || (m->op != TAC_MUL && m->op != TAC_SHL) || !is_reg(m->a) || !is_reg(m->b))
                    continue;
                i64 scale = 0, offset = 0;
                bool has_offset = false;
                i32 which = -1;
                u32 load_at = 0;
                for (u32 ms = 0; ms < 2 && which < 0; ms++) {
                    // A product may have the counter on either side, but a shift only on the left.
                    if (ms == 1 && m->op == TAC_SHL) break;
                    u32 iv = reg_of(ms ? m->b : m->a), sc = reg_of(ms ? m->a : m->b);
                    i64 c;
                    if (!single_const(w, f, sc, isa1, &c)) continue;
                    if (m->op == TAC_SHL) {
                        // A shift by c is a scale of 1 << c, so 3 becomes 8. At 62 the scale is
                        // still a positive i64; 63 would make it negative.
                        if (c < 0 || c > 62) continue;
                        c = i64(1) << c;
                    }
                    u32 at;
                    const TacIns *ld = def_before(list, mat, iv, &at);
                    i64 off = 0;
                    bool with_off = false;
                    // On ISA 1 the index may also be (i + k) * scale. The pointer then still
                    // follows base + i * scale, and k * scale is added where the value is used.
                    if (ld && isa1 && ld->op == TAC_ADD && is_reg(ld->a) && is_reg(ld->b)) {
                        for (u32 os = 0; os < 2; os++) {
                            u32 lr = reg_of(os ? ld->b : ld->a), kr = reg_of(os ? ld->a : ld->b);
                            u32 at2;
                            const TacIns *l2 = def_before(list, at, lr, &at2);
                            if (l2 && l2->op == TAC_LOAD && ind_of[l2->a.value] >= 0 &&
                                single_const(w, f, kr, isa1, &off)) {
                                with_off = true;
                                which = ind_of[l2->a.value];
                                load_at = at2;
                                break;
                            }
                        }
                    } else if (ld && ld->op == TAC_LOAD && ind_of[ld->a.value] >= 0) {
                        which = ind_of[ld->a.value];
                        load_at = at;
                    }
                    if (which >= 0) {
                        scale = c;
                        offset = off;
                        has_offset = with_off;
                    }
                }
                if (which < 0) continue;
                const Induction &iv = ind[which];
                if (!has_offset && scale_folds(w, f, d, scale)) continue;
                // A store of the counter between its load and the add would step the pointer too
                // early. With i loaded as 5, stored as 6 and scale 8, the add yields base + 40
                // while the pointer already holds base + 48.
                if (stores_local(list, iv.local, load_at + 1, i)) continue;
                u32 kb = ow_reg_type(w, base);
                if (!wide_index_type(kb)) continue;
                // The base must have its value before the loop: a parameter never written, or a
                // register with one definition that lies outside the body or in the hoist list.
                // The list has to be searched because defined_in was filled before hoisting and
                // still flags the registers that moved out.
                bool base_ok = (base < w->fn->params && f->defs[base] == 0) ||
                               (f->defs[base] == 1 && (!f->defined_in[base] || in_hoist(*f->hoist, base)));
                i64 base_local = -1;
                if (!base_ok) {
                    // A base that the body loads from a local can serve too, provided the loop
                    // neither stores that local nor its address is taken. The set-up then loads it
                    // again, since the body's register is not yet set in the pre-header.
                    const TacIns *bd = single(w, f, base, false);
                    if (bd && bd->op == TAC_LOAD && !stored_in[bd->a.value] && !f->taken[bd->a.value]) {
                        base_local = bd->a.value;
                        base_ok = true;
                    }
                }
                if (!base_ok) continue;
                // 5: the pointer local and its set-up.
                u32 type = ow_reg_type(w, d);
                u32 p = ow_new_local(w, type);
                u32 r0 = ow_new_reg(w, ow_local_type(w, iv.local)), r1 = ow_new_reg(w, RT_I64),
                    r2 = ow_new_reg(w, RT_I64), r3 = ow_new_reg(w, kb), r4 = ow_new_reg(w, type);
                i64 x;
                bool known = entry_const(w, f, iv.local, &x);
                // The product is taken in u64 so that it wraps like the multiplication it
                // replaces. A counter entering at 3 with scale 8 gives 24.
                i64 start = known ? i64(u64(x) * u64(scale)) : 0;
                SrcPos pos = add.pos;
                auto put = [&](TacIns in) {
                    in.pos = pos;
                    if (!iv_push(f->hoist, in)) w->oom = true;
                };
                if (known && start != 0) put(tac_ins(TAC_CONST_INT, r2, tac_imm(start), tac_none(), 0));
                // With no known entry value the set-up does the multiplication at run time,
                // reading the counter in the pre-header, before the loop's first store to it.
                if (!known) {
                    put(tac_ins(TAC_LOAD, r0, tac_imm(iv.local), tac_none(), 0));
                    put(tac_ins(TAC_CONST_INT, r1, tac_imm(scale), tac_none(), 0));
                    put(tac_ins(TAC_MUL, r2, tac_reg(r0), tac_reg(r1), 0));
                }
                u32 base_reg = base;
                if (base_local >= 0) {
                    put(tac_ins(TAC_LOAD, r3, tac_imm(base_local), tac_none(), 0));
                    base_reg = r3;
                }
                // A start of zero needs no add: the pointer begins as the base itself.
                if (known && start == 0) {
                    put(tac_ins(TAC_STORE, kTacNoReg, tac_imm(p), tac_reg(base_reg), 0));
                } else {
                    put(tac_ins(TAC_ADD, r4, tac_reg(base_reg), tac_reg(r2), 0));
                    put(tac_ins(TAC_STORE, kTacNoReg, tac_imm(p), tac_reg(r4), 0));
                }
                // The add is not touched yet. Changing the list now would shift the positions
                // already noted for other reductions and for the counters' stores.
                red[red_n++] = Reduction{u32(which), b, i, p, scale, offset, has_offset, type};
                break;
            }
        }
    });
    // The in-loop edits, from the last position back so earlier positions stay valid: each add
    // reads its pointer, and the pointer steps right after its counter's store.
    struct Edit {
        u32 block, pos;
        bool after_store;
        u32 red;
    };
    Edit edits[8];
    u32 edit_n = 0;
    for (u32 k = 0; k < red_n; k++) {
        edits[edit_n++] = Edit{red[k].block, red[k].pos, false, k};
        edits[edit_n++] = Edit{ind[red[k].ind].block, ind[red[k].ind].pos, true, k};
    }
    // Sorts by block and position, highest first. Reductions that share a counter have equal
    // entries for its store; their order does not matter, as each sequence steps its own pointer.
    for (u32 i = 1; i < edit_n; i++)
        for (u32 j = i; j > 0; j--) {
            const Edit &a = edits[j - 1], &b2 = edits[j];
            bool later = b2.block > a.block || (b2.block == a.block && b2.pos > a.pos);
            if (!later) break;
            Edit t = edits[j - 1];
            edits[j - 1] = edits[j];
            edits[j] = t;
        }
    for (u32 e = 0; e < edit_n && !w->oom; e++) {
        const Reduction &r = red[edits[e].red];
        InsVec &list = w->blocks[edits[e].block];
        SrcPos pos = list.v[edits[e].pos].pos;
        if (edits[e].after_store) {
            u32 t0 = ow_new_reg(w, r.type), t1 = ow_new_reg(w, RT_I64), t2 = ow_new_reg(w, r.type);
            // A counter step of -1 with scale 8 moves the pointer by -8. The product wraps in u64,
            // as the start value does.
            i64 step = i64(u64(ind[r.ind].step) * u64(r.scale));
            TacIns seq[4] = {
                tac_ins(TAC_LOAD, t0, tac_imm(r.p), tac_none(), 0),
                tac_ins(TAC_CONST_INT, t1, tac_imm(step), tac_none(), 0),
                tac_ins(TAC_ADD, t2, tac_reg(t0), tac_reg(t1), 0),
                tac_ins(TAC_STORE, kTacNoReg, tac_imm(r.p), tac_reg(t2), 0),
            };
            for (TacIns &in : seq) in.pos = pos;
            if (!iv_insert(&list, edits[e].pos + 1, seq, 4)) w->oom = true;
            // The insertion moved later definitions in this block, so their stored positions must
            // be found again at the next lookup.
            f->sites->touch(edits[e].block);
            continue;
        }
        TacIns &add = list.v[edits[e].pos];
        if (!r.has_offset) {
            // One instruction replaces one and still defines the same register, so readers of the
            // result and the recorded definition positions both stay valid.
            add = TacIns{TAC_LOAD, pos, add.d, tac_imm(r.p), tac_none(), 0, 0};
            continue;
        }
        u32 lp = ow_new_reg(w, r.type), ko = ow_new_reg(w, RT_I64);
        u32 d = add.d;
        TacIns seq[2] = {
            TacIns{TAC_LOAD, pos, lp, tac_imm(r.p), tac_none(), 0, 0},
            TacIns{TAC_CONST_INT, pos, ko, tac_imm(i64(u64(r.offset) * u64(r.scale))), tac_none(), 0, 0},
        };
        // The add is overwritten before the insertion, which then pushes it two places down,
        // behind the load and the constant it reads. For (i + 2) * 8 that constant is 16. The
        // insertion may also move the array, so the add reference must not be used after it.
        list.v[edits[e].pos] = TacIns{TAC_ADD, pos, d, tac_reg(lp), tac_reg(ko), 0, 0};
        if (!iv_insert(&list, edits[e].pos, seq, 2)) w->oom = true;
        f->sites->touch(edits[e].block);
    }
    if (red_n) w->changed = true;
    // Undoes just the entries this loop set, so the cost follows the body and not the number of
    // locals. The stored list needs no reset, because only its first stored_n entries are ever
    // read.
    for (u32 k = 0; k < stored_n; k++) {
        u32 l = stored[k];
        stores[l] = 0;
        ind_of[l] = -1;
        stored_in[l] = 0;
        store_block[l] = store_pos[l] = -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Globals a loop only reads

bool promote_globals(OptWork *w, LoopFacts *f) {
    // Works in passes: check the whole body, note each global's load type and stores, put one read
    // per suitable global in the hoist list, then turn the body's loads into loads of the new
    // locals. The first pass changes nothing, so one unsuitable instruction costs only the scan.
    // The limit ends one above the highest global index seen.
    u32 limit = 0;
    bool simple = true;
    for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
        if (!simple) return;
        for (u32 i = 0; i < w->blocks[b].n && simple; i++) {
            const TacIns &in = w->blocks[b].v[i];
            bool ok;
            // These cases differ from simple_loop_op: loads through pointers and string comparison
            // are refused here, while a store to a local passes even when its address is taken.
            // Global accesses are allowed only with a small constant index, which also bounds the
            // tables allocated below.
            switch (in.op) {
            case TAC_LOAD_FIELD:
            case TAC_LOAD_PTR:
            case TAC_STRING_EQ: ok = false; break;
            case TAC_STORE: ok = true; break;
            case TAC_LOAD_GLOBAL:
            case TAC_STORE_GLOBAL: ok = is_imm(in.a) && in.a.value >= 0 && in.a.value <= 0xfffff; break;
            default: ok = simple_loop_op(in, f->taken);
            }
            if (!ok) simple = false;
            else if (in.op == TAC_LOAD_GLOBAL || in.op == TAC_STORE_GLOBAL)
                if (u32(in.a.value) + 1 > limit) limit = u32(in.a.value) + 1;
        }
    });
    if (!simple || !limit) return false;
    // Per global: the common type of its loads (0 none yet, kTacNoReg mixed), whether stored.
    u32 *type = opt_alloc<u32>(limit);
    u8 *stored = opt_alloc<u8>(limit);
    u32 *local = opt_alloc<u32>(limit);
    SrcPos *first = opt_alloc<SrcPos>(limit);
    // The scans read these tables before writing them, so they count on zeroed memory. All four
    // are freed here because some may have been obtained.
    if (!type || !stored || !local || !first) {
        w->oom = true;
        std::free(type);
        std::free(stored);
        std::free(local);
        std::free(first);
        return false;
    }
    for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            u32 g = u32(in.a.value);
            if (in.op == TAC_STORE_GLOBAL) stored[g] = 1;
            if (in.op != TAC_LOAD_GLOBAL) continue;
            u32 k = in.d < ow_regs(w) ? ow_reg_type(w, in.d) : RT_VOID;
            // The mixed mark is final: a later load of a scalar type differs from kTacNoReg and
            // sets it again.
            if (!is_scalar_type(k)) type[g] = kTacNoReg;
            else if (type[g] == 0) {
                type[g] = k;
                first[g] = in.pos;
            }
            else if (type[g] != k) type[g] = kTacNoReg;
        }
    });
    bool any = false;
    // A global the loop stores stays in memory: its stores must reach it in order.
    for (u32 g = 0; g < limit && !w->oom; g++) {
        if (type[g] == 0 || type[g] == kTacNoReg || stored[g]) continue;
        // A global loaded at three places in the loop gets one read in the pre-header and three
        // local loads. That read also runs when the loop makes no trip.
        u32 l = ow_new_local(w, type[g]);
        u32 r = ow_new_reg(w, type[g]);
        local[g] = l;
        TacIns ld = tac_ins(TAC_LOAD_GLOBAL, r, tac_imm(g), tac_none(), 0);
        TacIns st = tac_ins(TAC_STORE, kTacNoReg, tac_imm(l), tac_reg(r), 0);
        ld.pos = st.pos = first[g];
        if (!iv_push(f->hoist, ld) || !iv_push(f->hoist, st)) w->oom = true;
        any = true;
    }
    if (any)
        for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                TacIns &in = w->blocks[b].v[i];
                if (in.op != TAC_LOAD_GLOBAL) continue;
                u32 g = u32(in.a.value);
                // Must match the test that created the locals, since local[g] is set for those
                // globals only.
                if (type[g] == 0 || type[g] == kTacNoReg || stored[g]) continue;
                in = TacIns{TAC_LOAD, in.pos, in.d, tac_imm(local[g]), tac_none(), 0, 0};
            }
        });
    std::free(type);
    std::free(stored);
    std::free(local);
    std::free(first);
    return any;
}

// ---------------------------------------------------------------------------------------------
// Count-down loops (AArch64)

bool count_down(OptWork *w, LoopFacts *f) {
    // Turns i = 0; i < n; i++ into P = n; P != 0; P--, for a counter used for nothing but
    // counting. With n = 5, P is tested as 5, 4, 3, 2, 1 and 0, giving five trips. It runs after
    // strength reduction and dead code removal, which may have taken away the counter's other
    // reads. All conditions are checked before the first change.
    u32 regs = f->regs;
    u32 h = f->header;
    InsVec &H = w->blocks[h];
    u32 t = opt_term(H);
    if (t == H.n || t == 0 || H.v[t].op != TAC_BRANCH || !is_reg(H.v[t].a)) return false;
    const TacIns &br = H.v[t];
    u32 tt = u32(br.b.value), ft = br.x;
    // The taken edge must stay in the loop and the other must leave it; the reversed shape would
    // need the opposite test.
    if (!in_body(f->loops, f->loop, tt) || in_body(f->loops, f->loop, ft)) return false;
    u32 cmp_at;
    const TacIns *cmp = def_before(H, t, reg_of(br.a), &cmp_at);
    if (!cmp || cmp->op != TAC_CMP_LT || !is_reg(cmp->a) || !is_reg(cmp->b)) return false;
    u32 o = reg_of(cmp->a), n = reg_of(cmp->b);
    if (o >= regs || n >= regs) return false;
    u32 o_at;
    const TacIns *ol = def_before(H, cmp_at, o, &o_at);
    if (!ol || ol->op != TAC_LOAD) return false;
    u32 i = u32(ol->a.value);
    u32 ki = ow_local_type(w, i);
    if ((ki != RT_I64 && ki != RT_U64) || f->taken[i]) return false;
    // The bound: loaded in the header from a local the body never stores, or set before the loop.
    u32 kn = ow_reg_type(w, n);
    if (kn != RT_I64 && kn != RT_U64) return false;
    i64 bound_local = -1;
    const TacIns *nl = def_before(H, cmp_at, n);
    if (nl && nl->op == TAC_LOAD) {
        u32 c = u32(nl->a.value);
        if (f->taken[c]) return false;
        bool stored = false;
        for_body(f->loops, f->loop, w->block_count,
                 [&](u32 b) { stored = stored || stores_local(w->blocks[b], c, 0, -1); });
        if (stored) return false;
        bound_local = c;
    } else if (f->defined_in[n] && !in_hoist(*f->hoist, n)) {
        return false;
    }
    // The counter: loaded twice in the function, both in the body, stored once in the body as
    // (load + 1).
    if (i < f->outside_loads_n && f->outside_loads[i] != 0) return false;
    u32 loads = 0, body_stores = 0;
    u32 lb = 0, lp = 0, sb = 0, sp = 0;
    for_body(f->loops, f->loop, w->block_count, [&](u32 b) {
        for (u32 k = 0; k < w->blocks[b].n; k++) {
            const TacIns &in = w->blocks[b].v[k];
            if (in.a.value != i64(i) || !is_imm(in.a)) continue;
            if (in.op == TAC_LOAD) {
                loads++;
                // Leaves out the header's load for the test, so with two loads in all, lb and lp
                // name the one that feeds the increment.
                if (!(b == h && k == o_at)) {
                    lb = b;
                    lp = k;
                }
            } else if (in.op == TAC_STORE) {
                body_stores++;
                sb = b;
                sp = k;
            }
        }
    });
    // Load, add and store must follow in that order within one block, because they are later
    // edited in place as a single decrement.
    if (loads != 2 || body_stores != 1 || lb != sb || lp >= sp) return false;
    InsVec &S = w->blocks[sb];
    const TacIns &st = S.v[sp];
    if (!is_reg(st.b)) return false;
    u32 add_at;
    const TacIns *add = def_before(S, sp, reg_of(st.b), &add_at);
    if (!add || add->op != TAC_ADD || add_at <= lp || !is_reg(add->a) || !is_reg(add->b)) return false;
    u32 lr = S.v[lp].d;
    u32 one = kTacNoReg;
    if (reg_of(add->a) == lr) one = reg_of(add->b);
    else if (reg_of(add->b) == lr) one = reg_of(add->a);
    i64 v;
    if (one == kTacNoReg || !single_const(w, f, one, false, &v) || v != 1) return false;
    const u32 *uses = f->uses;
    // Each intermediate value may have one reader, the next link of the chain. Were the loaded
    // counter also an index, it would run n, n - 1, ... instead of 0, 1, ... after the rewrite.
    bool once = o < regs && lr < regs && add->d < regs && cmp->d < regs && uses[o] == 1 && uses[cmp->d] == 1 &&
                uses[lr] == 1 && uses[add->d] == 1;
    if (!once) return false;
    // The counter starts at a constant 0 set in the lone block that enters the loop.
    i64 k = lone_entry(f);
    if (k < 0) return false;
    // Starting at 0 is what makes the bound itself the number of trips; the last store in the
    // entering block decides.
    bool zero = false;
    for (u32 x = w->blocks[k].n; x-- > 0;) {
        const TacIns &in = w->blocks[k].v[x];
        if (in.op != TAC_STORE || in.a.value != i64(i)) continue;
        zero = is_reg(in.b) && single_const(w, f, reg_of(in.b), w->isa == 1, &v) && v == 0;
        break;
    }
    if (!zero) return false;
    // The rewrite: P counts the trips left.
    SrcPos pos = cmp->pos;
    auto put = [&](TacIns in) {
        in.pos = pos;
        if (!iv_push(f->hoist, in)) w->oom = true;
    };
    u32 p = ow_new_local(w, ki);
    u32 bound = n;
    if (bound_local >= 0) {
        // The header's own load of the bound runs too late for the set-up, so the local is loaded
        // again in the pre-header.
        bound = ow_new_reg(w, kn);
        put(tac_ins(TAC_LOAD, bound, tac_imm(bound_local), tac_none(), 0));
    }
    // An unsigned bound is the trip count as it stands. A signed one may be negative, which means
    // no trips under <, but != 0 would start looping, so it is multiplied by (bound > 0): -3 gives
    // 0 and 7 gives 7.
    if (ki == RT_U64 || kn == RT_U64) {
        put(tac_ins(TAC_STORE, kTacNoReg, tac_imm(p), tac_reg(bound), 0));
    } else {
        u32 z = ow_new_reg(w, RT_I64), g = ow_new_reg(w, RT_BOOL), c = ow_new_reg(w, RT_I64), m = ow_new_reg(w, kn);
        put(tac_ins(TAC_CONST_INT, z, tac_imm(0), tac_none(), 0));
        put(tac_ins(TAC_CMP_GT, g, tac_reg(bound), tac_reg(z), 0));
        put(tac_ins(TAC_CAST, c, tac_reg(g), tac_none(), RT_BOOL | RT_I64 << 8));
        put(tac_ins(TAC_MUL, m, tac_reg(bound), tac_reg(c), 0));
        put(tac_ins(TAC_STORE, kTacNoReg, tac_imm(p), tac_reg(m), 0));
    }
    // The zero is set once before the loop, so the header's test needs no constant inside the
    // body.
    u32 zero_reg = ow_new_reg(w, ki);
    put(tac_ins(TAC_CONST_INT, zero_reg, tac_imm(0), tac_none(), 0));
    // Last exit before the body changes: running out of memory above leaves the loop's own
    // instructions as they were.
    if (w->oom) return false;
    H.v[o_at].a = tac_imm(p);
    TacIns &c2 = H.v[cmp_at];
    c2.op = TAC_CMP_NE;
    c2.b = tac_reg(zero_reg);
    // Tells the caller which register the header's test stopped reading and which it reads now, so
    // that it can correct its read counts.
    f->dropped = n;
    f->read = zero_reg;
    S.v[lp].a = tac_imm(p);
    TacIns &a2 = S.v[add_at];
    a2.op = TAC_SUB;
    // Both operands are set again because the original may have been 1 + i, and a subtraction
    // needs the loaded count on the left.
    a2.a = tac_reg(lr);
    a2.b = tac_reg(one);
    S.v[sp].a = tac_imm(p);
    return true;
}
