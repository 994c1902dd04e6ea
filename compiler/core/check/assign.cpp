/*
 * Checks an assignment statement: whether its target can be written, and whether the value fits
 * it. check_assign types both sides, refuses targets that are not storage, reports read-only names
 * and read-only parts, then compares types for plain '=' or hands compound operators on by target
 * kind. Errors go out through ctx, and most steps carry on after one, so a statement can get more
 * than one message. The mismatch reporters try their most specific message first and return true
 * once something was reported. The last part changes ctx state that later checks read: narrowing
 * facts from 'is' tests, and scope rows frozen by readonly arguments of async calls.
 */
#include "check/assign.h"

#include <cstdio>
#include <cstring>

#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/lookup.h"
#include "check/mismatch.h"
#include "check/operators.h"
#include "check/places.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "front/ast_dump.h"
#include "front/ast_make.h"

namespace {

// Wording for one cause of read-only. report_not_assignable uses whole and hint when a name itself
// is assigned; frozen_part uses part when something inside it is. A null part means frozen_part
// has its own wording for that cause.
struct ReasonText {
    const char *whole;  // "'x' is <whole>: it can't change"
    const char *hint;
    const char *part;   // "cannot write to part of 'x': <part>"
};

// reason_text indexes this table with the READONLY_ number, so the rows must stay in the order of
// those constants. A new reason needs a row here and a higher bound in reason_text.
const ReasonText kReasons[] = {
    {"a let", "declare it with var to change it", nullptr},
    {"a parameter", "copy it into a var to change it, or take a pointer (*T) to change the caller's",
     "is a parameter, read-only like a 'let', its elements and fields included; copy it into a 'var' to change it, or "
     "take a pointer (*T) to change the caller's"},
    {"a loop variable", "change the element through its index",
     "is a loop variable, read-only like a 'let', its elements and fields included; change the element through its "
     "index"},
    {"a match binding of a read-only value", "match a mutable place to change it",
     "borrows a field of a read-only value (a 'let', a parameter, or through a *const T); match a mutable place to "
     "change it"},
    {"a prop", "keep what changes in a var",
     "is a prop, read-only within its component, its elements and fields included; keep what changes in a 'var'"},
    {"a readonly parameter of an async call", "wait for them", nullptr},
    {"a const", "a value that changes is a var",
     "is a const, read-only, its elements included; a value that changes is a 'var'"},
};

// A reason past the table falls back to row 0, the let wording, so the result is a valid row for
// any number.
const ReasonText &reason_text(u32 reason) { return kReasons[reason < 7 ? reason : 0]; }

bool is_deref(const AstExpr *e) { return e && e->kind == EXPR_UNARY && e->unary.op == TOK_STAR; }

// "a.b" of a member access on a name, when it fits the buffer.
bool qualified_name(const AstExpr *x, char *buf, u32 size, u32 *len) {
    if (!x || x->kind != EXPR_FIELD || !x->field.object || x->field.object->kind != EXPR_IDENT) return false;
    const AstExpr *a = x->field.object;
    // The length counts the dot but not the terminator: "io" and "max" give 2 + 1 + 3 = 6 and need
    // 7 bytes. That is why n equal to size is refused below.
    u32 n = a->ident.name_len + 1 + x->field.name_len;
    if (n >= size) return false;
    std::memcpy(buf, a->ident.name, a->ident.name_len);
    buf[a->ident.name_len] = '.';
    std::memcpy(buf + a->ident.name_len + 1, x->field.name, x->field.name_len);
    buf[n] = 0;
    *len = n;
    return true;
}

// Reports a target that is read-only as a whole, either a bare name or an 'a.b' name. Writes into
// part of a value are left to read_only_parts. Nothing is returned, so the caller goes on to the
// type check either way.
void whole_names(TcContext *ctx, AstStmt *s, const AstExpr *x) {
    if (x->kind == EXPR_IDENT) {
        const char *name = x->ident.name;
        u32 len = x->ident.name_len;
        // The local scope is searched first and ends the search even when the local is mutable;
        // otherwise 'var x' would be refused because of a global or const x that it hides.
        if (const TcScopeRow *row = find_local(ctx, name, len)) {
            if (!row->mutable_) report_not_assignable(ctx, s->pos, name, len, row, 0);
            return;
        }
        if (const TcGlobalEntry *g = find_global(ctx, name, len)) {
            // There is no scope row for a global, so the reason is passed explicitly;
            // report_not_assignable takes the reason from the row when it has one.
            if (!g->mutable_) report_not_assignable(ctx, s->pos, name, len, nullptr, READONLY_LET);
            return;
        }
        if (find_const(ctx, name, len)) report_not_assignable(ctx, s->pos, name, len, nullptr, READONLY_CONST);
        return;
    }
    char full[256];
    u32 n;
    // Anything but a member of a plain name stops here, so 'a.b.c' or 'a[0].b' is not looked up as
    // a qualified name. A joined name of 256 bytes or more stops here too.
    if (!qualified_name(x, full, sizeof full, &n)) return;
    // The global is looked up under the joined text, dot included, so 'a.b' is one key and not a
    // field access.
    if (const TcGlobalEntry *g = find_global(ctx, full, n)) {
        if (!g->mutable_) report_not_assignable(ctx, s->pos, full, n, nullptr, READONLY_LET);
        return;
    }
    const AstExpr *a = x->field.object;
    // With no such global, the name before the dot may be an import alias; the member is then
    // refused if the imported module declares it as a const.
    const AstImport *imp = find_import_alias(ctx, a->ident.name, a->ident.name_len);
    if (imp && imp->module && vesk_module_lookup(imp->module, x->field.name, x->field.name_len).kind == DECL_CONST)
        report_not_assignable(ctx, s->pos, full, n, nullptr, READONLY_CONST);
}

// Handles a target of the form x!. The operand must itself be storage (a name, field, element or
// pointee), because a store into the unwrapped result of, say, a call would vanish with the
// temporary.
void unwrapped_target(TcContext *ctx, AstStmt *s, AstExpr *x, const RType &t) {
    AstExpr *inner = x->unwrap.operand;
    bool place = inner && (inner->kind == EXPR_INDEX || inner->kind == EXPR_FIELD || inner->kind == EXPR_IDENT || is_deref(inner));
    if (!place)
        tc_error(ctx, s->pos,
                 "cannot assign to the value unwrapped from a temporary: the store would be lost; keep it in a 'var' "
                 "first");
    // Unwrapping a fallible whose payload is an optional leaves an optional as the target type t.
    // That pairing is refused even when the operand is a place.
    RType u = probe_type(ctx, inner);
    if (u.kind == RT_FALLIBLE && t.kind == RT_OPTIONAL)
        tc_errorf(ctx, s->pos, "cannot assign to the '%s' unwrapped from a '%s': take it into a 'var' first",
                  rtype_name(ctx, t), rtype_name(ctx, u));
}

// Precondition: b.row or b.global is set. The row wins when both are, and the global is
// dereferenced without a test when there is no row.
void frozen_part(TcContext *ctx, AstStmt *s, const TcFrozen &b) {
    const char *name = b.row ? b.row->name : b.global->name;
    u32 len = b.row ? b.row->name_len : b.global->name_len;
    u32 reason = b.row ? b.row->readonly_reason : b.global->readonly_reason;
    // Reasons past READONLY_CONST share the let wording, in line with the fallback in reason_text.
    if (reason == READONLY_LET || reason > READONLY_CONST) {
        tc_errorf(ctx, s->pos,
                  "cannot write to part of '%.*s': a 'let' binding is read-only, its elements and fields included; "
                  "declare it 'var' to change it",
                  int(len), name);
        return;
    }
    // The table has no part text for the async reason, so the note written by freeze_readonly_args
    // is used, with an empty string when there is none. A null pointer must not reach the %s
    // below.
    const char *text = reason == READONLY_ASYNC_ARG ? (b.row && b.row->freeze_note ? b.row->freeze_note : "")
                                                    : reason_text(reason).part;
    tc_errorf(ctx, s->pos, "cannot write to part of '%.*s': %s", int(len), name, text);
}

// Writing into part of a value: its binding, a string's bytes, or a const view it is reached through.
void read_only_parts(TcContext *ctx, AstStmt *s, AstExpr *x) {
    // The checks run from the most specific cause to the most general and stop at the first hit,
    // so one bad write gets one message from here. A frozen binding names the variable to blame,
    // so it comes first.
    TcFrozen b = frozen_binding(ctx, x);
    if (b.row || b.global) {
        frozen_part(ctx, s, b);
        return;
    }
    if (x->kind == EXPR_INDEX && probe_type(ctx, x->index.object).kind == RT_STRING) {
        tc_error(ctx, s->pos,
                 "cannot write a string's bytes: they are read-only; build a new string, or copy the bytes into a [N]u8 "
                 "or []u8 buffer to change them");
        return;
    }
    // When the search for a binding ran out without an answer, the place is treated as read-only
    // instead of being let through.
    if (b.ran_out || place_is_readonly(ctx, x)) report_readonly_place(ctx, s->pos, x);
}

// Maps a compound operator to its plain one, so '+=' gives '+'. Any other token gives 0.
u32 binary_of(u32 compound) {
    switch (compound) {
    case TOK_PLUSEQ: return TOK_PLUS;
    case TOK_MINUSEQ: return TOK_MINUS;
    case TOK_STAREQ: return TOK_STAR;
    case TOK_SLASHEQ: return TOK_SLASH;
    case TOK_PERCENTEQ: return TOK_PERCENT;
    case TOK_AMPEQ: return TOK_AMP;
    case TOK_PIPEEQ: return TOK_PIPE;
    case TOK_CARETEQ: return TOK_CARET;
    case TOK_LTLTEQ: return TOK_LTLT;
    case TOK_GTGTEQ: return TOK_GTGT;
    default: return 0;
    }
}

// Checks 'x op= y' with t the type of x and v the type of y. The cases are tried in order: vector
// lane, bool, struct, whole vector, then numbers. A type that is none of these is refused at the
// numeric test.
void compound(TcContext *ctx, AstStmt *s, const RType &t, const RType &v) {
    AstExpr *x = s->assign.target, *y = s->assign.value;
    u32 op = s->assign.op;
    // A lane's own type is a plain number and would pass the numeric case below, so it has to be
    // caught first by looking at the indexed object.
    if (x->kind == EXPR_INDEX && probe_type(ctx, x->index.object).kind == RT_VEC) {
        tc_error(ctx, s->pos, "a lane is set with `v[i] = x`: read it, compute, and set it");
        return;
    }
    // Bools take just &=, |= and ^=. A value already typed as an error gets no second message.
    if (t.kind == RT_BOOL) {
        s->assign.value_kind = RT_BOOL;
        if (op == TOK_AMPEQ || op == TOK_PIPEEQ || op == TOK_CARETEQ) {
            if (v.kind != RT_BOOL && v.kind != RT_ERROR)
                tc_errorf(ctx, s->pos, "a bool combines only with a bool, got '%s'", rtype_name(ctx, v));
        } else {
            tc_error(ctx, s->pos, "compound assignment requires numeric target");
        }
        return;
    }
    if (t.kind == RT_STRUCT) {
        check_struct_compound(ctx, s, t, v);
        return;
    }
    if (t.kind == RT_VEC) {
        if (op == TOK_SLASHEQ || op == TOK_PERCENTEQ) {
            tc_errorf(ctx, s->pos, "this compound assignment is not defined on '%s'", rtype_name(ctx, t));
            return;
        }
        // 'v += w' on vectors is checked as 'v + w' through a binary node built for that purpose.
        // The node is not attached to the statement here. If the allocation fails, the check is
        // skipped.
        if (AstExpr *b = ast_expr_new(ctx->arena, EXPR_BINARY, s->pos)) {
            b->binary.op = binary_of(op);
            b->binary.left = x;
            b->binary.right = y;
            check_vec_binary(ctx, b, t, v);
        }
        return;
    }
    // The operand kind is recorded on the statement before the numeric test, so it is set even
    // when the target is then refused.
    s->assign.value_kind = u8(t.kind);
    // The range test relies on the integer and float kinds lying together between RT_I8 and RT_F64
    // in the enum. RT_ERROR is let through so that a target that already failed isn't reported
    // again.
    if (!(t.kind >= RT_I8 && t.kind <= RT_F64) && t.kind != RT_ERROR) {
        tc_error(ctx, s->pos, "compound assignment requires numeric target");
        return;
    }
    if (v.kind == RT_STRUCT) {
        tc_errorf(ctx, s->pos, "cannot store a '%s' in the '%s' place of a compound assignment", rtype_name(ctx, v),
                  rtype_name(ctx, t));
        return;
    }
    // Narrowing is looked at only when the float and integer mix test returned false, which keeps
    // the two from both reporting the same value.
    if (!tc_float_int_mix(ctx, s->pos, t, x, v, y) && tc_narrowing_applies(ctx, t, v, y))
        tc_report_narrowing(ctx, s->pos, assign_subject(ctx, x), t, v, y);
}

bool u8_slice(const RType &t) { return t.kind == RT_SLICE && t.inner && t.inner->kind == RT_U8; }

// The name a generated constant's subject stands for in a message.
const char *generated_subject(TcContext *ctx, const char *s) {
    // Subjects arrive with their quotes on, as assign_subject builds them, so the compared texts
    // include the quotes.
    if (std::strcmp(s, "'__vesk_windowed'") == 0) return "@windowed's condition";
    if (std::strcmp(s, "'__vesk_stack_size'") == 0) return "@stack_size's size";
    const char *prefix = "'__vesk_program_";
    u64 n = std::strlen(prefix), len = std::strlen(s);
    // The extra 1 drops the closing quote. For "'__vesk_program_name'" the length is 21 and the
    // prefix 16, so 21 - 16 - 1 = 4 bytes, "name", are printed.
    if (len > n && std::strncmp(s, prefix, n) == 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "@program_info's %.*s", int(len - n - 1), s + n);
        return arena_str(ctx, buf);
    }
    return s;
}

// The first matching narrowing type node: the test's type through the module's aliases and
// one pointer.
const TypeRef *narrowed_type(TcContext *ctx, const TypeRef *t) {
    // The lambda captures nothing and gets ctx back through the user pointer, passed as the last
    // argument.
    AliasChain chain = vesk_alias_chain(
        t, [](const void *user, const char *name, u32 len) -> const AstAlias * {
            return find_alias(static_cast<const TcContext *>(user), name, len);
        },
        ctx);
    const TypeRef *n = chain.end;
    // One pointer level is removed, so a test against *T narrows as one against T. With a second
    // level the result is still a pointer node, which push_is_narrowing ignores.
    if (n && n->kind == TYPE_PTR) n = n->ptr.inner;
    return n;
}

// A tagged union named directly or through the module's aliases, or -1.
i32 tagged_aliased(TcContext *ctx, const char *name, u32 len) {
    // A direct match is tried before aliases. Otherwise the name is wrapped in a temporary type
    // node, so that narrowed_type can follow the chain from it.
    i32 at = find_tagged(ctx, name, len);
    if (at >= 0) return at;
    TypeRef start{};
    start.kind = TYPE_NAMED;
    start.named.name = name;
    start.named.name_len = len;
    const TypeRef *end = narrowed_type(ctx, &start);
    // Getting &start back means that no alias was followed, and that name has already failed the
    // direct lookup.
    if (!end || end == &start || end->kind != TYPE_NAMED) return -1;
    return find_tagged(ctx, end->named.name, end->named.name_len);
}

}  // namespace

// A target that names no storage: an expression's value, a slice view or a length. The
// statement is refused, since a store into it would change nothing anyone reads.
static bool refuse_non_place(TcContext *ctx, const AstStmt *s, const AstExpr *x) {
    // An expression already marked as an error isn't refused, so no second message is added for
    // it. False means only that this function reported nothing.
    if (x->kind == EXPR_ERROR) return false;
    bool place = x->kind == EXPR_IDENT || x->kind == EXPR_FIELD || x->kind == EXPR_INDEX || x->kind == EXPR_UNWRAP ||
                 is_deref(x);
    if (!place) {
        tc_error_hint(ctx, s->pos, "this target is a value, not a place: it can't be assigned",
                      "assign to a variable, a field, an element, an unwrapped optional x! or a pointee *p");
        return true;
    }
    // A slice parses as an index expression with a range as its index, so x[1..3] passes the place
    // test above and has to be caught here.
    const AstExpr *ix = x->kind == EXPR_INDEX ? x->index.index : nullptr;
    if (ix && ix->kind == EXPR_BINARY && (ix->binary.op == TOK_DOTDOT || ix->binary.op == TOK_DOTDOTEQ)) {
        tc_error_hint(ctx, s->pos, "a slice x[a..b] is a view, not a place: it can't be assigned",
                      "assign its elements one by one, or copy the bytes with @move_bytes");
        return true;
    }
    // The name alone is not enough: a struct may have a field called len, which stays assignable.
    // Just strings, slices and arrays, or one pointer to an array, have the built-in length.
    if (x->kind == EXPR_FIELD && x->field.name_len == 3 && std::memcmp(x->field.name, "len", 3) == 0) {
        RType o = probe_type(ctx, x->field.object);
        if (o.kind == RT_PTR && o.inner && o.inner->kind == RT_ARRAY) o = *o.inner;
        if (o.kind == RT_STRING || o.kind == RT_SLICE || o.kind == RT_ARRAY) {
            tc_error_hint(ctx, s->pos, "a length is read-only: '.len' can't be assigned",
                          "take a shorter view x[0..n] to have fewer elements");
            return true;
        }
    }
    return false;
}

// Checks one assignment statement. Both sides are typed first, so errors inside the value are
// still reported when the target is refused.
void check_assign(TcContext *ctx, AstStmt *s) {
    AstExpr *x = s->assign.target, *y = s->assign.value;
    RType t = check_expr(ctx, x);
    RType v = check_expr(ctx, y);
    if (!x || refuse_non_place(ctx, s, x)) return;
    // The read-only checks do not stop the statement: assigning a wrong type to a let reports both
    // the let and the type.
    whole_names(ctx, s, x);
    if (x->kind == EXPR_UNWRAP) unwrapped_target(ctx, s, x, t);
    // `self.p` is the prop p as a whole, as when named bare.
    if (TcScopeRow *prop = self_prop_row(ctx, x)) report_not_assignable(ctx, s->pos, prop->name, prop->name_len, prop, 0);
    else if (x->kind != EXPR_IDENT) read_only_parts(ctx, s, x);
    if (s->assign.op == TOK_EQ) {
        // On failure the null, const and C string messages get the first try, and the general
        // mismatch text is used if none of them applied.
        if (!value_assignable(ctx->module, t, v, y)) {
            if (!tc_report_nullable(ctx, s->pos, t, v, y)) tc_mismatch_of(ctx, s->pos, assign_subject(ctx, x), t, v, y);
            return;
        }
        // The elements of an array literal are checked only once the whole value has been
        // accepted, so a mismatch is not followed by messages for its elements.
        check_array_lit_elems(ctx, t, y);
        return;
    }
    compound(ctx, s, t, v);
}

// A non-null row overrides the reason argument, which is why callers that have a row pass 0.
void report_not_assignable(TcContext *ctx, SrcPos pos, const char *name, u32 len, const TcScopeRow *row, u32 reason) {
    if (row) reason = row->readonly_reason;
    const ReasonText &r = reason_text(reason);
    const char *hint = r.hint;
    // The frozen row's note names the line of the async call, which tells the reader more than the
    // table's short hint.
    if (reason == READONLY_ASYNC_ARG && row && row->freeze_note) hint = row->freeze_note;
    char buf[256];
    // Cutting the name to 120 bytes leaves room in the 256-byte buffer for the longest reason in
    // the table, so the end of the sentence is kept.
    std::snprintf(buf, sizeof buf, "'%.*s' is %s: it can't change", int(len > 120 ? 120 : len), name, r.whole);
    tc_error_hint(ctx, pos, buf, hint);
}

void report_readonly_place(TcContext *ctx, SrcPos pos, const AstExpr *x) {
    // Peels indexes, fields and dereferences off to find the variable the write starts from:
    // '(*p).a[2]' ends at p.
    const AstExpr *e = x;
    for (;;) {
        if (e && e->kind == EXPR_INDEX) e = e->index.object;
        else if (e && e->kind == EXPR_FIELD) e = e->field.object;
        else if (is_deref(e)) e = e->unary.operand;
        else break;
    }
    // The path starts at something without a name, such as a call's result, so the message can't
    // say which variable to change.
    if (!e || e->kind != EXPR_IDENT) {
        tc_error_hint(ctx, pos, "the target is read through a const view: it can't be changed through",
                      "take a mutable []T or *T to change it");
        return;
    }
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    RType r = probe_type(ctx, const_cast<AstExpr *>(e));
    // A read-only array is itself the constant data, not a view of it, so it gets the const
    // wording instead of advice to take another pointer type.
    if (r.kind == RT_ARRAY && r.read_only) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "'%.*s' is %s: it can't change", int(len > 120 ? 120 : len), name, "a const");
        tc_error_hint(ctx, pos, buf, "a value that changes is a var");
        return;
    }
    const char *rn = rtype_name(ctx, r);
    char msg[300], plain[160], hint[200];
    std::snprintf(msg, sizeof msg, "'%.*s' is a %s: it can't be changed through", int(len > 100 ? 100 : len), name, rn);
    std::snprintf(plain, sizeof plain, "%s", rn);
    // Builds the suggested type by cutting the first "const " out of the name: '*const T' becomes
    // '*T'. The ranges overlap, hence memmove, and the + 1 moves the terminator too.
    if (char *c = std::strstr(plain, "const ")) {
        if (c - plain < 158) std::memmove(c, c + 6, std::strlen(c + 6) + 1);
    }
    std::snprintf(hint, sizeof hint, "take a %s to change it", plain);
    tc_error_hint(ctx, pos, msg, hint);
}

// Reports a value that doesn't fit its place and returns true on every path. Special cases come
// first, and the plain "X is T, given V" text is the last resort.
bool tc_mismatch_of(TcContext *ctx, SrcPos pos, const char *subject, const RType &t, const RType &v, const AstExpr *e) {
    if (tc_report_cstring(ctx, pos, t, v)) return true;
    subject = generated_subject(ctx, subject);
    if (tc_report_narrowing(ctx, pos, subject, t, v, e)) return true;
    // An integer literal given to a float place gets the corrected literal as its hint: 3 suggests
    // 3.0, and -3 suggests -3.0.
    if (e && rtype_kind_is_float(t.kind) && tc_is_plain_int_literal(e)) {
        bool neg = e->kind == EXPR_UNARY;
        // The negation is done on unsigned numbers because negating the smallest i64 as a signed
        // value would overflow.
        i64 value = neg ? i64(0 - u64(e->unary.operand->int_lit.value)) : e->int_lit.value;
        char msg[400], hint[96];
        std::snprintf(msg, sizeof msg, "%s is %s, given an integer literal", subject, rtype_name(ctx, t));
        std::snprintf(hint, sizeof hint, "write a float literal: %lld.0", static_cast<long long>(value));
        tc_error_hint(ctx, pos, msg, hint);
        return true;
    }
    char msg[400];
    std::snprintf(msg, sizeof msg, "%s is %s, given %s%s%s", subject, rtype_name(ctx, t), rtype_name(ctx, v),
                  mismatch_hint(ctx, t, v), int_ptr_hint(t, v));
    const char *hint = nullptr;
    // Handling the error is suggested only if that would settle the mismatch, that is, when the
    // fallible's payload fits the place.
    if (v.kind == RT_FALLIBLE && v.inner && type_assignable(t, *v.inner))
        hint = "handle the error: or { ... }, or pass it on with or return";
    else if (t.kind == RT_STRING && u8_slice(v))
        hint = "a view is not copied by itself: str.from_view(v) makes a string of it (import str from \"str\")";
    // Without a hint the finished text is passed as an argument to "%s", so that a percent sign in
    // it isn't taken for a format directive.
    if (hint) tc_error_hint(ctx, pos, msg, hint);
    else tc_errorf(ctx, pos, "%s", msg);
    return true;
}

// Names the target for messages: 'a.b' for a member of a name, 'x' for a name, and "the target"
// for the rest. An 'a.b' of 150 bytes or more also becomes "the target", while a long single name
// is cut to 120.
const char *assign_subject(TcContext *ctx, const AstExpr *x) {
    char buf[200];
    if (x && x->kind == EXPR_FIELD && x->field.object && x->field.object->kind == EXPR_IDENT &&
        u64(x->field.object->ident.name_len) + x->field.name_len < 150) {
        const AstExpr *a = x->field.object;
        std::snprintf(buf, sizeof buf, "'%.*s.%.*s'", int(a->ident.name_len), a->ident.name, int(x->field.name_len), x->field.name);
    } else if (x && x->kind == EXPR_IDENT) {
        u32 n = x->ident.name_len > 120 ? 120 : x->ident.name_len;
        std::snprintf(buf, sizeof buf, "'%.*s'", int(n), x->ident.name);
    } else {
        std::snprintf(buf, sizeof buf, "the target");
    }
    return arena_str(ctx, buf);
}

// Resolves 'a += b' on a struct to one of its operator methods. On success it stores a binary
// expression in op_expr; on every failing path op_expr is left as it was.
void check_struct_compound(TcContext *ctx, AstStmt *s, const RType &t, const RType &v) {
    u32 op = s->assign.op;
    if (op != TOK_PLUSEQ && op != TOK_MINUSEQ && op != TOK_STAREQ && op != TOK_SLASHEQ && op != TOK_PERCENTEQ) {
        if (v.kind != RT_ERROR)
            tc_errorf(ctx, s->pos,
                      "this compound assignment is not defined on '%s': a struct has only +=, -=, *=, /= and %%=, by its "
                      "operator methods",
                      rtype_name(ctx, t));
        return;
    }
    if (v.kind == RT_ERROR) return;
    u32 bop = binary_of(op);
    const char *method = operator_method_name(bop);
    const char *sname = "?";
    // "?" with length 1 is the name shown when the type's index lies outside the struct table. The
    // two must change together, as the name is printed by length.
    u32 slen = 1;
    if (t.index < ctx->struct_count) {
        sname = ctx->structs[t.index].name;
        slen = ctx->structs[t.index].name_len;
    }
    AstFn *m = find_operator(ctx, t.index, bop, v, s->assign.value);
    if (!m) {
        tc_errorf(ctx, s->pos, "'%s' on '%s' needs an operator method: %.*s has no %s taking '%s'", op_str(op),
                  rtype_name(ctx, t), int(slen), sname, method, rtype_name(ctx, v));
        return;
    }
    RType r = resolve_type_ref(ctx, m->ret);
    // The result is written back into the target, so the method must return the same struct. A '+'
    // that returns a number may suit 'a + b' but not 'a += b'.
    if (r.kind == RT_STRUCT && r.index == t.index) {
        // The new node shares the target and value nodes with the statement instead of copying
        // them, so a change to either shows in both.
        if (AstExpr *b = ast_expr_new(ctx->arena, EXPR_BINARY, s->pos)) {
            b->binary.op = bop;
            b->binary.left = s->assign.target;
            b->binary.right = s->assign.value;
            b->binary.op_impl = OP_IMPL_LEFT;
            b->binary.op_method = m;
            s->assign.op_expr = b;
        }
        return;
    }
    tc_errorf(ctx, s->pos, "'%s' stores %.*s.%s's result in the place: it returns '%s', the place is '%s'", op_str(op),
              int(slen), sname, method, rtype_name(ctx, r), rtype_name(ctx, t));
}

// Returns true if it reported the failure. False tells the caller to use its general mismatch
// message.
bool tc_report_nullable(TcContext *ctx, SrcPos pos, const RType &t, const RType &v, const AstExpr *e) {
    if (tc_report_maybe_null(ctx, pos, t, v, e) || tc_report_const(ctx, pos, t, v) || tc_report_cstring(ctx, pos, t, v))
        return true;
    if (t.kind != RT_PTR || !t.non_null) return false;
    if (e && e->kind == EXPR_NULL) {
        tc_errorf(ctx, pos, "cannot assign null to non-null pointer '%s'", rtype_name(ctx, t));
        return true;
    }
    // Integers and pointers get the "may be null" text because they can be cast or unwrapped to a
    // non-null pointer. For other kinds that advice would mislead, so they are left to the caller.
    if (!rtype_kind_is_int(v.kind) && v.kind != RT_PTR) return false;
    const char *tn = rtype_name(ctx, t);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "'%s' may be null; '%s' needs a non-null value (take an address with &, unwrap with !, or cast with "
                  "'as %s')",
                  rtype_name(ctx, v), tn, tn);
    tc_errorf(ctx, pos, "%s", buf);
    return true;
}

// The variant for call arguments: it tries the same three special reports as tc_report_nullable,
// then falls back to wording about arguments.
void tc_error_type_mismatch(TcContext *ctx, SrcPos pos, const RType &t, const RType &v, const AstExpr *e) {
    if (tc_report_maybe_null(ctx, pos, t, v, e) || tc_report_const(ctx, pos, t, v) || tc_report_cstring(ctx, pos, t, v))
        return;
    tc_errorf(ctx, pos, "argument type mismatch: expected '%s', got '%s'%s%s", rtype_name(ctx, t), rtype_name(ctx, v),
              mismatch_hint(ctx, t, v), int_ptr_hint(t, v));
}

// Records what a successful 'x is T' test tells about x. The subject must be a plain name, and at
// most 8 facts are held; past that the test simply narrows nothing.
void push_is_narrowing(TcContext *ctx, AstExpr *c) {
    if (!c || c->kind != EXPR_IS || !c->is.expr || c->is.expr->kind != EXPR_IDENT || ctx->narrowing_count >= 8) return;
    const AstExpr *subject = c->is.expr;
    const TypeRef *n = narrowed_type(ctx, c->is.type);
    if (!n) return;
    // The two -1 values mean no tagged union and no variant. Each path below fills in either that
    // pair or the constraint.
    TcNarrowing fact{subject->ident.name, subject->ident.name_len, nullptr, -1, -1};
    if (n->kind == TYPE_NAMED) {
        const char *name = n->named.name;
        const char *dot = last_byte(name, n->named.name_len, '.');
        // A variant is written as union, dot, variant. For "Shape.Circle" the dot is at 5, so the
        // union name has 5 bytes and the variant 12 - 5 - 1 = 6. A name without a dot, or starting
        // with one, gives no fact.
        if (!dot || dot == name) return;
        u32 type_len = u32(dot - name), var_len = n->named.name_len - type_len - 1;
        i32 t = tagged_aliased(ctx, name, type_len);
        if (t < 0) return;
        const TcTaggedEntry &te = ctx->taggeds[t];
        for (u32 v = 0; v < te.variant_count; v++) {
            if (!same_text(te.variants[v].name, te.variants[v].name_len, dot + 1, var_len)) continue;
            fact.tagged = t;
            fact.variant = i32(v);
            ctx->narrowings[ctx->narrowing_count++] = fact;
            // Answers remembered from before the fact was added could be out of date for the
            // narrowed name, so the memo is cleared after each push.
            tc_memo_clear(ctx);
            return;
        }
        return;
    }
    if (n->kind != TYPE_COMPONENT_TYPE) return;
    RType st = probe_type(ctx, c->is.expr);
    // Matches a component pointer of no particular component: it has no inner type and is not the
    // null literal. One pointer to such a pointer is accepted as well, and so is a subject whose
    // type is an error.
    auto component_ptr = [](const RType &p) { return p.kind == RT_PTR && !p.null_lit && !p.inner; };
    if (st.kind == RT_ERROR || component_ptr(st) || (st.kind == RT_PTR && st.inner && component_ptr(*st.inner))) {
        fact.constraint = const_cast<TypeRef *>(n);
        ctx->narrowings[ctx->narrowing_count++] = fact;
        tc_memo_clear(ctx);
    }
}

// Makes variables passed to readonly parameters of an async call read-only in the caller, because
// the call may still be reading them. Takes the async expression or the bare call inside it.
void freeze_readonly_args(TcContext *ctx, AstExpr *a, const TcFnEntry *fn) {
    const AstExpr *call = a && a->kind == EXPR_ASYNC_CALL ? a->async_call.call : a;
    if (!call || call->kind != EXPR_CALL || !fn || !fn->decl) return;
    const AstFn *f = fn->decl;
    u32 params = f->params ? f->param_count : 0;
    for (u32 i = 0; call->call.args && i < call->call.arg_count; i++) {
        // From the first named argument on, position no longer tells which parameter is meant, so
        // matching by index stops.
        if (call->call.arg_names && call->call.arg_names[i]) break;
        if (i >= params || !f->params[i].readonly) continue;
        AstExpr *arg = call->call.args[i];
        // A local array may be gone before the call reads it, so freezing it would not help and it
        // is refused instead.
        if (AstExpr *local = local_array_in(ctx, arg, 0)) {
            tc_errorf(ctx, arg->pos,
                      "'%.*s' is a local array: a readonly argument of an async call is read in place, maybe after "
                      "this function has returned; keep the data on the heap (a Vec, mem.alloc) or pass it without "
                      "readonly, as a copy",
                      int(local->ident.name_len), local->ident.name);
            continue;
        }
        const AstExpr *root = arg;
        while (root && (root->kind == EXPR_INDEX || root->kind == EXPR_FIELD))
            root = root->kind == EXPR_INDEX ? root->index.object : root->field.object;
        if (!root || root->kind != EXPR_IDENT) continue;
        TcScopeRow *row = find_local(ctx, root->ident.name, root->ident.name_len);
        // A row that is already read-only keeps its first reason. In f(v, v) the second v is
        // skipped here, so frozen_rows counts the row once.
        if (!row || row->readonly) continue;
        const char *note = tc_fmt(ctx,
                                  "was passed to a readonly parameter of an async call at line %u: it cannot change "
                                  "until the end of the block that made the call",
                                  call->pos.line);
        if (!note) return;
        // These fields belong together: the reason makes the reporters use the note, the depth
        // records the block of the call, and frozen_rows counts the rows frozen this way.
        row->readonly = 1;
        row->readonly_reason = READONLY_ASYNC_ARG;
        row->freeze_depth = ctx->block_depth;
        row->freeze_note = note;
        ctx->frozen_rows++;
    }
}

// Finds a local array that an argument refers to, looking through struct and array literals, and
// returns its name expression for the message. Literals nested more than 8 levels below the
// argument are not searched.
AstExpr *local_array_in(TcContext *ctx, AstExpr *e, u32 depth) {
    if (!e || depth > 8) return nullptr;
    if (e->kind == EXPR_STRUCT_LIT) {
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++)
            if (AstExpr *found = local_array_in(ctx, e->struct_lit.fields[i].value, depth + 1)) return found;
        return nullptr;
    }
    if (e->kind == EXPR_ARRAY_LIT) {
        for (u32 i = 0; e->array_lit.elems && i < e->array_lit.elem_count; i++)
            if (AstExpr *found = local_array_in(ctx, e->array_lit.elems[i], depth + 1)) return found;
        return nullptr;
    }
    while (e && (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD)) e = e->kind == EXPR_INDEX ? e->index.object : e->field.object;
    // What is left is the root of a path, so 'buf[0].x' is judged by buf. Only a local whose own
    // type is an array counts; a local slice does not.
    if (!e || e->kind != EXPR_IDENT) return nullptr;
    const TcScopeRow *row = find_local(ctx, e->ident.name, e->ident.name_len);
    return row && row->type.kind == RT_ARRAY ? e : nullptr;
}

// Tells whether the place p lies inside a packed struct, walking outward from the innermost
// access. A null p gives false.
bool place_in_packed(TcContext *ctx, AstExpr *p) {
    AstExpr *e = p;
    while (e) {
        if (e->kind == EXPR_INDEX) {
            // Array elements lie inside the array, so the walk goes on to what holds it. Indexing
            // anything else, such as a slice, leads to separate storage, where outer packing has
            // no effect.
            if (probe_type(ctx, e->index.object).kind != RT_ARRAY) return false;
            e = e->index.object;
            continue;
        }
        if (e->kind != EXPR_FIELD) return false;
        RType x = probe_type(ctx, e->field.object);
        bool via_ptr = x.kind == RT_PTR && x.inner;
        RType s = via_ptr ? *x.inner : x;
        if (s.kind == RT_STRUCT && s.index < ctx->struct_count && !ctx->structs[s.index].is_union && ctx->structs[s.index].decl) {
            bool packed = static_cast<const AstStruct *>(ctx->structs[s.index].decl)->packed;
            // A packed struct settles the answer at any level. An ordinary struct held by value
            // may sit in a packed one, so in 'a.b.c' the walk passes b and looks at a. Behind a
            // pointer, the pointee alone decides.
            if (via_ptr || packed) return packed;
        }
        if (via_ptr) return false;
        e = e->field.object;
    }
    return false;
}

const char *readonly_reason_text(u32 reason) { return reason_text(reason).whole; }

// For the async reason this gives the table's general hint, since the note with the call's line is
// kept on the scope row.
const char *readonly_reason_hint(u32 reason) { return reason_text(reason).hint; }
