// The functions generated for every enum of the module: "__name" and "__desc" give the text
// of a value as a byte view, "__from_value" the variant that has an integer value, if any.
#pragma once

#include "lower/lower.h"

// Creates the functions of each enum the module does not define itself; false when the
// module's function table cannot grow.
bool lwr_create_enum_fns(LowerCtx *ctx);
// Emits the bodies of the functions `lwr_create_enum_fns` made.
void lwr_gen_enum_fns(LowerCtx *ctx);
// The generated function behind the accessor `m` ("name", "desc" or "from_value") of the
// enum in row `en`; -1 when there is none.
i32 lwr_enum_accessor_fn(LowerCtx *ctx, i32 en, const char *m, u32 mlen);
// The result type of a generated "__from_value" function, or null when `f` is none.
const TypeRef *lwr_enum_fn_ret_type(LowerCtx *ctx, i32 f);
