#include "inspect.h"

#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "front/arena.h"
#include "front/scanner.h"
#include "load.h"

int cmd_tokens(const char *path) {
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) {
        cli_error("cannot read '%s'\n", path);
        return 3;
    }
    Arena *arena = vesk_arena_create(1024 * 1024);
    Scanner *s = arena ? vesk_scanner_create(arena, text, len, path) : nullptr;
    if (!s) {
        cli_error("%s\n", vesk_arena_oom_message());
        vesk_arena_destroy(arena);
        std::free(text);
        return 1;
    }
    for (;;) {
        Token t = vesk_scanner_next(s);
        if (t.type == TOK_EOF) break;
        // The text goes out byte for byte: "%.*s" would stop at a zero byte inside it.
        std::printf("%3u:%-3u %-14s \"", t.pos.line, t.pos.col, vesk_token_type_name(t.type));
        std::fwrite(t.text, 1, t.len, stdout);
        std::fputs("\"\n", stdout);
    }
    std::fflush(stdout);
    vesk_arena_destroy(arena);
    std::free(text);
    return 0;
}
