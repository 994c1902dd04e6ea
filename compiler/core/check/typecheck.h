// The type checker's front door: checking a module (or the module of a compile-time unit) and
// arming the editor's facts observer and completion for the next checks.
#pragma once

#include "check/check.h"

// Checks one module: 1 when no error was reported, else 0. The DiagFn may be null (nothing is
// delivered, the result is the same).
int vesk_typecheck(Arena *arena, AstModule *module, DiagFn diag, void *user);
// The same for the module of a compile-time unit; every diagnostic goes to the unit's report.
int vesk_typecheck_unit(Arena *arena, AstModule *module, const CompileUnitCheck *unit);
// Arms the facts observer for every later check of that module; a null callback disarms it.
void vesk_typecheck_observe(AstModule *module, FactObserverFn fn, void *user);
// Arms completion at the marker identifier for the checks of that module.
void vesk_typecheck_complete(AstModule *module, const char *marker, u32 marker_len, CompletionFn fn, void *user);
// The CompletionContext the last check found (0 none); disarms completion.
u32 vesk_typecheck_complete_end();
// Whether completion is armed for that module and has found no site yet.
bool vesk_typecheck_completing(const AstModule *module);

// The module driver behind both checks: the phases in their fixed order.
int typecheck_module(Arena *arena, AstModule *module, DiagFn diag, void *user, const CompileUnitCheck *unit);

// The observer and completion a host armed, per thread: an embedding host may check on
// several threads at once.
extern thread_local FactObserverFn g_sym_fn;
extern thread_local void *g_sym_user;
extern thread_local AstModule *g_sym_ast;
extern thread_local AstModule *g_cmp_ast;
extern thread_local const char *g_cmp_marker;
extern thread_local u32 g_cmp_marker_len;
extern thread_local CompletionFn g_cmp_fn;
extern thread_local void *g_cmp_user;
extern thread_local u32 g_cmp_what;
// Listing: facts go out as completion candidates, with this label and insert text.
extern thread_local u8 g_cmp_listing;
extern thread_local const char *g_cmp_label;
extern thread_local const char *g_cmp_insert;
