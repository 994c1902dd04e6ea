// Test tool: loads and prepares a program as a compile does, then prints the localization
// tables each module holds, "module const element..." one line each, elements as JSON strings.
//   vesk_tr_tables <stdlib dir> <root file>
#include <cstdio>
#include <cstring>

#include "compile/compile.h"
#include "front/arena.h"
#include "front/diag.h"

namespace {

void put_string(const char *s, u32 len) {
    std::putchar('"');
    for (u32 i = 0; i < len; i++) {
        // Where char is signed, a byte such as 0xC3 would be negative, pass the < 0x20 test and be
        // printed as a wrong escape.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') std::printf("\\%c", c);
        else if (c < 0x20) std::printf("\\u%04x", c);
        else std::putchar(c);
    }
    std::putchar('"');
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: vesk_tr_tables <stdlib dir> <root file>\n", stderr);
        return 2;
    }
    Arena *arena = vesk_arena_create(16u << 20);
    ModuleRegistry reg;
    const char *include[] = {argv[1]};
    DiagSink sink{};
    // The || makes preparation run only on a registry that was initialized.
    if (!vesk_registry_init(&reg, arena, nullptr, argv[2], include, 1, vesk_diag_render_fn, &sink) ||
        !compile_load_and_prepare(&reg))
        return 1;
    // order holds indices into modules, so the output follows that order, not the modules'
    // positions in the array.
    for (u32 p = 0; p < reg.order_count; p++) {
        const ModuleRecord &r = reg.modules[reg.order[p]];
        for (const AstConst *c = r.ast ? r.ast->consts : nullptr; c; c = c->next) {
            // The length test comes first so that the five-byte comparisons stay within the name,
            // whose end is given by name_len.
            if (c->name_len < 5 || (std::strncmp(c->name, "__tr_", 5) != 0 && std::strncmp(c->name, "__tk_", 5) != 0))
                continue;
            if (!c->init || c->init->kind != EXPR_ARRAY_LIT) continue;
            std::printf("%s %.*s", r.path, int(c->name_len), c->name);
            for (u32 i = 0; i < c->init->array_lit.elem_count; i++) {
                const AstExpr *e = c->init->array_lit.elems[i];
                std::putchar(' ');
                // An element that is not a string literal prints a bare ?, distinct from the
                // quoted "?" of a real string, and keeps later elements in position.
                if (e->kind == EXPR_STRING) put_string(e->string_lit.text, e->string_lit.text_len);
                else std::fputs("?", stdout);
            }
            std::putchar('\n');
        }
    }
    vesk_arena_destroy(arena);
    return 0;
}
