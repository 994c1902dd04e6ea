// The run command: a program compiled and run in the virtual machine; the program's result is
// the exit status.
#pragma once

#include "tac/tac.h"

struct Arena;
struct AstModule;

// The root compiled as a run compiles it: the whole program (compile_for_vm), the runtime linked
// where the VM does not answer for it, dead code eliminated unless keep_all. Null when it
// failed (every problem was reported). The arena and the source text are the caller's to free,
// in that order, once the module is no longer needed; either may be null. root_out, when
// given, receives the root's module (in the arena).
TacModule *compile_for_run(const char *path, Arena **arena, char **text, bool keep_all, AstModule **root_out = nullptr);
// Dead-code elimination as the options ask: none under --no-dce, the --dce-test-kill name
// never made live, the report on standard error under --dce-report.
void run_dce(TacModule *m, bool library);
// The virtual machine's library directory is the root file's; its home, where it looks last,
// the runtime libraries built for the host (the driver's home without them).
void vm_set_lib_dirs(const char *root);
// Runs the file with the program arguments after "--".
int cmd_run(const char *file, const char *const *args, u32 arg_count);
