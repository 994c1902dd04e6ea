// The module lowering driver: the one way into lowering. It builds the module's tables, creates
// one TacFn per function, lowers every body and finishes the module.
#pragma once

#include "lower/lower.h"

struct Arena;
struct DispatchRegistry;

// The module's TAC, or null (no module, no memory). Errors go through diag (null: silent).
TacModule *vesk_lower(Arena *arena, AstModule *module, DiagFn diag, void *user);
TacModule *vesk_lower_with_registry(Arena *arena, AstModule *module, const DispatchRegistry *registry, DiagFn diag,
                                    void *user);
// One complete lowering run; unsettled_out (may be null) receives the position of a coroutine
// whose frame size changed, zeroed when none did.
TacModule *lower_module_impl(Arena *arena, AstModule *module, const DispatchRegistry *registry, DiagFn diag,
                             void *user, SrcPos *unsettled_out);
// A context holding the module's type rows and layouts, for readers of memory that lowered code
// wrote (compile-time values turned into literals); null when the arena refuses.
LowerCtx *lwr_layout_context(Arena *arena, AstModule *module);
// The function whose body this thread is lowering, or null between functions.
const AstFn *lwr_fn_being_lowered();
// Starts the index-th TacFn: the context's per-function state cleared, the function and the
// component it belongs to (null none) set; the caller makes its first block.
void lwr_begin_fn(LowerCtx *ctx, u32 index, const AstFn *ast_fn, CompLayout *comp);
// Lowers the body of the module's index-th function into the TacFn of the same index.
void lower_function(LowerCtx *ctx, const AstFn *fn, u32 index);

// Process-wide switches, read into each run's context when it starts.
void vesk_set_lower_global_drops(int on);
void vesk_set_t0_bounds_checks(int on);

// The locals estimate of a statement chain and of an expression (null counts 0).
u32 count_stmt_locals(const AstStmt *s);
u32 count_expr_locals(const AstExpr *e);
// The first TacFn named exactly so that is not an import stub, or -1.
i32 lower_asm_lookup(const TacModule *module, const char *name, u32 len);
