/*
 * Errors of the command line are counted in g_cli_errors and end in one va_list function, which
 * writes plain text to standard error or, in diagnostics mode 2, hands a Diag to the renderer. A
 * failed standard output is reported once per process. cli_finish_output belongs at the end of a
 * run, because it closes standard output.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "host.h"

u32 g_cli_errors = 0;

void cli_error_at(const char *path, const char *fmt, va_list args) {
    g_cli_errors++;
    if (g_diag_ctx.mode == 2) {
        char message[2048];
        std::vsnprintf(message, sizeof message, fmt, args);
        // Line breaks at the end serve the plain form only; the renderer gets the text without
        // them.
        size_t n = std::strlen(message);
        while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = 0;
        Diag d = {};
        d.severity = DIAG_ERROR;
        d.path = path;
        d.message = message;
        vesk_diag_render(&d, &g_diag_ctx);
        return;
    }
    if (path) std::fprintf(stderr, "%s: ", path);
    std::fputs("error: ", stderr);
    std::vfprintf(stderr, fmt, args);
}

void cli_error(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    cli_error_at(nullptr, fmt, args);
    va_end(args);
}

void cli_file_error(const char *path, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    cli_error_at(path, fmt, args);
    va_end(args);
}

// In mode 2 the closing line is left out once an error was counted; with none counted it is still
// written, so the failure shows.
void cli_compilation_failed() {
    if (g_diag_ctx.mode == 2 && g_diag_ctx.error_count + g_cli_errors != 0) return;
    cli_error("compilation failed\n");
}

static bool g_stdout_failure_said = false;

void cli_stdout_failed(int err) {
    if (g_stdout_failure_said) return;
    g_stdout_failure_said = true;
    if (err) cli_error("cannot write to standard output: %s\n", std::strerror(err));
    else cli_error("cannot write to standard output\n");
}

int cli_finish_output(int code) {
    // A write that failed before (the stream's error flag) left no errno to tell; the last
    // flush and the close tell theirs, and a pipe tells whether its reader went away.
    errno = 0;
    bool out_ok = std::fflush(stdout) == 0;
    int err = out_ok ? 0 : errno;
    out_ok = !std::ferror(stdout) && out_ok;
    // Asked before fclose, while the descriptor can still be polled.
    bool pipe_gone = !out_ok && err != EPIPE && host_stdout_reader_gone();
    if (std::fclose(stdout) != 0 && out_ok) {
        out_ok = false;
        err = errno;
    }
    if (!out_ok) {
        // Where there is no such signal this call returns and the message below follows.
        if (err == EPIPE || pipe_gone) host_die_of_broken_pipe();
        cli_stdout_failed(err);
    }
    bool err_ok = std::fflush(stderr) == 0 && !std::ferror(stderr);
    // Lost output turns 0 into 1; a code such as 2 stays 2.
    return code == 0 && !(out_ok && err_ok) ? 1 : code;
}
