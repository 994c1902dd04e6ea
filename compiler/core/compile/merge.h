// Joining the lowered modules of a program into one linked TacModule: functions, strings,
// globals and C signatures renumbered, the extern stubs a module made of its imports bound to
// the functions and globals they stand for.
#pragma once

#include "registry.h"

// The merged program of the given records (their TACs in the same order), in the arena; null
// only when a first allocation fails. A stub that cannot be bound keeps its stub target.
TacModule *merge_tacs(ModuleRegistry *reg, Arena *arena, const u32 *indexes, u32 count, TacModule *const *tacs);
// Every module in dependency order, each with its record's TAC, in the registry's arena.
TacModule *merge_modules(ModuleRegistry *reg);
// The function a stub stands for, following stubs of stubs up to 16 steps; -1 when none.
i32 resolve_stub_target(ModuleRegistry *reg, const TacModule *merged, u32 fn, u32 depth);
// The merged index of a declaration; -1 unknown, -2 when the index cannot be allocated.
i32 decl_fn_index(ModuleRegistry *reg, const AstFn *decl);
// The merged record whose function range holds the function, or -1.
i32 module_of_fn(const ModuleRegistry *reg, u32 fn);
// Reports every call or address of a stub the merge could not bind, naming it; false when
// there was one.
bool report_unbound_stubs(const ModuleRegistry *reg, const TacModule *merged);
// Gives the TAC its own NUL-terminated copies of its names (the sources they point into may
// be freed); a copy that cannot be had leaves the old pointer.
void own_tac_names(Arena *arena, TacModule *m);
// Whether an instruction names a global by its index (a load, a store or an address).
bool names_global(const TacIns &in);
// Copies a function's members, blocks and machine code into another module, renumbering its
// immediate references by the function, string, global and C-signature bases of the copy.
void copy_fn(Arena *arena, TacFn *to, const TacFn &from, u32 module, u32 f, u32 s, u32 g, u32 c);
// Appends a copy of a global with all its members; kTacNoIndex when the arena fails.
u32 append_global(Arena *arena, TacModule *m, const TacGlobal &from);
