/*
 * Judges each function in a fixed order: signature rules, parameter types and defaults, then the
 * parameters as scope rows, then the machine-code form or the body, and last whether the end can
 * be reached without a return. check_functions drives this over the module's declarations, pairing
 * each with its row in ctx->fns so that types resolved there are reused, and hands component
 * methods to their own pass. The state lives in ctx (scope rows, floor, fn, thread, result) and is
 * reset at the start of each function, so two checks cannot overlap. The remaining helpers test
 * initial values and trace a type or expression back to its component.
 */
#include "check/function.h"

#include "check/facts.h"
#include "check/frame_views.h"
#include <cstring>

#include "asm/asm.h"
#include "check/assign.h"
#include "check/comp_scope.h"
#include "check/constant_time.h"
#include "check/defaults.h"
#include "check/expr.h"
#include "check/expr_kinds.h"
#include "check/frame_views.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/shapes.h"
#include "check/stmt.h"
#include "check/typecheck.h"
#include "front/src_paths.h"
#include "front/work_stack.h"

namespace {

// A comptime function has a table row only when it is a unit copy. check_functions moves its table
// cursor by this test, so it must agree with the way ctx->fns was filled.
bool in_fn_table(const AstFn *f) { return !f->comptime || fn_is_unit_copy(f); }

// The kinds a machine-code function's parameters and result may have: what fits a register.
bool register_kind(const RType &t) {
    // RT_ERROR passes because that type has been reported already; refusing it here would add a
    // second message for one mistake.
    switch (t.kind) {
    case RT_BOOL: case RT_PTR: case RT_ENUM: case RT_FN_PTR: case RT_ERROR: return true;
    default: return rtype_kind_is_int(t.kind);
    }
}

// The assemblers report positions without a table: their diagnostics get the path here.
DiagFn asm_diag(const TcContext *ctx) { return ctx->diag ? vesk_diag_fill_path : nullptr; }

// Signature faults are gathered first, and an assembler runs only on a signature that passed. The
// assemblers report through fill, so their failure is recorded with tc_mark_error rather than with
// another message.
void check_bytecode(TcContext *ctx, AstFn *f, const RType *params, u32 count, const RType &result) {
    DiagPathFill fill{vesk_arena_paths(ctx->arena), ctx->diag, ctx->diag_user};
    if (ctx->module->profile != PROFILE_T0) {
        tc_error(ctx, f->pos, "a #bytecode function is t0 only: add @profile(t0) to this module");
        return;
    }
    // Both bits may be set. The body is then held to the stricter x64 parameter limit and goes
    // through both assemblers at the end.
    bool x64 = f->asm_bodies & kAsmBodyX64, a64 = f->asm_bodies & kAsmBodyA64;
    if (f->asm_bits) {
        if (count) {
            tc_error(ctx, f->pos,
                     "a code blob (@bits) takes no parameters: it is a piece of machine code the program copies, not a "
                     "vesk function");
        }
        // A blob with a result or with parameters is reported and not assembled. The x64 assembler
        // is the one that checks a blob, and an RT_ERROR result does not stop it.
        if (result.kind != RT_VOID && result.kind != RT_ERROR) tc_error(ctx, f->pos, "a code blob (@bits) has no result");
        else if (!count && !asm_x64_check(f, asm_fn_lookup, ctx->module, asm_diag(ctx), &fill)) tc_mark_error(ctx);
        return;
    }
    bool failed = false;
    // The arm64 limit applies only without an x64 body. Six parameters pass for arm64 alone, but
    // fail as soon as the function also has an x64 body, whose limit is four.
    if (x64 && count > 4) {
        tc_error(ctx, f->pos, "a #bytecode function takes at most four parameters (each arrives in a register)");
        failed = true;
    } else if (!x64 && a64 && count > 8) {
        tc_error(ctx, f->pos, "a #bytecode(arm64) function takes at most eight parameters (x0 to x7)");
        failed = true;
    }
    // The loop goes on after a bad parameter, so one run names them all; failed then keeps the
    // assemblers from running.
    for (u32 k = 0; k < count; k++) {
        if (register_kind(params[k])) continue;
        tc_errorf(ctx, f->pos, "#bytecode parameter '%.*s' must be an integer, bool, enum or pointer",
                  int(f->params[k].name_len), f->params[k].name);
        failed = true;
    }
    if (result.kind != RT_VOID && !register_kind(result)) {
        tc_error(ctx, f->pos,
                 x64 ? "a #bytecode function returns an integer, bool, enum or pointer (in rax), or nothing"
                     : "a #bytecode function returns an integer, bool, enum or pointer (in x0), or nothing");
        return;
    }
    if (failed) return;
    if (x64 && !asm_x64_check(f, asm_fn_lookup, ctx->module, asm_diag(ctx), &fill)) tc_mark_error(ctx);
    if (a64 && !asm_a64_check(f, asm_fn_lookup, ctx->module, asm_diag(ctx), &fill)) tc_mark_error(ctx);
}

void check_default(TcContext *ctx, const AstFn *f, const AstParam &p, const RType &type) {
    AstExpr *d = p.default_;
    // Nothing is checked where the default has no type to be held to: a comptime function, a stub,
    // an extern, or a parameter whose type is an error or is itself a type.
    if (!d || f->comptime || fn_is_stub(f) || f->extern_ || type.kind == RT_ERROR || type.kind == RT_TYPE) return;
    // The form is tested before the expression is typed, so a default of a form that is not
    // allowed does not reach check_expr.
    if (!default_param_form(ctx, d, 0)) return;
    RType v = check_expr(ctx, d);
    // tc_report_const answers true once it has reported the constant itself; going on would report
    // the same value twice.
    if (v.kind == RT_ERROR || tc_report_const(ctx, d->pos, type, v)) return;
    if (d->kind == EXPR_ARRAY_LIT && type.kind == RT_ARRAY && !value_assignable(ctx->module, type, v, d)) return;
    // "the default of 'p'", the name cut at 80 bytes: written here rather than formatted, as
    // every default needs one.
    char what[112] = "the default of '";
    // The opening text is 16 bytes, the name at most 80, the closing quote and the terminator 2:
    // 98 of the 112 bytes. A longer lead-in or name limit must keep that sum within the array.
    u32 at = u32(std::strlen(what)), n = p.name_len > 80 ? 80 : p.name_len;
    if (n) std::memcpy(what + at, p.name, n);
    // Two bytes are copied: the quote and the zero that ends the string.
    std::memcpy(what + at + n, "'", 2);
    check_init_value(ctx, d->pos, what, type, v, d);
}

// A fallible with a void inside has no value to return, so running off its end is allowed.
// RT_ERROR counts too, since its type was already reported.
bool returns_nothing(const RType &r) {
    return r.kind == RT_VOID || r.kind == RT_ERROR || (r.kind == RT_FALLIBLE && r.inner && r.inner->kind == RT_VOID);
}

void check_function_with(TcContext *ctx, AstFn *f, const TcFnEntry *entry) {
    // While this comparison state is set for the module being checked, the function is skipped
    // before any field of ctx changes.
    if (g_cmp_fn && g_cmp_ast == ctx->module && g_cmp_what) return;
    // A component's member rows pushed once for its methods stay, hidden until the parameters
    // come, as they came after them when each method pushed its own.
    u32 keep = ctx->scope_kept_of && ctx->scope_kept_of == ctx->component ? ctx->scope_kept : 0;
    // Rows of the function checked before are dropped here, at the start, not when that function
    // ends. With keep at 0 the scope becomes empty.
    tc_scope_cut(ctx, keep);
    u32 floor = ctx->scope_floor;
    if (keep) {
        // Raising the floor over the kept rows hides the component's members while the signature
        // and the defaults are checked. The old floor comes back just before the parameters are
        // pushed.
        ctx->scope_floor = keep;
        // The kept rows outlive one method, and so would their receiver_reported marks. Clearing
        // them lets the next method make its own report; the flag saves the walk when no mark was
        // set.
        if (ctx->kept_rows_reported)
            for (u32 i = 0; i < keep; i++) tc_scope_row(ctx, i).receiver_reported = 0;
        ctx->kept_rows_reported = 0;
    }
    ctx->block_depth = 0;
    ctx->frozen_rows = 0;
    ctx->narrowing_count = 0;
    ctx->fn = f;
    ctx->thread = fn_owner_thread(f);
    // A table entry already holds the resolved result. Only a function without one resolves the
    // written type here.
    RType r = entry ? entry->result : resolve_type_ref(ctx, f->ret);
    ctx->result = r;
    if (f->ret && f->ret->kind == TYPE_EVENT_TYPE)
        tc_error(ctx, f->pos, "a function cannot return an event: event(...) is a parameter type only");
    // A null parameter array counts as zero parameters, so the loops below may index f->params
    // without testing it.
    u32 count = f->params ? f->param_count : 0;
    // Synthesized functions skip the readonly rules and the async rule after them; their types are
    // still resolved and their parameters still pushed.
    for (u32 k = 0; k < count && !f->synthesized; k++) {
        const AstParam &p = f->params[k];
        if (p.readonly && !ctx->thread) {
            tc_errorf(ctx, f->pos, "parameter '%.*s' is readonly, which only a thread's fn parameter is", int(p.name_len), p.name);
        } else if (p.readonly) {
            RType t = resolve_type_ref_lenient(ctx, p.type);
            if (holds_raw_pointer(ctx, t, 0))
                tc_errorf(ctx, f->pos,
                          "readonly parameter '%.*s' has type '%s', which holds a raw pointer: readonly takes types with no "
                          "*T, *!T or *const T in them, however deep (slices are fine)",
                          int(p.name_len), p.name, rtype_name(ctx, t));
        }
    }
    // A top-level thread's fn is called async: each argument is copied into the task or frozen.
    for (u32 k = 0; ctx->thread && !ctx->thread->parent && k < count && !f->synthesized; k++) {
        const AstParam &p = f->params[k];
        RType t = resolve_type_ref_lenient(ctx, p.type);
        // A slice as the whole parameter or as a struct's field is accepted, while one inside an
        // array, an optional or a tagged union is not. The last word of the message follows
        // readonly, which freezes the argument instead of copying it.
        if (!async_copyable(ctx, &t, 0))
            tc_errorf(ctx, f->pos,
                      "parameter '%.*s' has type '%s', which holds a slice inside an array, an optional or a tagged "
                      "union, which an async call cannot %s: pass the slice as a parameter of its own, or as a struct's "
                      "field",
                      int(p.name_len), p.name, rtype_name(ctx, t), p.readonly ? "freeze" : "copy into its task");
    }
    check_fallible_sides(ctx, f->ret, r);
    if (type_holds_vec(r))
        tc_errorf(ctx, f->ret ? f->ret->pos : f->pos, "a vector lives in a local: '%s' cannot be %s", rtype_name(ctx, r),
                  "a function's result");
    // The parameter types as the function table resolved them: resolving them again would
    // report their errors twice. A component method's entry takes its self pointer first.
    u32 skip = entry && entry->is_comp_method ? 1 : 0;
    // When the entry holds every parameter its array serves as it is, without a copy.
    bool all_own = entry && entry->param_types && u64(count) + skip <= entry->param_count;
    // With two written parameters, a method's entry holds three types, self first: skip is 1, 2 +
    // 1 <= 3 holds, and params points at param_types + 1. A copy is made only when the entry is
    // absent or too short.
    RType *copy = count && !all_own ? vesk_arena_new_array<RType>(ctx->arena, count) : nullptr;
    const RType *params = count && all_own ? entry->param_types + skip : copy;
    // params is null when there are no parameters or no array could be allocated. This loop and
    // the one that pushes the rows then do nothing.
    for (u32 k = 0; params && k < count; k++) {
        // An entry may cover just the first parameters; those past its end are resolved from their
        // written types.
        bool own = entry && k + skip < entry->param_count;
        if (copy) copy[k] = own ? entry->param_types[k + skip] : resolve_type_ref_lenient(ctx, f->params[k].type);
        if (type_holds_vec(params[k]))
            tc_errorf(ctx, f->params[k].type ? f->params[k].type->pos : f->pos,
                      "a vector lives in a local: '%s' cannot be %s", rtype_name(ctx, params[k]), "a parameter");
        // Defaults are checked before any parameter has a row, so a default is not resolved
        // against the other parameters of its function.
        check_default(ctx, f, f->params[k], params[k]);
    }
    // Either way the component's member rows end up below the parameter rows: kept ones are
    // uncovered by restoring the floor, otherwise they are pushed now. Doing this earlier would
    // let defaults see the members.
    if (keep) ctx->scope_floor = floor;
    else if (ctx->component) push_component_scope(ctx, ctx->component);
    for (u32 k = 0; params && k < count; k++) {
        TcScopeRow row{};
        row.name = f->params[k].name;
        row.name_len = f->params[k].name_len;
        row.type = params[k];
        // Every parameter is readonly inside the body, whether or not it was written so; the
        // reason lets a report tell a parameter from other readonly rows.
        row.readonly = 1;
        row.readonly_reason = READONLY_PARAM;
        row.declared = 1;
        row.decl_pos = f->pos;
        // The component is taken from the written type, through a pointer or an alias, so that
        // base_component can later find it on the row.
        row.comp = component_of_type_ref(ctx, f->params[k].type);
        if (!tc_scope_push(ctx, row)) break;
        sym_value(ctx, FACT_PARAM, row.name, row.name_len, f->pos, row.type, 0);
    }
    // If the parameter array could not be had, the count passed is 0, so check_bytecode does not
    // index a null array.
    if (f->asm_) check_bytecode(ctx, f, params, params ? count : 0, r);
    if (f->body) {
        // The body gets a level of its own above the parameters. Closing it removes the body's
        // locals and leaves the parameter rows for the next function's cut.
        u32 opened = tc_scope_open(ctx);
        check_body_stmts(ctx, f->body);
        tc_scope_close(ctx, opened);
    }
    // A coroutine, a machine-code function, a synthesized function and a stub are not held to the
    // rule that a result needs a return on every path.
    bool exempt = f->co || f->asm_ || f->synthesized || fn_is_stub(f);
    if (f->body && !exempt && !returns_nothing(r) && !stmt_diverges(f->body))
        tc_errorf(ctx, f->pos,
                  "'%.*s' returns %s but can reach the end of its body without a return: return a value on every path",
                  int(f->name_len), f->name, rtype_name(ctx, r));
}

// Fits find_alias to the callback of vesk_alias_chain; user must be the TcContext passed to it in
// component_of_type_ref.
const AstAlias *alias_step(const void *user, const char *name, u32 len) {
    return find_alias(static_cast<const TcContext *>(user), name, len);
}

// The component a struct literal instantiates: its type text names no struct (and, qualified,
// no tagged union) but a component.
AstComponent *literal_component(TcContext *ctx, const AstExpr *e) {
    const char *t = e->struct_lit.type;
    u32 len = e->struct_lit.type_len;
    const AstFieldInit *first = e->struct_lit.fields && e->struct_lit.field_count ? &e->struct_lit.fields[0] : nullptr;
    // A first entry without a value is the second half of a qualified name: for ui.Button { ... }
    // the type text is "ui" and the entry is named "Button", so the lookup uses "ui.Button".
    if (first && !first->value) {
        if (find_tagged(ctx, t, len) >= 0) return nullptr;
        char full[256];
        // The sum counts the dot, and >= leaves one byte of the buffer spare. The addition is done
        // in 64 bits so that long lengths cannot wrap around.
        if (u64(len) + 1 + first->name_len >= sizeof full) return nullptr;
        std::memcpy(full, t, len);
        full[len] = '.';
        std::memcpy(full + len + 1, first->name, first->name_len);
        u32 n = len + 1 + first->name_len;
        // A struct of that full name wins over a component, the same precedence
        // struct_lit_component uses.
        if (find_struct(ctx, full, n) >= 0) return nullptr;
        i32 at = find_component(ctx, full, n);
        return at >= 0 ? ctx->components[at].comp : nullptr;
    }
    if (find_struct(ctx, t, len) >= 0) return nullptr;
    i32 at = find_component(ctx, t, len);
    return at >= 0 ? ctx->components[at].comp : nullptr;
}

// The declared type of a component's prop or var of that name, or null.
const TypeRef *member_type(const AstComponent *c, const char *name, u32 len) {
    // Props are searched before vars, so a prop is found first if both lists hold the name.
    for (u32 k = 0; c->props && k < c->prop_count; k++)
        if (same_text(c->props[k].name, c->props[k].name_len, name, len)) return c->props[k].type;
    for (u32 k = 0; c->vars && k < c->var_count; k++)
        if (same_text(c->vars[k].name, c->vars[k].name_len, name, len)) return c->vars[k].type;
    return nullptr;
}

AstComponent *base_component(TcContext *ctx, AstExpr *e) {
    switch (e->kind) {
    case EXPR_IDENT: {
        // A local of that name settles the question even when its component is null; falling
        // through to the global would ignore the shadowing.
        if (TcScopeRow *row = find_local(ctx, e->ident.name, e->ident.name_len)) return row->comp;
        TcGlobalEntry *g = find_global(ctx, e->ident.name, e->ident.name_len);
        return g ? g->comp : nullptr;
    }
    case EXPR_CALL: {
        // Only a call by plain name is followed. The callee's written return type is looked up, so
        // the call itself need not be typed first.
        const AstExpr *callee = e->call.callee;
        if (!callee || callee->kind != EXPR_IDENT) return nullptr;
        i32 at = name_index_find(&ctx->fn_names, callee->ident.name, callee->ident.name_len);
        if (at < 0 || !ctx->fns[at].decl) return nullptr;
        return component_of_type_ref(ctx, ctx->fns[at].decl->ret);
    }
    case EXPR_STRUCT_LIT: return literal_component(ctx, e);
    default: return nullptr;
    }
}

// «m.x» where m is an import: the module variable of that qualified name gives the component.
bool imported_member(TcContext *ctx, const AstExpr *e, AstComponent **out) {
    // True means the chain ends here, even with *out null; false means m is no import and the
    // caller must keep walking inward.
    const AstExpr *m = e->field.object;
    if (!m || m->kind != EXPR_IDENT || !find_import_alias(ctx, m->ident.name, m->ident.name_len)) return false;
    char full[256];
    u32 n = m->ident.name_len + 1 + e->field.name_len;
    *out = nullptr;
    // A name too long for the buffer is still an import's member: the answer is true with no
    // component.
    if (n >= sizeof full) return true;
    std::memcpy(full, m->ident.name, m->ident.name_len);
    full[m->ident.name_len] = '.';
    std::memcpy(full + m->ident.name_len + 1, e->field.name, e->field.name_len);
    if (TcGlobalEntry *g = find_global(ctx, full, n)) *out = g->comp;
    return true;
}

}  // namespace

void check_function_entry(TcContext *ctx, AstFn *f, const TcFnEntry *entry) {
    check_function_with(ctx, f, entry);
    // Both extra passes run after the body was checked. The constant-time pass also needs a body
    // to look at.
    if (f->constant_time && f->body) ct_check_function(ctx, f);
    if (f->co) co_check_frame_views(ctx, f);
}

void check_function(TcContext *ctx, AstFn *f) {
    const TcFnEntry *entry = nullptr;
    // Component methods are passed over, so a method given here gets no entry and has its types
    // resolved from the declaration. Unlike check_function_entry, this path runs neither the
    // constant-time pass nor the frame-view pass.
    for (u32 i = 0; i < ctx->fn_count && !entry; i++)
        if (ctx->fns[i].decl == f && !ctx->fns[i].is_comp_method) entry = &ctx->fns[i];
    check_function_with(ctx, f, entry);
}

void check_functions(TcContext *ctx) {
    // The cursor relies on table rows standing in declaration order. For an untabled A, then B, an
    // extern C and D, the rows are B 0, C 1, D 2: A leaves at alone, and C moves it although C is
    // not checked.
    u32 at = 0;
    each_decl_with(ctx->decls.fns, decl_params, [&](AstFn *f) {
        bool tabled = in_fn_table(f);
        // The row is used only if it really belongs to f. Otherwise the entry is null and the
        // function resolves its own types.
        const TcFnEntry *entry = tabled && at < ctx->fn_count && ctx->fns[at].decl == f ? &ctx->fns[at] : nullptr;
        if (tabled) at++;
        if (!f->extern_ && tabled) check_function_entry(ctx, f, entry);
    });
    check_component_methods(ctx);
    // The last function's rows and pointers are dropped, so that a later phase does not resolve
    // names against them.
    tc_scope_cut(ctx, 0);
    ctx->fn = nullptr;
    ctx->thread = nullptr;
    ctx->component = nullptr;
}

void check_init_value(TcContext *ctx, SrcPos pos, const char *what, const RType &t, const RType &v, AstExpr *x) {
    if (x && x->kind == EXPR_NULL && t.kind != RT_PTR && t.kind != RT_FN_PTR && t.kind != RT_OPTIONAL && t.kind != RT_ERROR) {
        tc_error(ctx, pos, "cannot assign null to non-optional type");
        return;
    }
    // A negative number is a minus around a literal, so the signs are stripped to see whether a
    // float literal lies beneath.
    const AstExpr *lit = x;
    while (lit && lit->kind == EXPR_UNARY && lit->unary.op == TOK_MINUS) lit = lit->unary.operand;
    // A float literal has type f64, yet -1.5 may go into an f32. This exception lets it pass
    // without value_assignable; an f64 variable gets no such leave.
    bool float_ok = v.kind == RT_F64 && lit && lit->kind == EXPR_FLOAT && rtype_kind_is_float(literal_place(t)->kind);
    // An integer constant must fit its place: value_assignable holds it to the place's width.
    if (!float_ok && !value_assignable(ctx->module, t, v, x)) {
        // The report about a nullable value comes first, and the general mismatch is made only if
        // that one did not apply, so one bad value gives one message.
        if (!tc_report_nullable(ctx, pos, t, v, x)) tc_mismatch_of(ctx, pos, what, t, v, x);
        return;
    }
    // Elements are looked at once the literal as a whole is accepted, so a literal of the wrong
    // kind is not also reported element by element.
    check_array_lit_elems(ctx, t, x);
}

RType infer_const_array(TcContext *ctx, SrcPos pos, const char *name, u32 len, AstExpr *init, TypeRef **out,
                        const RType &fallback) {
    // An empty literal has no element to take a type from and goes straight to the report below.
    if (init && init->kind == EXPR_ARRAY_LIT && init->array_lit.elems && init->array_lit.elem_count) {
        RType e = lit_elem_type(ctx, init, nullptr);
        // The array type keeps a pointer to its element type, so the local e must be copied to
        // storage that outlives this call.
        const RType *copy = e.kind != RT_VOID && e.kind != RT_ERROR ? rtype_copy(ctx, e) : nullptr;
        if (copy) {
            RType a = rtype_of(RT_ARRAY);
            // [1, 2, 3] gives count 3 with the element type as inner. The type is then written out
            // as a TypeRef for *out and resolved from that, so the two agree.
            a.count = init->array_lit.elem_count;
            a.inner = copy;
            if (TypeRef *t = type_ref_of(ctx, a, init->pos)) {
                *out = t;
                return resolve_type_ref(ctx, t);
            }
        }
    }
    tc_errorf(ctx, pos, "give '%.*s' a type: its initializer's type can't be written for a constant", int(len), name);
    return fallback;
}

AstExpr *const_built_string(TcContext *ctx, AstExpr *x, u32 depth) {
    // Past 64 levels the search gives up and answers null, the same answer as for an initializer
    // that builds no string.
    if (!x || depth > 64) return nullptr;
    switch (x->kind) {
    case EXPR_INTERP: return x;
    // A plus counts only when its type is a string; 1 + 2 gives null. Its operands are not
    // searched.
    case EXPR_BINARY: return x->binary.op == TOK_PLUS && probe_type(ctx, x).kind == RT_STRING ? x : nullptr;
    // Elements, like the fields of a struct literal below, are searched in source order, so the
    // result is the first such part as written.
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; x->array_lit.elems && i < x->array_lit.elem_count; i++)
            if (AstExpr *found = const_built_string(ctx, x->array_lit.elems[i], depth + 1)) return found;
        return nullptr;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; x->struct_lit.fields && i < x->struct_lit.field_count; i++)
            if (AstExpr *found = const_built_string(ctx, x->struct_lit.fields[i].value, depth + 1)) return found;
        return nullptr;
    default: return nullptr;
    }
}

AstComponent *component_of_type_ref(TcContext *ctx, const TypeRef *t) {
    // Without components no name is one: most modules skip the alias walk.
    if (!ctx->component_count) return nullptr;
    // One pointer is taken off and no more: for a pointer to a pointer what remains is not a named
    // type, and the answer is null.
    if (t && t->kind == TYPE_PTR) t = t->ptr.inner;
    if (!t || t->kind != TYPE_NAMED) return nullptr;
    AliasChain chain = vesk_alias_chain(t, alias_step, ctx);
    // An alias may end in something other than a name, such as a pointer or an array; that names
    // no component.
    if (!chain.end || chain.end->kind != TYPE_NAMED) return nullptr;
    i32 at = find_component(ctx, chain.end->named.name, chain.end->named.name_len);
    return at >= 0 ? ctx->components[at].comp : nullptr;
}

AstComponent *expr_instance_component(TcContext *ctx, AstExpr *e) {
    if (!e) return nullptr;
    if (e->kind != EXPR_FIELD) return base_component(ctx, e);
    // A chain of members: its base's component first, then each member's from the inside out.
    WorkStack<const AstExpr *> members;
    AstExpr *x = e;
    AstComponent *c = nullptr;
    for (;;) {
        if (x->kind != EXPR_FIELD) {
            c = base_component(ctx, x);
            break;
        }
        // Tested before the push, because m.x is one module variable rather than a member of m.
        // For m.x.y, y is on the stack when m.x supplies the starting component.
        if (imported_member(ctx, x, &c)) break;
        // A failed push gives up with null, since going on would drop a member from the chain.
        if (!members.push(x)) return nullptr;
        x = x->field.object;
        if (!x) return nullptr;
    }
    // For a.b.c the walk pushes c, then b, and stops at a; popping gives b, then c, each looked up
    // in the component found before it. A member with no component type makes c null and ends the
    // loop.
    const AstExpr *m;
    while (c && members.pop(&m)) c = component_of_type_ref(ctx, member_type(c, m->field.name, m->field.name_len));
    return c;
}

