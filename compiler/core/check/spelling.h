// How the checker names an expression or a written type in a message. Each builder stops once
// its text is longer than a message can use, so a chain of 200 000 links costs no more than a
// short one.
#pragma once

#include "check/check.h"

// "x", "a.b" (at most 60 bytes), "f()" or "a.f()"; null for any other expression (or a text
// that would run past its limit). A name the arena refuses to copy is "?".
const char *expr_spelling(TcContext *ctx, const AstExpr *expr);
// Appends the dotted name of an identifier or of field accesses on one at *pos, keeping the
// buffer NUL-terminated; false (the buffer then unusable) for any other expression or a text
// that does not fit.
bool name_text(const AstExpr *expr, char *buf, u32 size, u32 *pos);
// A cast's target as written: a named type's name (at most 120 bytes, under an optional too),
// else "*component[...]".
void cast_target_text(const TypeRef *type, char buf[140]);
