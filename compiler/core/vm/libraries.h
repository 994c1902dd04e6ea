// The libraries of extern calls: which @link names may be loaded, where they are looked for,
// the table that keeps them (and their failures) for the Vm family, and their symbols.
#pragma once

#include "vm/vm.h"

// The native address of the extern in its library, loading the library on its first use;
// false with the error set (and the reason printed) when it cannot be had.
bool vm_library_resolve(Vm *vm, const TacFn *fn, u64 *address);
// The export of the first loaded library named base or base followed by ".", or null.
void *vm_library_export(Vm *vm, const char *base, const char *symbol);
// Unloads every library of a root and frees its table.
void vm_libraries_free(Vm *root);
