// Coroutine desugaring: each `co fn` becomes a frame struct holding its state and arguments,
// the frame's methods and a start function, written as source text whose tokens report the
// user's positions and parsed back into the module. Calls of F.start become calls of the start
// function, and `yield from F.start(...)` a loop that resumes the inner frame.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/name_index.h"
#include "front/own_method.h"
#include "front/ast_make.h"
#include "front/gen_source.h"
#include "front/parser.h"
#include "front/src_paths.h"
#include "front/work_stack.h"

namespace {

// Formatted pieces of the frames' text must be shorter than this.
constexpr u32 kCoPieceLimit = 2048;

// One coroutine with the names derived from it. A module-level F has frame F and start F__start;
// method m of component C has frame C__m and start __co_start_m. The name is held here separately
// because link_frames later renames the function itself to F__co, while lookups still need the old
// name.
struct CoEntry {
    AstFn *fn;
    AstComponent *comp;  // null for a module-level coroutine
    const char *name;
    u32 name_len;
    const char *frame;   // the frame type's name (NUL-terminated)
    u32 frame_len;
    const char *start;   // the start function's name (NUL-terminated)
    u32 start_len;
};

// State shared by all phases of one run. The two name indexes and next_named hold positions in
// entries, so entries must not be reordered once index_entries has run. comp and in_co describe
// where the walk stands at the moment. failed is set by report and never cleared, and the phases
// test it instead of passing errors up.
struct CoState {
    Arena *arena;
    AstModule *module;
    DiagFn diag_fn;
    void *user;
    CoEntry *entries;
    u32 count;
    AstComponent *comp;  // the component being walked, null outside one
    bool in_co;          // walking a coroutine's body
    u32 yf_counter;      // names the frames of yield-from statements
    SrcPos first;        // the first coroutine, for messages about the whole module
    bool failed;
    NameIndex by_name;   // a coroutine's name to its first entry
    u32 *next_named;     // per entry: the next entry of the same name, or count
    NameIndex by_frame;  // a frame type's name to its entry
};

// The zero-length test keeps memcmp away from the null text of an unnamed item.
bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || memcmp(a, b, a_len) == 0);
}

bool same_word(const char *a, u32 a_len, const char *word) { return same(a, a_len, word, u32(strlen(word))); }

// Declared ahead because add_frame uses it before its definition. The attribute has the compiler
// check the arguments against the format: parameter 3 is the format, the values start at 4.
void report(CoState *c, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Files entry i's frame by name; two coroutines whose frames would share a name are refused here,
// as the frames could not be told apart (a module-level coroutine named after a component's
// frame, `C__m` beside `C.m`, or one name declared twice).
bool add_frame(CoState *c, u32 i) {
    const CoEntry &e = c->entries[i];
    i32 j = name_index_find(&c->by_frame, e.frame, e.frame_len);
    if (j < 0) {
        name_index_add(&c->by_frame, e.frame, e.frame_len, i);
        return true;
    }
    const CoEntry &first = c->entries[j];
    const char *path = vesk_arena_pos_path(c->arena, first.fn->pos);
    // Two module-level coroutines share a frame name only when they share their own name, so this
    // is an ordinary redefinition. Otherwise a component is involved and the clash comes from the
    // derived name, which the message has to spell out.
    if (!first.comp && !e.comp)
        report(c, e.fn->pos, "`%.*s` is already defined at %s:%u", int(e.name_len), e.name, path ? path : "<unknown>",
               first.fn->pos.line);
    else
        report(c, e.fn->pos, "the frame of coroutine '%.*s' would be named '%.*s', as the frame of the one at %s:%u is: rename one of them",
               int(e.name_len), e.name, int(e.frame_len), e.frame, path ? path : "<unknown>", first.fn->pos.line);
    return false;
}

// The entries by coroutine name (chained through next_named, in entry order) and by frame name,
// so that every lookup below costs the same however many coroutines the module holds. False
// when the arena refused.
bool index_entries(CoState *c) {
    // Asks for at least one element, as count is 0 when check_coroutine refused every coroutine.
    c->next_named = vesk_arena_new_array<u32>(c->arena, c->count ? c->count : 1);
    if (!c->next_named || !name_index_init(&c->by_name, c->arena, c->count) ||
        !name_index_init(&c->by_frame, c->arena, c->count))
        return false;
    for (u32 i = 0; i < c->count; i++) {
        const CoEntry &e = c->entries[i];
        // count is no valid position, so it serves as the end mark of a chain.
        c->next_named[i] = c->count;
        // A refused frame is left out of the name chain too. Its report has set failed, which
        // stops the run before the walk needs the entry.
        if (!add_frame(c, i)) continue;
        i32 j = name_index_find(&c->by_name, e.name, e.name_len);
        if (j < 0) {
            name_index_add(&c->by_name, e.name, e.name_len, i);
            continue;
        }
        // Appends at the chain's end to keep entry order. With m declared in three components as
        // entries 0, 2 and 5 of 6, by_name gives 0 and next_named goes 0 to 2, 2 to 5, 5 to 6, the
        // end.
        u32 k = u32(j);
        while (c->next_named[k] != c->count) k = c->next_named[k];
        c->next_named[k] = i;
    }
    return true;
}

// The first coroutine of the name declared in the component (null: at module level).
const CoEntry *find_entry(const CoState *c, const AstComponent *comp, const char *name, u32 len) {
    // The index knows names only, so the chain is followed until the owner matches as well.
    // Components may each have a coroutine m without clashing.
    i32 j = name_index_find(&c->by_name, name, len);
    for (u32 k = j < 0 ? c->count : u32(j); k < c->count; k = c->next_named[k])
        if (c->entries[k].comp == comp) return &c->entries[k];
    return nullptr;
}

void report(CoState *c, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void report(CoState *c, SrcPos pos, const char *fmt, ...) {
    // Set before the callback is looked at, so a run without one still fails.
    c->failed = true;
    if (!c->diag_fn) return;
    // Longer messages are cut to fit. The buffer lives on this stack frame, so the callback may
    // use d.message during the call but must copy what it keeps.
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(c->arena, pos);
    d.message = msg;
    c->diag_fn(&d, c->user);
}

// An arena text formatted from the pieces; null when the arena refuses.
const char *arena_fmt(Arena *arena, u32 *out_len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
const char *arena_fmt(Arena *arena, u32 *out_len, const char *fmt, ...) {
    // Formats twice: first with no buffer to learn the length, then into an arena block of that
    // length plus the NUL. The argument list is used up by the first pass, so it is started again
    // for the second. The length handed out leaves the NUL out.
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) return nullptr;
    char *out = static_cast<char *>(vesk_arena_alloc(arena, u64(n) + 1, 1));
    if (!out) return nullptr;
    va_start(ap, fmt);
    vsnprintf(out, size_t(n) + 1, fmt, ap);
    va_end(ap);
    if (out_len) *out_len = u32(n);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Checks and entries

bool is_void(const TypeRef *t) { return !t || (t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_VOID); }

// Tests all the rules and does not stop at the first broken one, so a coroutine with two faults
// gets both messages. A refused coroutine gets no entry.
bool check_coroutine(CoState *c, const AstFn *f) {
    bool ok = true;
    if (f->receiver) {
        report(c, f->pos, "a coroutine is a function or a component method, not a method of a type");
        ok = false;
    }
    // A missing result type counts as void, so both `co fn f()` and `co fn f() -> void` pass.
    if (!is_void(f->ret)) {
        report(c, f->pos,
               "a coroutine returns no value: it passes values through fields ('co fn ... -> T' is "
               "reserved for iterators)");
        ok = false;
    }
    if (f->constant_time) {
        report(c, f->pos, "a coroutine cannot be @constant_time: where it suspends depends on what it has done");
        ok = false;
    }
    if (f->extern_ || f->asm_ || f->comptime || f->export_) {
        report(c, f->pos, "a coroutine is an ordinary vesk function: not extern, @export, @vesk or #bytecode");
        ok = false;
    }
    return ok;
}

// Fills the next slot of entries, which the caller sized for all pending coroutines. False means
// the arena refused a name; count has then not moved, so no half-filled entry is ever visible.
bool add_entry(CoState *c, AstFn *f, AstComponent *comp) {
    CoEntry &e = c->entries[c->count];
    e.fn = f;
    e.comp = comp;
    e.name = f->name;
    e.name_len = f->name_len;
    if (comp) {
        e.frame = arena_fmt(c->arena, &e.frame_len, "%.*s__%.*s", int(comp->name_len), comp->name,
                            int(f->name_len), f->name);
        // A component's start becomes one of its methods, so unlike the frame name it does not
        // need the component's name in front.
        e.start = arena_fmt(c->arena, &e.start_len, "__co_start_%.*s", int(f->name_len), f->name);
    } else {
        e.frame = arena_fmt(c->arena, &e.frame_len, "%.*s", int(f->name_len), f->name);
        e.start = arena_fmt(c->arena, &e.start_len, "%.*s__start", int(f->name_len), f->name);
    }
    if (!e.frame || !e.start) return false;
    c->count++;
    return true;
}

// The methods gen_frame writes for a frame. Keep the two in step: a method added there and not
// here would let a user's method of that name through to be defined twice.
const char *const kFrameMethods[] = {"done", "reset", "resume", "__body", "started", "running"};

// Looks for methods the user declared on a type named like a module-level coroutine's frame, such
// as `fn F.reset(*self)` beside `co fn F`. Other method names on a frame are allowed. Needs
// by_frame from index_entries, and must run before the generated methods join the module.
void check_clashes(CoState *c) {
    for (const AstFn *f = c->module->functions; f; f = f->next) {
        if (!f->receiver || f->extern_stub) continue;
        i32 i = name_index_find(&c->by_frame, f->receiver, f->receiver_len);
        if (i < 0 || c->entries[i].comp) continue;
        for (const char *word : kFrameMethods) {
            if (!same_word(f->name, f->name_len, word)) continue;
            report(c, f->pos, "'%s' is a method every coroutine frame has, '%s' too: name the method otherwise", word,
                   c->entries[i].frame);
        }
    }
}

// The coroutine X.start calls: a coroutine method of the current component, else a module-level
// coroutine whose frame type has no parameterless start of the module's own.
const CoEntry *start_target(CoState *c, const char *name, u32 len) {
    if (c->comp)
        if (const CoEntry *e = find_entry(c, c->comp, name, len)) return e;
    const CoEntry *e = find_entry(c, nullptr, name, len);
    // A parameterless start the module declares on the frame type takes precedence: with null
    // returned, the call stays a call of that method.
    if (e && vesk_own_method_in_form(c->module, e->frame, e->frame_len, "start", 5, 0)) return nullptr;
    return e;
}

// The X of a call of X.start, or null.
const AstExpr *start_call_object(const AstExpr *e) {
    // Matches a call whose callee is a field named start. F.start(1) yields the identifier F, and
    // alias.F.start(1) yields the field expression alias.F; callers tell the two apart by the
    // kind.
    if (!e || e->kind != EXPR_CALL || !e->call.callee) return nullptr;
    const AstExpr *callee = e->call.callee;
    if (callee->kind != EXPR_FIELD || !same_word(callee->field.name, callee->field.name_len, "start")) return nullptr;
    return callee->field.object;
}

// Imports without a local name are passed over, as there is nothing to write before the dot.
bool is_import_alias(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (i->local && same(i->local, i->local_len, name, len)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The walk: start calls, component frame types and yield-from statements

enum CoWorkKind : u8 { CO_EXPR, CO_STMT, CO_STMTS, CO_TYPE };

// A pending piece of the walk. CO_STMT stands for one statement alone, CO_STMTS for a statement
// and all that follow it through next, and the kind alone says what node may be cast to.
struct CoWork {
    u8 kind;  // CoWorkKind
    void *node;
};

// Walks the tree with a stack of its own instead of recursion, so deeply nested code does not use
// up the call stack. The last item pushed is the first visited: to visit in source order, children
// are pushed in reverse here and in the walk_ functions. The push helpers ignore null, so callers
// need not test optional children.
struct CoWalk {
    CoState *c;
    WorkStack<CoWork> stack;

    void expr(AstExpr *e) {
        if (e) stack.push({CO_EXPR, e});
    }
    void exprs(AstExpr **es, u32 n) {
        if (!es) return;
        // Counts down so that a, b, c are pushed as c, b, a and come off as a, b, c. The index
        // stays one above the element, since an unsigned i could not go below 0 to end the loop.
        for (u32 i = n; i > 0; i--) expr(es[i - 1]);
    }
    void stmt(AstStmt *s) {
        if (s) stack.push({CO_STMT, s});
    }
    void stmts(AstStmt *s) {
        if (s) stack.push({CO_STMTS, s});
    }
    // Types matter only inside a component, where a coroutine method's name is a frame type.
    void type(TypeRef *t) {
        // comp is tested when the type is pushed, so it must be set before a component's parts are
        // pushed and stay set until run has emptied the stack.
        if (t && c->comp) stack.push({CO_TYPE, t});
    }
    void types(TypeRef **ts, u32 n) {
        if (!ts) return;
        for (u32 i = n; i > 0; i--) type(ts[i - 1]);
    }
};

// Inside component C, the type m becomes C__m in place, at any depth of pointers, slices and the
// like. Names of module-level coroutines need no change, as their frame has the coroutine's own
// name.
void walk_type(CoWalk *w, TypeRef *t) {
    switch (t->kind) {
    case TYPE_NAMED:
        if (const CoEntry *e = find_entry(w->c, w->c->comp, t->named.name, t->named.name_len)) {
            t->named.name = e->frame;
            t->named.name_len = e->frame_len;
        }
        break;
    case TYPE_PTR: w->type(t->ptr.inner); break;
    case TYPE_SLICE: w->type(t->slice.elem); break;
    case TYPE_ARRAY: w->type(t->array.elem); break;
    case TYPE_OPTIONAL: w->type(t->optional.inner); break;
    case TYPE_FALLIBLE:
        w->type(t->fallible.err);
        w->type(t->fallible.ok);
        break;
    case TYPE_FNPTR:
        w->type(t->fnptr.ret);
        w->types(t->fnptr.params, t->fnptr.param_count);
        break;
    case TYPE_EVENT_TYPE: w->types(t->event_type.params, t->event_type.param_count); break;
    default: break;
    }
}

void walk_expr(CoWalk *w, AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY:
        w->expr(e->binary.right);
        w->expr(e->binary.left);
        break;
    case EXPR_UNARY: w->expr(e->unary.operand); break;
    case EXPR_CALL: {
        // Turns F.start(1) into F__start(1), or m.start(1) within its component into
        // __co_start_m(1). The field node is reused as the identifier, and the call node and its
        // arguments stay. A call through an import alias does not match and keeps its form.
        const AstExpr *x = start_call_object(e);
        if (x && x->kind == EXPR_IDENT) {
            const CoEntry *target = start_target(w->c, x->ident.name, x->ident.name_len);
            if (target) {
                AstExpr *callee = e->call.callee;
                ast_expr_become(callee, EXPR_IDENT);
                callee->ident.name = target->start;
                callee->ident.name_len = target->start_len;
            }
        }
        // The arguments are walked after the rewrite too, as they may hold start calls themselves:
        // A.start(B.start()).
        w->exprs(e->call.args, e->call.arg_count);
        w->expr(e->call.callee);
        break;
    }
    case EXPR_INDEX:
        w->expr(e->index.index);
        w->expr(e->index.object);
        break;
    case EXPR_FIELD: w->expr(e->field.object); break;
    case EXPR_CAST:
    case EXPR_IS:
        w->type(e->cast.type);
        w->expr(e->cast.expr);
        break;
    case EXPR_STRUCT_LIT:
        if (e->struct_lit.fields)
            for (u32 i = e->struct_lit.field_count; i > 0; i--) w->expr(e->struct_lit.fields[i - 1].value);
        break;
    case EXPR_UNWRAP: w->expr(e->unwrap.operand); break;
    case EXPR_PIPE:
        w->expr(e->pipe.right);
        w->expr(e->pipe.left);
        break;
    case EXPR_OR_RETURN:
        w->expr(e->or_return.return_val);
        w->expr(e->or_return.expr);
        break;
    case EXPR_OR_BLOCK:
        // The block may contain statements of any kind, a yield among them, so it goes back to the
        // statement walk.
        w->stmt(e->or_block.block);
        w->expr(e->or_block.expr);
        break;
    case EXPR_BUILTIN:
        w->type(e->builtin.type_arg);
        w->exprs(e->builtin.args, e->builtin.arg_count);
        break;
    case EXPR_INTERP: w->exprs(e->interp.parts, e->interp.part_count); break;
    case EXPR_ARRAY_LIT: w->exprs(e->array_lit.elems, e->array_lit.elem_count); break;
    case EXPR_DISPATCH:
        w->exprs(e->dispatch.args, e->dispatch.arg_count);
        w->expr(e->dispatch.object);
        break;
    case EXPR_IF_EXPR:
        w->expr(e->if_expr.else_);
        w->expr(e->if_expr.then);
        w->expr(e->if_expr.cond);
        break;
    case EXPR_TYPE_EXPR: w->type(e->type_expr.type); break;
    case EXPR_ASYNC_CALL:
        if (e->async_call.bindings)
            for (u32 i = e->async_call.binding_count; i > 0; i--) w->expr(e->async_call.bindings[i - 1].value);
        w->expr(e->async_call.call);
        break;
    default: break;
    }
}

// The statement counterpart of ast_expr_new: the remaining fields are zero, and null means the
// arena refused.
AstStmt *new_stmt(Arena *arena, u32 kind, SrcPos pos) {
    AstStmt *s = vesk_arena_new<AstStmt>(arena);
    if (s) {
        s->kind = kind;
        s->pos = pos;
    }
    return s;
}

// yield from E, with E the call of a coroutine's start: a block holding
//     var __yfN: Frame = E;
//     while (__yfN.resume()) { yield; }
// False when the arena refused (the statement is left as it was).
bool rewrite_yield_from(CoState *c, AstStmt *s, const char *frame, u32 frame_len) {
    Arena *a = c->arena;
    SrcPos at = s->pos;
    u32 name_len = 0;
    // The number keeps two inner frames apart, even when one yield from is nested in the scope of
    // another: __yf0, __yf1 and so on within one run.
    const char *name = arena_fmt(a, &name_len, "__yf%u", c->yf_counter);
    AstStmt *var = new_stmt(a, STMT_VAR, at);
    TypeRef *type = vesk_arena_new<TypeRef>(a);
    AstStmt *loop = new_stmt(a, STMT_WHILE, at);
    AstExpr *call = ast_expr_new(a, EXPR_CALL, at);
    AstExpr *method = ast_expr_new(a, EXPR_FIELD, at);
    AstExpr *object = ast_expr_new(a, EXPR_IDENT, at);
    AstStmt *body = new_stmt(a, STMT_BLOCK, at);
    AstStmt *yield = new_stmt(a, STMT_YIELD, at);
    // Everything is allocated before s is touched, which is what lets a failure leave the
    // statement whole.
    if (!name || !var || !type || !loop || !call || !method || !object || !body || !yield) return false;
    c->yf_counter++;
    type->kind = TYPE_NAMED;
    type->pos = at;
    type->named.name = frame;
    type->named.name_len = frame_len;
    var->var.name = name;
    var->var.name_len = name_len;
    var->var.type = type;
    // The call is moved, not copied: E becomes the variable's initializer. It has to be taken
    // before s is cleared below.
    var->var.init = s->yield.from;
    object->ident.name = name;
    object->ident.name_len = name_len;
    method->field.object = object;
    method->field.name = "resume";
    method->field.name_len = 6;
    call->call.callee = method;
    loop->while_.cond = call;
    body->block.stmts = yield;
    loop->while_.body = body;
    var->next = loop;
    // s is turned into the block in place, so whatever pointed at the statement still does.
    // Clearing would lose the link to the statements after it, so next is saved and put back.
    AstStmt *next = s->next;
    memset(static_cast<void *>(s), 0, sizeof *s);
    s->kind = STMT_BLOCK;
    s->pos = at;
    s->next = next;
    s->block.stmts = var;
    return true;
}

// Replaces `yield from F.start(...)` by the loop of rewrite_yield_from. A plain yield has no inner
// call and is left alone. After a user's error the from expression is dropped, so it is not walked
// further.
void walk_yield(CoWalk *w, AstStmt *s) {
    CoState *c = w->c;
    AstExpr *from = s->yield.from;
    if (!from) return;
    if (!c->in_co) {
        report(c, s->pos, "'yield' is only in a coroutine's body: declare the function 'co fn'");
        s->yield.from = nullptr;
        return;
    }
    // Two forms are accepted. F.start(...) must name a coroutine of this module, found by
    // start_target. alias.F.start(...) must begin with an import's local name, and the frame type
    // is then written as the text alias.F; whether F is a coroutine there is not looked up here.
    const AstExpr *x = start_call_object(from);
    const char *frame = nullptr;
    u32 frame_len = 0;
    if (x && x->kind == EXPR_IDENT) {
        const CoEntry *target = start_target(c, x->ident.name, x->ident.name_len);
        if (target) {
            frame = target->frame;
            frame_len = target->frame_len;
        }
    } else if (x && x->kind == EXPR_FIELD && x->field.object && x->field.object->kind == EXPR_IDENT &&
               is_import_alias(c->module, x->field.object->ident.name, x->field.object->ident.name_len)) {
        const AstExpr *alias = x->field.object;
        frame = arena_fmt(c->arena, &frame_len, "%.*s.%.*s", int(alias->ident.name_len), alias->ident.name,
                          int(x->field.name_len), x->field.name);
        if (!frame) {
            report(c, s->pos, "out of memory rewriting 'yield from'");
            return;
        }
    }
    // Also reached when start_target gave null, for instance because the module has its own
    // parameterless start on that type.
    if (!frame) {
        report(c, s->pos, "'yield from' runs another coroutine: write 'yield from F.start(args);' with F a co fn");
        s->yield.from = nullptr;
        return;
    }
    if (!rewrite_yield_from(c, s, frame, frame_len)) {
        report(c, s->pos, "out of memory rewriting 'yield from'");
        return;
    }
    // Walks the new block, so that the start call, now an initializer, is rewritten by walk_expr
    // like any other. The yield inside the loop has no from, so it is not expanded again.
    w->stmts(s->block.stmts);
}

void walk_stmt(CoWalk *w, AstStmt *s) {
    switch (s->kind) {
    case STMT_EXPR: w->expr(s->expr.expr); break;
    // The three kinds are all read through s->let, although rewrite_yield_from fills a STMT_VAR
    // through s->var. The members must therefore keep init and type in the same places.
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        w->expr(s->let.init);
        w->type(s->let.type);
        break;
    case STMT_RETURN: w->expr(s->return_.value); break;
    case STMT_IF:
        w->stmt(s->if_.else_);
        w->stmt(s->if_.then);
        w->expr(s->if_.cond);
        break;
    case STMT_WHILE:
        w->stmt(s->while_.body);
        w->expr(s->while_.cond);
        break;
    case STMT_FOR:
        w->stmt(s->for_.body);
        w->expr(s->for_.iterable);
        break;
    case STMT_MATCH:
        // An arm's body is a list of statements, so it is pushed with stmts; stmt would visit its
        // first statement alone.
        if (s->match.arms)
            for (u32 i = s->match.arm_count; i > 0; i--) w->stmts(s->match.arms[i - 1].body);
        w->expr(s->match.value);
        break;
    case STMT_BLOCK: w->stmts(s->block.stmts); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: w->stmt(s->defer.stmt); break;
    case STMT_ASSIGN:
        w->expr(s->assign.value);
        w->expr(s->assign.target);
        break;
    case STMT_YIELD: walk_yield(w, s); break;
    default: break;
    }
}

// Works until the stack is empty, so the settings of CoState (comp, in_co) hold for all that was
// pushed before the call. Callers change them only between runs.
void run(CoWalk *w) {
    CoWork item;
    while (w->stack.pop(&item)) {
        switch (item.kind) {
        case CO_EXPR: walk_expr(w, static_cast<AstExpr *>(item.node)); break;
        case CO_STMT: walk_stmt(w, static_cast<AstStmt *>(item.node)); break;
        case CO_STMTS: {
            AstStmt *s = static_cast<AstStmt *>(item.node);
            // The rest of the list goes under the statement's own children and is visited after
            // them. A list thus takes one stack item at a time, however long it is.
            w->stmts(s->next);
            walk_stmt(w, s);
            break;
        }
        case CO_TYPE: walk_type(w, static_cast<TypeRef *>(item.node)); break;
        }
    }
    // Items that found no room were not walked, so the result is incomplete and must count as a
    // failure. The flag is reset to let the walker be used again; failed in CoState remains. No
    // single node is to blame, so the message points at the first coroutine.
    if (w->stack.out_of_memory) {
        w->stack.out_of_memory = false;
        report(w->c, w->c->first, "out of memory walking the module for coroutines");
    }
}

void walk_fn(CoWalk *w, AstFn *f) {
    // Holds for the whole function because run below empties the stack before returning. It is
    // cleared again at the end, so that a yield from in a global's or property's initializer is
    // refused.
    w->c->in_co = f->co;
    // Pushed in reverse: parameters, then the result, then the body.
    w->stmt(f->body);
    w->type(f->ret);
    if (f->params) {
        for (u32 i = f->param_count; i > 0; i--) {
            w->expr(f->params[i - 1].default_);
            w->type(f->params[i - 1].type);
        }
    }
    run(w);
    w->c->in_co = false;
}

// Visits functions, globals and component parts, with one stack reused throughout. Functions and
// globals are walked with comp null, so a bare name there means a module-level coroutine. Must run
// before generation: the parameter types rewritten here are what type_source later writes out.
void walk_module(CoState *c) {
    CoWalk w{c, {}};
    for (AstFn *f = c->module->functions; f; f = f->next) walk_fn(&w, f);
    for (AstConst *g = c->module->globals; g; g = g->next) {
        w.expr(g->init);
        w.type(g->type);
        run(&w);
    }
    for (AstComponent *comp = c->module->components; comp; comp = comp->next) {
        if (comp->stub) continue;
        // From here to the reset below, names are looked up among this component's coroutines
        // first, and types are walked as well.
        c->comp = comp;
        for (u32 i = 0; comp->props && i < comp->prop_count; i++) {
            w.expr(comp->props[i].default_);
            w.type(comp->props[i].type);
            run(&w);
        }
        for (u32 i = 0; comp->vars && i < comp->var_count; i++) {
            w.expr(comp->vars[i].init);
            w.type(comp->vars[i].type);
            run(&w);
        }
        for (u32 i = 0; comp->states && i < comp->state_count; i++) {
            w.expr(comp->states[i].init);
            run(&w);
        }
        for (AstFn *f = comp->methods; f; f = f->next) walk_fn(&w, f);
        c->comp = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Generation

struct CoText {
    strbuf text;
    OriginList origins;
};

void co_text_free(CoText *t) {
    strbuf_free(&t->text);
    origins_free(&t->origins);
}

SrcPos type_pos(const AstParam &p, SrcPos fallback) {
    return p.type && p.type->pos.line ? p.type->pos : fallback;
}

// The start function: fn S(params) -> F { var __f: F = F { __state: 1, ... }; return __f; }
void gen_start(CoText *t, const CoEntry &e, const char *pub, const char **type_texts) {
    // For `co fn F(a: i32)` this writes `fn F__start(a: i32) -> F` building `F { __state: 1,
    // __args: F__args { __pad: 0, a: a }, .. }`. State 1 makes started() and running() true before
    // the first resume. The parameter names are reused unchanged, so argument struct, start
    // function and coroutine all agree on them.
    const AstFn *f = e.fn;
    SrcPos at = f->pos;
    strbuf *tb = &t->text;
    origin_mark(&t->origins, tb, at);
    strbuf_appendf(tb, "%sfn %s(", pub, e.start);
    for (u32 i = 0; i < f->param_count; i++) {
        origin_mark(&t->origins, tb, type_pos(f->params[i], at));
        strbuf_appendf(tb, "%s%.*s: %s", i ? ", " : "", int(f->params[i].name_len), f->params[i].name, type_texts[i]);
    }
    origin_mark(&t->origins, tb, at);
    strbuf_appendf(tb, ") -> %s {\n    var __f: %s = %s { __state: 1, ", e.frame, e.frame, e.frame);
    // In a component the start is a method, so its __self is stored in the frame as a *u8, the
    // type gen_frame gives the field. At module level the field is left to the `..`.
    if (e.comp) strbuf_append(tb, "__self: __self as *u8, ");
    strbuf_appendf(tb, "__args: %s__args { __pad: 0", e.frame);
    for (u32 i = 0; i < f->param_count; i++) {
        const AstParam &p = f->params[i];
        origin_mark(&t->origins, tb, type_pos(p, at));
        strbuf_appendf(tb, ", %.*s: %.*s", int(p.name_len), p.name, int(p.name_len), p.name);
    }
    origin_mark(&t->origins, tb, at);
    strbuf_append(tb, " }, .. };\n    return __f;\n}\n\n");
}

// The frame struct, its argument struct and its methods, into the module text.
void gen_frame(CoText *t, const CoEntry &e, const char *pub, const char **type_texts) {
    // Writes two structs, six methods and the F_drop and F_copy functions. All of them read
    // __state the same way: 0 is not started, 4294967295 (2^32 - 1) is done, and anything else is
    // running. A change to these numbers has to be made in done, running, reset and F_copy
    // together.
    const AstFn *f = e.fn;
    SrcPos at = f->pos;
    strbuf *tb = &t->text;
    OriginList *o = &t->origins;
    const char *F = e.frame;
    origin_mark(o, tb, at);
    // __pad gives the struct a field even when the coroutine has no parameters. In gen_start it
    // also comes first, so each argument can be written with a leading comma.
    strbuf_appendf(tb, "%sstruct %s__args {\n    __pad: u8;\n", pub, F);
    for (u32 i = 0; i < f->param_count; i++) {
        origin_mark(o, tb, type_pos(f->params[i], at));
        strbuf_appendf(tb, "    %.*s: %s;\n", int(f->params[i].name_len), f->params[i].name, type_texts[i]);
    }
    origin_mark(o, tb, at);
    strbuf_append(tb, "}\n\n");
    // The length 1 of __w is a placeholder in the text. link_frames finds this field by name and
    // hands its length expression to the step function and the coroutine, so name and array form
    // must stay as they are.
    strbuf_appendf(tb,
              "%sstruct %s {\n    __state: u64;\n    __base: u64;\n    __self: %s;\n    __args: %s__args;\n"
              "    __w: [1]u64;\n}\n\n",
              pub, F, e.comp ? "*u8" : "u64", F);
    // The body written here merely returns false. link_frames marks the method with the coroutine
    // it steps through co_of.
    strbuf_appendf(tb, "fn %s.__body(*self) -> bool {\n    return false;\n}\n\n", F);
    // resume returns true while there is more to run. Once __body returns false, the arguments are
    // replaced by an empty set, so a finished frame no longer holds them.
    strbuf_appendf(tb,
              "%sfn %s.resume(*self) -> bool {\n    let more: bool = self.__body();\n    if (!more) {\n"
              "        self.__args = %s__args { .. };\n    }\n    return more;\n}\n\n",
              pub, F, F);
    strbuf_appendf(tb, "%sfn %s.started(*const self) -> bool {\n    return self.__state != 0;\n}\n\n", pub, F);
    strbuf_appendf(tb, "%sfn %s.done(*const self) -> bool {\n    return self.__state == 4294967295;\n}\n\n", pub, F);
    strbuf_appendf(tb,
              "%sfn %s.running(*const self) -> bool {\n    return self.__state != 0 && self.__state != 4294967295;\n"
              "}\n\n",
              pub, F);
    // A running frame gets 4294967296 (bit 32) added to its state and one more call of __body; the
    // lower 32 bits still tell where it stood, as 3 becomes 4294967299. Frames not started or done
    // skip that call. The arguments are emptied before the bytes are cleared, and the final zeros
    // bring the state back to 0, so the frame counts as not started.
    strbuf_appendf(tb,
              "%sfn %s.reset(*self) {\n    if (self.__state != 0 && self.__state != 4294967295) {\n"
              "        self.__state = self.__state | 4294967296;\n        if (self.__body()) { }\n    }\n"
              "    self.__args = %s__args { .. };\n    @fill_bytes(self as *u8, 0, @sizeof(%s));\n}\n\n",
              pub, F, F, F);
    strbuf_appendf(tb, "%sfn %s_drop(__f: *%s) {\n    __f.reset();\n}\n\n", pub, F, F);
    // Copying works for frames not started or done, and carries over the state alone. Any other
    // state traps, which includes state 1, a frame started but never resumed.
    strbuf_appendf(tb,
              "%sfn %s_copy(__src: *%s) -> %s {\n    if (__src.__state != 0 && __src.__state != 4294967295) {\n"
              "        @trap(\"copy of a suspended coroutine frame\");\n    }\n"
              "    var __f: %s = %s { __state: __src.__state, .. };\n    return __f;\n}\n\n",
              pub, F, F, F, F, F);
}

void init_text(CoText *t) {
    *t = CoText{};
    t->text.piece_limit = kCoPieceLimit;
}

// Writes one coroutine. False after a reported error or a failed text (which the caller reports).
bool gen_entry(CoState *c, CoText *module_text, const CoEntry &e) {
    const AstFn *f = e.fn;
    // Read while the coroutine still has its pub, which link_frames clears later. Frames of
    // component coroutines are never pub.
    const char *pub = !e.comp && f->pub ? "pub " : "";
    // Each type is turned into source text once, for use by both gen_frame and gen_start.
    const char **type_texts = f->param_count ? vesk_arena_new_array<const char *>(c->arena, f->param_count) : nullptr;
    if (f->param_count && !type_texts) {
        report(c, f->pos, "out of memory generating coroutine frames");
        return false;
    }
    for (u32 i = 0; i < f->param_count; i++) {
        bool no_memory = false;
        // Null has two causes, and no_memory tells them apart: the arena refused, or the type
        // cannot be written as source, which is the user's error.
        type_texts[i] = type_source(c->arena, f->params[i].type, &no_memory);
        if (type_texts[i]) continue;
        if (no_memory)
            report(c, f->pos, "out of memory generating coroutine frames");
        else
            report(c, f->pos, "a coroutine's parameter '%.*s' has a type its frame cannot hold",
                   int(f->params[i].name_len), f->params[i].name);
        return false;
    }
    gen_frame(module_text, e, pub, type_texts);
    if (!e.comp) {
        gen_start(module_text, e, pub, type_texts);
        return !module_text->text.failed;
    }
    // A component's start is one of its methods: parsed on its own and put among them.
    CoText own;
    init_text(&own);
    gen_start(&own, e, pub, type_texts);
    if (own.text.failed) {
        gen_report_failure(c->arena, &own.text, &own.origins, "coroutine", "out of memory generating coroutine frames",
                           f->pos, c->diag_fn, c->user);
        c->failed = true;
        co_text_free(&own);
        return false;
    }
    bool no_memory = false;
    AstModule *parsed =
        gen_parse(c->arena, &own.text, &own.origins, "<coroutines>", c->diag_fn, c->user, &no_memory);
    // Freed before the result is looked at, on success and failure alike, so the parsed tree must
    // not point into the text.
    co_text_free(&own);
    if (!parsed || !parsed->functions) {
        report(c, f->pos,
               no_memory ? "out of memory generating coroutine frames"
                         : "internal error: a coroutine's start does not parse");
        return false;
    }
    // The text held one function. It is cut from its list before being appended, so nothing else
    // follows it into the component's methods.
    AstFn *start = parsed->functions;
    start->next = nullptr;
    start->synthesized = SYNTH_GLUE;
    AstFn **tail = &e.comp->methods;
    while (*tail) tail = &(*tail)->next;
    *tail = start;
    return true;
}

// Ties each coroutine to its frame's step function and work area.
bool link_frames(CoState *c, AstModule *gen) {
    // Each entry's step function and frame struct, found through one pass over each list.
    AstFn **bodies = vesk_arena_new_array<AstFn *>(c->arena, c->count);
    AstStruct **frames = vesk_arena_new_array<AstStruct *>(c->arena, c->count);
    if (!bodies || !frames) {
        report(c, c->first, "out of memory generating coroutine frames");
        return false;
    }
    // The generated step functions are recognized by their name and matched to entries by
    // receiver, the frame's name. The first match is kept.
    for (AstFn *f = gen->functions; f; f = f->next) {
        if (!f->receiver || !same_word(f->name, f->name_len, "__body")) continue;
        i32 i = name_index_find(&c->by_frame, f->receiver, f->receiver_len);
        if (i >= 0 && !bodies[i]) bodies[i] = f;
    }
    for (AstStruct *s = gen->structs; s; s = s->next) {
        i32 i = name_index_find(&c->by_frame, s->name, s->name_len);
        if (i >= 0 && !frames[i]) frames[i] = s;
    }
    for (u32 i = 0; i < c->count; i++) {
        CoEntry &e = c->entries[i];
        AstFn *body = bodies[i];
        AstExpr *work_len = nullptr;
        if (AstStruct *s = frames[i]) {
            // Picks the length expression of the __w field written by gen_frame.
            for (u32 k = 0; s->fields && k < s->field_count; k++) {
                const AstField &field = s->fields[k];
                if (same_word(field.name, field.name_len, "__w") && field.type && field.type->kind == TYPE_ARRAY)
                    work_len = field.type->array.size;
            }
        }
        if (!body || !work_len) {
            report(c, e.fn->pos, "internal error: a coroutine's frame is missing");
            return false;
        }
        u32 len = 0;
        // F becomes F__co, which leaves the name F to the frame type.
        // vesk_coroutines_rewrite_calls relies on this suffix to find F again.
        const char *renamed = arena_fmt(c->arena, &len, "%.*s__co", int(e.name_len), e.name);
        if (!renamed) {
            report(c, e.fn->pos, "out of memory generating coroutine frames");
            return false;
        }
        body->co_of = e.fn;
        body->co_comp = e.comp;
        // The step function, the coroutine and the frame's field type all point at the same
        // expression node, so a length set through one is seen by the others. On the coroutine, a
        // non-null co_work_len also means it is desugared, which is what pending tests.
        body->co_work_len = work_len;
        e.fn->co_comp = e.comp;
        e.fn->co_work_len = work_len;
        e.fn->name = renamed;
        e.fn->name_len = len;
        // The renamed body is no longer public; the start function and the frame carry the pub
        // instead.
        e.fn->pub = 0;
    }
    return true;
}

bool is_frame(const CoState *c, const AstStruct *s) { return name_index_find(&c->by_frame, s->name, s->name_len) >= 0; }

// The frames, their methods and the start functions are the compiler's text: the user's code
// stays in the renamed coroutine, the parameter types in the argument structs.
void splice(const CoState *c, AstModule *m, AstModule *gen) {
    // Appends the generated lists whole behind the module's own, so existing declarations keep
    // their order. F is in by_frame and becomes glue; F__args is not and counts as user code,
    // because its field types are the user's.
    AstStruct **st = &m->structs;
    while (*st) st = &(*st)->next;
    for (AstStruct *s = gen->structs; s; s = s->next) s->synthesized = is_frame(c, s) ? SYNTH_GLUE : SYNTH_USER;
    *st = gen->structs;
    AstFn **ft = &m->functions;
    while (*ft) ft = &(*ft)->next;
    for (AstFn *f = gen->functions; f; f = f->next) f->synthesized = SYNTH_GLUE;
    *ft = gen->functions;
}

// Module-level functions are searched before components, so this need not be the topmost coroutine
// in the file. With none it returns a zeroed position.
SrcPos first_coroutine_pos(const AstModule *m) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->co) return f->pos;
    for (const AstComponent *comp = m->components; comp; comp = comp->next)
        for (const AstFn *f = comp->methods; f; f = f->next)
            if (f->co) return f->pos;
    return SrcPos{};
}

}  // namespace

// A coroutine not desugared yet: compile-time code may emit components with coroutines after the
// module's own were desugared, and their frames come then.
bool pending(const AstFn *f) { return f->co && !f->co_work_len; }

// Runs in phases that depend on each other: collect entries, index them, check for clashes,
// rewrite uses, generate text, parse it, link, splice. It may be called again after new coroutines
// were added, as desugared ones are passed over. After a false result the module may be partly
// rewritten, since uses are changed in place and component starts are attached during generation.
bool vesk_coroutines_desugar(Arena *arena, AstModule *module, DiagFn diag_fn, void *user) {
    u32 total = 0;
    // Each pending coroutine adds 1. The total bounds entries, so the collecting loops below must
    // apply the same tests.
    for (const AstFn *f = module->functions; f; f = f->next) total += pending(f);
    for (const AstComponent *comp = module->components; comp; comp = comp->next)
        if (!comp->stub)
            for (const AstFn *f = comp->methods; f; f = f->next) total += pending(f);
    if (!total) return true;

    CoState c{};
    c.arena = arena;
    c.module = module;
    c.diag_fn = diag_fn;
    c.user = user;
    c.entries = vesk_arena_new_array<CoEntry>(arena, total);
    c.first = first_coroutine_pos(module);
    if (!c.entries) {
        report(&c, c.first, "out of memory generating coroutine frames");
        return false;
    }
    bool oom = false;
    // Goes on after a refused coroutine, so that all of them get their messages in one compile.
    for (AstFn *f = module->functions; f; f = f->next)
        if (pending(f) && check_coroutine(&c, f) && !add_entry(&c, f, nullptr)) oom = true;
    for (AstComponent *comp = module->components; comp; comp = comp->next) {
        if (comp->stub) continue;
        for (AstFn *f = comp->methods; f; f = f->next)
            if (pending(f) && check_coroutine(&c, f) && !add_entry(&c, f, comp)) oom = true;
    }
    if (!oom && !index_entries(&c)) oom = true;
    if (oom) report(&c, c.first, "out of memory generating coroutine frames");
    check_clashes(&c);
    if (c.failed) return false;

    walk_module(&c);
    if (c.failed) return false;

    CoText text;
    init_text(&text);
    // gen_entry's result is not needed: a failure shows either in c.failed or in the text's own
    // flag, and both end the loop.
    for (u32 i = 0; i < c.count && !c.failed && !text.text.failed; i++) gen_entry(&c, &text, c.entries[i]);
    // An entry exists here: total was at least 1, and a coroutine without an entry would have set
    // failed and returned above.
    SrcPos at = c.entries[0].fn->pos;
    if (!c.failed && text.text.failed) {
        gen_report_failure(c.arena, &text.text, &text.origins, "coroutine", "out of memory generating coroutine frames", at,
                           diag_fn, user);
        c.failed = true;
    }
    AstModule *gen = nullptr;
    if (!c.failed) {
        bool no_memory = false;
        gen = gen_parse(arena, &text.text, &text.origins, "<coroutines>", diag_fn, user, &no_memory);
        if (!gen)
            report(&c, at,
                   no_memory ? "out of memory generating coroutine frames"
                             : "internal error: the generated coroutine frames do not parse");
    }
    co_text_free(&text);
    // Linking comes first, so if it fails the parsed frames and functions do not enter the module.
    if (c.failed || !link_frames(&c, gen)) return false;
    splice(&c, module, gen);
    return true;
}

// Rewrites start calls and yield from in the functions of the list fns, against module-level
// coroutines desugared earlier. Nothing is generated: entries are rebuilt from the F__co names.
// comp stays null, so component coroutines are not found and types are not walked.
bool vesk_coroutines_rewrite_calls(Arena *arena, AstModule *module, AstFn *fns, DiagFn diag_fn, void *user) {
    // The module's coroutines, desugared already: "F__co" is coroutine F, its frame F and its
    // start "F__start".
    u32 total = 0;
    // The name must be longer than the suffix, so something is left after cutting it: tick__co has
    // 9 characters and gives tick.
    for (const AstFn *f = module->functions; f; f = f->next)
        total += f->co && !f->receiver && f->name_len > 4 && same(f->name + f->name_len - 4, 4, "__co", 4);
    if (!total || !fns) return true;
    CoState c{};
    c.arena = arena;
    c.module = module;
    c.diag_fn = diag_fn;
    c.user = user;
    c.first = fns->pos;
    c.entries = vesk_arena_new_array<CoEntry>(arena, total);
    if (!c.entries) {
        report(&c, c.first, "out of memory rewriting coroutine calls");
        return false;
    }
    // Applies the same test as the count above, and the bound on total keeps the writes inside
    // entries.
    for (AstFn *f = module->functions; f && c.count < total; f = f->next) {
        if (!f->co || f->receiver || f->name_len <= 4 || !same(f->name + f->name_len - 4, 4, "__co", 4)) continue;
        CoEntry &e = c.entries[c.count];
        e.fn = f;
        e.comp = nullptr;
        // Shares the renamed function's text and hides the suffix through the length, so this name
        // is not NUL-terminated where it ends. The frame and start below are proper copies; their
        // formats must match those in add_entry, or calls would name functions that do not exist.
        e.name = f->name;
        e.name_len = f->name_len - 4;
        e.frame = arena_fmt(arena, &e.frame_len, "%.*s", int(e.name_len), f->name);
        e.start = arena_fmt(arena, &e.start_len, "%.*s__start", int(e.name_len), f->name);
        if (!e.frame || !e.start) {
            report(&c, c.first, "out of memory rewriting coroutine calls");
            return false;
        }
        c.count++;
    }
    // False means the arena refused. A frame name found twice is reported through c.failed
    // instead, and the loop below then does no work.
    if (!index_entries(&c)) {
        report(&c, c.first, "out of memory rewriting coroutine calls");
        return false;
    }
    CoWalk w{&c, {}};
    for (AstFn *f = fns; f && !c.failed; f = f->next) walk_fn(&w, f);
    return !c.failed;
}
