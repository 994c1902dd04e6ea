// The shader description tree of each stage function: a JSON text stored in the function for
// shader emission. Also the type texts and GPU layouts it is written with.
#pragma once

#include "check/check.h"

// Writes and stores the tree of every stage function; only for a module without errors. A tree
// that cannot be written completely is not stored, and the stage function gets an error.
void build_shader_trees(TcContext *ctx);

// A type as the tree spells it: an enum as its backing type, the standard library's vector and
// matrix types as "gpu.Name", pointers, slices, arrays and optionals by their parts.
const char *tree_type_text(TcContext *ctx, const RType &type);
// The same with enums kept by name.
const char *tree_rtype_name(TcContext *ctx, const RType &type);
// "gpu.Name" for a struct of the standard library's math3d.vesk or gpu.vesk, else null.
const char *shader_lib_name(TcContext *ctx, const RType &type);
// Size and alignment of a value as the GPU sees it.
void tree_layout(TcContext *ctx, const RType &type, u32 *size, u32 *align);
