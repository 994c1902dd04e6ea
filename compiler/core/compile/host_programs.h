// The host modules a checked script imports, learnt from the program its @host attribute names.
#pragma once

#include <string>

#include "registry.h"

struct HostSources;

// A @host program as scripts are checked against it: built once per path and modification time,
// kept for the thread's life.
struct HostProgram {
    std::string path;
    i64 stamp;             // the file's modification time when it was built; negative: no file
    HostSources *sources;  // its host modules' sources, or null
    std::string message;   // why there are no sources
    bool warned;           // the message was given
    HostProgram *next;
};

inline constexpr u32 kMaxHostLiterals = 64;

// The host modules a program declares: struct literals with the string fields name and api in
// the initializers of let and var statements, blocks entered; at most kMaxHostLiterals are kept.
void find_host_literals(const AstStmt *first, const char **names, u32 *name_lens, const char **ifaces, u64 *iface_lens,
                        u32 *count);
void host_literal(const AstExpr *e, const char **names, u32 *name_lens, const char **ifaces, u64 *iface_lens,
                  u32 *count);

// The record that stands for host import `imp` of module `importer` in check mode: a host module
// of the @host program, or a placeholder when it is unknown (then the import is marked unresolved
// and the registry's host-unknown flag is set). -1 after reporting a failure.
i32 check_host_import(ModuleRegistry *reg, u32 importer, AstImport *imp);

// The fixed text of the module "host:__serial" and its length.
const char *vesk_host_serial_source(u64 *out_len);
// In check mode: a module with components and host imports also imports "host:__serial" (its
// components' saved state is written through it); the import goes first, at the first component.
void inject_serial_import(ModuleRegistry *reg, u32 module);
// Puts the serial import in front of the imports of `m`, which declares components, its record
// taken from `arena`; false when the arena fails.
bool prepend_serial_import(Arena *arena, AstModule *m);
// The record of "host:__serial", found or made; -1 after reporting a failure.
i32 serial_module(ModuleRegistry *reg, AstImport *imp);
// The injected import of the serial module.
bool is_serial_import(const AstImport *imp);
