// Refactor validation: whether each refactor block can stand as a module of its own, judged by
// names on the syntax tree before type checking.
#pragma once

#include "arena.h"
#include "ast.h"
#include "diag.h"

// Limits of the check's tables; a module beyond them is reported, not passed.
inline constexpr u32 kRefactorMaxBlocks = 64;    // distinct target paths
inline constexpr u32 kRefactorMaxNames = 1024;   // imports and declarations
inline constexpr u32 kRefactorMaxLocals = 256;   // names local to one function or method

// True when no error was found; also true for a null module or arena and a module without
// refactor blocks. Tables that overflow and a record the arena refuses are reported as errors.
bool vesk_validate_refactors(Arena *arena, const AstModule *module, DiagFn diag_fn, void *user);
