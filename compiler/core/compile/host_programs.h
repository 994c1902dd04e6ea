// The host modules a checked script imports, learnt from the program its @host attribute names.
#pragma once

#include "registry.h"

// The record that stands for host import `imp` of module `importer` in check mode: a host module
// of the @host program, or a placeholder when it is unknown (then the import is marked unresolved
// and the registry's host-unknown flag is set). -1 after reporting a failure.
i32 check_host_import(ModuleRegistry *reg, u32 importer, AstImport *imp);

// The fixed text of the module "host:__serial" and its length.
const char *vesk_host_serial_source(u64 *out_len);
// In check mode: a module with components and host imports also imports "host:__serial" (its
// components' saved state is written through it); the import goes first, at the first component.
void inject_serial_import(ModuleRegistry *reg, u32 module);
// The record of "host:__serial", found or made; -1 after reporting a failure.
i32 serial_module(ModuleRegistry *reg, AstImport *imp);
// The injected import of the serial module.
bool is_serial_import(const AstImport *imp);
