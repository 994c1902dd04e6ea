// The per-module driver: decides what compile-time work a parsed module has and runs it in a
// fixed order: the consts computed at compile time, the module-level @vesk blocks, then the
// @vesk blocks of ordinary function bodies. Every run goes through the module's one image.
#include <cstdlib>

#include "check/duplicates.h"
#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/settings.h"
#include "comptime/work.h"
#include "front/fold.h"

namespace {

// What this build does not evaluate yet: one error at each such construct.
bool refuse_unsupported(CtExec *x) {
    AstModule *m = x->module;
    bool ok = true;
    auto refuse = [&](SrcPos pos, const char *what) {
        ct_errorf(x, pos, "compile-time %s is not available in this build", what);
        ok = false;
    };
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (!struct_is_stub(s) && s->vesk_blocks) refuse(s->vesk_blocks->pos, "evaluation of a struct's @vesk block");
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->vesk_blocks) refuse(c->vesk_blocks->pos, "evaluation of a component's @vesk block");
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE && a->type->component_type.vesk_blocks)
            refuse(a->type->component_type.vesk_blocks->pos, "evaluation of a component type's @vesk block");
    for (const AstThread *t = m->threads; t; t = t->next)
        if (t->vesk_blocks) refuse(t->vesk_blocks->pos, "evaluation of a thread's @vesk block");
    SrcPos stray;
    if (vesk_comptime_stray_block(m, &stray)) {
        vesk_ct_error(x, stray,
                      "this @vesk block never runs: a function's @vesk block stands in its body, a block or a branch of an "
                      "if, not in a loop, a match arm or a defer");
        ok = false;
    }
    return ok;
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

i32 run_all(CtExec *x) {
    AstModule *m = x->module;
    if (!refuse_unsupported(x)) return -1;
    bool ran = false;
    for (AstConst *c = m->consts; c; c = c->next) {
        if (!vesk_ct_const_runs(c)) continue;
        if (vesk_ct_vm_run_const(x, c) != 0 || x->failed) return -1;
        ran = true;
    }
    if (ran) vesk_fold_consts(x->arena, m);
    for (AstVeskBlock *b = m->vesk_blocks; b; b = b->next)
        if (vesk_ct_vm_run_block(x, b->body, b->pos) != 0 || x->failed) return -1;
    FnBlocks blocks{};
    vesk_comptime_fn_blocks(m, add_block, &blocks);
    i32 result = blocks.failed ? vesk_ct_error(x, SrcPos{}, "out of memory for compile-time execution") : 0;
    for (u32 i = 0; i < blocks.count && !result; i++)
        if (vesk_ct_vm_run_block(x, blocks.items[i], blocks.items[i]->pos) != 0 || x->failed) result = -1;
    std::free(blocks.items);
    // A block that ran leaves nothing in its function: it emitted nothing to stand in its place.
    if (!result) vesk_comptime_drop_fn_blocks(m);
    if (!result) result = vesk_ct_check_fns(x);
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
