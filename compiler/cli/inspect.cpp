#include "inspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "compile/compile.h"
#include "front/arena.h"
#include "front/out_buf.h"
#include "front/scanner.h"
#include "load.h"
#include "root_load.h"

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
    // Each line as "%3u:%-3u %-14s \"%.*s\"\n" would write it, the text byte for byte.
    OutBuf buffer;
    OutBuf *out = &buffer;
    ob_open(out, stdout);
    for (;;) {
        Token t = vesk_scanner_next(s);
        if (t.type == TOK_EOF) break;
        ob_u32_padded(out, t.pos.line, 3, false);
        ob_putc(out, ':');
        ob_u32_padded(out, t.pos.col, 3, true);
        ob_putc(out, ' ');
        const char *name = vesk_token_type_name(t.type);
        u64 name_len = std::strlen(name);
        ob_put(out, name, name_len);
        ob_spaces(out, name_len < 14 ? 14 - name_len : 0);
        ob_puts(out, " \"");
        ob_put(out, t.text, t.len);
        ob_puts(out, "\"\n");
    }
    ob_flush(out);
    vesk_arena_destroy(arena);
    std::free(text);
    return 0;
}

int cmd_deps(const char *path) {
    Arena *arena = vesk_arena_create(4ull << 20);
    if (!arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        return 1;
    }
    char *text = nullptr;
    AstModule *m = load_and_parse_ex(path, arena, &text, false, false);
    int rc = m ? 0 : 1;
    u32 n = 0;
    const char *const *paths = search_paths(&n);
    ModuleRegistry reg;
    if (m && !vesk_registry_init(&reg, arena, m, path, paths, n, nullptr, nullptr)) {
        cli_error("%s\n", vesk_arena_oom_message());
        rc = 1;
    }
    bool any = false;
    for (const AstImport *imp = m && !rc ? m->imports : nullptr; imp; imp = imp->next) {
        if (imp->optional) continue;
        any = true;
        // The same search the compile makes, so what this shows is what a build would load.
        if (const char *file = import_file(&reg, path, imp)) {
            std::printf("%.*s -> %s\n", int(imp->path_len), imp->path, file);
        } else {
            std::fprintf(stderr, "%s:%u:%u: error: unresolved module '%.*s'\n", path, imp->pos.line, imp->pos.col,
                         int(imp->path_len), imp->path);
            rc = 1;
        }
    }
    if (m && !any && !rc) std::puts("(no imports)");
    std::fflush(stdout);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}
