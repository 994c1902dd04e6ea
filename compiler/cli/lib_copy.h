// Copying the runtime libraries a finished program imports next to it (with "--runtime shared"
// or a library built by this toolchain), from the libraries built for its target.
#pragma once

#include "front/base.h"
#include "tac/tac.h"

inline constexpr u32 kLibNamesMax = 32;
inline constexpr u32 kLibNameCap = 96;  // bytes of one file name with its NUL

// Library file names, each once.
struct LibNames {
    char names[kLibNamesMax][kLibNameCap];
    u32 count;
};

// Adds the file of library name on the target (vesk_library_file) unless it is there, the list
// is full or it does not fit, and the libraries it needs ("gpu100" needs "mirra100", which
// needs "gl100").
void add_lib_name(LibNames *list, const char *name, u32 len, i32 target);
// Copies the file whole: the bytes go to a new file beside the destination that then takes its
// place, so a failed copy leaves the destination as it was and nothing behind. False on any
// failure.
bool native_copy_file(const char *from, const char *to);
// Copies next to the output every library of the target's library directory (runtime_lib_dir)
// that the program imports, and then the runtime bridge when one was found; prints "  + <file>"
// for each copy and warns about a copy that failed. Never fails the build.
void build_copy_libs(const TacModule *m, const char *output, i32 target);
