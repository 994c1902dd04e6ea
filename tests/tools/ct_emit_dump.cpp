// Test tool: runs a file's compile-time evaluation and dumps its syntax tree afterwards in the
// readable form, so that fixtures can show what the replay of @emit templates added.
//   vesk_ct_emit_dump <file>
// Exits 1 when the file cannot be read or parsed, or when compile-time evaluation failed
// (after printing the tree as it stands).
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "cli/load.h"
#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/ast_dump.h"
#include "front/diag.h"
#include "front/read_file.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: vesk_ct_emit_dump <file>\n", stderr);
        return 2;
    }
    u64 len = 0;
    char *text = read_file(argv[1], &len);
    if (!text) {
        std::fprintf(stderr, "cannot read '%s'\n", argv[1]);
        return 1;
    }
    Arena *arena = vesk_arena_create(vesk_arena_size_for_source(len));
    if (!arena) {
        std::free(text);
        return 1;
    }
    show_loaded_source(arena, argv[1], text, len);
    SourceText source{argv[1], text, len};
    ReadOptions options{};
    AstModule *m = vesk_read_module(arena, &source, &options, vesk_diag_render_fn, &g_diag_ctx);
    int rc = 1;
    if (m) {
        rc = vesk_comptime_exec(arena, m, vesk_diag_render_fn, &g_diag_ctx) == 0 ? 0 : 1;
        vesk_ast_dump(m, stdout);
        std::fflush(stdout);
    }
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}
