// Small questions asked of a parsed module, and the imports the compiler adds to one.
#include <climits>
#include <cstring>

#include "parser.h"

namespace {

// Lengths are compared before bytes, so a text that merely begins with want does not match. Null
// text never matches, even when want is empty.
bool named(const char *text, u32 len, const char *want) {
    u32 n = u32(std::strlen(want));
    return text && len == n && std::memcmp(text, want, n) == 0;
}

// The walk follows declaration order and stops at the first hit, so the earliest of several
// constants with one name decides.
const AstConst *find_const(const AstModule *m, const char *name) {
    for (const AstConst *c = m->consts; c; c = c->next)
        if (named(c->name, c->name_len, name)) return c;
    return nullptr;
}

// Appends an injected import; null when the arena refuses.
AstImport *add_injected(Arena *arena, AstModule *m, SrcPos pos, const char *local, const char *path) {
    // local and path are kept as pointers, not copied, so they must live as long as the module
    // does; the callers here pass string literals.
    AstImport *imp = vesk_arena_new<AstImport>(arena);
    if (!imp) return nullptr;
    imp->pos = pos;
    imp->origin = IMPORT_INJECTED;
    imp->local = local;
    imp->local_len = u32(std::strlen(local));
    imp->path = path;
    imp->path_len = u32(std::strlen(path));
    // tail points at a link, not at a node, so an empty list needs no case of its own: the import
    // then lands in m->imports itself.
    AstImport **tail = &m->imports;
    while (*tail) tail = &(*tail)->next;
    *tail = imp;
    return imp;
}

bool has_import_local(const AstModule *m, const char *local) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (named(i->local, i->local_len, local)) return true;
    return false;
}

bool is_literal(const AstExpr *e) {
    return e->kind == EXPR_INT || e->kind == EXPR_STRING || e->kind == EXPR_BOOL;
}

}  // namespace

// Gives 1 or 0 only for a bool literal. A null module, a clear windowed flag, an absent constant
// or any other initializer gives -1.
i32 vesk_module_windowed(const AstModule *m) {
    if (!m || !m->windowed) return -1;
    const AstConst *c = find_const(m, "__vesk_windowed");
    if (c && c->init && c->init->kind == EXPR_BOOL) return c->init->bool_lit.value ? 1 : 0;
    return -1;
}

// The result tells whether the module's stack_size flag is set, not whether a number was read. A
// literal 4096 or -4096 reaches *out, while 4 * 1024 returns true and leaves INT64_MIN there.
bool vesk_module_stack_size(const AstModule *m, i64 *out) {
    *out = INT64_MIN;
    if (!m || !m->stack_size) return false;
    const AstConst *c = find_const(m, "__vesk_stack_size");
    const AstExpr *e = c ? c->init : nullptr;
    if (e && e->kind == EXPR_INT) {
        *out = e->int_lit.value;
    } else if (e && e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS && e->unary.operand &&
               e->unary.operand->kind == EXPR_INT) {
        // Negated in unsigned arithmetic: the minimum i64 stays itself instead of overflowing.
        *out = i64(0 - u64(e->unary.operand->int_lit.value));
    }
    return true;
}

// For `a.b == 1 && !c` the call recurses into `!c`, loops on to `a.b == 1`, recurses into 1, then
// steps from `a.b` to `a` and accepts. A null operand or any other kind of node refuses the whole
// condition.
bool windowed_cond_ok(const AstExpr *e) {
    // Operator chains are deep on their left: walk that side in the loop, not on the stack.
    for (;;) {
        if (!e) return false;
        switch (e->kind) {
        case EXPR_INT:
        case EXPR_STRING:
        case EXPR_BOOL:
        case EXPR_IDENT:
            return true;
        case EXPR_BINARY: {
            u32 op = e->binary.op;
            if (op != TOK_EQEQ && op != TOK_BANGEQ && op != TOK_AMPAMP && op != TOK_PIPEPIPE) return false;
            if (!windowed_cond_ok(e->binary.right)) return false;
            e = e->binary.left;
            break;
        }
        case EXPR_UNARY:
            if (e->unary.op != TOK_BANG) return false;
            e = e->unary.operand;
            break;
        case EXPR_FIELD:
            // A literal would pass by itself on the next turn of the loop, so a field taken
            // directly from one has to be refused here.
            if (!e->field.object || is_literal(e->field.object)) return false;
            e = e->field.object;
            break;
        default:
            return false;
        }
    }
}

// The optional flag serves as the mark of this import: a second call finds it and returns the same
// node instead of adding another.
AstImport *vesk_add_float_fmt_import(Arena *arena, AstModule *m, SrcPos pos) {
    for (AstImport *i = m->imports; i; i = i->next)
        if (i->optional) return i;
    AstImport *imp = add_injected(arena, m, pos, "vesk-conv", "conv");
    if (imp) imp->optional = 1;
    return imp;
}

void vesk_add_locale_import(Arena *arena, AstModule *m, SrcPos pos) {
    if (!has_import_local(m, "vesk-locale")) add_injected(arena, m, pos, "vesk-locale", "locale");
}

void vesk_add_threads_import(Arena *arena, AstModule *m, SrcPos pos) {
    if (!has_import_local(m, "__threads")) add_injected(arena, m, pos, "__threads", "threads");
}

// Imports flagged optional, as vesk_add_float_fmt_import leaves its own, are passed over, so a
// module holding just that one answers false.
bool vesk_ast_has_source_imports(const AstModule *m) {
    for (const AstImport *i = m->imports; i; i = i->next)
        if (!i->optional) return true;
    return false;
}

// Literals are told apart by node address, so two equal literals at different places are both kept
// and the same node is kept once.
void vesk_notices_note_lit(Arena *arena, AstModule *m, AstExpr *lit) {
    if (!m || !lit) return;
    for (u32 i = 0; i < m->notice_lit_count; i++)
        if (m->notice_lits[i] == lit) return;
    if (m->notice_lit_count == m->notice_lit_capacity) {
        // Capacity goes 4, 8, 16 and so on. When the arena refuses, this literal is dropped and
        // the list stays as it was.
        u32 cap = m->notice_lit_capacity ? m->notice_lit_capacity * 2 : 4;
        auto **grown = vesk_arena_new_array<AstExpr *>(arena, cap);
        if (!grown) return;
        if (m->notice_lit_count) std::memcpy(grown, m->notice_lits, m->notice_lit_count * sizeof(AstExpr *));
        m->notice_lits = grown;
        m->notice_lit_capacity = cap;
    }
    m->notice_lits[m->notice_lit_count++] = lit;
}
