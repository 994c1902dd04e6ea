/*
 * Finds where a value lives (known constant, XMM register, general register or 8-byte frame slot)
 * and emits the moves between that home and the register an instruction needs. The lookups read
 * tables in the context, with 255 meaning no register; ld and st build on them, and the extending
 * loads, moves, casts and parameter intake build on those in turn. Slot offsets depend on
 * save_size, so the frame layout must be fixed before code is emitted. For memory accesses, x_addr
 * forms an operand that may occupy RAX and RCX, and x_load or x_store consumes it.
 */
#include "x64/homes.h"

#include "x64/encode.h"
#include "x64/plan.h"

u32 x_val_type(const XFnCtx *ctx, u32 v) { return tac_fn_reg_type(ctx->fn, v); }

// The range tests rest on the kinds being numbered in a row: a kind inserted inside either range
// would count as narrow.
bool x_is_narrow(u32 k) { return (k >= RT_I8 && k <= RT_I32) || (k >= RT_U8 && k <= RT_U32); }

bool x_is_signed_narrow(u32 k) { return k >= RT_I8 && k <= RT_I32; }

bool x_is_float(u32 k) { return k == RT_F32 || k == RT_F64; }

// A slot table wins over the representative table; with neither, or past value_total, a value's
// own number is its slot.
u32 x_slot_index(const XFnCtx *ctx, u32 v) {
    if (v < ctx->value_total) {
        if (ctx->slot_of) return ctx->slot_of[v];
        if (ctx->rep_of) return ctx->rep_of[v];
    }
    return v;
}

// Slots grow down from below the register save area: with save_size 32, index 0 is at rbp - 40 and
// index 3 at rbp - 64.
i32 var_slot(const XFnCtx *ctx, u32 v) { return -i32(ctx->save_size + 8 * x_slot_index(ctx, v) + 8); }

u32 x_value_slots(const XFnCtx *ctx) { return (ctx->slot_of ? ctx->slot_count : ctx->reg_slots) + ctx->fn->locals; }

// The save slots of rare_saved registers follow the value slots, ranked by register number, and
// layout counts them in the same total. With registers 3 and 12 in the mask, 10 value slots and
// save_size 32, register 12 has rank 1 and lies at rbp - 128.
i32 x_save_slot(const XFnCtx *ctx, u32 r) {
    u32 lower = u32(__builtin_popcount(ctx->rare_saved & ((1u << r) - 1)));
    return -i32(ctx->save_size + 8 * (x_value_slots(ctx) + lower) + 8);
}

void xa_slot(XMem *out, const XFnCtx *ctx, u32 v) { *out = XMem{RBP, -1, 1, var_slot(ctx, v)}; }

u8 x_freg(const XFnCtx *ctx, u32 v) { return ctx->freg_of && v < ctx->value_total ? ctx->freg_of[v] : 255; }

// x_follow_pieces rewrites phys_of as blocks are emitted, so the answer holds only for the current
// position and must not be kept across blocks.
u8 x_greg(const XFnCtx *ctx, u32 v) { return ctx->phys_of && v < ctx->value_total ? ctx->phys_of[v] : 255; }

// The register an instruction may read v from directly. A constant is refused because st never
// writes one to its register, and a displaced register because its value is then in the save slot;
// on 255 the caller goes through ld.
u8 x_src_greg(const XFnCtx *ctx, u32 v) {
    u8 g = x_greg(ctx, v);
    if (g == 255 || (ctx->is_const && v < ctx->value_total && ctx->is_const[v]) || (ctx->displaced >> g & 1)) return 255;
    return g;
}

bool var_is_f32(const XFnCtx *ctx, u32 v) { return x_val_type(ctx, v) == RT_F32; }

namespace {

bool known_const(const XFnCtx *ctx, u32 v) { return ctx->is_const && v < ctx->value_total && ctx->is_const[v]; }

}  // namespace

// The constant test comes first because a constant's register or slot is never filled by st. A
// displaced register is read from its save slot, not from the register itself.
void ld(XFnCtx *ctx, u32 r, u32 v) {
    if (known_const(ctx, v)) emit_mov_imm(ctx->code, r, ctx->const_val[v]);
    else if (u8 x = x_freg(ctx, v); x != 255) emit_mov_gpr_xmm(ctx->code, r, x, var_is_f32(ctx, v));
    else if (u8 g = x_greg(ctx, v); g != 255) {
        if (ctx->displaced >> g & 1) emit_load_slot(ctx->code, r, x_save_slot(ctx, g));
        else if (g != r) emit_mov_reg_reg(ctx->code, r, g);
    } else emit_load_slot(ctx->code, r, var_slot(ctx, v));
}

void st(XFnCtx *ctx, u32 v, u32 r) {
    // Nothing is stored for a constant: readers rebuild it from const_val.
    if (known_const(ctx, v)) return;
    if (u8 x = x_freg(ctx, v); x != 255) emit_mov_xmm_gpr(ctx->code, x, r, var_is_f32(ctx, v));
    else if (u8 g = x_greg(ctx, v); g != 255) {
        if (g != r) emit_mov_reg_reg(ctx->code, g, r);
    } else emit_store_slot(ctx->code, r, var_slot(ctx, v));
}

// Returns the register that really holds the value, which with in_place can be its own home
// instead of x, so the caller must use the result and not assume x. Without a readable register
// the value passes through RAX, which is lost.
u32 fld(XFnCtx *ctx, u32 x, u32 v, bool is_f32, bool in_place) {
    if (u8 y = x_freg(ctx, v); y != 255) {
        if (in_place) return y;
        if (y != x) emit_movapd_xx(ctx->code, x, y);
        return x;
    }
    u8 g = x_src_greg(ctx, v);
    if (g == 255) {
        ld(ctx, RAX, v);
        g = RAX;
    }
    emit_mov_xmm_gpr(ctx->code, x, g, is_f32);
    return x;
}

// Overwrites RAX when v has no XMM home.
void fst(XFnCtx *ctx, u32 v, u32 x, bool is_f32) {
    if (u8 y = x_freg(ctx, v); y != 255) {
        if (y != x) emit_movapd_xx(ctx->code, y, x);
        return;
    }
    emit_mov_gpr_xmm(ctx->code, RAX, x, is_f32);
    st(ctx, v, RAX);
}

void ld_op(XFnCtx *ctx, u32 r, const TacOperand &o) {
    // Operands that are neither register nor immediate load as zero.
    if (o.kind == TAC_REG) ld(ctx, r, u32(o.value));
    else emit_mov_imm(ctx->code, r, o.kind == TAC_IMM ? u64(o.value) : 0);
}

u32 x_op_type(const XFnCtx *ctx, const TacOperand &o) { return o.kind == TAC_REG ? x_val_type(ctx, u32(o.value)) : RT_I64; }

namespace {

u32 width_of(u32 kind) {
    switch (kind) {
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    default: return 4;
    }
}

// Matches at compile time what the extending instructions do: 0xFF becomes -1 as RT_I8 but 255 as
// RT_U8.
u64 extend_const(u64 c, u32 kind) {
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

}  // namespace

// Loads an operand with its upper bits rebuilt from its low bytes according to kind, so leftovers
// above a narrow value do not reach a 64-bit use. Kinds that are not narrow load unchanged.
void x_ld_ext(XFnCtx *ctx, u32 r, const TacOperand &o, u32 kind) {
    XBuf *b = ctx->code;
    if (!x_is_narrow(kind)) {
        ld_op(ctx, r, o);
        return;
    }
    if (o.kind != TAC_REG) {
        emit_mov_imm(b, r, extend_const(o.kind == TAC_IMM ? u64(o.value) : 0, kind));
        return;
    }
    u32 v = u32(o.value);
    if (known_const(ctx, v)) {
        emit_mov_imm(b, r, extend_const(ctx->const_val[v], kind));
        return;
    }
    u8 g = x_greg(ctx, v);
    // No single extending move fits these homes, or the value is in r already: it is brought into
    // r first and extended in place.
    if (x_freg(ctx, v) != 255 || (g != 255 && (g == r || (ctx->displaced >> g & 1)))) {
        ld(ctx, r, v);
        emit_normalize_int_reg(b, r, kind);
        return;
    }
    if (g != 255) {
        // One extending move from g into r.
        static const u8 movsx8[] = {0x0F, 0xBE}, movsx16[] = {0x0F, 0xBF}, movsxd[] = {0x63};
        static const u8 movzx8[] = {0x0F, 0xB6}, movzx16[] = {0x0F, 0xB7};
        switch (kind) {
        case RT_I8: xr(b, true, movsx8, 2, r, g); break;
        case RT_I16: xr(b, true, movsx16, 2, r, g); break;
        case RT_I32: xr(b, true, movsxd, 1, r, g); break;
        case RT_U8:
            // A REX prefix makes registers 4 to 7 spl … dil.
            if (r < 8 && g >= 4 && g < 8) emit8(b, 0x40);
            xr(b, false, movzx8, 2, r, g);
            break;
        case RT_U16: xr(b, false, movzx16, 2, r, g); break;
        default: {
            static const u8 mov32[] = {0x89};
            // Opcode 0x89 writes its r/m operand, so source and target are swapped against the
            // cases above. The 32-bit write clears the upper half of r.
            xr(b, false, mov32, 1, g, r);
            break;
        }
        }
        return;
    }
    // The low bytes of a little-endian slot are at its address, so a load of just the kind's width
    // reads and extends the value in one step.
    XMem m;
    xa_slot(&m, ctx, v);
    x_emit_load(b, r, m, width_of(kind), x_is_signed_narrow(kind));
}

void emit_normalize_int_reg(XBuf *b, u32 r, u32 kind) {
    u8 hi = r >= 8 ? 5 : 0;  // REX.R and REX.B: the register is both operands
    switch (kind) {
    case RT_I8:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xBE);
        break;
    case RT_I16:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xBF);
        break;
    case RT_I32:
        emit8(b, u8(0x48 | hi));
        emit8(b, 0x63);
        break;
    case RT_U8:
        // The REX prefix is always there, so that registers 4 to 7 mean spl … dil.
        emit8(b, u8(0x40 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xB6);
        break;
    case RT_U16:
        emit8(b, u8(0x40 | hi));
        emit8(b, 0x0F);
        emit8(b, 0xB7);
        break;
    case RT_U32:
        emit8(b, u8(0x40 | hi));
        // A 32-bit mov of a register to itself is no no-op: it clears bits 32 to 63.
        emit8(b, 0x89);
        break;
    default: return;
    }
    emit_modrm(b, 3, r, r);
}

// Picks the shortest form that keeps all 64 bits: 5 takes the 32-bit mov, which zero-extends; -1
// takes the sign-extended imm32; 0x100000000 needs the full imm64. Zero is a mov as well, not an
// xor, so the flags survive.
void emit_mov_imm(XBuf *b, u32 r, u64 c) {
    if (c <= 0xFFFFFFFFull) {
        if (r >= 8) emit8(b, 0x41);
        emit8(b, u8(0xB8 + r % 8));
        emit32(b, u32(c));
    } else if (c >= 0xFFFFFFFF80000000ull) {
        emit_rex_w(b, 0, r);
        emit8(b, 0xC7);
        emit_modrm(b, 3, 0, r);
        emit32(b, u32(c));
    } else {
        emit_mov_reg_imm64(b, r, c);
    }
}

// Signed loads use a 64-bit target to fill the whole register with the sign; unsigned ones write
// 32 bits, which clears the rest. A width other than 1, 2 or 4 loads 8 bytes.
void x_emit_load(XBuf *b, u32 r, const XMem &m, u32 width, bool is_signed) {
    static const u8 movsxd[] = {0x63};
    static const u8 mov32[] = {0x8B};
    static const u8 s16[] = {0x0F, 0xBF};
    static const u8 z16[] = {0x0F, 0xB7};
    static const u8 s8[] = {0x0F, 0xBE};
    static const u8 z8[] = {0x0F, 0xB6};
    switch (width) {
    case 4:
        if (is_signed) xm(b, false, true, false, movsxd, 1, r, m);
        else xm(b, false, false, false, mov32, 1, r, m);
        break;
    case 2:
        if (is_signed) xm(b, false, true, false, s16, 2, r, m);
        else xm(b, false, false, false, z16, 2, r, m);
        break;
    case 1:
        if (is_signed) xm(b, false, true, false, s8, 2, r, m);
        else xm(b, false, false, false, z8, 2, r, m);
        break;
    default: xm(b, false, true, false, mov32, 1, r, m); break;
    }
}

void x_emit_store(XBuf *b, const XMem &m, u32 r, u32 width) {
    static const u8 mov8[] = {0x88};
    static const u8 mov[] = {0x89};
    switch (width) {
    case 1: xm(b, false, false, true, mov8, 1, r, m); break;
    case 2: xm(b, true, false, false, mov, 1, r, m); break;
    case 4: xm(b, false, false, false, mov, 1, r, m); break;
    default: xm(b, false, true, false, mov, 1, r, m); break;
    }
}

// Takes params[i] from incoming register regs[i]. Both loops apply the same home test, so a
// parameter is either stored or moved, never both. The moves must act as one: if one parameter
// goes from RCX to RDX and another from RDX to RCX, plain moves in sequence would lose a value.
void x_home_params(XFnCtx *ctx, const u32 *params, const u32 *regs, u32 count) {
    // Stores first, so that no incoming register is overwritten before it is stored; then the
    // moves into planned registers as one parallel copy.
    u8 dst[16], src[16];
    u32 n = 0;
    for (u32 i = 0; i < count; i++) {
        u32 p = params[i];
        u8 a = x_freg(ctx, p) == 255 && !known_const(ctx, p) ? x_greg(ctx, p) : 255;
        if (a == 255) st(ctx, p, regs[i]);
    }
    for (u32 i = 0; i < count && n < 16; i++) {
        u32 p = params[i];
        u8 a = x_freg(ctx, p) == 255 && !known_const(ctx, p) ? x_greg(ctx, p) : 255;
        if (a != 255 && a != regs[i]) {
            dst[n] = a;
            src[n++] = u8(regs[i]);
        }
    }
    x_parallel_move(ctx->code, dst, src, n);
}

void x_move(XFnCtx *ctx, u32 d, u32 s) {
    XBuf *b = ctx->code;
    if (d == s) return;
    u8 xd = x_freg(ctx, d), xs = x_freg(ctx, s);
    u8 gd = x_greg(ctx, d), gs = x_src_greg(ctx, s);
    // A constant target needs no code, since its reads do not look at its home.
    if (known_const(ctx, d)) return;
    if (xd == 255 && xs == 255) {
        if (gd != 255) {
            ld(ctx, gd, s);
        } else if (gs != 255) {
            st(ctx, d, gs);
        } else if (!known_const(ctx, s) && x_slot_index(ctx, d) == x_slot_index(ctx, s) && x_greg(ctx, s) == 255) {
            // Both live in one slot.
        } else {
            // x86 has no memory-to-memory mov, so a slot, constant or displaced source reaches a
            // slot through RAX.
            ld(ctx, RAX, s);
            st(ctx, d, RAX);
        }
    } else if (xd == 255) {
        // The raw bits are copied without conversion, at the width of the side that lives in an
        // XMM register.
        bool f32 = var_is_f32(ctx, s);
        if (gd != 255) {
            emit_mov_gpr_xmm(b, gd, xs, f32);
        } else {
            emit_mov_gpr_xmm(b, RAX, xs, f32);
            st(ctx, d, RAX);
        }
    } else if (xs == 255) {
        bool f32 = var_is_f32(ctx, d);
        if (gs != 255) {
            emit_mov_xmm_gpr(b, xd, gs, f32);
        } else {
            ld(ctx, RAX, s);
            emit_mov_xmm_gpr(b, xd, RAX, f32);
        }
    } else if (xd != xs) {
        emit_movapd_xx(b, xd, xs);
    }
}

void x_cast(XFnCtx *ctx, const TacIns *in) {
    if (in->d == kTacNoReg) return;
    if (x_cast_is_copy(ctx, in)) {
        x_move(ctx, in->d, u32(in->a.value));
        return;
    }
    // x packs the source kind in its low byte and the target kind in the next: 0x0503 casts from
    // kind 3 to kind 5.
    u32 from = in->x & 0xFF, to = (in->x >> 8) & 0xFF;
    u8 g = x_freg(ctx, in->d) == 255 ? x_greg(ctx, in->d) : 255;
    u32 w = g != 255 ? g : u8(RAX);
    // A narrow target decides the extension, otherwise the source does: i64 to u8 keeps the low
    // byte zero-extended, i8 to i64 sign-extends from 8 bits.
    if (x_is_int(from) && x_is_int(to)) x_ld_ext(ctx, w, in->a, x_is_narrow(to) ? to : from);
    else ld_op(ctx, w, in->a);
    if (g == 255) st(ctx, in->d, w);
}

// Builds the operand for an access at v plus disp. An address folded by the plan replaces v
// altogether, a vector slot is reached from rbp without a register, and otherwise v is the
// pointer. The result may refer to RAX and RCX, so the caller must leave both alone until the
// access is emitted.
XMem x_addr(XFnCtx *ctx, const X64PlanIns *e, u32 v, i64 disp) {
    XBuf *b = ctx->code;
    XMem m{RAX, -1, 1, 0};
    i64 total = disp;
    if (e && e->has_addr) {
        u8 g = x_src_greg(ctx, e->addr_base);
        if (g == 255) ld(ctx, RAX, e->addr_base);
        m.base = g != 255 ? g : u8(RAX);
        if (e->addr_index >= 0) {
            u8 x = x_src_greg(ctx, u32(e->addr_index));
            if (x == 255) ld(ctx, RCX, u32(e->addr_index));
            m.index = x != 255 ? x : u8(RCX);
            m.scale = e->addr_scale;
        }
        total += e->addr_disp;
    } else if (ctx->vslot_of && v < ctx->fn->regs && ctx->vslot_of[v] != 255) {
        m.base = RBP;
        // Vector slots go down in steps of 16 bytes: with vslot_base -208, slot 2 starts at rbp -
        // 240.
        total += ctx->vslot_base - 16 * i64(ctx->vslot_of[v]);
    } else {
        u8 g = x_src_greg(ctx, v);
        if (g == 255) ld(ctx, RAX, v);
        m.base = g != 255 ? g : u8(RAX);
    }
    // The sum is kept in 64 bits because two displacements that each fit can exceed the field
    // together: 0x7FFFFFFF + 16 does not fit.
    if (total >= -0x80000000ll && total <= 0x7FFFFFFFll) {
        m.disp = i32(total);
        return m;
    }
    // A displacement past 32 bits: the address is summed into rax.
    static const u8 lea[] = {0x8D};
    if (m.index >= 0) {
        m.disp = 0;
        // Base and index must be folded into RAX before the displacement is loaded, because that
        // load overwrites RCX, which may hold the index.
        xm(b, false, true, false, lea, 1, RAX, m);
    } else if (m.base != RAX) {
        emit_mov_reg_reg(b, RAX, u32(m.base));
    }
    emit_mov_imm(b, RCX, u64(total));
    emit_add_rax_rcx(b);
    return XMem{RAX, -1, 1, 0};
}

// The xmm register of a float value whose whole width an access of width bytes moves, 255
// none: movss or movsd moves it between memory and that register directly.
u8 float_access(const XFnCtx *ctx, u32 v, u32 width) {
    u8 f = v != kTacNoReg ? x_freg(ctx, v) : 255;
    if (f == 255) return 255;
    u32 k = x_val_type(ctx, v);
    // A width that differs from the type's, such as 4 bytes of an RT_F64, gives 255 and takes the
    // path through a general register.
    return (k == RT_F64 && width == 8) || (k == RT_F32 && width == 4) ? f : 255;
}

void x_load(XFnCtx *ctx, u32 d, const XMem &m, u32 width, bool is_signed) {
    if (u8 f = float_access(ctx, d, width); f != 255) {
        static const u8 movs_load[] = {0x0F, 0x10};
        // The F2 or F3 prefix has to precede a REX prefix, which must sit directly before the
        // opcode, so it is emitted ahead of xm.
        emit8(ctx->code, width == 8 ? 0xF2 : 0xF3);
        xm(ctx->code, false, false, false, movs_load, 2, f, m);
        return;
    }
    // Without a result register the load is still emitted, into RAX, so the memory access itself
    // takes place. RAX may also be the operand's base, as the address is formed before the
    // register is written.
    u8 g = d != kTacNoReg && x_freg(ctx, d) == 255 ? x_greg(ctx, d) : 255;
    u32 r = g != 255 ? g : u8(RAX);
    x_emit_load(ctx->code, r, m, width == 1 || width == 2 || width == 4 ? width : 8, is_signed);
    if (g == 255 && d != kTacNoReg) st(ctx, d, RAX);
}

void x_store(XFnCtx *ctx, const XMem &m, u32 v, u32 width) {
    XBuf *b = ctx->code;
    if (width != 1 && width != 2 && width != 4) width = 8;
    if (u8 f = float_access(ctx, v, width); f != 255) {
        static const u8 movs_store[] = {0x0F, 0x11};
        emit8(b, width == 8 ? 0xF2 : 0xF3);
        xm(b, false, false, false, movs_store, 2, f, m);
        return;
    }
    if (known_const(ctx, v)) {
        u64 c = ctx->const_val[v];
        static const u8 mov_imm[] = {0xC7}, mov_imm8[] = {0xC6};
        // An 8-byte store has only a sign-extended 32-bit immediate: -1 fits, 0xFFFFFFFF does not
        // and goes through RDX. Narrower stores keep just the low bytes, so there the constant's
        // size does not matter.
        bool fits = i64(c) >= -0x80000000ll && i64(c) <= 0x7FFFFFFFll;
        if (width != 8 || fits) {
            if (width == 1) {
                xm(b, false, false, false, mov_imm8, 1, 0, m);
                emit8(b, u8(c));
            } else if (width == 2) {
                xm(b, true, false, false, mov_imm, 1, 0, m);
                // The 16-bit form takes exactly two immediate bytes; more would be decoded as the
                // next instruction.
                emit8(b, u8(c));
                emit8(b, u8(c >> 8));
            } else {
                xm(b, false, width == 8, false, mov_imm, 1, 0, m);
                emit32(b, u32(c));
            }
            return;
        }
    }
    u8 g = x_src_greg(ctx, v);
    // RDX, because the operand from x_addr may be using RAX and RCX.
    if (g == 255) ld(ctx, RDX, v);
    x_emit_store(b, m, g != 255 ? g : u8(RDX), width);
}
