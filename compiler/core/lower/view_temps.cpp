// View temporaries and `@keeps`: the searches for an owned temporary that a stored view would
// outlive, and their reports. The searches follow literal and call nesting as deep as the
// expression goes (the parser bounds it); only type walks stop at a fixed depth.
#include "lower/view_temps.h"

#include <cstdio>
#include <cstring>

#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/const_data.h"
#include "lower/expr_types.h"
#include "lower/kinds.h"
#include "lower/lookup.h"
#include "lower/places.h"
#include "lower/services.h"

namespace {

// The outermost type is depth 0, so nine levels are looked at, 0 to 8; anything nested deeper
// counts as holding nothing. The limit is also what ends the walk on a type that contains itself,
// since no set of visited types is kept.
constexpr u32 kTypeDepthMax = 8;

const TypeRef *named_field_type(const AstTaggedVariant &v, u32 f) { return v.fields[f].type; }

// Whether a value of the type holds a view (a slice) somewhere inside it, or with refs any
// reference at all (also pointers and component instances).
bool type_holds(LowerCtx *ctx, const TypeRef *t, bool refs, u32 depth) {
    if (depth > kTypeDepthMax) return false;
    // Aliases are resolved at each level, so an alias of a slice nested in an array or a field is
    // still seen as a slice.
    t = lwr_resolve_alias(ctx, t);
    if (!t) return false;
    switch (t->kind) {
    case TYPE_SLICE: return true;
    // The walk stops at a pointer and never searches what it points to: with refs the pointer
    // itself is the answer, without refs it holds no view by value.
    case TYPE_PTR:
    case TYPE_COMPONENT_TYPE: return refs;
    case TYPE_ARRAY: return type_holds(ctx, t->array.elem, refs, depth + 1);
    case TYPE_OPTIONAL: return type_holds(ctx, t->optional.inner, refs, depth + 1);
    case TYPE_FALLIBLE:
        return type_holds(ctx, t->fallible.ok, refs, depth + 1) || type_holds(ctx, t->fallible.err, refs, depth + 1);
    case TYPE_NAMED: {
        i32 row = lwr_find_struct(ctx, t->named.name, t->named.name_len);
        if (row >= 0) {
            const StructLayout &s = ctx->structs[row];
            // A struct whose field types are not recorded counts as holding nothing.
            if (!s.field_types) return false;
            for (u32 f = 0; f < s.field_count; f++)
                if (type_holds(ctx, s.field_types[f], refs, depth + 1)) return true;
            return false;
        }
        i32 tag = lwr_find_tagged_type(ctx, t->named.name, t->named.name_len);
        if (tag < 0) return false;
        const TaggedLayout &g = ctx->taggeds[tag];
        // Which variant is live is not known from the type, so one variant with a matching field
        // is enough for the whole tagged type.
        for (u32 v = 0; v < g.variant_count; v++)
            for (u32 f = 0; f < g.variants[v].field_count; f++)
                if (type_holds(ctx, named_field_type(g.variants[v], f), refs, depth + 1)) return true;
        return false;
    }
    default: return false;
    }
}

bool type_has_view_at(LowerCtx *ctx, const TypeRef *t, u32 depth) { return type_holds(ctx, t, false, depth); }
bool type_holds_ref(LowerCtx *ctx, const TypeRef *t, u32 depth) { return type_holds(ctx, t, true, depth); }

// An index of this form takes a slice of the object rather than one element, which is why
// by_value_part_of tests for it.
bool is_range(const AstExpr *e) { return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ); }

// Whether every piece of a string `+` tree or interpolation is constant text.
bool constant_pieces(const AstExpr *root) {
    // The tree is walked with an explicit stack, so a long `+` chain does not deepen the native
    // call stack. For `"a" + "b"` both leaves are EXPR_STRING and the answer is true; for `"a" +
    // x` the leaf x falls through to the return of false.
    WalkStack<const AstExpr *> stack;
    stack.push(root);
    const AstExpr *e;
    while (stack.pop(&e)) {
        // After a failed push some pieces may be missing from the stack, so the text can't be
        // proved constant. The answer is false, which keeps the expression counted as a possible
        // temporary.
        if (stack.failed) return false;
        if (!e) continue;
        if (e->kind == EXPR_STRING) continue;
        if (e->kind == EXPR_BINARY && e->binary.op == TOK_PLUS) {
            stack.push(e->binary.left);
            stack.push(e->binary.right);
            continue;
        }
        if (e->kind == EXPR_INTERP) {
            for (u32 i = 0; i < e->interp.part_count; i++) stack.push(e->interp.parts[i]);
            continue;
        }
        return false;
    }
    // Tested again because a push that fails on the last item can leave the stack empty and end
    // the loop before the test inside it runs.
    return !stack.failed;
}

bool managed_type(LowerCtx *ctx, const TypeRef *t) {
    if (!t) return false;
    VKind k;
    lwr_vkind_of_type(&k, ctx, t);
    return lwr_vkind_managed(ctx, &k);
}

bool is_ptr_or_slice(LowerCtx *ctx, const TypeRef *t) {
    t = lwr_resolve_alias(ctx, t);
    return t && (t->kind == TYPE_PTR || t->kind == TYPE_SLICE);
}

// Declared early because arg_owned_temp and view_call_temp call each other. Every round moves to a
// receiver or an argument of the current call, so the recursion ends with the expression; depth is
// passed along but does not limit it.
const AstExpr *view_call_temp(LowerCtx *ctx, const AstExpr *call, u32 depth);

// The owned temporary an argument hands to its callee, which a view the call returns may hold.
const AstExpr *arg_owned_temp(LowerCtx *ctx, const AstExpr *e, u32 depth) {
    if (!e) return nullptr;
    if (lwr_is_owned_string_temp(ctx, e)) return e;
    if (e->kind == EXPR_CALL) {
        // A call with a managed result is itself the temporary. Otherwise its result can only pass
        // on a view of its own arguments: in `f(g(a + b))`, where g returns an unmanaged view, the
        // search goes through g and finds the string `a + b`.
        if (managed_type(ctx, lwr_call_return_type(ctx, e))) return e;
        return view_call_temp(ctx, e, depth + 1);
    }
    // Depth 0 marks the literal itself, which is not tested; only what it contains can be
    // returned.
    if (e->kind == EXPR_STRUCT_LIT || e->kind == EXPR_ARRAY_LIT) return lwr_lit_viewed_temp(ctx, e, 0);
    return nullptr;
}

// A temporary behind a call that returns a view: its receiver first, then each argument.
const AstExpr *view_call_temp(LowerCtx *ctx, const AstExpr *call, u32 depth) {
    // A call whose return type holds no view can't carry a reference to its arguments out, so they
    // are not searched.
    if (!call || call->kind != EXPR_CALL || !lwr_type_has_view(ctx, lwr_call_return_type(ctx, call))) return nullptr;
    const AstExpr *callee = call->call.callee;
    if (callee && callee->kind == EXPR_FIELD)
        if (const AstExpr *f = arg_owned_temp(ctx, callee->field.object, depth)) return f;
    for (u32 i = 0; i < call->call.arg_count; i++)
        if (const AstExpr *f = arg_owned_temp(ctx, call->call.args[i], depth)) return f;
    return nullptr;
}

// Whether every step from the place down to the root reads a part held by value (a field or
// element of the value itself, never through a pointer or slice).
bool by_value_part_of(LowerCtx *ctx, const AstExpr *place, const AstExpr *root) {
    // For `f().a[1]` with root `f()`, the first step checks the type of `f().a` and the second the
    // type of `f()`. It is the object's type that matters: reading through a pointer or slice
    // leaves the storage of the root value.
    for (const AstExpr *e = place; e && e != root;) {
        const AstExpr *o = e->kind == EXPR_FIELD ? e->field.object : e->kind == EXPR_INDEX ? e->index.object : nullptr;
        if (!o || is_ptr_or_slice(ctx, lwr_expr_type_ref(ctx, o))) return false;
        // A range index yields a slice of the object, not a part held by value.
        if (e->kind == EXPR_INDEX && is_range(e->index.index)) return false;
        e = o;
    }
    return true;
}

// The destination as the view is kept: an optional's payload, a fallible's value.
const TypeRef *stored_dest(LowerCtx *ctx, const TypeRef *dest) {
    // For an optional of a fallible both layers come off, leaving the ok type; for a fallible of
    // an optional only the fallible does. A null result means the destination is unknown, and
    // callers then fall back on the expression's own type or skip the case.
    const TypeRef *t = lwr_resolve_alias(ctx, dest);
    if (t && t->kind == TYPE_OPTIONAL) {
        t = lwr_resolve_alias(ctx, t->optional.inner);
        if (t && t->kind == TYPE_FALLIBLE) t = lwr_resolve_alias(ctx, t->fallible.ok);
    } else if (t && t->kind == TYPE_FALLIBLE) {
        t = lwr_resolve_alias(ctx, t->fallible.ok);
    }
    return t;
}

// The types the initialisers of a struct literal take, for the one at position i.
const TypeRef *lit_field_type(LowerCtx *ctx, const AstExpr *lit, u32 i) {
    const AstFieldInit &init = lit->struct_lit.fields[i];
    i32 row = lwr_find_struct(ctx, lit->struct_lit.type, lit->struct_lit.type_len);
    if (row >= 0) {
        i32 f = lwr_struct_field_index(ctx, row, init.name, init.name_len);
        return f >= 0 && ctx->structs[row].field_types ? ctx->structs[row].field_types[f] : nullptr;
    }
    // When the name is not a plain struct, the first initialiser must have no value: it names the
    // variant, and the ones after it are the variant's fields. The variant name itself, at
    // position 0, has no field type.
    if (!lit->struct_lit.field_count || lit->struct_lit.fields[0].value || i == 0) return nullptr;
    const AstFieldInit &first = lit->struct_lit.fields[0];
    i32 tag = lwr_find_tagged_type(ctx, lit->struct_lit.type, lit->struct_lit.type_len);
    if (tag >= 0) {
        i32 v = lwr_find_tagged_variant(ctx, tag, first.name, first.name_len);
        i32 f = v >= 0 ? lwr_tagged_variant_field_index(ctx, tag, v, init.name, init.name_len) : -1;
        return f >= 0 ? named_field_type(ctx->taggeds[tag].variants[v], u32(f)) : nullptr;
    }
    // Neither a struct nor a tagged type matched, so the struct is looked up under the joined name
    // "Type.Variant". With "Shape" and "Circle" n is 5 + 1 + 6 = 12. The length travels with the
    // name, so no terminator is written, and a joined name of 256 bytes or more gives null.
    char name[256];
    u32 n = lit->struct_lit.type_len + 1 + first.name_len;
    if (n >= sizeof name) return nullptr;
    std::memcpy(name, lit->struct_lit.type, lit->struct_lit.type_len);
    name[lit->struct_lit.type_len] = '.';
    std::memcpy(name + lit->struct_lit.type_len + 1, first.name, first.name_len);
    row = lwr_find_struct(ctx, name, n);
    i32 f = row >= 0 ? lwr_struct_field_index(ctx, row, init.name, init.name_len) : -1;
    return f >= 0 && ctx->structs[row].field_types ? ctx->structs[row].field_types[f] : nullptr;
}

// The tail expression of an `or` block's fallback, or null.
const AstExpr *or_tail(const AstExpr *e) {
    const AstStmt *alt = e->or_block.block;
    if (alt && alt->kind == STMT_EXPR) return alt->expr.expr;
    if (!alt || alt->kind != STMT_BLOCK) return nullptr;
    // The statements form a linked list, so the tail is found by walking to its end. An empty
    // block, or one that ends in something other than an expression, has no tail value.
    const AstStmt *last = alt->block.stmts;
    while (last && last->next) last = last->next;
    return last && last->kind == STMT_EXPR ? last->expr.expr : nullptr;
}

// The result is pasted straight after "a temporary" in the message, hence the leading spaces. The
// literal contexts are tested first, so a string inside a struct literal is described by the
// literal and not as a string.
const char *context_words(LowerCtx *ctx, const AstExpr *found, i32 context) {
    if (context == kViewInStructLit) return " in a struct literal";
    if (context == kViewInArrayLit) return " in an array literal";
    if (lwr_is_owned_string_temp(ctx, found)) return " string";
    return "";
}

}  // namespace

bool lwr_type_has_view(LowerCtx *ctx, const TypeRef *t) { return type_has_view_at(ctx, t, 0); }

bool lwr_is_owned_string_temp(LowerCtx *ctx, const AstExpr *e) {
    if (!e || e->kind == EXPR_STRING || !lwr_expr_is_string(ctx, e) || !lwr_expr_is_owned_temp(ctx, e)) return false;
    // Asks whether strings are managed at all in this context; where they are not, nothing would
    // free the temporary and no string counts as owned.
    VKind str;
    lwr_vkind_none(&str);
    str.kind = RT_STRING;
    if (!lwr_vkind_managed(ctx, &str)) return false;
    // A concatenation or interpolation made of constant text alone is not counted as an owned
    // temporary, although its expression kind is the same as that of one built at run time.
    if ((e->kind == EXPR_BINARY || e->kind == EXPR_INTERP) && constant_pieces(e)) return false;
    return true;
}

const AstExpr *lwr_lit_viewed_temp(LowerCtx *ctx, const AstExpr *lit, u32 depth) {
    struct Item {
        const AstExpr *e;
        u32 depth;
    };
    WalkStack<Item> stack;
    stack.push(Item{lit, depth});
    Item it;
    while (stack.pop(&it)) {
        const AstExpr *e = it.e;
        if (!e) continue;
        // The item at depth 0 is the literal the caller asked about, so only nested values are
        // tested. Only array and struct literals are opened further; a call or a field access
        // inside is a leaf.
        if (it.depth > 0 && lwr_is_owned_string_temp(ctx, e)) return e;
        // Pushed last to first, so the first element is searched first.
        if (e->kind == EXPR_ARRAY_LIT)
            for (u32 i = e->array_lit.elem_count; i-- > 0;) stack.push(Item{e->array_lit.elems[i], it.depth + 1});
        else if (e->kind == EXPR_STRUCT_LIT)
            for (u32 i = e->struct_lit.field_count; i-- > 0;) stack.push(Item{e->struct_lit.fields[i].value, it.depth + 1});
        // Without memory the search cannot go on: the literal counts as viewing a temporary.
        if (stack.failed) return e;
    }
    return nullptr;
}

const AstExpr *lwr_stored_view_temp(LowerCtx *ctx, const AstExpr *e, const TypeRef *dest, i32 *context, u32 depth) {
    if (!e) return nullptr;
    // Each branch below judges by the unwrapped destination, so storing into an optional slice is
    // treated like storing into the slice. The order matters: places, then method receivers, then
    // literals and `or` blocks, and last a bare string.
    const TypeRef *d = stored_dest(ctx, dest);
    if (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD) {
        const AstExpr *root = e;
        // Strips every field and index step to reach the value the place is part of: for
        // `make().rows[2]` the root is `make()`. A root that is neither a call nor a literal, such
        // as a named variable, is not a temporary and yields null.
        while (root && (root->kind == EXPR_INDEX || root->kind == EXPR_FIELD))
            root = root->kind == EXPR_INDEX ? root->index.object : root->field.object;
        const TypeRef *place = lwr_expr_type_ref(ctx, e);
        // A known destination decides whether a view is being stored; only without one does the
        // type of the place itself decide.
        bool view = lwr_type_has_view(ctx, d ? d : stored_dest(ctx, place));
        if (!root || !view) return nullptr;
        if (root->kind == EXPR_CALL) {
            const TypeRef *r = lwr_resolve_alias(ctx, lwr_call_return_type(ctx, root));
            bool part = r && (r->kind == TYPE_ARRAY || r->kind == TYPE_NAMED) && managed_type(ctx, r);
            // The call's result is returned only if the place lies inside its by-value storage and
            // that result is a managed array or named type. A place that is itself a pointer or
            // slice is a copied reference, not a part being viewed.
            if (!is_ptr_or_slice(ctx, place) && by_value_part_of(ctx, e, root) && part) return root;
            return nullptr;
        }
        if (root->kind == EXPR_ARRAY_LIT || root->kind == EXPR_STRUCT_LIT) {
            const AstExpr *f = lwr_lit_viewed_temp(ctx, root, 0);
            if (f) *context = i32(root->kind);
            return f;
        }
        return nullptr;
    }
    // Only the receiver is searched here. The arguments of a call are searched by view_call_temp,
    // which the literal branches below use for their elements.
    if (e->kind == EXPR_CALL && e->call.callee && e->call.callee->kind == EXPR_FIELD && lwr_type_has_view(ctx, lwr_call_return_type(ctx, e)) &&
        (!d || lwr_type_has_view(ctx, d))) {
        if (const AstExpr *f = arg_owned_temp(ctx, e->call.callee->field.object, depth + 1)) {
            // Inside a literal the context is set by the literal's own branch, so the receiver is
            // recorded only for the outermost expression.
            if (depth == 0) *context = kViewReceiver;
            return f;
        }
    }
    if (e->kind == EXPR_STRUCT_LIT) {
        for (u32 i = 0; i < e->struct_lit.field_count; i++) {
            const AstExpr *v = e->struct_lit.fields[i].value;
            if (!v) continue;
            const TypeRef *ft = lit_field_type(ctx, e, i);
            // The context found further in is dropped: the report names the outermost literal,
            // whatever lies inside it.
            i32 inner = 0;
            const AstExpr *f = lwr_stored_view_temp(ctx, v, ft, &inner, depth + 1);
            // The recursive call looks at a call's receiver but not at its arguments, so a call
            // that initialises a view field gets this second search. For a field set to `g(a + b)`
            // it finds `a + b`.
            if (!f && v->kind == EXPR_CALL && lwr_type_has_view(ctx, ft)) f = view_call_temp(ctx, v, depth + 1);
            if (f) {
                *context = kViewInStructLit;
                return f;
            }
        }
        return nullptr;
    }
    if (e->kind == EXPR_OR_BLOCK) {
        // The fallback's tail becomes the value of the whole expression, so it is checked against
        // the same destination.
        const AstExpr *tail = or_tail(e);
        return tail ? lwr_stored_view_temp(ctx, tail, dest, context, depth + 1) : nullptr;
    }
    // Elements are checked against the element type, so this branch needs a known slice or array
    // destination; without one the literal yields null.
    if (e->kind == EXPR_ARRAY_LIT && d && (d->kind == TYPE_SLICE || d->kind == TYPE_ARRAY)) {
        const TypeRef *elem = d->kind == TYPE_SLICE ? d->slice.elem : d->array.elem;
        for (u32 i = 0; i < e->array_lit.elem_count; i++) {
            const AstExpr *x = e->array_lit.elems[i];
            i32 inner = 0;
            const AstExpr *f = lwr_stored_view_temp(ctx, x, elem, &inner, depth + 1);
            if (!f && x && x->kind == EXPR_CALL) f = view_call_temp(ctx, x, depth + 1);
            if (f) {
                *context = kViewInArrayLit;
                return f;
            }
        }
        return nullptr;
    }
    // The plain case: a slice taken directly of a string that is built in this expression and
    // freed after it.
    if (d && d->kind == TYPE_SLICE && lwr_is_owned_string_temp(ctx, e)) return e;
    return nullptr;
}

bool lwr_report_stored_view_temp(LowerCtx *ctx, const AstExpr *e, const TypeRef *dest) {
    i32 context = 0;
    const AstExpr *f = lwr_stored_view_temp(ctx, e, dest, &context, 0);
    if (!f) return false;
    const char *msg;
    // The order picks the most specific wording. The last one is reached only when f is a call
    // other than e itself and no context was set, as when e is a field of the call's result.
    if (context == kViewInStructLit) msg = "a temporary in a struct literal would be freed while the view uses it; bind it to a name first";
    else if (context == kViewInArrayLit) msg = "a temporary in an array literal would be freed while the view uses it; bind it to a name first";
    else if (lwr_is_owned_string_temp(ctx, f)) msg = "a temporary string would be freed while the view uses it; bind it to a name first";
    else if (f->kind != EXPR_CALL || context == kViewReceiver || f == e) msg = "a temporary would be freed while the view uses it; bind it to a name first";
    else msg = "the call's result would be freed while the view of its part uses it; bind the result to a name first";
    lwr_report_once(ctx, f, f->pos, msg);
    return true;
}

void lwr_check_keeps_params(LowerCtx *ctx, const AstFn *fn) {
    if (!fn || fn->extern_) return;
    for (u32 i = 0; i < fn->param_count; i++) {
        const AstParam &p = fn->params[i];
        // The condition must already be a literal true or false by now. After this report the
        // parameter's type check is skipped, so one parameter gets at most one of the two
        // messages.
        if (p.keeps_cond && p.keeps_cond->kind != EXPR_BOOL) {
            lwr_report_once(ctx, &p, p.keeps_cond->pos, "@keeps(c) takes true or false (a generator's `${...}` splice of a compile-time bool)");
            continue;
        }
        // Pointers and component instances are accepted here as well as slices, unlike in
        // lwr_type_has_view, which looks for slices alone.
        if (!p.keeps || type_holds_ref(ctx, p.type, 0)) continue;
        char msg[320];
        std::snprintf(msg, sizeof msg, "@keeps applies to a parameter that holds a view or a pointer: '%.*s' holds neither", int(p.name_len), p.name);
        lwr_report_once(ctx, &p, p.type ? p.type->pos : fn->pos, msg);
    }
}

void lwr_check_keeps_args(LowerCtx *ctx, const AstExpr *call, const AstFn *fn, u32 first) {
    if (!fn || !call || call->kind != EXPR_CALL) return;
    bool any = false;
    // Most of the work is avoided for a function with no @keeps parameter.
    for (u32 i = 0; i < fn->param_count && !any; i++) any = fn->params[i].keeps;
    if (!any) return;
    // `first` is the parameter that the first positional argument fills. Named arguments do not
    // advance the counter: with first 1 and arguments `x, name: y, z`, x goes to parameter 1 and z
    // to parameter 2.
    u32 next = first;
    for (u32 a = 0; a < call->call.arg_count; a++) {
        const char *name = call->call.arg_names ? call->call.arg_names[a] : nullptr;
        i32 param = -1;
        if (name) {
            u32 len = call->call.arg_name_lens[a];
            // Lengths are compared before the bytes, so a name that is only a prefix of another
            // does not match.
            for (u32 i = 0; i < fn->param_count; i++)
                if (fn->params[i].name_len == len && std::memcmp(fn->params[i].name, name, len) == 0) param = i32(i);
            if (param < 0) continue;
        } else {
            param = i32(next++);
        }
        // Arguments beyond the parameter list are passed over without a report from here.
        if (u32(param) >= fn->param_count || !fn->params[param].keeps) continue;
        const AstParam &p = fn->params[param];
        i32 context = 0;
        // The parameter's type acts as the destination, so an argument is judged by the same rules
        // as a value stored in a variable of that type.
        const AstExpr *f = lwr_stored_view_temp(ctx, call->call.args[a], p.type, &context, 0);
        if (!f) continue;
        char msg[400];
        std::snprintf(msg, sizeof msg, "a temporary%s would be freed while '%.*s' keeps a view of it (parameter '%.*s' is @keeps); bind it to a name first",
                      context_words(ctx, f, context), int(fn->name_len), fn->name, int(p.name_len), p.name);
        lwr_report_once(ctx, f, f->pos, msg);
    }
}

u32 lwr_array_lit_lasting_view(LowerCtx *ctx, const AstExpr *lit, const TypeRef *slice_type) {
    const TypeRef *t = lwr_resolve_alias(ctx, slice_type);
    if (!lit || lit->kind != EXPR_ARRAY_LIT || !t || t->kind != TYPE_SLICE) return kTacNoReg;
    // An empty literal has no elements to outlive, and a static one does not live in the frame of
    // the code building it, so a view of either can be kept.
    if (!lit->array_lit.elem_count || lwr_array_lit_is_static(ctx, lit, t)) return lwr_array_lit_view(ctx, lit, t);
    // A []const T slice gets here only because of its elements, so its message asks for constants
    // or a component var; for a []T slice the message suggests the const form too. Both return
    // kTacNoReg, the same value as for input that is not an array literal bound to a slice, so the
    // result alone does not show that a report was made.
    const char *why = t->slice.const_
                          ? "a component's slice can't view an array literal whose elements aren't constants: it would outlive the code "
                            "building it; keep the array in a component var and give a slice of it"
                          : "a component's []T slice can't view an array literal: it would outlive the code building it; declare it "
                            "[]const T (with constant elements) or keep the array in a component var";
    lwr_report_once(ctx, lit, lit->pos, why);
    return kTacNoReg;
}
