// C signatures and C entries: the C types of externs, of calls through extern function
// pointers and of functions C calls; structs by value flattened into scalar leaves; the
// "__cabi$" wrappers C enters through; the promotion of a variadic call's extra arguments.
#pragma once

#include "lower/lower.h"

inline constexpr u32 kCabiLeavesMax = 256;  // scalar leaves of one struct passed by value
inline constexpr u32 kCabiNestMax = 16;     // structs and arrays nested inside one

// The C type of an AST type into out. Strict typing (C entries, extern function pointers)
// refuses what is not a C type; lenient typing (extern declarations) passes it as a pointer.
// False when refused, an error reported at pos (desc names the place: "parameter 'x' of 'f'").
bool lwr_cabi_type(LowerCtx *ctx, const TypeRef *type, bool strict, SrcPos pos, const char *desc, CabiType *out);
// The signature of a function in the module's arena; null when a part was refused.
CabiSig *lwr_cabi_fn_sig(LowerCtx *ctx, const AstFn *fn, bool strict);
// The strict signature of an extern function pointer type; null for another type or a refusal.
CabiSig *lwr_cabi_fnptr_sig(LowerCtx *ctx, const TypeRef *type, SrcPos pos);
// Every extern function of the module gets its lenient signature.
void lwr_cabi_attach_externs(LowerCtx *ctx);
// A function named where an extern function pointer is wanted: the register holding the
// address of its C entry (made by lwr_cabi_finish), else kTacNoReg.
u32 lwr_c_entry_addr(LowerCtx *ctx, const AstExpr *e, const TypeRef *want);
// The expression toward the wanted type, a C entry's address where one is wanted.
u32 lwr_lower_expr_typed(LowerCtx *ctx, const AstExpr *e, const TypeRef *want);
// After every body: the C entries of the addresses handed to C and of exported functions C
// cannot call as they are.
void lwr_cabi_finish(LowerCtx *ctx);
// The "__cabi$" wrapper of function fn under sig; its index, or -1 when the arena fails.
i32 lwr_make_c_entry(LowerCtx *ctx, u32 fn, CabiSig *sig);
// An extra argument of a variadic C call, promoted as C promotes it (f32 to f64, narrow
// integers to 32 bits); a string literal passes as a pointer to its bytes.
u32 lwr_lower_variadic_arg(LowerCtx *ctx, const AstExpr *e);
