// Field folds: an add of a base and a known constant whose sum only addresses loads and
// stores goes into each access's displacement, and the add disappears. Up to four rounds, so
// that a chain p + 8 + 8 folds into one displacement.
#include <cstdlib>

#include "x64/plan_internal.h"
#include "x64/homes.h"

namespace {

// A chain is undone from its last add: the first round moves the accesses of p + 8 + 8 onto p + 8,
// and the next one moves them onto p.
constexpr u32 kRounds = 4;

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

bool field_access(u32 op) {
    return op == TAC_LOAD_FIELD || op == TAC_STORE_FIELD || op == TAC_LOAD_PTR || op == TAC_STORE_PTR;
}

bool fits32(i64 v) { return v >= -0x80000000ll && v <= 0x7FFFFFFFll; }

// The base of an entry that counts it as a foldable use.
bool base_foldable(const X64PlanIns &e) { return e.has_addr && !e.vec_addr2 && field_access(e.ins.op); }

struct Scratch {
    u32 *block = nullptr;   // per entry
    u32 *count = nullptr;   // per value: foldable uses; then the fill cursor
    u32 *first = nullptr;   // per value + 1: prefix into list
    u32 *list = nullptr;    // using entries
    u32 *other = nullptr;   // per value: other uses
    // Frees whatever was obtained, so each early return of a round is covered.
    ~Scratch() {
        std::free(block);
        std::free(count);
        std::free(first);
        std::free(list);
        std::free(other);
    }
};

// One round; false when its scratch cannot be had, *folded whether anything folded.
bool round(XFnCtx *ctx, X64Plan *p, const u32 *def_counts, const u8 *reads_dest, const u8 *local_ok, bool *folded) {
    // Value numbers below R are registers; those from R up to V are locals.
    const u32 V = ctx->value_total, N = p->ins_count, R = ctx->fn->regs;
    Scratch s;
    s.block = x_plan_array<u32>(N);
    s.count = x_plan_zeroed<u32>(V);
    s.first = x_plan_zeroed<u32>(u64(V) + 1);
    s.other = x_plan_zeroed<u32>(V);
    if (!s.block || !s.count || !s.first || !s.other) return false;
    for (u32 b = 0; b < p->block_count; b++)
        for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++) s.block[i] = b;
    // The counting pass and the filling pass both go through this, so they see the same uses and
    // the list slots match the counts.
    auto each_foldable = [&](const X64PlanIns &e, auto fn) {
        u32 vals[3];
        u32 n = x_use_slots(&e.ins, vals);
        for (u32 k = 0; k < n; k++)
            if (vals[k] < V) fn(vals[k]);
        if (base_foldable(e) && e.addr_base < V) fn(e.addr_base);
    };
    u64 total = 0;
    for (u32 i = 0; i < N; i++) {
        const X64PlanIns &e = p->ins[i];
        // An entry whose uses are dropped no longer reads its operands, so it must not hold back a
        // fold.
        if (e.uses_dropped) continue;
        each_foldable(e, [&](u32 v) {
            s.count[v]++;
            total++;
        });
        // Uses counted in other cannot take a displacement from a fold, and a single one keeps the
        // add alive.
        if ((e.ins.op == TAC_CALL || e.ins.op == TAC_CALL_IND) && x_reads_dest(ctx, &e.ins) && e.ins.d < V) s.other[e.ins.d]++;
        if (e.has_addr && !base_foldable(e) && e.addr_base < V) s.other[e.addr_base]++;
        if (e.has_addr && e.addr_index >= 0 && u32(e.addr_index) < V) s.other[e.addr_index]++;
        if (e.vec_addr2 && e.vec_addr2_base < V) s.other[e.vec_addr2_base]++;
    }
    // Counts 2, 0, 3 give first 0, 2, 2, 5, so the users of value 2 are list[2] to list[4].
    for (u32 v = 0; v < V; v++) s.first[v + 1] = s.first[v] + s.count[v];
    s.list = x_plan_array<u32>(total);
    if (!s.list) return false;
    for (u32 v = 0; v < V; v++) s.count[v] = s.first[v];
    for (u32 i = 0; i < N; i++) {
        const X64PlanIns &e = p->ins[i];
        if (!e.uses_dropped) each_foldable(e, [&](u32 v) { s.list[s.count[v]++] = i; });
    }
    *folded = false;
    for (u32 i = 0; i < N; i++) {
        X64PlanIns &add = p->ins[i];
        const TacIns &in = add.ins;
        if (add.dead || add.fused || in.op != TAC_ADD || !reg(in.a) || !reg(in.b)) continue;
        u32 d = in.d;
        // The sum must be a register with one definition, no other uses and at least one foldable
        // use.
        if (d >= R || d >= V || def_counts[d] != 1 || reads_dest[d] || s.other[d] || s.first[d + 1] == s.first[d]) continue;
        u32 kd = x_type(ctx, d);
        // A narrow sum wraps at its own width but an address does not: as u32, FFFFFFFF + 1 is 0,
        // while the displacement would reach 2^32.
        if (x_is_float(kd) || (kd >= RT_I8 && kd <= RT_I32) || (kd >= RT_U8 && kd <= RT_U32)) continue;
        u32 a = u32(in.a.value), b = u32(in.b.value);
        u32 base, cst;
        // The known operand becomes the constant, on either side; two known or two unknown
        // operands are refused below.
        if (a < V && !x_known(ctx, a)) base = a, cst = b;
        else if (a < V) base = b, cst = a;
        else base = a, cst = b;
        if (base >= V || x_known(ctx, base) || !x_known(ctx, cst) || x_float_value(ctx, base)) continue;
        i64 c = i64(x_const(ctx, cst));
        if (!fits32(c)) continue;
        bool is_local = base >= R;
        // Stable means that the base holds the same value wherever the sum is used, which accesses
        // outside the straight run after the add depend on.
        bool stable = def_counts[base] <= 1 && (!is_local || local_ok[base - R]);
        bool may_change = def_counts[base] > 1 || is_local;
        bool ok = true;
        u32 prev = 0xFFFFFFFFu;
        for (u32 k = s.first[d]; k < s.first[d + 1] && ok; k++) {
            u32 u = s.list[k];
            const X64PlanIns &e = p->ins[u];
            // The list is filled in entry order, so an entry that uses the sum twice appears as
            // two neighbours.
            if (u == prev) {
                ok = false;
                break;
            }
            prev = u;
            i64 present;
            if (e.has_addr) {
                ok = !e.vec_addr2 && field_access(e.ins.op) && e.addr_base == d && (e.addr_index < 0 || u32(e.addr_index) != d);
                present = e.addr_disp;
            } else {
                // An add folded earlier in this round is still in its base's list; being dead, it
                // refuses the fold here, so a list gone stale cannot lose an access.
                ok = !e.dead && !e.fused && x_fast(ctx, &e.ins) && reg(e.ins.a) && u32(e.ins.a.value) == d;
                switch (e.ins.op) {
                case TAC_LOAD_PTR:
                case TAC_STORE_PTR: present = 0; break;
                case TAC_STORE_FIELD: present = e.ins.x & 0x0FFFFFFF; break;
                case TAC_LOAD_FIELD: present = i64(i32(e.ins.b.value)); break;
                default: ok = false; present = 0; break;
                }
                // The sum stored as a value, or used twice, is not only an address.
                if (ok && reg(e.ins.b) && u32(e.ins.b.value) == d) ok = false;
            }
            // The combined displacement must fit a signed 32-bit field, not just the constant
            // alone.
            if (!ok || !fits32(c + present)) {
                ok = false;
                break;
            }
            // Later in the same block, it is enough that nothing writes the base between the add
            // and the access. An access in another block, or earlier in this one, needs a stable
            // base.
            if (s.block[u] == s.block[i] && u > i) {
                ok = !may_change || !x_written_between(ctx, p, base, i + 1, u);
            } else {
                ok = stable && u != i;
            }
        }
        // Nothing has been changed up to here, so one unsuitable use leaves the add and all its
        // accesses as they were.
        if (!ok) continue;
        for (u32 k = s.first[d]; k < s.first[d + 1]; k++) {
            X64PlanIns &e = p->ins[s.list[k]];
            if (e.has_addr) {
                e.addr_base = base;
                e.addr_disp += i32(c);
            } else {
                e.has_addr = 1;
                e.addr_base = base;
                e.addr_index = -1;
                e.addr_scale = 1;
                // Only the constant is stored; a field offset counted in present stays in the
                // instruction.
                e.addr_disp = i32(c);
            }
        }
        // Dropping the uses lets the next round fold the add that computes this base.
        add.dead = add.uses_dropped = 1;
        *folded = true;
    }
    return true;
}

}  // namespace

bool x_fold_fields(XFnCtx *ctx, X64Plan *plan, const u32 *def_counts, const u8 *reads_dest, const u8 *local_ok) {
    for (u32 r = 0; r < kRounds; r++) {
        bool folded = false;
        // A round allocates before it changes the plan, so running out of memory later keeps the
        // finished folds and still counts as success.
        if (!round(ctx, plan, def_counts, reads_dest, local_ok, &folded)) return r > 0;
        if (!folded) break;
    }
    return true;
}
