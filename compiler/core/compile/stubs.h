// Stubs between modules: the declarations an importer may use from each module it imports,
// copied into the importer's own tree under the dotted names it writes (m.f).
#pragma once

#include "registry.h"

// Injects the stubs of module i's imports, from `first` (null: all of them) to the end of its
// import list. Failures are reported and set the registry's stub-failed flag.
void inject_extern_stubs(ModuleRegistry *reg, u32 i, AstImport *first);
