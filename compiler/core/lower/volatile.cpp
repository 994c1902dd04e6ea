// Volatile places: the address of a place the checker marked as reached through a volatile
// pointer, its one-scalar read, and plain and compound assignments to it. A mark the lowering
// cannot use is an error that fails the compile: no program runs with an access that
// silently stopped being volatile.
#include "lower/volatile.h"

#include "front/arena.h"
#include "front/token.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/lookup.h"
#include "lower/services.h"

namespace {

u32 access_width(u32 kind) {
    switch (kind) {
    case RT_BOOL:
    case RT_I8:
    case RT_U8: return 1;
    case RT_I16:
    case RT_U16: return 2;
    case RT_I32:
    case RT_U32:
    case RT_F32: return 4;
    default: return 8;
    }
}

u32 store_kind(u32 kind) { return kind == RT_ENUM ? RT_I64 : kind; }

// The marked place's moved kind; 0 when it is no volatile access.
u32 vol_kind(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_UNARY: return e->unary.op == TOK_STAR && e->unary.vol ? e->unary.vol_kind : 0;
    case EXPR_FIELD: return e->field.vol ? e->field.vol_kind : 0;
    case EXPR_INDEX: return e->index.vol ? e->index.vol_kind : 0;
    default: return 0;
    }
}

// The object is itself a volatile place (a field of a volatile struct element, an element of
// a volatile array): its address comes from this lowering, not from its value.
bool object_is_place(const AstExpr *o) {
    switch (o->kind) {
    case EXPR_UNARY: return o->unary.op == TOK_STAR && o->unary.vol;
    case EXPR_FIELD: return o->field.vol;
    case EXPR_INDEX: return o->index.vol;
    default: return false;
    }
}

i32 struct_row(LowerCtx *ctx, const AstStruct *decl) {
    if (!decl) return -1;
    for (u32 i = 0; i < ctx->struct_count; i++)
        if (ctx->structs[i].decl == decl) return ctx->structs[i].alias >= 0 ? ctx->structs[i].alias : i32(i);
    return -1;
}

u32 base_of(LowerCtx *ctx, const AstExpr *o) { return object_is_place(o) ? lwr_volatile_addr(ctx, o) : lwr_lower_expr(ctx, o); }

u32 field_addr(LowerCtx *ctx, const AstExpr *x) {
    u32 base = base_of(ctx, x->field.object);
    i32 row = struct_row(ctx, x->field.vol_struct);
    i64 off = row >= 0 ? lwr_struct_field_offset(ctx, row, x->field.name, x->field.name_len) : -1;
    if (off < 0) {
        lwr_report_once(ctx, x, x->pos, "internal error: a volatile field has no offset");
        return base;
    }
    return off ? lwr_emit_ptr_add(ctx, base, off, x->pos) : base;
}

u32 index_addr(LowerCtx *ctx, const AstExpr *x) {
    SrcPos pos = x->pos;
    u32 base = base_of(ctx, x->index.object);
    const AstExpr *i = x->index.index;
    u32 ir = lwr_lower_expr_coerced(ctx, i, RT_I64);
    u32 len = x->index.vol_array_count;
    bool literal_inside = i->kind == EXPR_INT && u64(i->int_lit.value) < len;
    if (len && lwr_bounds_checked(ctx) && !literal_inside) lwr_emit_bounds_check(ctx, ir, lwr_emit_const(ctx, len, RT_I64, pos), pos);
    u64 size;
    u64 count = x->index.vol_elems ? x->index.vol_elems : 1;
    if (x->index.vol_struct) {
        i32 row = struct_row(ctx, x->index.vol_struct);
        if (row < 0) {
            lwr_report_once(ctx, x, pos, "internal error: the struct of a volatile element has no layout");
            size = 8;
            count = 1;
        } else {
            size = ctx->structs[row].size;
        }
    } else {
        size = vesk_type_size(x->index.vol_elem_kind);
    }
    u32 sz = lwr_emit_const(ctx, i64(size * count), RT_I64, pos);
    u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_MUL, off, tac_reg(ir), tac_reg(sz), 0), pos);
    u32 addr = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, addr, tac_reg(base), tac_reg(off), 0), pos);
    return addr;
}

// The value to store, in the store kind; an integer sum stored into a float place is converted.
u32 vol_value(LowerCtx *ctx, const AstExpr *v, u32 kind) {
    u32 r = lwr_lower_expr_coerced(ctx, v, kind);
    u32 k = lwr_get_reg_type_local(ctx, r);
    if ((kind == RT_F32 || kind == RT_F64) && k != kind && k >= RT_I8 && k <= RT_F64) return lwr_emit_cast(ctx, r, kind, v->pos);
    return r;
}

// The binary operator of a compound assignment, 0 for none.
u32 compound_binary(u32 op) {
    if (op >= TOK_PLUSEQ && op <= TOK_CARETEQ) return op - TOK_PLUSEQ + TOK_PLUS;
    if (op == TOK_LTLTEQ) return TOK_LTLT;
    if (op == TOK_GTGTEQ) return TOK_GTGT;
    return 0;
}

}  // namespace

u32 lwr_volatile_addr(LowerCtx *ctx, const AstExpr *x) {
    if (x == ctx->vol_place) return ctx->vol_reg;
    switch (x->kind) {
    case EXPR_FIELD: return field_addr(ctx, x);
    case EXPR_INDEX: return index_addr(ctx, x);
    case EXPR_UNARY:
        if (x->unary.op == TOK_STAR) return lwr_lower_expr(ctx, x->unary.operand);
        break;
    default: break;
    }
    lwr_report_once(ctx, x, x->pos, "internal error: not a volatile place");
    return lwr_emit_const(ctx, 0, RT_PTR, x->pos);
}

u32 lwr_volatile_read(LowerCtx *ctx, const AstExpr *x) {
    u32 a = lwr_volatile_addr(ctx, x);
    u32 k = store_kind(vol_kind(x));
    u32 r = lwr_alloc_reg_typed(ctx, k ? k : RT_VOID);
    lwr_emit(ctx, tac_ins(TAC_LOAD_VOLATILE, r, tac_reg(a), tac_none(), access_width(k)), x->pos);
    return r;
}

bool lwr_volatile_assign(LowerCtx *ctx, const AstStmt *s) {
    const AstExpr *t = s->assign.target;
    u32 kind = vol_kind(t);
    if (!kind) return false;
    u32 b = store_kind(kind), width = access_width(b);
    if (s->assign.op == TOK_EQ) {
        u32 v = vol_value(ctx, s->assign.value, b);
        u32 addr = lwr_volatile_addr(ctx, t);
        lwr_emit(ctx, tac_ins(TAC_STORE_VOLATILE, kTacNoReg, tac_reg(addr), tac_reg(v), width), s->pos);
        return true;
    }
    u32 op = compound_binary(s->assign.op);
    AstExpr *bin = op ? vesk_arena_new<AstExpr>(ctx->tac->arena) : nullptr;
    if (!bin) {
        lwr_report_once(ctx, s, s->pos, "internal lowering error: an assignment to a volatile place this lowering does not know");
        return true;
    }
    bin->kind = EXPR_BINARY;
    bin->pos = s->pos;
    bin->binary.op = op;
    bin->binary.left = const_cast<AstExpr *>(t);
    bin->binary.right = s->assign.value;
    bin->binary.op_impl = OP_IMPL_BUILTIN;
    // The place is addressed once; the binary's read of it goes through the same address.
    u32 o = lwr_volatile_addr(ctx, t);
    const AstExpr *saved_place = ctx->vol_place;
    u32 saved_reg = ctx->vol_reg;
    ctx->vol_place = t;
    ctx->vol_reg = o;
    u32 v = vol_value(ctx, bin, b);
    ctx->vol_place = saved_place;
    ctx->vol_reg = saved_reg;
    lwr_emit(ctx, tac_ins(TAC_STORE_VOLATILE, kTacNoReg, tac_reg(o), tac_reg(v), width), s->pos);
    return true;
}
