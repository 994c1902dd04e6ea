// Test tool: checks a file as `vesk check` does and, with --annotations, prints what the
// checker wrote into the tree, one "line:col what value" line each, so that fixtures can show
// it. The global options --set NAME=VALUE and --diag json work as they do for vesk.
//   vesk_check_dump [--set NAME=VALUE]... [--diag json] [--annotations] [--shader-trees] [--facts | --complete NAME] <file>
// With --shader-trees it prints the description tree of each stage function of a module that
// checked, one line each. Its imports are left unresolved, as the module registry leaves an
// import it has no declarations of: a shader module checks without the whole-program build.
//
// What is printed, in declaration order:
//   optional   an optional whose inner type the checker replaced by what an alias stands for
//   default    a field's folded default
//   setting    a @setting const's initialiser after --set
//   style      a #style const's folded value, and each prop a style gave an instance or a literal
// and in function bodies, in the order of the source:
//   type       the type the checker wrote for a let, var or module variable written without one
//   array      an array literal's own type
//   op         an operator's form: builtin, or the struct method chosen (left or right operand)
//   parts      an interpolation's formatting code per value
//   compound   a compound assignment's value kind, or its operator method
//   volatile   the scalar kind an access through a volatile pointer moves
//   folded     a float literal the checker folded in place
//   atomic     the word an atomic builtin works on
//   bytes      the machine code a @bytes_of left in place, in hex
//   for        a loop variable's type
//   match      a match's mode (variants, integer, text) and the value's kind; binding types
//   arm        an integer arm's constant
// With --facts it arms the editor's observer for the root module and prints one line per fact
// in delivery order:
//   <use line:col> <kind number>:<kind> <name> decl=<0|1> def=<line:col> type_def=<line:col>
//   exact=<0|1> container=<name|-> mut=<0|1> value=<n|-> doc=<text|-> label=<text|->
//   insert=<text|-> shorthand=<0|1> at=<byte offset of name in the source|-> text=<JSON>
// With --complete NAME it arms completion at the marker NAME instead, checks, and prints
// "completion <code>" and then the candidates in the same form.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/settings.h"
#include "cli/cli.h"
#include "cli/cmd_check.h"
#include "cli/host.h"
#include "cli/load.h"
#include "cli/root_load.h"
#include "check/typecheck.h"
#include "front/ast_dump.h"

namespace {

void at(SrcPos pos, const char *what) { std::printf("%u:%u %s ", pos.line, pos.col, what); }

// A value as the tree holds it: a float literal always shows as one (3.0, not 3).
void value(const AstExpr *e) {
    if (e && e->kind == EXPR_FLOAT) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", e->float_lit.value);
        std::fputs(buf, stdout);
        if (!std::strpbrk(buf, ".en")) std::fputs(".0", stdout);
        return;
    }
    vesk_ast_dump_expr(e, stdout, 0);
}

// A folded value of a written type: the tree keeps an integer in 64 signed bits, and a u64 one
// reads unsigned.
void typed_value(const AstExpr *e, const TypeRef *t) {
    if (e && e->kind == EXPR_INT && t && t->kind == TYPE_PRIM && t->prim.prim == TOK_KW_U64)
        std::printf("%llu", static_cast<unsigned long long>(e->int_lit.value));
    else value(e);
}

// Every optional node under a written type whose inner the checker replaced.
void optionals(const TypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TYPE_OPTIONAL:
            if (t->optional.replaced) {
                at(t->pos, "optional");
                vesk_ast_dump_type(t->optional.inner, stdout);
                std::printf(" for %.*s\n", int(t->optional.replaced->named.name_len), t->optional.replaced->named.name);
            }
            t = t->optional.inner;
            continue;
        case TYPE_PTR: t = t->ptr.inner; continue;
        case TYPE_SLICE: t = t->slice.elem; continue;
        case TYPE_ARRAY: t = t->array.elem; continue;
        case TYPE_FALLIBLE:
            optionals(t->fallible.ok);
            t = t->fallible.err;
            continue;
        case TYPE_FNPTR:
            for (u32 i = 0; t->fnptr.params && i < t->fnptr.param_count; i++) optionals(t->fnptr.params[i]);
            t = t->fnptr.ret;
            continue;
        default: return;
        }
    }
}

void field_defaults(const char *owner, u32 owner_len, const AstField *fields, u32 count) {
    for (u32 k = 0; fields && k < count; k++) {
        optionals(fields[k].type);
        if (!fields[k].default_value) continue;
        at(fields[k].default_value->pos, "default");
        std::printf("%.*s.%.*s = ", int(owner_len), owner, int(fields[k].name_len), fields[k].name);
        typed_value(fields[k].default_value, fields[k].type);
        std::fputc('\n', stdout);
    }
}

const AstProp *prop_named_by(const AstComponent *c, const char *name) {
    for (u32 k = 0; c->props && k < c->prop_count; k++)
        if (c->props[k].name == name) return &c->props[k];
    return nullptr;
}

const AstComponent *component_named(const AstModule *m, const char *name, u32 len) {
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->name_len == len && std::memcmp(c->name, name, len) == 0) return c;
    return nullptr;
}

// A prop the style gave carries the component prop's own name text.
void styled_view(const AstModule *m, const AstViewNode *n) {
    for (; n; n = n->next) {
        if (n->kind == VIEW_FOR) styled_view(m, n->view_for.body);
        if (n->kind == VIEW_IF) {
            styled_view(m, n->view_if.then);
            styled_view(m, n->view_if.else_);
        }
        if (n->kind != VIEW_INSTANCE) continue;
        if (const AstComponent *c = component_named(m, n->instance.type, n->instance.type_len)) {
            for (u32 k = 0; n->instance.props && k < n->instance.prop_count; k++) {
                const AstViewProp &p = n->instance.props[k];
                if (!prop_named_by(c, p.name)) continue;
                at(n->pos, "style");
                std::printf("%.*s.%.*s = ", int(c->name_len), c->name, int(p.name_len), p.name);
                value(p.value);
                std::fputc('\n', stdout);
            }
        }
        styled_view(m, n->instance.children);
        for (u32 f = 0; n->instance.fills && f < n->instance.fill_count; f++) styled_view(m, n->instance.fills[f].children);
    }
}

void styled_literal(const AstModule *m, const AstExpr *e) {
    if (!e || e->kind != EXPR_STRUCT_LIT) return;
    for (const AstComponent *c = m->components; c; c = c->next) {
        for (u32 k = 0; e->struct_lit.fields && k < e->struct_lit.field_count; k++) {
            const AstFieldInit &f = e->struct_lit.fields[k];
            if (!f.value || !prop_named_by(c, f.name)) continue;
            at(e->pos, "style");
            std::printf("%.*s.%.*s = ", int(c->name_len), c->name, int(f.name_len), f.name);
            value(f.value);
            std::fputc('\n', stdout);
        }
    }
}

// Struct literals where code writes them as a value: initialisers, expression statements,
// returns, arguments, in every nested block.
void styled_code(const AstModule *m, const AstStmt *s) {
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_EXPR: styled_literal(m, s->expr.expr); break;
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST: styled_literal(m, s->let.init); break;
        case STMT_RETURN: styled_literal(m, s->return_.value); break;
        case STMT_BLOCK: styled_code(m, s->block.stmts); break;
        case STMT_IF:
            styled_code(m, s->if_.then);
            styled_code(m, s->if_.else_);
            break;
        case STMT_WHILE: styled_code(m, s->while_.body); break;
        case STMT_FOR: styled_code(m, s->for_.body); break;
        default: break;
        }
        const AstExpr *e = s->kind == STMT_EXPR ? s->expr.expr : nullptr;
        for (u32 k = 0; e && e->kind == EXPR_CALL && e->call.args && k < e->call.arg_count; k++)
            styled_literal(m, e->call.args[k]);
    }
}

const char *kKindNames[] = {"void", "bool", "i8",  "i16",    "i32",    "i64",   "u8",    "u16",     "u32",
                            "u64",  "f32",  "f64", "ptr",    "struct", "enum",  "fn_ptr", "string", "color",
                            "slice", "array", "optional", "tagged", "fallible", "error", "vec", "type"};

const char *kind_name(u32 k) { return k < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[k] : "?"; }

const char *kPartNames[] = {"none", "string", "bytes", "signed", "unsigned", "bool", "enum", "f32", "f64", "type"};

void operator_form(SrcPos pos, u32 op, u8 impl, const AstFn *method) {
    if (!impl) return;
    at(pos, "op");
    if (impl == OP_IMPL_BUILTIN) std::printf("%s builtin\n", op_str(op));
    else std::printf("%s %.*s.%.*s (%s)\n", op_str(op), int(method->receiver_len), method->receiver, int(method->name_len),
                     method->name, impl == OP_IMPL_LEFT ? "left" : "right");
}

// A volatile access moves a scalar of its kind; kind 0 is a struct or array only addressed
// further.
const char *access_kind(u8 k) { return k ? kind_name(k) : "addressed"; }

void volatile_access(const AstExpr *e) {
    if (e->kind == EXPR_UNARY && e->unary.vol) {
        at(e->pos, "volatile");
        std::printf("%s\n", access_kind(e->unary.vol_kind));
    } else if (e->kind == EXPR_FIELD && e->field.vol) {
        at(e->pos, "volatile");
        std::printf("%s", access_kind(e->field.vol_kind));
        if (e->field.vol_struct) std::printf(" in %.*s", int(e->field.vol_struct->name_len), e->field.vol_struct->name);
        std::fputc('\n', stdout);
    } else if (e->kind == EXPR_INDEX && e->index.vol) {
        at(e->pos, "volatile");
        std::printf("%s element ", access_kind(e->index.vol_kind));
        if (e->index.vol_struct) std::printf("%.*s", int(e->index.vol_struct->name_len), e->index.vol_struct->name);
        else std::printf("%s", kind_name(e->index.vol_elem_kind));
        std::printf(" x%u of %u\n", e->index.vol_elems, e->index.vol_array_count);
    }
}

void expr_notes(const AstExpr *e);
void stmt_notes(const AstStmt *s);

const char *const kUnwrapForms[] = {"none", "optional", "fallible", "pointer"};

void type_or_none(const TypeRef *t) {
    if (t) vesk_ast_dump_type(t, stdout);
    else std::fputs("(none)", stdout);
    std::fputc('\n', stdout);
}

// A callee as the checker left it: a name, or a member of a name or of a member, rewrites included.
void callee_text(const AstExpr *e) {
    if (!e) return;
    if (e->kind == EXPR_IDENT) std::printf("%.*s", int(e->ident.name_len), e->ident.name);
    else if (e->kind == EXPR_FIELD) {
        callee_text(e->field.object);
        std::printf(".%.*s", int(e->field.name_len), e->field.name);
    } else std::fputs("(...)", stdout);
}

// The method a member callee resolved to, and the arguments that name component methods.
void call_notes(const AstExpr *e) {
    const AstExpr *callee = e->call.callee;
    if (callee && callee->kind == EXPR_FIELD) {
        at(e->pos, "call");
        callee_text(callee);
        if (const AstFn *m = callee->field.resolved_method)
            std::printf(" -> %.*s.%.*s", int(m->receiver_len), m->receiver, int(m->name_len), m->name);
        std::fputc('\n', stdout);
    }
    for (u32 i = 0; e->call.args && i < e->call.arg_count; i++) {
        const AstExpr *a = e->call.args[i];
        if (!a || a->kind != EXPR_IDENT || !a->ident.method_ref) continue;
        at(a->pos, "callback");
        std::printf("%.*s\n", int(a->ident.name_len), a->ident.name);
    }
}

// A completed literal: its written entries and the defaults appended after them.
void literal_notes(const AstExpr *e) {
    if (!e->struct_lit.filled) return;
    at(e->pos, "literal");
    std::printf("%.*s written %u:", int(e->struct_lit.type_len), e->struct_lit.type, e->struct_lit.written_count);
    for (u32 i = e->struct_lit.written_count; i < e->struct_lit.field_count; i++) {
        std::printf(" %.*s = ", int(e->struct_lit.fields[i].name_len), e->struct_lit.fields[i].name);
        value(e->struct_lit.fields[i].value);
    }
    std::fputc('\n', stdout);
}

// The functions a function calls, in the order of their first calls.
void callee_list(const AstFn *f) {
    if (!f->callee_count) return;
    at(f->pos, "calls");
    for (u32 i = 0; i < f->callee_count; i++) {
        const AstFn *c = f->callees[i];
        std::printf("%s", i ? " " : "");
        if (c->receiver) std::printf("%.*s.", int(c->receiver_len), c->receiver);
        std::printf("%.*s@%u:%u", int(c->name_len), c->name, f->callee_pos[i].line, f->callee_pos[i].col);
    }
    std::fputc('\n', stdout);
}

void exprs_notes(AstExpr *const *list, u32 count) {
    for (u32 i = 0; list && i < count; i++) expr_notes(list[i]);
}

void expr_notes(const AstExpr *e) {
    if (!e) return;
    switch (e->kind) {
    case EXPR_FLOAT:
        if (e->float_lit.text) return;
        at(e->pos, "folded");
        value(e);
        std::fputc('\n', stdout);
        return;
    case EXPR_BINARY:
        expr_notes(e->binary.left);
        expr_notes(e->binary.right);
        operator_form(e->pos, e->binary.op, e->binary.op_impl, e->binary.op_method);
        return;
    case EXPR_UNARY:
        expr_notes(e->unary.operand);
        operator_form(e->pos, e->unary.op, e->unary.op_impl, e->unary.op_method);
        volatile_access(e);
        return;
    case EXPR_FIELD:
        expr_notes(e->field.object);
        volatile_access(e);
        return;
    case EXPR_INDEX:
        expr_notes(e->index.object);
        expr_notes(e->index.index);
        volatile_access(e);
        return;
    case EXPR_CALL:
        expr_notes(e->call.callee);
        exprs_notes(e->call.args, e->call.arg_count);
        call_notes(e);
        return;
    case EXPR_CAST:
        expr_notes(e->cast.expr);
        return;
    case EXPR_IS:
        expr_notes(e->is.expr);
        return;
    case EXPR_UNWRAP:
        expr_notes(e->unwrap.operand);
        if (!e->unwrap.unwrap_form) return;
        at(e->pos, "unwrap");
        std::printf("%s ", kUnwrapForms[e->unwrap.unwrap_form < 4 ? e->unwrap.unwrap_form : 0]);
        type_or_none(e->unwrap.unwrapped_type);
        return;
    case EXPR_OR_RETURN:
        expr_notes(e->or_return.expr);
        expr_notes(e->or_return.return_val);
        at(e->pos, "or return");
        type_or_none(e->or_return.value_type);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++) expr_notes(e->struct_lit.fields[i].value);
        literal_notes(e);
        return;
    case EXPR_INTERP:
        exprs_notes(e->interp.parts, e->interp.part_count);
        if (!e->interp.part_kinds) return;
        at(e->pos, "parts");
        for (u32 i = 1; i < e->interp.part_count; i += 2)
            std::printf("%s%s", i > 1 ? " " : "", e->interp.part_kinds[i] < 10 ? kPartNames[e->interp.part_kinds[i]] : "?");
        std::fputc('\n', stdout);
        return;
    case EXPR_ARRAY_LIT:
        exprs_notes(e->array_lit.elems, e->array_lit.elem_count);
        if (!e->array_lit.type) return;
        at(e->pos, "array");
        vesk_ast_dump_type(e->array_lit.type, stdout);
        std::fputc('\n', stdout);
        return;
    case EXPR_STRING:
        if (e->string_lit.builtin != 4) return;
        at(e->pos, "bytes");
        for (u32 i = 0; i < e->string_lit.text_len; i++) std::printf("%02x", u8(e->string_lit.text[i]));
        std::fputc('\n', stdout);
        return;
    case EXPR_BUILTIN:
        exprs_notes(e->builtin.args, e->builtin.arg_count);
        if (!e->builtin.atomic_kind) return;
        at(e->pos, "atomic");
        std::printf("%s\n", kind_name(e->builtin.atomic_kind));
        return;
    case EXPR_OR_BLOCK:
        expr_notes(e->or_block.expr);
        stmt_notes(e->or_block.block);
        at(e->pos, "or block");
        type_or_none(e->or_block.value_type);
        return;
    default: return;
    }
}

void match_notes(const AstStmt *s) {
    static const char *const kModes[] = {"variants", "integer", "text"};
    expr_notes(s->match.value);
    at(s->pos, "match");
    std::fputs(s->match.match_mode < 3 ? kModes[s->match.match_mode] : "?", stdout);
    if (s->match.match_mode) std::printf(" %s", kind_name(s->match.value_kind));
    std::fputc('\n', stdout);
    for (u32 a = 0; s->match.arms && a < s->match.arm_count; a++) {
        const AstMatchArm &arm = s->match.arms[a];
        for (u32 p = 0; arm.pats && p < arm.pat_count; p++) {
            if (!arm.pats[p].arm_valued) continue;
            at(arm.pats[p].pos, "arm");
            u8 k = s->match.value_kind;
            if (k >= 6 && k <= 9)  // u8 ... u64
                std::printf("%llu\n", static_cast<unsigned long long>(arm.pats[p].arm_value));
            else
                std::printf("%lld\n", static_cast<long long>(arm.pats[p].arm_value));
        }
        for (u32 b = 0; arm.bindings && b < arm.binding_count; b++) {
            at(s->pos, "binding");
            std::printf("%.*s = ", int(arm.bindings[b].as_len), arm.bindings[b].as);
            if (arm.bindings[b].type) vesk_ast_dump_type(arm.bindings[b].type, stdout);
            else std::fputs("?", stdout);
            std::fputc('\n', stdout);
        }
        stmt_notes(arm.body);
    }
}

void stmt_notes(const AstStmt *s) {
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_EXPR: expr_notes(s->expr.expr); break;
        case STMT_LET:
        case STMT_VAR:
        case STMT_CONST:
            expr_notes(s->let.init);
            // A type the checker wrote stands at the initializer.
            if (s->let.type && s->let.init && s->let.type->pos.line == s->let.init->pos.line &&
                s->let.type->pos.col == s->let.init->pos.col) {
                at(s->pos, "type");
                std::printf("%.*s = ", int(s->let.name_len), s->let.name);
                vesk_ast_dump_type(s->let.type, stdout);
                std::fputc('\n', stdout);
            }
            break;
        case STMT_RETURN: expr_notes(s->return_.value); break;
        case STMT_IF:
            expr_notes(s->if_.cond);
            stmt_notes(s->if_.then);
            stmt_notes(s->if_.else_);
            break;
        case STMT_WHILE:
            expr_notes(s->while_.cond);
            stmt_notes(s->while_.body);
            break;
        case STMT_FOR:
            expr_notes(s->for_.iterable);
            at(s->pos, "for");
            std::printf("%.*s = ", int(s->for_.var_len), s->for_.var);
            if (s->for_.var_type) vesk_ast_dump_type(s->for_.var_type, stdout);
            else std::fputs("?", stdout);
            std::fputc('\n', stdout);
            stmt_notes(s->for_.body);
            break;
        case STMT_MATCH: match_notes(s); break;
        case STMT_BLOCK: stmt_notes(s->block.stmts); break;
        case STMT_DEFER:
        case STMT_ERRDEFER: stmt_notes(s->defer.stmt); break;
        case STMT_ASSIGN:
            expr_notes(s->assign.target);
            expr_notes(s->assign.value);
            if (s->assign.op_expr) {
                const AstFn *m = s->assign.op_expr->binary.op_method;
                at(s->pos, "compound");
                std::printf("%.*s.%.*s\n", int(m->receiver_len), m->receiver, int(m->name_len), m->name);
            } else if (s->assign.op != TOK_EQ && s->assign.value_kind) {
                at(s->pos, "compound");
                std::printf("%s\n", kind_name(s->assign.value_kind));
            }
            break;
        default: break;
        }
    }
}

void annotations(const AstModule *m, void *) {
    if (!m) return;
    for (const AstAlias *a = m->aliases; a; a = a->next) optionals(a->type);
    for (const AstStruct *s = m->structs; s; s = s->next) field_defaults(s->name, s->name_len, s->fields, s->field_count);
    for (const AstUnion *u = m->unions; u; u = u->next) field_defaults(u->name, u->name_len, u->fields, u->field_count);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        for (u32 v = 0; t->variants && v < t->variant_count; v++)
            field_defaults(t->variants[v].name, t->variants[v].name_len, t->variants[v].fields, t->variants[v].field_count);
    for (const AstFn *f = m->functions; f; f = f->next) {
        for (u32 k = 0; f->params && k < f->param_count; k++) optionals(f->params[k].type);
        optionals(f->ret);
        styled_code(m, f->body);
        stmt_notes(f->body);
        callee_list(f);
    }
    for (const AstConst *c = m->consts; c; c = c->next) {
        optionals(c->type);
        if ((!c->setting && !c->in_style) || !c->init) continue;
        at(c->init->pos, c->setting ? "setting" : "style");
        std::printf("%.*s = ", int(c->name_len), c->name);
        typed_value(c->init, c->type);
        std::fputc('\n', stdout);
    }
    for (const AstConst *g = m->globals; g; g = g->next) {
        optionals(g->type);
        // A type the checker wrote stands at the initializer.
        if (g->type && g->init && g->type->pos.line == g->init->pos.line && g->type->pos.col == g->init->pos.col) {
            at(g->pos, "type");
            std::printf("%.*s = ", int(g->name_len), g->name);
            vesk_ast_dump_type(g->type, stdout);
            std::fputc('\n', stdout);
        }
        styled_literal(m, g->init);
    }
    for (const AstComponent *c = m->components; c; c = c->next) {
        for (u32 k = 0; c->props && k < c->prop_count; k++) optionals(c->props[k].type);
        for (u32 k = 0; c->vars && k < c->var_count; k++) optionals(c->vars[k].type);
        styled_view(m, c->view);
        for (const AstFn *f = c->methods; f; f = f->next) styled_code(m, f->body);
    }
}

void shader_trees(const AstModule *m, void *) {
    for (const AstFn *f = m ? m->functions : nullptr; f; f = f->next)
        if (f->shader_tree) std::printf("%.*s\n", int(f->shader_tree_len), f->shader_tree);
}

bool check_shader_file(const char *path) {
    char *text = nullptr;
    RootInput in;
    if (!root_input(path, false, false, &in, &text)) return false;
    Arena *arena = vesk_arena_create(kRootArenaSize);
    AstModule *m = arena ? vesk_read_root(&arena, &in) : nullptr;
    bool ok = m && vesk_typecheck(arena, m, vesk_diag_render_fn, &g_diag_ctx) == 1 && !g_diag_ctx.error_count;
    if (ok) shader_trees(m, nullptr);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return ok;
}


const char *const kFactKindNames[] = {"?",        "local",  "parameter", "loop", "binding", "global",
                                      "const",    "function", "method",  "field", "variant", "type",
                                      "module",   "member", "event",     "slot"};

struct FactSource {
    const char *text;
    u64 len;
    FILE *out;
};

void json_text(FILE *out, const char *s) {
    std::fputc('"', out);
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') std::fprintf(out, "\\%c", c);
        else if (c == '\n') std::fputs("\\n", out);
        else if (c < 0x20) std::fprintf(out, "\\u%04x", c);
        else std::fputc(c, out);
    }
    std::fputc('"', out);
}

void opt_bytes(FILE *out, const char *what, const char *s, u32 len) {
    if (s && len) std::fprintf(out, " %s=%.*s", what, int(len), s);
    else std::fprintf(out, " %s=-", what);
}

void print_fact(const SymFact *f, void *user) {
    const FactSource *src = static_cast<const FactSource *>(user);
    FILE *out = src->out;
    u32 kind = f->kind < 16 ? f->kind : 0;
    std::fprintf(out, "%u:%u %u:%s %.*s decl=%u def=%u:%u type_def=%u:%u exact=%u", f->use_pos.line, f->use_pos.col,
                f->kind, kFactKindNames[kind], int(f->name_len), f->name, f->is_decl, f->def_pos.line,
                f->def_pos.col, f->type_def_pos.line, f->type_def_pos.col, f->exact_def);
    opt_bytes(out, "container", f->container, f->container_len);
    std::fprintf(out, " mut=%u", f->mutable_);
    if (f->has_value) std::fprintf(out, " value=%lld", (long long)f->value);
    else std::fputs(" value=-", out);
    opt_bytes(out, "doc", f->doc, f->doc_len);
    opt_bytes(out, "label", f->label, f->label ? u32(std::strlen(f->label)) : 0);
    opt_bytes(out, "insert", f->insert, f->insert ? u32(std::strlen(f->insert)) : 0);
    std::fprintf(out, " shorthand=%u", f->shorthand);
    // A name written in the source points into it: its offset lets a test read the bytes back.
    if (src->text && f->name >= src->text && f->name < src->text + src->len)
        std::fprintf(out, " at=%llu", (unsigned long long)(f->name - src->text));
    else std::fputs(" at=-", out);
    std::fputs(" text=", out);
    json_text(out, f->text ? f->text : "(null)");
    std::fputc('\n', out);
}

struct FactsArm {
    FactSource *src;
    const char *marker;
};

// Armed on the root once it is read, before its program is compiled.
void arm_facts(void *user, AstModule *m) {
    const FactsArm *a = static_cast<const FactsArm *>(user);
    if (a->marker) vesk_typecheck_complete(m, a->marker, u32(std::strlen(a->marker)), print_fact, a->src);
    else vesk_typecheck_observe(m, print_fact, a->src);
}

// With a marker, completion is armed in place of the observer; the candidates are held aside
// until the check has given its code.
bool check_facts_file(const char *path, const char *marker) {
    char *text = nullptr;
    RootInput in;
    // Read as an editor reads the file: without the platform's declarations.
    bool ok = root_input(path, false, true, &in, &text);
    FactSource src{text, in.len, marker ? std::tmpfile() : stdout};
    if (!src.out) src.out = stdout;
    FactsArm arm{&src, marker};
    in.root_read = arm_facts;
    in.root_read_user = &arm;
    Arena *arena = nullptr;
    AstModule *m = nullptr;
    if (ok) ok = compile_for_vm(&in, &arena, &m) && !g_diag_ctx.error_count;
    vesk_typecheck_observe(nullptr, nullptr, nullptr);
    if (marker) {
        std::printf("completion %u\n", vesk_typecheck_complete_end());
        if (src.out != stdout) {
            std::rewind(src.out);
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, src.out)) > 0;) std::fwrite(buf, 1, n, stdout);
            std::fclose(src.out);
        }
    }
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(text);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    // The expectations are written with '\n' line ends on every host.
    host_binary_stdio();
    bool show = false, trees = false, facts = false;
    const char *file = nullptr, *marker = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--annotations") == 0) {
            show = true;
        } else if (std::strcmp(argv[i], "--facts") == 0) {
            facts = true;
        } else if (std::strcmp(argv[i], "--complete") == 0 && i + 1 < argc && argv[i + 1][0]) {
            facts = true;
            marker = argv[++i];
        } else if (std::strcmp(argv[i], "--shader-trees") == 0) {
            trees = true;
        } else if (std::strcmp(argv[i], "--diag") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "json") == 0) {
            g_diag_ctx.mode = 2;
            i++;
        } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            char msg[512];
            if (!vesk_settings_add(argv[++i], msg, sizeof msg)) {
                std::fprintf(stderr, "%s\n", msg);
                return 2;
            }
        } else if (!file && argv[i][0] != '-') {
            file = argv[i];
        } else {
            file = nullptr;
            break;
        }
    }
    if (!file) {
        std::fputs("usage: vesk_check_dump [--set NAME=VALUE]... [--diag json] [--annotations] [--shader-trees] [--facts | --complete NAME] <file>\n", stderr);
        return 2;
    }
    check_begin_file(file);
    bool ok = trees   ? check_shader_file(file)
              : facts ? check_facts_file(file, marker)
                      : check_file_then(file, show ? annotations : nullptr, nullptr);
    if (ok) std::fputs("OK\n", stdout);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
