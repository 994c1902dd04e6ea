// The one road of every command that checks, runs, tests or lists a program: the root file's
// text read into its module (with the platform's declarations when the program is a single
// file), then the whole program compiled from it, whatever the root imports. A command keeps
// its options, the reading of the file and the printing; the build's road, with its two passes,
// sits beside this one (compile_for_build) and reads its root the same way.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"
#include "registry.h"
#include "tac/tac.h"

inline constexpr u64 kRootArenaSize = 16ull << 20;  // first chunk of a command's arena

// Told the root's module once it is read, before the program is compiled (an editor's fact
// observer is armed on it here).
typedef void (*RootReadFn)(void *user, AstModule *root);

// What a command hands the road.
struct RootInput {
    const char *path;                  // the root file's path
    const char *text;                  // its whole text with a NUL after it; the caller's, kept
    u64 len;                           //   until the arena is destroyed
    const char *const *include_paths;  // the directories searched for bare module names
    u32 include_count;
    i32 target;                        // TargetId: whose declarations a single-file program sees
    u8 platform;                       // a root without source imports gets them in front
    u8 tests;                          // the #test region is merged too
    u8 keep_going;                     // an editor's check: loads and checks past errors (a module
                                       //   that checks emits its shaders); a program with an error
                                       //   is not lowered
    const ModuleSubstitute *subs;      // test doubles, or null
    u32 sub_count;
    RootReadFn root_read;              // or null
    void *root_read_user;
    DiagFn diag;                       // every diagnostic of the road, in order
    void *user;
};

// The root's module read from the input's text into *arena: the code region parsed and every
// other region merged. With `platform`, the target's declarations come first unless the text
// declares a syscall itself, and the read's warnings are held until the loader knows whether
// the root has source imports: then those warnings are dropped and the text is read again
// without the declarations, into a new arena that replaces *arena. The first error releases
// the held warnings ahead of it. When diag is the standard renderer, the root joins a source
// manager in the arena that becomes the sink's; the caller clears the sink's before it
// destroys the arena. Null after the diagnostics.
AstModule *vesk_read_root(Arena **arena, const RootInput *in);

// The road: the root read (vesk_read_root) and the whole program compiled from it, optional
// imports loaded, kept or dropped as the program needs them. With *arena null, a new one is
// made (kRootArenaSize) and may be replaced by the second read; a given arena is kept and
// takes both reads. *arena is the caller's to destroy whatever the answer, and *root the
// root's module (null when it did not read). The linked program, or null after the
// diagnostics (also when an error was reported on the way).
TacModule *compile_for_vm(const RootInput *in, Arena **arena, AstModule **root);

// What the build's road is told, and answers beside the program.
struct BuildPasses {
    void (*first_done)(void *user);  // or null: told when the first pass's compile has ended
    void *first_done_user;
    u8 second;    // the program needs the runtime's allocator and was compiled a second time:
                  //   the runtime bridge is linked into it even when it imports nothing of it
    u8 t0_alloc;  // a t0 root needs the allocator: null was answered after the first pass's
                  //   output and reports, and the build fails with its own text
};

// The build's road, in two passes. The first compiles as compile_for_vm does, its compile-time
// output and its diagnostics held (in->diag's renderer, when there is one, still gets every
// file read, so that held reports show their lines later). The first pass counts when it
// failed, when the program needs no runtime allocator (tac_needs_runtime_alloc), or when a t0
// root needs one: its output is shown, then its diagnostics in order, and its answer stands.
// Otherwise both are dropped unshown and the second pass compiles the root again with the
// --set table armed again, reporting and printing straight; it reads the same text with the
// same input, so it keeps the first read's choice of the platform's declarations. With *arena
// null the road makes the arenas and the second pass gets a new one; a given arena takes both
// passes. *arena is the caller's to destroy whatever the answer.
TacModule *compile_for_build(const RootInput *in, Arena **arena, AstModule **root, BuildPasses *passes);
