/*
 * Decides whether a module is pure, by looking for host modules, library externs and non-memory
 * functions of the runtime bridge in it and in the modules judged through its imports. judge
 * recurses over the imports and keeps each verdict in the ModuleRecord, so later questions are
 * answered from there. For a bridge imported whole, pu_module searches the tree for uses of the
 * alias with an explicit stack: the push helpers add nodes and pu_drain takes them off.
 */
#include "purity.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile.h"

namespace {

bool stem_is(const ModuleRecord &r, const char *want) {
    const char *stem;
    u32 n;
    import_stem(r.path ? r.path : "", r.path ? r.path_len : 0, &stem, &n);
    return n == std::strlen(want) && std::memcmp(stem, want, n) == 0;
}

// Records the verdict with its reason and returns false, so that judge can return the call
// directly. The text is cut at 511 bytes and copied to the registry's arena, which lets the reason
// outlive the sources its names were taken from.
bool set_impure(ModuleRegistry *reg, ModuleRecord &r, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    u32 n = u32(std::strlen(text));
    char *copy = vesk_arena_new_array<char>(reg->arena, n + 1);
    if (copy) std::memcpy(copy, text, n + 1);
    r.impure_reason = copy ? copy : "a capability module";
    r.purity = 2;
    return false;
}

// The first use, through the alias of a whole-module import of the runtime bridge, of one of
// its functions that is not a memory primitive. The walk keeps its own stack (a module's
// nesting is bounded only by its text) and visits in source order: an item's parts are pushed
// last first.
struct PuItem {
    const void *node;
    u8 stmt;  // an AstStmt (and the rest of its list), else an AstExpr
};

// State of one search: the first count items are nodes still to visit, the top one next. Once
// found or failed is set, pu_drain takes nothing more off.
struct PuWalk {
    const char *alias;
    u32 alias_len;
    const char *found;  // the function's name, once found
    u32 found_len;
    PuItem *items;
    u32 count;
    u32 cap;
    Arena *arena;
    bool failed;        // the stack could not grow
};

// Skips null nodes, so callers can pass optional children unchecked. The stack starts at 64 items
// and doubles; after a failed growth each later push does nothing.
void pu_push(PuWalk *w, const void *node, bool stmt) {
    if (!node || w->failed) return;
    if (w->count == w->cap) {
        u32 grown = w->cap ? w->cap * 2 : 64;
        void *p = vesk_arena_realloc(w->arena, w->items, sizeof(PuItem) * w->cap, sizeof(PuItem) * grown, alignof(PuItem));
        if (!p) {
            w->failed = true;
            return;
        }
        w->items = static_cast<PuItem *>(p);
        w->cap = grown;
    }
    w->items[w->count++] = PuItem{node, u8(stmt)};
}

void pu_expr(PuWalk *w, const AstExpr *e) { pu_push(w, e, false); }
void pu_stmts(PuWalk *w, const AstStmt *s) { pu_push(w, s, true); }

// For a, b, c the pushes are c, b, a, so a comes off first. The counter runs from count down to 1
// because an unsigned index could not go below zero to end the loop.
void pu_exprs(PuWalk *w, AstExpr *const *list, u32 count) {
    for (u32 k = count; list && k > 0; k--) pu_expr(w, list[k - 1]);
}

void pu_fn(PuWalk *w, const AstFn *f) {
    pu_stmts(w, f->body);
    for (u32 k = f->param_count; k > 0; k--) pu_expr(w, f->params[k - 1].default_);
}

void pu_component(PuWalk *w, const AstComponent *c) {
    // Marks where this component's items start, since only they may be turned around; older
    // entries below must keep their order.
    u32 at = w->count;
    pu_stmts(w, c->vesk_blocks);
    for (u32 k = 0; k < c->prop_count; k++) pu_expr(w, c->props[k].default_);
    for (u32 k = 0; k < c->var_count; k++) pu_expr(w, c->vars[k].init);
    for (u32 k = 0; k < c->state_count; k++) pu_expr(w, c->states[k].init);
    for (const AstFn *f = c->methods; f; f = f->next) {
        if (f->synthesized) continue;
        for (u32 k = 0; k < f->param_count; k++) pu_expr(w, f->params[k].default_);
        pu_stmts(w, f->body);
    }
    // Pushed in source order, so turned around: the first part comes off first.
    for (u32 i = at, j = w->count; !w->failed && i + 1 < j; i++, j--) {
        // With at 3 and three items, 3 and 5 change places, then i is 4 and j is 5 and the loop
        // ends with the middle one unmoved.
        PuItem t = w->items[i];
        w->items[i] = w->items[j - 1];
        w->items[j - 1] = t;
    }
}

// One expression's own find, and its operands onto the stack.
void pu_one_expr(PuWalk *w, const AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY: pu_expr(w, e->binary.right), pu_expr(w, e->binary.left); break;
    case EXPR_UNARY: pu_expr(w, e->unary.operand); break;
    case EXPR_CALL: pu_exprs(w, e->call.args, e->call.arg_count), pu_expr(w, e->call.callee); break;
    case EXPR_INDEX: pu_expr(w, e->index.index), pu_expr(w, e->index.object); break;
    case EXPR_FIELD: {
        // A field of the alias is settled here whether or not it is a find: the object is the
        // alias itself, with nothing under it to visit. With another object, such as the inner
        // field of a.b.c, the object is pushed and examined in its turn.
        const AstExpr *o = e->field.object;
        if (o && o->kind == EXPR_IDENT && o->ident.name_len == w->alias_len &&
            std::memcmp(o->ident.name, w->alias, w->alias_len) == 0) {
            if (!is_memory_primitive(e->field.name, e->field.name_len)) {
                w->found = e->field.name;
                w->found_len = e->field.name_len;
            }
            break;
        }
        pu_expr(w, o);
        break;
    }
    case EXPR_CAST: pu_expr(w, e->cast.expr); break;
    case EXPR_IS: pu_expr(w, e->is.expr); break;
    case EXPR_UNWRAP: pu_expr(w, e->unwrap.operand); break;
    case EXPR_PIPE: pu_expr(w, e->pipe.right), pu_expr(w, e->pipe.left); break;
    case EXPR_OR_RETURN: pu_expr(w, e->or_return.return_val), pu_expr(w, e->or_return.expr); break;
    case EXPR_OR_BLOCK: pu_stmts(w, e->or_block.block), pu_expr(w, e->or_block.expr); break;
    case EXPR_BUILTIN: pu_exprs(w, e->builtin.args, e->builtin.arg_count); break;
    case EXPR_INTERP: pu_exprs(w, e->interp.parts, e->interp.part_count); break;
    case EXPR_ARRAY_LIT: pu_exprs(w, e->array_lit.elems, e->array_lit.elem_count); break;
    case EXPR_STRUCT_LIT:
        for (u32 k = e->struct_lit.field_count; k > 0; k--) pu_expr(w, e->struct_lit.fields[k - 1].value);
        break;
    case EXPR_DISPATCH: pu_exprs(w, e->dispatch.args, e->dispatch.arg_count), pu_expr(w, e->dispatch.object); break;
    case EXPR_IF_EXPR: pu_expr(w, e->if_expr.else_), pu_expr(w, e->if_expr.then), pu_expr(w, e->if_expr.cond); break;
    case EXPR_ASYNC_CALL: pu_expr(w, e->async_call.call); break;
    default: break;  // literals, names, types and error nodes end a branch
    }
}

// One statement's expressions and nested statement lists onto the stack, last first.
void pu_one_stmt(PuWalk *w, const AstStmt *s) {
    switch (s->kind) {
    case STMT_EXPR: pu_expr(w, s->expr.expr); break;
    case STMT_LET: pu_expr(w, s->let.init); break;
    case STMT_VAR: pu_expr(w, s->var.init); break;
    case STMT_CONST: pu_expr(w, s->const_.init); break;
    case STMT_RETURN: pu_expr(w, s->return_.value); break;
    case STMT_IF: pu_stmts(w, s->if_.else_), pu_stmts(w, s->if_.then), pu_expr(w, s->if_.cond); break;
    case STMT_WHILE: pu_stmts(w, s->while_.body), pu_expr(w, s->while_.cond); break;
    case STMT_FOR: pu_stmts(w, s->for_.body), pu_expr(w, s->for_.iterable); break;
    // Arms go in from the last, each with its body under its patterns, and the matched value on
    // top. They come off as value, first arm's patterns, its body, then the next arm.
    case STMT_MATCH:
        for (u32 k = s->match.arm_count; k > 0; k--) {
            const AstMatchArm &arm = s->match.arms[k - 1];
            pu_stmts(w, arm.body);
            for (u32 q = arm.pat_count; q > 0; q--) pu_expr(w, arm.pats[q - 1].value);
        }
        pu_expr(w, s->match.value);
        break;
    case STMT_CT_MATCH:
        for (u32 k = s->ct_match.arm_count; k > 0; k--) pu_stmts(w, s->ct_match.arms[k - 1].body);
        pu_expr(w, s->ct_match.value);
        break;
    case STMT_BLOCK: pu_stmts(w, s->block.stmts); break;
    case STMT_VESK_BLOCK: pu_stmts(w, s->vesk_block.stmts); break;
    case STMT_DEFER: pu_stmts(w, s->defer.stmt); break;
    case STMT_ERRDEFER: pu_stmts(w, s->errdefer.stmt); break;
    case STMT_ASSIGN: pu_expr(w, s->assign.value), pu_expr(w, s->assign.target); break;
    case STMT_YIELD: pu_expr(w, s->yield.from); break;
    case STMT_EMIT:
        if (!s->emit->decl) break;
        if (s->emit->kind == EMIT_FN || s->emit->kind == EMIT_TEST) pu_fn(w, static_cast<const AstFn *>(s->emit->decl));
        else if (s->emit->kind == EMIT_CONST) pu_expr(w, static_cast<const AstConst *>(s->emit->decl)->init);
        else if (s->emit->kind == EMIT_COMPONENT) pu_component(w, static_cast<const AstComponent *>(s->emit->decl));
        break;
    default: break;
    }
}

// Runs the stack empty or to the first find.
void pu_drain(PuWalk *w) {
    while (!w->found && !w->failed && w->count) {
        PuItem it = w->items[--w->count];
        if (!it.stmt) {
            pu_one_expr(w, static_cast<const AstExpr *>(it.node));
            continue;
        }
        const AstStmt *s = static_cast<const AstStmt *>(it.node);
        // The rest of the list goes under this statement's own parts, so it is reached only after
        // them. A list thus takes one slot for its remainder, however long it is.
        pu_stmts(w, s->next);
        pu_one_stmt(w, s);
    }
}

// The first function of the runtime bridge, other than its memory primitives, that the module
// reaches through the alias: in the values of its consts and globals, its components, its
// compile-time blocks and its functions, in that order. False when nothing was found.
bool pu_module(Arena *arena, const AstModule *m, const char *alias, u32 alias_len, const char **out, u32 *out_len) {
    PuWalk w{};
    w.alias = alias;
    w.alias_len = alias_len;
    w.arena = arena;
    // Each group is walked to its end before the next, so the first find keeps the order.
    for (const AstConst *c = m->consts; c && !w.found; c = c->next)
        if (!c->stub) pu_expr(&w, c->init), pu_drain(&w);
    for (const AstConst *g = m->globals; g && !w.found; g = g->next)
        if (!g->stub) pu_expr(&w, g->init), pu_drain(&w);
    for (const AstComponent *c = m->components; c && !w.found; c = c->next)
        if (!c->stub) pu_component(&w, c), pu_drain(&w);
    for (const AstVeskBlock *b = m->vesk_blocks; b && !w.found; b = b->next) pu_stmts(&w, b->body), pu_drain(&w);
    for (const AstFn *f = m->functions; f && !w.found; f = f->next)
        if (!f->extern_stub) pu_fn(&w, f), pu_drain(&w);
    if (w.failed && !w.found) {
        // Without room to look, the module is not trusted.
        *out = "(a function the walk had no memory to find)";
        *out_len = u32(std::strlen(*out));
        // Counts as a find, so judge calls the module impure and puts the text above in place of a
        // function name.
        return true;
    }
    *out = w.found;
    *out_len = w.found_len;
    return w.found != nullptr;
}

// A purity of 0 means not judged yet, 1 pure or still being judged, 2 impure. The first objection,
// among the imports in order and then among the functions, gives the reason.
bool judge(ModuleRegistry *reg, u32 k) {
    ModuleRecord &r = reg->modules[k];
    if (r.purity) return r.purity == 1;
    if (!r.ast) return set_impure(reg, r, "it was not parsed");
    // Set before the imports are followed, so an import cycle that comes back here gets an answer
    // at once instead of recursing without end.
    r.purity = 1;
    for (const AstImport *imp = r.ast->imports; imp; imp = imp->next) {
        if (imp->style) continue;
        if (imp->host) return set_impure(reg, r, "imports the host module %.*s", int(imp->path_len), imp->path);
        i32 t = find_module_for_import(reg, imp);
        if (t < 0) {
            // A missing optional import is passed over; a missing required one makes the module
            // impure.
            if (imp->optional) continue;
            return set_impure(reg, r, "imports %.*s, which was not found", int(imp->path_len), imp->path);
        }
        const ModuleRecord &tr = reg->modules[t];
        // The bridge is not judged through an import; what counts is which of its functions are
        // named. An import with a symbol list is checked by that list alone, a whole-module import
        // by walking the tree for its alias.
        if (stem_is(tr, "veskrt100")) {
            for (u32 s = 0; s < imp->symbol_count; s++)
                if (!is_memory_primitive(imp->symbols[s].name, imp->symbols[s].name_len))
                    return set_impure(reg, r, "calls %.*s of the runtime bridge veskrt100 (a pure module calls only its memory primitives)",
                                      int(imp->symbols[s].name_len), imp->symbols[s].name);
            const char *name = nullptr;
            u32 len = 0;
            if (!imp->symbol_count && imp->local && pu_module(reg->arena, r.ast, imp->local, imp->local_len, &name, &len))
                return set_impure(reg, r, "calls %.*s of the runtime bridge veskrt100 (a pure module calls only its memory primitives)",
                                  int(len), name);
            continue;
        }
        if (stem_is(tr, "imagert") || stem_is(tr, "gfxrt")) continue;
        if (!judge(reg, u32(t))) return set_impure(reg, reg->modules[k], "imports %.*s, a capability module", int(imp->path_len), imp->path);
    }
    // Only an extern that names a library counts; one without a library name, or one marked as a
    // stub, is passed over.
    for (const AstFn *f = r.ast->functions; f; f = f->next)
        if (f->extern_ && f->link_lib_len && !f->extern_stub)
            return set_impure(reg, r, "declares extern fn %.*s of the library %.*s", int(f->name_len), f->name, int(f->link_lib_len),
                              f->link_lib);
    return true;
}

}  // namespace

// Length is compared first, so memcmp stays within the len bytes of a name that need not end in
// NUL, and a prefix such as rt_all does not match.
bool is_memory_primitive(const char *name, u32 len) {
    static const char *const kPrimitives[] = {"rt_alloc", "rt_try_alloc", "rt_free", "rt_realloc", "rt_live_allocs", "rt_alloc_count"};
    for (const char *p : kPrimitives)
        if (len == std::strlen(p) && std::memcmp(name, p, len) == 0) return true;
    return false;
}

bool vesk_module_is_pure(ModuleRegistry *reg, u32 k, const char **reason) {
    bool pure = judge(reg, k);
    if (reason) *reason = pure ? nullptr : reg->modules[k].impure_reason;
    return pure;
}

// Judges one file in a registry of its own: 1 pure, 0 impure, -1 when the registry cannot be set
// up or the parse fails, in which case the reason stays null.
i32 vesk_module_purity(Arena *arena, const char *path, const char *const *include_paths, u32 include_count,
                       const char **reason, DiagFn diag, void *user) {
    if (reason) *reason = nullptr;
    ModuleRegistry reg;
    if (!vesk_registry_init(&reg, arena, nullptr, path, include_paths, include_count, diag, user)) return -1;
    i32 verdict = -1;
    if (parse_and_resolve(&reg, 0)) verdict = vesk_module_is_pure(&reg, 0, reason) ? 1 : 0;
    // Runs after a failed parse too, since some sources may already be loaded. The reason stays
    // readable because it does not point into them.
    for (u32 k = 0; k < reg.count; k++) {
        std::free(reg.modules[k].source);
        reg.modules[k].source = nullptr;
    }
    return verdict;
}
