// The ast command: reads a file through the whole-file reader and prints its syntax tree.
#include "inspect_ast.h"

#include <cstdio>
#include <cstdlib>

#include "front/arena.h"
#include "front/ast_dump_full.h"
#include "front/diag.h"
#include "front/read_file.h"
#include "load.h"

int cmd_ast(const char *path, bool full, bool tests) {
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) {
        std::fprintf(stderr, "cannot read '%s'\n", path);
        return 1;
    }
    Arena *arena = vesk_arena_create(4ull << 20);
    if (!arena) {
        std::free(text);
        std::fprintf(stderr, "%s\n", vesk_arena_oom_message());
        return 1;
    }
    DiagSink sink{nullptr, -1, 0, 0, 0, 0};
    SourceText source{path, text, len};
    ReadOptions options{};
    options.tests = tests;
    AstModule *m = vesk_read_module(arena, &source, &options, vesk_diag_render_fn, &sink);
    int rc = 1;
    if (m && full) {
        vesk_ast_dump_full(m, stdout);
        std::fflush(stdout);
        rc = 0;
    } else if (m) {
        std::fputs("vesk ast: the readable dump is not available yet; use --full\n", stderr);
    }
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}
