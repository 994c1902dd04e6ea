#include "arm64/homes.h"

#include "arm64/encode.h"

u32 a_val_type(const AFnCtx *ctx, u32 v) { return tac_fn_reg_type(ctx->fn, v); }

u32 a_op_type(const AFnCtx *ctx, const TacOperand &o) { return o.kind == TAC_REG ? a_val_type(ctx, u32(o.value)) : RT_I64; }

bool a_is_narrow(u32 k) { return (k >= RT_I8 && k <= RT_I32) || (k >= RT_U8 && k <= RT_U32); }

bool a_is_signed_narrow(u32 k) { return k >= RT_I8 && k <= RT_I32; }

bool a_is_float(u32 k) { return k == RT_F32 || k == RT_F64; }

u64 a_extend_const(u64 c, u32 kind) {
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

i32 a_slot_off(const AFnCtx *ctx, u32 v) {
    u64 s = ctx->slot_of ? ctx->slot_of[v] : v;
    return -i32(8 * s + 8);
}

namespace {

bool has(const u8 *table, u32 v) { return table && table[v] != kANoReg; }


// The save slot of register p (a plan's rare saves) while the current instruction keeps it there.
bool in_save_slot(const AFnCtx *ctx, u32 p) { return p < 32 && (ctx->saved_mask >> p & 1); }

}  // namespace

void ld(AFnCtx *ctx, u32 r, u32 v) {
    ABuf *b = ctx->code;
    if (ctx->is_const && ctx->is_const[v]) {
        emit_mov_imm(b, r, ctx->const_val[v]);
        return;
    }
    if (has(ctx->freg_of, v)) {
        emit32(b, a_fmov_from_fp(a_val_type(ctx, v) != RT_F32, r, ctx->freg_of[v]));
        return;
    }
    if (has(ctx->phys_of, v) && !in_save_slot(ctx, ctx->phys_of[v])) {
        emit_mov_reg(b, r, ctx->phys_of[v]);
        return;
    }
    i32 off = a_slot_off(ctx, v);
    if (ctx->spill_end == i32(b->len) && ctx->spill_off == off) {
        emit_mov_reg(b, r, ctx->spill_reg);
        return;
    }
    emit_ls(b, A_LDRX, 8, r, 29, off);
}

void st(AFnCtx *ctx, u32 v, u32 r) {
    ABuf *b = ctx->code;
    if ((ctx->is_const && ctx->is_const[v]) || (ctx->no_home && ctx->no_home[v])) return;
    if (has(ctx->freg_of, v)) {
        emit32(b, a_fmov_to_fp(a_val_type(ctx, v) != RT_F32, ctx->freg_of[v], r));
        return;
    }
    if (has(ctx->phys_of, v)) {
        emit_mov_reg(b, ctx->phys_of[v], r);
        return;
    }
    i32 off = a_slot_off(ctx, v);
    emit_ls(b, A_STRX, 8, r, 29, off);
    if (r != XZR && ctx->phys_of) {
        ctx->spill_end = i32(b->len);
        ctx->spill_off = off;
        ctx->spill_reg = r;
    }
}

void ld_op(AFnCtx *ctx, u32 r, const TacOperand &o) {
    if (o.kind == TAC_REG) ld(ctx, r, u32(o.value));
    else emit_mov_imm(ctx->code, r, o.kind == TAC_IMM ? u64(o.value) : 0);
}

void a_ld_ext(AFnCtx *ctx, u32 r, const TacOperand &o, u32 k) {
    ABuf *b = ctx->code;
    if (!a_is_narrow(k)) {
        ld_op(ctx, r, o);
        return;
    }
    if (o.kind != TAC_REG) {
        emit_mov_imm(b, r, a_extend_const(o.kind == TAC_IMM ? u64(o.value) : 0, k));
        return;
    }
    u32 v = u32(o.value);
    if (ctx->is_const && ctx->is_const[v]) {
        emit_mov_imm(b, r, a_extend_const(ctx->const_val[v], k));
        return;
    }
    if (has(ctx->freg_of, v) || (has(ctx->phys_of, v) && in_save_slot(ctx, ctx->phys_of[v]))) {
        ld(ctx, r, v);
        a64_normalize(b, r, k);
        return;
    }
    if (has(ctx->phys_of, v)) {
        a64_extend(b, r, ctx->phys_of[v], k);
        return;
    }
    i32 off = a_slot_off(ctx, v);
    if (ctx->spill_end == i32(b->len) && ctx->spill_off == off) {
        a64_extend(b, r, ctx->spill_reg, k);
        return;
    }
    switch (k) {
    case RT_I8: emit_ls(b, A_LDRSB, 1, r, 29, off); break;
    case RT_I16: emit_ls(b, A_LDRSH, 2, r, 29, off); break;
    case RT_I32: emit_ls(b, A_LDRSW, 4, r, 29, off); break;
    case RT_U8: emit_ls(b, A_LDRB, 1, r, 29, off); break;
    case RT_U16: emit_ls(b, A_LDRH, 2, r, 29, off); break;
    default: emit_ls(b, A_LDRW, 4, r, 29, off); break;
    }
}

u32 a_fld(AFnCtx *ctx, u32 n, const TacOperand &o, bool f32) {
    if (o.kind == TAC_REG && has(ctx->freg_of, u32(o.value))) return ctx->freg_of[o.value];
    ld_op(ctx, 0, o);
    emit32(ctx->code, a_fmov_to_fp(!f32, n, 0));
    return n;
}

void a_fst(AFnCtx *ctx, u32 v, u32 n, bool f32) {
    if (has(ctx->freg_of, v)) {
        if (ctx->freg_of[v] != n) emit32(ctx->code, a_fmov_reg(true, ctx->freg_of[v], n));
        return;
    }
    emit32(ctx->code, a_fmov_from_fp(!f32, 0, n));
    st(ctx, v, 0);
}

void a64_extend(ABuf *b, u32 d, u32 n, u32 kind) {
    switch (kind) {
    case RT_I8: emit32(b, a_sxtb(d, n)); break;
    case RT_I16: emit32(b, a_sxth(d, n)); break;
    case RT_I32: emit32(b, a_sxtw(d, n)); break;
    case RT_U8: emit32(b, a_uxtb(d, n)); break;
    case RT_U16: emit32(b, a_uxth(d, n)); break;
    case RT_U32: emit32(b, a_mov32(d, n)); break;
    default: emit_mov_reg(b, d, n); break;
    }
}

void a64_normalize(ABuf *b, u32 r, u32 kind) {
    switch (kind) {
    case RT_BOOL:
    case RT_U8: emit32(b, a_uxtb(r, r)); break;
    case RT_I8: emit32(b, a_sxtb(r, r)); break;
    case RT_I16: emit32(b, a_sxth(r, r)); break;
    case RT_I32: emit32(b, a_sxtw(r, r)); break;
    case RT_U16: emit32(b, a_uxth(r, r)); break;
    case RT_U32: emit32(b, a_mov32(r, r)); break;
    default: break;
    }
}

void a64_saves(AFnCtx *ctx, bool load) {
    u32 list[18], fp[18], n = 0;
    for (u32 r = 19; r <= 28; r++)
        if (ctx->save_gpr >> r & 1) fp[n] = 0, list[n++] = r;
    for (u32 r = 8; r <= 15; r++)
        if (ctx->save_fpr >> r & 1) fp[n] = 1, list[n++] = r;
    i32 off = 16;
    for (u32 i = 0; i < n;) {
        if (i + 1 < n && fp[i + 1] == fp[i]) {
            emit32(ctx->code, a_ldstp(load, fp[i], fp[i] ? 1 : 2, 0, list[i], list[i + 1], 29, off));
            off += 16;
            i += 2;
        } else {
            u32 base = fp[i] ? (load ? A_LDRD : A_STRD) : (load ? A_LDRX : A_STRX);
            emit_ls(ctx->code, base, 8, list[i], 29, off);
            off += 8;
            i++;
        }
    }
}

void emit_mov_imm(ABuf *b, u32 d, u64 v) {
    if (v == 0) {
        emit32(b, a_mov(d, XZR));
        return;
    }
    u32 zeros = 0, ones = 0;
    for (u32 i = 0; i < 4; i++) {
        u32 chunk = u32(v >> (16 * i)) & 0xFFFF;
        zeros += chunk == 0;
        ones += chunk == 0xFFFF;
    }
    u32 enc;
    if (zeros <= 2 && ones <= 2 && a64_bitmask(v, true, &enc)) {
        emit32(b, a_logic_imm(1, false, d, XZR, enc));
        return;
    }
    u32 background = ones > zeros ? 0xFFFF : 0;
    bool first = true;
    for (u32 i = 0; i < 4; i++) {
        u32 chunk = u32(v >> (16 * i)) & 0xFFFF;
        if (chunk == background) continue;
        if (first) emit32(b, background ? a_movw(0, false, d, ~chunk & 0xFFFF, i) : a_movw(2, false, d, chunk, i));
        else emit32(b, a_movw(3, false, d, chunk, i));
        first = false;
    }
    if (first) emit32(b, a_movw(0, false, d, 0, 0));
}

void emit_addsub_imm(ABuf *b, bool sub, u32 d, u32 n, u32 k) {
    if (k <= 4095) {
        emit32(b, a_addsub_imm(sub, false, false, d, n, k));
    } else if ((k & 0xFFF) == 0 && k <= 0xFFF000) {
        emit32(b, a_addsub_imm(sub, false, false, d, n, k >> 12, true));
    } else {
        emit_mov_imm(b, 17, k);
        emit32(b, a_addsub_ext(sub, false, d, n, 17, 3));
    }
}

void emit_add_off(ABuf *b, u32 d, u32 n, i64 off) {
    if (off >= 0 && off <= 0xFFFFFFFFll) {
        if (off || d != n) emit_addsub_imm(b, false, d, n, u32(off));
    } else if (off < 0 && off >= -0xFFFFFFFFll) {
        emit_addsub_imm(b, true, d, n, u32(-off));
    } else {
        emit_mov_imm(b, 17, u64(off));
        emit32(b, a_addsub_ext(false, false, d, n, 17, 3));
    }
}

void emit_ls(ABuf *b, u32 base, u32 z, u32 t, u32 n, i64 off) {
    if (off >= 0 && off % z == 0 && off / z <= 4095) {
        emit32(b, a_ls_uimm(base, z, t, n, u32(off)));
    } else if (off >= -256 && off <= 255) {
        emit32(b, a_ls_unscaled(base, t, n, i32(off)));
    } else {
        emit_mov_imm(b, 17, u64(off));
        emit32(b, a_ls_reg(base, t, n, 17));
    }
}

void a64_store_bytes(ABuf *b, u32 n, i64 off, u32 s, u32 c) {
    u32 done = 0;
    while (done < c) {
        u32 left = c - done;
        u32 piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
        u32 base = piece == 8 ? A_STRX : piece == 4 ? A_STRW : piece == 2 ? A_STRH : A_STRB;
        emit_ls(b, base, piece, s, n, off + done);
        done += piece;
        if (done < c) emit32(b, a_shift_imm(1, false, s, s, 8 * piece));
    }
}

void a64_load_bytes(ABuf *b, u32 d, u32 n, i64 off, u32 c) {
    u32 done = 0;
    while (done < c) {
        u32 left = c - done;
        u32 piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
        u32 base = piece == 8 ? A_LDRX : piece == 4 ? A_LDRW : piece == 2 ? A_LDRH : A_LDRB;
        if (!done) {
            emit_ls(b, base, piece, d, n, off);
        } else {
            emit_ls(b, base, piece, 14, n, off + done);
            emit32(b, a_logic_reg(1, false, false, d, d, 14, 0, 8 * done));
        }
        done += piece;
    }
}
