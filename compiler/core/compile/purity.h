// Whether a module may run at compile time and in pure contexts: it reaches no operating
// system, no host and no C library, and of the runtime bridge only its memory primitives.
#pragma once

#include "registry.h"

enum PurityVerdict : i32 {
    PURITY_IMPURE = 0,          // impure (a reason is given), or not a module of this program
    PURITY_PURE = 1,
    PURITY_RUNTIME_BRIDGE = 2,  // the runtime bridge itself
    PURITY_CAPABILITY = 3,      // a capability module (images, graphics)
};

// The module's verdict, judged once per registry; *reason (may be null) gets why it is impure.
bool vesk_module_is_pure(ModuleRegistry *reg, u32 record, const char **reason);
// The runtime bridge's functions a pure module may call.
bool is_memory_primitive(const char *name, u32 len);
// Loads the program of the path and judges its root: 1 pure, 0 impure (*reason set), -1 when
// it could not be loaded.
i32 vesk_module_purity(Arena *arena, const char *path, const char *const *include_paths, u32 include_count,
                       const char **reason, DiagFn diag, void *user);
