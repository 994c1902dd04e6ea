/*
 * Walks the module's lists of globals, constants, functions and components and reports at the
 * first entry whose rules are not checked here, then stops, so a phase reports at most once. Only
 * the values phase also leaves something behind: the table of module variables and its name index
 * in ctx.
 */
#include "check/pending.h"

#include "check/expr.h"
#include "check/function.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"

namespace {

// The module variables as function bodies see them: name, mutability and type, found without
// a report (the variables' own rules say they are not checked yet).
void fill_global_table(TcContext *ctx) {
    u32 count = 0;
    for (const AstConst *g = ctx->module->globals; g; g = g->next) count++;
    // With no globals, or when the arena refuses the table, the count stays zero and nothing is
    // indexed.
    if (!count || !(ctx->globals = vesk_arena_new_array<TcGlobalEntry>(ctx->arena, count))) return;
    name_index_init(&ctx->global_names, ctx->arena, count);
    TcSilent silent = tc_silent_begin(ctx);
    for (AstConst *g = ctx->module->globals; g; g = g->next) {
        TcGlobalEntry &en = ctx->globals[ctx->global_count];
        en.name = g->name;
        en.name_len = g->name_len;
        en.mutable_ = g->mutable_;
        en.readonly = !g->mutable_;
        // A written type wins, then the type probed from the initialiser; with neither, the
        // variable counts as an i64.
        en.type = g->type ? resolve_type_ref(ctx, g->type) : g->init ? probe_type(ctx, g->init) : rtype_of(RT_I64);
        en.comp = g->type ? component_of_type_ref(ctx, g->type) : expr_instance_component(ctx, g->init);
        // The index stores the entry's position in ctx->globals, so the count moves on only once
        // the entry is filled.
        name_index_add(&ctx->global_names, g->name, g->name_len, ctx->global_count++);
    }
    tc_silent_end(ctx, silent);
}

}  // namespace

void pending_values(TcContext *ctx) {
    fill_global_table(ctx);
    for (const AstConst *c = ctx->module->consts; c; c = c->next) {
        if (ctx->unit && c->comptime) continue;
        tc_not_checked(ctx, PENDING_VALUES, c->pos, "a constant or module variable");
        return;
    }
    // Reached only when no constant was reported.
    if (const AstConst *g = ctx->module->globals)
        tc_not_checked(ctx, PENDING_VALUES, g->pos, "a constant or module variable");
}

void pending_thread_reach(TcContext *ctx) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->extern_ || (!fn_owner_thread(f) && !f->any_thread)) continue;
        tc_not_checked(ctx, PENDING_THREAD_REACH, f->pos, "what a thread or an @any_thread fn reaches");
        return;
    }
}

void pending_components(TcContext *ctx) {
    for (const AstComponent *c = ctx->module->components; c; c = c->next) {
        bool var_inits = false;
        for (u32 k = 0; c->vars && k < c->var_count && !var_inits; k++) var_inits = c->vars[k].init != nullptr;
        // A component passes with no props, no view and only vars without initialisers.
        if (!(c->props && c->prop_count) && !var_inits && !c->view) continue;
        tc_not_checked(ctx, PENDING_COMPONENTS, c->pos, "a component prop, var initialiser or view");
        return;
    }
}
