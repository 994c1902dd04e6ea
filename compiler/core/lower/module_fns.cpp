// The module's start-up and shut-down functions: "__vesk_init" stores the processor-feature
// word and every global whose initialiser is no constant the global holds from the start;
// "__vesk_fini" drops the globals that own memory when global drops are on.
#include "lower/module_fns.h"

#include <cstring>

#include "lower/const_data.h"

#include "lower/array_lits.h"
#include "lower/cabi.h"
#include "lower/layout.h"
#include "lower/driver.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/instance_owners.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"
#include "lower/vec.h"

namespace {

// Emits the bodies that store global initialisers at start-up and release owned globals at
// shut-down. Both generators walk the AST list of globals with a counter that must stay in step
// with ctx->globals, since the table is indexed by list position. The init side first checks
// whether there is anything to store and only then creates its function; the fini side creates its
// function at the first global that needs a release. The globals table must be built beforehand,
// because has_init and tac_global decide which globals get start-up code.
bool needs_code(LowerCtx *ctx, const AstConst *c, u32 i) {
    if (!c->init || c->comptime || c->stub || i >= ctx->global_count) return false;
    u32 g = ctx->globals[i].tac_global;
    return g != kTacNoIndex && !ctx->tac->globals[g].has_init;
}

// Opens the body of the function at index with its first block; the callers pass fns_count - 1,
// the position of the function they have just created.
void begin(LowerCtx *ctx, u32 index) {
    lwr_begin_fn(ctx, index, nullptr, nullptr);
    ctx->block = lwr_new_block(ctx);
}

void init_global(LowerCtx *ctx, const AstConst *c, u32 i) {
    SrcPos pos = c->init->pos;
    const GlobalEntry &g = ctx->globals[i];
    // Temporaries the initialiser makes lie above this mark and are flushed after the store, which
    // still uses the value.
    u32 mark = ctx->temp_count;
    ctx->init_of = c;
    ctx->init_storage_count = 0;
    VKind k;
    // A global held inline is written through its address, in a form chosen by its kind; the
    // others take their value in a single TAC_STORE_GLOBAL.
    if (lwr_global_inline(ctx, i, &k)) {
        u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, addr, tac_imm(g.tac_global), tac_none(), 0), pos);
        if (k.kind == RT_SLICE && c->init->kind == EXPR_ARRAY_LIT) {
            u32 view = lwr_array_lit_view(ctx, c->init, g.type);
            if (view != kTacNoReg) lwr_emit_init_at(ctx, addr, 0, view, &k, true, pos);
        } else if (k.kind == RT_OPTIONAL) {
            bool owned = false;
            u32 pair = lwr_lower_optional_pair(ctx, c->init, &k, &owned);
            lwr_emit_init_at(ctx, addr, 0, pair, &k, owned, pos);
        } else if (k.kind == RT_ARRAY && c->init->kind == EXPR_ARRAY_LIT) {
            const TypeRef *t = lwr_resolve_alias(ctx, g.type);
            lwr_store_array_lit(ctx, addr, t->array.elem, g.array_count, c->init, pos);
        } else {
            u32 v = k.kind == RT_STRING || k.kind == RT_SLICE ? lwr_lower_expr_coerced(ctx, c->init, k.kind)
                                                              : lwr_lower_expr_typed(ctx, c->init, g.type);
            lwr_emit_init_at(ctx, addr, 0, v, &k, lwr_expr_is_owned_temp(ctx, c->init), pos);
        }
    } else {
        u32 v = lwr_lower_expr_typed(ctx, c->init, g.type);
        lwr_emit(ctx, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g.tac_global), tac_reg(v), 0), pos);
    }
    lwr_temp_flush(ctx, mark, pos);
    ctx->init_of = nullptr;
}

}  // namespace

void lwr_gen_module_init(LowerCtx *ctx) {
    const AstModule *m = ctx->ast;
    bool any = ctx->cpu_global != 0;
    u32 i = 0;
    // Stops at the first global that needs code; with no cpu global and none that needs code, the
    // module gets no start-up function.
    for (const AstConst *c = m->globals; c && !any; c = c->next, i++) any = needs_code(ctx, c, i);
    if (!any) return;
    TacFn *fn = tac_fn_create(ctx->tac, "__vesk_init", 11, 0);
    if (!fn) return;
    fn->ret = RT_VOID;
    begin(ctx, ctx->tac->fns_count - 1);
    // Comes before the initialisers, so the feature word is already stored when their code runs.
    lwr_emit_cpu_init(ctx, SrcPos{});
    i = 0;
    for (const AstConst *c = m->globals; c; c = c->next, i++)
        if (needs_code(ctx, c, i)) init_global(ctx, c, i);
    // An initialiser may have ended the current block, and a second terminator must not follow the
    // first.
    if (!lwr_block_terminated(ctx)) lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), SrcPos{});
    ctx->fn = nullptr;
}

void lwr_gen_module_fini(LowerCtx *ctx) {
    if (!ctx->global_drops) return;
    bool made = false;
    u32 i = 0;
    for (const AstConst *c = ctx->ast->globals; c; c = c->next, i++) {
        VKind k;
        if (c->comptime || c->stub || i >= ctx->global_count) continue;
        bool instance = ctx->globals[i].owns_instance;
        // For an instance the test ends before k is filled, so k may be read only in the drop
        // branch below.
        if (!instance && (!lwr_global_inline(ctx, i, &k) || !lwr_vkind_managed(ctx, &k))) continue;
        if (!made) {
            TacFn *fn = tac_fn_create(ctx->tac, "__vesk_fini", 11, 0);
            if (!fn) return;
            fn->ret = RT_VOID;
            begin(ctx, ctx->tac->fns_count - 1);
            made = true;
        }
        u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, addr, tac_imm(ctx->globals[i].tac_global), tac_none(), 0), c->pos);
        // An instance the variable owns is released; a value that owns memory dropped.
        if (instance) lwr_emit_held_instance_release(ctx, addr, &ctx->comps[ctx->globals[i].comp_idx], c->pos);
        else lwr_emit_drop_at(ctx, addr, &k, c->pos);
    }
    // With no function made there is no open block to take the return.
    if (!made) return;
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), SrcPos{});
    ctx->fn = nullptr;
}
