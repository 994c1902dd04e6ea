// Member access (a.b), indexing (a[i]) and slicing (a[i..j]). A member access is first tried as
// a qualified name (an enum or tagged-union variant, a type, a module's function, variable or
// constant) and only then as a member of a value.
#include <cstring>

#include "check/components.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/function.h"
#include "check/operators.h"
#include "check/places.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/spelling.h"
#include "check/stmt.h"
#include "check/threads.h"
#include "check/variants.h"

namespace {

constexpr u32 kQualified = 256;  // a qualified name a.b fits in 255 bytes

bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

// Turns a length into the precision of a "%.*s", so a very long name is shortened in a message
// instead of filling it: cut(200, 60) gives 60, cut(12, 60) gives 12.
int cut(u32 len, u32 most) { return int(len > most ? most : len); }

// Callers rule out a negative `at` first: the cast would turn a failed lookup's -1 into index
// 4294967295.
RType indexed(u32 kind, i32 at) {
    RType r = rtype_of(kind);
    r.index = u32(at);
    return r;
}

// A prop, var or constraint member declared without a type counts as i64, so a null TypeRef is an
// ordinary case here and not an error.
RType declared_or_i64(TcContext *ctx, TypeRef *t) { return t ? resolve_type_ref(ctx, t) : rtype_of(RT_I64); }

// a.b as a name of this module's tables: an enum, a struct, a tagged union, a module variable or
// a constant; false when it names none.
bool qualified_value(TcContext *ctx, AstExpr *e, const char *full, u32 n, RType *out) {
    // Each lookup overwrites `at` and runs only when the one before it came back negative, so the
    // single test after the chain covers all three. The order settles which kind wins should a
    // name be in more than one table.
    i32 at;
    if ((at = find_enum_at(ctx, full, n)) >= 0) *out = indexed(RT_ENUM, at);
    else if ((at = find_struct(ctx, full, n)) >= 0) *out = indexed(RT_STRUCT, at);
    else if ((at = find_tagged(ctx, full, n)) >= 0) *out = indexed(RT_TAGGED, at);
    if (at >= 0) return true;
    if (TcGlobalEntry *g = find_global(ctx, full, n)) {
        // Reading a module variable also has to pass the thread rules. Nothing comes back from
        // that check, so the variable's type is the result whether or not it reports.
        check_thread_shares(ctx, e->pos, g, full, n);
        *out = g->type;
        return true;
    }
    if (AstConst *c = find_const(ctx, full, n)) {
        *out = const_type(ctx, c);
        return true;
    }
    return false;
}

// The one-letter fields of a struct spell the member: the struct itself or a swizzle's result.
bool swizzle(TcContext *ctx, const TcStructEntry &en, const RType &s, const char *name, u32 len, RType *out) {
    // One letter is no swizzle: check_field has compared the name with the plain fields before it
    // calls here. Names longer than four letters are refused too, even for a struct with more
    // fields.
    if (!en.swizzle_count || len < 2 || len > 4 || !en.field_count) return false;
    // Each letter has to name a one-byte field, but letters may repeat and come in any order: with
    // fields x, y and z, both "zyx" and "xx" pass, while "xw" fails at w.
    for (u32 i = 0; i < len; i++) {
        bool found = false;
        for (u32 f = 0; f < en.field_count && !found; f++)
            found = en.field_name_lens[f] == 1 && en.field_names[f][0] == name[i];
        if (!found) return false;
    }
    // With as many letters as the struct has fields the result is the struct's own type, and the
    // swizzle list is not searched: "zyx" on a three-field struct gives that same struct.
    if (len == en.field_count) {
        *out = s;
        return true;
    }
    // A shorter or longer pattern is matched by length alone, and the first entry of that length
    // decides. If its result struct is not found the swizzle fails, and check_field then reports a
    // missing field.
    for (u32 k = 0; k < en.swizzle_count; k++) {
        if (en.swizzles[k].pattern_len != len) continue;
        i32 at = find_struct(ctx, en.swizzles[k].result, en.swizzles[k].result_len);
        if (at < 0) return false;
        *out = indexed(RT_STRUCT, at);
        return true;
    }
    return false;
}

// A member of a value the enclosing `is` tests narrowed; false when no test speaks of it.
bool narrowed_member(TcContext *ctx, AstExpr *e, const RType &t, RType *out) {
    // Only a plain name can be narrowed: in `a.b.c` the object is `a.b`, so the entries are not
    // consulted.
    const AstExpr *x = e->field.object;
    if (!is_ident(x)) return false;
    const char *name = e->field.name;
    u32 nl = e->field.name_len;
    bool tagged = t.kind == RT_TAGGED || (t.kind == RT_PTR && t.inner && t.inner->kind == RT_TAGGED);
    // The search runs from the last entry to the first, so when a name has several entries the
    // later one is tried first.
    for (u32 i = ctx->narrowing_count; i > 0; i--) {
        const TcNarrowing &n = ctx->narrowings[i - 1];
        if (!same_text(n.name, n.name_len, x->ident.name, x->ident.name_len)) continue;
        // An entry for a tagged-union variant counts only if the value is a tagged union or a
        // pointer to one. Otherwise the entry may still speak through its constraint below.
        if (n.tagged >= 0 && tagged && u32(n.tagged) < ctx->tagged_count) {
            const TcTaggedEntry &te = ctx->taggeds[n.tagged];
            const AstTaggedVariant &v = te.variants[n.variant];
            for (u32 f = 0; v.fields && f < v.field_count; f++) {
                if (!same_text(v.fields[f].name, v.fields[f].name_len, name, nl)) continue;
                *out = resolve_type_ref(ctx, v.fields[f].type);
                return true;
            }
            // The variant is known, so a missing field settles the matter: the error is given
            // here, and true with a poison type keeps check_field from reporting the same access
            // again.
            tc_errorf(ctx, e->pos, "variant '%.*s.%.*s' has no field '%.*s'", int(te.name_len), te.name, int(v.name_len), v.name,
                      int(nl), name);
            *out = rtype_poison();
            return true;
        }
        // Unlike a variant, a constraint that does not declare the name as a typed member settles
        // nothing: the loop goes on to earlier entries, and check_field still has its own errors
        // to give.
        if (n.constraint) {
            const AstDispatch *d;
            const TypeRef *type;
            if (constraint_member(n.constraint, name, nl, &d, &type) == 2) {
                *out = declared_or_i64(ctx, const_cast<TypeRef *>(type));
                return true;
            }
        }
    }
    return false;
}

// The last stop of check_field. It is silent for a value whose type is already an error, so one
// mistake does not bring a second message for each member read from it.
RType no_member(TcContext *ctx, AstExpr *e, const RType &t) {
    if (t.kind == RT_ERROR) return rtype_poison();
    int nl = cut(e->field.name_len, 60);
    if (rtype_memberless(t)) {
        // Both the spelling and its formatted copy can be null, and then the message falls back to
        // "the value".
        const char *text = expr_spelling(ctx, e->field.object);
        const char *what = text ? tc_fmt(ctx, "'%.*s'", cut(u32(std::strlen(text)), 159), text) : nullptr;
        tc_errorf(ctx, e->pos, "%s is a '%s', not a component or a struct: it has no field '%.*s'", what ? what : "the value",
                  rtype_name(ctx, t), nl, e->field.name);
    } else {
        tc_errorf(ctx, e->pos, "'%s' has no member '%.*s'", rtype_name(ctx, t), nl, e->field.name);
    }
    return rtype_poison();
}

// Tells check_index that the brackets hold a range, `..` or `..=`, and so belong to check_slice.
// Only the outermost operator is looked at.
bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

// An index or a slice bound that is not an integer.
void integer_index(TcContext *ctx, const AstExpr *ix, const RType &t) {
    // An enum gets its own message because a conversion with 'as' makes it usable. This only
    // reports: the callers go on to work out the result type, so a bad index does not spoil the
    // expression around it.
    if (t.kind == RT_ENUM)
        tc_errorf(ctx, ix->pos, "index must be integer, got enum '%s'; convert it with 'as' (e as i64)", rtype_name(ctx, t));
    else if (!rtype_kind_is_int(t.kind) && t.kind != RT_ERROR)
        tc_error(ctx, ix->pos, "index must be integer");
}

// Call it only after tc_is_plain_int_literal has accepted `e`: a unary node is taken for a minus
// over an integer literal without a look at its operator. For -3 the operand holds 3 and the
// result is -3.
i64 plain_literal_value(const AstExpr *e) {
    return e->kind == EXPR_UNARY ? -e->unary.operand->int_lit.value : e->int_lit.value;
}

// The slice keeps its own copy of the element type, since `elem` is a reference into some other
// type. If no copy can be had the result is poison, not a slice that lacks its element type.
RType slice_of(TcContext *ctx, const RType &elem, bool is_const) {
    const RType *copy = rtype_copy(ctx, elem);
    if (!copy) return rtype_poison();
    RType r = rtype_of(RT_SLICE);
    r.inner = copy;
    r.is_const = is_const;
    return r;
}

RType cannot_slice(TcContext *ctx, const AstExpr *e, const RType &t) {
    if (t.kind != RT_ERROR) tc_errorf(ctx, e->pos, "cannot slice a value of type '%s'", rtype_name(ctx, t));
    return rtype_poison();
}

// A string's byte view lives as long as what it views: a name, a place or a literal.
bool viewable_string(const TcContext *ctx, const AstExpr *x) {
    switch (x->kind) {
    case EXPR_STRING: case EXPR_IDENT: case EXPR_INDEX: case EXPR_FIELD: return true;
    // `*p` is a place that holds a string. Any other unary operator yields a fresh value and has
    // to pass the profile test below.
    case EXPR_UNARY: if (x->unary.op == TOK_STAR) return true; break;
    default: break;
    }
    // Anything else, such as a call's result, is accepted only under PROFILE_T0 and outside a
    // comptime function. Code outside every function passes the second half, as `ctx->fn` is null
    // there.
    return ctx->module->profile == PROFILE_T0 && (!ctx->fn || !ctx->fn->comptime);
}

// The object and both bounds are checked before anything is refused, so errors inside them are
// reported even when the object cannot be sliced. The result is const whenever writing through the
// object would be refused.
RType check_slice(TcContext *ctx, AstExpr *e) {
    AstExpr *x = e->index.object;
    AstExpr *range = e->index.index;
    RType t = check_expr(ctx, x);
    // After the report the local copy of the type is treated as non-null, so the slice still gets
    // a real type and the code that uses it is checked as usual.
    if (t.kind == RT_PTR && t.optional) {
        tc_report_maybe_null_use(ctx, e->pos, t, x, "indexing");
        t.optional = 0;
    }
    // Either bound may be absent, as in `a[i..]` or `a[..j]`.
    AstExpr *bounds[2] = {range->binary.left, range->binary.right};
    for (AstExpr *bound : bounds)
        if (bound) integer_index(ctx, bound, check_expr(ctx, bound));
    if (x && x->kind == EXPR_ARRAY_LIT) {
        tc_error(ctx, e->pos, "cannot slice an array literal: the slice would view a temporary; bind the array to a name first");
        return rtype_poison();
    }
    switch (t.kind) {
    // Arrays and slices carry their constness in different flags: `read_only` describes the
    // array's own storage, `is_const` the access through a slice or pointer.
    case RT_ARRAY: return t.inner ? slice_of(ctx, *t.inner, t.read_only) : rtype_poison();
    case RT_SLICE: return t.inner ? slice_of(ctx, *t.inner, t.is_const) : rtype_poison();
    case RT_STRING:
        if (x && viewable_string(ctx, x)) return type_byte_view(ctx);
        tc_error(ctx, e->pos, "cannot slice a temporary string: the []const u8 view would outlive it; bind the string to a name first");
        return rtype_poison();
    case RT_PTR: {
        const RType *p = t.inner;
        // A pointer to an array knows its length from the array, so it may leave out the end of
        // the range. The slice is const if either the pointer or the array forbids writing.
        if (p && p->kind == RT_ARRAY) return p->inner ? slice_of(ctx, *p->inner, t.is_const || p->read_only) : rtype_poison();
        if (!range->binary.right) {
            tc_error(ctx, e->pos, "a pointer has no length: give the end of the range (p[a..b] or p[..b])");
            return rtype_poison();
        }
        if (!p || p->kind == RT_VOID) return cannot_slice(ctx, e, t);
        return slice_of(ctx, *p, t.is_const);
    }
    default: return cannot_slice(ctx, e, t);
    }
}

}  // namespace

// The object reaches check_expr only after the lookups by name have failed. The first match
// returns, so moving a step changes what an ambiguous name means.
RType check_field(TcContext *ctx, AstExpr *e) {
    AstExpr *obj = e->field.object;
    const char *name = e->field.name;
    u32 nl = e->field.name_len;
    char full[kQualified];
    u32 n;
    // Three-part names such as `mod.Color.Red`: the object `mod.Color` is joined into one name and
    // looked up as a type, and `Red` is its variant. A joined name that does not fit in `full`
    // matches nothing here and falls through to the later steps.
    if (obj && obj->kind == EXPR_FIELD && is_ident(obj->field.object)) {
        const AstExpr *a = obj->field.object;
        if (join_dotted(full, sizeof full, a->ident.name, a->ident.name_len, obj->field.name, obj->field.name_len, &n)) {
            i32 at;
            if ((at = find_enum_at(ctx, full, n)) >= 0) {
                sym_name_expr(ctx, obj);
                sym_enum_variant(ctx, name, nl, e->pos, u32(at), 0);
                return enum_variant(ctx, at, e);
            }
            if ((at = find_tagged(ctx, full, n)) >= 0) {
                sym_name_expr(ctx, obj);
                sym_tagged_variant(ctx, name, nl, e->pos, u32(at), 0);
                return tagged_variant_value(ctx, at, full, n, e);
            }
        }
    } else if (is_ident(obj)) {
        const char *a = obj->ident.name;
        u32 al = obj->ident.name_len;
        i32 at;
        if ((at = find_enum_at(ctx, a, al)) >= 0) {
            sym_name_expr(ctx, obj);
            sym_enum_variant(ctx, name, nl, e->pos, u32(at), 0);
            return enum_variant(ctx, at, e);
        }
        if ((at = find_tagged_aliased(ctx, a, al)) >= 0) {
            sym_name_expr(ctx, obj);
            sym_tagged_variant(ctx, name, nl, e->pos, u32(at), 0);
            return tagged_variant_value(ctx, at, a, al, e);
        }
        RType t;
        // `full` and `n` hold a name only when the join succeeded, so the order of the two tests
        // matters.
        if (join_dotted(full, sizeof full, a, al, name, nl, &n) && qualified_value(ctx, e, full, n, &t)) return t;
    }
    i32 fn = find_module_fn(ctx, e);
    if (fn >= 0) return fn_value_type(ctx, ctx->fns[fn]);
    if (report_module_member(ctx, e)) return rtype_poison();
    // The object held in `kept_expr` is probed instead of checked. The leading null test keeps a
    // missing object from matching a `kept_expr` that is null as well.
    RType t = obj && obj == ctx->kept_expr ? probe_type(ctx, obj) : check_expr(ctx, obj);
    if (t.kind == RT_PTR && t.optional) {
        const char *use = tc_fmt(ctx, "field access '.%.*s'", cut(nl, 60), name);
        tc_report_maybe_null_use(ctx, e->pos, t, obj, use ? use : "field access");
        t.optional = 0;
    }
    // `len` works through a pointer to an array but not through a pointer to a slice or a string.
    // Structs are not in this list, so a struct's own field called `len` is found further down.
    if (text_is(name, nl, "len") &&
        (t.kind == RT_STRING || t.kind == RT_SLICE || t.kind == RT_ARRAY || (t.kind == RT_PTR && t.inner && t.inner->kind == RT_ARRAY))) {
        if (sym_on(ctx)) {
            const char *owner = rtype_name(ctx, t);
            sym_member(ctx, FACT_FIELD, name, nl, e->pos, "len: i64", owner, u32(std::strlen(owner)), SrcPos{}, 0);
        }
        return rtype_of(RT_I64);
    }
    // One pointer is looked through, so `p.x` works on a pointer to a struct; a pointer to a
    // pointer is not treated as a struct.
    RType s = t.kind == RT_PTR && t.inner && t.inner->kind == RT_STRUCT ? *t.inner : t;
    if (s.kind == RT_STRUCT && s.index < ctx->struct_count) {
        const TcStructEntry &en = ctx->structs[s.index];
        if (report_opaque_field(ctx, en, e)) return rtype_poison();
        for (u32 i = 0; i < en.field_count; i++)
            if (same_text(en.field_names[i], en.field_name_lens[i], name, nl)) {
                // The name is known but its type is not, so the result is poison without a
                // message.
                if (!en.field_types) return rtype_poison();
                sym_field(ctx, name, nl, e->pos, s.index, en.field_types[i], 0);
                return en.field_types[i];
            }
        RType r;
        // Declared fields have been tried by now, so a field really called "xy" wins over the
        // swizzle of x and y.
        if (swizzle(ctx, en, s, name, nl, &r)) return r;
        tc_error(ctx, e->pos, "no such field in struct");
        return rtype_poison();
    }
    // Only a pointer without pointee can be a component instance: the search for its component
    // walks the object, which is not done for every link of a member chain.
    AstComponent *c = t.kind == RT_PTR && !t.inner ? expr_instance_component(ctx, obj) : nullptr;
    if (!c) c = type_instance_component(ctx, t);
    if (c) {
        // Props are searched before vars and vars before dispatches, and the first match decides.
        // A dispatch is found only to explain the error, since it cannot be read as a field.
        if (const AstProp *p = find_prop_in_component(c, name, nl)) {
            sym_comp_member(ctx, c, name, nl, e->pos, 0);
            return declared_or_i64(ctx, p->type);
        }
        for (u32 i = 0; c->vars && i < c->var_count; i++)
            if (same_text(c->vars[i].name, c->vars[i].name_len, name, nl)) {
                sym_comp_member(ctx, c, name, nl, e->pos, 0);
                return declared_or_i64(ctx, c->vars[i].type);
            }
        if (const AstDispatch *d = dispatch_in(c->dispatches, c->dispatch_count, name, nl)) {
            dispatch_as_field_error(ctx, e->pos, obj, t, d);
            return rtype_poison();
        }
        // A coroutine method has taken the name "<name>__co": its frames start only in the
        // component's own code, where the bare name is the coroutine.
        for (const AstFn *m = c->methods; m; m = m->next)
            if (m->co && m->name_len == nl + 4 && std::memcmp(m->name, name, nl) == 0 && std::memcmp(m->name + nl, "__co", 4) == 0) {
                tc_errorf(ctx, e->pos,
                          "'%.*s' is a coroutine of component '%.*s': its frames start in the component's own code "
                          "(`%.*s.start(...)`), and a method of it can hand one out (`fn begin() -> %.*s { return %.*s.start(); }`)",
                          cut(nl, 60), name, cut(c->name_len, 60), c->name, cut(nl, 60), name, cut(nl, 60), name, cut(nl, 60), name);
                return rtype_poison();
            }
    }
    RType narrowed;
    // Narrowing comes after the component's own members, so what an enclosing test adds cannot
    // hide a prop or var the component declares.
    if (ctx->narrowing_count && narrowed_member(ctx, e, t, &narrowed)) return narrowed;
    // What is left is a pointer with no pointee and no known component, the null literal apart.
    // Kind 0 means the name fits nothing, kind 2 is a member with a type, and kind 1 with a
    // dispatch is a misuse; any other outcome ends in no_member.
    if (t.kind == RT_PTR && !t.inner && !t.null_lit && !t.component) {
        const AstDispatch *d;
        const TypeRef *type;
        u32 kind = open_component_member(ctx, obj, t, name, nl, &d, &type);
        if (kind == 0) {
            open_component_error(ctx, e->pos, obj, t, name, nl, false);
            return rtype_poison();
        }
        if (kind == 2) return declared_or_i64(ctx, const_cast<TypeRef *>(type));
        if (kind == 1 && d) {
            dispatch_as_field_error(ctx, e->pos, obj, t, d);
            return rtype_poison();
        }
    }
    return no_member(ctx, e, t);
}

RType check_index(TcContext *ctx, AstExpr *e) {
    AstExpr *x = e->index.object;
    AstExpr *ix = e->index.index;
    if (is_range(ix)) return check_slice(ctx, e);
    RType t = check_expr(ctx, x);
    if (t.kind == RT_PTR && t.optional) {
        tc_report_maybe_null_use(ctx, e->pos, t, x, "indexing");
        t.optional = 0;
    }
    RType it = check_expr(ctx, ix);
    bool literal = ix && tc_is_plain_int_literal(ix);
    // Vectors are settled before integer_index runs, because they have their own wording and two
    // messages for one index would be noise.
    if (t.kind == RT_VEC) {
        if (!rtype_kind_is_int(it.kind) && it.kind != RT_ERROR) tc_error(ctx, ix->pos, "a lane index is an integer");
        if (literal) {
            i64 lane = plain_literal_value(ix);
            // With 4 lanes, 3 passes while 4 and -1 are reported; the range in the message leaves
            // out its end. The lane type is returned all the same, so checking goes on.
            if (lane < 0 || lane >= i64(t.lanes))
                tc_errorf(ctx, ix->pos, "lane %lld of '%s', which has lanes 0..%u", static_cast<long long>(lane), rtype_name(ctx, t),
                          t.lanes);
        }
        return rtype_of(t.lane_kind);
    }
    if (ix) integer_index(ctx, ix, it);
    // Only a literal index can be compared with the length here, and an array whose count is 0 is
    // left alone. For a length of 8, index 7 passes and 8 is reported; the element type is still
    // the result.
    if (t.kind == RT_ARRAY && t.count && literal) {
        i64 at = plain_literal_value(ix);
        if (at < 0 || at >= i64(t.count)) {
            if (is_ident(x))
                tc_errorf(ctx, ix->pos, "index %lld is outside '%.*s': its length is %u", static_cast<long long>(at),
                          cut(x->ident.name_len, 100), x->ident.name, t.count);
            else
                tc_errorf(ctx, ix->pos, "index %lld is outside the array: its length is %u", static_cast<long long>(at), t.count);
        }
    }
    switch (t.kind) {
    case RT_ERROR: return t;
    case RT_SLICE:
    case RT_ARRAY:
        if (t.inner) return *t.inner;
        // An array literal indexed where it is written has the type of its elements.
        if (x && x->kind == EXPR_ARRAY_LIT && x->array_lit.elems && x->array_lit.elem_count) return lit_elem_type(ctx, x, nullptr);
        break;
    case RT_STRING: return rtype_of(RT_U8);
    case RT_PTR:
        if (!t.inner) break;
        // Indexing a pointer to an array reaches the array's elements, not a row of arrays: with a
        // pointer to an array of four i32, `p[1]` is an i32. For any other pointee the result is
        // the pointee itself.
        return t.inner->kind == RT_ARRAY && t.inner->inner ? *t.inner->inner : *t.inner;
    default: break;
    }
    tc_errorf(ctx, e->pos, "cannot index a value of type '%s'", rtype_name(ctx, t));
    return rtype_poison();
}
