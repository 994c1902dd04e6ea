// The module lowering driver: tables, one TacFn per function, every body, the finished module.
#include "lower/driver.h"
#include "lower/instance_owners.h"

#include <cstring>

#include "front/arena.h"
#include "front/parser.h"
#include "lower/dispatch_table.h"
#include "front/src_paths.h"
#include "lower/cabi.h"
#include "lower/comp_desc.h"
#include "lower/comp_fns.h"
#include "lower/const_values.h"
#include "lower/components.h"
#include "lower/coroutines.h"
#include "lower/emit.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/enum_fns.h"
#include "lower/machine_code.h"
#include "lower/module_fns.h"
#include "lower/module_tables.h"
#include "lower/query_memo.h"
#include "lower/notices.h"
#include "lower/services.h"
#include "lower/vec.h"
#include "lower/stmt.h"
#include "lower/parts.h"
#include "lower/tables.h"
#include "lower/view_temps.h"
#include "tac/program_passes.h"

namespace {

// The function whose body this thread lowers now, for callers that sort errors by function.
thread_local const AstFn *g_lowering_fn = nullptr;

}  // namespace

const AstFn *lwr_fn_being_lowered() { return g_lowering_fn; }

namespace {

// Plain bytes: the test command sets them before it compiles anything; each run copies them
// into its context, so a run never reads them while another thread may write them.
u8 g_lower_global_drops = 0;
u8 g_lower_t0_bounds = 0;

// Accepted stack sizes run from 1 MiB to 1 GiB, in steps of 64 KiB.
constexpr i64 kStackMin = 1ll << 20;
constexpr i64 kStackMax = 1ll << 30;
constexpr i64 kStackStep = 64ll << 10;
// Silent lowering runs that settle the sizes of coroutine frames.
constexpr u32 kFrameRuns = 16;
// The first chunk of the arena bodies are built in: most bodies fit, so its pages are reused.
constexpr u64 kScratchArena = 1ull << 20;

// Locals of the body, one per parameter and one spare; a function without a body needs none.
// lower_module_impl takes the largest result over all functions to size the locals array.
u32 fn_locals_estimate(const AstFn *fn) {
    if (!fn->body) return 0;
    return count_stmt_locals(fn->body) + fn->param_count + 1;
}

}  // namespace

void vesk_set_lower_global_drops(int on) { g_lower_global_drops = on ? 1 : 0; }
void vesk_set_t0_bounds_checks(int on) { g_lower_t0_bounds = on ? 1 : 0; }

namespace {

// Past this nesting the count stops: lowering refuses such depths with its own error, and the
// estimate must not take the machine stack on the way there.
constexpr u32 kLocalsDepth = 1200;

// Declared ahead because the two counters call each other: an or-block is an expression that holds
// statements.
u32 stmt_locals(const AstStmt *s, u32 depth);

// Adds up what the children need; of the expressions only an or-block brings locals of its own. A
// kind with no case counts 0, so a new kind of expression that holds others needs a case here, or
// the locals below it are left out of the estimate.
u32 expr_locals(const AstExpr *e, u32 depth) {
    if (!e || depth > kLocalsDepth) return 0;
    switch (e->kind) {
    case EXPR_OR_BLOCK: return 2 + expr_locals(e->or_block.expr, depth + 1) + stmt_locals(e->or_block.block, depth + 1);
    case EXPR_BINARY: return expr_locals(e->binary.left, depth + 1) + expr_locals(e->binary.right, depth + 1);
    case EXPR_PIPE: return expr_locals(e->pipe.left, depth + 1) + expr_locals(e->pipe.right, depth + 1);
    case EXPR_OR_RETURN: return expr_locals(e->or_return.expr, depth + 1) + expr_locals(e->or_return.return_val, depth + 1);
    case EXPR_UNARY: return expr_locals(e->unary.operand, depth + 1);
    case EXPR_FIELD: return expr_locals(e->field.object, depth + 1);
    case EXPR_CAST: return expr_locals(e->cast.expr, depth + 1);
    case EXPR_IS: return expr_locals(e->is.expr, depth + 1);
    case EXPR_UNWRAP: return expr_locals(e->unwrap.operand, depth + 1);
    case EXPR_CALL: {
        u32 n = expr_locals(e->call.callee, depth + 1);
        for (u32 i = 0; i < e->call.arg_count; i++) n += expr_locals(e->call.args[i], depth + 1);
        return n;
    }
    case EXPR_INDEX: return expr_locals(e->index.object, depth + 1) + expr_locals(e->index.index, depth + 1);
    case EXPR_STRUCT_LIT: {
        u32 n = 0;
        for (u32 i = 0; i < e->struct_lit.field_count; i++) n += expr_locals(e->struct_lit.fields[i].value, depth + 1);
        return n;
    }
    case EXPR_BUILTIN: {
        u32 n = 0;
        for (u32 i = 0; i < e->builtin.arg_count; i++) n += expr_locals(e->builtin.args[i], depth + 1);
        return n;
    }
    case EXPR_INTERP: {
        u32 n = 0;
        for (u32 i = 0; i < e->interp.part_count; i++) n += expr_locals(e->interp.parts[i], depth + 1);
        return n;
    }
    case EXPR_ARRAY_LIT: {
        u32 n = 0;
        for (u32 i = 0; i < e->array_lit.elem_count; i++) n += expr_locals(e->array_lit.elems[i], depth + 1);
        return n;
    }
    case EXPR_DISPATCH: {
        u32 n = expr_locals(e->dispatch.object, depth + 1);
        for (u32 i = 0; i < e->dispatch.arg_count; i++) n += expr_locals(e->dispatch.args[i], depth + 1);
        return n;
    }
    case EXPR_IF_EXPR:
        return expr_locals(e->if_expr.cond, depth + 1) + expr_locals(e->if_expr.then, depth + 1) + expr_locals(e->if_expr.else_, depth + 1);
    default: return 0;
    }
}

// Iterative over the chain; nesting recurses only as deep as the statements nest.
u32 stmt_locals(const AstStmt *s, u32 depth) {
    u32 n = 0;
    if (depth > kLocalsDepth) return 0;
    // A let with a literal, then a for loop whose iterable counts 0 and whose body holds one such
    // let, gives 1 + 3 + 1 = 5.
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_EXPR: n += expr_locals(s->expr.expr, depth + 1); break;
        case STMT_RETURN: n += expr_locals(s->return_.value, depth + 1); break;
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST: n += 1 + expr_locals(s->let.init, depth + 1); break;
        case STMT_IF: n += expr_locals(s->if_.cond, depth + 1) + stmt_locals(s->if_.then, depth + 1) + stmt_locals(s->if_.else_, depth + 1); break;
        case STMT_WHILE: n += expr_locals(s->while_.cond, depth + 1) + stmt_locals(s->while_.body, depth + 1); break;
        case STMT_FOR: n += 3 + expr_locals(s->for_.iterable, depth + 1) + stmt_locals(s->for_.body, depth + 1); break;
        case STMT_MATCH:
            n += 1 + expr_locals(s->match.value, depth + 1);
            // Arms are summed although only one of them runs, so the estimate does not depend on
            // which arm is taken.
            for (u32 i = 0; i < s->match.arm_count; i++)
                n += s->match.arms[i].binding_count + stmt_locals(s->match.arms[i].body, depth + 1);
            break;
        case STMT_BLOCK: n += stmt_locals(s->block.stmts, depth + 1); break;
        case STMT_DEFER: n += stmt_locals(s->defer.stmt, depth + 1); break;
        case STMT_ERRDEFER: n += stmt_locals(s->errdefer.stmt, depth + 1); break;
        case STMT_ASSIGN: n += expr_locals(s->assign.target, depth + 1) + expr_locals(s->assign.value, depth + 1); break;
        default: break;
        }
    }
    return n;
}

}  // namespace

u32 count_expr_locals(const AstExpr *e) { return expr_locals(e, 0); }

u32 count_stmt_locals(const AstStmt *s) { return stmt_locals(s, 0); }

// Import stubs are passed over, so a name that is both imported and defined finds the definition.
// A length of 0 matches the first other function without a name.
i32 lower_asm_lookup(const TacModule *m, const char *name, u32 len) {
    if (!m) return -1;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        if (!f.import_stub && f.name_len == len && (len == 0 || std::memcmp(f.name, name, len) == 0)) return i32(i);
    }
    return -1;
}

void lwr_begin_fn(LowerCtx *ctx, u32 index, const AstFn *ast_fn, CompLayout *comp) {
    // This points into the module's function array, so the array must not grow while the function
    // is open; lower_module_impl reserves the room beforehand.
    ctx->fn = &ctx->tac->fns[index];
    ctx->fn_index = index;
    ctx->ast_fn = ast_fn;
    lwr_memo_forget(ctx);
    // The locals array itself is kept and refilled from the start for each function; only the
    // counts go back to zero.
    ctx->local_count = 0;
    ctx->local_floor = 0;
    ctx->pending_defer_count = 0;
    ctx->cleanup_count = 0;
    ctx->const_array_count = 0;
    lwr_const_values_forget(ctx);
    ctx->loop_count = 0;
    ctx->stmt_count = 0;
    ctx->narrow_count = 0;
    ctx->temp_count = 0;
    ctx->temp_mark = 0;
    ctx->proven_count = 0;
    ctx->ranged_count = 0;
    // Index 0 is a real local, so -1 stands for none.
    ctx->pending_local = -1;
    ctx->comp = comp;
    ctx->comptime = ast_fn ? ast_fn->comptime : 0;
    // Left null here; lower_function fills in both from the syntax tree once it knows that it is
    // not lowering a coroutine body.
    ctx->ret_type = nullptr;
    ctx->body = nullptr;
}

// Opens the TacFn, gives each parameter a local, stores the incoming registers there, lowers the
// statements and adds a return where the end can be reached. The per-function pointers are null
// again on both ways out.
void lower_function(LowerCtx *ctx, const AstFn *ast_fn, u32 index) {
    lwr_begin_fn(ctx, index, ast_fn, nullptr);
    TacFn *fn = ctx->fn;
    g_lowering_fn = ast_fn;
    // The blocks grow in the scratch arena, whose pages the previous body warmed; the function
    // keeps copies cut to size.
    Arena *scratch = ast_fn->co_of ? nullptr : ctx->scratch;
    if (scratch) {
        // The previous body's blocks vanish here, which is fine because tac_fn_settle has already
        // copied them into the module's arena.
        vesk_arena_reset(scratch);
        fn->arena = scratch;
    }
    // A coroutine body has its own lowering. This path returns before the settling step, which is
    // why such a function was given no scratch arena above.
    if (ast_fn->co_of) {
        lwr_lower_co_body(ctx, ast_fn);
        g_lowering_fn = nullptr;
        ctx->ast_fn = nullptr;
        ctx->fn = nullptr;
        return;
    }
    ctx->ret_type = ast_fn->ret;
    ctx->body = ast_fn->body;
    lwr_check_keeps_params(ctx, ast_fn);
    fn->ret = ast_fn->ret ? lwr_resolve_rtype(ctx, ast_fn->ret) : RT_VOID;
    // Parameters are added before any other local, so parameter i is locals[i]; the stores below
    // rely on that.
    for (u32 i = 0; i < ast_fn->param_count; i++) lwr_add_param_local(ctx, &ast_fn->params[i], i);
    ctx->block = lwr_new_block(ctx);
    // Parameter i arrives in register i. The second bound ends the loop if fewer locals than
    // parameters were added.
    for (u32 i = 0; i < ast_fn->param_count && i < ctx->local_count; i++)
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(ctx->locals[i].tac_local), tac_reg(i), 0), ast_fn->pos);
    lwr_lower_block_stmts(ctx, ast_fn->body);
    // The body can run off its end. A fallible function must hand back a tag pair even then, here
    // tag 0 without a payload; any other function returns no value.
    if (!lwr_block_terminated(ctx)) {
        if (ast_fn->ret && ast_fn->ret->kind == TYPE_FALLIBLE)
            lwr_emit_return_exit(ctx, -1, false, i32(lwr_emit_tag_pair(ctx, 0, kTacNoReg, ast_fn->pos)), ast_fn->pos);
        else
            lwr_emit_return_exit(ctx, -1, false, -1, ast_fn->pos);
    }
    // Has to come before the next reset of the scratch arena, or the function would keep pointers
    // to blocks that are gone.
    if (scratch) tac_fn_settle(fn, ctx->tac->arena);
    ctx->comptime = 0;
    g_lowering_fn = nullptr;
    ctx->ast_fn = nullptr;
    ctx->fn = nullptr;
}

// Builds the tables, then all TacFns, then the bodies, then the generated functions and
// descriptors. Bodies may refer to any function of the module, so every TacFn exists before the
// first body is lowered. Returns null when a table or a reservation cannot be made; errors in the
// source go to diag and do not stop the run.
TacModule *lower_module_impl(Arena *arena, AstModule *module, const DispatchRegistry *registry, DiagFn diag, void *user,
                             SrcPos *unsettled_out) {
    // Zeroed first, so that an early return does not leave an old position behind.
    if (unsettled_out) *unsettled_out = SrcPos{};
    if (!module) return nullptr;
    TacModule *tac = tac_module_create(arena);
    if (!tac) return nullptr;
    if (module->arena) tac->paths = vesk_arena_paths(module->arena);
    tac->freestanding = module->profile == PROFILE_T0 ? 1 : 0;
    i64 stack = 0;
    // The size is rounded up to a whole step: 1 MiB + 1 byte gives (1048577 + 65535) / 65536 = 17
    // steps, 1114112 bytes. The maximum is itself a multiple of the step, so rounding cannot pass
    // it. A missing or refused size leaves stack_size as it was.
    if (vesk_module_stack_size(module, &stack) && stack >= kStackMin && stack <= kStackMax)
        tac->stack_size = u64((stack + kStackStep - 1) / kStackStep * kStackStep);

    u32 ast_fn_count = 0, estimate = 64;
    for (const AstFn *f = module->functions; f; f = f->next) {
        ast_fn_count++;
        u32 n = fn_locals_estimate(f);
        if (n > estimate) estimate = n;
    }
    // A first reservation; the full one follows once the number of drop, component and enum
    // functions can be computed.
    if (!tac_module_reserve_fns(tac, 32 + ast_fn_count)) return nullptr;

    LowerCtx *ctx = vesk_arena_new<LowerCtx>(arena);
    if (!ctx) return nullptr;
    ctx->tac = tac;
    ctx->ast = module;
    ctx->diag = diag;
    ctx->diag_user = user;
    // Function 0, local 0 and register 0 are all real, so "none" needs values of its own.
    ctx->inline_fn = -1;
    ctx->inline_result = kTacNoReg;
    ctx->pending_local = -1;
    ctx->self_local = kTacNoReg;
    ctx->t0_bounds = g_lower_t0_bounds;
    ctx->global_drops = g_lower_global_drops;
    ctx->cpu_test_mask = vesk_cpu_feature_mask();
    // One array serves every function, so it is sized by the largest; with the floor of 64 it has
    // at least 320 entries.
    ctx->local_cap = 5 * estimate;
    ctx->locals = vesk_arena_new_array<LocalEntry>(arena, ctx->local_cap);
    if (!ctx->locals) return nullptr;

    if (!lwr_build_type_rows(ctx) || !lwr_build_globals(ctx)) return nullptr;
    // A module lowered on its own dispatches through a table of its own declarations.
    if (!registry) {
        // Each run without a registry fills a fresh table, so an overflow in a silent run does not
        // suppress the report of the run that has a diag.
        DispatchRegistry *own = vesk_arena_new<DispatchRegistry>(arena);
        if (!own) return nullptr;
        vesk_dispatch_registry_add(own, module, diag, user);
        registry = own;
    }
    // The context borrows the table and does not copy it; the registry has to outlive the run. It
    // is set before the component layouts are built.
    ctx->dispatch = const_cast<DispatchEntry *>(registry->entries);
    ctx->dispatch_count = registry->count;
    if (!lwr_build_comp_layouts(ctx)) return nullptr;
    // The globals were built before the component layouts existed, so their component indices are
    // filled in only now.
    for (u32 g = 0; g < ctx->global_count; g++) ctx->globals[g].comp_idx = lwr_type_comp_idx(ctx, ctx->globals[g].type);
    // Room for the "#drop" functions made while bodies are lowered: the functions array must
    // not move under the function being lowered.
    // and for the "#part" variants, at most one per function.
    u32 fns = 32 + 2 * ast_fn_count + lwr_drop_fn_bound(ctx) + lwr_comp_fn_bound(module) + 3 * ctx->enum_count + 2;
    // The module's own functions are created first, so that a function's place in the AST list is
    // also its TacFn index; the loop over the bodies depends on it. With 10 functions and 2 enums
    // the bound is 32 + 20 + 6 + 2 = 60, plus the drop and component bounds.
    if (!tac_module_reserve_fns(tac, fns) || !lwr_create_fns(ctx) || !lwr_create_enum_fns(ctx) || !lwr_create_comp_fns(ctx))
        return nullptr;
    lwr_compute_managed(ctx);
    if (!lwr_part_create_variants(ctx)) return nullptr;
    lwr_fill_op_slots(ctx);
    lwr_cabi_attach_externs(ctx);
    lwr_settle_instance_holders(ctx);

    u32 i = 0;
    // Without this arena lowering still works: lower_function then leaves the function's own arena
    // in place and settles nothing.
    ctx->scratch = vesk_arena_create(kScratchArena);
    // The index advances for skipped functions too, since it must stay in step with the TacFns.
    for (AstFn *f = module->functions; f; f = f->next, i++) {
        if (f->asm_ && !f->extern_stub) lwr_lower_machine_code_fn(ctx, f, i);
        // Compile-time functions are skipped unless they are marked unit_fn. For the others no
        // ordinary body is lowered: it lies elsewhere, is machine code, is missing, or belongs to
        // a function marked co.
        if ((f->comptime && !f->unit_fn) || f->extern_ || f->asm_ || f->co || !f->body) continue;
        lower_function(ctx, f, i);
    }
    // The variants go through lower_function as well, so this comes before the scratch arena is
    // destroyed.
    lwr_part_lower_variants(ctx, lower_function);
    vesk_arena_destroy(ctx->scratch);
    // Cleared so that nothing lowered from here on builds blocks in freed memory.
    ctx->scratch = nullptr;
    lwr_lower_comp_fns(ctx);
    lwr_gen_enum_fns(ctx);
    lwr_gen_module_init(ctx);
    lwr_gen_module_fini(ctx);
    lwr_build_comp_descriptors(ctx);
    if (unsettled_out && ctx->frames_changed) *unsettled_out = ctx->frames_changed_at;
    lwr_cabi_finish(ctx);
    // Runs last, over the whole module, so that it also sees the functions generated above.
    tac_expand_float_mod(tac);
    return tac;
}

TacModule *vesk_lower_with_registry(Arena *arena, AstModule *module, const DispatchRegistry *registry, DiagFn diag,
                                    void *user) {
    vesk_notices_fill(arena, module);
    SrcPos unsettled{};
    // A frame's size follows from the frames it holds: silent runs settle every work area
    // before the run that reports.
    bool coroutines = false;
    // One coroutine body is enough to need the silent runs; a module without any is lowered just
    // once.
    for (const AstFn *f = module ? module->functions : nullptr; f && !coroutines; f = f->next) coroutines = f->co_of;
    for (u32 run = 0; coroutines && run < kFrameRuns; run++) {
        // The TacModule of a silent run is not used, and its memory stays in the arena until the
        // arena goes. A null diag keeps errors from being reported once per run.
        lower_module_impl(arena, module, registry, nullptr, nullptr, &unsettled);
        // A position with neither path nor line means that no frame changed, so the sizes have
        // settled and further runs would add nothing.
        if (!unsettled.path_id && !unsettled.line) break;
    }
    TacModule *m = lower_module_impl(arena, module, registry, diag, user, &unsettled);
    // The reporting run checks once more. If a frame still changes after all the silent runs its
    // size has no end, and code built on the last size would be wrong, so no module is returned.
    if (unsettled.path_id || unsettled.line) {
        if (diag) {
            Diag d{DIAG_ERROR, unsettled, "a coroutine's frame has no size: one reaches itself through 'yield from', or a frame holds itself", nullptr,
                   vesk_arena_pos_path(module->arena, unsettled)};
            diag(&d, user);
        }
        return nullptr;
    }
    // Tested after lowering has finished, because a run may get to its end although an allocation
    // failed on the way; such a module is not handed out.
    if (vesk_arena_out_of_memory(arena)) {
        if (diag) {
            Diag d{DIAG_ERROR, SrcPos{}, vesk_arena_oom_message(), nullptr, nullptr};
            diag(&d, user);
        }
        return nullptr;
    }
    return m;
}

// Builds only the type rows and component layouts: no globals, dispatch entries or functions, and
// no diag. The context is therefore fit for layout questions but not for lowering a body.
LowerCtx *lwr_layout_context(Arena *arena, AstModule *module) {
    TacModule *tac = module ? tac_module_create(arena) : nullptr;
    LowerCtx *ctx = tac ? vesk_arena_new<LowerCtx>(arena) : nullptr;
    if (!ctx) return nullptr;
    if (module->arena) tac->paths = vesk_arena_paths(module->arena);
    ctx->tac = tac;
    ctx->ast = module;
    ctx->inline_fn = -1;
    ctx->inline_result = kTacNoReg;
    ctx->pending_local = -1;
    ctx->self_local = kTacNoReg;
    return lwr_build_type_rows(ctx) && lwr_build_comp_layouts(ctx) ? ctx : nullptr;
}

// With a null registry the module dispatches through a table of its own declarations, so its slots
// need not agree with those of a whole program.
TacModule *vesk_lower(Arena *arena, AstModule *module, DiagFn diag, void *user) {
    return vesk_lower_with_registry(arena, module, nullptr, diag, user);
}
