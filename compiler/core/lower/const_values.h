// Module constants whose value is built at run time: what their initializers may see, and the
// value of a scalar one computed once per function, at its entry.
#pragma once

#include "lower/lower.h"

// While it lives, lowering sees what a constant's initializer sees where the constant is
// declared: no local, narrowing, index fact or component member of the place that uses it, so
// that `let B = 100;` beside a use of `const A = B + 1;` leaves A's value alone.
struct LwrConstScope {
    explicit LwrConstScope(LowerCtx *ctx);
    ~LwrConstScope();
    LwrConstScope(const LwrConstScope &) = delete;
    LwrConstScope &operator=(const LwrConstScope &) = delete;

private:
    LowerCtx *ctx_;
    u32 floor_, narrow_, proven_, ranged_, subst_reg_;
    const AstExpr *subst_;
    CompLayout *comp_;
};

// Code every block of the function may use goes into its entry block: the entry's own jump or
// branch is taken off by lwr_entry_begin and put back by lwr_entry_end, in whichever block the
// code left current, so the entry's control flow stays whole.
struct LwrEntryCode {
    u32 before;   // the block current before
    bool moved;   // the entry block was made current
    bool had_term;
    TacIns term;
};
void lwr_entry_begin(LowerCtx *ctx, LwrEntryCode *code);
void lwr_entry_end(LowerCtx *ctx, LwrEntryCode *code);

// The value of a scalar constant whose initializer is not a literal, computed at the function's
// entry the first time the function uses it and read from a local at every use; the constants
// it names that are computed so too come first, from the far end of their chain, so a chain of
// any length costs its length once. kTacNoReg when the constant is lowered at its use instead.
u32 lwr_const_entry_value(LowerCtx *ctx, const AstConst *c, SrcPos pos);
// Every value computed for the previous function is forgotten.
void lwr_const_values_forget(LowerCtx *ctx);
