// The threads desugaring of a module: checks its profile, desugars its thread declarations,
// makes its @thread_local variables per-thread, prepares @any_thread functions, writes the fire
// functions of every event signature, and parses the generated text back into the module.
// The module parser runs the early pass; compile-time evaluation runs the late ones after the
// compile-time blocks of threads and of the module have run.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/parser.h"
#include "front/src_paths.h"
#include "front/threads.h"
#include "front/work_stack.h"

namespace {

// The failure is recorded before the sink is looked at, so an error counts even when no diag
// function is set. The message is cut to 511 characters and lives on this frame's stack, so it is
// valid only while the callback runs.
void th_verror(ThreadDesugarCtx *ctx, SrcPos pos, const char *fmt, va_list ap) {
    ctx->failed = true;
    ctx->error_count++;
    if (!ctx->diag) return;
    char msg[512];
    vsnprintf(msg, sizeof msg, fmt, ap);
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(ctx->arena, pos);
    d.message = msg;
    ctx->diag(&d, ctx->user);
}

}  // namespace

void th_error(ThreadDesugarCtx *ctx, SrcPos pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    th_verror(ctx, pos, fmt, ap);
    va_end(ap);
}

// Reports a type that could not be written as text. Once no_memory is set the missing text may
// come from memory and not from the type, so this stays silent and leaves error_count alone;
// desugar_module then gives the out of memory message.
void th_type_error(ThreadDesugarCtx *ctx, SrcPos pos, const char *fmt, ...) {
    if (ctx->no_memory) {
        ctx->failed = true;
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    th_verror(ctx, pos, fmt, ap);
    va_end(ap);
}

// Marks the run as failed without counting an error, which is what lets the end of desugar_module
// see a failure that has no message yet.
void th_no_memory(ThreadDesugarCtx *ctx) {
    ctx->failed = true;
    ctx->no_memory = true;
}

void tb_from(ThreadDesugarCtx *ctx, SrcPos pos) { origin_mark(&ctx->origins, &ctx->text, pos); }

namespace {

bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || memcmp(a, b, a_len) == 0);
}

bool has_fn_named(const AstModule *m, const char *name) {
    u32 len = u32(strlen(name));
    for (const AstFn *f = m->functions; f; f = f->next)
        if (same(f->name, f->name_len, name, len)) return true;
    return false;
}

// Searches the thread and everything nested in it, at any depth, because a parent is held back as
// a whole when only an inner thread has such blocks.
bool has_vesk_blocks(const AstThread *t) {
    WorkStack<const AstThread *> pending;
    pending.push(t);
    const AstThread *cur;
    while (pending.pop(&cur)) {
        if (cur->vesk_blocks) return true;
        for (const AstThread *n = cur->nested; n; n = n->next) pending.push(n);
    }
    // Without memory to look further the thread waits for the late pass, which desugars all.
    return pending.out_of_memory;
}

// Finds threads added below one that is already desugared. Desugared children are only descended
// into, never desugared again; a new child is handed to desugar_thread together with its parent.
void desugar_new_nested(ThreadDesugarCtx *ctx, AstThread *thread) {
    for (AstThread *n = thread->nested; n; n = n->next) {
        if (n->desugared)
            desugar_new_nested(ctx, n);
        else
            desugar_thread(ctx, n, thread);
    }
}

// Whether a position lies at or after another in the same file.
bool at_or_after(SrcPos pos, SrcPos from) {
    if (pos.path_id != from.path_id) return false;
    return pos.line > from.line || (pos.line == from.line && pos.col >= from.col);
}

void merge(ThreadDesugarCtx *ctx, AstModule *gen) {
    AstModule *m = ctx->module;
    AstStruct **st = &m->structs;
    while (*st) st = &(*st)->next;
    *st = gen->structs;
    for (AstStruct *s = gen->structs; s; s = s->next) s->synthesized = SYNTH_USER;
    for (AstFn *f = gen->functions; f;) {
        AstFn *next = f->next;
        f->synthesized = SYNTH_USER;
        // The link is cleared before the function is appended, so the module's list ends at each
        // step and fns_tail always points at its null end.
        f->next = nullptr;
        *ctx->fns_tail = f;
        ctx->fns_tail = &f->next;
        f = next;
    }
    if (!gen->globals) return;
    AstConst *last = gen->globals;
    while (last->next) last = last->next;
    AstConst **at = &m->globals;
    if (m->tl_var_count && m->tl_vars) {
        SrcPos first = m->tl_vars[0].pos;
        while (*at && !at_or_after((*at)->pos, first)) at = &(*at)->next;
    }
    last->next = *at;
    *at = gen->globals;
}

// A run over the module; late and thread-locals-only pick the moments of compile-time evaluation.
bool desugar_module(Arena *arena, AstModule *m, DiagFn diag_fn, void *user, bool late, bool tl_only) {
    AstFn *any_fn = nullptr;
    if (!late) {
        for (AstFn *f = m->functions; f && !any_fn; f = f->next)
            if (f->any_thread) any_fn = f;
        if (any_fn && m->profile == PROFILE_T0) {
            // Reported by hand because the context that th_error needs is not built yet.
            if (diag_fn) {
                Diag d{};
                d.severity = DIAG_ERROR;
                d.pos = any_fn->pos;
                d.path = vesk_arena_pos_path(arena, any_fn->pos);
                d.message = "@any_thread needs a thread runtime; t0 has none";
                diag_fn(&d, user);
            }
            return false;
        }
    }
    bool has_tl = m->tl_var_count && m->tl_vars;
    if (!m->threads && !has_tl && !any_fn) return true;
    // The position for messages that concern the whole run: the first thread, else the first
    // thread-local variable, else the @any_thread function. The return above guarantees that one
    // of them exists.
    SrcPos P = m->threads ? m->threads->pos : has_tl ? m->tl_vars[0].pos : any_fn->pos;

    ThreadDesugarCtx ctx{};
    ctx.text.piece_limit = kTextPieceLimit;
    ctx.arena = arena;
    ctx.module = m;
    ctx.diag = diag_fn;
    ctx.user = user;
    ctx.globals_tail = &m->globals;
    while (*ctx.globals_tail) ctx.globals_tail = &(*ctx.globals_tail)->next;
    ctx.fns_tail = &m->functions;
    while (*ctx.fns_tail) ctx.fns_tail = &(*ctx.fns_tail)->next;

    if (!late && m->profile == PROFILE_T0)
        th_error(&ctx, P, "threads need t1 or t2: t0 code has no worker threads");

    // The early run skips a thread with vesk blocks in its tree, and the late run takes it up. A
    // thread done in an earlier run is only searched for new nested ones.
    if (!tl_only) {
        for (AstThread *t = m->threads; t; t = t->next) {
            if (t->desugared)
                desugar_new_nested(&ctx, t);
            else if (late || !has_vesk_blocks(t))
                desugar_thread(&ctx, t, nullptr);
        }
    }

    // The name check keeps a second definition out of the module. The boot function is called from
    // the initializer of a generated global.
    if (!late && any_fn && !has_fn_named(m, "__any_thread__boot")) {
        tb_from(&ctx, any_fn->pos);
        strbuf_append(&ctx.text, "fn __any_thread__boot() -> bool { return __threads.foreign_prepare(); }\n");
        strbuf_append(&ctx.text, "let __any_thread__ready: bool = __any_thread__boot();\n\n");
    }

    if (has_tl) {
        // The thread-local variables are dressed up as the state of a thread that is not linked
        // into the module, so the walker can look them up and rewrite them as it does thread
        // state.
        AstThread *tl = vesk_arena_new<AstThread>(arena);
        if (!tl) {
            ctx.failed = true;
        } else {
            tl->pos = m->tl_vars[0].pos;
            tl->name = "@thread_local";
            tl->name_len = 13;
            tl->gen_name = "__tl";
            tl->gen_name_len = 4;
            tl->vars = m->tl_vars;
            tl->var_count = m->tl_var_count;
            tl->desugared = 1;
            // A late run passes over synthesized functions. Walking a user function twice is
            // harmless to its earlier rewrites: a reference already turned into a field of `__tls`
            // is no longer a bare name.
            for (AstFn *f = m->functions; f; f = f->next)
                if (!late || !f->synthesized) walk_tl_fn(&ctx, tl, f);
            for (AstComponent *c = m->components; c; c = c->next) {
                if (c->stub) continue;
                for (AstFn *f = c->methods; f; f = f->next)
                    if (!late || !f->synthesized) walk_tl_fn(&ctx, tl, f);
                if (late) continue;
                ThreadWalker w{};
                w.ctx = &ctx;
                w.thread = tl;
                w.thread_locals = true;
                // Views and initializers have no function body to hold a prologue, so each
                // reference calls the accessor `__tl__st()` itself.
                w.call_accessor = true;
                walk_view(&w, c->view);
                for (u32 i = 0; c->vars && i < c->var_count; i++) walk_expr(&w, c->vars[i].init);
                for (u32 i = 0; c->props && i < c->prop_count; i++) walk_expr(&w, c->props[i].default_);
                for (u32 i = 0; c->states && i < c->state_count; i++) walk_expr(&w, c->states[i].init);
            }
            if (!late) gen_state(&ctx, tl, true);
        }
    }

    for (u32 i = 0; i < ctx.sig_count; i++) gen_fire_functions(&ctx, &ctx.sigs[i]);

    // The order of the cases matters: broken text is reported first, a failed run never has its
    // text parsed, and a run that only rewrote nodes succeeds with no text at all.
    bool ok = false;
    if (ctx.text.failed) {
        gen_report_failure(arena, &ctx.text, &ctx.origins, "thread", "out of memory generating thread entries", P, diag_fn,
                           user);
        // This report does not pass through th_error, so it is counted here; otherwise the check
        // at the end would add a second message.
        ctx.error_count++;
    } else if (ctx.failed) {
        ok = false;
    } else if (!ctx.text.length) {
        ok = true;
    } else {
        bool no_memory = false;
        AstModule *gen = gen_parse(arena, &ctx.text, &ctx.origins, "<threads>", diag_fn, user, &no_memory);
        if (gen) {
            merge(&ctx, gen);
            ok = true;
        } else if (no_memory) {
            th_error(&ctx, P, "out of memory generating thread entries");
        } else {
            th_error(&ctx, P, "internal error: the generated thread entries do not parse");
        }
    }
    // Every failure has its message: one the arena or the heap caused gets its own.
    if (!ok && !ctx.error_count) th_error(&ctx, P, "out of memory desugaring threads");
    // No path returns between the creation of the context and this point, so both buffers are
    // released on success and failure alike.
    strbuf_free(&ctx.text);
    origins_free(&ctx.origins);
    return ok;
}

}  // namespace

bool vesk_threads_desugar(Arena *arena, AstModule *module, DiagFn diag_fn, void *user) {
    return desugar_module(arena, module, diag_fn, user, false, false);
}

bool vesk_threads_desugar_late(Arena *arena, AstModule *module, DiagFn diag_fn, void *user) {
    return desugar_module(arena, module, diag_fn, user, true, false);
}

// Leaves the threads themselves alone and only rewrites thread-local references in functions that
// are not synthesized. A module without such variables is done at once.
bool vesk_threads_walk_thread_locals_late(Arena *arena, AstModule *module, DiagFn diag_fn, void *user) {
    if (!module->tl_var_count || !module->tl_vars) return true;
    return desugar_module(arena, module, diag_fn, user, true, true);
}
