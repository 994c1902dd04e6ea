// What the virtual machine's native calls need of the operating system: the file of a
// library, loading it and its symbols, and threads of its own.
#pragma once

#include "front/base.h"

// The separator between a directory and a file name.
extern const char kVmOsDirSep;
// Writes the file name the loader is given for an @link name (NUL-terminated) into out; false
// when it does not fit in cap bytes. POSIX: a name ending in ".so" or holding ".so." as it is,
// "libN" as "libN.so", any other N as "libN.so". Windows: ".dll" appended unless the name ends
// with it.
bool vm_os_lib_file(const char *name, u32 len, char *out, u32 cap);
// Loads a library: a bare file name through the loader's own search (never the current
// directory), or a path as it is. Null when it fails, with the loader's reason in why.
void *vm_os_lib_open(const char *file, bool bare, char *why, u32 why_cap);
// The module that holds the virtual machine itself (the program, or the embedding library it
// is linked into), as a library whose symbols its exports are; null when it cannot be had.
void *vm_os_lib_self(char *why, u32 why_cap);
void *vm_os_lib_symbol(void *lib, const char *name);
void vm_os_lib_close(void *lib);
// Starts a detached thread with an 8 MiB stack that runs routine(arg); false when none starts.
bool vm_os_thread_start(void (*routine)(void *), void *arg);
