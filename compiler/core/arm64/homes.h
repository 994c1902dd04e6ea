// Value homes, immediates and memory operands: how the selectors read and write TAC values
// (a known constant, a float register, a general register or the value's 8-byte slot at
// x29 - 8(s + 1)), the shortest forms of constants, additions of immediates and loads and stores
// at a base plus an offset (x17 is their scratch), and moves of 1 to 8 bytes.
#pragma once

#include "arm64/arm64.h"

// The recorded kind of a value (a register, or a local numbered after the registers); i64 when
// it has none.
u32 a_val_type(const AFnCtx *ctx, u32 v);
u32 a_op_type(const AFnCtx *ctx, const TacOperand &o);  // a register's kind, i64 otherwise
bool a_is_narrow(u32 kind);         // i8, i16, i32, u8, u16, u32
bool a_is_signed_narrow(u32 kind);  // i8, i16, i32
bool a_is_float(u32 kind);          // f32, f64
// Constant c as a value of the kind holds it: narrow kinds sign- or zero-extended to 64 bits.
u64 a_extend_const(u64 c, u32 kind);
// The x29-relative offset of value v's slot.
i32 a_slot_off(const AFnCtx *ctx, u32 v);

void ld(AFnCtx *ctx, u32 r, u32 v);  // xr = value v
void st(AFnCtx *ctx, u32 v, u32 r);  // value v = xr
// xr = an operand: a register's value, an immediate, or 0 for none.
void ld_op(AFnCtx *ctx, u32 r, const TacOperand &o);
// xr = the operand extended from kind when that is narrow (a plain ld_op otherwise).
void a_ld_ext(AFnCtx *ctx, u32 r, const TacOperand &o, u32 kind);
// The float register holding v: its own, or vn after moving v in through x0.
u32 a_fld(AFnCtx *ctx, u32 n, const TacOperand &o, bool f32);
// Value v = vn.
void a_fst(AFnCtx *ctx, u32 v, u32 n, bool f32);
// xd = xn extended from the kind's width (a plain move for any other kind).
void a64_extend(ABuf *b, u32 d, u32 n, u32 kind);
// Extends xr in place: bool and u8 UXTB, i8 SXTB, i16 SXTH, i32 SXTW, u16 UXTH, u32 MOV Wr, Wr.
void a64_normalize(ABuf *b, u32 r, u32 kind);
// The callee saves (load: the restores): x19 … x28 then d8 … d15 from x29 + 16, consecutive
// registers of one kind paired.
void a64_saves(AFnCtx *ctx, bool load);

// xd = v in the shortest form: ORR of a logical immediate, or MOVZ/MOVN and MOVKs.
void emit_mov_imm(ABuf *b, u32 d, u64 v);
// xd = xn ± k: an immediate of 12 bits, of 12 bits shifted by 12, or through x17 (extended form,
// so that sp may be d or n).
void emit_addsub_imm(ABuf *b, bool sub, u32 d, u32 n, u32 k);
// xd = xn + a signed offset.
void emit_add_off(ABuf *b, u32 d, u32 n, i64 off);
// The load or store of `base` (an ALsBase of access size z) of register t at xn + off: scaled,
// unscaled, or through x17.
void emit_ls(ABuf *b, u32 base, u32 z, u32 t, u32 n, i64 off);
// Stores the low c bytes of xs at xn + off, consuming xs.
void a64_store_bytes(ABuf *b, u32 n, i64 off, u32 s, u32 c);
// xd = the c (1 … 8) bytes at xn + off, zero-extended (x14 the scratch of the later pieces).
void a64_load_bytes(ABuf *b, u32 d, u32 n, i64 off, u32 c);
