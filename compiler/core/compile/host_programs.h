// The host modules a checked script imports, learnt from the program its @host attribute names.
#pragma once

#include "registry.h"

// The record that stands for host import `imp` of module `importer` in check mode: a host module
// of the @host program, or a placeholder when it is unknown (then the import is marked unresolved
// and the registry's host-unknown flag is set). -1 after reporting a failure.
i32 check_host_import(ModuleRegistry *reg, u32 importer, AstImport *imp);
