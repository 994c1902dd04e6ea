// Reachability of compile-time code: the functions, types, globals and consts of the module
// that the entries name, directly or through what those name. The unit compiles only those;
// every other function gets an empty body. Wherever the walk cannot tell what a construct
// needs it gives up and the reach covers everything.
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/emit.h"

namespace {

// Bounds the native call stack. Past it reach_expr and reach_stmts fall back on everything, and
// the walk behind fp_called answers "called"; both err towards compiling more.
constexpr u32 kMaxDepth = 4096;  // nested expressions and statements the walk follows

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// The 32-bit FNV-1a hash; callers mask it down to a slot index.
u32 fnv(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ u8(p[i])) * 16777619u;
    return h;
}

// Makes room for one more item before the caller writes at index count. Capacity goes 64, 128, 256
// and so on; a doubling that wraps u32 is not above the old capacity and counts as failure. On
// failure the old array and capacity stay valid. Items are moved as raw bytes by realloc, so T
// must be plain data.
template <typename T> bool grow(T **items, u32 count, u32 *cap) {
    if (count < *cap) return true;
    u32 want = *cap ? *cap * 2 : 64;
    void *grown = want > *cap ? std::realloc(*items, sizeof(T) * want) : nullptr;
    if (!grown) return false;
    *items = static_cast<T *>(grown);
    *cap = want;
    return true;
}

// The depth counts nesting along one walk. reach_name starts a new Walk at 0, so recursion through
// declarations is ended by add_reached, not by this count.
struct Walk {
    CtReach *r;
    u32 depth;
};

// One-way: the walkers test the flag and stop, and from then on reach_holds says yes to any
// declaration, whatever the list contains.
void everything(CtReach *r) { r->everything = 1; }

// Compares addresses, not names, so functions, types, globals and consts can share one list, and
// two functions of the same name stay apart.
bool reached(const CtReach *r, const void *decl) {
    for (u32 i = 0; i < r->reached_count; i++)
        if (r->reached[i] == decl) return true;
    return false;
}

// Adds a declaration once; true when it is new. A failed growth drops it.
bool add_reached(CtReach *r, const void *decl) {
    if (reached(r, decl)) return false;
    if (!grow(&r->reached, r->reached_count, &r->reached_cap)) return false;
    r->reached[r->reached_count++] = decl;
    return true;
}

// Linear probing. The loop has no other end than a free slot or an equal name, so it relies on
// build_name_set leaving free slots in the table.
void name_set_add(CtReach *r, const char *name, u32 len) {
    u32 mask = r->set_size - 1;
    for (u32 i = fnv(name, len) & mask;; i = (i + 1) & mask) {
        CtReachName &slot = r->set[i];
        if (!slot.name) {
            slot = CtReachName{name, len};
            return;
        }
        if (same(slot.name, slot.len, name, len)) return;
    }
}

bool build_name_set(CtReach *r) {
    const AstModule *m = r->module;
    // Counts names with their duplicates, so it is an upper bound on the entries, plus 16 to
    // spare. The table size is a power of two, as the mask needs, and at least twice this count:
    // 100 names and imports less than that spare give 2 * 100 = 200, hence 256 slots.
    u32 n = 16;
    for (const AstFn *f = m->functions; f; f = f->next) n++;
    for (const AstStruct *s = m->structs; s; s = s->next) n++;
    for (const AstTagged *t = m->taggeds; t; t = t->next) n++;
    for (const AstConst *c = m->globals; c; c = c->next) n++;
    for (const AstConst *c = m->consts; c; c = c->next) n++;
    for (const AstImport *im = m->imports; im; im = im->next) n += im->symbol_count;
    u32 size = 64;
    while (size < 2 * n) size *= 2;
    // Zeroed memory matters: a null name is what marks a slot as free.
    r->set = static_cast<CtReachName *>(std::calloc(size, sizeof(CtReachName)));
    if (!r->set) return false;
    r->set_size = size;
    // These lists have to cover each kind of declaration that reach_name searches. A kind left out
    // here would be turned away by the set before its list is looked at.
    for (const AstFn *f = m->functions; f; f = f->next) name_set_add(r, f->name, f->name_len);
    for (const AstStruct *s = m->structs; s; s = s->next) name_set_add(r, s->name, s->name_len);
    for (const AstTagged *t = m->taggeds; t; t = t->next) name_set_add(r, t->name, t->name_len);
    for (const AstConst *c = m->globals; c; c = c->next) name_set_add(r, c->name, c->name_len);
    for (const AstConst *c = m->consts; c; c = c->next) name_set_add(r, c->name, c->name_len);
    for (const AstImport *im = m->imports; im; im = im->next)
        for (u32 i = 0; i < im->symbol_count; i++) name_set_add(r, im->symbols[i].name, im->symbols[i].name_len);
    return true;
}

// The set is built at the first question and kept for the later ones. A yes only means that the
// lists are worth scanning; a no ends the lookup for locals, parameters and builtin names at
// little cost.
bool in_name_set(CtReach *r, const char *name, u32 len) {
    if (!r->set && !build_name_set(r)) return true;  // no set: every name is scanned
    u32 mask = r->set_size - 1;
    for (u32 i = fnv(name, len) & mask;; i = (i + 1) & mask) {
        const CtReachName &slot = r->set[i];
        if (!slot.name) return false;
        if (same(slot.name, slot.len, name, len)) return true;
    }
}

void reach_type(Walk &w, const TypeRef *t);
void reach_expr(Walk &w, const AstExpr *e);
void reach_stmts(Walk &w, const AstStmt *s);

// Marking comes before queueing, so a recursive function, or one named from many places, enters
// the queue once.
void reach_fn(Walk &w, const AstFn *f) {
    // Queued: bodies are walked by the driver's loop, not down the call chain.
    if (!add_reached(w.r, f)) return;
    if (grow(&w.r->pending, w.r->pending_count, &w.r->pending_cap)) w.r->pending[w.r->pending_count++] = f;
    else everything(w.r);
}

// Takes in functions that belong to a type by their name, even when no walked body mentions them:
// its methods `reset` and `next`, and for a type `Foo` the functions `Foo_copy` and `Foo_drop`.
void reach_type_decl(Walk &w, const char *name, u32 len) {
    for (const AstFn *f = w.r->module->functions; f; f = f->next)
        if (f->receiver && same(f->receiver, f->receiver_len, name, len) && !fn_is_stub(f) &&
            (same(f->name, f->name_len, "reset", 5) || same(f->name, f->name_len, "next", 4)))
            reach_fn(w, f);
    // The longest name that goes on has 249 bytes; with a 5-byte suffix that makes 254, which fits
    // the buffer.
    if (len >= 250) return;
    char buf[256];
    std::memcpy(buf, name, len);
    std::memcpy(buf + len, "_copy", 5);
    reach_name(w.r, buf, len + 5);
    std::memcpy(buf + len, "_drop", 5);
    reach_name(w.r, buf, len + 5);
}

// An import whose module is not resolved is skipped, so a null result covers both an unknown alias
// and an unresolved one.
const AstModule *import_named(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->module && same(im->local, im->local_len, name, len)) return im->module;
    return nullptr;
}

void reach_type(Walk &w, const TypeRef *t) {
    if (!t || w.r->everything || w.depth > kMaxDepth) return;
    w.depth++;
    switch (t->kind) {
    case TYPE_PTR: reach_type(w, t->ptr.inner); break;
    case TYPE_SLICE: reach_type(w, t->slice.elem); break;
    case TYPE_ARRAY:
        reach_type(w, t->array.elem);
        // The size is an expression and may name a const, which the array type then needs.
        reach_expr(w, t->array.size);
        break;
    case TYPE_OPTIONAL: reach_type(w, t->optional.inner); break;
    case TYPE_FALLIBLE:
        reach_type(w, t->fallible.ok);
        reach_type(w, t->fallible.err);
        break;
    case TYPE_FNPTR:
        for (u32 i = 0; i < t->fnptr.param_count; i++) reach_type(w, t->fnptr.params[i]);
        reach_type(w, t->fnptr.ret);
        break;
    // Builtin type names need no special case: reach_name drops a name that no declaration
    // carries.
    case TYPE_NAMED: reach_name(w.r, t->named.name, t->named.name_len); break;
    case TYPE_COMPONENT_TYPE:
    case TYPE_EVENT_TYPE: everything(w.r); break;
    default: break;
    }
    w.depth--;
}

// The compile-time function with a body that a call names, or null; *out its module.
const AstFn *fp_callee(const AstModule *m, const AstExpr *callee, const AstModule **out) {
    // Two spellings are followed: `f(...)` in the module itself and `alias.f(...)` in an imported
    // one. For any other callee the name stays null and the loop does not run.
    const AstModule *home = m;
    const char *name = nullptr;
    u32 len = 0;
    if (callee && callee->kind == EXPR_IDENT) {
        name = callee->ident.name;
        len = callee->ident.name_len;
    } else if (callee && callee->kind == EXPR_FIELD && callee->field.object && callee->field.object->kind == EXPR_IDENT) {
        home = import_named(m, callee->field.object->ident.name, callee->field.object->ident.name_len);
        name = callee->field.name;
        len = callee->field.name_len;
    }
    for (const AstFn *f = home ? home->functions : nullptr; f && name; f = f->next) {
        // The first function of that name that is not a method decides; if it is not a
        // compile-time function with a body, the answer is null and the search does not go on.
        if (f->receiver || !same(f->name, f->name_len, name, len)) continue;
        // A stub has its body at its origin, so the tests below are made on the origin.
        if (fn_is_stub(f) && f->stub_origin) f = f->stub_origin;
        *out = home;
        return f->comptime && f->body ? f : nullptr;
    }
    return nullptr;
}

// Classifies by the written name: 1 for type, 2 for module, 4 for attr, 3 for a function pointer
// when the caller asks for those, and 0 for the rest or no type.
u8 tref_kind(const TypeRef *t, bool fn_ptrs) {
    if (!t) return 0;
    if (t->kind == TYPE_FNPTR) return fn_ptrs ? 3 : 0;
    if (t->kind != TYPE_NAMED) return 0;
    if (same(t->named.name, t->named.name_len, "type", 4)) return 1;
    if (same(t->named.name, t->named.name_len, "module", 6)) return 2;
    if (same(t->named.name, t->named.name_len, "attr", 4)) return 4;
    return 0;
}

// The parameter an argument binds: by name when the call names it, else by position.
i32 bound_param(const AstFn *g, const AstExpr *call, u32 i, bool *named) {
    *named = call->call.arg_names && call->call.arg_names[i];
    // For a function with parameters `a, b`, a first argument named `b` gives 1 and not 0. An
    // unknown name gives -1, and so does a position past the last parameter; callers then treat
    // the argument as an ordinary expression.
    if (*named) {
        for (u32 k = 0; k < g->param_count; k++)
            if (same(g->params[k].name, g->params[k].name_len, call->call.arg_names[i], call->call.arg_name_lens[i])) return i32(k);
        return -1;
    }
    return i < g->param_count ? i32(i) : -1;
}

// Looks through one layer of slice or array: `type` and `[]type` qualify, `[][]type` does not.
bool type_param(const TypeRef *t) {
    if (t && (t->kind == TYPE_SLICE || t->kind == TYPE_ARRAY)) t = t->kind == TYPE_SLICE ? t->slice.elem : t->array.elem;
    return tref_kind(t, false) == 1;
}

void reach_call(Walk &w, const AstExpr *e) {
    const AstExpr *callee = e->call.callee;
    const AstModule *m = w.r->module;
    // A function argument that became a handle reaches what the argument named, unless the
    // compile-time function it is passed to never calls it.
    if (callee && callee->kind == EXPR_IDENT && same(callee->ident.name, callee->ident.name_len, "__ct_fn_ref", 11) &&
        e->call.arg_count == 1 && e->call.args[0]->kind == EXPR_INT) {
        // The literal is the handle's number, under which the original argument and the function
        // and parameter it was passed to are looked up.
        i64 r = i64(e->call.args[0]->int_lit.value);
        const AstExpr *a;
        AstModule *written_in;
        const AstFn *g;
        u32 p;
        // An argument written in another module uses that module's names, which must not be looked
        // up in this one.
        if (!ct_handle_arg_at(r, &a, &written_in) || !ct_handle_arg_for(r, &g, &p) || written_in != m) return;
        const AstModule *home = m;
        bool own = false;
        // Finds the module that holds the receiving function, its own module first and then the
        // imports, because fp_called resolves the names in that function's body there.
        for (const AstFn *f = m->functions; f && g && !own; f = f->next) own = f == g;
        for (const AstImport *im = m->imports; im && g && !own; im = im->next)
            for (const AstFn *f = im->module ? im->module->functions : nullptr; f && !own; f = f->next)
                if (f == g) {
                    own = true;
                    home = im->module;
                }
        // With no known receiver the argument counts as called, and what it names is reached.
        if (!g || fp_called(home, g, p, 0)) reach_expr(w, a);
        return;
    }
    if (callee && callee->kind == EXPR_FIELD) {
        const AstExpr *obj = callee->field.object;
        const char *name = callee->field.name;
        u32 len = callee->field.name_len;
        const AstModule *im = obj && obj->kind == EXPR_IDENT ? import_named(m, obj->ident.name, obj->ident.name_len) : nullptr;
        if (im) {
            // The alias itself is no declaration to reach; the function is recorded as wanted from
            // the imported module.
            reach_want(w.r, im, name, len);
        } else {
            reach_expr(w, obj);
            // The type of the object is not worked out here. For `x.push()` every method `push` of
            // this module is reached, and the name is also wanted with no module given, as the
            // method may live elsewhere.
            reach_want(w.r, nullptr, name, len);
            for (const AstFn *f = m->functions; f; f = f->next)
                if (f->receiver && same(f->name, f->name_len, name, len)) reach_fn(w, f);
            for (const AstComponent *c = m->components; c; c = c->next)
                if (c->stub) everything(w.r);
        }
    } else {
        reach_expr(w, callee);
    }
    const AstModule *home = nullptr;
    const AstFn *g = fp_callee(m, callee, &home);
    for (u32 i = 0; i < e->call.arg_count; i++) {
        const AstExpr *a = e->call.args[i];
        bool named = false;
        i32 p = g ? bound_param(g, e, i, &named) : -1;
        if (p >= 0) {
            const TypeRef *pt = g->params[p].type;
            // A type argument names no declaration to compile; a function that is only passed
            // on, never called, need not be compiled either.
            if (type_param(pt)) continue;
            // Only a bare or dotted name passed by position can be left out. Any other expression
            // is evaluated at the call and may need declarations of its own, so it is walked.
            if (!named && tref_kind(pt, true) == 3 && (a->kind == EXPR_IDENT || a->kind == EXPR_FIELD) &&
                !fp_called(home, g, u32(p), 0))
                continue;
        }
        reach_expr(w, a);
    }
}

// The walk of fp_called: whether the parameter is used other than passed on to a function
// that does not call it, or printed.
struct FpWalk {
    const AstModule *m;
    const char *name;
    u32 len;
    // Counts calls followed from function to function and is passed on to fp_called, while nesting
    // counts levels inside this one body.
    i32 depth;
    u32 nesting;
};

bool fp_expr(FpWalk &w, const AstExpr *e);
bool fp_stmts(FpWalk &w, const AstStmt *s);

// Matches by name alone, so a local that shadows the parameter also counts as a use, which errs
// towards "called".
bool fp_is(const FpWalk &w, const AstExpr *e) { return e && e->kind == EXPR_IDENT && same(e->ident.name, e->ident.name_len, w.name, w.len); }

bool fp_call(FpWalk &w, const AstExpr *e) {
    if (fp_is(w, e->call.callee)) return true;
    // A plain identifier that is not the parameter is just another function's name and no use of
    // it. Other callees are walked as expressions.
    if (e->call.callee && e->call.callee->kind != EXPR_IDENT && fp_expr(w, e->call.callee)) return true;
    const AstModule *home = nullptr;
    const AstFn *g = fp_callee(w.m, e->call.callee, &home);
    for (u32 i = 0; i < e->call.arg_count; i++) {
        const AstExpr *a = e->call.args[i];
        bool named = false;
        i32 p = g ? bound_param(g, e, i, &named) : -1;
        // Passing the parameter on unchanged hands the question to the receiver: in `fn a(f) {
        // b(f); }` the answer for `a` is the one for `b`. Passed by name, or to a parameter of
        // another kind, it falls through to fp_expr and counts as used.
        if (fp_is(w, a) && p >= 0 && !named && tref_kind(g->params[p].type, true) == 3) {
            if (fp_called(home, g, u32(p), w.depth + 1)) return true;
            continue;
        }
        if (fp_expr(w, a)) return true;
    }
    return false;
}

bool fp_expr(FpWalk &w, const AstExpr *e) {
    if (!e) return false;
    // Leaving without undoing the increment does no harm: the true travels up through every caller
    // and ends the walk.
    if (++w.nesting > kMaxDepth) return true;
    bool used = false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
    case EXPR_TYPE_EXPR: break;
    case EXPR_IDENT: used = fp_is(w, e); break;
    case EXPR_BINARY: used = fp_expr(w, e->binary.left) || fp_expr(w, e->binary.right); break;
    case EXPR_UNARY: used = fp_expr(w, e->unary.operand); break;
    case EXPR_UNWRAP: used = fp_expr(w, e->unwrap.operand); break;
    case EXPR_INDEX: used = fp_expr(w, e->index.object) || fp_expr(w, e->index.index); break;
    case EXPR_OR_RETURN: used = fp_expr(w, e->or_return.expr) || fp_expr(w, e->or_return.return_val); break;
    case EXPR_CAST: case EXPR_IS: used = fp_expr(w, e->cast.expr); break;
    case EXPR_IF_EXPR: used = fp_expr(w, e->if_expr.cond) || fp_expr(w, e->if_expr.then) || fp_expr(w, e->if_expr.else_); break;
    case EXPR_INTERP:
        // A part that is the parameter itself prints its name.
        for (u32 i = 0; i < e->interp.part_count && !used; i++) used = !fp_is(w, e->interp.parts[i]) && fp_expr(w, e->interp.parts[i]);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count && !used; i++) used = fp_expr(w, e->array_lit.elems[i]);
        break;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->struct_lit.field_count && !used; i++) used = fp_expr(w, e->struct_lit.fields[i].value);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count && !used; i++) used = fp_expr(w, e->builtin.args[i]);
        break;
    case EXPR_FIELD: used = fp_expr(w, e->field.object); break;
    case EXPR_OR_BLOCK: used = fp_expr(w, e->or_block.expr) || fp_stmts(w, e->or_block.block); break;
    case EXPR_CALL: used = fp_call(w, e); break;
    default: used = true; break;  // pipe, dispatch, async call, error
    }
    w.nesting--;
    return used;
}

// Looks at values only. Declared types and match arm names are ignored, since a function parameter
// is not called through them.
bool fp_stmt(FpWalk &w, const AstStmt *s) {
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST: return fp_expr(w, s->let.init);
    case STMT_IF: return fp_expr(w, s->if_.cond) || fp_stmts(w, s->if_.then) || fp_stmts(w, s->if_.else_);
    case STMT_WHILE: return fp_expr(w, s->while_.cond) || fp_stmts(w, s->while_.body);
    case STMT_FOR: return fp_expr(w, s->for_.iterable) || fp_stmts(w, s->for_.body);
    case STMT_MATCH:
        if (fp_expr(w, s->match.value)) return true;
        for (u32 i = 0; i < s->match.arm_count; i++)
            if (fp_stmts(w, s->match.arms[i].body)) return true;
        return false;
    case STMT_CT_MATCH:
        if (fp_expr(w, s->ct_match.value)) return true;
        for (u32 i = 0; i < s->ct_match.arm_count; i++)
            if (fp_stmts(w, s->ct_match.arms[i].body)) return true;
        return false;
    case STMT_BLOCK: return fp_stmts(w, s->block.stmts);
    case STMT_DEFER: case STMT_ERRDEFER: return fp_stmts(w, s->defer.stmt);
    case STMT_ASSIGN: return fp_expr(w, s->assign.target) || fp_expr(w, s->assign.value);
    case STMT_EXPR: return fp_expr(w, s->expr.expr);
    case STMT_RETURN: return fp_expr(w, s->return_.value);
    case STMT_BREAK: case STMT_CONTINUE: return false;
    default: return true;  // a @vesk block, @emit, yield
    }
}

// Stops at the first use, as one is enough for the answer.
bool fp_stmts(FpWalk &w, const AstStmt *s) {
    if (++w.nesting > kMaxDepth) return true;
    bool used = false;
    for (; s && !used; s = s->next) used = fp_stmt(w, s);
    w.nesting--;
    return used;
}

// Follows each part of an expression that can name a declaration. The depth is restored on every
// path after it is raised, since the same Walk goes on to the siblings.
void reach_expr(Walk &w, const AstExpr *e) {
    if (!e || w.r->everything) return;
    if (++w.depth > kMaxDepth) {
        everything(w.r);
        w.depth--;
        return;
    }
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: break;
    // Scopes are not tracked: a local that shares its name with a declaration reaches that
    // declaration too, which only means more is compiled.
    case EXPR_IDENT: reach_name(w.r, e->ident.name, e->ident.name_len); break;
    case EXPR_BINARY:
        reach_expr(w, e->binary.left);
        reach_expr(w, e->binary.right);
        break;
    case EXPR_UNARY: reach_expr(w, e->unary.operand); break;
    case EXPR_UNWRAP: reach_expr(w, e->unwrap.operand); break;
    case EXPR_INDEX:
        reach_expr(w, e->index.object);
        reach_expr(w, e->index.index);
        break;
    case EXPR_OR_RETURN:
        reach_expr(w, e->or_return.expr);
        reach_expr(w, e->or_return.return_val);
        break;
    case EXPR_CAST:
    case EXPR_IS:
        reach_expr(w, e->cast.expr);
        reach_type(w, e->cast.type);
        break;
    case EXPR_TYPE_EXPR: reach_type(w, e->type_expr.type); break;
    case EXPR_IF_EXPR:
        reach_expr(w, e->if_expr.cond);
        reach_expr(w, e->if_expr.then);
        reach_expr(w, e->if_expr.else_);
        break;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->interp.part_count; i++) reach_expr(w, e->interp.parts[i]);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->array_lit.elem_count; i++) reach_expr(w, e->array_lit.elems[i]);
        break;
    case EXPR_STRUCT_LIT:
        reach_name(w.r, e->struct_lit.type, e->struct_lit.type_len);
        for (u32 i = 0; i < e->struct_lit.field_count; i++) reach_expr(w, e->struct_lit.fields[i].value);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->builtin.arg_count; i++) reach_expr(w, e->builtin.args[i]);
        reach_type(w, e->builtin.type_arg);
        break;
    case EXPR_FIELD: {
        const AstExpr *obj = e->field.object;
        // In `alias.name` the name is wanted from the import. Otherwise only the object is walked,
        // because a field name of a value names no declaration.
        const AstModule *im = obj && obj->kind == EXPR_IDENT ? import_named(w.r->module, obj->ident.name, obj->ident.name_len) : nullptr;
        if (im) reach_want(w.r, im, e->field.name, e->field.name_len);
        else reach_expr(w, obj);
        break;
    }
    case EXPR_OR_BLOCK:
        reach_expr(w, e->or_block.expr);
        reach_stmts(w, e->or_block.block);
        break;
    case EXPR_CALL: reach_call(w, e); break;
    default: everything(w.r); break;  // pipe, dispatch, async call, error
    }
    w.depth--;
}

void reach_stmt(Walk &w, const AstStmt *s) {
    switch (s->kind) {
    case STMT_LET: case STMT_VAR: case STMT_CONST:
        reach_type(w, s->let.type);
        reach_expr(w, s->let.init);
        break;
    case STMT_IF:
        reach_expr(w, s->if_.cond);
        reach_stmts(w, s->if_.then);
        reach_stmts(w, s->if_.else_);
        break;
    case STMT_WHILE:
        reach_expr(w, s->while_.cond);
        reach_stmts(w, s->while_.body);
        break;
    case STMT_FOR:
        reach_expr(w, s->for_.iterable);
        reach_stmts(w, s->for_.body);
        break;
    case STMT_MATCH:
        reach_expr(w, s->match.value);
        for (u32 i = 0; i < s->match.arm_count; i++) {
            // An arm's name may be that of a declared type; if it is not, reach_name drops it.
            reach_name(w.r, s->match.arms[i].name, s->match.arms[i].name_len);
            reach_stmts(w, s->match.arms[i].body);
        }
        break;
    case STMT_CT_MATCH:
        reach_expr(w, s->ct_match.value);
        for (u32 i = 0; i < s->ct_match.arm_count; i++) reach_stmts(w, s->ct_match.arms[i].body);
        break;
    case STMT_BLOCK: reach_stmts(w, s->block.stmts); break;
    case STMT_DEFER: case STMT_ERRDEFER: reach_stmts(w, s->defer.stmt); break;
    case STMT_ASSIGN:
        reach_expr(w, s->assign.target);
        reach_expr(w, s->assign.value);
        break;
    case STMT_EXPR: reach_expr(w, s->expr.expr); break;
    case STMT_RETURN: reach_expr(w, s->return_.value); break;
    case STMT_BREAK: case STMT_CONTINUE: case STMT_VESK_BLOCK: break;
    // The callback captures nothing and gets the Walk through the user pointer, so the template's
    // expressions share its depth and reach.
    case STMT_EMIT:
        // A template runs only its compile-time expressions.
        vesk_ct_template_exprs(s, [](void *user, AstExpr *e) { reach_expr(*static_cast<Walk *>(user), e); }, &w);
        break;
    default: everything(w.r); break;  // yield
    }
}

// A list costs one level of depth however long it is, since its statements are visited in a loop
// and not by recursion.
void reach_stmts(Walk &w, const AstStmt *s) {
    if (++w.depth > kMaxDepth) {
        everything(w.r);
        w.depth--;
        return;
    }
    for (; s && !w.r->everything; s = s->next) reach_stmt(w, s);
    w.depth--;
}

// The signature counts as well as the body: parameter types, default values and the return type
// are reached even for a function without a body. Each function starts at depth 0 because the
// queue does not nest walks.
void walk_fn(CtReach *r, const AstFn *f) {
    Walk w{r, 0};
    for (u32 i = 0; i < f->param_count; i++) {
        reach_type(w, f->params[i].type);
        reach_expr(w, f->params[i].default_);
    }
    reach_type(w, f->ret);
    if (f->body) reach_stmts(w, f->body->kind == STMT_BLOCK ? f->body->block.stmts : f->body);
}

}  // namespace

// Records what other modules must supply. A null module means that the source of the name is not
// known here.
void reach_want(CtReach *r, const AstModule *module, const char *name, u32 len) {
    // Declarations of the module itself are tracked in the reached list and never as wants.
    if (module == r->module) return;
    if (module) {
        bool known = false;
        for (u32 i = 0; i < r->module_count && !known; i++) known = r->modules[i] == module;
        if (!known && grow(&r->modules, r->module_count, &r->module_cap)) r->modules[r->module_count++] = module;
    }
    // An empty name records the dependency on the module and nothing more.
    if (!len) return;
    for (u32 i = 0; i < r->want_count; i++)
        if (r->wants[i].module == module && same(r->wants[i].name, r->wants[i].len, name, len)) return;
    if (grow(&r->wants, r->want_count, &r->want_cap)) r->wants[r->want_count++] = CtWant{module, name, len};
}

void reach_name(CtReach *r, const char *name, u32 len) {
    if (!name || !len || r->everything) return;
    // Splits at the last dot. In `ui.Box` it stands at 2, giving the alias `ui` and a name of 6 -
    // 2 - 1 = 3 bytes, `Box`. If no import has that alias, the want carries a null module.
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') {
            const AstModule *im = import_named(r->module, name, i);
            reach_want(r, im, name + i + 1, len - i - 1);
            return;
        }
    if (!in_name_set(r, name, len)) return;
    Walk w{r, 0};
    const AstModule *m = r->module;
    // The loops do not stop at the first match: several methods can share a name, and a function
    // can share it with another kind of declaration.
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!same(f->name, f->name_len, name, len)) continue;
        // A stub has nothing to walk here, so its name is wanted from elsewhere.
        if (fn_is_stub(f)) reach_want(r, nullptr, name, len);
        else reach_fn(w, f);
    }
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (!same(s->name, s->name_len, name, len)) continue;
        if (struct_is_stub(s)) {
            reach_want(r, nullptr, name, len);
            continue;
        }
        // Marked before its fields are walked, so a struct that holds a pointer to itself comes
        // back to this test and stops instead of recursing for ever.
        if (!add_reached(r, s)) continue;
        for (u32 i = 0; i < s->field_count; i++) reach_type(w, s->fields[i].type);
        reach_type_decl(w, s->name, s->name_len);
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (!same(t->name, t->name_len, name, len) || !add_reached(r, t)) continue;
        for (u32 v = 0; v < t->variant_count; v++)
            for (u32 i = 0; i < t->variants[v].field_count; i++) reach_type(w, t->variants[v].fields[i].type);
        reach_type_decl(w, t->name, t->name_len);
    }
    // Globals and consts are handled alike: the type and the initializer are both followed, so a
    // const built from another const or a call brings those in.
    for (const AstConst *lists[2] = {m->globals, m->consts}; const AstConst *first : lists)
        for (const AstConst *c = first; c; c = c->next) {
            if (!same(c->name, c->name_len, name, len) || !add_reached(r, c)) continue;
            reach_type(w, c->type);
            reach_expr(w, c->init);
        }
    // Symbols imported by name are used without an alias, so this is where such a name is tied to
    // its module.
    for (const AstImport *im = m->imports; im; im = im->next)
        for (u32 i = 0; i < im->symbol_count; i++)
            if (same(im->symbols[i].name, im->symbols[i].name_len, name, len)) reach_want(r, im->module, name, len);
}

namespace {

// The questions being worked out, outermost first. A "not called" that leaned on the answer of
// an outer question still open is only provisional: it is not kept, so it is asked again once
// that outer question is settled.
struct FpOpen {
    const AstFn *fn;
    u32 param;
    u32 low;  // the outermost open question its walk leaned on
};
// One chain opens at most 17 questions, for depths 0 to 16, since a deeper call returns before
// taking an entry. The count is tested as well, so the array is not overrun.
constexpr u32 kFpOpenMax = 18;
thread_local FpOpen g_fp_open[kFpOpenMax];
thread_local u32 g_fp_open_count = 0;

}  // namespace

// Tells whether a compile-time function may call the function passed in this parameter. False lets
// the caller leave that function uncompiled, so each doubtful case returns true: too deep, no
// body, no such parameter, or no free entry.
bool fp_called(const AstModule *m, const AstFn *f, u32 param, i32 depth) {
    if (depth > 16 || !f || !f->body || param >= f->param_count || !m || g_fp_open_count == kFpOpenMax) return true;
    i32 known = ct_fp_memo_get(f, param);
    if (known == 0) {
        // Being worked out: not called for now, and whoever asked leans on it.
        for (u32 k = 0; k < g_fp_open_count; k++)
            if (g_fp_open[k].fn == f && g_fp_open[k].param == param && g_fp_open_count &&
                k < g_fp_open[g_fp_open_count - 1].low)
                g_fp_open[g_fp_open_count - 1].low = k;
        // A cycle alone is no call: `fn f(g, n) { f(g, n - 1); }` never calls `g`. A real call
        // elsewhere in the body still turns the outer answer into true.
        return false;
    }
    if (known > 0) return known == 2;
    // The mark is set before the body is walked, since that is how a question that comes back to
    // itself is recognised. If it cannot be stored, the answer is the cautious one.
    if (!ct_fp_memo_set(f, param, 0)) return true;
    u32 self = g_fp_open_count++;
    // Leaning on itself is the starting point and means that no outer question is involved.
    g_fp_open[self] = FpOpen{f, param, self};
    FpWalk w{m, f->params[param].name, f->params[param].name_len, depth, 0};
    bool called = fp_stmts(w, f->body->kind == STMT_BLOCK ? f->body->block.stmts : f->body);
    // Read before the entry is given up, because the walk may have lowered it.
    u32 low = g_fp_open[self].low;
    g_fp_open_count = self;
    // The asker used this answer, so it leans on whatever this one leaned on.
    if (self && low < g_fp_open[self - 1].low) g_fp_open[self - 1].low = low;
    // Say A, B and C are open at 0, 1 and 2, and C asks A again. C's low becomes 0, and so does
    // B's as C ends; both are below their own index and get 3, provisional. A ends with low 0,
    // equal to its index, and gets 1, settled. A yes is stored as 2 regardless, since an open
    // question only ever answers no and cannot have caused it.
    ct_fp_memo_set(f, param, called ? 2 : low < self ? 3 : 1);
    return called;
}

void reach_entries(CtReach *r, AstFn *const *entries, u32 count) {
    // Entries are walked directly and the functions they name are queued. Taking from the end of
    // the queue is fine, as the result does not depend on the order.
    for (u32 i = 0; i < count && !r->everything; i++) reach_fn_now(r, entries[i]);
    // Every function reached is walked once, from the queue.
    while (r->pending_count && !r->everything) walk_fn(r, r->pending[--r->pending_count]);
}

// The function is marked first, so a body that names itself does not queue it again. The walk runs
// even if it was marked before; repeated names add nothing new.
void reach_fn_now(CtReach *r, const AstFn *f) {
    add_reached(r, f);
    walk_fn(r, f);
}

// The question to ask once the walk is over; it takes the address of the declaration node, not a
// name.
bool reach_holds(const CtReach *r, const void *decl) { return r->everything || reached(r, decl); }

// Frees the arrays only; the declarations they point to belong to the modules. The reset also
// clears the module, which has to be set again before the object is used for another walk.
void reach_free(CtReach *r) {
    std::free(r->modules);
    std::free(r->reached);
    std::free(r->wants);
    std::free(r->set);
    std::free(r->pending);
    *r = CtReach{};
}
