// Assignment: plain and compound stores into locals, globals, elements, struct fields and
// pointees. A compound assignment evaluates its place once and, after the value, takes the
// place's address again from a fresh read of its base, so a value that moved the storage does
// not make the store land in freed memory.
#include "lower/stmt.h"

#include <cstring>

#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/array_lits.h"
#include "lower/bounds.h"
#include "lower/components.h"
#include "lower/dispatch.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/instance_owners.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/moves.h"
#include "lower/optionals.h"
#include "lower/places.h"
#include "lower/services.h"
#include "lower/string_build.h"
#include "lower/vec.h"
#include "lower/view_temps.h"
#include "lower/volatile.h"

namespace {

constexpr u32 kFieldOffsetMax = 0x0FFFFFFF;

bool is_compound(u32 op) { return op >= TOK_PLUSEQ && op <= TOK_GTGTEQ; }

// The TAC opcode of a compound operator: its token number less 107.
u32 compound_op(u32 op) { return op - 107; }

void unknown_place(LowerCtx *ctx, const AstStmt *s) {
    lwr_report_once(ctx, s, s->pos, "internal lowering error: an assignment to a place this lowering does not know");
}

// The whole path is identifiers, literals, operators, fields, casts and unwraps; calls only
// inside an index.
bool place_path_calls(const AstExpr *place) {
    WalkStack<const AstExpr *> stack;
    stack.push(place);
    const AstExpr *p;
    while (stack.pop(&p)) {
        if (!p) continue;
        switch (p->kind) {
        case EXPR_INT:
        case EXPR_FLOAT:
        case EXPR_COLOR:
        case EXPR_BOOL:
        case EXPR_IDENT: break;
        case EXPR_BINARY:
            stack.push(p->binary.right);
            stack.push(p->binary.left);
            break;
        case EXPR_UNARY: stack.push(p->unary.operand); break;
        case EXPR_INDEX: stack.push(p->index.object); break;
        case EXPR_FIELD: stack.push(p->field.object); break;
        case EXPR_CAST: stack.push(p->cast.expr); break;
        case EXPR_UNWRAP: stack.push(p->unwrap.operand); break;
        default: return true;
        }
        if (stack.failed) return true;
    }
    return false;
}

// A scalar store of width bytes at base + offset: store_field while the packing holds the
// offset, else through an added address.
void store_scalar_at(LowerCtx *ctx, u32 base, u32 offset, u32 value, u32 width, SrcPos pos) {
    if (offset > kFieldOffsetMax) {
        u32 addr = lwr_emit_ptr_add(ctx, base, offset, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(value), width), pos);
        return;
    }
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(base), tac_reg(value), tac_store_field_x(width == 8 ? 0 : width, offset)), pos);
}

u32 load_scalar_at(LowerCtx *ctx, u32 base, u32 offset, u32 width, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    if (offset > kFieldOffsetMax) {
        u32 addr = lwr_emit_ptr_add(ctx, base, offset, pos);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, r, tac_reg(addr), tac_none(), width), pos);
        return r;
    }
    TacIns ins;
    lwr_tac_load_field_for_type(&ins, r, base, offset, width, kind, pos);
    lwr_emit(ctx, ins, pos);
    return r;
}

// The new value of a compound assignment: cur op value, in the target's kind (narrow
// integers wrap).
u32 compound_value(LowerCtx *ctx, const AstStmt *s, u32 cur, u32 kind) {
    u32 op = compound_op(s->assign.op);
    u32 rhs = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    if (lwr_is_int_rtype(kind)) return lwr_emit_int_binop(ctx, op, cur, rhs, kind, s->assign.value, s->pos);
    u32 d = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(op, d, tac_reg(cur), tac_reg(rhs), 0), s->pos);
    return d;
}

// A stored optional (tag word, payload inline) whose payload this lowering handles.
bool stored_optional(const VKind *k) {
    return k->kind == RT_OPTIONAL && k->payload_kind && k->payload_kind != RT_OPTIONAL && k->payload_kind != RT_FALLIBLE &&
           k->payload_kind != RT_ARRAY;
}

// A whole fallible local from a call or another fallible local: the old pair is set aside (its
// payload moved out), the new one copied in (its payload copied unless a call made it), and
// the old payload dropped last, so `r = r` keeps its value.
bool assign_fallible_local(LowerCtx *ctx, const AstStmt *s, const LocalEntry *l) {
    SrcPos pos = s->pos;
    const AstExpr *value = s->assign.value;
    const TypeRef *t = l->payload_type;
    const LocalEntry *src = value->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, value->ident.name, value->ident.name_len) : nullptr;
    if (!t || (value->kind != EXPR_CALL && !(src && src->is_fallible))) return false;
    u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(l->tac_local), tac_none(), 0), pos);
    u32 old = lwr_emit_sret_copy(ctx, dst, 16, pos);
    lwr_emit_fallible_move_out(ctx, old, t, pos);
    u32 v = lwr_lower_expr(ctx, value);
    if (value->kind != EXPR_CALL) {
        v = lwr_emit_sret_copy(ctx, v, 16, pos);
        lwr_emit_copy_fallible_payload(ctx, v, t, pos);
    }
    u32 into = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, into, tac_imm(l->tac_local), tac_none(), 0), pos);
    lwr_emit_memcpy(ctx, into, v, 16, pos);
    lwr_emit_drop_fallible(ctx, old, t, pos);
    return true;
}

// How a value of the kind is written into memory: a block copy for what lives by address.
bool stored_by_copy(u32 kind) {
    return kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC || kind == RT_ARRAY || kind == RT_SLICE ||
           kind == RT_OPTIONAL || kind == RT_FALLIBLE || kind == RT_STRING;
}

// The value a statement copies into a place as a block. An array literal takes its element
// type from the place (nothing else gives it one): built on its own, its elements would be
// words.
u32 block_value(LowerCtx *ctx, const AstStmt *s, u32 kind) {
    const AstExpr *value = s->assign.value;
    if (value->kind == EXPR_ARRAY_LIT && kind == RT_ARRAY) {
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, s->assign.target));
        if (t && t->kind == TYPE_ARRAY) {
            VKind k;
            lwr_vkind_of_type(&k, ctx, t);
            return array_lit_value(ctx, t, &k, value, s->pos);
        }
    }
    return lwr_lower_expr(ctx, value);
}

// A whole optional local: the new pair (copied unless fresh) replaces the old one's 16 bytes,
// and the old payload, set aside first, is dropped afterwards, so `o = o` stays valid.
void assign_optional_local(LowerCtx *ctx, const AstStmt *s, LocalEntry *l) {
    SrcPos pos = s->pos;
    VKind opt, payload;
    lwr_vkind_of_type(&opt, ctx, l->decl_type);
    lwr_vkind_payload(&payload, &opt);
    if (opt.kind != RT_OPTIONAL || payload.kind == RT_OPTIONAL || payload.kind == RT_FALLIBLE) {
        lwr_report_once(ctx, s, pos, "an assignment to a local of this kind cannot be lowered in this build yet");
        return;
    }
    u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(l->tac_local), tac_none(), 0), pos);
    if (l->boxed) {
        // The box is a stored optional: the new value is stored into it in place.
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &opt, &owned);
        u32 box = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, box, tac_imm(l->tac_local), tac_none(), 0), pos);
        lwr_emit_assign_at(ctx, box, 0, pair, &opt, owned, pos);
        return;
    }
    u32 old = lwr_emit_sret_copy(ctx, dst, 16, pos);
    bool owned;
    u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &opt, &owned);
    if (!owned) {
        pair = lwr_emit_sret_copy(ctx, pair, 16, pos);
        lwr_emit_copy_optional_payload(ctx, pair, &payload, pos);
    }
    lwr_emit_memcpy(ctx, dst, pair, 16, pos);
    lwr_emit_drop_optional(ctx, old, &payload, pos);
}

void assign_local(LowerCtx *ctx, const AstStmt *s, LocalEntry *l) {
    SrcPos pos = s->pos;
    u32 slot = l->tac_local;
    VKind k;
    lwr_vkind_of_local(&k, ctx, l);
    if (l->owns_instance && s->assign.op == TOK_EQ) {
        // The owner takes a fresh instance (nothing else is ever stored into it) and releases
        // the one it held, after the new one is made from whatever it reads of the old.
        u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, RT_PTR);
        lwr_emit_drop_local(ctx, l, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(v), 0), pos);
        return;
    }
    if (l->rtype == RT_STRING && s->assign.op == TOK_EQ && lwr_string_appends_to(ctx, s->assign.value, l)) {
        // `t = t + ...`: the other pieces are appended in place, one build and no new string.
        u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(slot), tac_none(), 0), pos);
        lwr_string_append_build(ctx, dst, s->assign.value, pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) && !is_compound(s->assign.op) && !l->is_optional && !l->is_fallible) {
        const AstExpr *value = s->assign.value;
        u32 v = value->kind == EXPR_ARRAY_LIT && l->rtype == RT_ARRAY ? array_lit_value(ctx, l->decl_type, &k, value, pos)
                                                                      : lwr_lower_expr(ctx, value);
        u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(slot), tac_none(), 0), pos);
        bool refill = l->refill;
        l->refill = 0;
        bool owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
        // After a move of the swap form the place holds nothing: the store initialises it.
        if (refill) lwr_emit_init_at(ctx, dst, 0, v, &k, owned, pos);
        else lwr_emit_assign_at(ctx, dst, 0, v, &k, owned, pos);
        return;
    }
    if (l->is_optional && !is_compound(s->assign.op)) {
        assign_optional_local(ctx, s, l);
        return;
    }
    if (l->is_fallible && !is_compound(s->assign.op) && assign_fallible_local(ctx, s, l)) return;
    if (lwr_vkind_managed(ctx, &k) || l->is_optional || l->is_fallible) {
        lwr_report_once(ctx, s, pos, "an assignment to a local of this kind cannot be lowered in this build yet");
        return;
    }
    u32 kind = l->rtype;
    if (is_compound(s->assign.op)) {
        u32 cur = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD, cur, tac_imm(slot), tac_none(), 0), pos);
        u32 v = compound_value(ctx, s, cur, kind);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(v), 0), pos);
        return;
    }
    if (l->rtype == RT_ARRAY || ((kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC) && !l->by_ref)) {
        u32 size = lwr_vkind_size(ctx, &k);
        const AstExpr *value = s->assign.value;
        u32 v = value->kind == EXPR_ARRAY_LIT && l->rtype == RT_ARRAY ? array_lit_value(ctx, l->decl_type, &k, value, pos)
                                                                      : lwr_lower_expr(ctx, value);
        u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(slot), tac_none(), 0), pos);
        lwr_emit_memcpy(ctx, dst, v, size, pos);
        return;
    }
    if (kind == RT_SLICE) {
        u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, RT_SLICE);
        u32 copy = lwr_emit_sret_copy(ctx, v, 16, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(copy), 0), pos);
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(v), 0), pos);
}

// A global whose value lives in its data (a string, slice, array, struct, tagged union,
// vector or stored optional): the new value is stored at the global's address as into any
// place, a managed one copied unless fresh and the old one dropped after.
void assign_global_in_memory(LowerCtx *ctx, const AstStmt *s, u32 index, const VKind *k) {
    SrcPos pos = s->pos;
    const GlobalEntry &g = ctx->globals[index];
    if (is_compound(s->assign.op)) {
        unknown_place(ctx, s);
        return;
    }
    const AstExpr *value = s->assign.value;
    u32 v;
    bool owned;
    if (stored_optional(k)) {
        v = lwr_lower_optional_pair(ctx, value, k, &owned);
    } else if (k->kind == RT_SLICE) {
        v = lwr_lower_expr_coerced(ctx, value, RT_SLICE);
        owned = true;
    } else {
        v = value->kind == EXPR_ARRAY_LIT && k->kind == RT_ARRAY ? array_lit_value(ctx, g.type, k, value, pos) : lwr_lower_expr(ctx, value);
        owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
    }
    u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_GLOBAL_ADDR, addr, tac_imm(g.tac_global), tac_none(), 0), pos);
    lwr_emit_assign_at(ctx, addr, 0, v, k, owned, pos);
}

void assign_global(LowerCtx *ctx, const AstStmt *s, u32 index) {
    SrcPos pos = s->pos;
    const GlobalEntry &g = ctx->globals[index];
    VKind k;
    if (lwr_global_inline(ctx, index, &k) || lwr_vkind_managed(ctx, &k)) {
        assign_global_in_memory(ctx, s, index, &k);
        return;
    }
    u32 kind = g.rtype;
    u32 v;
    if (is_compound(s->assign.op)) {
        u32 cur = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, cur, tac_imm(g.tac_global), tac_none(), 0), pos);
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    lwr_emit(ctx, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g.tac_global), tac_reg(v), 0), pos);
}

// The address of element idx of the indexed object, its bounds checked (unless proven). The
// object is read afresh each time: it is a place without calls.
u32 element_addr(LowerCtx *ctx, const AstExpr *object, bool is_slice, u32 idx, const AstExpr *index, u32 size, SrcPos pos) {
    u32 obj = lwr_lower_expr(ctx, object);
    lwr_check_index(ctx, object, obj, index, idx, pos);
    u32 base = obj;
    if (is_slice) {
        base = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, base, tac_reg(obj), tac_imm(0), 8), pos);
    }
    u32 k = lwr_emit_const(ctx, size, RT_I64, pos);
    u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_MUL, off, tac_reg(idx), tac_reg(k), 0), pos);
    u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, addr, tac_reg(base), tac_reg(off), 0), pos);
    return addr;
}

void assign_index(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *t = s->assign.target;
    VKind elem;
    u8 is_slice = 0;
    lwr_index_elem_kind(ctx, t->index.object, &elem, &is_slice);
    // Through a pointer to one element (p[i]), the element is what the index expression reads.
    if (!elem.kind) lwr_vkind_of_type(&elem, ctx, lwr_expr_type_ref(ctx, t));
    if (!elem.kind) {
        unknown_place(ctx, s);
        return;
    }
    if (stored_optional(&elem) && !is_compound(s->assign.op)) {
        u32 size = lwr_vkind_size(ctx, &elem);
        u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &elem, &owned);
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit_assign_at(ctx, addr, 0, pair, &elem, owned, pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &elem) && elem.kind != RT_OPTIONAL && !is_compound(s->assign.op)) {
        u32 size = lwr_vkind_size(ctx, &elem);
        u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
        u32 v = lwr_lower_expr(ctx, s->assign.value);
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit_assign_at(ctx, addr, 0, v, &elem, lwr_expr_is_owned_temp(ctx, s->assign.value), pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &elem) || elem.kind == RT_OPTIONAL || elem.kind == RT_FALLIBLE) {
        lwr_report_once(ctx, s, pos, "an assignment to an element of this kind cannot be lowered in this build yet");
        return;
    }
    u32 size = lwr_vkind_size(ctx, &elem);
    if (!size) size = 8;
    u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
    if (is_compound(s->assign.op)) {
        if (stored_by_copy(elem.kind)) {
            unknown_place(ctx, s);
            return;
        }
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        u32 cur = lwr_alloc_reg_typed(ctx, elem.kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, cur, tac_reg(addr), tac_none(), size), pos);
        u32 v = compound_value(ctx, s, cur, elem.kind);
        addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), size), pos);
        return;
    }
    if (stored_by_copy(elem.kind)) {
        u32 v = block_value(ctx, s, elem.kind);
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit_memcpy(ctx, addr, v, size, pos);
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, elem.kind);
    u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), size), pos);
}

// A member of an instance held through a component type: its word is reached through the
// member's slot in the instance's dispatch table. Only a scalar is stored whole; the parts of
// a wider member are places of their own.
bool assign_constraint_field(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    const TypeRef *type = lwr_constraint_field_type(ctx, t);
    if (!type) return false;
    SrcPos pos = s->pos;
    VKind k;
    lwr_vkind_of_type(&k, ctx, type);
    if (lwr_vkind_is_wide(&k) || k.kind == RT_OPTIONAL || k.kind == RT_FALLIBLE) {
        lwr_report_once(ctx, s, pos, "a constraint field is assigned only when it is a scalar (an integer, float, bool, pointer or enum)");
        return true;
    }
    i32 slot = lwr_find_constraint_field(ctx, t->field.name, t->field.name_len, type);
    if (slot < 0) {
        lwr_report_once(ctx, s, pos, "constraint field not in the program's dispatch table (too many dispatches and constraint fields?)");
        return true;
    }
    u32 kind = k.kind ? k.kind : RT_I64;
    u32 v;
    if (is_compound(s->assign.op)) {
        u32 at = lwr_emit_constraint_field_addr(ctx, lwr_lower_expr(ctx, t->field.object), u32(slot), pos);
        u32 cur = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, cur, tac_reg(at), tac_imm(0), 8), pos);
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    u32 at = lwr_emit_constraint_field_addr(ctx, lwr_lower_expr(ctx, t->field.object), u32(slot), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(at), tac_reg(v), tac_store_field_x(0, 0)), pos);
    return true;
}

void assign_field(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *t = s->assign.target;
    i32 row = lwr_expr_struct_idx(ctx, t->field.object);
    i32 field = row >= 0 ? lwr_struct_field_index(ctx, row, t->field.name, t->field.name_len) : -1;
    if (field < 0) {
        if (!assign_constraint_field(ctx, s)) unknown_place(ctx, s);
        return;
    }
    VKind k;
    lwr_struct_field_vkind(&k, ctx, row, u32(field));
    if (stored_optional(&k) && !is_compound(s->assign.op)) {
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &k, &owned);
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        u32 offset = u32(lwr_struct_field_offset(ctx, row, t->field.name, t->field.name_len));
        lwr_emit_assign_at(ctx, obj, offset, pair, &k, owned, pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) && k.kind != RT_OPTIONAL && !is_compound(s->assign.op)) {
        u32 v = lwr_lower_expr(ctx, s->assign.value);
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        u32 offset = u32(lwr_struct_field_offset(ctx, row, t->field.name, t->field.name_len));
        lwr_emit_assign_at(ctx, obj, offset, v, &k, lwr_expr_is_owned_temp(ctx, s->assign.value), pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) || k.kind == RT_OPTIONAL || k.kind == RT_FALLIBLE) {
        lwr_report_once(ctx, s, pos, "an assignment to a field of this kind cannot be lowered in this build yet");
        return;
    }
    u32 offset = u32(lwr_struct_field_offset(ctx, row, t->field.name, t->field.name_len));
    u32 width = lwr_struct_field_size(ctx, row, t->field.name, t->field.name_len);
    if (stored_by_copy(k.kind) || width > 8) {
        if (is_compound(s->assign.op)) {
            unknown_place(ctx, s);
            return;
        }
        // Values wider than a word are copied as a block: the store packing holds 8 bytes at most.
        u32 v = block_value(ctx, s, k.kind);
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        lwr_emit_memcpy(ctx, lwr_emit_ptr_add(ctx, obj, offset, pos), v, width ? width : lwr_vkind_size(ctx, &k), pos);
        return;
    }
    u32 kind = k.kind ? k.kind : RT_I64;
    u32 v;
    if (is_compound(s->assign.op)) {
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        u32 cur = load_scalar_at(ctx, obj, offset, width, kind, pos);
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    u32 obj = lwr_lower_expr(ctx, t->field.object);
    store_scalar_at(ctx, obj, offset, v, width, pos);
}

void assign_deref(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *p = s->assign.target->unary.operand;
    u32 kind = lwr_pointee_rtype_of_expr(ctx, p);
    u32 size = lwr_pointee_size_of_expr(ctx, p);
    if (kind == RT_VOID || !size) {
        unknown_place(ctx, s);
        return;
    }
    if (kind == RT_STRING && !is_compound(s->assign.op)) {
        VKind str;
        lwr_vkind_none(&str);
        str.kind = RT_STRING;
        u32 v = lwr_lower_expr(ctx, s->assign.value);
        lwr_emit_assign_at(ctx, lwr_lower_expr(ctx, p), 0, v, &str, lwr_expr_is_owned_temp(ctx, s->assign.value), pos);
        return;
    }
    if (kind == RT_OPTIONAL && !is_compound(s->assign.op)) {
        // The pointee is a stored optional: tag word, payload inline.
        const TypeRef *pt = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, p));
        VKind opt;
        lwr_vkind_none(&opt);
        if (pt && pt->kind == TYPE_PTR) lwr_vkind_of_type(&opt, ctx, pt->ptr.inner);
        if (opt.kind == RT_OPTIONAL && opt.payload_kind) {
            bool owned;
            u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &opt, &owned);
            lwr_emit_assign_at(ctx, lwr_lower_expr(ctx, p), 0, pair, &opt, owned, pos);
            return;
        }
    }
    // Any other pointee that owns memory or is a tagged union: the place's old value is dropped
    // after the new one (copied unless fresh) is in.
    const TypeRef *pt = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, p));
    VKind pointee;
    lwr_vkind_none(&pointee);
    if (pt && pt->kind == TYPE_PTR) lwr_vkind_of_type(&pointee, ctx, pt->ptr.inner);
    if (!is_compound(s->assign.op) && pointee.kind == kind && kind != RT_OPTIONAL && kind != RT_FALLIBLE &&
        (kind == RT_TAGGED || lwr_vkind_managed(ctx, &pointee))) {
        const AstExpr *value = s->assign.value;
        u32 v = lwr_lower_expr(ctx, value);
        bool owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
        lwr_emit_assign_at(ctx, lwr_lower_expr(ctx, p), 0, v, &pointee, owned, pos);
        return;
    }
    if (kind == RT_STRING || kind == RT_OPTIONAL || kind == RT_FALLIBLE || kind == RT_TAGGED) {
        lwr_report_once(ctx, s, pos, "an assignment through a pointer to a value of this kind cannot be lowered in this build yet");
        return;
    }
    if (stored_by_copy(kind)) {
        if (is_compound(s->assign.op)) {
            unknown_place(ctx, s);
            return;
        }
        u32 v = block_value(ctx, s, kind);
        lwr_emit_memcpy(ctx, lwr_lower_expr(ctx, p), v, size, pos);
        return;
    }
    u32 v;
    if (is_compound(s->assign.op)) {
        u32 addr = lwr_lower_expr(ctx, p);
        u32 cur = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, cur, tac_reg(addr), tac_none(), size), pos);
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    u32 addr = lwr_lower_expr(ctx, p);
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), size), pos);
}

// `p! = v` for a field or element p holding a stored optional: the unwrap is lowered for its
// check, then the payload (inline from offset 8) is replaced, the old one dropped after the new
// one is in; a pointer optional is the pointer word itself. False (nothing emitted) for a place
// of another kind, or one whose path calls a function, which would be called twice.
bool assign_unwrap_place(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *u = s->assign.target, *x = u->unwrap.operand, *value = s->assign.value;
    if (lwr_expr_has_call(x)) return false;
    VKind place, payload;
    lwr_vkind_of_type(&place, ctx, lwr_expr_type_ref(ctx, x));
    lwr_vkind_of_type(&payload, ctx, u->unwrap.unwrapped_type);
    if (place.kind != RT_OPTIONAL && place.kind != RT_PTR) return false;
    AstExpr *addr_of = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!addr_of) {
        lwr_error(ctx, pos, vesk_arena_oom_message());
        return true;
    }
    addr_of->kind = EXPR_UNARY;
    addr_of->pos = x->pos;
    addr_of->unary.op = TOK_AMP;
    addr_of->unary.operand = const_cast<AstExpr *>(x);
    if (place.kind == RT_PTR) {
        u32 v = lwr_lower_expr_coerced(ctx, value, RT_PTR);
        lwr_lower_expr(ctx, u);
        u32 a = lwr_lower_expr(ctx, addr_of);
        lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(a), tac_reg(v), 8), pos);
        return true;
    }
    bool wide = lwr_vkind_is_wide(&payload);
    u32 v = wide ? lwr_lower_expr(ctx, value) : lwr_lower_expr_coerced(ctx, value, payload.kind ? payload.kind : RT_I64);
    bool owned = wide && (lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value));
    lwr_lower_expr(ctx, u);
    u32 a = lwr_lower_expr(ctx, addr_of);
    lwr_emit_assign_at(ctx, a, 8, v, &payload, owned, pos);
    return true;
}

// `x! = v` for an optional or fallible local x: the unwrap is lowered once for its check (a
// trap when x holds nothing), then the payload is replaced: a wide one at the address the
// unwrap gives (the old value dropped after the new one is in), a word in the pair's payload
// word, a pointer optional in the local itself.
void assign_unwrap(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *u = s->assign.target, *x = u->unwrap.operand, *value = s->assign.value;
    LocalEntry *l = x && x->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len) : nullptr;
    if (!l && !is_compound(s->assign.op) && x && (x->kind == EXPR_FIELD || x->kind == EXPR_INDEX) && assign_unwrap_place(ctx, s)) return;
    if (!l || is_compound(s->assign.op)) {
        lwr_report_once(ctx, s, pos, "an assignment to an unwrapped value that is not a local cannot be lowered in this build yet");
        return;
    }
    VKind payload;
    lwr_vkind_of_type(&payload, ctx, u->unwrap.unwrapped_type);
    if (!l->is_optional && !l->is_fallible) {
        // A pointer optional is the pointer: the check, then the local takes the new pointer.
        u32 v = lwr_lower_expr_coerced(ctx, value, RT_PTR);
        lwr_lower_expr(ctx, u);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l->tac_local), tac_reg(v), 0), pos);
        return;
    }
    if (l->boxed && !lwr_vkind_is_wide(&payload)) {
        lwr_report_once(ctx, s, pos, "an assignment to an unwrapped value of this kind cannot be lowered in this build yet");
        return;
    }
    if (lwr_vkind_is_wide(&payload)) {
        u32 v = lwr_lower_expr(ctx, value);
        bool owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
        u32 a = lwr_lower_expr(ctx, u);
        lwr_emit_assign_at(ctx, a, 0, v, &payload, owned, pos);
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, value, payload.kind ? payload.kind : RT_I64);
    lwr_lower_expr(ctx, u);
    u32 pair = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, pair, tac_imm(l->tac_local), tac_none(), 0), pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(pair), tac_reg(v), tac_store_field_x(8, 8)), pos);
}

// `t op= v` with an operator method: the plain assignment of the checker's `t op v` to t. The
// place is read for the call and written after it, so one whose path calls a function (in an
// index) would call it twice.
void assign_op_method(LowerCtx *ctx, const AstStmt *s) {
    if (lwr_expr_has_call(s->assign.target)) {
        lwr_report_once(ctx, s, s->pos, "an operator method assignment to a place that calls a function cannot be lowered in this build yet");
        return;
    }
    AstStmt *plain = vesk_arena_new<AstStmt>(ctx->tac->arena);
    if (!plain) {
        lwr_error(ctx, s->pos, vesk_arena_oom_message());
        return;
    }
    *plain = *s;
    plain->assign.op = TOK_EQ;
    plain->assign.value = s->assign.op_expr;
    plain->assign.op_expr = nullptr;
    lwr_lower_assign(ctx, plain);
}

}  // namespace

void lwr_lower_assign(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    if (!t || !s->assign.value) return;
    if (s->assign.op == TOK_EQ) lwr_report_stored_view_temp(ctx, s->assign.value, lwr_expr_type_ref(ctx, t));
    if (lwr_vec_lower_assign(ctx, s) || lwr_volatile_assign(ctx, s)) return;
    if (s->assign.op_expr) {
        assign_op_method(ctx, s);
        return;
    }
    if (s->assign.op != TOK_EQ && !is_compound(s->assign.op)) {
        unknown_place(ctx, s);
        return;
    }
    if (is_compound(s->assign.op) && t->kind != EXPR_IDENT && place_path_calls(t)) {
        lwr_error(ctx, s->pos, "a compound assignment's place may not call a function outside an index: compute the place into a pointer local first");
        return;
    }
    if (lwr_lower_comp_assign(ctx, s)) return;
    switch (t->kind) {
    case EXPR_IDENT: {
        if (LocalEntry *l = lwr_find_local_entry(ctx, t->ident.name, t->ident.name_len)) {
            assign_local(ctx, s, l);
            return;
        }
        i32 g = lwr_find_global(ctx, t->ident.name, t->ident.name_len);
        if (g >= 0) assign_global(ctx, s, u32(g));
        else unknown_place(ctx, s);
        return;
    }
    case EXPR_INDEX: assign_index(ctx, s); return;
    case EXPR_FIELD: {
        // A variable of another module, by its dotted name.
        const AstExpr *o = t->field.object;
        u32 n = o && o->kind == EXPR_IDENT ? o->ident.name_len + 1 + t->field.name_len : 0;
        if (n && n < 256 && !lwr_find_local_entry(ctx, o->ident.name, o->ident.name_len)) {
            char name[256];
            std::memcpy(name, o->ident.name, o->ident.name_len);
            name[o->ident.name_len] = '.';
            std::memcpy(name + o->ident.name_len + 1, t->field.name, t->field.name_len);
            i32 g = lwr_find_global(ctx, name, n);
            if (g >= 0) {
                assign_global(ctx, s, u32(g));
                return;
            }
        }
        assign_field(ctx, s);
        return;
    }
    case EXPR_UNARY:
        if (t->unary.op == TOK_STAR) {
            assign_deref(ctx, s);
            return;
        }
        unknown_place(ctx, s);
        return;
    case EXPR_UNWRAP: assign_unwrap(ctx, s); return;
    default: unknown_place(ctx, s); return;
    }
}
