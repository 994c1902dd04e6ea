// The ast command: reads a file through the region splitter, parses its code region and
// prints the syntax tree.
#include "inspect_ast.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/arena.h"
#include "front/ast_dump_full.h"
#include "front/diag.h"
#include "front/parser.h"
#include "front/regions.h"
#include "front/scanner.h"

namespace {

// The whole file; null when it cannot be read. The caller frees it.
char *read_whole(const char *path, u64 *out_len) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    u64 cap = 64 * 1024, len = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    while (buf) {
        if (len == cap) {
            char *grown = static_cast<char *>(std::realloc(buf, cap * 2));
            if (!grown) {
                std::free(buf);
                buf = nullptr;
                break;
            }
            buf = grown;
            cap *= 2;
        }
        size_t got = std::fread(buf + len, 1, size_t(cap - len), f);
        len += got;
        if (got == 0) {
            if (std::ferror(f)) {
                std::free(buf);
                buf = nullptr;
            }
            break;
        }
    }
    std::fclose(f);
    *out_len = len;
    return buf;
}

// The code region as the parser reads it: a preamble before an explicit "#code" marker comes
// first, with one line feed standing for the marker line, so every line keeps its number.
Scanner *code_scanner(Arena *arena, const char *path, const RegionList &regions) {
    const Region *code = nullptr;
    for (u32 i = 0; i < regions.count; i++)
        if (regions.regions[i].kind == REGION_CODE && !code) code = &regions.regions[i];
    const char *text = code ? code->text : "";
    u64 len = code ? code->len : 0;
    u32 first_line = code ? code->first_line : 1;
    if (regions.preamble_len) {
        u64 n = regions.preamble_len + 1 + len;
        char *joined = static_cast<char *>(vesk_arena_alloc(arena, n, 1));
        if (!joined) return nullptr;
        std::memcpy(joined, regions.preamble, regions.preamble_len);
        joined[regions.preamble_len] = '\n';
        if (len) std::memcpy(joined + regions.preamble_len + 1, text, len);
        text = joined;
        len = n;
        first_line = 1;
    }
    Scanner *s = vesk_scanner_create(arena, text, len, path);
    if (s && first_line > 1) vesk_scanner_set_line(s, first_line);
    return s;
}

}  // namespace

int cmd_ast(const char *path, bool full) {
    u64 len = 0;
    char *text = read_whole(path, &len);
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
    RegionList regions{};
    int rc = 1;
    if (vesk_split_regions(&source, &regions, vesk_diag_render_fn, &sink) == 0) {
        Scanner *s = code_scanner(arena, path, regions);
        AstModule *m = s ? vesk_parse(arena, s, vesk_diag_render_fn, &sink) : nullptr;
        if (m && full) {
            vesk_ast_dump_full(m, stdout);
            std::fflush(stdout);
            rc = 0;
        } else if (m) {
            std::fputs("vesk ast: the readable dump is not available yet; use --full\n", stderr);
        }
    }
    vesk_arena_destroy(arena);
    std::free(text);
    return rc;
}
