/*
 * Checks the initial values of a module's constants, then builds the table and name index of its
 * variables. Constants come first, each judged with a cleared error flag so that one bad constant
 * does not hide the faults of the next. Variables are then entered one by one: the type is
 * settled, inferred and written into the tree if need be, the name is indexed, and the initializer
 * is compared with the type. Because each variable becomes findable only when it is added, the
 * order of the adds matters.
 */
#include "check/values.h"

#include <cstring>

#include "check/expr.h"
#include "check/function.h"
#include "check/marks.h"
#include "check/mismatch.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/shapes.h"
#include "check/stmt.h"
#include "front/fold.h"
#include "front/src_paths.h"
#include "front/work_stack.h"

namespace {

// "'name'" with the name cut to `cut` bytes: how the initial-value reports name the value.
const char *subject(TcContext *ctx, const char *name, u32 len, u32 cut) {
    // Formatting can yield null, so a fixed text stands in and the reports always get a string.
    const char *s = tc_fmt(ctx, "'%.*s'", int(len > cut ? cut : len), name);
    return s ? s : "type error";
}

// A constant without a path, or a module without one, counts as the module's own. Otherwise the
// two paths are compared as text.
bool own_file(const AstConst *c, const AstModule *m) {
    return !c->pos.path_id || !m->path || std::strcmp(vesk_arena_pos_path(m->arena, c->pos), m->path) == 0;
}

// The integer division or remainder of the initializer whose divisor the checker computes as 0:
// the program would trap wherever the constant is used. Operands of && and || and the arms of
// an if are not looked into, as they may never be computed.
const AstExpr *zero_divisor(TcContext *ctx, AstExpr *init) {
    // An explicit stack replaces recursion, so the depth of the initializer does not use up the
    // call stack. A node is tested before its operands, and operands are pushed last to first so
    // that they come off in written order: for `[4 / 2, 7 % 0, 1 / 0]` the result is `7 % 0`.
    WorkStack<AstExpr *> work;
    work.push(init);
    AstExpr *x;
    while (work.pop(&x)) {
        if (!x) continue;
        switch (x->kind) {
        case EXPR_BINARY: {
            u32 op = x->binary.op;
            if (op == TOK_AMPAMP || op == TOK_PIPEPIPE) break;
            i64 v;
            // The type is probed last, only for a divisor that was computed and is 0. A divisor
            // that cannot be computed passes, and so does a division whose result is not an
            // integer.
            if ((op == TOK_SLASH || op == TOK_PERCENT) && x->binary.right && vesk_const_int_value(ctx->module, x->binary.right, &v) &&
                v == 0 && rtype_kind_is_int(probe_type(ctx, x).kind))
                return x;
            work.push(x->binary.right);
            work.push(x->binary.left);
            break;
        }
        case EXPR_UNARY: work.push(x->unary.operand); break;
        case EXPR_CAST: work.push(x->cast.expr); break;
        case EXPR_INDEX:
            work.push(x->index.index);
            work.push(x->index.object);
            break;
        case EXPR_INTERP:
            // The test and decrement in one step stop the unsigned counter at the first element:
            // three parts are pushed as 2, 1, 0, and none at all for a count of 0.
            for (u32 i = x->interp.part_count; x->interp.parts && i-- > 0;) work.push(x->interp.parts[i]);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = x->array_lit.elem_count; x->array_lit.elems && i-- > 0;) work.push(x->array_lit.elems[i]);
            break;
        case EXPR_STRUCT_LIT:
            for (u32 i = x->struct_lit.field_count; x->struct_lit.fields && i-- > 0;) work.push(x->struct_lit.fields[i].value);
            break;
        default: break;
        }
        if (work.out_of_memory) return nullptr;
    }
    return nullptr;
}

void check_constant(TcContext *ctx, AstConst *c) {
    // The flag is set aside so that the `had_error` tests below speak of this constant only. The
    // last line merges the old value back; without it an earlier error would be lost and the
    // module could pass.
    u8 had = ctx->had_error;
    ctx->had_error = 0;
    bool typed = c->type != nullptr;
    RType t = typed ? resolve_type_ref(ctx, c->type) : c->init ? const_type(ctx, c) : rtype_of(RT_VOID);
    // The inference gets the address of `c->type`. `typed` was taken before, so a type filled in
    // here does not send the constant into the branch for written types.
    if (!typed && c->init && c->init->kind == EXPR_ARRAY_LIT && t.kind != RT_ERROR)
        t = infer_const_array(ctx, c->pos, c->name, c->name_len, c->init, &c->type, t);
    if (type_holds_vec(t)) tc_errorf(ctx, c->pos, "a vector lives in a local: '%s' cannot be %s", rtype_name(ctx, t), "a constant");
    if (typed && c->init) {
        RType v = check_expr(ctx, c->init);
        if (!const_is_stub(c)) check_init_value(ctx, c->init->pos, subject(ctx, c->name, c->name_len, 100), t, v, c->init);
        // Whether the value fits is known only once it is computed: one the folder gives up on
        // cannot be let through unjudged.
        i64 value;
        int n = int(c->name_len > 100 ? 100 : c->name_len);
        // Only types with an integer range to fit get here, and only when no value could be
        // computed. With A set to `B + 1` and B set to A, the folder gives up and the reason is
        // CONST_CYCLE. Reasons other than the two below add no error here.
        if (!ctx->had_error && !const_is_stub(c) && int_fit_target(t) && !vesk_const_int_value(ctx->module, c->init, &value)) {
            ConstMiss why = vesk_const_miss(ctx->module, c);
            if (why == CONST_CYCLE)
                tc_errorf(ctx, c->pos, "'%.*s' is defined through its own value: give it a value that does not name it",
                          n, c->name);
            else if (why == CONST_TOO_DEEP)
                tc_errorf(ctx, c->init->pos,
                          "the value of '%.*s' nests too deep to compute while checking (more than 512 levels): "
                          "split it into constants",
                          n, c->name);
        }
    }
    // Runs for written and inferred types alike, but only after the initializer passed, since the
    // search probes types in it. For `10 / (3 - 3)` the divisor computes to 0 and the error lands
    // on the divisor, not on the whole value.
    if (!ctx->had_error && c->init && !const_is_stub(c))
        if (const AstExpr *div = zero_divisor(ctx, c->init))
            tc_errorf(ctx, div->binary.right->pos, "the value of '%.*s' %s by zero: a constant's divisor must not be 0",
                      int(c->name_len > 100 ? 100 : c->name_len), c->name,
                      div->binary.op == TOK_SLASH ? "divides" : "takes a remainder");
    // A constant that came from another file is not judged here. The helper returns the very part
    // that cannot be built at compile time, so the error points at that part.
    if (!ctx->had_error && c->init && own_file(c, ctx->module)) {
        if (AstExpr *built = const_built_string(ctx, c->init, 0))
            tc_error(ctx, built->pos,
                     "a constant is computed at compile time, and this string can't be: build it from string literals, "
                     "string constants, integers and bools (a float, or an enum, is formatted at run time, in a variable)");
    }
    ctx->had_error |= had;
}

// The type a module variable written without one is given: its component, the type of its
// initializer, or an array of its literal's elements. Null when none can be written.
TypeRef *written_type(TcContext *ctx, AstConst *g, const RType &t, AstComponent *comp) {
    // The order matters: a component instance is written as its component even if its plain type
    // could be written too. An array literal needs at least one element to take a type from; an
    // empty one gives null, and the caller asks for a written type.
    AstExpr *init = g->init;
    if (comp) return instance_type_ref(ctx, comp, init->pos);
    if (init->kind != EXPR_ARRAY_LIT) return type_ref_of(ctx, t, init->pos);
    if (!init->array_lit.elems || !init->array_lit.elem_count) return nullptr;
    RType e = lit_elem_type(ctx, init, nullptr);
    if (e.kind == RT_VOID || e.kind == RT_ERROR) return nullptr;
    const RType *copy = rtype_copy(ctx, e);
    if (!copy) return nullptr;
    RType a = rtype_of(RT_ARRAY);
    // For `[1, 2, 3]` with i32 elements this makes an array of count 3 whose `inner` points to the
    // copied i32.
    a.count = init->array_lit.elem_count;
    a.inner = copy;
    return type_ref_of(ctx, a, init->pos);
}

void add_global(TcContext *ctx, AstConst *g) {
    // Names the thread that owns the variable while its type and initializer are checked. It must
    // be null again for the next variable, which the last line does, so an early return from this
    // function would leave it set.
    ctx->thread = global_owner_thread(g);
    int n = int(g->name_len);
    if (g->type && g->type->kind == TYPE_EVENT_TYPE && !g->thread_var)
        tc_error(ctx, g->pos, "a variable cannot hold an event: event(...) is a parameter type only");
    TcGlobalEntry &en = ctx->globals[ctx->global_count];
    en.name = g->name;
    en.name_len = g->name_len;
    en.mutable_ = g->mutable_;
    en.readonly = !g->mutable_;
    en.readonly_reason = READONLY_LET;
    bool written = g->type != nullptr;
    // An initializer checked for the variable's type is not checked again below.
    bool init_checked = !written && g->init;
    // With neither a type nor an initializer the variable is an i64. Without a type, the
    // initializer is checked here to learn one, also for a thread variable, whose initializer is
    // otherwise not checked in this function.
    en.type = written ? resolve_type_ref(ctx, g->type) : g->init ? check_expr(ctx, g->init) : rtype_of(RT_I64);
    en.comp = written ? component_of_type_ref(ctx, g->type) : expr_instance_component(ctx, g->init);
    if (!en.comp) en.comp = type_instance_component(ctx, en.type);
    if (type_holds_vec(en.type))
        tc_errorf(ctx, g->pos, "a vector lives in a local: '%s' cannot be %s", rtype_name(ctx, en.type), "a global");
    bool stub = const_is_stub(g);
    if (!written && g->init && !stub && en.type.kind != RT_ERROR) {
        if (TypeRef *t = written_type(ctx, g, en.type, en.comp)) {
            // The inferred type goes into the tree and is resolved again, so that the entry holds
            // what the written type means. If none can be written, `g->type` stays null and the
            // comparison below is skipped, which avoids a second error.
            g->type = t;
            en.type = resolve_type_ref(ctx, t);
        } else {
            tc_errorf(ctx, g->pos, "give '%.*s' a type: its initializer's type can't be written for a module variable", n,
                      g->name);
        }
    }
    // Until here the slot is filled but neither counted nor indexed. An inferred variable's
    // initializer was therefore checked before its name was entered, whereas one with a written
    // type is checked after.
    name_index_add(&ctx->global_names, g->name, g->name_len, ctx->global_count++);
    if (g->init && !g->thread_var) {
        // An initializer already checked above is only probed for its type, so its errors are not
        // reported twice.
        RType v = init_checked ? probe_type(ctx, g->init) : check_expr(ctx, g->init);
        if (g->type && !stub && !tc_report_const(ctx, g->pos, en.type, v))
            check_init_value(ctx, g->pos, subject(ctx, g->name, g->name_len, 120), en.type, v, g->init);
    }
    ctx->thread = nullptr;
}

}  // namespace

// Constants are finished before the first variable is entered, and this also holds when the module
// has no variables, where the function ends early without a table.
void check_module_values(TcContext *ctx) {
    for (AstConst *c = ctx->module->consts; c; c = c->next) {
        // A compile-time unit checks a @vesk const once it holds the literal it computed.
        if (ctx->unit && c->comptime && !const_holds_literal(c)) continue;
        check_constant(ctx, c);
    }
    // Counts stubs and own variables together, as both passes below fill the one table. Each
    // variable matches exactly one pass, so the table is never overrun and never has to move: the
    // list A, stub S, B is entered as S, A, B.
    u32 count = 0;
    for (const AstConst *g = ctx->module->globals; g; g = g->next) count++;
    if (!count) return;
    ctx->globals = vesk_arena_new_array<TcGlobalEntry>(ctx->arena, count);
    if (!ctx->globals || !name_index_init(&ctx->global_names, ctx->arena, count)) {
        // Clears the table also when only the index failed, so that no table is left without its
        // index.
        ctx->globals = nullptr;
        tc_error(ctx, ctx->module->globals->pos, vesk_arena_oom_message());
        return;
    }
    // The injected stubs first, so that the module's own variables find what they name.
    for (int pass = 0; pass < 2; pass++)
        for (AstConst *g = ctx->module->globals; g; g = g->next)
            if (const_is_stub(g) == (pass == 0)) add_global(ctx, g);
}
