// Program compilation's localization: the keyed translation calls across the program's modules.
// Matching the entries to the module's translatable strings and building the catalog follow it.
#include "compile/localization.h"

#include "front/src_paths.h"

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
