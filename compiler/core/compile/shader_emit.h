// Shader emission, the last step of preparing a module: every shader stage function's
// description tree goes through the standard library's emitter, run in a compile-time machine,
// and the GLSL, MSL, layout and SPIR-V texts it answers fill the function's gpu.Shader const.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// The driver program, compiled as "__shader_driver.vesk" against gpu_shader and mem.
extern const char kShaderDriverText[];
inline constexpr u64 kShaderDriverLen = 1283;
inline constexpr char kShaderDriverPath[] = "__shader_driver.vesk";

// Emits every shader of the module whose stage function has a description tree, each on a
// machine of its own run (a trap in one leaves the others emitted). True when the module has
// no shaders or every one was emitted; false after the reports.
bool vesk_shader_emit_module(Arena *arena, AstModule *module, const char *const *include_paths, u32 include_count,
                             DiagFn diag, void *user);
