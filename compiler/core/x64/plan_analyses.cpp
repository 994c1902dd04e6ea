// The small questions the planner and the block emitter ask about one instruction or value.
// All are pure: they read the function, the module, the plan and the per-value facts.
#include <cstring>

#include "x64/homes.h"
#include "x64/plan.h"

namespace {

bool reg(const TacOperand &o) { return o.kind == TAC_REG; }

bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }

u32 tac_regs(const XFnCtx *ctx) { return ctx->fn->regs; }

}  // namespace

// Callers must add what these slots leave out: a load's local, and a destination a call reads
// through, are not reported here. x_entry_reads and x_copy_and_check count both themselves.
u32 x_use_slots(const TacIns *in, u32 vals[3], u8 fields[3]) {
    u32 n = 0;
    auto add = [&](u32 v, u8 field) {
        vals[n] = v;
        if (fields) fields[n] = field;
        n++;
    };
    auto a = [&] {
        if (reg(in->a)) add(u32(in->a.value), X_USE_A);
    };
    auto b = [&] {
        if (reg(in->b)) add(u32(in->b.value), X_USE_B);
    };
    switch (in->op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE: case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_STRING_CONCAT: case TAC_STRING_APPEND:
    case TAC_STRING_EQ: case TAC_VEC_GET: case TAC_STORE_VOLATILE: case TAC_MULHI: case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_ADD:
        a();
        b();
        break;
    // Operand a of a store is the number of its local, not a register, so the stored value in b is
    // the one read.
    case TAC_STORE:
    case TAC_STORE_GLOBAL: b(); break;
    case TAC_CALL_IND: case TAC_ARG: case TAC_RET: case TAC_BRANCH: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
    case TAC_HEAP_ALLOC: case TAC_STRING_COPY: case TAC_STRING_DROP: case TAC_INT_TO_STR: case TAC_HEAP_FREE:
    case TAC_LOAD_VOLATILE: case TAC_FSQRT: case TAC_ATOMIC_LOAD:
        a();
        break;
    case TAC_VEC:
    case TAC_MOVE_BYTES:
    case TAC_FILL_BYTES:
        // These operations take an address or vector in d, so d counts as a read; x_defined_value
        // returns kTacNoReg for the same three.
        if (in->d != kTacNoReg) add(in->d, X_USE_D);
        a();
        b();
        break;
    case TAC_ADDC:
    case TAC_ATOMIC_CAS:
    case TAC_STRING_BUILD:
        a();
        b();
        // Field c is a bare register number without an operand kind, so it is added untested, and
        // x_copy_and_check refuses the function if it lies outside the registers.
        add(in->c, X_USE_C);
        break;
    default: break;
    }
    return n;
}

void x_set_use(TacIns *in, u8 field, u32 v) {
    switch (field) {
    case X_USE_D: in->d = v; break;
    // The operand kind stays TAC_REG, so v may also be a local's value (register count plus local
    // number), which x_forward_loads writes here.
    case X_USE_A: in->a.value = v; break;
    case X_USE_B: in->b.value = v; break;
    default: in->c = v; break;
    }
}

u32 x_defined_value(const XFnCtx *ctx, const TacIns *in) {
    switch (in->op) {
    case TAC_ARG: case TAC_RET: case TAC_JUMP: case TAC_BRANCH: case TAC_STORE_FIELD: case TAC_STORE_PTR:
    case TAC_STORE_GLOBAL: case TAC_STRING_DROP: case TAC_TRAP: case TAC_HEAP_FREE: case TAC_VEC: case TAC_ASM:
    case TAC_CPU_FEATURES: case TAC_STORE_VOLATILE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_YIELD:
    case TAC_ATOMIC_STORE:
        return kTacNoReg;
    // Values number the registers first and the locals after them: with 10 registers, a store into
    // local 2 defines value 12.
    case TAC_STORE: return in->a.kind == TAC_IMM && in->a.value >= 0 ? tac_regs(ctx) + u32(in->a.value) : kTacNoReg;
    default: return in->op < kTacOpCount ? in->d : kTacNoReg;
    }
}

bool x_reads_dest(const XFnCtx *ctx, const TacIns *in) {
    if (in->d == kTacNoReg) return false;
    const TacModule *m = ctx->mod;
    if (in->op == TAC_CALL) {
        // A callee index outside the module counts as not reading the destination, and the test
        // keeps the lookup below in bounds.
        if (in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= m->fns_count) return false;
        const TacFn &f = m->fns[in->a.value];
        return f.cabi ? is_pair_kind(f.cabi->ret.kind) : is_pair_kind(f.ret);
    }
    if (in->op != TAC_CALL_IND || in->b.kind != TAC_IMM) return false;
    if (in->b.value == TAC_CONV_PAIR) return true;
    // An indirect call holds its C signature as index plus one, so b = 3 selects cabi_sigs[2] and
    // 0 selects none.
    return in->b.value > 0 && u64(in->b.value) <= m->cabi_sig_count && is_pair_kind(m->cabi_sigs[in->b.value - 1]->ret.kind);
}

u32 x_type(const XFnCtx *ctx, u32 v) { return x_val_type(ctx, v); }

bool x_float_value(const XFnCtx *ctx, u32 v) { return x_is_float(x_type(ctx, v)); }

bool x_is_int(u32 kind) { return kind >= RT_I8 && kind <= RT_U64; }

// The constant 0xFF becomes 255 as RT_U8 but 64 one bits, that is -1, as RT_I8. The 64-bit kinds,
// and kinds that are not integers, come back unchanged.
u64 x_norm_const(u64 c, u32 kind) {
    switch (kind) {
    case RT_I8: return u64(i64(i8(c)));
    case RT_I16: return u64(i64(i16(c)));
    case RT_I32: return u64(i64(i32(c)));
    case RT_U8: return u8(c);
    case RT_U16: return u16(c);
    case RT_U32: return u32(c);
    default: return c;
    }
}

// Without the constant table, or for a value past value_total, the answer is false. x_const has no
// such tests, so x_known must have answered true first.
bool x_known(const XFnCtx *ctx, u32 v) { return ctx->is_const && v < ctx->value_total && ctx->is_const[v]; }

u64 x_const(const XFnCtx *ctx, u32 v) { return ctx->const_val[v]; }

// One u64 operand is enough: an i64 paired with a u64 counts as unsigned.
bool x_unsigned_op(const XFnCtx *ctx, const TacIns *in) {
    return (reg(in->a) && x_type(ctx, u32(in->a.value)) == RT_U64) || (reg(in->b) && x_type(ctx, u32(in->b.value)) == RT_U64);
}

bool x_language_call(const XFnCtx *ctx, const TacIns *in) {
    const TacModule *m = ctx->mod;
    if (in->op == TAC_CALL)
        return in->a.kind == TAC_IMM && in->a.value >= 0 && u64(in->a.value) < m->fns_count && !m->fns[in->a.value].cabi;
    if (in->op != TAC_CALL_IND) return false;
    // The pair convention is no C signature either, so it counts as the language's own as long as
    // its number is not a valid signature index.
    return !(in->b.kind == TAC_IMM && in->b.value > 0 && u64(in->b.value) <= m->cabi_sig_count);
}

bool x_fast(const XFnCtx *ctx, const TacIns *in) {
    switch (in->op) {
    case TAC_CONST_INT:
    case TAC_JUMP:
    case TAC_LOAD:
    case TAC_STORE: return true;
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
    case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE:
        return reg(in->a) && reg(in->b) && !x_float_value(ctx, u32(in->a.value)) && !x_float_value(ctx, u32(in->b.value));
    case TAC_BRANCH: return reg(in->a) || in->a.kind == TAC_IMM;
    case TAC_LOAD_FIELD:
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: return reg(in->a);
    case TAC_STORE_FIELD:
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: return reg(in->a) && reg(in->b);
    case TAC_CAST: {
        // A cast packs its source kind into the low byte of x and its target kind into the next
        // byte.
        u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
        return reg(in->a) && !x_is_float(from) && !x_is_float(to);
    }
    default: return false;
    }
}

bool x_div32_ok(const XFnCtx *ctx, const TacIns *in) {
    if ((in->op != TAC_DIV && in->op != TAC_MOD) || !reg(in->a) || !reg(in->b) || ctx->fn->constant_time) return false;
    // RT_U32 is left out because its upper half, such as 0xFFFFFFFF, does not fit a signed 32-bit
    // operand.
    auto small = [](u32 k) { return k == RT_I8 || k == RT_I16 || k == RT_I32 || k == RT_U8 || k == RT_U16; };
    return small(x_type(ctx, u32(in->a.value))) && small(x_type(ctx, u32(in->b.value)));
}

i32 x_div_pow2(const XFnCtx *ctx, const TacIns *in) {
    if ((in->op != TAC_DIV && in->op != TAC_MOD) || !reg(in->a) || !reg(in->b)) return -1;
    u32 a = u32(in->a.value), b = u32(in->b.value);
    if (!x_known(ctx, b) || x_float_value(ctx, a) || x_float_value(ctx, b)) return -1;
    // The divisor is first brought to the form its own type gives it, so a u8 constant of 264
    // counts as 8 and yields 3. Zero, negative values and 12 (two bits set) yield -1. The sign
    // test also drops bit 63, which is why 62 is the highest answer.
    i64 c = i64(x_norm_const(x_const(ctx, b), x_type(ctx, b)));
    if (c <= 0 || __builtin_popcountll(u64(c)) != 1) return -1;
    return __builtin_ctzll(u64(c));
}

bool x_fcmp_fuses(const XFnCtx *ctx, const TacIns *in) {
    // Equality and inequality stay out: on x64 an unordered float compare sets the zero flag as
    // well, so those two need the parity flag too, not one condition.
    if (in->op != TAC_CMP_LT && in->op != TAC_CMP_LE && in->op != TAC_CMP_GT && in->op != TAC_CMP_GE) return false;
    if (!reg(in->a) || !reg(in->b)) return false;
    u32 ka = x_type(ctx, u32(in->a.value)), kb = x_type(ctx, u32(in->b.value));
    return x_is_float(ka) && ka == kb;
}

bool x_noreturn_call(const XFnCtx *ctx, const TacIns *in) {
    if (in->op != TAC_CALL || in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= ctx->mod->fns_count)
        return false;
    const TacFn &f = ctx->mod->fns[in->a.value];
    // The length is compared first, so memcmp reads exactly 11 bytes and the name needs no
    // terminator.
    return f.name && f.name_len == 11 && std::memcmp(f.name, "__vesk_trap", 11) == 0;
}

// The range is one of entry positions, not of control flow, so a caller has to know that the
// entries between are the path taken. Dead entries define nothing, and a range past the end is cut
// at ins_count.
bool x_written_between(const XFnCtx *ctx, const X64Plan *plan, u32 v, u32 from, u32 to) {
    for (u32 i = from; i < to && i < plan->ins_count; i++)
        if (!plan->ins[i].dead && x_defined_value(ctx, &plan->ins[i].ins) == v) return true;
    return false;
}

u32 x_addc_end(const X64Plan *plan, u32 block, u32 i) {
    // block_start has one more entry than there are blocks, so this also works for the last block.
    u32 end = plan->block_start[block + 1];
    u32 j = i + 1;
    while (j < end && plan->ins[j].dead) j++;
    if (j >= end || plan->ins[j].fused) return i;
    const TacIns &p = plan->ins[i].ins, &q = plan->ins[j].ins;
    // The first half has bit 1 of x clear and the second has it set, with bit 0 equal: x values 0
    // and 2 pair up, as do 1 and 3, but 0 and 3 do not. The second must be the next live entry and
    // read the same a, b and c.
    if (p.op != TAC_ADDC || q.op != TAC_ADDC || (p.x & 2) || !(q.x & 2) || (p.x & 1) != (q.x & 1)) return i;
    if (!reg(p.a) || !reg(p.b) || !reg(q.a) || !reg(q.b)) return i;
    if (p.a.value != q.a.value || p.b.value != q.b.value || p.c != q.c) return i;
    return j;
}
