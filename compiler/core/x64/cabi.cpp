#include "x64/cabi.h"

#include <cstdlib>
#include <initializer_list>

#include "tac/cabi.h"
#include "x64/encode.h"
#include "x64/frame.h"
#include "x64/homes.h"

namespace {

// The integer argument registers by index: Win64 rcx, rdx, r8, r9 (modulo 4); System V rdi,
// rsi, rdx, rcx, r8, r9 (an index above 5 taken as 5).
u32 int_arg_reg(u32 abi, u32 index) {
    static const u32 win64[4] = {RCX, RDX, R8, R9};
    static const u32 sysv[6] = {RDI, RSI, RDX, RCX, R8, R9};
    return abi == CABI_WIN64 ? win64[index % 4] : sysv[index > 5 ? 5 : index];
}

bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }

// Whether the plan moves only integer, pointer and bool scalars, in registers or on the stack.
bool integer_only(const CabiPlan &plan) {
    if (plan.ret_mode != CABI_RET_NONE &&
        (plan.ret_mode != CABI_RET_SCALAR || plan.ret_pieces[0].class_ != CABI_INT_REG))
        return false;
    for (u32 i = 0; i < plan.argc; i++) {
        const CabiArgPlan &a = plan.args[i];
        if (a.mode != CABI_SCALAR || a.piece_count != 1 || a.pieces[0].class_ == CABI_FLOAT_REG) return false;
    }
    return plan.copy_size == 0;
}

// The kind an integer argument is extended from: bool as u8.
u32 extend_kind(u32 kind) { return kind == RT_BOOL ? RT_U8 : kind; }

}  // namespace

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

void emit_cabi_call(XFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee) {
    XBuf *b = ctx->code;
    const char *what = tac_opcode_name(call->op);
    u32 n = call->x < kCabiMaxArgs ? call->x : kCabiMaxArgs;
    u32 extra[kCabiMaxArgs];
    vesk_cabi_extra_kinds(ctx->fn, sig, ctx->args, n, extra);
    u32 abi = vesk_cabi_of(ctx->target);
    CabiPlan *plan = static_cast<CabiPlan *>(std::malloc(sizeof(CabiPlan)));
    if (!plan) {
        b->failed = 1;
        return;
    }
    if (!vesk_cabi_plan_call(abi, sig, extra, n, plan) || !integer_only(*plan)) {
        std::free(plan);
        x_unsupported(ctx, what);
        return;
    }
    u32 out = plan->stack_size + plan->copy_size;
    if (out) emit_sub_rsp_imm32(b, out);
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiPiece &p = plan->args[i].pieces[0];
        if (p.class_ != CABI_STACK) continue;
        ld(ctx, RAX, ctx->args[i]);
        emit_store_pow2(b, RSP, i32(p.stack_off), RAX, 8);
    }
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        if (a.pieces[0].class_ != CABI_INT_REG) continue;
        u32 r = int_arg_reg(abi, a.pieces[0].reg);
        x_ld_ext(ctx, r, tac_reg(ctx->args[i]), extend_kind(a.kind));
    }
    if (callee < 0) ld_op(ctx, R11, call->a);
    if (abi == CABI_SYSV && plan->variadic) emit_mov_reg_imm64(b, RAX, plan->float_regs);
    if (callee < 0) {
        for (u8 v : {0x49, 0xFF, 0xD3}) emit8(b, v);  // call r11
    } else {
        emit_call_fn(ctx, u32(callee));
    }
    if (out) emit_add_rsp_imm32(b, out);
    if (call->d != kTacNoReg && plan->ret_mode == CABI_RET_SCALAR) {
        u32 kind = plan->ret_kind;
        if (is_pair_kind(kind)) {
            ld(ctx, RCX, call->d);
            for (u8 v : {0x48, 0x89, 0x11}) emit8(b, v);        // mov [rcx], rdx
            for (u8 v : {0x48, 0x89, 0x41, 0x08}) emit8(b, v);  // mov [rcx + 8], rax
        } else {
            emit_normalize_int_reg(b, RAX, extend_kind(kind));
            st(ctx, call->d, RAX);
        }
    }
    std::free(plan);
    ctx->arg_count = 0;
}
