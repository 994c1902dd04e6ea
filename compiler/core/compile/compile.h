// The order of a whole compile: load the program through the registry, check the program's
// attributes, then prepare every module in dependency order (stubs, the compile-time stand-in,
// type checks).
#pragma once

#include "registry.h"

// Sets up a registry around a root (its tree, or null to read the file). Records and the
// order live in the arena; false when they cannot be had.
bool vesk_registry_init(ModuleRegistry *reg, Arena *arena, AstModule *root, const char *root_path,
                        const char *const *include_paths, u32 include_count, DiagFn diag, void *user);
struct ComptimeHost;

// How a compile's host for compile-time code was put in place.
enum HostInstall : u8 {
    HOST_SET = 0,     // installed: removing it leaves none
    HOST_PUSHED = 1,  // pushed over an outer compile's: removing it pops back to that one
    HOST_FAILED = 2,  // the outer compile's state could not be saved: nothing changed, and the
                      // compile fails with "out of memory"
};
// The compile's host for compile-time code, filled for this registry and put in place.
HostInstall install_host(ModuleRegistry *reg, ComptimeHost *host);
void remove_host(HostInstall how);
// Loads the program and prepares each module in order; false at the first failure, which
// was reported.
bool compile_load_and_prepare(ModuleRegistry *reg);
// The syntax tree of the module a "module#style" import names, or null.
AstModule *style_import_target(void *user, AstImport *import);
// One module, by its place in the order: stubs of its imports, compile-time work, type checks.
bool prepare_module(ModuleRegistry *reg, u32 position);
// The compile-time code of the module at that position of the order, with the trees of the
// modules before it; the imports it added get their stubs. False when it failed.
bool run_module_comptime(ModuleRegistry *reg, u32 position, AstModule **trees, DiagFn diag, void *user);
// The whole compile of a registry: load, attributes, preparation, lowering against one
// dispatch table and the merge. The linked program, or null (every problem was reported).
TacModule *compile_registry(ModuleRegistry *reg);
// A program around its root: the given tree (or null to read the file) and the directories
// searched for bare module names.
TacModule *vesk_compile_modules_with_ast(Arena *arena, AstModule *root, const char *root_path,
                                         const char *const *include_paths, u32 include_count, DiagFn diag, void *user);
// The same with test doubles: an import of a module a substitute names loads the substitute,
// which must keep the replaced module's pub surface.
TacModule *vesk_compile_modules_with_subs(Arena *arena, AstModule *root, const char *root_path,
                                          const char *const *include_paths, u32 include_count,
                                          const ModuleSubstitute *subs, u32 sub_count, DiagFn diag, void *user);
// The root read from its file; after the normal lowering every module is checked and lowered
// once more and both lowerings go to the callback. A failure of the second pass fails the compile.
TacModule *vesk_compile_relower(Arena *arena, const char *root_path, const char *const *include_paths,
                                u32 include_count, RelowerFn relower, void *relower_user, DiagFn diag, void *user);
// A script's program for an embedding host: the root parsed from the text under the name, every
// import answered by the operations (no include paths, no settings of the process), compile-
// time files read only where they allow. Null after the diagnostics.
TacModule *vesk_compile_embedded(Arena *arena, const char *text, u64 len, const char *name, const ResolveOps *ops,
                                 DiagFn diag, void *user);
// A program around its root read from its file; a registry failure without a position is printed
// as "module error: %s".
TacModule *vesk_compile_modules(Arena *arena, const char *root_path, const char *const *include_paths,
                                u32 include_count, DiagFn diag, void *user);
