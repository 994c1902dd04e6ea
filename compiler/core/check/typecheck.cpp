// The module driver: the phases of one check in their fixed order, and the entries that arm
// the editor's observer and completion.
#include "check/typecheck.h"

#include "check/attributes.h"
#include "check/completion.h"
#include "check/decls.h"
#include "check/duplicates.h"
#include "check/facts.h"
#include "check/facts_comptime.h"
#include "check/function.h"
#include "check/module_rules.h"
#include "check/program.h"
#include "check/shader_rules.h"
#include "check/shader_tree.h"
#include "check/style.h"
#include "check/thread_reach.h"
#include "check/value_cycles.h"
#include "check/values.h"
#include "check/views.h"
#include "front/refactor_check.h"

thread_local FactObserverFn g_sym_fn = nullptr;
thread_local void *g_sym_user = nullptr;
thread_local AstModule *g_sym_ast = nullptr;
thread_local AstModule *g_cmp_ast = nullptr;
thread_local const char *g_cmp_marker = nullptr;
thread_local u32 g_cmp_marker_len = 0;
thread_local CompletionFn g_cmp_fn = nullptr;
thread_local void *g_cmp_user = nullptr;
thread_local u32 g_cmp_what = 0;
thread_local u8 g_cmp_listing = 0;
thread_local const char *g_cmp_label = nullptr;
thread_local const char *g_cmp_insert = nullptr;

namespace {

// Until the context exists, a unit's diagnostics carry no function.
void tc_unit_diag_early(const Diag *d, void *user) {
    const CompileUnitCheck *unit = static_cast<const CompileUnitCheck *>(user);
    if (unit->report) unit->report(unit->report_user, nullptr, d);
}

void tc_unit_diag(const Diag *d, void *user) {
    const TcContext *ctx = static_cast<const TcContext *>(user);
    if (ctx->unit->report) ctx->unit->report(ctx->unit->report_user, ctx->fn, d);
}

// The checks that end a check before its tables exist. An editor asking for completion in a
// module whose styles fail or that declares a name twice still gets its candidates, but the
// check still fails: `failed` says so.
bool module_ready(TcContext *ctx, DiagFn diag, void *user, bool *failed) {
    Arena *arena = ctx->arena;
    AstModule *m = ctx->module;
    bool completing = vesk_typecheck_completing(m);
    if (m->has_style && !m->styles_applied && !vesk_style_module(arena, m, nullptr, nullptr, diag, user)) {
        if (!completing) return false;
        *failed = true;
    }
    // Gathered once for this pass and the check: no pass between them changes the lists.
    tc_gather_decls(ctx);
    if (!check_declarations_with(arena, m, ctx->decls, diag, user)) {
        if (!completing) return false;
        *failed = true;
    }
    return stack_size_ok(m, diag, user) && program_info_ok(m, diag, user) && threads_desugared(m, diag, user);
}

}  // namespace

int typecheck_module(Arena *arena, AstModule *m, DiagFn diag, void *user, const CompileUnitCheck *unit) {
    if (!m) return 0;
    bool failed = false;
    TcContext ctx{};
    ctx.arena = arena;
    ctx.module = m;
    if (!unit && !module_ready(&ctx, diag, user, &failed)) return 0;

    ctx.diag = diag;
    ctx.diag_user = user;
    if (unit) {
        ctx.unit = unit;
        ctx.diag = tc_unit_diag;
        ctx.diag_user = &ctx;
    }
    tc_alloc_tables(&ctx);
    tc_build_tables(&ctx);
    sym_table_types(&ctx);
    tc_declaration_rules(&ctx);
    check_pub_signatures(&ctx);
    tc_field_defaults(&ctx);
    check_value_cycles(&ctx);
    check_module_values(&ctx);
    check_functions(&ctx);
    check_thread_reach(&ctx);
    check_components(&ctx);
    check_attribute_uses(&ctx);
    check_link_rules(&ctx);
    if (!unit) {
        check_platform_links(&ctx);
        check_setting_types(&ctx);
    }
    check_required_dispatches(&ctx);
    check_unions(&ctx);
    check_selective_imports(&ctx);
    // The refactor validator reports through the caller's own DiagFn.
    if (!vesk_validate_refactors(arena, m, diag, user)) ctx.had_error = 1;
    if (ctx.float_fmt) m->float_fmt_used = 1;
    check_shader_rules(&ctx);
    if (!ctx.had_error) build_shader_trees(&ctx);
    cmp_style(&ctx);
    sym_module_facts(&ctx);
    sym_ct_module(&ctx);
    sym_style_rules(&ctx);
    // Once a completion site was found the functions after it went unchecked: no caller may
    // take the tree as checked.
    bool completed = g_cmp_fn && g_cmp_ast == m && g_cmp_what;
    return ctx.had_error || failed || completed ? 0 : 1;
}

int vesk_typecheck(Arena *arena, AstModule *module, DiagFn diag, void *user) {
    return typecheck_module(arena, module, diag, user, nullptr);
}

int vesk_typecheck_unit(Arena *arena, AstModule *module, const CompileUnitCheck *unit) {
    if (!unit) return 0;
    return typecheck_module(arena, module, tc_unit_diag_early, const_cast<CompileUnitCheck *>(unit), unit);
}

void vesk_typecheck_observe(AstModule *module, FactObserverFn fn, void *user) {
    g_sym_fn = fn;
    g_sym_user = user;
    g_sym_ast = fn ? module : nullptr;
}

void vesk_typecheck_complete(AstModule *module, const char *marker, u32 marker_len, CompletionFn fn, void *user) {
    g_cmp_ast = module;
    g_cmp_marker = marker;
    g_cmp_marker_len = marker_len;
    g_cmp_fn = fn;
    g_cmp_user = user;
    g_cmp_what = 0;
}

bool vesk_typecheck_completing(const AstModule *module) { return g_cmp_fn && g_cmp_what == 0 && g_cmp_ast == module; }

u32 vesk_typecheck_complete_end() {
    u32 what = g_cmp_what;
    g_cmp_fn = nullptr;
    g_cmp_ast = nullptr;
    g_cmp_what = 0;
    return what;
}
