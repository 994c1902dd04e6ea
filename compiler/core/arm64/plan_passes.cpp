// The passes of the AArch64 plan over its copy of the function: the copy and its checks, known
// constants, which entries the fast path takes, and what each planned entry reads and writes
// once folded.
#include <cstdlib>
#include <cstring>

#include "arm64/homes.h"
#include "arm64/plan_internal.h"

namespace {

// Indexes 0 to 31 give each staged argument its own bit in the u64 mask that a_copy_and_check
// keeps, and leave a shift by 32 defined.
constexpr u32 kPlanArgs = 32;

bool is_call(u32 op) { return op == TAC_CALL || op == TAC_CALL_IND; }
bool int_kind(u32 k) { return k >= RT_I8 && k <= RT_U64; }
bool reg_operand(const TacOperand &o) { return o.kind == TAC_REG; }

u32 op_kind(const AFnCtx *ctx, const TacOperand &o) { return a_op_type(ctx, o); }
bool float_op(const AFnCtx *ctx, const TacOperand &o) { return o.kind == TAC_REG && a_is_float(op_kind(ctx, o)); }

// An access width of the load and store forms: 1, 2, 4 or 8 (any other reads as 8).
u32 width_of(u32 w) { return w == 1 || w == 2 || w == 4 ? w : 8; }

// A float value moves between memory and its register whole: 4 bytes for f32, 8 for f64.
bool float_width_ok(u32 kind, u32 width) { return (kind == RT_F32 && width == 4) || (kind == RT_F64 && width == 8); }

}  // namespace

// Frees the scratch only: the tables hung on the plan, which the context points into, stay. The
// pointers are nulled because freeing null does nothing, so a second call is harmless.
void a_work_free(A64Work &w) {
    std::free(w.def_count);
    std::free(w.use_count);
    std::free(w.def_ins);
    std::free(w.reads_dest);
    std::free(w.promotable);
    std::free(w.block_of);
    w.def_count = w.use_count = w.def_ins = w.block_of = nullptr;
    w.reads_dest = w.promotable = nullptr;
}

// Fills the plan in one walk over the blocks, checking each operand before it indexes a table, so
// the later passes can index by it unchecked. On false the arrays already allocated stay attached
// to the plan and to w.
bool a_copy_and_check(A64Work &w) {
    const TacFn *fn = w.fn;
    A64Plan *p = w.plan;
    AFnCtx *ctx = w.ctx;
    w.R = fn->regs;
    w.L = fn->locals;
    w.P = fn->params;
    w.V = w.R + w.L;
    u64 n = 0;
    for (u32 b = 0; b < fn->block_count; b++) n += fn->blocks[b].count;
    // The sum is taken again in 64 bits because w.V may have wrapped in 32. An empty function is
    // refused as well.
    if (!n || n > 0x3FFFFFFF || u64(w.R) + w.L > 0x3FFFFFFF) return false;
    p->ins_count = u32(n);
    p->block_count = fn->block_count;
    p->ins = static_cast<A64PlanIns *>(a_plan_alloc(sizeof(A64PlanIns) * n));
    p->block_start = static_cast<u32 *>(a_plan_alloc(4ull * (fn->block_count + 1)));
    for (u8 *&h : p->homes) h = static_cast<u8 *>(a_plan_alloc(w.V));
    p->const_val = static_cast<u64 *>(a_plan_alloc(8ull * w.V));
    w.def_count = static_cast<u32 *>(a_plan_alloc(4ull * w.V));
    w.use_count = static_cast<u32 *>(a_plan_alloc(4ull * w.V));
    w.def_ins = static_cast<u32 *>(a_plan_alloc(4ull * w.V));
    w.reads_dest = static_cast<u8 *>(a_plan_alloc(w.V));
    w.promotable = static_cast<u8 *>(a_plan_alloc(w.L));
    w.block_of = static_cast<u32 *>(a_plan_alloc(4ull * n));
    if (!p->ins || !p->block_start || !p->homes[0] || !p->homes[1] || !p->homes[2] || !p->homes[3] || !p->homes[4] || !p->const_val ||
        !w.def_count || !w.use_count || !w.def_ins || !w.reads_dest || !w.promotable || !w.block_of)
        return false;
    // The context shares the plan's tables rather than copying them: a flag set in homes[2] is
    // seen at once through is_const, which the folding of constants relies on.
    ctx->phys_of = p->homes[0];
    ctx->freg_of = p->homes[1];
    ctx->is_const = p->homes[2];
    ctx->const_val = p->const_val;
    ctx->normalized = p->homes[4];
    std::memset(p->homes[0], kANoReg, w.V);
    std::memset(p->homes[1], kANoReg, w.V);
    // Entry 0 is a real entry, so the zeroed memory cannot stand for "no definition".
    for (u32 v = 0; v < w.V; v++) w.def_ins[v] = kTacNoIndex;
    // Starts from "has a type"; the walk below clears the flag of a local whose address is taken
    // by an entry that can run.
    for (u32 l = 0; l < w.L; l++) w.promotable[l] = fn->local_types && l < fn->local_types_cap;
    u32 i = 0;
    for (u32 b = 0; b < fn->block_count; b++) {
        const TacBasicBlock &blk = fn->blocks[b];
        p->block_start[b] = i;
        bool ended = false;
        // One bit for each argument staged since the last call. It starts again with each block,
        // so a call's arguments have to be staged in the call's own block.
        u64 given = 0;
        for (u32 k = 0; k < blk.count; k++, i++) {
            A64PlanIns &e = p->ins[i];
            e.in = blk.ins[k];
            // Zero would name entry 0 or value 0, so the fields that hold an index need an
            // explicit "none"; for addr_index that is -1, and a_ins_uses tests its sign.
            e.cmp_entry = kTacNoIndex;
            e.addr_base = kTacNoIndex;
            e.addr_index = -1;
            e.sel_a = e.sel_b = e.pair_b = e.fold_reg = e.test_reg = kTacNoIndex;
            w.block_of[i] = b;
            // What follows a terminator keeps its slot, so entry numbers still match the block's
            // layout, but it is dead: its operands are not checked and its reads and writes are
            // not counted.
            if (ended) {
                e.dead = 1;
                continue;
            }
            const TacIns &in = e.in;
            if (in.op >= kTacOpCount) return false;
            if (tac_is_terminator(in.op)) ended = true;
            switch (in.op) {
            case TAC_LOCAL_ADDR:
            case TAC_LOAD:
            case TAC_STORE:
                // The index is added to w.R below to reach the local's slot in the per-value
                // arrays, so it must be proven in range here.
                if (in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= w.L) return false;
                if (in.op == TAC_LOCAL_ADDR) w.promotable[in.a.value] = 0;
                break;
            case TAC_ARG:
                if (in.b.kind != TAC_IMM || in.b.value < 0 || in.b.value >= i64(kPlanArgs) || in.a.kind != TAC_REG) return false;
                given |= u64(1) << in.b.value;
                break;
            case TAC_CALL:
            case TAC_CALL_IND:
                // Exactly the arguments 0 to x-1 must be staged: for x = 3 the mask must be 7, and
                // arguments 0 and 2 alone give 5 and refuse the function. At x = 32 the shift
                // still fits the 64 bits.
                if (in.x > kPlanArgs || given != (u64(1) << in.x) - 1) return false;
                given = 0;
                break;
            case TAC_JUMP:
                if (in.a.kind != TAC_IMM || in.a.value < 0 || u64(in.a.value) >= fn->block_count) return false;
                break;
            case TAC_BRANCH:
                if (in.b.kind != TAC_IMM || in.b.value < 0 || u64(in.b.value) >= fn->block_count || in.x >= fn->block_count)
                    return false;
                break;
            default: break;
            }
            u32 r[4];
            u32 c = tac_ins_uses(w.m, &in, r);
            for (u32 j = 0; j < c; j++) {
                if (r[j] >= w.R) return false;
                w.use_count[r[j]]++;
                // Marks a register the call both reads and names as its destination;
                // a_find_constants leaves such a register alone.
                if (is_call(in.op) && r[j] == in.d) w.reads_dest[in.d] = 1;
            }
            if (in.op == TAC_LOAD) w.use_count[w.R + u32(in.a.value)]++;
            // Locals are numbered after the registers: with 10 registers, a store to local 2
            // defines value 12, and a load of it uses value 12.
            u32 d = in.op == TAC_STORE ? w.R + u32(in.a.value) : tac_ins_defines(&in);
            if (d != kTacNoReg) {
                if (in.op != TAC_STORE && d >= w.R) return false;
                w.def_count[d]++;
                // Later definitions overwrite earlier ones, so this names the sole definition only
                // where def_count is 1.
                w.def_ins[d] = i;
            }
        }
    }
    // The extra slot closes the last block, so block b spans block_start[b] up to block_start[b +
    // 1].
    p->block_start[fn->block_count] = i;
    return true;
}

namespace {

// Yields the value of an immediate or of a register already flagged constant; *c is written only
// on true.
bool operand_const(const A64Work &w, const TacOperand &o, u64 *c) {
    if (o.kind == TAC_IMM) return *c = u64(o.value), true;
    if (o.kind == TAC_REG && o.value < i64(w.R) && w.ctx->is_const[o.value]) return *c = w.ctx->const_val[o.value], true;
    return false;
}

// The value of an integer operation on two constants, as the VM computes it; false when it is
// not folded (a narrow or float result, a float operand, a division).
bool fold_op(const A64Work &w, const TacIns &in, u64 *out) {
    u32 kd = a_val_type(w.ctx, in.d);
    u64 a, b;
    if (in.op == TAC_CAST) {
        // x packs the source kind in its low byte and the target kind in the next one.
        u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
        bool ints = from >= RT_I8 && from <= RT_U64 && to >= RT_I8 && to <= RT_U64;
        if (!ints || to != kd || !operand_const(w, in.a, &a)) return false;
        *out = a_is_narrow(to) ? a_extend_const(a, to) : a_is_narrow(from) ? a_extend_const(a, from) : a;
        return true;
    }
    if (in.op < TAC_ADD || in.op > TAC_SHR || in.op == TAC_DIV || in.op == TAC_MOD) return false;
    if (a_is_narrow(kd) || a_is_float(kd) || !operand_const(w, in.a, &a) || !operand_const(w, in.b, &b)) return false;
    if ((in.a.kind == TAC_REG && a_is_float(a_op_type(w.ctx, in.a))) || (in.b.kind == TAC_REG && a_is_float(a_op_type(w.ctx, in.b))))
        return false;
    switch (in.op) {
    // The operands are u64, so overflow wraps: all ones plus 1 gives 0.
    case TAC_ADD: *out = a + b; break;
    case TAC_SUB: *out = a - b; break;
    case TAC_MUL: *out = a * b; break;
    case TAC_AND: *out = a & b; break;
    case TAC_OR: *out = a | b; break;
    case TAC_XOR: *out = a ^ b; break;
    // The count is taken modulo 64, so a shift by 64 leaves the value as it is and the C++ shift
    // stays defined.
    case TAC_SHL: *out = a << (b & 63); break;
    default: {  // shr: of the first operand as its own kind holds it, logical for an unsigned kind
        u32 ka = a_op_type(w.ctx, in.a);
        // The kind decides the result: -8 shifted right by 1 is -4 as a signed 64-bit value, but
        // 0x7FFFFFFFFFFFFFFC as RT_U64.
        a = a_extend_const(a, ka);
        bool logical = ka == RT_U64 || ka == RT_U8 || ka == RT_U16 || ka == RT_U32;
        *out = logical ? a >> (b & 63) : u64(i64(a) >> (b & 63));
        break;
    }
    }
    return true;
}

}  // namespace

void a_find_constants(A64Work &w) {
    A64Plan *p = w.plan;
    // Parameters are skipped: they hold a value on entry that no entry of the plan defines.
    for (u32 v = w.P; v < w.R; v++) {
        if (w.def_count[v] != 1 || w.reads_dest[v] || w.def_ins[v] == kTacNoIndex) continue;
        A64PlanIns &e = p->ins[w.def_ins[v]];
        if (e.in.op != TAC_CONST_INT || e.in.a.kind != TAC_IMM) continue;
        p->homes[2][v] = 1;
        p->const_val[v] = u64(e.in.a.value);
        e.dead = 1;
    }
    // Operations on constants, folded until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 i = 0; i < p->ins_count; i++) {
            A64PlanIns &e = p->ins[i];
            u32 d = e.in.d;
            // d is looked at before the opcode is known to define it; fold_op then accepts only
            // casts and integer arithmetic.
            if (e.dead || d < w.P || d >= w.R || w.def_count[d] != 1 || w.reads_dest[d] || p->homes[2][d]) continue;
            u64 c;
            if (!fold_op(w, e.in, &c)) continue;
            p->homes[2][d] = 1;
            p->const_val[d] = c;
            e.dead = 1;
            changed = true;
        }
    }
}

// Judges the unfolded instruction by opcode and operand kinds alone; a false answer leaves the
// entry unmarked by a_decide_fast unless a fold claims it.
bool a_fast_ok(const AFnCtx *ctx, const TacIns &in) {
    const TacModule *m = ctx->mod;
    u32 kd = in.d != kTacNoReg ? a_val_type(ctx, in.d) : RT_VOID;
    u32 ka = op_kind(ctx, in.a), kb = op_kind(ctx, in.b);
    // Only registers count as float here, so float arithmetic with an immediate operand fails the
    // fa && fb tests below.
    bool fa = float_op(ctx, in.a), fb = float_op(ctx, in.b);
    switch (in.op) {
    case TAC_JUMP: return true;
    case TAC_BRANCH: return reg_operand(in.a) && !fa;
    case TAC_CONST_INT: return in.d != kTacNoReg && in.a.kind == TAC_IMM;
    case TAC_LOAD:
    case TAC_STORE: return true;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
        // As soon as one side is float, both operands and the result must be registers of the same
        // float kind.
        if (fa || fb || a_is_float(kd)) return fa && fb && ka == kb && kd == ka && in.d != kTacNoReg;
        return in.d != kTacNoReg;
    case TAC_DIV:
        if (fa || fb || a_is_float(kd)) return fa && fb && ka == kb && kd == ka && in.d != kTacNoReg;
        return in.d != kTacNoReg;
    case TAC_MOD:
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL:
    case TAC_SHR: return in.d != kTacNoReg && !fa && !fb && !a_is_float(kd);
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
        if (in.d == kTacNoReg) return false;
        if (fa || fb) return fa && fb && ka == kb;
        return true;
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: {
        if (in.d == kTacNoReg || !reg_operand(in.a) || fa) return false;
        // A field load keeps its width in the low byte of x; the other loads use the whole of x.
        u32 width = in.op == TAC_LOAD_FIELD ? in.x & 0xFF : in.x;
        return !a_is_float(kd) || float_width_ok(kd, width_of(width));
    }
    case TAC_STORE_FIELD:
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: {
        if (!reg_operand(in.a) || fa) return false;
        // A field store has its width in the top four bits, when any is set: 0x40000010 means 4
        // bytes, while 0x10 means the default of 8.
        u32 width = in.op == TAC_STORE_FIELD ? (in.x > 0x0FFFFFFF ? in.x >> 28 : 8) : in.x;
        return !fb || float_width_ok(kb, width_of(width));
    }
    case TAC_CAST: {
        if (in.d == kTacNoReg || in.a.kind != TAC_REG) return false;
        u32 from = in.x & 0xFF, to = (in.x >> 8) & 0xFF;
        // Through a float only as the generic path does it: the float register holds the value.
        if (a_is_float(from) != fa || a_is_float(to) != a_is_float(kd)) return false;
        if (a_is_float(from) && !a_is_float(to)) return false;  // the VM's truncation rules: generic
        if (!a_is_float(from) && a_is_float(to)) return int_kind(from);
        return true;
    }
    case TAC_FSQRT: return in.d != kTacNoReg && fa && a_is_float(kd);
    case TAC_CONST_STR:
        return in.d != kTacNoReg && !a_is_float(kd) && in.a.kind == TAC_IMM && in.a.value >= 0 &&
               u64(in.a.value) < m->string_count;
    case TAC_ADDC: return in.d != kTacNoReg && !fa && !fb && !a_is_float(kd) && !a_is_float(a_val_type(ctx, in.c));
    case TAC_LOAD_GLOBAL:
        return in.d != kTacNoReg && !a_is_float(kd) && in.a.kind == TAC_IMM && in.a.value >= 0 &&
               u64(in.a.value) < m->global_count;
    case TAC_STORE_GLOBAL:
        return !fb && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < m->global_count;
    default: return false;
    }
}

void a_decide_fast(A64Work &w) {
    A64Plan *p = w.plan;
    for (u32 i = 0; i < p->ins_count; i++) {
        A64PlanIns &e = p->ins[i];
        if (e.dead) continue;
        // The first four folds replace what the instruction itself says, so they are fast without
        // asking a_fast_ok; entries with other folds are still judged by their own opcode.
        e.fast = e.cmp_fused || e.has_addr || e.select || e.pair || a_fast_ok(w.ctx, e.in);
    }
}

// The folds are tested in a fixed order and the first that matches answers, since the entry's own
// operands no longer tell what is read. Registers known constant are still listed, and a register
// read twice appears twice.
u32 a_ins_uses(const A64Work &w, const A64PlanIns &e, u32 out[8]) {
    const A64Plan *p = w.plan;
    const TacIns &in = e.in;
    u32 n = 0;
    auto put_op = [&](const TacOperand &o) {
        if (o.kind == TAC_REG) out[n++] = u32(o.value);
    };
    auto put = [&](u32 v) {
        if (v != kTacNoIndex) out[n++] = v;
    };
    if (e.cmp_fused) {
        // The branch reads what its compare read, not the compare's result, so the operands come
        // from the compare's entry, or from the one tested register.
        if (e.bit_test || e.tst) {
            put(e.test_reg);
            return n;
        }
        const TacIns &c = p->ins[e.cmp_entry].in;
        put_op(c.a);
        put_op(c.b);
        return n;
    }
    if (e.pair) {
        put(e.addr_base);
        // 2 is a store pair, which reads two data registers besides the base. For a load pair, 1,
        // pair_b is written instead, and a_ins_defs reports it.
        if (e.pair == 2) {
            put_op(in.b);
            put(e.pair_b);
        }
        return n;
    }
    if (e.has_addr) {
        put(e.addr_base);
        if (e.addr_index >= 0) put(u32(e.addr_index));
        if (in.op == TAC_STORE_PTR || in.op == TAC_STORE_VOLATILE || in.op == TAC_STORE_FIELD) put_op(in.b);
        return n;
    }
    if (e.select) {
        // The condition, the stored register, the other value (the local's own without one).
        if (e.sel_kind == 1) {
            const TacIns &c = p->ins[e.cmp_entry].in;
            put_op(c.a);
            put_op(c.b);
        } else if (e.sel_kind == 2) {
            put(e.test_reg);
        } else {
            put(e.sel_a);
        }
        put_op(in.b);
        // Without a second value the select may keep the local's old content, so the local counts
        // as read by its own store.
        put(e.sel_b != kTacNoIndex ? e.sel_b : w.R + u32(in.a.value));
        return n;
    }
    if (e.bitfield) {
        put(e.fold_reg);
        return n;
    }
    if (e.madd_fused) {
        // The entry's first operand is the one left outside the product; the two factors replace
        // the other.
        put_op(in.a);
        put(e.mul_a);
        put(e.mul_b);
        return n;
    }
    if (e.shifted_op) {
        put_op(in.a);
        put(e.fold_reg);
        return n;
    }
    u32 r[4];
    u32 c = tac_ins_uses(w.m, &in, r);
    for (u32 j = 0; j < c; j++) {
        // An addc that takes its carry from the flag does not read the carry register.
        if (e.carry_in && j == c - 1 && r[j] == in.c) continue;
        out[n++] = r[j];
    }
    if (in.op == TAC_LOAD) out[n++] = w.R + u32(in.a.value);
    return n;
}

// A store pair writes memory only and defines nothing, a store defines its local, and a load pair
// defines its own destination and then pair_b.
u32 a_ins_defs(const A64Work &w, const A64PlanIns &e, u32 out[2]) {
    const TacIns &in = e.in;
    u32 n = 0;
    if (e.pair == 2) return 0;
    if (in.op == TAC_STORE) {
        out[n++] = w.R + u32(in.a.value);
        return n;
    }
    u32 d = tac_ins_defines(&in);
    if (d != kTacNoReg) out[n++] = d;
    if (e.pair == 1) out[n++] = e.pair_b;
    return n;
}
