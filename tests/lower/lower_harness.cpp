/*
 * Lowers functions whose body is a single return, calling the lowering routines directly and not
 * through the module driver, and prints computed type layouts as text. lower_return_functions
 * works in two passes over the module: the first creates a TacFn for each function, the second
 * fills in the bodies in the same order, so an index means the same function in both. One LowerCtx
 * serves all the functions and is handed back in the result, where print_layouts can read its
 * layouts. A function of another shape still gets a body, a bare return, and its entry in lowered
 * is 0.
 */
#include "lower_harness.h"

#include <cstring>
#include <initializer_list>

#include "front/src_paths.h"
#include "lower/comp_fns.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/lookup.h"
#include "lower/services.h"
#include "lower/tables.h"

namespace {

// The value of a body that is one return statement, possibly inside its block.
const AstStmt *single_return(const AstStmt *body) {
    while (body && body->kind == STMT_BLOCK && !body->next) body = body->block.stmts;
    // A block is entered only when no statement follows it. `{ { return 1; } }` gives the return;
    // `{ let a = 1; return a; }` stops at the let and gives null, as does an empty body.
    return body && body->kind == STMT_RETURN && !body->next ? body : nullptr;
}

// The receiver's type for a method's `self` written without one.
TypeRef *self_type(Arena *arena, const AstFn *f) {
    TypeRef *named = vesk_arena_new<TypeRef>(arena);
    if (!named) return nullptr;
    named->kind = TYPE_NAMED;
    named->pos = f->pos;
    named->named.name = f->receiver;
    named->named.name_len = f->receiver_len;
    // A receiver taken by value has the named type itself; otherwise that type is wrapped in a
    // pointer. Null comes back when the arena has no room.
    if (!f->receiver_ptr) return named;
    TypeRef *ptr = vesk_arena_new<TypeRef>(arena);
    if (!ptr) return nullptr;
    ptr->kind = TYPE_PTR;
    ptr->pos = f->pos;
    ptr->ptr.inner = named;
    return ptr;
}

void lower_fn(LowerCtx *ctx, u32 index, AstFn *f, bool conditions) {
    ctx->fn = &ctx->tac->fns[index];
    ctx->fn_index = index;
    ctx->ast_fn = f;
    ctx->comptime = f->comptime;
    ctx->ret_type = f->ret;
    // ctx still holds the state of the function before, so its locals and the facts proven about
    // them are dropped here, before they could apply to this one.
    ctx->local_count = 0;
    ctx->narrow_count = ctx->proven_count = ctx->ranged_count = 0;
    // The first block of a function has index 0, which the next line makes current.
    tac_block_create(ctx->fn);
    ctx->block = 0;
    for (u32 p = 0; f->params && p < f->param_count; p++) {
        // A copy, so that the type filled in for self does not get into the syntax tree.
        AstParam param = f->params[p];
        if (!param.type && f->receiver) param.type = self_type(ctx->tac->arena, f);
        lwr_add_param_local(ctx, &param, p);
        if (ctx->local_count) {
            // The newest local is the parameter just added. Its value arrives in register p and is
            // stored to the local, where the body reads it.
            LocalEntry *e = &ctx->locals[ctx->local_count - 1];
            lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(e->tac_local), tac_reg(p), 0), f->pos);
        }
    }
    const AstStmt *ret = single_return(f->body);
    if (!ret || !ret->return_.value) {
        lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), f->pos);
        return;
    }
    u32 want = ctx->fn->ret;
    // A bool result is lowered here as control flow: the condition branches to one of two blocks,
    // and each returns its own constant.
    if (conditions && want == RT_BOOL) {
        const AstExpr *c = ret->return_.value;
        // Negative means not known before run time; 0 or 1 is returned as a constant, with no
        // branch made.
        i32 known = lwr_static_cond(ctx, c);
        if (known >= 0) {
            u32 k = lwr_emit_const(ctx, known, RT_BOOL, c->pos);
            lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(k), tac_none(), 0), ret->pos);
            return;
        }
        u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
        lwr_lower_cond(ctx, c, yes, no);
        for (u32 b : {yes, no}) {
            ctx->block = b;
            u32 k = lwr_emit_const(ctx, b == yes, RT_BOOL, ret->pos);
            lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(k), tac_none(), 0), ret->pos);
        }
        return;
    }
    // Numeric and slice results are lowered towards the declared type, want; others keep the type
    // that the expression gives.
    u32 r = (lwr_is_numeric_rtype(want) || want == RT_SLICE) ? lwr_lower_expr_coerced(ctx, ret->return_.value, want)
                                                            : lwr_lower_expr(ctx, ret->return_.value);
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(r), tac_none(), 0), ret->pos);
}

}  // namespace

// The result is filled in as things are made, so an early return on a failed allocation still
// hands back what exists: tac may be set while ctx or lowered is null.
HarnessResult lower_return_functions(Arena *arena, AstModule *m, DiagFn diag, void *user, bool t0_bounds, bool conditions) {
    HarnessResult out{};
    TacModule *tac = tac_module_create(arena);
    if (!tac) return out;
    if (m->arena) tac->paths = vesk_arena_paths(m->arena);
    out.tac = tac;
    LowerCtx *ctx = vesk_arena_new<LowerCtx>(arena);
    if (!ctx) return out;
    out.ctx = ctx;
    ctx->tac = tac;
    ctx->ast = m;
    ctx->diag = diag;
    ctx->diag_user = user;
    ctx->t0_bounds = t0_bounds;
    ctx->self_local = kTacNoReg;
    tac->freestanding = m->profile == PROFILE_T0;
    // The layouts come before the first pass, which resolves the return types against ctx.
    lwr_build_type_rows(ctx);
    lwr_build_comp_layouts(ctx);
    u32 count = 0;
    // All the functions exist before any body is lowered, so a body may refer to one declared
    // later in the module.
    for (AstFn *f = m->functions; f; f = f->next) {
        TacFn *fn = tac_fn_create(tac, f->name, f->name_len, f->params ? f->param_count : 0);
        if (!fn) return out;
        fn->ret = f->ret ? lwr_resolve_rtype(ctx, f->ret) : 0;
        fn->receiver = f->receiver;
        fn->receiver_len = f->receiver_len;
        fn->constant_time = f->constant_time;
        count++;
    }
    lwr_fill_op_slots(ctx);
    // Sized for at least one entry, so a module without functions does not ask for an empty array.
    out.lowered = vesk_arena_new_array<u8>(arena, count ? count : 1);
    u32 i = 0;
    for (AstFn *f = m->functions; f; f = f->next, i++) {
        lower_fn(ctx, i, f, conditions);
        if (out.lowered) out.lowered[i] = single_return(f->body) != nullptr;
    }
    // ctx outlives this call, so it is not left pointing at the last function.
    ctx->fn = nullptr;
    out.errors = ctx->error_count;
    return out;
}

// One line for each type. A struct S of size 16 and alignment 8 with fields at 0 and 8 prints as
// "struct S 16 8 0,8"; one without fields ends in "-", and a union stops after its alignment.
void print_layouts(const LowerCtx *ctx, FILE *out) {
    for (u32 i = 0; i < ctx->struct_count; i++) {
        const StructLayout &s = ctx->structs[i];
        std::fprintf(out, "%s %.*s %llu %u", s.union_decl ? "union" : "struct", int(s.name_len), s.name, (unsigned long long)s.size, s.align);
        if (!s.union_decl) {
            std::fputc(' ', out);
            for (u32 f = 0; f < s.field_count; f++) std::fprintf(out, "%s%llu", f ? "," : "", (unsigned long long)s.field_offsets[f]);
            if (!s.field_count) std::fputc('-', out);
        }
        std::fputc('\n', out);
    }
    for (u32 i = 0; i < ctx->tagged_count; i++) {
        const TaggedLayout &t = ctx->taggeds[i];
        std::fprintf(out, "tagged %.*s %llu %u ", int(t.name_len), t.name, (unsigned long long)t.size, t.align);
        // Variants are parted by "|" and the offsets within one by commas: a variant with fields
        // at 8 and 16 followed by one without a payload prints "8,16|-".
        for (u32 v = 0; v < t.variant_count; v++) {
            if (v) std::fputc('|', out);
            const u64 *offs = t.payload_offsets ? t.payload_offsets[v] : nullptr;
            if (!offs || !t.variants[v].field_count) std::fputc('-', out);
            for (u32 f = 0; offs && f < t.variants[v].field_count; f++) std::fprintf(out, "%s%llu", f ? "," : "", (unsigned long long)offs[f]);
        }
        std::fputc('\n', out);
    }
    for (u32 i = 0; i < ctx->comp_count; i++) {
        const CompLayout &l = ctx->comps[i];
        const AstComponent *c = l.decl;
        std::fprintf(out, "component %.*s %u", int(l.name_len), l.name, l.size);
        // One offsets array holds all the members in the order vars, props, states, events, slots.
        // With V = 2 and P = S = E = 1, the state is at index 3, the event at 4 and the first slot
        // at 5. The printed order differs, so each loop adds its own base.
        u32 V = c->var_count, P = c->prop_count, S = c->state_count, E = c->event_count;
        auto member = [&](const char *what, const char *name, u32 len, u32 index) {
            // -1 stands for a component that has no offsets array.
            std::fprintf(out, " %s:%.*s=%d", what, int(len), name, l.offsets ? l.offsets[index] : -1);
        };
        for (u32 k = 0; k < c->slot_count; k++) member("slot", c->slots[k].name, c->slots[k].name_len, V + P + S + E + k);
        for (u32 k = 0; k < E; k++) member("event", c->events[k].name, c->events[k].name_len, V + P + S + k);
        for (u32 k = 0; k < P; k++) member("prop", c->props[k].name, c->props[k].name_len, V + k);
        for (u32 k = 0; k < V; k++) member("var", c->vars[k].name, c->vars[k].name_len, k);
        for (u32 k = 0; k < S; k++) member("state", c->states[k].name, c->states[k].name_len, V + P + k);
        for (u32 k = 0; l.setters && k < V; k++)
            if (l.setters[k].name_len) std::fprintf(out, " setter:%.*s", int(l.setters[k].name_len), l.setters[k].name);
        std::fputc('\n', out);
    }
}
