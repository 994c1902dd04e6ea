// The threads desugaring: thread declarations, @thread_local variables and @any_thread
// functions become ordinary declarations of their module, partly built as syntax and partly
// written as source text that is parsed back with the user's positions.
#pragma once

#include "front/gen_source.h"

// One event signature: the parameter types of an event or event-typed parameter; each gets
// one set of fire functions.
struct EventSig {
    const char *text;    // the parameter type texts joined with ", " (NUL-terminated)
    const char **types;  // the parameter type texts
    u32 count;
    SrcPos pos;          // the first event or event parameter that registered it
};

// The state of one run of the threads desugaring over a module; on the driver's stack.
struct ThreadDesugarCtx {
    Arena *arena;                 // every node, name and text that outlives the run
    AstModule *module;            // the module being desugared
    DiagFn diag;                  // where errors go; null marks the run failed only
    void *user;
    bool failed;                  // an error was reported or the arena refused
    u32 error_count;              // errors reported (a failure without one gets a message at the end)
    bool no_memory;               // memory ran out: a type without text is then no fault of the user's
    strbuf text;                 // the generated source of the whole run (heap)
    OriginList origins;           // its position marks (heap)
    EventSig *sigs;               // the event signature table (arena, first capacity 8)
    u32 sig_count;
    u32 sig_capacity;
    AstConst **globals_tail;      // where the next generated global is linked
    AstFn **fns_tail;             // where the next moved or generated function is linked
    AstFn **fanned;               // nested fns whose fan record and runner exist (arena)
    u32 fanned_count;
    u32 fanned_capacity;
    u32 fan_counter;              // numbers the fan functions of the run, from 0
};

// The most locals a walker keeps in scope; later ones of the same function are not recorded.
inline constexpr u32 kThreadWalkerLocals = 256;

// Rewrites the references to a thread's members (or a module's thread-local variables) in one
// function or tree.
struct ThreadWalker {
    ThreadDesugarCtx *ctx;
    AstThread *thread;                         // whose members are rewritten
    const char *names[kThreadWalkerLocals];    // the locals in scope
    u32 lengths[kThreadWalkerLocals];
    u32 count;
    const char *accessor;                      // the local holding the state pointer; null: "__st"
    bool thread_locals;                        // the module's thread-local variables are rewritten
    bool accessor_used;                        // a reference went through the accessor
    bool call_accessor;                        // use a call of __tl__st() instead of the local
};

// ---------------------------------------------------------------------------------------------
// The run's shared operations

void th_error(ThreadDesugarCtx *ctx, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The error about a type without source text; once memory has run out it only fails the run,
// whose end then reports the shortage instead.
void th_type_error(ThreadDesugarCtx *ctx, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Memory ran out: the run fails.
void th_no_memory(ThreadDesugarCtx *ctx);
// The origin mark of the run's text.
void tb_from(ThreadDesugarCtx *ctx, SrcPos pos);
// The source text of a type in the arena, or null; memory running out fails the run.
const char *type_string(ThreadDesugarCtx *ctx, const TypeRef *type);
// The thread's generated name, "__" and name in the arena; the name itself when the arena refuses
// (the run marked failed).
const char *member_name(ThreadDesugarCtx *ctx, const AstThread *thread, const char *name, u32 len,
                        u32 *out_len);
// An arena text formatted from the pieces; null (the run marked failed) when the arena refuses.
const char *th_fmt(ThreadDesugarCtx *ctx, u32 *out_len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------------------------
// Thread declarations

void desugar_thread(ThreadDesugarCtx *ctx, AstThread *thread, AstThread *parent);
// The state struct, accessor, drop and init functions; false after a state type without source
// form, or when the run has already failed.
bool gen_state(ThreadDesugarCtx *ctx, AstThread *thread, bool thread_locals);
// The signature text of the parameter types from the table (registered when new); null when
// a type has no source form or memory ran out.
const char *event_sig(ThreadDesugarCtx *ctx, TypeRef *const *types, u32 count, SrcPos pos);
TypeRef *state_ptr_type(ThreadDesugarCtx *ctx, const AstThread *thread, SrcPos pos);
void state_prologue_named(ThreadDesugarCtx *ctx, const AstThread *thread, AstFn *fn, const char *local);
// The fire functions of one event signature: nothing when an earlier run generated them; under
// names with a numbered suffix when the module itself declares one of the plain names.
void gen_fire_functions(ThreadDesugarCtx *ctx, const EventSig *sig);
// The fire function's name for a signature text, in the arena: every byte but an ASCII letter or
// digit escaped as "_%02X", so distinct signatures never share a name; never cut.
const char *fire_name(ThreadDesugarCtx *ctx, const char *sig, u32 *out_len);

// The member lookups of a thread, by exact name: an index or -1, the nested thread or null.
i32 state_index(const AstThread *thread, const char *name, u32 len);
i32 channel_index(const AstThread *thread, const char *name, u32 len);
i32 method_index(const AstThread *thread, const char *name, u32 len);
AstThread *nested_named(const AstThread *thread, const char *name, u32 len);
// The top-level thread of that source name, and a nested thread of that name.
AstThread *vesk_thread_top(const AstModule *module, const char *name, u32 len);
AstThread *vesk_thread_nested(const AstThread *thread, const char *name, u32 len);

// ---------------------------------------------------------------------------------------------
// Reference rewriting

// A thread's fn: its members' references, and @fan pipes.
void walk_fn(ThreadDesugarCtx *ctx, AstThread *thread, AstFn *fn);
// Any fn, for the module's thread-local variables (through a "__tls" local it then gets).
void walk_tl_fn(ThreadDesugarCtx *ctx, AstThread *tl_thread, AstFn *fn);
// One expression, or one view list, with a walker set up by the caller (no locals in scope).
void walk_expr(ThreadWalker *w, AstExpr *e);
void walk_view(ThreadWalker *w, AstViewNode *list);

// ---------------------------------------------------------------------------------------------
// The late entries compile-time evaluation runs (the early one is the module parser's)

bool vesk_threads_desugar_late(Arena *arena, AstModule *module, DiagFn diag_fn, void *user);
bool vesk_threads_walk_thread_locals_late(Arena *arena, AstModule *module, DiagFn diag_fn, void *user);
