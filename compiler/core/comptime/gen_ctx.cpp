// The generation context: which generator calls a compile-time run is inside, read from the
// run's stack of entered generators. A name a generator's module wrote is looked up as that
// module sees it, under the alias the module under evaluation knows it by; messages about
// what a generation emitted name the outermost call, the one the user wrote.
#include <cstring>

#include "comptime/comptime.h"

namespace {

// The local name of a whole-module import of m by importer (a style region import is no
// module import), or null.
const char *import_of(const AstModule *importer, const AstModule *m, u32 *len, bool generated) {
    for (const AstImport *im = importer ? importer->imports : nullptr; im; im = im->next)
        if (im->module == m && im->local_len && !im->symbols && !im->style && (generated || im->origin != IMPORT_GENERATED)) {
            *len = im->local_len;
            return im->local;
        }
    *len = 0;
    return nullptr;
}

u32 recorded(const CtRun *run) { return run->gen_depth < kCtGenStack ? run->gen_depth : kCtGenStack; }

}  // namespace

const char *alias_of(const CtRun *run, const AstModule *m, u32 *len) {
    CtExec *x = run->exec;
    *len = 0;
    if (!m || m == x->module) return nullptr;
    if (const char *own = import_of(x->module, m, len, true)) return own;
    for (u32 d = recorded(run); d-- > 0;) {
        const AstFn *fn;
        AstModule *gm;
        if (!ct_generator_at(run->gen_stack[d], &fn, &gm) || !gm || gm == x->module) continue;
        for (const AstImport *im = gm->imports; im; im = im->next) {
            if (im->module != m || im->style || !im->local_len) continue;
            if (const char *a = vesk_ct_alias_in(x, gm, im->local, im->local_len, len)) return a;
        }
    }
    *len = 0;
    return nullptr;
}

CtGenCtx gen_ctx_of(const CtRun *run) {
    CtExec *x = run->exec;
    CtGenCtx c{};
    c.module = x->module;
    u32 depth = recorded(run);
    const AstFn *outer, *inner;
    AstModule *outer_module, *inner_module;
    if (!depth || !ct_generator_at(run->gen_stack[0], &outer, &outer_module) ||
        !ct_generator_at(run->gen_stack[depth - 1], &inner, &inner_module))
        return c;
    c.module = inner_module ? inner_module : x->module;
    c.alias = alias_of(run, c.module, &c.alias_len);
    c.name = outer->name;
    c.name_len = outer->name_len;
    c.pos = run->gen_pos[0];
    if (outer_module && outer_module != x->module) c.import_alias = import_of(x->module, outer_module, &c.import_alias_len, false);
    return c;
}

CtGenCtx ct_gen_install(CtExec *x, const CtGenCtx &ctx) {
    CtGenCtx old = x->gen;
    x->gen = ctx;
    if (x->gen.module == x->module) x->gen.module = nullptr;
    return old;
}
