// Constant folding on the syntax tree, without types. Nothing here reports: what cannot be
// folded is left as it is. Operands that carry a width narrower than 64 bits (a cast, a named
// constant of a declared type) are folded in that type, or not at all when the result would
// not fit it, so a folded value is always the one the program would compute.
#pragma once

#include "arena.h"
#include "ast.h"

// Folds float arithmetic in place; true when expr is (now) a float literal or the negation of
// one.
bool vesk_fold_float_literal(AstExpr *expr);
// The same for one binary node whose operands were folded when they were built (the parser
// folds bottom-up, so it never walks a subtree twice).
bool vesk_fold_float_binary(AstExpr *expr);
// Replaces each module constant's initialiser by a literal when its value is known and fits
// the declared type.
void vesk_fold_consts(Arena *arena, AstModule *module);
// The low bits of v as the integer type of the keyword (KW_I8 ... KW_U64): sign-extended for
// the signed types, zero-extended for the unsigned ones; v itself for any other keyword.
i64 vesk_int_wrap(u32 keyword, i64 v);
// The integer value of a constant expression; false when it is not one.
bool vesk_const_int_value(AstModule *module, AstExpr *expr, i64 *out);
// Why a named constant has no value.
enum ConstMiss : u8 {
    CONST_KNOWN = 0,     // it has one
    CONST_UNKNOWN = 1,   // it names something that is not a constant, its arithmetic fails or
                         // its value does not fit its type; or it uses a constant of a cycle
    CONST_TOO_DEEP = 2,  // it nests past the evaluator's depth before anything unknown
    CONST_CYCLE = 3,     // it is computed from itself, directly or through other constants
};
ConstMiss vesk_const_miss(AstModule *module, const AstConst *k);
// A new string literal for a string interpolation or '+' that folds to a string; null
// otherwise. expr is left unchanged.
AstExpr *vesk_const_fold_string(Arena *arena, AstModule *module, AstExpr *expr);
