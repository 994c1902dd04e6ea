// Shared libraries in a program: which module belongs to which library (@library), under
// which names a library's functions are exported or, with "--libraries shared", imported, and
// whether a program reaches a library's variables directly.
#pragma once

#include "registry.h"

// "--libraries shared": modules other libraries own are imported from them, not compiled in.
void vesk_set_libraries_shared(int on);
bool vesk_libraries_shared();
// A module's name inside the library of record `lib`: its path relative to the library
// root's directory or to an include directory, else its base name; "/" between parts, no
// ".vesk". In the arena; null when it cannot be had.
const char *lib_module_id(ModuleRegistry *reg, u32 module, u32 lib, u32 *out_len);
// The library names and symbols of a merged program; false after reporting a module two
// libraries reach that has variables, or a variable of another library reached directly.
bool apply_libraries(ModuleRegistry *reg, TacModule *merged);
// The same for a program of one module: a root that names a library exports its functions.
void library_single(ModuleRegistry *reg, TacModule *m);
// A library exports the @export functions of all its modules under their own names: false
// after reporting two of one name.
bool vesk_check_library_exports(const TacModule *m, DiagFn diag, void *user);
