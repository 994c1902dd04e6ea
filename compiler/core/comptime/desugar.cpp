// Desugaring of compile-time code: the builtins that only make sense while compiling become
// calls of the prelude's "__ct_" intrinsics. The input is never changed: a node whose parts
// changed is copied, and unchanged leaves are shared with the module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comptime/comptime.h"
#include "front/ast_make.h"

namespace {

constexpr u32 kMaxNesting = 4096;  // nested expressions and statements of compile-time code

struct Dz {
    CtExec *x;
    u32 depth;
    bool ok;
};

bool is_builtin(const AstExpr *e, const char *name) {
    u32 n = u32(std::strlen(name));
    return e->builtin.name_len == n && std::memcmp(e->builtin.name, name, n) == 0;
}

void refuse(Dz &d, SrcPos pos, const char *message) {
    if (d.ok) vesk_ct_error(d.x, pos, message);
    d.ok = false;
}

void not_yet(Dz &d, SrcPos pos, const char *what) {
    if (d.ok) ct_errorf(d.x, pos, "compile-time %s is not available in this build", what);
    d.ok = false;
}

AstExpr *ident(Dz &d, const char *name, SrcPos pos) {
    AstExpr *e = ast_expr_new(d.x->arena, EXPR_IDENT, pos);
    if (!e) {
        d.ok = false;
        return nullptr;
    }
    e->ident.name = name;
    e->ident.name_len = u32(std::strlen(name));
    return e;
}

AstExpr *call(Dz &d, const char *callee, SrcPos pos, AstExpr **args, u32 count) {
    AstExpr *c = ast_expr_new(d.x->arena, EXPR_CALL, pos);
    AstExpr *f = ident(d, callee, pos);
    if (!c || !f) {
        d.ok = false;
        return nullptr;
    }
    c->call.callee = f;
    c->call.args = args;
    c->call.arg_count = count;
    return c;
}

AstExpr *expr(Dz &d, AstExpr *e);

// Copies an array of expressions when one of them changed.
AstExpr **exprs(Dz &d, AstExpr **items, u32 count, bool *changed) {
    AstExpr **out = items;
    for (u32 i = 0; i < count && d.ok; i++) {
        AstExpr *n = expr(d, items[i]);
        if (n == items[i] || !d.ok) continue;
        if (out == items) {
            out = vesk_arena_new_array<AstExpr *>(d.x->arena, count);
            if (!out) {
                d.ok = false;
                return items;
            }
            std::memcpy(out, items, sizeof(AstExpr *) * count);
        }
        out[i] = n;
        *changed = true;
    }
    return out;
}

AstExpr *copy_of(Dz &d, const AstExpr *e) {
    AstExpr *n = vesk_arena_new<AstExpr>(d.x->arena);
    if (!n) {
        d.ok = false;
        return nullptr;
    }
    *n = *e;
    return n;
}

// A print or an error message: one interpolated string of the parts of every argument (an
// interpolation's parts, any other argument as a part of its own), which the checker types;
// println adds a line end. The unit turns the call into one of the parts and their kinds once
// the check has run.
AstExpr *parts_call(Dz &d, const char *callee, AstExpr *b, bool line_end) {
    u32 n = b->builtin.arg_count;
    u32 count = 2;
    for (u32 i = 0; i < n; i++)
        count += 2 * (b->builtin.args[i]->kind == EXPR_INTERP ? b->builtin.args[i]->interp.part_count : 1);
    AstExpr **parts = vesk_arena_new_array<AstExpr *>(d.x->arena, count);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
    AstExpr *text = ast_expr_new(d.x->arena, EXPR_INTERP, b->pos);
    if (!parts || !args || !text) {
        d.ok = false;
        return nullptr;
    }
    // Texts stand at even positions and values at odd ones; a text met where a value is due
    // becomes a value (a string), and a value met where a text is due gets an empty text first.
    u32 k = 0;
    auto literal = [&](const char *t, u32 len, SrcPos pos) {
        AstExpr *lit = ast_expr_new(d.x->arena, EXPR_STRING, pos);
        if (!lit) {
            d.ok = false;
            return;
        }
        lit->string_lit.text = t;
        lit->string_lit.text_len = len;
        parts[k++] = lit;
    };
    auto value = [&](AstExpr *v) {
        if (k % 2 == 0) literal("", 0, v->pos);
        parts[k++] = expr(d, v);
    };
    for (u32 i = 0; i < n && d.ok; i++) {
        AstExpr *a = b->builtin.args[i];
        if (a->kind != EXPR_INTERP) {
            value(a);
            continue;
        }
        for (u32 p = 0; p < a->interp.part_count && d.ok; p++) {
            if (p % 2 == 0 && k % 2 == 0) parts[k++] = a->interp.parts[p];
            else value(a->interp.parts[p]);
        }
    }
    // The line end is the last text, or a string value where a value is due.
    if (line_end && d.ok) literal("\n", 1, b->pos);
    if (!d.ok) return nullptr;
    text->interp.parts = parts;
    text->interp.part_count = k;
    args[0] = text;
    AstExpr *c = call(d, callee, b->pos, args, 1);
    if (c && !ct_format_call_add(d.x, c)) d.ok = false;
    return c;
}

AstExpr *builtin(Dz &d, AstExpr *e) {
    u32 n = e->builtin.arg_count;
    if (is_builtin(e, "assert") && n == 1) {
        AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
        if (!args) {
            d.ok = false;
            return nullptr;
        }
        args[0] = expr(d, e->builtin.args[0]);
        return call(d, "__ct_assert", e->pos, args, 1);
    }
    if (is_builtin(e, "print") || is_builtin(e, "println")) return parts_call(d, "__ct_print_parts", e, is_builtin(e, "println"));
    if (is_builtin(e, "compile_error") && n >= 1) return parts_call(d, "__ct_compile_error_parts", e, false);
    if (is_builtin(e, "embed")) {
        if (n != 1 || e->builtin.has_notice) {
            not_yet(d, e->pos, "@embed with a notice");
            return nullptr;
        }
        AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
        if (!args) {
            d.ok = false;
            return nullptr;
        }
        args[0] = expr(d, e->builtin.args[0]);
        return call(d, "__ct_embed", e->pos, args, 1);
    }
    static const char *const kTypeBuiltins[] = {"typeof", "has_field", "has_method", "inner_type", "field_type",
                                                "moduleinfo", "module_api", "emit"};
    for (const char *name : kTypeBuiltins) {
        if (!is_builtin(e, name)) continue;
        char what[32];
        std::snprintf(what, sizeof what, "@%s", name);
        not_yet(d, e->pos, what);
        return nullptr;
    }
    bool changed = false;
    AstExpr **args = exprs(d, e->builtin.args, n, &changed);
    if (!changed) return e;
    AstExpr *c = copy_of(d, e);
    if (c) c->builtin.args = args;
    return c;
}

AstExpr *expr_inner(Dz &d, AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
    case EXPR_IDENT:
        return e;
    case EXPR_TYPE_EXPR: not_yet(d, e->pos, "type value"); return nullptr;
    case EXPR_PIPE: case EXPR_ASYNC_CALL: case EXPR_ERROR:
        refuse(d, e->pos, "this expression cannot run at compile time");
        return nullptr;
    case EXPR_BUILTIN: return builtin(d, e);
    default: break;
    }
    AstExpr *c = nullptr;
    auto sub = [&](AstExpr *old) -> AstExpr * { return old ? expr(d, old) : nullptr; };
    auto cow = [&]() -> AstExpr * {
        if (!c) c = copy_of(d, e);
        return c;
    };
    switch (e->kind) {
    case EXPR_BINARY: {
        AstExpr *l = sub(e->binary.left), *r = sub(e->binary.right);
        if (d.ok && (l != e->binary.left || r != e->binary.right) && cow()) {
            c->binary.left = l;
            c->binary.right = r;
        }
        break;
    }
    case EXPR_UNARY: {
        AstExpr *o = sub(e->unary.operand);
        if (d.ok && o != e->unary.operand && cow()) c->unary.operand = o;
        break;
    }
    case EXPR_CALL: {
        // The parser made @assert(c) a test of c calling this on failure: at compile time
        // the failure is the intrinsic's.
        if (e->call.callee && e->call.callee->kind == EXPR_IDENT && e->call.callee->ident.name_len == 17 &&
            std::memcmp(e->call.callee->ident.name, "__vkt_assert_code", 17) == 0) {
            AstExpr **args = vesk_arena_new_array<AstExpr *>(d.x->arena, 1);
            AstExpr *no = ast_expr_new(d.x->arena, EXPR_BOOL, e->pos);
            if (!args || !no) {
                d.ok = false;
                return nullptr;
            }
            args[0] = no;
            return call(d, "__ct_assert", e->pos, args, 1);
        }
        AstExpr *f = e->call.callee && e->call.callee->kind != EXPR_IDENT ? sub(e->call.callee) : e->call.callee;
        bool changed = false;
        AstExpr **args = exprs(d, e->call.args, e->call.arg_count, &changed);
        if (d.ok && (changed || f != e->call.callee) && cow()) {
            c->call.callee = f;
            c->call.args = args;
        }
        break;
    }
    case EXPR_INDEX: {
        AstExpr *o = sub(e->index.object), *i = sub(e->index.index);
        if (d.ok && (o != e->index.object || i != e->index.index) && cow()) {
            c->index.object = o;
            c->index.index = i;
        }
        break;
    }
    case EXPR_FIELD: {
        AstExpr *o = sub(e->field.object);
        if (d.ok && o != e->field.object && cow()) c->field.object = o;
        break;
    }
    case EXPR_CAST:
    case EXPR_IS: {
        AstExpr *o = sub(e->cast.expr);
        if (d.ok && o != e->cast.expr && cow()) c->cast.expr = o;
        break;
    }
    case EXPR_UNWRAP: {
        AstExpr *o = sub(e->unwrap.operand);
        if (d.ok && o != e->unwrap.operand && cow()) c->unwrap.operand = o;
        break;
    }
    case EXPR_OR_RETURN: {
        AstExpr *o = sub(e->or_return.expr), *r = sub(e->or_return.return_val);
        if (d.ok && (o != e->or_return.expr || r != e->or_return.return_val) && cow()) {
            c->or_return.expr = o;
            c->or_return.return_val = r;
        }
        break;
    }
    case EXPR_OR_BLOCK: {
        AstExpr *o = sub(e->or_block.expr);
        AstStmt *b = e->or_block.block ? dz_stmts(d.x, e->or_block.block) : nullptr;
        if (e->or_block.block && !b) d.ok = false;
        if (d.ok && (o != e->or_block.expr || b != e->or_block.block) && cow()) {
            c->or_block.expr = o;
            c->or_block.block = b;
        }
        break;
    }
    case EXPR_STRUCT_LIT: {
        AstFieldInit *fields = e->struct_lit.fields;
        for (u32 i = 0; i < e->struct_lit.field_count && d.ok; i++) {
            AstExpr *v = sub(e->struct_lit.fields[i].value);
            if (v == e->struct_lit.fields[i].value) continue;
            if (fields == e->struct_lit.fields) {
                fields = vesk_arena_new_array<AstFieldInit>(d.x->arena, e->struct_lit.field_count);
                if (!fields) {
                    d.ok = false;
                    break;
                }
                std::memcpy(fields, e->struct_lit.fields, sizeof(AstFieldInit) * e->struct_lit.field_count);
            }
            fields[i].value = v;
        }
        if (d.ok && fields != e->struct_lit.fields && cow()) c->struct_lit.fields = fields;
        break;
    }
    case EXPR_INTERP: {
        bool changed = false;
        AstExpr **parts = exprs(d, e->interp.parts, e->interp.part_count, &changed);
        if (d.ok && changed && cow()) c->interp.parts = parts;
        break;
    }
    case EXPR_ARRAY_LIT: {
        bool changed = false;
        AstExpr **elems = exprs(d, e->array_lit.elems, e->array_lit.elem_count, &changed);
        if (d.ok && changed && cow()) c->array_lit.elems = elems;
        break;
    }
    case EXPR_DISPATCH: {
        AstExpr *o = sub(e->dispatch.object);
        bool changed = false;
        AstExpr **args = exprs(d, e->dispatch.args, e->dispatch.arg_count, &changed);
        if (d.ok && (changed || o != e->dispatch.object) && cow()) {
            c->dispatch.object = o;
            c->dispatch.args = args;
        }
        break;
    }
    case EXPR_IF_EXPR: {
        AstExpr *k = sub(e->if_expr.cond), *t = sub(e->if_expr.then), *f = sub(e->if_expr.else_);
        if (d.ok && (k != e->if_expr.cond || t != e->if_expr.then || f != e->if_expr.else_) && cow()) {
            c->if_expr.cond = k;
            c->if_expr.then = t;
            c->if_expr.else_ = f;
        }
        break;
    }
    default: break;
    }
    if (!d.ok) return nullptr;
    return c ? c : e;
}

AstExpr *expr(Dz &d, AstExpr *e) {
    if (!e || !d.ok) return e;
    if (++d.depth > kMaxNesting) {
        refuse(d, e->pos, "compile-time code nests too deep (max 4096)");
        d.depth--;
        return nullptr;
    }
    AstExpr *out = expr_inner(d, e);
    d.depth--;
    return out;
}

AstStmt *stmt(Dz &d, AstStmt *s);

AstStmt *stmts(Dz &d, AstStmt *list) {
    AstStmt *head = nullptr, *tail = nullptr;
    for (AstStmt *s = list; s && d.ok; s = s->next) {
        // Every statement is a copy: the desugared list has links of its own.
        AstStmt *c = stmt(d, s);
        if (!d.ok) return nullptr;
        c->next = nullptr;
        if (tail) tail->next = c;
        else head = c;
        tail = c;
    }
    return d.ok ? head : nullptr;
}

AstStmt *stmt_inner(Dz &d, AstStmt *s) {
    AstStmt *c = vesk_arena_new<AstStmt>(d.x->arena);
    if (!c) {
        d.ok = false;
        return nullptr;
    }
    *c = *s;
    auto block = [&](AstStmt *b) -> AstStmt * { return b ? stmt(d, b) : nullptr; };
    switch (s->kind) {
    case STMT_EXPR: c->expr.expr = expr(d, s->expr.expr); break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: c->let.init = expr(d, s->let.init); break;
    case STMT_RETURN: c->return_.value = expr(d, s->return_.value); break;
    case STMT_IF:
        if (s->if_.comptime) {
            not_yet(d, s->pos, "if over types");
            return nullptr;
        }
        c->if_.cond = expr(d, s->if_.cond);
        c->if_.then = block(s->if_.then);
        c->if_.else_ = block(s->if_.else_);
        break;
    case STMT_WHILE:
        c->while_.cond = expr(d, s->while_.cond);
        c->while_.body = block(s->while_.body);
        break;
    case STMT_FOR:
        if (s->for_.comptime) {
            not_yet(d, s->pos, "for over types");
            return nullptr;
        }
        c->for_.iterable = expr(d, s->for_.iterable);
        c->for_.body = block(s->for_.body);
        break;
    case STMT_MATCH: {
        c->match.value = expr(d, s->match.value);
        AstMatchArm *arms = s->match.arm_count ? vesk_arena_new_array<AstMatchArm>(d.x->arena, s->match.arm_count) : nullptr;
        if (s->match.arm_count && !arms) {
            d.ok = false;
            break;
        }
        for (u32 i = 0; i < s->match.arm_count && d.ok; i++) {
            arms[i] = s->match.arms[i];
            arms[i].body = block(s->match.arms[i].body);
        }
        c->match.arms = arms;
        break;
    }
    case STMT_BLOCK: c->block.stmts = stmts(d, s->block.stmts); break;
    case STMT_DEFER:
    case STMT_ERRDEFER: c->defer.stmt = block(s->defer.stmt); break;
    case STMT_ASSIGN:
        c->assign.target = expr(d, s->assign.target);
        c->assign.value = expr(d, s->assign.value);
        break;
    case STMT_BREAK:
    case STMT_CONTINUE: break;
    case STMT_CT_MATCH: not_yet(d, s->pos, "match over types"); return nullptr;
    case STMT_EMIT: not_yet(d, s->pos, "@emit"); return nullptr;
    case STMT_VESK_BLOCK:
        refuse(d, s->pos, "a @vesk block inside compile-time code never runs: it is compile-time code already");
        return nullptr;
    default: refuse(d, s->pos, "this statement cannot run at compile time"); return nullptr;
    }
    return d.ok ? c : nullptr;
}

AstStmt *stmt(Dz &d, AstStmt *s) {
    if (++d.depth > kMaxNesting) {
        refuse(d, s->pos, "compile-time code nests too deep (max 4096)");
        d.depth--;
        return nullptr;
    }
    AstStmt *out = stmt_inner(d, s);
    d.depth--;
    return out;
}

}  // namespace

bool ct_format_call_add(CtExec *x, AstExpr *c) {
    if (x->format_count == x->format_cap) {
        u32 cap = x->format_cap ? x->format_cap * 2 : 64;
        void *grown = std::realloc(x->format_calls, sizeof(AstExpr *) * cap);
        if (!grown) return false;
        x->format_calls = static_cast<AstExpr **>(grown);
        x->format_cap = cap;
    }
    x->format_calls[x->format_count++] = c;
    return true;
}

AstStmt *dz_stmts(CtExec *x, AstStmt *list) {
    Dz d{x, 0, true};
    AstStmt *out = stmts(d, list);
    return d.ok ? out : nullptr;
}

AstExpr *dz_expr(CtExec *x, AstExpr *e) {
    Dz d{x, 0, true};
    AstExpr *out = expr(d, e);
    return d.ok ? out : nullptr;
}

AstFn *dz_entry(CtExec *x, u32 number, AstStmt *block, AstConst *konst) {
    Arena *a = x->arena;
    SrcPos pos = konst ? konst->pos : block ? block->pos : SrcPos{};
    AstStmt *body = vesk_arena_new<AstStmt>(a);
    AstFn *fn = vesk_arena_new<AstFn>(a);
    if (!body || !fn) return nullptr;
    body->kind = STMT_BLOCK;
    body->pos = pos;
    if (konst) {
        // The value goes to the intrinsic as it is; __ct_result reads it by the const's type.
        AstExpr *value = konst->init ? dz_expr(x, konst->init) : nullptr;
        if (!value) return nullptr;
        Dz d{x, 0, true};
        AstExpr **args = vesk_arena_new_array<AstExpr *>(a, 1);
        if (!args) return nullptr;
        args[0] = value;
        AstExpr *c = call(d, "__ct_result", konst->pos, args, 1);
        AstStmt *s = vesk_arena_new<AstStmt>(a);
        if (!c || !s) return nullptr;
        s->kind = STMT_EXPR;
        s->pos = konst->pos;
        s->expr.expr = c;
        body->block.stmts = s;
    } else {
        AstStmt *list = block->kind == STMT_BLOCK || block->kind == STMT_VESK_BLOCK ? block->block.stmts : block;
        if (list) {
            body->block.stmts = dz_stmts(x, list);
            if (!body->block.stmts) return nullptr;
        }
    }
    char name[32];
    int n = std::snprintf(name, sizeof name, "__ctentry_%u", number);
    fn->name = ast_text_copy(a, name, u32(n));
    if (!fn->name) return nullptr;
    fn->name_len = u32(n);
    fn->pos = pos;
    fn->body = body;
    fn->comptime = 1;
    fn->unit_fn = 1;
    return fn;
}
