/*
 * Reads a command's root file and fills the compile's input from it and the driver's globals, so
 * the global options must be parsed first; an unreadable file is reported and leaves the input
 * empty.
 */
#include "root_load.h"

#include "cli.h"
#include "load.h"

bool root_input(const char *path, bool platform, bool tests, RootInput *in, char **text) {
    *in = RootInput{};
    u64 len = 0;
    VeskFileRead why;
    *text = read_file(path, &len, &why);
    if (!*text) {
        cli_read_failed(path, why);
        return false;
    }
    u32 n = 0;
    const char *const *paths = search_paths(&n);
    in->path = path;
    in->text = *text;
    in->len = len;
    in->include_paths = paths;
    in->include_count = n;
    in->target = g_target;
    in->platform = platform;
    in->tests = tests;
    in->diag = vesk_diag_render_fn;
    in->user = &g_diag_ctx;
    return true;
}
