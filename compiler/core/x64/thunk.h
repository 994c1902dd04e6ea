// The link thunks of the orvo target: the code that binds an extern of a ".svo" library on its
// first call (kernel call 23 loads the library, its initialiser runs once, the function is
// found in the export table by the hash and length of its name) and then jumps through its
// slot, and the write-and-exit sequence of its three failures.
#pragma once

#include "tac/native_image.h"
#include "x64/x64.h"

// FNV-1a 64 over the bytes: the hash the export tables of ".svo" libraries key names by.
u64 x_fnv1a64(const char *bytes, u32 len);

// Appends a code relocation of kind 2, 3 or 4 to the image's list, growing it in the arena;
// false when the arena refuses.
bool x_add_image_reloc(Arena *arena, NativeImage *img, u32 kind, u32 offset, u32 target);

// Appends the thunk of one extern to the code: slot is the global that holds the bound address,
// name the import name, path "/lib/<library>.svo", lib_import whether the library's ABI word is
// checked. Its strings go into the image's table within string_cap entries. The number of code
// bytes appended; false in *ok when the arena or the code buffer refused.
u32 emit_link_thunk(Arena *arena, NativeImage *img, XBuf *code, u32 string_cap, u32 slot, const char *name,
                    u32 name_len, const char *path, u32 path_len, bool lib_import, bool *ok);
