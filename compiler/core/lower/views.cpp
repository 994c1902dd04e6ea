// Component views at run time: view nodes, conditional and list functions, prop updates.
#include "lower/views.h"

#include "lower/components.h"
#include "lower/emit.h"
#include "lower/services.h"

u32 lwr_view_fn_bound(const AstComponent *) { return 0; }

bool lwr_create_view_fns(LowerCtx *, CompLayout *) { return true; }

void lwr_lower_view_fns(LowerCtx *, CompLayout *) {}

void lwr_emit_init_view_body(LowerCtx *ctx, CompLayout *l, u32 inst, SrcPos pos) {
    const AstComponent *c = l->decl;
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(inst), tac_reg(lwr_emit_const(ctx, 0, RT_I64, pos)), tac_store_field_x(0, 24)), pos);
    if (c->view) lwr_report_once(ctx, c, c->pos, "a component view cannot be lowered in this build yet");
}

u32 lwr_emit_view_deps(LowerCtx *, CompLayout *, SrcPos) { return kTacNoReg; }
