// Value numbering of the AArch64 plan over extended blocks: walking each tree of blocks that
// have a single way in (from its root down), a computation already made on the way (the same
// operation of the same kind on equal values), or a load of a local no store changed since,
// is replaced by the register that holds it; and a branch on a condition the way in already
// decided becomes a jump. The element addresses and the bound checks that every access of an
// array element repeats go this way. Registers defined once only: their value is the same
// wherever they are read.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "arm64/homes.h"
#include "arm64/plan_internal.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;

struct Key {
    u32 op, x, type, a, b;
};

bool same(const Key &k, const Key &e) { return k.op == e.op && k.x == e.x && k.type == e.type && k.a == e.a && k.b == e.b; }

u32 hash(const Key &k) {
    u32 h = k.op * 0x9E3779B1u;
    h = (h ^ k.x) * 0x85EBCA77u;
    h = (h ^ k.type) * 0xC2B2AE3Du;
    h = (h ^ k.a) * 0x27D4EB2Fu;
    h = (h ^ k.b) * 0x165667B1u;
    return h ^ (h >> 15);
}

// Everything a walk changes is logged and undone when the walk leaves a block's subtree.
struct Undo {
    u8 what;   // 0 a table slot filled, 1 a local's number, 2 a number's register, 3 a condition
    u32 at;
    u32 old;
};

struct Numbering {
    A64Work *w;
    u32 *vn;          // per register: its number
    u32 *local_vn;    // per local: the number its value has now, kNone unknown
    u32 *rep;         // per number: the register holding it on the way, kNone none
    u8 *cond;         // per number: 0 unknown, 1 true, 2 false
    u32 *rename;      // per register: the register that replaces it, kNone none
    Key *keys;
    u32 *values;      // per slot: the number, kNone empty
    u32 mask;
    u32 next_vn;
    u32 vn_cap;
    Undo *log;
    u32 log_n, log_cap;
    bool oom = false;

    bool push(u8 what, u32 at, u32 old) {
        if (log_n == log_cap) {
            u32 cap = log_cap * 2 + 64;
            Undo *g = static_cast<Undo *>(std::realloc(log, sizeof(Undo) * cap));
            if (!g) return oom = true, false;
            log = g;
            log_cap = cap;
        }
        log[log_n++] = Undo{what, at, old};
        return true;
    }

    u32 fresh() { return next_vn < vn_cap ? next_vn++ : kNone; }

    void set_rep(u32 n, u32 r) {
        if (n >= vn_cap) return;
        push(2, n, rep[n]);
        rep[n] = r;
    }

    void undo_to(u32 mark) {
        while (log_n > mark) {
            const Undo &u = log[--log_n];
            if (u.what == 0) values[u.at] = kNone;
            else if (u.what == 1) local_vn[u.at] = u.old;
            else if (u.what == 2) rep[u.at] = u.old;
            else cond[u.at] = u8(u.old);
        }
    }

    // The number of a constant: its own slot in the table.
    u32 const_vn(u64 c) {
        Key k{0xFFFFFFFFu, u32(c), u32(c >> 32), 0, 0};
        return lookup(k, true);
    }

    // The number of the key, made when asked and absent (kNone when the table is full).
    u32 lookup(const Key &k, bool make) {
        for (u32 i = hash(k) & mask, n = 0; n <= mask; i = (i + 1) & mask, n++) {
            if (values[i] == kNone) {
                if (!make) return kNone;
                u32 v = fresh();
                if (v == kNone) return kNone;
                keys[i] = k;
                values[i] = v;
                push(0, i, 0);
                return v;
            }
            if (same(keys[i], k)) return values[i];
        }
        return kNone;
    }

    u32 of_operand(const TacOperand &o) {
        if (o.kind == TAC_IMM) return const_vn(u64(o.value));
        if (o.kind != TAC_REG) return const_vn(0);
        u32 v = u32(o.value);
        if (v < w->R && w->ctx->is_const[v]) return const_vn(w->ctx->const_val[v]);
        return v < w->R ? vn[v] : kNone;
    }
};

bool pure(u32 op) {
    return (op >= TAC_ADD && op <= TAC_MUL) || (op >= TAC_AND && op <= TAC_CMP_GE) || op == TAC_CAST;
}

bool commutative(u32 op) {
    return op == TAC_ADD || op == TAC_MUL || op == TAC_AND || op == TAC_OR || op == TAC_XOR || op == TAC_CMP_EQ ||
           op == TAC_CMP_NE;
}

// An index scaled by 1, 2, 4, 8 or 16: what a load or store's own addressing shifts.
bool scaled_index(const A64Work &w, const TacIns &in) {
    const TacOperand *k = nullptr;
    if (in.op == TAC_SHL) k = &in.b;
    else if (in.op == TAC_MUL) k = in.a.kind == TAC_IMM || (in.a.kind == TAC_REG && in.a.value < i64(w.R) && w.ctx->is_const[in.a.value]) ? &in.a : &in.b;
    if (!k) return false;
    u64 c;
    if (k->kind == TAC_IMM) c = u64(k->value);
    else if (k->kind == TAC_REG && k->value < i64(w.R) && w.ctx->is_const[k->value]) c = w.ctx->const_val[k->value];
    else return false;
    return in.op == TAC_SHL ? c <= 4 : (c == 1 || c == 2 || c == 4 || c == 8 || c == 16);
}

// Address arithmetic the accesses fold into their own addressing (a base plus a constant or
// a scaled index, and the scaled index itself) is left to each access: numbered once, it
// would be a register every access adds to instead.
bool folds_into_access(const A64Work &w, const TacIns &in) {
    if (scaled_index(w, in)) return true;
    if (in.op != TAC_ADD) return false;
    for (const TacOperand *o : {&in.a, &in.b}) {
        if (o->kind == TAC_IMM) return true;
        if (o->kind != TAC_REG || o->value >= i64(w.R)) continue;
        u32 v = u32(o->value);
        if (w.ctx->is_const[v]) return true;
        u32 d = w.def_count[v] == 1 ? w.def_ins[v] : kTacNoIndex;
        if (d != kTacNoIndex && scaled_index(w, w.plan->ins[d].in)) return true;
    }
    return false;
}

u32 chase(const Numbering &n, u32 r) {
    for (u32 k = 0; k < 64 && r < n.w->R && n.rename[r] != kNone; k++) r = n.rename[r];
    return r;
}

void rename_uses(const Numbering &n, TacIns &in) {
    u32 regs[4];
    u8 fields[4];
    u32 c = tac_ins_uses(n.w->m, &in, regs, fields);
    for (u32 j = 0; j < c; j++) {
        u32 r = chase(n, regs[j]);
        if (r != regs[j]) tac_ins_set_reg(&in, fields[j], r);
    }
}

// One block of the walk.
void visit(Numbering &n, u32 b) {
    A64Work &w = *n.w;
    A64Plan *p = w.plan;
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1] && !n.oom; i++) {
        A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        TacIns &in = e.in;
        rename_uses(n, in);
        if (in.op == TAC_BRANCH && in.a.kind == TAC_REG) {
            u32 c = n.of_operand(in.a);
            if (c != kNone && c < n.vn_cap && n.cond[c]) {
                // Decided on the way in.
                in.a = tac_imm(n.cond[c] == 1 ? in.b.value : i64(in.x));
                in.op = TAC_JUMP;
                in.b = tac_none();
                in.x = 0;
            }
            continue;
        }
        if (in.op == TAC_STORE) {
            u32 l = u32(in.a.value);
            if (!w.promotable[l]) continue;
            u32 v = n.of_operand(in.b);
            n.push(1, l, n.local_vn[l]);
            n.local_vn[l] = v;
            if (v != kNone && in.b.kind == TAC_REG && n.rep[v] == kNone) n.set_rep(v, u32(in.b.value));
            continue;
        }
        u32 d = in.d;
        bool single = d < w.R && d >= w.P && w.def_count[d] == 1 && !w.reads_dest[d] && !w.ctx->is_const[d];
        if (in.op == TAC_LOAD) {
            u32 l = u32(in.a.value);
            if (!w.promotable[l] || !single || a_val_type(w.ctx, d) != a_val_type(w.ctx, w.R + l)) continue;
            u32 v = n.local_vn[l];
            if (v == kNone) {
                v = n.fresh();
                if (v == kNone) continue;
                n.push(1, l, n.local_vn[l]);
                n.local_vn[l] = v;
            }
            u32 r = n.rep[v];
            if (r != kNone && r != d && a_val_type(w.ctx, r) == a_val_type(w.ctx, d)) {
                n.rename[d] = r;
                e.dead = 1;
                continue;
            }
            n.vn[d] = v;
            if (r == kNone) n.set_rep(v, d);
            continue;
        }
        if (!pure(in.op) || !single || folds_into_access(w, in)) continue;
        u32 a = n.of_operand(in.a), bb = n.of_operand(in.b);
        if (a == kNone || bb == kNone) continue;
        if (commutative(in.op) && a > bb) std::swap(a, bb);
        // The kinds of the operands matter too (signed or not, narrow or not).
        u32 kinds = a_op_type(w.ctx, in.a) << 8 | a_op_type(w.ctx, in.b);
        Key k{in.op, in.x ^ (kinds << 16), a_val_type(w.ctx, d) | kinds << 8, a, bb};
        u32 v = n.lookup(k, true);
        if (v == kNone) continue;
        u32 r = n.rep[v];
        if (r != kNone && r != d && a_val_type(w.ctx, r) == a_val_type(w.ctx, d)) {
            n.rename[d] = r;
            e.dead = 1;
            continue;
        }
        n.vn[d] = v;
        if (r == kNone) n.set_rep(v, d);
    }
}

// The branch that ends block b and the register it tests, or kTacNoIndex.
u32 ending_branch(const A64Work &w, u32 b) {
    const A64Plan *p = w.plan;
    for (u32 i = p->block_start[b + 1]; i > p->block_start[b]; i--) {
        const A64PlanIns &e = p->ins[i - 1];
        if (e.dead) continue;
        return e.in.op == TAC_BRANCH && e.in.a.kind == TAC_REG ? i - 1 : kTacNoIndex;
    }
    return kTacNoIndex;
}

}  // namespace

bool a_number_values(A64Work &w) {
    A64Plan *p = w.plan;
    u32 B = p->block_count, R = w.R;
    // Unique predecessors and the children of each block in the tree they make.
    u32 *count = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u32 *upred = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u32 *first_child = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u32 *sibling = static_cast<u32 *>(a_plan_alloc(4ull * B));
    u32 *stack = static_cast<u32 *>(a_plan_alloc(8ull * (B + 1)));
    Numbering n{};
    n.w = &w;
    n.vn_cap = R + 4 * p->ins_count + 64;
    u32 slots = 64;
    while (slots < 4 * (p->ins_count + 16)) slots *= 2;
    n.mask = slots - 1;
    n.vn = static_cast<u32 *>(a_plan_alloc(4ull * (R ? R : 1)));
    n.local_vn = static_cast<u32 *>(a_plan_alloc(4ull * (w.L ? w.L : 1)));
    n.rep = static_cast<u32 *>(a_plan_alloc(4ull * n.vn_cap));
    n.cond = static_cast<u8 *>(a_plan_alloc(n.vn_cap));
    n.rename = static_cast<u32 *>(a_plan_alloc(4ull * (R ? R : 1)));
    n.keys = static_cast<Key *>(a_plan_alloc(sizeof(Key) * slots));
    n.values = static_cast<u32 *>(a_plan_alloc(4ull * slots));
    bool ok = count && upred && first_child && sibling && stack && n.vn && n.local_vn && n.rep && n.cond && n.rename &&
              n.keys && n.values;
    if (ok) {
        for (u32 v = 0; v < R; v++) n.vn[v] = v, n.rename[v] = kNone;
        n.next_vn = R;
        for (u32 l = 0; l < w.L; l++) n.local_vn[l] = kNone;
        for (u32 v = 0; v < n.vn_cap; v++) n.rep[v] = kNone;
        for (u32 s = 0; s < slots; s++) n.values[s] = kNone;
        for (u32 b = 0; b < B; b++) first_child[b] = sibling[b] = kNone;
        a_count_ways_in(p, count, upred);
        for (u32 b = B; b-- > 0;)
            if (count[b] == 1 && upred[b] != kNone && upred[b] != b) {
                sibling[b] = first_child[upred[b]];
                first_child[upred[b]] = b;
            } else {
                upred[b] = kNone;
            }
        // Each tree from its root, depth first: a block's numbers hold in its subtree only.
        for (u32 root = 0; root < B && !n.oom; root++) {
            if (upred[root] != kNone || p->merged[root]) continue;
            u32 sp = 0;
            stack[sp++] = root;
            stack[sp++] = n.log_n;
            visit(n, root);
            while (sp && !n.oom) {
                u32 mark = stack[sp - 1], b = stack[sp - 2];
                // The next child not yet walked: first_child is consumed as the walk goes.
                u32 c = first_child[b];
                if (c == kNone) {
                    n.undo_to(mark);
                    sp -= 2;
                    continue;
                }
                first_child[b] = sibling[c];
                u32 child_mark = n.log_n;
                u32 bi = ending_branch(w, b);
                if (bi != kTacNoIndex) {
                    const TacIns &br = p->ins[bi].in;
                    u32 yes = u32(br.b.value), no = br.x;
                    u32 cv = n.of_operand(br.a);
                    if (yes != no && cv != kNone && cv < n.vn_cap && !n.cond[cv] && (c == yes || c == no)) {
                        n.push(3, cv, 0);
                        n.cond[cv] = c == yes ? 1 : 2;
                    }
                }
                stack[sp++] = c;
                stack[sp++] = child_mark;
                visit(n, c);
            }
        }
        // Readers outside the trees read the registers kept too.
        for (u32 i = 0; i < p->ins_count && !n.oom; i++)
            if (!p->ins[i].dead) rename_uses(n, p->ins[i].in);
    }
    ok = ok && !n.oom;
    std::free(count);
    std::free(upred);
    std::free(first_child);
    std::free(sibling);
    std::free(stack);
    std::free(n.vn);
    std::free(n.local_vn);
    std::free(n.rep);
    std::free(n.cond);
    std::free(n.rename);
    std::free(n.keys);
    std::free(n.values);
    std::free(n.log);
    if (ok) a_recount(w);
    return ok;
}
