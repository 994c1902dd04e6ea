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
// The integer value of a constant expression; false when it is not one.
bool vesk_const_int_value(AstModule *module, AstExpr *expr, i64 *out);
// The same; when it fails, *too_deep says whether it gave up at its depth limit (64 nested
// levels; a long run of one operator counts as one) before it met anything unknown.
bool vesk_const_int_value_depth(AstModule *module, AstExpr *expr, i64 *out, bool *too_deep);
// A new string literal for a string interpolation or '+' that folds to a string; null
// otherwise. expr is left unchanged.
AstExpr *vesk_const_fold_string(Arena *arena, AstModule *module, AstExpr *expr);
