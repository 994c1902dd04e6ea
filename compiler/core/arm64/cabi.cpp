#include "arm64/cabi.h"

#include <cstdlib>

#include "arm64/encode.h"
#include "arm64/frame.h"
#include "arm64/homes.h"
#include "tac/cabi.h"

namespace {

bool is_pair_kind(u32 k) { return k == RT_OPTIONAL || k == RT_FALLIBLE; }
u32 align16(u32 v) { return (v + 15) & ~15u; }

// An optional or fallible value is the pair {i64 tag, payload word}: across C it travels as that
// struct would, as the VM passes it.
CabiLeaf kPairLeaves[2] = {{0, RT_I64}, {8, RT_I64}};
const CabiType kPairType{RT_STRUCT, 16, 8, 2, kPairLeaves};

// The plan of a call of sig with n arguments (extra kinds for a variadic tail), in heap memory
// the caller frees; null with the generation stopped when it cannot be had.
CabiPlan *plan_of(AFnCtx *ctx, const CabiSig *sig, const u32 *extra, u32 n, const char *name, u32 name_len) {
    CabiPlan *plan = static_cast<CabiPlan *>(std::calloc(1, sizeof(CabiPlan)));
    if (!plan) {
        ctx->code->failed = 1;
        return nullptr;
    }
    CabiSig view = *sig;
    if (is_pair_kind(view.ret.kind)) view.ret = kPairType;
    if (!vesk_cabi_plan_call(vesk_cabi_of(ctx->target), &view, extra, n, plan)) {
        std::free(plan);
        a_fail(ctx, "codegen_aarch64: C call of '%.*s' has more than 64 arguments\n", int(name_len), name);
        return nullptr;
    }
    return plan;
}

// The kind an integer piece is extended to: bool as u8.
u32 c_kind(u32 kind) { return kind == RT_BOOL ? RT_U8 : kind; }

// Copies n bytes from [xs + from] to [xd + to], 8 bytes at a time through x13 (neither base).
void copy_bytes(ABuf *b, u32 d, i64 to, u32 s, i64 from, u32 n) {
    for (u32 done = 0; done < n;) {
        u32 piece = n - done >= 8 ? 8 : n - done;
        a64_load_bytes(b, 13, s, from + done, piece);
        a64_store_bytes(b, d, to + done, 13, piece);
        done += piece;
    }
}

// xr = a scalar argument as the C side takes it: narrowed by its own kind, then by the planned
// kind (bool as u8); a float converted between the widths.
void scalar_int(AFnCtx *ctx, u32 r, u32 v, u32 planned) {
    u32 own = a_val_type(ctx, v);
    a_ld_ext(ctx, r, tac_reg(v), own);
    u32 k = c_kind(planned);
    if (k != own && a_is_narrow(k)) a64_normalize(ctx->code, r, k);
}

void scalar_float(AFnCtx *ctx, u32 reg, u32 v, bool to_f32) {
    ABuf *b = ctx->code;
    bool from_f32 = a_val_type(ctx, v) == RT_F32;
    ld(ctx, 13, v);
    emit32(b, a_fmov_to_fp(!from_f32, reg, 13));
    if (from_f32 != to_f32) emit32(b, a_fcvt(!to_f32, reg, reg));
}

}  // namespace

u32 a64_cabi_result_bytes(const CabiSig *sig) {
    if (is_pair_kind(sig->ret.kind)) return 16;
    return sig->ret.kind == RT_STRUCT ? align16(sig->ret.size ? sig->ret.size : 1) : 0;
}

void a64_emit_cabi_call(AFnCtx *ctx, const TacIns *call, const CabiSig *sig, i64 callee) {
    ABuf *b = ctx->code;
    u32 n = call->x;
    const TacFn *named = callee >= 0 ? &ctx->mod->fns[callee] : ctx->fn;
    u32 extra[kCabiMaxArgs];
    vesk_cabi_extra_kinds(ctx->fn, sig, ctx->args, n, extra);
    CabiPlan *plan = plan_of(ctx, sig, n > sig->params ? extra : nullptr, n, named->name, named->name_len);
    if (!plan) return;
    u32 out = plan->stack_size + plan->copy_size;
    if (out) emit_addsub_imm(b, true, SP, SP, out);
    // Copies and stack pieces first, then float registers, then integer registers (last, so
    // that nothing else needs x0 … x7 after them).
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        u32 v = ctx->args[i];
        u32 copy_at = plan->stack_size + a.copy_off;
        if (a.mode == CABI_BY_REF) {
            ld(ctx, 12, v);
            emit_addsub_imm(b, false, 14, SP, copy_at);
            copy_bytes(b, 14, 0, 12, 0, a.size);
        }
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_STACK) continue;
            if (a.mode == CABI_BY_VALUE) {
                ld(ctx, 12, v);
                copy_bytes(b, SP, p.stack_off, 12, p.value_off, p.size);
            } else if (a.mode == CABI_BY_REF) {
                emit_addsub_imm(b, false, 13, SP, copy_at);
                emit_ls(b, A_STRX, 8, 13, SP, p.stack_off);
            } else if (a_is_float(a.kind)) {
                scalar_float(ctx, 16, v, a.kind == RT_F32);
                emit32(b, a_fmov_from_fp(a.kind != RT_F32, 13, 16));
                a64_store_bytes(b, SP, p.stack_off, 13, p.size);
            } else {
                scalar_int(ctx, 13, v, a.kind);
                a64_store_bytes(b, SP, p.stack_off, 13, p.size);
            }
        }
    }
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_FLOAT_REG) continue;
            if (a.mode == CABI_SCALAR) {
                scalar_float(ctx, p.reg, ctx->args[i], a.kind == RT_F32 || (p.size == 4 && !a_is_float(a.kind)));
                continue;
            }
            ld(ctx, 12, ctx->args[i]);
            a64_load_bytes(b, 13, 12, p.value_off, p.size);
            emit32(b, a_fmov_to_fp(p.size != 4, p.reg, 13));
        }
    }
    for (u32 i = 0; i < plan->argc; i++) {
        const CabiArgPlan &a = plan->args[i];
        for (u32 k = 0; k < a.piece_count; k++) {
            const CabiPiece &p = a.pieces[k];
            if (p.class_ != CABI_INT_REG) continue;
            if (a.mode == CABI_BY_VALUE) {
                ld(ctx, 12, ctx->args[i]);
                a64_load_bytes(b, p.reg, 12, p.value_off, p.size);
            } else if (a.mode == CABI_BY_REF) {
                emit_addsub_imm(b, false, p.reg, SP, plan->stack_size + a.copy_off);
            } else {
                scalar_int(ctx, p.reg, ctx->args[i], a.kind);
            }
        }
    }
    u64 result_at = 0;
    u32 result_bytes = a64_cabi_result_bytes(sig);
    if (plan->ret_indirect) {
        // The callee writes the result where x8 points: the call's own bytes, or scratch bytes
        // when the result is not kept.
        result_at = a_reserve_temp(ctx, result_bytes, true);
        a_frame_addr(ctx, 8, result_at);
    }
    if (callee < 0) {
        ld_op(ctx, 16, call->a);
        emit_blr(b);
    } else {
        emit_call_fn(ctx, u32(callee), true);
    }
    if (out) emit_addsub_imm(b, false, SP, SP, out);
    if (call->d != kTacNoReg) {
        switch (plan->ret_mode) {
        case CABI_RET_MEMORY: a_frame_addr(ctx, 0, result_at); break;
        case CABI_RET_PIECES: {
            a_frame_addr(ctx, 12, a_reserve_temp(ctx, result_bytes, true));
            for (u32 k = 0; k < plan->ret_piece_count; k++) {
                const CabiPiece &p = plan->ret_pieces[k];
                if (p.class_ != CABI_FLOAT_REG) continue;
                emit32(b, a_fmov_from_fp(p.size != 4, 13, p.reg));
                a64_store_bytes(b, 12, p.value_off, 13, p.size);
            }
            for (u32 k = 0; k < plan->ret_piece_count; k++) {
                const CabiPiece &p = plan->ret_pieces[k];
                if (p.class_ == CABI_INT_REG) a64_store_bytes(b, 12, p.value_off, p.reg, p.size);
            }
            emit_mov_reg(b, 0, 12);
            break;
        }
        case CABI_RET_SCALAR:
            if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG) emit32(b, a_fmov_from_fp(plan->ret_kind != RT_F32, 0, 0));
            else a64_normalize(b, 0, c_kind(plan->ret_kind));
            break;
        default: emit32(b, a_mov(0, XZR)); break;
        }
        st(ctx, call->d, 0);
    }
    std::free(plan);
    ctx->arg_count = 0;
}

void a64_cabi_entry_params(AFnCtx *ctx) {
    ABuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    const CabiSig *sig = fn->cabi;
    CabiPlan *plan = plan_of(ctx, sig, nullptr, sig->params, fn->name, fn->name_len);
    if (!plan) return;
    i64 base = ctx->call_base;
    i64 incoming = i64(ctx->save_size) + 16;
    if (plan->ret_indirect) emit_ls(b, A_STRX, 8, 8, 29, base + ctx->saved_x8_off);
    i64 running = ctx->cparam_off;
    u32 count = plan->argc < fn->params ? plan->argc : fn->params;
    for (u32 i = 0; i < count; i++) {
        const CabiArgPlan &a = plan->args[i];
        if (!a.piece_count) continue;
        const CabiPiece &p0 = a.pieces[0];
        if (a.mode == CABI_BY_VALUE && (a.piece_count > 1 || p0.class_ != CABI_STACK)) {
            // Rebuilt in the call area; the parameter is its address.
            emit_add_off(b, 12, 29, base + running);
            for (u32 k = 0; k < a.piece_count; k++) {
                const CabiPiece &p = a.pieces[k];
                if (p.class_ == CABI_FLOAT_REG) {
                    emit32(b, a_fmov_from_fp(p.size != 4, 13, p.reg));
                    a64_store_bytes(b, 12, p.value_off, 13, p.size);
                } else if (p.class_ == CABI_STACK) {
                    copy_bytes(b, 12, p.value_off, 29, incoming + p.stack_off, p.size);
                } else {
                    a64_store_bytes(b, 12, p.value_off, p.reg, p.size);
                }
            }
            st(ctx, i, 12);
            running += align16(a.size);
            continue;
        }
        if (a.mode == CABI_BY_VALUE) {
            // One piece on the stack: the caller's copy itself.
            emit_add_off(b, 13, 29, incoming + p0.stack_off);
            st(ctx, i, 13);
            continue;
        }
        u32 r;
        if (p0.class_ == CABI_FLOAT_REG) {
            emit32(b, a_fmov_from_fp(a.kind != RT_F32, 13, p0.reg));
            r = 13;
        } else if (p0.class_ == CABI_STACK) {
            a64_load_bytes(b, 13, 29, incoming + p0.stack_off, p0.size < 8 ? p0.size : 8);
            a64_normalize(b, 13, c_kind(a.kind));
            r = 13;
        } else {
            r = p0.reg;
            a64_normalize(b, r, c_kind(a.kind));
        }
        st(ctx, i, r);
    }
    std::free(plan);
}

void a64_emit_cabi_entry_return(AFnCtx *ctx, const TacIns *ret) {
    ABuf *b = ctx->code;
    const TacFn *fn = ctx->fn;
    if (ret->a.kind == TAC_NONE) {
        emit32(b, a_mov(0, XZR));
        return;
    }
    CabiSig only_result = *fn->cabi;
    only_result.params = 0;
    CabiPlan *plan = plan_of(ctx, &only_result, nullptr, 0, fn->name, fn->name_len);
    if (!plan) return;
    switch (plan->ret_mode) {
    case CABI_RET_PIECES:
        ld_op(ctx, 12, ret->a);
        for (u32 k = 0; k < plan->ret_piece_count; k++) {
            const CabiPiece &p = plan->ret_pieces[k];
            if (p.class_ != CABI_FLOAT_REG) continue;
            a64_load_bytes(b, 13, 12, p.value_off, p.size);
            emit32(b, a_fmov_to_fp(p.size != 4, p.reg, 13));
        }
        for (u32 k = 0; k < plan->ret_piece_count; k++) {
            const CabiPiece &p = plan->ret_pieces[k];
            if (p.class_ == CABI_INT_REG) a64_load_bytes(b, p.reg, 12, p.value_off, p.size);
        }
        break;
    case CABI_RET_SCALAR:
        ld_op(ctx, 0, ret->a);
        if (plan->ret_pieces[0].class_ == CABI_FLOAT_REG) emit32(b, a_fmov_to_fp(plan->ret_kind != RT_F32, 0, 0));
        break;
    case CABI_RET_MEMORY:
        ld_op(ctx, 12, ret->a);
        emit_ls(b, A_LDRX, 8, 8, 29, i64(ctx->call_base) + ctx->saved_x8_off);
        copy_bytes(b, 8, 0, 12, 0, plan->ret_size);
        emit_mov_reg(b, 0, 8);
        break;
    default: emit32(b, a_mov(0, XZR)); break;
    }
    std::free(plan);
}
