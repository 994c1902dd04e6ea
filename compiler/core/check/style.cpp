// The type checker's style pass: merging a #style region into its module. Applying the rules
// to the components is the rest of the pass.
#include "check/style.h"

#include "front/region_readers.h"
#include "front/scanner.h"

bool vesk_merge_style_region(Arena *arena, AstModule *module, const Region *region, const char *path,
                             u32 line_offset, DiagFn diag_fn, void *user) {
    if (!module) return false;
    if (!region || module->has_style) return true;
    Scanner *s = vesk_scanner_create(arena, region->text, region->len, path);
    if (!s) return false;
    vesk_scanner_set_line(s, region->first_line - line_offset);
    return vesk_parse_style(arena, module, s, diag_fn, user);
}
