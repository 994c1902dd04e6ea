// The check command: compiles root files, each in turn, without producing output.
#pragma once

#include "front/ast.h"

// Checks every file; "OK" (one file) or "<path>: OK" per clean file on standard output. 1 when
// any file failed, else 0.
int cmd_check(const char *const *files, int count);
// Prepares the process-wide state for one file: the program name compile-time code sees, the
// "--set" table armed again, the error count back at zero.
void check_begin_file(const char *path);
// True when the whole program of the file compiles without error.
bool check_file(const char *path);
// The same, handing the checked module (null when none was read) to inspect before its arena
// goes, so that a tool can read what the checker wrote into the tree.
bool check_file_then(const char *path, void (*inspect)(const AstModule *module, void *user), void *user);
// Whether each file's module is pure ("pure") or which capability it uses ("capability: %s");
// 1 when a file could not be judged.
int cmd_check_purity(const char *const *files, int count);
