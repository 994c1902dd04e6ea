// The ELF writers: the Linux executable, and the pieces its later siblings (the shared object,
// the relocatable object, the orvo image) share: the imports grouped by library and the
// absolute addresses stored into string data.
#pragma once

#include "tac/native_image.h"

// The imports of one library: TAC function index, GOT slot, dynamic symbol and the offset
// of its name in the dynamic string table.
struct LibImportEntry {
    u32 function_index;
    u32 got_slot;
    u32 symbol;
    u32 name_off;
};

struct LibImportLib {
    const char *name;  // the library file name, borrowed from the image
    u32 name_len;
    u32 name_off;      // in the dynamic string table
    LibImportEntry *entries;
    u32 count;
    u32 cap;
};

inline constexpr u32 kElfMaxLibraries = 64;

// The imports grouped by library, in the order the imports first name the libraries.
struct LibImportTable {
    LibImportLib libs[kElfMaxLibraries];
    u32 lib_count;
    u32 total;     // imports over every library
    Arena *arena;  // holds the entry lists
};

// Adds one import to its library's list (a new library at the end); false for a 65th
// library or when the arena refuses.
bool lit_add(LibImportTable *t, const NativeImport *import);

// Stores the absolute address of every string relocation into the copy of the string data
// at `area` (the string area's load address `area_addr`, the code's `code_addr`); false with
// the reason in *error when a relocation names no string or no function with code.
bool x64_write_str_relocs(const NativeImage *img, u8 *area, const u32 *string_offs, u64 area_addr, u64 code_addr,
                          Arena *arena, const char **error);

// A dynamically linked x86-64 ELF executable loaded at 0x400000: its own start stub (an
// optional fresh stack, the initialisers, main, exit_group), no PLT and no section headers.
// On failure the result's bytes are null and error says why (null for a missing main).
EmitOutput elf64_emit_linux(Arena *arena, NativeImage *img);

// The largest @stack_size the start stub maps (the stack and its 64 KiB guard, rounded up to
// pages, must fit a signed 32-bit displacement).
inline constexpr u64 kElfStackMax = 0x7FFFF000ull - 0x10000ull;
