// The writers' front doors: a linked module through dead-code elimination, the stack guard,
// the target's code generator and its writer, to the bytes of a file (and, on request, the
// symbol map text left in the module for the driver to write).
#pragma once

#include "tac/native_image.h"

// The target's code generator: x86-64 or AArch64. Null with the reason in *error.
NativeImage *vesk_codegen(Arena *arena, TacModule *m, i32 target, const char **error);
// An executable for the target. True with heap bytes (the caller frees them) of non-zero
// size; false with *bytes null and, when the failure has a reason beyond a missing main, that
// reason in *error (a text ending in a line feed; it lives as long as the arena).
bool vesk_emit_executable(Arena *arena, TacModule *m, i32 target, const char *output, const PeResources *resources,
                          u8 **bytes, u32 *size, const char **error = nullptr);
// A shared library for the target (linux: an ELF shared object, win64: a DLL, macos: a dylib,
// each named by the output's file name), through dead-code elimination in library mode, the
// code generator and the writer;
// no stack guard. False with *bytes null and the reason in *error; targets this toolchain
// cannot build a library for yet say so there.
bool vesk_emit_library(Arena *arena, TacModule *m, i32 target, const char *output, u8 **bytes, u32 *size,
                       const char **error = nullptr);
// The same with the resources of a win64 DLL (its version block; may be null).
bool vesk_emit_library_with(Arena *arena, TacModule *m, i32 target, const char *output, const PeResources *resources,
                            u8 **bytes, u32 *size, const char **error = nullptr);
// The symbol map of the image into the module (its heap text replaces any earlier one):
// "# vesk symbol map: <name>, <target>" and a header line, then one line per function with
// code: its load address, size and display name.
void symbol_map(TacModule *m, const NativeImage *img, i32 target, const char *name, u64 code_addr);
