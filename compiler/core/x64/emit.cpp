/*
 * Turns one TAC instruction at a time into x86-64 machine code appended to the function's buffer.
 * emit_instr picks a helper by opcode; the common pattern loads operands into rax, rcx and
 * sometimes rdx, computes there, and hands the answer to store_result. Call arguments are the
 * exception: they are only recorded in the context, and a later call instruction moves them into
 * place. Addresses not yet known become zero displacements with a fixup, and temp_cursor grows as
 * instructions claim frame bytes. A malformed instruction is reported through x_fail.
 */
#include "x64/emit.h"

#include <initializer_list>

#include "x64/cabi.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"
#include "x64/plan.h"

namespace {

// Relies on the integer kinds being contiguous from RT_I8 to RT_U64 in the enumeration.
bool is_int_kind(u32 k) { return k >= RT_I8 && k <= RT_U64; }
bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }
// u64 is left out because it fills the register and has no upper bits to clear; callers test for
// it separately where it matters.
bool unsigned_narrow(u32 k) { return k == RT_U8 || k == RT_U16 || k == RT_U32; }

// The operation is unsigned when operand a or b is a register of type u64.
bool unsigned_op(const XFnCtx *ctx, const TacIns *in) {
    return x_op_type(ctx, in->a) == RT_U64 || (in->b.kind == TAC_REG && x_op_type(ctx, in->b) == RT_U64);
}

bool float_operand(const XFnCtx *ctx, const TacIns *in) {
    return x_is_float(x_op_type(ctx, in->a)) || (in->b.kind == TAC_REG && x_is_float(x_op_type(ctx, in->b)));
}

// kTacNoReg marks an unused result. The instruction's code is emitted either way, so its side
// effects and faults remain.
void store_result(XFnCtx *ctx, const TacIns *in, u32 r) {
    if (in->d != kTacNoReg) st(ctx, in->d, r);
}

// lea rax, [rip + disp32] with a fixup of the kind on the displacement.
void lea_rip(XFnCtx *ctx, u32 kind, u32 target) {
    static const u8 lea[] = {0x48, 0x8D, 0x05};
    emit_bytes(ctx->code, lea, 3);
    // The fixup must be recorded before the four placeholder bytes are emitted, because code->len
    // is then exactly the offset of the displacement to patch.
    add_fixup(ctx, kind, ctx->code->len, target);
    emit32(ctx->code, 0);
}

// [base + off]: the displacement when it fits 32 bits, else the offset added into scratch.
XMem at_offset(XFnCtx *ctx, u32 base, i64 off, u32 scratch) {
    // scratch must differ from base, otherwise loading the offset would destroy the address it is
    // to be added to.
    if (off >= -0x80000000ll && off <= 0x7FFFFFFFll) return XMem{i32(base), -1, 1, i32(off)};
    emit_mov_imm(ctx->code, scratch, u64(off));
    return XMem{i32(base), i32(scratch), 1, 0};
}

void arith(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    ld_op(ctx, RAX, in->a);
    ld_op(ctx, RCX, in->b);
    switch (in->op) {
    case TAC_ADD: emit_add_rax_rcx(b); break;
    case TAC_SUB: emit_sub_rax_rcx(b); break;
    case TAC_MUL: emit_imul_rax_rcx(b); break;
    case TAC_AND: emit_and_rax_rcx(b); break;
    case TAC_OR: emit_or_rax_rcx(b); break;
    default: emit_xor_rax_rcx(b); break;
    }
    store_result(ctx, in, RAX);
}

// The left operand is extended by its own kind first, because a right shift pulls the upper
// register bits down into the result.
void shift(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    u32 kind = x_op_type(ctx, in->a);
    x_ld_ext(ctx, RAX, in->a, kind);
    ld_op(ctx, RCX, in->b);
    if (in->op == TAC_SHL) emit_shl_rax_cl(b);
    else if (unsigned_narrow(kind) || kind == RT_U64) emit_shr_rax_cl(b);
    else emit_sar_rax_cl(b);
    store_result(ctx, in, RAX);
}

// Extending both sides to 64 bits lets one compare serve every width. Only u64 needs the unsigned
// conditions: a u32 of 0xFFFFFFFF is zero-extended to 4294967295, which the signed conditions
// still order above 1.
void compare(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    x_ld_ext(ctx, RAX, in->a, x_op_type(ctx, in->a));
    x_ld_ext(ctx, RCX, in->b, x_op_type(ctx, in->b));
    emit_cmp_rax_rcx(b);
    bool u = unsigned_op(ctx, in);
    static const u8 signed_cc[6] = {CC_E, CC_NE, CC_L, CC_LE, CC_G, CC_GE};
    static const u8 unsigned_cc[6] = {CC_E, CC_NE, CC_B, CC_BE, CC_A, CC_AE};
    // Both tables are indexed by distance from TAC_CMP_EQ, so the six comparison opcodes must stay
    // consecutive in the order EQ, NE, LT, LE, GT, GE.
    u32 rel = in->op - TAC_CMP_EQ;
    emit_setcc(b, u ? unsigned_cc[rel] : signed_cc[rel]);
    emit_movzx_rax_al(b);
    store_result(ctx, in, RAX);
}

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// Picks one of three sequences: branch-free for constant-time functions, 32-bit signed for small
// signed operands, and otherwise a run-time choice between 32-bit and 64-bit division. They all
// leave the quotient in rax and the remainder in rdx. The divisor is not tested for zero here, so
// zero raises the processor's divide error.
void divide(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    bool is_div = in->op == TAC_DIV;
    u32 ka = x_op_type(ctx, in->a), kb = x_op_type(ctx, in->b);
    x_ld_ext(ctx, RAX, in->a, ka);
    x_ld_ext(ctx, RCX, in->b, kb);
    bool u = unsigned_op(ctx, in);
    // Accepts the kinds whose values fit a signed 32-bit register. u32 is excluded because its
    // upper half would read as negative in idiv ecx.
    auto small = [](u32 k) { return (k >= RT_I8 && k <= RT_I32) || k == RT_U8 || k == RT_U16; };
    if (ctx->fn->constant_time) {
        // No data-dependent branch: a divisor of -1 divides -a by 1, so the most negative
        // dividend cannot fault.
        if (u) {
            put(b, {0x31, 0xD2});  // xor edx, edx
            emit_div_rcx(b);
        } else {
            put(b, {0x48, 0x89, 0xC2});        // mov rdx, rax
            put(b, {0x48, 0xF7, 0xDA});        // neg rdx
            // The compare has to come after neg, which sets flags itself; both conditional moves
            // below depend on this one result.
            put(b, {0x48, 0x83, 0xF9, 0xFF});  // cmp rcx, -1
            put(b, {0x48, 0x0F, 0x44, 0xC2});  // cmove rax, rdx
            // Loading 1 with mov keeps the flags of the compare for the second cmove. For 7 / -1,
            // rax becomes -7 and rcx becomes 1, giving quotient -7 and remainder 0.
            put(b, {0xBA, 0x01, 0x00, 0x00, 0x00});  // mov edx, 1
            put(b, {0x48, 0x0F, 0x44, 0xCA});  // cmove rcx, rdx
            emit_cqo(b);
            emit_idiv_rcx(b);
        }
    } else if (small(ka) && small(kb) && !u) {
        put(b, {0x48, 0x83, 0xF9, 0xFF});                     // cmp rcx, -1
        // The jump skips the -1 case: neg rax (3 bytes) plus the jmp (2) is 5, while xor edx, edx
        // (2) plus the jmp is 4.
        put(b, {0x75, u8(is_div ? 5 : 4)});                   // jne
        // Dividing by -1 is a negation and its remainder is 0. Handling it apart avoids the
        // overflow fault idiv ecx would raise for -2147483648 / -1; the 64-bit neg yields
        // 2147483648 instead.
        if (is_div) put(b, {0x48, 0xF7, 0xD8});               // neg rax
        else put(b, {0x31, 0xD2});                            // xor edx, edx
        // Nine bytes are skipped: cdq (1), idiv ecx (2) and the two movsxd (3 each). Changing that
        // sequence means changing this distance.
        put(b, {0xEB, 0x09});                                 // jmp past the division
        put(b, {0x99, 0xF7, 0xF9});                           // cdq; idiv ecx
        // idiv ecx leaves 32-bit results with cleared upper halves, so negative ones must be
        // sign-extended to be correct as 64-bit values.
        put(b, {0x48, 0x63, 0xC0, 0x48, 0x63, 0xD2});         // movsxd rax, eax; movsxd rdx, edx
    } else {
        // Both operands below 2^32 are both non-negative: the 32-bit unsigned division is
        // exact for signed operands too.
        put(b, {0x48, 0x89, 0xC2});        // mov rdx, rax
        // The OR has a nonzero upper half if either operand does, so one shift tests both. For 10
        // and 3 the shift gives 0 and the short division runs; for -10 the upper bits are set and
        // the 64-bit path is taken.
        put(b, {0x48, 0x09, 0xCA});        // or rdx, rcx
        put(b, {0x48, 0xC1, 0xEA, 0x20});  // shr rdx, 32
        u32 wide = emit_jump8(b, 0x75);         // jnz L64
        // Writing eax and edx clears the upper halves of rax and rdx, so the short path needs no
        // extension afterwards.
        put(b, {0x31, 0xD2, 0xF7, 0xF1});  // xor edx, edx; div ecx
        u32 done = emit_jump8(b, 0xEB);         // jmp Lend
        land8(b, wide);
        if (u) {
            put(b, {0x31, 0xD2});
            emit_div_rcx(b);
        } else {
            // The same -1 guard as in the small case, here keeping the most negative 64-bit
            // dividend away from idiv rcx.
            put(b, {0x48, 0x83, 0xF9, 0xFF, 0x75, u8(is_div ? 5 : 4)});
            if (is_div) put(b, {0x48, 0xF7, 0xD8});
            else put(b, {0x31, 0xD2});
            // The distance 5 covers cqo (2 bytes) and idiv rcx (3), so the two helpers below must
            // keep emitting exactly that many.
            put(b, {0xEB, 0x05});
            emit_cqo(b);
            emit_idiv_rcx(b);
        }
        land8(b, done);
    }
    store_result(ctx, in, is_div ? RAX : RDX);
}

void cast(XFnCtx *ctx, const TacIns *in) {
    // x packs both kinds: the source in the low byte, the destination in the next one.
    u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
    if (x_is_float(from) || x_is_float(to)) return x_float_cast(ctx, in);
    ld_op(ctx, RAX, in->a);
    if (is_int_kind(from) && is_int_kind(to)) {
        // Narrowing wraps to the destination kind, so 300 cast to u8 becomes 44. Widening from a
        // narrow kind normalizes by the source instead, so the byte 0xFF becomes -1 from i8 but
        // 255 from u8.
        if (x_is_narrow(to)) emit_normalize_int_reg(ctx->code, RAX, to);
        else if (x_is_narrow(from)) emit_normalize_int_reg(ctx->code, RAX, from);
    }
    store_result(ctx, in, RAX);
}

// A staged float argument through rax into an XMM register.
void arg_to_xmm(XFnCtx *ctx, u32 v, u32 x) {
    ld(ctx, RAX, v);
    if (x_val_type(ctx, v) == RT_F32) emit_movd_xmmN_eax(ctx->code, x);
    else emit_movq_xmmN_rax(ctx->code, x);
}

// Calls with a C signature go to emit_cabi_call. The rest place stack and float arguments first,
// then integer registers, then call and collect the result. The argument registers recorded by
// TAC_ARG are read here, so their values must still be held at this point.
void call(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    const TacModule *m = ctx->mod;
    bool direct = in->op == TAC_CALL;
    if (direct && (in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= m->fns_count)) {
        x_fail(ctx, "x64: a call in '%.*s' names no function\n", int(ctx->fn->name_len), ctx->fn->name);
        return;
    }
    const TacFn *callee = direct ? &m->fns[in->a.value] : nullptr;
    const CabiSig *sig = direct ? callee->cabi : nullptr;
    // An indirect call names its C signature by a one-based index in b: 1 selects cabi_sigs[0],
    // and 0 means there is none.
    if (!direct && in->b.kind == TAC_IMM && in->b.value > 0 && u64(in->b.value) <= m->cabi_sig_count)
        sig = m->cabi_sigs[in->b.value - 1];
    if (sig) {
        emit_cabi_call(ctx, in, sig, direct ? in->a.value : -1);
        return;
    }
    // This bound keeps the local arrays from overflowing; their one extra entry is for the target
    // of an indirect call.
    if (in->x > kXMaxArgs) {
        x_fail(ctx, "x64: a call in '%.*s' passes %u arguments; at most %u are passed\n", int(ctx->fn->name_len),
               ctx->fn->name, in->x, kXMaxArgs);
        return;
    }
    u32 n = in->x;
    u32 pushed = 0;
    x_restore_rsp(ctx);
    // The integer arguments (and the target of call_ind) go to their registers last, as one
    // parallel copy: a planned value may live in another argument's register.
    u8 dst[kXMaxArgs + 1];
    u32 vals[kXMaxArgs + 1], count = 0;
    if (ctx->win64) {
        static const u32 regs[4] = {RCX, RDX, R8, R9};
        for (u32 k = 0; k < n; k++) {
            u32 v = ctx->args[k];
            // Under the Windows convention integer and float arguments share the position count: a
            // float in position 1 goes to xmm1 and leaves rdx unused.
            if (k < 4 && x_is_float(x_val_type(ctx, v))) {
                arg_to_xmm(ctx, v, k);
            } else if (k < 4) {
                dst[count] = u8(regs[k]);
                vals[count++] = v;
            } else {
                // Position 4 lands at [rsp + 32], just above the 32-byte shadow space. Going
                // through rax is possible because it carries no argument.
                ld(ctx, RAX, v);
                put(b, {0x48, 0x89, 0x84, 0x24});  // mov [rsp + disp32], rax
                emit32(b, 8 * k);
            }
        }
    } else {
        static const u32 regs[6] = {RDI, RSI, RDX, RCX, R8, R9};
        u32 ints = 0, floats = 0, stack = 0;
        for (u32 k = 0; k < n; k++) {
            bool f = x_is_float(x_val_type(ctx, ctx->args[k]));
            // Integers and floats are counted separately under System V. With seven integer
            // arguments the seventh sees a count of 6 and goes to the stack, whatever the number
            // of floats.
            if (f ? floats++ >= 8 : ints++ >= 6) stack++;
        }
        pushed = 8 * stack;
        // An odd number of stack words gets eight bytes of padding, so rsp moves by a multiple of
        // 16. Three words take 24 + 8 = 32 bytes. The padding is taken before the pushes, so it
        // lies above the arguments.
        if (stack & 1) {
            emit_sub_rsp_imm32(b, 8);
            pushed += 8;
        }
        sysv_push_stack_args(ctx, n);
        // The second pass counts afresh and handles only arguments that fit in registers; the
        // others are already on the stack.
        ints = floats = 0;
        for (u32 k = 0; k < n; k++) {
            u32 v = ctx->args[k];
            if (x_is_float(x_val_type(ctx, v))) {
                if (floats < 8) arg_to_xmm(ctx, v, floats++);
            } else if (ints < 6) {
                dst[count] = u8(regs[ints++]);
                vals[count++] = v;
            }
        }
    }
    bool target_in_copy = false;
    // A target held in a general register joins the parallel copy, since an argument move could
    // otherwise overwrite it before it reaches r11.
    if (!direct && in->a.kind == TAC_REG && x_src_greg(ctx, u32(in->a.value)) != 255 &&
        x_freg(ctx, u32(in->a.value)) == 255) {
        dst[count] = R11;
        vals[count++] = u32(in->a.value);
        target_in_copy = true;
    }
    u8 pdst[kXMaxArgs + 1], psrc[kXMaxArgs + 1];
    u32 moves = 0;
    for (u32 k = 0; k < count; k++) {
        // Only values that sit in a general register take part in the parallel move; 255 means no
        // such register.
        u8 g = x_freg(ctx, vals[k]) == 255 ? x_src_greg(ctx, vals[k]) : 255;
        if (g == 255) continue;
        pdst[moves] = dst[k];
        psrc[moves++] = g;
    }
    x_parallel_move(b, pdst, psrc, moves);
    // The remaining values are loaded only after the moves. If argument 0 is to be loaded into rdi
    // while argument 1 still sits in rdi, loading first would destroy argument 1.
    for (u32 k = 0; k < count; k++)
        if (x_freg(ctx, vals[k]) != 255 || x_src_greg(ctx, vals[k]) == 255) ld(ctx, dst[k], vals[k]);
    if (direct) {
        emit_call_fn(ctx, u32(in->a.value), true);
    } else {
        // r11 carries no argument in either convention, so loading the target this late disturbs
        // none of them.
        if (!target_in_copy) ld_op(ctx, R11, in->a);
        put(b, {0x49, 0xFF, 0xD3});  // call r11
    }
    if (pushed) emit_add_rsp_imm32(b, pushed);
    // An indirect call has no callee record to consult, so the type of the destination decides
    // whether the result is fetched from xmm0.
    u32 ret = direct ? callee->ret : (in->d != kTacNoReg ? x_val_type(ctx, in->d) : RT_I64);
    if (in->d != kTacNoReg) {
        if (x_pair_call(m, in)) {
            // The lowering may hand the call a destination that holds no address yet (the VM
            // then gives it the callee's own pair): the two words go to the call's own bytes.
            u64 cursor = (u64(ctx->temp_cursor) + 16 + 15) & ~u64(15);
            // Claims 16 bytes of frame and rounds up to a multiple of 16: a cursor of 40 becomes
            // 64. The pair then starts at rbp - (64 + slot_end).
            ctx->temp_cursor = u32(cursor);
            put(b, {0x48, 0x8D, 0x8D});  // lea rcx, [rbp + disp32]
            emit32(b, u32(-i32(cursor + ctx->slot_end)));
            // rdx carries the first word and rax the second, matching what ret loads. rcx holds
            // the address because the other two are occupied, and the destination receives that
            // address, not the words.
            put(b, {0x48, 0x89, 0x11});        // mov [rcx], rdx
            put(b, {0x48, 0x89, 0x41, 0x08});  // mov [rcx + 8], rax
            st(ctx, in->d, RCX);
        } else {
            if (ret == RT_F32) emit_movd_eax_xmmN(b, 0);
            else if (ret == RT_F64) emit_movq_rax_xmmN(b, 0);
            st(ctx, in->d, RAX);
        }
    }
    // The next call's arguments start from an empty count.
    ctx->arg_count = 0;
}

void ret(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    if (ctx->fn->cabi_entry && ctx->fn->cabi) return emit_cabi_entry_return(ctx, in);
    u32 kind = ctx->fn->ret;
    if (in->a.kind == TAC_REG && is_pair_kind(kind)) {
        // The operand is the address of the pair. Both words travel in registers, so the caller
        // does not depend on memory in this frame after the exit. rcx is the base so that loading
        // rdx leaves the address intact for the second load.
        ld(ctx, RCX, u32(in->a.value));
        put(b, {0x48, 0x8B, 0x11});        // mov rdx, [rcx]
        put(b, {0x48, 0x8B, 0x41, 0x08});  // mov rax, [rcx + 8]
    } else if (in->a.kind == TAC_REG) {
        ld(ctx, RAX, u32(in->a.value));
        if (kind == RT_F32) emit_movd_xmmN_eax(b, 0);
        else if (kind == RT_F64) emit_movq_xmmN_rax(b, 0);
    } else {
        put(b, {0x31, 0xC0});  // xor eax, eax
    }
    emit_exit(ctx);
}

// The address of a function: lea of its code, or for an imported function the address its
// import slot holds (mov rax, [rip + disp32]).
void fn_addr(XFnCtx *ctx, u32 i) {
    const TacFn &f = ctx->mod->fns[i];
    // These cases are addressed directly as code; the remaining functions are treated as imports
    // and need a library.
    if (f.block_count || f.dead || x_is_syscall_stub(f, ctx->target) || ctx->target == 0) {
        lea_rip(ctx, X_FIX_CALL, i);
        return;
    }
    if (!f.link_lib) {
        x_fail(ctx, "extern fn '%.*s' names no library: give it @link(\"<library>\")\n", int(f.name_len), f.name);
        return;
    }
    put(ctx->code, {0x48, 0x8B, 0x05});
    add_fixup(ctx, X_FIX_IMPORT, ctx->code->len, i);
    emit32(ctx->code, 0);
}

// at is the offset of the jump's 32-bit displacement. Resolving it by block number later lets a
// jump go forward to a block that has no code yet.
void jump_to(XFnCtx *ctx, u32 at, i64 block) {
    add_fixup(ctx, X_FIX_BLOCK, at, u32(block));
}

// Every run of an alloca hands out zeroed bytes, as the VM's does: n words at [rax] cleared
// with rax and rcx only (the planned registers stay as they are).
void zero_words(XBuf *b, u64 n) {
    // Up to eight words are cleared without a loop. The last offset is then 8 * 7 = 56, which fits
    // the signed 8-bit displacement.
    if (n <= 8) {
        for (u64 k = 0; k < n; k++) {
            if (k == 0) put(b, {0x48, 0xC7, 0x00});  // mov qword [rax], 0
            else put(b, {0x48, 0xC7, 0x40, u8(8 * k)});  // mov qword [rax + disp8], 0
            emit32(b, 0);
        }
        return;
    }
    // Writing ecx also clears the upper half of rcx, so the full register holds n. The loop clears
    // from the top down: for n = 9 the first store is at offset 64 and the last at 0.
    put(b, {0xB9});  // mov ecx, n
    emit32(b, u32(n));
    u32 loop = b->len;
    put(b, {0x48, 0xC7, 0x44, 0xC8, 0xF8});  // mov qword [rax + rcx * 8 - 8], 0
    emit32(b, 0);
    put(b, {0x48, 0xFF, 0xC9, 0x75});  // dec rcx; jnz loop
    // The distance is measured from the end of the jnz, one byte past the current length. The loop
    // is 9 + 3 + 2 = 14 bytes long, so the value is -14.
    emit8(b, u8(i8(i32(loop) - i32(b->len + 1))));
}

void load_field(XFnCtx *ctx, const TacIns *in) {
    // The low byte of x is the width, with 0 meaning 8 bytes, and bit 8 asks for sign extension.
    u32 width = in->x & 0xFF;
    ld_op(ctx, RAX, in->a);
    XMem m = at_offset(ctx, RAX, in->b.value, RCX);
    x_emit_load(ctx->code, RAX, m, width ? width : 8, (in->x & 0x100) != 0);
    store_result(ctx, in, RAX);
}

void store_field(XFnCtx *ctx, const TacIns *in) {
    // b holds the value here, so x carries both the width (top four bits, 0 meaning 8) and the
    // offset (low 28 bits). 0x40000010 stores 4 bytes at offset 16. Such an offset always fits the
    // displacement.
    u32 width = in->x >> 28;
    ld_op(ctx, RAX, in->a);
    ld_op(ctx, RCX, in->b);
    x_emit_store(ctx->code, XMem{RAX, -1, 1, i32(in->x & 0x0FFFFFFF)}, RCX, width ? width : 8);
}

void load_ptr(XFnCtx *ctx, const TacIns *in) {
    u32 width = in->x ? in->x : 8;
    u32 kd = in->d != kTacNoReg ? x_val_type(ctx, in->d) : RT_I64;
    // A 4-byte load into a destination that is not narrow is sign-extended as well, so 0xFFFFFFFF
    // read into an i64 becomes -1.
    bool is_signed = x_is_signed_narrow(kd) || (!x_is_narrow(kd) && width == 4);
    ld_op(ctx, RAX, in->a);
    x_emit_load(ctx->code, RAX, XMem{RAX, -1, 1, 0}, width, is_signed);
    store_result(ctx, in, RAX);
}

void store_ptr(XFnCtx *ctx, const TacIns *in) {
    ld_op(ctx, RAX, in->a);
    ld_op(ctx, RCX, in->b);
    x_emit_store(ctx->code, XMem{RAX, -1, 1, 0}, RCX, in->x ? in->x : 8);
}

// Callers must return at once on false: the index is then unusable for the globals table or a
// fixup. The sign is tested before the unsigned conversion.
bool global_ok(XFnCtx *ctx, const TacIns *in) {
    if (in->a.kind == TAC_IMM && in->a.value >= 0 && u64(in->a.value) < ctx->mod->global_count) return true;
    x_fail(ctx, "x64: '%s' in '%.*s' names no global\n", tac_opcode_name(in->op), int(ctx->fn->name_len), ctx->fn->name);
    return false;
}

void load_global(XFnCtx *ctx, const TacIns *in) {
    if (!global_ok(ctx, in)) return;
    u32 g = u32(in->a.value);
    // A global with a data size yields its address instead of a loaded value.
    if (ctx->mod->globals[g].data_size) {
        lea_rip(ctx, X_FIX_GLOBAL, g);
        store_result(ctx, in, RAX);
        return;
    }
    u32 kd = in->d != kTacNoReg ? x_val_type(ctx, in->d) : RT_I64;
    XBuf *b = ctx->code;
    // The destination kind decides width and extension, so the register holds a full 64-bit value.
    // Each encoding ends in the same rip-relative byte, which lets the shared displacement follow
    // below.
    switch (kd) {
    case RT_U32: put(b, {0x8B, 0x05}); break;              // mov eax
    case RT_I32: put(b, {0x48, 0x63, 0x05}); break;        // movsxd rax
    case RT_U8:
    case RT_BOOL: put(b, {0x0F, 0xB6, 0x05}); break;       // movzx eax, byte
    case RT_I8: put(b, {0x48, 0x0F, 0xBE, 0x05}); break;   // movsx rax, byte
    case RT_U16: put(b, {0x0F, 0xB7, 0x05}); break;        // movzx eax, word
    case RT_I16: put(b, {0x48, 0x0F, 0xBF, 0x05}); break;  // movsx rax, word
    default: put(b, {0x48, 0x8B, 0x05}); break;            // mov rax
    }
    add_fixup(ctx, X_FIX_GLOBAL, b->len, g);
    emit32(b, 0);
    store_result(ctx, in, RAX);
}

void store_global(XFnCtx *ctx, const TacIns *in) {
    if (!global_ok(ctx, in)) return;
    ld_op(ctx, RAX, in->b);
    // The store writes eight bytes whatever the type, so the global's slot must be that large.
    // Narrow loads still read the right bytes because the low ones come first.
    put(ctx->code, {0x48, 0x89, 0x05});  // mov [rip + disp32], rax
    add_fixup(ctx, X_FIX_GLOBAL, ctx->code->len, u32(in->a.value));
    emit32(ctx->code, 0);
}

void cpuid(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    // The cpuid instruction overwrites rbx, which may hold another value, so it is saved around
    // the sequence.
    emit_push(b, RBX);
    put(b, {0x31, 0xC9});  // xor ecx, ecx
    u32 hi = RDX, lo = RAX;
    // An operand of -1 reads extended control register 0 instead of a cpuid leaf; the zeroed ecx
    // selects that register, or subleaf 0 for cpuid. The result joins two 32-bit registers, hi
    // above lo.
    if (in->a.value == -1) {
        put(b, {0x0F, 0x01, 0xD0});  // xgetbv
    } else {
        emit8(b, 0xB8);  // mov eax, imm32
        emit32(b, u32(in->a.value));
        put(b, {0x0F, 0xA2});  // cpuid
        // With b = 0 the result is ebx above eax. Otherwise b is the number of the low register: 1
        // gives edx above ecx.
        if (in->b.value == 0) hi = RBX;
        else lo = u32(in->b.value) & 7;
    }
    put(b, {0x89, u8(0xC0 | lo << 3)});  // mov eax, r32: clears the top half
    emit_shift_imm(b, hi, true, 32);
    put(b, {0x48, 0x09, u8(0xC0 | hi << 3)});  // or rax, hi
    // rbx may be the upper half of the result, so it is restored only after being merged into rax.
    emit_pop(b, RBX);
    store_result(ctx, in, RAX);
}

void atomic(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    // Only 8 selects the 64-bit forms; other widths use the 32-bit ones.
    bool wide = in->x == 8;
    u32 kd = in->d != kTacNoReg ? x_val_type(ctx, in->d) : RT_I64;
    switch (in->op) {
    case TAC_ATOMIC_LOAD:
        ld_op(ctx, RCX, in->a);
        if (wide) put(b, {0x48, 0x8B, 0x01});            // mov rax, [rcx]
        else if (unsigned_narrow(kd)) put(b, {0x8B, 0x01});  // mov eax, [rcx]
        else put(b, {0x48, 0x63, 0x01});                 // movsxd rax, [rcx]
        store_result(ctx, in, RAX);
        break;
    case TAC_ATOMIC_STORE:
        ld_op(ctx, RCX, in->a);
        ld_op(ctx, RDX, in->b);
        // xchg with memory is locked without a prefix, so the store is also a full barrier, which
        // a plain mov would not be.
        if (wide) put(b, {0x48, 0x87, 0x11});  // xchg [rcx], rdx
        else put(b, {0x87, 0x11});
        break;
    case TAC_ATOMIC_ADD:
        ld_op(ctx, RCX, in->a);
        ld_op(ctx, RAX, in->b);
        if (wide) {
            // xadd leaves the previous memory value in rax, so the result is the value before the
            // addition.
            put(b, {0xF0, 0x48, 0x0F, 0xC1, 0x01});  // lock xadd [rcx], rax
        } else {
            put(b, {0xF0, 0x0F, 0xC1, 0x01});
            if (!unsigned_narrow(kd)) put(b, {0x48, 0x63, 0xC0});  // movsxd rax, eax
        }
        store_result(ctx, in, RAX);
        break;
    default:  // atomic_cas
        ld_op(ctx, RCX, in->a);
        ld(ctx, RDX, in->c);
        // cmpxchg compares memory with rax, so the expected value b must be there, while the
        // replacement c waits in rdx.
        ld_op(ctx, RAX, in->b);
        if (wide) put(b, {0xF0, 0x48, 0x0F, 0xB1, 0x11});  // lock cmpxchg [rcx], rdx
        else put(b, {0xF0, 0x0F, 0xB1, 0x11});
        // The result is 1 for a successful exchange and 0 otherwise. It comes from the zero flag,
        // and overwrites the value cmpxchg loads into rax on failure.
        emit_setcc(b, CC_E);
        emit_movzx_rax_al(b);
        store_result(ctx, in, RAX);
        break;
    }
}

void addc(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    ld_op(ctx, RAX, in->a);
    ld_op(ctx, RCX, in->b);
    ld(ctx, RDX, in->c);
    // neg sets the carry flag for a nonzero value, so a nonzero c counts as a carry of one. The
    // operands are loaded beforehand so nothing comes between this and the adc or sbb that
    // consumes the flag.
    put(b, {0x48, 0xF7, 0xDA});  // neg rdx: CF = carry in
    if (in->x & 1) put(b, {0x48, 0x1B, 0xC1});  // sbb rax, rcx
    else put(b, {0x48, 0x13, 0xC1});            // adc rax, rcx
    // Bit 1 of x returns the carry or borrow out instead of the sum. Adding 0xFFFFFFFFFFFFFFFF, 0
    // and a carry of 1 gives a sum of 0 and a carry of 1, so a caller wanting both issues two
    // instructions.
    if (in->x & 2) {
        emit_setcc(b, CC_B);
        emit_movzx_rax_al(b);
    }
    store_result(ctx, in, RAX);
}

}  // namespace

// Tells whether the call returns two words in rdx and rax. An indirect call says so through its
// convention marker, a direct one through the callee's return kind. C-signature callees and
// invalid indices give false.
bool x_pair_call(const TacModule *m, const TacIns *in) {
    if (in->op == TAC_CALL_IND) return in->b.kind == TAC_IMM && in->b.value == TAC_CONV_PAIR;
    if (in->op != TAC_CALL || in->a.kind != TAC_IMM || in->a.value < 0 || u64(in->a.value) >= m->fns_count) return false;
    const TacFn &f = m->fns[in->a.value];
    return !f.cabi && is_pair_kind(f.ret);
}

void emit_instr(XFnCtx *ctx, const TacIns *in) {
    XBuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    switch (in->op) {
    case TAC_CONST_INT:
        emit_mov_reg_imm64(b, RAX, u64(in->a.value));
        store_result(ctx, in, RAX);
        break;
    case TAC_CONST_STR:
        if (in->a.value < 0 || u64(in->a.value) >= ctx->mod->string_count) {
            x_fail(ctx, "x64: 'const_str' in '%.*s' names no string\n", int(fn->name_len), fn->name);
            return;
        }
        lea_rip(ctx, X_FIX_STRING, u32(in->a.value));
        store_result(ctx, in, RAX);
        break;
    case TAC_ADD:
    case TAC_SUB:
    case TAC_MUL:
        if (float_operand(ctx, in)) return x_float_arith(ctx, in);
        arith(ctx, in);
        break;
    case TAC_AND:
    case TAC_OR:
    case TAC_XOR: arith(ctx, in); break;
    case TAC_DIV:
    case TAC_MOD:
        if (float_operand(ctx, in) && in->op == TAC_DIV) return x_float_arith(ctx, in);
        if (float_operand(ctx, in)) {
            // Lowering expands a float remainder into arithmetic; one that is left has no
            // machine form.
            x_fail(ctx, "x64: a float 'mod' in '%.*s' was not expanded\n", int(fn->name_len), fn->name);
            return;
        }
        divide(ctx, in);
        break;
    case TAC_SHL:
    case TAC_SHR: shift(ctx, in); break;
    case TAC_CMP_EQ:
    case TAC_CMP_NE:
    case TAC_CMP_LT:
    case TAC_CMP_LE:
    case TAC_CMP_GT:
    case TAC_CMP_GE:
        if (float_operand(ctx, in)) return x_float_compare(ctx, in);
        compare(ctx, in);
        break;
    case TAC_CALL:
    case TAC_CALL_IND: call(ctx, in); break;
    case TAC_FN_ADDR:
        if (in->a.value < 0 || u64(in->a.value) >= ctx->mod->fns_count) {
            x_fail(ctx, "x64: 'fn_addr' in '%.*s' names no function\n", int(fn->name_len), fn->name);
            return;
        }
        fn_addr(ctx, u32(in->a.value));
        store_result(ctx, in, RAX);
        break;
    case TAC_ARG:
        if (in->b.value < 0 || in->b.value >= i64(kXMaxArgs)) {
            x_fail(ctx, "x64: argument position %lld in '%.*s' is past the last (63)\n", (long long)in->b.value,
                   int(fn->name_len), fn->name);
            return;
        }
        // No code is emitted here, only the register number is kept. Taking the highest position
        // plus one lets arguments arrive in any order.
        ctx->args[in->b.value] = u32(in->a.value);
        if (u32(in->b.value) + 1 > ctx->arg_count) ctx->arg_count = u32(in->b.value) + 1;
        break;
    case TAC_RET: ret(ctx, in); break;
    case TAC_JUMP: jump_to(ctx, emit_jmp_rel32(b), in->a.value); break;
    case TAC_BRANCH:
        ld_op(ctx, RAX, in->a);
        emit_test_rax_rax(b);
        // Zero goes to block x; other values fall into the second jump, to block b. Both jumps are
        // explicit, so block order does not matter.
        jump_to(ctx, emit_jz_rel32(b), in->x);
        jump_to(ctx, emit_jmp_rel32(b), in->b.value);
        break;
    case TAC_LOAD:
        // Locals share the numbering of the TAC registers and come after them, starting at
        // reg_slots.
        ld(ctx, RAX, ctx->reg_slots + u32(in->a.value));
        store_result(ctx, in, RAX);
        break;
    case TAC_STORE:
        ld_op(ctx, RAX, in->b);
        st(ctx, ctx->reg_slots + u32(in->a.value), RAX);
        break;
    case TAC_ALLOCA: {
        if (emit_vec_alloca(ctx, in)) break;
        // Blocks grow downward from the slots. With a cursor of 16, a size of 20 gives 48, so the
        // block spans 32 bytes and its lowest address is rbp - (48 + slot_end). The place is fixed
        // at emission, so a loop reuses the same bytes.
        u64 cursor = (u64(ctx->temp_cursor) + u64(in->a.value) + 15) & ~u64(15);
        ctx->temp_cursor = u32(cursor);
        put(b, {0x48, 0x8D, 0x85});  // lea rax, [rbp + disp32]
        emit32(b, u32(-i32(cursor + ctx->slot_end)));
        // The size is rounded up to whole words: 20 bytes clear 3 words, or 24 bytes, which stays
        // inside the 16-byte-aligned block.
        if (in->a.value > 0) zero_words(b, (u64(in->a.value) + 7) / 8);
        store_result(ctx, in, RAX);
        break;
    }
    case TAC_LOCAL_ADDR:
        put(b, {0x48, 0x8D, 0x85});
        emit32(b, u32(var_slot(ctx, ctx->reg_slots + u32(in->a.value))));
        store_result(ctx, in, RAX);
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
        lea_rip(ctx, X_FIX_GLOBAL, u32(in->a.value));
        store_result(ctx, in, RAX);
        break;
    case TAC_HEAP_ALLOC:
    case TAC_HEAP_FREE:
    case TAC_STRING_COPY:
    case TAC_STRING_DROP:
    case TAC_STRING_CONCAT:
    case TAC_STRING_APPEND:
    case TAC_STRING_EQ:
    case TAC_INT_TO_STR:
    case TAC_STRING_BUILD: emit_heap_op(ctx, in); break;
    case TAC_MOVE_BYTES: emit_move_bytes(ctx, in); break;
    case TAC_FILL_BYTES: emit_fill_bytes(ctx, in); break;
    case TAC_FSQRT: x_fsqrt(ctx, in); break;
    case TAC_TRAP: put(b, {0x0F, 0x0B}); break;  // ud2
    case TAC_ASM:
    case TAC_CPU_FEATURES:
    case TAC_YIELD: break;
    case TAC_CPUID: cpuid(ctx, in); break;
    case TAC_MULHI:
        ld_op(ctx, RAX, in->a);
        ld_op(ctx, RCX, in->b);
        // Both forms leave the upper 64 bits of the 128-bit product in rdx. For -1 times 1 the
        // signed form gives -1, while the unsigned one gives 0.
        if (in->x & 1) put(b, {0x48, 0xF7, 0xE1});  // mul rcx
        else put(b, {0x48, 0xF7, 0xE9});            // imul rcx
        store_result(ctx, in, RDX);
        break;
    case TAC_ADDC: addc(ctx, in); break;
    case TAC_ATOMIC_LOAD:
    case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_ADD:
    case TAC_ATOMIC_CAS: atomic(ctx, in); break;
    case TAC_VEC:
    case TAC_VEC_GET: emit_vec_mem_at(ctx, in, nullptr); break;
    default:
        x_fail(ctx, "x64: unknown opcode %u in '%.*s'\n", in->op, int(fn->name_len), fn->name);
        break;
    }
}
