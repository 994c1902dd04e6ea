#include "x64/cabi.h"

#include <cstdlib>
#include <initializer_list>

#include "tac/cabi.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"

namespace {

// An optional or fallible value is the pair {i64 tag, payload word}: across C it travels as
// that struct would, as in the VM.
CabiLeaf kPairLeaves[2] = {{0, RT_I64}, {8, RT_I64}};
const CabiType kPairType{RT_STRUCT, 16, 8, 2, kPairLeaves};

bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }

void put(XBuf *b, std::initializer_list<u8> bytes) {
    for (u8 v : bytes) emit8(b, v);
}

// The integer argument registers by index: Win64 rcx, rdx, r8, r9 (modulo 4); System V rdi,
// rsi, rdx, rcx, r8, r9 (an index above 5 taken as 5).
u32 int_arg_reg(u32 abi, u32 index) {
    static const u32 win64[4] = {RCX, RDX, R8, R9};
    static const u32 sysv[6] = {RDI, RSI, RDX, RCX, R8, R9};
    return abi == CABI_WIN64 ? win64[index % 4] : sysv[index > 5 ? 5 : index];
}

// The kind an integer is extended to: bool as u8.
u32 extend_kind(u32 kind) { return kind == RT_BOOL ? RT_U8 : kind; }

u32 chunk(u32 left) { return left >= 8 ? 8u : left >= 4 ? 4u : left >= 2 ? 2u : 1u; }

// [base + disp] = the low size bytes of r, in power-of-two pieces; r is shifted between them.
void store_chunks(XBuf *b, u32 base, i32 disp, u32 r, u32 size) {
    for (u32 off = 0; off < size;) {
        u32 p = chunk(size - off);
        emit_store_pow2(b, base, disp + i32(off), r, p);
        off += p;
        if (off < size) emit_shift_imm(b, r, false, u8(8 * p));
    }
}

// n bytes from [src + sd] to [dst + dd], at most 8 at a time through rax (r10 helps).
void copy_mem(XBuf *b, u32 dst, i32 dd, u32 src, i32 sd, u32 n) {
    for (u32 off = 0; off < n; off += 8) {
        u32 k = n - off < 8 ? n - off : 8;
        emit_load_bytes(b, RAX, src, sd + i32(off), k);
        store_chunks(b, dst, dd + i32(off), RAX, k);
    }
}

// lea r, [base + disp32].
void lea(XBuf *b, u32 r, u32 base, i32 disp) {
    static const u8 op[] = {0x8D};
    emit_mem_op(b, true, false, op, 1, r, base, disp);
}

thread_local u32 t_fail_plan = 0;

// The plan of a signature in a heap record, the pair result viewed as its struct; null, with
// the generation failed, when there is no memory or the plan refuses.
CabiPlan *new_plan(XFnCtx *ctx, const CabiSig *sig, const u32 *extra, u32 n) {
    bool refused = t_fail_plan && --t_fail_plan == 0;
    CabiPlan *plan = refused ? nullptr : static_cast<CabiPlan *>(std::malloc(sizeof(CabiPlan)));
    if (!plan) {
        x_fail(ctx, "out of memory\n");
        return nullptr;
    }
    CabiSig view = *sig;
    if (is_pair_kind(view.ret.kind)) view.ret = kPairType;
    if (!vesk_cabi_plan_call(vesk_cabi_of(ctx->target), &view, extra, n, plan)) {
        std::free(plan);
        x_fail(ctx, "x64: the C call plan of '%.*s' cannot be made\n", int(ctx->fn->name_len), ctx->fn->name);
        return nullptr;
    }
    return plan;
}

// Value v as its C kind takes it in general register r: a float converted between the widths
// (a variadic f32 travels as f64), an integer extended by its own kind and then by the C kind.
void scalar_into(XFnCtx *ctx, u32 r, u32 v, u32 ckind) {
    XBuf *b = ctx->code;
    u32 own = x_val_type(ctx, v);
    if (x_is_float(own) && x_is_float(ckind) && own != ckind) {
        ld(ctx, RAX, v);
        emit_mov_xmm_gpr(b, 0, RAX, own == RT_F32);
        emit_sse_rr(b, own == RT_F32 ? 0xF3 : 0xF2, 0x5A, 0, 0, false);
        emit_mov_gpr_xmm(b, r, 0, ckind == RT_F32);
        return;
    }
    if (x_is_narrow(own)) x_ld_ext(ctx, r, tac_reg(v), own);
    else ld(ctx, r, v);
    u32 ek = extend_kind(ckind);
    if (x_is_narrow(ek) && ek != own) emit_normalize_int_reg(b, r, ek);
}

// The bytes of a by-value piece from [r11 + offset] into r.
void piece_into(XFnCtx *ctx, u32 r, u32 v, const CabiPiece &p) {
    ld(ctx, R11, v);
    emit_load_bytes(ctx->code, r, R11, i32(p.value_off), p.size < 8 ? p.size : 8);
}

}  // namespace

void x_cabi_test_fail_plan(u32 k) { t_fail_plan = k; }

u32 emit_call_rel32(XBuf *b) {
    emit8(b, 0xE8);
    u32 at = b->len;
    emit32(b, 0);
    return at;
}

void sysv_push_stack_args(XFnCtx *ctx, u32 n) {
    u32 floats = 0, ints = 0;
    for (u32 k = 0; k < n; k++) (x_is_float(x_val_type(ctx, ctx->args[k])) ? floats : ints)++;
    for (u32 k = n; k-- > 0;) {
        u32 v = ctx->args[k];
        bool push;
        if (x_is_float(x_val_type(ctx, v))) push = floats-- > 8;
        else push = ints-- >= 7;
        if (!push) continue;
        ld(ctx, RAX, v);
        emit_push(ctx->code, RAX);
    }
}

bool x_cabi_pair_result(const CabiSig *sig) { return sig && is_pair_kind(sig->ret.kind); }

void emit_cabi_call(XFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee) {
    XBuf *b = ctx->code;
    if (call->x > kCabiMaxArgs) {
        x_fail(ctx, "x64: a C call in '%.*s' passes %u arguments; at most %u cross the C boundary\n",
               int(ctx->fn->name_len), ctx->fn->name, call->x, kCabiMaxArgs);
        return;
    }
    u32 n = call->x;
    u32 extra[kCabiMaxArgs];
    vesk_cabi_extra_kinds(ctx->fn, sig, ctx->args, n, extra);
    CabiPlan *plan = new_plan(ctx, sig, n > sig->params ? extra : nullptr, n);
    if (!plan) return;
    const u32 abi = plan->abi;
    const u32 out = plan->stack_size + plan->copy_size;
    const i32 area = ctx->call_base;  // where an aggregate result lands
    x_restore_rsp(ctx);
    if (out) emit_sub_rsp_imm32(b, out);
    // The copies of by-reference aggregates, then everything that goes on the stack.
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        u32 v = ctx->args[i];
        i32 copy = i32(plan->stack_size + a.copy_off);
        if (a.mode == CABI_BY_REF) {
            ld(ctx, R11, v);
            copy_mem(b, RSP, copy, R11, 0, a.size);
        }
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_STACK) continue;
            if (a.mode == CABI_BY_VALUE) {
                ld(ctx, R11, v);
                copy_mem(b, RSP, i32(p.stack_off), R11, i32(p.value_off), p.size);
            } else if (a.mode == CABI_BY_REF) {
                lea(b, RAX, RSP, copy);
                emit_store_pow2(b, RSP, i32(p.stack_off), RAX, 8);
            } else {
                scalar_into(ctx, RAX, v, a.kind);
                emit_store_pow2(b, RSP, i32(p.stack_off), RAX, 8);
            }
        }
    }
    // Float pieces, through rax; a variadic float on Win64 also in the integer register of its
    // slot.
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_FLOAT_REG) continue;
            bool four = a.mode == CABI_SCALAR ? a.kind == RT_F32 : p.size == 4;
            if (a.mode == CABI_SCALAR) scalar_into(ctx, RAX, ctx->args[i], a.kind);
            else piece_into(ctx, RAX, ctx->args[i], p);
            emit_mov_xmm_gpr(b, p.reg, RAX, four);
            if (p.dup_int) emit_mov_reg_reg(b, int_arg_reg(abi, p.reg), RAX);
        }
    }
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_INT_REG) continue;
            u32 r = int_arg_reg(abi, p.reg);
            if (a.mode == CABI_BY_VALUE) piece_into(ctx, r, ctx->args[i], p);
            else if (a.mode == CABI_BY_REF) lea(b, r, RSP, i32(plan->stack_size + a.copy_off));
            else scalar_into(ctx, r, ctx->args[i], a.kind);
        }
    }
    if (plan->sret_reg == 0) lea(b, abi == CABI_WIN64 ? RCX : RDI, RBP, area);
    if (abi == CABI_SYSV && plan->variadic) emit_mov_reg_imm64(b, RAX, plan->float_regs);
    if (callee < 0) {
        ld_op(ctx, R11, call->a);
        put(b, {0x49, 0xFF, 0xD3});  // call r11
    } else {
        emit_call_fn(ctx, u32(callee), true);
    }
    if (out) emit_add_rsp_imm32(b, out);
    if (call->d != kTacNoReg) {
        switch (plan->ret_mode) {
        case CABI_RET_MEMORY: lea(b, RAX, RBP, area); break;
        case CABI_RET_PIECES:
            // Integer pieces first, from rax and rdx, then the float ones through rax.
            for (u32 pass = 0; pass < 2; pass++)
                for (u32 k = 0; k < plan->ret_piece_count; k++) {
                    const CabiPiece &p = plan->ret_pieces[k];
                    if ((p.class_ == CABI_FLOAT_REG) != (pass == 1)) continue;
                    u32 r = p.reg & 1 ? RDX : RAX;
                    if (pass == 1) {
                        emit_mov_gpr_xmm(b, RAX, p.reg & 1, false);
                        r = RAX;
                    }
                    store_chunks(b, RBP, area + i32(p.value_off), r, p.size < 8 ? p.size : 8);
                }
            lea(b, RAX, RBP, area);
            break;
        case CABI_RET_SCALAR:
            if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG) emit_mov_gpr_xmm(b, RAX, 0, plan->ret_kind == RT_F32);
            else emit_normalize_int_reg(b, RAX, extend_kind(plan->ret_kind));
            break;
        default: break;
        }
        if (is_pair_kind(sig->ret.kind)) {
            // The pair goes to the call's own 16 bytes, as the VM gives it: the destination
            // register may hold nothing yet (the lowering hands the call a fresh one), and
            // whatever it held before is not written through.
            u64 cursor = (u64(ctx->temp_cursor) + 16 + 15) & ~u64(15);
            ctx->temp_cursor = u32(cursor);
            lea(b, RCX, RBP, -i32(cursor + ctx->slot_end));
            st(ctx, call->d, RCX);
            copy_mem(b, RCX, 0, RBP, area, 16);
        } else {
            st(ctx, call->d, RAX);
        }
    }
    std::free(plan);
    ctx->arg_count = 0;
}

void x_cabi_entry_params(XFnCtx *ctx) {
    XBuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    CabiPlan *plan = new_plan(ctx, fn->cabi, nullptr, fn->cabi->params);
    if (!plan) return;
    const u32 abi = plan->abi;
    if (plan->sret_reg == 0) emit_store_slot(b, abi == CABI_WIN64 ? RCX : RDI, ctx->call_base + i32(ctx->hidden_off));
    u32 running = ctx->cparam_off;
    u32 count = plan->argc < fn->params ? plan->argc : fn->params;
    for (u32 i = 0; i < count; i++) {
        const CabiArgPlan &a = plan->args[i];
        if (!a.piece_count) continue;
        const CabiPiece &p0 = a.pieces[0];
        if (a.mode != CABI_BY_VALUE) {
            // A by-reference aggregate arrives as the caller's address, like a pointer.
            if (p0.class_ == CABI_FLOAT_REG) {
                emit_mov_gpr_xmm(b, RAX, p0.reg, a.kind == RT_F32);
                st(ctx, i, RAX);
            } else if (p0.class_ == CABI_STACK) {
                emit_load_bytes(b, RAX, RBP, i32(16 + p0.stack_off), a.size < 8 ? a.size : 8);
                emit_normalize_int_reg(b, RAX, extend_kind(a.kind));
                st(ctx, i, RAX);
            } else {
                u32 r = int_arg_reg(abi, p0.reg);
                emit_normalize_int_reg(b, r, extend_kind(a.kind));
                st(ctx, i, r);
            }
        } else if (a.piece_count == 1 && p0.class_ == CABI_STACK) {
            // The caller's copy on its stack is the aggregate.
            lea(b, RAX, RBP, i32(16 + p0.stack_off));
            st(ctx, i, RAX);
        } else {
            // Rebuilt from its pieces in the call area.
            i32 base = ctx->call_base + i32(running);
            for (u32 k = 0; k < a.piece_count; k++) {
                const CabiPiece &p = a.pieces[k];
                u32 size = p.size < 8 || p.class_ == CABI_STACK ? p.size : 8;
                if (p.class_ == CABI_FLOAT_REG) {
                    emit_mov_gpr_xmm(b, RAX, p.reg, false);
                    store_chunks(b, RBP, base + i32(p.value_off), RAX, size);
                } else if (p.class_ == CABI_STACK) {
                    copy_mem(b, RBP, base + i32(p.value_off), RBP, i32(16 + p.stack_off), size);
                } else {
                    store_chunks(b, RBP, base + i32(p.value_off), int_arg_reg(abi, p.reg), size);
                }
            }
            lea(b, RAX, RBP, base);
            st(ctx, i, RAX);
            running += (a.size + 15) & ~15u;
        }
    }
    std::free(plan);
}

void emit_cabi_entry_return(XFnCtx *ctx, const TacIns *ret) {
    XBuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    CabiPlan *plan = new_plan(ctx, fn->cabi, nullptr, fn->cabi->params);
    if (!plan) return;
    bool value = ret->a.kind == TAC_REG || ret->a.kind == TAC_IMM;
    switch (value ? u32(plan->ret_mode) : u32(CABI_RET_NONE)) {
    case CABI_RET_PIECES:
        // The value is the aggregate's address: its float pieces first (through rax), then the
        // integer ones straight into rax and rdx.
        for (u32 pass = 0; pass < 2; pass++)
            for (u32 k = 0; k < plan->ret_piece_count; k++) {
                const CabiPiece &p = plan->ret_pieces[k];
                if ((p.class_ == CABI_FLOAT_REG) != (pass == 0)) continue;
                ld_op(ctx, R11, ret->a);
                u32 size = p.size < 8 ? p.size : 8;
                if (pass == 0) {
                    emit_load_bytes(b, RAX, R11, i32(p.value_off), size);
                    emit_mov_xmm_gpr(b, p.reg & 1, RAX, size == 4);
                } else {
                    emit_load_bytes(b, p.reg & 1 ? RDX : RAX, R11, i32(p.value_off), size);
                }
            }
        break;
    case CABI_RET_SCALAR:
        ld_op(ctx, RAX, ret->a);
        if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG) emit_mov_xmm_gpr(b, 0, RAX, plan->ret_kind == RT_F32);
        else emit_normalize_int_reg(b, RAX, extend_kind(plan->ret_kind));
        break;
    case CABI_RET_MEMORY:
        // Copied to where the saved hidden pointer says, which is also the result.
        ld_op(ctx, R11, ret->a);
        emit_load_slot(b, RCX, ctx->call_base + i32(ctx->hidden_off));
        copy_mem(b, RCX, 0, R11, 0, plan->ret_size);
        emit_mov_reg_reg(b, RAX, RCX);
        break;
    default: put(b, {0x31, 0xC0}); break;  // xor eax, eax
    }
    std::free(plan);
    emit_exit(ctx);
}
