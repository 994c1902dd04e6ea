// Program compilation's localization of a module: merging its #localization region. Matching
// the entries to the module's translatable strings and building the catalog follow it.
#include "compile/localization.h"

#include "front/region_readers.h"
#include "front/scanner.h"

bool vesk_merge_localization_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                                    u32 line_offset, DiagFn diag_fn, void *user) {
    if (!module) return false;
    if (!region || !region->len || module->tr_done) return true;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    vesk_scanner_set_line(s, region->first_line - line_offset);
    return vesk_parse_localization(arena, module, s, diag_fn, user);
}
