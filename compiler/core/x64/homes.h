// Value homes and moves: how the selectors read and write TAC values. On the generic path a
// value's home is its 8-byte frame slot; immediate operands are materialised in place.
#pragma once

#include "x64/x64.h"

// The recorded kind of a value (a register, or a local numbered after the registers); i64
// when it has none.
u32 x_val_type(const XFnCtx *ctx, u32 v);
bool x_is_narrow(u32 kind);        // i8, i16, i32, u8, u16, u32
bool x_is_signed_narrow(u32 kind); // i8, i16, i32
bool x_is_float(u32 kind);         // f32, f64
// The slot of value v: the plan's slot, else its representative's, else its own number.
u32 x_slot_index(const XFnCtx *ctx, u32 v);
// The rbp-relative displacement of value v's slot: -(S + 8 * slot + 8).
i32 var_slot(const XFnCtx *ctx, u32 v);
// The 8-byte slots of registers and locals: the plan's slots, else one per value.
u32 x_value_slots(const XFnCtx *ctx);
// The save slot of general register r, one of rare_saved: after the locals' slots.
i32 x_save_slot(const XFnCtx *ctx, u32 r);
void xa_slot(XMem *out, const XFnCtx *ctx, u32 v);

// The planned XMM and general register of a value, 255 for none (always none without a plan).
u8 x_freg(const XFnCtx *ctx, u32 v);
u8 x_greg(const XFnCtx *ctx, u32 v);
// The planned general register v can be read from right now (not a constant, not displaced to
// its save slot), 255 for none.
u8 x_src_greg(const XFnCtx *ctx, u32 v);
bool var_is_f32(const XFnCtx *ctx, u32 v);

void ld(XFnCtx *ctx, u32 r, u32 v);  // r = value v
void st(XFnCtx *ctx, u32 v, u32 r);  // value v = r
// r = an operand: a register's value, an immediate, or 0 for none.
void ld_op(XFnCtx *ctx, u32 r, const TacOperand &o);
// The kind an operand is read as: a register's kind, i64 for an immediate.
u32 x_op_type(const XFnCtx *ctx, const TacOperand &o);
// r = the operand extended from kind when that is narrow (a plain ld_op otherwise).
void x_ld_ext(XFnCtx *ctx, u32 r, const TacOperand &o, u32 kind);
// Extends r in place from a narrow kind; nothing for any other kind.
void emit_normalize_int_reg(XBuf *b, u32 r, u32 kind);
// r = c in the shortest form: mov r32, imm32; REX.W C7 imm32 (sign-extended); else movabs.
void emit_mov_imm(XBuf *b, u32 r, u64 c);
// r = [m] of width 1, 2, 4 (anything else 8), sign- or zero-extended.
void x_emit_load(XBuf *b, u32 r, const XMem &m, u32 width, bool is_signed);
// [m] = r of width 1, 2, 4 (anything else 8); byte stores always carry a REX prefix.
void x_emit_store(XBuf *b, const XMem &m, u32 r, u32 width);
// A float value into XMM register x (movapd from its own XMM register, else movd/movq from
// its general register or through rax); with in_place a value in an XMM register is used
// where it is. Returns the register that holds it.
u32 fld(XFnCtx *ctx, u32 x, u32 v, bool is_f32, bool in_place);
// Value v = XMM register x (movapd into its own XMM register, else movd/movq through rax).
void fst(XFnCtx *ctx, u32 v, u32 x, bool is_f32);
// The parameters' incoming registers into their homes at entry: stores first, then the moves
// into planned registers as one parallel copy.
void x_home_params(XFnCtx *ctx, const u32 *params, const u32 *regs, u32 count);
// Value d = value s, through rax only when neither has a register.
void x_move(XFnCtx *ctx, u32 d, u32 s);
// The fast integer cast of a plan entry's instruction.
void x_cast(XFnCtx *ctx, const TacIns *in);
// The memory operand of an access through v plus disp: the entry's folded address when it has
// one, v's 16-byte slot, or v's register (rax, rcx after a load when a value has none).
XMem x_addr(XFnCtx *ctx, const X64PlanIns *e, u32 v, i64 disp);
// d = [m] of a width, extended; through rax when d has no register.
void x_load(XFnCtx *ctx, u32 d, const XMem &m, u32 width, bool is_signed);
// [m] = v of a width: an immediate for a constant that fits, else its register or rdx.
void x_store(XFnCtx *ctx, const XMem &m, u32 v, u32 width);
