// Linking a runtime library statically: the module compiled from its source is appended to
// the program and the program's imports of the library are bound to the appended functions.
#pragma once

#include "front/diag.h"
#include "tac/tac.h"

// Whether some extern function that is not link_only imports from the library (its link
// library is the name, or the name followed by ".").
bool vesk_module_links_lib(const TacModule *m, const char *lib);
// The same, not counting the runtime functions the VM answers itself (a program run in the VM
// that imports only those needs no runtime source).
bool vesk_module_links_lib_beyond_vm(const TacModule *m, const char *lib);
// Whether the runtime defines every function the program calls from lib (the names the VM
// answers itself aside); false after reporting each one it lacks, with why when that is given.
bool vesk_runtime_defines_imports(const TacModule *program, const TacModule *runtime, const char *lib,
                                  const char *runtime_path, DiagFn diag, void *user, const char *missing_why);
// Appends the runtime to the program and binds the program's imports of lib to it. False
// after reporting each function the program calls that the runtime lacks (the program is
// then unchanged), or after "out of memory" (the program unchanged too). The names the VM
// answers itself stay imports for the VM; a native program binds those the runtime defines.
// With no lib the runtime is appended and nothing bound: its own imports join the program's.
// A missing function's report ends with why it is missing when that is given, else with the
// hint to import the library instead.
bool vesk_link_runtime_static(TacModule *program, TacModule *runtime, const char *lib, const char *runtime_path,
                              DiagFn diag, void *user, bool native = false, const char *missing_why = nullptr);
