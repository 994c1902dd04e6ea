// The readers that merge a file's other regions into the module parsed from its code region:
// machine code, shaders, styles, resources and localization. Each scanner starts at its
// region's first line, so every position is one of the whole file. Syntax errors follow the
// parser's first-error rule; a reader that returns false ends the reading of the file.
#pragma once

#include "arena.h"
#include "ast.h"
#include "diag.h"
#include "regions.h"
#include "scanner.h"

// #bytecode(x64) (kind REGION_BYTECODE_X64) or #bytecode(arm64): functions whose bodies are
// machine instructions; the two bodies of one function share one AstFn. True without error.
bool vesk_merge_bytecode_region(Arena *arena, AstModule *module, Scanner *scanner, u32 kind, DiagFn diag_fn,
                                void *user);
// #resource: @windowed and @program_info become compile-time consts. True for a null region.
bool vesk_merge_resource_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                DiagFn diag_fn, void *user);
// #shader: parsed as a module of its own, checked against what a GPU runs, and appended; every
// stage function also becomes a gpu.Shader const of its name.
bool vesk_merge_shader_region(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user);
// Reads a non-empty #localization region into a module not localized yet. False for a null
// module or an error in the region. line_offset is subtracted from the region's first line
// (every caller passes 0).
bool vesk_merge_localization_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                    u32 line_offset, DiagFn diag_fn, void *user);
// #localization: translations and keyed texts into the module's translation lists.
bool vesk_parse_localization(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user);
// Reads the #style region into the module. True for no region or a module that already has a
// style; false for a null module, a scanner that cannot be made, or an error in the region.
// line_offset is subtracted from the region's first line (every caller passes 0).
bool vesk_merge_style_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                             u32 line_offset, DiagFn diag_fn, void *user);
// #style: rules, style consts and style imports; sets has_style.
bool vesk_parse_style(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user);
