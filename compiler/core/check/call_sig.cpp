// The signature a callee resolves to, and the functions each function calls.
#include <cstring>

#include "check/calls.h"
#include "check/components.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/function.h"
#include "check/places.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/spelling.h"
#include "check/threads.h"

namespace {

constexpr u32 kQualified = 256;   // a qualified name a.b fits in 255 bytes
constexpr u32 kMethodKey = 512;   // receiver, a 0 byte and the method name
// Room for the first entries of a function's callee list; note_callee doubles it from there.
constexpr u32 kFirstCallees = 4;

bool is_ident(const AstExpr *e) { return e && e->kind == EXPR_IDENT; }

// A module function's own entry: they come first in the table, in the module's order.
bool module_fn_entry(const TcFnEntry &en) { return en.decl && !en.is_comp_method && !en.setter_of; }

// The caller's buffer must hold r_len + 1 + m_len bytes, and the result is that length. The 0 byte
// keeps different pairs apart: receiver "ab" with method "c" and receiver "a" with method "bc"
// would otherwise both be "abc".
u32 method_key(char *buf, const char *r, u32 r_len, const char *m, u32 m_len) {
    std::memcpy(buf, r, r_len);
    buf[r_len] = 0;
    std::memcpy(buf + r_len + 1, m, m_len);
    return r_len + 1 + m_len;
}

// The key is built in the arena and not on the stack, so it outlives this call along with the
// index. If the allocation fails, the method is simply missing from the index.
void add_method_key(TcContext *ctx, const char *r, u32 r_len, const char *m, u32 m_len, u32 at) {
    char *key = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(r_len) + 1 + m_len, 1));
    if (!key) return;
    u32 n = method_key(key, r, r_len, m, m_len);
    name_index_add(&ctx->method_names, key, n, at);
}

// Every method under its receiver and its name, and again under the part of its name after
// the last '.': the first function of a key is the one a lookup finds.
void build_method_index(TcContext *ctx) {
    // Set before anything can fail, so the build is tried once and not again at every lookup.
    ctx->method_names_built = 1;
    u32 keys = 0;
    // Counts two keys for each method, the most the loop below can add; a name without a dot uses
    // one. Both loops stop at the first entry that is not a module function, so they depend on
    // those entries standing first.
    for (u32 i = 0; i < ctx->fn_count && module_fn_entry(ctx->fns[i]); i++) keys += ctx->fns[i].decl->receiver ? 2 : 0;
    if (!keys || !name_index_init(&ctx->method_names, ctx->arena, keys)) return;
    for (u32 i = 0; i < ctx->fn_count && module_fn_entry(ctx->fns[i]); i++) {
        const AstFn *f = ctx->fns[i].decl;
        if (!f->receiver) continue;
        add_method_key(ctx, f->receiver, f->receiver_len, f->name, f->name_len, i);
        // A method named "a.push" is also filed under "push", so a call can find it by the short
        // name.
        if (const char *dot = last_byte(f->name, f->name_len, '.'))
            add_method_key(ctx, f->receiver, f->receiver_len, dot + 1, f->name_len - u32(dot + 1 - f->name), i);
    }
}

const char *last_part(const char *name, u32 len, u32 *out_len) {
    const char *dot = last_byte(name, len, '.');
    *out_len = dot ? len - u32(dot + 1 - name) : len;
    return dot ? dot + 1 : name;
}

// The method search on a value's type: its struct, enum or tagged union through one pointer.
const TcFnEntry *method_of_type(TcContext *ctx, const RType &t, const char *m, u32 m_len) {
    // One pointer level is removed, so v.m() resolves alike for a T and a *T. A **T keeps a
    // pointer type after that step.
    const RType &s = t.kind == RT_PTR && t.inner ? *t.inner : t;
    u32 len;
    const char *name = rtype_entry_name(ctx, s, &len);
    if (!name) return nullptr;
    i32 at = find_method_for_receiver(ctx, m, m_len, name, len);
    return at >= 0 ? &ctx->fns[at] : nullptr;
}

// A struct field takes part in the callee search because x.m(...) may call a function stored in
// the field m.
bool struct_has_field(const TcContext *ctx, const RType &s, const char *m, u32 m_len) {
    if (s.kind != RT_STRUCT || s.index >= ctx->struct_count) return false;
    const TcStructEntry &en = ctx->structs[s.index];
    for (u32 i = 0; i < en.field_count; i++)
        if (same_text(en.field_names[i], en.field_name_lens[i], m, m_len)) return true;
    return false;
}

bool narrowed_to_constraint(const TcContext *ctx, const AstExpr *x) {
    if (!is_ident(x)) return false;
    // Goes from the newest narrowing back to the oldest, though one match anywhere is enough for
    // the answer.
    for (u32 i = ctx->narrowing_count; i > 0; i--) {
        const TcNarrowing &n = ctx->narrowings[i - 1];
        if (n.constraint && same_text(n.name, n.name_len, x->ident.name, x->ident.name_len)) return true;
    }
    return false;
}

bool open_component_ptr(const RType &t) { return t.kind == RT_PTR && !t.inner && !t.null_lit && !t.component; }

// A constraint's dispatch as a signature: its parameters and result resolved, no receiver.
const TcFnEntry *dispatch_entry(TcContext *ctx, const AstDispatch *d) {
    // Wraps a dispatch in the same entry type as a function, so the caller can check its arguments
    // in the usual way. The entry is new on each call and does not join the function table.
    TcFnEntry *en = vesk_arena_new<TcFnEntry>(ctx->arena);
    u32 n = d->params ? d->param_count : 0;
    if (!en) return nullptr;
    en->name = d->name;
    en->name_len = d->name_len;
    // Every parameter is required, because a dispatch declares no defaults here.
    en->param_count = en->required_count = n;
    if (n) {
        en->param_types = vesk_arena_new_array<RType>(ctx->arena, n);
        en->param_names = vesk_arena_new_array<const char *>(ctx->arena, n);
        en->param_name_lens = vesk_arena_new_array<u32>(ctx->arena, n);
        en->param_has_default = vesk_arena_new_array<u8>(ctx->arena, n);
        if (!en->param_types || !en->param_names || !en->param_name_lens || !en->param_has_default) return nullptr;
    }
    for (u32 i = 0; i < n; i++) {
        en->param_types[i] = resolve_type_ref_lenient(ctx, d->params[i].type);
        en->param_names[i] = d->params[i].name;
        en->param_name_lens[i] = d->params[i].name_len;
    }
    // A dispatch without a written result is given void.
    en->result = d->ret ? resolve_type_ref_lenient(ctx, d->ret) : rtype_of(RT_VOID);
    return en;
}

// A component's method x.m: its own entry "C__m", else a method declared on the component's name.
const TcFnEntry *component_method(TcContext *ctx, AstComponent *c, const char *m, u32 m_len) {
    u32 clen = 0;
    const char *cname = component_table_name(ctx, c, &clen);
    // Without a table name there is neither a "C__m" entry nor a receiver to search by.
    if (!cname) return nullptr;
    char full[kQualified];
    i32 at = -1;
    // The sum is made in 64 bits so that long names can't wrap around and pass the test. A name
    // that does not fit skips this lookup and leaves only the receiver search.
    if (u64(clen) + 2 + m_len < sizeof full) {
        std::memcpy(full, cname, clen);
        std::memcpy(full + clen, "__", 2);
        std::memcpy(full + clen + 2, m, m_len);
        at = find_fn(ctx, full, clen + 2 + m_len);
    }
    if (at < 0) at = find_method_for_receiver(ctx, m, m_len, cname, clen);
    if (at < 0) return nullptr;
    const TcFnEntry &en = ctx->fns[at];
    // An entry already marked, or one with no parameters to hold a receiver, is returned as it
    // stands in the table.
    if (en.has_receiver || !en.param_count) return &en;
    TcFnEntry *copy = vesk_arena_new<TcFnEntry>(ctx->arena);
    if (!copy) return &en;
    *copy = en;
    // The mark is set on a copy, so other users of the shared table entry do not see it. If the
    // copy can't be allocated, the unmarked entry is returned.
    copy->has_receiver = 1;
    return copy;
}

// Finds what x.m names, and returns null when it is no known function, such as a function pointer
// in a field. With report false it only probes types, so it can run ahead of the real check; with
// report true it also makes the receiver's reports. The order of the steps decides which meaning
// wins when a name has several.
const TcFnEntry *resolve_field_callee(TcContext *ctx, AstExpr *callee, bool report) {
    AstExpr *x = callee->field.object;
    const char *m = callee->field.name;
    u32 ml = callee->field.name_len;
    if (!x) return nullptr;
    // A plain function whose name is the dotted text.
    if (is_ident(x)) {
        char full[kQualified];
        u32 n;
        if (join_dotted(full, sizeof full, x->ident.name, x->ident.name_len, m, ml, &n)) {
            i32 at = find_fn(ctx, full, n);
            // An entry with a receiver is skipped, since a method must be found through its
            // receiver's type and not by its dotted text.
            if (at >= 0 && !ctx->fns[at].has_receiver) return &ctx->fns[at];
        }
    }
    const TcFnEntry *found = nullptr;
    bool import = is_ident(x) && find_import_alias(ctx, x->ident.name, x->ident.name_len);
    // A named local or module variable gets its name fact from the call: it is typed silently.
    bool named_value = false;
    // A local or a module variable: the method of its type.
    if (is_ident(x)) {
        TcScopeRow *row = find_local(ctx, x->ident.name, x->ident.name_len);
        // The module variable is looked up only when no local has the name, so a local hides it.
        TcGlobalEntry *g = row ? nullptr : find_global(ctx, x->ident.name, x->ident.name_len);
        named_value = row || g;
        if (row || g) {
            RType t = row ? row->type : g->type;
            if (report && g) check_thread_shares(ctx, x->pos, g, x->ident.name, x->ident.name_len);
            if (report) shader_note(ctx, x, t);
            if ((found = method_of_type(ctx, t, m, ml))) {
                if (report) check_method_receiver(ctx, callee, t);
                return found;
            }
        } else if (!import) {
            RType t = probe_type(ctx, x);
            if ((found = method_of_type(ctx, t, m, ml))) {
                if (report) check_method_receiver(ctx, callee, t);
                return found;
            }
        }
    }
    const char *type_name = nullptr;
    u32 type_len = 0;
    bool names_type = type_named_by(ctx, x, &type_name, &type_len);
    // A value: its type's method.
    if (!names_type && !import) {
        // An unnamed receiver such as f().m() is really checked here, so errors inside it are
        // reported. A named variable was dealt with above and is only probed.
        RType t = report && !named_value ? check_expr(ctx, x) : probe_type(ctx, x);
        if ((found = method_of_type(ctx, t, m, ml))) {
            if (report) check_method_receiver(ctx, callee, t);
            return found;
        }
    }
    RType xt = probe_type(ctx, x);
    RType s = xt.kind == RT_PTR && xt.inner ? *xt.inner : xt;
    // A field named m blocks the later searches by type name and component. The function then
    // returns null, and the call is left to go through the field's value.
    bool field_call = struct_has_field(ctx, s, m, ml);
    bool constraint_call = false;
    if (!field_call && (narrowed_to_constraint(ctx, x) || open_component_ptr(xt))) {
        constraint_call = true;
        const AstDispatch *d = nullptr;
        const TypeRef *member = nullptr;
        // Only the answer 1 together with a dispatch gives a signature. Other outcomes fall to the
        // return below, so a constraint's member is never looked for as an ordinary method.
        if (open_component_member(ctx, x, xt, m, ml, &d, &member) == 1 && d) return dispatch_entry(ctx, d);
    }
    if (import || field_call || constraint_call) return nullptr;
    // A method called through its type, T.m(...).
    if (names_type) {
        i32 at = find_method_for_receiver(ctx, m, ml, type_name, type_len);
        if (at >= 0) return &ctx->fns[at];
    }
    AstComponent *c = instance_component(ctx, x);
    // The component's own methods come last, once x is known not to be an import, a field call or
    // an open component.
    return c ? component_method(ctx, c, m, ml) : nullptr;
}

}  // namespace

i32 find_fn(const TcContext *ctx, const char *name, u32 len) { return name_index_find(&ctx->fn_names, name, len); }

i32 find_callable_fn(const TcContext *ctx, const char *name, u32 len) {
    // A method can share its plain name with a function, but a bare call f(...) can't mean the
    // method. If the index gives a method at entry 3 and a plain function of that name stands at
    // 9, the scan returns 9.
    i32 at = find_fn(ctx, name, len);
    if (at < 0 || !ctx->fns[at].has_receiver) return at;
    for (u32 i = u32(at) + 1; i < ctx->fn_count; i++)
        if (!ctx->fns[i].has_receiver && same_text(ctx->fns[i].name, ctx->fns[i].name_len, name, len)) return i32(i);
    // With no plain function of that name, the method is returned after all, so the caller still
    // has a signature to work from.
    return at;
}

i32 find_method_for_receiver(TcContext *ctx, const char *m, u32 m_len, const char *r, u32 r_len) {
    // The index is built on the first lookup, so the function table must already hold the module's
    // functions by then.
    if (!ctx->method_names_built) build_method_index(ctx);
    // The stack buffer below holds exactly kMethodKey bytes, so this test must stay ahead of
    // method_key.
    if (u64(r_len) + 1 + m_len > kMethodKey) {
        // A key longer than any the index could hold a copy of is looked for along the table.
        for (u32 i = 0; i < ctx->fn_count && module_fn_entry(ctx->fns[i]); i++) {
            const AstFn *f = ctx->fns[i].decl;
            u32 pl;
            const char *part = last_part(f->name, f->name_len, &pl);
            // Accepts the full name or its last part, the same two forms the index holds, so long
            // names resolve by the same rule as short ones.
            if (f->receiver && same_text(f->receiver, f->receiver_len, r, r_len) &&
                (same_text(f->name, f->name_len, m, m_len) || same_text(part, pl, m, m_len)))
                return i32(i);
        }
        return -1;
    }
    char key[kMethodKey];
    u32 n = method_key(key, r, r_len, m, m_len);
    return name_index_find(&ctx->method_names, key, n);
}

void check_method_receiver(TcContext *ctx, AstExpr *callee, const RType &t) {
    int ml = int(callee->field.name_len > 60 ? 60 : callee->field.name_len);
    // Volatile can come from the pointer's type or from the place x itself. This report comes
    // first and returns, so a pointer that is both volatile and nullable gets one error.
    if ((t.kind == RT_PTR && t.is_volatile) || place_volatile(ctx, callee->field.object)) {
        tc_errorf(ctx, callee->pos,
                  "method call '.%.*s()' through a volatile pointer: a method's receiver is never volatile; read and "
                  "write the fields one by one",
                  ml, callee->field.name);
        return;
    }
    // Only a pointer that may be null goes on to the last report; a plain value or a non-null
    // pointer is done.
    if (t.kind != RT_PTR || !t.optional) return;
    const char *use = tc_fmt(ctx, "method call '.%.*s()'", ml, callee->field.name);
    tc_report_maybe_null_use(ctx, callee->pos, t, callee->field.object, use ? use : "method call");
}

const TcFnEntry *resolve_call_sig(TcContext *ctx, AstExpr *call, bool report) {
    AstExpr *callee = call->call.callee;
    if (!callee) return nullptr;
    if (callee->kind == EXPR_FIELD) return resolve_field_callee(ctx, callee, report);
    // A callee that is neither a name nor a field, such as the result of another call, has no
    // signature in the table.
    if (callee->kind != EXPR_IDENT) return nullptr;
    // A local holding a function goes through the pointer.
    if (find_local(ctx, callee->ident.name, callee->ident.name_len)) return nullptr;
    i32 at = find_callable_fn(ctx, callee->ident.name, callee->ident.name_len);
    return at >= 0 ? &ctx->fns[at] : nullptr;
}

void note_callee(TcContext *ctx, AstFn *callee, SrcPos pos) {
    AstFn *f = ctx->fn;
    // Calls are noted only inside a function and in a check that reports, so silent probes leave
    // no trace in the list.
    if (!f || !callee || ctx->facts_muted || !ctx->diag) return;
    u32 slot;
    // The map outlives one function's list, so a slot may belong to another function's. It counts
    // only if it lies within this list and holds this callee. With slot 2 from elsewhere and one
    // callee here, 2 > 1 and the callee is added.
    if (ptr_map_get(&ctx->callee_slots, callee, &slot) && slot <= f->callee_count && f->callees[slot - 1] == callee) return;
    if (f->callee_count == f->callee_cap) {
        u32 cap = f->callee_cap ? f->callee_cap * 2 : kFirstCallees;
        // Doubling a 32-bit capacity can wrap to 0; growth then stops, and the callee is not
        // noted.
        if (cap <= f->callee_cap) return;
        auto *callees = static_cast<AstFn **>(vesk_arena_realloc(ctx->arena, f->callees, u64(f->callee_cap) * sizeof(AstFn *),
                                                                 u64(cap) * sizeof(AstFn *), alignof(AstFn *)));
        if (!callees) return;
        f->callees = callees;
        auto *at = static_cast<SrcPos *>(vesk_arena_realloc(ctx->arena, f->callee_pos, u64(f->callee_cap) * sizeof(SrcPos),
                                                            u64(cap) * sizeof(SrcPos), alignof(SrcPos)));
        if (!at) return;
        f->callee_pos = at;
        // The capacity changes only after both arrays have grown. If the second allocation fails,
        // the old capacity still describes both, and a later call tries again.
        f->callee_cap = cap;
    }
    f->callees[f->callee_count] = callee;
    // Keeps the position of the first call to this callee, since repeated calls return above.
    f->callee_pos[f->callee_count] = pos;
    f->callee_count++;
    // Stored after the increment, so slots start at 1: the first callee gets slot 1 and sits at
    // callees[0].
    ptr_map_put(&ctx->callee_slots, ctx->arena, callee, f->callee_count);
}

bool type_named_by(TcContext *ctx, const AstExpr *e, const char **out_name, u32 *out_len) {
    char text[kQualified];
    u32 n = 0;
    // A variable hides a type of the same name, so x.m() on such a name is a call on the value.
    if (is_ident(e) && (find_local(ctx, e->ident.name, e->ident.name_len) || find_global(ctx, e->ident.name, e->ident.name_len)))
        return false;
    if (!e || (e->kind != EXPR_IDENT && e->kind != EXPR_FIELD) || !name_text(e, text, sizeof text, &n)) return false;
    i32 at;
    // Structs are tried first, then tagged unions, then enums. The name handed out is the table's
    // own, so an alias leads to the type its methods are filed under. When nothing matches, the
    // outputs are left unset, and the caller may read them only after true.
    if ((at = find_struct_aliased(ctx, text, n)) >= 0) {
        *out_name = ctx->structs[at].name;
        *out_len = ctx->structs[at].name_len;
    } else if ((at = find_tagged_aliased(ctx, text, n)) >= 0) {
        *out_name = ctx->taggeds[at].name;
        *out_len = ctx->taggeds[at].name_len;
    } else if ((at = find_enum_at(ctx, text, n)) >= 0) {
        *out_name = ctx->enums[at].name;
        *out_len = ctx->enums[at].name_len;
    }
    return at >= 0;
}
