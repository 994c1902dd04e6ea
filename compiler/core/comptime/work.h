// Whether a module has compile-time work: code that compile-time evaluation runs before the
// module can be type-checked.
#pragma once

#include "front/ast.h"

// True when the module has compile-time work: module-level @vesk blocks, @vesk blocks of a
// thread (nested ones too), of a struct, of a component or of a component type an alias names,
// a @vesk fn or an ordinary fn whose body holds a @vesk block anywhere, or a const that is @vesk
// or whose initializer holds a call or a builtin and is not a literal already. The position of the first such declaration in the source goes to *out.
bool vesk_comptime_work_at(const AstModule *module, SrcPos *out);

// Calls visit for every @vesk block statement of an ordinary function's body that runs (at the
// top level of the body, or inside its block statements and the branches of its ifs), in
// source order.
void vesk_comptime_fn_blocks(AstModule *module, void (*visit)(void *user, AstFn *fn, AstStmt *block), void *user);
// Unlinks those blocks from their lists once they ran.
void vesk_comptime_drop_fn_blocks(AstModule *module);
// True, with its position, when an ordinary function holds a @vesk block that would never run
// (inside a loop, a match arm or a defer).
bool vesk_comptime_stray_block(AstModule *module, SrcPos *out);

// Whether the thread or a thread nested in it has @vesk blocks.
bool thread_has_vesk(const AstThread *thread);
