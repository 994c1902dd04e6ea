/*
 * Turns one TAC instruction after another into AArch64 words appended to ctx->code. emit_instr
 * dispatches on the opcode to a handler that loads the operands, computes in scratch registers and
 * stores the result, so no handler may count on a scratch register surviving into the next
 * instruction. Addresses and block targets are written as zero and recorded as fixups. Argument
 * state spans instructions: TAC_ARG records value numbers in ctx->args, and the call that follows
 * loads them. Float values travel as raw bits in general registers and enter v0 and v1 for the
 * operation itself.
 */
#include "arm64/emit.h"

#include "arm64/cabi.h"
#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/homes.h"

namespace {

// Relies on the integer kinds being numbered without a gap from RT_I8 to RT_U64; a kind inserted
// between them would count as an integer in cast.
bool is_int_kind(u32 k) { return k >= RT_I8 && k <= RT_U64; }
bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }
// u64 is left out because it fills the register and needs no extension; where it matters, the
// callers test for it separately.
bool unsigned_narrow(u32 k) { return k == RT_U8 || k == RT_U16 || k == RT_U32; }

// The operation is unsigned when operand a or b is a register of type u64.
bool unsigned_op(const AFnCtx *ctx, const TacIns *in) {
    // The narrower unsigned kinds need no test: zero-extended to 64 bits they are non-negative, so
    // the signed instructions give the same answer. A u32 of 0xFFFFFFFF takes part as 4294967295.
    return a_op_type(ctx, in->a) == RT_U64 || a_op_type(ctx, in->b) == RT_U64;
}

bool float_operand(const AFnCtx *ctx, const TacIns *in) {
    return a_is_float(a_op_type(ctx, in->a)) || a_is_float(a_op_type(ctx, in->b));
}

// An instruction may have no destination; its code is still emitted and the result dropped, so
// kTacNoReg does not reach st.
void store_result(AFnCtx *ctx, const TacIns *in, u32 r) {
    if (in->d != kTacNoReg) st(ctx, in->d, r);
}

// ADRP xr / ADD xr, xr, #0 with a fixup of the kind on the ADRP.
void address_pair(AFnCtx *ctx, u32 kind, u32 target, u32 r) {
    // emit_adrp returns the offset of the ADRP, and that one fixup stands for both words, so
    // nothing may be emitted between them.
    add_fixup(ctx, kind, emit_adrp(ctx->code, r), target);
    emit32(ctx->code, a_addsub_imm(false, false, false, r, r, 0));
}

// Float operands in v0 and v1 (S when a is f32, else D), the operation, the result through x0.
void float_arith(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    bool f32 = a_op_type(ctx, in->a) == RT_F32;
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    emit32(b, a_fmov_to_fp(!f32, 0, 0));
    emit32(b, a_fmov_to_fp(!f32, 1, 1));
    // The numbers are the opcode field a_farith places: FMUL 0, FDIV 1, FADD 2, FSUB 3. Division
    // is the remaining case, as emit_instr sends no other opcode here.
    u32 op = in->op == TAC_ADD ? 2 : in->op == TAC_SUB ? 3 : in->op == TAC_MUL ? 0 : 1;
    emit32(b, a_farith(op, !f32, 0, 0, 1));
    emit32(b, a_fmov_from_fp(!f32, 0, 0));
    store_result(ctx, in, 0);
}

// Works on 64 bits whatever the type. For sums, products, left shifts and logic the low bits come
// out right even when the bits above a narrow value are stale, so nothing is extended before or
// after. A u8 sum of 200 and 100 leaves 300 in the home; a reader that extends by type sees 44.
void arith(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    switch (in->op) {
    case TAC_ADD: emit32(b, a_addsub_reg(false, false, false, 0, 0, 1)); break;
    case TAC_SUB: emit32(b, a_addsub_reg(true, false, false, 0, 0, 1)); break;
    // MUL is MADD with the zero register as the addend.
    case TAC_MUL: emit32(b, a_madd(false, false, 0, 0, 1, XZR)); break;
    case TAC_AND: emit32(b, a_logic_reg(0, false, false, 0, 0, 1)); break;
    case TAC_OR: emit32(b, a_logic_reg(1, false, false, 0, 0, 1)); break;
    case TAC_XOR: emit32(b, a_logic_reg(2, false, false, 0, 0, 1)); break;
    // The instruction takes the count modulo 64, so a count of 65 shifts by 1.
    case TAC_SHL: emit32(b, a_shiftv(0, 0, 0, 1)); break;
    case TAC_MULHI: emit32(b, a_mulh(in->x & 1, 0, 0, 1)); break;
    default: break;
    }
    store_result(ctx, in, 0);
}

// The operands extended by their types, as the division and the comparison read them.
void load_extended(AFnCtx *ctx, const TacIns *in) {
    // Division and comparison depend on the upper bits, unlike the operations in arith: an i8 of
    // -1 must be the 64-bit -1 before a 64-bit instruction reads it.
    a_ld_ext(ctx, 0, in->a, a_op_type(ctx, in->a));
    a_ld_ext(ctx, 1, in->b, a_op_type(ctx, in->b));
}

// AArch64 division does not trap: a divisor of 0 never arrives (the lowering checks it), and the
// most negative dividend over -1 gives itself and remainder 0, as the VM's.
void divide(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    load_extended(ctx, in);
    // The quotient goes to x2 because the remainder below still needs the dividend in x0 and the
    // divisor in x1.
    emit32(b, a_div(unsigned_op(ctx, in), false, 2, 0, 1));
    if (in->op == TAC_DIV) {
        store_result(ctx, in, 2);
        return;
    }
    // MSUB: x0 = x0 - x2 * x1. For -7 and 2 the quotient is -3, and -7 + 6 leaves -1, a remainder
    // with the sign of the dividend.
    emit32(b, a_madd(true, false, 0, 2, 1, 0));
    store_result(ctx, in, 0);
}

void shift_right(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 kind = a_op_type(ctx, in->a);
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    // Stale bits above a narrow value would be shifted down into the result, so the value is
    // extended first. A bool is taken as a whole word.
    a64_normalize(b, 0, kind == RT_BOOL ? RT_I64 : kind);
    // Logical for unsigned kinds, arithmetic for the others, decided by the type of a alone. The
    // byte 0xF0 shifted by 4 gives 15 as u8, but as i8 it is -16 and gives -1.
    emit32(b, a_shiftv(unsigned_narrow(kind) || kind == RT_U64 ? 1 : 2, 0, 0, 1));
    store_result(ctx, in, 0);
}

void compare(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    // Indexes the condition tables below, so the six comparison opcodes must stay consecutive in
    // the order EQ, NE, LT, LE, GT, GE.
    u32 rel = in->op - TAC_CMP_EQ;
    if (float_operand(ctx, in)) {
        // LO and LS stand for less and less-or-equal because FCMP sets C and V when an operand is
        // NaN. With LT and LE such a comparison would come out true; with this table NaN makes
        // each relation false except NE.
        static const u32 fcc[6] = {A_EQ, A_NE, A_LO, A_LS, A_GT, A_GE};
        bool f32 = a_op_type(ctx, in->a) == RT_F32;
        ld_op(ctx, 0, in->a);
        ld_op(ctx, 1, in->b);
        emit32(b, a_fmov_to_fp(!f32, 0, 0));
        emit32(b, a_fmov_to_fp(!f32, 1, 1));
        emit32(b, a_fcmp(!f32, 0, 1));
        emit32(b, a_cset(0, fcc[rel]));
    } else {
        static const u32 scc[6] = {A_EQ, A_NE, A_LT, A_LE, A_GT, A_GE};
        static const u32 ucc[6] = {A_EQ, A_NE, A_LO, A_LS, A_HI, A_HS};
        load_extended(ctx, in);
        emit32(b, a_addsub_reg(true, true, false, XZR, 0, 1));
        // CSET reads the flags of the compare just before it, so no flag-setting instruction may
        // come between. The bits of -1 against 1 are less under scc, but higher under ucc, where
        // they mean 2^64 - 1.
        emit32(b, a_cset(0, unsigned_op(ctx, in) ? ucc[rel] : scc[rel]));
    }
    store_result(ctx, in, 0);
}

// x0 = the float in v0 truncated as the VM truncates: a value outside i64, and NaN, give the
// most negative i64; for u64 the values of [2^63, 2^64) convert unsigned.
void float_to_int(ABuf *b, bool dbl, bool to_u64) {
    // FCVTZS saturates: NaN gives 0, a value too large gives i64 max, one too small gives i64 min.
    // The last already is the wanted answer; the two selects below replace the other two.
    emit32(b, a_fcvtz(false, dbl, 0, 0));
    emit32(b, a_movw(2, false, 16, 0x8000, 3));  // x16 = 1 << 63
    // Comparing v0 with itself sets V just for NaN, which then takes x16.
    emit32(b, a_fcmp(dbl, 0, 0));
    emit32(b, a_csel(0, 16, 0, A_VS));
    // No f32 or f64 equals 2^63 - 1, so finding it in x0 means the conversion saturated. 1e19
    // arrives here as i64 max, the addition overflows, and x16 replaces it.
    emit32(b, a_addsub_imm(false, true, false, XZR, 0, 1));  // cmn x0, #1: V when x0 is i64 max
    emit32(b, a_csel(0, 16, 0, A_VS));
    if (!to_u64) return;
    // FCVTZU gives 0 for negatives and NaN and 2^64 - 1 for a value too large. For 1e19, x1 + 1
    // has its top bit set and x1 is taken; for 2e19, x1 + 1 wraps to 0, N stays clear and x0 keeps
    // the most negative i64.
    emit32(b, a_fcvtz(true, dbl, 1, 0));
    emit32(b, a_addsub_imm(false, true, false, XZR, 1, 1));  // N when 2^63 <= x1 < 2^64 - 1
    emit32(b, a_csel(0, 1, 0, A_MI));
}

void cast(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    // The source kind sits in the low byte of x and the target kind in the next one.
    u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
    ld_op(ctx, 0, in->a);
    if (a_is_float(from) && a_is_float(to)) {
        // Between equal float kinds the bits pass through unchanged.
        if (from != to) {
            emit32(b, a_fmov_to_fp(from == RT_F64, 0, 0));
            emit32(b, a_fcvt(to == RT_F64, 0, 0));
            emit32(b, a_fmov_from_fp(to == RT_F64, 0, 0));
        }
    } else if (a_is_float(from) && is_int_kind(to)) {
        emit32(b, a_fmov_to_fp(from == RT_F64, 0, 0));
        // The result is not cut to a narrow target here: 300.0 cast to u8 leaves 300 in the
        // register, and readers that extend by type take its low byte.
        float_to_int(b, from == RT_F64, to == RT_U64);
    } else if (is_int_kind(from) && a_is_float(to)) {
        // From the integer's own width: the bits above it carry no guarantee.
        if (a_is_narrow(from)) a64_normalize(b, 0, from);
        // Signed conversion serves the narrow unsigned kinds too, since after the zero extension
        // they are non-negative.
        emit32(b, a_cvtf(from == RT_U64, to == RT_F64, 0, 0));
        emit32(b, a_fmov_from_fp(to == RT_F64, 0, 0));
    } else if (is_int_kind(from) && is_int_kind(to)) {
        // Narrowing extends from the target's width, so 300 to u8 becomes 44. Widening extends
        // from the source's width, so an i8 of -1 becomes the 64-bit -1. Between two 64-bit kinds
        // the bits stay as they are.
        if (a_is_narrow(to)) a64_normalize(b, 0, to);
        else if (a_is_narrow(from)) a64_normalize(b, 0, from);
    }
    store_result(ctx, in, 0);
}

void fsqrt(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    // An x of 4 selects the single-precision form, any other value the double.
    bool dbl = in->x != 4;
    ld_op(ctx, 0, in->a);
    emit32(b, a_fmov_to_fp(dbl, 0, 0));
    emit32(b, a_fsqrt(dbl, 0, 0));
    emit32(b, a_fmov_from_fp(dbl, 0, 0));
    store_result(ctx, in, 0);
}

// The language convention's stack arguments: the float arguments past the eighth float and the
// others past the eighth integer, at [sp + 8j] in argument order. The bytes reserved.
u32 stack_args(AFnCtx *ctx, u32 n) {
    // Two passes with the same test: the first counts, so that sp moves once and by a multiple of
    // 16; the second stores. Floats and the other kinds have separate counters, and the
    // conditional advances just the counter of the argument's own class.
    u32 ints = 0, floats = 0, count = 0;
    for (u32 k = 0; k < n; k++) {
        bool f = a_is_float(a_val_type(ctx, ctx->args[k]));
        if (f ? floats++ >= 8 : ints++ >= 8) count++;
    }
    if (!count) return 0;
    // Rounded up to the 16-byte alignment AArch64 asks of sp: three stack arguments take 24 bytes
    // and reserve 32.
    u32 size = (8 * count + 15) & ~15u;
    emit_addsub_imm(ctx->code, true, SP, SP, size);
    ints = floats = 0;
    u32 j = 0;
    for (u32 k = 0; k < n; k++) {
        u32 v = ctx->args[k];
        bool f = a_is_float(a_val_type(ctx, v));
        if (!(f ? floats++ >= 8 : ints++ >= 8)) continue;
        // Staged through x9, outside the argument registers. Floats are copied as raw bits in the
        // same way.
        ld(ctx, 9, v);
        emit_ls(ctx->code, A_STRX, 8, 9, SP, 8 * j++);
    }
    return size;
}

// A two-word result into 16 bytes of the call's own, whose address is the destination.
void store_pair(AFnCtx *ctx, u32 d) {
    ABuf *b = ctx->code;
    // The address goes to x2 because x0 and x1 still hold the result. x1 is the word at offset 0
    // and x0 the word at 8, the same order in which ret loads them.
    a_frame_addr(ctx, 2, a_reserve_temp(ctx, 16, true));
    emit32(b, a_ls_uimm(A_STRX, 8, 1, 2, 0));
    emit32(b, a_ls_uimm(A_STRX, 8, 0, 2, 8));
    st(ctx, d, 2);
}

void call(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    const TacModule *m = ctx->mod;
    bool direct = in->op == TAC_CALL;
    // Checked before the index is used on m->fns; the casts below rely on it.
    if (direct && (in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= m->fns_count)) {
        a_fail(ctx, "codegen_aarch64: a call in '%.*s' names no function\n", int(ctx->fn->name_len), ctx->fn->name);
        return;
    }
    const TacFn *callee = direct ? &m->fns[in->a.value] : nullptr;
    const CabiSig *sig = direct ? callee->cabi : nullptr;
    // The immediate b of an indirect call is a signature index counted from 1, so 1 picks
    // cabi_sigs[0]. Outside that range the call keeps the language convention.
    if (!direct && in->b.kind == TAC_IMM && in->b.value > 0 && u64(in->b.value) <= m->cabi_sig_count)
        sig = m->cabi_sigs[in->b.value - 1];
    if (in->x > kAMaxArgs) {
        const char *name = callee ? callee->name : ctx->fn->name;
        u32 len = callee ? callee->name_len : ctx->fn->name_len;
        a_fail(ctx, sig ? "codegen_aarch64: C call of '%.*s' has more than 64 arguments\n"
                        : "codegen_aarch64: call of '%.*s' has more than 64 arguments\n",
               int(len), name);
        return;
    }
    a_restore_sp(ctx);
    if (sig) {
        a64_emit_cabi_call(ctx, in, sig, direct ? in->a.value : -1);
        return;
    }
    u32 n = in->x;
    // Stack arguments go first, before the argument registers are filled, and the size returned is
    // given back after the call.
    u32 pushed = stack_args(ctx, n);
    u32 ints = 0, floats = 0;
    // Each class numbers its own registers: (i64, f64, i64) goes to x0, v0 and x1. Arguments past
    // the eighth of a class are skipped, as stack_args has stored them.
    for (u32 k = 0; k < n; k++) {
        u32 v = ctx->args[k];
        u32 kind = a_val_type(ctx, v);
        if (a_is_float(kind)) {
            if (floats >= 8) continue;
            ld(ctx, 9, v);
            emit32(b, a_fmov_to_fp(kind == RT_F64, floats++, 9));
        } else if (ints < 8) {
            ld(ctx, ints++, v);
        }
    }
    if (direct) {
        emit_call_fn(ctx, u32(in->a.value), true);
    } else {
        // The target is loaded after the arguments, into x16, which holds no argument and is the
        // register emit_blr branches through.
        ld_op(ctx, 16, in->a);
        emit_blr(b);
    }
    if (pushed) emit_addsub_imm(b, false, SP, SP, pushed);
    // An indirect call has no callee record, so the destination's type decides whether the result
    // is taken from v0. Without a destination i64 stands in and no move is emitted.
    u32 ret = direct ? callee->ret : (in->d != kTacNoReg ? a_val_type(ctx, in->d) : RT_I64);
    if (!a_pair_call(m, in)) {
        // A float result arrives in v0, while the store below reads x0. A pair call is excluded
        // because its words are already in x1 and x0.
        if (ret == RT_F32) emit32(b, a_fmov_from_fp(false, 0, 0));
        else if (ret == RT_F64) emit32(b, a_fmov_from_fp(true, 0, 0));
    }
    if (in->d != kTacNoReg) {
        if (a_pair_call(m, in)) store_pair(ctx, in->d);
        else st(ctx, in->d, 0);
    }
    // TAC_ARG only raises the count, so it has to be cleared here for the next call.
    ctx->arg_count = 0;
}

void ret(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    // A function entered with the C convention returns by that convention's rules, so the code
    // below, which follows the language's own, is bypassed.
    if (fn->cabi_entry && fn->cabi) {
        a64_emit_cabi_entry_return(ctx, in);
        emit_exit(ctx);
        return;
    }
    u32 kind = fn->ret;
    if (in->a.kind == TAC_NONE) {
        emit32(b, a_mov(0, XZR));
    } else if (is_pair_kind(kind)) {
        // The value is the address of the pair. Holding it in x2 lets x1 and x0 be loaded in turn
        // without overwriting the base.
        ld_op(ctx, 2, in->a);
        emit32(b, a_ls_uimm(A_LDRX, 8, 1, 2, 0));
        emit32(b, a_ls_uimm(A_LDRX, 8, 0, 2, 8));
    } else {
        ld_op(ctx, 0, in->a);
        if (kind == RT_F32) emit32(b, a_fmov_to_fp(false, 0, 0));
        else if (kind == RT_F64) emit32(b, a_fmov_to_fp(true, 0, 0));
    }
    emit_exit(ctx);
}

// The address of a function: ADR, MOVZ w16 and ADD of the far form; for an imported function the
// address its import slot holds.
void fn_addr(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    u32 i = u32(in->a.value);
    const TacFn &f = ctx->mod->fns[i];
    // A live function without blocks has no code in this module and is treated as an import, for
    // which a library must be named.
    if (!f.block_count && !f.dead) {
        if (!f.link_lib) {
            a_no_library(ctx, f);
            return;
        }
        address_pair(ctx, A_FIX_IMPORT, i, 0);
        // The pair yields the address of the slot; this load replaces it with the function address
        // stored there.
        emit32(b, a_ls_uimm(A_LDRX, 8, 0, 0, 0));
    } else {
        // One fixup on the first word covers all three. ADR supplies a nearby address and w16, a
        // MOVZ shifted by 16, a multiple of 65536; the sign extension in the ADD lets that part be
        // negative.
        add_fixup(ctx, A_FIX_FAR, b->len, i);
        emit32(b, a_adr(false, 0, 0));
        emit32(b, a_movw(2, true, 16, 0, 1));
        emit32(b, a_addsub_ext(false, false, 0, 0, 16, 6));  // add x0, x0, w16, sxtw
    }
    store_result(ctx, in, 0);
}

// xr = xr + off (a signed 32-bit field offset), through x9 when no immediate form fits.
void add_field_offset(ABuf *b, u32 r, i64 off) {
    if (off == 0) return;
    // The immediate field is 12 bits and unsigned, so a negative offset becomes a SUB of its
    // magnitude. An offset of 5000 goes through x9, which the callers must not be using.
    if (off > 0 && off <= 4095) {
        emit32(b, a_addsub_imm(false, false, false, r, r, u32(off)));
    } else if (off < 0 && off >= -4095) {
        emit32(b, a_addsub_imm(true, false, false, r, r, u32(-off)));
    } else {
        emit_mov_imm(b, 9, u64(off));
        emit32(b, a_addsub_reg(false, false, false, r, r, 9));
    }
}

// The loads fill the whole of x0, sign- or zero-extended, so the result needs no normalizing.
// Widths other than 1, 2 and 4 load 8 bytes.
void load_at_x0(ABuf *b, u32 width, bool is_signed) {
    switch (width) {
    case 4: emit32(b, a_ls_uimm(is_signed ? A_LDRSW : A_LDRW, 4, 0, 0, 0)); break;
    case 2: emit32(b, a_ls_uimm(is_signed ? A_LDRSH : A_LDRH, 2, 0, 0, 0)); break;
    case 1: emit32(b, a_ls_uimm(is_signed ? A_LDRSB : A_LDRB, 1, 0, 0, 0)); break;
    default: emit32(b, a_ls_uimm(A_LDRX, 8, 0, 0, 0)); break;
    }
}

void store_x1_at_x0(ABuf *b, u32 width) {
    switch (width) {
    case 4: emit32(b, a_ls_uimm(A_STRW, 4, 1, 0, 0)); break;
    case 2: emit32(b, a_ls_uimm(A_STRH, 2, 1, 0, 0)); break;
    case 1: emit32(b, a_ls_uimm(A_STRB, 1, 1, 0, 0)); break;
    default: emit32(b, a_ls_uimm(A_STRX, 8, 1, 0, 0)); break;
    }
}

void load_field(AFnCtx *ctx, const TacIns *in) {
    ld_op(ctx, 0, in->a);
    // The offset is read as a signed 32-bit number: 0xFFFFFFF8 means -8.
    add_field_offset(ctx->code, 0, i64(i32(in->b.value)));
    u32 width = in->x & 0xFF;
    load_at_x0(ctx->code, width == 1 || width == 2 || width == 4 ? width : 8, (in->x & 0x100) != 0);
    store_result(ctx, in, 0);
}

void store_field(AFnCtx *ctx, const TacIns *in) {
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    add_field_offset(ctx->code, 0, in->x & 0x0FFFFFFF);
    // x packs the offset in its low 28 bits and the width in the top 4, where 0 means 8 bytes.
    // 0x40000010 stores 4 bytes at offset 16.
    store_x1_at_x0(ctx->code, in->x > 0x0FFFFFFF ? in->x >> 28 : 8);
}

void load_ptr(AFnCtx *ctx, const TacIns *in) {
    u32 width = in->x;
    u32 kd = in->d != kTacNoReg ? a_val_type(ctx, in->d) : RT_I64;
    // The destination's kind decides the extension. A 4-byte load into a kind that is not narrow
    // is sign-extended, while 1 and 2 bytes into such a kind are zero-extended.
    bool is_signed = a_is_signed_narrow(kd) || (!a_is_narrow(kd) && width == 4);
    ld_op(ctx, 0, in->a);
    load_at_x0(ctx->code, width, is_signed);
    store_result(ctx, in, 0);
}

void store_ptr(AFnCtx *ctx, const TacIns *in) {
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    store_x1_at_x0(ctx->code, in->x);
}

bool global_ok(AFnCtx *ctx, const TacIns *in) {
    if (in->a.kind == TAC_IMM && in->a.value >= 0 && u64(in->a.value) < ctx->mod->global_count) return true;
    a_fail(ctx, "codegen_aarch64: '%s' in '%.*s' names no global\n", tac_opcode_name(in->op), int(ctx->fn->name_len),
           ctx->fn->name);
    return false;
}

void load_global(AFnCtx *ctx, const TacIns *in) {
    if (!global_ok(ctx, in)) return;
    u32 g = u32(in->a.value);
    address_pair(ctx, A_FIX_GLOBAL, g, 0);
    // For a global with a data_size the result is the address itself, and nothing is loaded.
    if (!ctx->mod->globals[g].data_size) {
        // A plain global is a whole word; the destination's kind says how much of it counts.
        emit32(ctx->code, a_ls_uimm(A_LDRX, 8, 0, 0, 0));
        u32 kd = in->d != kTacNoReg ? a_val_type(ctx, in->d) : RT_I64;
        a64_normalize(ctx->code, 0, kd);
    }
    store_result(ctx, in, 0);
}

void store_global(AFnCtx *ctx, const TacIns *in) {
    if (!global_ok(ctx, in)) return;
    ld_op(ctx, 1, in->b);
    address_pair(ctx, A_FIX_GLOBAL, u32(in->a.value), 0);
    emit32(ctx->code, a_ls_uimm(A_STRX, 8, 1, 0, 0));
}

// Extends a 4-byte atomic result as the VM does: zero into u8, u16 and u32, else sign.
void atomic_result(AFnCtx *ctx, const TacIns *in, bool w) {
    u32 kd = in->d != kTacNoReg ? a_val_type(ctx, in->d) : RT_I64;
    // The 4-byte atomic loads already clear the upper half of x0, so the unsigned narrow kinds
    // need nothing more.
    if (w && !unsigned_narrow(kd)) emit32(ctx->code, a_sxtw(0, 0));
}

void atomic(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    bool w = in->x != 8;
    ld_op(ctx, 9, in->a);
    switch (in->op) {
    case TAC_ATOMIC_LOAD:
        emit32(b, a_ldar(w, 0, 9));
        atomic_result(ctx, in, w);
        store_result(ctx, in, 0);
        break;
    case TAC_ATOMIC_STORE:
        ld_op(ctx, 1, in->b);
        emit32(b, a_stlr(w, 1, 9));
        break;
    case TAC_ATOMIC_ADD: {
        ld_op(ctx, 1, in->b);
        // The exclusive load and store are retried until the store succeeds: STLXR writes 0 to w16
        // on success, and CBNZ goes back otherwise. The sum is built in x2, so x0 still holds the
        // old value, which is the result.
        u32 loop = b->len;
        emit32(b, a_ldaxr(w, 0, 9));
        emit32(b, a_addsub_reg(false, false, w, 2, 0, 1));
        emit32(b, a_stlxr(w, 16, 2, 9));
        u32 again = b->len;
        emit32(b, a_cbz(true, true, 16, 0));
        a64_patch_branch(b, again, loop);
        atomic_result(ctx, in, w);
        store_result(ctx, in, 0);
        break;
    }
    // a is the address, b the expected value and c the new one; the result is 1 or 0, not the
    // value found. A lost reservation repeats the load and compare, while a different value leaves
    // through the NE branch.
    default: {  // atomic_cas
        ld_op(ctx, 1, in->b);
        ld(ctx, 2, in->c);
        u32 loop = b->len;
        emit32(b, a_ldaxr(w, 0, 9));
        emit32(b, a_addsub_reg(true, true, w, XZR, 0, 1));
        u32 fail = emit_bcond(b, A_NE);
        emit32(b, a_stlxr(w, 16, 2, 9));
        u32 again = b->len;
        emit32(b, a_cbz(true, true, 16, 0));
        a64_patch_branch(b, again, loop);
        emit32(b, a_movw(2, false, 0, 1, 0));
        u32 done = emit_b(b);
        a64_patch_branch(b, fail, b->len);
        // The failing path skips the STLXR, so the reservation LDAXR took is dropped here.
        emit32(b, kA64Clrex);
        emit32(b, a_mov(0, XZR));
        a64_patch_branch(b, done, b->len);
        store_result(ctx, in, 0);
        break;
    }
    }
}

void addc(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    bool sub = in->x & 1;
    ld_op(ctx, 0, in->a);
    ld_op(ctx, 1, in->b);
    ld(ctx, 2, in->c);
    // Turns the carry word c into the C flag. SBCS reads C as "no borrow", so 0 - c sets it just
    // when c is 0; for the addition, c >= 1 sets it. The ADCS or SBCS must follow before anything
    // else changes the flags.
    if (sub) emit32(b, a_addsub_reg(true, true, false, XZR, XZR, 2));  // cmp xzr, x2
    else emit32(b, a_addsub_imm(true, true, false, XZR, 2, 1));       // cmp x2, #1
    emit32(b, a_adcs(sub, 0, 0, 1));
    // Bit 1 of x asks for the carry out instead of the sum. Adding 2^64 - 1, 0 and a carry of 1
    // gives sum 0 and carry 1; after a subtraction the borrow is C clear, hence LO.
    if (in->x & 2) emit32(b, a_cset(0, sub ? A_LO : A_HS));
    store_result(ctx, in, 0);
}

void block_branch(AFnCtx *ctx, u32 at, i64 block) { add_fixup(ctx, A_FIX_BLOCK, at, u32(block)); }

}  // namespace

bool a_pair_call(const TacModule *m, const TacIns *in) {
    if (in->op == TAC_CALL_IND) return in->b.kind == TAC_IMM && in->b.value == TAC_CONV_PAIR;
    // A bad index answers false here instead of failing; call reports it with a message.
    if (in->op != TAC_CALL || in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= m->fns_count) return false;
    const TacFn &f = m->fns[in->a.value];
    return !f.cabi && is_pair_kind(f.ret);
}

void emit_instr(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    switch (in->op) {
    case TAC_CONST_INT:
        emit_mov_imm(b, 0, u64(in->a.value));
        store_result(ctx, in, 0);
        break;
    case TAC_CONST_STR:
        if (in->a.value < 0 || u64(in->a.value) >= ctx->mod->string_count) {
            a_fail(ctx, "codegen_aarch64: 'const_str' in '%.*s' names no string\n", int(fn->name_len), fn->name);
            return;
        }
        address_pair(ctx, A_FIX_STRING, u32(in->a.value), 0);
        store_result(ctx, in, 0);
        break;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
        if (float_operand(ctx, in)) float_arith(ctx, in);
        else arith(ctx, in);
        break;
    case TAC_DIV:
    case TAC_MOD:
        if (float_operand(ctx, in)) {
            if (in->op == TAC_DIV) float_arith(ctx, in);
            else a_fail(ctx, "codegen_aarch64: no code for opcode %u in '%.*s'\n", in->op, int(fn->name_len), fn->name);
        } else {
            divide(ctx, in);
        }
        break;
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR:
    case TAC_SHL:
    case TAC_MULHI: arith(ctx, in); break;
    case TAC_SHR: shift_right(ctx, in); break;
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE: compare(ctx, in); break;
    case TAC_CALL:
    case TAC_CALL_IND: call(ctx, in); break;
    case TAC_FN_ADDR:
        if (in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= ctx->mod->fns_count) {
            a_fail(ctx, "codegen_aarch64: 'fn_addr' in '%.*s' names no function\n", int(fn->name_len), fn->name);
            return;
        }
        fn_addr(ctx, in);
        break;
    case TAC_ARG:
        if (in->b.kind != TAC_IMM || in->b.value < 0 || in->b.value >= i64(kAMaxArgs)) {
            a_fail(ctx, "codegen_aarch64: argument position %lld in '%.*s' is past the last (63)\n",
                   (long long)in->b.value, int(fn->name_len), fn->name);
            return;
        }
        if (in->a.kind != TAC_REG) {
            a_fail(ctx, "codegen_aarch64: 'arg' in '%.*s' passes no register\n", int(fn->name_len), fn->name);
            return;
        }
        // No code is emitted: the value's number is kept, and its home is read when the call is
        // reached.
        ctx->args[in->b.value] = u32(in->a.value);
        // The count is the highest position plus 1, so arguments may be given in whatever order.
        if (u32(in->b.value) + 1 > ctx->arg_count) ctx->arg_count = u32(in->b.value) + 1;
        break;
    case TAC_RET: ret(ctx, in); break;
    case TAC_JUMP: block_branch(ctx, emit_b(b), in->a.value); break;
    case TAC_BRANCH:
        ld_op(ctx, 0, in->a);
        // A zero in the full 64 bits of x0 goes to the block in x; otherwise control falls into
        // the B to the block in b.
        a_cond_branch(ctx, a_cbz(false, false, 0, 0), in->x);
        block_branch(ctx, emit_b(b), in->b.value);
        break;
    case TAC_LOAD:
        // Locals are numbered after the function's registers, so local 0 is value fn->regs.
        // TAC_STORE writes the whole word, hence the normalizing after the load.
        ld(ctx, 0, fn->regs + u32(in->a.value));
        a64_normalize(b, 0, a_val_type(ctx, fn->regs + u32(in->a.value)));
        store_result(ctx, in, 0);
        break;
    case TAC_STORE:
        ld_op(ctx, 0, in->b);
        st(ctx, fn->regs + u32(in->a.value), 0);
        break;
    case TAC_ALLOCA: {
        // A size that is not a positive immediate counts as 0.
        u64 size = in->a.kind == TAC_IMM && in->a.value > 0 ? u64(in->a.value) : 0;
        a_frame_addr(ctx, 0, a_reserve_temp(ctx, size, true));
        // Rounded up to whole words: 20 bytes clear 3 words.
        emit_zero_words(b, 0, (size + 7) / 8);
        store_result(ctx, in, 0);
        break;
    }
    case TAC_LOCAL_ADDR:
        a_frame_addr(ctx, 0, u64(-i64(a_slot_off(ctx, fn->regs + u32(in->a.value)))));
        store_result(ctx, in, 0);
        break;
    case TAC_LOAD_FIELD: load_field(ctx, in); break;
    case TAC_STORE_FIELD: store_field(ctx, in); break;
    case TAC_LOAD_PTR:
    case TAC_LOAD_VOLATILE: load_ptr(ctx, in); break;
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE: store_ptr(ctx, in); break;
    case TAC_CAST: cast(ctx, in); break;
    case TAC_LOAD_GLOBAL: load_global(ctx, in); break;
    case TAC_STORE_GLOBAL: store_global(ctx, in); break;
    case TAC_GLOBAL_ADDR:
        if (!global_ok(ctx, in)) return;
        address_pair(ctx, A_FIX_GLOBAL, u32(in->a.value), 0);
        store_result(ctx, in, 0);
        break;
    case TAC_HEAP_ALLOC:
    case TAC_HEAP_FREE:
    case TAC_STRING_COPY:
    case TAC_STRING_DROP:
    case TAC_STRING_CONCAT:
    case TAC_STRING_APPEND:
    case TAC_STRING_EQ:
    case TAC_INT_TO_STR:
    case TAC_STRING_BUILD: emit_string_op(ctx, in); break;
    case TAC_TRAP: emit32(b, a_brk(0)); break;
    case TAC_VEC: emit_vec(ctx, in); break;
    case TAC_VEC_GET: emit_vec_get(ctx, in); break;
    case TAC_MOVE_BYTES: emit_move_bytes(ctx, in); break;
    case TAC_FILL_BYTES: emit_fill_bytes(ctx, in); break;
    case TAC_FSQRT: fsqrt(ctx, in); break;
    case TAC_ADDC: addc(ctx, in); break;
    case TAC_ATOMIC_LOAD:
    case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_ADD:
    case TAC_ATOMIC_CAS: atomic(ctx, in); break;
    case TAC_CPUID:
        // x86-64 only: the VM's answer, 0.
        emit32(b, a_mov(0, XZR));
        store_result(ctx, in, 0);
        break;
    case TAC_ASM:
    case TAC_CPU_FEATURES:
    case TAC_YIELD: break;
    default:
        a_fail(ctx, "codegen_aarch64: no code for opcode %u in '%.*s'\n", in->op, int(fn->name_len), fn->name);
        break;
    }
}
