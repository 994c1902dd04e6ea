// The program's dispatch table, built once over all modules in dependency order before
// lowering.
#pragma once

#include "lower/dispatch_table.h"
#include "registry.h"

// The table of the whole program, every module in order; false when it overflowed.
bool build_unified_dispatch_registry(const ModuleRegistry *reg, DispatchRegistry *table);
