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
#include "lower/index_proofs.h"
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

constexpr u64 kFieldOffsetMax = kTacStoreFieldOffsetMax;

bool is_compound(u32 op) { return op >= TOK_PLUSEQ && op <= TOK_GTGTEQ; }

// The TAC opcode of a compound operator: its token number less 107.
u32 compound_op(u32 op) { return op - 107; }

void unknown_place(LowerCtx *ctx, const AstStmt *s) {
    lwr_report_once(ctx, s, s->pos, "internal lowering error: an assignment to a place this lowering does not know");
}

// The whole path is identifiers, literals, operators, fields, casts and unwraps; calls only
// inside an index. The expression `lowered` stands for a register already: it calls nothing.
bool place_path_calls(const AstExpr *place, const AstExpr *lowered = nullptr) {
    WalkStack<const AstExpr *> stack;
    stack.push(place);
    const AstExpr *p;
    while (stack.pop(&p)) {
        if (!p || p == lowered) continue;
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

// A scalar store of width bytes at base + offset.
void store_scalar_at(LowerCtx *ctx, u32 base, u64 offset, u32 value, u32 width, SrcPos pos) {
    lwr_emit_store_at(ctx, base, offset, value, width, pos);
}

u32 load_scalar_at(LowerCtx *ctx, u32 base, u64 offset, u32 width, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    if (offset > kFieldOffsetMax) {
        u32 addr = lwr_emit_ptr_add(ctx, base, i64(offset), pos);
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

// A stored optional: the tag word, the payload inline.
bool stored_optional(const VKind *k) { return k->kind == RT_OPTIONAL && k->payload_kind; }

void internal_error(LowerCtx *ctx, const AstStmt *s, const char *message) {
    if (ctx->diag) lwr_report_once(ctx, s, s->pos, message);
}

// A whole fallible local: the old pair is set aside (its payload moved out), the new one
// copied in (its payload copied unless the value made it), and the old payload dropped last,
// so `r = r` keeps its value.
void assign_fallible_local(LowerCtx *ctx, const AstStmt *s, const LocalEntry *l) {
    SrcPos pos = s->pos;
    const AstExpr *value = s->assign.value;
    const TypeRef *t = l->payload_type;
    if (!t) {
        internal_error(ctx, s, "internal error: a fallible local without its type");
        return;
    }
    u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(l->tac_local), tac_none(), 0), pos);
    u32 old = lwr_emit_sret_copy(ctx, dst, 16, pos);
    lwr_emit_fallible_move_out(ctx, old, t, pos);
    u32 v = lwr_lower_expr(ctx, value);
    if (!lwr_expr_is_owned_temp(ctx, value)) {
        v = lwr_emit_sret_copy(ctx, v, 16, pos);
        lwr_emit_copy_fallible_payload(ctx, v, t, pos);
    }
    u32 into = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD, into, tac_imm(l->tac_local), tac_none(), 0), pos);
    lwr_emit_memcpy(ctx, into, v, 16, pos);
    lwr_emit_drop_fallible(ctx, old, t, pos);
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
    // A slice place views the value: a literal's elements, a string's bytes, a whole array.
    if (kind == RT_SLICE) return lwr_lower_slice_value(ctx, value, lwr_expr_type_ref(ctx, s->assign.target));
    return lwr_lower_expr(ctx, value);
}

// A whole optional local: the new pair (copied unless fresh) replaces the old one's 16 bytes,
// and the old payload, set aside first, is dropped afterwards, so `o = o` stays valid.
void assign_optional_local(LowerCtx *ctx, const AstStmt *s, LocalEntry *l) {
    SrcPos pos = s->pos;
    VKind opt, payload;
    lwr_vkind_of_type(&opt, ctx, l->decl_type);
    lwr_vkind_payload(&payload, &opt);
    if (opt.kind != RT_OPTIONAL) {
        internal_error(ctx, s, "internal error: an optional local without an optional type");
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
    // A wide payload the local holds lives in storage of the statement that stored it, which
    // that statement clears when it runs again (in a loop): the old payload is moved aside
    // before anything is lowered when it is to be dropped, and the new one is moved into this
    // statement's own storage, so no other expression's temporary is ever the local's.
    u32 old = lwr_emit_sret_copy(ctx, dst, 16, pos);
    if (lwr_vkind_managed(ctx, &payload)) lwr_emit_optional_move_out(ctx, old, &payload, pos);
    bool owned;
    u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &opt, &owned);
    if (!owned) {
        pair = lwr_emit_sret_copy(ctx, pair, 16, pos);
        lwr_emit_copy_optional_payload(ctx, pair, &payload, pos);
    }
    lwr_emit_optional_move_out(ctx, pair, &payload, pos);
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
    if (l->is_fallible && !is_compound(s->assign.op)) {
        assign_fallible_local(ctx, s, l);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) || l->is_optional || l->is_fallible) {
        // The checker gives compound assignment only numeric places.
        internal_error(ctx, s, "internal error: a compound assignment to a local that is not a number");
        return;
    }
    u32 kind = l->rtype;
    if (is_compound(s->assign.op)) {
        u32 cur = lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD, cur, tac_imm(slot), tac_none(), 0), pos);
        if (lwr_signed_narrow(kind) && lwr_local_may_alias(ctx, l->name, l->name_len)) cur = lwr_emit_slot_extend(ctx, cur, kind, pos);
        u32 v = compound_value(ctx, s, cur, kind);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(slot), tac_reg(v), 0), pos);
        return;
    }
    if (l->rtype == RT_ARRAY || ((kind == RT_STRUCT || kind == RT_TAGGED || kind == RT_VEC) && !l->by_ref)) {
        u64 size = lwr_vkind_size(ctx, &k);
        const AstExpr *value = s->assign.value;
        u32 v = value->kind == EXPR_ARRAY_LIT && l->rtype == RT_ARRAY ? array_lit_value(ctx, l->decl_type, &k, value, pos)
                                                                      : lwr_lower_expr(ctx, value);
        u32 dst = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD, dst, tac_imm(slot), tac_none(), 0), pos);
        lwr_emit_memcpy(ctx, dst, v, size, pos);
        return;
    }
    if (kind == RT_SLICE) {
        u32 v = lwr_lower_slice_value(ctx, s->assign.value, l->decl_type);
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
        v = lwr_lower_slice_value(ctx, value, g.type);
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
    if (g.owns_instance && s->assign.op == TOK_EQ) {
        // The owner is given a fresh instance and releases the one it held, after the new one
        // is made from whatever it reads of the old.
        u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, RT_PTR);
        u32 old = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, old, tac_imm(g.tac_global), tac_none(), 0), pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g.tac_global), tac_reg(v), 0), pos);
        lwr_emit_held_instance_release(ctx, old, &ctx->comps[g.comp_idx], pos);
        return;
    }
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
        v = compound_value(ctx, s, lwr_emit_slot_extend(ctx, cur, kind, pos), kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    lwr_emit(ctx, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g.tac_global), tac_reg(v), 0), pos);
}

// The address of element idx of the indexed object, its bounds checked (unless proven). The
// object is read afresh each time: it is a place without calls.
u32 element_addr(LowerCtx *ctx, const AstExpr *object, bool is_slice, u32 idx, const AstExpr *index, u64 size, SrcPos pos) {
    u32 obj = lwr_lower_expr(ctx, object);
    lwr_check_index(ctx, object, obj, index, idx, pos);
    u32 base = obj;
    if (is_slice) {
        base = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, base, tac_reg(obj), tac_imm(0), 8), pos);
    }
    u32 k = lwr_emit_const(ctx, i64(size), RT_I64, pos);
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
        u64 size = lwr_vkind_size(ctx, &elem);
        u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &elem, &owned);
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit_assign_at(ctx, addr, 0, pair, &elem, owned, pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &elem) && elem.kind != RT_OPTIONAL && !is_compound(s->assign.op)) {
        u64 size = lwr_vkind_size(ctx, &elem);
        u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
        u32 v = block_value(ctx, s, elem.kind);
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit_assign_at(ctx, addr, 0, v, &elem, lwr_expr_is_owned_temp(ctx, s->assign.value), pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &elem) || elem.kind == RT_OPTIONAL || elem.kind == RT_FALLIBLE) {
        internal_error(ctx, s, "internal error: a compound assignment to an element that is not a number");
        return;
    }
    u64 size = lwr_vkind_size(ctx, &elem);
    if (!size) size = 8;
    u32 width = size >= 8 ? 8 : u32(size);
    u32 idx = lwr_lower_expr_coerced(ctx, t->index.index, RT_I64);
    if (is_compound(s->assign.op)) {
        if (stored_by_copy(elem.kind)) {
            unknown_place(ctx, s);
            return;
        }
        u32 addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        u32 cur = lwr_alloc_reg_typed(ctx, elem.kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, cur, tac_reg(addr), tac_none(), width), pos);
        u32 v = compound_value(ctx, s, cur, elem.kind);
        addr = element_addr(ctx, t->index.object, is_slice, idx, t->index.index, size, pos);
        lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), width), pos);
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
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), width), pos);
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

// Where a field assignment writes: a struct's field, or a payload field of the variant an
// `is` test narrowed the object to.
struct FieldPlace {
    VKind k;
    u64 offset;
    u64 width;  // bytes of the field
};

bool field_place(LowerCtx *ctx, const AstExpr *t, FieldPlace *out) {
    i32 nrow, nvariant, nfield;
    if (lwr_narrowed_field(ctx, t, &nrow, &nvariant, &nfield)) {
        lwr_tagged_field_vkind(&out->k, ctx, nrow, u32(nvariant), u32(nfield));
        out->offset = lwr_tagged_payload_offset(ctx, nrow, u32(nvariant), u32(nfield));
        u32 slot = vesk_rtype_slot_size(out->k.kind);
        out->width = lwr_vkind_is_wide(&out->k) || out->k.kind == RT_OPTIONAL ? lwr_vkind_size(ctx, &out->k) : slot ? slot : 8;
        return true;
    }
    i32 row = lwr_expr_struct_idx(ctx, t->field.object);
    i32 field = row >= 0 ? lwr_struct_field_index(ctx, row, t->field.name, t->field.name_len) : -1;
    if (field < 0) return false;
    lwr_struct_field_vkind(&out->k, ctx, row, u32(field));
    out->offset = u64(lwr_struct_field_offset(ctx, row, t->field.name, t->field.name_len));
    out->width = lwr_struct_field_size(ctx, row, t->field.name, t->field.name_len);
    return true;
}

void assign_field(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *t = s->assign.target;
    FieldPlace fp;
    if (!field_place(ctx, t, &fp)) {
        if (!assign_constraint_field(ctx, s)) unknown_place(ctx, s);
        return;
    }
    const VKind &k = fp.k;
    u64 offset = fp.offset, width = fp.width;
    if (stored_optional(&k) && !is_compound(s->assign.op)) {
        bool owned;
        u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &k, &owned);
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        lwr_emit_assign_at(ctx, obj, offset, pair, &k, owned, pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) && k.kind != RT_OPTIONAL && !is_compound(s->assign.op)) {
        u32 v = block_value(ctx, s, k.kind);
        u32 obj = lwr_lower_expr(ctx, t->field.object);
        lwr_emit_assign_at(ctx, obj, offset, v, &k, lwr_expr_is_owned_temp(ctx, s->assign.value), pos);
        return;
    }
    if (lwr_vkind_managed(ctx, &k) || k.kind == RT_OPTIONAL || k.kind == RT_FALLIBLE) {
        internal_error(ctx, s, "internal error: a compound assignment to a field that is not a number");
        return;
    }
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
        u32 cur = load_scalar_at(ctx, obj, offset, u32(width), kind, pos);  // at most 8 here
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    u32 obj = lwr_lower_expr(ctx, t->field.object);
    store_scalar_at(ctx, obj, offset, v, u32(width), pos);
}

// The type a pointer expression points at, or null: `&x` points at x.
const TypeRef *pointee_type(LowerCtx *ctx, const AstExpr *p) {
    if (lwr_is_address_of(p)) return lwr_expr_type_ref(ctx, p->unary.operand);
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, p));
    return t && t->kind == TYPE_PTR ? t->ptr.inner : nullptr;
}

void assign_deref(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *p = s->assign.target->unary.operand;
    u32 kind = lwr_pointee_rtype_of_expr(ctx, p);
    u64 size = lwr_pointee_size_of_expr(ctx, p);
    u32 width = size >= 8 ? 8 : u32(size);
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
        const TypeRef *pt = pointee_type(ctx, p);
        VKind opt;
        lwr_vkind_none(&opt);
        if (pt) lwr_vkind_of_type(&opt, ctx, pt);
        if (opt.kind == RT_OPTIONAL && opt.payload_kind) {
            bool owned;
            u32 pair = lwr_lower_optional_pair(ctx, s->assign.value, &opt, &owned);
            lwr_emit_assign_at(ctx, lwr_lower_expr(ctx, p), 0, pair, &opt, owned, pos);
            return;
        }
    }
    // Any other pointee that owns memory or is a tagged union: the place's old value is dropped
    // after the new one (copied unless fresh) is in.
    const TypeRef *pt = pointee_type(ctx, p);
    VKind pointee;
    lwr_vkind_none(&pointee);
    if (pt) lwr_vkind_of_type(&pointee, ctx, pt);
    if (!is_compound(s->assign.op) && pointee.kind == kind && kind != RT_OPTIONAL && kind != RT_FALLIBLE &&
        (kind == RT_TAGGED || lwr_vkind_managed(ctx, &pointee))) {
        const AstExpr *value = s->assign.value;
        // An array literal is laid out as the pointee's elements.
        u32 v = value->kind == EXPR_ARRAY_LIT && kind == RT_ARRAY ? array_lit_value(ctx, pt, &pointee, value, pos)
                                                                  : lwr_lower_expr(ctx, value);
        bool owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
        lwr_emit_assign_at(ctx, lwr_lower_expr(ctx, p), 0, v, &pointee, owned, pos);
        return;
    }
    if (kind == RT_STRING || kind == RT_OPTIONAL || kind == RT_FALLIBLE || kind == RT_TAGGED) {
        internal_error(ctx, s, "internal error: an assignment through a pointer whose pointee is not known");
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
        lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, cur, tac_reg(addr), tac_none(), width), pos);
        v = compound_value(ctx, s, cur, kind);
    } else {
        v = lwr_lower_expr_coerced(ctx, s->assign.value, kind);
    }
    u32 addr = lwr_lower_expr(ctx, p);
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(addr), tac_reg(v), width), pos);
}

// The synthetic `&x`, or null when the arena refuses.
const AstExpr *address_of(LowerCtx *ctx, const AstExpr *x) {
    AstExpr *e = vesk_arena_new<AstExpr>(ctx->tac->arena);
    if (!e) return nullptr;
    e->kind = EXPR_UNARY;
    e->pos = x->pos;
    e->unary.op = TOK_AMP;
    e->unary.operand = const_cast<AstExpr *>(x);
    return e;
}

// Where the unwrapped place x keeps its tag and payload: a local's own pair (its payload word
// eight bytes wide, pair set), a boxed local's box, or the stored optional of any other place.
// An element is found from its index lowered once (idx), so an index that calls a function
// calls it once however often the place is taken.
u32 unwrap_place_addr(LowerCtx *ctx, const AstExpr *x, u32 idx, bool *pair, SrcPos pos) {
    *pair = false;
    if (x->kind == EXPR_IDENT) {
        if (const LocalEntry *l = lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len)) {
            *pair = !l->boxed;
            u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, r, tac_imm(l->tac_local), tac_none(), 0), pos);
            return r;
        }
    }
    if (x->kind == EXPR_INDEX && idx != kTacNoReg) {
        VKind elem;
        u8 is_slice = 0;
        lwr_index_elem_kind(ctx, x->index.object, &elem, &is_slice);
        if (!elem.kind) lwr_vkind_of_type(&elem, ctx, lwr_expr_type_ref(ctx, x));
        return element_addr(ctx, x->index.object, is_slice, idx, x->index.index, lwr_vkind_size(ctx, &elem), pos);
    }
    if (x->kind == EXPR_UNARY && x->unary.op == TOK_STAR) return lwr_lower_expr(ctx, x->unary.operand);
    const AstExpr *at = address_of(ctx, x);
    if (!at) {
        lwr_error(ctx, pos, vesk_arena_oom_message());
        return lwr_emit_const(ctx, 0, RT_PTR, pos);
    }
    return lwr_lower_expr(ctx, at);
}

// The unwrap u lowered for its check (a trap when its place holds nothing or an error) with its
// operand standing for the place at addr: the pair itself, or a view of the stored optional.
// Gives what the unwrap gives: the payload word, or the payload's address.
u32 checked_unwrap(LowerCtx *ctx, const AstExpr *u, u32 addr, bool pair, SrcPos pos) {
    const AstExpr *x = u->unwrap.operand;
    u32 value = addr;
    if (!pair) {
        VKind opt;
        lwr_vkind_of_type(&opt, ctx, lwr_expr_type_ref(ctx, x));
        value = lwr_emit_optional_view(ctx, addr, &opt, pos);
    }
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    ctx->subst_expr = x;
    ctx->subst_reg = value;
    u32 r = lwr_lower_expr(ctx, u);
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
    return r;
}

// `p! = q` for a pointer optional p: the pointer is its own value, so the check is of the word
// itself and the new pointer replaces it.
void assign_unwrap_pointer(LowerCtx *ctx, const AstStmt *s, u32 idx) {
    SrcPos pos = s->pos;
    const AstExpr *u = s->assign.target, *x = u->unwrap.operand;
    if (is_compound(s->assign.op)) {
        internal_error(ctx, s, "internal error: a compound assignment to an unwrapped pointer");
        return;
    }
    u32 v = lwr_lower_expr_coerced(ctx, s->assign.value, RT_PTR);
    const LocalEntry *l = x->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len) : nullptr;
    if (l) {
        lwr_lower_expr(ctx, u);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(l->tac_local), tac_reg(v), 0), pos);
        return;
    }
    bool pair;
    u32 a = unwrap_place_addr(ctx, x, idx, &pair, pos);
    u32 c = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD_PTR, c, tac_reg(a), tac_none(), 8), pos);
    u32 zero = lwr_emit_const(ctx, 0, RT_PTR, pos);
    u32 present = lwr_alloc_reg_typed(ctx, RT_BOOL);
    lwr_emit(ctx, tac_ins(TAC_CMP_NE, present, tac_reg(c), tac_reg(zero), 0), pos);
    unwrap_check(ctx, present, "unwrap of null", u->pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_PTR, kTacNoReg, tac_reg(a), tac_reg(v), 8), pos);
}

// `x! = v` and `x! op= v` for an optional or fallible place x: the unwrap is lowered once for its
// check, then the payload is replaced where it lives. A payload in memory is assigned at the
// address the unwrap gives (the old value dropped after the new one is in); a scalar is stored
// at offset 8, a whole word in a local's own pair, its own width in a stored optional. A
// compound assignment reads the payload through the checked unwrap and stores the result at the
// place found again after the value, as every compound assignment does.
void assign_unwrap(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *u = s->assign.target, *x = u->unwrap.operand, *value = s->assign.value;
    if (!x || u->unwrap.unwrap_form == UNWRAP_NONE) {
        internal_error(ctx, s, "internal error: an assignment to an unwrap the checker left without a form");
        return;
    }
    const AstExpr *ix = x->kind == EXPR_INDEX ? x->index.index : nullptr;
    bool range = ix && ix->kind == EXPR_BINARY && (ix->binary.op == TOK_DOTDOT || ix->binary.op == TOK_DOTDOTEQ);
    u32 idx = ix && !range ? lwr_lower_expr_coerced(ctx, ix, RT_I64) : kTacNoReg;
    if (u->unwrap.unwrap_form == UNWRAP_POINTER) {
        assign_unwrap_pointer(ctx, s, idx);
        return;
    }
    const LocalEntry *l = x->kind == EXPR_IDENT ? lwr_find_local_entry(ctx, x->ident.name, x->ident.name_len) : nullptr;
    VKind payload;
    if (l && l->is_fallible) lwr_fallible_part(&payload, ctx, l->payload_type, false);
    else lwr_vkind_of_type(&payload, ctx, u->unwrap.unwrapped_type);
    if (payload.kind == RT_OPTIONAL || (l && l->is_fallible && lwr_type_error_tag(ctx, l->payload_type) == 2)) {
        internal_error(ctx, s, "internal error: an assignment to the optional inside a fallible");
        return;
    }
    bool pair;
    if (lwr_vkind_is_wide(&payload)) {
        if (is_compound(s->assign.op)) {
            internal_error(ctx, s, "internal error: a compound assignment to a payload that is not a number");
            return;
        }
        u32 v = lwr_lower_payload_as(ctx, value, &payload);
        bool owned = lwr_expr_is_owned_temp(ctx, value) || lwr_try_move_local(ctx, value, value);
        u32 place = unwrap_place_addr(ctx, x, idx, &pair, pos);
        lwr_emit_assign_at(ctx, checked_unwrap(ctx, u, place, pair, pos), 0, v, &payload, owned, pos);
        return;
    }
    u32 kind = payload.kind ? payload.kind : RT_I64;
    u64 payload_size = lwr_vkind_size(ctx, &payload);  // a scalar's: wider payloads went above
    u32 size = payload_size >= 8 ? 8 : u32(payload_size);
    if (!is_compound(s->assign.op)) {
        u32 v = lwr_lower_payload_as(ctx, value, &payload);
        u32 at = unwrap_place_addr(ctx, x, idx, &pair, pos);
        checked_unwrap(ctx, u, at, pair, pos);
        store_scalar_at(ctx, at, 8, v, pair || !size ? 8 : size, pos);
        return;
    }
    u32 place = unwrap_place_addr(ctx, x, idx, &pair, pos);
    u32 cur = checked_unwrap(ctx, u, place, pair, pos);
    if (lwr_get_reg_type_local(ctx, cur) != kind) cur = lwr_emit_cast(ctx, cur, kind, pos);
    u32 v = compound_value(ctx, s, cur, kind);
    u32 at = unwrap_place_addr(ctx, x, idx, &pair, pos);
    store_scalar_at(ctx, at, 8, v, pair || !size ? 8 : size, pos);
}

// `t op= v` with an operator method whose place calls a function: the place's address is taken
// once, the method reads the value there and its result is assigned there.
void op_method_at_place(LowerCtx *ctx, const AstStmt *s) {
    SrcPos pos = s->pos;
    const AstExpr *t = s->assign.target;
    const AstExpr *at = address_of(ctx, t);
    if (!at) {
        lwr_error(ctx, pos, vesk_arena_oom_message());
        return;
    }
    u32 place = lwr_lower_expr(ctx, at);
    VKind k;
    lwr_vkind_none(&k);
    k.kind = RT_STRUCT;
    k.struct_idx = lwr_expr_struct_idx(ctx, t);
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    ctx->subst_expr = t;
    ctx->subst_reg = place;
    u32 v = lwr_lower_expr(ctx, s->assign.op_expr);
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
    lwr_emit_assign_at(ctx, place, 0, v, &k, true, pos);
}

// `t op= v` with an operator method: the plain assignment of the checker's `t op v` to t. The
// place is read for the call and written after it, so one whose path calls a function (in an
// index) would call it twice.
void assign_op_method(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    if (lwr_expr_has_call(t)) {
        op_method_at_place(ctx, s);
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

// `P op= v` whose place P calls a function outside an index (`get().n += 1`, `get().o! += 1`):
// P's address is taken once and the assignment goes through it, as `*(&P) op= v`, so the call
// runs once though the place is read and then written.
void compound_through_address(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    bool unwrap = t->kind == EXPR_UNWRAP;
    const AstExpr *base = unwrap ? t->unwrap.operand : t;
    const AstExpr *at = address_of(ctx, base);
    AstExpr *deref = vesk_arena_new<AstExpr>(ctx->tac->arena);
    AstExpr *target = unwrap ? vesk_arena_new<AstExpr>(ctx->tac->arena) : deref;
    AstStmt *via = vesk_arena_new<AstStmt>(ctx->tac->arena);
    if (!at || !deref || !target || !via) {
        lwr_error(ctx, s->pos, vesk_arena_oom_message());
        return;
    }
    deref->kind = EXPR_UNARY;
    deref->pos = base->pos;
    deref->unary.op = TOK_STAR;
    deref->unary.operand = const_cast<AstExpr *>(at);
    if (unwrap) {
        *target = *t;
        target->unwrap.operand = deref;
    }
    *via = *s;
    via->assign.target = target;
    u32 place = lwr_lower_expr(ctx, at);
    const AstExpr *saved_expr = ctx->subst_expr;
    u32 saved_reg = ctx->subst_reg;
    ctx->subst_expr = at;
    ctx->subst_reg = place;
    lwr_lower_assign(ctx, via);
    ctx->subst_expr = saved_expr;
    ctx->subst_reg = saved_reg;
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
    if (is_compound(s->assign.op) && t->kind != EXPR_IDENT && place_path_calls(t, ctx->subst_expr)) {
        compound_through_address(ctx, s);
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
