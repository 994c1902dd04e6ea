// The type checker's style pass: reading a file's #style region into its module.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"
#include "front/regions.h"

// Reads the #style region into the module. True for no region or a module that already has a
// style; false for a null module, a scanner that cannot be made, or an error in the region.
// line_offset is subtracted from the region's first line (every caller passes 0).
bool vesk_merge_style_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                             u32 line_offset, DiagFn diag_fn, void *user);
