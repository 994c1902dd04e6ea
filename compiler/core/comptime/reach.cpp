// Reachability of compile-time code: the functions, types, globals and consts of the module
// that the entries name, directly or through what those name. The unit compiles only those;
// every other function gets an empty body. Wherever the walk cannot tell what a construct
// needs it gives up and the reach covers everything.
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"

namespace {

constexpr u32 kMaxDepth = 4096;  // nested expressions and statements the walk follows

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

u32 fnv(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ u8(p[i])) * 16777619u;
    return h;
}

template <typename T> bool grow(T **items, u32 count, u32 *cap) {
    if (count < *cap) return true;
    u32 want = *cap ? *cap * 2 : 64;
    void *grown = want > *cap ? std::realloc(*items, sizeof(T) * want) : nullptr;
    if (!grown) return false;
    *items = static_cast<T *>(grown);
    *cap = want;
    return true;
}

struct Walk {
    CtReach *r;
    u32 depth;
};

void everything(CtReach *r) { r->everything = 1; }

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
    u32 n = 16;
    for (const AstFn *f = m->functions; f; f = f->next) n++;
    for (const AstStruct *s = m->structs; s; s = s->next) n++;
    for (const AstTagged *t = m->taggeds; t; t = t->next) n++;
    for (const AstConst *c = m->globals; c; c = c->next) n++;
    for (const AstConst *c = m->consts; c; c = c->next) n++;
    for (const AstImport *im = m->imports; im; im = im->next) n += im->symbol_count;
    u32 size = 64;
    while (size < 2 * n) size *= 2;
    r->set = static_cast<CtReachName *>(std::calloc(size, sizeof(CtReachName)));
    if (!r->set) return false;
    r->set_size = size;
    for (const AstFn *f = m->functions; f; f = f->next) name_set_add(r, f->name, f->name_len);
    for (const AstStruct *s = m->structs; s; s = s->next) name_set_add(r, s->name, s->name_len);
    for (const AstTagged *t = m->taggeds; t; t = t->next) name_set_add(r, t->name, t->name_len);
    for (const AstConst *c = m->globals; c; c = c->next) name_set_add(r, c->name, c->name_len);
    for (const AstConst *c = m->consts; c; c = c->next) name_set_add(r, c->name, c->name_len);
    for (const AstImport *im = m->imports; im; im = im->next)
        for (u32 i = 0; i < im->symbol_count; i++) name_set_add(r, im->symbols[i].name, im->symbols[i].name_len);
    return true;
}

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

void reach_fn(Walk &w, const AstFn *f) {
    // Queued: bodies are walked by the driver's loop, not down the call chain.
    if (!add_reached(w.r, f)) return;
    if (grow(&w.r->pending, w.r->pending_count, &w.r->pending_cap)) w.r->pending[w.r->pending_count++] = f;
    else everything(w.r);
}

void reach_type_decl(Walk &w, const char *name, u32 len) {
    for (const AstFn *f = w.r->module->functions; f; f = f->next)
        if (f->receiver && same(f->receiver, f->receiver_len, name, len) && !fn_is_stub(f) &&
            (same(f->name, f->name_len, "reset", 5) || same(f->name, f->name_len, "next", 4)))
            reach_fn(w, f);
    if (len >= 250) return;
    char buf[256];
    std::memcpy(buf, name, len);
    std::memcpy(buf + len, "_copy", 5);
    reach_name(w.r, buf, len + 5);
    std::memcpy(buf + len, "_drop", 5);
    reach_name(w.r, buf, len + 5);
}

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
    case TYPE_NAMED: reach_name(w.r, t->named.name, t->named.name_len); break;
    case TYPE_COMPONENT_TYPE:
    case TYPE_EVENT_TYPE: everything(w.r); break;
    default: break;
    }
    w.depth--;
}

void reach_call(Walk &w, const AstExpr *e) {
    const AstExpr *callee = e->call.callee;
    const AstModule *m = w.r->module;
    if (callee && callee->kind == EXPR_FIELD) {
        const AstExpr *obj = callee->field.object;
        const char *name = callee->field.name;
        u32 len = callee->field.name_len;
        const AstModule *im = obj && obj->kind == EXPR_IDENT ? import_named(m, obj->ident.name, obj->ident.name_len) : nullptr;
        if (im) {
            reach_want(w.r, im, name, len);
        } else {
            reach_expr(w, obj);
            reach_want(w.r, nullptr, name, len);
            for (const AstFn *f = m->functions; f; f = f->next)
                if (f->receiver && same(f->name, f->name_len, name, len)) reach_fn(w, f);
            for (const AstComponent *c = m->components; c; c = c->next)
                if (c->stub) everything(w.r);
        }
    } else {
        reach_expr(w, callee);
    }
    for (u32 i = 0; i < e->call.arg_count; i++) reach_expr(w, e->call.args[i]);
}

void reach_expr(Walk &w, const AstExpr *e) {
    if (!e || w.r->everything) return;
    if (++w.depth > kMaxDepth) {
        everything(w.r);
        w.depth--;
        return;
    }
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: break;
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
    default: everything(w.r); break;  // @emit, yield
    }
}

void reach_stmts(Walk &w, const AstStmt *s) {
    if (++w.depth > kMaxDepth) {
        everything(w.r);
        w.depth--;
        return;
    }
    for (; s && !w.r->everything; s = s->next) reach_stmt(w, s);
    w.depth--;
}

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

void reach_want(CtReach *r, const AstModule *module, const char *name, u32 len) {
    if (module == r->module) return;
    if (module) {
        bool known = false;
        for (u32 i = 0; i < r->module_count && !known; i++) known = r->modules[i] == module;
        if (!known && grow(&r->modules, r->module_count, &r->module_cap)) r->modules[r->module_count++] = module;
    }
    if (!len) return;
    for (u32 i = 0; i < r->want_count; i++)
        if (r->wants[i].module == module && same(r->wants[i].name, r->wants[i].len, name, len)) return;
    if (grow(&r->wants, r->want_count, &r->want_cap)) r->wants[r->want_count++] = CtWant{module, name, len};
}

void reach_name(CtReach *r, const char *name, u32 len) {
    if (!name || !len || r->everything) return;
    for (u32 i = len; i-- > 0;)
        if (name[i] == '.') {
            const AstModule *im = import_named(r->module, name, i);
            reach_want(r, im, name + i + 1, len - i - 1);
            return;
        }
    if (!in_name_set(r, name, len)) return;
    Walk w{r, 0};
    const AstModule *m = r->module;
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!same(f->name, f->name_len, name, len)) continue;
        if (fn_is_stub(f)) reach_want(r, nullptr, name, len);
        else reach_fn(w, f);
    }
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (!same(s->name, s->name_len, name, len)) continue;
        if (struct_is_stub(s)) {
            reach_want(r, nullptr, name, len);
            continue;
        }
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
    for (const AstConst *lists[2] = {m->globals, m->consts}; const AstConst *first : lists)
        for (const AstConst *c = first; c; c = c->next) {
            if (!same(c->name, c->name_len, name, len) || !add_reached(r, c)) continue;
            reach_type(w, c->type);
            reach_expr(w, c->init);
        }
    for (const AstImport *im = m->imports; im; im = im->next)
        for (u32 i = 0; i < im->symbol_count; i++)
            if (same(im->symbols[i].name, im->symbols[i].name_len, name, len)) reach_want(r, im->module, name, len);
}

void reach_entries(CtReach *r, AstFn *const *entries, u32 count) {
    for (u32 i = 0; i < count && !r->everything; i++) reach_fn_now(r, entries[i]);
    // Every function reached is walked once, from the queue.
    while (r->pending_count && !r->everything) walk_fn(r, r->pending[--r->pending_count]);
}

void reach_fn_now(CtReach *r, const AstFn *f) {
    add_reached(r, f);
    walk_fn(r, f);
}

bool reach_holds(const CtReach *r, const void *decl) { return r->everything || reached(r, decl); }

void reach_free(CtReach *r) {
    std::free(r->modules);
    std::free(r->reached);
    std::free(r->wants);
    std::free(r->set);
    std::free(r->pending);
    *r = CtReach{};
}
