// Thread declarations become ordinary declarations of their module: globals for the pool and
// the events, the state struct with its accessor, drop and init functions, the thread's fns
// under generated names, and for each fn of a top-level thread an asynchronous call interface;
// the events' signatures get fire functions.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/ast_make.h"
#include "front/threads.h"

namespace {

// Lengths are compared first, and two empty names match without memcmp, so their pointers may then
// be null.
bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || memcmp(a, b, a_len) == 0);
}

bool same_word(const char *a, u32 a_len, const char *word) { return same(a, a_len, word, u32(strlen(word))); }

// A missing type counts as void, so a fn without a written result and one declared void take the
// same path.
bool is_void(const TypeRef *t) { return !t || (t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_VOID); }

// Like the other node makers here, it marks the run failed before returning null, so a caller only
// has to test the pointer and leave.
AstStmt *new_stmt(ThreadDesugarCtx *ctx, u32 kind, SrcPos pos) {
    AstStmt *s = vesk_arena_new<AstStmt>(ctx->arena);
    if (!s) {
        ctx->failed = true;
        return nullptr;
    }
    s->kind = kind;
    s->pos = pos;
    return s;
}

AstExpr *new_expr(ThreadDesugarCtx *ctx, u32 kind, SrcPos pos) {
    AstExpr *e = ast_expr_new(ctx->arena, kind, pos);
    if (!e) ctx->failed = true;
    return e;
}

AstExpr *new_ident(ThreadDesugarCtx *ctx, const char *name, u32 len, SrcPos pos) {
    AstExpr *e = new_expr(ctx, EXPR_IDENT, pos);
    if (e) {
        e->ident.name = name;
        e->ident.name_len = len;
    }
    return e;
}

TypeRef *new_type(ThreadDesugarCtx *ctx, u32 kind, SrcPos pos) {
    TypeRef *t = vesk_arena_new<TypeRef>(ctx->arena);
    if (!t) {
        ctx->failed = true;
        return nullptr;
    }
    t->kind = kind;
    t->pos = pos;
    return t;
}

TypeRef *prim_type(ThreadDesugarCtx *ctx, u32 prim, SrcPos pos) {
    TypeRef *t = new_type(ctx, TYPE_PRIM, pos);
    if (t) t->prim.prim = prim;
    return t;
}

// The global is linked before its type and initialiser are set; the caller fills them in
// afterwards. Linking through the tail keeps the globals in the order they were generated.
AstConst *append_global(ThreadDesugarCtx *ctx, AstThread *thread, const char *name, u32 len, SrcPos pos) {
    AstConst *g = vesk_arena_new<AstConst>(ctx->arena);
    if (!g) {
        ctx->failed = true;
        return nullptr;
    }
    g->pos = pos;
    g->name = name;
    g->name_len = len;
    g->thread = thread;
    *ctx->globals_tail = g;
    ctx->globals_tail = &g->next;
    return g;
}

void append_fn(ThreadDesugarCtx *ctx, AstFn *fn) {
    // A method still points to the next method of its thread here. Without the reset, the rest of
    // that list would be linked in along with it.
    fn->next = nullptr;
    *ctx->fns_tail = fn;
    ctx->fns_tail = &fn->next;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Member lookups

i32 state_index(const AstThread *t, const char *name, u32 len) {
    // The first match wins when a name occurs twice. A missing array is treated as an empty one,
    // whatever the count says.
    for (u32 i = 0; t->vars && i < t->var_count; i++)
        if (same(t->vars[i].name, t->vars[i].name_len, name, len)) return i32(i);
    return -1;
}

i32 channel_index(const AstThread *t, const char *name, u32 len) {
    for (u32 i = 0; t->events && i < t->event_count; i++)
        if (same(t->events[i].name, t->events[i].name_len, name, len)) return i32(i);
    return -1;
}

i32 method_index(const AstThread *t, const char *name, u32 len) {
    // Searches the names saved by build_fn_table, not the fns' current names, so a method is still
    // found by its source name after desugar_thread has renamed it.
    for (u32 i = 0; t->method_names && i < t->method_count; i++)
        if (same(t->method_names[i], t->method_name_lens[i], name, len)) return i32(i);
    return -1;
}

// Looks at direct children only; a thread nested two levels down is not found from the outermost
// one.
AstThread *nested_named(const AstThread *t, const char *name, u32 len) {
    for (AstThread *n = t->nested; n; n = n->next)
        if (same(n->name, n->name_len, name, len)) return n;
    return nullptr;
}

AstThread *vesk_thread_top(const AstModule *module, const char *name, u32 len) {
    if (!module) return nullptr;
    for (AstThread *t = module->threads; t; t = t->next)
        if (same(t->name, t->name_len, name, len)) return t;
    return nullptr;
}

AstThread *vesk_thread_nested(const AstThread *thread, const char *name, u32 len) {
    return thread ? nested_named(thread, name, len) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Names, types and the state pointer

const char *th_fmt(ThreadDesugarCtx *ctx, u32 *out_len, const char *fmt, ...) {
    // Formats twice: the first pass only measures, the second writes into an arena block of
    // exactly that size plus the NUL. The argument list is started again because the first pass
    // uses it up.
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char *out = n >= 0 ? static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(n) + 1, 1)) : nullptr;
    if (!out) {
        ctx->failed = true;
        return nullptr;
    }
    va_start(ap, fmt);
    vsnprintf(out, size_t(n) + 1, fmt, ap);
    va_end(ap);
    if (out_len) *out_len = u32(n);
    return out;
}

// For a thread generated as Net and the name "st" the result is Net__st. It hands back the plain
// name when the arena refuses, so callers get a usable pointer and must look at ctx->failed to
// notice.
const char *member_name(ThreadDesugarCtx *ctx, const AstThread *thread, const char *name, u32 len, u32 *out_len) {
    const char *out = th_fmt(ctx, out_len, "%.*s__%.*s", int(thread->gen_name_len), thread->gen_name, int(len), name);
    if (out) return out;
    *out_len = len;
    return name;
}

const char *type_string(ThreadDesugarCtx *ctx, const TypeRef *type) {
    // The flag separates two reasons for a null text: a type without source form, which the caller
    // reports, and a memory shortage, which fails the run here.
    bool no_memory = false;
    const char *text = type_source(ctx->arena, type, &no_memory);
    if (no_memory) th_no_memory(ctx);
    return text;
}

// Makes fresh nodes on every call, so two places that need the type, such as a let and its cast,
// don't share one tree.
TypeRef *state_ptr_type(ThreadDesugarCtx *ctx, const AstThread *thread, SrcPos pos) {
    TypeRef *ptr = new_type(ctx, TYPE_PTR, pos);
    TypeRef *named = new_type(ctx, TYPE_NAMED, pos);
    if (!ptr || !named) return nullptr;
    named->named.name = member_name(ctx, thread, "State", 5, &named->named.name_len);
    ptr->ptr.inner = named;
    return ptr;
}

// Puts `let <local>: *T__State = T__st();` at the head of the body, with T the thread's generated
// name. The node keeps the pointer to local, so that string must live as long as the tree. A body
// that isn't a block is left alone.
void state_prologue_named(ThreadDesugarCtx *ctx, const AstThread *thread, AstFn *fn, const char *local) {
    AstStmt *body = fn->body;
    if (!body || body->kind != STMT_BLOCK) return;
    SrcPos at = fn->pos;
    AstStmt *let = new_stmt(ctx, STMT_LET, at);
    TypeRef *type = state_ptr_type(ctx, thread, at);
    AstExpr *call = new_expr(ctx, EXPR_CALL, at);
    u32 len = 0;
    const char *accessor = member_name(ctx, thread, "st", 2, &len);
    AstExpr *callee = new_ident(ctx, accessor, len, at);
    // Nothing has been linked yet, so leaving here keeps the body as it was; the maker that
    // returned null has already marked the run failed.
    if (!let || !type || !call || !callee) return;
    call->call.callee = callee;
    let->let.name = local;
    let->let.name_len = u32(strlen(local));
    let->let.type = type;
    let->let.init = call;
    AstStmt **at_link = &body->block.stmts;
    // The foreign-thread entry and its exit stay first in an @any_thread fn.
    AstStmt *first = *at_link;
    // With a body of let, defer, work the new statement goes third: let, defer, __st, work. If the
    // first two statements don't have that shape, it goes first.
    if (fn->any_thread && first && first->kind == STMT_LET && first->next && first->next->kind == STMT_DEFER)
        at_link = &first->next->next;
    let->next = *at_link;
    *at_link = let;
}

// ---------------------------------------------------------------------------------------------
// Event signatures and fire functions

const char *event_sig(ThreadDesugarCtx *ctx, TypeRef *const *types, u32 count, SrcPos pos) {
    // Without an array the event is handled as having no parameters, whatever count says.
    if (!types) count = 0;
    const char **texts = count ? vesk_arena_new_array<const char *>(ctx->arena, count) : nullptr;
    if (count && !texts) {
        th_no_memory(ctx);
        return nullptr;
    }
    strbuf joined{};
    joined.piece_limit = kTextPieceLimit;
    for (u32 i = 0; i < count; i++) {
        texts[i] = type_string(ctx, types[i]);
        // Returns without a message: the caller knows the event's or parameter's name and reports
        // it. The heap buffer has to be released on this path too.
        if (!texts[i]) {
            strbuf_free(&joined);
            return nullptr;
        }
        if (i) strbuf_append(&joined, ", ");
        strbuf_append(&joined, texts[i]);
    }
    const char *text = nullptr;
    // An event without parameters appends nothing, so the buffer may have no text at all and a
    // literal stands in for it. The length test protects the cast to u32.
    if (!joined.failed && joined.length < 0xFFFFFFFFu)
        text = ast_text_copy(ctx->arena, joined.text ? joined.text : "", u32(joined.length));
    strbuf_free(&joined);
    if (!text) {
        th_no_memory(ctx);
        return nullptr;
    }
    // Signatures are compared by text, so two events that both carry "i32, u8" share one entry,
    // and the entry keeps the position of the first. Asking again for a known signature is
    // therefore harmless, and async_parts does so for each fn.
    for (u32 i = 0; i < ctx->sig_count; i++)
        if (strcmp(ctx->sigs[i].text, text) == 0) return ctx->sigs[i].text;
    // Capacity goes 8, 16, 32 and so on. The entries move when it grows, so a pointer into sigs
    // must not be kept across a call; the returned text is a separate arena string and stays
    // valid.
    if (ctx->sig_count == ctx->sig_capacity) {
        u32 cap = ctx->sig_capacity ? ctx->sig_capacity * 2 : 8;
        EventSig *grown = vesk_arena_new_array<EventSig>(ctx->arena, cap);
        if (!grown) {
            th_no_memory(ctx);
            return nullptr;
        }
        if (ctx->sig_count) memcpy(static_cast<void *>(grown), ctx->sigs, sizeof(EventSig) * ctx->sig_count);
        ctx->sigs = grown;
        ctx->sig_capacity = cap;
    }
    ctx->sigs[ctx->sig_count++] = EventSig{text, texts, count, pos};
    return text;
}

const char *fire_name(ThreadDesugarCtx *ctx, const char *sig, u32 *out_len) {
    static const char hex[] = "0123456789ABCDEF";
    static const char prefix[] = "__thread_fire_";
    // The first loop sizes the name and the second writes it. Both must use the same test for
    // plain bytes, or the writes would not fit the block. For "i32, u8" the name is
    // __thread_fire_i32_2C_20u8: a comma and a space grow from 2 bytes to 6.
    u64 n = sizeof prefix - 1;
    for (const char *s = sig; *s; s++) {
        u8 c = u8(*s);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        n += plain ? 1 : 3;
    }
    char *out = n < 0xFFFFFFFFu ? static_cast<char *>(vesk_arena_alloc(ctx->arena, n + 1, 1)) : nullptr;
    if (!out) {
        ctx->failed = true;
        return nullptr;
    }
    memcpy(out, prefix, sizeof prefix - 1);
    char *o = out + sizeof prefix - 1;
    for (const char *s = sig; *s; s++) {
        u8 c = u8(*s);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            *o++ = char(c);
        } else {
            *o++ = '_';
            *o++ = hex[c >> 4];
            *o++ = hex[c & 15];
        }
    }
    *o = 0;
    *out_len = u32(n);
    return out;
}

namespace {

// Appends text with every '$' replaced by M: the escaped signature is as long as the signature
// makes it, so it goes in unformatted.
void put_with_m(strbuf *tb, const char *text, const char *M) {
    // Copies the stretch up to each '$', then M, and goes on behind the '$'. M itself is not
    // searched, and text after the last '$' is appended in one piece.
    for (const char *s = text; *s;) {
        const char *d = strchr(s, '$');
        if (!d) {
            strbuf_append(tb, s);
            return;
        }
        strbuf_append_n(tb, s, u64(d - s));
        strbuf_append(tb, M);
        s = d + 1;
    }
}

}  // namespace

namespace {

const AstFn *fn_named(const AstModule *m, const char *name, u32 len) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (same(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

bool struct_named(const AstModule *m, const char *name, u32 len) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (same(s->name, s->name_len, name, len)) return true;
    return false;
}

// A fire function an earlier run generated: the shape this file writes, made by the compiler.
bool is_generated_fire(const AstFn *f, u32 count) {
    // The count is one more than the signature's because the event value comes first: "i32, u8"
    // gives ev, a_0 and a_1, so 3 parameters.
    return f->synthesized && !f->receiver && !f->extern_stub && f->params && f->param_count == count + 1 &&
           same_word(f->params[0].name, f->params[0].name_len, "ev");
}

// The names of one signature's fire functions end in S: the escaped signature, or, when one of
// the names is already the module's own, the escaped signature, "__" and a number. An escaped
// signature never holds "__", so no suffix makes another signature's names. Null when an
// earlier run generated them, or when the arena refuses.
const char *fire_suffix(ThreadDesugarCtx *ctx, const EventSig *sig, const char *M) {
    const AstModule *m = ctx->module;
    // Tries the plain suffix first, then M__1, M__2 and so on. All four names have to be free
    // under the same suffix, since the generated functions refer to each other and to the record
    // by it. If the module has its own struct __thread_ev_i32, the whole set for "i32" moves to
    // i32__1.
    for (u32 k = 0;; k++) {
        const char *S = k ? th_fmt(ctx, nullptr, "%s__%u", M, k) : M;
        u32 fire_len = 0, deliver_len = 0, drop_len = 0, ev_len = 0;
        const char *fire = S ? th_fmt(ctx, &fire_len, "__thread_fire_%s", S) : nullptr;
        const char *deliver = S ? th_fmt(ctx, &deliver_len, "__thread_evdeliver_%s", S) : nullptr;
        const char *drop = S ? th_fmt(ctx, &drop_len, "__thread_evdrop_%s", S) : nullptr;
        const char *ev = S ? th_fmt(ctx, &ev_len, "__thread_ev_%s", S) : nullptr;
        if (!fire || !deliver || !drop || !ev) return nullptr;
        const AstFn *existing = fn_named(m, fire, fire_len);
        // Tested in every round, so a set that an earlier run had to put under a numbered suffix
        // is recognised as well and not generated a second time.
        if (existing && is_generated_fire(existing, sig->count)) return nullptr;
        if (!existing && !fn_named(m, deliver, deliver_len) && !fn_named(m, drop, drop_len) &&
            !struct_named(m, ev, ev_len))
            return S;
    }
}

}  // namespace

// Writes a record type and three functions for one signature. The fire function copies its
// arguments into an allocated record and posts it together with the other two: the deliverer,
// which unpacks the record and calls the handler, and the dropper, which releases it.
void gen_fire_functions(ThreadDesugarCtx *ctx, const EventSig *sig) {
    u32 name_len = 0;
    const char *name = fire_name(ctx, sig->text, &name_len);
    if (!name) return;
    // Skipping the prefix leaves the escaped signature alone, which fire_suffix uses as the base
    // for all four names.
    const char *M = fire_suffix(ctx, sig, name + strlen("__thread_fire_"));
    if (!M) return;
    const char *G = sig->text;
    // Stands between a leading *u8 and the signature: with parameters the text becomes fn(*u8,
    // i32), without any it is fn(*u8) and no stray comma appears.
    const char *sep = sig->count ? ", " : "";
    u32 n = sig->count;
    strbuf *tb = &ctx->text;
    tb_from(ctx, sig->pos);
    // The pad__ field means the record and its literal have a member even when the event has no
    // parameters. It also lets each a_N in the literal start with a comma.
    put_with_m(tb, "struct __thread_ev_$ {\n    pad__: u8;\n", M);
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, "    a_%u: %s;\n", i, sig->types[i]);
    strbuf_append(tb, "}\n\n");

    put_with_m(tb, "fn __thread_fire_$(ev: event(", M);
    strbuf_append(tb, G);
    strbuf_append(tb, ")");
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, ", a_%u: %s", i, sig->types[i]);
    // When emit_slot gives 0 the generated function does nothing more, so no record is allocated
    // for that event.
    put_with_m(tb,
               ") {\n    let raw: i64 = __threads.emit_slot(ev as i64);\n    if (raw != 0) {\n"
               "        let b: *__thread_ev_$ = __threads.alloc_block(@sizeof(__thread_ev_$)) as *__thread_ev_$;\n"
               "        *b = __thread_ev_$ { pad__: 0",
               M);
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, ", a_%u: a_%u", i, i);
    put_with_m(tb,
               " };\n        __threads.post_emit(raw, __threads.emit_self(ev as i64), b as *u8, __thread_evdeliver_$, "
               "__thread_evdrop_$);\n    }\n}\n\n",
               M);

    // The handler travels as a plain i64 and self__ decides how it is cast back: with a non-null
    // self__ it is a function taking that pointer first, otherwise one taking just the event's
    // values. This must agree with the two handler forms gen_async writes.
    put_with_m(tb,
               "fn __thread_evdeliver_$(handler: i64, self__: *u8, p: *u8) {\n"
               "    let b: *__thread_ev_$ = p as *__thread_ev_$;\n    if (self__ != null) {\n        let m: fn(*u8",
               M);
    strbuf_append(tb, sep);
    strbuf_append(tb, G);
    strbuf_append(tb, ") = handler as fn(*u8");
    strbuf_append(tb, sep);
    strbuf_append(tb, G);
    strbuf_append(tb, ");\n        m(self__");
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, ", b.a_%u", i);
    strbuf_append(tb, ");\n        return;\n    }\n    let f: fn(");
    strbuf_append(tb, G);
    strbuf_append(tb, ") = handler as fn(");
    strbuf_append(tb, G);
    strbuf_append(tb, ");\n    f(");
    // The first argument has no comma before it: two parameters give f(b.a_0, b.a_1).
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, i ? ", b.a_%u" : "b.a_%u", i);
    strbuf_append(tb, ");\n}\n\n");

    // The fields are dropped before the block is freed, because @drop still reads them through p.
    put_with_m(tb,
               "fn __thread_evdrop_$(p: *u8) {\n    @drop(p as *__thread_ev_$);\n"
               "    __threads.free_block(p, @sizeof(__thread_ev_$));\n}\n\n",
               M);
}

// ---------------------------------------------------------------------------------------------
// State

bool gen_state(ThreadDesugarCtx *ctx, AstThread *thread, bool thread_locals) {
    // A run that has already failed writes no state at all, and the caller stops work on this
    // thread.
    if (ctx->failed) return false;
    strbuf *tb = &ctx->text;
    int tl = int(thread->gen_name_len);
    const char *T = thread->gen_name;
    tb_from(ctx, thread->pos);
    strbuf_appendf(tb, "struct %.*s__State {\n", tl, T);
    for (u32 i = 0; i < thread->var_count; i++) {
        const AstThreadVar &v = thread->vars[i];
        // Each field is marked with its own variable's position, so an error in its type points at
        // that declaration; the mark after the loop returns to the thread for the generated rest.
        tb_from(ctx, v.pos);
        const char *type = type_string(ctx, v.type);
        if (!type) {
            th_type_error(ctx, v.pos, "state '%.*s' of thread '%.*s' has a type a thread's state can't hold",
                          int(v.name_len), v.name, int(thread->name_len), thread->name);
            return false;
        }
        strbuf_appendf(tb, "    %.*s: %s;\n", int(v.name_len), v.name, type);
    }
    tb_from(ctx, thread->pos);
    strbuf_append(tb, "}\n\n");
    // Thread-local variables live in two places: a module variable T__main, and a separate state
    // for code running in a task. T__ready exists so that its initialiser calls T__boot, which
    // runs the init function on T__main. The accessor asks in_task() which of the two to return.
    if (thread_locals) {
        strbuf_appendf(tb, "var %.*s__main: %.*s__State;\n", tl, T, tl, T);
        strbuf_appendf(tb, "fn %.*s__boot() -> bool {\n", tl, T);
        strbuf_appendf(tb, "    %.*s__init__(&%.*s__main as *u8);\n    return true;\n}\n", tl, T, tl, T);
        strbuf_appendf(tb, "let %.*s__ready: bool = %.*s__boot();\n\n", tl, T, tl, T);
        strbuf_appendf(tb, "@thread_safe\nfn %.*s__st() -> *%.*s__State {\n", tl, T, tl, T);
        strbuf_append(tb, "    if (__threads.in_task()) {\n");
        strbuf_appendf(tb, "        return __threads.thread_state(%.*s__init__, %.*s__drop__, @sizeof(%.*s__State)) as *%.*s__State;\n",
                  tl, T, tl, T, tl, T, tl, T);
        strbuf_appendf(tb, "    }\n    return &%.*s__main;\n}\n\n", tl, T);
    } else {
        // An ordinary thread has no such module variable: its accessor goes to thread_state each
        // time, handing over the init and drop functions and the state's size.
        strbuf_appendf(tb, "fn %.*s__st() -> *%.*s__State {\n", tl, T, tl, T);
        strbuf_appendf(tb, "    return __threads.thread_state(%.*s__init__, %.*s__drop__, @sizeof(%.*s__State)) as *%.*s__State;\n",
                  tl, T, tl, T, tl, T, tl, T);
        strbuf_append(tb, "}\n\n");
    }
    // Drops the fields of the state but doesn't free the memory behind p.
    strbuf_appendf(tb, "fn %.*s__drop__(p: *u8) {\n", tl, T);
    strbuf_appendf(tb, "    @drop(p as *%.*s__State);\n", tl, T);
    strbuf_append(tb, "}\n\n");

    // The init function, as syntax: the state block's initialisers, rewritten like the fns.
    SrcPos at = thread->pos;
    AstFn *init = vesk_arena_new<AstFn>(ctx->arena);
    AstParam *param = vesk_arena_new<AstParam>(ctx->arena);
    TypeRef *param_type = new_type(ctx, TYPE_PTR, at);
    TypeRef *u8_type = prim_type(ctx, TOK_KW_U8, at);
    AstStmt *body = new_stmt(ctx, STMT_BLOCK, at);
    AstStmt *let = new_stmt(ctx, STMT_LET, at);
    AstExpr *cast = new_expr(ctx, EXPR_CAST, at);
    AstExpr *p_ident = new_ident(ctx, "__p", 3, at);
    TypeRef *let_type = state_ptr_type(ctx, thread, at);
    TypeRef *cast_type = state_ptr_type(ctx, thread, at);
    // All fixed parts are allocated and checked before any are joined, so a refusal here leaves no
    // half-built function in the module.
    if (!init || !param || !param_type || !u8_type || !body || !let || !cast || !p_ident || !let_type || !cast_type) {
        ctx->failed = true;
        return false;
    }
    init->pos = at;
    // Joined to the thread's name this gives T__init__, the name the text above passes to
    // thread_state or calls from T__boot. The two spellings have to change together.
    init->name = member_name(ctx, thread, "init__", 6, &init->name_len);
    init->synthesized = SYNTH_USER;
    init->from_thread = thread;
    param_type->ptr.inner = u8_type;
    param->name = "__p";
    param->name_len = 3;
    param->type = param_type;
    init->params = param;
    init->param_count = 1;
    cast->cast.expr = p_ident;
    cast->cast.type = cast_type;
    let->let.name = "__st";
    let->let.name_len = 4;
    let->let.type = let_type;
    let->let.init = cast;
    body->block.stmts = let;
    init->body = body;
    // The assignments follow `let __st` in declaration order. The let must come first, since each
    // assignment goes through __st.
    AstStmt **tail = &let->next;
    ThreadWalker w{};
    w.ctx = ctx;
    w.thread = thread;
    // Must be the name of the let built above, because rewritten references in the initialisers go
    // through this local.
    w.accessor = "__st";
    w.thread_locals = thread_locals;
    for (u32 i = 0; i < thread->var_count; i++) {
        const AstThreadVar &v = thread->vars[i];
        // A variable without an initialiser gets no assignment here.
        if (!v.init) continue;
        AstStmt *assign = new_stmt(ctx, STMT_ASSIGN, v.pos);
        AstExpr *field = new_expr(ctx, EXPR_FIELD, v.pos);
        AstExpr *object = new_ident(ctx, "__st", 4, v.pos);
        if (!assign || !field || !object) return false;
        field->field.object = object;
        field->field.name = v.name;
        field->field.name_len = v.name_len;
        assign->assign.target = field;
        assign->assign.op = TOK_EQ;
        assign->assign.value = v.init;
        // Rewrites the initialiser in place, after it was linked as the assigned value, so the
        // assignment sees the result. The target is built as __st.name already and needs no walk.
        walk_expr(&w, v.init);
        *tail = assign;
        tail = &assign->next;
    }
    append_fn(ctx, init);
    // The walk returns nothing, so a failure inside it shows up only in ctx->failed.
    return !ctx->failed;
}

// ---------------------------------------------------------------------------------------------
// The asynchronous call interface of a top-level thread's fn

namespace {

// Filled by async_parts and read by gen_async while it writes the text. It must start zeroed: the
// two any_ flags are only ever OR-ed into, and R and X are left untouched when there is no result
// or error type. The arrays live in the arena.
struct AsyncParts {
    const char **types;    // per parameter its type text
    u8 *slices;            // per parameter: holds slices (a slice or a named type)
    u8 *borrowed;          // per parameter: holds slices and is readonly
    bool any_slices;
    bool any_borrowed;
    const char *R;         // the result, or the ok type of a fallible one; null for none
    const char *X;         // the error type of a fallible result, else null
    const char **sigs;     // per event of the thread its signature
};

// The parameter and result texts; false (after reporting, or silently for an event already
// reported) when the interface cannot be generated.
bool async_parts(ThreadDesugarCtx *ctx, AstThread *thread, AstFn *fn, AsyncParts *a) {
    Arena *arena = ctx->arena;
    u32 n = fn->params ? fn->param_count : 0;
    a->types = vesk_arena_new_array<const char *>(arena, n);
    a->slices = vesk_arena_new_array<u8>(arena, n);
    a->borrowed = vesk_arena_new_array<u8>(arena, n);
    a->sigs = vesk_arena_new_array<const char *>(arena, thread->event_count);
    // An empty array may come back null, so a null pointer counts as a failure only when there are
    // elements to hold.
    if ((n && (!a->types || !a->slices || !a->borrowed)) || (thread->event_count && !a->sigs)) {
        ctx->failed = true;
        return false;
    }
    int tnl = int(thread->name_len), fnl = int(fn->name_len);
    for (u32 i = 0; i < n; i++) {
        const AstParam &p = fn->params[i];
        if (p.type && p.type->kind == TYPE_EVENT_TYPE) {
            th_error(ctx, fn->pos,
                     "thread fn '%.*s.%.*s' takes an event: only a nested thread's fn does (a top-level thread fires "
                     "its own events, `event on_x(...);`)",
                     tnl, thread->name, fnl, fn->name);
            return false;
        }
        a->types[i] = type_string(ctx, p.type);
        if (!a->types[i]) {
            th_type_error(ctx, fn->pos,
                          "parameter '%.*s' of thread fn '%.*s.%.*s' has a type an async call cannot copy",
                          int(p.name_len), p.name, tnl, thread->name, fnl, fn->name);
            return false;
        }
        // A named type is counted without looking inside it. Borrowed is always a subset of this:
        // a readonly i32 has both flags 0, a readonly slice has both set.
        a->slices[i] = p.type && (p.type->kind == TYPE_SLICE || p.type->kind == TYPE_NAMED);
        a->borrowed[i] = a->slices[i] && p.readonly;
        a->any_slices |= a->slices[i];
        a->any_borrowed |= a->borrowed[i];
    }
    const TypeRef *ret = fn->ret;
    bool bad = false;
    // R and X together describe four shapes: no result (neither set), a plain result (R), a
    // fallible one without a value (X), and a fallible one with a value (both). gen_async chooses
    // its text by these two pointers.
    if (ret && ret->kind == TYPE_FALLIBLE) {
        a->R = is_void(ret->fallible.ok) ? nullptr : type_string(ctx, ret->fallible.ok);
        a->X = type_string(ctx, ret->fallible.err);
        // A null R is correct when the ok type is void, so it counts as bad only if there was a
        // type to write. The error type has no such exception.
        bad = (!is_void(ret->fallible.ok) && !a->R) || !a->X;
    } else if (!is_void(ret)) {
        a->R = type_string(ctx, ret);
        bad = !a->R;
    }
    if (bad) {
        th_type_error(ctx, fn->pos, "thread fn '%.*s.%.*s' returns a type an async call cannot deliver", tnl,
                      thread->name, fnl, fn->name);
        return false;
    }
    for (u32 j = 0; j < thread->event_count; j++) {
        const AstThreadEvent &ev = thread->events[j];
        TypeRef **types = ev.param_count ? vesk_arena_new_array<TypeRef *>(arena, ev.param_count) : nullptr;
        if (ev.param_count && !types) {
            ctx->failed = true;
            return false;
        }
        for (u32 k = 0; k < ev.param_count; k++) types[k] = ev.params[k].type;
        // Normally finds the entry gen_events registered for the same event. A null ends the
        // interface silently, because gen_events has already reported the type.
        a->sigs[j] = event_sig(ctx, types, ev.param_count, ev.pos);
        if (!a->sigs[j]) return false;
    }
    return true;
}

// Writes five declarations for one fn. The __async entry fills a Task record and submits it; __run
// calls the fn and stores the outcome in the record; __deliver passes that outcome to the
// callbacks; __drop releases the record. They share the record's field names, so a field added to
// it has to be considered in all of them.
void gen_async(ThreadDesugarCtx *ctx, AstThread *thread, AstFn *fn) {
    AsyncParts a{};
    if (!async_parts(ctx, thread, fn, &a)) return;
    strbuf *tb = &ctx->text;
    int tl = int(thread->gen_name_len), fl = int(fn->name_len);
    // F is the source name here, so this has to run before desugar_thread renames the fn. For load
    // in Net the record is Net__load__Task; after the rename it would become Net__Net__load__Task.
    const char *T = thread->gen_name, *F = fn->name;
    const char *R = a.R, *X = a.X;
    u32 n = fn->params ? fn->param_count : 0;
    SrcPos at = fn->pos;
    auto param_pos = [&](u32 i) {
        const TypeRef *t = fn->params[i].type;
        // A type node without a line has no usable position, so the mark falls back to the fn's.
        return t && t->pos.line ? t->pos : at;
    };
    // Used for the record's fields (true) and for the entry's parameters (false), which keeps the
    // names and types of both in step. For on_tick(i32) each gets on_tick: fn(i32) and on_tick__m:
    // fn(*u8, i32), the second form taking the owner first.
    auto event_handler_types = [&](bool with_m) {
        for (u32 j = 0; j < thread->event_count; j++) {
            const AstThreadEvent &ev = thread->events[j];
            const char *G = a.sigs[j];
            if (with_m) {
                strbuf_appendf(tb, "    %.*s: fn(%s);\n", int(ev.name_len), ev.name, G);
                strbuf_appendf(tb, "    %.*s__m: fn(*u8%s%s);\n", int(ev.name_len), ev.name, *G ? ", " : "", G);
            } else {
                strbuf_appendf(tb, ", %.*s: fn(%s) = null", int(ev.name_len), ev.name, G);
                strbuf_appendf(tb, ", %.*s__m: fn(*u8%s%s) = null", int(ev.name_len), ev.name, *G ? ", " : "", G);
            }
        }
    };
    auto let_t = [&]() {
        strbuf_appendf(tb, "    let t: *%.*s__%.*s__Task = p as *%.*s__%.*s__Task;\n", tl, T, fl, F, tl, T, fl, F);
    };

    // Task record.
    tb_from(ctx, at);
    strbuf_appendf(tb, "struct %.*s__%.*s__Task {\n", tl, T, fl, F);
    for (u32 i = 0; i < n; i++) {
        tb_from(ctx, param_pos(i));
        // Fields are named by index, not after the user's parameters, so a parameter called
        // owner__ or res can't collide with the record's own fields.
        strbuf_appendf(tb, "    a_%u: %s;\n", i, a.types[i]);
    }
    tb_from(ctx, at);
    strbuf_appendf(tb, "    on_done: fn(%s);\n", R ? R : "");
    strbuf_appendf(tb, "    on_done__m: fn(*u8%s%s);\n", R ? ", " : "", R ? R : "");
    if (X) {
        strbuf_appendf(tb, "    on_error: fn(%s);\n", X);
        strbuf_appendf(tb, "    on_error__m: fn(*u8, %s);\n", X);
    }
    event_handler_types(true);
    strbuf_append(tb, "    owner__: *u8;\n");
    // The field exists only with a borrowed parameter, and the runner and the dropper mention it
    // only in that case too.
    if (a.any_borrowed) strbuf_append(tb, "    thawed__: bool;\n");
    if (R) strbuf_appendf(tb, "    res: %s;\n", R);
    if (X) strbuf_appendf(tb, "    err_val: %s;\n    failed: bool;\n", X);
    strbuf_append(tb, "}\n\n");

    // Runner.
    tb_from(ctx, at);
    strbuf_appendf(tb, "fn %.*s__%.*s__run(p: *u8) {\n", tl, T, fl, F);
    let_t();
    // The generated defer runs on every way out of the runner, including the return after an
    // error. It makes the closing call for each borrowed parameter and then sets thawed__, which
    // tells the dropper not to make it again.
    if (a.any_borrowed) {
        strbuf_append(tb, "    defer {\n");
        for (u32 i = 0; i < n; i++)
            if (a.borrowed[i]) strbuf_appendf(tb, "        @__task_slices(&t.a_%u, 3, \"\");\n", i);
        strbuf_append(tb, "        t.thawed__ = true;\n    }\n");
    }
    for (u32 j = 0; j < thread->event_count; j++) {
        int el = int(thread->events[j].name_len);
        const char *E = thread->events[j].name;
        // The number j is the event's index in the thread, the same value gen_events stores in the
        // event's global. The second event therefore uses slot 1 on both sides. The last argument
        // records whether the owner-taking form of the handler was chosen.
        strbuf_appendf(tb,
                  "    if (t.%.*s__m != null) { __threads.set_emit(%u, t.%.*s__m as i64, true); } else { "
                  "__threads.set_emit(%u, t.%.*s as i64, false); }\n",
                  el, E, j, el, E, j, el, E);
    }
    strbuf_append(tb, R ? "    t.res = " : "    ");
    // Calls the fn by its generated name T__F, which desugar_thread gives it after this text is
    // written.
    strbuf_appendf(tb, "%.*s__%.*s(", tl, T, fl, F);
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, i ? ", t.a_%u" : "t.a_%u", i);
    strbuf_append(tb, ")");
    // On an error the value goes into err_val and failed is set, then the runner returns, so res
    // is never assigned for a failed call.
    if (X)
        strbuf_append(tb, " or {\n        t.err_val = err;\n        t.failed = true;\n        return;\n    };\n");
    else
        strbuf_append(tb, ";\n");
    strbuf_append(tb, "}\n\n");

    // Deliverer.
    tb_from(ctx, at);
    strbuf_appendf(tb, "fn %.*s__%.*s__deliver(p: *u8) {\n", tl, T, fl, F);
    let_t();
    // A failed task returns after its error callbacks, so on_done is not called for it. In both
    // pairs the form taking the owner wins when both are set.
    if (X)
        strbuf_append(tb, "    if (t.failed) {\n        if (t.on_error__m != null) { t.on_error__m(t.owner__, t.err_val); }\n"
                    "        else if (t.on_error != null) { t.on_error(t.err_val); }\n        return;\n    }\n");
    strbuf_appendf(tb, "    if (t.on_done__m != null) { t.on_done__m(t.owner__%s); }\n", R ? ", t.res" : "");
    strbuf_appendf(tb, "    else if (t.on_done != null) { t.on_done(%s); }\n", R ? "t.res" : "");
    strbuf_append(tb, "}\n\n");

    // Dropper.
    tb_from(ctx, at);
    strbuf_appendf(tb, "fn %.*s__%.*s__drop(p: *u8) {\n", tl, T, fl, F);
    strbuf_appendf(tb, "    @drop(p as *%.*s__%.*s__Task);\n", tl, T, fl, F);
    if (a.any_slices) {
        let_t();
        // Slices that were not borrowed get their closing call here every time. Borrowed ones get
        // it only if thawed__ is still false, as when the task is dropped without its runner
        // having reached the defer.
        for (u32 i = 0; i < n; i++) {
            if (!a.slices[i]) continue;
            if (a.borrowed[i])
                strbuf_appendf(tb, "    if (!t.thawed__) { @__task_slices(&t.a_%u, 3, \"\"); }\n", i);
            else
                strbuf_appendf(tb, "    @__task_slices(&t.a_%u, 1, \"\");\n", i);
        }
    }
    // Comes last, because the lines before it still read the record through p.
    strbuf_appendf(tb, "    __threads.free_block(p, @sizeof(%.*s__%.*s__Task));\n", tl, T, fl, F);
    strbuf_append(tb, "}\n\n");

    // Entry.
    tb_from(ctx, at);
    strbuf_appendf(tb, "%sfn %.*s__%.*s__async(", thread->pub ? "pub " : "", tl, T, fl, F);
    for (u32 i = 0; i < n; i++) {
        tb_from(ctx, param_pos(i));
        // Each parameter can end in a comma because on_done always follows, even for a fn without
        // parameters.
        strbuf_appendf(tb, "%sa_%u: %s, ", fn->params[i].readonly ? "readonly " : "", i, a.types[i]);
    }
    tb_from(ctx, at);
    // All callbacks default to null, so a caller can leave out those it doesn't need; the
    // deliverer tests for null before each call. The fn's own parameters come first and have no
    // defaults.
    strbuf_appendf(tb, "on_done: fn(%s) = null", R ? R : "");
    strbuf_appendf(tb, ", on_done__m: fn(*u8%s%s) = null", R ? ", " : "", R ? R : "");
    if (X) {
        strbuf_appendf(tb, ", on_error: fn(%s) = null", X);
        strbuf_appendf(tb, ", on_error__m: fn(*u8, %s) = null", X);
    }
    event_handler_types(false);
    strbuf_append(tb, ", owner__: *u8 = null) -> __threads.TaskHandle {\n");
    strbuf_appendf(tb, "    let p: *%.*s__%.*s__Task = __threads.alloc_block(@sizeof(%.*s__%.*s__Task)) as *%.*s__%.*s__Task;\n",
              tl, T, fl, F, tl, T, fl, F, tl, T, fl, F);
    for (u32 i = 0; i < n; i++) {
        if (!a.slices[i]) continue;
        // The slice call gets the address of a local copy, and that copy goes into the record. The
        // codes come in pairs: 0 here is matched by 1 in the dropper, and 2 here by 3 in the
        // runner's defer or the dropper. Changing one side alone breaks the pair.
        strbuf_appendf(tb, "    var a_%u__c: %s = a_%u;\n", i, a.types[i], i);
        if (a.borrowed[i])
            strbuf_appendf(tb, "    @__task_slices(&a_%u__c, 2, \"%.*s\");\n", i, int(fn->params[i].name_len),
                      fn->params[i].name);
        else
            strbuf_appendf(tb, "    @__task_slices(&a_%u__c, 0, \"\");\n", i);
    }
    strbuf_appendf(tb, "    *p = %.*s__%.*s__Task { ", tl, T, fl, F);
    // Parameters that were copied are taken from a_N__c, the others directly. With a slice and an
    // i32 the literal starts a_0: a_0__c, a_1: a_1.
    for (u32 i = 0; i < n; i++) strbuf_appendf(tb, a.slices[i] ? "a_%u: a_%u__c, " : "a_%u: a_%u, ", i, i);
    strbuf_append(tb, "on_done: on_done, on_done__m: on_done__m");
    if (X) strbuf_append(tb, ", on_error: on_error, on_error__m: on_error__m");
    for (u32 j = 0; j < thread->event_count; j++) {
        int el = int(thread->events[j].name_len);
        const char *E = thread->events[j].name;
        strbuf_appendf(tb, ", %.*s: %.*s, %.*s__m: %.*s__m", el, E, el, E, el, E, el, E);
    }
    // The trailing .. covers the fields not named in the literal: thawed__, res, err_val and
    // failed, as far as this record has them.
    strbuf_append(tb, ", owner__: owner__, .. };\n");
    // The pool's name has four underscores: member_name joins "Net" and "__pool" with "__", giving
    // Net____pool. It is passed by address, and the thread's pool limits are written into the text
    // as numbers.
    strbuf_appendf(tb,
              "    return __threads.submit(%.*s__%.*s__run, %.*s__%.*s__deliver, %.*s__%.*s__drop, p as *u8, owner__, "
              "&%.*s____pool, %u, %u);\n",
              tl, T, fl, F, tl, T, fl, F, tl, T, fl, F, tl, T, thread->pool_min, thread->pool_max);
    strbuf_append(tb, "}\n\n");
}

// The fn table: the methods as an array with their names beside.
bool build_fn_table(ThreadDesugarCtx *ctx, AstThread *thread) {
    // Saves the source names beside the fns. desugar_thread later overwrites each fn's name and
    // relinks its next pointer, so afterwards neither the list nor the fns themselves could give
    // this information.
    u32 n = 0;
    for (AstFn *f = thread->methods; f; f = f->next) n++;
    // Cleared first, so a thread without fns, or one whose arrays were refused, has an empty table
    // and lookups find nothing.
    thread->method_count = 0;
    if (!n) return true;
    AstFn **fns = vesk_arena_new_array<AstFn *>(ctx->arena, n);
    const char **names = vesk_arena_new_array<const char *>(ctx->arena, n);
    u32 *lens = vesk_arena_new_array<u32>(ctx->arena, n);
    if (!fns || !names || !lens) {
        ctx->failed = true;
        return false;
    }
    u32 i = 0;
    for (AstFn *f = thread->methods; f; f = f->next, i++) {
        fns[i] = f;
        names[i] = f->name;
        lens[i] = f->name_len;
    }
    thread->method_fns = fns;
    thread->method_names = names;
    thread->method_name_lens = lens;
    thread->method_count = n;
    return true;
}

void gen_events(ThreadDesugarCtx *ctx, AstThread *thread) {
    if (!thread->event_count || !thread->events) return;
    // Only the first event is reported, and none of a nested thread's events gets a global.
    if (thread->parent) {
        th_error(ctx, thread->events[0].pos,
                 "nested thread '%.*s' declares an event: only a top-level thread does (its fns pass an event down as "
                 "an event(...) parameter)",
                 int(thread->name_len), thread->name);
        return;
    }
    for (u32 i = 0; i < thread->event_count; i++) {
        AstThreadEvent &ev = thread->events[i];
        // Both names are already parameters of the async entry and fields of its record, so an
        // event called that would declare them twice. The loop goes on, so the remaining events
        // are still checked.
        if (same_word(ev.name, ev.name_len, "on_done") || same_word(ev.name, ev.name_len, "on_error")) {
            th_error(ctx, ev.pos, "'%.*s' is the async call's callback for the result: name the event otherwise",
                     int(ev.name_len), ev.name);
            continue;
        }
        TypeRef **types = ev.param_count ? vesk_arena_new_array<TypeRef *>(ctx->arena, ev.param_count) : nullptr;
        if (ev.param_count && !types) {
            ctx->failed = true;
            return;
        }
        for (u32 k = 0; k < ev.param_count; k++) types[k] = ev.params[k].type;
        // Registers the signature, so that its fire functions can be generated from the table.
        // After a bad type the loop continues, and one run can report several events.
        if (!event_sig(ctx, types, ev.param_count, ev.pos)) {
            th_type_error(ctx, ev.pos, "event '%.*s' has a parameter type an event cannot carry", int(ev.name_len),
                          ev.name);
            continue;
        }
        TypeRef *type = new_type(ctx, TYPE_EVENT_TYPE, ev.pos);
        AstExpr *index = new_expr(ctx, EXPR_INT, ev.pos);
        u32 len = 0;
        const char *name = member_name(ctx, thread, ev.name, ev.name_len, &len);
        if (!type || !index) return;
        type->event_type.params = types;
        type->event_type.param_count = types ? ev.param_count : 0;
        // The event's global holds nothing but its index: for the third event of Net, Net__on_x
        // starts as 2. The generated fire function passes this value to emit_slot.
        index->int_lit.value = i64(i);
        AstConst *g = append_global(ctx, thread, name, len, ev.pos);
        if (!g) return;
        g->type = type;
        g->init = index;
        g->thread_var = 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One thread

void desugar_thread(ThreadDesugarCtx *ctx, AstThread *thread, AstThread *parent) {
    // Set before anything else, so a thread that fails halfway still counts as handled and the
    // loop over nested threads won't start it again.
    thread->desugared = 1;
    thread->parent = parent;
    // A top-level thread keeps its source name, and a nested one is prefixed by its parent: Io
    // inside Net becomes Net__Io, and Sub inside that Net__Io__Sub. A name the parent has already
    // assigned is kept.
    if (!parent) {
        thread->gen_name = thread->name;
        thread->gen_name_len = thread->name_len;
    } else if (!thread->gen_name) {
        thread->gen_name = member_name(ctx, parent, thread->name, thread->name_len, &thread->gen_name_len);
    }
    if (ctx->failed && !thread->gen_name) return;

    // Its outcome isn't tested, so a thread with a bad event still has its state and fns checked
    // for further errors.
    gen_events(ctx, thread);

    u32 pool_len = 0;
    const char *pool_name = member_name(ctx, thread, "__pool", 6, &pool_len);
    AstConst *pool = append_global(ctx, thread, pool_name, pool_len, thread->pos);
    TypeRef *pool_type = prim_type(ctx, TOK_KW_I64, thread->pos);
    if (!pool || !pool_type) return;
    // Mutable because the async entries pass its address to submit.
    pool->mutable_ = 1;
    pool->type = pool_type;

    // Has to come before the loop over the fns, which renames them and takes them out of their
    // list.
    if (!build_fn_table(ctx, thread)) return;
    // Nested threads get their generated names now, before this thread's fns are walked, although
    // their own declarations are generated only at the end.
    for (AstThread *n = thread->nested; n; n = n->next) {
        if (n->gen_name) continue;
        u32 len = 0;
        const char *name = th_fmt(ctx, &len, "%.*s__%.*s", int(thread->gen_name_len), thread->gen_name,
                                  int(n->name_len), n->name);
        n->gen_name = name ? name : n->name;
        n->gen_name_len = name ? len : 0;
    }

    // A thread without variables gets no state struct and no accessor; the same test below keeps
    // its fns from receiving a prologue that would call one.
    if (thread->var_count && !gen_state(ctx, thread, false)) return;

    // Goes through the table and not the linked list, because append_fn clears each fn's next
    // pointer.
    for (u32 i = 0; i < thread->method_count; i++) {
        AstFn *fn = thread->method_fns[i];
        for (u32 k = 0; fn->params && k < fn->param_count; k++) {
            const AstParam &p = fn->params[k];
            if (!p.type || p.type->kind != TYPE_EVENT_TYPE) continue;
            // An event-typed parameter registers its signature just as a declared event does, so a
            // signature that occurs only in a parameter is in the table as well.
            if (!event_sig(ctx, p.type->event_type.params, p.type->event_type.param_count, p.type->pos))
                th_type_error(ctx, fn->pos, "event parameter '%.*s' has a parameter type an event cannot carry",
                              int(p.name_len), p.name);
        }
        // The generated names depend only on the thread and fn name, so a second fn of the same
        // name would declare the whole set twice. With fns a, b, a the third gets no async
        // interface but is still renamed and moved.
        bool first_of_name = true;
        for (u32 k = 0; k < i && first_of_name; k++)
            if (same(thread->method_names[k], thread->method_name_lens[k], fn->name, fn->name_len)) first_of_name = false;
        if (!parent && first_of_name) gen_async(ctx, thread, fn);
        fn->name = member_name(ctx, thread, thread->method_names[i], thread->method_name_lens[i], &fn->name_len);
        fn->from_thread = thread;
        // The walk comes before the prologue, so the walker doesn't see the inserted `let __st`
        // among the fn's own statements.
        walk_fn(ctx, thread, fn);
        if (thread->var_count) state_prologue_named(ctx, thread, fn, "__st");
        append_fn(ctx, fn);
    }
    // The fns now belong to the list behind fns_tail, so the thread gives up its own; method_fns
    // still points at them.
    thread->methods = nullptr;

    // Nested threads come last, depth first, with their names already set by the loop above. One
    // that is marked desugared is skipped, so its declarations aren't generated twice.
    for (AstThread *n = thread->nested; n; n = n->next)
        if (!n->desugared) desugar_thread(ctx, n, thread);
}
