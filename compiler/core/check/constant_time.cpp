// The constant-time walk: the bindings and how they become secret, the passes over a function,
// the statements, and the reports with their chains of reasons. The taint of expressions,
// operators and calls is constant_time_expr.cpp's.
#include "check/constant_time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/expr.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "front/scanner.h"

namespace {

// Finds which bindings of one function may hold secrets and reports the places where a secret
// decides a branch, a trip count, a vector lane or a returned shape. ct_check_function runs walk
// over the body until a pass changes no binding, then once more with reporting on. walk and
// ct_stmt take the statements in source order, ask ct_expr for the taint of their expressions and
// hand secrets to ct_mark, which sets the bits and keeps the first reason. A binding must come
// from ct_push before it can be marked. The steps share the CtWalkState at ctx->ct, and ct_fail
// turns its reasons into messages.
constexpr u32 kMessageSize = 2048;
constexpr u32 kExprText = 160;
// Caps how many bindings of a chain one message explains, however long the run of assignments
// behind it.
constexpr u32 kChainLines = 8;

CtWalkState *state(TcContext *ctx) { return ctx->ct; }

// Appends to a message buffer, never past its end.
struct Msg {
    // len counts the characters without the terminating zero. The buffer is not initialised, so
    // add must run before buf is read, as it does in ct_fail.
    char buf[kMessageSize];
    u32 len = 0;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= sizeof buf - 1) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, sizeof buf - len, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length the whole text needed, not what it wrote. With len 2000
        // there are 48 bytes left: a 60-character text is cut and len becomes 2047, after which
        // add returns at once.
        len = u32(n) < sizeof buf - len ? len + u32(n) : u32(sizeof buf - 1);
    }
};

bool same_pos(const SrcPos &a, const SrcPos &b) { return a.path_id == b.path_id && a.line == b.line && a.col == b.col; }

// A report already made here, or one that is now remembered; false when it could not be.
bool seen_report(TcContext *ctx, SrcPos pos, u32 kind, bool *lost) {
    // Kind and place together are the key, so a node walked twice in one pass, such as the value
    // of a compound assignment, reports once.
    CtWalkState *st = state(ctx);
    for (u32 i = 0; i < st->report_count; i++)
        if (st->reports[i].kind == kind && same_pos(st->reports[i].pos, pos)) return true;
    if (st->report_count == st->report_cap) {
        u32 cap = st->report_cap ? st->report_cap * 2 : 64;
        CtReport *grown = vesk_arena_new_array<CtReport>(ctx->arena, cap);
        // Without room the report is not remembered but still goes out, because false tells
        // ct_fail to deliver it; *lost then makes ct_check_function add an error of its own.
        if (!grown) {
            *lost = true;
            return false;
        }
        if (st->report_count) std::memcpy(grown, st->reports, sizeof(CtReport) * st->report_count);
        st->reports = grown;
        st->report_cap = cap;
    }
    st->reports[st->report_count++] = CtReport{pos, kind};
    return false;
}

void reason_line(TcContext *ctx, Msg &m, const CtBinding &b) {
    int n = int(b.name_len);
    u32 line = b.reason_pos.line;
    char text[kExprText];
    // CT_PARAM and CT_PASSED come with a null reason_expr. ct_text writes '...' for it, and those
    // two cases do not print text.
    ct_text(b.reason_expr, text, sizeof text, 0);
    switch (b.reason) {
    case CT_PARAM:
        m.add("\n  '%.*s' is secret: parameter '%.*s' (line %u) is not @public", n, b.name, n, b.name, ctx->ct->fn->pos.line);
        break;
    case CT_ASSIGNED: m.add("\n  '%.*s' is secret: line %u assigns it '%s'", n, b.name, line, text); break;
    case CT_FOR_ELEMS: m.add("\n  '%.*s' is secret: line %u binds it to the elements of '%s'", n, b.name, line, text); break;
    case CT_MATCH_BIND:
    case CT_OR_ERR: m.add("\n  '%.*s' is secret: line %u binds it from '%s'", n, b.name, line, text); break;
    case CT_PASSED:
        m.add("\n  '%.*s' is secret: line %u passes it to '%.*s' with a secret argument, which may write a secret there",
              n, b.name, line, int(b.callee_len), b.callee);
        break;
    case CT_STORED: m.add("\n  '%.*s' is secret: line %u stores '%s' into it", n, b.name, line, text); break;
    default: break;
    }
}

// Prints how the secret travelled, one line per binding, following origin back to the source. For
// 'let a = key; let b = a ^ 1; if b' the condition's origin is b: the lines say that b was
// assigned 'a ^ 1', that a was assigned 'key', and that key is a parameter without @public. It
// ends at origin -1, at a binding already shown, after kChainLines lines or when the message is
// full.
void chain(TcContext *ctx, Msg &m, i32 first) {
    CtWalkState *st = state(ctx);
    i32 shown[kChainLines];
    u32 lines = 0;
    for (i32 at = first; at >= 0 && u32(at) < st->binding_count && lines < kChainLines && m.len < kMessageSize - 1;) {
        for (u32 k = 0; k < lines; k++)
            if (shown[k] == at) return;
        const CtBinding &b = st->bindings[at];
        reason_line(ctx, m, b);
        shown[lines++] = at;
        at = b.origin;
    }
}

const char *prim_keyword(u32 prim) { return vesk_prim_spelling(prim); }

const char *binary_op_text(u32 op) {
    switch (op) {
    case TOK_DOTDOT: return "..";
    case TOK_DOTDOTEQ: return "..=";
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_LT: return "<";
    case TOK_GT: return ">";
    case TOK_EQEQ: return "==";
    case TOK_BANGEQ: return "!=";
    case TOK_LTEQ: return "<=";
    case TOK_GTEQ: return ">=";
    case TOK_LTLT: return "<<";
    case TOK_GTGT: return ">>";
    case TOK_AMPAMP: return "&&";
    case TOK_PIPEPIPE: return "||";
    default: return "?";
    }
}

// An operator that is not listed prints as '*', so a new unary operator needs its own case.
const char *unary_op_text(u32 op) {
    switch (op) {
    case TOK_BANG: return "!";
    case TOK_MINUS: return "-";
    case TOK_TILDE: return "~";
    case TOK_AMP: return "&";
    default: return "*";
    }
}

// The type a `for` loop's variable has over a value of the type.
RType loop_var_type(TcContext *ctx, const RType &t) {
    // The type goes into the loop variable's scope row. In the body it settles which taint bit
    // decides a branch and whether the float rules apply, so a wrong kind here would change the
    // reports. The i64 fallback behaves as a plain integer.
    switch (t.kind) {
    case RT_SLICE:
    case RT_ARRAY: return t.inner ? *t.inner : rtype_of(RT_I64);
    case RT_STRING: return rtype_of(RT_U8);
    case RT_PTR: return t.inner && t.inner->kind == RT_ARRAY && t.inner->inner ? *t.inner->inner : rtype_of(RT_I64);
    case RT_STRUCT:
        // The loop variable gets the type inside the optional that 'next' returns, or the plain
        // result type when it is no optional.
        if (const TcFnEntry *next = ct_method(ctx, t.index, "next")) {
            const RType &r = next->result;
            return r.kind == RT_OPTIONAL && r.inner ? *r.inner : r;
        }
        return rtype_of(RT_I64);
    default: return rtype_kind_is_int(t.kind) ? t : rtype_of(RT_I64);
    }
}

bool is_range(const AstExpr *e) {
    return e && e->kind == EXPR_BINARY && (e->binary.op == TOK_DOTDOT || e->binary.op == TOK_DOTDOTEQ);
}

// An else-if chain is followed by the loop, not by recursion: each condition is tested, then its
// body is walked in a scope of its own. The last else, or a null one, goes to ct_body, which
// accepts null.
void ct_if(TcContext *ctx, AstStmt *s) {
    for (;;) {
        CtTaint t = ct_expr(ctx, s->if_.cond);
        if (s->if_.cond && ct_deciding(t, probe_type(ctx, s->if_.cond).kind))
            ct_fail(ctx, s->if_.cond->pos, CT_BRANCH, t.origin, "branch on a secret", "the condition",
                    "decide under public conditions only; choose between values with @select, or @declassify what may "
                    "be revealed");
        ct_body(ctx, s->if_.then);
        AstStmt *e = s->if_.else_;
        if (e && e->kind == STMT_IF && !e->next) {
            s = e;
            continue;
        }
        ct_body(ctx, e);
        return;
    }
}

void loop_bound(TcContext *ctx, const AstExpr *at, const CtTaint &t) {
    ct_fail(ctx, at->pos, CT_LOOP_BOUND, t.origin, "loop bound depends on a secret", "the range",
            "a secret trip count shows in the running time");
}

void ct_for(TcContext *ctx, AstStmt *s) {
    u32 saved = ctx->scope_count;
    AstExpr *e = s->for_.iterable;
    RType type = rtype_of(RT_I64);
    CtTaint u = ct_public();
    // The elements of a non-empty literal are walked one by one, which keeps their shape bits;
    // ct_expr on the whole literal would give shape 0. For [a, b] where b alone has a secret
    // shape, the loop variable gets shape 1 and b's origin. An empty literal falls through to the
    // general case.
    if (e && e->kind == EXPR_ARRAY_LIT && e->array_lit.elems && e->array_lit.elem_count) {
        for (u32 i = 0; i < e->array_lit.elem_count; i++) {
            CtTaint t = ct_expr(ctx, e->array_lit.elems[i]);
            if (ct_any(t) && !ct_any(u)) u.origin = t.origin;
            u.secret |= t.secret;
            u.shape |= t.shape;
        }
        type = probe_type(ctx, e->array_lit.elems[0]);
    } else if (is_range(e)) {
        CtTaint lo = ct_expr(ctx, e->binary.left), hi = ct_expr(ctx, e->binary.right);
        // Both bounds report at the range's position with the same kind, so a second report would
        // be dropped; the low bound goes first.
        if (lo.secret) loop_bound(ctx, e, lo);
        else if (hi.secret) loop_bound(ctx, e, hi);
        u = ct_join(lo, hi);
    } else if (e) {
        CtTaint t = ct_expr(ctx, e);
        RType et = probe_type(ctx, e);
        type = loop_var_type(ctx, et);
        if (et.kind == RT_STRUCT && et.index < ctx->struct_count && ct_any(t)) {
            const TcFnEntry *next = ct_method(ctx, et.index, "next");
            if (!next || !next->decl || !next->decl->constant_time)
                ct_unchecked(ctx, e->pos, t.origin, "an iterator's 'next', which is not @constant_time", "it runs once per element");
        }
        // A count is a trip count as a range's bound is.
        if (rtype_kind_is_int(et.kind) && t.secret) loop_bound(ctx, e, t);
        // An element of a secret container may be an optional or tagged value itself, so its shape
        // is taken to be as secret as the content. The container's own shape bit is not passed on.
        u = CtTaint{t.secret, t.secret, t.origin};
    }
    // Pushed after the iterable was walked, so a name used there still means the outer one.
    i32 v = ct_push(ctx, s->for_.var, s->for_.var_len, type, s);
    if (ct_any(u)) ct_mark(ctx, v, u, CT_FOR_ELEMS, s->pos, e, nullptr, 0);
    // The index counts steps and stays public. It is keyed by the address of its own field, since
    // the statement already keys the loop variable.
    if (s->for_.idx) ct_push(ctx, s->for_.idx, s->for_.idx_len, rtype_of(RT_I64), &s->for_.idx);
    ct_body(ctx, s->for_.body);
    tc_scope_cut(ctx, saved);
}

// The declared type of the variant field a match binding names, else i64.
RType binding_type(TcContext *ctx, const AstMatchArm &arm, const AstBinding &b) {
    // When the binding gives only an 'as' name, that name also serves as the field's name.
    const char *field = b.field ? b.field : b.as;
    u32 field_len = b.field ? b.field_len : b.as_len;
    i32 at = arm.type ? find_tagged(ctx, arm.type, arm.type_len) : -1;
    if (at < 0 || u32(at) >= ctx->tagged_count) return rtype_of(RT_I64);
    const TcTaggedEntry &t = ctx->taggeds[at];
    for (u32 v = 0; t.variants && v < t.variant_count; v++) {
        const AstTaggedVariant &var = t.variants[v];
        if (!same_text(var.name, var.name_len, arm.name, arm.name_len)) continue;
        for (u32 f = 0; var.fields && f < var.field_count; f++)
            if (same_text(var.fields[f].name, var.fields[f].name_len, field, field_len)) {
                TcSilent silent = tc_silent_begin(ctx);
                RType r = resolve_type_ref(ctx, var.fields[f].type);
                tc_silent_end(ctx, silent);
                return r;
            }
    }
    return rtype_of(RT_I64);
}

void ct_match(TcContext *ctx, AstStmt *s) {
    AstExpr *e = s->match.value;
    CtTaint t = ct_expr(ctx, e);
    // For a tagged value the shape bit decides, so one with a public variant and a secret payload
    // is matched without a report.
    if (e && ct_deciding(t, probe_type(ctx, e).kind))
        ct_fail(ctx, e->pos, CT_BRANCH, t.origin, "match on a secret", "the value matched",
                "a match is a branch: decide under public conditions, or compute every case and choose with @select");
    for (u32 a = 0; s->match.arms && a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        u32 saved = ctx->scope_count;
        for (u32 k = 0; arm.bindings && k < arm.binding_count; k++) {
            const AstBinding &b = arm.bindings[k];
            const char *name = b.as ? b.as : b.field;
            u32 len = b.as ? b.as_len : b.field_len;
            i32 at = ct_push(ctx, name, len, binding_type(ctx, arm, b), &b);
            // The payload of a secret value is marked in both bits, because a field may be an
            // optional in turn.
            if (t.secret) ct_mark(ctx, at, CtTaint{1, 1, t.origin}, CT_MATCH_BIND, s->pos, e, nullptr, 0);
        }
        ct_body(ctx, arm.body);
        tc_scope_cut(ctx, saved);
    }
}

bool compound_op(u32 op, u32 *plain) {
    switch (op) {
    case TOK_PLUSEQ: *plain = TOK_PLUS; return true;
    case TOK_MINUSEQ: *plain = TOK_MINUS; return true;
    case TOK_STAREQ: *plain = TOK_STAR; return true;
    case TOK_SLASHEQ: *plain = TOK_SLASH; return true;
    case TOK_PERCENTEQ: *plain = TOK_PERCENT; return true;
    case TOK_AMPEQ: *plain = TOK_AMP; return true;
    case TOK_PIPEEQ: *plain = TOK_PIPE; return true;
    case TOK_CARETEQ: *plain = TOK_CARET; return true;
    case TOK_LTLTEQ: *plain = TOK_LTLT; return true;
    case TOK_GTGTEQ: *plain = TOK_GTGT; return true;
    default: return false;
    }
}

// Walks the value first, then the target by its form: a name, a module variable, a field, a vector
// lane or another place. Taint is only added: assigning a public value to a secret binding leaves
// it secret, which keeps the repeated passes moving in one direction.
void ct_assign(TcContext *ctx, AstStmt *s) {
    AstExpr *p = s->assign.target, *e = s->assign.value;
    CtTaint t = ct_expr(ctx, e);
    u32 plain;
    if (compound_op(s->assign.op, &plain) && p) {
        // A compound assignment is checked as the operation it stands for, through a temporary
        // node on the stack: 'x /= key' becomes 'x / key' and meets the division rule. ct_binary
        // walks the value a second time, and seen_report drops what it repeats.
        AstExpr op{};
        op.kind = EXPR_BINARY;
        op.pos = s->pos;
        op.binary.op = plain;
        op.binary.left = p;
        op.binary.right = e;
        t = ct_join(t, ct_binary(ctx, &op));
    }
    if (!p) return;
    if (p->kind == EXPR_IDENT) {
        if (TcScopeRow *row = find_local(ctx, p->ident.name, p->ident.name_len)) {
            i32 at = i32(row->ct_binding) - 1;
            if (ct_any(t)) ct_mark(ctx, at, t, CT_ASSIGNED, s->pos, e, nullptr, 0);
        } else if (ct_is_global_var(ctx, p)) {
            // A write to a module variable is reported whether or not the value is secret.
            ct_global(ctx, p);
        }
        return;
    }
    // The dotted form of a module variable has to be caught before the field case below takes it.
    if (ct_is_global_var(ctx, p)) {
        ct_global(ctx, p);
        return;
    }
    if (p->kind == EXPR_FIELD) {
        // The object is walked for the reports inside it, such as a secret index in 't[k].x = v'.
        ct_expr(ctx, p->field.object);
        RType ot = probe_type(ctx, p->field.object);
        if (ct_any(t) && ct_field_is_public(ctx, ot, p->field.name, p->field.name_len)) {
            char msg[200];
            std::snprintf(msg, sizeof msg, "secret stored into @public field '%.*s'", int(p->field.name_len), p->field.name);
            ct_fail(ctx, s->pos, CT_PUBLIC_FIELD, t.origin, msg, "the value", "the field is read as public everywhere");
        }
    } else if (p->kind == EXPR_INDEX && probe_type(ctx, p->index.object).kind == RT_VEC) {
        AstExpr *i = p->index.index;
        CtTaint it = ct_expr(ctx, i);
        if (i && ct_deciding(it, probe_type(ctx, i).kind))
            ct_fail(ctx, i->pos, CT_INDEX, it.origin, "secret index", "the index", "a vector's lane is chosen by a public index");
    } else {
        // Covers places such as 'a[i] = v' and '*p = v'. The taint is dropped; the walk is there
        // to report a secret index.
        ct_expr(ctx, p);
    }
    // A store into a part marks the binding at the root: after 's.a[0] = key' the whole of s is
    // secret, and a later read of s.b is too unless b is @public. Shape is set because the part
    // may be an optional. A place without a binding gives -1, which ct_mark ignores.
    if (ct_any(t)) ct_mark(ctx, ct_root(ctx, p), CtTaint{t.secret, 1, t.origin}, CT_STORED, s->pos, e, nullptr, 0);
}

void walk(TcContext *ctx) {
    CtWalkState *st = state(ctx);
    AstFn *f = st->fn;
    u32 saved = ctx->scope_count;
    tc_scope_cut(ctx, 0);
    for (u32 k = 0; f->params && k < f->param_count; k++) {
        AstParam &p = f->params[k];
        TcSilent silent = tc_silent_begin(ctx);
        RType type = resolve_type_ref(ctx, p.type);
        tc_silent_end(ctx, silent);
        i32 at = ct_push(ctx, p.name, p.name_len, type, &p);
        // A reason already present comes from an earlier pass and is kept. The bits are set
        // without raising changed, which costs nothing: parameters are secret before the body is
        // walked for the first time.
        if (at < 0 || p.public_ || st->bindings[at].reason) continue;
        CtBinding &b = st->bindings[at];
        b.secret = b.shape = 1;
        b.reason = CT_PARAM;
        b.reason_pos = f->pos;
    }
    AstStmt *body = f->body;
    // The outer block is unwrapped so that its statements share one scope with the parameters
    // until the cut at the end.
    if (body && body->kind == STMT_BLOCK) body = body->block.stmts;
    for (AstStmt *s = body; s; s = s->next) ct_stmt(ctx, s);
    tc_scope_cut(ctx, saved);
}

}  // namespace

CtTaint ct_join(const CtTaint &a, const CtTaint &b) {
    // When both sides carry taint the left origin is kept, so a report on 'k1 ^ k2' names k1.
    return CtTaint{u8(a.secret | b.secret), u8(a.shape | b.shape), ct_any(a) ? a.origin : b.origin};
}

bool ct_deciding(const CtTaint &t, u32 kind) {
    // Kinds numbered after RT_FALLIBLE are decided by their value. This leans on the order of the
    // enum, so a new kind must be placed with it in mind.
    if (kind > RT_FALLIBLE) return t.secret;
    switch (kind) {
    // These count as public in themselves. Their secret bit speaks of what they hold and takes
    // effect once an element or a field is read.
    case RT_PTR: case RT_STRUCT: case RT_STRING: case RT_SLICE: case RT_ARRAY: return false;
    case RT_OPTIONAL: case RT_TAGGED: case RT_FALLIBLE: return t.shape;
    default: return t.secret;
    }
}

// Finds or creates the binding that the key declares, then pushes a new scope row for it. Bindings
// last from pass to pass while rows are cut and pushed again, so taint found late in one pass is
// there when the next begins. Growing moves the array, so no reference into st->bindings may be
// held across a call.
i32 ct_push(TcContext *ctx, const char *name, u32 len, const RType &type, const void *key) {
    CtWalkState *st = state(ctx);
    i32 at = -1;
    u32 found;
    if (ptr_map_get(&st->keys, key, &found)) at = i32(found - 1);
    if (at < 0) {
        if (st->binding_count == st->binding_cap) {
            u32 cap = st->binding_cap ? st->binding_cap * 2 : 64;
            CtBinding *grown = vesk_arena_new_array<CtBinding>(ctx->arena, cap);
            if (grown && st->binding_count) std::memcpy(grown, st->bindings, sizeof(CtBinding) * st->binding_count);
            if (grown) {
                st->bindings = grown;
                st->binding_cap = cap;
            }
        }
        // Indexes are stored plus one: the first binding has index 0 and map value 1, and a row's
        // ct_binding of 0 means no binding. The count rises only once the map has taken the key,
        // which keeps the two in step.
        if (st->binding_count < st->binding_cap && ptr_map_put(&st->keys, ctx->arena, key, st->binding_count + 1)) {
            at = i32(st->binding_count++);
            CtBinding &b = st->bindings[at];
            b = CtBinding{};
            b.key = key;
            b.name = name;
            b.name_len = len;
            b.origin = -1;
        } else {
            st->lost = 1;
        }
    }
    // The row is pushed even without a binding, so the name still hides an outer one. ct_expr then
    // reads it as public, and lost makes the function be reported as not checked.
    TcScopeRow row{};
    row.name = name;
    row.name_len = len;
    row.type = type;
    row.mutable_ = 1;
    row.ct_binding = u32(at + 1);
    if (!tc_scope_push(ctx, row)) st->lost = 1;
    return at;
}

void ct_mark(TcContext *ctx, i32 at, const CtTaint &t, u8 reason, SrcPos pos, const AstExpr *expr, const char *callee,
             u32 callee_len) {
    CtWalkState *st = state(ctx);
    if (at < 0 || u32(at) >= st->binding_count || !ct_any(t)) return;
    CtBinding &b = st->bindings[at];
    // Only a bit going from 0 to 1 counts as a change. With two bits per binding, this bounds the
    // number of passes.
    bool more = (t.secret && !b.secret) || (t.shape && !b.shape);
    if (!more) return;
    b.secret |= t.secret;
    b.shape |= t.shape;
    st->changed = 1;
    // The first reason stays. A binding marked for its shape and later for its value gets both
    // bits but keeps the first explanation and origin.
    if (b.reason) return;
    b.reason = reason;
    b.reason_pos = pos;
    b.reason_expr = expr;
    b.callee = callee;
    b.callee_len = callee_len;
    b.origin = t.origin == at ? -1 : t.origin;
}

// Follows a place to the name it starts from: '&s.buf[i]' gives the binding of s. For '*p' the
// answer is p itself, so a pointer's binding stands for the memory behind it. A call or a literal
// has no root.
i32 ct_root(TcContext *ctx, const AstExpr *p) {
    for (;;) {
        if (!p) return -1;
        switch (p->kind) {
        case EXPR_FIELD: p = p->field.object; continue;
        case EXPR_INDEX: p = p->index.object; continue;
        case EXPR_CAST: p = p->cast.expr; continue;
        case EXPR_UNWRAP: p = p->unwrap.operand; continue;
        case EXPR_UNARY:
            if (p->unary.op == TOK_AMP || p->unary.op == TOK_STAR) {
                p = p->unary.operand;
                continue;
            }
            return -1;
        case EXPR_IDENT:
            if (TcScopeRow *row = find_local(ctx, p->ident.name, p->ident.name_len))
                return i32(row->ct_binding) - 1;
            return -1;
        default: return -1;
        }
    }
}

void ct_fail(TcContext *ctx, SrcPos pos, u32 kind, i32 binding, const char *message, const char *what, const char *hint) {
    CtWalkState *st = state(ctx);
    // The settling passes come through here too and return, so a rule can call ct_fail without
    // asking which pass is running.
    if (!st->reporting) return;
    bool lost = false;
    if (seen_report(ctx, pos, kind, &lost)) return;
    if (lost) st->lost = 1;
    const CtBinding *b = binding >= 0 && u32(binding) < st->binding_count ? &st->bindings[binding] : nullptr;
    Msg m;
    const AstFn *f = st->fn;
    // With a binding the text reads: branch on a secret in @constant_time fn 'f': the condition
    // reads 'k', followed by the hint and the chain. Module variables have no binding, so the
    // 'reads' part and the chain are left out.
    if (b && what)
        m.add("%s in @constant_time fn '%.*s': %s reads '%.*s'", message, int(f->name_len), f->name, what, int(b->name_len),
              b->name);
    else
        m.add("%s in @constant_time fn '%.*s'", message, int(f->name_len), f->name);
    if (hint) m.add(" (%s)", hint);
    if (b) chain(ctx, m, binding);
    st->failed = 1;
    // The saved DiagFn is used because ctx->diag is null during the walk.
    tc_deliver_copy(ctx->arena, st->diag, st->diag_user, DIAG_ERROR, pos, m.buf, vesk_arena_oom_message());
}

void ct_text(const AstExpr *e, char *buf, u32 size, u32 depth) {
    if (!size) return;
    // The depth limit bounds the stack taken by the two local buffers of each level; deeper parts
    // appear as '...'.
    if (!e || depth >= 7) {
        std::snprintf(buf, size, "...");
        return;
    }
    char a[128], b[128];
    switch (e->kind) {
    case EXPR_INT: {
        long long v = e->int_lit.value;
        // 255 prints as 255, 256 as 0x100, and -256 as its 64-bit pattern 0xffffffffffffff00.
        if (v >= -255 && v <= 255) std::snprintf(buf, size, "%lld", v);
        else std::snprintf(buf, size, "0x%llx", static_cast<unsigned long long>(v));
        return;
    }
    case EXPR_STRING: std::snprintf(buf, size, "\"...\""); return;
    case EXPR_BOOL: std::snprintf(buf, size, "%s", e->bool_lit.value ? "true" : "false"); return;
    case EXPR_NULL: std::snprintf(buf, size, "null"); return;
    case EXPR_IDENT: std::snprintf(buf, size, "%.*s", int(e->ident.name_len), e->ident.name); return;
    case EXPR_BINARY:
        ct_text(e->binary.left, a, sizeof a, depth + 1);
        ct_text(e->binary.right, b, sizeof b, depth + 1);
        std::snprintf(buf, size, "%s %s %s", a, binary_op_text(e->binary.op), b);
        return;
    case EXPR_UNARY:
        ct_text(e->unary.operand, a, sizeof a, depth + 1);
        std::snprintf(buf, size, "%s%s", unary_op_text(e->unary.op), a);
        return;
    case EXPR_CALL:
        ct_text(e->call.callee, a, sizeof a, depth + 1);
        std::snprintf(buf, size, "%s(...)", a);
        return;
    case EXPR_INDEX:
        ct_text(e->index.object, a, sizeof a, depth + 1);
        ct_text(e->index.index, b, sizeof b, depth + 1);
        std::snprintf(buf, size, "%s[%s]", a, b);
        return;
    case EXPR_FIELD:
        ct_text(e->field.object, a, sizeof a, depth + 1);
        std::snprintf(buf, size, "%s.%.*s", a, int(e->field.name_len), e->field.name);
        return;
    case EXPR_CAST: {
        ct_text(e->cast.expr, a, sizeof a, depth + 1);
        // Parentheses keep '(a + b) as u8' from reading as a cast of b alone.
        bool paren = e->cast.expr && e->cast.expr->kind == EXPR_BINARY;
        const char *open = paren ? "(" : "", *close = paren ? ")" : "";
        const TypeRef *t = e->cast.type;
        const char *kw = t && t->kind == TYPE_PRIM ? prim_keyword(t->prim.prim) : nullptr;
        if (kw) std::snprintf(buf, size, "%s%s%s as %s", open, a, close, kw);
        else if (t && t->kind == TYPE_NAMED)
            std::snprintf(buf, size, "%s%s%s as %.*s", open, a, close, int(t->named.name_len), t->named.name);
        else std::snprintf(buf, size, "%s%s%s as ...", open, a, close);
        return;
    }
    case EXPR_UNWRAP:
        ct_text(e->unwrap.operand, a, sizeof a, depth + 1);
        std::snprintf(buf, size, "%s!", a);
        return;
    case EXPR_BUILTIN: std::snprintf(buf, size, "@%.*s(...)", int(e->builtin.name_len), e->builtin.name); return;
    default: std::snprintf(buf, size, "..."); return;
    }
}

void ct_body(TcContext *ctx, AstStmt *first) {
    u32 saved = ctx->scope_count;
    AstStmt *s = first && first->kind == STMT_BLOCK ? first->block.stmts : first;
    for (; s; s = s->next) ct_stmt(ctx, s);
    tc_scope_cut(ctx, saved);
}

void ct_stmt(TcContext *ctx, AstStmt *s) {
    switch (s->kind) {
    case STMT_DEFER:
    case STMT_ERRDEFER:
        // A deferred statement is walked where it is written, not where its scope ends. Taint that
        // arises after it still reaches it, since the bindings carry over to the next pass.
        if (s->defer.stmt) ct_stmt(ctx, s->defer.stmt);
        return;
    case STMT_EXPR: ct_expr(ctx, s->expr.expr); return;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: {
        const AstLetStmt &d = s->let;
        // The initializer is walked before the name is pushed, so 'let x = x ^ 1' reads the outer
        // x.
        CtTaint t = ct_expr(ctx, d.init);
        RType type = rtype_poison();
        if (d.type) {
            TcSilent silent = tc_silent_begin(ctx);
            type = resolve_type_ref(ctx, d.type);
            tc_silent_end(ctx, silent);
        } else if (d.init) {
            type = probe_type(ctx, d.init);
        }
        i32 at = ct_push(ctx, d.name, d.name_len, type, s);
        if (ct_any(t)) ct_mark(ctx, at, t, CT_ASSIGNED, s->pos, d.init, nullptr, 0);
        return;
    }
    case STMT_RETURN: {
        AstExpr *v = s->return_.value;
        if (!v) return;
        CtTaint t = ct_expr(ctx, v);
        u32 k = probe_type(ctx, v).kind;
        // Returning a secret value is allowed and only a secret shape is reported. ct_call counts
        // on this when it gives the result of a @constant_time callee shape 0.
        if ((k == RT_OPTIONAL || k == RT_TAGGED || k == RT_FALLIBLE) && t.shape)
            ct_fail(ctx, v->pos, CT_RETURN_SHAPE, t.origin, "returning a secret shape", "the value",
                    "callers rely on the shapes a @constant_time function returns being public: decide the shape under "
                    "a public condition");
        return;
    }
    case STMT_IF: ct_if(ctx, s); return;
    case STMT_WHILE: {
        // The condition is walked once, before the body. A secret that the body assigns to it
        // shows up on the next pass.
        CtTaint t = ct_expr(ctx, s->while_.cond);
        if (s->while_.cond && ct_deciding(t, probe_type(ctx, s->while_.cond).kind))
            ct_fail(ctx, s->while_.cond->pos, CT_BRANCH, t.origin, "branch on a secret", "the condition",
                    "decide under public conditions only; choose between values with @select, or @declassify what may "
                    "be revealed");
        ct_body(ctx, s->while_.body);
        return;
    }
    case STMT_FOR: ct_for(ctx, s); return;
    case STMT_MATCH: ct_match(ctx, s); return;
    case STMT_BLOCK: ct_body(ctx, s); return;
    case STMT_ASSIGN: ct_assign(ctx, s); return;
    default: return;
    }
}

void ct_check_function(TcContext *ctx, AstFn *fn) {
    CtWalkState st{};
    st.fn = fn;
    st.diag = ctx->diag;
    st.diag_user = ctx->diag_user;
    // Restored after the walk, so that what probing types does to the flag is dropped and only the
    // reports made here count.
    u8 had_error = ctx->had_error;
    AstFn *saved_fn = ctx->fn;
    ctx->ct = &st;
    ctx->diag = nullptr;
    ctx->fn = fn;
    // Bits only go from clear to set, so the passes settle: every binding is as secret as it
    // gets before the reporting pass.
    do {
        // Take a loop 'while c' over a body 'c = b; b = key'. The first pass marks b, the second
        // marks c, and the third changes nothing and ends the loop. The reporting pass then sees c
        // as secret at the condition, which the first pass read as public.
        st.changed = 0;
        walk(ctx);
    } while (st.changed && !st.lost);
    st.reporting = 1;
    if (!st.lost) walk(ctx);
    ctx->diag = st.diag;
    ctx->diag_user = st.diag_user;
    // st lives in this frame, so the context must not keep a pointer to it.
    ctx->ct = nullptr;
    ctx->fn = saved_fn;
    ctx->had_error = had_error;
    // Tested after the reporting pass, which can set lost too when a report could not be
    // remembered.
    if (st.lost)
        tc_errorf(ctx, fn->pos, "@constant_time fn '%.*s' is not checked: the checker could not keep track of all its bindings",
                  int(fn->name_len), fn->name);
    if (st.failed) ctx->had_error = 1;
}
