// Struct, component and variant literals: which of the three a literal builds, the fields it
// writes against the declared ones, the defaults that complete it for lowering, the props of a
// component instantiation, and the elements of array literals given where an array goes.
#include <charconv>
#include <cstring>

#include "check/components.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/facts.h"
#include "check/function.h"
#include "check/literals.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/assign.h"
#include "check/threads.h"
#include "front/ast_make.h"

namespace {

constexpr u32 kQualified = 256;  // a qualified name A.B fits in 255 bytes
// The most bytes of names the left-out list holds. Its buffer has 8 more, room for the 5 bytes of
// ", ..." and the terminator.
constexpr u32 kLeftOutList = 507;

// Gives %.*s the int it takes and bounds the length in the same step.
int cut(u32 len, u32 most) { return int(len > most ? most : len); }

bool float_literal(const AstExpr *e) {
    while (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS) e = e->unary.operand;
    return e && e->kind == EXPR_FLOAT;
}

// An f64 literal for an f32 or f64 place, also inside an optional or a fallible.
bool float_fits(const RType &place, const AstExpr *value, const RType &t) {
    // Such a literal has type f64, so an f32 place would otherwise look like a mismatch. An f64
    // value that is not a literal gets no exception.
    if (t.kind != RT_F64 || !float_literal(value)) return false;
    const RType *p = literal_place(place);
    return p && (p->kind == RT_F32 || p->kind == RT_F64);
}

// The entries the source wrote: all of an unfilled literal, the first written_count of a filled one.
u32 written_entries(const AstExpr *lit) {
    // Filling appends defaults after the written entries. With 2 written and 3 appended,
    // field_count is 5 and this gives 2, so a second check of the literal does not take defaults
    // for the user's own entries.
    u32 n = lit->struct_lit.fields ? lit->struct_lit.field_count : 0;
    return lit->struct_lit.filled && lit->struct_lit.written_count < n ? lit->struct_lit.written_count : n;
}

// first is 1 when entry 0 is part of the literal's name, which must not count as a field.
bool entry_written(const AstExpr *lit, u32 first, const char *name, u32 len) {
    for (u32 i = first; i < written_entries(lit); i++)
        if (same_text(lit->struct_lit.fields[i].name, lit->struct_lit.fields[i].name_len, name, len)) return true;
    return false;
}

// A default lowering can copy as it is written: a plain literal or an empty array.
bool plain_default(const AstExpr *d) {
    // Anything not listed, such as a call or an array with elements, needs its evaluated
    // default_value before fill_lit_fields can use it.
    switch (d->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: return true;
    case EXPR_ARRAY_LIT: return !d->array_lit.elems || !d->array_lit.elem_count;
    default: return false;
    }
}

// Adds a name to the left-out list: names joined by ", ", "..." once the list is full.
void add_left_out(char *list, u32 *len, bool *full, const char *name, u32 name_len) {
    if (*full) return;
    u32 sep = *len ? 2 : 0;
    // With 500 bytes in the list, a 10-byte name needs 500 + 2 + 10 = 512, over 507, so ", ..." is
    // put in its place. From then on full turns away later names, even ones short enough to fit.
    if (u64(*len) + sep + name_len > kLeftOutList) {
        std::memcpy(list + *len, *len ? ", ..." : "...", *len ? 5 : 3);
        *len += *len ? 5 : 3;
        list[*len] = 0;
        *full = true;
        return;
    }
    // For the first name sep is 0, so no separator is copied.
    std::memcpy(list + *len, ", ", sep);
    std::memcpy(list + *len + sep, name, name_len);
    *len += sep + name_len;
    list[*len] = 0;
}

// A value given for a declared field of a variant: the const report, else the initial-value check.
void check_variant_field(TcContext *ctx, const AstField &f, AstExpr *value, const RType &t, const char *u, u32 ul,
                         const AstTaggedVariant &v) {
    if (!value || t.kind == RT_ERROR) return;
    RType declared = resolve_type_ref_lenient(ctx, f.type);
    if (declared.kind == RT_ERROR) return;
    // The name parts are cut at 60 bytes for the message alone. If no text could be made, the
    // report says "the field" instead.
    const char *subject = tc_fmt(ctx, "field '%.*s' of %.*s.%.*s", cut(f.name_len, 60), f.name, cut(ul, 60), u, cut(v.name_len, 60),
                                 v.name);
    // tc_report_const answers true when it has reported, and the general check is then skipped to
    // keep it to one message.
    if (!tc_report_const(ctx, value->pos, declared, t)) check_init_value(ctx, value->pos, subject ? subject : "the field", declared, t, value);
}

// The caller has made sure that entry 0 exists and has no value: it names the variant, so the
// field entries start at 1.
RType variant_literal(TcContext *ctx, AstExpr *lit, i32 tagged) {
    const TcTaggedEntry &te = ctx->taggeds[tagged];
    RType r = rtype_of(RT_TAGGED);
    // The type is complete before any error can occur. Even a faulty literal has its union's type,
    // which spares the code around it follow-on errors.
    r.index = u32(tagged);
    const AstFieldInit *first = &lit->struct_lit.fields[0];
    const AstTaggedVariant *v = nullptr;
    for (u32 i = 0; i < te.variant_count && !v; i++)
        if (same_text(te.variants[i].name, te.variants[i].name_len, first->name, first->name_len)) v = &te.variants[i];
    u32 n = written_entries(lit);
    if (!v) {
        // With no variant to compare against, the values are still typed, so mistakes inside them
        // are reported as well.
        for (u32 i = 1; i < n; i++) check_expr(ctx, lit->struct_lit.fields[i].value);
        tc_error(ctx, lit->pos, "unknown variant in tagged type");
        return r;
    }
    for (u32 i = 1; i < n; i++) {
        AstFieldInit &entry = lit->struct_lit.fields[i];
        // The value is typed before its field is looked up, so an entry with an unknown name still
        // has its expression checked.
        RType t = check_expr(ctx, entry.value);
        const AstField *f = nullptr;
        for (u32 k = 0; v->fields && k < v->field_count && !f; k++)
            if (same_text(v->fields[k].name, v->fields[k].name_len, entry.name, entry.name_len)) f = &v->fields[k];
        if (!f) {
            tc_errorf(ctx, entry.value ? entry.value->pos : lit->pos, "variant '%.*s.%.*s' has no field '%.*s'", int(te.name_len),
                      te.name, int(v->name_len), v->name, int(entry.name_len), entry.name);
            continue;
        }
        check_variant_field(ctx, *f, entry.value, t, te.name, te.name_len, *v);
    }
    if (te.decl) {
        char name[kQualified];
        u32 len = 0;
        // The joined name serves the left-out message alone. If it does not fit, the text is empty
        // and the fields are filled all the same.
        if (!join_dotted(name, sizeof name, te.name, te.name_len, v->name, v->name_len, &len)) {
            name[0] = 0;
            len = 0;
        }
        fill_lit_fields(ctx, lit, 1, v->fields, v->fields ? v->field_count : 0, name, len);
    }
    return r;
}

// Which component a literal names, and whether its first entry is part of the name.
i32 struct_lit_component(TcContext *ctx, const AstExpr *lit, bool *qualified) {
    *qualified = false;
    const char *type = lit->struct_lit.type;
    u32 tl = lit->struct_lit.type_len;
    const AstFieldInit *fields = lit->struct_lit.fields;
    // A first entry without a value may be the second half of a dotted name. A tagged union of the
    // plain name is ruled out first, because T.V { ... } is written the same way.
    if (fields && lit->struct_lit.field_count && !fields[0].value) {
        if (find_tagged(ctx, type, tl) >= 0) return -1;
        char full[kQualified];
        u32 n = 0;
        if (!join_dotted(full, sizeof full, type, tl, fields[0].name, fields[0].name_len, &n)) return -1;
        // Structs go before components here and in the unqualified case below. -1 sends the
        // literal on to the variant and struct paths of check_struct_lit.
        if (find_struct(ctx, full, n) >= 0) return -1;
        *qualified = true;
        return find_component(ctx, full, n);
    }
    // Without a dotted name the type text stands alone, and entry 0 is an ordinary entry.
    if (find_struct(ctx, type, tl) >= 0) return -1;
    return find_component(ctx, type, tl);
}

const AstEvent *find_event(const AstComponent *c, const char *name, u32 len) {
    for (u32 i = 0; c->events && i < c->event_count; i++)
        if (same_text(c->events[i].name, c->events[i].name_len, name, len)) return &c->events[i];
    return nullptr;
}

bool lit_sets(const void *user, const char *name, u32 len) {
    // The callback check_required_props uses for a literal; user must be the literal expression
    // itself.
    const AstExpr *lit = static_cast<const AstExpr *>(user);
    return entry_written(lit, 0, name, len);
}

// A name a component literal gives that is no prop or event: what it is instead, when it is a
// member of another kind.
void unknown_prop(TcContext *ctx, const AstComponent *c, const AstExpr *lit, const AstFieldInit &entry) {
    const char *kind = nullptr;
    for (u32 i = 0; c->vars && i < c->var_count && !kind; i++)
        if (same_text(c->vars[i].name, c->vars[i].name_len, entry.name, entry.name_len)) kind = "a var";
    for (u32 i = 0; c->states && i < c->state_count && !kind; i++)
        if (same_text(c->states[i].name, c->states[i].name_len, entry.name, entry.name_len)) kind = "a state field";
    int nl = int(entry.name_len > 60 ? 60 : entry.name_len), cl = int(c->name_len > 60 ? 60 : c->name_len);
    // An entry without a value has no position of its own to offer, so the report points at the
    // literal.
    SrcPos at = entry.value ? entry.value->pos : lit->pos;
    if (kind)
        tc_errorf(ctx, at,
                  "'%.*s' is %s of component '%.*s', not a prop: it starts from its own initializer, and the instance's "
                  "code or its user sets it afterwards",
                  nl, entry.name, kind, cl, c->name);
    else
        tc_errorf(ctx, at, "component '%.*s' has no prop or event '%.*s'", cl, c->name, nl, entry.name);
}

RType component_literal(TcContext *ctx, AstExpr *lit, i32 at, bool qualified) {
    AstComponent *c = ctx->components[at].comp;
    // The entry that completes a qualified name is skipped, or it would be reported as an unknown
    // prop.
    u32 first = qualified ? 1 : 0;
    for (u32 i = first; i < written_entries(lit); i++) {
        AstFieldInit &entry = lit->struct_lit.fields[i];
        // Events are looked up before props, because a binding follows other rules than a value.
        // It is checked against ctx->component, the component the literal is written in.
        if (const AstEvent *ev = find_event(c, entry.name, entry.name_len)) {
            check_event_binding(ctx, ev, entry.value, lit->pos, ctx->component);
        } else if (const AstProp *p = find_prop_in_component(c, entry.name, entry.name_len)) {
            check_prop_value(ctx, p, entry.value);
        } else {
            // The value is typed although its name is unknown, so that errors inside it are not
            // lost.
            check_expr(ctx, entry.value);
            unknown_prop(ctx, c, lit, entry);
        }
    }
    // Missing props are reported after the given ones were checked. No defaults are added to a
    // component literal here, unlike a struct's.
    check_required_props(ctx, c, lit->pos, lit_sets, lit);
    if (lit->struct_lit.rest_zero)
        tc_errorf(ctx, lit->pos, "'..' zeroes a struct's fields: a component's props left out of %.*s { ... } take their defaults",
                  int(ctx->components[at].name_len), ctx->components[at].name);
    return rtype_component(component_home(c));
}

// The declared fields of a struct entry, from its home declaration.
const AstField *declared_fields(const TcStructEntry &en, u32 *count) {
    *count = 0;
    if (!en.decl) return nullptr;
    // decl has no type of its own, so is_union alone decides the cast; the flag and the
    // declaration must agree.
    if (en.is_union) {
        const AstUnion *u = static_cast<const AstUnion *>(en.decl);
        *count = u->fields ? u->field_count : 0;
        return u->fields;
    }
    const AstStruct *s = static_cast<const AstStruct *>(en.decl);
    *count = s->fields ? s->field_count : 0;
    return s->fields;
}

}  // namespace

bool check_struct_lit_fields(TcContext *ctx, AstExpr *lit, i32 struct_index, u32 first, const char *text, u32 text_len) {
    const TcStructEntry &en = ctx->structs[struct_index];
    u32 n = written_entries(lit);
    // The result is whether the error count moved, so reports made inside nested values count as
    // well.
    u32 errors = ctx->error_count;
    // Only entries beyond the name trigger this. It returns at once, since checking the entries
    // one by one would reveal the hidden fields' names and types.
    if (en.opaque_stub && n > first) {
        tc_errorf(ctx, lit->pos,
                  "'%.*s' is @opaque: its fields are hidden outside its module, so a literal can't set them; build one with a "
                  "function of that module",
                  int(en.name_len), en.name);
        return true;
    }
    for (u32 i = first; i < n; i++) {
        AstFieldInit &entry = lit->struct_lit.fields[i];
        RType t = check_expr(ctx, entry.value);
        i32 f = -1;
        // Field names, lengths and types are parallel arrays; the index found here picks the type
        // further down.
        for (u32 k = 0; k < en.field_count && f < 0; k++)
            if (same_text(en.field_names[k], en.field_name_lens[k], entry.name, entry.name_len)) f = i32(k);
        if (f < 0) {
            tc_errorf(ctx, lit->pos, "unknown field '%.*s' in struct literal: '%.*s' has no such field", int(entry.name_len), entry.name,
                      int(en.name_len), en.name);
            continue;
        }
        // An entry without a value was given to check_expr above, but there is nothing to compare;
        // the same holds when the struct has no field types.
        if (!entry.value || !en.field_types) continue;
        const RType &ft = en.field_types[f];
        // Runs before the whole values are compared. For a slice field it also gives the literal
        // the array type that lowering lays out.
        check_array_lit_elems(ctx, ft, entry.value);
        SrcPos at = entry.value->pos;
        // An integer constant the field cannot hold is refused even where the kinds agree:
        // an i8 field given 300 would store 44.
        bool ints = t.kind != RT_ERROR && ft.kind != RT_ERROR && rtype_kind_is_int(t.kind) && rtype_kind_is_int(ft.kind);
        // This must come before type_assignable, which goes by type and would let the 300 through.
        // A true answer means the report was made.
        if (ints && tc_report_narrowing(ctx, at, "the field", ft, t, entry.value)) continue;
        // An error type on either side was reported already. A float literal gets its exception
        // here, because type_assignable sees just its f64.
        if (t.kind == RT_ERROR || ft.kind == RT_ERROR || float_fits(ft, entry.value, t) || type_assignable(ft, t)) continue;
        if (tc_report_const(ctx, at, ft, t)) continue;
        // The field's name is formatted only once the quick tests above have failed, so a matching
        // field costs no message text.
        const char *place = tc_fmt(ctx, "field '%.*s' of %.*s", cut(entry.name_len, 60), entry.name, cut(en.name_len, 60), en.name);
        if (tc_report_narrowing(ctx, at, place ? place : "the field", ft, t, entry.value)) continue;
        tc_mismatch(ctx, at, "struct field type mismatch", ft, t);
    }
    // A union returns before fill_lit_fields, which would report the members the literal does not
    // hold as left out.
    if (en.is_union) {
        if (lit->struct_lit.rest_zero)
            tc_errorf(ctx, lit->pos, "'..' zeroes a struct's fields: a literal of the union %.*s gives the one field it holds",
                      int(text_len), text);
        return ctx->error_count != errors;
    }
    u32 count;
    // When canon is a valid index, the fields come from that entry's declaration; otherwise the
    // entry uses its own. The written fields above were compared with en in both cases.
    const AstField *fields = declared_fields(en.canon >= 0 && u32(en.canon) < ctx->struct_count ? ctx->structs[en.canon] : en, &count);
    fill_lit_fields(ctx, lit, first, fields, count, text, text_len);
    return ctx->error_count != errors;
}

// Two passes over the declared fields: the first reports those left out and counts usable
// defaults, the second appends them. A literal filled earlier still gets the report but nothing is
// appended again. The result is the number of entries added.
u32 fill_lit_fields(TcContext *ctx, AstExpr *lit, u32 first, const AstField *fields, u32 count, const char *text, u32 text_len) {
    char list[kLeftOutList + 8];
    u32 list_len = 0, left_out = 0, queued = 0;
    bool full = false;
    list[0] = 0;
    for (u32 i = 0; fields && i < count; i++) {
        const AstField &f = fields[i];
        if (entry_written(lit, first, f.name, f.name_len)) continue;
        // This comes before the rest_zero test, so '..' does not zero a field that has a default.
        // With b = 5 declared and c without a default, P { a: 1, .. } gets b as 5, and c is merely
        // not reported.
        if (f.default_) {
            // A default that is neither evaluated nor plain is not queued, and since it exists,
            // the field is not reported as left out either.
            if (!lit->struct_lit.filled && (f.default_value || plain_default(f.default_))) queued++;
            continue;
        }
        if (lit->struct_lit.rest_zero) continue;
        add_left_out(list, &list_len, &full, f.name, f.name_len);
        left_out++;
    }
    if (left_out)
        tc_errorf(ctx, lit->pos, "%.*s { ... } leaves out %s (give %s, add '..' to zero the rest, or declare a default)", int(text_len), text,
                  list, left_out == 1 ? "it" : "them");
    if (lit->struct_lit.filled || !queued) return 0;
    u32 written = written_entries(lit);
    // The room is exactly the written entries plus those queued in the first pass. If it cannot be
    // had, the literal stays as it was.
    AstFieldInit *entries = vesk_arena_new_array<AstFieldInit>(ctx->arena, u64(written) + queued);
    if (!entries) return 0;
    // Written entries must stay at the front: written_entries tells them from the appended ones by
    // position alone.
    if (written) std::memcpy(entries, lit->struct_lit.fields, sizeof(AstFieldInit) * written);
    u32 at = written;
    for (u32 i = 0; fields && i < count; i++) {
        const AstField &f = fields[i];
        // These tests must match the first pass exactly. A field accepted here but not counted
        // there would write past the end of entries.
        if (!f.default_ || entry_written(lit, first, f.name, f.name_len)) continue;
        AstExpr *value = f.default_value ? f.default_value : plain_default(f.default_) ? f.default_ : nullptr;
        if (!value) continue;
        // The entry points at the default's own expression without copying it, so literals that
        // rely on this default share one node.
        entries[at++] = AstFieldInit{f.name, f.name_len, value};
    }
    // The literal changes only after the loop, since entry_written reads it during the loop. With
    // 2 written and 1 added, written_count is 2 and field_count 3.
    lit->struct_lit.fields = entries;
    lit->struct_lit.written_count = written;
    lit->struct_lit.field_count = at;
    lit->struct_lit.filled = 1;
    return at - written;
}

void check_array_lit_elems(TcContext *ctx, const RType &expected, AstExpr *e) {
    // Anything but a non-empty array literal is left alone, so callers may pass whatever
    // expression they have, null included.
    if (!e || e->kind != EXPR_ARRAY_LIT || !e->array_lit.elems || !e->array_lit.elem_count) return;
    const RType *t = &expected;
    // The fallible is taken off before the optional, so an optional inside a fallible is seen
    // through, but a fallible inside an optional is not.
    if (t->kind == RT_FALLIBLE && t->inner) t = t->inner;
    if (t->kind == RT_OPTIONAL && t->inner) t = t->inner;
    if ((t->kind != RT_SLICE && t->kind != RT_ARRAY) || !t->inner) return;
    if (t->kind == RT_SLICE && !e->array_lit.type) {
        // What the slice views is this literal laid out as its elements: the literal alone
        // would spell its own element type (i64 for integers).
        RType a = rtype_of(RT_ARRAY);
        // For [1, 2] given to a slice of u8 this writes the type [2]u8 into the literal. One that
        // already has a type keeps it, so a second check changes nothing.
        a.count = e->array_lit.elem_count;
        a.inner = t->inner;
        e->array_lit.type = type_ref_of(ctx, a, e->pos);
    }
    const RType &elem = *t->inner;
    // A row that is itself an array literal comes back to this function through check_init_value,
    // so nested literals are checked at each depth.
    const char *what = elem.kind == RT_ARRAY ? "row" : "element";
    for (u32 i = 0; i < e->array_lit.elem_count; i++) {
        AstExpr *x = e->array_lit.elems[i];
        if (!x) continue;
        RType v = probe_type(ctx, x);
        // Function pointers are compared by type alone and do not go through check_init_value.
        if (elem.kind == RT_FN_PTR) {
            if (v.kind != RT_ERROR && !type_assignable(elem, v)) tc_mismatch(ctx, x->pos, "array element type mismatch", elem, v);
            continue;
        }
        // "element 3": written here rather than formatted, as every element of a literal needs one.
        char subject[24];
        // "element " takes 8 bytes, a u32 index at most 10 digits, and the terminator 1: 19 of 24.
        // The last byte is kept out of the range given to to_chars, so the zero always has a
        // place.
        u32 n = u32(std::strlen(what));
        std::memcpy(subject, what, n);
        subject[n] = ' ';
        *std::to_chars(subject + n + 1, subject + sizeof subject - 1, i).ptr = 0;
        check_init_value(ctx, x->pos, subject, elem, v, x);
    }
}

void check_prop_value(TcContext *ctx, const AstProp *p, AstExpr *value) {
    // The value is typed first, so errors inside it appear even when the prop has no declared type
    // to compare with.
    RType t = check_expr(ctx, value);
    if (!p->type || !value) return;
    RType pt = resolve_type_ref(ctx, p->type);
    // The elements are checked, and a slice literal is given its array type, even if the prop's
    // value is then refused as a whole.
    check_array_lit_elems(ctx, pt, value);
    if (t.kind == RT_ERROR || pt.kind == RT_ERROR || float_fits(pt, value, t) || type_assignable(pt, t)) return;
    // The reports go from the most specific to the general: nullable, narrowing, then the plain
    // mismatch with its hints. Each of the first two ends the check when it applies.
    if (tc_report_nullable(ctx, value->pos, pt, t, value)) return;
    const char *place = tc_fmt(ctx, "prop '%.*s'", cut(p->name_len, 80), p->name);
    if (tc_report_narrowing(ctx, value->pos, place ? place : "the prop", pt, t, value)) return;
    tc_errorf(ctx, value->pos, "prop '%.*s' is '%s', got '%s'%s%s", int(p->name_len), p->name, rtype_name(ctx, pt), rtype_name(ctx, t),
              mismatch_hint(ctx, pt, t), int_ptr_hint(pt, t));
}

void check_required_props(TcContext *ctx, const AstComponent *c, SrcPos pos, bool (*is_set)(const void *, const char *, u32),
                          const void *user) {
    // is_set hides how the props were given; lit_sets answers for a literal. Each prop that is
    // neither set nor given a default gets a message of its own.
    for (u32 i = 0; c->props && i < c->prop_count; i++) {
        const AstProp &p = c->props[i];
        if (p.default_ || is_set(user, p.name, p.name_len)) continue;
        tc_errorf(ctx, pos, "missing prop '%.*s' in %.*s: it has no default", int(p.name_len), p.name, int(c->name_len), c->name);
    }
}

namespace {

// The module fact of the literal's module prefix and the fact of its type (the name after the
// prefix is looked up as the module's member when prefixed).
void literal_type_facts(TcContext *ctx, const AstExpr *lit, const char *type, u32 tl) {
    // For "ui.Theme" the dot is at 2 and "ui" is looked up as an import. A module fact is recorded
    // only if it is one, while the type's fact takes the whole text in either case.
    const char *dot = static_cast<const char *>(std::memchr(type, '.', tl));
    const AstImport *imp = dot ? find_import_alias(ctx, type, u32(dot - type)) : nullptr;
    if (imp) sym_module(ctx, type, u32(dot - type), lit->pos, imp, 0);
    sym_module_level(ctx, type, tl, lit->pos, nullptr, 0);
}

// The facts of a struct literal: its type, then each field it sets from the entry first on.
void struct_literal_facts(TcContext *ctx, const AstExpr *lit, i32 s, u32 first, const char *type, u32 tl) {
    if (!sym_on(ctx) || s < 0) return;
    literal_type_facts(ctx, lit, type, tl);
    const TcStructEntry &e = ctx->structs[s];
    // Only written entries leave facts; a default added by an earlier fill has no place in the
    // source to point to.
    for (u32 i = first; i < written_entries(lit); i++) {
        const AstFieldInit &f = lit->struct_lit.fields[i];
        for (u32 k = 0; e.field_types && k < e.field_count; k++)
            if (e.field_name_lens[k] == f.name_len && std::memcmp(e.field_names[k], f.name, f.name_len) == 0) {
                sym_field(ctx, f.name, f.name_len, lit->pos, u32(s), e.field_types[k], 0);
                break;
            }
    }
}

// A tagged-union literal T.V { ... }: the type, the variant, then each field after the first entry.
void variant_literal_facts(TcContext *ctx, const AstExpr *lit, i32 tagged) {
    if (!sym_on(ctx)) return;
    const AstFieldInit *fields = lit->struct_lit.fields;
    literal_type_facts(ctx, lit, lit->struct_lit.type, lit->struct_lit.type_len);
    // Entry 0 holds the variant's name, which the caller has made sure of. The field facts below
    // repeat that name, as a field belongs to its variant and not to the union as a whole.
    sym_tagged_variant(ctx, fields[0].name, fields[0].name_len, SrcPos{}, u32(tagged), 0);
    for (u32 i = 1; i < written_entries(lit); i++)
        sym_tagged_field(ctx, fields[i].name, fields[i].name_len, SrcPos{}, u32(tagged), fields[0].name, fields[0].name_len, 0);
}

}  // namespace

RType check_struct_lit(TcContext *ctx, AstExpr *lit) {
    bool qualified = false;
    i32 comp = struct_lit_component(ctx, lit, &qualified);
    // Components are settled first, by a lookup that already gave way to structs and tagged
    // unions. A negative index means the literal must be one of the other two.
    if (comp >= 0) return component_literal(ctx, lit, comp, qualified);
    const char *type = lit->struct_lit.type;
    u32 tl = lit->struct_lit.type_len;
    AstFieldInit *fields = lit->struct_lit.fields;
    if (fields && lit->struct_lit.field_count && !fields[0].value) {
        // A tagged union is tried, through aliases, before the dotted struct name: T.V { ... } as
        // a variant and m.S { ... } as a module's struct look the same here.
        i32 tagged = find_tagged_aliased(ctx, type, tl);
        if (tagged >= 0) {
            variant_literal_facts(ctx, lit, tagged);
            return variant_literal(ctx, lit, tagged);
        }
        char full[kQualified];
        u32 n = 0;
        // A joined name that does not fit is treated as a struct that was not found.
        i32 s = join_dotted(full, sizeof full, type, tl, fields[0].name, fields[0].name_len, &n) ? find_struct_aliased(ctx, full, n) : -1;
        if (s < 0) {
            // The values are still typed so their own errors appear, and the poison result stops
            // further reports about this literal's type. The unqualified case below does the same
            // from entry 0.
            for (u32 i = 1; i < written_entries(lit); i++) check_expr(ctx, fields[i].value);
            tc_error(ctx, lit->pos, "unknown tagged type in variant construction");
            return rtype_poison();
        }
        // full is a buffer in this block, so the name is copied into the arena before it is handed
        // on. If the copy fails, the short type text is used with its own length.
        const char *text = ast_text_copy(ctx->arena, full, n);
        struct_literal_facts(ctx, lit, s, 1, text ? text : type, text ? n : tl);
        // Entry 0 completed the struct's name, so fields start at 1; the unqualified call below
        // starts at 0.
        check_struct_lit_fields(ctx, lit, s, 1, text ? text : type, text ? n : tl);
        RType r = rtype_of(RT_STRUCT);
        r.index = u32(s);
        return r;
    }
    i32 s = find_struct_aliased(ctx, type, tl);
    if (s < 0) {
        // fields may be null here, but written_entries is 0 in that case and the loop does not
        // touch it.
        for (u32 i = 0; i < written_entries(lit); i++) check_expr(ctx, fields[i].value);
        tc_error(ctx, lit->pos, "unknown struct type in literal");
        return rtype_poison();
    }
    struct_literal_facts(ctx, lit, s, 0, type, tl);
    check_struct_lit_fields(ctx, lit, s, 0, type, tl);
    // The struct type is returned even when fields were reported, so one wrong field does not make
    // the whole literal unusable to the code around it.
    RType r = rtype_of(RT_STRUCT);
    r.index = u32(s);
    return r;
}
