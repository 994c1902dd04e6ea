// The compile a compile-time run belongs to: four callbacks of the program compile that
// compile-time evaluation calls back into (the lowering of a module it depends on, the merge of
// such lowerings, a module's purity, the stubs of imports its code added). One host per compile,
// kept per thread; a compile started inside another pushes its host and pops it at the end.
#pragma once

#include "front/ast.h"
#include "tac/tac.h"

struct ComptimeHost {
    void *user;  // the compile's ModuleRegistry
    // The lowering of a module of the program (with the names it needs, or everything), or null.
    TacModule *(*dependency)(void *user, AstModule *module, const char *const *names, u32 name_count, u8 everything);
    // The merge of the given modules' lowerings in a new arena the caller owns; the function and
    // global base of each module written out; null on failure.
    TacModule *(*merge)(void *user, AstModule *const *modules, TacModule *const *tacs, u32 count, i32 *fn_bases,
                        i32 *global_bases);
    // PurityVerdict of a module; the reason is set for an impure one.
    i32 (*purity)(void *user, AstModule *module, const char **reason);
    // Stubs for the imports compile-time code added to the module since the last call.
    void (*sync)(void *user, AstModule *module);
    // Where `@embed` may read besides the module's directory tree (include directories).
    const char *const *embed_dirs;
    u32 embed_dir_count;
    // An embedded compile's: the one directory `@embed` of the module at that path may read in,
    // or null for none; when set, neither the module's own tree nor embed_dirs count.
    const char *(*embed_dir)(void *user, const char *module_path);
    void *embed_user;
};

// Installs the host of this thread's compile (null: none).
void vesk_comptime_set_host(const ComptimeHost *host);
bool vesk_comptime_has_host();
// The host compile-time evaluation calls on this thread, or null.
const ComptimeHost *vesk_comptime_host();
// Makes host the current one, keeping the previous host and the compile-time tables for the
// pop; a push that cannot save them changes nothing and returns false.
bool vesk_comptime_push_host(const ComptimeHost *host);
void vesk_comptime_pop_host();
