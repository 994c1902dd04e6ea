#include "check/pending.h"

#include <cstring>

#include "check/expr.h"
#include "check/function.h"
#include "check/marks.h"
#include "check/report.h"
#include "check/resolve.h"

namespace {

// The use's own position, or the declaration's when the use has none.
SrcPos use_pos(const AstAttrUse &u, SrcPos decl) { return u.pos.line ? u.pos : decl; }

bool first_use(const AstAttrUse *uses, u32 count, SrcPos decl, SrcPos *out) {
    if (!uses || !count) return false;
    *out = use_pos(uses[0], decl);
    return true;
}

bool fields_use(const AstField *fields, u32 count, SrcPos decl, SrcPos *out) {
    for (u32 k = 0; fields && k < count; k++)
        if (first_use(fields[k].attrs, fields[k].attr_count, decl, out)) return true;
    return false;
}

// The attribute use the attribute rules would meet first, in the order they visit them.
bool first_attribute_use(const AstModule *m, SrcPos *out) {
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (struct_is_stub(s)) continue;
        if (first_use(s->attrs, s->attr_count, s->pos, out) || fields_use(s->fields, s->field_count, s->pos, out))
            return true;
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (enum_is_stub(e)) continue;
        for (u32 v = 0; e->variants && v < e->variant_count; v++)
            if (first_use(e->variants[v].attrs, e->variants[v].attr_count, e->pos, out)) return true;
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (tagged_is_stub(t)) continue;
        for (u32 v = 0; t->variants && v < t->variant_count; v++) {
            const AstTaggedVariant &var = t->variants[v];
            if (first_use(var.attrs, var.attr_count, t->pos, out) || fields_use(var.fields, var.field_count, t->pos, out))
                return true;
        }
    }
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!fn_is_stub(f) && first_use(f->attrs, f->attr_count, f->pos, out)) return true;
    return false;
}

// __syscall1 ... __syscall6, the platform's own declarations.
bool syscall_name(const char *name, u32 len) {
    return len == 10 && std::memcmp(name, "__syscall", 9) == 0 && name[9] >= '1' && name[9] <= '6';
}

bool no_dot(const char *name, u32 len) { return !name || !std::memchr(name, '.', len); }

}  // namespace

void pending_pub_signatures(TcContext *ctx) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (!f->pub || f->extern_) continue;
        tc_not_checked(ctx, PENDING_PUB_SIGNATURES, f->pos, "what a pub fn's signature exposes");
        return;
    }
}

namespace {

// The module variables as function bodies see them: name, mutability and type, found without
// a report (the variables' own rules say they are not checked yet).
void fill_global_table(TcContext *ctx) {
    u32 count = 0;
    for (const AstConst *g = ctx->module->globals; g; g = g->next) count++;
    if (!count || !(ctx->globals = vesk_arena_new_array<TcGlobalEntry>(ctx->arena, count))) return;
    name_index_init(&ctx->global_names, ctx->arena, count);
    TcSilent silent = tc_silent_begin(ctx);
    for (AstConst *g = ctx->module->globals; g; g = g->next) {
        TcGlobalEntry &en = ctx->globals[ctx->global_count];
        en.name = g->name;
        en.name_len = g->name_len;
        en.mutable_ = g->mutable_;
        en.readonly = !g->mutable_;
        en.type = g->type ? resolve_type_ref(ctx, g->type) : g->init ? probe_type(ctx, g->init) : rtype_of(RT_I64);
        en.comp = g->type ? component_of_type_ref(ctx, g->type) : expr_instance_component(ctx, g->init);
        name_index_add(&ctx->global_names, g->name, g->name_len, ctx->global_count++);
    }
    tc_silent_end(ctx, silent);
}

}  // namespace

void pending_values(TcContext *ctx) {
    fill_global_table(ctx);
    for (const AstConst *c = ctx->module->consts; c; c = c->next) {
        if (ctx->unit && c->comptime) continue;
        tc_not_checked(ctx, PENDING_VALUES, c->pos, "a constant or module variable");
        return;
    }
    if (const AstConst *g = ctx->module->globals)
        tc_not_checked(ctx, PENDING_VALUES, g->pos, "a constant or module variable");
}

void pending_thread_reach(TcContext *ctx) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->extern_ || (!fn_owner_thread(f) && !f->any_thread)) continue;
        tc_not_checked(ctx, PENDING_THREAD_REACH, f->pos, "what a thread or an @any_thread fn reaches");
        return;
    }
}

void pending_components(TcContext *ctx) {
    for (const AstComponent *c = ctx->module->components; c; c = c->next) {
        bool var_inits = false;
        for (u32 k = 0; c->vars && k < c->var_count && !var_inits; k++) var_inits = c->vars[k].init != nullptr;
        if (!(c->props && c->prop_count) && !var_inits && !c->view) continue;
        tc_not_checked(ctx, PENDING_COMPONENTS, c->pos, "a component prop, var initialiser or view");
        return;
    }
}

void pending_attribute_uses(TcContext *ctx) {
    SrcPos at;
    if (first_attribute_use(ctx->module, &at)) tc_not_checked(ctx, PENDING_ATTRIBUTES, at, "an attribute use");
}

void pending_link_rules(TcContext *ctx) {
    const AstModule *m = ctx->module;
    if (m->host_module) return;
    if (m->runtime) {
        tc_not_checked(ctx, PENDING_LINKS, m->runtime_at, "what a @runtime module may hold");
        return;
    }
    if (m->links || m->emits_link) {
        SrcPos at = m->links ? m->links->pos : m->vesk_blocks ? m->vesk_blocks->pos : SrcPos{};
        tc_not_checked(ctx, PENDING_LINKS, at, "what a link module may hold");
        return;
    }
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!f->extern_ || fn_is_stub(f) || f->test_intrinsic || f->synthesized || f->comptime ||
            syscall_name(f->name, f->name_len))
            continue;
        tc_not_checked(ctx, PENDING_LINKS, f->pos, "the placement of an extern fn");
        return;
    }
}

void pending_platform_links(TcContext *ctx) {
    const AstModule *m = ctx->module;
    if (m->runtime || m->host_module || m->profile == PROFILE_T0) return;
    if (m->links) {
        tc_not_checked(ctx, PENDING_PLATFORM_LINKS, m->links->pos, "a platform link");
        return;
    }
    if (m->vesk_blocks) tc_not_checked(ctx, PENDING_PLATFORM_LINKS, m->vesk_blocks->pos, "a link that compile-time code emits");
}

void pending_settings(TcContext *ctx) {
    for (const AstConst *c = ctx->module->consts; c; c = c->next) {
        if (!c->setting || const_is_stub(c)) continue;
        tc_not_checked(ctx, PENDING_SETTINGS, c->pos, "the type of a @setting const");
        return;
    }
}

void pending_dispatches(TcContext *ctx) {
    for (const AstComponent *c = ctx->module->components; c; c = c->next) {
        if (!no_dot(c->name, c->name_len)) continue;
        for (u32 k = 0; c->dispatches && k < c->dispatch_count; k++) {
            if (!c->dispatches[k].required) continue;
            tc_not_checked(ctx, PENDING_DISPATCHES, c->dispatches[k].pos, "a required dispatch");
            return;
        }
    }
}

void pending_unions(TcContext *ctx) {
    if (const AstUnion *u = ctx->module->unions) tc_not_checked(ctx, PENDING_UNIONS, u->pos, "an untagged union");
}

void pending_selective_imports(TcContext *ctx) {
    for (const AstImport *i = ctx->module->imports; i; i = i->next) {
        if (i->origin != IMPORT_SOURCE || i->style || !i->module || !i->symbols || !i->symbol_count) continue;
        tc_not_checked(ctx, PENDING_SELECTIVE_IMPORTS, i->pos, "a selective import");
        return;
    }
}

void pending_shader_rules(TcContext *ctx) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->shader_stage == SHADER_NONE) continue;
        tc_not_checked(ctx, PENDING_SHADERS, f->pos, "a shader stage function");
        return;
    }
}
