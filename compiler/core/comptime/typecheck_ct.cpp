// The check of a module's compile-time functions on their own: every one of them is checked,
// as compile-time code sees it, even when no const or block of the module calls it. The
// compile runs it after the module's ordinary type check; an editor's check runs it as well.
#include "comptime/comptime.h"
#include "comptime/settings.h"

bool vesk_typecheck_comptime(Arena *arena, AstModule *module, DiagFn diag, void *user) {
    if (!module) return true;
    bool any = false;
    for (const AstFn *f = module->functions; f && !any; f = f->next) any = f->comptime && f->body && !f->unit_fn && !f->extern_stub;
    if (!any) return true;
    CtExec x{};
    x.arena = arena;
    x.module = module;
    x.diag = diag;
    x.diag_user = user;
    x.fuel = vesk_comptime_fuel();
    x.host = vesk_comptime_host();
    build_type_registry(&x);
    if (!vesk_comptime_has_host()) ct_tables_reset();
    i32 result = vesk_ct_check_fns(&x);
    vesk_ct_vm_done(&x);
    if (!vesk_comptime_has_host()) ct_tables_reset();
    return result == 0 && !x.failed;
}
