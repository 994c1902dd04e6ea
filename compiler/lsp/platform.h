// What the server needs of the operating system beyond the core's platform layer: its standard
// streams, the readiness test of its input, the log file and the environment.
#pragma once

#include <cstdio>

#include "front/base.h"

// Standard input and output pass bytes untranslated; a write to a closed pipe fails instead of
// ending the process.
void lsp_platform_init();
// The LspInputSource functions of standard input (user ignored).
i64 lsp_stdin_read(void *user, char *buf, u64 cap);
int lsp_stdin_wait(void *user, u32 ms);
// The log file at path, opened for appending: created readable and writable by its owner alone,
// never through a symbolic link in its last place. Null when it cannot be opened.
FILE *lsp_log_open(const char *path);
// The environment variable's value as UTF-8 (heap), or null when it is not set.
char *lsp_getenv(const char *name);
