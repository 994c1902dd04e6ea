// Statement lowering: the per-statement frame, the dispatch over statement kinds and the
// statements' own parts (loops, scope exits, for loops, declarations, return, match,
// assignment, array literals), which the expression lowering calls back into for blocks.
#pragma once

#include "lower/lower.h"

// A statement chain (or a block statement's list) without a scope of its own; stops at the
// first terminated block.
void lwr_lower_block_stmts(LowerCtx *ctx, const AstStmt *s);
// One statement inside its frame; null does only the bookkeeping.
void lwr_lower_stmt(LowerCtx *ctx, const AstStmt *s);
// The list in a scope of its own, then the scope's defers and drops.
void lwr_lower_scoped_block(LowerCtx *ctx, const AstStmt *s, SrcPos end);
// The narrowing a condition `name is T` proves for the body it guards: a component
// constraint, or a variant of a tagged union (`Shape.Circle`); nothing for other conditions.
// The caller restores the narrowing count after the body.
void lwr_push_is_narrowing(LowerCtx *ctx, const AstExpr *cond);
// The block's last instruction is ret, jump, branch or trap.
bool lwr_block_terminated(LowerCtx *ctx);
// `jump` unless the current block is terminated.
void lwr_emit_jump_open(LowerCtx *ctx, u32 block, SrcPos pos);
// The global's kind; true when its value lives in the global's own storage.
bool lwr_global_inline(LowerCtx *ctx, u32 index, VKind *out);

// Scopes and exits
void lwr_end_scope(LowerCtx *ctx, u32 depth, SrcPos pos);
// Hides the locals added since the count from name lookup.
void lwr_end_locals(LowerCtx *ctx, u32 count);
void lwr_emit_jump_exit(LowerCtx *ctx, u32 depth, u32 target, SrcPos pos);
void lwr_emit_return_exit(LowerCtx *ctx, i32 kept_local, bool error_exit, i32 value, SrcPos pos);
// Pushes a drop entry for the newest local when its value owns memory.
void lwr_register_local_drop(LowerCtx *ctx);
// The error an `or` block binds, when its operand made it: dropped on every way out of the block.
void lwr_register_handler_error(LowerCtx *ctx, u32 local, const VKind *k);
// Whether a return from here would run code (a deferred statement, a drop of a local other
// than the kept one, a pending temporary).
bool lwr_return_exit_frees(LowerCtx *ctx, i32 kept_local);
// Whether a deferred statement registered at or above the cleanup depth would run on the way
// out: it may change a local whose value a return hands over.
bool lwr_defer_pending(LowerCtx *ctx, u32 depth);
// The drops and defers above the depth without leaving the scope (an inlined body's end).
void lwr_emit_scope_drops(LowerCtx *ctx, u32 depth, SrcPos pos);

// Owned temporaries: values nobody keeps, dropped after their statement.
void lwr_temp_push(LowerCtx *ctx, u32 reg, const VKind *kind);
// Registers a fresh component instance nobody keeps: it is released with the temporaries.
void lwr_temp_push_instance(LowerCtx *ctx, u32 reg, const CompLayout *layout);
// Drops and pops the temporaries above the mark, newest first.
void lwr_temp_flush(LowerCtx *ctx, u32 mark, SrcPos pos);
// The same drops without popping, before an exit leaves the statements that made them.
void lwr_temp_emit_drops(LowerCtx *ctx, u32 mark, SrcPos pos);
// Pushes a loop; false (after reporting) when loops nest too deeply.
bool lwr_push_loop(LowerCtx *ctx, u32 continue_block, u32 break_block, u32 depth, SrcPos pos);
void lwr_pop_loop(LowerCtx *ctx);

// Statement kinds with parts of their own
void lwr_lower_while(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_leave(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_defer(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_for(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_decl(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_return(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_match(LowerCtx *ctx, const AstStmt *s);
void lwr_lower_assign(LowerCtx *ctx, const AstStmt *s);

// A 16-byte {tag, payload} pair in fresh stack storage; payload kTacNoReg stores 0.
u32 lwr_emit_tag_pair(LowerCtx *ctx, i64 tag, u32 payload, SrcPos pos);
// The error tag of a fallible result type: 2 when its success type is a value optional, else 1.
u32 lwr_type_error_tag(LowerCtx *ctx, const TypeRef *fallible);
