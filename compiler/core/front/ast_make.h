// Small builders of syntax-tree nodes shared by the parser and the folder.
#pragma once

#include <cstring>

#include "arena.h"
#include "ast.h"

// A zeroed expression of that kind at pos; null when the arena refuses.
inline AstExpr *ast_expr_new(Arena *arena, u32 kind, SrcPos pos) {
    AstExpr *e = vesk_arena_new<AstExpr>(arena);
    if (e) {
        e->kind = kind;
        e->pos = pos;
    }
    return e;
}

// Turns a node into an empty one of another kind in place, keeping its position.
inline void ast_expr_become(AstExpr *e, u32 kind) {
    SrcPos pos = e->pos;
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    e->kind = kind;
    e->pos = pos;
}

// A copy of n bytes in the arena, NUL-terminated; null when the arena refuses.
inline char *ast_text_copy(Arena *arena, const char *text, u32 n) {
    char *out = static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1));
    if (!out) return nullptr;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
    return out;
}
