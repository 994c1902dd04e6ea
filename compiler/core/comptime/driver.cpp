// The per-module driver: decides what compile-time work a parsed module has and runs it in a
// fixed order: the consts computed at compile time, the module-level @vesk blocks, then the
// @vesk blocks of ordinary function bodies. Every run goes through the module's one image.
#include <cstdlib>
#include <cstring>

#include "check/duplicates.h"
#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/emit.h"
#include "comptime/settings.h"
#include "comptime/work.h"
#include "front/fold.h"
#include "front/parser.h"
#include "front/threads.h"

namespace {

// A @vesk block of an ordinary function that would never run is refused before anything runs.
bool refuse_stray(CtExec *x) {
    SrcPos stray;
    if (!vesk_comptime_stray_block(x->module, &stray)) return true;
    vesk_ct_error(x, stray,
                  "this @vesk block never runs: a function's @vesk block stands in its body, a block or a branch of an "
                  "if, not in a loop, a match arm or a defer");
    return false;
}

// Runs one block where what it emits goes to ctx.
i32 run_block_in(CtExec *x, AstStmt *b, SrcPos pos, const CtBlockCtx &ctx) {
    CtBlockCtx old = ct_block_ctx_set(ctx);
    i32 r = vesk_ct_vm_run_block(x, b, pos);
    ct_block_ctx_set(old);
    return r != 0 || x->failed ? -1 : 0;
}

i32 run_blocks(CtExec *x, AstStmt *blocks, CtBlockCtx ctx = {}) {
    u32 i = 0;
    for (AstStmt *b = blocks; b; b = b->next, i++) {
        // A struct's block adds its fields where it stands among them.
        if (ctx.strukt) ctx.field_at = i < ctx.strukt->vesk_position_count ? ctx.strukt->vesk_positions[i] : ctx.strukt->field_count;
        if (run_block_in(x, b, b->pos, ctx) != 0) return -1;
    }
    return 0;
}

bool text_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

// Whether a block calls a host module's function as a statement of its own.
const AstExpr *host_call(const AstModule *m, const AstStmt *blocks) {
    for (const AstStmt *b = blocks; b; b = b->next)
        for (const AstStmt *s = b->block.stmts; s; s = s->next) {
            if (s->kind != STMT_EXPR || !s->expr.expr || s->expr.expr->kind != EXPR_CALL) continue;
            const AstExpr *f = s->expr.expr->call.callee;
            if (!f || f->kind != EXPR_FIELD || !f->field.object || f->field.object->kind != EXPR_IDENT) continue;
            for (const AstImport *im = m->imports; im; im = im->next)
                if (im->host && text_eq(im->local, im->local_len, f->field.object->ident.name, f->field.object->ident.name_len))
                    return s->expr.expr;
        }
    return nullptr;
}

// A component whose blocks emit dispatches and call a host module gets the glue through which
// a host spawns it and calls it: it is scriptable.
i32 run_component_vesk_blocks(CtExec *x, AstComponent *c) {
    if (!c->vesk_blocks) return 0;
    u32 dispatches = c->dispatch_count;
    CtBlockCtx ctx{};
    ctx.kind = CT_BLOCK_COMPONENT;
    ctx.component = c;
    if (run_blocks(x, c->vesk_blocks, ctx) != 0) return -1;
    if (c->dispatch_count > dispatches && host_call(x->module, c->vesk_blocks)) {
        c->glue = 1;
        c->scriptable = 1;
        if (!ct_save_code(x, c) || !ct_dispatch_unpack(x, x->module, c, c->dispatches, c->dispatch_count)) return -1;
    }
    return 0;
}

// A thread's blocks run once, then its nested threads', depth first.
i32 run_thread_vesk_blocks(CtExec *x, AstThread *t, u32 depth) {
    if (depth > 64) return 0;
    CtBlockCtx ctx{};
    ctx.kind = CT_BLOCK_THREAD;
    ctx.thread = t;
    if (run_blocks(x, t->vesk_blocks, ctx) != 0) return -1;
    t->vesk_blocks = nullptr;
    for (AstThread *n = t->nested; n; n = n->next)
        if (run_thread_vesk_blocks(x, n, depth + 1) != 0) return -1;
    return 0;
}

struct FnBlocks {
    AstStmt **items;
    u32 count;
    u32 cap;
    bool failed;
};

void add_block(void *user, AstFn *, AstStmt *block) {
    FnBlocks *b = static_cast<FnBlocks *>(user);
    if (b->count == b->cap) {
        u32 cap = b->cap ? b->cap * 2 : 64;
        void *grown = std::realloc(b->items, sizeof(AstStmt *) * cap);
        if (!grown) {
            b->failed = true;
            return;
        }
        b->items = static_cast<AstStmt **>(grown);
        b->cap = cap;
    }
    b->items[b->count++] = block;
}

bool ct_emitted_coroutines(const AstModule *m) {
    for (const AstComponent *c = m->components; c; c = c->next)
        for (const AstFn *f = c->methods; f; f = f->next)
            if (f->co && !f->co_work_len) return true;
    return false;
}

i32 run_all(CtExec *x) {
    AstModule *m = x->module;
    if (!refuse_stray(x)) return -1;
    bool ran = false;
    for (AstConst *c = m->consts; c; c = c->next) {
        if (!vesk_ct_const_runs(c)) continue;
        if (vesk_ct_vm_run_const(x, c) != 0 || x->failed) return -1;
        ran = true;
    }
    if (ran) vesk_fold_consts(x->arena, m);
    for (AstStruct *s = m->structs; s; s = s->next) {
        CtBlockCtx ctx{};
        ctx.kind = CT_BLOCK_STRUCT;
        ctx.strukt = s;
        if (!struct_is_stub(s) && run_blocks(x, s->vesk_blocks, ctx) != 0) return -1;
    }
    for (AstComponent *c = m->components; c; c = c->next) {
        if (run_component_vesk_blocks(x, c) != 0) return -1;
        if (c->vesk_blocks) vesk_ct_vm_touch(x);
    }
    for (AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE &&
            run_blocks(x, a->type->component_type->vesk_blocks) != 0)
            return -1;
    if (m->threads) {
        bool any = false;
        for (AstThread *t = m->threads; t; t = t->next) {
            any = any || thread_has_vesk(t);
            if (run_thread_vesk_blocks(x, t, 0) != 0) return -1;
        }
        if (any) {
            if (!vesk_threads_desugar_late(x->arena, m, x->diag, x->diag_user)) return -1;
            vesk_ct_vm_touch(x);
        }
    }
    for (AstVeskBlock *b = m->vesk_blocks; b; b = b->next)
        if (vesk_ct_vm_run_block(x, b->body, b->pos) != 0 || x->failed) return -1;
    // Components the blocks emitted with blocks of their own run theirs now.
    for (u32 i = 0;; i++) {
        u32 emitted = 0;
        AstComponent *const *components = ct_emitted_components(&emitted);
        if (i >= emitted) break;
        if (run_component_vesk_blocks(x, components[i]) != 0) return -1;
    }
    FnBlocks blocks{};
    vesk_comptime_fn_blocks(m, add_block, &blocks);
    i32 result = blocks.failed ? vesk_ct_error(x, SrcPos{}, "out of memory for compile-time execution") : 0;
    for (u32 i = 0; i < blocks.count && !result; i++) {
        CtBlockCtx ctx{};
        ctx.kind = CT_BLOCK_FN;
        ctx.fn_block = blocks.items[i];
        result = run_block_in(x, blocks.items[i], blocks.items[i]->pos, ctx);
    }
    std::free(blocks.items);
    // A block that ran leaves nothing in its function: it emitted nothing to stand in its place.
    if (!result) vesk_comptime_drop_fn_blocks(m);
    // Coroutine methods of emitted components get their frames now, as the module's own did
    // when it was parsed.
    if (!result && ct_emitted_coroutines(m)) {
        if (!vesk_coroutines_desugar(x->arena, m, x->diag, x->diag_user)) return -1;
        vesk_ct_vm_touch(x);
    }
    return result;
}

}  // namespace

i32 vesk_comptime_exec_with_deps(Arena *arena, AstModule *module, AstModule **deps, i32 dep_count, DiagFn diag,
                                 void *user) {
    if (!module) return 0;
    vesk_fold_consts(arena, module);
    SrcPos first;
    if (!vesk_comptime_work_at(module, &first)) return 0;
    // A link module holds no compile-time code: the type check refuses what it has.
    if (module->links) return 0;
    if (!vesk_check_declarations(arena, module, diag, user)) return -1;
    CtExec x{};
    x.arena = arena;
    x.module = module;
    x.deps = deps;
    x.dep_count = dep_count > 0 ? u32(dep_count) : 0;
    x.diag = diag;
    x.diag_user = user;
    x.fuel = vesk_comptime_fuel();
    x.host = vesk_comptime_host();
    build_type_registry(&x);
    ct_emit_exec_reset();
    // A compile without a host starts every module with clean tables.
    if (!vesk_comptime_has_host()) ct_tables_reset();
    i32 result = run_all(&x);
    vesk_ct_vm_done(&x);
    if (!vesk_comptime_has_host()) ct_tables_reset();
    return result || x.failed ? -1 : 0;
}

i32 vesk_comptime_exec(Arena *arena, AstModule *module, DiagFn diag, void *user) {
    return vesk_comptime_exec_with_deps(arena, module, nullptr, 0, diag, user);
}
