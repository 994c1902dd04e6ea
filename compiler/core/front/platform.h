// The only place the core meets the operating system's file, text and process calls.
// Every function takes and returns UTF-8; heap results are freed by the caller with free().
#pragma once

#include <cstdio>

#include "base.h"

// One directory entry; the name is valid only during the call.
typedef void (*ListDirFn)(const char *name, bool is_dir, bool is_reparse, void *user);

u64 vesk_bom_len(const char *text, u64 len);
wchar_t *vesk_utf8_to_wide(const char *text);
char *vesk_wide_to_utf8(const wchar_t *wide);

FILE *vesk_fopen(const char *path, const char *mode);
bool vesk_is_file(const char *path);
bool vesk_is_dir(const char *path);
bool vesk_path_exists(const char *path);
i64 vesk_file_stat(const char *path, u64 *out_size);
i64 vesk_file_mtime(const char *path);
i64 vesk_file_stat_ns(const char *path, u64 *out_size);
bool vesk_remove(const char *path);
bool vesk_mkdir(const char *path);
bool vesk_rmdir(const char *path);
bool vesk_list_dir(const char *dir, ListDirFn fn, void *user);

bool vesk_getcwd(char *buf, u64 cap);
bool vesk_exe_path(char *buf, u64 cap);
bool vesk_temp_dir(char *buf, u64 cap);

int vesk_system(const char *command);
char **vesk_utf8_argv(int *out_argc);
