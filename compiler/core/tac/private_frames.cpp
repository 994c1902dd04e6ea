// Private frames and the early rewrites: which alloca frames never have their address escape,
// such frames replaced by one local per field, 8-byte stores through a local's single-use
// address made plain local stores, and the two addc instructions of each carry step brought
// together with their carry kept out of memory.
#include "tac/opt_work.h"

bool private_frames(const OptWork *w, const u32 *defs, const u8 *taken, i32 *esc) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    for (u32 r = 0; r < regs; r++) esc[r] = -1;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            u32 d = opt_def(in, regs);
            if (in.op == TAC_ALLOCA && d != kTacNoReg && defs[d] == 1) esc[d] = i32(d);
        }
    // What frame each local holds a pointer into: -2 never stored, -1 none, else the frame.
    i32 *track = opt_alloc<i32>(locals);
    u8 *escapes = opt_alloc<u8>(regs);
    if (!track || !escapes) {
        std::free(track);
        std::free(escapes);
        return false;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 l = 0; l < locals; l++) track[l] = -2;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if (in.op != TAC_STORE) continue;
                i64 l = in.a.value;
                i32 frame = is_reg(in.b) && reg_of(in.b) < regs ? esc[reg_of(in.b)] : -1;
                if (track[l] == -2) track[l] = frame;
                else if (track[l] != frame) track[l] = -1;
            }
        for (u32 l = 0; l < locals; l++)
            if (track[l] == -2 || taken[l]) track[l] = -1;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                u32 d = opt_def(in, regs);
                if (in.op != TAC_LOAD || d == kTacNoReg || defs[d] != 1 || esc[d] >= 0) continue;
                if (track[in.a.value] >= 0) {
                    esc[d] = track[in.a.value];
                    changed = true;
                }
            }
    }
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            // A load of a tracking local into a register that is not followed (defined more
            // than once) hands the frame's address on unseen.
            if (in.op == TAC_LOAD && track[in.a.value] >= 0) {
                u32 d = opt_def(in, regs);
                if (d == kTacNoReg || esc[d] != track[in.a.value]) escapes[track[in.a.value]] = 1;
            }
            u32 r[4];
            u8 f[4];
            u32 n = opt_uses(in, r, f);
            for (u32 k = 0; k < n; k++) {
                if (r[k] >= regs || esc[r[k]] < 0) continue;
                bool ok = false;
                if (f[k] == TAC_FIELD_A)
                    ok = in.op == TAC_LOAD_FIELD || in.op == TAC_STORE_FIELD || in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR;
                else if (f[k] == TAC_FIELD_B)
                    ok = in.op == TAC_STORE && track[in.a.value] == esc[r[k]];
                if (!ok) escapes[esc[r[k]]] = 1;
            }
        }
    for (u32 r = 0; r < regs; r++)
        if (esc[r] >= 0 && escapes[esc[r]]) esc[r] = -1;
    std::free(track);
    std::free(escapes);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Step A: scalar replacement of private frames

namespace {

constexpr u32 kMaxFields = 64;

struct Frame {
    u32 count;              // fields seen
    bool replaceable;
    u64 off[kMaxFields];    // byte offset
    u32 type[kMaxFields];   // RTypeKind
    u32 local[kMaxFields];  // the local that replaces it
};

i32 field_of(const Frame &f, u64 off) {
    for (u32 i = 0; i < f.count; i++)
        if (f.off[i] == off) return i32(i);
    return -1;
}

void note_field(Frame *f, i64 off, u32 width, u32 type) {
    if (!f->replaceable) return;
    if (off < 0 || width != 8 || !is_scalar_type(type)) {
        f->replaceable = false;
        return;
    }
    i32 k = field_of(*f, u64(off));
    if (k >= 0) {
        if (f->type[k] != type) f->replaceable = false;
        return;
    }
    if (f->count == kMaxFields) {
        f->replaceable = false;
        return;
    }
    f->off[f->count] = u64(off);
    f->type[f->count++] = type;
}

}  // namespace

bool opt_scalar_frames(OptWork *w) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    u32 *defs = opt_alloc<u32>(regs);
    u8 *taken = opt_alloc<u8>(locals);
    i32 *esc = opt_alloc<i32>(regs);
    i32 *frame_no = opt_fill<i32>(regs, -1);
    u64 *size = opt_alloc<u64>(regs);
    Frame *frames = nullptr;
    bool ok = defs && taken && esc && frame_no && size;
    if (ok) {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        addr_taken_locals(w, taken);
        ok = private_frames(w, defs, taken, esc);
    }
    u32 nframes = 0;
    if (ok) {
        for (u32 r = 0; r < regs; r++)
            if (esc[r] == i32(r)) frame_no[r] = i32(nframes++);
        frames = opt_alloc<Frame>(nframes);
        ok = frames != nullptr;
    }
    if (ok) {
        for (u32 i = 0; i < nframes; i++) frames[i].replaceable = true;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if (in.op == TAC_ALLOCA && opt_def(in, regs) != kTacNoReg) size[in.d] = u64(in.a.value);
                if (!is_reg(in.a) || reg_of(in.a) >= regs || esc[reg_of(in.a)] < 0) continue;
                Frame &f = frames[frame_no[esc[reg_of(in.a)]]];
                if (in.op == TAC_LOAD_PTR || in.op == TAC_STORE_PTR) f.replaceable = false;
                else if (in.op == TAC_LOAD_FIELD) {
                    u32 width = in.x & 0xFF;
                    note_field(&f, in.b.value, width ? width : 8, ow_reg_type(w, in.d));
                } else if (in.op == TAC_STORE_FIELD) {
                    u32 width = in.x >> 28;
                    note_field(&f, i64(in.x & 0xFFFFFFF), width ? width : 8,
                               is_reg(in.b) ? ow_reg_type(w, reg_of(in.b)) : RT_VOID);
                }
            }
        // Every field must fit the area and no two may overlap.
        for (u32 r = 0; r < regs; r++) {
            if (frame_no[r] < 0) continue;
            Frame &f = frames[frame_no[r]];
            for (u32 i = 0; f.replaceable && i < f.count; i++) {
                if (f.off[i] + 8 > size[r]) f.replaceable = false;
                for (u32 j = i + 1; j < f.count; j++) {
                    u64 gap = f.off[i] > f.off[j] ? f.off[i] - f.off[j] : f.off[j] - f.off[i];
                    if (gap < 8) f.replaceable = false;
                }
            }
        }
        for (u32 i = 0; i < nframes; i++)
            if (frames[i].replaceable)
                for (u32 k = 0; k < frames[i].count; k++) frames[i].local[k] = ow_new_local(w, frames[i].type[k]);
    }
    auto frame_at = [&](u32 reg) -> Frame * {
        if (reg >= regs || esc[reg] < 0) return nullptr;
        Frame *f = &frames[frame_no[esc[reg]]];
        return f->replaceable ? f : nullptr;
    };
    bool any = false;
    for (u32 b = 0; ok && !w->oom && b < w->block_count; b++) {
        InsVec out;
        const InsVec &src = w->blocks[b];
        for (u32 i = 0; i < src.n && !w->oom; i++) {
            TacIns in = src.v[i];
            Frame *f = nullptr;
            if (in.op == TAC_ALLOCA && (f = frame_at(in.d)) != nullptr) {
                // The area was cleared each time the alloca ran; its fields start at 0 again.
                for (u32 k = 0; k < f->count; k++) {
                    u32 z = ow_new_reg(w, f->type[k]);
                    TacIns c = tac_ins(TAC_CONST_INT, z, tac_imm(0), tac_none(), 0);
                    TacIns s = tac_ins(TAC_STORE, kTacNoReg, tac_imm(f->local[k]), tac_reg(z), 0);
                    c.pos = s.pos = in.pos;
                    if (!iv_push(&out, c) || !iv_push(&out, s)) w->oom = true;
                }
                any = true;
                continue;
            }
            if (in.op == TAC_LOAD && frame_at(in.d)) continue;
            if (in.op == TAC_STORE && is_reg(in.b) && frame_at(reg_of(in.b))) continue;
            if (in.op == TAC_LOAD_FIELD && (f = frame_at(reg_of(in.a))) != nullptr) {
                in = TacIns{TAC_LOAD, in.pos, in.d, tac_imm(f->local[field_of(*f, u64(in.b.value))]), tac_none(), 0, 0};
                any = true;
            } else if (in.op == TAC_STORE_FIELD && (f = frame_at(reg_of(in.a))) != nullptr) {
                u32 k = u32(field_of(*f, in.x & 0xFFFFFFF));
                in = TacIns{TAC_STORE, in.pos, kTacNoReg, tac_imm(f->local[k]), in.b, 0, 0};
                any = true;
            }
            if (!iv_push(&out, in)) w->oom = true;
        }
        iv_free(&w->blocks[b]);
        w->blocks[b] = out;
    }
    if (any) w->changed = true;
    std::free(defs);
    std::free(taken);
    std::free(esc);
    std::free(frame_no);
    std::free(size);
    std::free(frames);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Step B: 8-byte stores through the single-use address of an i64 or u64 local

bool opt_local_addr_stores(OptWork *w) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    u32 *defs = opt_alloc<u32>(regs);
    u32 *uses = opt_alloc<u32>(regs);
    u32 *store_uses = opt_alloc<u32>(regs);
    i64 *addr_of = opt_fill<i64>(regs, -1);
    u8 *keep = opt_alloc<u8>(locals);
    u8 *has_addr = opt_alloc<u8>(locals);
    bool ok = defs && uses && store_uses && addr_of && keep && has_addr;
    if (ok) {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        count_uses(w->blocks, w->block_count, nullptr, regs, uses);
        for (u32 l = 0; l < locals; l++) keep[l] = ow_local_type(w, l) == RT_I64 || ow_local_type(w, l) == RT_U64;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                if (in.op == TAC_STORE_PTR && is_reg(in.a) && (in.x == 0 || in.x == 8) &&
                    !(is_reg(in.b) && in.b.value == in.a.value))
                    store_uses[reg_of(in.a)]++;
                u32 d = opt_def(in, regs);
                if (in.op == TAC_LOCAL_ADDR && d != kTacNoReg) {
                    addr_of[d] = in.a.value;
                    has_addr[in.a.value] = 1;
                }
            }
        for (u32 r = 0; r < regs; r++) {
            if (addr_of[r] < 0) continue;
            if (defs[r] != 1 || uses[r] != 1 || store_uses[r] != 1) keep[addr_of[r]] = 0;
        }
        // A register defined by local_addr and something else is no address of the local.
        for (u32 r = 0; r < regs; r++)
            if (addr_of[r] >= 0 && !keep[addr_of[r]]) addr_of[r] = -1;
    }
    bool any = false;
    for (u32 b = 0; ok && b < w->block_count; b++) {
        InsVec &list = w->blocks[b];
        u32 out = 0;
        for (u32 i = 0; i < list.n; i++) {
            TacIns in = list.v[i];
            u32 d = opt_def(in, regs);
            if (in.op == TAC_LOCAL_ADDR && d != kTacNoReg && addr_of[d] >= 0 && has_addr[addr_of[d]]) {
                any = true;
                continue;
            }
            if (in.op == TAC_STORE_PTR && is_reg(in.a) && addr_of[reg_of(in.a)] >= 0) {
                in = TacIns{TAC_STORE, in.pos, kTacNoReg, tac_imm(addr_of[reg_of(in.a)]), in.b, 0, 0};
                any = true;
            }
            list.v[out++] = in;
        }
        list.n = out;
    }
    if (any) w->changed = true;
    std::free(defs);
    std::free(uses);
    std::free(store_uses);
    std::free(addr_of);
    std::free(keep);
    std::free(has_addr);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Step C: carry chains

namespace {

bool is_addc(const TacIns &in) { return in.op == TAC_ADDC; }
bool carry_out(const TacIns &in) { return (in.x & 2) != 0; }

// `in` is the carry-out twin of `prev`: the same sum with its carry instead.
bool is_twin(const TacIns &prev, const TacIns &in) {
    return is_addc(prev) && is_addc(in) && !carry_out(prev) && carry_out(in) && (prev.x & 1) == (in.x & 1) &&
           is_reg(prev.a) && is_reg(prev.b) && prev.a.kind == in.a.kind && prev.a.value == in.a.value &&
           prev.b.kind == in.b.kind && prev.b.value == in.b.value && prev.c == in.c;
}

bool movable_op(const TacIns &in) {
    switch (in.op) {
    case TAC_CONST_INT:
    case TAC_FN_ADDR:
    case TAC_LOAD:
    case TAC_LOCAL_ADDR:
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_GLOBAL_ADDR: return true;
    case TAC_CAST: return is_reg(in.a);
    case TAC_MULHI: return is_reg(in.a) && is_reg(in.b);
    default: return is_arith(in.op) && is_reg(in.a) && is_reg(in.b);
    }
}

struct CarryCtx {
    OptWork *w;
    u32 regs;
    const u32 *defs;
    const u32 *uses;
    const u8 *taken;
    i32 *const_def;  // per register: defined by a single const_int (1) or not (0)
};

// Reorders one group that starts at the addc at `start`; the position to resume at.
u32 group_carries(CarryCtx &c, InsVec &list, u32 start, u8 *in_group, u8 *stored, bool *moved) {
    u32 regs = c.regs;
    u8 *movable = opt_alloc<u8>(list.n);
    if (!movable) {
        c.w->oom = true;
        return list.n;
    }
    u32 last_addc = start;
    bool stored_taken = false;
    // What the group marked, cleared again at the end (groups are many, registers more).
    u32 end = start;
    auto join = [&](const TacIns &in) {
        u32 d = opt_def(in, regs);
        if (d != kTacNoReg) in_group[d] = 1;
        if (in.op == TAC_STORE) {
            stored[in.a.value] = 1;
            if (c.taken[in.a.value]) stored_taken = true;
        }
    };
    join(list.v[start]);
    for (u32 j = start + 1; j < list.n; j++) {
        end = j;
        const TacIns &in = list.v[j];
        if (is_addc(in)) {
            bool const_carry = in.c < regs && c.const_def[in.c];
            if (const_carry && !is_twin(list.v[j - 1], in)) break;
            join(in);
            last_addc = j;
            continue;
        }
        bool can = movable_op(in);
        u32 d = opt_def(in, regs);
        if (can) can = d != kTacNoReg && c.defs[d] == 1;
        u32 r[4];
        u8 f[4];
        u32 n = opt_uses(in, r, f);
        for (u32 k = 0; can && k < n; k++)
            if (r[k] >= regs || in_group[r[k]]) can = false;
        if (can && in.op == TAC_LOAD && (c.taken[in.a.value] || stored[in.a.value])) can = false;
        // A load through memory may read an address-taken local that the group stored.
        if (can && (in.op == TAC_LOAD_FIELD || in.op == TAC_LOAD_PTR) && stored_taken) can = false;
        for (u32 k = start; can && k < j; k++)
            if (opt_reads(list.v[k], d)) can = false;
        if (can) {
            movable[j] = 1;
            continue;
        }
        if (in.op == TAC_CONST_INT || in.op == TAC_LOAD || in.op == TAC_STORE) {
            join(in);
            continue;
        }
        break;
    }
    for (u32 j = start; j < list.n && j <= end; j++) {
        u32 d = opt_def(list.v[j], regs);
        if (d != kTacNoReg) in_group[d] = 0;
        if (list.v[j].op == TAC_STORE) stored[list.v[j].a.value] = 0;
    }
    bool any_move = false;
    for (u32 j = start; j <= last_addc; j++) any_move |= movable[j] != 0;
    if (any_move) {
        TacIns *tmp = opt_alloc<TacIns>(last_addc - start + 1);
        if (!tmp) {
            c.w->oom = true;
        } else {
            u32 k = 0;
            for (u32 j = start; j <= last_addc; j++)
                if (movable[j]) tmp[k++] = list.v[j];
            for (u32 j = start; j <= last_addc; j++)
                if (!movable[j]) tmp[k++] = list.v[j];
            std::memcpy(list.v + start, tmp, u64(k) * sizeof(TacIns));
            std::free(tmp);
            *moved = true;
        }
    }
    std::free(movable);
    return last_addc + 1;
}

// The positions of the block's single definitions after it was reordered or shortened (a
// register defined once stays in its block).
void resite_block(const InsVec &list, u32 b, u32 regs, const i32 *def_block, i32 *def_pos) {
    for (u32 i = 0; i < list.n; i++) {
        u32 d = opt_def(list.v[i], regs);
        if (d != kTacNoReg && def_block[d] == i32(b)) def_pos[d] = i32(i);
    }
}

}  // namespace

bool opt_carry_chains(OptWork *w) {
    u32 regs = ow_regs(w), locals = ow_locals(w);
    u32 *defs = opt_alloc<u32>(regs);
    u32 *uses = opt_alloc<u32>(regs);
    u8 *taken = opt_alloc<u8>(locals);
    i32 *const_def = opt_alloc<i32>(regs);
    i32 *def_block = opt_alloc<i32>(regs);
    i32 *def_pos = opt_alloc<i32>(regs);
    u8 *in_group = opt_alloc<u8>(regs);
    u8 *stored = opt_alloc<u8>(locals);
    bool ok = defs && uses && taken && const_def && def_block && def_pos && in_group && stored;
    if (ok) {
        count_defs(w->blocks, w->block_count, nullptr, regs, defs);
        count_uses(w->blocks, w->block_count, nullptr, regs, uses);
        addr_taken_locals(w, taken);
        def_sites(w->blocks, w->block_count, regs, def_block, def_pos);
        for (u32 r = 0; r < regs; r++)
            if (def_block[r] >= 0) {
                const TacIns &d = w->blocks[def_block[r]].v[def_pos[r]];
                const_def[r] = d.op == TAC_CONST_INT && is_imm(d.a);
            }
    }
    CarryCtx c{w, regs, defs, uses, taken, const_def};
    for (u32 b = 0; ok && !w->oom && b < w->block_count; b++) {
        InsVec &list = w->blocks[b];
        bool moved = false;
        for (u32 i = 0; i < list.n && !w->oom;) {
            if (is_addc(list.v[i])) i = group_carries(c, list, i, in_group, stored, &moved);
            else i++;
        }
        if (moved) {
            w->changed = true;
            // Positions moved: the definition sites of this block are found again.
            resite_block(list, b, regs, def_block, def_pos);
        }
        // A carry in loaded from a local that this block set to a constant reads the constant.
        for (u32 i = 0; i < list.n; i++) {
            TacIns &in = list.v[i];
            if (!is_addc(in) || in.c >= regs || defs[in.c] != 1 || const_def[in.c]) continue;
            if (def_block[in.c] != i32(b)) continue;
            u32 lp = u32(def_pos[in.c]);
            const TacIns &ld = list.v[lp];
            if (ld.op != TAC_LOAD || lp >= i || taken[ld.a.value]) continue;
            for (u32 k = lp; k-- > 0;) {
                const TacIns &st = list.v[k];
                if (st.op != TAC_STORE || st.a.value != ld.a.value) continue;
                if (is_reg(st.b) && reg_of(st.b) < regs && const_def[reg_of(st.b)] && def_block[reg_of(st.b)] >= 0) {
                    in.c = reg_of(st.b);
                    w->changed = true;
                }
                break;
            }
        }
        // A carry stored to a local and loaded straight back feeds the next addc directly.
        for (u32 i = 0; i < list.n; i++) {
            const TacIns &ac = list.v[i];
            if (!is_addc(ac) || !carry_out(ac) || ac.d >= regs || defs[ac.d] != 1 || uses[ac.d] != 1) continue;
            u32 s = i + 1;
            while (s < list.n && !opt_reads(list.v[s], ac.d)) s++;
            if (s == list.n) continue;
            const TacIns &st = list.v[s];
            if (st.op != TAC_STORE || !is_reg(st.b) || reg_of(st.b) != ac.d || taken[st.a.value]) continue;
            i64 local = st.a.value;
            auto next_access = [&](u32 from) {
                for (u32 k = from; k < list.n; k++) {
                    const TacIns &x = list.v[k];
                    if ((x.op == TAC_LOAD || x.op == TAC_STORE) && x.a.value == local) return k;
                }
                return list.n;
            };
            u32 l = next_access(s + 1);
            if (l == list.n || list.v[l].op != TAC_LOAD) continue;
            u32 ld = list.v[l].d;
            if (ld >= regs || defs[ld] != 1) continue;
            u32 s2 = next_access(l + 1);
            if (s2 == list.n || list.v[s2].op != TAC_STORE) continue;
            // Every use of the loaded carry, anywhere, must be a carry in between the two.
            u32 found = 0;
            bool all = true;
            for (u32 k = l + 1; k < s2; k++) {
                const TacIns &x = list.v[k];
                if (!opt_reads(x, ld)) continue;
                if (is_addc(x) && x.c == ld && !(is_reg(x.a) && reg_of(x.a) == ld) && !(is_reg(x.b) && reg_of(x.b) == ld)) found++;
                else all = false;
            }
            if (!all || found == 0 || found != uses[ld]) continue;
            for (u32 k = l + 1; k < s2; k++)
                if (is_addc(list.v[k]) && list.v[k].c == ld) list.v[k].c = ac.d;
            iv_erase(&list, l);
            iv_erase(&list, s);
            uses[ac.d] += found - 1;
            uses[ld] = 0;
            w->changed = true;
            def_block[ld] = def_pos[ld] = -1;
            resite_block(list, b, regs, def_block, def_pos);
        }
    }
    std::free(defs);
    std::free(uses);
    std::free(taken);
    std::free(const_def);
    std::free(def_block);
    std::free(def_pos);
    std::free(in_group);
    std::free(stored);
    return ok;
}
