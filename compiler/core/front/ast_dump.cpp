// The readable syntax-tree dump. The walk is iterative: every node pushes the pieces it prints
// (texts, names, numbers and child nodes) on an explicit task stack in reverse, so however deep
// a tree is (a long chain of `+` is as deep as it is long), it costs heap, never machine stack.
#include "front/ast_dump.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "front/numtext.h"
#include "front/out_buf.h"
#include "front/scanner.h"

// Prints a parsed module, function, statement, expression or type as source-like text into an
// OutBuf. The pieces functions decide what a node looks like and emit its parts in reading order
// through text, name, indent, expr and type. A part is written at once while nothing waits before
// it; from the first node that has to be queued, the later parts go on the task stack, which
// reverse_since flips and run drains from the top. An entry point sets up a Dumper, emits or
// queues pieces, runs it and frees the stack.
const char *op_str(u32 t) {
    switch (t) {
    case TOK_DOTDOT: return "..";
    case TOK_DOTDOTEQ: return "..=";
    case TOK_QUESTION: return "?";
    case TOK_BANG: return "!";
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_TILDE: return "~";
    case TOK_LT: return "<";
    case TOK_GT: return ">";
    case TOK_EQ: return "=";
    case TOK_EQEQ: return "==";
    case TOK_BANGEQ: return "!=";
    case TOK_LTEQ: return "<=";
    case TOK_GTEQ: return ">=";
    case TOK_LTLT: return "<<";
    case TOK_GTGT: return ">>";
    case TOK_AMPAMP: return "&&";
    case TOK_PIPEPIPE: return "||";
    case TOK_PIPEGT: return "|>";
    case TOK_PLUSEQ: return "+=";
    case TOK_MINUSEQ: return "-=";
    case TOK_STAREQ: return "*=";
    case TOK_SLASHEQ: return "/=";
    case TOK_PERCENTEQ: return "%=";
    case TOK_AMPEQ: return "&=";
    case TOK_PIPEEQ: return "|=";
    case TOK_CARETEQ: return "^=";
    case TOK_LTLTEQ: return "<<=";
    case TOK_GTGTEQ: return ">>=";
    default: return "?op";
    }
}

namespace {


// The order is a rule. Everything up to OP_U32 is a leaf that write_leaf can print without looking
// at the tree; what follows is a node that run expands. push and run tell them apart with op <=
// OP_U32, so a new leaf belongs above OP_EXPR and the bound must stay the last leaf.
enum Op : u8 {
    OP_TEXT,    // text, len
    OP_QUOTED,  // bytes of a string literal: a zero byte shows as \0
    OP_INDENT,  // depth
    OP_INT,     // "%lld"
    OP_COLOR,   // "#%06llx"
    OP_FLOAT,   // six significant digits
    OP_U32,     // "%u"
    OP_EXPR,
    OP_TYPE,
    OP_STMTS,   // a statement list at depth; flag: indent the first
    OP_FN,      // a function at depth
};

// ptr is borrowed: it points at a literal, at text owned by the tree or at a node, and is read
// only when the task is popped, so a local buffer must not be queued. n also carries integers,
// colors and the raw bits of a float.
struct Task {
    u8 op;
    u8 flag;
    u32 depth;
    const void *ptr;
    u64 n;  // text length, or the number's bits
};

// direct can be true while the stack is not empty: when run expands a popped task, the pieces of
// that task come before everything still on the stack, so they need not wait for it.
struct Dumper {
    OutBuf *out;
    Task *stack;
    u32 count;
    u32 cap;
    bool out_of_memory;  // the stack could not grow: the rest of the dump is dropped
    bool told;           // and the reader was told so
    bool direct;         // a piece pushed now would be the next one written: it is written at once
    u32 nesting;         // nodes being written at once, each by a call of its own
};

// While nothing waits before it, a node is written at once by a call, up to this many calls
// deep; a deeper one goes on the task stack, so that no tree costs more machine stack.
constexpr u32 kDirectNesting = 32;

void write_leaf(Dumper *d, const Task &t);

// A text or number goes out at once while nothing waits before it; a node stops that, since
// what follows it must wait for the node's own pieces.
void push(Dumper *d, Task t) {
    if (d->out_of_memory) return;
    if (d->direct) {
        if (t.op == OP_TEXT) {
            ob_put(d->out, static_cast<const char *>(t.ptr), t.n);
            return;
        }
        if (t.op <= OP_U32) {
            write_leaf(d, t);
            return;
        }
        // The node is queued, so whatever is emitted after it has to be queued too, or it would
        // overtake the node's text.
        d->direct = false;
    }
    if (d->count == d->cap) {
        // Capacity goes 64, 128, 256 and so on, computed in 64 bits: doubling 0x80000000 gives
        // 0x100000000 and is refused, where a u32 would wrap to 0. When realloc fails, the old
        // block stays in d->stack and is still freed by whoever set up the Dumper.
        u64 cap = d->cap ? u64(d->cap) * 2 : 64;
        void *grown = cap <= 0xFFFFFFFFu ? std::realloc(d->stack, cap * sizeof(Task)) : nullptr;
        if (!grown) {
            d->out_of_memory = true;
            return;
        }
        d->stack = static_cast<Task *>(grown);
        d->cap = u32(cap);
    }
    d->stack[d->count++] = t;
}

// A piece written at once skips the task; it goes out as push would write it.
bool writes_now(const Dumper *d) { return d->direct && !d->out_of_memory; }
[[gnu::always_inline]] inline void text(Dumper *d, const char *s, u64 n) {
    if (writes_now(d)) {
        ob_put(d->out, s, n);
        return;
    }
    push(d, Task{OP_TEXT, 0, 0, s, n});
}
// Inlined, so a literal's length is known where it is written: written at once, its copy is
// a move or two.
[[gnu::always_inline]] inline void text(Dumper *d, const char *s) {
    text(d, s, std::strlen(s));
}
// A null name counts as empty text, whatever length came with it.
void name(Dumper *d, const char *s, u32 n) { text(d, s ? s : "", s ? n : 0); }
void quoted(Dumper *d, const char *s, u32 n) { push(d, Task{OP_QUOTED, 0, 0, s, s ? n : 0}); }
void indent(Dumper *d, u32 depth) {
    if (writes_now(d)) {
        ob_spaces(d->out, u64(depth) * 2);
        return;
    }
    push(d, Task{OP_INDENT, 0, depth, nullptr, 0});
}
void number(Dumper *d, u8 op, u64 bits) { push(d, Task{op, 0, 0, nullptr, bits}); }
void expr_pieces(Dumper *d, const AstExpr *e);
void type_pieces(Dumper *d, const TypeRef *t);
void stmt_pieces(Dumper *d, const AstStmt *s, u32 depth);
// Both tests are needed: without direct the text would overtake queued pieces, and without the
// limit a deep tree would recurse once per level.
bool at_once(const Dumper *d) { return d->direct && d->nesting < kDirectNesting; }
// Expands the node by a call or queues it. In a left-deep chain of 100 additions the first levels
// print their opening parentheses by calls; at nesting 32 the left operand is queued, direct turns
// false, and the returning calls queue their operators, right operands and closing parentheses
// behind it. run later expands the queued operand with nesting back at 0.
void expr(Dumper *d, const AstExpr *e) {
    if (!at_once(d)) {
        push(d, Task{OP_EXPR, 0, 0, e, 0});
        return;
    }
    d->nesting++;
    expr_pieces(d, e);
    d->nesting--;
}
void type(Dumper *d, const TypeRef *t) {
    if (!at_once(d)) {
        push(d, Task{OP_TYPE, 0, 0, t, 0});
        return;
    }
    d->nesting++;
    type_pieces(d, t);
    d->nesting--;
}
// The statements written at once while that lasts; the rest of the list as one task.
void stmts(Dumper *d, const AstStmt *s, u32 depth, bool indent_first) {
    // at_once is tested again for every statement, because printing one can end direct writing.
    // nesting is raised only while a statement is being printed, so a long list stays at one level
    // however many statements it has.
    for (; s && at_once(d); s = s->next, indent_first = true) {
        d->nesting++;
        if (indent_first) indent(d, depth);
        stmt_pieces(d, s, depth);
        d->nesting--;
    }
    // The remainder takes one slot whatever its length; run prints its first statement and calls
    // stmts again for what follows.
    if (s) push(d, Task{OP_STMTS, u8(indent_first), depth, s, 0});
}

// The pieces pushed since mark were pushed in reading order; the stack pops the last first.
void reverse_since(Dumper *d, u32 mark) {
    // Pieces A, B, C pushed after mark leave C on top; reversed, A is popped first. Entries below
    // mark belong to later text and are already in order. After a failed push the batch is
    // incomplete and will be dropped, so it is left alone.
    if (!d->out_of_memory) std::reverse(d->stack + mark, d->stack + d->count);
}

void write_bytes(OutBuf *out, const char *s, u64 n) { ob_put(out, s, n); }

// Copies the runs between zero bytes whole. For the three bytes a, 0, b the run a goes out at i =
// 1, then a backslash and the digit 0, start becomes 2, and the call after the loop writes b.
// Other bytes go out unescaped.
void write_quoted(OutBuf *out, const char *s, u64 n) {
    u64 start = 0;
    for (u64 i = 0; i < n; i++) {
        if (s[i] != 0) continue;
        write_bytes(out, s + start, i - start);
        ob_puts(out, "\\0");
        start = i + 1;
    }
    write_bytes(out, s + start, n - start);
}

void write_indent(OutBuf *out, u32 depth) { ob_spaces(out, u64(depth) * 2); }

// A null array gives nothing even with a count. each is called before joined returns, so callers
// can pass lambdas that capture by reference.
template <typename T, typename F>
void joined(Dumper *d, const T *items, u32 count, F each) {
    for (u32 i = 0; items && i < count; i++) {
        if (i) text(d, ", ");
        each(items[i], i);
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes: each pushes its pieces in reading order

void type_pieces(Dumper *d, const TypeRef *t) {
    if (!t) {
        text(d, "void");
        return;
    }
    // Modifiers are prefixes and the inner type follows, so a const pointer to an optional T reads
    // *const ?T.
    switch (t->kind) {
    case TYPE_PRIM:
        if (const char *k = vesk_prim_spelling(t->prim.prim)) text(d, k);
        else text(d, "?prim");
        break;
    case TYPE_PTR:
        text(d, "*");
        if (t->ptr.const_) text(d, "const ");
        if (t->ptr.volatile_) text(d, "volatile ");
        type(d, t->ptr.inner);
        break;
    case TYPE_SLICE:
        text(d, "[]");
        if (t->slice.const_) text(d, "const ");
        type(d, t->slice.elem);
        break;
    case TYPE_ARRAY:
        text(d, "[");
        if (t->array.size) expr(d, t->array.size);
        else text(d, "_");
        text(d, "]");
        type(d, t->array.elem);
        break;
    case TYPE_OPTIONAL:
        text(d, "?");
        type(d, t->optional.inner);
        break;
    case TYPE_FALLIBLE:
        type(d, t->fallible.ok);
        text(d, " or ");
        type(d, t->fallible.err);
        break;
    case TYPE_FNPTR:
        text(d, t->fnptr.extern_ ? "extern fn(" : "fn(");
        joined(d, t->fnptr.params, t->fnptr.param_count, [&](const TypeRef *p, u32) { type(d, p); });
        text(d, ")");
        // A null ret leaves out the arrow altogether, where type would print void for it.
        if (t->fnptr.ret) {
            text(d, " -> ");
            type(d, t->fnptr.ret);
        }
        break;
    case TYPE_NAMED: name(d, t->named.name, t->named.name_len); break;
    case TYPE_COMPONENT_TYPE:
        text(d, "*component[");
        number(d, OP_U32, t->component_type->dispatch_count);
        text(d, " dispatches]");
        break;
    case TYPE_EVENT_TYPE:
        text(d, "event(");
        joined(d, t->event_type.params, t->event_type.param_count, [&](const TypeRef *p, u32) { type(d, p); });
        text(d, ")");
        break;
    default: break;
    }
}

void args_pieces(Dumper *d, AstExpr *const *args, u32 count) {
    joined(d, args, count, [&](const AstExpr *a, u32) { expr(d, a); });
}

void expr_pieces(Dumper *d, const AstExpr *e) {
    if (!e) {
        text(d, "<null>");
        return;
    }
    switch (e->kind) {
    case EXPR_INT: number(d, OP_INT, u64(e->int_lit.value)); break;
    case EXPR_FLOAT: {
        // The value travels as its bit pattern in Task::n and write_float copies it back, so
        // nothing is rounded before formatting.
        u64 bits;
        std::memcpy(&bits, &e->float_lit.value, sizeof bits);
        number(d, OP_FLOAT, bits);
        break;
    }
    case EXPR_COLOR: number(d, OP_COLOR, u64(e->color_lit.value)); break;
    case EXPR_BOOL: text(d, e->bool_lit.value ? "true" : "false"); break;
    case EXPR_NULL: text(d, "null"); break;
    case EXPR_IDENT: name(d, e->ident.name, e->ident.name_len); break;
    case EXPR_ERROR: text(d, "<error>"); break;
    case EXPR_STRING:
        text(d, "\"");
        quoted(d, e->string_lit.text, e->string_lit.text_len);
        text(d, "\"");
        break;
    case EXPR_INTERP:
        text(d, "\"");
        for (u32 i = 0; e->interp.parts && i < e->interp.part_count; i++) {
            const AstExpr *part = e->interp.parts[i];
            if (part && part->kind == EXPR_STRING) {
                quoted(d, part->string_lit.text, part->string_lit.text_len);
            } else {
                text(d, "{");
                expr(d, part);
                text(d, "}");
            }
        }
        text(d, "\"");
        break;
    case EXPR_BINARY:
        // Parentheses show the tree's grouping: 1 + 2 * 3 prints as (1 + (2 * 3)). Either operand
        // may be null, and its space goes with it: a .. node with only a right operand 5 prints
        // (.. 5), with only a left operand 1 it prints (1 ..).
        text(d, "(");
        if (e->binary.left) {
            expr(d, e->binary.left);
            text(d, " ");
        }
        text(d, op_str(e->binary.op));
        if (e->binary.right) {
            text(d, " ");
            expr(d, e->binary.right);
        }
        text(d, ")");
        break;
    case EXPR_UNARY:
        text(d, "(");
        text(d, op_str(e->unary.op));
        expr(d, e->unary.operand);
        text(d, ")");
        break;
    case EXPR_CALL:
        expr(d, e->call.callee);
        text(d, "(");
        joined(d, e->call.args, e->call.arg_count, [&](const AstExpr *a, u32 i) {
            // arg_names can be null as a whole or at single positions, so plain and named
            // arguments mix, as in f(1, x: 2).
            if (e->call.arg_names && e->call.arg_names[i]) {
                name(d, e->call.arg_names[i], e->call.arg_name_lens ? e->call.arg_name_lens[i] : 0);
                text(d, ": ");
            }
            expr(d, a);
        });
        text(d, ")");
        break;
    case EXPR_INDEX:
        expr(d, e->index.object);
        text(d, "[");
        expr(d, e->index.index);
        text(d, "]");
        break;
    case EXPR_FIELD:
        expr(d, e->field.object);
        text(d, ".");
        name(d, e->field.name, e->field.name_len);
        break;
    case EXPR_CAST:
    case EXPR_IS:
        expr(d, e->cast.expr);
        text(d, e->kind == EXPR_CAST ? " as " : " is ");
        type(d, e->cast.type);
        break;
    case EXPR_TYPE_EXPR: type(d, e->type_expr.type); break;
    case EXPR_STRUCT_LIT: {
        name(d, e->struct_lit.type, e->struct_lit.type_len);
        const AstFieldInit *fields = e->struct_lit.fields;
        u32 count = fields ? e->struct_lit.field_count : 0, first = 0;
        // A first field without a value is printed as a name after the type, not as a field: type
        // Shape with the fields Circle (no value) and r = 1 prints Shape.Circle { r: 1 }. first
        // then skips it in the list.
        if (count && !fields[0].value) {
            text(d, ".");
            name(d, fields[0].name, fields[0].name_len);
            first = 1;
        }
        text(d, " { ");
        joined(d, fields + first, count - first, [&](const AstFieldInit &f, u32) {
            name(d, f.name, f.name_len);
            text(d, ": ");
            expr(d, f.value);
        });
        text(d, " }");
        break;
    }
    case EXPR_UNWRAP:
        expr(d, e->unwrap.operand);
        text(d, "!");
        break;
    case EXPR_PIPE:
        expr(d, e->pipe.left);
        text(d, " |> ");
        expr(d, e->pipe.right);
        break;
    case EXPR_OR_RETURN:
        expr(d, e->or_return.expr);
        text(d, " or return");
        if (e->or_return.return_val) {
            text(d, " ");
            expr(d, e->or_return.return_val);
        }
        break;
    case EXPR_OR_BLOCK:
        expr(d, e->or_block.expr);
        text(d, " or { ... }");
        break;
    case EXPR_BUILTIN:
        text(d, "@");
        name(d, e->builtin.name, e->builtin.name_len);
        text(d, "(...)");
        break;
    case EXPR_ARRAY_LIT:
        text(d, "[");
        args_pieces(d, e->array_lit.elems, e->array_lit.elem_count);
        text(d, "]");
        break;
    case EXPR_DISPATCH:
        expr(d, e->dispatch.object);
        text(d, ".");
        name(d, e->dispatch.method, e->dispatch.method_len);
        text(d, "(");
        args_pieces(d, e->dispatch.args, e->dispatch.arg_count);
        text(d, ")");
        break;
    case EXPR_IF_EXPR:
        text(d, "if (");
        expr(d, e->if_expr.cond);
        text(d, ") { ");
        expr(d, e->if_expr.then);
        text(d, " } else { ");
        expr(d, e->if_expr.else_);
        text(d, " }");
        break;
    case EXPR_ASYNC_CALL:
        expr(d, e->async_call.call);
        text(d, " { ");
        joined(d, e->async_call.bindings, e->async_call.binding_count, [&](const AstAsyncBinding &b, u32) {
            name(d, b.name, b.name_len);
            text(d, ": ");
            expr(d, b.value);
        });
        text(d, " }");
        break;
    default: break;
    }
}

void let_pieces(Dumper *d, const char *word, const AstLetStmt &l) {
    text(d, word);
    name(d, l.name, l.name_len);
    if (l.type) {
        text(d, ": ");
        type(d, l.type);
    }
    if (l.init) {
        text(d, " = ");
        expr(d, l.init);
    }
    text(d, ";\n");
}

// One statement at depth; the following ones are the caller's.
void stmt_pieces(Dumper *d, const AstStmt *s, u32 depth) {
    // s must not be null; stmts and run test it before they call. The indentation is the caller's
    // work, the line break the statement's.
    switch (s->kind) {
    case STMT_LET: let_pieces(d, "let ", s->let); break;
    case STMT_VAR: let_pieces(d, "var ", s->var); break;
    case STMT_CONST: let_pieces(d, "const ", s->const_); break;
    case STMT_EXPR:
        expr(d, s->expr.expr);
        text(d, ";\n");
        break;
    case STMT_RETURN:
        text(d, "return");
        if (s->return_.value) {
            text(d, " ");
            expr(d, s->return_.value);
        }
        text(d, ";\n");
        break;
    case STMT_ASSIGN:
        expr(d, s->assign.target);
        text(d, " ");
        text(d, op_str(s->assign.op));
        text(d, " ");
        expr(d, s->assign.value);
        text(d, ";\n");
        break;
    case STMT_IF:
        text(d, "if ");
        expr(d, s->if_.cond);
        text(d, " {\n");
        // The body goes one level deeper, but the closing brace returns to the statement's own
        // depth, hence the separate indent after the list.
        stmts(d, s->if_.then, depth + 1, true);
        indent(d, depth);
        text(d, "}");
        if (s->if_.else_) {
            text(d, " else {\n");
            stmts(d, s->if_.else_, depth + 1, true);
            indent(d, depth);
            text(d, "}");
        }
        text(d, "\n");
        break;
    case STMT_WHILE:
        text(d, "while ");
        expr(d, s->while_.cond);
        text(d, " {\n");
        stmts(d, s->while_.body, depth + 1, true);
        indent(d, depth);
        text(d, "}\n");
        break;
    case STMT_FOR:
        text(d, "for ");
        name(d, s->for_.var, s->for_.var_len);
        text(d, " in ");
        expr(d, s->for_.iterable);
        text(d, " {\n");
        stmts(d, s->for_.body, depth + 1, true);
        indent(d, depth);
        text(d, "}\n");
        break;
    case STMT_BLOCK:
        text(d, "{\n");
        stmts(d, s->block.stmts, depth + 1, true);
        indent(d, depth);
        text(d, "}\n");
        break;
    case STMT_MATCH:
        text(d, "match ");
        expr(d, s->match.value);
        text(d, " { ... }\n");
        break;
    case STMT_CT_MATCH: text(d, "comptime match (...);\n"); break;
    case STMT_BREAK: text(d, "break;\n"); break;
    case STMT_CONTINUE: text(d, "continue;\n"); break;
    case STMT_DEFER:
    case STMT_ERRDEFER:
        text(d, s->kind == STMT_DEFER ? "defer " : "errdefer ");
        // The deferred statement continues the line after the keyword, so it gets no indentation
        // and the depth stays the same; it also brings the line break with it.
        stmts(d, s->defer.stmt, depth, false);
        break;
    case STMT_EMIT: text(d, "@emit ...;\n"); break;
    case STMT_VESK_BLOCK: text(d, "@vesk { ... }\n"); break;
    case STMT_YIELD:
        if (s->yield.label) {
            text(d, "yield @label(");
            name(d, s->yield.label, s->yield.label_len);
            text(d, ");\n");
        } else {
            text(d, "yield;\n");
        }
        break;
    default: break;
    }
}

void fn_pieces(Dumper *d, const AstFn *f, u32 depth) {
    indent(d, depth);
    if (f->constant_time) text(d, "@constant_time ");
    if (f->pub) text(d, "pub ");
    if (f->extern_) text(d, "extern ");
    text(d, "fn ");
    if (f->receiver) {
        name(d, f->receiver, f->receiver_len);
        text(d, ".");
    }
    name(d, f->name, f->name_len);
    text(d, "(");
    // Forced to 0 when there is no array, so the comma before the variadic dots appears only after
    // a printed parameter: (x: T, ...) against (...).
    u32 count = f->params ? f->param_count : 0;
    joined(d, f->params, count, [&](const AstParam &pm, u32 i) {
        // With a receiver, a first parameter called self is shown without its type, as *const
        // self, *self or self. The length is tested before memcmp reads four bytes. In any other
        // position, or without a receiver, self prints like an ordinary parameter.
        if (i == 0 && f->receiver && pm.name_len == 4 && std::memcmp(pm.name, "self", 4) == 0) {
            text(d, f->receiver_ptr ? (f->receiver_const ? "*const self" : "*self") : "self");
            return;
        }
        if (pm.public_) text(d, "@public ");
        if (pm.keeps) text(d, "@keeps ");
        if (pm.readonly) text(d, "readonly ");
        name(d, pm.name, pm.name_len);
        text(d, ": ");
        type(d, pm.type);
    });
    if (f->variadic) text(d, count ? ", ..." : "...");
    text(d, ")");
    if (f->ret) {
        text(d, " -> ");
        type(d, f->ret);
    }
    if (!f->body) {
        text(d, ";\n");
        return;
    }
    text(d, " {\n");
    stmts(d, f->body, depth + 1, true);
    indent(d, depth);
    text(d, "}\n");
}

// Pops and prints until the stack is empty.
// Kept out of write_leaf, so that the common pieces need no stack frame.
[[gnu::noinline]] void write_float(OutBuf *out, u64 bits) {
    char buf[48];
    f64 v;
    std::memcpy(&v, &bits, sizeof v);
    vesk_fmt_g(buf, sizeof buf, v, 6);
    ob_puts(out, buf);
}

void write_leaf(Dumper *d, const Task &t) {
    switch (t.op) {
    case OP_TEXT: write_bytes(d->out, static_cast<const char *>(t.ptr), t.n); return;
    case OP_QUOTED: write_quoted(d->out, static_cast<const char *>(t.ptr), t.n); return;
    case OP_INDENT: write_indent(d->out, t.depth); return;
    // Undoes the u64 cast made when the number was queued, so -1 comes through Task::n unchanged.
    case OP_INT: ob_i64(d->out, i64(t.n)); return;
    case OP_COLOR:
        ob_putc(d->out, '#');
        ob_hex(d->out, t.n, 6);
        return;
    case OP_U32: ob_u64(d->out, u32(t.n)); return;
    case OP_FLOAT: write_float(d->out, t.n); return;
    default: return;
    }
}

// Prints the top task if it is a leaf, else expands it; what the expansion could not write at once
// is left above mark and reversed for the next rounds. The loop replaces recursion over the tree,
// and calls nest only as far as kDirectNesting allows.
void run(Dumper *d) {
    while (d->count && !d->out_of_memory) {
        Task t = d->stack[--d->count];
        u32 mark = d->count;
        if (t.op <= OP_U32) {
            write_leaf(d, t);
            continue;
        }
        // The popped node is the next thing in the output, so its leading pieces can go straight
        // out although later text waits on the stack.
        d->direct = true;
        switch (t.op) {
        case OP_EXPR: expr_pieces(d, static_cast<const AstExpr *>(t.ptr)); break;
        case OP_TYPE: type_pieces(d, static_cast<const TypeRef *>(t.ptr)); break;
        case OP_FN: fn_pieces(d, static_cast<const AstFn *>(t.ptr), t.depth); break;
        case OP_STMTS: {
            const AstStmt *s = static_cast<const AstStmt *>(t.ptr);
            if (!s) continue;
            if (d->out->cut) continue;  // the output takes no more: no statement is expanded
            if (t.flag) indent(d, t.depth);
            stmt_pieces(d, s, t.depth);
            // Continues at once if the statement was written completely; otherwise the rest of the
            // list is queued behind the statement's remaining pieces.
            stmts(d, s->next, t.depth, true);
            break;
        }
        default: break;
        }
        d->direct = false;
        reverse_since(d, mark);
    }
    // With nothing waiting, the next piece a caller emits can be written at once. This lets the
    // module dump stream its declarations after the first flush.
    d->direct = d->count == 0;
    // The message appears once per Dumper, although the module dump calls run for each
    // declaration. out_of_memory stays set, so later pushes are ignored.
    if (d->out_of_memory && !d->told) {
        ob_puts(d->out, "\n<out of memory>\n");
        d->told = true;
    }
    if (d->out_of_memory) d->count = 0;
}

// Runs one task to the end with a stack of its own.
void dump_one(FILE *out, Task t) {
    if (!out) return;
    OutBuf ob;
    ob_open(&ob, out);
    // direct starts false, so the push below queues the node instead of trying to write it, and
    // run expands it. The FILE is not closed here.
    Dumper d{&ob, nullptr, 0, 0, false, false, false, 0};
    push(&d, t);
    run(&d);
    std::free(d.stack);
    ob_flush(&ob);
}

// ---------------------------------------------------------------------------------------------
// The module

void write_name(OutBuf *out, const char *s, u32 n) { write_bytes(out, s, s ? n : 0); }

// Prints the pieces pushed since mark now.
void flush_pieces(Dumper *d, u32 mark) {
    // If everything was already written, the range from mark is empty and run has nothing to do.
    reverse_since(d, mark);
    run(d);
}

void typed_value(Dumper *d, const TypeRef *t, const AstExpr *init) {
    if (t) {
        text(d, ": ");
        type(d, t);
    }
    if (init) {
        text(d, " = ");
        expr(d, init);
    }
    text(d, ";\n");
}

void fields_block(Dumper *d, const AstField *fields, u32 count) {
    for (u32 i = 0; fields && i < count; i++) {
        text(d, "  ");
        name(d, fields[i].name, fields[i].name_len);
        text(d, ": ");
        type(d, fields[i].type);
        text(d, ";\n");
    }
    text(d, "}\n\n");
}

}  // namespace

void vesk_ast_dump_expr(const AstExpr *e, FILE *out, u32) { dump_one(out, Task{OP_EXPR, 0, 0, e, 0}); }

void vesk_ast_dump_type(const TypeRef *t, FILE *out) { dump_one(out, Task{OP_TYPE, 0, 0, t, 0}); }

void dump_stmts(const AstStmt *first, FILE *out, u32 depth, bool indent_first) {
    dump_one(out, Task{OP_STMTS, u8(indent_first), depth, first, 0});
}

void vesk_ast_dump_stmt(const AstStmt *s, FILE *out, u32 depth) { dump_stmts(s, out, depth, true); }

void vesk_ast_dump_fn(const AstFn *f, FILE *out, u32 depth) {
    if (f) dump_one(out, Task{OP_FN, 0, depth, f, 0});
}

// f must not be null, since fn_pieces reads it without a test. The function is queued first and
// the newline behind it, so flush_pieces has to reverse the two. out belongs to the caller and is
// not flushed here.
void vesk_ast_dump_fn_entry(const AstFn *f, OutBuf *out) {
    Dumper d{out, nullptr, 0, 0, false, false, false, 0};
    push(&d, Task{OP_FN, 0, 0, f, 0});
    text(&d, "\n");
    flush_pieces(&d, 0);
    std::free(d.stack);
}

void vesk_ast_dump(const AstModule *m, FILE *file) { vesk_ast_dump_after(m, file, nullptr, nullptr); }

void vesk_ast_dump_after(const AstModule *m, FILE *file, void (*fns)(void *user, OutBuf *out), void *user) {
    if (!file) return;
    if (!m) {
        std::fputs("<null module>\n", file);
        return;
    }
    OutBuf ob;
    ob_open(&ob, file);
    OutBuf *out = &ob;
    static const char *const kProfiles[] = {"t0", "t1", "t2"};
    ob_puts(out, "@profile(");
    // The bound keeps an unknown profile from indexing past the table; it shows as t2.
    ob_puts(out, m->profile <= PROFILE_T2 ? kProfiles[m->profile] : "t2");
    ob_puts(out, ");\n\n");

    bool any = false;
    for (const AstImport *im = m->imports; im; im = im->next) {
        // any is set only after this test, so a module with nothing but optional imports gets no
        // blank line either.
        if (im->optional) continue;
        any = true;
        if (im->symbols) {
            ob_puts(out, "import { ");
            for (u32 i = 0; i < im->symbol_count; i++) {
                if (i) ob_puts(out, ", ");
                write_name(out, im->symbols[i].name, im->symbols[i].name_len);
            }
            ob_puts(out, " } from \"");
        } else {
            ob_puts(out, "import ");
            write_name(out, im->local, im->local_len);
            ob_puts(out, " from \"");
        }
        write_quoted(out, im->path ? im->path : "", im->path ? im->path_len : 0);
        ob_puts(out, "\";\n");
    }
    if (any) ob_puts(out, "\n");

    // One Dumper serves the rest of the module, so its stack is reused. The first declaration is
    // queued and flushed; after that direct is true and most text skips the stack.
    Dumper d{out, nullptr, 0, 0, false, false, false, 0};
    any = false;
    for (const AstAlias *a = m->aliases; a; a = a->next, any = true) {
        text(&d, "type ");
        name(&d, a->name, a->name_len);
        text(&d, " = ");
        type(&d, a->type);
        text(&d, ";\n");
        flush_pieces(&d, 0);
    }
    // Goes to the buffer without passing the Dumper, which keeps the order only because
    // flush_pieces has emptied the task stack after each alias.
    if (any) ob_puts(out, "\n");

    any = false;
    for (const AstConst *c = m->consts; c; c = c->next, any = true) {
        if (c->pub) text(&d, "pub ");
        text(&d, "const ");
        name(&d, c->name, c->name_len);
        typed_value(&d, c->type, c->init);
        flush_pieces(&d, 0);
    }
    if (any) ob_puts(out, "\n");

    any = false;
    for (const AstConst *g = m->globals; g; g = g->next, any = true) {
        if (g->pub) text(&d, "pub ");
        text(&d, g->mutable_ ? "var " : "let ");
        name(&d, g->name, g->name_len);
        typed_value(&d, g->type, g->init);
        flush_pieces(&d, 0);
    }
    if (any) ob_puts(out, "\n");

    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (s->packed) text(&d, "@packed\n");
        if (s->align) {
            text(&d, "@align(");
            number(&d, OP_U32, s->align);
            text(&d, ")\n");
        }
        if (s->opaque) text(&d, "@opaque\n");
        if (s->pub) text(&d, "pub ");
        text(&d, "struct ");
        name(&d, s->name, s->name_len);
        text(&d, " {\n");
        fields_block(&d, s->fields, s->field_count);
        flush_pieces(&d, 0);
    }

    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (e->pub) text(&d, "pub ");
        text(&d, "enum ");
        name(&d, e->name, e->name_len);
        if (e->backing) {
            text(&d, ": ");
            type(&d, e->backing);
        }
        text(&d, " {\n");
        for (u32 i = 0; e->variants && i < e->variant_count; i++) {
            const AstEnumVariant &v = e->variants[i];
            text(&d, "  ");
            name(&d, v.name, v.name_len);
            // The first variant shows its value only when it is not 0, the others always: values 0
            // and 1 print A, then B = 1, while a first value of 5 prints A = 5.
            if (i > 0 || v.value != 0) {
                text(&d, " = ");
                number(&d, OP_INT, u64(v.value));
            }
            text(&d, ",\n");
        }
        text(&d, "}\n\n");
        flush_pieces(&d, 0);
    }

    for (const AstUnion *u = m->unions; u; u = u->next) {
        if (u->pub) text(&d, "pub ");
        text(&d, "union ");
        name(&d, u->name, u->name_len);
        text(&d, " {\n");
        fields_block(&d, u->fields, u->field_count);
        flush_pieces(&d, 0);
    }

    // The task stack is empty here, so what fns writes lands between the unions and the module's
    // own functions. It gets the buffer and not the FILE, which may not have received the buffered
    // text yet.
    if (fns) fns(user, out);
    for (const AstFn *f = m->functions; f; f = f->next) {
        // Queuing a node turns direct off, so the newline waits behind the function until
        // flush_pieces puts the pair in order.
        push(&d, Task{OP_FN, 0, 0, f, 0});
        text(&d, "\n");
        flush_pieces(&d, 0);
    }
    std::free(d.stack);
    ob_flush(out);
}
