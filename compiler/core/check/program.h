// The checks that concern a module as a program rather than its code: the main thread's
// stack size, the program information of the version resource, and threads whose compile-time
// code has not run. Each reports straight to the caller's DiagFn and, when it fails, ends the
// check before any table is built.
#pragma once

#include "front/ast.h"
#include "front/diag.h"

// @stack_size: a program's, a compile-time integer from 1 MiB to 1 GiB.
bool stack_size_ok(const AstModule *module, DiagFn diag, void *user);
// Every @program_info field is valid; all problems are reported, in source order.
bool program_info_ok(const AstModule *module, DiagFn diag, void *user);
// No thread still waits for its compile-time code; the first one that does is reported.
bool threads_desugared(const AstModule *module, DiagFn diag, void *user);
