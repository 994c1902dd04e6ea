#include "stubs.h"

#include <cstring>

namespace {

bool listed(const AstImport *imp, const char *name, u32 len) {
    for (u32 k = 0; k < imp->symbol_count; k++)
        if (imp->symbols[k].name_len == len && std::memcmp(imp->symbols[k].name, name, len) == 0) return true;
    return false;
}

// Local name, ".", name; NUL-terminated in the arena.
const char *qualified(Arena *arena, const AstImport *imp, const char *name, u32 len, u32 *out_len) {
    u32 n = imp->local_len + 1 + len;
    char *out = vesk_arena_new_array<char>(arena, n + 1);
    if (!out) return nullptr;
    std::memcpy(out, imp->local, imp->local_len);
    out[imp->local_len] = '.';
    std::memcpy(out + imp->local_len + 1, name, len);
    out[n] = 0;
    *out_len = n;
    return out;
}

// Whether a type names a declaration: such types need translating into the importer's names.
bool names_a_declaration(const TypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TYPE_PRIM:
            return false;
        case TYPE_PTR:
            t = t->ptr.inner;
            break;
        case TYPE_SLICE:
            t = t->slice.elem;
            break;
        case TYPE_ARRAY:
            return true;  // its length is an expression of the other module
        case TYPE_OPTIONAL:
            t = t->optional.inner;
            break;
        case TYPE_FALLIBLE:
            if (names_a_declaration(t->fallible.err)) return true;
            t = t->fallible.ok;
            break;
        default:
            return true;
        }
    }
    return false;
}

void report(ModuleRegistry *reg, SrcPos pos, const char *message) {
    reg->stub_failed = 1;
    if (!reg->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.message = message;
    reg->diag(&d, reg->diag_user);
}

bool fn_signature_translatable(const AstFn *g) {
    if (names_a_declaration(g->ret)) return false;
    for (u32 k = 0; k < g->param_count; k++)
        if (names_a_declaration(g->params[k].type) || g->params[k].default_) return false;
    return true;
}

void inject_functions(ModuleRegistry *reg, AstImport *imp, const AstModule *t, AstFn ***tail) {
    bool selective = imp->symbol_count != 0;
    for (AstFn *g = t->functions; g; g = g->next) {
        if (g->extern_ && !t->host_module) continue;
        if ((!g->pub && !g->export_) || g->comptime || g->receiver) continue;
        if (selective && !listed(imp, g->name, g->name_len)) continue;
        if (!fn_signature_translatable(g)) {
            report(reg, g->pos, "a function of another module whose signature names declarations is not checked in this build yet");
            continue;
        }
        AstFn *s = vesk_arena_new<AstFn>(reg->arena);
        if (!s) return;
        s->pos = g->pos;
        if (selective) {
            s->name = g->name;
            s->name_len = g->name_len;
        } else if (!(s->name = qualified(reg->arena, imp, g->name, g->name_len, &s->name_len))) {
            return;
        }
        s->params = g->params;
        s->param_count = g->param_count;
        s->ret = g->ret;
        s->pub = s->extern_ = s->extern_stub = 1;
        s->stub_origin = g;
        s->constant_time = g->constant_time;
        s->any_thread = g->any_thread;
        **tail = s;
        *tail = &s->next;
    }
}

bool is_plain_literal(const AstExpr *e) {
    return e->kind == EXPR_INT || e->kind == EXPR_FLOAT || e->kind == EXPR_STRING || e->kind == EXPR_BOOL;
}

// Consts (with their values) and module variables (without): copies under the importer's names.
void inject_values(ModuleRegistry *reg, AstImport *imp, AstConst *list, AstConst ***tail, bool globals) {
    bool selective = imp->symbol_count != 0;
    for (AstConst *c = list; c; c = c->next) {
        if (!c->pub || (!globals && c->in_style)) continue;
        if (selective && !listed(imp, c->name, c->name_len)) continue;
        if (names_a_declaration(c->type) || (!globals && (!c->init || !is_plain_literal(c->init)))) {
            report(reg, c->pos, globals ? "a variable of another module whose type names declarations is not checked in this build yet"
                                        : "a const of another module whose value is not a literal is not checked in this build yet");
            continue;
        }
        AstConst *s = vesk_arena_new<AstConst>(reg->arena);
        if (!s) return;
        s->pos = c->pos;
        if (selective) {
            s->name = c->name;
            s->name_len = c->name_len;
        } else if (!(s->name = qualified(reg->arena, imp, c->name, c->name_len, &s->name_len))) {
            return;
        }
        s->type = c->type;
        s->pub = s->stub = 1;
        if (globals) s->mutable_ = c->mutable_;
        else s->init = c->init;
        s->stub_origin = c->stub_origin ? c->stub_origin : c;
        **tail = s;
        *tail = &s->next;
    }
}

template <typename T>
T **list_end(T **link) {
    while (*link) link = &(*link)->next;
    return link;
}

}  // namespace

void inject_extern_stubs(ModuleRegistry *reg, u32 i, AstImport *first) {
    AstModule *m = reg->modules[i].ast;
    if (!m || !m->imports) return;
    AstFn **tail = list_end(&m->functions);
    AstConst **globals = list_end(&m->globals);
    AstConst **consts = list_end(&m->consts);
    for (AstImport *imp = first ? first : m->imports; imp; imp = imp->next) {
        i32 k = find_module_for_import(reg, imp);
        if (k < 0 || !reg->modules[k].ast) continue;
        const AstModule *t = reg->modules[k].ast;
        imp->module = reg->modules[k].ast;
        if (imp->optional || imp->style) continue;
        inject_functions(reg, imp, t, &tail);
        inject_values(reg, imp, t->globals, &globals, true);
        inject_values(reg, imp, t->consts, &consts, false);
    }
}
