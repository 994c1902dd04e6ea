/*
 * Prepares the translations of a whole program, walking the modules in the registry's order.
 * localize_keys binds import aliases to parsed modules and hands the trees to vesk_localize_keys;
 * fill_program_languages merges the modules' language codes into one sorted list and swaps it in
 * for the literal of a const. Both change the parsed trees in place and allocate from the
 * registry's arena.
 */
#include "program_languages.h"

#include <cstring>

#include "front/ast_make.h"
#include "localization.h"

namespace {

// Byte order over the shorter length, then the shorter first.
int code_cmp(const char *a, u32 al, const char *b, u32 bl) {
    // For "en" and "en-US" the two shared bytes are equal, so the lengths decide and "en" comes
    // first.
    int c = std::memcmp(a, b, al < bl ? al : bl);
    if (c) return c;
    return al < bl ? -1 : al > bl ? 1 : 0;
}

}  // namespace

bool localize_keys(ModuleRegistry *reg) {
    bool work = false;
    for (u32 p = 0; p < reg->order_count && !work; p++) {
        const AstModule *m = reg->modules[reg->order[p]].ast;
        work = m && !m->tr_keys_done && (m->tr_uses || m->tr_catalog);
    }
    if (!work) return true;
    AstModule **trees = vesk_arena_new_array<AstModule *>(reg->arena, reg->order_count);
    if (!trees) return false;
    for (u32 p = 0; p < reg->order_count; p++) {
        AstModule *m = reg->modules[reg->order[p]].ast;
        // A module without a tree keeps its place as null, so trees stays parallel to the order.
        trees[p] = m;
        // A key names another module through the alias of an import of it.
        for (AstImport *imp = m && m->tr_uses ? m->imports : nullptr; imp; imp = imp->next) {
            if (!imp->local || imp->module) continue;
            i32 t = find_module_for_import(reg, imp);
            if (t >= 0) imp->module = reg->modules[t].ast;
        }
    }
    return vesk_localize_keys(reg->arena, trees, reg->order_count, reg->diag, reg->diag_user);
}

void fill_program_languages(ModuleRegistry *reg) {
    AstConst *all = nullptr;
    for (u32 p = 0; p < reg->order_count && !all; p++) {
        const AstModule *m = reg->modules[reg->order[p]].ast;
        for (AstConst *c = m ? m->consts : nullptr; c && !all; c = c->next)
            if (c->name_len == 8 && std::memcmp(c->name, "__tr_all", 8) == 0 && c->init && c->init->kind == EXPR_ARRAY_LIT)
                all = c;
    }
    if (!all) return;
    const char *codes[kMaxProgramLanguages];
    u32 lens[kMaxProgramLanguages];
    u32 n = 0;
    for (u32 p = 0; p < reg->order_count; p++) {
        const AstModule *m = reg->modules[reg->order[p]].ast;
        for (const AstTrLang *l = m ? m->tr_langs : nullptr; l; l = l->next) {
            u32 at = 0;
            int c = 1;
            while (at < n && (c = code_cmp(codes[at], lens[at], l->code, l->code_len)) < 0) at++;
            // A code already listed is skipped; once 256 are held, a further new one is dropped,
            // which also keeps the shifts below inside the arrays.
            if ((at < n && c == 0) || n == kMaxProgramLanguages) continue;
            // With de and fr held, en stops at 1: one entry moves up and en takes its place.
            std::memmove(codes + at + 1, codes + at, sizeof codes[0] * (n - at));
            std::memmove(lens + at + 1, lens + at, sizeof lens[0] * (n - at));
            codes[at] = l->code;
            lens[at] = l->code_len;
            n++;
        }
    }
    if (!n) return;
    AstExpr *copy = ast_expr_new(reg->arena, EXPR_ARRAY_LIT, all->init->pos);
    AstExpr **elems = vesk_arena_new_array<AstExpr *>(reg->arena, n);
    if (!copy || !elems) return;  // the arena's failure is reported when the compile ends
    *copy = *all->init;
    for (u32 i = 0; i < n; i++) {
        AstExpr *e = ast_expr_new(reg->arena, EXPR_STRING, all->pos);
        if (!e) return;
        e->string_lit.text = ast_text_copy(reg->arena, codes[i], lens[i]);
        if (!e->string_lit.text) return;
        e->string_lit.text_len = lens[i];
        elems[i] = e;
    }
    copy->array_lit.elems = elems;
    copy->array_lit.elem_count = n;
    // Stored last, once each element exists, so an early return above leaves the const with its
    // old literal.
    all->init = copy;
}
