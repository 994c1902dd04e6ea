/*
 * Gives unary and binary expressions their result types and reports operand pairs the language
 * rejects. check_binary types both operands, then tries vectors, the operator methods of structs
 * and the built-in rules, in that order, and records the choice in the node's op_impl and
 * op_method. Many errors yield a poison type, which later rules let pass so that one mistake is
 * not reported twice. Operator methods are found through an index list kept in the context and
 * built at the first lookup, so a function entered in the table after that is not seen by these
 * lookups.
 */
#include "check/operators.h"

#include <cstring>

#include "check/expr.h"
#include "check/lookup.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "front/ast_dump.h"
#include "front/fold.h"

namespace {

bool is_int(const RType &t) { return rtype_kind_is_int(t.kind); }
bool is_float(const RType &t) { return rtype_kind_is_float(t.kind); }
bool is_numeric(const RType &t) { return is_int(t) || is_float(t); }
// The type of an expression that has already failed. The rules below test for it before reporting,
// or accept it beside a valid operand.
bool is_poison(const RType &t) { return t.kind == RT_ERROR; }
bool is_null_lit(const AstExpr *e) { return e && e->kind == EXPR_NULL; }

bool is_u8_slice(const RType &t) { return t.kind == RT_SLICE && t.inner && t.inner->kind == RT_U8; }
// The two forms of text that `+` and `==` may mix: a string and a slice of u8, whose constness is
// not looked at.
bool string_like(const RType &t) { return t.kind == RT_STRING || is_u8_slice(t); }

// Removes any number of leading minus signs, so `-1.5` and `--1.5` both count as float literals;
// tc_is_plain_int_literal removes just one.
const AstExpr *strip_minus(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e;
}
bool is_float_literal(const AstExpr *e) {
    e = strip_minus(e);
    return e && e->kind == EXPR_FLOAT;
}

bool is_comparison(u32 op) {
    return op == TOK_LT || op == TOK_GT || op == TOK_EQEQ || op == TOK_BANGEQ || op == TOK_LTEQ || op == TOK_GTEQ;
}

// An index outside the struct table gives the name "?" instead of reading past its end.
const char *struct_name(const TcContext *ctx, u32 index, u32 *len) {
    if (index >= ctx->struct_count) {
        *len = 1;
        return "?";
    }
    *len = ctx->structs[index].name_len;
    return ctx->structs[index].name;
}

// The function-table positions of the module's operator methods, listed once per check: the
// lookups below walk them instead of every function.
void list_operator_methods(TcContext *ctx) {
    if (ctx->op_methods_listed) return;
    // Set before the work, so a module without operator methods is not scanned again at each
    // lookup. If the allocation below fails, the list stays empty and the lookups find nothing.
    ctx->op_methods_listed = 1;
    u32 count = 0;
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const AstFn *f = ctx->fns[i].decl;
        if (f && f->receiver && !ctx->fns[i].is_comp_method && op_fn_named(f, "op_", 0)) count++;
    }
    if (!count || !(ctx->op_methods = vesk_arena_new_array<u32>(ctx->arena, count))) return;
    // The condition must stay the same as in the counting loop: the array has exactly `count`
    // slots, and a looser test here would write past them.
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const AstFn *f = ctx->fns[i].decl;
        if (f && f->receiver && !ctx->fns[i].is_comp_method && op_fn_named(f, "op_", 0)) ctx->op_methods[ctx->op_method_count++] = i;
    }
}

// The first method of the struct whose last name part is the method name and that takes at
// least `min_params` parameters, in module order.
const TcFnEntry *first_method(TcContext *ctx, u32 struct_index, const char *method, u32 min_params) {
    list_operator_methods(ctx);
    u32 slen;
    const char *sname = struct_name(ctx, struct_index, &slen);
    u32 mlen = u32(std::strlen(method));
    for (u32 k = 0; k < ctx->op_method_count; k++) {
        const TcFnEntry &en = ctx->fns[ctx->op_methods[k]];
        const AstFn *f = en.decl;
        // A method belongs to a struct by the text of its receiver, not by an index, so both names
        // are compared with their lengths.
        if (!same_text(f->receiver, f->receiver_len, sname, slen) || !op_fn_named(f, method, mlen)) continue;
        // A null parameter list counts as no parameters. report_non_numeric asks for 2, the
        // receiver and the other operand; unary minus asks for 0 and takes any `op_neg`.
        if ((f->params ? f->param_count : 0) < min_params) continue;
        return &en;
    }
    return nullptr;
}

// Reports and hands back poison in one expression, so that a rule can end with `return
// poison_error(...)`.
RType poison_error(TcContext *ctx, SrcPos pos, const char *text) {
    tc_error(ctx, pos, text);
    return rtype_poison();
}

// An integer-literal operand that the other side's width holds neither as a signed nor as an
// unsigned number: the arithmetic would lose its bits.
bool literal_overflows(TcContext *ctx, const AstExpr *lit, const RType &place) {
    i64 v;
    // An expression that does not come out as a constant is not reported here, and the caller then
    // goes by the type of the other side.
    if (!int_constant_value(ctx->module, lit, &v) || int_constant_fits(place.kind, lit, v)) return false;
    char text[24];
    tc_errorf(ctx, lit->pos, "%s does not fit in '%s'", int_constant_text(lit, v, text), rtype_name(ctx, place));
    return true;
}

// The wider type wins and a tie keeps the left one: u8 with i32 gives i32, i32 with u32 gives i32,
// and u32 with i32 gives u32.
RType width_rule(const RType &l, const RType &r) {
    return rtype_kind_size(r.kind) > rtype_kind_size(l.kind) ? r : l;
}

RType integer_result(TcContext *ctx, const AstExpr *e, const RType &l, const RType &r) {
    if (is_poison(l) || is_poison(r)) return rtype_poison();
    u32 op = e->binary.op;
    // A shift keeps the type of the value shifted, however wide the count is: a u8 shifted by an
    // i64 stays u8. This also means that the count is not measured against the left type as a
    // literal operand would be.
    if (op == TOK_LTLT || op == TOK_GTGT) return is_int(l) ? l : width_rule(l, r);
    const AstExpr *le = e->binary.left, *re = e->binary.right;
    // Literals alone: a literal above the i64 range makes the arithmetic u64.
    if (tc_is_int_literal(le) && tc_is_int_literal(re)) return l.kind == RT_U64 ? l : r.kind == RT_U64 ? r : l;
    // Beside a typed integer a literal takes that type instead of widening it: with a u8 named b,
    // `b + 1` is u8 and not the literal's own type. The next line does the same for a literal on
    // the left.
    if (is_int(l) && tc_is_int_literal(re)) return literal_overflows(ctx, re, l) ? rtype_poison() : l;
    if (is_int(r) && tc_is_int_literal(le)) return literal_overflows(ctx, le, r) ? rtype_poison() : r;
    return width_rule(l, r);
}

RType arithmetic(TcContext *ctx, AstExpr *e, const RType &l, const RType &r) {
    u32 op = e->binary.op;
    // Text is joined when one side is a string and the other a string or a u8 slice, in either
    // order. Two slices do not qualify and go on to the number rules. This has to come first, as
    // the next test rejects every remaining pair with a string in it.
    if (op == TOK_PLUS && ((l.kind == RT_STRING && string_like(r)) || (r.kind == RT_STRING && string_like(l))))
        return rtype_of(RT_STRING);
    if (l.kind == RT_STRING || r.kind == RT_STRING) {
        // The other operand has already been reported, so a second message about the string would
        // only repeat that.
        if (is_poison(l) || is_poison(r)) return rtype_poison();
        const char *ln = rtype_name(ctx, l), *rn = rtype_name(ctx, r);
        if (op == TOK_PLUS)
            tc_errorf(ctx, e->pos,
                      "'+' joins a string only with a string or a []const u8, not '%s' and '%s': interpolate the value "
                      "instead (\"text{n}\")",
                      ln, rn);
        else
            tc_errorf(ctx, e->pos, "arithmetic on a string ('%s' and '%s'): a string is not a number", ln, rn);
        return rtype_poison();
    }
    // Rejected for all five arithmetic operators and in both orders, before the general rule, so
    // that the message can show how to move a pointer.
    if ((l.kind == RT_PTR && is_int(r)) || (is_int(l) && r.kind == RT_PTR)) {
        tc_error_hint(ctx, e->pos, "a pointer and a number don't add",
                      "@offset(p, n) is n elements past p; for n bytes, (p as i64 + n) as *T");
        return rtype_poison();
    }
    // An operand that is no number is reported, yet the result is still a float type, so the
    // enclosing expression can be checked.
    if (is_float(l) || is_float(r)) {
        report_non_numeric(ctx, e, l, r);
        tc_float_int_mix(ctx, e->pos, l, e->binary.left, r, e->binary.right);
        // A float literal follows the other side: with an f32 named x, `x * 2.0` stays f32, while
        // `x * y` with an f64 named y is f64. Without this line and the next, a literal would
        // widen f32 arithmetic.
        if (is_float(l) && is_float_literal(e->binary.right)) return l;
        if (is_float(r) && is_float_literal(e->binary.left)) return r;
        return rtype_of(l.kind == RT_F64 || r.kind == RT_F64 ? RT_F64 : RT_F32);
    }
    if (l.kind == RT_ENUM || r.kind == RT_ENUM) {
        tc_errorf(ctx, e->pos, "arithmetic on enum '%s': convert it with 'as' first (e as i64)",
                  rtype_name(ctx, l.kind == RT_ENUM ? l : r));
        return rtype_poison();
    }
    // Reports what is left, such as a bool, a slice or a struct without a matching method. The
    // result type is still worked out, so checking goes on.
    report_non_numeric(ctx, e, l, r);
    return integer_result(ctx, e, l, r);
}

RType bitwise(TcContext *ctx, AstExpr *e, const RType &l, const RType &r) {
    u32 op = e->binary.op;
    bool shift = op == TOK_LTLT || op == TOK_GTGT;
    // `&`, `|` and `^` on two bools give a bool. A poison operand counts as matching, so the
    // result is bool without a new message. Shifts are kept out: a bool in a shift falls to the
    // integer test below.
    if (!shift && (l.kind == RT_BOOL || r.kind == RT_BOOL)) {
        bool ok_l = l.kind == RT_BOOL || is_poison(l), ok_r = r.kind == RT_BOOL || is_poison(r);
        if (ok_l && ok_r) return rtype_of(RT_BOOL);
        tc_errorf(ctx, e->pos, "'%s' takes two bools or two integers, got '%s' and '%s'%s", op_str(op),
                  rtype_name(ctx, l), rtype_name(ctx, r), " (convert the bool with `as`, b as u8)");
        return rtype_poison();
    }
    // Each side is tested on its own, so two bad operands give two messages.
    if (!is_int(l) && !is_poison(l)) tc_error(ctx, e->pos, "bitwise operator requires integer operands");
    if (!is_int(r) && !is_poison(r)) tc_error(ctx, e->pos, "bitwise operator requires integer operands");
    return integer_result(ctx, e, l, r);
}

// The kinds that may stand in a comparison at all; whether two of them go together is decided in
// compare. Poison is among them so that a failed operand does not raise another error. Slices,
// structs and function pointers are not, so compare has to settle their valid uses before it asks
// here.
bool comparable(const RType &t) {
    switch (t.kind) {
    case RT_BOOL: case RT_PTR: case RT_ENUM: case RT_STRING: case RT_COLOR: case RT_OPTIONAL: case RT_ERROR:
        return true;
    default: return is_numeric(t);
    }
}

// An optional pointer or function pointer is not plain and may be compared with more than null. An
// optional without a known inner type counts as plain.
bool plain_optional(const RType &t) {
    return t.kind == RT_OPTIONAL && (!t.inner || (t.inner->kind != RT_PTR && t.inner->kind != RT_FN_PTR));
}

bool null_partner(const RType &t) {
    return t.kind == RT_PTR || t.kind == RT_OPTIONAL || t.kind == RT_FALLIBLE || is_poison(t);
}

// The order of the tests matters: special kinds are settled and returned from first, and the
// general tests at the end assume they are gone. Nothing is returned to the caller, since
// check_binary types every comparison as bool, even a rejected one.
void compare(TcContext *ctx, AstExpr *e, const RType &l, const RType &r) {
    u32 op = e->binary.op;
    bool ordering = op != TOK_EQEQ && op != TOK_BANGEQ;
    const AstExpr *le = e->binary.left, *re = e->binary.right;
    bool lnull = is_null_lit(le), rnull = is_null_lit(re), poison = is_poison(l) || is_poison(r);
    if (l.kind == RT_TYPE || r.kind == RT_TYPE) {
        if (poison) return;
        if (ordering) tc_error(ctx, e->pos, "type values can only be compared with == and !=");
        else if (l.kind != RT_TYPE || r.kind != RT_TYPE) tc_error(ctx, e->pos, "a type value can only be compared with another type");
        return;
    }
    if (ordering && !poison) {
        // An ordering compares numbers (and enums and pointers by their values); a bool, a text or
        // a color has no order, and a comparison beside it is a bool.
        auto chained = [](const AstExpr *x) { return x && x->kind == EXPR_BINARY && is_comparison(x->binary.op); };
        // Tested before the bool rule below, because `a < b < c` parses as a comparison with a
        // bool operand, and the general message about bools would not show the way out.
        if (chained(le) || chained(re)) {
            tc_errorf(ctx, e->pos,
                      "comparisons do not chain: '%s' orders numbers, and the comparison beside it is a bool; join two "
                      "comparisons with && (a < b && b < c)",
                      op_str(op));
            return;
        }
        auto unordered = [](const RType &t) { return t.kind == RT_BOOL || t.kind == RT_STRING || t.kind == RT_COLOR; };
        if (unordered(l) || unordered(r)) {
            tc_errorf(ctx, e->pos, "'%s' orders numbers, not '%s' and '%s': a bool, a string or a color compares only with == and !=",
                      op_str(op), rtype_name(ctx, l), rtype_name(ctx, r));
            return;
        }
    }
    // Equality of two texts must leave here: a slice is not comparable on its own, so `s == bytes`
    // would be rejected further down.
    if (!ordering && string_like(l) && string_like(r)) return;
    // Nothing further applies: the rules below would report the same comparison again (an
    // optional enum against its enum as "not its own enum").
    if (!poison && !lnull && !rnull && (plain_optional(l) || plain_optional(r))) {
        tc_errorf(ctx, e->pos,
                  "cannot compare '%s' with '%s': an optional compares only with null (x == null, x != null); compare "
                  "its value once unwrapped (x! == v), or check x != null first",
                  rtype_name(ctx, l), rtype_name(ctx, r));
        return;
    }
    // Valid pairs return as well, because comparable() does not list function pointers and the
    // test below would reject `f == null`.
    if (l.kind == RT_FN_PTR || r.kind == RT_FN_PTR) {
        if (poison) return;
        if (ordering)
            tc_error(ctx, e->pos, "a function pointer compares only with == and != (with null or another function pointer)");
        else if (!lnull && !rnull && !(l.kind == RT_FN_PTR && r.kind == RT_FN_PTR))
            tc_error(ctx, e->pos, "cannot compare a function pointer with an integer: compare with null (f == null, f != null)");
        return;
    }
    if (!lnull && !rnull && ((l.kind == RT_PTR && is_int(r)) || (is_int(l) && r.kind == RT_PTR))) {
        tc_error(ctx, e->pos,
                 "cannot compare a pointer with an integer: compare with null (p == null, p != null), or convert one "
                 "side with `as`");
        return;
    }
    // The general test further down would reject this pair too; here the message can say what a
    // pointer does compare with. A struct on the left takes the general path.
    if (l.kind == RT_PTR && r.kind == RT_STRUCT) {
        tc_errorf(ctx, e->pos, "cannot compare '%s' with '%s': a pointer compares with null or another pointer",
                  rtype_name(ctx, l), rtype_name(ctx, r));
        return;
    }
    if ((l.kind == RT_ENUM || r.kind == RT_ENUM) && !poison && !lnull && !rnull) {
        if (l.kind == RT_ENUM && r.kind == RT_ENUM) {
            // The index tells one enum type from another. Two values of the same enum pass with
            // any comparison operator, ordering included.
            if (l.index != r.index)
                tc_errorf(ctx, e->pos, "cannot compare '%s' with '%s': they are different enums", rtype_name(ctx, l),
                          rtype_name(ctx, r));
            return;
        }
        const RType &other = l.kind == RT_ENUM ? r : l;
        tc_errorf(ctx, e->pos, "cannot compare '%s' with '%s': an enum compares only with its own enum%s",
                  rtype_name(ctx, l), rtype_name(ctx, r), is_int(other) ? "; convert with 'as' (e as i64, or n as E)" : "");
        return;
    }
    auto scalar = [](const RType &t) { return t.kind == RT_BOOL || is_numeric(t) || t.kind == RT_COLOR; };
    if (!comparable(l)) {
        tc_error(ctx, e->pos, "comparison requires numeric, bool, pointer, or enum operands");
        return;
    }
    // A string and a number are each comparable, so the pair needs its own test: `s == 5` passes
    // comparable() on both sides and is caught here. A null on the right is let through to the
    // next test.
    if ((!comparable(r) && !rnull) || (l.kind == RT_STRING && scalar(r)) || (r.kind == RT_STRING && scalar(l))) {
        tc_errorf(ctx, e->pos, "cannot compare '%s' with '%s'", rtype_name(ctx, l), rtype_name(ctx, r));
        return;
    }
    // Null may stand beside a pointer, an optional, a fallible or poison: `n == null` with an i32
    // named n is reported.
    if (!ordering && ((rnull && !null_partner(l)) || (lnull && !null_partner(r)))) {
        tc_error(ctx, e->pos, "cannot compare non-optional type to null");
        return;
    }
    // What is left are pairs that may be compared, except that a float and an integer still need a
    // conversion, as in arithmetic.
    tc_float_int_mix(ctx, e->pos, l, le, r, re);
}

// A range counts through integers, whatever their types: an end that is no number it can count
// to (a float, whose bits would be the count, a string, a pointer) has no meaning there. A bool
// and an enum count by their values.
void range_end(TcContext *ctx, const AstExpr *end, const RType &t) {
    if (is_int(t) || is_poison(t) || t.kind == RT_BOOL || t.kind == RT_ENUM) return;
    tc_errorf(ctx, end->pos, "a range counts from one integer to another, and this end is '%s'%s", rtype_name(ctx, t),
              is_float(t) ? ": convert it with 'as'" : "");
}

// The fallback position is used when the operand node is null and so has no position of its own.
void logical_operand(TcContext *ctx, const AstExpr *operand, const RType &t, SrcPos fallback) {
    if (t.kind == RT_BOOL || is_poison(t)) return;
    tc_error(ctx, operand ? operand->pos : fallback, "logical operator requires bool operand");
}

// The int expression of a mix, as the message spells it: a short name, else "...".
const char *mix_operand(const AstExpr *e, char buf[64]) {
    // A name of at most 59 bytes leaves room for the NUL in the 64-byte buffer. The result may
    // point into buf, so buf has to outlive the message that uses it.
    if (e && e->kind == EXPR_IDENT && e->ident.name_len < 60) {
        std::memcpy(buf, e->ident.name, e->ident.name_len);
        buf[e->ident.name_len] = 0;
        return buf;
    }
    return "...";
}

RType deref(TcContext *ctx, AstExpr *e, const RType &t) {
    // A pointer that may be null is reported but still dereferenced, so the expression keeps its
    // pointee type and later rules can go on.
    if (t.kind == RT_PTR && t.optional) tc_report_maybe_null_use(ctx, e->pos, t, e->unary.operand, "dereference");
    if (t.kind == RT_PTR && t.inner) return *t.inner;
    if (!is_poison(t))
        tc_error(ctx, e->pos,
                 "dereference requires pointer type (note: `*p as T` parses as `*(p as T)` — use `(*p) as T`)");
    return rtype_poison();
}

// Matches `x[1..3]` and `x[1..=3]` forms but not `x[1]`: only a range used as the index makes the
// result a view.
bool range_index(const AstExpr *e) {
    return e && e->kind == EXPR_INDEX && e->index.index && e->index.index->kind == EXPR_BINARY &&
           (e->index.index->binary.op == TOK_DOTDOT || e->index.index->binary.op == TOK_DOTDOTEQ);
}

// A scalar kind: a value of it sits in a register, so only a place of it has an address.
bool scalar_kind(u32 k) {
    // The range test relies on the kinds from RT_I8 to RT_F64 standing together in their enum; a
    // kind placed between them would count as scalar here.
    return k == RT_BOOL || (k >= RT_I8 && k <= RT_F64) || k == RT_PTR || k == RT_ENUM || k == RT_FN_PTR || k == RT_COLOR;
}

// Why `&x` has no address to give, or null when it has one: a length, a variant or function
// named through its type or module, or a scalar that no place holds (a literal, an operator's
// or a call's result).
constexpr const char *kStoredNowhere =
    "'&' takes the address of a place, and this value is stored nowhere: keep it in a local first, `let v = ...; &v`";
constexpr const char *kVariant = "'&' takes the address of a place, and a variant is a constant: keep it in a local first";
const char *no_address(TcContext *ctx, const AstExpr *x, const RType &t) {
    // Null stands for no objection. A poison type gets it too, so an operand already reported is
    // not reported again for its address.
    if (!x || is_poison(t)) return nullptr;
    switch (x->kind) {
    case EXPR_IDENT:
    case EXPR_INDEX:
    case EXPR_UNWRAP: return nullptr;
    // `&*p` is the place p points to and passes; the result of `-x` or `!x` has no place.
    case EXPR_UNARY: return x->unary.op == TOK_STAR ? nullptr : kStoredNowhere;
    case EXPR_FIELD: break;
    // A result that is not scalar, such as a struct returned by a call, raises no objection here.
    default: return scalar_kind(t.kind) ? kStoredNowhere : nullptr;
    }
    const AstExpr *o = x->field.object;
    if (x->field.name_len == 3 && std::memcmp(x->field.name, "len", 3) == 0) {
        // The name alone proves nothing, as a struct may have a field called `len`. Only on a
        // string, a slice or an array, or through a pointer to an array, is it the built-in
        // length.
        RType ot = probe_type(ctx, const_cast<AstExpr *>(o));
        if (ot.kind == RT_PTR && ot.inner && ot.inner->kind == RT_ARRAY) ot = *ot.inner;
        if (ot.kind == RT_STRING || ot.kind == RT_SLICE || ot.kind == RT_ARRAY) return "'&' takes the address of a place, and a length is read, not stored: keep it in a local first";
    }
    // Through a name that is no value: a type (E.A) or a module (m.f, m.E.A).
    const AstExpr *first = o;
    // Counts the dots: `E.A` ends with 1, `m.E.A` with 2. The number tells below whether the first
    // name is followed directly by the last field.
    u32 steps = 1;
    while (first && first->kind == EXPR_FIELD) {
        first = first->field.object;
        steps++;
    }
    if (!first || first->kind != EXPR_IDENT) return nullptr;
    const char *n = first->ident.name;
    u32 nl = first->ident.name_len;
    // A local or global of that name hides a type or module, so the path starts from a value and
    // its fields have places.
    if (find_local(ctx, n, nl) || find_global(ctx, n, nl)) return nullptr;
    if (AstImport *imp = find_import_alias(ctx, n, nl)) {
        // Without a resolved module nothing can be looked up, so no claim is made about the path.
        if (!imp->module || imp->unresolved) return nullptr;
        // Finds the field that sits right on the module name. For `m.f` that is x itself, for
        // `m.E.A` it is `m.E`. For `m.E.A.b`, with 3 steps, the loop goes down once more from
        // `m.E.A` to `m.E`.
        const AstExpr *member = steps == 1 ? x : o;
        while (steps > 2 && member->field.object->kind == EXPR_FIELD) member = member->field.object;
        u32 k = vesk_module_lookup(imp->module, member->field.name, member->field.name_len).kind;
        if (steps == 1) return k == DECL_FN ? "'&' of a function: its value is its address already, write it without '&'" : nullptr;
        return k == DECL_ENUM || k == DECL_TAGGED ? kVariant : nullptr;
    }
    u32 k = vesk_module_lookup(ctx->module, n, nl).kind;
    return steps == 1 && (k == DECL_ENUM || k == DECL_TAGGED) ? kVariant : nullptr;
}

RType address_of(TcContext *ctx, AstExpr *e, const RType &t) {
    AstExpr *x = e->unary.operand;
    // Tested before no_address, which lets every index expression through.
    if (range_index(x)) {
        if (!is_poison(t))
            tc_error(ctx, e->pos,
                     "cannot take the address of a slice x[a..b]: it is a view, not a place; use the view itself, or "
                     "bind it to a name first");
        return rtype_poison();
    }
    if (const char *why = no_address(ctx, x, t)) {
        tc_error(ctx, e->pos, why);
        return rtype_poison();
    }
    // t refers to a variable of the caller, so the pointer type needs a pointee that outlives it.
    // If the copy cannot be made the result is poison.
    const RType *copy = rtype_copy(ctx, t);
    if (!copy) return rtype_poison();
    RType p = rtype_of(RT_PTR);
    p.inner = copy;
    // The address of a place is not null, so dereferencing it needs no check. Const and volatile
    // carry over from the place, otherwise a write through the pointer would get around them.
    p.non_null = 1;
    p.is_const = (t.kind == RT_ARRAY && t.read_only) || place_is_readonly(ctx, x);
    p.is_volatile = place_volatile(ctx, x);
    return p;
}

}  // namespace

// `==` and `!=` share op_eq. An operator without a method name, such as `&` or `&&`, gives null,
// and the callers then skip the method lookup.
const char *operator_method_name(u32 op) {
    switch (op) {
    case TOK_PLUS: return "op_add";
    case TOK_MINUS: return "op_sub";
    case TOK_STAR: return "op_mul";
    case TOK_SLASH: return "op_div";
    case TOK_PERCENT: return "op_mod";
    case TOK_LT: return "op_lt";
    case TOK_GT: return "op_gt";
    case TOK_EQEQ:
    case TOK_BANGEQ: return "op_eq";
    case TOK_LTEQ: return "op_lte";
    case TOK_GTEQ: return "op_gte";
    default: return nullptr;
    }
}

bool op_fn_named(const AstFn *fn, const char *name, u32 len) {
    const char *n = fn->name;
    u32 n_len = fn->name_len;
    if (!n) return false;
    // Only the part after the last dot counts. For "Vec.op_add", 10 bytes with the dot at 3, 4
    // bytes are dropped and the 6 of "op_add" remain.
    if (const char *dot = last_byte(n, n_len, '.')) {
        n_len -= u32(dot + 1 - n);
        n = dot + 1;
    }
    // A length of 0 asks for the name's beginning ("op_" of every operator method).
    if (!len) return n_len >= std::strlen(name) && std::memcmp(n, name, std::strlen(name)) == 0;
    return same_text(n, n_len, name, len);
}

// Accepts a literal with at most one minus: `5` and `-5`, but not `--5` or `2 + 3`. Such a literal
// converts to a float and may pick an operator method of another integer type; the wider test,
// tc_is_int_literal, does not grant that.
bool tc_is_plain_int_literal(const AstExpr *e) {
    if (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_INT;
}

namespace {

// Constant folding gives up on expressions nested deeper than this, and so does the test.
constexpr u32 kIntLiteralDepth = 64;

// True when the whole tree is integer literals joined by arithmetic, bitwise or shift operators,
// as in `2 * (3 + 4)` or `~1`. One name or call anywhere makes it false. The root is depth 0, so a
// node at depth 64 is still looked at.
bool int_literal_at(const AstExpr *e, u32 depth) {
    if (!e || depth > kIntLiteralDepth) return false;
    switch (e->kind) {
    case EXPR_INT: return true;
    case EXPR_UNARY: return (e->unary.op == TOK_MINUS || e->unary.op == TOK_TILDE) && int_literal_at(e->unary.operand, depth + 1);
    case EXPR_BINARY:
        switch (e->binary.op) {
        case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: case TOK_AMP: case TOK_PIPE:
        case TOK_CARET: case TOK_LTLT: case TOK_GTGT:
            return int_literal_at(e->binary.left, depth + 1) && int_literal_at(e->binary.right, depth + 1);
        default: return false;
        }
    default: return false;
    }
}

}  // namespace

bool tc_is_int_literal(const AstExpr *e) { return int_literal_at(e, 0); }

// Returns true only when it has reported a mix; two floats, two integers or any other pair give
// false in silence.
bool tc_float_int_mix(TcContext *ctx, SrcPos pos, const RType &l, const AstExpr *le, const RType &r, const AstExpr *re) {
    const AstExpr *int_expr;
    const RType *float_type;
    if (is_float(l) && is_int(r)) {
        int_expr = re;
        float_type = &l;
    } else if (is_int(l) && is_float(r)) {
        int_expr = le;
        float_type = &r;
    } else {
        return false;
    }
    // With an f32 named x, `x + 1` is accepted here. `x + (1 + 2)` is not plain and is reported,
    // with the extra note that an expression of literals is integer arithmetic.
    if (tc_is_plain_int_literal(int_expr)) return false;
    char operand[64];
    tc_errorf(ctx, pos, "cannot mix '%s' and '%s': convert the integer with 'as' (%s as %s)%s", rtype_name(ctx, l),
              rtype_name(ctx, r), mix_operand(int_expr, operand), rtype_name(ctx, *float_type),
              tc_is_int_literal(int_expr) ? "; an integer literal converts, an expression of literals is integer arithmetic"
                                          : "");
    return true;
}

void report_non_numeric(TcContext *ctx, const AstExpr *e, const RType &l, const RType &r) {
    // Poison passes for a number, so callers may call this without testing for it first.
    if ((is_numeric(l) || is_poison(l)) && (is_numeric(r) || is_poison(r))) return;
    u32 op = e->binary.op;
    const char *method = operator_method_name(op);
    const RType *st = l.kind == RT_STRUCT ? &l : r.kind == RT_STRUCT ? &r : nullptr;
    // A struct operand that does have the method must have failed on the type of the other
    // operand, so the message can name what the method takes. Of several overloads the first in
    // module order is named.
    const TcFnEntry *m = st && method ? first_method(ctx, st->index, method, 2) : nullptr;
    if (m) {
        u32 slen;
        const char *sname = struct_name(ctx, st->index, &slen);
        const RType &other = st == &l ? r : l;
        // Parameter 0 is the receiver and parameter 1 the other operand.
        RType second = m->param_count > 1 ? m->param_types[1] : rtype_poison();
        tc_errorf(ctx, e->pos, "%s %s %s: %.*s.%s takes %s, given %s", rtype_name(ctx, l), op_str(op),
                  rtype_name(ctx, r), int(slen), sname, method, rtype_name(ctx, second), rtype_name(ctx, other));
        return;
    }
    tc_errorf(ctx, e->pos, "'%s' needs numbers: '%s' and '%s'", op_str(op), rtype_name(ctx, l), rtype_name(ctx, r));
}

// Finds the method whose second parameter has exactly this type, the first in module order if
// several match. No conversion is tried here; find_operator adds those for literals. An operator
// that has no method name gives null.
AstFn *find_operator_exact(TcContext *ctx, u32 struct_index, u32 op, const RType &type) {
    const char *method = operator_method_name(op);
    if (!method) return nullptr;
    list_operator_methods(ctx);
    u32 slen, mlen = u32(std::strlen(method));
    const char *sname = struct_name(ctx, struct_index, &slen);
    for (u32 k = 0; k < ctx->op_method_count; k++) {
        const TcFnEntry &en = ctx->fns[ctx->op_methods[k]];
        AstFn *f = en.decl;
        if (!same_text(f->receiver, f->receiver_len, sname, slen) || !op_fn_named(f, method, mlen)) continue;
        // The count is tested first, because a method with only its receiver has no param_types[1]
        // to compare.
        if (en.param_count < 2 || !types_equal(en.param_types[1], type)) continue;
        return f;
    }
    return nullptr;
}

AstFn *find_operator(TcContext *ctx, u32 struct_index, u32 op, const RType &other, const AstExpr *other_expr) {
    if (AstFn *f = find_operator_exact(ctx, struct_index, op, other)) return f;
    // A float literal is typed f64, so `v * 2.0` first looks for a method taking f64 and only then
    // for one taking f32. A variable of type f64 does not get this second try.
    if (other.kind == RT_F64 && is_float_literal(other_expr)) return find_operator_exact(ctx, struct_index, op, rtype_of(RT_F32));
    if (!tc_is_plain_int_literal(other_expr)) return nullptr;
    // The order decides between overloads once the literal's own type has found none: with op_mul
    // for both i16 and i32, `v * 2` takes the i32 one.
    static const u32 kWidths[] = {RT_I32, RT_U32, RT_I16, RT_U16, RT_I8, RT_U8, RT_U64};
    for (u32 kind : kWidths)
        if (AstFn *f = find_operator_exact(ctx, struct_index, op, rtype_of(kind))) return f;
    return nullptr;
}

RType operator_result(TcContext *ctx, const AstFn *method, u32 op, const RType &fallback) {
    // A comparison is a bool whatever return type its method declares. For other operators a
    // return type that does not resolve is replaced by the fallback, the struct's own type.
    if (is_comparison(op)) return rtype_of(RT_BOOL);
    RType r = resolve_type_ref(ctx, method->ret);
    return is_poison(r) ? fallback : r;
}

RType check_vec_binary(TcContext *ctx, AstExpr *node, const RType &l, const RType &r) {
    if (is_poison(l) || is_poison(r)) return rtype_poison();
    u32 op = node->binary.op;
    switch (op) {
    case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_AMP: case TOK_PIPE: case TOK_CARET:
        // Two vectors match when their lane kinds are equal. A scalar on either side is rejected
        // as well, since nothing is spread over the lanes implicitly.
        if (l.kind != RT_VEC || r.kind != RT_VEC || l.lane_kind != r.lane_kind) {
            tc_errorf(ctx, node->pos,
                      "both operands of a vector operator are the same vector type, got '%s' and '%s' (a scalar lane "
                      "value: @splat(T, x))",
                      rtype_name(ctx, l), rtype_name(ctx, r));
            return rtype_poison();
        }
        if (op == TOK_STAR && l.lane_kind != RT_I16 && l.lane_kind != RT_U16 && l.lane_kind != RT_I32 && l.lane_kind != RT_U32) {
            tc_errorf(ctx, node->pos, "'%s' has no '*' (16- and 32-bit lanes do)", rtype_name(ctx, l));
            return rtype_poison();
        }
        return l;
    case TOK_LT: case TOK_GT: case TOK_EQEQ: case TOK_BANGEQ: case TOK_LTEQ: case TOK_GTEQ:
        return poison_error(ctx, node->pos, "vectors compare lane by lane: @eq(a, b), @lt(a, b), @gt(a, b) give a mask");
    case TOK_LTLT:
    case TOK_GTGT:
        // Only the vector may be on the left and only an integer on the right; a vector shifted by
        // a vector and a scalar shifted by a vector both fall to the message below. The result
        // keeps the vector's type, whatever the type of the count.
        if (l.kind == RT_VEC && is_int(r)) {
            if (l.lane_kind == RT_I8 || l.lane_kind == RT_U8) {
                tc_errorf(ctx, node->pos, "'%s' has no shifts (16-, 32- and 64-bit lanes do)", rtype_name(ctx, l));
                return rtype_poison();
            }
            if (op == TOK_GTGT && l.lane_kind == RT_I64) return poison_error(ctx, node->pos, "'i64x2' has no '>>' (shift a u64x2)");
            return l;
        }
        return poison_error(ctx, node->pos, "a vector shift is `v << n` / `v >> n`: a vector shifted by an integer scalar");
    default:
        tc_errorf(ctx, node->pos, "this operator is not defined on '%s'", rtype_name(ctx, l.kind == RT_VEC ? l : r));
        return rtype_poison();
    }
}

RType check_binary(TcContext *ctx, AstExpr *e) {
    // When folding has turned this node into a float literal, it is no longer a binary expression,
    // so its operands must not be read below.
    if (vesk_fold_float_literal(e) && e->kind == EXPR_FLOAT) return rtype_of(RT_F64);
    RType l = check_expr(ctx, e->binary.left);
    RType r = check_expr(ctx, e->binary.right);
    // Vectors leave before the method lookup and the built-in rules, neither of which handles
    // them.
    if (l.kind == RT_VEC || r.kind == RT_VEC) return check_vec_binary(ctx, e, l, r);
    u32 op = e->binary.op;
    bool concat = l.kind == RT_STRING || r.kind == RT_STRING || l.kind == RT_SLICE || r.kind == RT_SLICE;
    // Only code that is not comptime is held to this; outside any function ctx->fn is null and the
    // rule applies. It is tested before the general rules, which would accept the concatenation.
    if ((!ctx->fn || !ctx->fn->comptime) && ctx->module->profile == PROFILE_T0 && op == TOK_PLUS && concat)
        return poison_error(ctx, e->pos, "string concatenation allocates; t0 has no implicit allocation (copy into a buffer instead)");
    // Set before the lookup, so a node for which no method is found reads as built in, whatever it
    // held before.
    e->binary.op_impl = OP_IMPL_BUILTIN;
    e->binary.op_method = nullptr;
    if (l.kind == RT_STRUCT) {
        // The struct on the left is the receiver and the type of the right operand picks the
        // overload. If none matches, the built-in rules below run and report the pair.
        if (AstFn *m = find_operator(ctx, l.index, op, r, e->binary.right)) {
            e->binary.op_impl = OP_IMPL_LEFT;
            e->binary.op_method = m;
            return operator_result(ctx, m, op, l);
        }
    } else if (r.kind == RT_STRUCT && is_numeric(l)) {
        // Lets a number stand first: `2 * v` uses the op_mul of v that takes the number.
        // OP_IMPL_RIGHT records that the receiver is the right operand.
        if (AstFn *m = find_operator(ctx, r.index, op, l, e->binary.left)) {
            e->binary.op_impl = OP_IMPL_RIGHT;
            e->binary.op_method = m;
            return operator_result(ctx, m, op, r);
        }
    }
    switch (op) {
    case TOK_DOTDOT:
    case TOK_DOTDOTEQ:
        // Compares the node itself, not its shape: only the range registered in the context as the
        // current loop's passes, and a range nested anywhere else is still rejected.
        if (e != ctx->loop_range)
            return poison_error(ctx, e->pos, "a range is not a value: it stands in a loop, 'for (i in a..b)', or as a slice index, x[a..b]");
        if (e->binary.left && e->binary.right) {
            range_end(ctx, e->binary.left, l);
            range_end(ctx, e->binary.right, r);
            // The loop counts in i64 whatever the types of the two ends, so a range from a u8 to
            // an i32 is i64 too.
            return rtype_of(RT_I64);
        }
        return poison_error(ctx, e->pos, "a range needs both ends here; an open range is only a slice index, x[a..] or x[..b]");
    case TOK_PLUS: case TOK_MINUS: case TOK_STAR: case TOK_SLASH: case TOK_PERCENT: return arithmetic(ctx, e, l, r);
    case TOK_AMP: case TOK_PIPE: case TOK_CARET: case TOK_LTLT: case TOK_GTGT: return bitwise(ctx, e, l, r);
    case TOK_LT: case TOK_GT: case TOK_EQEQ: case TOK_BANGEQ: case TOK_LTEQ: case TOK_GTEQ:
        compare(ctx, e, l, r);
        // The type is bool even after an error, so an enclosing `&&` or condition does not
        // complain about the same comparison again.
        return rtype_of(RT_BOOL);
    case TOK_AMPAMP:
    case TOK_PIPEPIPE:
        logical_operand(ctx, e->binary.left, l, e->pos);
        logical_operand(ctx, e->binary.right, r, e->pos);
        return rtype_of(RT_BOOL);
    default: return l;
    }
}

RType check_unary(TcContext *ctx, AstExpr *e) {
    RType t = check_expr(ctx, e->unary.operand);
    u32 op = e->unary.op;
    // `-` and `~` work on the lanes and keep the vector type. `*` and `&` go on to the rules
    // below, as they are about pointers and places rather than lanes.
    if (t.kind == RT_VEC && op != TOK_STAR && op != TOK_AMP) {
        if (op == TOK_BANG) return poison_error(ctx, e->pos, "'!' takes a bool; a vector's lanes flip with '~'");
        return t;
    }
    switch (op) {
    case TOK_BANG:
        if (t.kind != RT_BOOL && !is_poison(t)) tc_error(ctx, e->pos, "unary '!' requires bool operand");
        return rtype_of(RT_BOOL);
    case TOK_MINUS:
        e->unary.op_impl = OP_IMPL_BUILTIN;
        e->unary.op_method = nullptr;
        // -9223372036854775808 is the smallest i64; no other literal above the i64 range has a
        // negative that any integer holds.
        if (int_literal_above_i64(e->unary.operand)) {
            // The value is compared as u64 because 9223372036854775808, or 1 << 63, has no
            // positive i64. The next literal up, 9223372036854775809, fails this test and is
            // reported.
            if (u64(e->unary.operand->int_lit.value) == (u64(1) << 63)) return rtype_of(RT_I64);
            tc_errorf(ctx, e->pos, "-%llu does not fit in 'i64'", static_cast<unsigned long long>(e->unary.operand->int_lit.value));
            return rtype_poison();
        }
        if (is_numeric(t) || is_poison(t)) return t;
        if (t.kind == RT_STRUCT) {
            // No operand type has to be matched, so the first op_neg of the struct is taken, and
            // the expression gets the struct's own type.
            if (const TcFnEntry *m = first_method(ctx, t.index, "op_neg", 0)) {
                e->unary.op_impl = OP_IMPL_LEFT;
                e->unary.op_method = m->decl;
                return t;
            }
        }
        tc_error(ctx, e->pos, "unary '-' requires numeric operand");
        return t;
    case TOK_TILDE:
        // The operand's type is returned even after this error, so the enclosing expression is
        // still checked against it.
        if (!is_int(t) && !is_poison(t)) tc_error(ctx, e->pos, "bitwise '~' requires integer operand");
        return t;
    case TOK_STAR: return deref(ctx, e, t);
    case TOK_AMP: return address_of(ctx, e, t);
    default: return t;
    }
}
