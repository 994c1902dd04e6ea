#include <cstdio>
#include <cstring>

#include "cli.h"

u32 g_cli_errors = 0;

void cli_error_at(const char *path, const char *fmt, va_list args) {
    g_cli_errors++;
    if (g_diag_ctx.mode == 2) {
        char message[2048];
        std::vsnprintf(message, sizeof message, fmt, args);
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

void cli_compilation_failed() {
    if (g_diag_ctx.mode == 2 && g_diag_ctx.error_count + g_cli_errors != 0) return;
    cli_error("compilation failed\n");
}
