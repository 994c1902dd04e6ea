// Rewrites of values once dominators are known: a local written once becomes the register
// written into it; the remainder of a wrap-around counter becomes a comparison and a
// multiplication; repeated constants, loads of a local and address arithmetic within a block
// are computed once; definitions nobody reads are deleted.
#include <initializer_list>

#include "tac/opt_work.h"

namespace {

// Whether block a dominates block b; an unreachable b counts as dominated (such code never
// runs).
bool dominated_by(const OptCfg *cfg, u32 a, u32 b) { return cfg->rpo[b] < 0 || dominates(cfg, a, b); }

// Renames every use in the function through the map, following chains up to 64 steps.
void rename_all(OptWork *w, i32 *map, u32 regs) {
    // Flattens the map first, so that each entry names the end of its chain rather than a link.
    // With map[5] = 3 and map[3] = 1, register 3 keeps 1 and register 5 becomes 1. Negative
    // entries mean the register keeps its name.
    for (u32 r = 0; r < regs; r++) {
        i32 m = map[r];
        for (u32 k = 0; k < 64 && m >= 0 && u32(m) < regs && map[m] >= 0; k++) m = map[m];
        map[r] = m;
    }
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) opt_rename_uses(&w->blocks[b].v[i], map, regs);
}

}  // namespace

// Works per local, all or nothing: a local becomes a candidate from its store, any unsuitable load
// strikes it out, and only then are the loads mapped to the stored register and both loads and
// stores dropped. A local with one bad load must keep its store, so its other loads stay too.
void forward_single_stores(OptWork *w, const OptCfg *cfg) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    if (!regs || !locals) return;
    // The counts and flags below are used as opt_alloc hands them over, which relies on its memory
    // starting at zero. The block and position arrays start at -1 instead, because 0 is a real
    // index.
    u32 *stores = opt_alloc<u32>(locals);
    i32 *store_block = opt_fill<i32>(locals, -1);
    i32 *store_pos = opt_fill<i32>(locals, -1);
    u8 *cand = opt_alloc<u8>(locals);
    u8 *taken = opt_alloc<u8>(locals);
    u32 *defs = opt_alloc<u32>(regs);
    i32 *def_block = opt_alloc<i32>(regs);
    i32 *def_pos = opt_alloc<i32>(regs);
    i32 *map = opt_fill<i32>(regs, -1);
    if (!stores || !store_block || !store_pos || !cand || !taken || !defs || !def_block || !def_pos || !map) {
        w->oom = true;
    } else {
        addr_taken_locals(w, taken);
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        def_sites(w->blocks, w->block_count, regs, def_block, def_pos);
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if (in.op != TAC_STORE) continue;
                stores[in.a.value]++;
                // With several stores these keep the last one seen, so they mean something only
                // where stores[l] is 1.
                store_block[in.a.value] = i32(b);
                store_pos[in.a.value] = i32(i);
            }
        for (u32 l = 0; l < locals; l++) {
            u32 kind = ow_local_type(w, l);
            if (stores[l] != 1 || taken[l] || !is_scalar_type(kind)) continue;
            u32 sb = u32(store_block[l]);
            const TacIns &st = w->blocks[sb].v[store_pos[l]];
            // Past this line sb is reachable, so the dominance test below cannot pass merely
            // because the store's block is unreachable.
            if (!is_reg(st.b) || cfg->rpo[sb] < 0) continue;
            u32 r = reg_of(st.b);
            // The types must match because the register takes the place of each load with no
            // conversion in between. Parameter registers are left alone.
            if (r < w->fn->params || defs[r] != 1 || ow_reg_type(w, r) != kind) continue;
            // The register's one definition must come before the store on every path, or a
            // later run of it would change the register but not the local.
            u32 db = u32(def_block[r]);
            bool before = db == sb ? def_pos[r] < store_pos[l] : dominated_by(cfg, db, sb);
            cand[l] = before;
        }
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                // A load must come after the store on every path, since an earlier one would read
                // what the local held before it. Its destination must also have just this one
                // definition, or renaming its uses would also rename reads of another value.
                if (in.op != TAC_LOAD || !cand[in.a.value]) continue;
                u32 l = u32(in.a.value);
                bool ok = in.d < regs && defs[in.d] == 1 && ow_reg_type(w, in.d) == ow_local_type(w, l);
                if (ok) {
                    u32 sb = u32(store_block[l]);
                    ok = b == sb ? i32(i) > store_pos[l] : dominated_by(cfg, sb, b);
                }
                if (!ok) cand[l] = 0;
            }
        bool any = false;
        // The map is filled before anything is deleted: store_pos holds indexes into the lists as
        // they are now, and the compaction below shifts them.
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if (in.op == TAC_LOAD && cand[in.a.value]) {
                    map[in.d] = i32(reg_of(w->blocks[store_block[in.a.value]].v[store_pos[in.a.value]].b));
                    any = true;
                }
            }
        // Compacts each list in place. out never passes i, so no instruction is overwritten before
        // it has been read.
        if (any) {
            for (u32 b = 0; b < w->block_count; b++) {
                InsVec &list = w->blocks[b];
                u32 out = 0;
                for (u32 i = 0; i < list.n; i++) {
                    const TacIns &in = list.v[i];
                    if ((in.op == TAC_LOAD || in.op == TAC_STORE) && cand[in.a.value]) continue;
                    list.v[out++] = in;
                }
                list.n = out;
            }
            // A stored register may itself be the result of a load just deleted. If r5 was loaded
            // from one candidate and stored to another that r6 loads, then r6 maps to r5 and r5
            // to, say, r3; the chain walk sends both to r3.
            rename_all(w, map, regs);
            w->changed = true;
        }
    }
    std::free(stores);
    std::free(store_block);
    std::free(store_pos);
    std::free(cand);
    std::free(taken);
    std::free(defs);
    std::free(def_block);
    std::free(def_pos);
    std::free(map);
}

// ---------------------------------------------------------------------------------------------
// Bounded remainders: (i + 1) mod n under a dominating test i < n

namespace {

// Borrowed views of the tables bounded_mods owns. It updates def_pos there after each insertion,
// so lookups through this context stay in step with the lists.
struct ModCtx {
    OptWork *w;
    const OptCfg *cfg;
    u32 regs;
    const u32 *defs;
    const u32 *uses;
    const i32 *def_block;
    const i32 *def_pos;
};

// Gives null for a register out of range or without exactly one definition. The pointer leads into
// a block's list, so it must not be kept across an insertion into that block.
const TacIns *single_def(const ModCtx &c, u32 r) {
    if (r >= c.regs || c.defs[r] != 1 || c.def_block[r] < 0) return nullptr;
    return &c.w->blocks[c.def_block[r]].v[c.def_pos[r]];
}

// Gives the local whose value r holds, or -1 if r's single definition is not a load. The value is
// the local's at the time of the load; callers must rule out later stores themselves.
i64 loaded_local(const ModCtx &c, u32 r) {
    const TacIns *d = single_def(c, r);
    return d && d->op == TAC_LOAD ? d->a.value : -1;
}

// Callers pass -1 as a local where there is none to look for, and -1 as the end where the rest of
// the block counts.
bool block_stores(const InsVec &b, i64 l, i64 m, u32 from, i64 to) {
    return stores_local(b, l, from, to) || stores_local(b, m, from, to);
}

}  // namespace

// With i < n unsigned, x = i + 1 cannot wrap and is at most n, so x mod n is x unless x equals n,
// when it is 0. That is x * (x != n). For n = 8, i = 6 gives 7 * 1 = 7 and i = 7 gives 8 * 0 = 0.
// The test also rules out n = 0, since no unsigned value is below it.
void bounded_mods(OptWork *w, const OptCfg *cfg) {
    u32 regs = ow_regs(w);
    u32 *defs = opt_alloc<u32>(regs);
    u32 *uses = opt_alloc<u32>(regs);
    i32 *def_block = opt_alloc<i32>(regs);
    i32 *def_pos = opt_alloc<i32>(regs);
    u8 *seen = opt_alloc<u8>(w->block_count);
    u32 *stack = opt_alloc<u32>(w->block_count);
    if (!defs || !uses || !def_block || !def_pos || !seen || !stack) {
        w->oom = true;
    } else {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        count_uses(w->blocks, w->block_count, nullptr, regs, uses);
        def_sites(w->blocks, w->block_count, regs, def_block, def_pos);
    }
    ModCtx c{w, cfg, regs, defs, uses, def_block, def_pos};
    // Block 0 is the entry and has no dominator above it that could hold a test, so the search
    // starts at 1.
    for (u32 mb = 1; mb < w->block_count && !w->oom; mb++) {
        if (cfg->rpo[mb] < 0) continue;
        InsVec &list = w->blocks[mb];
        for (u32 mi = 0; mi < list.n && !w->oom; mi++) {
            // Taken as a copy because its slot is overwritten by the comparison, while mod.d is
            // still needed after the insertion.
            const TacIns mod = list.v[mi];
            if (mod.op != TAC_MOD || !is_reg(mod.a) || !is_reg(mod.b) || mod.d >= regs) continue;
            u32 x = reg_of(mod.a), n = reg_of(mod.b);
            if (x >= regs || n >= regs) continue;
            // Only 64-bit values: a narrow register holds its value unnarrowed, so the product
            // would differ from the remainder in the bits above its width.
            u32 kx = ow_reg_type(w, x);
            if (kx != RT_U64 || ow_reg_type(w, n) != RT_U64) continue;
            // A remainder of another type is accepted only if its single reader is a cast to the
            // 64-bit type right behind it. The second byte of a cast's x is the type it casts to,
            // the lowest byte the type it casts from.
            if (ow_reg_type(w, mod.d) != kx) {
                if (mi + 1 >= list.n || uses[mod.d] != 1) continue;
                const TacIns &nx = list.v[mi + 1];
                if (nx.op != TAC_CAST || !is_reg(nx.a) || reg_of(nx.a) != mod.d || ((nx.x >> 8) & 0xFF) != kx) continue;
            }
            const TacIns *xd = single_def(c, x);
            // Looks through one cast around the sum, provided the source is an integer at least as
            // wide, so that no bits of the sum are lost or added.
            if (xd && xd->op == TAC_CAST) {
                u32 from = xd->x & 0xFF, to = (xd->x >> 8) & 0xFF;
                if (!is_reg(xd->a) || to != kx || !is_int_type(from) || vesk_type_size(from) < vesk_type_size(kx)) continue;
                xd = single_def(c, reg_of(xd->a));
            }
            if (!xd || xd->op != TAC_ADD || !is_reg(xd->a) || !is_reg(xd->b)) continue;
            u32 i = kTacNoReg;
            // The constant 1 may stand on either side of the addition: side 0 tries b as the
            // constant and side 1 tries a. The other operand becomes i.
            for (u32 side = 0; side < 2 && i == kTacNoReg; side++) {
                u32 one = reg_of(side ? xd->a : xd->b), other = reg_of(side ? xd->b : xd->a);
                const TacIns *od = single_def(c, one);
                if (od && od->op == TAC_CONST_INT && is_imm(od->a) && od->a.value == 1) i = other;
            }
            i64 L = i == kTacNoReg ? -1 : loaded_local(c, i);
            if (L < 0 || ow_reg_type(w, i) != RT_U64) continue;
            i64 M = loaded_local(c, n);
            // Walk the dominators for the test that proves i < n.
            u32 W = mb;
            i32 D = cfg->idom[mb];
            bool found = false;
            u32 ci = kTacNoReg, cn = kTacNoReg;
            for (u32 step = 0; step < 64 && D >= 0 && !found; step++) {
                const InsVec &db = w->blocks[D];
                u32 t = opt_term(db);
                // W must be the branch's b target, the side where the comparison held. If x were W
                // as well, both outcomes would lead there and reaching W would prove nothing.
                if (t < db.n && db.v[t].op == TAC_BRANCH && u32(db.v[t].b.value) == W && db.v[t].x != W &&
                    is_reg(db.v[t].a)) {
                    u32 cond = reg_of(db.v[t].a);
                    const TacIns *cd = single_def(c, cond);
                    if (cd && c.def_block[cond] == D && cd->op == TAC_CMP_LT && is_reg(cd->a) && is_reg(cd->b)) {
                        u32 p = reg_of(cd->a), q = reg_of(cd->b);
                        // Both sides must be unsigned 64-bit. A signed test would let a negative i
                        // through, and as an unsigned number that is far above n.
                        bool uns = ow_reg_type(w, p) == RT_U64 && ow_reg_type(w, q) == RT_U64;
                        // The bound may be the very register the remainder divides by or another
                        // load of the same local. M is -1 when n is not loaded from a local, and
                        // then only the register itself will do.
                        bool second = q == n || (M >= 0 && loaded_local(c, q) == M);
                        if (uns && loaded_local(c, p) == L && second && p < regs && q < regs &&
                            c.def_block[p] == D && c.def_block[q] == D) {
                            // From the earlier of the two operands' definitions to the end of D
                            // neither local may be stored, so both still hold the compared values
                            // when the branch is taken.
                            u32 first = u32(c.def_pos[p] < c.def_pos[q] ? c.def_pos[p] : c.def_pos[q]);
                            if (!stores_local(db, L, first, -1)) {
                                if (!stores_local(db, M, first, -1)) {
                                    found = true;
                                    ci = p;
                                    cn = q;
                                    break;
                                }
                            }
                        }
                    }
                }
                if (D == 0) break;
                // Moves one dominator up. A hit leaves the loop before this, so afterwards W and D
                // still name the two ends of the edge that proves i < n.
                W = u32(D);
                D = cfg->idom[D];
            }
            if (!found) continue;
            // What the test compared must be what the remainder divides: i loaded in the
            // remainder's block (after no store) or the tested register itself; n the tested
            // register (defined once) or loaded from the same local in the remainder's block.
            bool i_same = i == ci || c.def_block[i] == i32(mb);
            bool n_same = (n == cn && defs[n] == 1) || (M >= 0 && c.def_block[n] == i32(mb));
            if (!i_same || !n_same) continue;
            // Safety: the only way into W is the test, and no path from the test stores L or M.
            u32 wp = cfg->pred_off[W + 1] - cfg->pred_off[W];
            // A second way into W would arrive without passing the test. The remainder's own block
            // is checked here only up to the remainder; when mb is W itself, no blocks lie between
            // and the walk below is skipped.
            if (wp != 1 || block_stores(list, L, M, 0, mi)) continue;
            if (c.def_block[i] == i32(mb) && block_stores(list, L, -1, 0, c.def_pos[i])) continue;
            bool safe = true;
            if (mb != W) {
                // Searches backwards from mb through the predecessors. The marks are cleared for
                // each remainder, and a block is marked when pushed, so it is pushed at most once
                // and block_count slots are enough for the stack.
                std::memset(seen, 0, w->block_count);
                u32 sp = 0;
                stack[sp++] = mb;
                seen[mb] = 1;
                while (sp && safe) {
                    u32 x2 = stack[--sp];
                    if (x2 != mb && block_stores(w->blocks[x2], L, M, 0, -1)) safe = false;
                    // The search ends at W, whose only predecessor is the test.
                    if (x2 == W) continue;
                    for (u32 pp = cfg->pred_off[x2]; pp < cfg->pred_off[x2 + 1] && safe; pp++) {
                        u32 q = cfg->preds[pp];
                        // Meeting D here would mean a way from D to mb that goes round W, and so
                        // round the test; the remainder is then left as it is.
                        if (q == u32(D)) safe = false;
                        else if (!seen[q]) {
                            seen[q] = 1;
                            stack[sp++] = q;
                        }
                    }
                }
            }
            if (!safe) continue;
            // regs stays as counted at the start, so the tables have no slot for a register made
            // here. The range check in single_def answers null for it.
            u32 t = ow_new_reg(w, RT_BOOL);
            TacIns ne = TacIns{TAC_CMP_NE, mod.pos, t, mod.a, mod.b, 0, 0};
            TacIns mul = TacIns{TAC_MUL, mod.pos, mod.d, mod.a, tac_reg(t), 0, 0};
            // The comparison takes the remainder's slot and the product goes right behind it,
            // because the product reads t. It writes mod.d, so readers of the remainder need no
            // renaming.
            list.v[mi] = ne;
            if (!iv_insert(&list, mi + 1, &mul, 1)) {
                w->oom = true;
                break;
            }
            // Later definitions of this block moved one on.
            for (u32 r = 0; r < regs; r++)
                if (def_block[r] == i32(mb) && def_pos[r] > i32(mi)) def_pos[r]++;
            // The loop above moves only definitions past mi. The one of mod.d stood at mi itself,
            // and its new instruction is now at mi + 1.
            def_pos[mod.d] = i32(mi + 1);
            w->changed = true;
            // Steps over the product just inserted.
            mi++;
        }
    }
    std::free(defs);
    std::free(uses);
    std::free(def_block);
    std::free(def_pos);
    std::free(seen);
    std::free(stack);
}

// ---------------------------------------------------------------------------------------------
// Local value numbering

namespace {

// One slot of the hash table. A zeroed slot is free because used is 0, and d is the register that
// already holds the value, not part of the key.
struct VnEntry {
    u8 used;
    u32 op;
    u32 d;
    u32 a_kind;
    i64 a_value;
    u32 b_kind;
    i64 b_value;
    u32 x;
    u32 c;
    u32 type;
};

bool vn_same(const VnEntry &e, const VnEntry &k) {
    return e.op == k.op && e.type == k.type && e.a_kind == k.a_kind && e.a_value == k.a_value &&
           e.b_kind == k.b_kind && e.b_value == k.b_value && e.x == k.x && e.c == k.c;
}

// The b kind and c are left out and only the low 32 bits of the values count, so unequal keys can
// share a slot; vn_same tells them apart. mask must be a power of two less one.
u32 vn_hash(const VnEntry &k, u32 mask) {
    u32 h = k.op ^ 0x739d0383u;
    h = h * 435u ^ k.type;
    h = h * 435u ^ k.a_kind;
    h = h * 435u ^ u32(k.a_value);
    h = h * 435u ^ u32(k.b_value);
    h = h * 435u ^ k.x;
    return (h * 435u) & mask;
}

bool commutative(u32 op) {
    return op == TAC_ADD || op == TAC_MUL || op == TAC_AND || op == TAC_OR || op == TAC_XOR;
}

}  // namespace

// Marks which registers take part, then scans each block with its own table. A definition whose
// key is already there is dropped and its register mapped to the earlier one. Both must have a
// single definition, since otherwise the two names could come to differ later.
void local_value_numbering(OptWork *w) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    u32 *defs = opt_alloc<u32>(regs);
    i32 *def_block = opt_alloc<i32>(regs);
    i32 *def_pos = opt_alloc<i32>(regs);
    u8 *addr_mark = opt_alloc<u8>(regs);
    u8 *arith_mark = opt_alloc<u8>(regs);
    u8 *taken = opt_alloc<u8>(locals);
    u32 *version = opt_alloc<u32>(locals);
    u32 *version_block = opt_alloc<u32>(locals);  // 1 + the block a version counts in
    i32 *map = opt_fill<i32>(regs, -1);
    VnEntry *table = nullptr;
    u32 table_size = 0;
    if (!defs || !def_block || !def_pos || !addr_mark || !arith_mark || !taken || !version || !version_block ||
        !map) {
        w->oom = true;
    } else {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        def_sites(w->blocks, w->block_count, regs, def_block, def_pos);
        addr_taken_locals(w, taken);
    }
    // Unlike single_def, this does not ask for a single definition. It serves only the marking
    // below; the scan checks defs itself before it merges anything.
    auto def_of = [&](u32 r) -> const TacIns * {
        if (r >= regs || def_block[r] < 0) return nullptr;
        return &w->blocks[def_block[r]].v[def_pos[r]];
    };
    auto mul_or_shl = [&](const TacOperand &o) {
        const TacIns *d = is_reg(o) ? def_of(reg_of(o)) : nullptr;
        return d && (d->op == TAC_MUL || d->op == TAC_SHL);
    };
    bool deleted = false;
    if (!w->oom) {
        // Registers used as an address by a pointer load or store are marked, and marked registers
        // are never merged in the scan.
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if ((in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR) && is_reg(in.a) && reg_of(in.a) < regs)
                    addr_mark[reg_of(in.a)] = 1;
            }
        // Spreads the marks to the operands of the additions, multiplications and shifts behind an
        // address. If r9 = r7 + r8 is an address and r8 = r3 << r2, then 7, 8, 3 and 2 are all
        // marked, even if r2 is a plain constant. Marks are only ever added, so the loop ends.
        for (bool grew = true; grew;) {
            grew = false;
            for (u32 r = 0; r < regs; r++) {
                const TacIns *d = addr_mark[r] ? def_of(r) : nullptr;
                if (!d || !(d->op == TAC_ADD || d->op == TAC_MUL || d->op == TAC_SHL)) continue;
                for (const TacOperand *o : {&d->a, &d->b})
                    if (is_reg(*o) && reg_of(*o) < regs && !addr_mark[reg_of(*o)]) {
                        addr_mark[reg_of(*o)] = 1;
                        grew = true;
                    }
            }
        }
        // Goes backwards so that within a block a reader is met before the definitions it reads,
        // and a chain is marked in one pass. The further passes pick up definitions in blocks
        // visited earlier.
        for (u32 pass = 0; pass < 3; pass++)
            for (u32 b = w->block_count; b-- > 0;)
                for (u32 i = w->blocks[b].n; i-- > 0;) {
                    const TacIns &in = w->blocks[b].v[i];
                    u32 d = opt_def(in, regs);
                    if (d == kTacNoReg) continue;
                    // Pointer-typed sums and differences start the marking. Only sums pass it on,
                    // and only to operands made by a multiplication or shift, which pass it on in
                    // turn.
                    if ((in.op == TAC_ADD || in.op == TAC_SUB) && ow_reg_type(w, d) == RT_PTR) arith_mark[d] = 1;
                    bool spread = (in.op == TAC_ADD && arith_mark[d]) ||
                                  ((in.op == TAC_MUL || in.op == TAC_SHL) && arith_mark[d]);
                    if (!spread) continue;
                    for (const TacOperand *o : {&in.a, &in.b})
                        if (mul_or_shl(*o)) arith_mark[reg_of(*o)] = 1;
                }
    }
    for (u32 b = 0; b < w->block_count && !w->oom; b++) {
        InsVec &list = w->blocks[b];
        // A table sized for this block, and versions that start at 0 in it, so that a block
        // costs what it holds: a lookup finds the same entry whatever the table's size.
        u32 want = 16;
        while (want < 2 * list.n + 2) want *= 2;
        if (want > table_size) {
            std::free(table);
            table = opt_alloc<VnEntry>(want);
            table_size = table ? want : 0;
            if (!table) {
                w->oom = true;
                break;
            }
        } else {
            // Clears just the slots this block's mask can reach. Entries further up may be stale,
            // but a later block that needs them clears them first.
            std::memset(table, 0, u64(want) * sizeof(VnEntry));
        }
        // want is a power of two of at least 2 * n + 2, so 10 instructions get 32 slots. At most
        // half can fill, and the probing below is sure to meet a free slot.
        u32 mask = want - 1;
        auto version_of = [&](i64 l) -> u32 & {
            // The first touch of a local in a block resets its version. The stored number is b + 1
            // so that the initial 0 matches no block.
            if (version_block[l] != b + 1) {
                version_block[l] = b + 1;
                version[l] = 0;
            }
            return version[l];
        };
        u32 out = 0;
        for (u32 i = 0; i < list.n; i++) {
            TacIns in = list.v[i];
            // Operands are renamed before the key is built, so one merge can enable the next. If
            // r6 was merged into r4, then r5 * r6 is looked up as r5 * r4 and can match an earlier
            // product.
            opt_rename_uses(&in, map, regs);
            if (in.op == TAC_STORE) version_of(in.a.value)++;
            u32 d = opt_def(in, regs);
            bool cand = d != kTacNoReg && d >= w->fn->params && defs[d] == 1 && !addr_mark[d];
            if (cand) {
                // Constants and loads of locals whose address is not taken always qualify here;
                // arithmetic and casts do so only with an arith mark.
                if (in.op == TAC_CONST_INT) cand = is_imm(in.a);
                else if (in.op == TAC_LOAD) cand = !taken[in.a.value];
                else if (arith_mark[d] && is_arith(in.op)) cand = is_reg(in.a) && (is_reg(in.b) || is_imm(in.b));
                else if (arith_mark[d] && in.op == TAC_CAST) cand = is_reg(in.a);
                else cand = false;
            }
            // An operand with several definitions could hold different values at two places under
            // the same register number, and equal keys would not mean equal results.
            for (const TacOperand *o : {&in.a, &in.b})
                if (cand && is_reg(*o) && (reg_of(*o) >= regs || defs[reg_of(*o)] != 1)) cand = false;
            if (!cand) {
                list.v[out++] = in;
                continue;
            }
            VnEntry key{1, in.op, d, in.a.kind, in.a.value, in.b.kind, in.b.value, in.x, in.c, ow_reg_type(w, d)};
            // A load's key carries the version of its local in the otherwise unneeded b fields.
            // Two loads with no store between them match; a store raises the version, say from 0
            // to 1, and the next load gets a new key.
            if (in.op == TAC_LOAD) {
                key.b_kind = TAC_IMM;
                key.b_value = version_of(in.a.value);
            }
            // Puts the lower register first, so r9 + r4 and r4 + r9 share the key (4, 9). Only the
            // key is swapped, not the instruction.
            if (commutative(in.op) && is_reg(in.a) && is_reg(in.b) && key.b_value < key.a_value) {
                key.a_value = in.b.value;
                key.b_value = in.a.value;
            }
            u32 h = vn_hash(key, mask);
            while (table[h].used && !vn_same(table[h], key)) h = (h + 1) & mask;
            if (table[h].used) {
                map[d] = i32(table[h].d);
                deleted = true;
                continue;
            }
            table[h] = key;
            list.v[out++] = in;
        }
        list.n = out;
    }
    if (deleted && !w->oom) {
        // The whole function is renamed, since a dropped register may be read in other blocks,
        // including ones the scan had already passed.
        rename_all(w, map, regs);
        w->changed = true;
    }
    std::free(defs);
    std::free(def_block);
    std::free(def_pos);
    std::free(addr_mark);
    std::free(arith_mark);
    std::free(taken);
    std::free(version);
    std::free(version_block);
    std::free(map);
    std::free(table);
}

// ---------------------------------------------------------------------------------------------
// Dead definitions

namespace {

// Whether deleting the instruction loses nothing but the value it defines. Whatever is not listed
// here, or is not arithmetic on plain operands, stays even if its result is unread.
bool removable(const TacIns &in) {
    switch (in.op) {
    case TAC_CONST_INT:
    case TAC_FN_ADDR:
    case TAC_LOAD:
    case TAC_GLOBAL_ADDR: return true;
    case TAC_CAST: return is_reg(in.a);
    default: return is_arith(in.op) && is_reg(in.a) && (is_reg(in.b) || is_imm(in.b));
    }
}

}  // namespace

// Reads in extra count as uses, but only the function's blocks lose instructions. A register read
// only by its own definition, such as r = r + 1, keeps a count of one and stays. The result tells
// whether anything was deleted; w->changed is left to the caller.
bool remove_dead(OptWork *w, const InsVec *extra) {
    // A definition nobody reads goes, and with it its reads, which may leave more unread: one
    // count of the uses, then a worklist of registers whose count fell to zero. Removal only
    // lowers counts, so this deletes exactly what repeating whole passes until none deletes
    // anything would.
    u32 regs = ow_regs(w);
    u32 *uses = opt_alloc<u32>(regs);
    if (!uses) {
        w->oom = true;
        return false;
    }
    count_uses(w->blocks, w->block_count, extra, regs, uses);
    auto candidate = [&](const TacIns &in) {
        u32 d = opt_def(in, regs);
        return d != kTacNoReg && d >= w->fn->params && removable(in) ? d : kTacNoReg;
    };
    // A quick scan first: if no removable definition is unread, the tables below are never
    // allocated.
    bool none = true;
    for (u32 b = 0; b < w->block_count && none; b++)
        for (u32 i = 0; i < w->blocks[b].n && none; i++) {
            u32 d = candidate(w->blocks[b].v[i]);
            none = d == kTacNoReg || uses[d] != 0;
        }
    u32 *first = none ? nullptr : opt_fill<u32>(u64(regs) + 1, 0);  // removable definitions by register
    // first is null either because there is nothing to do or because the allocation failed; only
    // the second is out of memory.
    if (!first) {
        if (!none) w->oom = true;
        std::free(uses);
        return false;
    }
    u64 total = 0;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            u32 d = candidate(w->blocks[b].v[i]);
            if (d == kTacNoReg) continue;
            first[d + 1]++;
            total++;
        }
    // Turns counts into offsets, so the definitions of d sit in site[first[d]] up to first[d + 1].
    // With two for register 1 and one for register 3 of four, first becomes 0, 0, 2, 2, 3.
    for (u32 r = 0; r < regs; r++) first[r + 1] += first[r];
    TacIns **site = opt_alloc<TacIns *>(total);
    u32 *fill = opt_alloc<u32>(regs);
    u32 *work = opt_alloc<u32>(regs);
    bool any = false;
    if (!site || !fill || !work) {
        w->oom = true;
    } else {
        std::memcpy(fill, first, u64(regs) * sizeof(u32));
        u32 work_n = 0;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                u32 d = candidate(w->blocks[b].v[i]);
                if (d == kTacNoReg) continue;
                // These pointers hold because instructions are only marked, not moved, until the
                // worklist is empty.
                site[fill[d]++] = &w->blocks[b].v[i];
                // The second condition is true only at d's first definition, so a register with
                // several is queued once. Others are queued when their count reaches zero, which
                // happens once, so regs slots are enough for work.
                if (uses[d] == 0 && fill[d] == first[d] + 1) work[work_n++] = d;
            }
        // A removed definition is marked with an opcode no instruction has.
        const u32 gone = ~0u;
        while (work_n) {
            u32 d = work[--work_n];
            for (u32 k = first[d]; k < first[d + 1]; k++) {
                TacIns *in = site[k];
                if (in->op == gone) continue;
                u32 r[4];
                u8 f[4];
                // The reads are collected before the opcode is overwritten, since they depend on
                // it.
                u32 n = opt_uses(*in, r, f);
                in->op = gone;
                any = true;
                // If r3 = r1 + r2 is removed and was the only reader of r2, the count of r2 drops
                // from 1 to 0 and its definition is next. Registers without a removable definition
                // are not queued.
                for (u32 j = 0; j < n; j++)
                    if (r[j] < regs && --uses[r[j]] == 0 && first[r[j] + 1] > first[r[j]]) work[work_n++] = r[j];
            }
        }
        if (any)
            for (u32 b = 0; b < w->block_count; b++) {
                InsVec &list = w->blocks[b];
                u32 out = 0;
                for (u32 i = 0; i < list.n; i++)
                    if (list.v[i].op != gone) list.v[out++] = list.v[i];
                list.n = out;
            }
    }
    std::free(uses);
    std::free(first);
    std::free(site);
    std::free(fill);
    std::free(work);
    return any;
}

// Does the work of remove_dead from the counts in kept instead of a fresh count, starting at the
// seeds, and also deletes from extra. The counts are lowered as it goes. False means it stopped
// where the index could not help, possibly after some deletions; running out of memory returns
// true with w->oom set. *any is only ever set, so the caller must clear it.
bool remove_dead_seeded(OptWork *w, InsVec *extra, KeptCounts *kept, const U32Vec &seeds, DefSites *sites,
                        bool *any) {
    u32 regs = ow_regs(w), *uses = kept->uses, *defs = kept->defs, defs_n = kept->defs_n;
    const u32 gone = ~0u;
    U32Vec work, touched;
    bool ok = true, extra_touched = false;
    // Seeds may still be read or be parameters; those are passed over here.
    auto consider = [&](u32 r) {
        if (r < regs && r >= w->fn->params && uses[r] == 0 && !kv_push(&work, r)) {
            ok = false;
            w->oom = true;
        }
    };
    for (u32 k = 0; k < seeds.n; k++) consider(seeds.v[k]);
    while (ok && work.n) {
        u32 r = work.v[--work.n];
        // The definition is already gone, as when a register was seeded twice.
        if (r < defs_n && defs[r] == 0) continue;
        // A register this visit added, or one defined more than once, is not indexed.
        if (r >= defs_n || defs[r] != 1) {
            ok = false;
            break;
        }
        auto *in = const_cast<TacIns *>(sites->find(w, extra, r));
        if (!in) {
            ok = false;
            break;
        }
        if (!removable(*in)) continue;
        bool in_extra = extra && in >= extra->v && in < extra->v + extra->n;
        u32 rs[4];
        u8 f[4];
        u32 n = opt_uses(*in, rs, f);
        // The local is noted before the opcode is overwritten, because afterwards the instruction
        // no longer shows that it was a load.
        bool counted = in->op == TAC_LOAD && is_imm(in->a) && in->a.value >= 0 && u64(in->a.value) < kept->loads_n;
        i64 local = counted ? in->a.value : -1;
        in->op = gone;
        defs[r] = 0;
        *any = true;
        for (u32 j = 0; j < n; j++)
            if (rs[j] < regs && --uses[rs[j]] == 0) consider(rs[j]);
        if (in_extra) {
            extra_touched = true;
        } else {
            u32 b = u32(sites->block[r]);
            // Only a load in a block outside the body of kept->loop lowers its count in
            // kept->loads; one in the body or in extra leaves it alone.
            if (local >= 0 && !in_body(kept->loops, kept->loop, b)) kept->loads[local]--;
            sites->touch(b);
            if (!kv_push(&touched, b)) {
                ok = false;
                w->oom = true;
            }
        }
    }
    auto compact = [&](InsVec &list) {
        u32 out = 0;
        for (u32 i = 0; i < list.n; i++)
            if (list.v[i].op != gone) list.v[out++] = list.v[i];
        list.n = out;
    };
    // Runs even when the worklist was abandoned, so that marked instructions do not stay behind in
    // these lists. A block may be listed several times; later rounds find nothing marked.
    for (u32 k = 0; k < touched.n; k++) compact(w->blocks[touched.v[k]]);
    if (extra_touched) compact(*extra);
    std::free(work.v);
    std::free(touched.v);
    return ok || w->oom;
}
