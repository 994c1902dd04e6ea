#include "check/pending.h"

#include "check/expr.h"
#include "check/function.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"

void pending_components(TcContext *ctx) {
    for (const AstComponent *c = ctx->module->components; c; c = c->next) {
        bool var_inits = false;
        for (u32 k = 0; c->vars && k < c->var_count && !var_inits; k++) var_inits = c->vars[k].init != nullptr;
        if (!(c->props && c->prop_count) && !var_inits && !c->view) continue;
        tc_not_checked(ctx, PENDING_COMPONENTS, c->pos, "a component prop, var initialiser or view");
        return;
    }
}
