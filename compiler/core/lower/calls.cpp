// Call expressions and pipes: callee resolution, the arity check, arguments in parameter order
// with defaults, calls through function pointers, the copy of results that live in memory, and
// the expansion of `inline` functions into the caller.
#include "lower/calls.h"

#include <cstring>

#include "lower/array_lits.h"
#include "lower/cabi.h"
#include "front/arena.h"
#include "lower/components.h"
#include "lower/const_data.h"
#include "lower/dispatch.h"
#include "front/token.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/global_args.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"
#include "lower/string_build.h"
#include "lower/view_temps.h"

namespace {

constexpr u32 kArgSlots = 64;

bool named(const AstExpr *callee, const char *name) {
    u32 n = u32(std::strlen(name));
    return callee && callee->kind == EXPR_IDENT && callee->ident.name_len == n && std::memcmp(callee->ident.name, name, n) == 0;
}

bool is_optional_or_fallible(u32 rtype) { return rtype == RT_OPTIONAL || rtype == RT_FALLIBLE; }

// An argument for a parameter of the type: an optional parameter with a payload gets a
// {tag, value} pair unless the argument is an optional already.
u32 lower_arg(LowerCtx *ctx, const AstExpr *arg, const TypeRef *type) {
    u32 c_entry = lwr_c_entry_addr(ctx, arg, type);
    if (c_entry != kTacNoReg) return c_entry;
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    if (t && t->kind == TYPE_OPTIONAL) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t);
        if (k.kind == RT_OPTIONAL && k.payload_kind && !lwr_expr_gives_pair(ctx, arg, &k)) {
            if (arg->kind == EXPR_NULL) return lwr_emit_tag_pair(ctx, 0, kTacNoReg, arg->pos);
            u32 v = lwr_lower_expr_coerced(ctx, arg, lwr_type_want(lwr_resolve_alias(ctx, t->optional.inner)));
            u32 pair = lwr_emit_tag_pair(ctx, 1, v, arg->pos);
            if (arg->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, arg)) lwr_temp_push(ctx, pair, &k);
            return pair;
        }
    }
    if (t && t->kind == TYPE_SLICE && arg->kind == EXPR_ARRAY_LIT) {
        u32 view = lwr_array_lit_view(ctx, arg, t);
        if (view != kTacNoReg) return view;
    }
    if (t && t->kind == TYPE_SLICE && arg->kind != EXPR_STRING && lwr_expr_is_string(ctx, arg) && lwr_expr_is_owned_temp(ctx, arg)) {
        // A fresh string seen as bytes: the string lives until the call's statement ends.
        u32 s = lwr_lower_expr(ctx, arg);
        VKind sk;
        lwr_vkind_none(&sk);
        sk.kind = RT_STRING;
        lwr_temp_push(ctx, s, &sk);
        return lwr_emit_string_bytes(ctx, s, arg->pos);
    }
    u8 saved = ctx->in_literal;
    if (arg->kind == EXPR_ARRAY_LIT || arg->kind == EXPR_STRUCT_LIT) ctx->in_literal = 1;
    VKind ak;
    if (t && t->kind == TYPE_ARRAY && arg->kind == EXPR_ARRAY_LIT) lwr_vkind_of_type(&ak, ctx, t);
    // An array literal is laid out by the parameter's type, so struct elements take their size.
    VKind ok;
    if (t && t->kind == TYPE_OPTIONAL) lwr_vkind_of_type(&ok, ctx, t);
    u32 r = t && t->kind == TYPE_ARRAY && arg->kind == EXPR_ARRAY_LIT && ak.kind == RT_ARRAY ? array_lit_value(ctx, t, &ak, arg, arg->pos)
            : t && t->kind == TYPE_OPTIONAL ? lwr_lower_optional_as(ctx, arg, &ok)
                                            : lwr_lower_expr_coerced(ctx, arg, lwr_type_want(t));
    ctx->in_literal = saved;
    // A fresh value the callee only borrows lives until the call's statement ends.
    if (t && arg->kind != EXPR_STRING && lwr_expr_is_owned_temp(ctx, arg)) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t);
        lwr_temp_push(ctx, r, &k);
    }
    return r;
}

u32 lower_default(LowerCtx *ctx, const AstFn *fn, u32 index) {
    const AstParam &p = fn->params[index];
    return lower_arg(ctx, p.default_, p.type);
}

// Parameters a call must give: the count less the defaulted ones at the end.
u32 required_params(const AstFn *fn, u32 first) {
    u32 n = fn->param_count;
    while (n > first && fn->params[n - 1].default_) n--;
    return n;
}

// The payload a returned pair points to lives in the callee's frame: when present it is moved
// into storage of the caller's.
void move_pair_payload(LowerCtx *ctx, u32 pair, const TypeRef *ret, SrcPos pos) {
    VKind opt, payload;
    lwr_vkind_of_type(&opt, ctx, ret);
    lwr_vkind_payload(&payload, &opt);
    if (!lwr_vkind_is_wide(&payload)) return;
    u32 tag = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, tag, tac_reg(pair), tac_imm(0), 8), pos);
    u32 yes = lwr_new_block(ctx), done = lwr_new_block(ctx);
    lwr_emit_branch(ctx, tag, yes, done, pos);
    ctx->block = yes;
    u32 w = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, w, tac_reg(pair), tac_imm(8), 8), pos);
    u32 m = lwr_emit_sret_copy(ctx, w, lwr_vkind_size(ctx, &payload), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(m), tac_store_field_x(0, 8)), pos);
    lwr_emit_jump(ctx, done, pos);
    ctx->block = done;
}

// A result that lives in memory copied out of the callee's storage before anything else runs.
// `ret` is the callee's declared result; without it a result in memory is not followed.
u32 copy_result(LowerCtx *ctx, const TypeRef *ret, u32 kind, u32 r, SrcPos pos) {
    switch (kind) {
    case RT_SLICE: return lwr_emit_sret_copy(ctx, r, 16, pos);
    case RT_STRING: return lwr_emit_sret_copy(ctx, r, 24, pos);
    case RT_OPTIONAL: {
        u32 pair = lwr_emit_sret_copy(ctx, r, 16, pos);
        if (ret) move_pair_payload(ctx, pair, ret, pos);
        return pair;
    }
    case RT_FALLIBLE: {
        u32 pair = lwr_emit_sret_copy(ctx, r, 16, pos);
        if (ret) lwr_emit_fallible_move_out(ctx, pair, ret, pos);
        return pair;
    }
    case RT_STRUCT:
    case RT_TAGGED:
    case RT_VEC:
    case RT_ARRAY: {
        if (!ret) return r;
        VKind k;
        lwr_vkind_of_type(&k, ctx, ret);
        u64 size = lwr_vkind_size(ctx, &k);
        return size ? lwr_emit_sret_copy(ctx, r, size, pos) : r;
    }
    default: return r;
    }
}

bool should_inline(LowerCtx *ctx, i32 f) {
    if (f < 0 || u32(f) >= ctx->tac->fns_count || !ctx->tac->fns[f].inline_) return false;
    const AstFn *fn = lwr_get_ast_fn(ctx, f);
    if (!fn || !fn->body || fn->extern_) return false;
    if (ctx->inline_depth > 3 || f == ctx->inline_fn) return false;
    const TypeRef *ret = lwr_resolve_alias(ctx, fn->ret);
    return !ret || (ret->kind != TYPE_OPTIONAL && ret->kind != TYPE_FALLIBLE);
}

// The callee's body lowered again in the caller: arguments in fresh parameter locals, every
// return a store to the result local and a jump to the exit block.
u32 inline_call(LowerCtx *ctx, i32 f, const u32 *args, u32 n, SrcPos pos) {
    const AstFn *fn = lwr_get_ast_fn(ctx, f);
    const TacFn &callee = ctx->tac->fns[f];
    if (callee.constant_time) ctx->fn->constant_time = 1;
    u32 saved_locals = ctx->local_count, saved_loops = ctx->loop_count, saved_cleanups = ctx->cleanup_count;
    u32 saved_defers = ctx->pending_defer_count, saved_proven = ctx->proven_count, saved_ranged = ctx->ranged_count;
    TypeRef *saved_ret = ctx->ret_type;
    const AstStmt *saved_body = ctx->body;
    u32 saved_depth = ctx->inline_depth, saved_result = ctx->inline_result, saved_exit = ctx->inline_exit;
    u32 saved_base = ctx->inline_scope_base;
    i32 saved_fn = ctx->inline_fn;
    // The callee's names are its own: the caller's locals, narrowings and component members
    // (only free functions and struct methods are inlined) are out of its sight.
    u32 saved_floor = ctx->local_floor, saved_narrowed = ctx->narrow_count;
    CompLayout *saved_comp = ctx->comp;
    ctx->local_floor = saved_locals;
    ctx->narrow_count = 0;
    ctx->comp = nullptr;

    u32 r = callee.ret ? callee.ret : RT_I64;
    u32 result = lwr_add_local_typed(ctx, "", 0, r);
    u32 exit = lwr_new_block(ctx);
    for (u32 i = 0; i < n && i < fn->param_count; i++) {
        lwr_add_param_local(ctx, &fn->params[i], kTacNoReg);
        const LocalEntry &l = ctx->locals[ctx->local_count - 1];
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l.tac_local), tac_reg(args[i]), 0), pos);
    }
    ctx->body = fn->body;
    ctx->proven_count = 0;
    ctx->ranged_count = 0;
    ctx->ret_type = fn->ret;
    ctx->inline_fn = f;
    ctx->inline_result = result;
    ctx->inline_exit = exit;
    ctx->inline_depth++;
    ctx->pending_defer_count = 0;
    ctx->inline_scope_base = ctx->cleanup_count;
    lwr_lower_block_stmts(ctx, fn->body);
    if (!lwr_block_terminated(ctx)) lwr_emit_jump_exit(ctx, ctx->inline_scope_base, exit, pos);
    ctx->block = exit;

    lwr_end_locals(ctx, saved_locals);
    ctx->loop_count = saved_loops;
    ctx->cleanup_count = saved_cleanups;
    ctx->pending_defer_count = saved_defers;
    ctx->proven_count = saved_proven;
    ctx->ranged_count = saved_ranged;
    ctx->ret_type = saved_ret;
    ctx->body = saved_body;
    ctx->inline_depth = saved_depth;
    ctx->inline_result = saved_result;
    ctx->inline_exit = saved_exit;
    ctx->inline_scope_base = saved_base;
    ctx->inline_fn = saved_fn;
    ctx->local_floor = saved_floor;
    ctx->narrow_count = saved_narrowed;
    ctx->comp = saved_comp;

    u32 d = lwr_alloc_reg_typed(ctx, r);
    lwr_emit(ctx, tac_ins(TAC_LOAD, d, tac_imm(result), tac_none(), 0), pos);
    return d;
}

// The outermost call of an expression drops the temporaries its arguments made.
void end_call(LowerCtx *ctx, u32 mark, SrcPos pos) {
    if (ctx->cmp_depth) ctx->cmp_depth--;
    if (!ctx->cmp_depth && !ctx->literal_depth) lwr_temp_flush(ctx, mark, pos);
}

// A call through whatever the callee lowers to; its type, when known, shapes the arguments
// and the result.
u32 fnptr_call(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->call.callee));
    i64 c_sig = -1;
    if (t && t->kind == TYPE_FNPTR && t->fnptr.extern_) {
        CabiSig *sig = lwr_cabi_fnptr_sig(ctx, t, pos);
        if (!sig) return lwr_emit_const(ctx, 0, RT_I64, pos);
        c_sig = i64(tac_module_add_cabi_sig(ctx->tac, sig)) + 1;
    }
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    u32 fp = lwr_lower_expr(ctx, e->call.callee);
    lwr_emit_fnptr_check(ctx, fp, pos);
    u32 regs[kArgSlots];
    u32 n = e->call.arg_count < kArgSlots ? e->call.arg_count : kArgSlots;
    bool copies = lwr_indirect_call_copies_globals(ctx, t, e);
    for (u32 i = 0; i < n; i++) {
        const TypeRef *pt = t && t->kind == TYPE_FNPTR && i < t->fnptr.param_count ? t->fnptr.params[i] : nullptr;
        u32 copy = copies ? lwr_global_arg_copy(ctx, e->call.args[i], pt) : kTacNoReg;
        regs[i] = copy != kTacNoReg ? copy : lower_arg(ctx, e->call.args[i], pt);
    }
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(regs[i]), tac_imm(i), 0), pos);
    u32 kind = t && t->kind == TYPE_FNPTR && t->fnptr.ret ? lwr_resolve_rtype(ctx, t->fnptr.ret) : RT_I64;
    u32 d = lwr_alloc_reg_typed(ctx, is_optional_or_fallible(kind) ? RT_PTR : kind);
    // Without a C signature the language's convention holds, whose pair results come back in
    // two words.
    TacOperand conv = c_sig > 0 ? tac_imm(c_sig) : is_optional_or_fallible(kind) ? tac_imm(TAC_CONV_PAIR) : tac_none();
    lwr_emit(ctx, tac_ins(TAC_CALL_IND, d, tac_reg(fp), conv, n), pos);
    u32 out = d;
    if (kind == RT_SLICE || kind == RT_STRING || is_optional_or_fallible(kind))
        out = copy_result(ctx, t && t->kind == TYPE_FNPTR ? t->fnptr.ret : nullptr, kind, d, pos);
    else if ((kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC || kind == RT_ARRAY) && t->fnptr.ret) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, t->fnptr.ret);
        if (u64 size = lwr_vkind_size(ctx, &k)) out = lwr_emit_sret_copy(ctx, d, size, pos);
    }
    end_call(ctx, mark, pos);
    return out;
}

// The receiver of a method: a pointer receiver of an enum method given an enum value gets the
// value's address (a place's own, or an 8-byte slot holding any other value); a struct value
// is an address already.
u32 method_receiver(LowerCtx *ctx, const AstExpr *recv, const AstFn *fn) {
    if (!fn->receiver_ptr && lwr_expr_enum_idx(ctx, recv) < 0) {
        // A by-value receiver reached through a pointer to an enum: the value it points to.
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, recv));
        const TypeRef *in = t && t->kind == TYPE_PTR ? lwr_resolve_alias(ctx, t->ptr.inner) : nullptr;
        i32 en = in && in->kind == TYPE_NAMED ? lwr_find_enum(ctx, in->named.name, in->named.name_len) : -1;
        if (en >= 0) {
            u32 p = lwr_lower_expr(ctx, recv);
            u32 k = ctx->enums[en].backing;
            u32 v = lwr_alloc_reg_typed(ctx, k);
            TacIns ins;
            lwr_tac_load_field_for_type(&ins, v, p, 0, vesk_rtype_slot_size(k), k, recv->pos);
            lwr_emit(ctx, ins, recv->pos);
            return v;
        }
    }
    if (!fn->receiver_ptr || lwr_expr_enum_idx(ctx, recv) < 0) return lwr_lower_expr(ctx, recv);
    if (recv->kind == EXPR_UNARY && recv->unary.op == TOK_STAR) return lwr_lower_expr(ctx, recv->unary.operand);
    if (recv->kind == EXPR_IDENT || recv->kind == EXPR_INDEX || (recv->kind == EXPR_FIELD && lwr_expr_struct_idx(ctx, recv->field.object) >= 0)) {
        AstExpr addr{};
        addr.kind = EXPR_UNARY;
        addr.pos = recv->pos;
        addr.unary.op = TOK_AMP;
        addr.unary.operand = const_cast<AstExpr *>(recv);
        return lwr_lower_expr(ctx, &addr);
    }
    u32 v = lwr_lower_expr(ctx, recv);
    u32 slot = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, slot, tac_imm(8), tac_none(), 0), recv->pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(slot), tac_reg(v), tac_store_field_x(0, 0)), recv->pos);
    return slot;
}

// A fresh instance given to a parameter the callee only borrows is released with the call's
// temporaries: nobody else holds it.
void release_borrowed_instance(LowerCtx *ctx, const AstExpr *arg, const AstFn *fn, u32 param, u32 reg) {
    if (arg->kind != EXPR_STRUCT_LIT && arg->kind != EXPR_CALL) return;
    if (const CompLayout *l = lwr_fresh_instance(ctx, arg); l && lwr_instance_param_borrowed(ctx, fn, param))
        lwr_temp_push_instance(ctx, reg, l);
}

// The slots of a direct call in the callee's parameter order (slot 0 the receiver of a
// method), defaults filling the parameters no argument names; answers the slots used.
u32 collect_args(LowerCtx *ctx, const AstExpr *e, const AstFn *fn, u8 method, u32 *slots) {
    SrcPos pos = e->pos;
    u32 first = method ? 1 : 0;
    u32 count = e->call.arg_count;
    // Globals handed over by address are copied when the callee might change them meanwhile.
    bool copies = lwr_call_copies_globals(ctx, fn, e, method);
    if (method) {
        const AstExpr *recv = e->call.callee->field.object;
        u32 copy = copies && !fn->receiver_ptr ? lwr_global_arg_copy(ctx, recv, lwr_expr_type_ref(ctx, recv)) : kTacNoReg;
        slots[0] = copy != kTacNoReg ? copy : fn ? method_receiver(ctx, recv, fn) : lwr_lower_expr(ctx, recv);
    }
    if (!fn) {
        u32 n = first;
        for (u32 i = 0; i < count && n < kArgSlots; i++, n++) slots[n] = lwr_lower_expr(ctx, e->call.args[i]);
        return n;
    }
    u32 n = first;
    bool filled[kArgSlots] = {};
    for (u32 i = 0; i < first; i++) filled[i] = true;
    for (u32 i = 0; i < count && first + i < kArgSlots; i++) {
        u32 slot = first + i;
        if (e->call.arg_names && e->call.arg_names[i]) {
            slot = kArgSlots;
            for (u32 p = first; p < fn->param_count && p < kArgSlots; p++)
                if (fn->params[p].name_len == e->call.arg_name_lens[i] &&
                    std::memcmp(fn->params[p].name, e->call.arg_names[i], e->call.arg_name_lens[i]) == 0)
                    slot = p;
            if (slot == kArgSlots) continue;
        }
        const TypeRef *pt = slot < fn->param_count ? fn->params[slot].type : nullptr;
        // The extra arguments of a variadic C function travel as C promotes them; those of a
        // compile-time intrinsic keep their own kinds, which the machine's hook reads.
        if (slot >= fn->param_count && fn->variadic && fn->extern_ && !lwr_is_ct_intrinsic(fn)) slots[slot] = lwr_lower_variadic_arg(ctx, e->call.args[i]);
        else {
            u32 copy = copies ? lwr_global_arg_copy(ctx, e->call.args[i], pt) : kTacNoReg;
            slots[slot] = copy != kTacNoReg ? copy : lower_arg(ctx, e->call.args[i], pt);
            release_borrowed_instance(ctx, e->call.args[i], fn, slot, slots[slot]);
        }
        filled[slot] = true;
        if (slot + 1 > n) n = slot + 1;
    }
    for (u32 p = first; p < fn->param_count && p < kArgSlots; p++) {
        if (filled[p]) continue;
        if (!fn->params[p].default_) {
            // A missing argument the arity check has reported: a zero stands in.
            slots[p] = lwr_emit_const(ctx, 0, RT_I64, pos);
        } else {
            slots[p] = lower_default(ctx, fn, p);
        }
        if (p + 1 > n) n = p + 1;
    }
    return n;
}

bool check_arity(LowerCtx *ctx, const AstExpr *e, const AstFn *fn, u8 method) {
    if (!fn || e->call.arg_names) return true;
    u32 first = method ? 1 : 0;
    u32 given = e->call.arg_count + first;
    u32 required = required_params(fn, first);
    if (given < required || (!fn->variadic && given > fn->param_count)) {
        lwr_error(ctx, e->pos, "wrong number of arguments");
        return false;
    }
    return true;
}

u32 len_call(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *a = e->call.args[0];
    if (a->kind == EXPR_STRING && !a->string_lit.builtin) return lwr_emit_const(ctx, a->string_lit.text_len, RT_I64, e->pos);
    if (a->kind == EXPR_IDENT) {
        const LocalEntry *l = lwr_find_local_entry(ctx, a->ident.name, a->ident.name_len);
        if (l && l->rtype == RT_STRING) {
            u32 p = lwr_lower_expr(ctx, a);
            u32 d = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, d, tac_reg(p), tac_imm(8), 8), e->pos);
            return d;
        }
    }
    return kTacNoReg;
}

}  // namespace

namespace {

// Set while a compile-time unit is lowered on this thread.
thread_local bool g_ct_unit = false;

// A failed test assertion over a comparison reports both operands when the comparison lowered
// them as values held in integer registers; otherwise it reports its text alone, through
// `__vkt_assert_fail`.
u32 assert_fail_call(LowerCtx *ctx, const AstExpr *e) {
    u32 l = ctx->assert_regs[0], r = ctx->assert_regs[1];
    auto integral = [&](u32 reg) {
        u32 k = lwr_get_reg_type_local(ctx, reg);
        return (k >= RT_BOOL && k <= RT_U64) || k == RT_PTR || k == RT_ENUM || k == RT_COLOR;
    };
    bool captured = ctx->assert_cmp && l != kTacNoReg && r != kTacNoReg && integral(l) && integral(r);
    u8 method = 0;
    i32 f = captured ? lwr_resolve_callee(ctx, e->call.callee, &method) : -1;
    const AstFn *fn = f >= 0 ? lwr_get_ast_fn(ctx, f) : nullptr;
    if (!fn || fn->param_count != 3) {
        AstExpr *callee = vesk_arena_new<AstExpr>(ctx->tac->arena);
        AstExpr *call = vesk_arena_new<AstExpr>(ctx->tac->arena);
        if (!callee || !call) return lwr_emit_const(ctx, 0, RT_I64, e->pos);
        *callee = *e->call.callee;
        callee->ident.name = "__vkt_assert_fail";
        callee->ident.name_len = 17;
        *call = *e;
        call->call.callee = callee;
        return lwr_lower_call(ctx, call);
    }
    u32 m = lower_arg(ctx, e->call.args[0], fn->params[0].type);
    u32 args[3] = {m, float_reg_as_bits(ctx, l, e->pos), float_reg_as_bits(ctx, r, e->pos)};
    for (u32 i = 0; i < 3; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(args[i]), tac_imm(i), 0), e->pos);
    u32 d = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), 3), e->pos);
    return d;
}

}  // namespace

// The compile-time intrinsics take and give 64-bit words (or the address of an aggregate),
// which a plain call passes; the machine hands them to its compile-time hook.
bool lwr_is_ct_intrinsic(const AstFn *fn) {
    return fn->link_lib_len == 6 && std::memcmp(fn->link_lib, "__ct__", 6) == 0;
}

void lwr_set_ct_unit(bool on) { g_ct_unit = on; }

u32 lwr_lower_call_arg(LowerCtx *ctx, const AstExpr *arg, const TypeRef *type) { return lower_arg(ctx, arg, type); }
u32 lwr_call_copy_result(LowerCtx *ctx, const TypeRef *ret, u32 kind, u32 reg, SrcPos pos) {
    return copy_result(ctx, ret, kind, reg, pos);
}
void lwr_call_end(LowerCtx *ctx, u32 mark, SrcPos pos) { end_call(ctx, mark, pos); }

namespace {

// `__vkt_assert_err_fail (text, wanted, got)`: two texts and the received error's text.
u32 assert_err_fail(LowerCtx *ctx, const AstExpr *e, i32 f) {
    SrcPos pos = e->pos;
    u32 a = lwr_lower_expr_coerced(ctx, e->call.args[0], RT_PTR);
    u32 b = lwr_lower_expr_coerced(ctx, e->call.args[1], RT_PTR);
    u32 c = lower_interp_value(ctx, e->call.args[2], PART_NONE, pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(a), tac_imm(0), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(b), tac_imm(1), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(c), tac_imm(2), 0), pos);
    u32 d = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), 3), pos);
    return d;
}

}  // namespace

u32 lwr_lower_call(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *callee = e->call.callee;
    if (named(callee, "__vkt_assert_fail_cmp") && e->call.arg_count == 1) return assert_fail_call(ctx, e);
    if (named(callee, "__vkt_assert_err_fail") && e->call.arg_count == 3) {
        u8 m = 0;
        i32 f = lwr_resolve_callee(ctx, callee, &m);
        if (f >= 0) return assert_err_fail(ctx, e, f);
    }
    if (named(callee, "len") && e->call.arg_count == 1) {
        u32 r = len_call(ctx, e);
        if (r != kTacNoReg) return r;
    }
    u32 comp_result;
    if (lwr_lower_comp_call(ctx, e, &comp_result) || lwr_lower_dispatch_call(ctx, e, &comp_result)) return comp_result;
    u8 method = 0;
    i32 f = lwr_resolve_callee(ctx, callee, &method);
    if (f < 0) return fnptr_call(ctx, e);
    // A part read calls the variant, which gives the result's address instead of a copy.
    if (ctx->part_callee == callee && ctx->tac->fns[f].variant) f = i32(ctx->tac->fns[f].variant - 1);
    const AstFn *fn = lwr_get_ast_fn(ctx, f);
    check_arity(ctx, e, fn, method);
    lwr_check_keeps_args(ctx, e, fn, method ? 1 : 0);
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    u32 slots[kArgSlots];
    u32 n = collect_args(ctx, e, fn, method, slots);
    if (fn && n <= fn->param_count && should_inline(ctx, f)) {
        u32 r = inline_call(ctx, f, slots, n, pos);
        end_call(ctx, mark, pos);
        return r;
    }
    for (u32 i = 0; i < n; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(slots[i]), tac_imm(i), 0), pos);
    u32 k = ctx->tac->fns[f].ret;
    u32 d = lwr_alloc_reg_typed(ctx, is_optional_or_fallible(k) ? RT_PTR : (k ? k : RT_I64));
    lwr_emit(ctx, tac_ins(TAC_CALL, d, tac_imm(f), tac_none(), n), pos);
    u32 out = copy_result(ctx, fn ? fn->ret : nullptr, k, d, pos);
    end_call(ctx, mark, pos);
    return out;
}

u32 lwr_lower_pipe(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *x = e->pipe.left;
    const AstExpr *rhs = e->pipe.right;
    const AstExpr *callee = rhs && rhs->kind == EXPR_CALL && !rhs->call.arg_names ? rhs->call.callee : rhs;
    u32 extra = rhs && rhs->kind == EXPR_CALL ? rhs->call.arg_count : 0;
    if (!callee || (callee->kind != EXPR_IDENT && callee->kind != EXPR_FIELD) || lwr_resolve_callee(ctx, callee, nullptr) < 0) {
        lwr_error(ctx, e->pos, "the right side of a pipe is not a known function");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    AstExpr **args = vesk_arena_new_array<AstExpr *>(ctx->tac->arena, extra + 1);
    AstExpr *call = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!args || !call) return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    args[0] = const_cast<AstExpr *>(x);
    for (u32 i = 0; i < extra; i++) args[i + 1] = rhs->call.args[i];
    call->kind = EXPR_CALL;
    call->pos = e->pos;
    call->call.callee = const_cast<AstExpr *>(callee);
    call->call.args = args;
    call->call.arg_count = extra + 1;
    return lwr_lower_call(ctx, call);
}

void lwr_lower_inline_return(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *value = s->return_.value;
    if (value) {
        u32 want = ctx->tac->fns[ctx->inline_fn].ret;
        const TypeRef *type = lwr_resolve_alias(ctx, ctx->ret_type);
        VKind k;
        lwr_vkind_of_type(&k, ctx, type);
        // An array literal is laid out by the function's result type, as a called function's is.
        u32 v = value->kind == EXPR_ARRAY_LIT && k.kind == RT_ARRAY ? array_lit_value(ctx, type, &k, value, s->pos)
                                                                   : lwr_lower_expr_coerced(ctx, value, want);
        // The inlined body's locals are dropped on the way out: its result is a fresh value.
        if (ctx->ret_type && lwr_vkind_managed(ctx, &k) && !lwr_expr_is_owned_temp(ctx, value)) v = lwr_emit_copy_value(ctx, v, &k, s->pos);
        // A struct, array or slice is handed out by address: one that stands elsewhere (a module
        // variable, a parameter's field) is copied, or the caller, or the body's defers, would
        // change it later.
        else if (ctx->ret_type && lwr_vkind_is_wide(&k) && !lwr_expr_is_owned_temp(ctx, value))
            v = lwr_emit_sret_copy(ctx, v, lwr_vkind_size(ctx, &k), s->pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->inline_result), tac_reg(v), 0), s->pos);
    }
    // A local that owns an instance hands it out: this exit leaves it out of the releases.
    CleanupEntry *kept = nullptr;
    const LocalEntry *l = value && value->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, value->ident.name, value->ident.name_len) : nullptr;
    for (u32 i = ctx->cleanup_count; l && l->owns_instance && i-- > ctx->inline_scope_base;) {
        CleanupEntry &c = ctx->cleanups[i];
        if (c.kind == CLEANUP_DROP && c.local == u32(l - ctx->locals) && !c.moved) {
            kept = &c;
            break;
        }
    }
    if (kept) kept->moved = 1;
    lwr_emit_jump_exit(ctx, ctx->inline_scope_base, ctx->inline_exit, s->pos);
    if (kept) kept->moved = 0;
}
