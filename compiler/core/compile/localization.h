// Program compilation's localization of a module: reading its #localization region.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"
#include "front/regions.h"

// Reads a non-empty #localization region into a module not localized yet. False for a null
// module or an error in the region. line_offset is subtracted from the region's first line
// (every caller passes 0).
bool vesk_merge_localization_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                    u32 line_offset, DiagFn diag_fn, void *user);

// Resolves the keyed @t calls of the modules not marked keys-done against the catalogs of the
// modules their keys belong to, then marks them; null entries are skipped. True when no error
// was reported.
bool vesk_localize_keys(Arena *arena, AstModule *const *modules, u32 count, DiagFn diag_fn, void *user);
