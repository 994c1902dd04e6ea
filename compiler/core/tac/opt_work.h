// The optimiser's working state, shared by its pass files: heap copies of a function's
// instruction lists, the types of registers and locals it adds, and the analyses several
// passes ask (definition counts and sites, uses, successors, dominators, loops).
//
// Everything here is heap memory owned by one call of the optimiser; a failed allocation sets
// `oom`, and the step that saw it is abandoned.
#pragma once

#include <cstdlib>
#include <cstring>

#include "tac/tac.h"

// A growable instruction list (capacity from 8, doubling).
struct InsVec {
    TacIns *v = nullptr;
    u32 n = 0;
    u32 cap = 0;
};
bool iv_push(InsVec *list, const TacIns &ins);
bool iv_insert(InsVec *list, u32 pos, const TacIns *ins, u32 n);
void iv_erase(InsVec *list, u32 pos);
void iv_free(InsVec *list);

// A growable list of u32 (capacity from 16, doubling): the types of new registers and locals.
struct U32Vec {
    u32 *v = nullptr;
    u32 n = 0;
    u32 cap = 0;
};
bool kv_push(U32Vec *list, u32 value);

// A zeroed heap array of n elements (at least one); null when the heap says no.
template <typename T>
T *opt_alloc(u64 n) {
    return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
}
// The same filled with one value.
template <typename T>
T *opt_fill(u64 n, T value) {
    T *p = opt_alloc<T>(n);
    if (p)
        for (u64 i = 0; i < n; i++) p[i] = value;
    return p;
}

// A buffer kept across uses, so that passes run once per loop do not ask the heap (and touch
// fresh pages) each time: `take` gives n elements set to the value, or null.
struct Scratch {
    void *p = nullptr;
    u64 bytes = 0;
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { std::free(p); }
    template <typename T>
    T *take(u64 n, T value) {
        u64 need = (n ? n : 1) * sizeof(T);
        if (need > bytes) {
            void *q = std::realloc(p, need);
            if (!q) return nullptr;
            p = q;
            bytes = need;
        }
        T *t = static_cast<T *>(p);
        for (u64 i = 0; i < n; i++) t[i] = value;
        return t;
    }
    // The same when every element an earlier call handed out was put back to the value by its
    // user: only elements never handed out are set, so a use costs what it touches.
    template <typename T>
    T *clean(u64 n, T value) {
        u64 need = (n ? n : 1) * sizeof(T);
        if (need > bytes) {
            void *q = std::realloc(p, need);
            if (!q) return nullptr;
            p = q;
            T *t = static_cast<T *>(p);
            for (u64 i = bytes / sizeof(T); i < need / sizeof(T); i++) t[i] = value;
            bytes = need;
        }
        return static_cast<T *>(p);
    }
};

// The working copy of one function during a step.
struct OptWork {
    const TacFn *fn = nullptr;  // the record the step started from (old register and local types)
    InsVec *blocks = nullptr;   // one list per block
    u32 block_count = 0;
    u32 block_cap = 0;          // room for pre-headers (twice the count in the main step)
    u32 isa = 0;                // 0 x86-64 and the virtual machine, 1 AArch64
    U32Vec new_regs;            // types of added registers, numbered from fn->regs
    U32Vec new_locals;          // types of added locals, numbered from fn->locals
    bool oom = false;           // an allocation failed: the step is abandoned
    bool changed = false;       // something was rewritten
};

// A working copy of every block (capacity `block_cap`, at least the count); false on failure.
bool ow_init(OptWork *w, const TacFn *fn, u32 isa, u32 block_cap);
void ow_free(OptWork *w);
// The record of the working copy in the arena: the function as it stood with new blocks,
// instruction arrays and, when any were added, register and local type arrays; null on failure.
const TacFn *ow_publish(Arena *arena, const OptWork *w);

inline u32 ow_regs(const OptWork *w) { return w->fn->regs + w->new_regs.n; }
inline u32 ow_locals(const OptWork *w) { return w->fn->locals + w->new_locals.n; }
u32 ow_reg_type(const OptWork *w, u32 reg);
u32 ow_local_type(const OptWork *w, u32 slot);
// A new register or local of the kind; sets oom on failure (the number is still handed out).
u32 ow_new_reg(OptWork *w, u32 kind);
u32 ow_new_local(OptWork *w, u32 kind);
// A new block at the end (false when `block_cap` is reached).
bool ow_new_block(OptWork *w);

// ---------------------------------------------------------------------------------------------
// Instruction questions, all through the opcode table

// Whether every register, local slot and block an instruction names lies inside the function:
// the passes index their tables by these numbers. A register number at or above the register
// count, which names a local slot's type, would change meaning once registers are added.
bool opt_fn_in_range(const TacFn *fn);

// The register an instruction defines: kTacNoReg when none or not below `regs`.
inline u32 opt_def(const TacIns &in, u32 regs) {
    if (in.op >= kTacOpCount) return kTacNoReg;
    u8 role = TAC_OPS[in.op].d;
    u32 d = role == TAC_D_DEF || role == TAC_D_RESULT ? in.d : kTacNoReg;
    return d < regs ? d : kTacNoReg;
}
// The registers it reads, with their fields.
inline u32 opt_uses(const TacIns &in, u32 r[4], u8 f[4]) { return tac_ins_uses(nullptr, &in, r, f); }
// Renames the registers it reads through the map (-1: keep). A destination that is read and
// written (the result address of a pair call) is left alone: renaming it would move the result.
void opt_rename_uses(TacIns *in, const i32 *map, u32 map_len);
// Whether it reads the register.
bool opt_reads(const TacIns &in, u32 reg);

inline bool op_is(const TacIns &in, u32 op) { return in.op == op; }
inline bool is_reg(const TacOperand &o) { return o.kind == TAC_REG; }
inline bool is_imm(const TacOperand &o) { return o.kind == TAC_IMM; }
inline u32 reg_of(const TacOperand &o) { return u32(o.value); }
bool is_scalar_type(u32 kind);
inline bool is_int_type(u32 kind) { return kind >= RT_I8 && kind <= RT_U64; }
inline bool is_float_type(u32 kind) { return kind == RT_F32 || kind == RT_F64; }
bool is_cmp(u32 op);
// add, sub, mul, and, or, xor, shl, shr.
bool is_arith(u32 op);

// Position of the block's terminator (its first ret, jump or branch), or the count.
u32 opt_term(const InsVec &b);
// Successors: 0 to 2 block ids below the block count, in order (branch: true, then false).
u32 opt_succs(const OptWork *w, u32 block, u32 out[2]);

// Definition counts over the blocks and an extra list (may be null), for registers below n.
void count_defs(const InsVec *blocks, u32 block_count, const InsVec *extra, u32 n, u32 *counts);
// Use counts the same way.
void count_uses(const InsVec *blocks, u32 block_count, const InsVec *extra, u32 n, u32 *counts);
// Per register, the block and position of its definition when it has exactly one, else -1.
void def_sites(const InsVec *blocks, u32 block_count, u32 n, i32 *block_of, i32 *pos_of);
// Locals named by a local_addr.
void addr_taken_locals(const OptWork *w, u8 *taken);

// Whether a store to the local lies in positions [from, to) of the list (to -1: the end).
bool stores_local(const InsVec &list, i64 local, u32 from, i64 to);
// Walks back from the position to the last definition of the register: the local it was
// loaded from when no store to that local lies between, else -1.
i64 rt_local(const InsVec &list, u32 pos, u32 reg);
// Walks back from the position to the last definition of the register: true with the value
// when it is a const_int of an immediate.
bool rt_const(const InsVec &list, u32 pos, u32 reg, i64 *value);
// Whether an instruction of the list defines the register.
bool in_hoist(const InsVec &list, u32 reg);

// ---------------------------------------------------------------------------------------------
// Control flow

struct OptCfg {
    i32 *rpo = nullptr;       // reverse-postorder number per block, -1 unreachable
    u32 *order = nullptr;     // reachable blocks in reverse postorder
    u32 order_n = 0;
    u32 *pred_off = nullptr;  // block b's predecessors are preds[pred_off[b] .. pred_off[b + 1])
    u32 *preds = nullptr;
    i32 *idom = nullptr;      // immediate dominator, -1 for unreachable blocks (0 for block 0)
    u32 *dom_in = nullptr;    // entry and exit numbers of the reachable blocks in a walk of the
    u32 *dom_out = nullptr;   // dominator tree
};
bool cfg_build(const OptWork *w, OptCfg *cfg);
void cfg_free(OptCfg *cfg);
// Whether block a dominates reachable block b.
bool dominates(const OptCfg *cfg, u32 a, u32 b);

// Natural loops, smallest body first.
struct OptLoops {
    u32 count = 0;
    u32 words = 0;          // 64-bit words per body row
    u64 *body = nullptr;    // count rows
    u32 *header = nullptr;
    i32 *innermost = nullptr;  // per block (room for block_cap), -1 when in no loop
};
bool loops_build(const OptWork *w, const OptCfg *cfg, OptLoops *loops);
void loops_free(OptLoops *loops);
inline bool in_body(const OptLoops *l, u32 loop, u32 block) {
    return (l->body[u64(loop) * l->words + block / 64] >> (block % 64)) & 1;
}
inline void add_body(OptLoops *l, u32 loop, u32 block) {
    l->body[u64(loop) * l->words + block / 64] |= u64(1) << (block % 64);
}
// Calls fn(b) for each block of the loop's body below `count`, in increasing order.
template <typename F>
void for_body(const OptLoops *l, u32 loop, u32 count, F fn) {
    const u64 *row = l->body + u64(loop) * l->words;
    for (u32 k = 0; k < l->words && u64(k) * 64 < count; k++)
        for (u64 bits = row[k]; bits; bits &= bits - 1) {
            u32 b = k * 64 + u32(__builtin_ctzll(bits));
            if (b >= count) return;
            fn(b);
        }
}

// ---------------------------------------------------------------------------------------------
// The passes, by file

// private_frames.cpp: the escape map (per register, the alloca register whose frame it points
// into, or -1), and steps A, B and C, each on a working copy of its own.
bool private_frames(const OptWork *w, const u32 *defs, const u8 *taken, i32 *esc);
bool opt_scalar_frames(OptWork *w);
bool opt_local_addr_stores(OptWork *w);
bool opt_carry_chains(OptWork *w);

// block_rewrites.cpp: the first rewrites of the main step.
void fuse_range_checks(OptWork *w);
void float_div_and_globals(OptWork *w);
void speculative_hoist(OptWork *w);

// value_rewrites.cpp
void forward_single_stores(OptWork *w, const OptCfg *cfg);
void bounded_mods(OptWork *w, const OptCfg *cfg);
void local_value_numbering(OptWork *w);
bool remove_dead(OptWork *w, const InsVec *extra);
struct DefSites;
struct OptLoops;
// The counts the loop step keeps while it removes dead code loop by loop.
struct KeptCounts {
    u32 *uses;              // reads of every register (blocks and the hoist list)
    u32 *defs;              // definitions of the registers below defs_n
    u32 defs_n;
    u32 *loads;             // loads of the locals below loads_n in blocks outside the loop's body
    u32 loads_n;
    const OptLoops *loops;
    u32 loop;
};
// remove_dead after changes confined to known places, in time of what it removes: every
// register that may have lost its last read is in `seeds`, and definitions go by their one
// site (`sites`); the counts are kept. False, with what it removed gone, when a register to
// remove has no indexed single definition: the caller then runs remove_dead.
bool remove_dead_seeded(OptWork *w, InsVec *extra, KeptCounts *k, const U32Vec &seeds, DefSites *sites, bool *any);

// loop_hoist.cpp: the loop step (hoisting, then the rewrites of loop_rewrites.cpp, then the
// pre-header); false when it had to be abandoned.
bool opt_loops(OptWork *w, const OptCfg *cfg);
// Per-local flags made when the loop step began; locals added since read as clear.
struct LocalFlags {
    const u8 *v;
    u32 n;
    bool operator[](i64 l) const { return l >= 0 && l < i64(n) && v[l]; }
};
// Whether the instruction may stand in a simple loop: no calls, no memory writes but stores to
// locals whose address is not taken.
bool simple_loop_op(const TacIns &in, LocalFlags taken);

// Where each register's one definition lies, kept across the loops of the loop step: a block
// whose instructions moved is marked and its positions are found again when next asked; a
// definition that left its block (hoisted) is looked for in the hoist list, and placing a hoist
// list records its block.
struct DefSites {
    i32 *block = nullptr;  // per register, -1 none or unknown
    i32 *pos = nullptr;
    u8 *dirty = nullptr;   // per block (block_cap)
    u32 regs = 0;
    bool init(const OptWork *w);
    bool grow(u32 n);
    void free_all();
    void touch(u32 b) { dirty[b] = 1; }
    // The defining instruction of a register that has one definition (counts say so), in the
    // blocks or, when asked, in the hoist list; null otherwise.
    const TacIns *find(OptWork *w, const InsVec *hoist, u32 r);
    // The hoist list went into block b.
    void placed(const InsVec &hoist, u32 b);
};

// loop_rewrites.cpp: the per-loop rewrites. What the loop step knows of the loop it visits.
struct LoopFacts {
    const OptCfg *cfg;
    OptLoops *loops;
    u32 loop;              // number in size order
    u32 header;
    u32 regs;              // register count when the visit began
    const u32 *defs;       // definition counts (blocks and hoist list)
    const u8 *defined_in;  // per register: defined in the loop's body
    LocalFlags taken;      // per local: address taken
    DefSites *sites;       // where single definitions lie
    InsVec *hoist;         // set-up code for the pre-header, in order
    Scratch *scratch;      // kLoopScratch buffers the rewrites may take
    const u32 *outside_reads;  // AArch64 when known: per register, its reads in blocks outside
                               // the body (null when not known)
    const u32 *uses;       // read counts of every register (blocks and hoist list), for count_down
    const u32 *outside_loads;  // and per local, its loads in blocks outside the body
    u32 outside_loads_n;
    u32 dropped;           // count_down: the register the header's test no longer reads
    u32 read;              // and the one it reads instead (kTacNoReg when no rewrite)
};
inline constexpr u32 kLoopScratch = 8;
void strength_reduce(OptWork *w, LoopFacts *f);
bool promote_globals(OptWork *w, LoopFacts *f);
bool count_down(OptWork *w, LoopFacts *f);
bool scale_folds(const OptWork *w, const LoopFacts *f, u32 reg, i64 scale);
