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
// #localization: translations and keyed texts into the module's translation lists.
bool vesk_parse_localization(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user);
// #style: rules, style consts and style imports; sets has_style.
bool vesk_parse_style(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn, void *user);
