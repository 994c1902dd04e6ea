// The loop step: natural loops from the smallest body to the largest; per loop, invariant
// computations go to a hoist list, the loop rewrites append their set-up code to it, and the
// list is placed in the loop's pre-header (an existing lone predecessor, or a new block).
#include "tac/opt_work.h"

bool DefSites::init(const OptWork *w) {
    free_all();
    regs = ow_regs(w);
    block = opt_alloc<i32>(regs);
    pos = opt_alloc<i32>(regs);
    dirty = opt_alloc<u8>(w->block_cap);
    if (!block || !pos || !dirty) return false;
    def_sites(w->blocks, w->block_count, regs, block, pos);
    return true;
}

bool DefSites::grow(u32 n) {
    if (n <= regs) return true;
    auto *b = static_cast<i32 *>(std::realloc(block, u64(n) * sizeof(i32)));
    if (b) block = b;
    auto *p = static_cast<i32 *>(std::realloc(pos, u64(n) * sizeof(i32)));
    if (p) pos = p;
    if (!b || !p) return false;
    for (u32 r = regs; r < n; r++) block[r] = pos[r] = -1;
    regs = n;
    return true;
}

void DefSites::free_all() {
    std::free(block);
    std::free(pos);
    std::free(dirty);
    *this = DefSites{};
}

const TacIns *DefSites::find(OptWork *w, const InsVec *hoist, u32 r) {
    i32 b = r < regs ? block[r] : -1;
    if (b >= 0) {
        InsVec &list = w->blocks[b];
        if (dirty[b]) {
            for (u32 i = 0; i < list.n; i++) {
                u32 d = opt_def(list.v[i], regs);
                if (d != kTacNoReg && block[d] == b) pos[d] = i32(i);
            }
            dirty[b] = 0;
        }
        i32 p = pos[r];
        if (p >= 0 && u32(p) < list.n && tac_ins_defines(&list.v[p]) == r) return &list.v[p];
    }
    if (hoist)
        for (u32 i = 0; i < hoist->n; i++)
            if (tac_ins_defines(&hoist->v[i]) == r) return &hoist->v[i];
    return nullptr;
}

void DefSites::placed(const InsVec &hoist, u32 b) {
    for (u32 i = 0; i < hoist.n; i++) {
        u32 d = opt_def(hoist.v[i], regs);
        if (d != kTacNoReg) block[d] = i32(b);
    }
    dirty[b] = 1;
}

namespace {

bool aggregate_kind(u32 k) {
    return k == RT_STRUCT || k == RT_STRING || k == RT_SLICE || k == RT_TAGGED || k == RT_VEC;
}

}  // namespace

bool simple_loop_op(const TacIns &in, LocalFlags taken) {
    switch (in.op) {
    case TAC_CONST_INT:
    case TAC_CONST_STR:
    case TAC_DIV:
    case TAC_MOD:
    case TAC_FN_ADDR:
    case TAC_JUMP:
    case TAC_BRANCH:
    case TAC_LOAD:
    case TAC_LOCAL_ADDR:
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_CAST:
    case TAC_LOAD_GLOBAL:
    case TAC_GLOBAL_ADDR:
    case TAC_STRING_EQ:
    case TAC_TRAP:
    case TAC_FSQRT:
    case TAC_MULHI: return true;
    case TAC_STORE: return !taken[in.a.value];
    default: return is_arith(in.op) || is_cmp(in.op);
    }
}

namespace {

bool placeholder(const TacIns &in) { return in.op == TAC_TRAP && in.a.kind == TAC_NONE; }

struct Candidate {
    u32 block;
    u32 pos;
    u32 d;
    bool must;
};

// Everything the loop step keeps across loops.
struct LoopStep {
    OptWork *w;
    const OptCfg *cfg;
    OptLoops loops;
    u32 regs0;           // registers when the step began (the escape map's size)
    i32 *esc;            // escape map of private frames
    u8 *param_agg;       // per register (regs0): loaded from an aggregate parameter's local
    u8 *taken;           // per local
    u32 taken_n;         // locals when the step began
    u32 *defs;                    // definition counts of every register, kept up to date from
                                  // loop to loop (the rewrites only add registers, each written
                                  // in the loop's body or hoist list)
    u32 defs_n;                   // registers counted
    bool recount;                 // dead code was removed: count everything again
    DefSites sites;               // where single definitions lie
    Scratch visit[7];             // the per-loop arrays, kept from loop to loop at rest
    U32Vec set[3];                // the entries of visit[1..3] a visit set, to put back
    Scratch rewrite[kLoopScratch];  // those of the loop rewrites
    // AArch64, where each loop removes dead code and count_down asks read counts: the reads of
    // every register, kept from loop to loop by taking a body's reads out when its visit begins
    // and putting them back before dead code, so that a visit costs what its body holds.
    u32 *uses = nullptr;
    u32 uses_n = 0;
    // Per local, its loads in the blocks (count_down asks whether any lies outside a body):
    // while a visit runs, those outside its body only.
    u32 *loads = nullptr;
    u32 loads_n = 0;
    bool uses_full = true;  // not known: count the function, remove dead code over all of it
    U32Vec seeds;           // registers that may have lost their last read
    // Single definitions the rewrites added in bodies, which a full count would index: indexed
    // when the next visit begins after dead code was removed, as a full count would then run.
    U32Vec pending_reg, pending_block;
    bool removed = false;
};

bool grow_uses(LoopStep &s, u32 n) {
    if (n <= s.uses_n) return true;
    auto *grown = static_cast<u32 *>(std::realloc(s.uses, u64(n) * sizeof(u32)));
    if (!grown) return false;
    std::memset(grown + s.uses_n, 0, u64(n - s.uses_n) * sizeof(u32));
    s.uses = grown;
    s.uses_n = n;
    return true;
}

bool grow_loads(LoopStep &s, u32 n) {
    if (n <= s.loads_n) return true;
    auto *grown = static_cast<u32 *>(std::realloc(s.loads, u64(n) * sizeof(u32)));
    if (!grown) return false;
    std::memset(grown + s.loads_n, 0, u64(n - s.loads_n) * sizeof(u32));
    s.loads = grown;
    s.loads_n = n;
    return true;
}

bool local_load(const TacIns &in, u32 n) {
    return in.op == TAC_LOAD && is_imm(in.a) && in.a.value >= 0 && u64(in.a.value) < n;
}

// Adds (or takes out) the loads of locals in the list.
void tally_loads(LoopStep &s, const InsVec &list, bool add) {
    for (u32 i = 0; i < list.n; i++)
        if (local_load(list.v[i], s.loads_n)) s.loads[list.v[i].a.value] += add ? 1 : u32(-1);
}

// Adds (or takes out) the reads of the list's instructions; registers whose reads were taken
// out become seeds.
bool tally_reads(LoopStep &s, const InsVec &list, bool add) {
    for (u32 i = 0; i < list.n; i++) {
        u32 r[4];
        u8 f[4];
        u32 n = opt_uses(list.v[i], r, f);
        for (u32 j = 0; j < n; j++) {
            if (r[j] >= s.uses_n) continue;
            if (add) {
                s.uses[r[j]]++;
                continue;
            }
            s.uses[r[j]]--;
            if (!kv_push(&s.seeds, r[j])) return false;
        }
    }
    return true;
}

// Sets a flag of a per-loop array, noting it to be put back when the visit ends.
void mark(u8 *flags, u32 i, U32Vec *set, bool *ok) {
    if (flags[i]) return;
    flags[i] = 1;
    if (!kv_push(set, i)) *ok = false;
}

// Places the hoist list in the pre-header of loop l; false when neither an existing block nor
// a new one can take it.
bool place_preheader(LoopStep &s, u32 l, const InsVec &hoist) {
    OptWork *w = s.w;
    u32 h = s.loops.header[l];
    // The blocks that enter the header from outside: its predecessors when the main step began
    // (a pre-header placed since redirected only the edges into its own header, and added
    // blocks enter no other header).
    u32 outside = 0, only = 0;
    const OptCfg *cfg = s.cfg;
    for (u32 p = cfg->pred_off[h]; p < cfg->pred_off[h + 1]; p++) {
        u32 b = cfg->preds[p];
        if (in_body(&s.loops, l, b)) continue;
        outside++;
        only = b;
    }
    if (outside == 1) {
        u32 succ[2];
        if (opt_succs(w, only, succ) == 1) {
            InsVec &p = w->blocks[only];
            if (!iv_insert(&p, opt_term(p), hoist.v, hoist.n)) w->oom = true;
            s.sites.placed(hoist, only);
            return !w->oom;
        }
    }
    u32 n = w->block_count;
    if (!ow_new_block(w)) return false;
    InsVec &nb = w->blocks[n];
    TacIns jump = tac_ins(TAC_JUMP, kTacNoReg, tac_imm(h), tac_none(), 0);
    jump.pos = hoist.v[0].pos;
    if (!iv_insert(&nb, 0, hoist.v, hoist.n) || !iv_push(&nb, jump)) {
        w->oom = true;
        return false;
    }
    s.sites.placed(hoist, n);
    for (u32 p = cfg->pred_off[h]; p < cfg->pred_off[h + 1]; p++) {
        u32 b = cfg->preds[p];
        if (in_body(&s.loops, l, b)) continue;
        InsVec &list = w->blocks[b];
        u32 t = opt_term(list);
        if (t == list.n) {
            if (b + 1 == h) {
                TacIns j = tac_ins(TAC_JUMP, kTacNoReg, tac_imm(n), tac_none(), 0);
                j.pos = jump.pos;
                if (!iv_push(&list, j)) w->oom = true;
            }
            continue;
        }
        TacIns &term = list.v[t];
        if (term.op == TAC_JUMP && term.a.value == i64(h)) term.a.value = n;
        if (term.op == TAC_BRANCH) {
            if (term.b.value == i64(h)) term.b.value = n;
            if (term.x == h) term.x = n;
        }
    }
    for (u32 o = 0; o < s.loops.count; o++)
        if (o != l && in_body(&s.loops, o, h)) add_body(&s.loops, o, n);
    s.loops.innermost[n] = -1;
    return !w->oom;
}

// Dead code of loop l's visit on AArch64: from the seeds when the counts are known, else (and
// when a seed has no indexed single definition) over the whole function, counted again.
bool loop_dead_code(LoopStep &s, u32 l, InsVec &hoist) {
    OptWork *w = s.w;
    bool done = false, any = false;
    if (!s.uses_full) {
        if (!grow_uses(s, ow_regs(w)) || !tally_reads(s, hoist, true)) return false;
        bool fine = true;
        for_body(&s.loops, l, w->block_count, [&](u32 b) { fine = fine && tally_reads(s, w->blocks[b], true); });
        auto seed_defs = [&](const InsVec &list) {
            for (u32 i = 0; i < list.n; i++) {
                u32 d = opt_def(list.v[i], ow_regs(w));
                if (d != kTacNoReg && !kv_push(&s.seeds, d)) fine = false;
            }
        };
        seed_defs(hoist);
        for_body(&s.loops, l, w->block_count, [&](u32 b) { seed_defs(w->blocks[b]); });
        if (!fine) return false;
        KeptCounts kept{s.uses, s.defs, s.defs_n, s.loads, s.loads_n, &s.loops, l};
        done = remove_dead_seeded(w, &hoist, &kept, s.seeds, &s.sites, &any);
        if (any) w->changed = s.removed = true;
    }
    s.seeds.n = 0;
    if (done) return true;
    if (remove_dead(w, &hoist)) {
        w->changed = s.recount = true;
        for (u32 b = 0; b < w->block_count; b++) s.sites.touch(b);
    }
    if (!grow_uses(s, ow_regs(w)) || !grow_loads(s, ow_locals(w))) return false;
    count_uses(w->blocks, w->block_count, &hoist, s.uses_n, s.uses);
    if (s.loads_n) std::memset(s.loads, 0, u64(s.loads_n) * sizeof(u32));  // no locals: no table
    for (u32 b = 0; b < w->block_count; b++)
        if (!in_body(&s.loops, l, b)) tally_loads(s, w->blocks[b], true);
    s.uses_full = false;
    return true;
}

// count_down with the counts, which follow its rewrite (the header's test reads another
// register, and the set-up code went to the hoist list); then the loads of the body and of the
// hoist list, which the pre-header takes, are counted again.
bool count_down_counted(LoopStep &s, LoopFacts *f, const InsVec &hoist) {
    OptWork *w = s.w;
    u32 before = hoist.n;
    f->uses = s.uses;
    f->outside_loads = s.loads;
    f->outside_loads_n = s.loads_n;
    if (count_down(w, f)) {
        w->changed = true;
        if (!grow_uses(s, ow_regs(w))) return false;
        s.uses[f->dropped]--;
        s.uses[f->read]++;
        if (!kv_push(&s.seeds, f->dropped)) return false;
        InsVec added{hoist.v + before, hoist.n - before, 0};
        if (!tally_reads(s, added, true)) return false;
    }
    if (!grow_loads(s, ow_locals(w))) return false;
    for_body(&s.loops, f->loop, w->block_count, [&](u32 b) { tally_loads(s, w->blocks[b], true); });
    tally_loads(s, hoist, true);
    return true;
}

// One loop: hoisting, the loop rewrites, the pre-header. False abandons the main step.
bool visit_loop(LoopStep &s, u32 l) {
    OptWork *w = s.w;
    u32 regs = ow_regs(w), locals = ow_locals(w);
    u32 h = s.loops.header[l];
    if (s.recount || s.defs_n != regs) {
        auto *grown = static_cast<u32 *>(std::realloc(s.defs, u64(regs ? regs : 1) * sizeof(u32)));
        if (!grown) return false;
        s.defs = grown;
        s.defs_n = regs;
        count_defs(w->blocks, w->block_count, nullptr, regs, s.defs);
        if (s.recount && !s.sites.init(w)) return false;
        if (s.recount) {
            s.pending_reg.n = s.pending_block.n = 0;
            s.removed = false;
        }
        s.recount = false;
    }
    if (!s.sites.grow(regs)) return false;
    if (s.removed) {
        for (u32 k = 0; k < s.pending_reg.n; k++) {
            s.sites.block[s.pending_reg.v[k]] = i32(s.pending_block.v[k]);
            s.sites.touch(s.pending_block.v[k]);
        }
        s.pending_reg.n = s.pending_block.n = 0;
        s.removed = false;
    }
    bool isa1 = w->isa == 1;
    if (isa1 && (!grow_uses(s, regs) || !grow_loads(s, locals))) return false;
    if (isa1 && !s.uses_full) {
        bool fine = true;
        for_body(&s.loops, l, w->block_count, [&](u32 b) {
            fine = fine && tally_reads(s, w->blocks[b], false);
            tally_loads(s, w->blocks[b], false);
        });
        if (!fine) return false;
    }
    u32 *defs = s.defs;
    u8 *defined_in = s.visit[1].clean<u8>(regs, 0);
    u8 *stored = s.visit[2].clean<u8>(locals, 0);
    u8 *frame_written = s.visit[3].clean<u8>(s.regs0, 0);
    u8 *invariant = s.visit[4].clean<u8>(regs, 0);
    i32 *cand_of = s.visit[5].clean<i32>(regs, -1);
    i32 *repl = s.visit[6].clean<i32>(regs, -1);
    for (U32Vec &list : s.set) list.n = 0;
    Candidate *cands = nullptr;
    u32 cand_n = 0, cand_cap = 0;
    InsVec hoist;
    bool ok = defs && defined_in && stored && frame_written && invariant && cand_of && repl;
    bool simple = true;
    if (ok) {
        for_body(&s.loops, l, w->block_count, [&](u32 b) {
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                u32 d = opt_def(in, regs);
                if (d != kTacNoReg) mark(defined_in, d, &s.set[0], &ok);
                if (in.op == TAC_STORE) mark(stored, u32(in.a.value), &s.set[1], &ok);
                if ((in.op == TAC_STORE_FIELD || in.op == TAC_STORE_PTR) && is_reg(in.a) && reg_of(in.a) < s.regs0 &&
                    s.esc[reg_of(in.a)] >= 0)
                    mark(frame_written, u32(s.esc[reg_of(in.a)]), &s.set[2], &ok);
                if (!simple_loop_op(in, LocalFlags{s.taken, s.taken_n})) simple = false;
            }
        });
    }
    // 1-2: candidates that are invariant, until a scan finds no more.
    for (bool grew = ok; grew && ok;) {
        grew = false;
        for_body(&s.loops, l, w->block_count, [&](u32 b) {
            if (!ok || s.loops.innermost[b] != i32(l)) return;
            const InsVec &list = w->blocks[b];
            u32 t = opt_term(list);
            bool trap_before = false;
            for (u32 i = 0; i < t; i++) {
                const TacIns &in = list.v[i];
                u32 d = opt_def(in, regs);
                bool header_load_ok = simple && b == h && !trap_before;
                const TacOpInfo *info = tac_op_info(in.op);
                if (info->flags & TAC_OPF_MAY_TRAP) trap_before = true;
                if (d == kTacNoReg || d < w->fn->params || defs[d] != 1 || invariant[d]) continue;
                bool cand;
                switch (in.op) {
                case TAC_CONST_INT:
                case TAC_FN_ADDR:
                case TAC_LOAD:
                case TAC_GLOBAL_ADDR: cand = true; break;
                case TAC_CAST: cand = is_reg(in.a); break;
                case TAC_LOAD_FIELD:
                case TAC_LOAD_PTR: {
                    u32 base = is_reg(in.a) ? reg_of(in.a) : kTacNoReg;
                    cand = base < s.regs0 && s.esc[base] >= 0 && !frame_written[s.esc[base]];
                    cand = cand || (base != kTacNoReg && header_load_ok);
                    cand = cand || (in.op == TAC_LOAD_FIELD && base < s.regs0 && s.param_agg[base]);
                    break;
                }
                case TAC_MULHI: cand = is_reg(in.a) && is_reg(in.b); break;
                default: cand = is_arith(in.op) && is_reg(in.a) && is_reg(in.b);
                }
                if (!cand) continue;
                bool must = true;
                if (in.op == TAC_CONST_INT) {
                    must = is_float_type(ow_reg_type(w, d));
                } else {
                    u32 r[4];
                    u8 f[4];
                    u32 n = opt_uses(in, r, f);
                    for (u32 k = 0; k < n && cand; k++)
                        cand = r[k] < regs && (!defined_in[r[k]] || invariant[r[k]]);
                    if (cand && in.op == TAC_LOAD)
                        cand = u64(in.a.value) < locals && !stored[in.a.value] && !LocalFlags{s.taken, s.taken_n}[in.a.value];
                }
                if (!cand) continue;
                if (cand_n == cand_cap) {
                    cand_cap = cand_cap ? cand_cap * 2 : 16;
                    auto *grown = static_cast<Candidate *>(std::realloc(cands, u64(cand_cap) * sizeof(Candidate)));
                    if (!grown) {
                        ok = false;
                        break;
                    }
                    cands = grown;
                }
                invariant[d] = 1;
                cand_of[d] = i32(cand_n);
                cands[cand_n++] = Candidate{b, i, d, must};
                grew = true;
            }
        });
    }
    // 3: a hoisted computation takes the definitions of its operands along.
    for (u32 k = cand_n; ok && k-- > 0;) {
        if (!cands[k].must) continue;
        const TacIns &in = w->blocks[cands[k].block].v[cands[k].pos];
        u32 r[4];
        u8 f[4];
        u32 n = opt_uses(in, r, f);
        for (u32 j = 0; j < n; j++)
            if (r[j] < regs && cand_of[r[j]] >= 0) cands[cand_of[r[j]]].must = true;
    }
    // 4-5: copies to the hoist list in discovery order, merging equal ones on AArch64.
    bool merged = false;
    for (u32 k = 0; ok && k < cand_n; k++) {
        if (!cands[k].must) continue;
        TacIns &in = w->blocks[cands[k].block].v[cands[k].pos];
        TacIns copy = in;
        opt_rename_uses(&copy, repl, regs);
        bool dup = false;
        if (w->isa == 1)
            for (u32 j = 0; j < hoist.n && !dup; j++) {
                const TacIns &e = hoist.v[j];
                if (e.op == copy.op && e.x == copy.x && e.a.kind == copy.a.kind && e.a.value == copy.a.value &&
                    e.b.kind == copy.b.kind && e.b.value == copy.b.value && e.c == copy.c &&
                    ow_reg_type(w, e.d) == ow_reg_type(w, copy.d)) {
                    repl[copy.d] = i32(e.d);
                    defs[copy.d] = 0;
                    dup = merged = true;
                }
            }
        if (!dup && !iv_push(&hoist, copy)) ok = false;
        in = tac_ins(TAC_TRAP, kTacNoReg, tac_none(), tac_none(), 0);
    }
    if (ok)
        for_body(&s.loops, l, w->block_count, [&](u32 b) {
            InsVec &list = w->blocks[b];
            u32 out = 0;
            for (u32 i = 0; i < list.n; i++)
                if (!placeholder(list.v[i])) list.v[out++] = list.v[i];
            if (out != list.n) {
                w->changed = true;
                s.sites.touch(b);
            }
            list.n = out;
        });
    if (ok && merged) {
        // A merged register read outside the body (the counts hold only reads outside it now)
        // is renamed over the whole function, which is then counted again.
        bool outside = s.uses_full;
        for (u32 k = 0; k < cand_n && !outside; k++)
            if (repl[cands[k].d] >= 0 && s.uses[cands[k].d] > 0) outside = true;
        if (outside) {
            for (u32 b = 0; b < w->block_count; b++)
                for (u32 i = 0; i < w->blocks[b].n; i++) opt_rename_uses(&w->blocks[b].v[i], repl, regs);
            s.uses_full = true;
        } else {
            for_body(&s.loops, l, w->block_count, [&](u32 b) {
                for (u32 i = 0; i < w->blocks[b].n; i++) opt_rename_uses(&w->blocks[b].v[i], repl, regs);
            });
        }
        for (u32 i = 0; i < hoist.n; i++) opt_rename_uses(&hoist.v[i], repl, regs);
    }
    if (ok) {
        LoopFacts facts{s.cfg,          &s.loops,  l,        h, regs, defs, defined_in, LocalFlags{s.taken, s.taken_n},
                        &s.sites,       &hoist,    s.rewrite, isa1 && !s.uses_full ? s.uses : nullptr,
                        nullptr,        nullptr,   0,        kTacNoReg, kTacNoReg};
        strength_reduce(w, &facts);
        if (promote_globals(w, &facts)) w->changed = true;
        if (isa1) ok = loop_dead_code(s, l, hoist) && count_down_counted(s, &facts, hoist);
        ok = ok && !w->oom;
    }
    // The registers the rewrites added are defined in the body or the hoist list only.
    u32 now_regs = ow_regs(w);
    if (ok && now_regs > regs && !s.recount) {
        auto *grown = static_cast<u32 *>(std::realloc(s.defs, u64(now_regs) * sizeof(u32)));
        if (!grown) {
            ok = false;
        } else {
            s.defs = grown;
            std::memset(s.defs + regs, 0, u64(now_regs - regs) * sizeof(u32));
            s.defs_n = now_regs;
            auto note = [&](const InsVec &list) {
                for (u32 i = 0; i < list.n; i++) {
                    u32 d = opt_def(list.v[i], now_regs);
                    if (d != kTacNoReg && d >= regs) s.defs[d]++;
                }
            };
            note(hoist);
            for_body(&s.loops, l, w->block_count, [&](u32 b) { note(w->blocks[b]); });
            if (isa1)
                for_body(&s.loops, l, w->block_count, [&](u32 b) {
                    for (u32 i = 0; i < w->blocks[b].n; i++) {
                        u32 d = opt_def(w->blocks[b].v[i], now_regs);
                        if (d == kTacNoReg || d < regs || s.defs[d] != 1) continue;
                        if (!kv_push(&s.pending_reg, d) || !kv_push(&s.pending_block, b)) ok = false;
                    }
                });
        }
    }
    if (ok && hoist.n) {
        ok = place_preheader(s, l, hoist);
        w->changed = true;
    }
    // Every per-loop array back at rest for the next visit.
    for (u32 k = 0; k < s.set[0].n; k++) defined_in[s.set[0].v[k]] = 0;
    for (u32 k = 0; k < s.set[1].n; k++) stored[s.set[1].v[k]] = 0;
    for (u32 k = 0; k < s.set[2].n; k++) frame_written[s.set[2].v[k]] = 0;
    for (u32 k = 0; k < cand_n; k++) {
        invariant[cands[k].d] = 0;
        cand_of[cands[k].d] = -1;
        repl[cands[k].d] = -1;
    }
    iv_free(&hoist);
    std::free(cands);
    return ok;
}

}  // namespace

bool opt_loops(OptWork *w, const OptCfg *cfg) {
    LoopStep s{w, cfg, OptLoops{}, ow_regs(w), nullptr, nullptr, nullptr, ow_locals(w), nullptr, 0,
               true, {}, {}, {}, {}, nullptr, 0, nullptr, 0, true, {}, {}, {}, false};
    if (!loops_build(w, cfg, &s.loops)) return false;
    if (s.loops.count == 0) {
        loops_free(&s.loops);
        return true;
    }
    u32 regs = s.regs0, locals = ow_locals(w);
    u32 *defs = opt_alloc<u32>(regs);
    s.esc = opt_alloc<i32>(regs);
    s.param_agg = opt_alloc<u8>(regs);
    s.taken = opt_alloc<u8>(locals);
    bool ok = defs && s.esc && s.param_agg && s.taken && s.sites.init(w);
    if (ok) {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        addr_taken_locals(w, s.taken);
        ok = private_frames(w, defs, s.taken, s.esc);
        for (u32 b = 0; ok && b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                u32 d = opt_def(in, regs);
                if (in.op == TAC_LOAD && d != kTacNoReg && u64(in.a.value) < w->fn->params &&
                    aggregate_kind(ow_local_type(w, u32(in.a.value))))
                    s.param_agg[d] = 1;
            }
    }
    for (u32 l = 0; ok && l < s.loops.count; l++) ok = visit_loop(s, l);
    loops_free(&s.loops);
    for (U32Vec &list : s.set) std::free(list.v);
    std::free(s.uses);
    std::free(s.loads);
    std::free(s.seeds.v);
    std::free(s.pending_reg.v);
    std::free(s.pending_block.v);
    std::free(defs);
    std::free(s.defs);
    std::free(s.esc);
    std::free(s.param_agg);
    std::free(s.taken);
    s.sites.free_all();
    return ok;
}
