// Names one module declares twice: two top-level declarations of one name (the compiled names
// that components and threads add included), two methods of one type with one name (an
// operator method: with one right-hand type), and two members of one declaration. It reads the
// tree only and reports every duplicate.
#pragma once

#include "check/decl_list.h"
#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// True when no name is declared twice (and memory held out); a null module is fine. The DiagFn
// may be null: the result is the same.
bool vesk_check_declarations(Arena *arena, AstModule *module, DiagFn diag, void *user);

// The same with the module's lists already gathered (the check gathers them
// once for itself and this pass).
bool check_declarations_with(Arena *arena, AstModule *module, const ModuleDecls &decls, DiagFn diag, void *user);
