// The builtin case of the expression checker: the order in which a builtin call is tried, and
// the rules written here rather than in builtin_rules.cpp: the 128-bit vector builtins, the AES
// and carry-less multiply intrinsics, and the scalar builtins.
#include <cstring>

#include "check/assign.h"
#include "check/builtins.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/operators.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/lookup.h"
#include "check/resolve.h"
#include "check/scope.h"

namespace {

// Treats a call whose args pointer is null as having no arguments, whatever its stored count says.
// arg() below makes no such test and no bounds check, so a checker compares the count before it
// indexes.
u32 arg_count(const AstExpr *e) { return e->builtin.args ? e->builtin.arg_count : 0; }
AstExpr *arg(const AstExpr *e, u32 i) { return e->builtin.args[i]; }
// An argument slot can hold null. The message then points at the call as a whole, so callers can
// report on argument i without testing it first.
SrcPos arg_pos(const AstExpr *e, u32 i) { return arg(e, i) ? arg(e, i)->pos : e->pos; }
const char *bname(TcContext *ctx, const AstExpr *e) {
    // The builtin's name carries a length and is printed with a precision, so it is not assumed to
    // end in a NUL. The "?" keeps a failed format from passing null on to a %s.
    const char *n = tc_fmt(ctx, "%.*s", int(e->builtin.name_len), e->builtin.name);
    return n ? n : "?";
}

// Used mostly after a wrong argument count: the call is already refused, but its arguments are
// still checked so that errors inside them are reported in the same run.
void check_args(TcContext *ctx, AstExpr *e) {
    for (u32 i = 0; i < arg_count(e); i++) check_expr(ctx, arg(e, i));
}

// The lane count follows from the lane kind, because a vector is 16 bytes: 4-byte u32 lanes give
// 16 / 4 = 4, a u32x4, and u8 gives 16 lanes. Nothing else here sets lanes.
RType type_vec(u32 lane_kind) {
    RType r = rtype_of(RT_VEC);
    r.lane_kind = lane_kind;
    r.lanes = 16 / rtype_kind_size(lane_kind);
    return r;
}

// An argument that names one of the vector types.
bool vec_type_named(const AstExpr *x, RType *out) {
    u32 lane_kind, lanes;
    // Only the spelling of a plain identifier is looked at, with no scope lookup. *out is written
    // on success alone, so callers must test the result before they read the type.
    if (!x || x->kind != EXPR_IDENT || !vesk_vec_type_by_name(x->ident.name, x->ident.name_len, &lane_kind, &lanes))
        return false;
    *out = type_vec(lane_kind);
    return true;
}

bool is_vec(const RType &t) { return t.kind == RT_VEC; }
// Comparing lane kinds is enough to compare vector types, since type_vec derives the number of
// lanes from the kind. Two operands that are not vectors fail even if their kinds agree.
bool one_vec_type(const RType &a, const RType &b) { return is_vec(a) && is_vec(b) && a.lane_kind == b.lane_kind; }
bool lanes64(const RType &t) { return t.lane_kind == RT_I64 || t.lane_kind == RT_U64; }
// An RT_ERROR operand makes the result poison without a new message. The checkers here report
// before they return poison of their own, so one mistake doesn't set off a chain of errors further
// out.
bool poisoned(const RType &a, const RType &b) { return a.kind == RT_ERROR || b.kind == RT_ERROR; }

// Checks two vector arguments of a call known to have two.
void two_vecs(TcContext *ctx, AstExpr *e, RType *a, RType *b) {
    *a = check_expr(ctx, arg(e, 0));
    *b = check_expr(ctx, arg(e, 1));
}

// The first argument is a type name and never goes through check_expr; only the second is a value.
RType check_splat(TcContext *ctx, AstExpr *e) {
    RType v;
    if (arg_count(e) != 2 || !vec_type_named(arg(e, 0), &v)) {
        tc_error(ctx, e->pos, "@splat takes a vector type and a value: @splat(u32x4, x)");
        // The value is still checked when the type was the mistake, so its own errors aren't
        // hidden until the next run.
        if (arg_count(e) == 2) check_expr(ctx, arg(e, 1));
        return rtype_poison();
    }
    RType x = check_expr(ctx, arg(e, 1));
    if (!rtype_kind_is_int(x.kind) && x.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 1), "@splat's value is an integer (the lane type of '%s')", rtype_name(ctx, v));
    // The vector type is returned even when the value was refused above. The first argument
    // settles the type alone, so code that uses the result can be checked normally.
    return v;
}

RType check_widen(TcContext *ctx, AstExpr *e) {
    bool lo = builtin_is(e, "widen_lo");
    if (arg_count(e) != 1) {
        tc_error(ctx, e->pos, lo ? "@widen_lo takes one vector" : "@widen_hi takes one vector");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType v = check_expr(ctx, arg(e, 0));
    if (v.kind == RT_ERROR) return v;
    // 64-bit lanes are refused because there is no wider lane to move to; the step to the next
    // kind below would leave the integers of that signedness.
    if (!is_vec(v) || lanes64(v)) {
        tc_errorf(ctx, e->pos, "@%s widens a vector of 8-, 16- or 32-bit lanes, got '%s'", bname(ctx, e), rtype_name(ctx, v));
        return rtype_poison();
    }
    // Relies on the RT_ integer kinds being numbered by rising width within one signedness, so
    // that u8 + 1 is u16. The lane count halves with it: a u8x16 widens to a u16x8. Reordering
    // that enum would break this line and the matching step down in check_narrow.
    return type_vec(v.lane_kind + 1);
}

// Two forms share the name. With two arguments the result keeps the operands' signedness, so two
// i16x8 give an i8x16. With three, the first names an unsigned result and the operands must be
// signed.
RType check_narrow(TcContext *ctx, AstExpr *e) {
    u32 n = arg_count(e);
    if (n == 3) {
        RType t;
        // The name test must come first: t has its lane kind only once vec_type_named has
        // succeeded.
        if (!vec_type_named(arg(e, 0), &t) || (t.lane_kind != RT_U8 && t.lane_kind != RT_U16)) {
            tc_error(ctx, e->pos, "@narrow(T, a, b) takes u8x16 or u16x8 as T");
            check_expr(ctx, arg(e, 1));
            check_expr(ctx, arg(e, 2));
            return rtype_poison();
        }
        RType a = check_expr(ctx, arg(e, 1)), b = check_expr(ctx, arg(e, 2));
        if (poisoned(a, b)) return rtype_poison();
        // The source lanes are signed and twice as wide as the result's: u8x16 needs two i16x8 (8
        // + 8 lanes make 16), and u16x8 needs two i32x4.
        RType need = type_vec(t.lane_kind == RT_U8 ? RT_I16 : RT_I32);
        if (!types_equal(a, need) || !types_equal(b, need)) {
            tc_errorf(ctx, e->pos, "@narrow(%s, a, b) takes two %s, got '%s' and '%s'", rtype_name(ctx, t),
                      rtype_name(ctx, need), rtype_name(ctx, a), rtype_name(ctx, b));
            return rtype_poison();
        }
        return t;
    }
    if (n != 2) {
        tc_error(ctx, e->pos, "@narrow takes two vectors of one type: @narrow(a, b), or a type and two: @narrow(T, a, b)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType a, b;
    two_vecs(ctx, e, &a, &b);
    if (poisoned(a, b)) return rtype_poison();
    u32 k = a.lane_kind;
    // The kind is read before a is known to be a vector, so it means something only together with
    // one_vec_type in the test below. 8-bit lanes have nothing narrower, and 64-bit lanes are not
    // offered.
    bool wide = k == RT_I16 || k == RT_I32 || k == RT_U16 || k == RT_U32;
    if (!one_vec_type(a, b) || !wide) {
        tc_errorf(ctx, e->pos, "@narrow takes two vectors of one type with 16- or 32-bit lanes, got '%s' and '%s'",
                  rtype_name(ctx, a), rtype_name(ctx, b));
        return rtype_poison();
    }
    // The reverse of the step in check_widen, resting on the same numbering: u32 - 1 is u16, so
    // two u32x4 become one u16x8. The test above has ruled out 8-bit kinds, for which the step
    // would leave the family.
    return type_vec(k - 1);
}

RType check_lane_compare(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 2) {
        tc_error(ctx, e->pos, "a lane comparison takes two vectors: @eq(a, b)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType a, b;
    two_vecs(ctx, e, &a, &b);
    if (poisoned(a, b)) return rtype_poison();
    if (!one_vec_type(a, b)) {
        tc_errorf(ctx, e->pos, "@%s compares two vectors of one type, got '%s' and '%s'", bname(ctx, e),
                  rtype_name(ctx, a), rtype_name(ctx, b));
        return rtype_poison();
    }
    // A comparison has its operands' vector type, not bool: @eq of two u8x16 is a u8x16. To branch
    // on it, a program passes it to @any or @all, which are typed bool.
    return a;
}

// The lanes a two-vector operation allows, and how its message says so; null for no limit.
const char *lane_limit(const AstExpr *e, u32 k) {
    // The text is the end of a longer message, so each one must read well in brackets: "'u32x4'
    // has no @mul_hi (i16x8 and u16x8 do)".
    if (builtin_is(e, "mul_hi")) return k == RT_I16 || k == RT_U16 ? nullptr : "i16x8 and u16x8 do";
    if (builtin_is(e, "madd")) return k == RT_I16 ? nullptr : "i16x8 does";
    if (builtin_is(e, "add_sat") || builtin_is(e, "sub_sat"))
        return k == RT_I8 || k == RT_U8 || k == RT_I16 || k == RT_U16 ? nullptr : "8- and 16-bit lanes do";
    if (builtin_is(e, "avg")) return k == RT_U8 || k == RT_U16 ? nullptr : "u8x16 and u16x8 do";
    // The interleave and even/odd lane builtins end here, so they accept every lane kind, 64-bit
    // ones included.
    return nullptr;
}

bool is_two_vec_op(TcContext *ctx, const AstExpr *e) {
    static constexpr const char *kOps[] = {"avg",       "add_sat",   "sub_sat", "interleave_lo",
                                           "interleave_hi", "even_lanes", "odd_lanes", "madd"};
    for (const char *op : kOps)
        if (builtin_is(e, op)) return true;
    // @mul_hi exists for vectors and for scalars, and the type of its first argument decides.
    // Anything but a vector, or a call with no arguments, is left for check_scalar_mul_hi later in
    // check_builtin. The count is tested first because arg() would otherwise index an empty list.
    return builtin_is(e, "mul_hi") && arg_count(e) && is_vec(probe_type(ctx, arg(e, 0)));
}

RType check_two_vec_op(TcContext *ctx, AstExpr *e) {
    const char *name = bname(ctx, e);
    if (arg_count(e) != 2) {
        tc_errorf(ctx, e->pos, "@%s takes two vectors of one type: @%s(a, b)", name, name);
        check_args(ctx, e);
        return rtype_poison();
    }
    RType a, b;
    two_vecs(ctx, e, &a, &b);
    if (poisoned(a, b)) return rtype_poison();
    if (!one_vec_type(a, b)) {
        tc_errorf(ctx, e->pos, "@%s takes two vectors of one type, got '%s' and '%s'", name, rtype_name(ctx, a),
                  rtype_name(ctx, b));
        return rtype_poison();
    }
    // Reached only when both operands have one vector type, so a's lane kind speaks for b as well.
    if (const char *allowed = lane_limit(e, a.lane_kind)) {
        tc_errorf(ctx, e->pos, "'%s' has no @%s (%s)", rtype_name(ctx, a), name, allowed);
        return rtype_poison();
    }
    // @madd is the exception in this group: two i16x8 give an i32x4, with half as many lanes of
    // twice the width. The others return their operands' type.
    return builtin_is(e, "madd") ? type_vec(RT_I32) : a;
}

// Works on vectors only: two scalars fail one_vec_type and get the message about vector types. The
// 64-bit case has its own message, since there the operands do match and only the lane width is
// wrong.
RType check_min_max(TcContext *ctx, AstExpr *e) {
    const char *name = bname(ctx, e);
    if (arg_count(e) != 2) {
        tc_errorf(ctx, e->pos, "@%s takes two vectors of one type: @%s(a, b)", name, name);
        check_args(ctx, e);
        return rtype_poison();
    }
    RType a, b;
    two_vecs(ctx, e, &a, &b);
    if (poisoned(a, b)) return rtype_poison();
    if (one_vec_type(a, b) && lanes64(a)) {
        tc_errorf(ctx, e->pos, "'%s' has no @%s (8-, 16- and 32-bit lanes do)", rtype_name(ctx, a), name);
        return rtype_poison();
    }
    if (!one_vec_type(a, b)) {
        tc_errorf(ctx, e->pos, "@%s takes two vectors of one type, got '%s' and '%s'", name, rtype_name(ctx, a),
                  rtype_name(ctx, b));
        return rtype_poison();
    }
    return a;
}

RType check_lane_reduce(TcContext *ctx, AstExpr *e) {
    const char *name = bname(ctx, e);
    if (arg_count(e) != 1) {
        tc_errorf(ctx, e->pos, "@%s takes one vector", name);
        check_args(ctx, e);
        return rtype_poison();
    }
    RType v = check_expr(ctx, arg(e, 0));
    if (v.kind == RT_ERROR) return v;
    if (!is_vec(v) || lanes64(v)) {
        tc_errorf(ctx, e->pos, "@%s takes a vector of 8-, 16- or 32-bit lanes, got '%s'", name, rtype_name(ctx, v));
        return rtype_poison();
    }
    // The result is a scalar of the lane's kind, so a u8x16 gives a u8 and an i32x4 an i32.
    return rtype_of(v.lane_kind);
}

RType check_any_all(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 1) {
        tc_error(ctx, e->pos, builtin_is(e, "any") ? "@any takes one vector" : "@all takes one vector");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType v = check_expr(ctx, arg(e, 0));
    if (!is_vec(v) && v.kind != RT_ERROR)
        tc_errorf(ctx, e->pos, "@%s takes a vector, got '%s'", bname(ctx, e), rtype_name(ctx, v));
    // With one argument the result is bool whatever the operand turned out to be, so a bad operand
    // doesn't cause a second complaint from a condition around the call.
    return rtype_of(RT_BOOL);
}

// One row serves for the operands and the result alike, because they share the vector type built
// from lane_kind. args counts every argument, including the round constant of @aes_keygen_assist,
// which is not a vector.
struct Intrinsic {
    const char *name;
    u32 args;
    u32 lane_kind;
};

constexpr Intrinsic kIntrinsics[] = {
    {"aes_enc", 2, RT_U8},      {"aes_enc_last", 2, RT_U8}, {"aes_dec", 2, RT_U8},  {"aes_dec_last", 2, RT_U8},
    {"aes_imc", 1, RT_U8},      {"aes_keygen_assist", 2, RT_U8}, {"clmul_lo", 2, RT_U64}, {"clmul_hi", 2, RT_U64},
};

// Asks for a literal in the source, so a named constant is refused even if its value would fit.
// The cast to u64 lets one comparison cover both ends: -1 becomes 18446744073709551615 and fails
// the limit of 255.
bool round_constant(const AstExpr *x) { return x && x->kind == EXPR_INT && u64(x->int_lit.value) <= 255; }

RType check_intrinsic(TcContext *ctx, AstExpr *e, const Intrinsic &row) {
    RType v = type_vec(row.lane_kind);
    const char *vn = rtype_name(ctx, v);
    bool keygen = builtin_is(e, "aes_keygen_assist");
    if (arg_count(e) != row.args) {
        if (keygen) tc_errorf(ctx, e->pos, "@%s takes a %s and a round constant: @aes_keygen_assist(v, 0x01)", row.name, vn);
        else if (row.args == 1) tc_errorf(ctx, e->pos, "@%s takes one %s", row.name, vn);
        else tc_errorf(ctx, e->pos, "@%s takes two %s", row.name, vn);
        check_args(ctx, e);
        return rtype_poison();
    }
    for (u32 i = 0; i < row.args; i++) {
        AstExpr *x = arg(e, i);
        // Index 1 of this builtin is the one argument in the table that isn't a vector. It leaves
        // the loop early so that the vector test below doesn't refuse it.
        if (keygen && i == 1) {
            check_expr(ctx, x);
            if (!round_constant(x))
                tc_error(ctx, arg_pos(e, i),
                         "@aes_keygen_assist's round constant is an integer literal 0..255 (it is part of the instruction)");
            continue;
        }
        RType t = check_expr(ctx, x);
        if (t.kind != RT_ERROR && !types_equal(t, v))
            tc_errorf(ctx, arg_pos(e, i), "@%s takes %s, got '%s' (reinterpret another vector with `as %s`)", row.name, vn,
                      rtype_name(ctx, t), vn);
    }
    // Bad arguments were each reported in the loop, and the row still fixes the result type, so it
    // is returned instead of poison.
    return v;
}

// The tests run from the pointer itself to its element, since the later ones read p.inner. The
// step is counted in elements, which is why an element without a size can't be accepted.
RType check_offset(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 2) {
        tc_error(ctx, e->pos, "@offset takes a pointer and a number of elements: @offset(p, n)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType p = check_expr(ctx, arg(e, 0)), n = check_expr(ctx, arg(e, 1));
    if (poisoned(p, n)) return rtype_poison();
    // A pointer type may have no pointee, so inner is tested here before the lines below follow
    // it.
    if (p.kind != RT_PTR || !p.inner) {
        tc_errorf(ctx, arg_pos(e, 0), "@offset's first argument is a pointer, given %s", rtype_name(ctx, p));
        return rtype_poison();
    }
    if (!rtype_kind_is_int(n.kind)) {
        tc_errorf(ctx, arg_pos(e, 1), "@offset's second argument is a number of elements, given %s", rtype_name(ctx, n));
        return rtype_poison();
    }
    if (p.inner->kind == RT_VOID) {
        tc_errorf(ctx, e->pos, "@offset needs the size of %s's element: it has none", rtype_name(ctx, p));
        return rtype_poison();
    }
    if (p.inner->kind == RT_ARRAY) {
        tc_error_hint(ctx, e->pos,
                      "@offset steps by a pointer's element, and a pointer to an array has a whole array as its element",
                      "point at the array's first element instead: @offset(&a[0], n)");
        return rtype_poison();
    }
    // The pointer type comes back unchanged, so a pointer to const stays one after the step.
    return p;
}

RType check_scalar_mul_hi(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 2) {
        tc_error(ctx, e->pos, "@mul_hi takes two integers: @mul_hi(a, b)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType a = check_expr(ctx, arg(e, 0)), b = check_expr(ctx, arg(e, 1));
    if (poisoned(a, b)) return rtype_poison();
    // Both operands must already be u64, or both i64. Nothing is converted here, and a mixed pair
    // is refused with the casts to write.
    if (a.kind == b.kind && (a.kind == RT_U64 || a.kind == RT_I64)) return a;
    tc_error(ctx, e->pos, "@mul_hi takes two u64s or two i64s: @mul_hi(a as u64, b as u64)");
    return rtype_poison();
}

// The call has the type of the place pointed to. One argument is enough only for a place with an
// empty state to leave behind; other types need the second argument as the new value.
RType check_replace(TcContext *ctx, AstExpr *e) {
    u32 n = arg_count(e);
    if (n != 1 && n != 2) {
        tc_error(ctx, e->pos,
                 "@replace takes a pointer to the place, and the value to leave there: @replace(&s.name), "
                 "@replace(&slot, Value.Eof)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType p = check_expr(ctx, arg(e, 0));
    if (p.kind == RT_ERROR) {
        if (n == 2) check_expr(ctx, arg(e, 1));
        return rtype_poison();
    }
    // A component instance is a pointer without a pointee: `&t` of one names the instance
    // itself, not a place holding it.
    bool instance = p.kind == RT_PTR && p.inner && p.inner->kind == RT_PTR && !p.inner->inner && !p.inner->null_lit;
    // The order matters: the first case covers a missing pointee, so a null `bad` guarantees that
    // *p.inner can be read below.
    const char *bad = p.kind != RT_PTR || !p.inner ? "@replace takes a pointer to the place: @replace(&s.name)"
                      : p.is_const                 ? "@replace writes the place: a pointer to const can't be one"
                      : instance                   ? "@replace doesn't swap a component instance (`&t` is the instance "
                                                     "itself): assign the variable a new instance instead"
                                                   : nullptr;
    if (bad) {
        tc_error(ctx, arg_pos(e, 0), bad);
        if (n == 2) check_expr(ctx, arg(e, 1));
        return rtype_poison();
    }
    if (n == 2) {
        AstExpr *x = arg(e, 1);
        RType v = check_expr(ctx, x);
        if (v.kind != RT_ERROR && !value_assignable(ctx->module, *p.inner, v, x))
            tc_error(ctx, arg_pos(e, 1), "@replace's value is of the place's type");
        // Returned after a mismatched value too, because the place alone decides the type.
        return *p.inner;
    }
    // Decided by kind alone: structs, the kind containers fall under here, and strings may be
    // emptied. An integer or an enum has no empty value, so @replace(&n) must say what to leave.
    if (p.inner->kind != RT_STRUCT && p.inner->kind != RT_STRING) {
        tc_error(ctx, arg_pos(e, 0),
                 "@replace(&place) leaves a string or a container empty: give the value to leave for any other type, "
                 "@replace(&place, value)");
        return rtype_poison();
    }
    return *p.inner;
}

RType check_carry(TcContext *ctx, AstExpr *e) {
    bool add = builtin_is(e, "add_carry");
    const char *name = add ? "@add_carry" : "@sub_borrow";
    const char *what = add ? "carry" : "borrow";
    if (arg_count(e) != 4) {
        if (add)
            tc_errorf(ctx, e->pos, "%s takes two u64s, a carry in and a *u64 for the carry out: @add_carry(a, b, carry, &carry)",
                      name);
        else
            tc_errorf(ctx, e->pos,
                      "%s takes two u64s, a borrow in and a *u64 for the borrow out: @sub_borrow(a, b, borrow, &borrow)",
                      name);
        check_args(ctx, e);
        return rtype_poison();
    }
    const char *roles[3] = {"first operand", "second operand", add ? "carry in" : "borrow in"};
    // Collects failures instead of returning at the first, so a call with a bad operand and a bad
    // carry pointer gets both messages in one run.
    bool ok = true;
    for (u32 i = 0; i < 3; i++) {
        AstExpr *x = arg(e, i);
        // An integer literal passes whatever integer type it was given, so @add_carry(x, 1, 0, &c)
        // needs no casts. An i64 variable is refused and has to be converted explicitly.
        RType t = check_expr(ctx, x);
        if (t.kind == RT_ERROR) {
            ok = false;
        } else if (t.kind != RT_U64 && !(rtype_kind_is_int(t.kind) && tc_is_int_literal(x))) {
            tc_errorf(ctx, arg_pos(e, i), "%s's %s is a u64, got '%s' (convert it: x as u64)", name, roles[i],
                      rtype_name(ctx, t));
            ok = false;
        }
    }
    // The builtin writes through this pointer, so it must be a *u64 and not a pointer to const.
    // The carry in, by contrast, is passed by value.
    RType out = check_expr(ctx, arg(e, 3));
    if (out.kind == RT_ERROR) {
        ok = false;
    } else if (out.kind != RT_PTR || out.is_const || !out.inner || out.inner->kind != RT_U64) {
        tc_errorf(ctx, arg_pos(e, 3), "%s's %s out is a *u64 it writes 0 or 1 into (&%s), got '%s'", name, what, what,
                  rtype_name(ctx, out));
        ok = false;
    }
    return ok ? rtype_of(RT_U64) : rtype_poison();
}

// The mode and the name must be literal nodes and are not checked as expressions; only the place
// is. The result is void whether or not the shape was right.
RType check_task_slices(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) == 3 && arg(e, 1) && arg(e, 1)->kind == EXPR_INT && arg(e, 2) && arg(e, 2)->kind == EXPR_STRING)
        check_expr(ctx, arg(e, 0));
    else
        tc_error(ctx, e->pos, "@__task_slices(place, mode, \"name\") is the generated thread code's");
    return rtype_of(RT_VOID);
}

RType check_drop(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 1) {
        tc_error(ctx, e->pos, "@drop takes one pointer: @drop(p)");
        return rtype_of(RT_VOID);
    }
    RType p = check_expr(ctx, arg(e, 0));
    if (p.kind != RT_PTR && p.kind != RT_ERROR) tc_error(ctx, e->pos, "@drop takes a pointer to the value to drop: @drop(p)");
    return rtype_of(RT_VOID);
}

RType check_sqrt(TcContext *ctx, AstExpr *e) {
    if (arg_count(e) != 1) {
        tc_error(ctx, e->pos, "@sqrt takes one float: @sqrt(x)");
        check_args(ctx, e);
        return rtype_poison();
    }
    RType x = check_expr(ctx, arg(e, 0));
    // The result keeps the operand's width, so an f32 stays an f32. Integers are not converted
    // silently; the message gives the cast.
    if (rtype_kind_is_float(x.kind) || x.kind == RT_ERROR) return x;
    tc_error(ctx, arg_pos(e, 0), "@sqrt takes an f64 or an f32: @sqrt(x as f64) for an integer");
    return rtype_poison();
}

RType check_trap(TcContext *ctx, AstExpr *e) {
    // The literal is recognised by its node kind and never goes through check_expr, so a string
    // variable or a concatenation is refused.
    if (arg_count(e) != 1 || !arg(e, 0) || arg(e, 0)->kind != EXPR_STRING)
        tc_error(ctx, e->pos, "@trap takes one string literal: @trap(\"message\")");
    return rtype_of(RT_VOID);
}

RType check_block_op(TcContext *ctx, AstExpr *e) {
    bool move = builtin_is(e, "move_bytes");
    const char *name = move ? "@move_bytes" : "@fill_bytes";
    const char *sig = move ? "@move_bytes(dst: *T, src: *const T, n: i64)" : "@fill_bytes(dst: *T, byte: u8, n: i64)";
    if (arg_count(e) != 3) {
        tc_errorf(ctx, e->pos, "%s takes three arguments: %s", name, sig);
        check_args(ctx, e);
        return rtype_of(RT_VOID);
    }
    // The second argument is a pointer for @move_bytes and a byte value for @fill_bytes, though
    // the variable is called src in both. All three are checked before any test, so each can get
    // its own message, and n counts bytes, not elements.
    RType dst = check_expr(ctx, arg(e, 0)), src = check_expr(ctx, arg(e, 1)), n = check_expr(ctx, arg(e, 2));
    if (dst.kind == RT_PTR && dst.is_const)
        tc_errorf(ctx, arg_pos(e, 0), "%s writes through its destination: a pointer to const can't be one", name);
    else if (dst.kind != RT_PTR && dst.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 0), "the destination of %s is a pointer: %s", name, sig);
    if (move && src.kind != RT_PTR && src.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 1), "the source of @move_bytes is a pointer: %s", sig);
    if (!move && !rtype_kind_is_int(src.kind) && src.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 1), "the byte @fill_bytes writes is an integer (its low 8 bits): %s", sig);
    if (!rtype_kind_is_int(n.kind) && n.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 2), "the length of %s is an integer number of bytes: %s", name, sig);
    return rtype_of(RT_VOID);
}

// The argument of @sizeof or @alignof names a type: a primitive, a declared or imported type
// (a coroutine's frame included), or a type expression. A value, an expression or a name that
// denotes nothing has no layout; each is refused here with what to write instead.
bool imported_symbol_named(const AstModule *m, const char *name, u32 len) {
    // A null module counts as having no imports, and an import without a symbol list is skipped by
    // the inner loop. The match is by name alone; the kind of the imported symbol is not looked
    // at.
    for (const AstImport *i = m ? m->imports : nullptr; i; i = i->next)
        for (u32 k = 0; i->symbols && k < i->symbol_count; k++) {
            const AstImportSymbol &s = i->symbols[k];
            if (s.name_len == len && std::memcmp(s.name, name, len) == 0) return true;
        }
    return false;
}

bool primitive_type_named(const char *name, u32 len) {
    static const char *const kNames[] = {"i8", "i16", "i32", "i64", "u8",  "u16",    "u32",
                                         "u64", "f32", "f64", "bool", "string", "color", "void"};
    // The lengths must agree before the bytes are compared. That keeps memcmp inside both strings
    // and stops a prefix from matching: "u8x16" has length 5 and "u8" has 2.
    for (const char *n : kNames)
        if (std::strlen(n) == len && std::memcmp(n, name, len) == 0) return true;
    return false;
}

bool vec_type_known(const char *name, u32 len) {
    u32 lane, lanes;
    return vesk_vec_type_by_name(name, len, &lane, &lanes);
}

// True means the operand is accepted or can't be judged here. False means a message has been
// given, and check_builtin then returns poison without adding one.
bool check_layout_operand(TcContext *ctx, const AstExpr *e) {
    const char *q = builtin_is(e, "sizeof") ? "sizeof" : "alignof";
    const AstExpr *x = arg(e, 0);
    if (!x) return true;
    if (x->kind == EXPR_TYPE_EXPR) return true;
    // For module.Type this is the part before the dot, otherwise the operand itself. A local of
    // that name hides the module, so such an operand skips the block below and is judged as a
    // local further on.
    const AstExpr *named = x->kind == EXPR_FIELD ? x->field.object : x;
    if (x->kind == EXPR_FIELD && named && named->kind == EXPR_IDENT &&
        !find_local(ctx, named->ident.name, named->ident.name_len)) {
        // module.Type: the import's own declaration of that name.
        DeclRef m = vesk_module_lookup(ctx->module, named->ident.name, named->ident.name_len);
        // The declaration may be treated as an AstImport only when the lookup says DECL_IMPORT;
        // any other kind gives null and the message that no such module is named.
        const AstImport *imp = m.kind == DECL_IMPORT ? static_cast<const AstImport *>(m.decl) : nullptr;
        // An import that didn't resolve has no declarations to search, so the operand is let
        // through instead of being called an unknown type.
        if (imp && (!imp->module || imp->unresolved)) return true;
        if (!imp) {
            tc_errorf(ctx, x->pos, "@%s takes a type: '%.*s' names no module, so '%.*s.%.*s' is no type", q,
                      int(named->ident.name_len), named->ident.name, int(named->ident.name_len), named->ident.name,
                      int(x->field.name_len > 100 ? 100 : x->field.name_len), x->field.name);
            return false;
        }
        // Only kinds that declare a type pass. A function or a constant of the module gets the
        // same answer as a name it doesn't declare.
        u32 k = vesk_module_lookup(imp->module, x->field.name, x->field.name_len).kind;
        if (k == DECL_STRUCT || k == DECL_ENUM || k == DECL_TAGGED || k == DECL_UNION || k == DECL_ALIAS ||
            k == DECL_COMPONENT)
            return true;
        int fn = int(x->field.name_len > 100 ? 100 : x->field.name_len);
        tc_errorf(ctx, x->pos, "@%s: the module '%.*s' declares no type named '%.*s'", q, int(named->ident.name_len),
                  named->ident.name, fn, x->field.name);
        return false;
    }
    if (!named || named->kind != EXPR_IDENT) {
        tc_errorf(ctx, x->pos, "@%s takes a type, not a value: write the type, @%s(T)", q, q);
        return false;
    }
    const char *name = named->ident.name;
    u32 len = named->ident.name_len;
    // Cuts the name at 100 characters for the messages only; the lookups below use the full
    // length.
    int n = int(len > 100 ? 100 : len);
    // Locals come before primitives and module declarations, so a local that hides a type's name
    // is judged as the local. One that itself stands for a type passes, and one already in error
    // passes quietly.
    if (const TcScopeRow *row = find_local(ctx, name, len)) {
        if (row->type.kind == RT_TYPE || row->type.kind == RT_ERROR) return true;
        tc_errorf(ctx, x->pos, "@%s takes a type, and '%.*s' is a value: write its type, @%s(%s)", q, n, name, q,
                  rtype_name(ctx, row->type));
        return false;
    }
    // These names must be accepted before the module lookup, because a name for which it finds no
    // declaration is refused below as naming no type.
    if (primitive_type_named(name, len) || vec_type_known(name, len) || imported_symbol_named(ctx->module, name, len))
        return true;
    DeclRef d = vesk_module_lookup(ctx->module, name, len);
    if (d.kind == DECL_CONST || d.kind == DECL_GLOBAL) {
        tc_errorf(ctx, x->pos, "@%s takes a type, and '%.*s' is a value: write its type", q, n, name);
        return false;
    }
    if (d.kind == DECL_FN) {
        tc_errorf(ctx, x->pos, "@%s takes a type, and '%.*s' is a function: a function pointer is 8 bytes, @%s(*u8)", q,
                  n, name, q);
        return false;
    }
    if (d.kind == DECL_NONE) {
        tc_errorf(ctx, x->pos, "@%s: no type is named '%.*s'", q, n, name);
        return false;
    }
    // Constants, globals, functions and unknown names have been refused above, so the declaration
    // kinds that remain are accepted.
    return true;
}

bool is_atomic_name(const AstExpr *e) {
    // Requiring more than 7 characters keeps memcmp within the name and demands something after
    // the prefix, so "atomic_" alone is not a match.
    return e->builtin.name_len > 7 && std::memcmp(e->builtin.name, "atomic_", 7) == 0;
}

}  // namespace

// The first test that matches settles the call, so order is part of the rules. Vector builtins
// come first, which lets @mul_hi be claimed for vectors before the scalar test further down sees
// it. Helpers that return bool say whether the builtin was theirs, and write its type to r.
RType check_builtin(TcContext *ctx, AstExpr *e) {
    // A vector type given as an argument is a name no value check looks up.
    for (u32 i = 0; e->builtin.args && i < e->builtin.arg_count && sym_on(ctx); i++) {
        const AstExpr *a = e->builtin.args[i];
        u32 lane, lanes;
        if (a && a->kind == EXPR_IDENT && vesk_vec_type_by_name(a->ident.name, a->ident.name_len, &lane, &lanes))
            sym_name_expr(ctx, a);
    }
    if (builtin_is(e, "splat")) return check_splat(ctx, e);
    if (builtin_is(e, "widen_lo") || builtin_is(e, "widen_hi")) return check_widen(ctx, e);
    if (builtin_is(e, "narrow")) return check_narrow(ctx, e);
    if (builtin_is(e, "eq") || builtin_is(e, "lt") || builtin_is(e, "gt")) return check_lane_compare(ctx, e);
    if (is_two_vec_op(ctx, e)) return check_two_vec_op(ctx, e);
    if (builtin_is(e, "min") || builtin_is(e, "max")) return check_min_max(ctx, e);
    if (builtin_is(e, "min_lanes") || builtin_is(e, "max_lanes")) return check_lane_reduce(ctx, e);
    for (const Intrinsic &row : kIntrinsics)
        if (builtin_is(e, row.name)) return check_intrinsic(ctx, e, row);
    if (builtin_is(e, "any") || builtin_is(e, "all")) return check_any_all(ctx, e);
    // A type argument that the parser recognised is resolved here and the call is an i64 at once.
    // This has to precede the @sizeof and @alignof count test, which is about calls that pass an
    // ordinary argument instead.
    if (e->builtin.type_arg) {
        resolve_type_ref(ctx, e->builtin.type_arg);
        return rtype_of(RT_I64);
    }
    RType r;
    // r has no meaning until one of these returns true; on false the search goes on with the tests
    // below.
    if (check_ct_builtin(ctx, e, &r) || check_blob_builtin(ctx, e, &r)) return r;
    if (builtin_is(e, "__task_slices")) return check_task_slices(ctx, e);
    // The prefix only makes the name a candidate. If check_atomic_builtin doesn't claim it, the
    // call continues to the end like any other name.
    if (is_atomic_name(e) && check_atomic_builtin(ctx, e, &r)) return r;
    if (builtin_is(e, "offset")) return check_offset(ctx, e);
    if (builtin_is(e, "mul_hi")) return check_scalar_mul_hi(ctx, e);
    if (builtin_is(e, "replace")) return check_replace(ctx, e);
    if (builtin_is(e, "add_carry") || builtin_is(e, "sub_borrow")) return check_carry(ctx, e);
    if (builtin_is(e, "trap")) return check_trap(ctx, e);
    if (builtin_is(e, "drop")) return check_drop(ctx, e);
    if (builtin_is(e, "sqrt")) return check_sqrt(ctx, e);
    if (check_frame_builtin(ctx, e, &r)) return r;
    if (builtin_is(e, "move_bytes") || builtin_is(e, "fill_bytes")) return check_block_op(ctx, e);
    if ((builtin_is(e, "sizeof") || builtin_is(e, "alignof")) && arg_count(e) != 1) {
        // A type argument returned above; a value must be alone.
        const char *q = builtin_is(e, "sizeof") ? "sizeof" : "alignof";
        tc_errorf(ctx, e->pos, "@%s takes one type: @%s(T)", q, q);
        return rtype_poison();
    }
    // Depends on the count test above: check_layout_operand reads argument 0 without checking that
    // there is one.
    if ((builtin_is(e, "sizeof") || builtin_is(e, "alignof")) && !check_layout_operand(ctx, e)) return rtype_poison();
    // The last resort for names no test has claimed, and the way out for a @sizeof or @alignof
    // whose operand passed. A builtin accepted here is always an i64, so one with another result
    // type needs its own test earlier.
    return check_builtin_known(ctx, e) ? rtype_of(RT_I64) : rtype_poison();
}
