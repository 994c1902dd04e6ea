// Reference rewriting inside threads: a thread's members written by their bare names become
// the generated declarations (state through the state pointer), locals that would hide a
// member are refused, and `@fan` pipes become calls of generated fan functions. The same walk
// rewrites a module's thread-local variables. The walk keeps its pending work on the heap, so
// long chains and deep trees never cost the machine stack.
#include <cstring>

#include "front/ast_make.h"
#include "front/threads.h"
#include "front/work_stack.h"

namespace {

bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || memcmp(a, b, a_len) == 0);
}

enum TwKind : u8 {
    TW_EXPR,         // an expression
    TW_STMT,         // one statement
    TW_STMTS,        // a statement and its successors
    TW_RESTORE,      // close a scope: count goes back
    TW_DECLARE,      // record a local
    TW_VIEWS,        // a view node and its siblings
    TW_FAN_CHECK,    // a fan pipe whose parts were walked
    TW_FAN_FINISH,   // a fan pipe whose arguments were walked
};

// Which fields count depends on the kind: TW_RESTORE uses count, TW_DECLARE uses name, len and
// pos, and the other kinds use node.
struct TwWork {
    u8 kind;  // TwKind
    u32 count;
    void *node;
    const char *name;
    u32 len;
    SrcPos pos;
};

struct TwRun {
    ThreadWalker *w;
    WorkStack<TwWork> stack;

    // A null node is dropped here, so callers push optional children such as a missing else branch
    // or a bare return's value without testing them.
    void push(u8 kind, void *node) {
        if (node) stack.push(TwWork{kind, 0, node, nullptr, 0, {}});
    }
    void expr(AstExpr *e) { push(TW_EXPR, e); }
    // The stack hands back the last item first, so the list is pushed from its end and the
    // expressions are walked in source order.
    void exprs(AstExpr **es, u32 n) {
        if (!es) return;
        for (u32 i = n; i > 0; i--) expr(es[i - 1]);
    }
    // Takes the count of locals at the moment of the push, not of the pop. It must therefore be
    // pushed before the contents of the scope: it then comes off after them and drops whatever
    // they declared.
    void restore() { stack.push(TwWork{TW_RESTORE, w->count, nullptr, nullptr, 0, {}}); }
    void declare(const char *name, u32 len, SrcPos pos) {
        stack.push(TwWork{TW_DECLARE, 0, nullptr, name, len, pos});
    }
};

bool in_scope(const ThreadWalker *w, const char *name, u32 len) {
    for (u32 i = 0; i < w->count; i++)
        if (same(w->names[i], w->lengths[i], name, len)) return true;
    return false;
}

// Refuses a local that takes a member's name, then records it. Empty names and `_` bind nothing
// and are ignored, so a `for` without an index name can be passed in as it is. For module
// variables only the variables themselves can clash.
void declare(ThreadWalker *w, const char *name, u32 len, SrcPos pos) {
    if (!name || !len || (len == 1 && name[0] == '_')) return;
    const AstThread *t = w->thread;
    if (w->thread_locals) {
        if (state_index(t, name, len) >= 0)
            th_error(w->ctx, pos,
                     "'%.*s' is a @thread_local var of the module: a local can't take the name (rename the local)",
                     int(len), name);
    } else {
        const char *kind = state_index(t, name, len) >= 0     ? "state"
                           : channel_index(t, name, len) >= 0 ? "event"
                           : method_index(t, name, len) >= 0  ? "fn"
                           : nested_named(t, name, len)       ? "nested thread"
                                                              : nullptr;
        if (kind)
            th_error(w->ctx, pos,
                     "'%.*s' is a %s of thread '%.*s': a local of its fns can't take the name (rename the local)",
                     int(len), name, kind, int(t->name_len), t->name);
    }
    // Names beyond the table's size are not recorded. The clash with a member was tested above,
    // before this limit, so a full table does not let a local hide a member.
    if (w->count < kThreadWalkerLocals) {
        w->names[w->count] = name;
        w->lengths[w->count] = len;
        w->count++;
    }
}

// A plain identifier naming a member of the walker's thread, as opposed to a local.
bool names_member_object(const ThreadWalker *w, const AstExpr *e) {
    // This holds for any identifier that is neither a local nor state, even one that names nothing
    // in the thread, so callers still have to look the name up with nested_named.
    return e && e->kind == EXPR_IDENT && !in_scope(w, e->ident.name, e->ident.name_len) &&
           state_index(w->thread, e->ident.name, e->ident.name_len) < 0;
}

// Locals win over members, and a name that is neither stays as written. State `n` becomes `__st.n`
// in a thread's fn, `__tls.n` in a module fn and `__tl__st().n` where call_accessor is set; events
// and fns only get their generated name. The node is changed in place, so the parent's pointer to
// it stays good.
void rewrite_ident(TwRun *r, AstExpr *e) {
    ThreadWalker *w = r->w;
    ThreadDesugarCtx *ctx = w->ctx;
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    if (in_scope(w, name, len)) return;
    if (state_index(w->thread, name, len) >= 0) {
        AstExpr *object;
        if (w->call_accessor) {
            object = ast_expr_new(ctx->arena, EXPR_CALL, e->pos);
            AstExpr *callee = ast_expr_new(ctx->arena, EXPR_IDENT, e->pos);
            if (object && callee) {
                callee->ident.name = "__tl__st";
                callee->ident.name_len = 8;
                object->call.callee = callee;
            } else {
                object = nullptr;
            }
        } else {
            object = ast_expr_new(ctx->arena, EXPR_IDENT, e->pos);
            if (object) {
                object->ident.name = w->accessor ? w->accessor : "__st";
                object->ident.name_len = u32(strlen(object->ident.name));
            }
        }
        // No message is given here: error_count stays as it was, and desugar_module reports a
        // failure that has none as out of memory.
        if (!object) {
            ctx->failed = true;
            return;
        }
        // The name was copied out of the node beforehand, since the node stops being an identifier
        // here. The new object is not pushed, so it is not looked up or rewritten itself.
        ast_expr_become(e, EXPR_FIELD);
        e->field.object = object;
        e->field.name = name;
        e->field.name_len = len;
        // Tells walk_tl_fn that the function needs the prologue that declares its accessor.
        w->accessor_used = true;
        return;
    }
    if (channel_index(w->thread, name, len) >= 0 || method_index(w->thread, name, len) >= 0) {
        u32 out_len = len;
        e->ident.name = member_name(ctx, w->thread, name, len, &out_len);
        e->ident.name_len = out_len;
    }
}

// ---------------------------------------------------------------------------------------------
// @fan

// The nested thread and its fn that a fan pipe's right side names, with the call (null for a
// bare fn); false when the right side is no such name (after reporting, when report is set).
struct FanTarget {
    AstThread *nested;
    AstFn *fn;
    AstExpr *call;
    const char *fn_name;
    u32 fn_name_len;
};

// A desugared thread is searched through its method table, which still answers to the name in the
// source; before that the names in the method list are the source names themselves.
AstFn *nested_fn(const AstThread *n, const char *name, u32 len) {
    if (n->desugared) {
        i32 i = method_index(n, name, len);
        return i >= 0 ? n->method_fns[i] : nullptr;
    }
    for (AstFn *f = n->methods; f; f = f->next)
        if (same(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// Accepts `nested.fn` and `nested.fn(args)`. It runs twice for a pipe, first with reports in
// fan_check and then silently in fan_finish, and gives the same answer both times because only the
// arguments are walked in between.
bool fan_target(ThreadWalker *w, AstExpr *pipe, FanTarget *out, bool report) {
    AstThread *t = w->thread;
    AstExpr *right = pipe->pipe.right;
    out->call = right && right->kind == EXPR_CALL ? right : nullptr;
    AstExpr *callee = out->call ? out->call->call.callee : right;
    AstThread *n = nullptr;
    if (callee && callee->kind == EXPR_FIELD && names_member_object(w, callee->field.object))
        n = nested_named(t, callee->field.object->ident.name, callee->field.object->ident.name_len);
    if (!n) {
        if (!report) return false;
        if (t->nested)
            th_error(w->ctx, pipe->pos,
                     "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is "
                     "`<nested>.<fn>`, a fn of a thread nested in '%.*s' (such as '%.*s')",
                     int(t->name_len), t->name, int(t->nested->name_len), t->nested->name);
        else
            th_error(w->ctx, pipe->pos,
                     "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is "
                     "`<nested>.<fn>`, a fn of a thread nested in '%.*s', which has none (nest a "
                     "`thread pieces { fn piece(...) }` in it)",
                     int(t->name_len), t->name);
        return false;
    }
    out->nested = n;
    out->fn_name = callee->field.name;
    out->fn_name_len = callee->field.name_len;
    out->fn = nested_fn(n, out->fn_name, out->fn_name_len);
    if (!out->fn) {
        if (report)
            th_error(w->ctx, pipe->pos, "thread '%.*s' has no fn '%.*s'", int(n->name_len), n->name,
                     int(out->fn_name_len), out->fn_name);
        return false;
    }
    return true;
}

// An argument list may carry a name array whose entries are all null; only a non-null entry means
// that an argument was given by name.
bool has_arg_names(const AstExpr *call) {
    if (!call || !call->call.arg_names) return false;
    for (u32 i = 0; i < call->call.arg_count; i++)
        if (call->call.arg_names[i]) return true;
    return false;
}

u32 call_arg_count(const AstExpr *call) { return call && call->call.args ? call->call.arg_count : 0; }

// After the parts were walked: the checks, then the arguments are walked.
void fan_check(TwRun *r, AstExpr *pipe) {
    ThreadWalker *w = r->w;
    FanTarget ft{};
    if (!fan_target(w, pipe, &ft, true)) return;
    if (has_arg_names(ft.call)) {
        th_error(w->ctx, pipe->pos,
                 "the fn after `@fan(...) |>` takes its arguments after the piece in order, not by name");
        return;
    }
    // The piece fills the first parameter, so a fn with three parameters needs exactly two written
    // arguments, and a bare fn (k is 0) must have exactly one parameter. Zero parameters are
    // refused first because p - 1 is unsigned and would wrap round.
    u32 k = call_arg_count(ft.call);
    u32 p = ft.fn->params ? ft.fn->param_count : 0;
    const AstThread *n = ft.nested;
    if (p == 0) {
        th_error(w->ctx, pipe->pos,
                 "'%.*s.%.*s' takes no parameter: the fn after `@fan(...) |>` takes each piece as its first",
                 int(n->name_len), n->name, int(ft.fn_name_len), ft.fn_name);
        return;
    }
    if (k != p - 1) {
        th_error(w->ctx, pipe->pos, "'%.*s.%.*s' takes %u argument%s after the piece, %u given", int(n->name_len),
                 n->name, int(ft.fn_name_len), ft.fn_name, p - 1, p - 1 == 1 ? "" : "s", k);
        return;
    }
    // Pushed before the arguments so that it comes off after them: by then the references and any
    // fans inside the arguments have been rewritten, and the call can take them over as they are.
    r->stack.push(TwWork{TW_FAN_FINISH, 0, pipe, nullptr, 0, {}});
    if (ft.call) r->exprs(ft.call->call.args, ft.call->call.arg_count);
}

// A test that also marks: the first question about a fn records it and answers false, later ones
// answer true. The table grows 8, 16, 32 and so on. When it can't grow the answer is true, which
// skips the record, and the run is marked failed.
bool already_fanned(ThreadDesugarCtx *ctx, AstFn *f) {
    for (u32 i = 0; i < ctx->fanned_count; i++)
        if (ctx->fanned[i] == f) return true;
    if (ctx->fanned_count == ctx->fanned_capacity) {
        u32 cap = ctx->fanned_capacity ? ctx->fanned_capacity * 2 : 8;
        AstFn **grown = vesk_arena_new_array<AstFn *>(ctx->arena, cap);
        if (!grown) {
            ctx->failed = true;
            return true;
        }
        for (u32 i = 0; i < ctx->fanned_count; i++) grown[i] = ctx->fanned[i];
        ctx->fanned = grown;
        ctx->fanned_capacity = cap;
    }
    ctx->fanned[ctx->fanned_count++] = f;
    return false;
}

// The fan record and runner of a nested fn, once per run.
void gen_fan_record(ThreadDesugarCtx *ctx, const FanTarget &ft, const char **pt, u32 p, const char *R,
                    const char *E) {
    // For fn `f` of a thread generated as `N`, with two parameters, this writes struct `N__f__Fan`
    // with `a_0`, `a_1`, `res` and `failed`, and `N__f__fanrun`, which takes a pointer to one such
    // block, calls `N__f(t.a_0, t.a_1)` and stores the outcome in the same block.
    strbuf *tb = &ctx->text;
    const AstThread *n = ft.nested;
    int nl = int(n->gen_name_len), fl = int(ft.fn_name_len);
    const char *NT = n->gen_name, *f = ft.fn_name;
    tb_from(ctx, ft.fn->pos);
    strbuf_appendf(tb, "struct %.*s__%.*s__Fan {\n", nl, NT, fl, f);
    for (u32 i = 0; i < p; i++) strbuf_appendf(tb, "    a_%u: %s;\n", i, pt[i]);
    strbuf_appendf(tb, "    res: %s;\n", R);
    if (E) strbuf_appendf(tb, "    err_val: %s;\n", E);
    strbuf_append(tb, "    failed: bool;\n}\n\n");
    strbuf_appendf(tb, "fn %.*s__%.*s__fanrun(p: *u8) {\n", nl, NT, fl, f);
    strbuf_appendf(tb, "    let t: *%.*s__%.*s__Fan = p as *%.*s__%.*s__Fan;\n", nl, NT, fl, f, nl, NT, fl, f);
    strbuf_appendf(tb, "    t.res = %.*s__%.*s(", nl, NT, fl, f);
    for (u32 i = 0; i < p; i++) strbuf_appendf(tb, i ? ", t.a_%u" : "t.a_%u", i);
    // Only a fallible fn has an `err_val` field, so only its runner gets the `or` block. On
    // failure that block keeps the error, sets the flag that the fan function reads later, and
    // returns without setting `res`.
    if (E)
        strbuf_append(tb, ") or {\n        t.err_val = err;\n        t.failed = true;\n        __threads.fan_failed();\n"
                    "        return;\n    };\n");
    else
        strbuf_append(tb, ");\n");
    strbuf_append(tb, "}\n\n");
}

// One fan site's function.
void gen_fan_fn(ThreadDesugarCtx *ctx, const FanTarget &ft, SrcPos at, const char *name, const char **pt, u32 p,
                const char *R, const char *E) {
    // The written function fills one block per piece, runs them on the nested thread's pool, then
    // gathers the results in piece order. The field and parameter names have to agree with those
    // of gen_fan_record.
    strbuf *tb = &ctx->text;
    const AstThread *n = ft.nested;
    int nl = int(n->gen_name_len), fl = int(ft.fn_name_len);
    const char *NT = n->gen_name, *f = ft.fn_name;
    tb_from(ctx, at);
    strbuf_appendf(tb, "@thread_safe\nfn %s(parts: []%s", name, pt[0]);
    // Numbering starts at 1 because parameter 0 is the piece, taken from `parts`. With three
    // parameters the list is `parts`, `x_1`, `x_2`, and each `x_i` is later stored as `a_i` in
    // every block.
    for (u32 i = 1; i < p; i++) strbuf_appendf(tb, ", x_%u: %s", i, pt[i]);
    strbuf_appendf(tb, ") -> []%s", R);
    if (E) strbuf_appendf(tb, " or %s", E);
    strbuf_append(tb, " {\n    let n: i64 = parts.len;\n");
    // An empty slice returns before anything is allocated or the pool is touched.
    strbuf_appendf(tb, "    if (n == 0) { let none: []%s = []; return none; }\n", R);
    strbuf_appendf(tb, "    let sz: i64 = @sizeof(%.*s__%.*s__Fan);\n", nl, NT, fl, f);
    // All blocks share one allocation, with block i at byte offset i * sz. The same n and sz are
    // handed to the fan call and to `free_block`, so the three must stay in step.
    strbuf_append(tb, "    let blocks: *u8 = __threads.alloc_block(n * sz);\n    for (i in 0..n) {\n");
    strbuf_appendf(tb, "        let bl: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan;\n", nl, NT, fl,
              f, nl, NT, fl, f);
    strbuf_appendf(tb, "        *bl = %.*s__%.*s__Fan { a_0: parts[i]", nl, NT, fl, f);
    for (u32 i = 1; i < p; i++) strbuf_appendf(tb, ", a_%u: x_%u", i, i);
    strbuf_append(tb, ", .. };\n    }\n");
    strbuf_appendf(tb, "    __threads.fan(%.*s__%.*s__fanrun, blocks, n, sz, &%.*s____pool, %u, %u);\n", nl, NT, fl, f, nl,
              NT, n->pool_min, n->pool_max);
    // The results get a buffer of their own, since the returned slice has to outlive the blocks,
    // which are freed before the return.
    strbuf_appendf(tb, "    let out: *%s = __threads.fan_buffer(n * @sizeof(%s)) as *%s;\n", R, R, R);
    strbuf_append(tb, "    var failed_at: i64 = -1;\n    for (i in 0..n) {\n");
    strbuf_appendf(tb, "        let bl: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan;\n", nl, NT, fl,
              f, nl, NT, fl, f);
    // Keeps the lowest failed index, not the failure that happened first in time: if pieces 5 and
    // 2 both fail, the caller gets the error of piece 2. A failed piece has no result to move to
    // `out`.
    strbuf_append(tb, "        if (bl.failed) { if (failed_at < 0) { failed_at = i; } }\n        else { out[i] = bl.res; }\n"
                "    }\n");
    // A format shared by the error exit and the normal one. It names the record type twice, so it
    // takes the four name arguments twice, and it must run before `free_block` takes the blocks
    // away.
    const char *drop_line =
        "for (i in 0..n) { let d: *%.*s__%.*s__Fan = (blocks as i64 + i * sz) as *%.*s__%.*s__Fan; @drop(d); }\n";
    if (E) {
        strbuf_append(tb, "    if (failed_at >= 0) {\n");
        strbuf_appendf(tb, "        let fb: *%.*s__%.*s__Fan = (blocks as i64 + failed_at * sz) as *%.*s__%.*s__Fan;\n", nl,
                  NT, fl, f, nl, NT, fl, f);
        // The error is taken out into a local before the blocks are dropped and freed, because it
        // is returned after its block is gone.
        strbuf_appendf(tb, "        let e: %s = fb.err_val;\n", E);
        strbuf_append(tb, "        ");
        strbuf_appendf(tb, drop_line, nl, NT, fl, f, nl, NT, fl, f);
        strbuf_append(tb, "        __threads.free_block(blocks, n * sz);\n        return e;\n    }\n");
    }
    strbuf_append(tb, "    ");
    strbuf_appendf(tb, drop_line, nl, NT, fl, f, nl, NT, fl, f);
    strbuf_append(tb, "    __threads.free_block(blocks, n * sz);\n    return out[0..n];\n}\n\n");
}

bool module_has_fn(const AstModule *m, const char *name, u32 len) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (same(f->name, f->name_len, name, len)) return true;
    return false;
}

// The next fan site's function name, T__fanN with N counted over the run; a number whose name a
// fn of the thread (T__fanN too once renamed) or of the module already has is passed over.
const char *fan_fn_name(ThreadDesugarCtx *ctx, const AstThread *t, u32 *len) {
    for (;;) {
        u32 number = ctx->fan_counter++;
        const char *name = th_fmt(ctx, len, "%.*s__fan%u", int(t->gen_name_len), t->gen_name, number);
        if (!name) return nullptr;
        // Steps over the generated thread name and the two underscores. With the name `T` and
        // number 0 the whole is `T__fan0`, seven characters, and the part compared with the
        // thread's fns is `fan0`, 7 - 1 - 2 = 4 characters.
        const char *own = name + t->gen_name_len + 2;
        if (method_index(t, own, *len - t->gen_name_len - 2) < 0 && !module_has_fn(ctx->module, name, *len))
            return name;
    }
}

// After the arguments were walked: the types, the generated functions, and the pipe becomes
// a call of the site's fan function.
void fan_finish(TwRun *r, AstExpr *pipe) {
    ThreadWalker *w = r->w;
    ThreadDesugarCtx *ctx = w->ctx;
    FanTarget ft{};
    if (!fan_target(w, pipe, &ft, false)) return;
    const AstThread *n = ft.nested;
    AstFn *f = ft.fn;
    // At least 1 here, as fan_check has refused a fn without parameters; pt[0], the piece's type,
    // therefore exists.
    u32 p = f->param_count;
    const char **pt = vesk_arena_new_array<const char *>(ctx->arena, p);
    if (!pt) {
        ctx->failed = true;
        return;
    }
    for (u32 i = 0; i < p; i++) {
        pt[i] = type_string(ctx, f->params[i].type);
        if (!pt[i]) {
            th_type_error(ctx, pipe->pos, "parameter '%.*s' of '%.*s.%.*s' has a type a fan piece cannot carry",
                          int(f->params[i].name_len), f->params[i].name, int(n->name_len), n->name,
                          int(ft.fn_name_len), ft.fn_name);
            return;
        }
    }
    const TypeRef *ret = f->ret;
    // For a fallible fn only the success type counts, so one returning `void` or an error is
    // refused just like one without a return type.
    const TypeRef *ok = ret && ret->kind == TYPE_FALLIBLE ? ret->fallible.ok : ret;
    if (!ok || (ok->kind == TYPE_PRIM && ok->prim.prim == TOK_KW_VOID)) {
        th_error(ctx, pipe->pos,
                 "'%.*s.%.*s' returns nothing: @fan collects each piece's result into a slice, so the fn after "
                 "`@fan(...) |>` returns a value",
                 int(n->name_len), n->name, int(ft.fn_name_len), ft.fn_name);
        return;
    }
    const char *R = type_string(ctx, ok);
    // ret can be read without a test: if it were null, ok would be null too and the check above
    // would have returned.
    const char *E = ret->kind == TYPE_FALLIBLE ? type_string(ctx, ret->fallible.err) : nullptr;
    if (!R || (ret->kind == TYPE_FALLIBLE && !E)) {
        th_type_error(ctx, pipe->pos, "'%.*s.%.*s' returns a type a fan cannot collect", int(n->name_len), n->name,
                      int(ft.fn_name_len), ft.fn_name);
        return;
    }
    if (!already_fanned(ctx, f)) gen_fan_record(ctx, ft, pt, p, R, E);
    u32 name_len = 0;
    const char *name = fan_fn_name(ctx, w->thread, &name_len);
    u32 k = call_arg_count(ft.call);
    // One slot more than the written arguments, for the slice. The sum is done in 64 bits so that
    // it cannot wrap to zero.
    AstExpr **args = vesk_arena_new_array<AstExpr *>(ctx->arena, u64(k) + 1);
    AstExpr *callee = ast_expr_new(ctx->arena, EXPR_IDENT, pipe->pos);
    if (!name || !args || !callee) {
        ctx->failed = true;
        return;
    }
    gen_fan_fn(ctx, ft, pipe->pos, name, pt, p, R, E);
    // `@fan(xs) |> work.f(a, b)` in thread `T` becomes `T__fan0(xs, a, b)`. The pipe's left side
    // is read before the node turns into a call, after which its pipe fields no longer apply.
    args[0] = pipe->pipe.left;
    for (u32 i = 0; i < k; i++) args[i + 1] = ft.call->call.args[i];
    callee->ident.name = name;
    callee->ident.name_len = name_len;
    ast_expr_become(pipe, EXPR_CALL);
    pipe->call.callee = callee;
    pipe->call.args = args;
    pipe->call.arg_count = k + 1;
}

// ---------------------------------------------------------------------------------------------
// The walk

void walk_one_expr(TwRun *r, AstExpr *e) {
    ThreadWalker *w = r->w;
    // Children are pushed last to first, so they are walked in source order. Kinds without a case
    // are left untouched.
    switch (e->kind) {
    case EXPR_IDENT: rewrite_ident(r, e); break;
    case EXPR_CALL:
        r->exprs(e->call.args, e->call.arg_count);
        r->expr(e->call.callee);
        break;
    case EXPR_FIELD: {
        AstExpr *object = e->field.object;
        // With nested thread `work` generated as `T__work`, `work.f` becomes the single identifier
        // `T__work__f`. Any other object is walked on its own, and the field name after the dot is
        // never taken for a member.
        AstThread *n = names_member_object(w, object)
                           ? nested_named(w->thread, object->ident.name, object->ident.name_len)
                           : nullptr;
        if (!n) {
            r->expr(object);
            break;
        }
        u32 len = 0;
        const char *name = th_fmt(w->ctx, &len, "%.*s__%.*s", int(n->gen_name_len), n->gen_name,
                                  int(e->field.name_len), e->field.name);
        if (!name) break;
        // The new name is built first, since the field name it is made from belongs to the node
        // that changes kind here.
        ast_expr_become(e, EXPR_IDENT);
        e->ident.name = name;
        e->ident.name_len = len;
        break;
    }
    case EXPR_PIPE:
        // The right side is not pushed: walking it would fold `nested.fn` into one identifier and
        // fan_target could no longer find the thread. The thread-local walk treats a fan as a
        // plain pipe and leaves the flag for the walk of the thread.
        if (e->pipe.fan && !w->thread_locals) {
            r->stack.push(TwWork{TW_FAN_CHECK, 0, e, nullptr, 0, {}});
            r->expr(e->pipe.left);
            break;
        }
        r->expr(e->pipe.right);
        r->expr(e->pipe.left);
        break;
    case EXPR_INDEX:
        r->expr(e->index.index);
        r->expr(e->index.object);
        break;
    case EXPR_OR_RETURN:
        r->expr(e->or_return.return_val);
        r->expr(e->or_return.expr);
        break;
    case EXPR_BINARY:
        r->expr(e->binary.right);
        r->expr(e->binary.left);
        break;
    case EXPR_UNARY: r->expr(e->unary.operand); break;
    case EXPR_UNWRAP: r->expr(e->unwrap.operand); break;
    case EXPR_CAST:
    case EXPR_IS: r->expr(e->cast.expr); break;
    case EXPR_STRUCT_LIT:
        if (e->struct_lit.fields)
            for (u32 i = e->struct_lit.field_count; i > 0; i--) r->expr(e->struct_lit.fields[i - 1].value);
        break;
    case EXPR_BUILTIN: r->exprs(e->builtin.args, e->builtin.arg_count); break;
    case EXPR_INTERP: r->exprs(e->interp.parts, e->interp.part_count); break;
    case EXPR_ARRAY_LIT: r->exprs(e->array_lit.elems, e->array_lit.elem_count); break;
    case EXPR_DISPATCH:
        r->exprs(e->dispatch.args, e->dispatch.arg_count);
        r->expr(e->dispatch.object);
        break;
    case EXPR_IF_EXPR:
        r->expr(e->if_expr.else_);
        r->expr(e->if_expr.then);
        r->expr(e->if_expr.cond);
        break;
    case EXPR_OR_BLOCK:
        // Comes off in reverse: the tried expression first, still outside the scope, then `err`
        // becomes a local, then the block, and last the restore that removes `err` and the block's
        // own locals. A thread member named `err` is therefore refused here.
        r->restore();
        if (e->or_block.block)
            r->push(TW_STMTS, e->or_block.block->kind == STMT_BLOCK ? e->or_block.block->block.stmts
                                                                    : e->or_block.block);
        r->declare("err", 3, e->pos);
        r->expr(e->or_block.expr);
        break;
    // Only the arguments are walked; the callee keeps the name it was written with.
    case EXPR_ASYNC_CALL: {
        AstExpr *call = e->async_call.call;
        if (call && call->kind == EXPR_CALL) r->exprs(call->call.args, call->call.arg_count);
        break;
    }
    default: break;
    }
}

void walk_one_stmt(TwRun *r, AstStmt *s) {
    ThreadWalker *w = r->w;
    switch (s->kind) {
    case STMT_EXPR: r->expr(s->expr.expr); break;
    case STMT_RETURN: r->expr(s->return_.value); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        // Pushed before the initializer, so the name is declared after it: the initializer is
        // resolved without the new local. No restore goes with it, since the local lasts until the
        // enclosing scope closes.
        r->declare(s->let.name, s->let.name_len, s->pos);
        r->expr(s->let.init);
        break;
    case STMT_IF:
        // Both restores hold the same count, taken before either branch is walked, so locals of
        // the then branch are gone when the else branch starts.
        if (s->if_.else_) {
            r->restore();
            r->push(TW_STMT, s->if_.else_);
        }
        r->restore();
        r->push(TW_STMT, s->if_.then);
        r->expr(s->if_.cond);
        break;
    case STMT_WHILE:
        r->restore();
        r->push(TW_STMT, s->while_.body);
        r->expr(s->while_.cond);
        break;
    case STMT_FOR:
        // The iterable is walked before the loop names exist, then the variable and the index are
        // declared, and both end with the body.
        r->restore();
        r->push(TW_STMT, s->for_.body);
        r->declare(s->for_.idx, s->for_.idx_len, s->pos);
        r->declare(s->for_.var, s->for_.var_len, s->pos);
        r->expr(s->for_.iterable);
        break;
    case STMT_MATCH:
        // Arms are pushed from the last to the first, each with its own restore beneath its body
        // and bindings, so the bindings of one arm are not seen in the next. The matched value is
        // walked before all of them.
        for (u32 i = s->match.arms ? s->match.arm_count : 0; i > 0; i--) {
            const AstMatchArm &arm = s->match.arms[i - 1];
            r->restore();
            r->push(TW_STMTS, arm.body && arm.body->kind == STMT_BLOCK ? arm.body->block.stmts : arm.body);
            for (u32 b = arm.bindings ? arm.binding_count : 0; b > 0; b--)
                r->declare(arm.bindings[b - 1].as, arm.bindings[b - 1].as_len, s->pos);
        }
        r->expr(s->match.value);
        break;
    case STMT_BLOCK:
        r->restore();
        r->push(TW_STMTS, s->block.stmts);
        break;
    case STMT_DEFER:
    case STMT_ERRDEFER: r->push(TW_STMT, s->defer.stmt); break;
    case STMT_ASSIGN: {
        // The test has to come before the target is walked, because afterwards the identifier is a
        // field access. It covers a bare name only; a target such as `a.b` is not tested against
        // `let`.
        const AstExpr *target = s->assign.target;
        if (target && target->kind == EXPR_IDENT && !in_scope(w, target->ident.name, target->ident.name_len)) {
            i32 i = state_index(w->thread, target->ident.name, target->ident.name_len);
            if (i >= 0 && !w->thread->vars[i].mutable_)
                th_error(w->ctx, s->pos, "'%.*s' is a `let` of thread '%.*s': it can't be assigned (declare it `var`)",
                         int(target->ident.name_len), target->ident.name, int(w->thread->name_len), w->thread->name);
        }
        r->expr(s->assign.value);
        r->expr(s->assign.target);
        break;
    }
    default: break;
    }
}

// Follows the scheme of the statements: what is pushed last is walked first, so an instance's prop
// values come before its children and its fills.
void walk_one_view(TwRun *r, AstViewNode *v) {
    switch (v->kind) {
    case VIEW_INSTANCE:
        for (u32 i = v->instance.fills ? v->instance.fill_count : 0; i > 0; i--)
            r->push(TW_VIEWS, v->instance.fills[i - 1].children);
        r->push(TW_VIEWS, v->instance.children);
        for (u32 i = v->instance.props ? v->instance.prop_count : 0; i > 0; i--) r->expr(v->instance.props[i - 1].value);
        break;
    case VIEW_IF:
        r->push(TW_VIEWS, v->view_if.else_);
        r->push(TW_VIEWS, v->view_if.then);
        r->expr(v->view_if.cond);
        break;
    case VIEW_FOR:
        // The loop variable is in scope for the body only; the iterable is walked before it is
        // declared.
        r->restore();
        r->push(TW_VIEWS, v->view_for.body);
        r->declare(v->view_for.var, v->view_for.var_len, v->pos);
        r->expr(v->view_for.iterable);
        break;
    default: break;
    }
}

void run(TwRun *r) {
    ThreadDesugarCtx *ctx = r->w->ctx;
    TwWork it;
    while (r->stack.pop(&it)) {
        // The first failure ends the walk, so one walk stops after the item that reported. Nodes
        // rewritten up to then stay rewritten.
        if (ctx->failed) {
            r->stack.clear();
            break;
        }
        switch (it.kind) {
        case TW_EXPR: walk_one_expr(r, static_cast<AstExpr *>(it.node)); break;
        case TW_STMT: walk_one_stmt(r, static_cast<AstStmt *>(it.node)); break;
        case TW_STMTS: {
            AstStmt *s = static_cast<AstStmt *>(it.node);
            // The successor goes beneath everything the current statement pushes. It is walked
            // once that work is done, and so sees the locals the statement declared.
            r->push(TW_STMTS, s->next);
            walk_one_stmt(r, s);
            break;
        }
        case TW_RESTORE: r->w->count = it.count; break;
        case TW_DECLARE: declare(r->w, it.name, it.len, it.pos); break;
        case TW_VIEWS: {
            AstViewNode *v = static_cast<AstViewNode *>(it.node);
            r->push(TW_VIEWS, v->next);
            walk_one_view(r, v);
            break;
        }
        case TW_FAN_CHECK: fan_check(r, static_cast<AstExpr *>(it.node)); break;
        case TW_FAN_FINISH: fan_finish(r, static_cast<AstExpr *>(it.node)); break;
        }
    }
    // A push that found no memory has lost work, which leaves part of the tree unwalked; the whole
    // run has to fail.
    if (r->stack.out_of_memory) ctx->failed = true;
}

// Declares the parameters, then walks the body's statements in the function's own scope.
void walk_body(ThreadWalker *w, AstFn *fn) {
    // Parameters are declared directly and not through the stack, so a clash is already known when
    // the body is about to be walked.
    for (u32 i = 0; fn->params && i < fn->param_count; i++)
        declare(w, fn->params[i].name, fn->params[i].name_len, fn->pos);
    if (!fn->body || w->ctx->failed) return;
    TwRun r{w, {}};
    r.push(TW_STMTS, fn->body->kind == STMT_BLOCK ? fn->body->block.stmts : fn->body);
    run(&r);
}

}  // namespace

// The walker may be shared by several calls: the scopes opened inside an expression close again
// before this returns, so count ends where it began.
void walk_expr(ThreadWalker *w, AstExpr *e) {
    if (!e || w->ctx->failed) return;
    TwRun r{w, {}};
    r.expr(e);
    run(&r);
}

void walk_view(ThreadWalker *w, AstViewNode *list) {
    if (!list || w->ctx->failed) return;
    TwRun r{w, {}};
    r.push(TW_VIEWS, list);
    run(&r);
}

// No accessor is set, so state is reached through `__st`. This function adds no declaration of
// that name.
void walk_fn(ThreadDesugarCtx *ctx, AstThread *thread, AstFn *fn) {
    ThreadWalker w{};
    w.ctx = ctx;
    w.thread = thread;
    walk_body(&w, fn);
}

void walk_tl_fn(ThreadDesugarCtx *ctx, AstThread *tl_thread, AstFn *fn) {
    if (fn->extern_ || !fn->body) return;
    ThreadWalker w{};
    w.ctx = ctx;
    w.thread = tl_thread;
    w.accessor = "__tls";
    w.thread_locals = true;
    walk_body(&w, fn);
    // Added after the walk, so the prologue itself is not rewritten, and only when a reference was
    // found; a function that uses no thread-local variable is left as it was.
    if (w.accessor_used) state_prologue_named(ctx, tl_thread, fn, "__tls");
}
