// The one text every writer fails with when a reference cannot be resolved, so that no file
// is ever written with a field left unpatched.
#pragma once

#include "tac/native_image.h"

// "unresolved reference in '<function>' to <import|string|global|function> '<target>'\n"
// for a code relocation (the function whose code holds the offset); the target is named by
// its function's name, or "#<index>" when it has none or the index is out of range.
const char *native_unresolved_code(Arena *arena, const NativeImage *img, u32 code_offset, u32 kind, u32 target);
// The same for a pointer inside string data: "in string #<n>", kind 1 a function, else a string.
const char *native_unresolved_string(Arena *arena, const NativeImage *img, u32 string, u32 kind, u32 target);
