// Cloning a template's syntax: every declaration the replay adds is a copy in the arena, with
// the splices replaced by their values, the compile-time loops of the template expanded into
// one copy per recorded iteration, the recorded branch of its compile-time conditionals and
// matches chosen, and the locals a loop declares given a fresh name per iteration.
#include <cstdio>
#include <cstring>

#include "check/marks.h"
#include "comptime/emit.h"
#include "front/ast_make.h"
#include "front/token.h"

namespace {

// Nesting is limited because the clone functions recurse on the native stack. One counter serves
// types, expressions, statement lists and views together, so a cast inside a call inside a block
// adds up its levels across these kinds.
constexpr u32 kMaxDepth = 4096;  // nested syntax a clone walks

// One pair of names, from the template's local to its copy for an iteration. The struct holds
// pointers and lengths and owns no text: old_name points at the name as the template wrote it,
// new_name at a copy in the arena.
struct Rename {
    const char *old_name;
    u32 old_len;
    const char *new_name;
    u32 new_len;
};

// Per thread: the renames of the execution (in the arena of its compile) and their counter.
thread_local Rename *g_renames = nullptr;
// The list is used as a stack: clone_list notes this count before an iteration and cuts back to it
// afterwards. The array and its capacity stay as they are, so the next iteration overwrites the
// dropped entries.
thread_local u32 g_rename_count = 0;
thread_local u32 g_rename_cap = 0;
// Unlike the count above, this number does not go back when an iteration ends. That keeps the
// suffixes distinct: a local `tmp` in a loop of two iterations becomes `tmp__ct1` and then
// `tmp__ct2`.
thread_local u32 g_rename_counter = 0;
// Current nesting, raised and lowered by Depth alone. It needs no reset between executions because
// each Depth object takes back what it added, also when a clone gives up early.
thread_local u32 g_depth = 0;

// Lengths are compared first, so a prefix does not match a longer name. Two empty names are equal
// without a call of memcmp, which must not be handed null pointers even for zero bytes.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Put on the stack at the start of a recursive clone step. The caller must test ok and return at
// once when it is false; the destructor then undoes the increment on that path as well.
struct Depth {
    CtReplay *r;
    bool ok;
    // Level 4096 is still accepted and 4097 is the first to be refused, since the counter is
    // raised before the comparison.
    explicit Depth(CtReplay *rr) : r(rr), ok(++g_depth <= kMaxDepth) {
        // An error already recorded is left to stand, so unwinding from a deep template does not
        // add a second message. The number in the text is written by hand and has to change
        // together with kMaxDepth.
        if (!ok && !r->x->failed) vesk_ct_error(r->x, r->emit->pos, "an @emit template nests too deep (max 4096)");
    }
    ~Depth() { g_depth--; }
};

// Looks up the copy's name for a template local. The outputs are written only when the result is
// true, so a caller may leave them uninitialised but must not read them otherwise.
bool renamed(const char *name, u32 len, const char **out, u32 *out_len) {
    // The search runs from the newest entry to the oldest: when an inner loop declares a local
    // with the name of an outer one, the inner rename is found first. With an empty list the body
    // does not run.
    for (u32 i = g_rename_count; i-- > 0;)
        if (same(g_renames[i].old_name, g_renames[i].old_len, name, len)) {
            *out = g_renames[i].new_name;
            *out_len = g_renames[i].new_len;
            return true;
        }
    return false;
}

// Pushes a rename, doubling the array when it is full (16, 32, 64 and so on). The arena has no
// single free here, so the outgrown array simply stays in it; entries are copied by value and keep
// pointing at the same text.
bool rename_add(CtReplay *r, const Rename &entry) {
    if (g_rename_count == g_rename_cap) {
        u32 cap = g_rename_cap ? g_rename_cap * 2 : 16;
        Rename *grown = vesk_arena_new_array<Rename>(r->x->arena, cap);
        if (!grown) {
            r->x->failed = 1;
            return false;
        }
        // On the first growth g_renames is still null, and the test keeps memcpy away from it.
        if (g_rename_count) std::memcpy(grown, g_renames, sizeof(Rename) * g_rename_count);
        g_renames = grown;
        g_rename_cap = cap;
    }
    g_renames[g_rename_count++] = entry;
    return true;
}

// Names the template itself declares where a clone stands (the parameters of an emitted
// function, its locals, loop variables, match bindings, a component's members): an identifier
// with one of them names that declaration, not a function the generator holds or one of its
// module's own. Per thread, like the renames; each scope cuts the list back when it ends.
struct Bound {
    const char *name;
    u32 len;
};
thread_local Bound *g_bound = nullptr;
thread_local u32 g_bound_count = 0;
thread_local u32 g_bound_cap = 0;

// Records a declared name until the enclosing BoundScope ends. The pointer is stored, not the
// text, so the name must live in the syntax tree or the arena and not in a local buffer. An empty
// name is skipped, as no identifier could refer to it.
void bind(CtReplay *r, const char *name, u32 len) {
    if (!len || r->x->failed) return;
    if (g_bound_count == g_bound_cap) {
        u32 cap = g_bound_cap ? g_bound_cap * 2 : 32;
        Bound *grown = vesk_arena_new_array<Bound>(r->x->arena, cap);
        if (!grown) {
            r->x->failed = 1;
            return;
        }
        if (g_bound_count) std::memcpy(grown, g_bound, sizeof(Bound) * g_bound_count);
        g_bound = grown;
        g_bound_cap = cap;
    }
    g_bound[g_bound_count++] = Bound{name, len};
}

// Tells only whether the name is declared by the template somewhere around this point, not which
// declaration is meant. The order of the search therefore does not affect the result.
bool bound(const char *name, u32 len) {
    for (u32 i = g_bound_count; i-- > 0;)
        if (same(g_bound[i].name, g_bound[i].len, name, len)) return true;
    return false;
}

// A scope of the template's own names: the names bound inside it are forgotten at its end.
struct BoundScope {
    // The mark is an index and not a pointer, so it stays right when bind moves the list to a
    // larger array while the scope is open.
    u32 mark = g_bound_count;
    // The smaller of the two counts is kept. If ct_renames_reset emptied the list while the scope
    // was open, restoring the mark would bring back entries of an array that is no longer there.
    ~BoundScope() { g_bound_count = mark < g_bound_count ? mark : g_bound_count; }
};

// The name of a local declaration in cloned code.
void ct_local_name(CtReplay *r, CtScope *scope, const char **name, u32 *len) {
    // A spliced name takes precedence over renaming and returns without a suffix, even inside a
    // loop iteration: the generator chose the name, and code elsewhere may refer to it by the
    // spliced text.
    if (ct_has_dollar(*name, *len)) {
        u32 n;
        const char *s = splice_name(r, scope, *name, *len, &n);
        if (!ct_emit_ident(s, n) && !r->x->failed)
            ct_errorf(r->x, r->emit->pos, "@emit %s: the name `%.*s` is not an identifier", "local", int(n > 200 ? 200 : n), s);
        *name = s;
        *len = n;
        return;
    }
    // Outside an expanded loop body a plain local keeps its name. clone_list switches renaming on
    // for an iteration, and clone_plain switches it off again for nested blocks.
    if (!r->renaming || !*len) return;
    char buf[300];
    int n = std::snprintf(buf, sizeof buf, "%.*s__ct%u", int(*len), *name, ++g_rename_counter);
    // snprintf returns the length the full text needs, so a result of 300 or more means it was
    // cut. With the suffix `__ct1` (5 bytes) a name of 294 bytes fits, giving 299 plus the
    // terminator, while one of 295 is refused.
    if (n < 0 || u32(n) >= sizeof buf) {
        // Iterations that shared one name would share one variable.
        ct_errorf(r->x, r->emit->pos, "@emit local: the name `%.*s` is too long to rename", int(*len > 200 ? 200 : *len), *name);
        return;
    }
    // buf ends with this function, but the new name is kept by both the cloned statement and the
    // rename list, so it has to move to the arena first.
    const char *copy = ast_text_copy(r->x->arena, buf, u32(n));
    if (!copy) {
        r->x->failed = 1;
        return;
    }
    // Must come before *name is overwritten below, because the entry is keyed by the template's
    // spelling. Uses of the local cloned later find the new name through renamed.
    rename_add(r, Rename{*name, *len, copy, u32(n)});
    // The counter tells clone_splice_component whether a cloned part differs from its template. A
    // rename is such a difference, even though no `$` was written.
    r->substitutions++;
    *name = copy;
    *len = u32(n);
}

// Names a generator of another module wrote mean what they mean in its module: its own types
// are named through the alias the module under evaluation imports it under, and the aliases
// of its imports become the module under evaluation's aliases of the same modules. Without
// such an alias a name stays as written (and the check of the emitted code reports it). A type
// the generation emitted into its own module as well is the one it emits here, not its own.
bool own_type(const AstModule *m, const char *name, u32 len) {
    // The first declaration with the name settles the answer, and a stub or an emitted type gives
    // false without looking further. Such a type keeps its plain name in the clone.
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) return !struct_is_stub(s) && !ct_emitted(s);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same(e->name, e->name_len, name, len)) return !enum_is_stub(e) && !ct_emitted(e);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) return !tagged_is_stub(t) && !ct_emitted(t);
    return false;
}

// The alias the module under evaluation gives the generator's own module when name is one of
// its types (an import the generation added when it had none), or null.
const char *own_type_alias(CtReplay *r, const char *name, u32 len, u32 *alias_len) {
    const CtGenCtx &g = r->x->gen;
    // The cheap conditions come first, and own_type walks the module's type lists last. On null
    // the alias length is left unset, so callers test the pointer before using it.
    if (!g.module || !g.alias_len || !len || !own_type(g.module, name, len)) return nullptr;
    *alias_len = g.alias_len;
    return g.alias;
}

// The module under evaluation's alias for the module the generator's module imports under q,
// when it differs from q; null otherwise.
const char *import_alias(CtReplay *r, const char *q, u32 ql, u32 *alias_len) {
    const char *a = vesk_ct_alias_in(r->x, r->x->gen.module, q, ql, alias_len);
    // An alias equal to q is treated as none, which spares the callers a copy and an increment of
    // r->substitutions for a name that would read the same. The callers have made sure that
    // gen.module is set.
    return a && !same(a, *alias_len, q, ql) ? a : nullptr;
}

const char *joined(CtReplay *r, const char *a, u32 al, const char *b, u32 bl, u32 *len) {
    // Two bytes are added for the dot and the terminator: `gen` and `Vec` need 3 + 3 + 2 = 8
    // bytes, and the reported length is 7. The sum is widened to 64 bits first so that it cannot
    // wrap in u32.
    char *t = static_cast<char *>(vesk_arena_alloc(r->x->arena, u64(al) + bl + 2, 1));
    if (!t) {
        r->x->failed = 1;
        return nullptr;
    }
    std::memcpy(t, a, al);
    t[al] = '.';
    std::memcpy(t + al + 1, b, bl);
    t[al + 1 + bl] = 0;
    *len = al + 1 + bl;
    return t;
}

TypeRef *copy_type(CtReplay *r, const TypeRef *t);

// A named type without splices, re-qualified for the module under evaluation.
TypeRef *requalified(CtReplay *r, TypeRef *t) {
    const char *name = t->named.name;
    // dot equal to len stands for a name without a dot. The loop stops at the first one, so what
    // is before it is taken as the module and the whole rest as the name.
    u32 len = t->named.name_len, dot = len;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '.') {
            dot = i;
            break;
        }
    u32 al = 0, n = 0;
    // A plain name can be a type of the generator's own module, a dotted one a type of one of its
    // imports. If the own module is known here as `gen`, `Vec` becomes `gen.Vec`; if its import
    // `g` is known here as `geo`, `g.Vec` becomes `geo.Vec`, with dot 1 and 5 - 1 - 1 = 3 bytes
    // kept after it.
    const char *alias = dot == len ? own_type_alias(r, name, len, &al) : import_alias(r, name, dot, &al);
    if (!alias) return t;
    const char *text = dot == len ? joined(r, alias, al, name, len, &n) : joined(r, alias, al, name + dot + 1, len - dot - 1, &n);
    // The node still belongs to the template, which later clones read again, so the new name goes
    // into a copy. When memory runs out t is returned with x->failed set; the caller gets no null.
    TypeRef *c = text ? copy_type(r, t) : nullptr;
    if (!c) return t;
    r->substitutions++;
    c->named.name = text;
    c->named.name_len = n;
    return c;
}

// The expression that names a function: its name, or `m.f` for the stub "m.f" of an imported
// module's function.
AstExpr *held_fn(CtReplay *r, const AstFn *g, SrcPos pos) {
    Arena *a = r->x->arena;
    // Splits at the first dot. For `geo.area` dot is 3, giving the identifier `geo` and a field
    // name of 8 - 3 - 1 = 4 bytes. Without a dot it ends up at name_len, and the identifier alone
    // is the result. Both parts point into the function's own name text.
    u32 dot = 0;
    while (dot < g->name_len && g->name[dot] != '.') dot++;
    AstExpr *name = ast_expr_new(a, EXPR_IDENT, pos);
    if (!name) {
        r->x->failed = 1;
        return nullptr;
    }
    name->ident.name = g->name;
    name->ident.name_len = dot;
    if (dot == g->name_len) return name;
    AstExpr *field = ast_expr_new(a, EXPR_FIELD, pos);
    if (!field) {
        r->x->failed = 1;
        return nullptr;
    }
    field->field.object = name;
    field->field.name = g->name + dot + 1;
    field->field.name_len = g->name_len - dot - 1;
    return field;
}

// An identifier in the object place of a field access (m.f, T.Variant), re-qualified.
AstExpr *requalified_object(CtReplay *r, AstExpr *o) {
    // Anything but a plain identifier is returned untouched, as is every object when the generator
    // has no module. o is changed in place below, so callers must pass a node that is already a
    // clone and never one of the template's.
    if (!o || o->kind != EXPR_IDENT || !r->x->gen.module) return o;
    u32 al = 0;
    // Import aliases are tried before the module's own types. Here one name replaces another, so
    // the node can be kept.
    if (const char *a = import_alias(r, o->ident.name, o->ident.name_len, &al)) {
        r->substitutions++;
        o->ident.name = a;
        o->ident.name_len = al;
        return o;
    }
    const char *a = own_type_alias(r, o->ident.name, o->ident.name_len, &al);
    if (!a) return o;
    // A type of the generator's own module needs one level more: `T` turns into the field access
    // `gen.T`. The result is a new node, and callers have to store what is returned instead of
    // going on with o.
    AstExpr *q = ast_expr_new(r->x->arena, EXPR_IDENT, o->pos), *f = ast_expr_new(r->x->arena, EXPR_FIELD, o->pos);
    if (!q || !f) {
        r->x->failed = 1;
        return o;
    }
    r->substitutions++;
    q->ident.name = a;
    q->ident.name_len = al;
    f->field.object = q;
    f->field.name = o->ident.name;
    f->field.name_len = o->ident.name_len;
    return f;
}

// A function of the generator's module named plainly (not one the generation emitted): the
// module under evaluation names it `m.f`, through its stub of the function under the alias it
// imports the generator's module by. Null with no such function; reported when it has no stub.
const AstFn *own_fn(CtReplay *r, const char *name, u32 len) {
    const AstModule *m = r->x->gen.module;
    // A null module leaves the loop empty. Methods are passed over, since a plain name cannot mean
    // them, and a match that is a stub, comptime or emitted ends the search with null, which
    // leaves the identifier as written.
    for (const AstFn *g = m ? m->functions : nullptr; g; g = g->next)
        if (!g->receiver && same(g->name, g->name_len, name, len))
            return fn_is_stub(g) || g->comptime || ct_emitted(g) ? nullptr : g;
    return nullptr;
}

AstExpr *own_fn_named(CtReplay *r, const AstExpr *e) {
    const CtGenCtx &g = r->x->gen;
    u32 al = g.alias_len, len = e->ident.name_len;
    const AstModule *m = r->x->module;
    // Looks in the module under evaluation for a stub spelled alias, dot, name. For `gen` and
    // `area` the length must be 3 + 1 + 4 = 8; testing it first keeps both memcmp calls and the
    // look at the dot inside the stub's text.
    for (const AstFn *s = g.alias_len ? m->functions : nullptr; s; s = s->next)
        if (!s->receiver && fn_is_stub(s) && s->name_len == al + 1 + len && std::memcmp(s->name, g.alias, al) == 0 &&
            s->name[al] == '.' && std::memcmp(s->name + al + 1, e->ident.name, len) == 0) {
            r->substitutions++;
            return held_fn(r, s, e->pos);
        }
    // Null with the error reported makes clone_splice_expr give up. Left plain, the name could be
    // taken for an unrelated function at the call site.
    ct_errorf(r->x, e->pos,
              "function '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the generator "
              "called as `module.generator(...)`)",
              int(len), e->ident.name);
    return nullptr;
}

// The copy is one level deep: inner types, parameter arrays and names are still those of the
// template. Whoever calls it must replace a child by a new pointer and not write through the old
// one.
TypeRef *copy_type(CtReplay *r, const TypeRef *t) {
    TypeRef *c = vesk_arena_new<TypeRef>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *t;
    return c;
}

// Shallow like copy_type. clone_splice_expr starts from such a copy and then replaces the children
// of the kinds it knows, so fields without splices, such as positions and literal values, carry
// over by themselves.
AstExpr *copy_expr(CtReplay *r, const AstExpr *e) {
    AstExpr *c = vesk_arena_new<AstExpr>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *e;
    return c;
}

// The marker of a compile-time `for` inside a list: its loop record, or null.
const AstListFor *list_for_of(const TypeRef *t) {
    // Both the attached record and the reserved name of 12 bytes are required, so an ordinary
    // named type is not mistaken for a loop.
    if (t && t->list_for && t->kind == TYPE_NAMED && same(t->named.name, t->named.name_len, "comptime for", 12))
        return t->list_for;
    return nullptr;
}

const AstListFor *list_for_of(const AstExpr *e) {
    // In an argument list the marker is a builtin. Its record hangs on the type argument, while
    // the expressions to repeat are the builtin's own args, as clone_args reads them.
    if (e && e->kind == EXPR_BUILTIN && same(e->builtin.name, e->builtin.name_len, "comptime for", 12))
        return e->builtin.type_arg ? e->builtin.type_arg->list_for : nullptr;
    return nullptr;
}

// The initial value of a declared local that is one splice, as a literal of the declared type
// (a list of enum values for an array of the enum names its variants); null when it is none.
AstExpr *typed_init(CtReplay *r, CtScope *scope, const AstExpr *init, const TypeRef *type) {
    // Handles only an initial value that is a single spliced identifier next to a written type.
    // For anything else null sends the caller on to the ordinary clone.
    if (!type || !init || init->kind != EXPR_IDENT || !ct_has_dollar(init->ident.name, init->ident.name_len)) return nullptr;
    // A value of kind zero yields no literal, and neither does a value the declared type cannot
    // express. Null is then no error by itself: the STMT_LET case falls back to cloning the
    // expression.
    CtValue v = whole_splice(r, scope, init->ident.name, init->ident.name_len);
    AstExpr *lit = v.kind ? ct_value_to_expr(r, v, init->pos, type) : nullptr;
    return lit;
}

// One argument of a spliced list: a name for a string, the name of a struct that has one, else
// the element's literal.
AstExpr *list_arg(CtReplay *r, const CtValue &el, SrcPos pos) {
    const CtValue *v = &el;
    // An element with a `name` field is reduced to that field, so a list of parameter descriptions
    // can be passed on as arguments: an element named `x` adds the argument `x`.
    if (const CtValue *name = cv_field(el, "name")) v = name;
    // A string becomes an identifier and not a string literal. This differs from a number or a
    // bool, which goes through ct_value_to_expr below.
    if (v->kind == CTV_STRING) {
        AstExpr *e = ast_expr_new(r->x->arena, EXPR_IDENT, pos);
        if (!e) {
            r->x->failed = 1;
            return nullptr;
        }
        e->ident.name = v->text;
        e->ident.name_len = v->len;
        return e;
    }
    // A struct without a name, a list: its literal (none for a value of no named type).
    AstExpr *e = ct_value_to_expr(r, *v, pos, nullptr);
    if (!e && !r->x->failed) vesk_ct_error(r->x, pos, "an argument list splice takes names (strings), numbers or bools");
    return e;
}

// The arguments of a call, a `comptime for` list or a spliced list expanding in place (expanded
// tells whether one did).
bool clone_args(CtReplay *r, CtScope *scope, AstExpr **in, u32 n, AstExpr ***out, u32 *out_n, bool *expanded) {
    Arena *a = r->x->arena;
    // Eight spare places cover a small expansion without growing. Three plain arguments start with
    // room for 11, and push doubles that when it is reached.
    u32 cap = n + 8, count = 0;
    AstExpr **items = vesk_arena_new_array<AstExpr *>(a, cap);
    if (!items) {
        r->x->failed = 1;
        return false;
    }
    // Appends to the output. It may replace the items array, so the final pointer is stored in
    // *out only after the loop, never before.
    auto push = [&](AstExpr *e) {
        if (count == cap) {
            AstExpr **grown = vesk_arena_new_array<AstExpr *>(a, cap * 2);
            if (!grown) {
                r->x->failed = 1;
                return false;
            }
            std::memcpy(grown, items, sizeof(AstExpr *) * count);
            items = grown;
            cap *= 2;
        }
        items[count++] = e;
        return true;
    };
    for (u32 i = 0; i < n && !r->x->failed; i++) {
        if (const AstListFor *lf = list_for_of(in[i])) {
            CtScope *iters;
            u32 k;
            // Zero iterations are a success: nothing is pushed, yet expanded is still set, because
            // the marker itself must vanish from the argument list.
            if (!ct_emit_iters(r, scope, lf, in[i]->pos, &iters, &k)) return false;
            *expanded = true;
            // Iterations are the outer loop and expressions the inner one. Two iterations over the
            // arguments a and b give a, b of the first and then a, b of the second, each pair
            // cloned in the scope of its own iteration.
            for (u32 it = 0; it < k; it++)
                for (u32 j = 0; j < in[i]->builtin.arg_count; j++) {
                    AstExpr *c = clone_splice_expr(r, &iters[it], in[i]->builtin.args[j]);
                    if (!c || !push(c)) return false;
                }
            continue;
        }
        if (in[i]->kind == EXPR_IDENT && ct_has_dollar(in[i]->ident.name, in[i]->ident.name_len)) {
            // The splice is evaluated here just to see whether it is a list. Any other value falls
            // through to clone_splice_expr, which turns it into a single argument.
            CtValue v = whole_splice(r, scope, in[i]->ident.name, in[i]->ident.name_len);
            if (r->x->failed) return false;
            if (v.kind == CTV_LIST) {
                *expanded = true;
                // The elements take the place of the one written argument in their order; an empty
                // list leaves no argument there.
                for (u32 e = 0; e < v.count; e++) {
                    AstExpr *c = list_arg(r, v.elems[e], in[i]->pos);
                    if (!c || !push(c)) return false;
                }
                continue;
            }
        }
        AstExpr *c = clone_splice_expr(r, scope, in[i]);
        if (!c || !push(c)) return false;
    }
    *out = items;
    *out_n = count;
    return !r->x->failed;
}

}  // namespace

// Has to run before an execution clones anything. The lists of the previous execution lie in the
// arena of its compile, so pointers and capacities are dropped together: with a capacity left
// over, rename_add and bind would write through a null pointer.
void ct_renames_reset() {
    g_renames = nullptr;
    g_rename_count = g_rename_cap = 0;
    // Starting again at zero makes the generated suffixes depend only on the execution itself, not
    // on what the same thread compiled earlier.
    g_rename_counter = 0;
    g_bound = nullptr;
    g_bound_count = g_bound_cap = 0;
}

// Gives one scope for each iteration the generator recorded for this loop. loop is the address of
// the template's loop node and serves as the key, so it must be the original node and not a clone.
// On success with no iterations *out is null and *count is 0.
bool ct_emit_iters(CtReplay *r, CtScope *scope, const void *loop, SrcPos pos, CtScope **out, u32 *count) {
    // Counted even when the loop turns out empty, since the clone then depends on the recorded run
    // and is no longer equal to its template.
    r->substitutions++;
    *out = nullptr;
    *count = 0;
    CtFrame *frame = nullptr;
    // Scopes form a chain to the outside, and some may have no frame. The nearest frame found
    // going outwards is the one whose loops are looked up; for a nested loop that is the frame of
    // the enclosing iteration.
    for (CtScope *s = scope; s && !frame; s = s->parent) frame = s->frame;
    CtFrame **iters;
    u32 n;
    if (!vesk_ct_frame_iters(frame, loop, &iters, &n)) {
        vesk_ct_log_missing(r->log);
        vesk_ct_error(r->x, pos, "internal error: the generator ran no loop for this comptime for of its @emit template");
        return false;
    }
    if (!n) return true;
    CtScope *scopes = vesk_arena_new_array<CtScope>(r->x->arena, n);
    if (!scopes) {
        vesk_ct_error(r->x, pos, "@vesk block exhausted compiler memory");
        return false;
    }
    // Each iteration scope points back to the surrounding one, so a splice in the body can reach
    // values of the iteration as well as those outside the loop.
    for (u32 i = 0; i < n; i++) scopes[i] = CtScope{scope, iters[i]};
    *out = scopes;
    *count = n;
    return true;
}

namespace {

// t with the one inner type `field` names spliced: t itself when that is unchanged, else a copy.
template <class Field>
TypeRef *splice_inner(CtReplay *r, CtScope *scope, TypeRef *t, Field field) {
    // field returns a reference to the inner pointer, so the same lambda reads it from the
    // template and writes it in the copy.
    TypeRef *in = splice_type_ref(r, scope, field(t));
    // Pointer identity is the sign for "nothing changed". Types without splices are shared with
    // the template instead of being copied, and a parent may rely on this test to avoid its own
    // copy.
    if (in == field(t)) return t;
    TypeRef *c = copy_type(r, t);
    if (!c) return t;
    field(c) = in;
    return c;
}

}  // namespace

TypeRef *splice_type_ref(CtReplay *r, CtScope *scope, TypeRef *t) {
    // After a failure the input comes back unchanged, so a non-null type does not turn into null.
    // The price is that the result does not show the error; callers have to look at x->failed.
    if (!t || r->x->failed) return t;
    Depth depth(r);
    if (!depth.ok) return t;
    switch (t->kind) {
    case TYPE_PTR: return splice_inner(r, scope, t, [](TypeRef *x) -> TypeRef *& { return x->ptr.inner; });
    case TYPE_SLICE: return splice_inner(r, scope, t, [](TypeRef *x) -> TypeRef *& { return x->slice.elem; });
    case TYPE_OPTIONAL: return splice_inner(r, scope, t, [](TypeRef *x) -> TypeRef *& { return x->optional.inner; });
    case TYPE_FALLIBLE: {
        // Both sides are spliced before either is compared, so one copy carries both changes. A
        // missing side is null, passes through as null and counts as unchanged.
        TypeRef *ok = splice_type_ref(r, scope, t->fallible.ok), *err = splice_type_ref(r, scope, t->fallible.err);
        if (ok == t->fallible.ok && err == t->fallible.err) return t;
        TypeRef *c = copy_type(r, t);
        if (c) {
            c->fallible.ok = ok;
            c->fallible.err = err;
        }
        return c ? c : t;
    }
    case TYPE_ARRAY: {
        TypeRef *elem = splice_type_ref(r, scope, t->array.elem);
        AstExpr *size = t->array.size;
        // Only a size that is itself one spliced identifier is handled; any other size expression
        // is kept from the template as it stands.
        if (size && size->kind == EXPR_IDENT && ct_has_dollar(size->ident.name, size->ident.name_len)) {
            CtValue v = whole_splice(r, scope, size->ident.name, size->ident.name_len);
            // Zero is accepted, a negative number or another kind of value is not. The message is
            // held back if evaluating the splice has already failed.
            if (v.kind != CTV_INT || v.i < 0) {
                if (!r->x->failed)
                    vesk_ct_error(r->x, size->pos, "an array size spliced in emitted code must be a compile-time integer");
                return t;
            }
            // A new literal replaces the identifier, so the template keeps its splice for the next
            // clone, which may have another size.
            size = ast_expr_new(r->x->arena, EXPR_INT, size->pos);
            if (!size) {
                r->x->failed = 1;
                return t;
            }
            size->int_lit.value = v.i;
        }
        if (elem == t->array.elem && size == t->array.size) return t;
        TypeRef *c = copy_type(r, t);
        if (c) {
            c->array.elem = elem;
            c->array.size = size;
        }
        return c ? c : t;
    }
    case TYPE_FNPTR: {
        // Set by a list as well as by a changed parameter. It decides at the end whether the
        // template's node can be returned or needs a copy with the new array.
        bool changed = false;
        u32 cap = t->fnptr.param_count + 8, count = 0;
        TypeRef **params = vesk_arena_new_array<TypeRef *>(r->x->arena, cap);
        if (!params) {
            r->x->failed = 1;
            return t;
        }
        for (u32 i = 0; i < t->fnptr.param_count && !r->x->failed; i++) {
            TypeRef *p = t->fnptr.params[i];
            if (const AstListFor *lf = list_for_of(p)) {
                // An empty loop changes the type too: the marker was one of the written parameters
                // and must not stay in the result.
                changed = true;
                CtScope *iters;
                u32 k;
                if (!ct_emit_iters(r, scope, lf, p->pos, &iters, &k)) return t;
                // With one written parameter followed by a loop of one type and two recorded
                // iterations, the clone ends with 1 + 2 * 1 = 3 parameters, in the order of the
                // iterations.
                for (u32 it = 0; it < k; it++)
                    for (u32 j = 0; j < lf->count && lf->types; j++) {
                        if (count == cap) {
                            TypeRef **grown = vesk_arena_new_array<TypeRef *>(r->x->arena, cap * 2);
                            if (!grown) {
                                r->x->failed = 1;
                                return t;
                            }
                            std::memcpy(grown, params, sizeof(TypeRef *) * count);
                            params = grown;
                            cap *= 2;
                        }
                        params[count++] = splice_type_ref(r, &iters[it], lf->types[j]);
                    }
                continue;
            }
            if (count == cap) break;
            params[count] = splice_type_ref(r, scope, p);
            changed = changed || params[count] != p;
            count++;
        }
        TypeRef *ret = splice_type_ref(r, scope, t->fnptr.ret);
        if (!changed && ret == t->fnptr.ret) return t;
        TypeRef *c = copy_type(r, t);
        if (c) {
            c->fnptr.params = params;
            c->fnptr.param_count = count;
            c->fnptr.ret = ret;
        }
        return c ? c : t;
    }
    case TYPE_NAMED: {
        // A name without a splice is rewritten only if the generator lives in another module;
        // otherwise the template's node is shared as it is.
        if (!ct_has_dollar(t->named.name, t->named.name_len)) return r->x->gen.module ? requalified(r, t) : t;
        CtValue v = whole_splice(r, scope, t->named.name, t->named.name_len);
        // A type value may stand for more than a name, for example a pointer or a slice, so it is
        // rebuilt as a whole reference. Going through its text would lose that structure.
        if (v.kind == CTV_TYPE) {
            TypeRef *ref = entry_to_ref(r, v.i, t->pos);
            return ref ? ref : t;
        }
        u32 n;
        const char *name = splice_name(r, scope, t->named.name, t->named.name_len, &n);
        TypeRef *c = copy_type(r, t);
        if (!c) return t;
        // Spliced text that spells a primitive has to change the kind of the node too. As a named
        // type it would be looked up among the declarations. Zero means that the text is no
        // primitive.
        if (u32 prim = ct_prim_named(name, n)) {
            c->kind = TYPE_PRIM;
            c->prim.prim = prim;
            return c;
        }
        c->named.name = name;
        c->named.name_len = n;
        return c;
    }
    default: return t;
    }
}

namespace {

// A struct literal of a type the generator's module declares (its name becomes alias.Name),
// or of a type of one of its imports (written as the parser writes a qualified literal: the
// alias as the literal's name, the type's name as its first entry without a value),
// re-qualified.
void requalify_literal(CtReplay *r, AstExpr *c) {
    u32 al = 0, n = 0;
    // Reads the template's entries, which c still shares at this point. That is enough, since the
    // function changes only the literal's type name and the entries are copied afterwards by the
    // caller.
    const AstFieldInit *first = c->struct_lit.field_count ? &c->struct_lit.fields[0] : nullptr;
    // For a literal written `g.Vec` the type is `g` and the first entry, without a value, is
    // `Vec`. Only `g` is exchanged, say for `geo`; the entry stays.
    if (first && !first->value) {
        if (const char *a = import_alias(r, c->struct_lit.type, c->struct_lit.type_len, &al)) {
            r->substitutions++;
            c->struct_lit.type = a;
            c->struct_lit.type_len = al;
            return;
        }
    }
    // For an own type the whole qualified text goes into the type name, so `Vec` becomes
    // `gen.Vec`. No alias and no memory both leave the literal as it was.
    const char *a = own_type_alias(r, c->struct_lit.type, c->struct_lit.type_len, &al);
    const char *text = a ? joined(r, a, al, c->struct_lit.type, c->struct_lit.type_len, &n) : nullptr;
    if (!text) return;
    r->substitutions++;
    c->struct_lit.type = text;
    c->struct_lit.type_len = n;
}

}  // namespace

namespace {

// @host_entry(m.f): the call of the entry of f's host adapter, made here once.
AstExpr *host_entry(CtReplay *r, AstExpr *c) {
    CtExec *x = r->x;
    // The argument has been cloned by the caller by now, so splices are filled in and a module
    // alias of the generator is already the one used by the module under evaluation, whose imports
    // are searched next.
    const AstExpr *arg = c->builtin.arg_count == 1 && c->builtin.args ? c->builtin.args[0] : nullptr;
    const AstImport *im = nullptr;
    const AstFn *f = nullptr;
    if (arg && arg->kind == EXPR_FIELD && arg->field.object && arg->field.object->kind == EXPR_IDENT) {
        const AstExpr *o = arg->field.object;
        for (const AstImport *i = x->module->imports; i; i = i->next)
            if (!i->host && i->module && same(i->local, i->local_len, o->ident.name, o->ident.name_len)) im = i;
        // Only a pub function that is not comptime qualifies, and the first match ends the loop.
        // Without a matching import there is no list to walk, and f stays null for the error
        // below.
        for (const AstFn *g = im ? im->module->functions : nullptr; g && !f; g = g->next)
            if (g->pub && !g->comptime && same(g->name, g->name_len, arg->field.name, arg->field.name_len)) f = g;
    }
    if (!f) {
        ct_errorf(x, c->pos, "@host_entry takes a pub function of an imported module: `m.f`");
        return nullptr;
    }
    const char *entry;
    u32 entry_len;
    if (!ct_host_adapter(x, c->pos, im->local, im->local_len, im->module, f, &entry, &entry_len)) return nullptr;
    AstExpr *callee = vesk_arena_new<AstExpr>(x->arena);
    if (!callee) {
        x->failed = 1;
        return nullptr;
    }
    callee->kind = EXPR_IDENT;
    callee->pos = c->pos;
    callee->ident.name = entry;
    callee->ident.name_len = entry_len;
    // The node was a builtin until now. Its call part is cleared before the kind changes, so the
    // new call starts with no arguments and no argument names; the adapter's entry takes none.
    std::memset(&c->call, 0, sizeof c->call);
    c->kind = EXPR_CALL;
    c->call.callee = callee;
    return c;
}

}  // namespace

AstExpr *clone_splice_expr(CtReplay *r, CtScope *scope, const AstExpr *e) {
    // Null has two meanings here: no expression was given, or the clone failed. Callers that pass
    // an optional part must tell them apart by x->failed.
    if (!e) return nullptr;
    if (r->x->failed) return nullptr;
    Depth depth(r);
    if (!depth.ok) return nullptr;
    Arena *a = r->x->arena;
    AstExpr *c = copy_expr(r, e);
    if (!c) return nullptr;
    // Clones an optional child in the same scope; a part that is absent, such as a missing else,
    // stays absent.
    auto sub = [&](AstExpr *old) -> AstExpr * { return old ? clone_splice_expr(r, scope, old) : nullptr; };
    // Clones a fixed list without expanding anything, so the count in the copied node remains
    // right. Call arguments go through clone_args instead, because their number can change.
    auto subs = [&](AstExpr **items, u32 n) -> AstExpr ** {
        if (!n || !items) return items;
        AstExpr **out = vesk_arena_new_array<AstExpr *>(a, n);
        if (!out) {
            r->x->failed = 1;
            return nullptr;
        }
        // A failed element leaves a null in the array. The test of x->failed at the end of the
        // function drops the whole expression, so that null is not handed on.
        for (u32 i = 0; i < n; i++) out[i] = sub(items[i]);
        return out;
    };
    switch (e->kind) {
    case EXPR_IDENT: {
        if (!ct_has_dollar(e->ident.name, e->ident.name_len)) {
            const char *nn;
            u32 nl;
            // The order of these tests gives the nearest meaning precedence: a renamed local, then
            // another name the template declares, then a function the generator holds, then a type
            // or function of its module. Moving bound further down would let a parameter be
            // replaced by a function of the same name.
            if (renamed(e->ident.name, e->ident.name_len, &nn, &nl)) {
                r->substitutions++;
                c->ident.name = nn;
                c->ident.name_len = nl;
            } else if (bound(e->ident.name, e->ident.name_len)) {
                // The template's own declaration.
            } else if (const AstFn *g = ct_log_named(r->log, e->ident.name, e->ident.name_len)) {
                // A function local of the generator: the function it holds, a stub of an imported
                // one through its module's alias.
                r->substitutions++;
                // The reference is a new node, which may be a field access, so it replaces c
                // instead of being written into it.
                if (AstExpr *q = held_fn(r, g, e->pos)) return q;
                return nullptr;
            } else if (r->x->gen.module) {
                // A type of the generator's module named as a value (`@sizeof(T)`, `let t: type = T`).
                u32 al = 0;
                // Called just as a test; the alias length is discarded and requalified_object
                // looks the name up again to build the `alias.T` form.
                if (own_type_alias(r, e->ident.name, e->ident.name_len, &al)) return requalified_object(r, c);
                if (own_fn(r, e->ident.name, e->ident.name_len)) return own_fn_named(r, e);
            }
            break;
        }
        CtValue v = whole_splice(r, scope, e->ident.name, e->ident.name_len);
        if (r->x->failed) return nullptr;
        if (v.kind == CTV_TYPE && vesk_ct_type_valid(r->x, v.i)) {
            const CtTypeEntry &row = r->x->types[v.i];
            // These kinds are built from other types and have no single name to write as an
            // identifier, so they become a type expression. Named types go on below.
            bool derived = row.kind == CT_POINTER || row.kind == CT_SLICE || row.kind == CT_ARRAY || row.kind == CT_FUNCTION ||
                           row.kind == CT_OPTIONAL;
            if (derived) {
                ast_expr_become(c, EXPR_TYPE_EXPR);
                c->type_expr.type = entry_to_ref(r, v.i, e->pos);
                break;
            }
            // A type with a qualifier is written as the field access `qual.name`. One without
            // falls out of this block to splice_name, which puts its plain text in the identifier.
            if (row.qual_len) {
                AstExpr *q = ast_expr_new(a, EXPR_IDENT, e->pos);
                if (!q) {
                    r->x->failed = 1;
                    return nullptr;
                }
                q->ident.name = row.qual;
                q->ident.name_len = row.qual_len;
                ast_expr_become(c, EXPR_FIELD);
                c->field.object = q;
                c->field.name = row.name;
                c->field.name_len = row.name_len;
                break;
            }
        }
        // Strings are missing from the list on purpose of the syntax: in an identifier's place a
        // string is a name, so it goes to splice_name and becomes an identifier.
        if (v.kind == CTV_INT || v.kind == CTV_FLOAT || v.kind == CTV_BOOL || v.kind == CTV_LIST || v.kind == CTV_STRUCT) {
            // A list without a literal keeps its name, for the checker to refuse.
            if (AstExpr *lit = ct_value_to_expr(r, v, e->pos, nullptr)) return lit;
            if (r->x->failed) return nullptr;
        }
        u32 n;
        c->ident.name = splice_name(r, scope, e->ident.name, e->ident.name_len, &n);
        c->ident.name_len = n;
        break;
    }
    case EXPR_BINARY:
        c->binary.left = sub(e->binary.left);
        c->binary.right = sub(e->binary.right);
        break;
    case EXPR_UNARY: c->unary.operand = sub(e->unary.operand); break;
    case EXPR_INDEX:
        c->index.object = sub(e->index.object);
        c->index.index = sub(e->index.index);
        break;
    case EXPR_PIPE:
        c->pipe.left = sub(e->pipe.left);
        c->pipe.right = sub(e->pipe.right);
        break;
    case EXPR_OR_RETURN:
        c->or_return.expr = sub(e->or_return.expr);
        c->or_return.return_val = sub(e->or_return.return_val);
        break;
    case EXPR_CALL: {
        c->call.callee = sub(e->call.callee);
        bool expanded = false;
        // Expansion may change the number and position of arguments, while arg_names still belongs
        // to the written ones. The two cannot be matched up afterwards, which is why the
        // combination is refused.
        if (!clone_args(r, scope, e->call.args, e->call.arg_count, &c->call.args, &c->call.arg_count, &expanded)) return nullptr;
        if (expanded && e->call.arg_names) {
            vesk_ct_error(r->x, e->pos, "a list splice and named arguments do not mix in one call");
            return nullptr;
        }
        break;
    }
    case EXPR_FIELD: {
        const AstExpr *o = e->field.object;
        // Decided from the template's node before cloning, because afterwards a spliced or renamed
        // object looks like any other identifier. An object the template declares itself is a
        // value and no module or type.
        bool plain = o && o->kind == EXPR_IDENT && !ct_has_dollar(o->ident.name, o->ident.name_len) &&
                     !bound(o->ident.name, o->ident.name_len);
        c->field.object = sub(e->field.object);
        // Requalifying applies only if cloning left the identifier as it was. A local `g` renamed
        // to `g__ct1` is thus not taken for the import `g`, and an object already rewritten to
        // `alias.T` is not rewritten twice.
        if (plain && c->field.object && c->field.object->kind == EXPR_IDENT &&
            same(c->field.object->ident.name, c->field.object->ident.name_len, o->ident.name, o->ident.name_len))
            c->field.object = requalified_object(r, c->field.object);
        if (ct_has_dollar(e->field.name, e->field.name_len)) {
            u32 n;
            c->field.name = splice_name(r, scope, e->field.name, e->field.name_len, &n);
            c->field.name_len = n;
        }
        break;
    }
    // Both kinds keep their operand and type in the cast member, so one branch serves them.
    case EXPR_CAST:
    case EXPR_IS:
        c->cast.expr = sub(e->cast.expr);
        c->cast.type = splice_type_ref(r, scope, e->cast.type);
        break;
    case EXPR_STRUCT_LIT: {
        if (ct_has_dollar(e->struct_lit.type, e->struct_lit.type_len)) {
            CtValue v = whole_splice(r, scope, e->struct_lit.type, e->struct_lit.type_len);
            if (v.kind == CTV_TYPE && vesk_ct_type_valid(r->x, v.i)) {
                TypeRef *ref = entry_to_ref(r, v.i, e->pos);
                if (ref && ref->kind == TYPE_NAMED) {
                    c->struct_lit.type = ref->named.name;
                    c->struct_lit.type_len = ref->named.name_len;
                }
            } else {
                u32 n;
                c->struct_lit.type = splice_name(r, scope, e->struct_lit.type, e->struct_lit.type_len, &n);
                c->struct_lit.type_len = n;
            }
        } else if (r->x->gen.module && e->struct_lit.type_len) {
            requalify_literal(r, c);
        }
        // The entries are copied to a new array before names and values change, since c came from
        // a shallow copy and still points at the template's. An entry without a value keeps its
        // null, which the qualified form of a literal relies on.
        if (e->struct_lit.field_count) {
            AstFieldInit *fields = vesk_arena_new_array<AstFieldInit>(a, e->struct_lit.field_count);
            if (!fields) {
                r->x->failed = 1;
                return nullptr;
            }
            for (u32 i = 0; i < e->struct_lit.field_count; i++) {
                fields[i] = e->struct_lit.fields[i];
                if (ct_has_dollar(fields[i].name, fields[i].name_len)) {
                    u32 n;
                    fields[i].name = splice_name(r, scope, fields[i].name, fields[i].name_len, &n);
                    fields[i].name_len = n;
                }
                fields[i].value = sub(e->struct_lit.fields[i].value);
            }
            c->struct_lit.fields = fields;
        }
        break;
    }
    case EXPR_UNWRAP: c->unwrap.operand = sub(e->unwrap.operand); break;
    case EXPR_OR_BLOCK:
        c->or_block.expr = sub(e->or_block.expr);
        c->or_block.block = e->or_block.block ? clone_splice_stmt(r, scope, e->or_block.block) : nullptr;
        break;
    case EXPR_BUILTIN:
        // Type and arguments are cloned before the name is tested, because host_entry works on the
        // finished clone and not on the template.
        c->builtin.type_arg = splice_type_ref(r, scope, e->builtin.type_arg);
        c->builtin.args = subs(e->builtin.args, e->builtin.arg_count);
        if (same(e->builtin.name, e->builtin.name_len, "host_entry", 10)) return host_entry(r, c);
        break;
    case EXPR_INTERP: return splice_string_interp(r, scope, e);
    case EXPR_ARRAY_LIT: c->array_lit.elems = subs(e->array_lit.elems, e->array_lit.elem_count); break;
    // Their parts hold splices and renamed locals like any other expression's.
    case EXPR_DISPATCH:
        c->dispatch.object = sub(e->dispatch.object);
        c->dispatch.args = subs(e->dispatch.args, e->dispatch.arg_count);
        break;
    case EXPR_IF_EXPR:
        c->if_expr.cond = sub(e->if_expr.cond);
        c->if_expr.then = sub(e->if_expr.then);
        c->if_expr.else_ = sub(e->if_expr.else_);
        break;
    case EXPR_TYPE_EXPR: c->type_expr.type = splice_type_ref(r, scope, e->type_expr.type); break;
    // Kinds not listed keep the shallow copy, so their inner pointers are shared with the
    // template. A new kind with child expressions needs a case of its own, or splices and renames
    // inside it are left out.
    default: break;
    }
    return r->x->failed ? nullptr : c;
}

namespace {

AstStmt *clone_one(CtReplay *r, CtScope *scope, const AstStmt *s);
AstStmt *clone_list(CtReplay *r, CtScope *scope, const AstStmt *list);

// A list of statements, cloned with renaming switched off inside.
AstStmt *clone_plain(CtReplay *r, CtScope *scope, const AstStmt *list) {
    // The body of an iteration is laid open into the surrounding list, where equal names would
    // meet. A nested block remains a block in the output and keeps its locals apart. The old mode
    // is put back for the statements that follow.
    u8 was = r->renaming;
    r->renaming = 0;
    AstStmt *out = clone_splice_stmt(r, scope, list);
    r->renaming = was;
    return out;
}

// A block branch stands in place of the statement: its statements are the result, and what it
// declares is seen by the statements after it.
AstStmt *clone_branch(CtReplay *r, CtScope *scope, const AstStmt *b) {
    if (!b) return nullptr;
    // Calls clone_list and not clone_splice_stmt, which would open a BoundScope and forget the
    // branch's declarations before the next statement is cloned.
    return clone_list(r, scope, b->kind == STMT_BLOCK ? b->block.stmts : b);
}

AstStmt *clone_one(CtReplay *r, CtScope *scope, const AstStmt *s) {
    AstStmt *c = vesk_arena_new<AstStmt>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *s;
    // Must be cut: append in clone_list follows next to the end of a piece, and with the
    // template's link in place it would run on into the original statements.
    c->next = nullptr;
    auto sub = [&](AstExpr *e) { return e ? clone_splice_expr(r, scope, e) : nullptr; };
    // Clones the body of a statement that stays in the output. A block keeps its own node, in
    // contrast to clone_branch, which takes the block away and leaves its statements.
    auto one = [&](const AstStmt *b) -> AstStmt * {
        if (!b) return nullptr;
        if (b->kind == STMT_BLOCK) {
            AstStmt *blk = vesk_arena_new<AstStmt>(r->x->arena);
            if (!blk) {
                r->x->failed = 1;
                return nullptr;
            }
            *blk = *b;
            blk->next = nullptr;
            blk->block.stmts = clone_splice_stmt(r, scope, b->block.stmts);
            return blk;
        }
        return clone_splice_stmt(r, scope, b);
    };
    switch (s->kind) {
    case STMT_EXPR: c->expr.expr = sub(s->expr.expr); break;
    case STMT_RETURN: c->return_.value = sub(s->return_.value); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        // Type and initial value are cloned before the name is renamed and bound. In a loop body,
        // `let n = n + 1` therefore reads the earlier `n` and declares `n__ct1`; in the other
        // order it would read itself.
        c->let.type = splice_type_ref(r, scope, s->let.type);
        c->let.init = typed_init(r, scope, s->let.init, c->let.type);
        // Null from typed_init means that the value is no single splice or gave no literal, so the
        // ordinary clone takes over.
        if (!c->let.init && s->let.init) c->let.init = sub(s->let.init);
        ct_local_name(r, scope, &c->let.name, &c->let.name_len);
        // Later identifiers are compared as the template spells them, so a renamed local is bound
        // under its written name. A spliced one has no usable written name and is bound under its
        // result.
        if (ct_has_dollar(s->let.name, s->let.name_len)) bind(r, c->let.name, c->let.name_len);
        else bind(r, s->let.name, s->let.name_len);
        break;
    case STMT_IF: {
        c->if_.cond = sub(s->if_.cond);
        c->if_.then = one(s->if_.then);
        u8 was = r->renaming;
        r->renaming = 0;
        c->if_.else_ = one(s->if_.else_);
        r->renaming = was;
        break;
    }
    case STMT_WHILE:
        c->while_.cond = sub(s->while_.cond);
        c->while_.body = one(s->while_.body);
        break;
    case STMT_FOR: {
        // Cloned before the scope below opens, so the loop variable is not visible in the
        // expression it iterates over.
        c->for_.iterable = sub(s->for_.iterable);
        // Limits the variable and the index to this loop; the destructor drops them at the closing
        // brace of the case.
        BoundScope loop;
        bind(r, s->for_.var, s->for_.var_len);
        if (s->for_.idx) bind(r, s->for_.idx, s->for_.idx_len);
        c->for_.body = one(s->for_.body);
        break;
    }
    case STMT_MATCH: {
        c->match.value = sub(s->match.value);
        if (s->match.arm_count) {
            // Arms, and patterns further down, are copied into new arrays because their names and
            // bodies change. The copied statement still points at the template's arrays until they
            // are replaced.
            AstMatchArm *arms = vesk_arena_new_array<AstMatchArm>(r->x->arena, s->match.arm_count);
            if (!arms) {
                r->x->failed = 1;
                return nullptr;
            }
            for (u32 i = 0; i < s->match.arm_count; i++) {
                arms[i] = s->match.arms[i];
                if (ct_has_dollar(arms[i].type, arms[i].type_len)) {
                    u32 n;
                    arms[i].type = splice_name(r, scope, arms[i].type, arms[i].type_len, &n);
                    arms[i].type_len = n;
                }
                if (s->match.arms[i].pat_count) {
                    AstPattern *pats = vesk_arena_new_array<AstPattern>(r->x->arena, s->match.arms[i].pat_count);
                    if (!pats) {
                        r->x->failed = 1;
                        return nullptr;
                    }
                    for (u32 k = 0; k < s->match.arms[i].pat_count; k++) {
                        pats[k] = s->match.arms[i].pats[k];
                        if (ct_has_dollar(pats[k].type, pats[k].type_len)) {
                            CtValue v = whole_splice(r, scope, pats[k].type, pats[k].type_len);
                            u32 n;
                            // A type value gives the bare name of its table row as the pattern,
                            // without a qualifier. Any other value is used as text.
                            if (v.kind == CTV_TYPE && vesk_ct_type_valid(r->x, v.i)) {
                                pats[k].type = r->x->types[v.i].name;
                                pats[k].type_len = r->x->types[v.i].name_len;
                            } else {
                                pats[k].type = splice_name(r, scope, pats[k].type, pats[k].type_len, &n);
                                pats[k].type_len = n;
                            }
                        }
                        pats[k].value = sub(s->match.arms[i].pats[k].value);
                    }
                    arms[i].pats = pats;
                }
                // Opened anew for every arm, after its patterns are cloned: bindings are seen by
                // the body of their own arm, and neither by the patterns nor by the next arm.
                BoundScope arm;
                for (u32 k = 0; k < s->match.arms[i].binding_count; k++) {
                    const AstBinding &b = s->match.arms[i].bindings[k];
                    // A binding is known in the body by its `as` name if it has one, otherwise by
                    // the name of the field.
                    if (b.as_len) bind(r, b.as, b.as_len);
                    else bind(r, b.field, b.field_len);
                }
                arms[i].body = one(s->match.arms[i].body);
            }
            c->match.arms = arms;
        }
        break;
    }
    case STMT_BLOCK: c->block.stmts = clone_plain(r, scope, s->block.stmts); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: c->defer.stmt = clone_plain(r, scope, s->defer.stmt); break;
    case STMT_ASSIGN:
        c->assign.target = sub(s->assign.target);
        c->assign.value = sub(s->assign.value);
        break;
    default: break;
    }
    return r->x->failed ? nullptr : c;
}

// Rebuilds a list of statements, in which one written statement can give none, one or many. It
// opens no BoundScope, so what it declares remains bound for the caller.
AstStmt *clone_list(CtReplay *r, CtScope *scope, const AstStmt *list) {
    AstStmt *head = nullptr, *tail = nullptr;
    Depth depth(r);
    if (!depth.ok) return nullptr;
    // A piece may be a whole list, such as an expanded iteration, so the tail moves on to its last
    // statement. Null, from an empty body or an absent else, adds nothing.
    auto append = [&](AstStmt *piece) {
        if (!piece) return;
        if (tail) tail->next = piece;
        else head = piece;
        tail = piece;
        while (tail->next) tail = tail->next;
    };
    for (const AstStmt *s = list; s && !r->x->failed; s = s->next) {
        if (s->kind == STMT_CT_MATCH) {
            CtValue v = ct_emit_value(r, scope, s, s->pos);
            if (v.kind != CTV_TYPE) return nullptr;
            i64 arm = vesk_ct_match_arm_index(r->x, s, v.i, s->pos);
            // A negative index stops the clone. An index at or above arm_count picks no arm, and
            // the match then leaves no statement behind.
            if (arm < 0) return nullptr;
            if (u64(arm) < s->ct_match.arm_count) append(clone_branch(r, scope, s->ct_match.arms[arm].body));
            continue;
        }
        if (s->kind == STMT_FOR && s->for_.comptime) {
            CtScope *iters;
            u32 n;
            if (!ct_emit_iters(r, scope, s, s->pos, &iters, &n)) return nullptr;
            for (u32 i = 0; i < n && !r->x->failed; i++) {
                // Renames, the renaming mode and bound names are all limited to one iteration.
                // Without the cut, the second iteration, or the code after the loop, could refer
                // to a local of the first.
                u32 mark = g_rename_count;
                u8 was = r->renaming;
                r->renaming = 1;
                BoundScope iteration;
                // Cloned in the iteration's scope, with the block's braces removed, so the
                // statements of all iterations stand side by side in the result.
                append(clone_branch(r, &iters[i], s->for_.body));
                r->renaming = was;
                g_rename_count = mark;
            }
            continue;
        }
        if (s->kind == STMT_IF && s->if_.comptime) {
            CtValue v = ct_emit_value(r, scope, s, s->pos);
            // No recorded value means there is no branch to choose, which ends the clone.
            // Otherwise a nonzero bool or integer takes the then branch, and everything else the
            // else branch.
            if (v.kind == CTV_NONE) return nullptr;
            bool then = (v.kind == CTV_BOOL || v.kind == CTV_INT) && v.i != 0;
            // The branch not taken is not visited at all, so its splices are not evaluated; they
            // may have no value in this run.
            append(clone_branch(r, scope, then ? s->if_.then : s->if_.else_));
            continue;
        }
        append(clone_one(r, scope, s));
    }
    // A list that failed halfway is given up as a whole, so callers do not receive the first part
    // of it.
    return r->x->failed ? nullptr : head;
}

}  // namespace

AstStmt *clone_splice_stmt(CtReplay *r, CtScope *scope, const AstStmt *list) {
    // The difference to clone_list: names declared in this list are forgotten when it ends, as
    // fits the inside of a block or a function body.
    BoundScope names;
    return clone_list(r, scope, list);
}

AstAttrUse *clone_splice_attrs(CtReplay *r, CtScope *scope, const AstAttrUse *uses, u32 count) {
    // An empty list and a failure both return null, so callers keep the count from the copied node
    // and consult x->failed.
    if (!count || !uses) return nullptr;
    AstAttrUse *out = vesk_arena_new_array<AstAttrUse>(r->x->arena, count);
    if (!out) {
        r->x->failed = 1;
        return nullptr;
    }
    for (u32 i = 0; i < count; i++) {
        out[i] = uses[i];
        if (uses[i].arg_count) {
            // Attributes were copied shallowly one line up, so the argument array is replaced
            // before it is filled. Writing into the old one would change the template.
            out[i].args = vesk_arena_new_array<AstExpr *>(r->x->arena, uses[i].arg_count);
            if (!out[i].args) {
                r->x->failed = 1;
                return nullptr;
            }
            for (u32 k = 0; k < uses[i].arg_count; k++) out[i].args[k] = clone_splice_expr(r, scope, uses[i].args[k]);
        }
    }
    return out;
}

AstField *clone_splice_fields(CtReplay *r, CtScope *scope, const AstField *fields, u32 count) {
    if (!count || !fields) return nullptr;
    AstField *out = vesk_arena_new_array<AstField>(r->x->arena, count);
    if (!out) {
        r->x->failed = 1;
        return nullptr;
    }
    // Name, type, attributes and default each get their clone, and the other members come from the
    // copy. As no list expands here, the number of fields stays the same.
    for (u32 i = 0; i < count; i++) {
        out[i] = fields[i];
        if (ct_has_dollar(fields[i].name, fields[i].name_len)) {
            u32 n;
            out[i].name = splice_name(r, scope, fields[i].name, fields[i].name_len, &n);
            out[i].name_len = n;
        }
        out[i].type = splice_type_ref(r, scope, fields[i].type);
        out[i].attrs = clone_splice_attrs(r, scope, fields[i].attrs, fields[i].attr_count);
        out[i].default_ = clone_splice_expr(r, scope, fields[i].default_);
    }
    return out;
}

namespace {

void clone_one_param(CtReplay *r, CtScope *scope, const AstParam *p, AstParam *out) {
    *out = *p;
    // Works for a written parameter and for one from a `comptime for` list; the scope passed in
    // decides which iteration its splices see.
    out->type = splice_type_ref(r, scope, p->type);
    if (ct_has_dollar(p->name, p->name_len)) {
        u32 n;
        out->name = splice_name(r, scope, p->name, p->name_len, &n);
        out->name_len = n;
    }
    out->default_ = clone_splice_expr(r, scope, p->default_);
}

}  // namespace

AstFn *clone_splice_fn(CtReplay *r, CtScope *scope, const AstFn *f) {
    Arena *a = r->x->arena;
    AstFn *c = vesk_arena_new<AstFn>(a);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *f;
    // The clone stands alone until its caller links it into a list. The template's link would drag
    // the original functions along.
    c->next = nullptr;
    u32 n;
    c->name = splice_name(r, scope, f->name, f->name_len, &n);
    c->name_len = n;
    if (f->receiver && ct_has_dollar(f->receiver, f->receiver_len)) {
        c->receiver = splice_name(r, scope, f->receiver, f->receiver_len, &n);
        c->receiver_len = n;
    }
    // Room for the written parameters, and more only when a list may expand.
    bool lists = false;
    for (u32 i = 0; i < f->param_count; i++) lists = lists || f->params[i].list_for || f->params[i].list_splice;
    // Two parameters without a list get exactly two places, and a function without any needs no
    // array. With a list there are eight more, and slot doubles the array beyond that.
    u32 cap = f->param_count + (lists ? 8 : 0), count = 0;
    AstParam *params = cap ? vesk_arena_new_array<AstParam>(a, cap) : nullptr;
    if (cap && !params) {
        r->x->failed = 1;
        return nullptr;
    }
    // Hands out the next parameter's place. The pointer is good only until the next call, which
    // may move the array, so each user fills it in immediately.
    auto slot = [&]() -> AstParam * {
        if (count == cap) {
            AstParam *grown = vesk_arena_new_array<AstParam>(a, cap ? cap * 2 : 8);
            if (!grown) {
                r->x->failed = 1;
                return nullptr;
            }
            if (count) std::memcpy(grown, params, sizeof(AstParam) * count);
            params = grown;
            cap = cap ? cap * 2 : 8;
        }
        return &params[count++];
    };
    for (u32 i = 0; i < f->param_count && !r->x->failed; i++) {
        const AstParam &p = f->params[i];
        // The marker is replaced by its parameters for each iteration. With two parameters in the
        // list and three iterations, six places are taken; with no iterations, none.
        if (p.list_for) {
            CtScope *iters;
            u32 k;
            if (!ct_emit_iters(r, scope, p.list_for, f->pos, &iters, &k)) return nullptr;
            for (u32 it = 0; it < k; it++)
                for (u32 j = 0; j < p.list_for->count && p.list_for->params; j++)
                    if (AstParam *out = slot()) clone_one_param(r, &iters[it], &p.list_for->params[j], out);
            continue;
        }
        if (p.list_splice) {
            CtValue v = whole_splice(r, scope, p.name, p.name_len);
            if (r->x->failed) return nullptr;
            if (v.kind == CTV_LIST) {
                for (u32 e = 0; e < v.count && !r->x->failed; e++) {
                    const CtValue &el = v.elems[e];
                    // The type is looked for under `type_` first and under `type` only when that
                    // is absent. `keeps` is optional and counts as false when missing or without a
                    // value.
                    const CtValue *name = cv_field(el, "name"), *type = cv_field(el, "type_"), *keeps = cv_field(el, "keeps");
                    if (!type) type = cv_field(el, "type");
                    AstParam *out = slot();
                    if (!out) return nullptr;
                    *out = AstParam{};
                    bool shaped = name && name->kind == CTV_STRING && type && type->kind == CTV_TYPE &&
                                  (!keeps || keeps->kind == CTV_BOOL || keeps->kind == CTV_NONE);
                    if (shaped) {
                        out->name = name->text;
                        out->name_len = name->len;
                        out->keeps = keeps && keeps->kind == CTV_BOOL && keeps->i;
                        out->type = entry_to_ref(r, type->i, f->pos);
                    }
                    // Catches two cases at once: an element of the wrong shape, for which the type
                    // was never set, and a type value that could not be turned into a reference.
                    if (!out->type) {
                        vesk_ct_error(r->x, r->emit->pos,
                                      "a parameter list splice takes elements with a `name` string and a `type` (a ParamInfo)");
                        return nullptr;
                    }
                    // Names from a list come from values computed by the generator and not from
                    // parsed source, so they are checked before they can end up in a declaration.
                    if (!ct_emit_ident(out->name, out->name_len)) {
                        ct_errorf(r->x, r->emit->pos, "@emit %s: the name `%.*s` is not an identifier", "parameter",
                                  int(out->name_len > 200 ? 200 : out->name_len), out->name);
                        return nullptr;
                    }
                }
                continue;
            }
            u32 k = 0;
            const char *text = p.name;
            u32 text_len = p.name_len;
            // Only for the message: a name such as `${#12}` refers to splice 12 of the template.
            // The digits give 1, then 1 * 10 + 2 = 12, and the `}` ends the loop. If that splice
            // has source text, it is shown in place of the number.
            if (p.name_len > 3 && std::memcmp(p.name, "${#", 3) == 0) {
                for (u32 c = 3; c < p.name_len && p.name[c] >= '0' && p.name[c] <= '9'; c++) k = k * 10 + u32(p.name[c] - '0');
                if (k < r->emit->emit->splice_count && r->emit->emit->splices[k].text) {
                    text = r->emit->emit->splices[k].text;
                    text_len = r->emit->emit->splices[k].text_len;
                }
            }
            ct_errorf(r->x, r->emit->pos,
                      "a parameter list splice takes a compile-time array of {name, type} (a ParamInfo): `$%.*s` is not one",
                      int(text_len), text);
            return nullptr;
        }
        if (AstParam *out = slot()) clone_one_param(r, scope, &p, out);
    }
    // With every list empty there may be an array but no parameter; the pointer is then null, in
    // step with the count.
    c->params = count ? params : nullptr;
    c->param_count = count;
    // Parameters are bound once all of them are cloned, under their final names, so the return
    // type, the attributes and the body see them while the parameters' own types and defaults do
    // not.
    BoundScope names;
    for (u32 i = 0; i < count; i++) bind(r, params[i].name, params[i].name_len);
    c->ret = splice_type_ref(r, scope, f->ret);
    c->attrs = clone_splice_attrs(r, scope, f->attrs, f->attr_count);
    if (f->body) {
        AstStmt *body = vesk_arena_new<AstStmt>(a);
        if (!body) {
            r->x->failed = 1;
            return nullptr;
        }
        *body = *f->body;
        body->next = nullptr;
        // The body keeps its block node, and only the statements in it are cloned. That call opens
        // a scope inside the one that holds the parameters.
        body->block.stmts = f->body->kind == STMT_BLOCK ? clone_splice_stmt(r, scope, f->body->block.stmts) : nullptr;
        c->body = body;
    }
    return r->x->failed ? nullptr : c;
}

namespace {

// A name spliced where it holds "$".
void splice_in_place(CtReplay *r, CtScope *scope, const char **name, u32 *len) {
    // *len is passed by value as the old length and by address for the new one. The value is read
    // before the call, so using the same variable for both is fine.
    if (ct_has_dollar(*name, *len)) *name = splice_name(r, scope, *name, *len, len);
}

// Copies the elements byte by byte, so pointers in them still lead to the template. Null stands
// for an empty list as well as for a failure; that is why the loops over a copy test the pointer
// before the index.
template <typename T> T *copy_array(CtReplay *r, const T *items, u32 count) {
    if (!count || !items) return nullptr;
    T *out = vesk_arena_new_array<T>(r->x->arena, count);
    if (!out) {
        r->x->failed = 1;
        return nullptr;
    }
    std::memcpy(out, items, sizeof(T) * count);
    return out;
}

AstThread *clone_thread(CtReplay *r, CtScope *scope, const AstThread *t, u32 depth) {
    // Counts nested threads separately from Depth. The outermost one has depth 0, so depth 64 is
    // still cloned and 65 is refused.
    if (depth > 64) {
        vesk_ct_error(r->x, r->emit->pos, "an @emit thread nests too deep (max 64)");
        return nullptr;
    }
    if (t->vesk_blocks) {
        vesk_ct_error(r->x, r->emit->pos,
                      "a thread an @emit thread generates has no @vesk blocks of its own: generate what they would make in the "
                      "generator");
        return nullptr;
    }
    AstThread *c = vesk_arena_new<AstThread>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *t;
    c->next = nullptr;
    // Cleared because the shallow copy points at the template's nested threads. The list is built
    // anew at the end from clones.
    c->nested = nullptr;
    if (ct_has_dollar(t->name, t->name_len)) {
        splice_in_place(r, scope, &c->name, &c->name_len);
        if (r->x->failed) return nullptr;
        // Checked only when the name was spliced, as a name without a splice is the one written in
        // the template.
        if (!ct_emit_ident(c->name, c->name_len)) {
            ct_errorf(r->x, r->emit->pos, "@emit %s: the name `%.*s` is not an identifier", "thread",
                      int(c->name_len > 200 ? 200 : c->name_len), c->name);
            return nullptr;
        }
    }
    c->vars = copy_array(r, t->vars, t->var_count);
    // Here the type and the initial value are replaced; the other members, the name among them,
    // remain as copied from the template.
    for (u32 i = 0; c->vars && i < t->var_count; i++) {
        c->vars[i].type = splice_type_ref(r, scope, t->vars[i].type);
        c->vars[i].init = clone_splice_expr(r, scope, t->vars[i].init);
    }
    c->events = copy_array(r, t->events, t->event_count);
    for (u32 i = 0; c->events && i < t->event_count; i++) {
        // The event array is a copy, but its parameter arrays are not yet, so each is copied
        // before a type in it is replaced.
        c->events[i].params = copy_array(r, t->events[i].params, t->events[i].param_count);
        for (u32 k = 0; c->events[i].params && k < t->events[i].param_count; k++)
            c->events[i].params[k].type = splice_type_ref(r, scope, t->events[i].params[k].type);
    }
    c->methods = nullptr;
    // tail points at the link to fill next, first the head and then the next of the last clone.
    // The methods keep their order without a special case for the first.
    AstFn **tail = &c->methods;
    for (const AstFn *m = t->methods; m && !r->x->failed; m = m->next) {
        AstFn *f = clone_splice_fn(r, scope, m);
        if (!f) return nullptr;
        *tail = f;
        tail = &f->next;
    }
    AstThread **nested = &c->nested;
    for (const AstThread *n = t->nested; n && !r->x->failed; n = n->next) {
        AstThread *k = clone_thread(r, scope, n, depth + 1);
        if (!k) return nullptr;
        // The copied parent still names the template's thread and has to be turned to the clone.
        k->parent = c;
        *nested = k;
        nested = &k->next;
    }
    return r->x->failed ? nullptr : c;
}

}  // namespace

AstViewNode *clone_splice_view(CtReplay *r, CtScope *scope, const AstViewNode *list) {
    // Views nest through instances, slot fills, conditions and loops, and each nested list counts
    // as one level. An absent child list passes through here as well and simply gives null.
    Depth depth(r);
    if (!depth.ok) return nullptr;
    AstViewNode *head = nullptr;
    AstViewNode **tail = &head;
    for (const AstViewNode *v = list; v && !r->x->failed; v = v->next) {
        AstViewNode *c = vesk_arena_new<AstViewNode>(r->x->arena);
        if (!c) {
            r->x->failed = 1;
            return nullptr;
        }
        *c = *v;
        c->next = nullptr;
        switch (v->kind) {
        case VIEW_INSTANCE: {
            const char *type = v->instance.type;
            u32 len = v->instance.type_len;
            if (ct_has_dollar(type, len)) {
                CtValue tv = whole_splice(r, scope, type, len);
                // A type value contributes its bare name, another value its text. An instance type
                // without a splice is kept as the template wrote it.
                if (tv.kind == CTV_TYPE && vesk_ct_type_valid(r->x, tv.i)) {
                    c->instance.type = r->x->types[tv.i].name;
                    c->instance.type_len = r->x->types[tv.i].name_len;
                } else {
                    c->instance.type = splice_name(r, scope, type, len, &c->instance.type_len);
                }
            }
            // The array is copied first because only the values of the props are cloned; the rest
            // of each entry comes with the copy.
            c->instance.props = copy_array(r, v->instance.props, v->instance.prop_count);
            for (u32 i = 0; c->instance.props && i < v->instance.prop_count; i++)
                c->instance.props[i].value = clone_splice_expr(r, scope, v->instance.props[i].value);
            c->instance.children = clone_splice_view(r, scope, v->instance.children);
            c->instance.fills = copy_array(r, v->instance.fills, v->instance.fill_count);
            for (u32 i = 0; c->instance.fills && i < v->instance.fill_count; i++) {
                splice_in_place(r, scope, &c->instance.fills[i].name, &c->instance.fills[i].name_len);
                c->instance.fills[i].children = clone_splice_view(r, scope, v->instance.fills[i].children);
            }
            break;
        }
        // Unlike the compile-time conditionals in clone_list, this one is part of the emitted
        // view, so both branches are cloned. VIEW_FOR likewise yields one body and is not
        // expanded.
        case VIEW_IF:
            c->view_if.cond = clone_splice_expr(r, scope, v->view_if.cond);
            c->view_if.then = clone_splice_view(r, scope, v->view_if.then);
            c->view_if.else_ = clone_splice_view(r, scope, v->view_if.else_);
            break;
        case VIEW_FOR:
            c->view_for.iterable = clone_splice_expr(r, scope, v->view_for.iterable);
            c->view_for.body = clone_splice_view(r, scope, v->view_for.body);
            break;
        case VIEW_SLOT_REF: splice_in_place(r, scope, &c->slot_ref.name, &c->slot_ref.name_len); break;
        default: break;
        }
        *tail = c;
        tail = &c->next;
    }
    return r->x->failed ? nullptr : head;
}

AstThread *clone_splice_thread(CtReplay *r, CtScope *scope, const AstThread *t) {
    return t ? clone_thread(r, scope, t, 0) : nullptr;
}

AstComponent *clone_splice_component(CtReplay *r, CtScope *scope, const AstComponent *t) {
    if (!t) return nullptr;
    AstComponent *c = vesk_arena_new<AstComponent>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return nullptr;
    }
    *c = *t;
    c->next = nullptr;
    u32 n;
    c->name = splice_name(r, scope, t->name, t->name_len, &n);
    c->name_len = n;
    // From here each member array follows the same steps: copy it, then replace in the copy
    // whatever can hold a splice. Expressions and types are cloned from t, names are spliced in
    // place in the copy.
    c->props = copy_array(r, t->props, t->prop_count);
    for (u32 i = 0; c->props && i < t->prop_count; i++) {
        splice_in_place(r, scope, &c->props[i].name, &c->props[i].name_len);
        c->props[i].type = splice_type_ref(r, scope, t->props[i].type);
        c->props[i].default_ = clone_splice_expr(r, scope, t->props[i].default_);
    }
    c->vars = copy_array(r, t->vars, t->var_count);
    for (u32 i = 0; c->vars && i < t->var_count; i++) {
        splice_in_place(r, scope, &c->vars[i].name, &c->vars[i].name_len);
        c->vars[i].type = splice_type_ref(r, scope, t->vars[i].type);
        c->vars[i].init = clone_splice_expr(r, scope, t->vars[i].init);
    }
    c->states = copy_array(r, t->states, t->state_count);
    for (u32 i = 0; c->states && i < t->state_count; i++) {
        splice_in_place(r, scope, &c->states[i].name, &c->states[i].name_len);
        c->states[i].init = clone_splice_expr(r, scope, t->states[i].init);
    }
    c->events = copy_array(r, t->events, t->event_count);
    for (u32 i = 0; c->events && i < t->event_count; i++) {
        splice_in_place(r, scope, &c->events[i].name, &c->events[i].name_len);
        c->events[i].params = copy_array(r, t->events[i].params, t->events[i].param_count);
        for (u32 k = 0; c->events[i].params && k < t->events[i].param_count; k++) {
            splice_in_place(r, scope, &c->events[i].params[k].name, &c->events[i].params[k].name_len);
            c->events[i].params[k].type = splice_type_ref(r, scope, t->events[i].params[k].type);
        }
    }
    c->slots = copy_array(r, t->slots, t->slot_count);
    for (u32 i = 0; c->slots && i < t->slot_count; i++) splice_in_place(r, scope, &c->slots[i].name, &c->slots[i].name_len);
    c->dispatches = copy_array(r, t->dispatches, t->dispatch_count);
    for (u32 i = 0; c->dispatches && i < t->dispatch_count; i++) {
        c->dispatches[i].params = copy_array(r, t->dispatches[i].params, t->dispatches[i].param_count);
        for (u32 k = 0; c->dispatches[i].params && k < t->dispatches[i].param_count; k++)
            c->dispatches[i].params[k].type = splice_type_ref(r, scope, t->dispatches[i].params[k].type);
        c->dispatches[i].ret = splice_type_ref(r, scope, t->dispatches[i].ret);
    }
    // Its methods and its view name the component's members plainly.
    BoundScope members;
    // The names are taken from the copies, so a spliced member is bound under its final name. The
    // scope lasts to the end of the function and so covers methods, view and @vesk blocks.
    for (u32 i = 0; c->props && i < t->prop_count; i++) bind(r, c->props[i].name, c->props[i].name_len);
    for (u32 i = 0; c->vars && i < t->var_count; i++) bind(r, c->vars[i].name, c->vars[i].name_len);
    for (u32 i = 0; c->states && i < t->state_count; i++) bind(r, c->states[i].name, c->states[i].name_len);
    for (u32 i = 0; c->events && i < t->event_count; i++) bind(r, c->events[i].name, c->events[i].name_len);
    for (u32 i = 0; c->slots && i < t->slot_count; i++) bind(r, c->slots[i].name, c->slots[i].name_len);
    // All methods are bound before the first is cloned, so one may call another that is declared
    // after it. Those with a spliced name are left out here, because that name is only known once
    // the method is cloned.
    for (const AstFn *m = t->methods; m; m = m->next)
        if (!ct_has_dollar(m->name, m->name_len)) bind(r, m->name, m->name_len);
    c->methods = nullptr;
    AstFn **tail = &c->methods;
    for (const AstFn *m = t->methods; m && !r->x->failed; m = m->next) {
        AstFn *f = clone_splice_fn(r, scope, m);
        if (!f) return nullptr;
        *tail = f;
        tail = &f->next;
    }
    c->view = clone_splice_view(r, scope, t->view);
    // The component's own blocks run once the component is added. A copy that took nothing from
    // the generation is its template's equal: its run may take the template's entry.
    u32 before = r->substitutions;
    c->vesk_blocks = t->vesk_blocks ? clone_splice_stmt(r, scope, t->vesk_blocks) : nullptr;
    // The count is compared around this one clone: 7 before and 7 after means nothing was put in,
    // while a single rename makes it 8 and rules the pairing out. Code that puts something of the
    // generation into a clone must therefore raise r->substitutions, or a changed copy would pass
    // for its template's equal.
    if (!r->x->failed && r->substitutions == before) vesk_ct_vm_note_clones(t->vesk_blocks, c->vesk_blocks);
    return r->x->failed ? nullptr : c;
}
