#include "compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "check/style.h"
#include "check/typecheck.h"
#include "comptime/comptime.h"
#include "front/paths.h"
#include "comptime/host.h"
#include "diag_buffer.h"
#include "dispatch.h"
#include "libraries.h"
#include "localization.h"
#include "front/fold.h"
#include "front/read_file.h"
#include "lower/driver.h"
#include "lower/notices.h"
#include "merge.h"
#include "program_languages.h"
#include "purity.h"
#include "shader_emit.h"
#include "stubs.h"
#include "tac/program_passes.h"
#include "tac/purity.h"
#include "timing.h"

namespace {

void report(const ModuleRegistry *reg, SrcPos pos, const char *message) { reg_report(reg, pos, message); }

// The attributes only a program's root may carry; false after reporting one elsewhere.
bool check_program_attributes(const ModuleRegistry *reg) {
    bool ok = true;
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->windowed) {
            report(reg, m->windowed_at,
                   "@windowed goes in the root file's #resource region: a module another imports can't decide how its program is packaged");
            ok = false;
        }
    }
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->program_info) {
            report(reg, m->program_info_at,
                   "@program_info goes in the root file's #resource region: a module another imports can't say what its program is");
            ok = false;
        }
    }
    const AstModule *root = reg->modules[0].ast;
    if (reg->ops && root && root->stack_size) {
        report(reg, root->stack_size_at, "@stack_size is a program's: a script runs within the limits its game gives it");
        ok = false;
    }
    for (u32 k = 1; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (m && m->stack_size) {
            report(reg, m->stack_size_at,
                   "@stack_size goes in the program's root file: a module another imports can't decide how large its program's main thread's stack is");
            ok = false;
        }
    }
    return ok;
}

// The --set settings bound to the @setting consts of every module, each module named by its
// file's stem. False after a report.
bool apply_settings(ModuleRegistry *reg) {
    // A script takes no settings of the process embedding it.
    if (!vesk_settings_count() || reg->ops) return true;
    u32 n = reg->count;
    AstModule **trees = vesk_arena_new_array<AstModule *>(reg->arena, n);
    const char **stems = vesk_arena_new_array<const char *>(reg->arena, n);
    u32 *lens = vesk_arena_new_array<u32>(reg->arena, n);
    if (!trees || !stems || !lens) {
        report(reg, SrcPos{}, vesk_arena_oom_message());
        return false;
    }
    for (u32 k = 0; k < n; k++) {
        const ModuleRecord &r = reg->modules[k];
        trees[k] = r.ast;
        stems[k] = "";
        lens[k] = 0;
        if (r.path) import_stem(r.path, r.path_len, &stems[k], &lens[k]);
        for (AstImport *imp = r.ast ? r.ast->imports : nullptr; imp; imp = imp->next) {
            if (!imp->local || imp->module) continue;
            i32 t = find_module_for_import(reg, imp);
            if (t >= 0) imp->module = reg->modules[t].ast;
        }
    }
    return vesk_settings_apply(reg->arena, trees, stems, lens, n, reg->diag, reg->diag_user);
}

// Depth first along the imports from the root, marking each record reached; with skip_tests,
// an import written in the importer's test code is not followed.
void notices_reach(ModuleRegistry *reg, u8 *seen, bool skip_tests) {
    u32 *stack = vesk_arena_new_array<u32>(reg->arena, reg->count + 1);
    if (!stack) return;
    u32 depth = 0;
    stack[depth++] = 0;
    seen[0] = 1;
    while (depth) {
        const ModuleRecord &r = reg->modules[stack[--depth]];
        for (const AstImport *imp = r.ast ? r.ast->imports : nullptr; imp; imp = imp->next) {
            if (skip_tests && vesk_notices_in_test(r.ast, imp->pos)) continue;
            i32 t = find_module_for_import(reg, imp);
            if (t < 0 || seen[t]) continue;
            seen[t] = 1;
            stack[depth++] = u32(t);
        }
    }
}

// One notices text for the whole program: the notices of the modules its code reaches (a
// module imported only by test code brings none), given to every module.
void settle_notices(ModuleRegistry *reg) {
    if (!reg->count) return;
    u8 *marks = vesk_arena_new_array<u8>(reg->arena, reg->count);
    u8 *reached = vesk_arena_new_array<u8>(reg->arena, reg->count);
    if (!marks || !reached) return;
    notices_reach(reg, marks, true);
    notices_reach(reg, reached, false);
    u32 dirs = 0;
    for (u32 k = 0; k < reg->count; k++)
        for (const NoticeNode *n = reg->modules[k].ast ? reg->modules[k].ast->notices : nullptr; n; n = n->next) dirs += n->dir != nullptr;
    const char **texts = vesk_arena_new_array<const char *>(reg->arena, dirs ? dirs : 1);
    if (!texts) return;
    u32 count = 0;
    for (u32 k = 0; k < reg->count; k++) {
        const AstModule *m = reg->modules[k].ast;
        if (!m || (!marks[k] && reached[k])) continue;
        for (const NoticeNode *n = m->notices; n; n = n->next)
            if (n->dir) texts[count++] = n->dir;
    }
    u32 len = 0;
    const char *text = vesk_notices_format(reg->arena, texts, count, &len);
    if (!text) return;
    for (u32 k = 0; k < reg->count; k++) {
        AstModule *m = reg->modules[k].ast;
        if (!m) continue;
        m->notices_text = text;
        m->notices_len = len;
        m->notices_ready = 1;
    }
}

// The imports the compiler added in advance (the conversion module for float formatting) stay
// only in the modules whose type check found they need them, and get their stubs then; a
// module only such imports reached leaves the order. True when the root alone is left.
bool settle_float_fmt_imports(ModuleRegistry *reg) {
    bool met = false;
    for (u32 p = 0; p < reg->order_count; p++) {
        u32 k = reg->order[p];
        AstModule *m = reg->modules[k].ast;
        for (AstImport **link = m ? &m->imports : nullptr; link && *link;) {
            AstImport *imp = *link;
            if (!imp->optional) {
                link = &imp->next;
                continue;
            }
            met = true;
            if (!m->float_fmt_used) {
                *link = imp->next;
                continue;
            }
            i32 t = find_module_for_import(reg, imp);
            if (t >= 0) reg->modules[t].optional_only = 0;
            // This one import: the stubs of the others were made when the module was prepared.
            AstImport *rest = imp->next;
            imp->next = nullptr;
            inject_extern_stubs(reg, k, imp);
            imp->next = rest;
            link = &imp->next;
        }
    }
    if (!met) return false;
    u32 kept = 0;
    for (u32 p = 0; p < reg->order_count; p++) {
        u32 k = reg->order[p];
        const ModuleRecord &r = reg->modules[k];
        bool own_import = false;
        for (const AstImport *imp = r.ast ? r.ast->imports : nullptr; imp && !own_import; imp = imp->next) own_import = !imp->optional;
        if (k != 0 && r.optional_only && !own_import) continue;
        reg->order[kept++] = k;
    }
    reg->order_count = kept;
    return kept == 1 && reg->order[0] == 0;
}

// The attributes only a root may carry, then the --set settings, which run even when an
// attribute is misplaced so that one compile reports both.
bool program_settings(ModuleRegistry *reg) {
    bool attributes_ok = check_program_attributes(reg);
    return apply_settings(reg) && attributes_ok;
}

// Keyed translations across modules, then the program's languages.
bool localize_program(ModuleRegistry *reg) {
    if (!localize_keys(reg)) return false;
    fill_program_languages(reg);
    return true;
}

void free_sources(ModuleRegistry *reg) {
    for (u32 k = 0; k < reg->count; k++) {
        std::free(reg->modules[k].source);
        reg->modules[k].source = nullptr;
    }
}

// The root's own TAC made the whole program, its operator methods proven pure as a merged
// program's are; null after a report.
TacModule *finish_root_alone(ModuleRegistry *reg, TacModule *m) {
    m->root_fn_offset = 0;
    m->root_fn_count = m->fns_count;
    library_single(reg, m);
    own_tac_names(reg->arena, m);
    return tac_check_operator_purity(m, reg->diag, reg->diag_user) ? m : nullptr;
}

// The root lowered on its own: its TAC is the whole program.
TacModule *lower_root_alone(ModuleRegistry *reg) {
    TacModule *m = vesk_lower(reg->arena, reg->modules[0].ast, reg->diag, reg->diag_user);
    return m ? finish_root_alone(reg, m) : nullptr;
}

// With a relower callback: the module of a record checked and lowered once more (against the
// program's dispatch table when there is one), and both lowerings handed over. False when the
// second pass fails.
bool relower_module(ModuleRegistry *reg, ModuleRecord &r, TacModule *first, const DispatchRegistry *table) {
    if (vesk_typecheck(reg->arena, r.ast, reg->diag, reg->diag_user) != 1) return false;
    TacModule *second = table ? vesk_lower_with_registry(reg->arena, r.ast, table, reg->diag, reg->diag_user)
                              : vesk_lower(reg->arena, r.ast, reg->diag, reg->diag_user);
    if (!second) return false;
    reg->relower(reg->relower_user, r.path, first, second);
    return true;
}

// The module's compile-time code has run: its observer, if any, is told once.
void tell_comptime_done(AstModule *a) {
    auto done = a->comptime_done;
    a->comptime_done = nullptr;
    if (done) done(a->comptime_done_user, a);
}

// The compile's own diagnostics pass through here: a lowering answers a module after
// reporting what it could not lower, and such a program must not be handed on.
struct ErrorTally {
    DiagFn diag;
    void *user;
    u32 errors;
    u8 oom_said;  // a phase has said that the arena ran out: once is enough
};

void tally_diag(const Diag *d, void *user) {
    auto *t = static_cast<ErrorTally *>(user);
    if (d->severity == DIAG_ERROR) t->errors++;
    if (d->message && std::strcmp(d->message, vesk_arena_oom_message()) == 0) t->oom_said = 1;
    if (t->diag) t->diag(d, t->user);
}

// The root alone: no stubs, no preparation. An editor's check whose load went on past an error
// lowers nothing.
TacModule *compile_single(ModuleRegistry *reg, const ErrorTally *tally) {
    AstModule *a = reg->modules[0].ast;
    vesk_fold_consts(reg->arena, a);
    if (vesk_comptime_exec(reg->arena, a, reg->diag, reg->diag_user) != 0) return nullptr;
    tell_comptime_done(a);
    if (vesk_typecheck(reg->arena, a, reg->diag, reg->diag_user) != 1) return nullptr;
    if (!vesk_typecheck_comptime(reg->arena, a, reg->diag, reg->diag_user)) return nullptr;
    if (reg->keep_going && tally->errors) return nullptr;
    TacModule *m = vesk_lower(reg->arena, a, reg->diag, reg->diag_user);
    if (!m || (reg->relower && !relower_module(reg, reg->modules[0], m, nullptr))) return nullptr;
    return finish_root_alone(reg, m);
}

// Every module lowered against the program's dispatch table, then merged into one program
// whose root range is the root module's functions.
TacModule *lower_and_merge(ModuleRegistry *reg, f64 *mark) {
    DispatchRegistry table;
    if (!build_unified_dispatch_registry(reg, &table)) return nullptr;
    for (u32 p = 0; p < reg->order_count; p++) {
        ModuleRecord &r = reg->modules[reg->order[p]];
        r.tac = vesk_lower_with_registry(reg->arena, r.ast, &table, reg->diag, reg->diag_user);
        mod_tm_mark("lower", r.path, r.path_len, mark);
        if (!r.tac) return nullptr;
    }
    for (u32 p = 0; reg->relower && p < reg->order_count; p++)
        if (!relower_module(reg, reg->modules[reg->order[p]], reg->modules[reg->order[p]].tac, &table)) return nullptr;
    TacModule *m = merge_modules(reg);
    if (!m) return nullptr;
    const ModuleRecord &root = reg->modules[0];
    m->root_fn_offset = root.fn_base;
    m->root_fn_count = root.fn_count;
    m->freestanding = root.tac->freestanding;
    m->stack_size = root.tac->stack_size;
    if (!apply_libraries(reg, m)) return nullptr;
    own_tac_names(reg->arena, m);
    if (!report_unbound_stubs(reg, m)) return nullptr;
    if (!tac_check_operator_purity(m, reg->diag, reg->diag_user)) return nullptr;
    tac_add_frozen_checks(m);
    return m;
}

i32 record_of(const ModuleRegistry *reg, const AstModule *module) {
    for (u32 k = 0; module && k < reg->count; k++)
        if (reg->modules[k].ast == module) return i32(k);
    return -1;
}

// The compile-time program of a module for the compile-time code of its importers, built again
// only for names not asked of it before.
TacModule *ct_host_dep_tac(void *user, AstModule *module, const char *const *names, u32 count, u8 everything) {
    auto *reg = static_cast<ModuleRegistry *>(user);
    i32 k = record_of(reg, module);
    if (k < 0) return nullptr;
    ModuleRecord &r = reg->modules[k];
    if (!r.ct_dep && !(r.ct_dep = vesk_arena_new<CtDepTac>(reg->arena))) return nullptr;
    u32 *lens = vesk_arena_new_array<u32>(reg->arena, count ? count : 1);
    if (!lens) return nullptr;
    for (u32 i = 0; i < count; i++) lens[i] = u32(std::strlen(names[i]));
    return vesk_ct_dep_tac(reg->arena, module, r.ct_dep, names, lens, count, everything != 0, reg->diag, reg->diag_user);
}

TacModule *ct_host_merge(void *user, AstModule *const *modules, TacModule *const *tacs, u32 count, i32 *fn_bases,
                         i32 *global_bases) {
    auto *reg = static_cast<ModuleRegistry *>(user);
    u32 *indexes = vesk_arena_new_array<u32>(reg->arena, count ? count : 1);
    if (!indexes) return nullptr;
    for (u32 i = 0; i < count; i++) {
        i32 k = record_of(reg, modules[i]);
        if (k < 0) return nullptr;
        indexes[i] = u32(k);
    }
    Arena *arena = vesk_arena_create(1ull << 20);
    if (!arena) return nullptr;
    TacModule *m = merge_tacs(reg, arena, indexes, count, tacs);
    if (!m || vesk_arena_out_of_memory(arena)) {
        vesk_arena_destroy(arena);
        return nullptr;
    }
    for (u32 i = 0; i < count; i++) {
        if (fn_bases) fn_bases[i] = i32(reg->modules[indexes[i]].fn_base);
        if (global_bases) global_bases[i] = i32(reg->modules[indexes[i]].global_base);
    }
    m->root_fn_offset = 0;
    m->root_fn_count = m->fns_count;
    return m;
}

i32 ct_host_purity(void *user, AstModule *module, const char **reason) {
    auto *reg = static_cast<ModuleRegistry *>(user);
    *reason = nullptr;
    i32 k = record_of(reg, module);
    if (k < 0) return PURITY_IMPURE;
    const char *stem;
    u32 n;
    import_stem(reg->modules[k].path, reg->modules[k].path_len, &stem, &n);
    if (n == 9 && std::memcmp(stem, "veskrt100", 9) == 0) return PURITY_RUNTIME_BRIDGE;
    if ((n == 7 && std::memcmp(stem, "imagert", 7) == 0) || (n == 5 && std::memcmp(stem, "gfxrt", 5) == 0))
        return PURITY_CAPABILITY;
    return vesk_module_is_pure(reg, u32(k), reason) ? PURITY_PURE : PURITY_IMPURE;
}

void ct_host_sync(void *user, AstModule *module) {
    auto *reg = static_cast<ModuleRegistry *>(user);
    i32 k = record_of(reg, module);
    if (k < 0 || !reg->modules[k].comptime_running) return;
    ModuleRecord &r = reg->modules[k];
    AstImport *added = r.last_stubbed ? r.last_stubbed->next : module->imports;
    if (!added) return;
    inject_extern_stubs(reg, u32(k), added);
    for (AstImport *imp = added; imp; imp = imp->next) r.last_stubbed = imp;
}

}  // namespace

AstModule *style_import_target(void *user, AstImport *import) {
    auto *reg = static_cast<ModuleRegistry *>(user);
    i32 k = find_module_for_import(reg, import);
    return k < 0 ? nullptr : reg->modules[k].ast;
}

bool vesk_registry_init(ModuleRegistry *reg, Arena *arena, AstModule *root, const char *root_path,
                        const char *const *include_paths, u32 include_count, DiagFn diag, void *user) {
    std::memset(reg, 0, sizeof *reg);
    reg->arena = arena;
    reg->diag = diag;
    reg->diag_user = user;
    reg->sink = vesk_diag_sink(diag, user);
    reg->include_paths = include_paths;
    reg->include_count = include_count;
    reg->sources_in_arena = 1;
    reg->modules = vesk_arena_new_array<ModuleRecord>(arena, MAX_MODULES);
    reg->order = vesk_arena_new_array<u32>(arena, MAX_MODULES);
    if (!reg->modules || !reg->order) {
        reg->message = "out of memory";
        return false;
    }
    ModuleRecord &r = reg->modules[0];
    r.path = root_path;
    r.path_len = u32(std::strlen(root_path));
    r.import_name = "main";
    r.import_name_len = 4;
    r.ast = root;
    r.parsed = root != nullptr;
    reg->count = 1;
    return true;
}

bool run_module_comptime(ModuleRegistry *reg, u32 position, AstModule **trees, DiagFn diag, void *user) {
    u32 k = reg->order[position];
    ModuleRecord *r = &reg->modules[k];
    AstModule *a = r->ast;
    AstImport *last = nullptr;
    for (AstImport *imp = a->imports; imp; imp = imp->next) last = imp;
    r->last_stubbed = last;
    r->comptime_running = 1;
    vesk_fold_consts(reg->arena, a);
    bool ok = vesk_comptime_exec_with_deps(reg->arena, a, trees, i32(position), diag, user) == 0;
    r->comptime_running = 0;
    tell_comptime_done(a);
    // Imports the compile-time code added (a generator's "path@gen") get their stubs too; the
    // sync during the run made those of the imports added before it ended.
    AstImport *added = r->last_stubbed ? r->last_stubbed->next : a->imports;
    if (added) inject_extern_stubs(reg, k, added);
    return ok;
}

bool prepare_module(ModuleRegistry *reg, u32 position) {
    u32 k = reg->order[position];
    ModuleRecord *r = &reg->modules[k];
    AstModule *a = r->ast;
    f64 mark = mod_tm_now();
    inject_extern_stubs(reg, k, nullptr);
    mod_tm_mark("  stubs", r->path, r->path_len, &mark);
    if (reg->stub_failed) return false;
    // The modules before this one in the order, once for all: each module's compile-time
    // code sees a prefix of the same array.
    if (!reg->order_trees) {
        reg->order_trees = vesk_arena_new_array<AstModule *>(reg->arena, reg->order_count ? reg->order_count : 1);
        if (!reg->order_trees) {
            report(reg, SrcPos{}, vesk_arena_oom_message());
            return false;
        }
        for (u32 p = 0; p < reg->order_count; p++) reg->order_trees[p] = reg->modules[reg->order[p]].ast;
    }
    bool comptime_ok = run_module_comptime(reg, position, reg->order_trees, reg->diag, reg->diag_user);
    mod_tm_mark("  comptime", r->path, r->path_len, &mark);
    if (!comptime_ok && !reg->keep_going) return false;
    if (reg->stub_failed) return false;
    // The style first, with the #style regions of the modules it imports at hand. A module
    // whose styles fail is still checked for an editor's completion, as a root alone is, and
    // fails all the same.
    bool styled = vesk_style_module(reg->arena, a, style_import_target, reg, reg->diag, reg->diag_user);
    if (!styled && !reg->keep_going && !vesk_typecheck_completing(a)) return false;
    mod_tm_mark("  style", r->path, r->path_len, &mark);
    bool ok = vesk_typecheck(reg->arena, a, reg->diag, reg->diag_user) == 1 && styled;
    if (ok) ok = vesk_typecheck_comptime(reg->arena, a, reg->diag, reg->diag_user);
    mod_tm_mark("  typecheck", r->path, r->path_len, &mark);
    // An editor's check goes on past a failing module; one that checks emits its shaders as a
    // build does, so that the editor shows what the emitter refuses.
    if (!ok) return reg->keep_going;
    // An embedded compile has no include paths: the emitter comes from the host's library.
    const char *const *paths = reg->include_paths;
    u32 path_count = reg->include_count;
    if (reg->ops) {
        paths = &reg->ops->stdlib;
        path_count = reg->ops->stdlib ? 1 : 0;
    }
    return vesk_shader_emit_module(reg->arena, a, paths, path_count, reg->diag, reg->diag_user) || reg->keep_going;
}

// The directory an embedded compile's host lets `@embed` of a module read in, or null.
const char *embed_dir_of(void *user, const char *module_path) {
    const ResolveOps *ops = static_cast<ModuleRegistry *>(user)->ops;
    return ops->embed_dir ? ops->embed_dir(ops->user, module_path) : nullptr;
}

// The command line's compile reads @embed paths as the user wrote them; an embedded compile
// reads only where its host says.
HostInstall install_host(ModuleRegistry *reg, ComptimeHost *host) {
    *host = ComptimeHost{};
    host->user = reg;
    host->dependency = ct_host_dep_tac;
    host->merge = ct_host_merge;
    host->purity = ct_host_purity;
    host->sync = ct_host_sync;
    if (reg->ops) {
        host->embed_dir = embed_dir_of;
        host->embed_user = reg;
    }
    if (!vesk_comptime_has_host()) {
        vesk_comptime_set_host(host);
        return HOST_SET;
    }
    return vesk_comptime_push_host(host) ? HOST_PUSHED : HOST_FAILED;
}

void remove_host(HostInstall how) {
    if (how == HOST_PUSHED) vesk_comptime_pop_host();
    else if (how == HOST_SET) vesk_comptime_set_host(nullptr);
}

bool compile_load_and_prepare(ModuleRegistry *reg) {
    ComptimeHost host;
    HostInstall pushed = install_host(reg, &host);
    bool ok = pushed != HOST_FAILED;
    if (!ok) report(reg, SrcPos{}, "out of memory");
    if (ok) ok = parse_and_resolve(reg, 0);
    if (ok) ok = program_settings(reg);
    if (ok) ok = localize_program(reg);
    for (u32 p = 0; ok && p < reg->order_count; p++) ok = prepare_module(reg, p);
    if (vesk_arena_out_of_memory(reg->arena)) {
        report(reg, SrcPos{}, vesk_arena_oom_message());
        ok = false;
    }
    remove_host(pushed);
    free_sources(reg);
    return ok;
}

TacModule *compile_registry(ModuleRegistry *reg) {
    if (!reg->modules || !reg->order) {
        report(reg, SrcPos{}, vesk_arena_oom_message());
        return nullptr;
    }
    ComptimeHost host;
    HostInstall pushed = install_host(reg, &host);
    if (pushed == HOST_FAILED) {
        report(reg, SrcPos{}, "out of memory");
        free_sources(reg);
        return nullptr;
    }
    const char *previous_root = vesk_notices_swap_root(reg->modules[0].path);
    TimingTotals outer_totals = mod_tm_take_totals();
    TacModule *result = nullptr;
    ErrorTally tally{reg->diag, reg->diag_user, 0, 0};
    reg->diag = tally_diag;
    reg->diag_user = &tally;
    f64 mark = mod_tm_now();
    bool ok = parse_and_resolve(reg, 0) && !reg->cancelled;
    mod_tm_mark("parse", nullptr, 0, &mark);
    if (ok) ok = program_settings(reg);
    if (ok) ok = localize_program(reg);
    for (u32 p = 0; ok && p < reg->order_count; p++) vesk_module_is_pure(reg, reg->order[p], nullptr);
    if (ok && reg->order_count == 1) {
        result = compile_single(reg, &tally);
    } else if (ok) {
        for (u32 p = 0; ok && p < reg->order_count; p++) {
            ok = prepare_module(reg, p);
            const ModuleRecord &r = reg->modules[reg->order[p]];
            mod_tm_mark("prepare", r.path, r.path_len, &mark);
        }
        // An editor's check went on past its errors: a program that has any is not lowered.
        if (reg->keep_going && tally.errors) ok = false;
        if (ok) settle_notices(reg);
        // A checked script whose host modules are unknown is checked, not built.
        if (ok && reg->host_unknown) {
            result = tac_module_create(reg->arena);
            ok = false;
        }
        bool alone = ok && settle_float_fmt_imports(reg);
        if (reg->stub_failed) ok = false;
        if (ok) result = alone ? lower_root_alone(reg) : lower_and_merge(reg, &mark);
    }
    reg->diag = tally.diag;
    reg->diag_user = tally.user;
    if (tally.errors) result = nullptr;
    vesk_notices_swap_root(previous_root);
    mod_tm_print_totals();
    mod_tm_put_totals(&outer_totals);
    remove_host(pushed);
    if (vesk_arena_out_of_memory(reg->arena)) {
        if (!tally.oom_said) report(reg, SrcPos{}, vesk_arena_oom_message());
        result = nullptr;
    }
    free_sources(reg);
    return result;
}

TacModule *vesk_compile_modules_with_ast(Arena *arena, AstModule *root, const char *root_path,
                                         const char *const *include_paths, u32 include_count, DiagFn diag, void *user) {
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, root, root_path, include_paths, include_count, diag, user)) {
        report(&reg, SrcPos{}, vesk_arena_oom_message());
        return nullptr;
    }
    return compile_registry(&reg);
}

TacModule *vesk_compile_modules_with_subs(Arena *arena, AstModule *root, const char *root_path,
                                          const char *const *include_paths, u32 include_count,
                                          const ModuleSubstitute *subs, u32 sub_count, DiagFn diag, void *user) {
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, root, root_path, include_paths, include_count, diag, user)) {
        report(&reg, SrcPos{}, vesk_arena_oom_message());
        return nullptr;
    }
    reg.substitutes = subs;
    reg.substitute_count = sub_count;
    return compile_registry(&reg);
}

TacModule *vesk_compile_relower(Arena *arena, const char *root_path, const char *const *include_paths,
                                u32 include_count, RelowerFn relower, void *relower_user, DiagFn diag, void *user) {
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, nullptr, root_path, include_paths, include_count, diag, user)) {
        report(&reg, SrcPos{}, vesk_arena_oom_message());
        return nullptr;
    }
    reg.relower = relower;
    reg.relower_user = relower_user;
    return compile_registry(&reg);
}

TacModule *vesk_compile_embedded(Arena *arena, const char *text, u64 len, const char *name, const ResolveOps *ops,
                                 DiagFn diag, void *user) {
    SourceText source{name, text, len};
    AstModule *root = vesk_read_module(arena, &source, nullptr, diag, user);
    if (root && !vesk_localize_module(arena, root, diag, user)) root = nullptr;
    if (!root) return nullptr;
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, root, name, nullptr, 0, diag, user)) {
        report(&reg, SrcPos{}, vesk_arena_oom_message());
        return nullptr;
    }
    reg.ops = ops;
    reg.modules[0].in_memory = 1;
    if (ops->parsed && !ops->parsed(ops->user, 0, root)) return nullptr;
    return compile_registry(&reg);
}

TacModule *vesk_compile_modules(Arena *arena, const char *root_path, const char *const *include_paths,
                                u32 include_count, DiagFn diag, void *user) {
    ModuleRegistry reg;
    TacModule *m = nullptr;
    if (vesk_registry_init(&reg, arena, nullptr, root_path, include_paths, include_count, diag, user))
        m = compile_registry(&reg);
    if (!m && reg.message) std::fprintf(stderr, "module error: %s\n", reg.message);
    return m;
}
