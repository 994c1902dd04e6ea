// Program compilation's localization of a module: merging its #localization region. Matching
// the entries to the module's translatable strings and building the catalog follow it.
#include "compile/localization.h"

#include "front/region_readers.h"
#include "front/scanner.h"
#include "front/src_paths.h"

bool vesk_merge_localization_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                    u32 line_offset, DiagFn diag_fn, void *user) {
    if (!module) return false;
    if (!region || !region->len || module->tr_done) return true;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    vesk_scanner_set_line(s, region->first_line - line_offset);
    return vesk_parse_localization(arena, module, s, diag_fn, user);
}

bool vesk_localize_keys(Arena *arena, AstModule *const *modules, u32 count, DiagFn diag_fn, void *user) {
    // The keyed catalogs are not built yet: the first keyed call is refused, once for the program.
    for (u32 k = 0; k < count; k++) {
        const AstModule *m = modules[k];
        for (const AstTrUse *u = m && !m->tr_keys_done ? m->tr_uses : nullptr; u; u = u->next) {
            if (!u->key) continue;
            if (diag_fn) {
                Diag d{};
                d.severity = DIAG_ERROR;
                d.pos = u->text.pos;
                d.path = vesk_arena_pos_path(arena, d.pos);
                d.message = "keyed translations are not available in this build";
                diag_fn(&d, user);
            }
            return false;
        }
    }
    for (u32 k = 0; k < count; k++)
        if (modules[k]) modules[k]->tr_keys_done = 1;
    return true;
}
