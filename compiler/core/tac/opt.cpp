// The per-function optimiser: its entry points, the one ordered list of its passes, and the
// working copy and analyses that the pass files share (opt_work.h).
#include "tac/opt.h"

#include <algorithm>

#include "tac/opt_work.h"

// ---------------------------------------------------------------------------------------------
// Lists

bool iv_push(InsVec *list, const TacIns &ins) { return iv_insert(list, list->n, &ins, 1); }

// Inserts n instructions before position pos, which must not exceed the list's length. On failure
// the list is unchanged. The source must not lie inside the same list, because growing may move
// the storage and the shift below may overwrite it.
bool iv_insert(InsVec *list, u32 pos, const TacIns *ins, u32 n) {
    if (n == 0) return true;
    if (u64(list->n) + n > 0xFFFFFFF0u) return false;
    if (list->n + n > list->cap) {
        // Capacity starts at 8 and doubles until the new length fits: 7 entries plus 3 new ones
        // take it from 8 to 16.
        u32 cap = list->cap ? list->cap : 8;
        while (cap < list->n + n) cap *= 2;
        // The result goes into a separate pointer first, so that a failed realloc leaves the old
        // storage owned by the list.
        auto *v = static_cast<TacIns *>(std::realloc(list->v, u64(cap) * sizeof(TacIns)));
        if (!v) return false;
        list->v = v;
        list->cap = cap;
    }
    // The tail moves up before the new entries are written, and its old and new places may
    // overlap, hence memmove.
    if (pos < list->n) std::memmove(list->v + pos + n, list->v + pos, u64(list->n - pos) * sizeof(TacIns));
    std::memcpy(list->v + pos, ins, u64(n) * sizeof(TacIns));
    list->n += n;
    return true;
}

// Requires pos < n, since the length drops by one in any case. Later instructions keep their order
// but move down one place, so positions saved beyond pos are stale afterwards.
void iv_erase(InsVec *list, u32 pos) {
    if (pos + 1 < list->n)
        std::memmove(list->v + pos, list->v + pos + 1, u64(list->n - pos - 1) * sizeof(TacIns));
    list->n--;
}

void iv_free(InsVec *list) {
    std::free(list->v);
    *list = InsVec{};
}

// Grows from 16 by doubling; a failure leaves the values already in the list intact.
bool kv_push(U32Vec *list, u32 value) {
    if (list->n == list->cap) {
        u32 cap = list->cap ? list->cap * 2 : 16;
        auto *v = static_cast<u32 *>(std::realloc(list->v, u64(cap) * sizeof(u32)));
        if (!v) return false;
        list->v = v;
        list->cap = cap;
    }
    list->v[list->n++] = value;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The working copy

bool ow_init(OptWork *w, const TacFn *fn, u32 isa, u32 block_cap) {
    *w = OptWork{};
    // The copy keeps pointing at the original function for its register and local types, so fn has
    // to outlive the working copy.
    w->fn = fn;
    w->isa = isa;
    w->block_count = fn->block_count;
    // The block array never grows later, so this is the limit for ow_new_block. A request below
    // the present count is raised to it.
    w->block_cap = block_cap > fn->block_count ? block_cap : fn->block_count;
    w->blocks = opt_alloc<InsVec>(w->block_cap);
    if (!w->blocks) return false;
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &src = fn->blocks[b];
        if (src.count && !iv_insert(&w->blocks[b], 0, src.ins, src.count)) {
            ow_free(w);
            return false;
        }
    }
    return true;
}

// Clears the pointers it frees, so a second call finds nothing left; ow_init calls it itself when
// copying a block fails. List headers past block_count need no freeing, since they haven't been
// filled.
void ow_free(OptWork *w) {
    if (w->blocks)
        for (u32 b = 0; b < w->block_count; b++) iv_free(&w->blocks[b]);
    std::free(w->blocks);
    std::free(w->new_regs.v);
    std::free(w->new_locals.v);
    w->blocks = nullptr;
    w->new_regs = U32Vec{};
    w->new_locals = U32Vec{};
}

// Registers below fn->regs belong to the original function, later ones to new_regs in order of
// creation. With fn->regs at 10, register 11 reads new_regs entry 1. A number with no recorded
// type counts as i64.
u32 ow_reg_type(const OptWork *w, u32 reg) {
    if (reg < w->fn->regs) return tac_fn_reg_type(w->fn, reg);
    u32 k = reg - w->fn->regs;
    return k < w->new_regs.n ? w->new_regs.v[k] : RT_I64;
}

u32 ow_local_type(const OptWork *w, u32 slot) {
    if (slot < w->fn->locals) return tac_fn_local_type(w->fn, slot);
    u32 k = slot - w->fn->locals;
    return k < w->new_locals.n ? w->new_locals.v[k] : RT_I64;
}

u32 ow_new_reg(OptWork *w, u32 kind) {
    u32 r = ow_regs(w);
    // On failure the number is still returned but has no recorded type, and oom is set. A pass may
    // thus go on without testing each new register; tac_opt_fn_isa throws the whole copy away when
    // it sees the flag.
    if (!kv_push(&w->new_regs, kind)) w->oom = true;
    return r;
}

u32 ow_new_local(OptWork *w, u32 kind) {
    u32 l = ow_locals(w);
    if (!kv_push(&w->new_locals, kind)) w->oom = true;
    return l;
}

bool ow_new_block(OptWork *w) {
    // Fails when full instead of growing, so the block array doesn't move and references to other
    // blocks' lists stay valid. On success the new, empty block has index block_count - 1.
    if (w->block_count >= w->block_cap) return false;
    w->blocks[w->block_count++] = InsVec{};
    return true;
}

namespace {

template <typename T>
T *arena_array(Arena *arena, u64 n) {
    // An empty array still takes one element, so that null can mean nothing but a lack of memory.
    return static_cast<T *>(vesk_arena_alloc(arena, (n ? n : 1) * sizeof(T), alignof(T)));
}

// The type array of old count + added entries: the old types (i64 where none was recorded, as
// the model reads them) and then the added ones.
u32 *extended_types(Arena *arena, u32 old_count, const U32Vec &added, u32 (*old_type)(const TacFn *, u32),
                    const TacFn *fn) {
    u32 *t = arena_array<u32>(arena, u64(old_count) + added.n);
    if (!t) return nullptr;
    for (u32 i = 0; i < old_count; i++) t[i] = old_type(fn, i);
    for (u32 i = 0; i < added.n; i++) t[old_count + i] = added.v[i];
    return t;
}

}  // namespace

// Builds a separate function in the arena and leaves the original as it was, so after a null
// return the caller can simply keep the old one. Instructions and new types are copied out of the
// working copy, which may be freed right after. Fields not replaced here are shared with the
// original.
const TacFn *ow_publish(Arena *arena, const OptWork *w) {
    const TacFn *fn = w->fn;
    auto *out = arena_array<TacFn>(arena, 1);
    auto *blocks = arena_array<TacBasicBlock>(arena, w->block_count);
    if (!out || !blocks) return nullptr;
    *out = *fn;
    for (u32 b = 0; b < w->block_count; b++) {
        const InsVec &src = w->blocks[b];
        TacIns *ins = arena_array<TacIns>(arena, src.n);
        if (!ins) return nullptr;
        if (src.n) std::memcpy(ins, src.v, u64(src.n) * sizeof(TacIns));
        // Each block's id is its position. The capacity is at least 1, matching the one element
        // arena_array allocates for an empty block.
        blocks[b] = TacBasicBlock{b, ins, src.n, src.n ? src.n : 1, arena};
    }
    out->blocks = blocks;
    out->block_count = w->block_count;
    out->block_cap = w->block_count;
    // Without new registers the copied type array and count remain right and are kept; the same
    // holds for locals below.
    if (w->new_regs.n) {
        auto reg_type = [](const TacFn *f, u32 r) { return tac_fn_reg_type(f, r); };
        out->reg_types = extended_types(arena, fn->regs, w->new_regs, reg_type, fn);
        if (!out->reg_types) return nullptr;
        out->regs = fn->regs + w->new_regs.n;
        out->reg_types_cap = out->regs;
    }
    if (w->new_locals.n) {
        auto local_type = [](const TacFn *f, u32 l) { return tac_fn_local_type(f, l); };
        out->local_types = extended_types(arena, fn->locals, w->new_locals, local_type, fn);
        if (!out->local_types) return nullptr;
        out->locals = fn->locals + w->new_locals.n;
        out->local_types_cap = out->locals;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Instruction questions

void opt_rename_uses(TacIns *in, const i32 *map, u32 map_len) {
    u32 r[4];
    u8 f[4];
    // The uses are collected before any operand changes, so each is mapped once: with a map that
    // swaps 1 and 2, an operand 1 becomes 2 and isn't mapped back.
    u32 n = opt_uses(*in, r, f);
    u32 def = tac_ins_defines(in);
    for (u32 i = 0; i < n; i++) {
        // A call returning through memory lists d as read although it is also the call's
        // definition. Renaming it would move the result to another register, so it is left alone.
        if (f[i] == TAC_FIELD_D && def == in->d) continue;
        // A negative map entry means keep the register. Registers beyond the map, such as those
        // created after it was sized, are kept as well.
        if (r[i] < map_len && map[r[i]] >= 0) tac_ins_set_reg(in, f[i], u32(map[r[i]]));
    }
}

bool opt_reads(const TacIns &in, u32 reg) {
    u32 r[4];
    u8 f[4];
    u32 n = opt_uses(in, r, f);
    for (u32 i = 0; i < n; i++)
        if (r[i] == reg) return true;
    return false;
}

bool is_scalar_type(u32 kind) {
    return (kind >= RT_BOOL && kind <= RT_PTR) || kind == RT_ENUM || kind == RT_FN_PTR || kind == RT_COLOR;
}

bool is_cmp(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }

// Relies on the opcode order add, sub, mul, div, mod, and, or, xor, shl, shr. The two ranges leave
// out div and mod, which may trap.
bool is_arith(u32 op) { return (op >= TAC_ADD && op <= TAC_MUL) || (op >= TAC_AND && op <= TAC_SHR); }

// Index of the first terminator, or the list's length if the block has none. Whatever follows that
// first terminator plays no part in the control flow.
u32 opt_term(const InsVec &b) {
    for (u32 i = 0; i < b.n; i++) {
        u32 op = b.v[i].op;
        if (op < kTacOpCount && (TAC_OPS[op].flags & TAC_OPF_TERMINATOR)) return i;
    }
    return b.n;
}

// Reports zero, one or two distinct successors. Targets outside the block range are dropped, and
// any terminator other than jump and branch, such as ret, has none.
u32 opt_succs(const OptWork *w, u32 block, u32 out[2]) {
    const InsVec &b = w->blocks[block];
    u32 t = opt_term(b);
    u32 n = 0;
    auto put = [&](i64 to) {
        if (to >= 0 && to < i64(w->block_count)) out[n++] = u32(to);
    };
    if (t == b.n) {
        // A block without a terminator falls through to the next one by number. For the last block
        // that number is out of range, so put drops it.
        put(i64(block) + 1);
        return n;
    }
    const TacIns &in = b.v[t];
    if (in.op == TAC_JUMP) put(in.a.value);
    else if (in.op == TAC_BRANCH) {
        put(in.b.value);
        // A branch with both targets equal counts as one edge; otherwise the block would appear
        // twice among its successor's predecessors.
        if (i64(in.x) != in.b.value) put(in.x);
    }
    return n;
}

namespace {

void count_list(const InsVec &list, u32 n, u32 *counts, bool defs) {
    for (u32 i = 0; i < list.n; i++) {
        if (defs) {
            u32 d = opt_def(list.v[i], n);
            if (d != kTacNoReg) counts[d]++;
            continue;
        }
        u32 r[4];
        u8 f[4];
        u32 k = opt_uses(list.v[i], r, f);
        // Counts operands, not instructions: an add of r3 and r3 adds 2. Registers numbered n or
        // above are skipped, as the array has just n entries.
        for (u32 j = 0; j < k; j++)
            if (r[j] < n) counts[r[j]]++;
    }
}

}  // namespace

// Clears counts, which must hold n entries, and tallies the definitions in all blocks. The
// optional extra list covers instructions kept outside the blocks.
void count_defs(const InsVec *blocks, u32 block_count, const InsVec *extra, u32 n, u32 *counts) {
    std::memset(counts, 0, u64(n) * sizeof(u32));
    for (u32 b = 0; b < block_count; b++) count_list(blocks[b], n, counts, true);
    if (extra) count_list(*extra, n, counts, true);
}

void count_uses(const InsVec *blocks, u32 block_count, const InsVec *extra, u32 n, u32 *counts) {
    std::memset(counts, 0, u64(n) * sizeof(u32));
    for (u32 b = 0; b < block_count; b++) count_list(blocks[b], n, counts, false);
    if (extra) count_list(*extra, n, counts, false);
}

// Finds the place of registers defined exactly once. A register with no definition and one with
// several both end as -1, so -1 alone doesn't prove that a register is undefined.
void def_sites(const InsVec *blocks, u32 block_count, u32 n, i32 *block_of, i32 *pos_of) {
    for (u32 r = 0; r < n; r++) block_of[r] = pos_of[r] = -1;
    for (u32 b = 0; b < block_count; b++)
        for (u32 i = 0; i < blocks[b].n; i++) {
            u32 d = opt_def(blocks[b].v[i], n);
            if (d == kTacNoReg) continue;
            if (block_of[d] == -1 && pos_of[d] == -1) {
                block_of[d] = i32(b);
                pos_of[d] = i32(i);
            } else {
                // The mark -2 is distinct from -1, so a third definition can't be mistaken for the
                // first. The final loop turns it into -1 and clears the stale position too.
                block_of[d] = -2;
            }
        }
    for (u32 r = 0; r < n; r++)
        if (block_of[r] == -2) block_of[r] = pos_of[r] = -1;
}

void addr_taken_locals(const OptWork *w, u8 *taken) {
    // The caller provides one byte per local, including those the working copy has added.
    std::memset(taken, 0, ow_locals(w));
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacIns &in = w->blocks[b].v[i];
            if (in.op == TAC_LOCAL_ADDR && in.a.value >= 0 && u64(in.a.value) < ow_locals(w)) taken[in.a.value] = 1;
        }
}

// Looks at positions from up to but not including to; a negative to means the end of the list.
// From 3 to 7 checks 3, 4, 5 and 6. Writes through a local's address aren't noticed, so a caller
// that needs them excluded must also consult addr_taken_locals.
bool stores_local(const InsVec &list, i64 local, u32 from, i64 to) {
    if (local < 0) return false;
    u32 end = to < 0 || to > i64(list.n) ? list.n : u32(to);
    for (u32 i = from; i < end; i++)
        if (list.v[i].op == TAC_STORE && list.v[i].a.value == local) return true;
    return false;
}

i64 rt_local(const InsVec &list, u32 pos, u32 reg) {
    // Walks back to the nearest definition of reg before pos. If that is a load of a local, the
    // local is the answer as long as nothing stored to it since. With the load at 4, a store at 6
    // and pos 8, the range 5 to 7 contains the store and the result is -1.
    for (u32 i = pos; i-- > 0;) {
        const TacIns &in = list.v[i];
        if (tac_ins_defines(&in) != reg) continue;
        if (in.op != TAC_LOAD || !is_imm(in.a)) return -1;
        return stores_local(list, in.a.value, i + 1, pos) ? -1 : in.a.value;
    }
    return -1;
}

bool rt_const(const InsVec &list, u32 pos, u32 reg, i64 *value) {
    for (u32 i = pos; i-- > 0;) {
        const TacIns &in = list.v[i];
        if (tac_ins_defines(&in) != reg) continue;
        // The nearest definition decides. An older constant further up has been overwritten by it,
        // so the search must not go on. A register defined outside this list also gives false.
        if (in.op != TAC_CONST_INT || !is_imm(in.a)) return false;
        *value = in.a.value;
        return true;
    }
    return false;
}

bool in_hoist(const InsVec &list, u32 reg) {
    for (u32 i = 0; i < list.n; i++)
        if (tac_ins_defines(&list.v[i]) == reg) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reverse postorder, predecessors, dominators

namespace {

struct DfsTree {
    u32 *vertex;  // preorder number -> block
    u32 *pre;     // block -> preorder number (reachable blocks)
    u32 *parent;  // preorder number -> preorder number of its tree parent (not for 0)
};

// Immediate dominators by semidominators and nearest common ancestors over the depth-first
// tree, in preorder numbers; the forest that finds the semidominators compresses its paths.
// Intersecting the dominator chains pairwise walks a chain once per predecessor, which a long
// run of && or else-if makes quadratic.
bool dominators(OptCfg *cfg, const DfsTree *t, u32 count) {
    u32 *semi = opt_alloc<u32>(count);
    u32 *label = opt_alloc<u32>(count);
    u32 *dom = opt_alloc<u32>(count);
    u32 *path = opt_alloc<u32>(count);
    i32 *ancestor = opt_fill<i32>(count, -1);
    bool ok = semi && label && dom && path && ancestor;
    if (ok) {
        // Each vertex starts as its own semidominator and its own label, so comparisons need no
        // special first case.
        for (u32 i = 0; i < count; i++) semi[i] = label[i] = i;
        // Runs from the highest preorder number down, so that every vertex numbered above i is
        // already linked into the forest when i's predecessors are evaluated. The entry, number 0,
        // has no semidominator to find.
        for (u32 i = count; i-- > 1;) {
            u32 b = t->vertex[i];
            for (u32 p = cfg->pred_off[b]; p < cfg->pred_off[b + 1]; p++) {
                u32 v = t->pre[cfg->preds[p]];
                // The vertex of least semidominator on v's forest path, compressing the path.
                if (ancestor[v] >= 0) {
                    u32 depth = 0;
                    // Collects the vertices whose forest parent isn't a root. They are then
                    // handled from the root end downwards, so each one compares with an ancestor
                    // whose label already covers the rest of the path.
                    for (u32 x = v; ancestor[ancestor[x]] >= 0; x = u32(ancestor[x])) path[depth++] = x;
                    while (depth) {
                        u32 y = path[--depth], a = u32(ancestor[y]);
                        if (semi[label[a]] < semi[label[y]]) label[y] = label[a];
                        ancestor[y] = ancestor[a];
                    }
                }
                // A predecessor not yet in the forest has a number no higher than i and stands for
                // itself.
                u32 u = ancestor[v] >= 0 ? label[v] : v;
                if (semi[u] < semi[i]) semi[i] = semi[u];
            }
            // Linked to its tree parent only now that its semidominator is final, because later
            // queries read it through the labels.
            ancestor[i] = i32(t->parent[i]);
        }
        dom[0] = 0;
        // Upward order makes dom final for every smaller number, so climbing from the tree parent
        // is enough. For edges 0-1, 0-2, 1-3 and 2-3, block 3 gets preorder number 2 with parent 1
        // and semidominator 0; the climb goes from 1 to 0, so block 0 dominates it immediately.
        for (u32 i = 1; i < count; i++) {
            u32 d = t->parent[i];
            while (d > semi[i]) d = dom[d];
            dom[i] = d;
        }
        cfg->idom[0] = 0;
        // Translates preorder numbers back to blocks. The entry is its own immediate dominator,
        // and unreachable blocks keep the -1 that cfg_build put there.
        for (u32 i = 1; i < count; i++) cfg->idom[t->vertex[i]] = i32(t->vertex[dom[i]]);
    }
    std::free(semi);
    std::free(label);
    std::free(dom);
    std::free(path);
    std::free(ancestor);
    return ok;
}

// Entry and exit numbers of a walk of the dominator tree, so that dominance is a comparison.
bool dominator_intervals(OptCfg *cfg, u32 n) {
    cfg->dom_in = opt_alloc<u32>(n);
    cfg->dom_out = opt_alloc<u32>(n);
    u32 *child = opt_fill<u32>(n, ~u32(0));
    u32 *sibling = opt_fill<u32>(n, ~u32(0));
    u32 *stack = opt_alloc<u32>(n);
    bool ok = cfg->dom_in && cfg->dom_out && child && sibling && stack;
    if (ok && n && cfg->order_n) {
        // Stops before order[0], the entry: it is its own immediate dominator and would become its
        // own child, so the walk would never end. Going backwards leaves each child list in
        // reverse postorder.
        for (u32 i = cfg->order_n; i-- > 1;) {
            u32 b = cfg->order[i], p = u32(cfg->idom[b]);
            sibling[b] = child[p];
            child[p] = b;
        }
        u32 sp = 0, tick = 0;
        stack[sp++] = 0;
        cfg->dom_in[0] = tick++;
        while (sp) {
            u32 b = stack[sp - 1], c = child[b];
            if (c != ~u32(0)) {
                // The child list doubles as the walk's position: each visited child is unhooked,
                // and a block with none left gets its exit number. The explicit stack holds up to
                // n blocks, so a deep tree can't exhaust the call stack.
                child[b] = sibling[c];
                cfg->dom_in[c] = tick++;
                stack[sp++] = c;
            } else {
                cfg->dom_out[b] = tick++;
                sp--;
            }
        }
    }
    std::free(child);
    std::free(sibling);
    std::free(stack);
    return ok;
}

}  // namespace

// Builds the control flow from block 0, the entry: a depth-first walk gives the orders and the
// tree, then come predecessors, dominators and dominance intervals. It describes the blocks as
// they are now, so a pass that changes edges afterwards makes it stale.
bool cfg_build(const OptWork *w, OptCfg *cfg) {
    *cfg = OptCfg{};
    u32 n = w->block_count;
    cfg->rpo = opt_fill<i32>(n, -1);
    cfg->order = opt_alloc<u32>(n);
    cfg->pred_off = opt_alloc<u32>(u64(n) + 1);
    cfg->idom = opt_fill<i32>(n, -1);
    u32 *stack = opt_alloc<u32>(n);
    u8 *visit = opt_alloc<u8>(n);
    u8 *seen = opt_alloc<u8>(n);
    u32 *post = opt_alloc<u32>(n);
    // The depth-first tree the dominators are computed over: blocks in preorder, each block's
    // preorder number, each preorder number's tree parent.
    DfsTree tree{opt_alloc<u32>(n), opt_alloc<u32>(n), opt_alloc<u32>(n)};
    bool ok = cfg->rpo && cfg->order && cfg->pred_off && cfg->idom && stack && visit && seen && post && tree.vertex &&
              tree.pre && tree.parent;
    if (ok && n) {
        // The entry takes preorder number 0, which the zeroed tree arrays already say, so
        // numbering goes on from 1.
        u32 sp = 0, post_n = 0, pre_n = 1;
        stack[sp++] = 0;
        seen[0] = 1;
        while (sp) {
            u32 b = stack[sp - 1];
            u32 s[2];
            u32 k = opt_succs(w, b, s);
            // visit[b] is the index of the next successor to try, at most 2. Descending into one
            // successor at a time is what makes the recorded parents a true depth-first tree,
            // which the dominator computation depends on.
            if (visit[b] < 2 && visit[b] < k) {
                u32 next = s[visit[b]++];
                if (!seen[next]) {
                    seen[next] = 1;
                    stack[sp++] = next;
                    tree.pre[next] = pre_n;
                    tree.vertex[pre_n] = next;
                    tree.parent[pre_n++] = tree.pre[b];
                }
                continue;
            }
            // All successors are done, so the block gets its postorder place. The loop after the
            // walk reverses this order.
            post[post_n++] = b;
            sp--;
        }
        for (u32 i = 0; i < post_n; i++) {
            cfg->order[i] = post[post_n - 1 - i];
            // Unreachable blocks never get here and keep rpo -1, which is how dominates recognises
            // them.
            cfg->rpo[cfg->order[i]] = i32(i);
        }
        cfg->order_n = post_n;
        // Predecessors of every block, from reachable blocks only.
        for (u32 i = 0; i < post_n; i++) {
            u32 s[2];
            u32 k = opt_succs(w, cfg->order[i], s);
            // Counts go one place beyond the block, so that the running sum turns them into start
            // offsets. With 0, 1 and 2 predecessors for blocks 0, 1 and 2 the offsets become 0, 0,
            // 1, 3, and block 2 owns entries 1 and 2.
            for (u32 j = 0; j < k; j++) cfg->pred_off[s[j] + 1]++;
        }
        for (u32 b = 0; b < n; b++) cfg->pred_off[b + 1] += cfg->pred_off[b];
        cfg->preds = opt_alloc<u32>(cfg->pred_off[n]);
        ok = cfg->preds != nullptr;
        if (ok) {
            std::memset(visit, 0, n);
            // The walk is over, so its stack serves as the write position of each block's
            // predecessor range. Offsets are copied because pred_off itself must stay at the range
            // starts.
            u32 *fill = stack;
            for (u32 b = 0; b < n; b++) fill[b] = cfg->pred_off[b];
            for (u32 i = 0; i < post_n; i++) {
                u32 s[2];
                u32 k = opt_succs(w, cfg->order[i], s);
                for (u32 j = 0; j < k; j++) cfg->preds[fill[s[j]]++] = cfg->order[i];
            }
            ok = dominators(cfg, &tree, post_n) && dominator_intervals(cfg, n);
        }
    }
    std::free(stack);
    std::free(visit);
    std::free(seen);
    std::free(post);
    std::free(tree.vertex);
    std::free(tree.pre);
    std::free(tree.parent);
    // A failure leaves an empty cfg, never a half-built one.
    if (!ok) cfg_free(cfg);
    return ok;
}

void cfg_free(OptCfg *cfg) {
    std::free(cfg->dom_in);
    std::free(cfg->dom_out);
    std::free(cfg->rpo);
    std::free(cfg->order);
    std::free(cfg->pred_off);
    std::free(cfg->preds);
    std::free(cfg->idom);
    *cfg = OptCfg{};
}

// ---------------------------------------------------------------------------------------------
// Natural loops

bool dominates(const OptCfg *cfg, u32 a, u32 b) {
    if (a == b) return true;
    // An unreachable block has no dominance interval, so it is related to nothing but itself.
    if (cfg->rpo[a] < 0 || cfg->rpo[b] < 0) return false;
    // Intervals in the dominator tree nest: a dominates b exactly when b's entry and exit numbers
    // lie within a's, for instance 1 to 4 around 2 to 3.
    return cfg->dom_in[a] <= cfg->dom_in[b] && cfg->dom_out[b] <= cfg->dom_out[a];
}

namespace {

u32 popcount_row(const u64 *row, u32 words) {
    u32 n = 0;
    for (u32 i = 0; i < words; i++) n += u32(__builtin_popcountll(row[i]));
    return n;
}

}  // namespace

// Finds the natural loops and stores each body as a row of bits. Back edges with the same header
// share one loop. The loops end up sorted by size, so a nested loop has a lower index than the one
// around it.
bool loops_build(const OptWork *w, const OptCfg *cfg, OptLoops *loops) {
    *loops = OptLoops{};
    u32 n = w->block_count;
    // Rows are sized by the block capacity, not the present count, so blocks added to the working
    // copy later still have a bit.
    loops->words = (w->block_cap + 63) / 64;
    i32 *number = opt_fill<i32>(n, -1);
    u32 *stack = opt_alloc<u32>(n);
    u32 cap = 0;
    bool ok = number && stack;
    for (u32 i = 0; ok && i < cfg->order_n; i++) {
        u32 b = cfg->order[i];
        u32 s[2];
        u32 k = opt_succs(w, b, s);
        for (u32 j = 0; ok && j < k; j++) {
            u32 h = s[j];
            // An edge to a block that dominates its source is a back edge. Loops headed by the
            // entry block are left out.
            if (h == 0 || !dominates(cfg, h, b)) continue;
            if (number[h] < 0) {
                if (loops->count == cap) {
                    cap = cap ? cap * 2 : 8;
                    auto *body = static_cast<u64 *>(std::realloc(loops->body, u64(cap) * loops->words * 8));
                    auto *hdr = static_cast<u32 *>(std::realloc(loops->header, u64(cap) * 4));
                    // Each successful realloc is stored at once, even if the other failed: the old
                    // pointer is gone by then, and loops_free must release the current one.
                    if (body) loops->body = body;
                    if (hdr) loops->header = hdr;
                    if (!body || !hdr) {
                        ok = false;
                        break;
                    }
                }
                number[h] = i32(loops->count);
                std::memset(loops->body + u64(loops->count) * loops->words, 0, u64(loops->words) * 8);
                loops->header[loops->count++] = h;
                // The header goes into the body before the walk, because the walk stops at blocks
                // already in it. Without this it would climb past the header into the code before
                // the loop.
                add_body(loops, u32(number[h]), h);
            }
            u32 l = u32(number[h]);
            if (in_body(loops, l, b)) continue;
            u32 sp = 0;
            add_body(loops, l, b);
            stack[sp++] = b;
            while (sp) {
                u32 x = stack[--sp];
                // Walks predecessors back from the source of the back edge. Since the header
                // dominates it, every path back meets the header, and what is gathered is the loop
                // body.
                for (u32 p = cfg->pred_off[x]; p < cfg->pred_off[x + 1]; p++) {
                    u32 q = cfg->preds[p];
                    if (in_body(loops, l, q)) continue;
                    add_body(loops, l, q);
                    stack[sp++] = q;
                }
            }
        }
    }
    u32 *size = ok ? opt_alloc<u32>(loops->count) : nullptr;
    u32 *by_size = ok ? opt_alloc<u32>(loops->count) : nullptr;
    u64 *rows = ok ? opt_alloc<u64>(u64(loops->count) * loops->words) : nullptr;
    u32 *headers = ok ? opt_alloc<u32>(loops->count) : nullptr;
    loops->innermost = ok ? opt_fill<i32>(w->block_cap, -1) : nullptr;
    ok = ok && size && by_size && rows && headers && loops->innermost;
    if (ok && loops->count) {
        // A stable sort by body size.
        for (u32 l = 0; l < loops->count; l++) {
            size[l] = popcount_row(loops->body + u64(l) * loops->words, loops->words);
            by_size[l] = l;
        }
        // Loops of equal size keep the order in which they were found, so the result is the same
        // from run to run.
        std::stable_sort(by_size, by_size + loops->count, [&](u32 a, u32 b) { return size[a] < size[b]; });
        u64 row_bytes = u64(loops->words) * 8;
        for (u32 l = 0; l < loops->count; l++) {
            // Sorted rows are gathered in a second array, since moving them within the body table
            // would overwrite rows still to be read.
            std::memcpy(rows + u64(l) * loops->words, loops->body + u64(by_size[l]) * loops->words, row_bytes);
            headers[l] = loops->header[by_size[l]];
        }
        std::memcpy(loops->body, rows, row_bytes * loops->count);
        std::memcpy(loops->header, headers, u64(loops->count) * 4);
        // A block's innermost loop is the smallest that holds it.
        for (u32 l = 0; l < loops->count; l++)
            for_body(loops, l, n, [&](u32 b) {
                // Loops come smallest first, so the first one to claim a block is its innermost;
                // later, larger loops leave the entry alone. Blocks in no loop keep -1.
                if (loops->innermost[b] < 0) loops->innermost[b] = i32(l);
            });
    }
    std::free(number);
    std::free(stack);
    std::free(size);
    std::free(by_size);
    std::free(rows);
    std::free(headers);
    if (!ok) loops_free(loops);
    return ok;
}

void loops_free(OptLoops *loops) {
    std::free(loops->body);
    std::free(loops->header);
    std::free(loops->innermost);
    *loops = OptLoops{};
}

// ---------------------------------------------------------------------------------------------
// The pipeline

bool opt_fn_in_range(const TacFn *fn) {
    // Guards the passes, which use registers, locals and block numbers as array indices. A single
    // bad instruction disqualifies the whole function, and tac_opt_fn_isa then returns it
    // unchanged.
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &bl = fn->blocks[b];
        for (u32 i = 0; i < bl.count; i++) {
            const TacIns &in = bl.ins[i];
            const TacOpInfo *info = tac_op_info(in.op);
            if (!info) return false;
            u32 r[4];
            u8 f[4];
            u32 n = opt_uses(in, r, f);
            for (u32 k = 0; k < n; k++)
                if (r[k] >= fn->regs) return false;
            u32 d = tac_ins_defines(&in);
            if (d != kTacNoReg && d >= fn->regs) return false;
            if (info->a_imm == TAC_IMM_LOCAL && in.a.kind == TAC_IMM && (in.a.value < 0 || u64(in.a.value) >= fn->locals))
                return false;
            if (in.a.kind > TAC_IMM || in.b.kind > TAC_IMM) return false;
            if (in.op == TAC_JUMP && (in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= fn->block_count))
                return false;
            // A branch tests register a and goes to the block in b or the one in x; both have to
            // exist.
            if (in.op == TAC_BRANCH && (in.a.kind != TAC_REG || in.b.kind != TAC_IMM || in.b.value < 0 ||
                                        u64(in.b.value) >= fn->block_count || in.x >= fn->block_count))
                return false;
        }
    }
    return true;
}

namespace {

bool has_op(const TacFn *fn, u32 op) {
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 i = 0; i < fn->blocks[b].count; i++)
            if (fn->blocks[b].ins[i].op == op) return true;
    return false;
}

// The main step's working state: the copy and, once computed, its control flow.
struct MainStep {
    // The cfg is filled by the dominators pass, so passes placed before that one in the pipeline
    // must not read it.
    OptWork w;
    OptCfg cfg;
    bool started = false;
    bool abandoned = false;
};

enum PassKind : u8 {
    PASS_OWN,   // runs on a copy of its own and publishes its result before the next one
    PASS_MAIN,  // one of the main step's passes, which share one copy published at the end
};

struct OptPass {
    // The kind decides which function pointer is called: own for PASS_OWN, which also needs
    // applies, and main for PASS_MAIN. The pointers that don't belong to the kind are null in the
    // table.
    const char *name;
    PassKind kind;
    // For PASS_OWN: whether it applies to the function as it stands.
    bool (*applies)(const TacFn *fn);
    bool (*own)(OptWork *w);        // PASS_OWN: false when abandoned
    bool (*main)(MainStep *step);   // PASS_MAIN: false abandons the main step
};

bool frames_apply(const TacFn *fn) { return fn->regs > 0 && has_op(fn, TAC_ALLOCA); }
bool local_stores_apply(const TacFn *fn) { return fn->regs > 0 && fn->locals > 0; }
bool carry_apply(const TacFn *fn) { return fn->regs > 0 && has_op(fn, TAC_ADDC); }

bool run_range_checks(MainStep *s) {
    // A function marked constant_time skips the fusion. That isn't a failure, so the main step
    // goes on with the next pass.
    if (!s->w.fn->constant_time) fuse_range_checks(&s->w);
    return true;
}
bool run_globals(MainStep *s) {
    float_div_and_globals(&s->w);
    return true;
}
bool run_speculation(MainStep *s) {
    speculative_hoist(&s->w);
    return true;
}
// Has to come before single stores, bounded remainders and loops, which take the cfg. Without
// memory it fails, and the main step is abandoned.
bool run_dominators(MainStep *s) { return cfg_build(&s->w, &s->cfg); }
bool run_single_stores(MainStep *s) {
    forward_single_stores(&s->w, &s->cfg);
    return true;
}
bool run_bounded_mods(MainStep *s) {
    bounded_mods(&s->w, &s->cfg);
    return true;
}
bool run_value_numbering(MainStep *s) {
    local_value_numbering(&s->w);
    return true;
}
bool run_loops(MainStep *s) { return opt_loops(&s->w, &s->cfg); }
bool run_dead_code(MainStep *s) {
    // The changed flag decides whether the copy is published, so a removal that didn't set it
    // would be lost.
    if (remove_dead(&s->w, nullptr)) s->w.changed = true;
    return true;
}

// Every pass, in the order it runs. Each runs once; the repetition is inside single passes.
const OptPass kPipeline[] = {
    {"private frames", PASS_OWN, frames_apply, opt_scalar_frames, nullptr},
    {"stores through local addresses", PASS_OWN, local_stores_apply, opt_local_addr_stores, nullptr},
    {"carry chains", PASS_OWN, carry_apply, opt_carry_chains, nullptr},
    {"range-check fusion", PASS_MAIN, nullptr, nullptr, run_range_checks},
    {"float division and globals", PASS_MAIN, nullptr, nullptr, run_globals},
    {"speculative hoisting", PASS_MAIN, nullptr, nullptr, run_speculation},
    {"dominators", PASS_MAIN, nullptr, nullptr, run_dominators},
    {"single stores", PASS_MAIN, nullptr, nullptr, run_single_stores},
    {"bounded remainders", PASS_MAIN, nullptr, nullptr, run_bounded_mods},
    {"value numbering", PASS_MAIN, nullptr, nullptr, run_value_numbering},
    {"loops", PASS_MAIN, nullptr, nullptr, run_loops},
    {"dead code", PASS_MAIN, nullptr, nullptr, run_dead_code},
};

}  // namespace

const TacFn *tac_opt_fn_isa(Arena *arena, const TacFn *fn, u32 isa) {
    // Null, a function without blocks, more than 100000 blocks or an operand out of range: the
    // argument comes straight back. The result is either fn itself or a new function in the arena,
    // and fn isn't modified.
    if (!fn || fn->block_count == 0 || fn->block_count > 100000 || !opt_fn_in_range(fn)) return fn;
    const TacFn *cur = fn;
    MainStep main;
    for (const OptPass &pass : kPipeline) {
        if (pass.kind == PASS_OWN) {
            // Asked of cur, the result of the passes so far, not of the original function.
            if (!pass.applies(cur)) continue;
            OptWork w;
            if (!ow_init(&w, cur, isa, cur->block_count)) continue;
            // Published only if the pass finished, changed something and didn't run out of memory.
            // Otherwise the copy is dropped and cur stays, so a failed pass costs an optimisation
            // but never the function.
            if (pass.own(&w) && w.changed && !w.oom)
                if (const TacFn *next = ow_publish(arena, &w)) cur = next;
            ow_free(&w);
            continue;
        }
        // Leaving the loop skips no own-copy pass, because the table lists all of those before the
        // main ones.
        if (main.abandoned) break;
        if (!main.started) {
            main.started = true;
            // Twice the block count leaves room for as many new blocks as there are old ones: 10
            // blocks may become 20. If the copy can't be made, what the earlier passes published
            // is still returned.
            if (!ow_init(&main.w, cur, isa, cur->block_count * 2)) return cur;
        }
        // The main passes share one copy, so a failure in any of them discards the work of all; a
        // half-transformed function is never published.
        if (!pass.main(&main) || main.w.oom) main.abandoned = true;
    }
    if (main.started && !main.abandoned && main.w.changed)
        if (const TacFn *next = ow_publish(arena, &main.w)) cur = next;
    cfg_free(&main.cfg);
    ow_free(&main.w);
    return cur;
}

const TacFn *tac_opt_fn(Arena *arena, const TacFn *fn) { return tac_opt_fn_isa(arena, fn, 0); }

// Inlines into and optimises each function with a body, then swaps in the new function table.
// False means no memory for the preparation, and the module then keeps its old table.
bool tac_optimize_module_for_listing(TacModule *m, bool arm) {
    u8 *recursive = tac_recursive_fns(m->arena, m);
    TacFn *fns = static_cast<TacFn *>(
        vesk_arena_alloc(m->arena, u64(m->fns_count ? m->fns_count : 1) * sizeof(TacFn), alignof(TacFn)));
    if (!recursive || !fns) return false;
    u32 isa = arm ? 1 : 0;
    for (u32 i = 0; i < m->fns_count; i++) {
        fns[i] = m->fns[i];
        const TacFn &f = m->fns[i];
        // Dead functions, asm functions and externs keep the plain copy made above, so function
        // indices stay the same.
        if (f.dead || f.asm_ || f.block_count == 0) continue;
        const TacFn *inlined = tac_inline_fn(m->arena, m, i, isa, recursive);
        // If inlining gives nothing, the function stays as it was and isn't optimised either.
        if (!inlined) continue;
        if (const TacFn *opt = tac_opt_fn_isa(m->arena, inlined, isa)) fns[i] = *opt;
    }
    // Replaced only after the loop, so every call to tac_inline_fn saw the module's original
    // bodies and the result doesn't depend on which functions were handled first.
    m->fns = fns;
    m->fns_cap = m->fns_count;
    return true;
}
