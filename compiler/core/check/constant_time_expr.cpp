// The constant-time walk's expressions: the taint of every expression kind, the rules on
// operators, what calls pass on and to whom, and the reports on module variables.
#include <cstdio>
#include <cstring>

#include "check/constant_time.h"
#include "check/expr.h"
#include "check/lookup.h"
#include "check/resolve.h"
#include "check/scope.h"

namespace {

// Computes the taint of an expression from its parts and reports operations whose time or memory
// address would depend on a secret. ct_expr picks a handler by node kind, and the handlers call it
// again for their operands, so a tree is walked depth first. Locals read their bits from the
// bindings of the CtWalkState at ctx->ct; calls write back to them through ct_mark when a callee
// may store a secret through an argument. Several handlers return a public taint after reporting,
// which keeps one cause from being reported again further out.
constexpr u32 kExprText = 160;

CtWalkState *state(TcContext *ctx) { return ctx->ct; }

// The kinds for which the shape bit matters: whether an optional is empty can be public while its
// content is secret.
bool is_shape_kind(u32 k) { return k == RT_OPTIONAL || k == RT_TAGGED || k == RT_FALLIBLE; }

// An identifier no scope row names.
bool unbound_ident(TcContext *ctx, const AstExpr *x) {
    // Asked before a name is looked up as a module variable, an enum, a tagged union or an import
    // alias, so a local of the same name hides those.
    return x && x->kind == EXPR_IDENT && !find_local(ctx, x->ident.name, x->ident.name_len);
}

// The struct a type is, or points to, in the struct table; -1 otherwise.
i32 struct_of(TcContext *ctx, const RType &t) {
    // Looks through one pointer: S and *S both give the index of S, **S gives -1.
    const RType *s = t.kind == RT_PTR && t.inner ? t.inner : &t;
    return s->kind == RT_STRUCT && s->index < ctx->struct_count ? i32(s->index) : -1;
}

// The enum an expression names as a type (an identifier that is no local), or -1.
i32 enum_named_by(TcContext *ctx, const AstExpr *x) {
    if (!unbound_ident(ctx, x)) return -1;
    return find_enum_at(ctx, x->ident.name, x->ident.name_len);
}

bool is_tagged_name(TcContext *ctx, const AstExpr *x) {
    return unbound_ident(ctx, x) && find_tagged(ctx, x->ident.name, x->ident.name_len) >= 0;
}

const TcFnEntry *fn_named(TcContext *ctx, const char *name, u32 len) {
    i32 at = name_index_find(&ctx->fn_names, name, len);
    return at >= 0 && u32(at) < ctx->fn_count ? &ctx->fns[at] : nullptr;
}

// What a call calls, found without reports: its function-table entry, and its receiver when it
// is a method called on a value.
const TcFnEntry *call_sig(TcContext *ctx, const AstExpr *call, AstExpr **receiver) {
    *receiver = nullptr;
    // Null means the callee has no entry in the function table, and ct_call then describes it as a
    // call through a function pointer. A local that shares its name with a function is such a
    // case.
    const AstExpr *c = call->call.callee;
    if (!c) return nullptr;
    if (c->kind == EXPR_IDENT) {
        if (find_local(ctx, c->ident.name, c->ident.name_len)) return nullptr;
        return fn_named(ctx, c->ident.name, c->ident.name_len);
    }
    if (c->kind != EXPR_FIELD || !c->field.object) return nullptr;
    AstExpr *x = c->field.object;
    // A function of an imported module is in the table under its dotted name, so alias x and field
    // f are joined to 'x.f'. A name too long for the buffer counts as not found.
    if (x->kind == EXPR_IDENT && unbound_ident(ctx, x) && find_import_alias(ctx, x->ident.name, x->ident.name_len)) {
        char name[256];
        int n = std::snprintf(name, sizeof name, "%.*s.%.*s", int(x->ident.name_len), x->ident.name, int(c->field.name_len),
                              c->field.name);
        return n > 0 && n < int(sizeof name) ? fn_named(ctx, name, u32(n)) : nullptr;
    }
    i32 s = struct_of(ctx, probe_type(ctx, x));
    if (s < 0) return nullptr;
    // ct_method takes a zero-terminated name, while the tree stores names with a length, hence the
    // copy.
    char method[256];
    std::snprintf(method, sizeof method, "%.*s", int(c->field.name_len), c->field.name);
    const TcFnEntry *en = ct_method(ctx, u32(s), method);
    // The object becomes an argument only when the entry takes a receiver; ct_call then shifts the
    // other arguments by one parameter.
    if (en && en->has_receiver) *receiver = x;
    return en;
}

// A callee can store through a non-const pointer or slice, so ct_call marks the arguments that go
// to such parameters.
bool writable_param(const RType &t) { return (t.kind == RT_PTR || t.kind == RT_SLICE) && !t.is_const; }

bool param_public(const TcFnEntry *en, u32 index) {
    const AstFn *d = en->decl;
    return d && d->params && index < d->param_count && d->params[index].public_;
}

// The parameter an argument goes to: its position after the receiver, or the last parameter of
// its name from there on; -1 for none.
i32 matched_param(const TcFnEntry *en, const AstExpr *call, u32 i, u32 offset) {
    // With a receiver, offset is 1: for parameters (self, a, b) the first positional argument goes
    // to index 1, which is a. An argument past the last parameter gives -1, which callers must
    // test before they index with it.
    if (call->call.arg_names && call->call.arg_names[i]) {
        i32 found = -1;
        for (u32 k = offset; en->param_names && k < en->param_count; k++)
            if (same_text(en->param_names[k], en->param_name_lens[k], call->call.arg_names[i], call->call.arg_name_lens[i]))
                found = i32(k);
        return found;
    }
    return offset + i < en->param_count ? i32(offset + i) : -1;
}

CtTaint ct_builtin(TcContext *ctx, AstExpr *e) {
    u32 n = e->builtin.args ? e->builtin.arg_count : 0;
    AstExpr **args = e->builtin.args;
    auto is = [e](const char *w) { return text_is(e->builtin.name, e->builtin.name_len, w); };
    // The arguments of these are not walked at all, so a secret named inside them raises no
    // report.
    if (is("sizeof") || is("alignof") || is("cpu_has") || is("has_field") || is("trap") || is("typeof")) return ct_public();
    if (is("declassify")) {
        // The argument is still walked, so a secret index inside it is reported; only the result
        // becomes public.
        for (u32 i = 0; i < n; i++) ct_expr(ctx, args[i]);
        return ct_public();
    }
    // For this builtin and the next, args[0] is left out of the walk and the taint comes from the
    // other arguments.
    if (is("splat") && n == 2) return ct_expr(ctx, args[1]);
    if (is("narrow") && n == 3) return ct_join(ct_expr(ctx, args[1]), ct_expr(ctx, args[2]));
    if ((is("move_bytes") || is("fill_bytes")) && n == 3) {
        ct_expr(ctx, args[0]);
        ct_expr(ctx, args[1]);
        CtTaint len = ct_expr(ctx, args[2]);
        if (args[2] && ct_deciding(len, probe_type(ctx, args[2]).kind))
            ct_fail(ctx, args[2]->pos, CT_LOOP_BOUND, len.origin, "secret length", "the length",
                    "the time a block move or fill takes depends on its length");
        return ct_public();
    }
    // A secret number of elements is a secret address, as a pointer's + is.
    if (is("offset") && n == 2) {
        CtTaint p = ct_expr(ctx, args[0]), k = ct_expr(ctx, args[1]);
        if (args[1] && ct_deciding(k, probe_type(ctx, args[1]).kind))
            ct_fail(ctx, args[1]->pos, CT_ADDRESS, k.origin, "secret address", "the offset",
                    "the address of a memory access must not depend on a secret");
        // The result carries the pointer's taint alone; a secret offset has had its report.
        return p;
    }
    CtTaint j = ct_public();
    bool float_arg = false;
    for (u32 i = 0; i < n; i++) {
        CtTaint t = ct_expr(ctx, args[i]);
        // float_arg limits the report to the first tainted float argument. The others are still
        // walked and joined.
        if (ct_any(t) && args[i] && rtype_kind_is_float(probe_type(ctx, args[i]).kind) && !float_arg) {
            float_arg = true;
            ct_fail(ctx, args[i]->pos, CT_FLOAT, t.origin, "float operation on a secret", "the operand",
                    "subnormal operands are slow on some processors; use integers");
        }
        j = ct_join(j, t);
    }
    if (is("assert")) {
        if (ct_any(j))
            ct_fail(ctx, e->pos, CT_BRANCH, j.origin, "@assert on a secret", "the condition",
                    "an assertion is a conditional trap: a branch");
        return ct_public();
    }
    if (is("drop") || is("print") || is("println") || is("t")) {
        if (ct_any(j)) {
            char what[96];
            std::snprintf(what, sizeof what, "@%.*s", int(e->builtin.name_len), e->builtin.name);
            ct_unchecked(ctx, e->pos, j.origin, what, "a runtime routine, not constant time");
        }
        return ct_public();
    }
    if (is("select")) {
        // A taint in either bit of an argument makes both bits of the result secret: choosing
        // between two optionals by a secret condition hides which one came out, and so whether it
        // is empty.
        u8 bit = ct_any(j);
        return CtTaint{bit, bit, j.origin};
    }
    if ((is("add_carry") || is("sub_borrow")) && n == 4 && ct_any(j)) {
        // The place named by the fourth argument becomes secret as well, because a result goes
        // there too. The chain explains it as passed to a callee, with the builtin's name in that
        // role. Testing n == 4 first is what makes args[3] valid.
        ct_mark(ctx, ct_root(ctx, args[3]), CtTaint{1, 1, j.origin}, CT_PASSED, e->pos, nullptr, e->builtin.name,
                e->builtin.name_len);
        return CtTaint{1, 0, j.origin};
    }
    return j;
}

CtTaint ct_field(TcContext *ctx, AstExpr *e) {
    AstExpr *x = e->field.object;
    if (unbound_ident(ctx, x)) {
        // The dotted module variable is looked for first. Taken as an ordinary field, its object
        // would be an unbound name with a public taint, and the use would go unreported.
        if (ct_is_global_var(ctx, e)) {
            ct_global(ctx, e);
            return ct_public();
        }
        // A member named through an enum, a tagged union or an error is a constant, so there is no
        // value to walk. A name that find_global knows goes on to the ordinary path.
        if (!find_global(ctx, x->ident.name, x->ident.name_len) &&
            (enum_named_by(ctx, x) >= 0 || is_tagged_name(ctx, x) || probe_type(ctx, x).kind == RT_ERROR))
            return ct_public();
    }
    if (x && x->kind == EXPR_FIELD && unbound_ident(ctx, x->field.object) && probe_type(ctx, x->field.object).kind == RT_ERROR)
        return ct_public();
    CtTaint t = ct_expr(ctx, x);
    RType xt = probe_type(ctx, x);
    bool array_ptr = xt.kind == RT_PTR && xt.inner && xt.inner->kind == RT_ARRAY;
    // A length is public even where the content is secret: with a secret slice buf, buf.len may
    // bound a loop while buf[i] stays secret.
    if (text_is(e->field.name, e->field.name_len, "len") &&
        (xt.kind == RT_STRING || xt.kind == RT_SLICE || xt.kind == RT_ARRAY || array_ptr))
        return ct_public();
    if (ct_field_is_public(ctx, xt, e->field.name, e->field.name_len)) return ct_public();
    // The field may be an optional or tagged value of its own, so both bits follow the secret bit
    // of the object. The object's own shape bit is dropped.
    return CtTaint{t.secret, t.secret, t.origin};
}

CtTaint ct_cast(TcContext *ctx, AstExpr *e) {
    CtTaint t = ct_expr(ctx, e->cast.expr);
    // s is the kind cast from and d the kind cast to; the two together settle which bit of t
    // counts.
    u32 s = probe_type(ctx, e->cast.expr).kind;
    TcSilent silent = tc_silent_begin(ctx);
    u32 d = resolve_type_ref(ctx, e->cast.type).kind;
    tc_silent_end(ctx, silent);
    if ((rtype_kind_is_float(s) || rtype_kind_is_float(d)) && ct_deciding(t, s)) {
        ct_fail(ctx, e->pos, CT_FLOAT, t.origin, "float conversion of a secret", "the operand",
                "subnormal operands are slow on some processors; use integers");
        return t;
    }
    bool test;
    if (d == RT_PTR) {
        if (rtype_kind_is_int(s) && t.secret) {
            ct_fail(ctx, e->pos, CT_ADDRESS, t.origin, "secret integer cast to a pointer", "the integer",
                    "the address of a memory access must not depend on a secret");
            // Public after the report, so that later uses of the pointer do not each add another.
            return ct_public();
        }
        test = ct_deciding(t, s);
    } else if (rtype_kind_is_int(d) && s <= RT_FALLIBLE) {
        // The address in these is taken to be public, as in ct_deciding, even when the memory
        // behind it holds secrets.
        if (s == RT_PTR || s == RT_FN_PTR || s == RT_STRING || s == RT_SLICE) return ct_public();
        test = s == RT_STRUCT || s == RT_ARRAY ? false : is_shape_kind(s) ? t.shape : t.secret;
    } else {
        test = ct_deciding(t, s);
    }
    // A secret u32 cast to u8 has test set and comes out secret in both bits. For an optional with
    // a public shape and a secret payload cast to an integer, test is false, but is_shape_kind(s)
    // still carries the taint over.
    if (test || d == RT_PTR || d == RT_SLICE || d == RT_VEC || is_shape_kind(s) || s == RT_VEC) {
        u8 bit = ct_any(t);
        return CtTaint{bit, bit, t.origin};
    }
    return ct_public();
}

// A component named by a struct literal.
bool names_component(TcContext *ctx, const AstExpr *e) {
    return e->struct_lit.type && find_component(ctx, e->struct_lit.type, e->struct_lit.type_len) >= 0;
}

// One secret field makes the whole literal secret, with shape 0 since a struct has no
// alternatives. ct_field takes the @public fields out again on reading: for 'P{n: 4, key: k}' a
// read of key is secret, and so is a read of n unless n is declared @public.
CtTaint ct_struct_lit(TcContext *ctx, AstExpr *e) {
    CtTaint any = ct_public();
    bool comp = names_component(ctx, e);
    RType lt = comp ? rtype_poison() : probe_type(ctx, e);
    if (!comp && lt.kind != RT_STRUCT && e->struct_lit.type) {
        // The literal names its struct even where its own check could not type it.
        i32 at = find_struct(ctx, e->struct_lit.type, e->struct_lit.type_len);
        if (at >= 0) {
            lt = rtype_of(RT_STRUCT);
            lt.index = u32(at);
        }
    }
    for (u32 k = 0; e->struct_lit.fields && k < e->struct_lit.field_count; k++) {
        const AstFieldInit &f = e->struct_lit.fields[k];
        CtTaint t = ct_expr(ctx, f.value);
        // Only the first tainted field supplies the origin; the later ones are still walked and
        // tested against @public.
        if (ct_any(t) && !ct_any(any)) any = CtTaint{1, 0, t.origin};
        if (!comp && ct_any(t) && f.value && ct_field_is_public(ctx, lt, f.name, f.name_len)) {
            char msg[200];
            std::snprintf(msg, sizeof msg, "secret stored into @public field '%.*s'", int(f.name_len), f.name);
            ct_fail(ctx, f.value->pos, CT_PUBLIC_FIELD, t.origin, msg, "the value", "the field is read as public everywhere");
        }
    }
    if (comp) {
        if (ct_any(any)) ct_unchecked(ctx, e->pos, any.origin, "a component's instantiation", "its initialization is not checked");
        return ct_public();
    }
    return any;
}

CtTaint ct_or_block(TcContext *ctx, AstExpr *e) {
    AstExpr *x = e->or_block.expr;
    CtTaint c = ct_expr(ctx, x);
    // Entering the block at all tells whether the value was an error, so the shape is tested
    // before any statement of the block is walked.
    if (c.shape)
        ct_fail(ctx, e->pos, CT_DECIDE_SHAPE, c.origin, "'or { }' on a secret shape", "the value",
                "whether it holds a value or an error is secret: deciding on it is a branch");
    u32 saved = ctx->scope_count;
    RType xt = probe_type(ctx, x);
    if (xt.kind == RT_FALLIBLE && xt.err) {
        // The row for err is pushed before the statements and cut after them, so the name exists
        // in the block alone. The node itself is the key, which finds the same binding on the next
        // pass. ct_mark does nothing when c is public.
        i32 at = ct_push(ctx, "err", 3, *xt.err, e);
        ct_mark(ctx, at, c, CT_OR_ERR, e->pos, x, nullptr, 0);
    }
    CtTaint f = ct_public();
    AstStmt *s = e->or_block.block;
    if (s && s->kind == STMT_BLOCK) s = s->block.stmts;
    for (; s; s = s->next) {
        // With has_tail the last expression is the value of the block and its taint must be kept.
        // ct_body returns no taint, which is why the list is walked here.
        if (!s->next && e->or_block.has_tail && s->kind == STMT_EXPR) f = ct_expr(ctx, s->expr.expr);
        else ct_stmt(ctx, s);
    }
    tc_scope_cut(ctx, saved);
    // The result is either the value itself or the tail of the block, so a secret in one of them
    // is enough.
    return CtTaint{u8(c.secret | f.secret), u8(c.shape | f.shape), ct_any(c) ? c.origin : f.origin};
}

// A call built from a pipe: the right side's callee with x before its arguments.
CtTaint ct_pipe(TcContext *ctx, AstExpr *e) {
    AstExpr *r = e->pipe.right;
    bool is_call = r && r->kind == EXPR_CALL;
    u32 extra = is_call && r->call.args ? r->call.arg_count : 0;
    // x piped into f(a, b) gives the arguments x, a, b; piped into a bare f it gives x alone,
    // hence extra + 1. They go to a new array, which leaves the parsed call unchanged for the next
    // pass.
    AstExpr **args = vesk_arena_new_array<AstExpr *>(ctx->arena, u64(extra) + 1);
    if (!args) {
        state(ctx)->lost = 1;
        return ct_public();
    }
    args[0] = e->pipe.left;
    for (u32 i = 0; i < extra; i++) args[i + 1] = r->call.args[i];
    // This node lives on the stack for the length of the ct_call below, so its address must not be
    // kept. Reports on the call use the position of the pipe.
    AstExpr call{};
    call.kind = EXPR_CALL;
    call.pos = e->pos;
    call.call.callee = is_call ? r->call.callee : r;
    call.call.args = args;
    call.call.arg_count = extra + 1;
    return ct_call(ctx, &call);
}

CtTaint ct_interp(TcContext *ctx, AstExpr *e) {
    u32 n = e->interp.parts ? e->interp.part_count : 0;
    // The expressions sit at the odd places: with five parts, 1 and 3 are walked. With fewer than
    // two parts there is no expression and nothing to report.
    if (n < 2) return ct_public();
    CtTaint first = ct_public();
    for (u32 i = 1; i < n; i += 2) {
        CtTaint t = ct_expr(ctx, e->interp.parts[i]);
        if (ct_any(t) && !ct_any(first)) first = t;
    }
    if (ct_any(first))
        ct_unchecked(ctx, e->pos, first.origin, "string interpolation", "formatting is a runtime routine, not constant time");
    return ct_public();
}

CtTaint ct_enum_accessor(TcContext *ctx, AstExpr *e, bool *taken) {
    *taken = false;
    // While *taken stays false no argument has been walked, so ct_expr can hand the same node to
    // ct_call without walking anything twice.
    const AstExpr *c = e->call.callee;
    if (!c || c->kind != EXPR_FIELD || !c->field.object) return ct_public();
    AstExpr *x = c->field.object;
    const char *m = c->field.name;
    u32 ml = c->field.name_len;
    u32 n = e->call.args ? e->call.arg_count : 0;
    // First form: the accessor is called on the enum's name, and its arguments are what is looked
    // up. An accessor that the enum declares itself is left to ct_call, which judges it by its own
    // declaration.
    i32 en = enum_named_by(ctx, x);
    if (en >= 0 && vesk_enum_accessor_name(m, ml) &&
        !vesk_enum_own_accessor(ctx->module, x->ident.name, x->ident.name_len, m, ml, 0)) {
        *taken = true;
        CtTaint first = ct_public();
        for (u32 i = 0; i < n; i++) {
            CtTaint t = ct_expr(ctx, e->call.args[i]);
            if (ct_any(t) && !ct_any(first)) first = t;
        }
        if (ct_any(first))
            ct_unchecked(ctx, e->pos, first.origin, "an enum's value lookup",
                         "it searches the variants by value: not constant time");
        return ct_public();
    }
    // Second form: name or desc called without arguments on a value of an enum type, where the
    // value itself is looked up.
    if (n || !(text_is(m, ml, "name") || text_is(m, ml, "desc"))) return ct_public();
    RType xt = probe_type(ctx, x);
    if (xt.kind != RT_ENUM || xt.index >= ctx->enum_count) return ct_public();
    const TcEnumEntry &ee = ctx->enums[xt.index];
    if (vesk_enum_own_accessor(ctx->module, ee.name, ee.name_len, m, ml, 1)) return ct_public();
    *taken = true;
    CtTaint t = ct_expr(ctx, x);
    if (t.secret)
        ct_unchecked(ctx, e->pos, t.origin, "an enum's name lookup", "it searches the variants by value: not constant time");
    return ct_public();
}

CtTaint ct_index(TcContext *ctx, AstExpr *e) {
    CtTaint t = ct_expr(ctx, e->index.object);
    AstExpr *i = e->index.index;
    // A slice of a secret buffer is as secret as the buffer but has no shape. Its bounds must be
    // public: 'buf[0..n]' with a secret n is reported, because the length of the slice counts as
    // public from here on.
    if (i && i->kind == EXPR_BINARY && (i->binary.op == TOK_DOTDOT || i->binary.op == TOK_DOTDOTEQ)) {
        CtTaint r = ct_binary(ctx, i);
        if (r.secret)
            ct_fail(ctx, i->pos, CT_INDEX, r.origin, "secret slice bound", "the bound",
                    "the address of a memory access must not depend on a secret");
        t.shape = 0;
        return t;
    }
    CtTaint s = ct_expr(ctx, i);
    if (i && ct_deciding(s, probe_type(ctx, i).kind))
        ct_fail(ctx, i->pos, CT_INDEX, s.origin, "secret index", "the index",
                "the address of a memory access (cache timing): look up by a public index, or scan every entry with @select");
    // An element can be an optional of its own, so its shape is as secret as the content. The
    // taint of the index is not joined in; a secret index has its own report.
    t.shape = t.secret;
    return t;
}

// '!=' maps to op_eq, so one method answers both equality tests. An operator without a method
// gives '?', which is looked up like the rest and shows up under that name in a report.
const char *operator_method(u32 op) {
    switch (op) {
    case TOK_PLUS: return "op_add";
    case TOK_MINUS: return "op_sub";
    case TOK_STAR: return "op_mul";
    case TOK_SLASH: return "op_div";
    case TOK_PERCENT: return "op_mod";
    case TOK_LT: return "op_lt";
    case TOK_GT: return "op_gt";
    case TOK_EQEQ:
    case TOK_BANGEQ: return "op_eq";
    case TOK_LTEQ: return "op_lte";
    case TOK_GTEQ: return "op_gte";
    default: return "?";
    }
}

bool is_comparison(u32 op) {
    return op == TOK_LT || op == TOK_GT || op == TOK_EQEQ || op == TOK_BANGEQ || op == TOK_LTEQ || op == TOK_GTEQ;
}

bool power_of_two_literal(const AstExpr *r) {
    // v & (v - 1) clears the lowest set bit: 8 & 7 is 0 and passes, 12 & 11 is 8 and does not. 1
    // passes, since 1 & 0 is 0. The test for > 0 keeps zero and negative numbers out.
    return r && r->kind == EXPR_INT && r->int_lit.value > 0 && (r->int_lit.value & (r->int_lit.value - 1)) == 0;
}

}  // namespace

const TcFnEntry *ct_method(TcContext *ctx, u32 struct_index, const char *name) {
    // Methods are in the function table as 'Struct.method', so op_add of P is found as 'P.op_add'.
    // The index is tested here because ct_binary and loop_var_type pass the index of a type as it
    // stands.
    if (struct_index >= ctx->struct_count) return nullptr;
    const TcStructEntry &s = ctx->structs[struct_index];
    char full[300];
    int n = std::snprintf(full, sizeof full, "%.*s.%s", int(s.name_len), s.name, name);
    return n > 0 && n < int(sizeof full) ? fn_named(ctx, full, u32(n)) : nullptr;
}

bool ct_field_is_public(TcContext *ctx, const RType &type, const char *name, u32 len) {
    i32 s = struct_of(ctx, type);
    // A type that is no struct, and a field the struct does not list, both give false, so in doubt
    // the field keeps the taint of its object.
    if (s < 0) return false;
    const TcStructEntry &en = ctx->structs[s];
    for (u32 k = 0; en.field_names && k < en.field_count; k++)
        if (same_text(en.field_names[k], en.field_name_lens[k], name, len)) return en.public_fields && en.public_fields[k];
    return false;
}

bool ct_is_global_var(TcContext *ctx, const AstExpr *e) {
    if (!e) return false;
    if (e->kind == EXPR_IDENT) {
        if (!unbound_ident(ctx, e)) return false;
        const TcGlobalEntry *g = find_global(ctx, e->ident.name, e->ident.name_len);
        // A module-level constant gives false here and reads as public in ct_expr.
        return g && g->mutable_;
    }
    if (e->kind != EXPR_FIELD || !unbound_ident(ctx, e->field.object)) return false;
    const AstExpr *x = e->field.object;
    // The dotted form is a single name in the table, so it is put together before the lookup; one
    // too long for the buffer counts as no variable.
    char name[256];
    int n = std::snprintf(name, sizeof name, "%.*s.%.*s", int(x->ident.name_len), x->ident.name, int(e->field.name_len),
                          e->field.name);
    if (n <= 0 || n >= int(sizeof name)) return false;
    const TcGlobalEntry *g = find_global(ctx, name, u32(n));
    return g && g->mutable_;
}

void ct_global(TcContext *ctx, const AstExpr *e) {
    char text[128], msg[200];
    ct_text(e, text, sizeof text, 0);
    std::snprintf(msg, sizeof msg, "module-level var '%s'", text);
    // No binding stands behind this report, hence -1 and no text for what was read. Reads and
    // writes both end here, whether or not a secret is involved.
    ct_fail(ctx, e->pos, CT_GLOBAL, -1, msg, nullptr,
            "a global's status is not known per function, and a secret written there leaks past the function: pass it "
            "as a parameter");
}

void ct_unchecked(TcContext *ctx, SrcPos pos, i32 binding, const char *what, const char *hint) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "secret argument to %s", what);
    // Every caller shares the kind CT_UNCHECKED, so two such reports at one position are delivered
    // as one.
    ct_fail(ctx, pos, CT_UNCHECKED, binding, msg, "the argument", hint);
}

// Works in three steps: walk the receiver and the arguments, hold them against what the callee
// declares, then pass taint back into the arguments it can write. A @constant_time callee is held
// to its @public parameters; any other is reported as soon as one input is tainted.
CtTaint ct_call(TcContext *ctx, AstExpr *e) {
    AstExpr *receiver = nullptr;
    const TcFnEntry *sig = call_sig(ctx, e, &receiver);
    CtTaint rt = ct_public();
    if (!sig) {
        const AstExpr *c = e->call.callee;
        // Without a table entry the callee is walked as an expression. For x.f only x is walked,
        // which gives the reports inside it without treating f as a field that is read.
        ct_expr(ctx, c && c->kind == EXPR_FIELD ? c->field.object : e->call.callee);
    } else if (receiver) {
        rt = ct_expr(ctx, receiver);
    }
    u32 offset = receiver ? 1 : 0;
    u32 n = e->call.args ? e->call.arg_count : 0;
    bool any = ct_any(rt);
    i32 origin = any ? rt.origin : -1;
    CtTaint *taints = n ? vesk_arena_new_array<CtTaint>(ctx->arena, n) : nullptr;
    if (n && !taints) {
        // The arguments have not been walked at this point, so the public result means nothing;
        // lost makes the function be reported as not checked.
        state(ctx)->lost = 1;
        return ct_public();
    }
    for (u32 i = 0; i < n; i++) {
        taints[i] = ct_expr(ctx, e->call.args[i]);
        // origin keeps the first tainted input, the receiver before the arguments. The unchecked
        // report, the marks and the result name it, while a @public parameter report names the
        // argument's own origin.
        if (ct_any(taints[i]) && !any) {
            any = true;
            origin = taints[i].origin;
        }
    }
    char callee[kExprText];
    if (sig) std::snprintf(callee, sizeof callee, "%.*s", int(sig->name_len), sig->name);
    else ct_text(e->call.callee, callee, sizeof callee, 0);
    bool checked = sig && sig->decl && sig->decl->constant_time;
    if (checked) {
        const char *hint = "the callee relies on it being public";
        if (receiver && ct_any(rt) && !sig->is_comp_method && param_public(sig, 0)) {
            char msg[300];
            std::snprintf(msg, sizeof msg, "secret argument to @public parameter 'self' of '%s'", callee);
            ct_fail(ctx, receiver->pos, CT_PUBLIC_PARAM, rt.origin, msg, "the argument", hint);
        }
        for (u32 i = 0; i < n; i++) {
            if (!ct_any(taints[i]) || !e->call.args[i]) continue;
            i32 p = matched_param(sig, e, i, offset);
            // The table entry of a component method has one parameter more at the front than its
            // declaration, so entry index 2 is declaration index 1. Index 0 has no declared
            // counterpart and is skipped.
            i32 decl_index = sig->is_comp_method ? p - 1 : p;
            if (p < 0 || (sig->is_comp_method && p == 0) || !param_public(sig, u32(decl_index))) continue;
            char msg[300];
            const char *pn = sig->param_names ? sig->param_names[p] : "?";
            u32 pl = sig->param_names ? sig->param_name_lens[p] : 1;
            std::snprintf(msg, sizeof msg, "secret argument to @public parameter '%.*s' of '%s'", int(pl), pn, callee);
            ct_fail(ctx, e->call.args[i]->pos, CT_PUBLIC_PARAM, taints[i].origin, msg, "the argument", hint);
        }
    } else if (any) {
        char what[220];
        if (!sig) std::snprintf(what, sizeof what, "'%s', a call through a function pointer", callee);
        else if (sig->is_extern) std::snprintf(what, sizeof what, "extern fn '%s'", callee);
        else std::snprintf(what, sizeof what, "'%s', which is not @constant_time", callee);
        ct_unchecked(ctx, e->pos, origin, what, "an unchecked callee may branch on what it is given");
    }
    if (sig && any) {
        // A secret input may end up in any argument the callee can write. For 'mix(out, key)' with
        // out a mutable slice, the binding behind out becomes secret although it went in public.
        // The mark raises changed, so a use of out earlier in a loop is seen on the next pass.
        CtTaint mark{1, 1, origin};
        if (receiver && sig->param_types && sig->param_count && writable_param(sig->param_types[0]))
            ct_mark(ctx, ct_root(ctx, receiver), mark, CT_PASSED, e->pos, nullptr, sig->name, sig->name_len);
        for (u32 i = 0; i < n; i++) {
            i32 p = matched_param(sig, e, i, offset);
            if (p >= 0 && sig->param_types && writable_param(sig->param_types[p]))
                ct_mark(ctx, ct_root(ctx, e->call.args[i]), mark, CT_PASSED, e->pos, nullptr, sig->name, sig->name_len);
        }
    }
    // A checked callee gives a secret result if a secret went in, with a public shape because
    // secret shapes are reported at its own returns. For another callee a tainted input has been
    // reported above, and the public result keeps that from causing more reports.
    return checked ? CtTaint{u8(any), 0, origin} : ct_public();
}

CtTaint ct_binary(TcContext *ctx, AstExpr *e) {
    u32 o = e->binary.op;
    AstExpr *l = e->binary.left, *r = e->binary.right;
    // A range has the taint of its bounds. No report is made here; ct_index tests the result as a
    // slice bound.
    if (o == TOK_DOTDOT || o == TOK_DOTDOTEQ) return ct_join(ct_expr(ctx, l), ct_expr(ctx, r));
    if ((o == TOK_EQEQ || o == TOK_BANGEQ) && ((l && l->kind == EXPR_NULL) || (r && r->kind == EXPR_NULL))) {
        // A comparison with null looks at the shape alone. An optional with a public shape and a
        // secret payload gives a public bool, and so does a pointer.
        AstExpr *other = l && l->kind == EXPR_NULL ? r : l;
        CtTaint t = ct_expr(ctx, other);
        if (other && is_shape_kind(probe_type(ctx, other).kind) && t.shape) {
            ct_fail(ctx, e->pos, CT_DECIDE_SHAPE, t.origin, "null check of a secret shape", "the value",
                    "whether it holds a value is secret: deciding on it is a branch");
            return CtTaint{1, 1, t.origin};
        }
        return ct_public();
    }
    CtTaint L = ct_expr(ctx, l), R = ct_expr(ctx, r);
    RType tl = probe_type(ctx, l), tr = probe_type(ctx, r);
    // dl and dr say whether each side is secret as a value, while L and R keep the raw bits. A
    // pointer to secret memory has L.secret set but dl false.
    bool dl = ct_deciding(L, tl.kind), dr = ct_deciding(R, tr.kind);
    CtTaint j = ct_join(L, R);
    if (o == TOK_AMPAMP || o == TOK_PIPEPIPE) {
        // A secret on the right alone is reported too, although it is the left side that chooses
        // whether the right one runs.
        if (dl || dr)
            ct_fail(ctx, e->pos, CT_SHORT_CIRCUIT, dl ? L.origin : R.origin,
                    o == TOK_AMPAMP ? "short-circuit '&&' on a secret" : "short-circuit '||' on a secret", "the operand",
                    "short-circuit evaluation is a branch: combine secret bools with '&' and '|', or with @select");
        u8 bit = dl || dr;
        return CtTaint{bit, bit, ct_any(L) ? L.origin : R.origin};
    }
    // Vector operands pass by the scalar rules below and simply join their taints at the end.
    if (tl.kind != RT_VEC && tr.kind != RT_VEC) {
        if ((tl.kind == RT_STRING || tr.kind == RT_STRING) && (o == TOK_PLUS || o == TOK_EQEQ || o == TOK_BANGEQ)) {
            if (ct_any(L) || ct_any(R))
                ct_fail(ctx, e->pos, CT_STRING, j.origin,
                        o == TOK_PLUS ? "string concatenation of a secret" : "string comparison of a secret", "the operand",
                        "a runtime routine, not constant time: compare bytes with a @constant_time loop");
            return ct_public();
        }
        if (tl.kind != RT_STRUCT && tr.kind != RT_STRUCT) {
            if ((rtype_kind_is_float(tl.kind) || rtype_kind_is_float(tr.kind)) && (dl || dr)) {
                ct_fail(ctx, e->pos, CT_FLOAT, dl ? L.origin : R.origin, "float operation on a secret", "the operand",
                        "subnormal operands are slow on some processors; use integers");
                return j;
            }
            // 'k / 8' and 'k % 8' pass, since the divisor is a power-of-two literal; 'k / 10' and
            // '8 / k' are reported. The quotient stays secret either way.
            if ((o == TOK_SLASH || o == TOK_PERCENT) && (dl || dr) && !(power_of_two_literal(r) && !dr))
                ct_fail(ctx, e->pos, CT_DIVISION, dl ? L.origin : R.origin, o == TOK_SLASH ? "'/' on a secret" : "'%' on a secret",
                        "the operand",
                        "hardware division takes time that depends on the operands; only a power-of-two literal divisor "
                        "is constant time (a shift or a mask)");
            // Adding an offset to a pointer keeps the pointer's taint, which speaks of the memory
            // behind it. The other operators, such as comparisons, give a public result because
            // addresses count as public.
            if (tl.kind == RT_PTR || tl.kind == RT_STRING) {
                if (o != TOK_PLUS) return ct_public();
                if (dr)
                    ct_fail(ctx, e->pos, CT_ADDRESS, R.origin, "secret address", "the offset",
                            "the address of a memory access must not depend on a secret");
                return L;
            }
            // Both bits follow dl or dr. When neither is set the origin is -1, even if L or R
            // carries a bit that does not decide for its kind.
            u8 bit = dl || dr;
            return CtTaint{bit, bit, bit ? j.origin : -1};
        }
        const char *method = operator_method(o);
        // The method is looked up on the left operand's struct, or on the right one's when the
        // left is no struct.
        const RType &recv = tl.kind == RT_STRUCT ? tl : tr;
        const TcFnEntry *m = ct_method(ctx, recv.index, method);
        bool unchecked = !m || !m->decl || !m->decl->constant_time;
        if (unchecked) {
            if (ct_any(L) || ct_any(R)) {
                char what[200];
                std::snprintf(what, sizeof what, "operator method '%s', which is not @constant_time", method);
                ct_unchecked(ctx, e->pos, ct_any(L) ? L.origin : R.origin, what,
                             "an unchecked callee may branch on what it is given");
            }
            return ct_public();
        }
        // A comparison reduces whole structs to one bool, so a taint in either bit of either side
        // makes it secret. Other operators fall to the join below, which keeps the two bits apart.
        if (is_comparison(o)) {
            u8 bit = ct_any(L) || ct_any(R);
            return CtTaint{bit, bit, ct_any(L) ? L.origin : R.origin};
        }
    }
    return j;
}

CtTaint ct_expr(TcContext *ctx, AstExpr *e) {
    if (!e) return ct_public();
    switch (e->kind) {
    case EXPR_IDENT: {
        if (TcScopeRow *row = find_local(ctx, e->ident.name, e->ident.name_len)) {
            i32 at = i32(row->ct_binding) - 1;
            // ct_push leaves a row without a binding only after it has set lost, so reading the
            // name as public here cannot let the function pass.
            if (at < 0) return ct_public();
            const CtBinding &b = state(ctx)->bindings[at];
            // The origin is the binding just read, not the one its own secret came from: a report
            // names what stands in the source at that point, and chain follows b.origin from
            // there.
            return CtTaint{b.secret, b.shape, b.secret || b.shape ? at : -1};
        }
        if (ct_is_global_var(ctx, e)) ct_global(ctx, e);
        return ct_public();
    }
    case EXPR_BINARY: return ct_binary(ctx, e);
    case EXPR_UNARY: {
        CtTaint t = ct_expr(ctx, e->unary.operand);
        if (e->unary.op == TOK_MINUS && t.secret && rtype_kind_is_float(probe_type(ctx, e->unary.operand).kind))
            ct_fail(ctx, e->pos, CT_FLOAT, t.origin, "float operation on a secret", "the operand",
                    "subnormal operands are slow on some processors; use integers");
        // A pointer has no alternatives, so & clears the shape. Reading through * may yield an
        // optional, so there the shape becomes as secret as the content.
        if (e->unary.op == TOK_AMP) t.shape = 0;
        else if (e->unary.op == TOK_STAR) t.shape = t.secret;
        return t;
    }
    case EXPR_CALL: {
        bool taken;
        // Tried first because an enum value has no struct method behind it: ct_call would find no
        // table entry for its name() and describe a call through a function pointer.
        CtTaint t = ct_enum_accessor(ctx, e, &taken);
        return taken ? t : ct_call(ctx, e);
    }
    case EXPR_INDEX: return ct_index(ctx, e);
    case EXPR_FIELD: return ct_field(ctx, e);
    case EXPR_CAST: return ct_cast(ctx, e);
    case EXPR_IS: {
        CtTaint t = ct_expr(ctx, e->is.expr);
        if (ct_any(t))
            ct_fail(ctx, e->pos, CT_DECIDE_SHAPE, t.origin, "'is' on a secret", "the value",
                    "which type it holds is secret: deciding on it is a branch");
        return ct_public();
    }
    case EXPR_STRUCT_LIT: return ct_struct_lit(ctx, e);
    case EXPR_UNWRAP: {
        CtTaint t = ct_expr(ctx, e->unwrap.operand);
        if (t.shape && is_shape_kind(probe_type(ctx, e->unwrap.operand).kind))
            ct_fail(ctx, e->pos, CT_DECIDE_SHAPE, t.origin, "unwrap ('!') of a secret shape", "the value",
                    "it traps when empty: a branch on whether it holds a value");
        // With a public shape the unwrap is no branch on a secret, and the payload comes out with
        // its taint unchanged.
        return t;
    }
    case EXPR_PIPE: return ct_pipe(ctx, e);
    case EXPR_OR_RETURN: {
        CtTaint r = ct_expr(ctx, e->or_return.expr);
        if (r.shape)
            ct_fail(ctx, e->pos, CT_DECIDE_SHAPE, r.origin, "'or return' on a secret shape", "the value",
                    "whether it holds a value or an error is secret: deciding on it is a branch");
        // The value handed back on failure leaves the function as well, so it meets the same shape
        // rule as a return statement.
        if (AstExpr *v = e->or_return.return_val) {
            CtTaint t = ct_expr(ctx, v);
            if (t.shape && is_shape_kind(probe_type(ctx, v).kind))
                ct_fail(ctx, v->pos, CT_RETURN_SHAPE, t.origin, "returning a secret shape", "the value",
                        "callers rely on the shapes a @constant_time function returns being public");
        }
        return r;
    }
    case EXPR_OR_BLOCK: return ct_or_block(ctx, e);
    case EXPR_BUILTIN: return ct_builtin(ctx, e);
    case EXPR_INTERP: return ct_interp(ctx, e);
    case EXPR_ARRAY_LIT: {
        CtTaint any = ct_public();
        for (u32 i = 0; e->array_lit.elems && i < e->array_lit.elem_count; i++) {
            CtTaint t = ct_expr(ctx, e->array_lit.elems[i]);
            // The array itself has no shape; ct_index gives an element both bits again.
            if (ct_any(t) && !ct_any(any)) any = CtTaint{1, 0, t.origin};
        }
        return any;
    }
    case EXPR_DISPATCH: {
        CtTaint j = ct_expr(ctx, e->dispatch.object);
        for (u32 i = 0; e->dispatch.args && i < e->dispatch.arg_count; i++) j = ct_join(j, ct_expr(ctx, e->dispatch.args[i]));
        if (ct_any(j)) ct_unchecked(ctx, e->pos, j.origin, "a component dispatch", "an indirect call is not checked");
        return ct_public();
    }
    case EXPR_IF_EXPR: {
        CtTaint c = ct_expr(ctx, e->if_expr.cond);
        if (c.secret && e->if_expr.cond)
            ct_fail(ctx, e->if_expr.cond->pos, CT_BRANCH, c.origin, "branch on a secret", "the condition",
                    "choose between values with @select");
        // Both arms are walked and joined. The condition's taint is left out, since a secret
        // condition has been reported.
        return ct_join(ct_expr(ctx, e->if_expr.then), ct_expr(ctx, e->if_expr.else_));
    }
    case EXPR_ASYNC_CALL: return e->async_call.call ? ct_expr(ctx, e->async_call.call) : ct_public();
    default: return ct_public();
    }
}
