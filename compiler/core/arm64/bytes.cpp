// move_bytes and fill_bytes: loops of their own in the function's code, 16 bytes a step and then
// bytes. The destination address is in x0, the source or the fill byte in x1, the count (signed:
// zero or less does nothing) in x2.
#include <initializer_list>

#include "arm64/emit.h"
#include "arm64/encode.h"
#include "arm64/homes.h"

namespace {

void load_operands(AFnCtx *ctx, const TacIns *in) {
    ld(ctx, 0, in->d);
    ld_op(ctx, 1, in->a);
    ld_op(ctx, 2, in->b);
}

// cmp x2, #16; b.lo: the head of a 16-byte loop; the offset of the b.lo to patch.
u32 while_16(ABuf *b) {
    emit32(b, a_addsub_imm(true, true, false, XZR, 2, 16));
    return emit_bcond(b, A_LO);
}

}  // namespace

void emit_move_bytes(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    load_operands(ctx, in);
    emit32(b, a_addsub_imm(true, true, false, XZR, 2, 0));
    u32 none = emit_bcond(b, A_LE);
    // The destination below the source, or count bytes or more above it: forward.
    emit32(b, a_addsub_reg(true, false, false, 9, 0, 1));
    emit32(b, a_addsub_reg(true, true, false, XZR, 9, 2));
    u32 forward = emit_bcond(b, A_HS);
    u32 same = emit_cbz(b, 9);
    // Backward, 16 bytes at a time from the end, then bytes.
    u32 back16 = b->len;
    u32 back_bytes = while_16(b);
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 16));
    emit32(b, a_addsub_reg(false, false, false, 9, 1, 2));
    emit32(b, a_ldstp(true, false, 2, 0, 16, 17, 9, 0));
    emit32(b, a_addsub_reg(false, false, false, 9, 0, 2));
    emit32(b, a_ldstp(false, false, 2, 0, 16, 17, 9, 0));
    a64_patch_branch(b, emit_b(b), back16);
    a64_patch_branch(b, back_bytes, b->len);
    u32 back1 = b->len;
    u32 back_done = emit_cbz(b, 2);
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 1));
    emit32(b, a_ls_reg(A_LDRB, 16, 1, 2));
    emit32(b, a_ls_reg(A_STRB, 16, 0, 2));
    a64_patch_branch(b, emit_b(b), back1);
    // Forward.
    a64_patch_branch(b, forward, b->len);
    u32 fwd16 = b->len;
    u32 fwd_bytes = while_16(b);
    emit32(b, a_ldstp(true, false, 2, 1, 16, 17, 1, 16));
    emit32(b, a_ldstp(false, false, 2, 1, 16, 17, 0, 16));
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 16));
    a64_patch_branch(b, emit_b(b), fwd16);
    a64_patch_branch(b, fwd_bytes, b->len);
    u32 fwd1 = b->len;
    u32 fwd_done = emit_cbz(b, 2);
    emit32(b, a_ls_post(A_LDRB, 16, 1, 1));
    emit32(b, a_ls_post(A_STRB, 16, 0, 1));
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 1));
    a64_patch_branch(b, emit_b(b), fwd1);
    for (u32 at : {none, same, back_done, fwd_done}) a64_patch_branch(b, at, b->len);
}

void emit_fill_bytes(AFnCtx *ctx, const TacIns *in) {
    ABuf *b = ctx->code;
    load_operands(ctx, in);
    emit32(b, a_addsub_imm(true, true, false, XZR, 2, 0));
    u32 none = emit_bcond(b, A_LE);
    u32 enc = 0;
    a64_bitmask(0xFF, true, &enc);
    emit32(b, a_logic_imm(0, false, 1, 1, enc));
    emit_mov_imm(b, 17, 0x0101010101010101ull);
    emit32(b, a_madd(false, false, 16, 1, 17, XZR));
    u32 loop16 = b->len;
    u32 bytes = while_16(b);
    emit32(b, a_ldstp(false, false, 2, 1, 16, 16, 0, 16));
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 16));
    a64_patch_branch(b, emit_b(b), loop16);
    a64_patch_branch(b, bytes, b->len);
    u32 loop1 = b->len;
    u32 done = emit_cbz(b, 2);
    emit32(b, a_ls_post(A_STRB, 16, 0, 1));
    emit32(b, a_addsub_imm(true, false, false, 2, 2, 1));
    a64_patch_branch(b, emit_b(b), loop1);
    a64_patch_branch(b, none, b->len);
    a64_patch_branch(b, done, b->len);
}

void emit_zero_words(ABuf *b, u32 r, u64 n) {
    if (n <= 16) {
        for (u64 k = 0; k + 1 < n; k += 2) emit32(b, a_ldstp(false, false, 2, 0, XZR, XZR, r, i32(8 * k)));
        if (n % 2) emit32(b, a_ls_uimm(A_STRX, 8, XZR, r, u32(8 * (n - 1))));
        return;
    }
    emit_mov_reg(b, 16, r);
    emit_mov_imm(b, 17, n / 2);
    u32 loop = b->len;
    emit32(b, a_ldstp(false, false, 2, 1, XZR, XZR, 16, 16));
    emit32(b, a_addsub_imm(true, true, false, 17, 17, 1));
    a64_patch_branch(b, emit_bcond(b, A_NE), loop);
    if (n % 2) emit32(b, a_ls_uimm(A_STRX, 8, XZR, 16, 0));
}
