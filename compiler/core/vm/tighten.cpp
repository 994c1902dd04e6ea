// Tightening of an optimised function for the interpreter, where every dispatched instruction
// costs alike: calls of small straight functions that cannot fail run their bodies in place,
// jumps to blocks that only jump go on at once and a block entered from one jump alone joins
// that jump's block, locals whose address is never taken become registers, copies between
// registers disappear where the value can be read at its source or written at its
// destination, small constants become the immediates of the instructions that read them, and
// registers and locals are renumbered densely so that a frame is as small as it can be.
//
// Every rewrite keeps what each instruction computes: a read moves to another register only
// when that register holds the same bits at that point and the instruction treats both
// registers' kinds alike.
#include "tac/opt_work.h"
#include "vm/frames.h"
#include "vm/loop.h"

namespace {

bool is_float(u32 k) { return k == RT_F32 || k == RT_F64; }
bool is_narrow(u32 k) {
    return k == RT_BOOL || k == RT_I8 || k == RT_I16 || k == RT_I32 || k == RT_U8 || k == RT_U16 || k == RT_U32;
}
// A kind every integer instruction reads as its 64 bits, signed.
bool is_plain(u32 k) { return !is_float(k) && !is_narrow(k) && k != RT_U64; }

// The copy between registers that preparation turns a promoted local's loads and stores into.
constexpr u32 kCopyCast = RT_I64 | (RT_I64 << 8);

bool is_copy(const TacIns &in) {
    return in.op == TAC_CAST && in.a.kind == TAC_REG && in.d != kTacNoReg && vm_cast_is_move(in.x);
}

// Instructions whose reads of operand a or b do not look at the operand's kind beyond the
// float, narrow and u64 tests (so two plain kinds are alike to them).
bool kind_blind(u32 op) {
    switch (op) {
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_DIV:
    case TAC_MOD:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL:
    case TAC_SHR:
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
    case TAC_CAST:
    case TAC_BRANCH:
    case TAC_RET:
    case TAC_LOAD_FIELD:
    case TAC_STORE_FIELD:
    case TAC_LOAD_PTR:
    case TAC_STORE_PTR: return true;
    default: return false;
    }
}

// Whether an instruction reading a register of kind `from` in the field may read one of kind
// `to` instead.
bool read_alike(const TacIns &in, u8 field, u32 from, u32 to) {
    if (from == to) return true;
    return (field == TAC_FIELD_A || field == TAC_FIELD_B) && is_plain(from) && is_plain(to) && kind_blind(in.op);
}

// Instructions that only write their destination, after reading their operands: another
// register may receive the result instead.
bool plain_def(u32 op) {
    switch (op) {
    case TAC_CONST_INT:
    case TAC_CONST_STR:
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
    case TAC_DIV:
    case TAC_MOD:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL:
    case TAC_SHR:
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
    case TAC_CAST:
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_LOAD_GLOBAL:
    case TAC_GLOBAL_ADDR:
    case TAC_FN_ADDR:
    case TAC_FSQRT: return true;
    default: return false;
    }
}

// Operations on two integers that take operand b as an immediate, and the one that results
// from exchanging a and b (or TAC_OP_COUNT when they cannot be exchanged).
bool takes_imm_b(u32 op) { return (op >= TAC_ADD && op <= TAC_CMP_GE); }
u32 swapped(u32 op) {
    switch (op) {
    case TAC_ADD:
    case TAC_MUL:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_CMP_EQ:
    case TAC_CMP_NE: return op;
    case TAC_CMP_LT: return TAC_CMP_GT;
    case TAC_CMP_GT: return TAC_CMP_LT;
    case TAC_CMP_LE: return TAC_CMP_GE;
    case TAC_CMP_GE: return TAC_CMP_LE;
    default: return kTacOpCount;
    }
}

// The accounting of a tightening a checked loop counts (see VmFuelMap). While it runs, every
// instruction's position holds a tag instead (the path id kTagged, the tag as the line); tag t
// stands for the positions rows[from[t] .. from[t] + len[t]] of the function tightened, in the
// order they run, and gives its instruction the position own[t] back at the end.
constexpr u32 kTagged = 0xFFFFFFFFu;

struct Tags {
    SrcPos *rows = nullptr;
    u64 row_count = 0, row_cap = 0;
    u32 *from = nullptr, *len = nullptr;
    SrcPos *own = nullptr;
    u32 count = 0, cap = 0;
    bool oom = false;

    bool room_rows(u64 more) {
        if (row_count + more <= row_cap) return true;
        u64 cap2 = row_cap ? row_cap * 2 : 256;
        while (cap2 < row_count + more) cap2 *= 2;
        auto *grown = static_cast<SrcPos *>(std::realloc(rows, cap2 * sizeof(SrcPos)));
        if (!grown) return !(oom = true);
        rows = grown;
        row_cap = cap2;
        return true;
    }
    // A new tag for the rows; its instruction's position will be `pos`.
    u32 add(SrcPos pos, const SrcPos *list, u32 n) {
        if (count == cap) {
            u32 cap2 = cap ? cap * 2 : 256;
            auto *f = static_cast<u32 *>(std::realloc(from, u64(cap2) * 4));
            if (f) from = f;
            auto *l = static_cast<u32 *>(std::realloc(len, u64(cap2) * 4));
            if (l) len = l;
            auto *o = static_cast<SrcPos *>(std::realloc(own, u64(cap2) * sizeof(SrcPos)));
            if (o) own = o;
            if (!f || !l || !o) {
                oom = true;
                return 0;
            }
            cap = cap2;
        }
        if (!room_rows(n) || row_count + n > 0xFFFFFFFFu) {
            oom = true;
            return 0;
        }
        from[count] = u32(row_count);
        len[count] = n;
        own[count] = pos;
        if (n) std::memcpy(rows + row_count, list, u64(n) * sizeof(SrcPos));
        row_count += n;
        return count++;
    }
    // Tag t stands for tag u's rows after its own too.
    void append(u32 t, u32 u) {
        u32 old = len[t], more = len[u];
        if (!room_rows(u64(old) + more) || row_count + old + more > 0xFFFFFFFFu) {
            oom = true;
            return;
        }
        std::memmove(rows + row_count, rows + from[t], u64(old) * sizeof(SrcPos));
        std::memmove(rows + row_count + old, rows + from[u], u64(more) * sizeof(SrcPos));
        from[t] = u32(row_count);
        len[t] = old + more;
        row_count += u64(old) + more;
    }
    void release() {
        std::free(rows);
        std::free(from);
        std::free(len);
        std::free(own);
    }
};

SrcPos tag_pos(u32 t) { return SrcPos{kTagged, t, 0}; }
// The tag of an instruction, or kTacNoReg for one without.
u32 tag_of(const TacIns &in) { return in.pos.path_id == kTagged ? in.pos.line : kTacNoReg; }

struct Site {
    i32 block = -1;  // -1 none, -2 several
    u32 pos = 0;
};

// An instruction that reads a register.
struct ReadSite {
    u32 block;
    u32 pos;
};

struct Tighten {
    const TacModule *m;
    OptWork w;
    u32 regs = 0;
    u32 *defs = nullptr;   // definitions per register
    u32 *uses = nullptr;   // reads per register
    Site *def_at = nullptr;
    u8 *pinned = nullptr;  // the result of a call: never renamed or moved
    u8 *dirty = nullptr;   // touched in this round: its counts are stale
    u8 *gained = nullptr;  // read in more places than counted: a copy's source in this round
    u8 *shifted = nullptr; // per block: an instruction went in this round, positions are stale
    // The instructions that read each register, as counted at the round's start (once per
    // operand that names it): reads_of[first_read[r] .. first_read[r + 1]), in block order. A
    // copy looks only at the readers of its own register, not at the whole function.
    u32 *first_read = nullptr;
    ReadSite *reads_of = nullptr;
    u64 read_cap = 0;
    bool entry_once = true;  // block 0 runs once, before every other block

    u32 kind(u32 r) const { return ow_reg_type(&w, r); }

    bool alloc() {
        regs = ow_regs(&w);
        defs = opt_alloc<u32>(regs);
        uses = opt_alloc<u32>(regs);
        def_at = opt_alloc<Site>(regs);
        pinned = opt_alloc<u8>(regs);
        dirty = opt_alloc<u8>(regs);
        gained = opt_alloc<u8>(regs);
        shifted = opt_alloc<u8>(w.block_count);
        first_read = opt_alloc<u32>(u64(regs) + 1);
        return defs && uses && def_at && pinned && dirty && gained && shifted && first_read;
    }
    void release() {
        std::free(defs);
        std::free(uses);
        std::free(def_at);
        std::free(pinned);
        std::free(dirty);
        std::free(gained);
        std::free(shifted);
        std::free(first_read);
        std::free(reads_of);
    }

    bool count() {
        std::memset(defs, 0, u64(regs) * 4);
        std::memset(uses, 0, u64(regs) * 4);
        std::memset(dirty, 0, regs);
        std::memset(gained, 0, regs);
        std::memset(shifted, 0, w.block_count);
        for (u32 r = 0; r < regs; r++) def_at[r] = Site{};
        for (u32 b = 0; b < w.block_count; b++)
            for (u32 i = 0; i < w.blocks[b].n; i++) {
                const TacIns &in = w.blocks[b].v[i];
                u32 r[4];
                u8 f[4];
                u32 n = tac_ins_uses(m, &in, r, f);
                for (u32 k = 0; k < n; k++)
                    if (r[k] < regs) {
                        uses[r[k]]++;
                        if (f[k] == TAC_FIELD_D) pinned[r[k]] = 1;
                    }
                u32 d = opt_def(in, regs);
                if (d == kTacNoReg) continue;
                if (TAC_OPS[in.op].d == TAC_D_RESULT) pinned[d] = 1;
                defs[d]++;
                def_at[d] = def_at[d].block == -1 ? Site{i32(b), i} : Site{-2, 0};
            }
        u64 total = 0;
        for (u32 r = 0; r < regs; r++) {
            first_read[r] = u32(total);
            total += uses[r];
        }
        first_read[regs] = u32(total);
        if (total > 0xFFFFFFFFu) return false;
        if (total > read_cap) {
            std::free(reads_of);
            reads_of = opt_alloc<ReadSite>(total);
            read_cap = reads_of ? total : 0;
            if (!reads_of) return false;
        }
        // Filled through the counts, which end where they started.
        for (u32 b = 0; b < w.block_count; b++)
            for (u32 i = 0; i < w.blocks[b].n; i++) {
                u32 r[4];
                u32 n = tac_ins_uses(m, &w.blocks[b].v[i], r);
                for (u32 k = 0; k < n; k++)
                    if (r[k] < regs) reads_of[first_read[r[k]]++] = ReadSite{b, i};
            }
        for (u32 r = 0; r < regs; r++) first_read[r] -= uses[r];
        return true;
    }

    // Whether register s holds at every read in `reads` what it held at (block, pos).
    bool steady(u32 s, u32 block, u32 pos, u32 last) const {
        if (defs[s] == 0) return true;
        const InsVec &list = w.blocks[block];
        for (u32 i = pos + 1; i < last && i < list.n; i++)
            if (opt_def(list.v[i], regs) == s) return false;
        return true;
    }

    bool forward(u32 b, u32 i);
    bool backward(u32 b, u32 i);
    bool immediate(u32 b, u32 i);
    bool round();
};

// d = copy s: every read of d reads s instead.
bool Tighten::forward(u32 b, u32 i) {
    const TacIns &cp = w.blocks[b].v[i];
    u32 d = cp.d, s = reg_of(cp.a);
    if (d >= regs || s >= regs || d == s || d < w.fn->params || defs[d] != 1 || pinned[d] || pinned[s] || dirty[d] ||
        gained[d] || dirty[s])
        return false;
    // Where d is read: in this block after the copy (s unchanged until the last read), or, for
    // a copy in the entry block of a register only the entry block sets, anywhere after it.
    bool global = b == 0 && entry_once && !shifted[0] && (defs[s] == 0 || (def_at[s].block == 0 && def_at[s].pos < i));
    // d is clean, so its readers are where the round's start found them, unless an instruction
    // went from their block since.
    const ReadSite *sites = reads_of + first_read[d];
    u32 site_count = first_read[d + 1] - first_read[d];
    u32 last = i;
    for (u32 x = 0; x < site_count; x++) {
        u32 bb = sites[x].block, k = sites[x].pos;
        if (shifted[bb] || k >= w.blocks[bb].n) return false;
        if (x && bb == sites[x - 1].block && k == sites[x - 1].pos) continue;
        const TacIns &in = w.blocks[bb].v[k];
        u32 r[4];
        u8 f[4];
        u32 n = tac_ins_uses(m, &in, r, f);
        for (u32 j = 0; j < n; j++) {
            if (r[j] != d) continue;
            if (f[j] == TAC_FIELD_D || !read_alike(in, f[j], kind(d), kind(s))) return false;
            if (bb == b && k <= i) return false;
            if (bb != b && !global) return false;
            if (bb == b && k > last) last = k;
        }
    }
    if (!global && !steady(s, b, i, last)) return false;
    for (u32 x = 0; x < site_count; x++) {
        if (x && sites[x].block == sites[x - 1].block && sites[x].pos == sites[x - 1].pos) continue;
        TacIns &in = w.blocks[sites[x].block].v[sites[x].pos];
        u32 r[4];
        u8 f[4];
        u32 n = tac_ins_uses(m, &in, r, f);
        for (u32 j = 0; j < n; j++)
            if (r[j] == d) tac_ins_set_reg(&in, f[j], s);
    }
    // What is known of s's definitions still holds, so further copies of s may go this
    // round too; only its reads are no longer the counted ones.
    dirty[d] = 1;
    gained[s] = 1;
    return true;
}

// s = op ...; d = copy s, with s read nowhere else: the op writes d, and the copy goes.
bool Tighten::backward(u32 b, u32 i) {
    InsVec &list = w.blocks[b];
    const TacIns &cp = list.v[i];
    u32 d = cp.d, s = reg_of(cp.a);
    if (d >= regs || s >= regs || d == s || s < w.fn->params || defs[s] != 1 || uses[s] != 1 || pinned[d] || pinned[s] ||
        dirty[d] || dirty[s] || gained[s])
        return false;
    if (def_at[s].block != i32(b) || shifted[b] || def_at[s].pos >= i) return false;
    u32 p = def_at[s].pos;
    TacIns &def = list.v[p];
    if (!plain_def(def.op) || TAC_OPS[def.op].d != TAC_D_DEF || def.d != s) return false;
    bool alike = kind(s) == kind(d) ||
                 (is_plain(kind(s)) && is_plain(kind(d)) && def.op != TAC_LOAD_PTR && def.op != TAC_LOAD_FIELD);
    if (!alike) return false;
    for (u32 k = p + 1; k < i; k++)
        if (opt_def(list.v[k], regs) == d || opt_reads(list.v[k], d)) return false;
    def.d = d;
    iv_erase(&list, i);
    dirty[d] = dirty[s] = 1;
    return true;
}

// A register that holds one small constant wherever it is read becomes the immediate of an
// integer operation reading it as operand b (exchanging the operands where that is the same).
bool Tighten::immediate(u32 b, u32 i) {
    TacIns &in = w.blocks[b].v[i];
    if (!takes_imm_b(in.op) || in.a.kind != TAC_REG) return false;
    auto constant = [&](const TacOperand &o, i64 *value) {
        if (o.kind != TAC_REG || reg_of(o) >= regs) return false;
        u32 c = reg_of(o);
        if (defs[c] != 1 || dirty[c] || pinned[c]) return false;
        Site at = def_at[c];
        if (at.block < 0 || shifted[at.block]) return false;
        const TacIns &def = w.blocks[at.block].v[at.pos];
        if (def.op != TAC_CONST_INT || def.a.kind != TAC_IMM || def.d != c) return false;
        bool before = (u32(at.block) == b && at.pos < i) || (at.block == 0 && entry_once && b != 0);
        u32 k = kind(c);
        if (!before || is_float(k) || k == RT_U64 || vm_extend_narrow(u64(def.a.value), k) != def.a.value) return false;
        *value = def.a.value;
        return true;
    };
    if (in.a.kind != TAC_REG || reg_of(in.a) >= regs || is_float(kind(reg_of(in.a)))) return false;
    i64 v;
    if (in.b.kind == TAC_REG && constant(in.b, &v)) {
        in.b = tac_imm(v);
        return true;
    }
    u32 sw = swapped(in.op);
    if (sw == kTacOpCount || in.b.kind != TAC_REG || reg_of(in.b) >= regs || is_float(kind(reg_of(in.b))) ||
        !constant(in.a, &v))
        return false;
    in.op = sw;
    in.a = in.b;
    in.b = tac_imm(v);
    return true;
}

bool Tighten::round() {
    if (!count()) {
        w.oom = true;
        return false;
    }
    bool any = false;
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) {
            const TacIns &in = w.blocks[b].v[i];
            if (immediate(b, i)) any = true;
            else if (is_copy(in) && backward(b, i)) {
                // The block's positions moved: the rest of it waits for the next round.
                any = true;
                shifted[b] = 1;
                break;
            } else if (is_copy(in) && forward(b, i)) {
                any = true;
            }
        }
    if (remove_dead(&w, nullptr)) any = true;
    return any;
}

// A body a call may run in place of the call: one block of at most 12 instructions that
// cannot fail, call, touch memory or read a register before writing it (parameters aside),
// then the return of a scalar or of nothing. Its result is the bits of the returned register,
// as a call's would be, and it leaves no trace a failure could show.
bool runs_in_place(const TacFn *c) {
    if (!c || c->block_count != 1 || c->asm_ || c->locals || c->regs > 64 || c->params > c->regs) return false;
    if (c->ret != RT_VOID && !is_scalar_type(c->ret)) return false;
    const TacBasicBlock &bl = c->blocks[0];
    if (!bl.count || bl.count > 12) return false;
    u64 known = c->params ? ~u64(0) >> (64 - c->params) : 0;
    auto read = [&](const TacOperand &o) {
        return o.kind != TAC_REG || (o.value >= 0 && o.value < 64 && (known >> o.value & 1));
    };
    for (u32 i = 0; i < bl.count; i++) {
        const TacIns &in = bl.ins[i];
        const TacOpInfo *info = tac_op_info(in.op);
        if (!info || !((1u << in.a.kind) & info->a_kinds) || !((1u << in.b.kind) & info->b_kinds)) return false;
        if (in.op == TAC_RET) return i + 1 == bl.count && read(in.a);
        bool ok;
        switch (in.op) {
        case TAC_CONST_INT:
        case TAC_CONST_STR:
        case TAC_LOAD_GLOBAL:
        case TAC_GLOBAL_ADDR: ok = true; break;
        case TAC_DIV:
        case TAC_MOD: {
            // Integer division fails only by 0 (and is exact for -1 only out of line).
            bool fp = (in.a.kind == TAC_REG && is_float(tac_fn_reg_type(c, u32(in.a.value)))) ||
                      (in.b.kind == TAC_REG && is_float(tac_fn_reg_type(c, u32(in.b.value))));
            ok = fp || (in.b.kind == TAC_IMM && in.b.value != 0 && in.b.value != -1);
            break;
        }
        case TAC_CAST: ok = !is_float(in.x & 0xFF) && !is_float((in.x >> 8) & 0xFF); break;
        default: ok = is_arith(in.op) || is_cmp(in.op); break;
        }
        if (!ok || !read(in.a) || !read(in.b) || TAC_OPS[in.op].d != TAC_D_DEF || in.d >= c->regs) return false;
        known |= u64(1) << in.d;
    }
    return false;
}

// Whether every call of the function finds exactly the arguments of its own run of arg
// instructions (those since the previous call of its block), each position once.
bool own_arg_runs(const OptWork *w) {
    for (u32 b = 0; b < w->block_count; b++) {
        u64 run = 0;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            if (in.op == TAC_ARG) {
                bool position = in.b.kind == TAC_IMM && in.b.value >= 0 && in.b.value < 64;
                if (in.a.kind != TAC_REG || !position || (run >> in.b.value & 1)) return false;
                run |= u64(1) << in.b.value;
            } else if (in.op == TAC_CALL || in.op == TAC_CALL_IND) {
                if (in.x > 63 || run != (u64(1) << in.x) - 1) return false;
                run = 0;
            }
        }
        if (run) return false;
    }
    return true;
}

// Direct calls of bodies that run in place (as the Vm's lookup gives them) become those
// bodies: each argument is copied into a fresh register where it was staged, the body runs on
// fresh registers, and its returned register is copied into the call's destination. The
// copies vanish in the rounds that follow. The function grows by at most four times its size.
// Counted (tags): an argument keeps its own tag, the call leaves an unused constant in its
// place with its tag, each instruction of the body gets a tag for what the callee's map says it
// counts, and the result (or another unused constant) what the callee's return counts.
void inline_leaves(OptWork *w, const TacModule *m, Vm *vm, Tags *tags) {
    if (!vm || !own_arg_runs(w)) return;
    u64 size = 0;
    for (u32 b = 0; b < w->block_count; b++) size += w->blocks[b].n;
    u64 budget = size * 4 + 64;
    for (u32 b = 0; b < w->block_count && !w->oom; b++) {
        InsVec &list = w->blocks[b];
        InsVec out;
        bool any = false;
        u32 staged[64];  // per argument position, its arg instruction in out
        for (u32 i = 0; i < list.n && !w->oom; i++) {
            const TacIns &in = list.v[i];
            if (in.op == TAC_ARG) staged[in.b.value] = out.n;
            const TacFn *c = nullptr;
            const VmFuelMap *cmap = nullptr;
            if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->fns_count)
                c = vm_leaf_body(vm, u32(in.a.value), &cmap);
            if (!c || !runs_in_place(c) || c->params != in.x || size + c->blocks[0].count > budget ||
                (in.d != kTacNoReg && in.d >= ow_regs(w)) || (tags && (!cmap || tag_of(in) == kTacNoReg))) {
                if (!iv_push(&out, in)) w->oom = true;
                continue;
            }
            u32 map[64];
            for (u32 r = 0; r < c->regs; r++) map[r] = ow_new_reg(w, tac_fn_reg_type(c, r));
            for (u32 p = 0; p < c->params; p++) {
                TacIns &arg = out.v[staged[p]];
                SrcPos own = arg.pos;
                arg = tac_ins(TAC_CAST, map[p], arg.a, tac_none(), kCopyCast);
                arg.pos = tags ? own : in.pos;
            }
            // The position the body's instructions take, and for a counted one the tag of what
            // the callee's instruction k counts.
            SrcPos at = tags ? tags->own[tag_of(in)] : in.pos;
            auto counted = [&](u32 k) {
                return tag_pos(tags->add(at, cmap->pos + cmap->rows[k], cmap->rows[k + 1] - cmap->rows[k]));
            };
            auto unused = [&](SrcPos pos) {
                TacIns hold = tac_ins(TAC_CONST_INT, ow_new_reg(w, RT_I64), tac_imm(0), tac_none(), 0);
                hold.pos = pos;
                if (!iv_push(&out, hold)) w->oom = true;
            };
            if (tags) unused(in.pos);
            const TacBasicBlock &body = c->blocks[0];
            for (u32 k = 0; k + 1 < body.count; k++) {
                TacIns copy = body.ins[k];
                u32 r[4];
                u8 f[4];
                u32 n = tac_ins_uses(nullptr, &copy, r, f);
                for (u32 j = 0; j < n; j++) tac_ins_set_reg(&copy, f[j], map[r[j]]);
                copy.d = map[copy.d];
                copy.pos = tags ? counted(k) : in.pos;
                if (!iv_push(&out, copy)) w->oom = true;
            }
            const TacIns &ret = body.ins[body.count - 1];
            SrcPos ret_at = tags ? counted(body.count - 1) : in.pos;
            if (in.d != kTacNoReg) {
                TacIns result = ret.a.kind == TAC_REG
                                    ? tac_ins(TAC_CAST, in.d, tac_reg(map[ret.a.value]), tac_none(), kCopyCast)
                                    : tac_ins(TAC_CONST_INT, in.d, tac_imm(0), tac_none(), 0);
                result.pos = ret_at;
                if (!iv_push(&out, result)) w->oom = true;
            } else if (tags) {
                unused(ret_at);
            }
            if (tags && tags->oom) w->oom = true;
            size += body.count;
            any = true;
        }
        if (any && !w->oom) {
            iv_free(&list);
            list = out;
            w->changed = true;
        } else {
            iv_free(&out);
        }
    }
}

// A jump or branch to a block that only jumps on goes where that block leads, which saves a
// dispatch each time it runs (the loop heads and exits of nested loops); a branch's way into a
// block that only branches on the same register goes on that block's same way (an `if` on a
// call's answer that a loop tests again). Counted (tags), a jump counts the jumps it goes past
// as well, and a branch, whose two ways would count apart, stays.
void thread_jumps(OptWork *w, Tags *tags) {
    // The jump at b counts the jumps passed on the way (tags only). `cond` is the register a
    // branch's way tested, and `taken` which way it went (kTacNoReg: a jump).
    auto last = [&](i64 to, u32 jump_tag, u32 cond = kTacNoReg, bool taken = false) {
        for (u32 n = 0; n < 8 && to >= 0 && to < i64(w->block_count); n++) {
            const InsVec &t = w->blocks[to];
            if (cond != kTacNoReg && t.n == 1 && t.v[0].op == TAC_BRANCH && t.v[0].a.kind == TAC_REG &&
                u64(t.v[0].a.value) == cond && t.v[0].b.kind == TAC_IMM) {
                to = taken ? t.v[0].b.value : i64(t.v[0].x);
                continue;
            }
            if (t.n != 1 || t.v[0].op != TAC_JUMP || t.v[0].a.kind != TAC_IMM) break;
            if (tags) {
                u32 passed = tag_of(t.v[0]);
                if (jump_tag == kTacNoReg || passed == kTacNoReg) break;
                tags->append(jump_tag, passed);
            }
            to = t.v[0].a.value;
        }
        return to;
    };
    for (u32 b = 0; b < w->block_count; b++) {
        InsVec &list = w->blocks[b];
        u32 t = opt_term(list);
        if (t == list.n) continue;
        TacIns &in = list.v[t];
        if (in.op == TAC_JUMP && in.a.kind == TAC_IMM) in.a.value = last(in.a.value, tags ? tag_of(in) : kTacNoReg);
        else if (tags) continue;
        else if (in.op == TAC_BRANCH && in.b.kind == TAC_IMM) {
            u32 cond = in.a.kind == TAC_REG ? u32(in.a.value) : kTacNoReg;
            in.b.value = last(in.b.value, kTacNoReg, cond, true);
            in.x = u32(last(in.x, kTacNoReg, cond, false));
        }
    }
}

// A block that jumps to a block entered from nowhere else takes that block's instructions in
// place of the jump (the other is left empty, and nothing enters it): the jump's dispatch
// goes, and the pairs the interpreter runs as one step may form across the seam. The block
// taken in must end in a terminator of its own. With `chain`, the blocks whose instructions
// each block came to hold, in order: chain[b] is the block taken in after b's own (a block's
// chain goes on through the blocks taken in after it), chain_tail[b] the last of b's.
void merge_blocks(OptWork *w, u32 *chain, u32 *chain_tail) {
    u32 *preds = opt_alloc<u32>(w->block_count);
    if (!preds) {
        w->oom = true;
        return;
    }
    for (u32 b = 0; b < w->block_count; b++) {
        u32 s[2];
        u32 n = opt_succs(w, b, s);
        for (u32 k = 0; k < n; k++) preds[s[k]]++;
    }
    for (u32 b = 0; b < w->block_count && !w->oom; b++) {
        // The terminator's place is carried across the merges: looking for it again from the
        // start of a block that keeps growing made a long chain quadratic.
        u32 t = opt_term(w->blocks[b]);
        for (;;) {
            InsVec &list = w->blocks[b];
            if (t == list.n || list.v[t].op != TAC_JUMP || list.v[t].a.kind != TAC_IMM) break;
            i64 to = list.v[t].a.value;
            if (to <= 0 || to >= i64(w->block_count) || u32(to) == b || preds[to] != 1) break;
            InsVec &next = w->blocks[to];
            // One without a terminator would run into the block after it, not after b.
            u32 next_t = opt_term(next);
            if (next_t == next.n) break;
            list.n = t;
            if (!iv_insert(&list, t, next.v, next.n)) {
                w->oom = true;
                break;
            }
            t += next_t;
            next.n = 0;
            preds[to] = 0;
            w->changed = true;
            if (chain) {
                chain[chain_tail[b]] = u32(to);
                chain_tail[b] = chain_tail[to];
            }
        }
    }
    std::free(preds);
}

// Locals whose address is never taken become registers: a load a copy from the local's
// register, a store a copy into it. The machine keeps every local in one slot that a load and a
// store move whole, a composite's as its address, so a register holds any kind of local alike.
bool promote_locals(OptWork *w) {
    u32 locals = ow_locals(w);
    u8 *taken = opt_alloc<u8>(locals);
    u32 *reg = opt_fill<u32>(locals, kTacNoReg);
    bool ok = taken && reg;
    if (ok) addr_taken_locals(w, taken);
    for (u32 l = 0; ok && l < locals; l++)
        if (!taken[l]) reg[l] = ow_new_reg(w, ow_local_type(w, l));
    for (u32 b = 0; ok && b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            TacIns &in = w->blocks[b].v[i];
            if (in.op != TAC_LOAD && in.op != TAC_STORE) continue;
            u32 l = u32(in.a.value);
            if (reg[l] == kTacNoReg) continue;
            TacOperand from = in.op == TAC_LOAD ? tac_reg(reg[l]) : in.b;
            u32 to = in.op == TAC_LOAD ? in.d : reg[l];
            in.op = TAC_CAST;
            in.d = to;
            in.a = from;
            in.b = tac_none();
            in.x = kCopyCast;
            in.c = 0;
            w->changed = true;
        }
    std::free(taken);
    std::free(reg);
    if (!ok) w->oom = true;
    return !w->oom;
}

// Superlocal value numbering. Along each tree of blocks that are entered from one block alone
// (the straight chain of an index's bounds checks, the arms of an `if`), an instruction that
// computes what a register still holds becomes a copy of that register, and a branch on a
// value the way in has already decided becomes a jump: the repeated checks and address
// sums of one index go. Only instructions that compute a register from registers and
// immediates and cannot fail count (constants, integer and float arithmetic but division,
// comparisons, casts, square roots); loads, calls and the rest give their destination a value
// of its own (a constant is never rewritten: it is numbered, and becomes an immediate where it
// is read). Keys hold the kinds of every register involved, since an opcode's meaning
// follows them. When the entry block runs once, what it leaves in registers written nowhere
// else (and parameters never written) holds everywhere after it, so those numbers and the
// values they hold are known in every tree. False when memory ran out (nothing is half done:
// the function is as it was or as rewritten so far, each rewrite complete).
struct ValueKey {
    u32 op, x, kd, ka, kb;
    u8 a_kind, b_kind;
    u64 a, b;
    bool operator==(const ValueKey &o) const {
        return op == o.op && x == o.x && kd == o.kd && ka == o.ka && kb == o.kb && a_kind == o.a_kind &&
               b_kind == o.b_kind && a == o.a && b == o.b;
    }
};

struct ValueSlot {
    ValueKey key;
    u32 vn;      // 0: empty
    u32 holder;  // the register that holds it
    u32 ver;     // its version then
};

bool numbered_op(u32 op) {
    return op == TAC_CONST_INT || is_arith(op) || is_cmp(op) || op == TAC_CAST || op == TAC_FSQRT;
}

bool number_values(OptWork *w, bool entry_once) {
    u32 regs = ow_regs(w), blocks = w->block_count;
    u64 total = 0;
    for (u32 b = 0; b < blocks; b++) total += w->blocks[b].n;
    u64 cap = 16;
    while (cap < 2 * total + 16) cap *= 2;
    // Numbers go to every definition and, once per block, to a register read before it is
    // written there.
    u64 vns = u64(regs) + 4 * total + 16;
    if (vns > 0xFFFFFFF0u || cap > (u64(1) << 31)) return true;
    u32 *preds = opt_alloc<u32>(blocks);
    u32 *vn_of = opt_alloc<u32>(regs ? regs : 1);
    u32 *ver = opt_alloc<u32>(regs ? regs : 1);
    u8 *known = opt_alloc<u8>(vns);  // per value: 1 non-zero, 2 zero, on the way in
    ValueSlot *table = opt_alloc<ValueSlot>(cap);
    // Undo records: what a block changed, put back when the walk leaves it.
    struct Undo {
        u8 what;  // 0 a register's number and version, 1 a known value, 2 a new table slot, 3 a
                  // slot's holder, version and number
        u32 at, old_a, old_b, old_c;
    };
    Undo *log = nullptr;
    u64 log_n = 0, log_cap = 0;
    struct Visit {
        u32 block;
        u64 mark;
        u8 phase;  // 0 enter, 1 leave
        u32 fact_vn;
        u8 fact;
    };
    Visit *stack = opt_alloc<Visit>(u64(blocks) * 2 + 2);
    u32 *defs = opt_alloc<u32>(regs ? regs : 1);
    bool ok = preds && vn_of && ver && known && table && stack && defs;
    // Set while the entry block is numbered: what it does to registers written once stays.
    bool lasting = false;
    auto fixed = [&](u32 r) { return lasting && defs[r] <= 1; };
    bool changed = false;
    auto logged = [&](u8 what, u32 at, u32 a, u32 b, u32 c = 0) {
        if (log_n == log_cap) {
            u64 c2 = log_cap ? log_cap * 2 : 1024;
            auto *g = static_cast<Undo *>(std::realloc(log, c2 * sizeof(Undo)));
            if (!g) return false;
            log = g;
            log_cap = c2;
        }
        log[log_n++] = Undo{what, at, a, b, c};
        return true;
    };
    u32 next_vn = 1;
    auto fresh = [&](u32 r) {
        if (next_vn + 1 >= vns || (!fixed(r) && !logged(0, r, vn_of[r], ver[r]))) return false;
        vn_of[r] = next_vn++;
        ver[r]++;
        return true;
    };
    auto operand = [&](const TacOperand &o, u8 *kind, u64 *value, u32 *k) {
        *k = kRTypeCount;
        if (o.kind == TAC_IMM) {
            *kind = 2;
            *value = u64(o.value);
            return true;
        }
        if (o.kind != TAC_REG) {
            *kind = 0;
            *value = 0;
            return true;
        }
        if (o.value < 0 || u64(o.value) >= regs) return false;
        u32 r = u32(o.value);
        if (!vn_of[r] && !fresh(r)) return false;
        *kind = 1;
        *value = vn_of[r];
        *k = ow_reg_type(w, r);
        return true;
    };
    auto hash = [&](const ValueKey &k) {
        u64 h = (u64(k.op) * 0x9E3779B97F4A7C15ull) ^ (u64(k.x) << 7) ^ (u64(k.kd) << 17) ^ (u64(k.ka) << 23) ^
                (u64(k.kb) << 29) ^ (u64(k.a_kind) << 35) ^ (u64(k.b_kind) << 37);
        h ^= k.a * 0xC2B2AE3D27D4EB4Full;
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
        h ^= k.b * 0x94D049BB133111EBull;
        return (h ^ (h >> 31)) & (cap - 1);
    };
    if (ok) {
        count_defs(w->blocks, blocks, nullptr, regs, defs);
        std::memset(table, 0, cap * sizeof(ValueSlot));
        for (u32 b = 0; b < blocks; b++) {
            u32 succ[2];
            u32 n = opt_succs(w, b, succ);
            for (u32 k = 0; k < n; k++)
                if (k == 0 || succ[1] != succ[0]) preds[succ[k]]++;
        }
    }
    // Each tree from its root: a block entered from several blocks, none, or block 0.
    for (u32 root = 0; ok && root < blocks; root++) {
        if (root != 0 && preds[root] == 1) continue;
        u32 sp = 0;
        stack[sp++] = Visit{root, 0, 0, 0, 0};
        while (ok && sp) {
            Visit v = stack[--sp];
            if (v.phase == 1) {
                while (log_n > v.mark) {
                    const Undo &u = log[--log_n];
                    if (u.what == 0) {
                        vn_of[u.at] = u.old_a;
                        ver[u.at] = u.old_b;
                    } else if (u.what == 1) {
                        known[u.at] = u8(u.old_a);
                    } else if (u.what == 2) {
                        table[u.at].vn = 0;
                    } else {
                        table[u.at].holder = u.old_a;
                        table[u.at].ver = u.old_b;
                        table[u.at].vn = u.old_c;
                    }
                }
                continue;
            }
            u32 b = v.block;
            stack[sp++] = Visit{b, log_n, 1, 0, 0};
            lasting = b == 0 && entry_once;
            if (v.fact) {
                if (!logged(1, v.fact_vn, known[v.fact_vn], 0)) ok = false;
                known[v.fact_vn] = v.fact;
            }
            InsVec &list = w->blocks[b];
            u32 t = opt_term(list);
            for (u32 i = 0; ok && i < list.n && i < t; i++) {
                TacIns &in = list.v[i];
                u32 d = opt_def(in, regs);
                if (d == kTacNoReg) continue;
                if (is_copy(in) && in.a.kind == TAC_REG && u64(in.a.value) < regs) {
                    u32 src = u32(in.a.value);
                    if (!vn_of[src] && !fresh(src)) ok = false;
                    if (ok && !fixed(d) && !logged(0, d, vn_of[d], ver[d])) ok = false;
                    if (ok) {
                        vn_of[d] = vn_of[src];
                        ver[d]++;
                    }
                    continue;
                }
                ValueKey key{};
                bool keyed = numbered_op(in.op) && TAC_OPS[in.op].d == TAC_D_DEF && in.c == 0;
                if (keyed) {
                    key.op = in.op;
                    key.x = in.x;
                    key.kd = ow_reg_type(w, d);
                    keyed = operand(in.a, &key.a_kind, &key.a, &key.ka) && operand(in.b, &key.b_kind, &key.b, &key.kb);
                }
                if (!keyed) {
                    if (!fresh(d)) ok = false;
                    continue;
                }
                u64 h = hash(key);
                while (table[h].vn && !(table[h].key == key)) h = (h + 1) & (cap - 1);
                ValueSlot &slot = table[h];
                if (slot.vn && slot.holder != d && ver[slot.holder] == slot.ver &&
                    ow_reg_type(w, slot.holder) == key.kd) {
                    u32 vn = slot.vn;
                    // A constant stays, to become an immediate where it is read; it takes the
                    // number, so that what is computed from it is found again.
                    if (in.op != TAC_CONST_INT) {
                        SrcPos pos = in.pos;
                        in = tac_ins(TAC_CAST, d, tac_reg(slot.holder), tac_none(), kCopyCast);
                        in.pos = pos;
                        changed = true;
                    }
                    if (!fixed(d) && !logged(0, d, vn_of[d], ver[d])) ok = false;
                    vn_of[d] = vn;
                    ver[d]++;
                    continue;
                }
                if (!fresh(d)) {
                    ok = false;
                    continue;
                }
                if (!slot.vn) {
                    if (!fixed(d) && !logged(2, u32(h), 0, 0)) {
                        ok = false;
                        continue;
                    }
                    slot = ValueSlot{key, vn_of[d], d, ver[d]};
                } else if (slot.key == key && ver[slot.holder] != slot.ver) {
                    // The old holder was written since: this register holds the value now. The
                    // slot's earlier contents come back when the walk leaves the block.
                    if (!logged(3, u32(h), slot.holder, slot.ver, slot.vn)) {
                        ok = false;
                        continue;
                    }
                    slot.holder = d;
                    slot.ver = ver[d];
                    slot.vn = vn_of[d];
                }
            }
            lasting = false;
            if (!ok) break;
            // The terminator: a branch the way in decided becomes a jump; the blocks entered
            // from this one alone are visited next, knowing which way it went.
            if (t < list.n && list.v[t].op == TAC_BRANCH && list.v[t].a.kind == TAC_REG && u64(list.v[t].a.value) < regs &&
                list.v[t].b.kind == TAC_IMM) {
                TacIns &br = list.v[t];
                u32 c = u32(br.a.value);
                u32 vn = vn_of[c];
                if (vn && known[vn]) {
                    SrcPos pos = br.pos;
                    i64 to = known[vn] == 1 ? br.b.value : i64(br.x);
                    br = tac_ins(TAC_JUMP, kTacNoReg, tac_imm(to), tac_none(), 0);
                    br.pos = pos;
                    changed = true;
                }
            }
            u32 succ[2];
            u32 n = opt_succs(w, b, succ);
            bool branch = t < list.n && list.v[t].op == TAC_BRANCH && n == 2 && succ[0] != succ[1];
            u32 cond_vn = branch && list.v[t].a.kind == TAC_REG && u64(list.v[t].a.value) < regs ? vn_of[list.v[t].a.value] : 0;
            for (u32 k = n; k-- > 0;) {
                u32 s2 = succ[k];
                if (s2 == 0 || preds[s2] != 1 || s2 == b || (k == 1 && succ[0] == s2)) continue;
                stack[sp++] = Visit{s2, 0, 0, cond_vn, u8(branch && cond_vn ? (k == 0 ? 1 : 2) : 0)};
            }
        }
    }
    std::free(preds);
    std::free(vn_of);
    std::free(ver);
    std::free(known);
    std::free(table);
    std::free(stack);
    std::free(log);
    std::free(defs);
    if (changed) w->changed = true;
    return ok;
}

// Whether preparation may rewrite the function: every operand has a kind the opcode table
// admits, so that the registers an instruction names are the ones it reads, and no test's
// caught trap resumes it at its "__vkt_trap_end" call, a place no path of its own leads to.
bool rewritable(const TacFn *fn, const TacModule *m) {
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 i = 0; i < fn->blocks[b].count; i++) {
            const TacIns &in = fn->blocks[b].ins[i];
            const TacOpInfo *info = tac_op_info(in.op);
            if (!info || !((1u << in.a.kind) & info->a_kinds) || !((1u << in.b.kind) & info->b_kinds)) return false;
            if (vm_calls_trap_end(m, in)) return false;
        }
    return true;
}

bool entry_runs_once(const OptWork *w) {
    for (u32 b = 0; b < w->block_count; b++) {
        u32 s[2];
        u32 n = opt_succs(w, b, s);
        for (u32 k = 0; k < n; k++)
            if (s[k] == 0) return false;
    }
    return true;
}

// A constant set in one place inside a loop, read only where that place has run, is set once
// in the entry block instead (which runs once, before everything): the loop no longer sets it
// again, and the instructions that read it may take it as an immediate. One outside every loop
// stays, so that a call does not set the constants of paths it does not take.
void hoist_constants(OptWork *w, const TacModule *m) {
    u32 regs = ow_regs(w);
    OptCfg cfg;
    OptLoops loops;
    if (!cfg_build(w, &cfg) || !loops_build(w, &cfg, &loops)) {
        cfg_free(&cfg);
        w->oom = true;
        return;
    }
    u32 *defs = opt_alloc<u32>(regs);
    Site *at = opt_alloc<Site>(regs);
    u8 *bad = opt_alloc<u8>(regs);
    if (defs && at && bad) {
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                u32 d = opt_def(in, regs);
                if (d == kTacNoReg) continue;
                defs[d]++;
                at[d] = Site{i32(b), i};
                if (in.op != TAC_CONST_INT || TAC_OPS[in.op].d != TAC_D_DEF || d < w->fn->params) bad[d] = 1;
            }
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacIns &in = w->blocks[b].v[i];
                u32 r[4];
                u32 n = tac_ins_uses(m, &in, r);
                for (u32 k = 0; k < n; k++) {
                    u32 c = r[k];
                    if (c >= regs || bad[c] || defs[c] != 1 || cfg.rpo[b] < 0) continue;
                    u32 db = u32(at[c].block);
                    bool after = db == b ? at[c].pos < i : dominates(&cfg, db, b);
                    if (!after) bad[c] = 1;
                }
            }
        InsVec moved;
        for (u32 b = 1; b < w->block_count && !w->oom; b++) {
            InsVec &list = w->blocks[b];
            u32 out = 0;
            for (u32 i = 0; i < list.n; i++) {
                u32 d = opt_def(list.v[i], regs);
                bool go = d != kTacNoReg && !bad[d] && defs[d] == 1 && cfg.rpo[b] >= 0 && loops.innermost[b] >= 0;
                if (go && !iv_push(&moved, list.v[i])) w->oom = true;
                if (!go || w->oom) list.v[out++] = list.v[i];
            }
            list.n = out;
        }
        if (moved.n && !w->oom && !iv_insert(&w->blocks[0], opt_term(w->blocks[0]), moved.v, moved.n)) w->oom = true;
        iv_free(&moved);
    } else {
        w->oom = true;
    }
    std::free(defs);
    std::free(at);
    std::free(bad);
    loops_free(&loops);
    cfg_free(&cfg);
}

// A register of an unsigned narrow kind whose every definition loads it zero-extended holds
// a value the narrowing rule leaves alone: read as i64 it is the same value, and the
// comparisons and divisions reading it need no extension. Its loads read alike as i64 (only
// a 4-byte load_ptr looks at the destination's kind). A register handed to a call as an
// argument keeps its kind, which the callee may be told. Null when the heap says no.
u8 *widened_loads(const TacFn *fn, const TacModule *m) {
    u32 regs = fn->regs;
    u8 *keep = opt_alloc<u8>(regs);
    u8 *loaded = opt_alloc<u8>(regs);
    if (keep && loaded) {
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 i = 0; i < fn->blocks[b].count; i++) {
                const TacIns &in = fn->blocks[b].ins[i];
                u32 r[4];
                u8 f[4];
                u32 n = tac_ins_uses(m, &in, r, f);
                for (u32 k = 0; k < n; k++)
                    if (r[k] < regs && (in.op == TAC_ARG || f[k] == TAC_FIELD_D)) keep[r[k]] = 1;
                u32 d = opt_def(in, regs);
                if (d == kTacNoReg) continue;
                u32 kind = tac_fn_reg_type(fn, d), width = 0;
                if (in.op == TAC_LOAD_PTR && in.x != 4) width = in.x;
                if (in.op == TAC_LOAD_FIELD && !(in.x & 0x100)) width = in.x & 0xFF;
                u32 room = kind == RT_U8 || kind == RT_BOOL ? 1 : kind == RT_U16 ? 2 : kind == RT_U32 ? 4 : 0;
                bool zero_extended = (width == 1 || width == 2 || width == 4) && width <= room;
                if (zero_extended && d >= fn->params) loaded[d] = 1;
                else keep[d] = 1;
            }
        for (u32 r = 0; r < regs; r++) loaded[r] = loaded[r] && !keep[r];
    }
    std::free(keep);
    if (!keep) {
        std::free(loaded);
        return nullptr;
    }
    return loaded;
}

// The published function with its registers and locals numbered densely in order of first
// mention (parameters keep theirs); unmentioned ones are dropped.
bool renumber(Arena *arena, TacFn *fn, const TacModule *m) {
    u32 *rmap = opt_fill<u32>(fn->regs, kTacNoReg);
    u32 *lmap = opt_fill<u32>(fn->locals ? fn->locals : 1, kTacNoReg);
    u8 *wide = widened_loads(fn, m);
    if (!rmap || !lmap || !wide) {
        std::free(rmap);
        std::free(lmap);
        std::free(wide);
        return false;
    }
    u32 nr = fn->params, nl = 0;
    for (u32 p = 0; p < fn->params && p < fn->regs; p++) rmap[p] = p;
    auto mention = [&](u32 r) {
        if (r < fn->regs && rmap[r] == kTacNoReg) rmap[r] = nr++;
    };
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 i = 0; i < fn->blocks[b].count; i++) {
            const TacIns &in = fn->blocks[b].ins[i];
            u32 r[4];
            u32 n = tac_ins_uses(m, &in, r);
            for (u32 k = 0; k < n; k++) mention(r[k]);
            if (in.d != kTacNoReg) mention(in.d);
            const TacOpInfo *info = tac_op_info(in.op);
            if (info->a_imm == TAC_IMM_LOCAL && in.a.kind == TAC_IMM && u64(in.a.value) < fn->locals &&
                lmap[in.a.value] == kTacNoReg)
                lmap[in.a.value] = nl++;
        }
    u32 *rt = static_cast<u32 *>(vesk_arena_alloc(arena, u64(nr ? nr : 1) * 4, 4));
    u32 *lt = static_cast<u32 *>(vesk_arena_alloc(arena, u64(nl ? nl : 1) * 4, 4));
    bool ok = rt && lt;
    if (ok) {
        for (u32 r = 0; r < fn->regs; r++)
            if (rmap[r] != kTacNoReg) rt[rmap[r]] = wide[r] ? u32(RT_I64) : tac_fn_reg_type(fn, r);
        for (u32 l = 0; l < fn->locals; l++)
            if (lmap[l] != kTacNoReg) lt[lmap[l]] = tac_fn_local_type(fn, l);
        for (u32 b = 0; b < fn->block_count; b++)
            for (u32 i = 0; i < fn->blocks[b].count; i++) {
                TacIns &in = fn->blocks[b].ins[i];
                u32 r[4];
                u8 f[4];
                u32 n = tac_ins_uses(m, &in, r, f);
                for (u32 k = 0; k < n; k++)
                    if (f[k] != TAC_FIELD_D) tac_ins_set_reg(&in, f[k], rmap[r[k]]);
                if (in.d != kTacNoReg && in.d < fn->regs) in.d = rmap[in.d];
                const TacOpInfo *info = tac_op_info(in.op);
                if (info->a_imm == TAC_IMM_LOCAL && in.a.kind == TAC_IMM && u64(in.a.value) < fn->locals)
                    in.a.value = lmap[in.a.value];
            }
        fn->regs = nr;
        fn->reg_types = rt;
        fn->reg_types_cap = nr;
        fn->locals = nl;
        fn->local_types = lt;
        fn->local_types_cap = nl;
    }
    std::free(rmap);
    std::free(lmap);
    std::free(wide);
    return ok;
}

// The blocks of a counted tightening as they stood once the leaves were in place: the tags of
// each up to its terminator (what runs when it runs), and the chains merging makes of them.
struct Chains {
    u32 *tags = nullptr;   // the tags of every block in turn
    u32 *first = nullptr;  // per block, its first entry in tags (block count + 1 entries)
    u32 *next = nullptr;   // per block, the block taken in after it, or kTacNoReg
    u32 *tail = nullptr;   // per block, the last block of its chain
    u32 blocks = 0;

    bool init(const OptWork *w) {
        blocks = w->block_count;
        u64 total = 0;
        for (u32 b = 0; b < blocks; b++) total += opt_term(w->blocks[b]) + (opt_term(w->blocks[b]) < w->blocks[b].n);
        if (total > 0xFFFFFFFFu) return false;
        tags = opt_alloc<u32>(total ? total : 1);
        first = opt_alloc<u32>(u64(blocks) + 1);
        next = opt_fill<u32>(blocks, kTacNoReg);
        tail = opt_alloc<u32>(blocks);
        if (!tags || !first || !next || !tail) return false;
        u32 k = 0;
        for (u32 b = 0; b < blocks; b++) {
            first[b] = k;
            tail[b] = b;
            const InsVec &list = w->blocks[b];
            u32 end = opt_term(list) < list.n ? opt_term(list) + 1 : list.n;
            for (u32 i = 0; i < end; i++) tags[k++] = tag_of(list.v[i]);
        }
        first[blocks] = k;
        return true;
    }
    void release() {
        std::free(tags);
        std::free(first);
        std::free(next);
        std::free(tail);
    }
};

// What each instruction of the counted tightening `out` stands for: the tags of its block's
// chain after the previous instruction's, up to its own, in that order, which is what the
// tightening took out before it and the instruction itself; one whose tag lies outside its
// chain (a constant moved to the entry block) counts nothing. Every instruction gets its own
// position back. Null when the instructions left a block's chain out of order or uncounted at
// its end, or one would count more than a run of the checked loop holds.
VmFuelMap *count_map(Arena *arena, TacFn *out, const Tags &tags, const Chains &c) {
    constexpr u32 kMostCounted = 4096;
    u32 *head = opt_fill<u32>(tags.count ? tags.count : 1, kTacNoReg);
    u32 *at = opt_alloc<u32>(tags.count ? tags.count : 1);
    u8 *taken = opt_alloc<u8>(c.blocks ? c.blocks : 1);
    u64 count = 0;
    for (u32 b = 0; b < out->block_count; b++) count += out->blocks[b].count;
    u32 *rows = nullptr;
    SrcPos *pos = nullptr;
    bool ok = head && at && taken && count < 0xFFFFFFF0u && out->block_count == c.blocks;
    if (ok) {
        for (u32 b = 0; b < c.blocks; b++)
            if (c.next[b] != kTacNoReg) taken[c.next[b]] = 1;
        for (u32 b = 0; b < c.blocks; b++) {
            if (taken[b]) continue;
            u32 k = 0;
            for (u32 x = b; x != kTacNoReg; x = c.next[x])
                for (u32 e = c.first[x]; e < c.first[x + 1]; e++)
                    if (c.tags[e] != kTacNoReg) {
                        head[c.tags[e]] = b;
                        at[c.tags[e]] = k++;
                    }
        }
        rows = static_cast<u32 *>(vesk_arena_alloc(arena, (count + 2) * 4, 4));
        ok = rows != nullptr;
    }
    // Twice over the blocks: the rows are counted, then written.
    u64 total = 0;
    SrcPos last{};
    for (u32 pass = 0; ok && pass < 2; pass++) {
        if (pass == 1) {
            pos = static_cast<SrcPos *>(vesk_arena_alloc(arena, (total + 1) * sizeof(SrcPos), alignof(SrcPos)));
            if (!(ok = pos != nullptr)) break;
        }
        u64 row = 0;
        u32 i = 0;
        for (u32 b = 0; ok && b < out->block_count; b++) {
            TacBasicBlock &bl = out->blocks[b];
            if (bl.count && taken[b]) ok = false;
            // The chain's tags in order, walked alongside.
            u32 x = b, e = c.first[b], cursor = 0;
            auto step = [&]() {
                while (x != kTacNoReg && e == c.first[x + 1]) {
                    x = c.next[x];
                    if (x != kTacNoReg) e = c.first[x];
                }
            };
            for (u32 k = 0; ok && k < bl.count; k++, i++) {
                TacIns &in = bl.ins[k];
                u32 t = tag_of(in);
                u64 begin = row;
                if (t != kTacNoReg && head[t] == b) {
                    if (at[t] < cursor) ok = false;
                    while (ok && cursor <= at[t]) {
                        step();
                        u32 u = c.tags[e++];
                        if (u != kTacNoReg) {
                            if (pass == 1) std::memcpy(pos + row, tags.rows + tags.from[u], u64(tags.len[u]) * sizeof(SrcPos));
                            row += tags.len[u];
                        }
                        cursor++;
                    }
                }
                if (row - begin > kMostCounted) ok = false;
                if (pass == 1) {
                    rows[i] = u32(begin);
                    if (t != kTacNoReg) in.pos = tags.own[t];
                    last = in.pos;
                }
            }
            // Every tag of the chain must be counted by the end of a block that runs.
            if (ok && bl.count) {
                step();
                ok = x == kTacNoReg;
            }
        }
        total = row;
        if (ok && pass == 1) {
            rows[count] = u32(row);
            rows[count + 1] = u32(row + 1);
            pos[row] = last;  // the end sentinel, at the last instruction's place
        }
    }
    std::free(head);
    std::free(at);
    std::free(taken);
    if (!ok) return nullptr;
    auto *map = static_cast<VmFuelMap *>(vesk_arena_alloc(arena, sizeof(VmFuelMap), alignof(VmFuelMap)));
    if (!map) return nullptr;
    *map = VmFuelMap{u32(count), rows, pos};
    return map;
}

}  // namespace

bool vm_cast_is_move(u32 x) {
    u32 from = x & 0xFF, to = (x >> 8) & 0xFF;
    if (is_float(from) || is_float(to)) return false;
    auto is_int = [](u32 k) { return k >= RT_I8 && k <= RT_U64; };
    u32 narrow = is_int(from) && is_int(to) ? (to == RT_I64 || to == RT_U64 ? from : to) : RT_I64;
    return !is_narrow(narrow);
}

const TacFn *vm_tighten_fn(Arena *arena, const TacModule *m, const TacFn *fn, Vm *vm, VmFuelMap **fuel) {
    if (!fn || !fn->block_count || fn->block_count > 100000 || fn->asm_ || !opt_fn_in_range(fn) || !rewritable(fn, m))
        return fn;
    Tighten t{m, OptWork{}};
    if (!ow_init(&t.w, fn, 0, fn->block_count)) return fn;
    Tags tags;
    Tags *counted = fuel ? &tags : nullptr;
    Chains chains;
    if (counted) {
        for (u32 b = 0; b < t.w.block_count; b++)
            for (u32 i = 0; i < t.w.blocks[b].n; i++) {
                TacIns &in = t.w.blocks[b].v[i];
                in.pos = tag_pos(tags.add(in.pos, &in.pos, 1));
            }
        if (tags.oom) t.w.oom = true;
    }
    const TacFn *out = fn;
    bool once = entry_runs_once(&t.w);
    inline_leaves(&t.w, m, vm, counted);
    if (counted && !t.w.oom && !chains.init(&t.w)) t.w.oom = true;
    thread_jumps(&t.w, counted);
    if (counted && tags.oom) t.w.oom = true;
    merge_blocks(&t.w, chains.next, chains.tail);
    if (!t.w.oom && promote_locals(&t.w)) {
        // Values numbered once locals are registers; the jumps it leaves thread and merge.
        bool before = t.w.changed;
        t.w.changed = false;
        if (!number_values(&t.w, once)) t.w.oom = true;
        if (t.w.changed && !t.w.oom) {
            thread_jumps(&t.w, counted);
            if (counted && tags.oom) t.w.oom = true;
            merge_blocks(&t.w, chains.next, chains.tail);
        }
        t.w.changed = t.w.changed || before;
        if (!t.w.oom && once) hoist_constants(&t.w, m);
    }
    if (!t.w.oom && t.alloc()) {
        t.entry_once = once;
        for (u32 n = 0; n < 16 && t.round() && !t.w.oom; n++) t.w.changed = true;
        if (!t.w.oom)
            if (const TacFn *next = ow_publish(arena, &t.w))
                if (renumber(arena, const_cast<TacFn *>(next), m)) out = next;
    }
    if (counted && out != fn) {
        VmFuelMap *map = count_map(arena, const_cast<TacFn *>(out), tags, chains);
        if (map) *fuel = map;
        else out = fn;
    }
    chains.release();
    tags.release();
    t.release();
    ow_free(&t.w);
    return out;
}
