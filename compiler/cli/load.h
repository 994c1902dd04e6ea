// Where the compiler is installed, the module search directories, and reading a root file.
#pragma once

#include "front/install.h"
#include "front/read_file.h"

#include "front/base.h"

struct Arena;

// Full path of the running program, read once; null when it cannot be had.
const char *self_exe_path();
// The program's directory without a trailing separator, worked out once; "" when unknown.
const char *vesk_home();
// The installed standard library, worked out once; null when there is no home.
const char *home_stdlib();
extern const char **g_extra_paths;  // "-I" directories in the order given, each once
extern u32 g_extra_path_count;
void add_extra_path(const char *dir);
// The module search list, built once on first use: the "-I" directories, "stdlib" and the
// installed standard library, each once.
const char *const *search_paths(u32 *out_count);

// The whole file with a terminating zero byte, or null; the caller frees it. Only a regular
// file of at most kVeskSourceMax bytes is read; why says what failed.
char *read_file(const char *path, u64 *out_len, VeskFileRead *why = nullptr);
// Reports a file read_file could not read: "cannot read '%s'", or why it was refused.
void cli_read_failed(const char *path, VeskFileRead why);

// Lets diagnostics show the lines of a loaded file: a source manager in the arena holding the
// file becomes g_diag_ctx's, the file its fallback. forget_loaded_source undoes it before the
// arena goes.
void show_loaded_source(Arena *arena, const char *path, const char *text, u64 len);
void forget_loaded_source();
