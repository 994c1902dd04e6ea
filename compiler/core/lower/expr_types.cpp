// Expression type queries: facts about an expression's type from the lowering tables, without
// emitting anything.
#include "lower/expr_types.h"

#include "lower/components.h"

#include <cstring>
#include <type_traits>

#include "check/lookup.h"
#include "lower/builtins.h"
#include "lower/const_data.h"
#include "lower/dispatch.h"
#include "lower/enum_fns.h"
#include "lower/frames.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/operators.h"
#include "lower/optional_ops.h"
#include "lower/query_memo.h"

namespace {

using Depth = QueryDepth;

// The kind of the register an expression already lowered (the substitution) is in.
u32 subst_kind(LowerCtx *ctx) { return lwr_get_reg_type_local(ctx, ctx->subst_reg); }

// Lengths are compared first, so memcmp runs on equal sizes alone. Two empty names are equal
// without their pointers being read, which allows null for a zero-length name.
bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

// Tells a slice a[i..j] or a[i..=j] from a single element a[i]. Both parse as EXPR_INDEX, so the
// index queries below test this before they speak of an element.
bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

const TypeRef *const_type(const AstConst *c) { return lwr_const_value_type(c); }

// Constants named one by another that a struct query follows; the checker refuses a cycle.
constexpr u32 kAliasFollowMax = 1u << 20;

// Looks through at most one pointer: *T gives T, while **T gives *T, which struct_of_type then
// answers with -1. A null type comes back as null.
const TypeRef *named_pointee(LowerCtx *ctx, const TypeRef *t) {
    t = lwr_resolve_alias(ctx, t);
    if (t && t->kind == TYPE_PTR) return lwr_resolve_alias(ctx, t->ptr.inner);
    return t;
}

// Does not look through pointers. A caller that wants p.x to reach the pointee's struct passes the
// type through named_pointee first.
i32 struct_of_type(LowerCtx *ctx, const TypeRef *t) {
    t = lwr_resolve_alias(ctx, t);
    if (!t || t->kind != TYPE_NAMED) return -1;
    return lwr_find_struct(ctx, t->named.name, t->named.name_len);
}

// The row's own field_types win. Without them the type comes from the union declaration, with f
// checked against its field count. Null means a missing field or a row that records no types.
const TypeRef *field_type(LowerCtx *ctx, i32 row, const char *name, u32 len) {
    i32 f = lwr_struct_field_index(ctx, row, name, len);
    if (f < 0) return nullptr;
    const StructLayout &s = ctx->structs[row];
    if (s.field_types) return s.field_types[f];
    if (s.union_decl && u32(f) < s.union_decl->field_count) return s.union_decl->fields[f].type;
    return nullptr;
}

}  // namespace

// Computes the answer behind lwr_expr_type_ref, and asks about subexpressions through that entry
// so they are memoised too. Null means that no written type is known. It does not mean void, so
// callers need a fallback of their own.
static const TypeRef *type_ref_of(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return nullptr;
    switch (e->kind) {
    case EXPR_IDENT: {
        // A local ends the search even if its decl_type is null. Going on would give it the type
        // of a global or constant that it hides.
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) return l->decl_type;
        // A member of the component whose code this is, named bare.
        if (CompMember m; lwr_expr_comp_field(ctx, e, &m) && m.type) return m.type;
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        if (g >= 0) return ctx->globals[g].type;
        return const_type(lwr_find_const(ctx, e->ident.name, e->ident.name_len));
    }
    case EXPR_FIELD: {
        i32 nrow, nvariant, nfield;
        // A narrowed union field comes before the struct lookup, since its name belongs to the
        // variant the union is known to hold. The three indices are required outputs and are not
        // used here.
        if (const AstField *f = lwr_narrowed_field(ctx, e, &nrow, &nvariant, &nfield)) return f->type;
        i32 row = lwr_expr_struct_idx(ctx, e->field.object);
        // Once the object has a struct row, that row decides: an unknown field gives null and is
        // not looked up as a component member, module global or dotted constant.
        if (row >= 0) return field_type(ctx, row, e->field.name, e->field.name_len);
        // A member of the instance the object holds.
        if (CompMember m; lwr_expr_comp_field(ctx, e, &m)) return m.type;
        if (const TypeRef *t = lwr_constraint_field_type(ctx, e)) return t;
        if (i32 g = lwr_module_global(ctx, e); g >= 0) return ctx->globals[g].type;
        return const_type(lwr_dotted_const(ctx, e));
    }
    case EXPR_INDEX: {
        // No TypeRef exists in the tree for the slice a range makes, so the answer is null.
        // lwr_expr_slice_elem and lwr_expr_slice_elem_type recognise the range themselves.
        if (is_range(e->index.index)) return nullptr;
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->index.object));
        if (!t) return nullptr;
        if (t->kind == TYPE_PTR) {
            // Indexing a pointer to an array indexes the array behind it. With p a pointer to an
            // array of i32, p[i] is an i32; without this test it would be the whole array. For any
            // other pointer, p[i] is the pointee.
            const TypeRef *in = lwr_resolve_alias(ctx, t->ptr.inner);
            if (in && in->kind == TYPE_ARRAY) return in->array.elem;
            return t->ptr.inner;
        }
        if (t->kind == TYPE_ARRAY) return t->array.elem;
        if (t->kind == TYPE_SLICE) return t->slice.elem;
        return nullptr;
    }
    case EXPR_UNARY: {
        // Negation and ~ keep their operand's type. For & the answer is null, because no pointer
        // TypeRef is built here, which is why other queries check lwr_is_address_of themselves.
        if (e->unary.op != TOK_STAR) return e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE ? lwr_expr_type_ref(ctx, e->unary.operand) : nullptr;
        // *&x is x. It needs its own case because &x has no type of its own to take a pointee
        // from.
        if (lwr_is_address_of(e->unary.operand)) return lwr_expr_type_ref(ctx, e->unary.operand->unary.operand);
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->unary.operand));
        return t && t->kind == TYPE_PTR ? t->ptr.inner : nullptr;
    }
    case EXPR_CAST: return e->cast.type;
    case EXPR_UNWRAP: return e->unwrap.unwrapped_type;
    case EXPR_OR_RETURN: return e->or_return.value_type;
    case EXPR_OR_BLOCK: return e->or_block.value_type;
    case EXPR_CALL: return lwr_is_error_of(e) ? lwr_error_of_type(ctx, e) : lwr_call_return_type(ctx, e);
    // The then branch stands for the whole expression, here and in rtype_kind_of, so the two
    // answers agree. The else branch is not consulted.
    case EXPR_IF_EXPR: return lwr_expr_type_ref(ctx, e->if_expr.then);
    case EXPR_DISPATCH: return lwr_dispatch_ret_type(ctx, e);
    case EXPR_ARRAY_LIT: return e->array_lit.type;
    case EXPR_BUILTIN: {
        // @replace gives the place's old value: the pointee of its first argument.
        if (e->builtin.name_len == 7 && std::memcmp(e->builtin.name, "replace", 7) == 0 && e->builtin.arg_count >= 1) {
            const AstExpr *a = e->builtin.args[0];
            // With @replace(&x, ...) the place is written out, so its type is x's own. Asking for
            // the type of &x would give null.
            if (a && a->kind == EXPR_UNARY && a->unary.op == TOK_AMP) return lwr_expr_type_ref(ctx, a->unary.operand);
            const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, a));
            return t && t->kind == TYPE_PTR ? t->ptr.inner : nullptr;
        }
        // @offset moves a pointer and keeps its type.
        if (e->builtin.name_len == 6 && std::memcmp(e->builtin.name, "offset", 6) == 0 && e->builtin.arg_count == 2)
            return lwr_expr_type_ref(ctx, e->builtin.args[0]);
        // Builtins not matched above are left to the frame builtins' own table of types.
        return lwr_frame_builtin_type(ctx, e);
    }
    default: return nullptr;
    }
}

// Looks through any number of minus signs, so -1.5 and -(-1.5) both count, while -x does not.
// rtype_kind_of uses this to let a literal take the width of the float beside it.
bool lwr_is_float_literal(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_FLOAT;
}

// Decides whether an integer expression may take the type of its neighbour. 1 << 3 | 2 qualifies;
// 1 + n does not, since both sides of each operator must be literal.
bool lwr_expr_is_untyped_int(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return false;
    // The substituted expression already sits in a register with a fixed kind, so it can't adopt
    // another type even if it was written with literals alone.
    if (e == ctx->subst_expr && e->kind == EXPR_BINARY) return false;
    // An integer-literal expression as the integer result rule reads one: literals (one above
    // the i64 range too) under - and ~ and joined by arithmetic. A constant's name is none: the
    // checker types it, and the arithmetic beside it takes that type.
    switch (e->kind) {
    case EXPR_INT: return true;
    case EXPR_BINARY:
        switch (e->binary.op) {
        case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT:
        case TOK_AMP: case TOK_PIPE: case TOK_CARET: case TOK_LTLT: case TOK_GTGT:
            return lwr_expr_is_untyped_int(ctx, e->binary.left) && lwr_expr_is_untyped_int(ctx, e->binary.right);
        default: return false;
        }
    case EXPR_UNARY:
        return (e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE) && lwr_expr_is_untyped_int(ctx, e->unary.operand);
    default: return false;
    }
}

// The magnitude 9223372036854775808 is one above the largest i64, so the literal alone reads as
// u64. This picks out exactly its negation, which does fit an i64. Any other literal above the
// range keeps the u64 kind under a minus.
bool lwr_is_i64_min_literal(const AstExpr *e) {
    return e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS && e->unary.operand && e->unary.operand->kind == EXPR_INT &&
           e->unary.operand->int_lit.above_i64 && u64(e->unary.operand->int_lit.value) == u64(1) << 63;
}

// Maps an operator token to its TAC operation without looking at operand types. The caller has to
// deal with overloaded operators, strings and the logical operators first.
u32 lwr_binop_to_tac(u32 op) {
    switch (op) {
    case TOK_PLUS: return TAC_ADD;
    case TOK_MINUS: return TAC_SUB;
    case TOK_STAR: return TAC_MUL;
    case TOK_SLASH: return TAC_DIV;
    case TOK_PERCENT: return TAC_MOD;
    case TOK_AMP: return TAC_AND;
    case TOK_PIPE: return TAC_OR;
    case TOK_CARET: return TAC_XOR;
    case TOK_LT: return TAC_CMP_LT;
    case TOK_GT: return TAC_CMP_GT;
    case TOK_EQEQ: return TAC_CMP_EQ;
    case TOK_BANGEQ: return TAC_CMP_NE;
    case TOK_LTEQ: return TAC_CMP_LE;
    case TOK_GTEQ: return TAC_CMP_GE;
    case TOK_LTLT: return TAC_SHL;
    case TOK_GTGT: return TAC_SHR;
    // && and || end up here as well, so a caller must not take TAC_ADD as proof that the operator
    // was a plus. rtype_kind_of returns RT_BOOL for them before it calls this.
    default: return TAC_ADD;
    }
}

// The range test depends on the order of the TAC codes from TAC_ADD to TAC_XOR, so inserting or
// moving codes there changes which result rule an operation gets.
u32 lwr_int_binop_rtype(u32 op, u32 l, u32 r) {
    if (op >= TAC_ADD && op <= TAC_XOR) {
        // Bitwise operations on two bools stay bool. With a bool on one side alone, the rules
        // below decide.
        if ((op == TAC_AND || op == TAC_OR || op == TAC_XOR) && l == RT_BOOL && r == RT_BOOL) return RT_BOOL;
        // The checker's integer result rule: the wider side, the left one at one width whatever
        // the signs, so i64 + u64 is an i64 computed as one.
        if (lwr_is_int_rtype(l) && lwr_is_int_rtype(r)) return vesk_type_size(r) > vesk_type_size(l) ? r : l;
        // Reached when at least one side is not an integer kind, so there are no two widths to
        // compare.
        if (l == RT_U64 || r == RT_U64) return RT_U64;
        return RT_I64;
    }
    // The shift count has no say in the type: a u8 shifted by an i64 is still a u8.
    if (op == TAC_SHL || op == TAC_SHR) return lwr_is_int_rtype(l) ? l : RT_I64;
    return RT_I64;
}

// Adds literals to the plain kind rule. For a u8 x, x + 1 arrives as RT_U8 and RT_I64; the literal
// side is set to RT_U8 and the result is RT_U8, where the wider-side rule alone would give RT_I64.
u32 lwr_int_binop_rtype_ast(LowerCtx *ctx, u32 op, u32 l, u32 r, const AstExpr *le, const AstExpr *re) {
    // Shifts skip the adoption, so in 1 << n the literal keeps its own kind instead of taking that
    // of the count.
    if (op != TAC_SHL && op != TAC_SHR) {
        bool lit_l = lwr_expr_is_untyped_int(ctx, le), lit_r = lwr_expr_is_untyped_int(ctx, re);
        // Literals alone: one written above the i64 range makes the arithmetic u64.
        if (lit_l && lit_r && lwr_is_int_rtype(l) && lwr_is_int_rtype(r)) return r == RT_U64 ? r : l;
        // The right literal is tried first. Since two integer literals have already returned, at
        // most one side adopts the other's kind.
        if (lit_r && lwr_is_int_rtype(l)) r = l;
        else if (lit_l && lwr_is_int_rtype(r)) l = r;
    }
    return lwr_int_binop_rtype(op, l, r);
}

static bool is_compare(u32 op) {
    return op == TOK_LT || op == TOK_GT || op == TOK_EQEQ || op == TOK_BANGEQ || op == TOK_LTEQ || op == TOK_GTEQ;
}

// Computes the answer behind lwr_expr_is_string. A false answer covers unknown types too, so it
// does not prove that the expression has some other type.
static bool is_string_of(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return false;
    // A substituted binary expression is judged by the register it is already in. Its operands are
    // not looked at again.
    if (e == ctx->subst_expr && e->kind == EXPR_BINARY) return subst_kind(ctx) == RT_STRING;
    switch (e->kind) {
    case EXPR_STRING:
    case EXPR_INTERP: return true;
    case EXPR_BINARY: {
        // Down the left spine of a + b + c ... without recursion; only right sides recurse.
        const AstExpr *x = e;
        // One string operand makes the whole chain a string. For n + "x" + m the loop sees m, then
        // "x", and answers true without reaching n. It stops at the substituted node, whose kind
        // the final query below reads from its register.
        for (; x && x->kind == EXPR_BINARY && x != ctx->subst_expr; x = x->binary.left) {
            // Any operator but a plain + ends the walk with false, and so does a + that stands for
            // a method, whose result need not be a string.
            if (x->binary.op != TOK_PLUS || x->binary.op_method) return false;
            if (lwr_expr_is_string(ctx, x->binary.right)) return true;
        }
        // x is now the leftmost operand or the substituted node, so this call can't start the same
        // walk again. A null operand gives false.
        return lwr_expr_is_string(ctx, x);
    }
    case EXPR_INDEX:
        // A range of a string is a slice of its u8 elements and no longer a string value.
        if (is_range(e->index.index)) return false;
        return lwr_expr_rtype_kind(ctx, e) == RT_STRING;
    case EXPR_IDENT:
        // A constant nobody gave a type is what its initializer is.
        if (!lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len) && lwr_find_global(ctx, e->ident.name, e->ident.name_len) < 0) {
            const AstConst *c = lwr_find_const(ctx, e->ident.name, e->ident.name_len);
            // Reached for constants alone, as a local or global of the same name rules this path
            // out. The question moves on to the initializer, which may itself name another
            // constant.
            if (c && !c->type && c->init) return lwr_expr_is_string(ctx, c->init);
        }
        // The null test keeps an expression of unknown type from counting as a string, whatever
        // kind lwr_resolve_rtype gives for no type.
        return lwr_resolve_rtype(ctx, lwr_expr_type_ref(ctx, e)) == RT_STRING && lwr_expr_type_ref(ctx, e) != nullptr;
    default: return lwr_resolve_rtype(ctx, lwr_expr_type_ref(ctx, e)) == RT_STRING && lwr_expr_type_ref(ctx, e) != nullptr;
    }
}

// Syntax answers first: literals, comparisons and logical operators need no type lookup. What is
// left falls through to the register kind, which also covers overloaded operators that return a
// bool.
bool lwr_expr_is_bool(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return false;
    if (e == ctx->subst_expr && e->kind == EXPR_BINARY) return subst_kind(ctx) == RT_BOOL;
    switch (e->kind) {
    case EXPR_BOOL:
    case EXPR_IS: return true;
    case EXPR_BINARY: {
        u32 op = e->binary.op;
        // a & b is bool when both sides are, the same rule as in lwr_int_binop_rtype. Flag tests
        // such as bits & 4 are therefore not bool.
        if (op == TOK_AMP || op == TOK_PIPE || op == TOK_CARET)
            return lwr_expr_is_bool(ctx, e->binary.left) && lwr_expr_is_bool(ctx, e->binary.right);
        if (is_compare(op) || op == TOK_AMPAMP || op == TOK_PIPEPIPE) return true;
        break;
    }
    case EXPR_UNARY:
        if (e->unary.op == TOK_BANG) return true;
        break;
    default: break;
    }
    return lwr_expr_rtype_kind(ctx, e) == RT_BOOL;
}

// A true answer also promises a non-null operand, so callers read e->unary.operand without testing
// it again.
bool lwr_is_address_of(const AstExpr *e) { return e && e->kind == EXPR_UNARY && e->unary.op == TOK_AMP && e->unary.operand; }

// Tries sources from the most exact to the least: the operand of a written &x, the declared
// pointer type, the element kind recorded on a local, and last RT_I64. A caller can't tell that
// last default from a real i64 pointee.
u32 lwr_pointee_rtype_of_expr(LowerCtx *ctx, const AstExpr *e) {
    // `&x` points at x.
    if (lwr_is_address_of(e))
        if (const TypeRef *in = lwr_expr_type_ref(ctx, e->unary.operand)) {
            u32 r = lwr_resolve_rtype(ctx, in);
            // A pointer to void is read as bytes, so a load through it has a real kind.
            // lwr_pointee_size_of_expr gives the matching size of 1.
            return r == RT_VOID ? RT_U8 : r;
        }
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (t && t->kind == TYPE_PTR) {
        u32 r = lwr_resolve_rtype(ctx, t->ptr.inner);
        return r == RT_VOID ? RT_U8 : r;
    }
    // For a local whose declared type says nothing about a pointee, the element kind in its table
    // entry is used if one is set.
    if (e && e->kind == EXPR_IDENT)
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len))
            if (l->elem_rtype != RT_VOID) return l->elem_rtype;
    return RT_I64;
}

// Gives the step in bytes from one pointee to the next. An expression with no known pointee gives
// 8, which matches the RT_I64 default of the kind query above.
u64 lwr_pointee_size_of_expr(LowerCtx *ctx, const AstExpr *e) {
    i32 s = lwr_ptr_elem_struct_idx(ctx, e);
    // A struct size of zero is not accepted here, and the type's own kind then decides. Slices of
    // structs pass through here as well, since lwr_ptr_elem_struct_idx reads their element.
    if (s >= 0 && lwr_struct_byte_size(ctx, s)) return lwr_struct_byte_size(ctx, s);
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    // &x has no type reference, so it misses the pointer test and takes x's type as the pointee.
    const TypeRef *pointee = t && t->kind == TYPE_PTR ? t->ptr.inner : lwr_is_address_of(e) ? lwr_expr_type_ref(ctx, e->unary.operand) : nullptr;
    if (pointee) {
        VKind k;
        lwr_vkind_of_type(&k, ctx, pointee);
        if (k.kind == RT_VOID) return 1;
        return lwr_vkind_size(ctx, &k);
    }
    return 8;
}

// Pointers and slices give their element's struct. An array, a written &x or a pointer to a
// pointer gives -1.
i32 lwr_ptr_elem_struct_idx(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (!t) return -1;
    if (t->kind == TYPE_PTR) return struct_of_type(ctx, t->ptr.inner);
    if (t->kind == TYPE_SLICE) return struct_of_type(ctx, t->slice.elem);
    return -1;
}

// through_ptr may be null. It is cleared before anything else, so it holds a defined value when
// the result is null, and becomes 1 only for an array found behind a pointer.
const TypeRef *lwr_expr_array_type(LowerCtx *ctx, const AstExpr *e, u8 *through_ptr) {
    if (through_ptr) *through_ptr = 0;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (t && t->kind == TYPE_PTR) {
        const TypeRef *in = lwr_resolve_alias(ctx, t->ptr.inner);
        if (in && in->kind == TYPE_ARRAY) {
            if (through_ptr) *through_ptr = 1;
            return in;
        }
        return nullptr;
    }
    return t && t->kind == TYPE_ARRAY ? t : nullptr;
}

// Matches name.field alone, where name has an active narrowing; longer paths such as a.b.c are not
// narrowed. The outputs are written only on success, so a caller must not read them after a null
// result.
const AstField *lwr_narrowed_field(LowerCtx *ctx, const AstExpr *e, i32 *row, i32 *variant, i32 *field) {
    if (!e || e->kind != EXPR_FIELD || !e->field.object || e->field.object->kind != EXPR_IDENT || !ctx->narrow_count) return nullptr;
    const AstExpr *o = e->field.object;
    const NarrowingEntry *n = lwr_find_narrowing(ctx, o->ident.name, o->ident.name_len);
    // n is read below without a null test, so lwr_narrowed_var_offset must not give -2 for a name
    // that has no narrowing.
    if (lwr_narrowed_var_offset(n) != -2) return nullptr;
    // The name must still be the narrowed union (or a pointer to it), not a later local
    // that hides it.
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, o));
    if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
    i32 r = t && t->kind == TYPE_NAMED ? lwr_find_tagged_type(ctx, t->named.name, t->named.name_len) : -1;
    // Declarations are compared, not row numbers, so two rows of the same union still match while
    // a later variable of another type is turned away.
    if (r < 0 || ctx->taggeds[r].decl != ctx->taggeds[n->tagged_idx].decl) return nullptr;
    i32 f = lwr_tagged_variant_field_index(ctx, n->tagged_idx, n->variant_idx, e->field.name, e->field.name_len);
    const AstTaggedVariant &v = ctx->taggeds[n->tagged_idx].variants[n->variant_idx];
    if (f < 0 || !v.fields) return nullptr;
    *row = n->tagged_idx;
    *variant = n->variant_idx;
    *field = f;
    return &v.fields[f];
}

const TypeRef *lwr_expr_slice_type(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    return t && t->kind == TYPE_SLICE ? t : nullptr;
}

// The result says whether e is a slice, and out holds the element's register kind. Because out
// starts as RT_I64, a caller that ignores a false result would read that as a real element kind.
bool lwr_expr_slice_elem(LowerCtx *ctx, const AstExpr *e, u32 *out) {
    *out = RT_I64;
    Depth d(ctx);
    if (!e || !d.ok) return false;
    // A range has no type reference, so its element comes from what is sliced: u8 for a string,
    // the element of an array or of a pointer to one, and otherwise the element of the sliced
    // slice.
    if (e->kind == EXPR_INDEX && is_range(e->index.index)) {
        if (lwr_expr_is_string(ctx, e->index.object)) {
            *out = RT_U8;
            return true;
        }
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->index.object));
        if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
        if (t && t->kind == TYPE_ARRAY) {
            VKind k;
            lwr_vkind_of_type(&k, ctx, t);
            *out = k.elem_count > 0 ? k.elem_kind : lwr_resolve_rtype(ctx, t->array.elem);
            return true;
        }
        // Strips one range and asks again, so for s[1..9][2..4] the question ends at s. The depth
        // guard bounds the recursion.
        return lwr_expr_slice_elem(ctx, e->index.object, out);
    }
    const TypeRef *s = lwr_expr_slice_type(ctx, e);
    if (!s) return false;
    *out = lwr_resolve_rtype(ctx, s->slice.elem);
    return true;
}

// The enum an identifier or a dotted name (an enum of another module, m.Level) denotes when
// its first name is no local, or -1.
static i32 enum_named(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *first = lwr_dotted_first(ctx, e);
    // A local with the same name as the first part hides the enum. Only that first part can be
    // hidden; in m.Level it is m.
    if (!first || lwr_find_local_entry(ctx, first->ident.name, first->ident.name_len)) return -1;
    char dotted[256];
    u32 n = 0;
    // A name that can't be written into the buffer gives -1, the same as a name that is no enum.
    return vesk_expr_dotted(e, dotted, sizeof dotted, &n) ? lwr_find_enum(ctx, dotted, n) : -1;
}

namespace {

// The u8 elements of a range taken of a string: one record, never written after it is made.
const TypeRef *byte_type() {
    // Built on the first call and kept for the whole run, so callers can hold the pointer as they
    // would one into the tree. It is shared by all callers and must stay unwritten.
    static const TypeRef u8_type = [] {
        TypeRef t{};
        t.kind = TYPE_PRIM;
        t.prim.prim = TOK_KW_U8;
        return t;
    }();
    return &u8_type;
}

}  // namespace

// Follows the same steps as lwr_expr_slice_elem but keeps the full TypeRef, which a register kind
// can't replace for structs and nested types. The two need to change together.
const TypeRef *lwr_expr_slice_elem_type(LowerCtx *ctx, const AstExpr *e) {
    // The loop takes the place of recursion. For s[1..9][2..4] the first two rounds each strip a
    // range and the third finds the slice type of s. After 64 rounds the answer is null.
    for (u32 depth = 0; e && depth < 64; depth++) {
        const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_slice_type(ctx, e));
        if (t) return t->slice.elem;
        if (e->kind != EXPR_INDEX || !is_range(e->index.index)) return nullptr;
        const AstExpr *object = e->index.object;
        if (lwr_expr_is_string(ctx, object)) return byte_type();
        t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, object));
        if (t && t->kind == TYPE_PTR) t = lwr_resolve_alias(ctx, t->ptr.inner);
        if (t && t->kind == TYPE_ARRAY) return t->array.elem;
        e = object;
    }
    return nullptr;
}

// The enum a pointer expression points to, or -1.
static i32 pointee_enum(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    if (!t || t->kind != TYPE_PTR) return -1;
    const TypeRef *in = lwr_resolve_alias(ctx, t->ptr.inner);
    return in && in->kind == TYPE_NAMED ? lwr_find_enum(ctx, in->named.name, in->named.name_len) : -1;
}

// The tagged union a receiver is, or points to, or -1.
static i32 receiver_tagged_idx(LowerCtx *ctx, const AstExpr *e) {
    const TypeRef *t = named_pointee(ctx, lwr_expr_type_ref(ctx, e));
    return t && t->kind == TYPE_NAMED ? lwr_find_tagged_type(ctx, t->named.name, t->named.name_len) : -1;
}

// Gives the index of the function a call reaches, or -1 when the callee is a value to call through
// or is unknown. receiver_passed becomes 1 when the object before the dot has to go in as an
// argument. The order of the cases below is the order in which names hide one another.
i32 lwr_resolve_callee(LowerCtx *ctx, const AstExpr *callee, u8 *receiver_passed) {
    if (receiver_passed) *receiver_passed = 0;
    if (!callee) return -1;
    if (callee->kind == EXPR_IDENT) {
        // A local hides a function of the same name, so the call goes through the local's value.
        if (lwr_find_local_entry(ctx, callee->ident.name, callee->ident.name_len)) return -1;
        i32 f = lwr_find_fn(ctx, callee->ident.name, callee->ident.name_len);
        if (f >= 0 && !lwr_fn_is_method(ctx, f)) return f;
        // The name lookup can land on a method, which a bare name should not reach, so this
        // searches for a plain function of that name. If there is none, the first result stands,
        // be it a method or -1.
        for (u32 i = 0; i < ctx->tac->fns_count; i++) {
            const TacFn &fn = ctx->tac->fns[i];
            if (same(fn.name, fn.name_len, callee->ident.name, callee->ident.name_len) && !lwr_fn_is_method(ctx, i32(i))) return i32(i);
        }
        return f;
    }
    if (callee->kind == EXPR_FIELD && callee->field.object) {
        const AstExpr *a = callee->field.object;
        // Tries a.f as a function whose full name contains the dot. A local named a rules this
        // out, because a.f is then a member of its value.
        if (a->kind == EXPR_IDENT && !lwr_find_local_entry(ctx, a->ident.name, a->ident.name_len)) {
            char name[256];
            u32 n = a->ident.name_len + 1 + callee->field.name_len;
            // For math.sin the length is 4 + 1 + 3 = 8. No terminator is written, since the length
            // goes along with the buffer. A name that does not fit skips this case and goes on to
            // the others.
            if (n < sizeof name) {
                std::memcpy(name, a->ident.name, a->ident.name_len);
                name[a->ident.name_len] = '.';
                std::memcpy(name + a->ident.name_len + 1, callee->field.name, callee->field.name_len);
                i32 f = lwr_find_fn(ctx, name, n);
                if (f >= 0 && !lwr_fn_is_method(ctx, f)) return f;
            }
        }
        i32 row = lwr_expr_struct_idx(ctx, a);
        if (row >= 0) {
            // A field hides a method of the same name: -1 makes the call go through the value
            // stored in the field.
            if (lwr_struct_field_index(ctx, row, callee->field.name, callee->field.name_len) >= 0) return -1;
            const StructLayout &s = ctx->structs[row];
            i32 pos = lwr_find_method_for_type(ctx, callee->field.name, callee->field.name_len, s.name, s.name_len);
            // The flag is set only with a found method, so a -1 result leaves it at 0.
            if (pos >= 0 && receiver_passed) *receiver_passed = 1;
            return pos;
        }
        // A tagged union's method, on a value or through a pointer to one.
        if (i32 tg = receiver_tagged_idx(ctx, a); tg >= 0) {
            // Methods are looked up under the name of the row that an alias stands for, not under
            // the alias's own name. One step is followed.
            const TaggedLayout &t = ctx->taggeds[ctx->taggeds[tg].alias >= 0 ? ctx->taggeds[tg].alias : tg];
            i32 pos = lwr_find_method_for_type(ctx, callee->field.name, callee->field.name_len, t.name, t.name_len);
            // Unlike a struct, a tagged union without such a method does not end the search.
            if (pos >= 0) {
                if (receiver_passed) *receiver_passed = 1;
                return pos;
            }
        }
        // The accessors on the enum itself take the value as their argument.
        if (i32 en = enum_named(ctx, a); en >= 0) {
            const char *m = callee->field.name;
            u32 ml = callee->field.name_len;
            // A method declared on the enum under this name takes precedence over the generated
            // accessor. receiver_passed stays 0 in this case, because the text before the dot is a
            // type and not a value to pass.
            if (en >= 0 && lwr_find_method_for_type(ctx, m, ml, ctx->enums[en].name, ctx->enums[en].name_len) < 0) {
                i32 f = lwr_enum_accessor_fn(ctx, en, m, ml);
                if (f >= 0) return f;
            }
        }
        // Now the object is taken as a value: an enum, or a pointer to one. Aliases are followed
        // for the method lookup as with tagged unions, but the accessor lookup gets the row as
        // found.
        i32 en = lwr_expr_enum_idx(ctx, a);
        if (en < 0) en = pointee_enum(ctx, a);
        if (en >= 0) {
            const EnumEntry &e = ctx->enums[ctx->enums[en].alias >= 0 ? ctx->enums[en].alias : en];
            i32 pos = lwr_find_method_for_type(ctx, callee->field.name, callee->field.name_len, e.name, e.name_len);
            // On a value only "name" and "desc" are accessors; the value is their argument.
            if (pos < 0 && callee->field.name_len == 4) pos = lwr_enum_accessor_fn(ctx, en, callee->field.name, 4);
            if (pos >= 0 && receiver_passed) *receiver_passed = 1;
            return pos;
        }
    }
    return -1;
}

i32 lwr_find_call_fn(LowerCtx *ctx, const AstExpr *e) {
    return e && e->kind == EXPR_CALL ? lwr_resolve_callee(ctx, e->call.callee, nullptr) : -1;
}

// Resolves the callee first, then tries a component method, a function pointer and a dispatch.
// Null can mean a function without a result as well as an unknown one.
const TypeRef *lwr_call_return_type(LowerCtx *ctx, const AstExpr *call) {
    if (!call || call->kind != EXPR_CALL) return nullptr;
    i32 f = lwr_resolve_callee(ctx, call->call.callee, nullptr);
    if (f >= 0) {
        const AstFn *fn = lwr_get_ast_fn(ctx, f);
        // A function without an AstFn gets its type from the enum function table, as it has no
        // declaration to read.
        return fn ? fn->ret : lwr_enum_fn_ret_type(ctx, f);
    }
    if (const AstFn *m = lwr_comp_call_method(ctx, call)) return m->ret;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, call->call.callee));
    // A pointer marked extern_ is not answered here, though rtype_kind_of still reads its result
    // kind from the same type.
    if (t && t->kind == TYPE_FNPTR && !t->fnptr.extern_) return t->fnptr.ret;
    return lwr_dispatch_ret_type(ctx, call);
}

u32 lwr_call_ret_rtype(LowerCtx *ctx, const AstExpr *call) {
    i32 f = lwr_find_call_fn(ctx, call);
    // The kind recorded on the TAC function comes first. A ret of 0 means that nothing can be read
    // there, and the written return type decides.
    if (f >= 0 && ctx->tac->fns[f].ret) return ctx->tac->fns[f].ret;
    const TypeRef *t = lwr_call_return_type(ctx, call);
    return t ? lwr_resolve_rtype(ctx, t) : RT_I64;
}

// Covers enum values and also names such as Level.High, where the object names the enum. The field
// is not checked to be one of its variants. A pointer to an enum gives -1; lwr_resolve_callee
// handles that with pointee_enum.
i32 lwr_expr_enum_idx(LowerCtx *ctx, const AstExpr *e) {
    if (!e) return -1;
    if (e->kind == EXPR_IDENT)
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len))
            if (l->enum_idx >= 0) return l->enum_idx;
    if (e->kind == EXPR_FIELD && e->field.object)
        if (i32 en = enum_named(ctx, e->field.object); en >= 0) return en;
    const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e));
    return t && t->kind == TYPE_NAMED ? lwr_find_enum(ctx, t->named.name, t->named.name_len) : -1;
}

// Computes the answer behind lwr_expr_struct_idx: the struct whose members can be reached with a
// dot from e. A pointer to a struct mostly counts as that struct, so a row found here does not
// prove that e holds the struct by value.
static i32 struct_idx_of(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return -1;
    switch (e->kind) {
    case EXPR_IDENT: {
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) {
            // The row stored on the local is used first. Otherwise its declared type is read,
            // through one pointer.
            if (l->struct_idx >= 0) return l->struct_idx;
            return struct_of_type(ctx, named_pointee(ctx, l->decl_type));
        }
        if (CompMember m; lwr_expr_comp_field(ctx, e, &m)) return struct_of_type(ctx, m.type);
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        if (g >= 0) return ctx->globals[g].struct_idx;
        const AstConst *c = lwr_find_const(ctx, e->ident.name, e->ident.name_len);
        // A constant nobody gave a type has its initializer's struct: a literal's, or that of
        // the constant it names, followed in a loop along a chain of such names.
        for (u32 steps = 0; c && !c->type && c->init && c->init->kind == EXPR_IDENT && steps < kAliasFollowMax; steps++) {
            const AstConst *next = lwr_find_const(ctx, c->init->ident.name, c->init->ident.name_len);
            if (!next || next == c) break;
            c = next;
        }
        if (c && !c->type && c->init && (c->init->kind == EXPR_STRUCT_LIT || c->init->kind == EXPR_IDENT || c->init->kind == EXPR_FIELD))
            return lwr_expr_struct_idx(ctx, c->init);
        return struct_of_type(ctx, const_type(c));
    }
    case EXPR_BINARY: {
        BinaryMethod m;
        // Arithmetic gives a struct only through an operator method. A negated method result is a
        // bool, so it has no struct.
        if (lwr_binary_method(ctx, e, &m) && !m.negate) {
            i32 s, t;
            lwr_fn_return_aggregate(ctx, m.fn, &s, &t);
            return s;
        }
        return -1;
    }
    case EXPR_UNARY:
        if (e->unary.op == TOK_MINUS) {
            i32 f = lwr_unary_method(ctx, e);
            if (f < 0) return -1;
            i32 s, t;
            lwr_fn_return_aggregate(ctx, f, &s, &t);
            return s;
        }
        // *&x is x again, so the question goes straight to x.
        if (e->unary.op == TOK_STAR && lwr_is_address_of(e->unary.operand)) return lwr_expr_struct_idx(ctx, e->unary.operand->unary.operand);
        if (e->unary.op == TOK_STAR) {
            i32 s = lwr_ptr_elem_struct_idx(ctx, e->unary.operand);
            // A pointer read through a pointer reaches its own pointee's members, as a
            // pointer local does.
            return s >= 0 ? s : struct_of_type(ctx, named_pointee(ctx, lwr_expr_type_ref(ctx, e)));
        }
        return -1;
    case EXPR_STRUCT_LIT: return lwr_find_struct(ctx, e->struct_lit.type, e->struct_lit.type_len);
    case EXPR_FIELD: {
        i32 row = lwr_expr_struct_idx(ctx, e->field.object);
        if (row >= 0) {
            const StructLayout &s = ctx->structs[row];
            u32 n = e->field.name_len;
            // A name of two to four letters that is no real field is taken as a swizzle. The table
            // is matched by length alone, without comparing letters. If no entry fits and the
            // length equals the field count, the result is the same struct: zyx on a three-field
            // vector stays that vector.
            if (n >= 2 && n <= 4 && lwr_struct_field_index(ctx, row, e->field.name, n) < 0) {
                for (u32 k = 0; k < s.swizzle_count; k++)
                    if (s.swizzles[k].pattern_len == n) return lwr_find_struct(ctx, s.swizzles[k].result, s.swizzles[k].result_len);
                if (n == s.field_count) return row;
            }
            i32 f = lwr_struct_field_index(ctx, row, e->field.name, e->field.name_len);
            // A field of kind RT_ARRAY is left to its declared type, which gives -1, because an
            // array has no members of its own even when its elements are structs.
            if (f >= 0 && s.field_struct_idx[f] >= 0 && s.field_rtypes[f] != RT_ARRAY) return s.field_struct_idx[f];
        }
        return struct_of_type(ctx, named_pointee(ctx, lwr_expr_type_ref(ctx, e)));
    }
    case EXPR_CALL: {
        if (lwr_is_error_of(e)) return RT_OPTIONAL;
        i32 f = lwr_find_call_fn(ctx, e);
        if (f >= 0) {
            i32 s, t;
            lwr_fn_return_aggregate(ctx, f, &s, &t);
            if (s >= 0) return s;
        }
        // A returned pointer to a struct also counts, so f().x reaches the pointee's members.
        return struct_of_type(ctx, named_pointee(ctx, lwr_call_return_type(ctx, e)));
    }
    case EXPR_CAST: return struct_of_type(ctx, named_pointee(ctx, e->cast.type));
    // An unwrapped optional pointer is the pointer: its members are the pointee's.
    case EXPR_UNWRAP: return struct_of_type(ctx, named_pointee(ctx, lwr_expr_type_ref(ctx, e)));
    // A builtin's pointer (@offset) reaches its pointee's members.
    case EXPR_BUILTIN: return struct_of_type(ctx, named_pointee(ctx, lwr_expr_type_ref(ctx, e)));
    // No pointer is looked through here. An element of an array of pointers therefore gives -1,
    // which keeps the RT_STRUCT test for EXPR_INDEX in rtype_kind_of from taking a pointer for a
    // struct.
    default: return struct_of_type(ctx, lwr_expr_type_ref(ctx, e));
    }
}

static u32 local_rtype(const LocalEntry *l) { return l->struct_idx >= 0 && l->rtype == RT_STRUCT ? RT_STRUCT : l->rtype; }

// Computes the answer behind lwr_expr_rtype_kind. It always gives some kind: RT_I64 stands for a
// real i64 and for an unknown one alike, so a caller that must tell them apart needs a type query.
static u32 rtype_kind_of(LowerCtx *ctx, const AstExpr *e) {
    Depth d(ctx);
    if (!e || !d.ok) return RT_I64;
    if (e == ctx->subst_expr && e->kind == EXPR_BINARY) return subst_kind(ctx);
    switch (e->kind) {
    case EXPR_INT: return e->int_lit.above_i64 ? RT_U64 : RT_I64;
    case EXPR_FLOAT: return RT_F64;
    case EXPR_STRING:
    case EXPR_INTERP: return RT_STRING;
    case EXPR_COLOR: return RT_COLOR;
    case EXPR_BOOL:
    case EXPR_IS: return RT_BOOL;
    case EXPR_NULL: return RT_PTR;
    case EXPR_STRUCT_LIT: return RT_STRUCT;
    case EXPR_IDENT: {
        if (const LocalEntry *l = lwr_find_local_entry(ctx, e->ident.name, e->ident.name_len)) return local_rtype(l);
        i32 g = lwr_find_global(ctx, e->ident.name, e->ident.name_len);
        if (g >= 0) {
            u32 r = ctx->globals[g].rtype;
            // A global whose kind is not numeric, bool, pointer or string is reported as RT_PTR,
            // so a struct global does not show up as RT_STRUCT here.
            return (lwr_is_numeric_rtype(r) || r == RT_BOOL || r == RT_PTR || r == RT_STRING) ? r : RT_PTR;
        }
        const AstConst *c = lwr_find_const(ctx, e->ident.name, e->ident.name_len);
        if (c && lwr_const_value_type(c)) return lwr_resolve_rtype(ctx, lwr_const_value_type(c));
        if (c && c->init && (c->init->kind == EXPR_FLOAT || c->init->kind == EXPR_STRUCT_LIT)) return lwr_expr_rtype_kind(ctx, c->init);
        if (c && c->init && (c->init->kind == EXPR_BOOL || c->init->kind == EXPR_STRING)) return lwr_expr_rtype_kind(ctx, c->init);
        return RT_I64;
    }
    case EXPR_BINARY: {
        BinaryMethod m;
        u32 op = e->binary.op;
        // An operator method decides before any built-in rule, as its result need not be related
        // to the operand kinds. A ret of 0 is read as RT_I64.
        if (lwr_binary_method(ctx, e, &m)) {
            if (m.negate) return RT_BOOL;
            u32 r = ctx->tac->fns[m.fn].ret;
            return r ? r : RT_I64;
        }
        // Must come before the numeric rules, which would otherwise pick a kind for a joined
        // string from its operands.
        if (op == TOK_PLUS && (lwr_expr_is_string(ctx, e->binary.left) || lwr_expr_is_string(ctx, e->binary.right))) return RT_STRING;
        if (is_compare(op) || op == TOK_AMPAMP || op == TOK_PIPEPIPE) return RT_BOOL;
        // Depends on the order of the tokens between TOK_PLUS and TOK_PIPEPIPE; ~ and = are
        // excluded by name because neither is a binary arithmetic operator.
        if (op < TOK_PLUS || op > TOK_PIPEPIPE || op == TOK_TILDE || op == TOK_EQ) return RT_I64;
        u32 l = lwr_expr_rtype_kind(ctx, e->binary.left), r = lwr_expr_rtype_kind(ctx, e->binary.right);
        if (lwr_is_float_rtype(l) || lwr_is_float_rtype(r)) {
            // Two different float widths: for an f32 x, x * 2.0 stays f32 because the literal
            // gives way, while x times an f64 variable is f64. With one float side, that side's
            // kind wins, so an integer plus an f32 is an f32.
            if (lwr_is_float_rtype(l) && lwr_is_float_rtype(r) && l != r) {
                if (lwr_is_float_literal(e->binary.left)) return r;
                if (lwr_is_float_literal(e->binary.right)) return l;
                return RT_F64;
            }
            return lwr_is_float_rtype(l) ? l : r;
        }
        if ((op == TOK_AMP || op == TOK_PIPE || op == TOK_CARET) && l == RT_BOOL && r == RT_BOOL) return RT_BOOL;
        return lwr_int_binop_rtype_ast(ctx, lwr_binop_to_tac(op), l, r, e->binary.left, e->binary.right);
    }
    case EXPR_UNARY: {
        u32 op = e->unary.op;
        if (op == TOK_MINUS) {
            // A minus may call a method. Without one, the operand's kind is taken further down.
            i32 f = lwr_unary_method(ctx, e);
            if (f >= 0) return ctx->tac->fns[f].ret ? ctx->tac->fns[f].ret : RT_I64;
        }
        if (op == TOK_AMP) return RT_PTR;
        if (op == TOK_BANG) return RT_BOOL;
        // Has to come before the operand is asked, since the bare literal above the i64 range
        // would answer RT_U64.
        if (lwr_is_i64_min_literal(e)) return RT_I64;
        if (op == TOK_STAR) {
            if (lwr_is_address_of(e->unary.operand)) return lwr_expr_rtype_kind(ctx, e->unary.operand->unary.operand);
            const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->unary.operand));
            if (t && t->kind == TYPE_PTR) {
                VKind k;
                lwr_vkind_of_type(&k, ctx, t->ptr.inner);
                // For a wide pointee the dereference keeps the kind of the pointer expression
                // instead of taking the pointee's.
                if (lwr_vkind_is_wide(&k)) return lwr_expr_rtype_kind(ctx, e->unary.operand);
            }
            return lwr_pointee_rtype_of_expr(ctx, e->unary.operand);
        }
        return lwr_expr_rtype_kind(ctx, e->unary.operand);
    }
    case EXPR_CALL: {
        if (lwr_is_error_of(e)) return RT_OPTIONAL;
        i32 f = lwr_find_call_fn(ctx, e);
        if (f >= 0) return ctx->tac->fns[f].ret ? ctx->tac->fns[f].ret : RT_I64;
        // A call through a function pointer has the result its type names.
        if (const TypeRef *t = lwr_resolve_alias(ctx, lwr_expr_type_ref(ctx, e->call.callee)); t && t->kind == TYPE_FNPTR)
            return t->fnptr.ret ? lwr_resolve_rtype(ctx, t->fnptr.ret) : RT_I64;
        // lwr_expr_is_string answers a call from its type reference and not from this query, so
        // the two can't call each other in a circle.
        return lwr_expr_is_string(ctx, e) ? RT_STRING : RT_I64;
    }
    case EXPR_INDEX: {
        // The order matters: a range is tested before any element rule, a string's element is a
        // u8, and structs come before the general element kind. The local's table entry serves
        // objects whose type is not known.
        if (is_range(e->index.index)) return RT_SLICE;
        if (lwr_expr_is_string(ctx, e->index.object)) return RT_U8;
        if (lwr_expr_struct_idx(ctx, e) >= 0) return RT_STRUCT;
        VKind k;
        if (lwr_index_elem_kind(ctx, e->index.object, &k, nullptr)) return k.kind;
        const TypeRef *t = lwr_expr_type_ref(ctx, e);
        if (t) return lwr_resolve_rtype(ctx, t);
        if (e->index.object && e->index.object->kind == EXPR_IDENT)
            if (const LocalEntry *l = lwr_find_local_entry(ctx, e->index.object->ident.name, e->index.object->ident.name_len)) {
                if (l->rtype == RT_ARRAY) return l->array_elem_rtype;
                if (l->elem_rtype != RT_VOID) return l->elem_rtype;
            }
        return RT_I64;
    }
    case EXPR_FIELD: {
        // len on a string, slice or array is a built-in count and belongs to no struct row. For
        // other objects it is looked up as an ordinary field.
        if (e->field.name_len == 3 && std::memcmp(e->field.name, "len", 3) == 0 &&
            (lwr_expr_is_string(ctx, e->field.object) || lwr_expr_slice_type(ctx, e->field.object) || lwr_expr_array_type(ctx, e->field.object, nullptr)))
            return RT_I64;
        if (e->field.object && e->field.object->kind == EXPR_IDENT) {
            i64 v;
            // Level.High has the integer kind that backs the enum, unless a local named Level
            // hides it. The row from lwr_find_enum is used without a test, so a variant must
            // resolve only for names that lookup also finds.
            if (!lwr_find_local_entry(ctx, e->field.object->ident.name, e->field.object->ident.name_len) &&
                lwr_resolve_enum_variant(ctx, e->field.object->ident.name, e->field.object->ident.name_len, e->field.name, e->field.name_len, &v))
                return ctx->enums[lwr_find_enum(ctx, e->field.object->ident.name, e->field.object->ident.name_len)].backing;
        }
        i32 nrow, nvariant, nfield;
        if (lwr_narrowed_field(ctx, e, &nrow, &nvariant, &nfield)) {
            VKind k;
            lwr_tagged_field_vkind(&k, ctx, nrow, u32(nvariant), u32(nfield));
            // A kind of 0 in the variant's field is read as RT_I64, like a ret of 0 on a function.
            return k.kind ? k.kind : RT_I64;
        }
        i32 row = lwr_expr_struct_idx(ctx, e->field.object);
        if (row < 0) return RT_I64;
        if (lwr_struct_field_index(ctx, row, e->field.name, e->field.name_len) >= 0) {
            u32 r = lwr_struct_field_rtype(ctx, row, e->field.name, e->field.name_len);
            if (r != RT_I64) return r;
        }
        // An i64 or missing field: a swizzle when the struct has swizzle results.
        return e->field.name_len >= 2 && ctx->structs[row].swizzle_count ? RT_STRUCT : RT_I64;
    }
    case EXPR_CAST: return lwr_resolve_rtype(ctx, e->cast.type);
    case EXPR_BUILTIN: return lwr_builtin_rtype(ctx, e);
    case EXPR_UNWRAP:
    case EXPR_OR_RETURN:
    case EXPR_OR_BLOCK: {
        const TypeRef *t = lwr_expr_type_ref(ctx, e);
        return t ? lwr_resolve_rtype(ctx, t) : RT_I64;
    }
    case EXPR_IF_EXPR: return lwr_expr_rtype_kind(ctx, e->if_expr.then);
    default: return RT_I64;
    }
}

// The memoised entries: the first answer about an expression in a context is the one kept.
namespace {

// Packs any query result into the memo's single u64, and memo_value undoes it. An i32 of -1 is
// widened to all one bits and narrowed back to -1, so the "none" index survives the trip.
template <typename T>
u64 memo_word(T v) {
    if constexpr (std::is_pointer_v<T>) return u64(reinterpret_cast<uintptr_t>(v));
    else return u64(v);
}

template <typename T>
T memo_value(u64 w) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(uintptr_t(w));
    else return T(w);
}

// Shared path of the four entries below. A null expression gives none without touching the memo;
// otherwise a stored answer is returned as it is, and compute runs only on a miss.
template <typename T, typename F>
T memoised(LowerCtx *ctx, u32 kind, const AstExpr *e, T none, F compute) {
    if (!e) return none;
    u64 w;
    if (lwr_memo_find(ctx, kind, e, &w)) return memo_value<T>(w);
    lwr_memo_prime(ctx, e);
    // Read after priming, so only cuts that happen while compute runs count against this answer.
    u32 cuts = ctx->memo.cuts;
    T v = compute(ctx, e);
    // If the counter moved, in nested queries too, v is returned but not stored, and a later call
    // works it out afresh instead of repeating a cut answer.
    if (ctx->memo.cuts == cuts) lwr_memo_keep(ctx, kind, e, memo_word(v));
    return v;
}

}  // namespace

// Each entry has its own kind key, so the four answers about one expression do not overwrite each
// other. The functions above call these entries rather than the static ones, which is what
// memoises subexpressions.
const TypeRef *lwr_expr_type_ref(LowerCtx *ctx, const AstExpr *e) {
    return memoised<const TypeRef *>(ctx, LWR_Q_TYPE_REF, e, nullptr, type_ref_of);
}

// -1 serves both for a null expression and for one without a struct, so callers test for row >= 0
// before indexing ctx->structs.
i32 lwr_expr_struct_idx(LowerCtx *ctx, const AstExpr *e) { return memoised<i32>(ctx, LWR_Q_STRUCT_IDX, e, -1, struct_idx_of); }

// A null expression gives RT_I64, the same default rtype_kind_of uses for kinds it can't
// determine.
u32 lwr_expr_rtype_kind(LowerCtx *ctx, const AstExpr *e) { return memoised<u32>(ctx, LWR_Q_RTYPE, e, RT_I64, rtype_kind_of); }

bool lwr_expr_is_string(LowerCtx *ctx, const AstExpr *e) { return memoised<bool>(ctx, LWR_Q_IS_STRING, e, false, is_string_of); }
