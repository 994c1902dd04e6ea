// The vesk command line: driver settings set once by the option loop and read by the
// commands, and the argument and error functions every command uses.
#pragma once

#include <cstdarg>

#include "front/base.h"
#include "front/diag.h"

inline constexpr int kVeskAbi = 1;

// Diagnostics sink of the program; its source manager is filled by the root-file loader.
extern DiagSink g_diag_ctx;

extern i32 g_target;                // TargetId
extern const char *g_target_name;   // "--target" value as typed, or null
extern i64 g_run_fuel;              // instructions a run may take; 0 no limit
extern const char *g_vesk_fuel_arg; // "--vesk-fuel" value as typed, or null
extern const char *g_max_errors_arg;
extern bool g_opt_O0;
extern bool g_profile;
extern const char *g_profile_path;  // "" unless "--profile=" named a file
extern bool g_map;
extern const char *g_map_path;      // or null
extern const char *g_notices_path;  // or null
extern const char *g_orvo_syscall_arg;  // the whole "--orvo-syscall=" argument, or null
extern bool g_no_dce;
extern bool g_dce_report;
extern const char *g_dce_kill;      // or null
extern bool g_emit_dll;
extern bool g_emit_svo;
extern const char *g_libraries;     // "static" or "shared"
extern const char *g_runtime;       // "static", "shared" or a runtime source file
extern bool g_hot;
extern const char *g_hot_flag;      // first hot-reload option seen, or null
extern u32 g_hot_slack;
extern const char *g_hot_test_reload;
extern const char *g_hot_test_copy;
extern i32 g_hot_test_after;
extern bool g_shader_trees;
extern bool g_skip_link_check;
extern u32 g_cli_errors;            // driver errors reported so far

// Takes the global options out of the vector (up to the first "--"); -1 when they were all
// accepted, else the exit code after reporting.
int parse_global_options(int *argc, char **argv);

// A file or other plain argument: one that does not begin with '-', or is exactly "-".
bool is_plain_arg(const char *arg);
// Whether arg equals an entry of a NULL-terminated list (null reads as empty).
bool arg_listed(const char *const *list, const char *arg);

void usage();
void unknown_option(const char *option);
int check_options(int argc, char **argv, int limit, const char *const *known,
                  const char *const *valued);
const char *one_file_arg(int argc, char **argv, int limit, const char *const *valued,
                         const char *usage_text, int *out_code);
bool parse_count(const char *text, u32 *out);

void cli_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cli_file_error(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void cli_error_at(const char *path, const char *fmt, va_list args);
void cli_compilation_failed();
// Says once that bytes for standard output were lost (err: the errno of the failure, or 0).
void cli_stdout_failed(int err);
// The exit status once standard output is flushed and closed and standard error flushed: code,
// or 1 in place of 0 when either lost bytes (said on standard error for standard output). A
// closed pipe ends the process as SIGPIPE does, also where the command ignored the signal.
int cli_finish_output(int code);
