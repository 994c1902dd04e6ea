// Module constants whose value is built at run time. Their initializers are lowered in the
// scope they were declared in, and a scalar one is computed once per function, at its entry:
// lowered at every use, a constant computed from another twice cost twice as much at each link
// of a chain.
#include "lower/const_values.h"

#include "front/arena.h"
#include "front/work_stack.h"
#include "lower/const_data.h"
#include "lower/emit.h"
#include "lower/lookup.h"

LwrConstScope::LwrConstScope(LowerCtx *ctx)
    : ctx_(ctx), floor_(ctx->local_floor), narrow_(ctx->narrow_count), proven_(ctx->proven_count), ranged_(ctx->ranged_count),
      subst_reg_(ctx->subst_reg), subst_(ctx->subst_expr), comp_(ctx->comp) {
    ctx->local_floor = ctx->local_count;
    ctx->narrow_count = 0;
    ctx->proven_count = 0;
    ctx->ranged_count = 0;
    ctx->subst_expr = nullptr;
    ctx->comp = nullptr;
}

LwrConstScope::~LwrConstScope() {
    ctx_->local_floor = floor_;
    ctx_->narrow_count = narrow_;
    ctx_->proven_count = proven_;
    ctx_->ranged_count = ranged_;
    ctx_->subst_expr = subst_;
    ctx_->subst_reg = subst_reg_;
    ctx_->comp = comp_;
}

void lwr_entry_begin(LowerCtx *ctx, LwrEntryCode *code) {
    *code = LwrEntryCode{};
    code->before = ctx->block;
    code->moved = ctx->block != 0 && ctx->fn->block_count > 0;
    if (!code->moved) return;
    ctx->block = 0;
    TacBasicBlock *bb = lwr_get_bb(ctx);
    if (bb->count && (bb->ins[bb->count - 1].op == TAC_JUMP || bb->ins[bb->count - 1].op == TAC_BRANCH)) {
        code->term = bb->ins[--bb->count];
        code->had_term = true;
    }
}

void lwr_entry_end(LowerCtx *ctx, LwrEntryCode *code) {
    if (code->had_term) tac_block_emit(lwr_get_bb(ctx), &code->term);
    // Code written where it was asked for goes on in the block it left current.
    if (code->moved) ctx->block = code->before;
}

namespace {

u32 slot_of(const AstConst *c, u32 fn_index, u32 cap) {
    u64 h = (u64(reinterpret_cast<uintptr_t>(c)) >> 3) * 0x9E3779B97F4A7C15ull + fn_index * 0xBF58476D1CE4E5B9ull;
    return u32(h >> 32) & (cap - 1);
}

bool live(const LowerCtx *ctx, const ConstValueSlot &s) { return s.decl && s.gen == ctx->const_value_gen; }

// c's slot in the function being lowered. Another function lowered in the middle of this one
// (the code of a view) keeps slots of its own.
ConstValueSlot *find(LowerCtx *ctx, const AstConst *c) {
    if (!ctx->const_value_cap) return nullptr;
    for (u32 i = slot_of(c, ctx->fn_index, ctx->const_value_cap);; i = (i + 1) & (ctx->const_value_cap - 1)) {
        ConstValueSlot &s = ctx->const_values[i];
        if (!live(ctx, s)) return nullptr;
        if (s.decl == c && s.fn_index == ctx->fn_index) return &s;
    }
}

// A new slot for c, not yet done; null when the table cannot grow.
ConstValueSlot *add(LowerCtx *ctx, const AstConst *c) {
    if (2 * (ctx->const_value_live + 1) > ctx->const_value_cap) {
        u32 cap = ctx->const_value_cap ? 2 * ctx->const_value_cap : 64;
        auto *grown = vesk_arena_new_array<ConstValueSlot>(ctx->tac->arena, cap);
        if (!grown) return nullptr;
        for (u32 i = 0; i < ctx->const_value_cap; i++) {
            const ConstValueSlot &s = ctx->const_values[i];
            if (!live(ctx, s)) continue;
            u32 j = slot_of(s.decl, s.fn_index, cap);
            while (grown[j].decl) j = (j + 1) & (cap - 1);
            grown[j] = s;
        }
        ctx->const_values = grown;
        ctx->const_value_cap = cap;
    }
    u32 i = slot_of(c, ctx->fn_index, ctx->const_value_cap);
    while (live(ctx, ctx->const_values[i])) i = (i + 1) & (ctx->const_value_cap - 1);
    ctx->const_values[i] = ConstValueSlot{c, ctx->fn_index, ctx->const_value_gen, kTacNoIndex, 0, 0};
    ctx->const_value_live++;
    return &ctx->const_values[i];
}

bool scalar_kind(u32 k) { return (k >= RT_BOOL && k <= RT_F64) || k == RT_ENUM || k == RT_COLOR; }

// A literal, under casts and prefix operators: as cheap to lower at each use as to load.
bool cheap(const AstExpr *e) {
    for (u32 i = 0; e && i < 8; i++) {
        if (e->kind == EXPR_INT || e->kind == EXPR_FLOAT || e->kind == EXPR_BOOL || e->kind == EXPR_COLOR || e->kind == EXPR_NULL)
            return true;
        e = e->kind == EXPR_CAST ? e->cast.expr : e->kind == EXPR_UNARY ? e->unary.operand : nullptr;
    }
    return false;
}

// Whether c's value may be a scalar worth computing once: a declared type says so; without
// one, the kind of the lowered value decides. (A constant builds no string at run time, so
// lowering one that turns out not to be a scalar leaves nothing to release.)
bool computed_once(LowerCtx *ctx, const AstConst *c) {
    const AstExpr *init = c->init;
    if (cheap(init) || init->kind == EXPR_STRING || init->kind == EXPR_ARRAY_LIT || init->kind == EXPR_STRUCT_LIT) return false;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_const_value_type(c));
    return !t || (t->kind != TYPE_OPTIONAL && scalar_kind(lwr_resolve_rtype_with_enums(ctx, t)));
}

// The constant an identifier or m.name reads, as lowering finds it with no local in sight: a
// function of the name comes first.
const AstConst *named_const(LowerCtx *ctx, const AstExpr *e) {
    if (e->kind == EXPR_IDENT) {
        if (lwr_find_fn(ctx, e->ident.name, e->ident.name_len) >= 0) return nullptr;
        const AstConst *c = lwr_find_const(ctx, e->ident.name, e->ident.name_len);
        return c && c->init ? c : nullptr;
    }
    return e->kind == EXPR_FIELD && e->field.object && e->field.object->kind == EXPR_IDENT ? lwr_dotted_const(ctx, e) : nullptr;
}

struct Step {
    const AstConst *decl;
    bool expanded;  // the constants it names are on the stack above it
};

// Pushes the constants c's initializer names that no slot holds yet. The walk keeps its own
// stack: a long run of one operator nests as deep as it is long.
bool push_named(LowerCtx *ctx, const AstConst *c, WorkStack<Step> &steps) {
    WorkStack<const AstExpr *> work;
    work.push(c->init);
    const AstExpr *e;
    while (work.pop(&e)) {
        if (!e) continue;
        if (const AstConst *k = named_const(ctx, e)) {
            if (!find(ctx, k)) steps.push(Step{k, false});
            continue;
        }
        switch (e->kind) {
        case EXPR_BINARY:
            work.push(e->binary.right);
            work.push(e->binary.left);
            break;
        case EXPR_UNARY: work.push(e->unary.operand); break;
        case EXPR_CAST: work.push(e->cast.expr); break;
        case EXPR_FIELD: work.push(e->field.object); break;
        case EXPR_INDEX:
            work.push(e->index.index);
            work.push(e->index.object);
            break;
        case EXPR_IF_EXPR:
            work.push(e->if_expr.else_);
            work.push(e->if_expr.then);
            work.push(e->if_expr.cond);
            break;
        case EXPR_INTERP:
            for (u32 i = e->interp.part_count; e->interp.parts && i-- > 0;) work.push(e->interp.parts[i]);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = e->array_lit.elem_count; e->array_lit.elems && i-- > 0;) work.push(e->array_lit.elems[i]);
            break;
        case EXPR_STRUCT_LIT:
            for (u32 i = e->struct_lit.field_count; e->struct_lit.fields && i-- > 0;) work.push(e->struct_lit.fields[i].value);
            break;
        default: break;
        }
        if (work.out_of_memory) return false;
    }
    return !steps.out_of_memory;
}

// c's value into a new local of the entry, when it is a scalar.
void compute(LowerCtx *ctx, const AstConst *c, SrcPos pos) {
    if (!computed_once(ctx, c)) return;
    u32 r = lwr_lower_const_value(ctx, c, pos);
    u32 k = lwr_get_reg_type_local(ctx, r);
    if (!scalar_kind(k)) return;
    u32 local = tac_fn_add_local(ctx->fn);
    tac_fn_set_local_type(ctx->fn, local, k);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(local), tac_reg(r), 0), pos);
    if (ConstValueSlot *s = find(ctx, c)) {
        s->tac_local = local;
        s->rtype = k;
    }
}

u32 load(LowerCtx *ctx, const ConstValueSlot &s, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, s.rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(s.tac_local), tac_none(), 0), pos);
    return r;
}

}  // namespace

void lwr_const_values_forget(LowerCtx *ctx) {
    ctx->const_value_live = 0;
    if (++ctx->const_value_gen == 0) {
        // After 2^32 functions old slots could read as current again.
        for (u32 i = 0; i < ctx->const_value_cap; i++) ctx->const_values[i] = ConstValueSlot{};
        ctx->const_value_gen = 1;
    }
}

u32 lwr_const_entry_value(LowerCtx *ctx, const AstConst *c, SrcPos pos) {
    // Without an entry block there is nowhere to compute it first.
    if (!ctx->fn || !ctx->fn->block_count || !c->init || cheap(c->init)) return kTacNoReg;
    if (const ConstValueSlot *s = find(ctx, c)) return s->done && s->tac_local != kTacNoIndex ? load(ctx, *s, pos) : kTacNoReg;
    LwrConstScope scope(ctx);
    LwrEntryCode entry;
    lwr_entry_begin(ctx, &entry);
    WorkStack<Step> steps;
    steps.push(Step{c, false});
    Step step;
    while (steps.pop(&step)) {
        ConstValueSlot *s = find(ctx, step.decl);
        if (!step.expanded) {
            // Met before: done, or a constant of a cycle, which the checker refused.
            if (s) continue;
            if (!add(ctx, step.decl)) break;
            steps.push(Step{step.decl, true});
            if (!push_named(ctx, step.decl, steps)) break;
            continue;
        }
        compute(ctx, step.decl, pos);
        if ((s = find(ctx, step.decl))) s->done = 1;
    }
    lwr_entry_end(ctx, &entry);
    const ConstValueSlot *s = find(ctx, c);
    return s && s->done && s->tac_local != kTacNoIndex ? load(ctx, *s, pos) : kTacNoReg;
}
