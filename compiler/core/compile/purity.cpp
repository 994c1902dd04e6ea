#include "purity.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile.h"

namespace {

bool stem_is(const ModuleRecord &r, const char *want) {
    const char *stem;
    u32 n;
    import_stem(r.path ? r.path : "", r.path ? r.path_len : 0, &stem, &n);
    return n == std::strlen(want) && std::memcmp(stem, want, n) == 0;
}

bool set_impure(ModuleRegistry *reg, ModuleRecord &r, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    u32 n = u32(std::strlen(text));
    char *copy = vesk_arena_new_array<char>(reg->arena, n + 1);
    if (copy) std::memcpy(copy, text, n + 1);
    r.impure_reason = copy ? copy : "a capability module";
    r.purity = 2;
    return false;
}

bool judge(ModuleRegistry *reg, u32 k) {
    ModuleRecord &r = reg->modules[k];
    if (r.purity) return r.purity == 1;
    if (!r.ast) return set_impure(reg, r, "it was not parsed");
    r.purity = 1;
    for (const AstImport *imp = r.ast->imports; imp; imp = imp->next) {
        if (imp->style) continue;
        if (imp->host) return set_impure(reg, r, "imports the host module %.*s", int(imp->path_len), imp->path);
        i32 t = find_module_for_import(reg, imp);
        if (t < 0) {
            if (imp->optional) continue;
            return set_impure(reg, r, "imports %.*s, which was not found", int(imp->path_len), imp->path);
        }
        const ModuleRecord &tr = reg->modules[t];
        if (stem_is(tr, "veskrt100")) {
            for (u32 s = 0; s < imp->symbol_count; s++)
                if (!is_memory_primitive(imp->symbols[s].name, imp->symbols[s].name_len))
                    return set_impure(reg, r, "calls %.*s of the runtime bridge veskrt100 (a pure module calls only its memory primitives)",
                                      int(imp->symbols[s].name_len), imp->symbols[s].name);
            // Which functions a whole-module import of the bridge reaches is not looked into yet:
            // such a module is taken as impure rather than trusted.
            if (!imp->symbol_count)
                return set_impure(reg, r, "imports the runtime bridge veskrt100 whole; the functions it calls are not checked in this build yet");
            continue;
        }
        if (stem_is(tr, "imagert") || stem_is(tr, "gfxrt")) continue;
        if (!judge(reg, u32(t))) return set_impure(reg, reg->modules[k], "imports %.*s, a capability module", int(imp->path_len), imp->path);
    }
    for (const AstFn *f = r.ast->functions; f; f = f->next)
        if (f->extern_ && f->link_lib_len && !f->extern_stub)
            return set_impure(reg, r, "declares extern fn %.*s of the library %.*s", int(f->name_len), f->name, int(f->link_lib_len),
                              f->link_lib);
    return true;
}

}  // namespace

bool is_memory_primitive(const char *name, u32 len) {
    static const char *const kPrimitives[] = {"rt_alloc", "rt_try_alloc", "rt_free", "rt_realloc", "rt_live_allocs", "rt_alloc_count"};
    for (const char *p : kPrimitives)
        if (len == std::strlen(p) && std::memcmp(name, p, len) == 0) return true;
    return false;
}

bool vesk_module_is_pure(ModuleRegistry *reg, u32 k, const char **reason) {
    bool pure = judge(reg, k);
    if (reason) *reason = pure ? nullptr : reg->modules[k].impure_reason;
    return pure;
}

i32 vesk_module_purity(Arena *arena, const char *path, const char *const *include_paths, u32 include_count,
                       const char **reason, DiagFn diag, void *user) {
    if (reason) *reason = nullptr;
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, nullptr, path, include_paths, include_count, diag, user)) return -1;
    i32 verdict = -1;
    if (parse_and_resolve(&reg, 0)) verdict = vesk_module_is_pure(&reg, 0, reason) ? 1 : 0;
    for (u32 k = 0; k < reg.count; k++) {
        std::free(reg.modules[k].source);
        reg.modules[k].source = nullptr;
    }
    return verdict;
}
