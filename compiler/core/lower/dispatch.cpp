// Calls through a component's dispatch table, constraint fields and component-type tests.
#include "lower/dispatch.h"

#include <cstdio>
#include <cstring>

#include "lower/dispatch_table.h"
#include "lower/calls.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/optionals.h"
#include "lower/services.h"

namespace {

// Sizes the register array in emit_dispatch. The receiver takes argument 0, so a full call stages
// 16 arguments. The error text there spells out 15 and has to change with this value.
constexpr u32 kDispatchArgsMax = 15;

// Names carry a length and are compared by it, not by a terminator. The zero-length case returns
// before memcmp, so two empty names match whatever their pointers are.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

// The component-type node an expression's type names, directly or through a pointer.
const TypeRef *comp_type_of(LowerCtx *ctx, const AstExpr *e) {
    // A name an `is` test narrowed to a constraint has that constraint's members.
    if (e && e->kind == EXPR_IDENT)
        if (const NarrowingEntry *n = lwr_find_narrowing(ctx, e->ident.name, e->ident.name_len); n && n->type) return n->type;
    // Aliases are resolved on both sides of the pointer, so an alias of a pointer to an alias
    // still reaches the component type. Just one pointer level is peeled; a pointer to a pointer
    // gives null.
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
    return t && t->kind == TYPE_COMPONENT_TYPE ? t : nullptr;
}

// Matches on name and argument count alone, without looking at argument types, so the first
// declaration that fits wins. A null `ct` gives null, which lets callers pass the result of
// comp_type_of unchecked.
const AstDispatch *decl_in(const TypeRef *ct, const char *name, u32 len, u32 args) {
    if (!ct) return nullptr;
    for (u32 i = 0; i < ct->component_type->dispatch_count; i++) {
        const AstDispatch &d = ct->component_type->dispatches[i];
        if (same(d.name, d.name_len, name, len) && d.param_count == args) return &d;
    }
    return nullptr;
}

u32 load_word(LowerCtx *ctx, u32 base, i64 offset, u32 rtype, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, rtype);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(offset), 8), pos);
    return r;
}

// The call through slot `slot` of the object's table: arguments first, then the staging.
u32 emit_dispatch(LowerCtx *ctx, const AstExpr *object, const AstExpr *const *args, u32 count, const AstDispatch *decl,
                  i32 slot, SrcPos pos) {
    // Tested before anything is lowered, because `regs` below has room for exactly this many. The
    // constant 0 gives the caller a valid register to go on with after the error.
    if (count > kDispatchArgsMax) {
        lwr_error(ctx, pos, "a dispatch call passes at most 15 arguments after the receiver");
        return lwr_emit_const(ctx, 0, RT_I64, pos);
    }
    u32 mark = ctx->temp_count;
    ctx->cmp_depth++;
    u32 o = lwr_lower_expr(ctx, object);
    u32 regs[kDispatchArgsMax];
    // Without a declaration, or past its parameters, the argument is lowered with no expected
    // type.
    for (u32 i = 0; i < count; i++) regs[i] = lwr_lower_call_arg(ctx, args[i], decl && i < decl->param_count ? decl->params[i].type : nullptr);
    // The object's first word points to its table, and the slot's word in that table is the
    // function to call.
    u32 vt = load_word(ctx, o, 0, RT_PTR, pos);
    u32 fp = load_word(ctx, vt, lwr_vt_slot_offset(u32(slot)), RT_PTR, pos);
    // Staging starts once every operand sits in a register: an argument that is itself a call
    // emits its own TAC_ARG sequence, which would otherwise land in the middle of this one. The
    // receiver is argument 0, so `args[i]` goes to position i + 1 and the call counts count + 1.
    lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(o), tac_imm(0), 0), pos);
    for (u32 i = 0; i < count; i++) lwr_emit(ctx, tac_ins(TAC_ARG, kTacNoReg, tac_reg(regs[i]), tac_imm(i + 1), 0), pos);
    // A missing declaration, a missing return type and void all end up as RT_I64, so the call has
    // a typed result register in each case.
    u32 kind = decl && decl->ret ? lwr_resolve_rtype(ctx, decl->ret) : RT_I64;
    if (kind == RT_VOID) kind = RT_I64;
    bool pair = kind == RT_OPTIONAL || kind == RT_FALLIBLE;
    u32 d = lwr_alloc_reg_typed(ctx, pair ? RT_PTR : kind);
    // An optional or fallible result needs 16 bytes of stack. `d` holds the address of that space
    // and is also named as the call's result, with -1 as the second operand to set this form apart
    // from the plain one.
    if (pair) {
        lwr_emit(ctx, tac_ins(TAC_ALLOCA, d, tac_imm(16), tac_none(), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_CALL_IND, d, tac_reg(fp), tac_imm(-1), count + 1), pos);
    } else {
        lwr_emit(ctx, tac_ins(TAC_CALL_IND, d, tac_reg(fp), tac_none(), count + 1), pos);
    }
    u32 out = lwr_call_copy_result(ctx, nullptr, kind, d, pos);
    // For these kinds `d` is handed to the copy as the source, and the copy replaces `out`. A type
    // of size 0 has nothing to copy and keeps the register from lwr_call_copy_result.
    if ((kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC || kind == RT_ARRAY) && decl && decl->ret) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, decl->ret);
        if (u64 size = lwr_vkind_size(ctx, &k)) out = lwr_emit_sret_copy(ctx, d, size, pos);
    }
    lwr_call_end(ctx, mark, pos);
    return out;
}

}  // namespace

// Slots 0 to 31 lie at bytes 0 to 248. From slot 32 on, 56 bytes are skipped: slot 32 is at 32 * 8
// + 56 = 312, not 256. Table reads must take their offset from here, since slot * 8 is wrong past
// the gap.
u32 lwr_vt_slot_offset(u32 slot) { return slot < 32 ? slot * 8 : slot * 8 + 56; }

// The index found in `ctx->dispatch` is itself the slot number used to read an object's table, so
// the order of that array is part of the table layout. -1 means no usable entry.
i32 lwr_find_dispatch(LowerCtx *ctx, const char *name, u32 len, const AstDispatch *decl, SrcPos pos) {
    const DispatchEntry *t = ctx->dispatch;
    if (decl) {
        // With a declaration the signature takes part in the match, so methods that share a name
        // but differ in signature keep separate slots. A miss here is not reported; that is left
        // to the caller.
        u64 sig = vesk_dispatch_sig(decl);
        for (u32 i = 0; i < ctx->dispatch_count; i++)
            if (!t[i].constraint && t[i].sig == sig && same(t[i].name, t[i].name_len, name, len)) return i32(i);
        return -1;
    }
    // By name alone the scan can't stop at the first hit, as a second one makes the call
    // ambiguous. With the name at entries 2 and 5, `found` becomes 2, then entry 5 raises the
    // error and the result is -1.
    i32 found = -1;
    for (u32 i = 0; i < ctx->dispatch_count; i++) {
        if (t[i].constraint || !same(t[i].name, t[i].name_len, name, len)) continue;
        if (found >= 0) {
            char msg[320];
            std::snprintf(msg, sizeof msg,
                          "dispatch '%.*s' is ambiguous: the program declares it with several signatures; call it through a "
                          "component type that declares it",
                          int(len), name);
            lwr_error(ctx, pos, msg);
            return -1;
        }
        found = i32(i);
    }
    return found;
}

// Constraint fields share the array with methods, and the `constraint` flag keeps a field from
// matching a method of the same name. The type counts through its signature, so a field of the
// same name but another type is a different entry.
i32 lwr_find_constraint_field(LowerCtx *ctx, const char *name, u32 len, const TypeRef *type) {
    u64 sig = vesk_constraint_field_sig(type);
    for (u32 i = 0; i < ctx->dispatch_count; i++) {
        const DispatchEntry &d = ctx->dispatch[i];
        if (d.constraint && d.sig == sig && same(d.name, d.name_len, name, len)) return i32(i);
    }
    return -1;
}

// The slot holds the field's offset plus 1, which leaves 0 free to mean that the component has no
// such field. A stored 17 gives inst + 16, and a field at offset 0 is stored as 1. No test for 0
// is emitted, so the field must be known to be present.
u32 lwr_emit_constraint_field_addr(LowerCtx *ctx, u32 inst, u32 slot, SrcPos pos) {
    u32 vt = load_word(ctx, inst, 0, RT_PTR, pos);
    u32 w = load_word(ctx, vt, lwr_vt_slot_offset(slot), RT_I64, pos);
    u32 one = lwr_emit_const(ctx, 1, RT_I64, pos);
    u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_SUB, off, tac_reg(w), tac_reg(one), 0), pos);
    u32 a = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, a, tac_reg(inst), tac_reg(off), 0), pos);
    return a;
}

// Covers both spellings of a dispatch, the dedicated expression and a call on a field, and emits
// no code. Null means either that no declaration matched or that the matching one has no return
// type.
const TypeRef *lwr_dispatch_ret_type(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return nullptr;
    if (e->kind == EXPR_DISPATCH) {
        const AstDispatch *d = decl_in(comp_type_of(ctx, e->dispatch.object), e->dispatch.method, e->dispatch.method_len,
                                       e->dispatch.arg_count);
        return d ? d->ret : nullptr;
    }
    if (e->kind != EXPR_CALL) return nullptr;
    const AstExpr *callee = e->call.callee;
    if (!callee || callee->kind != EXPR_FIELD || !callee->field.object) return nullptr;
    const AstDispatch *d = decl_in(comp_type_of(ctx, callee->field.object), callee->field.name, callee->field.name_len,
                                   e->call.arg_count);
    return d ? d->ret : nullptr;
}

// False means the call is not a dispatch, and it is returned before any operand is lowered, so the
// caller can still lower the call another way. True means `*out` is set, to a constant 0 if no
// slot was found.
bool lwr_lower_dispatch_call(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    const AstExpr *callee = e->call.callee;
    if (!callee || callee->kind != EXPR_FIELD || !callee->field.object) return false;
    // A member that holds a function pointer is called through its value, and a field the struct
    // really has takes precedence over a table entry of the same name. Both tests must come before
    // the lookup by name.
    const TypeRef *ft = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, callee));
    if (ft && ft->kind == TYPE_FNPTR) return false;
    i32 row = lwr_expr_struct_idx(ctx, callee->field.object);
    if (row >= 0 && lwr_struct_field_index(ctx, row, callee->field.name, callee->field.name_len) >= 0) return false;
    const TypeRef *ct = comp_type_of(ctx, callee->field.object);
    const AstDispatch *decl = decl_in(ct, callee->field.name, callee->field.name_len, e->call.arg_count);
    if (!decl && !ct) {
        // Without a component type only a name the program's table holds makes a dispatch.
        bool any = false;
        for (u32 i = 0; i < ctx->dispatch_count && !any; i++)
            any = !ctx->dispatch[i].constraint && same(ctx->dispatch[i].name, ctx->dispatch[i].name_len, callee->field.name, callee->field.name_len);
        if (!any) return false;
    }
    i32 slot = lwr_find_dispatch(ctx, callee->field.name, callee->field.name_len, decl, e->pos);
    if (slot < 0) {
        // The lookup by declaration fails silently, so its error is raised here.
        if (decl) lwr_error(ctx, e->pos, "dispatch method not in the program's dispatch table");
        *out = lwr_emit_const(ctx, 0, RT_I64, e->pos);
        return true;
    }
    *out = emit_dispatch(ctx, callee->field.object, e->call.args, e->call.arg_count, decl, slot, e->pos);
    return true;
}

// This expression can't be anything but a dispatch, so unlike the call form it has no way to
// decline, and a missing slot is an error with or without a declaration.
u32 lwr_lower_dispatch_expr(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *o = e->dispatch.object;
    const AstDispatch *decl = decl_in(comp_type_of(ctx, o), e->dispatch.method, e->dispatch.method_len, e->dispatch.arg_count);
    i32 slot = lwr_find_dispatch(ctx, e->dispatch.method, e->dispatch.method_len, decl, e->pos);
    if (slot < 0) {
        lwr_error(ctx, e->pos, "dispatch method not in the program's dispatch table");
        return lwr_emit_const(ctx, 0, RT_I64, e->pos);
    }
    return emit_dispatch(ctx, o, e->dispatch.args, e->dispatch.arg_count, decl, slot, e->pos);
}

// Emits one non-zero test per required method, variable and property and ANDs them without
// branching. `t` must be a component type, as its `component_type` is read unchecked.
u32 lwr_lower_comp_is(LowerCtx *ctx, const AstExpr *e, const TypeRef *t) {
    SrcPos pos = e->pos;
    const auto &c = *t->component_type;
    // With no requirements the answer is true for any operand, but the operand is still lowered so
    // that its side effects happen. This return also guarantees that `add` runs at least once
    // below, so `result` is a real register at the end.
    if (!c.dispatch_count && !c.var_count && !c.prop_count) {
        lwr_lower_expr(ctx, e->is.expr);
        return lwr_emit_const(ctx, 1, RT_BOOL, pos);
    }
    u32 x = lwr_lower_expr(ctx, e->is.expr);
    u32 vt = load_word(ctx, x, 0, RT_PTR, pos);
    u32 zero = lwr_emit_const(ctx, 0, RT_I64, pos);
    u32 result = kTacNoReg;
    auto add = [&](i32 slot) {
        // A requirement with no entry in the program's table can't be met by any object, so a
        // constant 0 stands in for the slot's word and turns the whole result false.
        u32 s = slot < 0 ? lwr_emit_const(ctx, 0, RT_PTR, pos) : load_word(ctx, vt, lwr_vt_slot_offset(u32(slot)), RT_PTR, pos);
        u32 b = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_CMP_NE, b, tac_reg(s), tac_reg(zero), 0), pos);
        if (result == kTacNoReg) {
            result = b;
            return;
        }
        u32 r = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_AND, r, tac_reg(result), tac_reg(b), 0), pos);
        result = r;
    };
    // One test serves methods and fields alike: a provided method's slot holds a function pointer
    // and a provided field's slot its offset plus 1, neither of which is 0.
    for (u32 i = 0; i < c.dispatch_count; i++) add(lwr_find_dispatch(ctx, c.dispatches[i].name, c.dispatches[i].name_len, &c.dispatches[i], pos));
    for (u32 i = 0; i < c.var_count; i++) add(lwr_find_constraint_field(ctx, c.vars[i].name, c.vars[i].name_len, c.vars[i].type));
    for (u32 i = 0; i < c.prop_count; i++) add(lwr_find_constraint_field(ctx, c.props[i].name, c.props[i].name_len, c.props[i].type));
    return result;
}

// Variables are searched before properties, so a variable wins if both have the name. Null tells
// lwr_lower_constraint_read that the expression is not a constraint field.
const TypeRef *lwr_constraint_field_type(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *ct = e && e->kind == EXPR_FIELD ? comp_type_of(ctx, e->field.object) : nullptr;
    if (!ct) return nullptr;
    for (u32 i = 0; i < ct->component_type->var_count; i++)
        if (same(ct->component_type->vars[i].name, ct->component_type->vars[i].name_len, e->field.name, e->field.name_len))
            return ct->component_type->vars[i].type;
    for (u32 i = 0; i < ct->component_type->prop_count; i++)
        if (same(ct->component_type->props[i].name, ct->component_type->props[i].name_len, e->field.name, e->field.name_len))
            return ct->component_type->props[i].type;
    return nullptr;
}

bool lwr_lower_constraint_read(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    const TypeRef *ftype = lwr_constraint_field_type(ctx, e);
    if (!ftype) return false;
    SrcPos pos = e->pos;
    i32 slot = lwr_find_constraint_field(ctx, e->field.name, e->field.name_len, ftype);
    if (slot < 0) {
        lwr_error(ctx, pos, "constraint field not in the program's dispatch table (too many dispatches and constraint fields?)");
        *out = lwr_emit_const(ctx, 0, RT_I64, pos);
        return true;
    }
    u32 o = lwr_lower_expr(ctx, e->field.object);
    u32 a = lwr_emit_constraint_field_addr(ctx, o, u32(slot), pos);
    VKind k;
    lwr_vkind_of_type(&k, ctx, ftype);
    // A wide value is represented by its address, so the result refers to the field inside the
    // object and nothing is copied here. Optionals with a payload get a view built on the same
    // address; other kinds are loaded as one 8-byte word.
    if (lwr_vkind_is_wide(&k)) *out = a;
    else if (k.kind == RT_OPTIONAL && k.payload_kind) *out = lwr_emit_optional_view(ctx, a, &k, pos);
    else {
        // A type with no kind of its own is read as RT_I64.
        u32 kind = k.kind ? k.kind : RT_I64;
        u32 r = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(a), tac_imm(0), 8), pos);
        *out = r;
    }
    return true;
}
