// Program compilation's localization: the keyed translation calls of the program's modules.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// Checks the module's #localization entries against its @t strings and makes their tables,
// then builds its keyed catalog; once per module (its tr_done mark). True when nothing was
// wrong.
bool vesk_localize_module(Arena *arena, AstModule *module, DiagFn diag_fn, void *user);

// Resolves the keyed @t calls of the modules not marked keys-done against the catalogs of the
// modules their keys belong to, then marks them; null entries are skipped. True when no error
// was reported.
bool vesk_localize_keys(Arena *arena, AstModule *const *modules, u32 count, DiagFn diag_fn, void *user);
