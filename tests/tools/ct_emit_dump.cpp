// Test tool: runs a file's compile-time evaluation and dumps its syntax tree afterwards in the
// readable form, so that fixtures can show what the replay of @emit templates added.
//   vesk_ct_emit_dump [--full] <file>
// --full prints the whole tree (components and their members included) in the "ast-full" form.
// Exits 1 when the file cannot be read or parsed, or when compile-time evaluation failed
// (after printing the tree as it stands).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/load.h"
#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/ast_dump.h"
#include "front/ast_dump_full.h"
#include "front/diag.h"
#include "front/read_file.h"

int main(int argc, char **argv) {
    bool full = argc == 3 && std::strcmp(argv[1], "--full") == 0;
    if (argc != 2 && !full) {
        std::fputs("usage: vesk_ct_emit_dump [--full] <file>\n", stderr);
        return 2;
    }
    const char *path = argv[argc - 1];
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) {
        std::fprintf(stderr, "cannot read '%s'\n", path);
        return 1;
    }
    Arena *arena = vesk_arena_create(vesk_arena_size_for_source(len));
    if (!arena) {
        std::free(text);
        return 1;
    }
    show_loaded_source(arena, path, text, len);
    SourceText source{path, text, len};
    ReadOptions options{};
    AstModule *m = vesk_read_module(arena, &source, &options, vesk_diag_render_fn, &g_diag_ctx);
    int rc = 1;
    if (m) {
        rc = vesk_comptime_exec(arena, m, vesk_diag_render_fn, &g_diag_ctx) == 0 ? 0 : 1;
        if (full) vesk_ast_dump_full(m, stdout);
        else vesk_ast_dump(m, stdout);
        std::fflush(stdout);
    }
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}
