// Whether a module has compile-time work: code that compile-time evaluation runs before the
// module can be type-checked.
#pragma once

#include "front/ast.h"

// True when the module has compile-time work: module-level @vesk blocks, @vesk blocks of a
// thread (nested ones too), of a struct, of a component or of a component type an alias names,
// a @vesk fn or an ordinary fn whose body holds a @vesk block (directly, in a block or in a
// branch of an if), or a const that is @vesk or initialised by a call or a builtin and does not
// hold a literal already. The position of the first such declaration in the source goes to *out.
bool vesk_comptime_work_at(const AstModule *module, SrcPos *out);
