// Frozen-value checks: a program that hands memory to its tasks can freeze it, and its
// threads library keeps the frozen range in "__rt_fz_min" and "__rt_fz_max". Every write of
// the program's own code through a pointer then tests its bytes against that range and calls
// "rt_frozen_check" (address, count, 0) when they overlap it. A program that never calls
// "task_freeze" (nor takes its address) pays nothing.
//
// What is checked: every instruction the opcode table says writes through a register (at a,
// at c, at d), and a call whose result comes back through memory at d (a 16-byte pair).
// Writes that extern C functions make inside themselves are not checked: their code is not
// ours to rewrite.
#include <cstdlib>
#include <cstring>

#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

constexpr char kCheck[] = "rt_frozen_check";
constexpr char kFreeze[] = "task_freeze";
constexpr char kMin[] = "__rt_fz_min";
constexpr char kMax[] = "__rt_fz_max";
constexpr u32 kStringBytes = 24;  // a string value
constexpr u32 kPairBytes = 16;    // an optional or fallible pair
constexpr u32 kVecBytes = 16;

// One write through a pointer: [P + O, P + O + W) or, with a count register, W = WR.
struct Write {
    u32 p;       // the address register
    u32 offset;  // O
    u32 width;   // W, when count is kTacNoReg
    u32 count;   // WR, or kTacNoReg
};

u32 width_or_8(u32 w) { return w ? w : 8; }

// Whether the instruction writes through a pointer, and where.
bool checked_write(const TacModule *m, const TacIns &in, Write *w) {
    const TacOpInfo *info = tac_op_info(in.op);
    if (!info) return false;
    *w = Write{0, 0, 0, kTacNoReg};
    if (info->flags & TAC_OPF_STORE_AT_A) {
        if (in.a.kind != TAC_REG) return false;
        w->p = u32(in.a.value);
        if (in.op == TAC_STORE_FIELD) {
            w->offset = in.x & 0xFFFFFFFu;
            w->width = width_or_8(in.x >> 28);
        } else if (in.op == TAC_STRING_APPEND) {
            w->width = kStringBytes;
        } else {
            w->width = width_or_8(in.x);
        }
        return true;
    }
    if (info->flags & TAC_OPF_STORE_AT_C) {
        w->p = in.c;
        w->width = kStringBytes;
        return true;
    }
    if (info->flags & TAC_OPF_STORE_AT_D) {
        if (in.d == kTacNoReg) return false;
        w->p = in.d;
        if (in.op == TAC_VEC) {
            w->width = kVecBytes;
            return true;
        }
        if (in.b.kind != TAC_REG) return false;
        w->count = u32(in.b.value);
        return true;
    }
    if (info->flags & TAC_OPF_CALL) {
        u32 regs[4];
        u8 fields[4];
        u32 n = tac_ins_uses(m, &in, regs, fields);
        for (u32 k = 0; k < n; k++) {
            if (fields[k] != TAC_FIELD_D) continue;
            w->p = regs[k];
            w->width = kPairBytes;
            return true;
        }
    }
    return false;
}

bool named(const TacFn &f, const char *prefix, u32 len) {
    return f.name && f.name_len >= len && std::memcmp(f.name, prefix, len) == 0;
}

// The last global of that name, extern or not.
u32 last_global(const TacModule *m, const char *name, u32 len) {
    u32 found = kTacNoIndex;
    for (u32 i = 0; i < m->global_count; i++)
        if (m->globals[i].name_len == len && m->globals[i].name && std::memcmp(m->globals[i].name, name, len) == 0) found = i;
    return found;
}

// Whether the program may freeze: it calls task_freeze, or takes its address to call it
// through a pointer.
bool may_freeze(const TacModule *m, u32 freeze) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a.kind == TAC_IMM && in.a.value == i64(freeze)) return true;
            }
    }
    return false;
}

// Heap scratch of one function, freed with it.
struct Scratch {
    u8 *frame_only = nullptr;  // per register: 1 every definition takes a frame address, 2 not
    u8 *continues = nullptr;   // per block: it continues after a check this pass inserted
    TacIns *copy = nullptr;    // the block being rewritten
    u32 *staged = nullptr;     // indices into copy of the args staged since the last call
    u32 copy_cap = 0;

    ~Scratch() {
        std::free(frame_only);
        std::free(continues);
        std::free(copy);
        std::free(staged);
    }
    bool reserve(u32 n) {
        if (n <= copy_cap) return true;
        std::free(copy);
        std::free(staged);
        copy = static_cast<TacIns *>(std::malloc(u64(n) * sizeof(TacIns)));
        staged = static_cast<u32 *>(std::malloc(u64(n) * sizeof(u32)));
        copy_cap = copy && staged ? n : 0;
        return copy_cap != 0;
    }
};

struct Checker {
    TacModule *m;
    u32 check_fn, min, max;

    // Registers that only ever hold an address in the function's own frame: every definition
    // is an alloca or local_addr (a parameter is defined on entry as well).
    bool mark_frame_registers(const TacFn &f, Scratch &s) {
        u64 n = u64(f.regs) + f.locals;
        s.frame_only = static_cast<u8 *>(std::calloc(n ? n : 1, 1));
        if (!s.frame_only) return false;
        for (u32 r = 0; r < f.params && r < n; r++) s.frame_only[r] = 2;
        for (u32 b = 0; b < f.block_count; b++) {
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                const TacIns &in = f.blocks[b].ins[k];
                u32 d = tac_ins_defines(&in);
                if (d == kTacNoReg || d >= n) continue;
                bool frame = in.op == TAC_ALLOCA || in.op == TAC_LOCAL_ADDR;
                s.frame_only[d] = frame && s.frame_only[d] != 2 ? 1 : 2;
            }
        }
        return true;
    }

    // Blocks that an earlier run of this pass made to continue after a check (the check's
    // call, then a jump there), whose first write is checked already.
    bool mark_continuations(const TacFn &f, Scratch &s) {
        s.continues = static_cast<u8 *>(std::calloc(f.block_count ? f.block_count : 1, 1));
        if (!s.continues) return false;
        for (u32 b = 0; b < f.block_count; b++) {
            const TacBasicBlock &blk = f.blocks[b];
            if (blk.count < 2) continue;
            const TacIns &call = blk.ins[blk.count - 2], &jump = blk.ins[blk.count - 1];
            if (call.op == TAC_CALL && call.a.kind == TAC_IMM && call.a.value == i64(check_fn) && jump.op == TAC_JUMP &&
                jump.a.kind == TAC_IMM && jump.a.value >= 0 && u64(jump.a.value) < f.block_count)
                s.continues[jump.a.value] = 1;
        }
        return true;
    }

    // The test before a write in block cur; the block the write goes into, with room for the
    // rest of the block being rewritten (rest instructions). kTacNoIndex, with nothing
    // changed, when the room cannot be had.
    u32 insert_check(TacFn *f, u32 cur, const Write &w, SrcPos pos, u32 rest) {
        u32 c2 = f->block_count;
        if (!tac_fn_reserve_blocks(f, c2 + 3)) return kTacNoIndex;
        for (int k = 0; k < 3; k++) tac_block_create(f);
        u32 c3 = c2 + 1, cont = c2 + 2;
        if (!tac_block_reserve(&f->blocks[cur], f->blocks[cur].count + 5) || !tac_block_reserve(&f->blocks[c2], 6) ||
            !tac_block_reserve(&f->blocks[c3], 6) || !tac_block_reserve(&f->blocks[cont], rest)) {
            f->block_count = c2;
            return kTacNoIndex;
        }
        // The first test takes the written address, not the base pointer: a write at an
        // offset past the range's end must not count as inside it.
        TacEmit e{f, cur, pos};
        u32 start = w.offset ? e.bin(TAC_ADD, w.p, e.k(w.offset), RT_PTR) : w.p;
        u32 below_max = e.bin(TAC_CMP_LT, start, e.imm(TAC_LOAD_GLOBAL, max), RT_BOOL);
        e.branch(below_max, c2, cont);

        e.block = c2;
        u32 count = w.count != kTacNoReg ? w.count : e.k(w.width);
        u32 end = e.bin(TAC_ADD, start, count);
        u32 above_min = e.bin(TAC_CMP_GT, end, e.imm(TAC_LOAD_GLOBAL, min), RT_BOOL);
        e.branch(above_min, c3, cont);

        e.block = c3;
        u32 zero = e.k(0);
        e.arg(start, 0);
        e.arg(count, 1);
        e.arg(zero, 2);
        e.op(TAC_CALL, e.reg(RT_VOID), tac_imm(check_fn), tac_none(), 3);
        e.jump(cont);
        return cont;
    }

    // Rewrites one function; false when scratch memory or a block could not be had, which
    // ends the pass.
    bool function(u32 fi) {
        TacFn *f = &m->fns[fi];
        Scratch s;
        if (!mark_frame_registers(*f, s) || !mark_continuations(*f, s)) return false;
        const u64 marks = u64(f->regs) + f->locals;
        const u32 blocks = f->block_count;
        for (u32 b = 0; b < blocks; b++) {
            TacBasicBlock *blk = &f->blocks[b];
            const u32 n = blk->count;
            if (!s.reserve(n)) return false;
            if (n) std::memcpy(s.copy, blk->ins, u64(n) * sizeof(TacIns));
            blk->count = 0;
            u32 cur = b, staged = 0;
            bool only_args = true;  // nothing but args appended to this block yet
            for (u32 k = 0; k < n; k++) {
                const TacIns &in = s.copy[k];
                Write w;
                if (checked_write(m, in, &w) && !(w.p < marks && s.frame_only[w.p] == 1) && !(only_args && s.continues[b])) {
                    // The block in use has room for the rest of the block: the block's own
                    // array, or a continuation made with that room.
                    u32 cont = insert_check(f, cur, w, in.pos, staged + (n - k));
                    if (cont == kTacNoIndex) {
                        for (; k < n; k++) tac_block_emit(&f->blocks[cur], &s.copy[k]);
                        return false;
                    }
                    cur = cont;
                    // The check's own call took the staged arguments; stage them again.
                    for (u32 a = 0; a < staged; a++) tac_block_emit(&f->blocks[cur], &s.copy[s.staged[a]]);
                }
                tac_block_emit(&f->blocks[cur], &in);
                if (in.op == TAC_ARG) {
                    s.staged[staged++] = k;
                } else {
                    only_args = false;
                    const TacOpInfo *info = tac_op_info(in.op);
                    if (info && (info->flags & TAC_OPF_CALL)) staged = 0;
                }
            }
        }
        return true;
    }
};

}  // namespace

void tac_add_frozen_checks(TacModule *m) {
    if (!m || m->freestanding || !m->fns_count) return;
    u32 check = tac_find_fn(m, kCheck, sizeof kCheck - 1, true);
    u32 freeze = tac_find_fn(m, kFreeze, sizeof kFreeze - 1, true);
    u32 min = last_global(m, kMin, sizeof kMin - 1);
    u32 max = last_global(m, kMax, sizeof kMax - 1);
    if (check == kTacNoIndex || freeze == kTacNoIndex || min == kTacNoIndex || max == kTacNoIndex) return;
    if (!may_freeze(m, freeze)) return;
    const u32 lib_modules[2] = {m->fns[check].module, m->fns[freeze].module};
    Checker c{m, check, min, max};
    for (u32 fi = 0; fi < m->fns_count; fi++) {
        const TacFn &f = m->fns[fi];
        // The threads library itself and the runtime bridge write where they must.
        if (!f.block_count || f.module == lib_modules[0] || f.module == lib_modules[1] || named(f, "__veskrt", 8)) continue;
        if (!c.function(fi)) break;
    }
    tac_debug_verify(m, "frozen-value checks");
}
