// Builtin calls, recognised by their exact name and argument count, and if-expressions.
#include "lower/array_lits.h"
#include "lower/builtins.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/frames.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// The length is compared first, so a prefix does not match ("drop" is not "drops") and memcmp
// reads exactly n bytes of a name that is n bytes long.
bool is(const AstExpr *e, const char *name) {
    u32 n = u32(std::strlen(name));
    return e->builtin.name_len == n && std::memcmp(e->builtin.name, name, n) == 0;
}

// Null for an argument the call does not have. Code that hands the result straight to lowering
// relies on the count having been matched in lwr_lower_builtin.
const AstExpr *arg(const AstExpr *e, u32 i) { return i < e->builtin.arg_count ? e->builtin.args[i] : nullptr; }

// The result of a builtin that yields nothing: the caller still expects a register. It comes from
// tac_fn_alloc_reg, not lwr_alloc_reg_typed, so no kind is given for it here.
u32 untyped_zero(LowerCtx *ctx, SrcPos pos) {
    u32 r = tac_fn_alloc_reg(ctx->fn);
    lwr_emit(ctx, tac_ins(TAC_CONST_INT, r, tac_imm(0), tac_none(), 0), pos);
    return r;
}

// Both operands are registers, never immediates, which is why lower_select puts its zero into a
// register first.
u32 op3(LowerCtx *ctx, u32 op, u32 a, u32 b, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(op, r, tac_reg(a), tac_reg(b), 0), pos);
    return r;
}

// The place `&x` points at, or null.
const AstExpr *addressed(const AstExpr *e) {
    return e && e->kind == EXPR_UNARY && e->unary.op == TOK_AMP ? e->unary.operand : nullptr;
}

// The type of what a pointer argument points at, or null.
const TypeRef *pointee_type(LowerCtx *ctx, const AstExpr *p) {
    // `&place` takes the type of the place itself. Any other argument must resolve, through
    // aliases, to a pointer type.
    if (const AstExpr *place = addressed(p)) return lwr_expr_type_ref(ctx, place);
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, p));
    return t && t->kind == TYPE_PTR ? t->ptr.inner : nullptr;
}

// The kind of what a pointer argument points at: `&place` gives the place's kind.
void pointee_kind(LowerCtx *ctx, const AstExpr *p, VKind *out) {
    if (const AstExpr *place = addressed(p)) {
        if (const TypeRef *t = lwr_expr_type_ref(ctx, place)) {
            lwr_vkind_of_type(out, ctx, t);
            return;
        }
        // No type reference for the place: the kind and the struct index are asked of the
        // expression, and the rest stays as lwr_vkind_none left it.
        lwr_vkind_none(out);
        out->kind = lwr_expr_rtype_kind(ctx, place);
        out->struct_idx = lwr_expr_struct_idx(ctx, place);
        return;
    }
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, p));
    if (t && t->kind == TYPE_PTR) {
        lwr_vkind_of_type(out, ctx, t->ptr.inner);
        return;
    }
    // Not known to be a pointer type: just the kind is filled in, with no struct index or payload
    // details.
    lwr_vkind_none(out);
    out->kind = lwr_pointee_rtype_of_expr(ctx, p);
}

// Emits a trap with the literal's text. An argument that is not a string literal gives an empty
// message and is not lowered.
u32 lower_trap(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    const AstExpr *m = arg(e, 0);
    // The worst case is 255 zero bytes, each written as two characters, plus the terminator: 2 *
    // 255 + 1 = 511 bytes.
    char msg[2 * 255 + 1];
    u32 n = 0;
    if (m && m->kind == EXPR_STRING) {
        // Longer text is cut at 255 source bytes, which is what keeps the escaped form inside msg.
        u32 len = m->string_lit.text_len < 255 ? m->string_lit.text_len : 255;
        for (u32 i = 0; i < len; i++) {
            char c = m->string_lit.text[i];
            // The message goes on as a zero-terminated string, so a raw zero byte would end it
            // early. It is written as a backslash and '0' instead.
            if (c == 0) {
                msg[n++] = '\\';
                msg[n++] = '0';
            } else {
                msg[n++] = c;
            }
        }
    }
    msg[n] = 0;
    lwr_emit_trap(ctx, msg, pos);
    // What is lowered after the trap goes into a fresh block, starting with the zero returned
    // here.
    ctx->block = lwr_new_block(ctx);
    return untyped_zero(ctx, pos);
}

// All operands are lowered before the operation is chosen, in argument order: the address first,
// then up to two values coerced to the atomic's kind. The width in bytes travels in the
// instruction's last field.
u32 lower_atomic(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    u32 kind = e->builtin.atomic_kind;
    if (kind != RT_I32 && kind != RT_I64 && kind != RT_U32 && kind != RT_U64) {
        lwr_error(ctx, pos, "internal error: an atomic builtin the typechecker did not check");
        // After the report, lowering goes on with a valid kind, so the width and the result
        // register below still make sense.
        kind = RT_I64;
    }
    u32 width = vesk_type_size(kind);
    u32 n = e->builtin.arg_count;
    u32 a = lwr_lower_expr(ctx, arg(e, 0));
    u32 b = n > 1 ? lwr_lower_expr_coerced(ctx, arg(e, 1), kind) : kTacNoReg;
    u32 c = n > 2 ? lwr_lower_expr_coerced(ctx, arg(e, 2), kind) : kTacNoReg;
    if (is(e, "atomic_add") && n == 2) {
        u32 r = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_ATOMIC_ADD, r, tac_reg(a), tac_reg(b), width), pos);
        return r;
    }
    if (is(e, "atomic_cas") && n == 3) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_BOOL);
        TacIns ins = tac_ins(TAC_ATOMIC_CAS, r, tac_reg(a), tac_reg(b), width);
        // tac_ins takes two operands, so the third is set by hand. The result is a bool, not the
        // value found in memory.
        ins.c = c;
        lwr_emit(ctx, ins, pos);
        return r;
    }
    if (is(e, "atomic_store") && n == 2) {
        lwr_emit(ctx, tac_ins(TAC_ATOMIC_STORE, kTacNoReg, tac_reg(a), tac_reg(b), width), pos);
        return untyped_zero(ctx, pos);
    }
    if (is(e, "atomic_load") && n == 1) {
        u32 r = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_ATOMIC_LOAD, r, tac_reg(a), tac_none(), width), pos);
        return r;
    }
    // Reached when the name or its argument count fits none of the four. The arguments have been
    // lowered by then, and the call yields zero.
    return untyped_zero(ctx, pos);
}

// Chooses without a branch: b ^ ((a ^ b) & -c). With a = 6 and b = 3, a ^ b is 5; c = 1 gives the
// mask -1 and 3 ^ 5 = 6, c = 0 gives the mask 0 and leaves 3. This needs c to be exactly 0 or 1,
// and both values are evaluated whichever is chosen.
u32 lower_select(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    u32 k = lwr_builtin_rtype(ctx, e);
    u32 c = lwr_lower_expr(ctx, arg(e, 0));
    u32 a = lwr_lower_expr(ctx, arg(e, 1));
    u32 b = lwr_lower_expr(ctx, arg(e, 2));
    u32 z = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 m = op3(ctx, TAC_SUB, z, c, RT_I64, pos);
    u32 d = op3(ctx, TAC_XOR, a, b, RT_I64, pos);
    u32 x = op3(ctx, TAC_AND, d, m, RT_I64, pos);
    // For a narrow integer the last step is done in 64 bits and then wrapped to its kind. A result
    // of kind RT_VOID is also held as RT_I64, but not wrapped.
    bool narrow = lwr_is_narrow_int(k) || k == RT_VOID;
    u32 r = op3(ctx, TAC_XOR, b, x, narrow ? RT_I64 : k, pos);
    return lwr_is_narrow_int(k) ? lwr_emit_int_wrap(ctx, r, k, pos) : r;
}

// Issues TAC_ADDC twice on the same inputs, because one instruction yields one register. The last
// field picks the result: 0 the sum, 1 the difference, 2 the carry out, 3 the borrow out. Adding 1
// to 2^64 - 1 with no carry in gives 0 and a carry of 1.
u32 lower_carry(LowerCtx *ctx, const AstExpr *e, bool sub) {
    SrcPos pos = e->pos;
    u32 a = lwr_lower_expr_coerced(ctx, arg(e, 0), RT_U64);
    u32 b = lwr_lower_expr_coerced(ctx, arg(e, 1), RT_U64);
    u32 carry = lwr_lower_expr(ctx, arg(e, 2));
    u32 out = lwr_lower_expr(ctx, arg(e, 3));
    u32 r = lwr_alloc_reg_typed(ctx, RT_U64);
    TacIns sum = tac_ins(TAC_ADDC, r, tac_reg(a), tac_reg(b), sub ? 1 : 0);
    sum.c = carry;
    lwr_emit(ctx, sum, pos);
    u32 k = lwr_alloc_reg_typed(ctx, RT_U64);
    TacIns flag = tac_ins(TAC_ADDC, k, tac_reg(a), tac_reg(b), sub ? 3 : 2);
    flag.c = carry;
    lwr_emit(ctx, flag, pos);
    // The carry goes through the fourth argument, as 8 bytes. Both results are in registers by
    // now, so the pointer may name the word the incoming carry was read from.
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(out), tac_reg(k), 8), pos);
    return r;
}

// Serves both queries from one layout lookup, of the type argument when there is one, else of the
// type written as an expression. A failure is reported and yields the constant 0.
u32 lower_layout_query(LowerCtx *ctx, const AstExpr *e, bool size) {
    u64 sz = 0;
    u32 al = 0;
    bool ok = e->builtin.type_arg ? lwr_type_layout(ctx, e->builtin.type_arg, &sz, &al)
                                  : lwr_type_expr_layout(ctx, arg(e, 0), &sz, &al);
    if (!ok) {
        lwr_error(ctx, e->pos, size ? "@sizeof: unknown type" : "@alignof: unknown type");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    // This applies to the alignment query too: a type over the size limit is refused whichever
    // number was asked for.
    if (sz > kVeskSizeMax) {
        lwr_size_error(ctx, e->pos, "the type");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    return lwr_emit_const(ctx, size ? i64(sz) : i64(al), RT_I64, e->pos);
}

// Builds the nodes of `&object[index]` in the arena and lowers them as if they had been written
// out, so indexing has one implementation. Both nodes carry the builtin's position, which is where
// errors will point.
u32 lower_offset(LowerCtx *ctx, const AstExpr *e) {
    AstExpr *index = vesk_arena_new<AstExpr>(ctx->tac->arena);
    AstExpr *amp = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!index || !amp) return 0;
    index->kind = EXPR_INDEX;
    index->pos = e->pos;
    index->index.object = e->builtin.args[0];
    index->index.index = e->builtin.args[1];
    amp->kind = EXPR_UNARY;
    amp->pos = e->pos;
    amp->unary.op = TOK_AMP;
    amp->unary.operand = index;
    return lwr_lower_expr(ctx, amp);
}

// @replace(&o, v) of a stored optional: the old optional is moved out into a slot of its own (a
// payload that owns memory goes with it, so the result owns it), then the new one is stored
// into the place, which holds nothing any more. The result is the pair viewing the slot.
u32 replace_optional(LowerCtx *ctx, const AstExpr *e, const VKind *k) {
    SrcPos pos = e->pos;
    u64 n = lwr_vkind_size(ctx, k);
    u32 p = lwr_lower_expr(ctx, arg(e, 0));
    u32 old = lwr_alloc_reg_typed(ctx, RT_PTR);
    // A size of 0 still gets a slot, of 16 bytes.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, old, tac_imm(i64(n ? n : 16)), tac_none(), 0), pos);
    // The old bytes must leave before the store below, which writes over the place. The view
    // returned at the end reads this slot, not the place.
    lwr_emit_memcpy(ctx, old, p, n, pos);
    bool owned;
    // `owned` is filled in while the new value is lowered and handed to the store together with
    // the pair.
    u32 pair = lwr_lower_optional_pair(ctx, arg(e, 1), k, &owned);
    lwr_store_optional_pair(ctx, p, pair, k, owned, pos);
    return lwr_emit_optional_view(ctx, old, k, pos);
}

// Moves the old value out and puts a new one, or zero bytes, in its place. No drop of the old
// value is emitted, because the result carries it. A wide value comes back as the address of a
// stack slot, any other in a register.
u32 lower_replace(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    VKind k;
    pointee_kind(ctx, arg(e, 0), &k);
    bool one = e->builtin.arg_count == 1;
    bool container = k.kind == RT_STRUCT || k.kind == RT_TAGGED || k.kind == RT_VEC;
    // The form without a value is for kinds whose zeroed bytes mean "empty and owning nothing":
    // strings, and structs, tagged unions and vectors that own memory.
    if (one && !(k.kind == RT_STRING || (container && lwr_vkind_managed(ctx, &k)))) {
        lwr_error(ctx, pos,
                  "@replace(&place) leaves a string or a container that owns memory empty: give the value to leave for any "
                  "other type, @replace(&place, value)");
        return lwr_lower_expr(ctx, arg(e, 0));
    }
    // This has to come before the next test, which takes every managed kind left over that is not
    // wide for an internal error.
    if (!one && k.kind == RT_OPTIONAL && k.payload_kind) return replace_optional(ctx, e, &k);
    if (!one && lwr_vkind_managed(ctx, &k) && !lwr_vkind_is_wide(&k)) return lwr_internal_error(ctx, e, "@replace of a managed kind that is neither wide nor optional");
    u64 n = lwr_vkind_size(ctx, &k);
    u32 p = lwr_lower_expr(ctx, arg(e, 0));
    u32 old;
    bool wide = lwr_vkind_is_wide(&k);
    if (wide) {
        old = lwr_alloc_reg_typed(ctx, RT_PTR);
        // The slot is at least 8 bytes, even when the size comes out as 0.
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, old, tac_imm(i64(n ? n : 8)), tac_none(), 0), pos);
        lwr_emit_memcpy(ctx, old, p, n, pos);
    } else {
        u32 kind = k.kind ? k.kind : RT_I64;
        old = lwr_alloc_reg_typed(ctx, kind);
        TacIns load;
        // The load is as wide as the value, up to 8 bytes: an i32 reads 4 and does not touch its
        // neighbour.
        lwr_tac_load_field_for_type(&load, old, p, 0, n >= 8 ? 8 : u32(n), kind, pos);
        lwr_emit(ctx, load, pos);
    }
    if (one) {
        // Without this the place and the returned value would both own the same memory, and it
        // would be dropped twice.
        lwr_emit_memzero(ctx, p, n, pos);
        return old;
    }
    if (wide) {
        // The old value went out with its bytes; the new one is the place's own copy unless the
        // expression made it.
        const AstExpr *x = arg(e, 1);
        // A slice place takes a view: of a literal's elements, a string's bytes or a whole array.
        u32 v = x->kind == EXPR_ARRAY_LIT && k.kind == RT_ARRAY ? lwr_lower_array_lit_as(ctx, x, &k)
                : k.kind == RT_SLICE                            ? lwr_lower_slice_value(ctx, x, pointee_type(ctx, arg(e, 0)))
                                                                : lwr_lower_expr(ctx, x);
        if (lwr_vkind_managed(ctx, &k) && !lwr_expr_is_owned_temp(ctx, x)) lwr_emit_copy_into(ctx, p, v, &k, pos);
        else lwr_emit_memcpy(ctx, p, v, n, pos);
    } else {
        u32 v = lwr_lower_expr_coerced(ctx, arg(e, 1), k.kind);
        // Sizes 1 to 7 are stored at their own width, so a 4-byte field leaves the next one alone.
        // Size 0 and sizes from 8 up store 8 bytes.
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(p), tac_reg(v), tac_store_field_x(n && n < 8 ? u32(n) : 8, 0)), pos);
    }
    return old;
}

// A name bound to a component instance is dropped by a call of its component's function.
// Everything else is taken as a pointer, and what it points at is dropped by kind.
u32 lower_drop(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *a = arg(e, 0);
    if (a && a->kind == EXPR_IDENT) {
        const LocalEntry *l = lwr_find_local_entry(ctx, a->ident.name, a->ident.name_len);
        // Globals are searched when no local has the name, so a local hides a global here as it
        // does elsewhere.
        i32 g = l ? -1 : lwr_find_global(ctx, a->ident.name, a->ident.name_len);
        i32 comp = l ? l->comp_idx : g >= 0 ? ctx->globals[g].comp_idx : -1;
        // An instance's fields are dropped by its component's "$drop_fields"; the block stays.
        i32 drop_fields = comp >= 0 ? lwr_find_comp_fn(ctx, &ctx->comps[comp], "$drop_fields") : -1;
        if (drop_fields >= 0) {
            u32 inst = lwr_lower_expr(ctx, a);
            // The instance pointer is the sole argument, matching the count of 1 on the call
            // below.
            lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(inst), tac_imm(0), 0), e->pos);
            lwr_emit(ctx, tac_ins(TAC_CALL, kTacNoReg, tac_imm(u32(drop_fields)), tac_none(), 1), e->pos);
            return untyped_zero(ctx, e->pos);
        }
    }
    VKind k;
    pointee_kind(ctx, a, &k);
    u32 p = lwr_lower_expr(ctx, a);
    lwr_emit_drop_at(ctx, p, &k, e->pos);
    return untyped_zero(ctx, e->pos);
}

// Expects the address of a record, a literal operation number and a name for messages. If the
// shape differs, nothing is emitted and the call yields zero.
u32 lower_task_slices(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *place = addressed(arg(e, 0));
    const AstExpr *mode = arg(e, 1);
    const AstExpr *name = arg(e, 2);
    if (place && mode && mode->kind == EXPR_INT && name) {
        const TypeRef *t = nullptr;
        if (place->kind == EXPR_IDENT) {
            // The declared type of a local comes first; the expression's type is the fallback.
            if (const LocalEntry *l = lwr_find_local_entry(ctx, place->ident.name, place->ident.name_len)) t = l->decl_type;
        }
        if (!t) t = lwr_expr_type_ref(ctx, place);
        // The root of the path is a string's text or an identifier's name; any other expression
        // gives an empty path.
        const char *path = name->kind == EXPR_STRING ? name->string_lit.text : name->kind == EXPR_IDENT ? name->ident.name : "";
        u32 path_len = name->kind == EXPR_STRING ? name->string_lit.text_len : name->kind == EXPR_IDENT ? name->ident.name_len : 0;
        if (t) {
            u32 p = lwr_lower_expr(ctx, arg(e, 0));
            task_slices_walk(ctx, p, t, u32(mode->int_lit.value), path, path_len, 0, e->pos);
        }
    }
    return untyped_zero(ctx, e->pos);
}

}  // namespace

void task_slices_walk(LowerCtx *ctx, u32 p, const TypeRef *type, u32 op, const char *path, u32 path_len, u32 depth, SrcPos pos) {
    static const char *const kOps[] = {"__threads.task_copy", "__threads.task_free", "__threads.task_freeze", "__threads.task_thaw"};
    const TypeRef *t = lwr_resolve_alias(ctx, type);
    // The op test guards the index into kOps, and the depth test ends the recursion. The record
    // itself is depth 0, so depth 8 is still walked.
    if (!t || depth > 8 || op > 3) return;
    if (t->kind == TYPE_SLICE) {
        i32 f = lwr_find_fn(ctx, kOps[op], u32(std::strlen(kOps[op])));
        // With no such function in the module, nothing is emitted for the slice.
        if (f < 0) return;
        u64 size = 0;
        u32 align = 0;
        // An element whose layout is unknown or empty counts as 1 byte, so the callee never
        // receives a size of 0.
        if (!t->slice.elem || !lwr_type_layout(ctx, t->slice.elem, &size, &align) || size == 0) size = 1;
        u32 sz = lwr_emit_const(ctx, i64(size), RT_I64, pos);
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(p), tac_imm(0), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(sz), tac_imm(1), 0), pos);
        u32 argc = 2;
        // Freezing also passes the slice's path and its length, making four arguments instead of
        // two. The argument numbers and argc have to agree.
        if (op == 2) {
            u32 s = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_CONST_STR, s, tac_imm(tac_module_add_string(ctx->tac, path, path_len)), tac_none(), 0), pos);
            u32 n = lwr_emit_const(ctx, path_len, RT_I64, pos);
            lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(s), tac_imm(2), 0), pos);
            lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(n), tac_imm(3), 0), pos);
            argc = 4;
        }
        u32 r = lwr_alloc_reg_typed(ctx, RT_VOID);
        lwr_emit(ctx, tac_ins(TAC_CALL, r, tac_imm(f), tac_none(), argc), pos);
        return;
    }
    if (t->kind != TYPE_NAMED) return;
    i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
    if (row < 0 || !ctx->structs[row].field_types) return;
    const StructLayout &s = ctx->structs[row];
    for (u32 i = 0; i < s.field_count; i++) {
        u32 k = s.field_rtypes[i];
        // Fields of other kinds are passed over, so slices behind pointers or inside optionals and
        // fixed arrays are not visited.
        if (k != RT_STRUCT && k != RT_SLICE && k != RT_TAGGED && k != RT_VEC) continue;
        // The path grows by a dot and the field's name: "job" and "data" give "job.data", 3 + 1 +
        // 4 = 8 bytes. There is no terminator; the length travels alongside.
        u32 n = path_len + 1 + s.field_name_lens[i];
        char *child = static_cast<char *>(vesk_arena_alloc(ctx->tac->arena, n, 1));
        if (!child) return;
        if (path_len) std::memcpy(child, path, path_len);
        child[path_len] = '.';
        std::memcpy(child + path_len + 1, s.field_names[i], s.field_name_lens[i]);
        // The field lies inside the record, so its address is the record's plus the offset, with
        // no load in between.
        u32 q = lwr_emit_ptr_add(ctx, p, s.field_offsets[i], pos);
        task_slices_walk(ctx, q, s.field_types[i], op, child, n, depth + 1, pos);
    }
}

// Keep this in step with lwr_lower_builtin: a caller that trusts this kind gets the register made
// there. lower_select takes its own result kind from here.
u32 lwr_builtin_rtype(LowerCtx *ctx, const AstExpr *e) {
    u32 n = e->builtin.arg_count;
    if (is(e, "select") && n == 3) return lwr_expr_rtype_kind(ctx, arg(e, 1));
    if (is(e, "sqrt") && n == 1) return lwr_expr_rtype_kind(ctx, arg(e, 0)) == RT_F32 ? RT_F32 : RT_F64;
    if (is(e, "mul_hi") && n == 2) return lwr_expr_rtype_kind(ctx, arg(e, 0)) == RT_U64 ? RT_U64 : RT_I64;
    if ((is(e, "add_carry") || is(e, "sub_borrow")) && n == 4) return RT_U64;
    if (is(e, "atomic_cas") || is(e, "cpu_has")) return RT_BOOL;
    // An atomic_kind of 0 means none was recorded, and RT_I64 stands in.
    if (is(e, "atomic_load") || is(e, "atomic_add")) return e->builtin.atomic_kind ? u32(e->builtin.atomic_kind) : u32(RT_I64);
    if (is(e, "declassify") && n == 1) return lwr_expr_rtype_kind(ctx, arg(e, 0));
    if (is(e, "offset")) return RT_PTR;
    if (is(e, "frame_save") || is(e, "frame_load")) return RT_FALLIBLE;
    if (is(e, "frame_layout")) return RT_U64;
    // The result has the kind of the place, found by the same pointee_kind that lower_replace
    // uses.
    if (is(e, "replace") && n >= 1) {
        VKind k;
        pointee_kind(ctx, arg(e, 0), &k);
        return k.kind ? k.kind : RT_I64;
    }
    return RT_I64;
}

// Picks the lowering by name and, for nearly all builtins, argument count, so the helpers can
// index their arguments freely. A call that matches nothing ends in the internal error at the
// bottom.
u32 lwr_lower_builtin(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    u32 n = e->builtin.arg_count;
    if (is(e, "trap") && n == 1) return lower_trap(ctx, e);
    if (is(e, "sqrt") && n == 1) {
        u32 a = lwr_lower_expr(ctx, arg(e, 0));
        // The width follows the register the argument ended up in: 4 bytes for RT_F32, 8 for
        // everything else.
        bool f32 = lwr_get_reg_type_local(ctx, a) == RT_F32;
        u32 r = lwr_alloc_reg_typed(ctx, f32 ? RT_F32 : RT_F64);
        lwr_emit(ctx, tac_ins(TAC_FSQRT, r, tac_reg(a), tac_none(), f32 ? 4 : 8), pos);
        return r;
    }
    if ((is(e, "move_bytes") || is(e, "fill_bytes")) && n == 3) {
        u32 d = lwr_lower_expr(ctx, arg(e, 0));
        u32 a = lwr_lower_expr(ctx, arg(e, 1));
        u32 b = lwr_lower_expr(ctx, arg(e, 2));
        // The first argument's register sits in the field where other instructions name their
        // result. Here it is an input, which matters to code that treats that field as a
        // definition.
        lwr_emit(ctx, tac_ins(is(e, "move_bytes") ? TAC_MOVE_BYTES : TAC_FILL_BYTES, d, tac_reg(a), tac_reg(b), 0), pos);
        return untyped_zero(ctx, pos);
    }
    if (is(e, "frame_save") || is(e, "frame_load") || is(e, "frame_layout")) return lwr_lower_frame_builtin(ctx, e);
    if (is(e, "__task_slices") && n == 3) return lower_task_slices(ctx, e);
    // The length test keeps memcmp inside the name and rules out a bare "atomic_". The count
    // limits match the three operands lower_atomic can take.
    if (e->builtin.name_len > 7 && std::memcmp(e->builtin.name, "atomic_", 7) == 0 && n >= 1 && n <= 3) return lower_atomic(ctx, e);
    if (is(e, "drop") && n == 1) return lower_drop(ctx, e);
    if (is(e, "offset") && n == 2) return lower_offset(ctx, e);
    if (is(e, "mul_hi") && n == 2) {
        u32 a = lwr_lower_expr(ctx, arg(e, 0));
        u32 b = lwr_lower_expr(ctx, arg(e, 1));
        // The first operand decides between the unsigned and the signed product. Unsigned, 2^63
        // times 4 is 2^65, whose high word is 2.
        bool u = lwr_get_reg_type_local(ctx, a) == RT_U64;
        u32 r = lwr_alloc_reg_typed(ctx, u ? RT_U64 : RT_I64);
        lwr_emit(ctx, tac_ins(TAC_MULHI, r, tac_reg(a), tac_reg(b), u ? 1 : 0), pos);
        return r;
    }
    // The type may come as an expression argument or as a parsed type, in which case the argument
    // count does not matter.
    if (is(e, "sizeof") && (n == 1 || e->builtin.type_arg)) return lower_layout_query(ctx, e, true);
    if (is(e, "alignof") && (n == 1 || e->builtin.type_arg)) return lower_layout_query(ctx, e, false);
    if (is(e, "select") && n == 3) return lower_select(ctx, e);
    if (is(e, "replace") && (n == 1 || n == 2)) return lower_replace(ctx, e);
    if ((is(e, "add_carry") || is(e, "sub_borrow")) && n == 4) return lower_carry(ctx, e, is(e, "sub_borrow"));
    // Yields the argument's own register; no instruction is emitted for the call itself.
    if (is(e, "declassify") && n == 1) return lwr_lower_expr(ctx, arg(e, 0));
    // The checker refuses every other builtin where a value stands (test statements are
    // statements, compile-time builtins live in compile-time code, vector ones lower above).
    char what[64];
    // The name is cut at 40 bytes: with the 13 characters before it and the terminator that is 54,
    // which fits in 64.
    std::snprintf(what, sizeof what, "the builtin @%.*s", int(e->builtin.name_len < 40 ? e->builtin.name_len : 40), e->builtin.name);
    return lwr_internal_error(ctx, e, what);
}

u32 lwr_lower_if_expr(LowerCtx *ctx, const AstExpr *e) {
    SrcPos pos = e->pos;
    if (!e->if_expr.cond || !e->if_expr.then || !e->if_expr.else_) return lwr_internal_error(ctx, e, "an if-expression without both values");
    u32 k = lwr_expr_rtype_kind(ctx, e);
    u32 s = lwr_alloc_reg_typed(ctx, RT_PTR);
    // The slot is made before the branch, so both sides and the join can use it.
    lwr_emit(ctx, tac_ins(TAC_ALLOCA, s, tac_imm(8), tac_none(), 0), pos);
    u32 c = lwr_lower_expr(ctx, e->if_expr.cond);
    u32 then = lwr_new_block(ctx), other = lwr_new_block(ctx), join = lwr_new_block(ctx);
    lwr_emit_branch(ctx, c, then, other, pos);
    const AstExpr *sides[2] = {e->if_expr.then, e->if_expr.else_};
    u32 blocks[2] = {then, other};
    for (u32 i = 0; i < 2; i++) {
        // Lowering a side may open blocks of its own and move ctx->block. The store and the jump
        // go to wherever it ended, not necessarily to blocks[i].
        ctx->block = blocks[i];
        // Temporaries above this mark belong to this side. They are flushed after the store, which
        // needs the value, and before the jump, since past the join the other path would drop what
        // it never made.
        u32 mark = ctx->temp_count;
        u32 v = lwr_lower_expr_coerced(ctx, sides[i], k);
        lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(s), tac_reg(v), tac_store_field_x(8, 0)), pos);
        // The value is one word: what the side made is dropped on its own path.
        lwr_temp_flush(ctx, mark, pos);
        lwr_emit_jump(ctx, join, pos);
    }
    ctx->block = join;
    u32 r = lwr_alloc_reg_typed(ctx, k);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(s), tac_imm(0), 8), pos);
    return r;
}
