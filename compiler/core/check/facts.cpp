// Symbol facts: the gate, the fact texts, and the facts of module-level declarations.
#include "check/facts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/calls.h"
#include "check/completion.h"
#include "check/expr.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "check/typecheck.h"
#include "front/numtext.h"
#include "front/src_paths.h"

namespace {

// Describes the names of the module under check to an editor: each description is a SymFact with
// the name, where it is used, where it is defined and a readable text, and sym_deliver hands it to
// the g_sym_fn callback. Texts are built piece by piece in FactText buffers that grow in the
// context's arena, so nothing here frees them. sym_on is the gate for delivery, and most functions
// ask it first so that no text is built in vain. Names met in use come through sym_name_expr,
// sym_type_name and sym_module_level, while sym_module_facts walks the module's own declarations
// and sends them with is_decl set and an empty use position.
constexpr u32 kFactListMax = 40;  // members written into a type's text
// Wrapping layers (pointer, slice, array, optional) that sym_type_decl looks through. A struct
// under seven of them is still found; an eighth wrapper ends the search with no position.
constexpr u32 kTypeDeclLayers = 7;
// Longest name sym_module_level looks up, counting a prefix and its dot. The buffer there has one
// byte more for the terminator.
constexpr u32 kLevelNameMax = 255;

// Indexed by the type's token minus TOK_KW_I8, so the order must follow the order of the tokens.
// st_type_ref tests the index against 15, the number of names here; a name added here needs that
// bound raised too.
const char *const kPrimNames[] = {"i8",  "i16", "i32",  "i64",    "u8",    "u16", "u32", "u64",
                                  "f32", "f64", "bool", "void", "string", "color", "any"};

// Fields not passed in start at zero, which for def_pos and type_def_pos means no known place. The
// text starts as an empty string, so a fact without one never carries null.
SymFact fact_of(u32 kind, const char *name, u32 len, SrcPos use_pos, u8 is_decl) {
    SymFact f{};
    f.kind = kind;
    f.name = name;
    f.name_len = len;
    f.use_pos = use_pos;
    f.text = "";
    f.is_decl = is_decl;
    return f;
}

// The container points into the given name instead of holding a copy, so the name must live as
// long as the fact is used. An empty name leaves the container null.
void set_container(SymFact *f, const char *name, u32 len) {
    if (!name || !len) return;
    sym_short_name(name, len, &f->container, &f->container_len);
}

void st_short(FactText *t, const char *name, u32 len) {
    const char *s;
    u32 n;
    sym_short_name(name, len, &s, &n);
    st_put(t, s, n);
}

void st_rtype(FactText *t, const RType &type) {
    const char *n = rtype_name(t->ctx, type);
    st_put(t, n, u32(std::strlen(n)));
}

// The declaration is kept as an untyped pointer, and is_union tells which node type it is; the
// wrong cast would read the position from the wrong place. The caller must have tested the index
// against struct_count.
SrcPos decl_pos_of_struct(const TcContext *ctx, u32 index) {
    const TcStructEntry &s = ctx->structs[index];
    if (!s.decl) return SrcPos{};
    return s.is_union ? static_cast<const AstUnion *>(s.decl)->pos : static_cast<const AstStruct *>(s.decl)->pos;
}

// Nodes are compared by address, so a null declaration matches nothing.
bool is_own_union(const TcContext *ctx, const void *decl) {
    for (const AstUnion *u = ctx->module->unions; u; u = u->next)
        if (u == decl) return true;
    return false;
}

// For 43 members the callers write the first 40 and this adds a line saying 3 more.
void st_members_more(FactText *t, u32 count) {
    if (count > kFactListMax) st_printf(t, "    // %u more\n", count - kFactListMax);
}

// " = " and a field's default as written.
void st_default(FactText *t, const AstExpr *v) {
    st_put(t, " = ", 3);
    switch (v->kind) {
    case EXPR_INT: st_printf(t, "%lld", (long long)v->int_lit.value); return;
    // The length is cut to 63 when the formatted number would not fit, since the last byte of the
    // buffer is the terminator's.
    case EXPR_FLOAT: {
        char buf[64];
        u64 n = vesk_fmt_g(buf, sizeof buf, v->float_lit.value, 6);
        st_put(t, buf, u32(n < sizeof buf ? n : sizeof buf - 1));
        return;
    }
    case EXPR_STRING: st_printf(t, "\"%.*s\"", int(v->string_lit.text_len), v->string_lit.text); return;
    // Six digits at least, padded with zeros: the value 255 is written as #0000ff.
    case EXPR_COLOR: st_printf(t, "#%06llx", (unsigned long long)v->int_lit.value); return;
    case EXPR_BOOL: st_put(t, v->bool_lit.value ? "true" : "false", v->bool_lit.value ? 4 : 5); return;
    case EXPR_NULL: st_put(t, "null", 4); return;
    // Array literals and the larger expressions are shortened to a fixed mark, which keeps the
    // text on one short line whatever the default holds.
    case EXPR_ARRAY_LIT: st_put(t, "[]", 2); return;
    default: st_put(t, "...", 3); return;
    }
}

}  // namespace

// Facts flow only when a callback is set, the context checks the very module the callback asked
// about, and no silent check or table building is running. Without the facts_muted test, an
// expression typed silently and then checked in earnest would give its facts twice. A context with
// a unit must also be a check-only one.
bool sym_on(const TcContext *ctx) {
    return g_sym_fn && ctx->module == g_sym_ast && !ctx->facts_muted && !ctx->building_tables &&
           (!ctx->unit || ctx->unit->check_only);
}

// This is the one place where the callback is called. It asks the gate again, so a caller that
// forgot to ask still sends nothing, and a fact without a name is dropped.
void sym_deliver(const TcContext *ctx, SymFact *fact) {
    if (!sym_on(ctx) || !fact->name || !fact->name_len) return;
    // A stub's nodes are the imported module's own: what they name is shown in that file.
    const char *own = ctx->module->path;
    // The pointers are compared first and the bytes only when they differ. A use position or a
    // module without a path is let through.
    const char *use = vesk_arena_pos_path(ctx->arena, fact->use_pos);
    if (use && own && use != own && std::strcmp(use, own) != 0) return;
    if (!fact->text) fact->text = "";
    // While completion items are being listed, the fact also carries the item's label and the text
    // to insert.
    if (g_cmp_listing) {
        fact->label = g_cmp_label;
        fact->insert = g_cmp_insert;
    }
    // The fact lives on the caller's stack, so a callback that wants to keep it must copy it.
    g_sym_fn(fact, g_sym_user);
}

// Appends bytes and returns the text so far, or null when the buffer can't grow. After a refusal
// the text, its length and its capacity are as they were, so what was written before stays
// readable.
const char *st_put(FactText *t, const char *bytes, u32 len) {
    if (u64(t->len) + len + 1 > t->cap) {
        // Sizes are computed in 64 bits so that doubling can't wrap. The first block has 128
        // bytes; a first piece of 200 needs 201 with its terminator, so the capacity goes from 128
        // to 256.
        u64 cap = t->cap ? u64(t->cap) * 2 : 128;
        while (u64(t->len) + len + 1 > cap) cap *= 2;
        if (cap > 0xffffffffull) return nullptr;
        char *block = static_cast<char *>(vesk_arena_alloc(t->ctx->arena, cap, 1));
        if (!block) return nullptr;
        // The old block stays behind in the arena. A pointer taken from st_text before further
        // writes may therefore show the shorter text.
        if (t->len) std::memcpy(block, t->text, t->len);
        t->text = block;
        t->cap = u32(cap);
    }
    if (len) std::memcpy(t->text + t->len, bytes, len);
    // The length leaves out the terminator, which is rewritten after each piece.
    t->len += len;
    t->text[t->len] = 0;
    return t->text;
}

// Formats one piece of at most 511 bytes and appends it; a longer one is cut. Text of unknown
// length is better passed to st_put, which has no such limit.
void st_printf(FactText *t, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 1) return;
    // vsnprintf returns the length the whole text would have had, so the count must be cut to what
    // the buffer holds before it is used.
    st_put(t, buf, n > 511 ? 511u : u32(n));
}

// Gives an empty string when nothing was written or the first allocation failed, so callers can
// use the result without a null test.
const char *st_text(const FactText *t) { return t->text ? t->text : ""; }

// Writes a type as the source spells it: each wrapper puts its prefix and hands on to the type
// inside, so a pointer to a slice of u8 comes out as "*", "[]", "u8" in turn. Only the parts that
// have text after them, parameters and the success side of a fallible, are written by recursion.
void st_type_ref(FactText *t, const TypeRef *type) {
    // Inner types are followed in a loop: a long chain of pointers must not recurse.
    for (;;) {
        if (!type) {
            st_put(t, "void", 4);
            return;
        }
        switch (type->kind) {
        case TYPE_PRIM: {
            // The subtraction is unsigned, so a token below TOK_KW_I8 would wrap to a large
            // number; the separate lower test makes the rule plain. A token outside the table
            // shows as "?".
            u32 k = type->prim.prim - TOK_KW_I8;
            const char *n = type->prim.prim >= TOK_KW_I8 && k < 15 ? kPrimNames[k] : "?";
            st_put(t, n, u32(std::strlen(n)));
            return;
        }
        case TYPE_PTR:
            st_printf(t, "%s%s%s", type->ptr.non_null ? "*!" : "*", type->ptr.const_ ? "const " : "",
                      type->ptr.volatile_ ? "volatile " : "");
            type = type->ptr.inner;
            continue;
        case TYPE_SLICE:
            st_printf(t, "%s", type->slice.const_ ? "[]const " : "[]");
            type = type->slice.elem;
            continue;
        case TYPE_ARRAY: {
            // The size is shown as written when it is a name or a plain number. A computed or
            // absent size shows as [N], since nothing is evaluated here.
            const AstExpr *n = type->array.size;
            if (n && n->kind == EXPR_IDENT) st_printf(t, "[%.*s]", int(n->ident.name_len), n->ident.name);
            else if (n && n->kind == EXPR_INT) st_printf(t, "[%lld]", (long long)n->int_lit.value);
            else st_put(t, "[N]", 3);
            type = type->array.elem;
            continue;
        }
        case TYPE_OPTIONAL:
            st_put(t, "?", 1);
            type = type->optional.inner;
            continue;
        case TYPE_FALLIBLE:
            // The success type needs " or " after it, so it can't be the loop's next step; the
            // error type comes last and can.
            st_type_ref(t, type->fallible.ok);
            st_put(t, " or ", 4);
            type = type->fallible.err;
            continue;
        case TYPE_FNPTR: {
            st_printf(t, "%s", type->fnptr.extern_ ? "extern fn(" : "fn(");
            for (u32 i = 0; type->fnptr.params && i < type->fnptr.param_count; i++) {
                if (i) st_put(t, ", ", 2);
                st_type_ref(t, type->fnptr.params[i]);
            }
            st_put(t, ")", 1);
            const TypeRef *r = type->fnptr.ret;
            // An absent result and a written void both end the text at the closing parenthesis.
            if (!r || (r->kind == TYPE_PRIM && r->prim.prim == TOK_KW_VOID)) return;
            st_put(t, " -> ", 4);
            type = r;
            continue;
        }
        case TYPE_NAMED: {
            const char *n = type->named.name;
            u32 len = type->named.name_len;
            // A name holding '~' is looked up as a struct, then an enum, then a tagged type, and
            // shown as rtype_name gives it.
            if (n && std::memchr(n, '~', len)) {
                RType rt{};
                i32 at;
                if ((at = find_struct(t->ctx, n, len)) >= 0) rt.kind = RT_STRUCT;
                else if ((at = find_enum_at(t->ctx, n, len)) >= 0) rt.kind = RT_ENUM;
                else if ((at = find_tagged(t->ctx, n, len)) >= 0) rt.kind = RT_TAGGED;
                if (at >= 0) {
                    rt.index = u32(at);
                    const char *shown = rtype_name(t->ctx, rt);
                    if (!std::strchr(shown, '~')) {
                        st_put(t, shown, u32(std::strlen(shown)));
                        return;
                    }
                }
                // Reached when no table knows the name or its shown form still holds a '~'. The
                // marks are dropped and the rest is kept, so a~b reads ab.
                for (u32 i = 0; i < len; i++)
                    if (n[i] != '~') st_put(t, n + i, 1);
                return;
            }
            st_put(t, n, n ? len : 0);
            return;
        }
        case TYPE_COMPONENT_TYPE: st_put(t, "component { ... }", 17); return;
        case TYPE_EVENT_TYPE:
            st_put(t, "event(", 6);
            for (u32 i = 0; type->event_type.params && i < type->event_type.param_count; i++) {
                if (i) st_put(t, ", ", 2);
                st_type_ref(t, type->event_type.params[i]);
            }
            st_put(t, ")", 1);
            return;
        default: return;
        }
    }
}

void st_event(FactText *t, const AstEvent *e) {
    st_printf(t, "event %.*s(", int(e->name_len), e->name);
    for (u32 i = 0; e->params && i < e->param_count; i++) {
        if (i) st_put(t, ", ", 2);
        st_printf(t, "%.*s: ", int(e->params[i].name_len), e->params[i].name);
        st_type_ref(t, e->params[i].type);
    }
    st_put(t, ")", 1);
}

// The same form serves the listing of a whole tagged type and the fact of one variant. A variant
// circle with one field r reads "circle { r: f32; }", and one without fields is the bare name.
void st_variant(FactText *t, const AstTaggedVariant *v) {
    st_put(t, v->name, v->name_len);
    if (!v->fields || !v->field_count) return;
    st_put(t, " { ", 3);
    for (u32 i = 0; i < v->field_count; i++) {
        st_printf(t, "%.*s: ", int(v->fields[i].name_len), v->fields[i].name);
        st_type_ref(t, v->fields[i].type);
        st_put(t, "; ", 2);
    }
    st_put(t, "}", 1);
}

// Keeps what follows the last '.' or '~': "ui.Button" gives "Button" with length 6, and a name
// with neither comes back whole. The result points into the given name and has no terminator of
// its own when the name has none.
void sym_short_name(const char *name, u32 len, const char **out, u32 *out_len) {
    u32 start = 0;
    for (u32 i = 0; name && i < len; i++)
        if (name[i] == '.' || name[i] == '~') start = i + 1;
    *out = name ? name + start : name;
    *out_len = len - start;
}

// Writes "name: type", or the short name alone when the type is null, as for a constant whose type
// isn't known yet.
const char *sym_typed(TcContext *ctx, const char *name, u32 len, const RType *type) {
    FactText t{ctx, nullptr, 0, 0};
    st_short(&t, name, len);
    if (type) {
        st_put(&t, ": ", 2);
        st_rtype(&t, *type);
    }
    return st_text(&t);
}

// Finds where the type behind a value is declared, so that a slice of pointers to a struct leads
// to the struct. Fallibles, function pointers and primitives give an empty position, as does an
// index beyond its table.
SrcPos sym_type_decl(const TcContext *ctx, const RType &type) {
    const RType *t = &type;
    for (u32 layer = 0; t; layer++) {
        switch (t->kind) {
        case RT_PTR:
        case RT_SLICE:
        case RT_ARRAY:
        case RT_OPTIONAL:
            // The test comes before the step inward, so a chain of wrappers is left after a fixed
            // number of steps however long it is.
            if (layer == kTypeDeclLayers) return SrcPos{};
            t = t->inner;
            continue;
        case RT_STRUCT: return t->index < ctx->struct_count ? decl_pos_of_struct(ctx, t->index) : SrcPos{};
        case RT_ENUM:
            return t->index < ctx->enum_count && ctx->enums[t->index].decl ? ctx->enums[t->index].decl->pos : SrcPos{};
        case RT_TAGGED:
            return t->index < ctx->tagged_count && ctx->taggeds[t->index].decl ? ctx->taggeds[t->index].decl->pos
                                                                                : SrcPos{};
        default: return SrcPos{};
        }
    }
    return SrcPos{};
}

void sym_module(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstImport *imp, u8 is_decl) {
    if (!imp || !sym_on(ctx)) return;
    SymFact f = fact_of(FACT_MODULE, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_printf(&t, "import %.*s from \"%.*s\"", int(imp->local_len), imp->local, int(imp->path_len), imp->path);
    f.text = st_text(&t);
    if (const AstModule *m = imp->module) {
        // The module's path may have no id. The path of the first declaration that has one is then
        // taken, looking through functions, structs, enums and globals in that order.
        u32 path = vesk_src_path_id(vesk_arena_paths(ctx->arena), m->path);
        for (const AstFn *fn = m->functions; !path && fn; fn = fn->next) path = fn->pos.path_id;
        for (const AstStruct *s = m->structs; !path && s; s = s->next) path = s->pos.path_id;
        for (const AstEnum *e = m->enums; !path && e; e = e->next) path = e->pos.path_id;
        for (const AstConst *g = m->globals; !path && g; g = g->next) path = g->pos.path_id;
        // Line and column stay zero because the fact leads to the file as a whole, not to a place
        // in it.
        f.def_pos = SrcPos{path, 0, 0};
    }
    sym_deliver(ctx, &f);
}

// Writes the whole declaration as text, built from the checker's resolved tables instead of the
// syntax tree where both exist. The fact keeps the name as used, while the text shows the declared
// short name.
void sym_type_of(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const RType &type, u8 is_decl) {
    if (!sym_on(ctx)) return;
    SymFact f = fact_of(FACT_TYPE, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    if (type.kind == RT_STRUCT && type.index < ctx->struct_count) {
        const TcStructEntry &s = ctx->structs[type.index];
        st_put(&t, is_own_union(ctx, s.decl) ? "union " : "struct ", is_own_union(ctx, s.decl) ? 6 : 7);
        st_short(&t, s.name, s.name_len);
        if (!s.field_count) {
            st_put(&t, " {}", 3);
        } else {
            st_put(&t, " {\n", 3);
            // Only the first 40 fields are written; st_members_more then adds the count of the
            // others.
            for (u32 i = 0; i < s.field_count && i < kFactListMax; i++) {
                st_printf(&t, "    %.*s: ", int(s.field_name_lens[i]), s.field_names[i]);
                st_rtype(&t, s.field_types[i]);
                st_put(&t, ";\n", 2);
            }
            st_members_more(&t, s.field_count);
            st_put(&t, "}", 1);
        }
        f.def_pos = decl_pos_of_struct(ctx, type.index);
    } else if (type.kind == RT_ENUM && type.index < ctx->enum_count) {
        const TcEnumEntry &e = ctx->enums[type.index];
        st_put(&t, "enum ", 5);
        st_short(&t, e.name, e.name_len);
        // The backing type is shown only when the declaration writes one, though the entry's
        // backing field is there in either case.
        if (e.decl && e.decl->backing) {
            st_put(&t, ": ", 2);
            st_rtype(&t, e.backing);
        }
        st_put(&t, " {\n", 3);
        for (u32 i = 0; e.variants && i < e.variant_count && i < kFactListMax; i++)
            st_printf(&t, "    %.*s = %lld,\n", int(e.variants[i].name_len), e.variants[i].name,
                      (long long)e.variants[i].value);
        st_members_more(&t, e.variant_count);
        st_put(&t, "}", 1);
        if (e.decl) f.def_pos = e.decl->pos;
    } else if (type.kind == RT_TAGGED && type.index < ctx->tagged_count) {
        const TcTaggedEntry &g = ctx->taggeds[type.index];
        st_put(&t, "tagged ", 7);
        st_short(&t, g.name, g.name_len);
        st_put(&t, " {\n", 3);
        for (u32 i = 0; g.variants && i < g.variant_count && i < kFactListMax; i++) {
            st_put(&t, "    ", 4);
            st_variant(&t, &g.variants[i]);
            st_put(&t, ",\n", 2);
        }
        st_members_more(&t, g.variant_count);
        st_put(&t, "}", 1);
        if (g.decl) f.def_pos = g.decl->pos;
    } else if (type.kind == RT_VEC) {
        static const char *const kVecNames[] = {"i8x16", "i16x8", "i32x4", "i64x2", "u8x16", "u16x8", "u32x4", "u64x2"};
        // The names follow the order of the integer kinds from RT_I8 on, and the test for an
        // integer kind keeps the index inside the table. A lane of another kind reads "vector".
        const char *vec = rtype_kind_is_int(type.lane_kind) ? kVecNames[type.lane_kind - RT_I8] : "vector";
        RType lane{};
        lane.kind = type.lane_kind;
        st_printf(&t, "%s: a 128-bit vector of %u %s lanes", vec, type.lanes, rtype_name(ctx, lane));
    } else {
        // Types without a declaration show just their name, and their fact has no definition
        // position.
        st_rtype(&t, type);
    }
    f.text = st_text(&t);
    sym_deliver(ctx, &f);
}

// Types are shown as the component writes them, through st_type_ref. Props come first, then vars,
// states, events and slots.
void sym_component(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstComponent *c, u8 is_decl) {
    if (!c || !sym_on(ctx)) return;
    SymFact f = fact_of(FACT_TYPE, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_put(&t, "component ", 10);
    st_short(&t, c->name, c->name_len);
    st_put(&t, " {\n", 3);
    // At most kFactListMax member lines; the rest are left out without a note.
    u32 lines = 0;
    for (u32 i = 0; c->props && i < c->prop_count && lines < kFactListMax; i++, lines++) {
        st_printf(&t, "    prop %.*s: ", int(c->props[i].name_len), c->props[i].name);
        st_type_ref(&t, c->props[i].type);
        st_put(&t, ";\n", 2);
    }
    // The line count runs on from the props: after 38 props only two vars are written, and no
    // states, events or slots.
    for (u32 i = 0; c->vars && i < c->var_count && lines < kFactListMax; i++, lines++) {
        st_printf(&t, "    var %.*s: ", int(c->vars[i].name_len), c->vars[i].name);
        st_type_ref(&t, c->vars[i].type);
        st_put(&t, ";\n", 2);
    }
    for (u32 i = 0; c->states && i < c->state_count && lines < kFactListMax; i++, lines++)
        st_printf(&t, "    state %.*s: bool;\n", int(c->states[i].name_len), c->states[i].name);
    for (u32 i = 0; c->events && i < c->event_count && lines < kFactListMax; i++, lines++) {
        st_put(&t, "    ", 4);
        st_event(&t, &c->events[i]);
        st_put(&t, ";\n", 2);
    }
    for (u32 i = 0; c->slots && i < c->slot_count && lines < kFactListMax; i++, lines++)
        st_printf(&t, "    slot %.*s;\n", int(c->slots[i].name_len), c->slots[i].name);
    st_put(&t, "}", 1);
    f.text = st_text(&t);
    f.def_pos = c->pos;
    sym_deliver(ctx, &f);
}

void sym_global(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcGlobalEntry *g, u8 is_decl) {
    if (!g || !sym_on(ctx)) return;
    SymFact f = fact_of(FACT_GLOBAL, name, len, use_pos, is_decl);
    f.text = sym_typed(ctx, g->name, g->name_len, &g->type);
    // The entry shares its name text with its declaration, so the pointers are compared, not the
    // bytes. With no match the fact goes out without a definition position.
    for (const AstConst *d = ctx->module->globals; d; d = d->next)
        if (d->name == g->name) {
            f.def_pos = d->pos;
            break;
        }
    f.mutable_ = g->mutable_;
    f.type_def_pos = sym_type_decl(ctx, g->type);
    sym_deliver(ctx, &f);
}

// The text shows the constant's own short name while the fact keeps the name as it was used. A
// null type gives a text with the name alone.
void sym_const(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const AstConst *c, const RType *type,
               u8 is_decl) {
    if (!c || !sym_on(ctx)) return;
    SymFact f = fact_of(FACT_CONST, name, len, use_pos, is_decl);
    f.text = sym_typed(ctx, c->name, c->name_len, type);
    f.def_pos = c->pos;
    sym_deliver(ctx, &f);
}

// Builds the signature from the checked entry, with the declaration supplying what the entry does
// not hold. Setters of component vars, component methods, methods with a receiver and plain
// functions each have their own way of writing the name, but end in the same list of parameters.
void sym_fn_ref(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcFnEntry *e, u8 is_decl) {
    if (!e || !sym_on(ctx)) return;
    SymFact f = fact_of(e->has_receiver ? FACT_METHOD : FACT_FUNCTION, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    const AstFn *fn = e->decl;
    // A setter has no declaration of its own, so its text is made from the component and the var:
    // a var width of Box reads "fn Box.set_width(val: i32)", and its definition is the var.
    if (!fn && e->setter_of) {
        const AstComponent *c = e->setter_of;
        // The var's index is signed, so a negative one is refused before it is compared as
        // unsigned. No fact is sent for an index out of range.
        if (e->setter_var < 0 || u32(e->setter_var) >= c->var_count) return;
        const AstCompVar &v = c->vars[e->setter_var];
        f.kind = FACT_METHOD;
        st_put(&t, "fn ", 3);
        st_short(&t, c->name, c->name_len);
        st_printf(&t, ".set_%.*s(val: ", int(v.name_len), v.name);
        // Parameter 0 is the instance and parameter 1 the new value, hence the test for exactly
        // two.
        if (e->param_count == 2) st_rtype(&t, e->param_types[1]);
        st_put(&t, ")", 1);
        set_container(&f, c->name, c->name_len);
        f.def_pos = v.pos;
        f.exact_def = v.pos.path_id ? 1 : 0;
        f.text = st_text(&t);
        sym_deliver(ctx, &f);
        return;
    }
    // An imported function's stub is marked extern too, but reads as a plain fn because its source
    // need not say extern.
    if (fn && fn->extern_ && !fn->extern_stub) st_put(&t, "extern ", 7);
    st_put(&t, "fn ", 3);
    const char *shortn;
    u32 short_len;
    sym_short_name(e->name, e->name_len, &shortn, &short_len);
    // Another module's component method arrives as a function stub "C__m" taking the instance
    // first; it reads as the method of C, as the component's own methods do.
    u32 method_len = e->is_comp_method && fn ? fn->name_len : 0;
    bool stub_method = !e->is_comp_method && e->has_receiver && fn && fn->extern_stub && !fn->receiver;
    // Searches backwards for the last double underscore with text on both sides. In "Box__grow",
    // of 9 bytes, it stops at i = 5 and gives a method name of 4 bytes; the first 3 bytes, "Box",
    // are then written before the dot.
    for (u32 i = short_len; stub_method && !method_len && i > 2; i--)
        if (i < short_len && shortn[i - 1] == '_' && shortn[i - 2] == '_') method_len = short_len - i;
    // The name must be longer than the method and its two underscores; otherwise nothing would be
    // left for the component, and the subtraction below could wrap.
    if (method_len && short_len > method_len + 2) {
        st_put(&t, shortn, short_len - method_len - 2);
        st_printf(&t, ".%.*s", int(method_len), shortn + short_len - method_len);
    } else {
        if (fn && fn->receiver) {
            st_short(&t, fn->receiver, fn->receiver_len);
            st_put(&t, ".", 1);
        }
        st_put(&t, shortn, short_len);
    }
    st_put(&t, "(", 1);
    // The instance parameter is left out for methods of components, since the text already names
    // the component before the dot.
    u32 first = e->is_comp_method || (stub_method && method_len) ? 1 : 0;
    for (u32 i = first; i < e->param_count; i++) {
        if (i > first) st_put(&t, ", ", 2);
        const char *pn = e->param_names ? e->param_names[i] : nullptr;
        u32 pl = e->param_names ? e->param_name_lens[i] : 0;
        // The first parameter of a method is written as the source writes a receiver, without a
        // type. Both spellings, "self" and "__self", give the same text.
        bool self = i == 0 && e->has_receiver && pn &&
                    ((pl == 4 && std::memcmp(pn, "self", 4) == 0) || (pl == 6 && std::memcmp(pn, "__self", 6) == 0));
        if (self) {
            st_put(&t, !fn || !fn->receiver_ptr ? "self" : fn->receiver_const ? "*const self" : "*self",
                   !fn || !fn->receiver_ptr ? 4 : fn->receiver_const ? 11 : 5);
            continue;
        }
        if (pn && pl) st_printf(&t, "%.*s: ", int(pl), pn);
        const RType &pt = e->param_types[i];
        // A resolved pointer can come without the type it points to. The written type is then
        // shown, so that the reader sees more than a bare pointer.
        if (pt.kind == RT_PTR && !pt.inner && fn && i < fn->param_count && fn->params[i].type)
            st_type_ref(&t, fn->params[i].type);
        else st_rtype(&t, pt);
    }
    // The dots need a comma only when a shown parameter stands before them: "(a: i32, ...)" but
    // "(...)".
    if (e->variadic) st_put(&t, e->param_count > first ? ", ..." : "...", e->param_count > first ? 5 : 3);
    st_put(&t, ")", 1);
    if (e->result.kind != RT_VOID) {
        st_put(&t, " -> ", 4);
        st_rtype(&t, e->result);
    }
    if (fn && fn->receiver) set_container(&f, fn->receiver, fn->receiver_len);
    if (fn) f.def_pos = fn->pos;
    f.text = st_text(&t);
    sym_deliver(ctx, &f);
}

// Always sends a declaration (is_decl is 1); a later use of a local or parameter goes through
// sym_local.
void sym_value(TcContext *ctx, u32 kind, const char *name, u32 len, SrcPos use_pos, const RType &type, u8 mutable_) {
    if (!sym_on(ctx)) return;
    SymFact f = fact_of(kind, name, len, use_pos, 1);
    f.text = sym_typed(ctx, name, len, &type);
    f.mutable_ = mutable_;
    f.type_def_pos = sym_type_decl(ctx, type);
    sym_deliver(ctx, &f);
}

namespace {

// The prop, var or state a component's scope row was made for: the row carries its name text.
bool member_row(const AstComponent *c, const TcScopeRow *row) {
    // Pointers are compared, not bytes: a local spelled like a prop but with name text of its own
    // is not taken for the prop.
    for (u32 i = 0; c->props && i < c->prop_count; i++)
        if (c->props[i].name == row->name) return true;
    for (u32 i = 0; c->vars && i < c->var_count; i++)
        if (c->vars[i].name == row->name) return true;
    for (u32 i = 0; c->states && i < c->state_count; i++)
        if (c->states[i].name == row->name) return true;
    return false;
}

}  // namespace

// Sends the fact of a name that a scope row answers. The row may stand for a component member or a
// function, so those are tried first; only what remains is described as a local value.
void sym_local(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const TcScopeRow *row) {
    if (!row || !sym_on(ctx)) return;
    if (const AstComponent *c = ctx->component) {
        // A `fire` calls "__fire_" and the event's name.
        if (len > 7 && std::memcmp(name, "__fire_", 7) == 0) {
            // The seven bytes of the prefix are cut off, so "__fire_click" gives the fact of the
            // event click. The length test above keeps an empty event name out.
            sym_comp_member(ctx, c, name + 7, len - 7, use_pos, 0);
            return;
        }
        if (member_row(c, row)) {
            sym_comp_member(ctx, c, name, len, use_pos, 0);
            return;
        }
    }
    // The row holds the function's index plus one, so that zero can mean none; index 0 is stored
    // as 1.
    if (row->member_fn && row->member_fn <= ctx->fn_count) {
        sym_fn_ref(ctx, name, len, use_pos, &ctx->fns[row->member_fn - 1], 0);
        return;
    }
    // A component's method seen from inside it: the row shares the method's name text.
    if (row->method_of) {
        // When no component method shares the name text, the search falls through and the row is
        // described as a value below.
        for (u32 i = 0; i < ctx->fn_count; i++)
            if (ctx->fns[i].is_comp_method && ctx->fns[i].decl && ctx->fns[i].decl->name == row->name) {
                sym_fn_ref(ctx, name, len, use_pos, &ctx->fns[i], 0);
                return;
            }
    }
    u32 kind = FACT_LOCAL;
    // The reason a row is read-only also tells what kind of name it is. Rows with any other
    // reason, or none, count as locals.
    switch (row->readonly_reason) {
    case READONLY_PARAM: kind = FACT_PARAM; break;
    case READONLY_LOOP_VAR: kind = FACT_LOOP_VAR; break;
    case READONLY_MATCH_BINDING: kind = FACT_BINDING; break;
    case READONLY_PROP: kind = FACT_COMP_MEMBER; break;
    default: break;
    }
    SymFact f = fact_of(kind, name, len, use_pos, 0);
    f.text = sym_typed(ctx, row->name, row->name_len, &row->type);
    f.mutable_ = row->mutable_;
    // A row that was not declared in the source keeps an empty definition position instead of a
    // meaningless one.
    if (row->declared) f.def_pos = row->decl_pos;
    f.type_def_pos = sym_type_decl(ctx, row->type);
    f.decl_name = row->name;
    sym_deliver(ctx, &f);
}

// The text has the form "Color.red = 2". The definition position is that of the enum as a whole,
// and a name the enum lacks sends nothing.
void sym_enum_variant(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 at, u8 is_decl) {
    if (at >= ctx->enum_count || !sym_on(ctx)) return;
    const TcEnumEntry &e = ctx->enums[at];
    const AstEnumVariant *v = nullptr;
    for (u32 i = 0; e.variants && i < e.variant_count && !v; i++)
        if (e.variants[i].name_len == len && std::memcmp(e.variants[i].name, name, len) == 0) v = &e.variants[i];
    if (!v) return;
    SymFact f = fact_of(FACT_VARIANT, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_short(&t, e.name, e.name_len);
    st_printf(&t, ".%.*s = %lld", int(v->name_len), v->name, (long long)v->value);
    f.text = st_text(&t);
    set_container(&f, e.name, e.name_len);
    if (e.decl) f.def_pos = e.decl->pos;
    // The flag tells a variant whose value is 0 from a fact that has no value.
    f.has_value = 1;
    f.value = v->value;
    if (v->desc && v->desc_len) {
        f.doc = v->desc;
        f.doc_len = v->desc_len;
    }
    sym_deliver(ctx, &f);
}

namespace {

const AstTaggedVariant *tagged_variant_named(const TcTaggedEntry &g, const char *name, u32 len) {
    for (u32 i = 0; g.variants && i < g.variant_count; i++)
        if (g.variants[i].name_len == len && std::memcmp(g.variants[i].name, name, len) == 0) return &g.variants[i];
    return nullptr;
}

}  // namespace

// The shared way out for facts whose text the caller has already built. A null text becomes an
// empty one, and the container is cut to its short name.
void sym_member(TcContext *ctx, u32 kind, const char *name, u32 len, SrcPos use_pos, const char *text,
                const char *container, u32 container_len, SrcPos def_pos, u8 is_decl) {
    if (!sym_on(ctx)) return;
    SymFact f = fact_of(kind, name, len, use_pos, is_decl);
    f.text = text ? text : "";
    set_container(&f, container, container_len);
    f.def_pos = def_pos;
    sym_deliver(ctx, &f);
}

// The variant's fact leads to the declaration of its tagged type, or nowhere when the entry has
// none.
void sym_tagged_variant(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 at, u8 is_decl) {
    if (at >= ctx->tagged_count || !sym_on(ctx)) return;
    const TcTaggedEntry &g = ctx->taggeds[at];
    const AstTaggedVariant *v = tagged_variant_named(g, name, len);
    if (!v) return;
    FactText t{ctx, nullptr, 0, 0};
    st_short(&t, g.name, g.name_len);
    st_put(&t, ".", 1);
    st_variant(&t, v);
    sym_member(ctx, FACT_VARIANT, name, len, use_pos, st_text(&t), g.name, g.name_len, g.decl ? g.decl->pos : SrcPos{},
               is_decl);
}

void sym_tagged_field(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 at, const char *variant,
                      u32 variant_len, u8 is_decl) {
    if (at >= ctx->tagged_count || !sym_on(ctx)) return;
    const TcTaggedEntry &g = ctx->taggeds[at];
    const AstTaggedVariant *v = tagged_variant_named(g, variant, variant_len);
    const AstField *field = nullptr;
    // A variant that isn't found leaves v null, which skips the loop and so sends no fact.
    for (u32 i = 0; v && v->fields && i < v->field_count && !field; i++)
        if (v->fields[i].name_len == len && std::memcmp(v->fields[i].name, name, len) == 0) field = &v->fields[i];
    if (!field) return;
    SymFact f = fact_of(FACT_FIELD, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_printf(&t, "%.*s: ", int(len), name);
    st_type_ref(&t, field->type);
    f.text = st_text(&t);
    // The container reads "Shape.circle" and needs a buffer of its own, since the fact holds a
    // pointer to it beside the text. It is set directly because set_container would keep only what
    // follows the dot.
    FactText c{ctx, nullptr, 0, 0};
    st_short(&c, g.name, g.name_len);
    st_printf(&c, ".%.*s", int(variant_len), variant);
    f.container = st_text(&c);
    f.container_len = c.len;
    if (g.decl) f.def_pos = g.decl->pos;
    f.shorthand = g_sym_shorthand;
    sym_deliver(ctx, &f);
}

void sym_field(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, u32 at, const RType &type, u8 is_decl) {
    if (at >= ctx->struct_count || !sym_on(ctx)) return;
    const TcStructEntry &s = ctx->structs[at];
    SymFact f = fact_of(FACT_FIELD, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_printf(&t, "%s", sym_typed(ctx, name, len, &type));
    // Only a struct's declaration may be read as an AstStruct, so unions stop here and show no
    // default. Fields are matched by name against the written declaration, which holds the default
    // expressions.
    if (!s.is_union && s.decl) {
        const AstStruct *d = static_cast<const AstStruct *>(s.decl);
        for (u32 i = 0; d->fields && i < d->field_count; i++) {
            const AstField &fd = d->fields[i];
            if (fd.name_len != len || std::memcmp(fd.name, name, len) != 0) continue;
            if (const AstExpr *v = fd.default_value ? fd.default_value : fd.default_) st_default(&t, v);
            break;
        }
    }
    f.text = st_text(&t);
    set_container(&f, s.name, s.name_len);
    f.def_pos = decl_pos_of_struct(ctx, at);
    f.type_def_pos = sym_type_decl(ctx, type);
    sym_deliver(ctx, &f);
}

// The target is shown as written, not as the type it resolves to.
void sym_alias(TcContext *ctx, const AstAlias *alias, const char *name, u32 len, SrcPos use_pos, u8 is_decl) {
    if (!alias || !sym_on(ctx)) return;
    SymFact f = fact_of(FACT_TYPE, name, len, use_pos, is_decl);
    FactText t{ctx, nullptr, 0, 0};
    st_put(&t, "type ", 5);
    st_short(&t, alias->name, alias->name_len);
    st_put(&t, " = ", 3);
    st_type_ref(&t, alias->type);
    f.text = st_text(&t);
    f.def_pos = alias->pos;
    sym_deliver(ctx, &f);
}

namespace {

// The fact of one of the vector type names, when the name is one.
void vec_type_fact(TcContext *ctx, const char *name, u32 len, SrcPos pos) {
    u32 lane, lanes;
    if (!vesk_vec_type_by_name(name, len, &lane, &lanes)) return;
    RType v = rtype_of(RT_VEC);
    v.lane_kind = lane;
    v.lanes = lanes;
    sym_type_of(ctx, name, len, pos, v, 0);
}

// A written type's named nodes, walked to a bounded depth: facts are for what an editor shows,
// and a type nested deeper than any resolution goes gets none past that depth.
void type_names(TcContext *ctx, const TypeRef *t, u32 depth) {
    // Each step inward raises the depth, and a recursive call starts one deeper, so chains and
    // nested parameters count towards the same limit.
    for (; t && depth < kTypeDepthLimit; depth++) {
        switch (t->kind) {
        case TYPE_PTR: t = t->ptr.inner; continue;
        case TYPE_SLICE: t = t->slice.elem; continue;
        case TYPE_ARRAY:
            // A size written as a constant's name.
            if (const AstExpr *n = t->array.size; n && n->kind == EXPR_IDENT)
                sym_module_level(ctx, n->ident.name, n->ident.name_len, n->pos, nullptr, 0);
            t = t->array.elem;
            continue;
        case TYPE_OPTIONAL: t = t->optional.inner; continue;
        case TYPE_FALLIBLE:
            // The success side is walked by recursion and the error side by the loop, as in
            // st_type_ref.
            type_names(ctx, t->fallible.ok, depth + 1);
            t = t->fallible.err;
            continue;
        case TYPE_FNPTR:
            for (u32 i = 0; t->fnptr.params && i < t->fnptr.param_count; i++) type_names(ctx, t->fnptr.params[i], depth + 1);
            t = t->fnptr.ret;
            continue;
        case TYPE_EVENT_TYPE:
            for (u32 i = 0; t->event_type.params && i < t->event_type.param_count; i++)
                type_names(ctx, t->event_type.params[i], depth + 1);
            // An event type has no result, so the walk ends with its parameters.
            return;
        case TYPE_NAMED: break;
        default: return;
        }
        const char *name = t->named.name;
        u32 len = t->named.name_len;
        if (!name || !len) return;
        // For "net.Socket" the part before the first dot gets the fact of the import, and the
        // whole name is then looked up below for the fact of the type.
        if (const char *dot = static_cast<const char *>(std::memchr(name, '.', len))) {
            u32 head = u32(dot - name);
            if (const AstImport *imp = find_import_alias(ctx, name, head)) sym_module(ctx, name, head, t->pos, imp, 0);
        }
        // The vector names are tried last, so a declaration with the same name wins.
        if (!sym_module_level(ctx, name, len, t->pos, nullptr, 0)) vec_type_fact(ctx, name, len, t->pos);
        return;
    }
}

}  // namespace

void sym_type_name(TcContext *ctx, const TypeRef *type) {
    // Types resolved while completion items are listed are not uses in the source, so they give no
    // facts.
    if (!type || g_cmp_listing || !sym_on(ctx)) return;
    type_names(ctx, type, 0);
}

// Looks the name up among the module's declarations, sends the fact of the first match and returns
// whether there was one. True does not promise a delivery, as the gate may still hold the fact
// back. A prefix and a dot are put before the name for the lookup only; the fact keeps the name as
// used.
bool sym_module_level(TcContext *ctx, const char *name, u32 len, SrcPos use_pos, const char *prefix, u32 prefix_len) {
    char buf[kLevelNameMax + 1];
    u32 n = prefix ? prefix_len + 1 + len : len;
    // The length is tested before anything is copied, so the name, its prefix and the terminator
    // fit the buffer. A name that is too long counts as not found.
    if (!n || n > kLevelNameMax || !name) return false;
    const char *look = name;
    if (prefix) {
        std::memcpy(buf, prefix, prefix_len);
        buf[prefix_len] = '.';
        std::memcpy(buf + prefix_len + 1, name, len);
        buf[n] = 0;
        look = buf;
    }
    RType rt{};
    i32 at;
    // The order of these lookups decides which declaration a name means when more than one table
    // has it: types first, then components, aliases, globals, constants and functions.
    if ((at = find_struct(ctx, look, n)) >= 0) {
        rt.kind = RT_STRUCT;
    } else if ((at = find_enum_at(ctx, look, n)) >= 0) {
        rt.kind = RT_ENUM;
    } else if ((at = find_tagged(ctx, look, n)) >= 0) {
        rt.kind = RT_TAGGED;
    }
    if (at >= 0) {
        rt.index = u32(at);
        sym_type_of(ctx, name, len, use_pos, rt, 0);
        return true;
    }
    if ((at = find_component(ctx, look, n)) >= 0) {
        sym_component(ctx, name, len, use_pos, ctx->components[at].comp, 0);
        return true;
    }
    if (const AstAlias *a = find_alias(ctx, look, n)) {
        sym_alias(ctx, a, name, len, use_pos, 0);
        return true;
    }
    if (const TcGlobalEntry *g = find_global(ctx, look, n)) {
        sym_global(ctx, name, len, use_pos, g, 0);
        return true;
    }
    for (const AstConst *c = ctx->module->consts; c; c = c->next) {
        if (c->name_len != n || std::memcmp(c->name, look, n) != 0) continue;
        RType ct{};
        // A constant without a written type is shown by name alone here. Finding its type would
        // mean checking its initializer, which sym_module_facts does once for the declaration.
        if (c->type) ct = resolve_type_ref_lenient(ctx, c->type);
        sym_const(ctx, name, len, use_pos, c, c->type ? &ct : nullptr, 0);
        return true;
    }
    if ((at = find_callable_fn(ctx, look, n)) >= 0) {
        sym_fn_ref(ctx, name, len, use_pos, &ctx->fns[at], 0);
        return true;
    }
    return false;
}

void sym_name_expr(TcContext *ctx, const AstExpr *e) {
    if (!e || g_cmp_listing || !sym_on(ctx)) return;
    if (e->kind == EXPR_FIELD) {
        const AstExpr *m = e->field.object;
        // A member access gives facts here only when its object is an import's name: one for the
        // module at the object's place, one for the member at the expression's.
        if (!m || m->kind != EXPR_IDENT) return;
        const AstImport *imp = find_import_alias(ctx, m->ident.name, m->ident.name_len);
        if (!imp) return;
        sym_module(ctx, m->ident.name, m->ident.name_len, m->pos, imp, 0);
        sym_module_level(ctx, e->field.name, e->field.name_len, e->pos, m->ident.name, m->ident.name_len);
        return;
    }
    if (e->kind != EXPR_IDENT) return;
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    // A local hides an import of the same name, which in turn hides a declaration of the module.
    if (const TcScopeRow *row = find_local(ctx, name, len)) sym_local(ctx, name, len, e->pos, row);
    else if (const AstImport *imp = find_import_alias(ctx, name, len)) sym_module(ctx, name, len, e->pos, imp, 0);
    else if (!sym_module_level(ctx, name, len, e->pos, nullptr, 0)) vec_type_fact(ctx, name, len, e->pos);
}

void sym_table_types(TcContext *ctx) {
    // A marker written as a field's type is found here too.
    if (!sym_on(ctx) && !cmp_armed(ctx)) return;
    // The types are resolved for the facts and markers met on the way, and the answers are thrown
    // away. Reports are turned off and the error flag is put back, so an error in a field's type
    // is not said again. A silent check would not serve, because it mutes the facts as well.
    DiagFn diag = ctx->diag;
    u8 had_error = ctx->had_error;
    ctx->diag = nullptr;
    for (AstEnum *e = ctx->module->enums; e; e = e->next)
        if (e->backing) resolve_type_ref_lenient(ctx, e->backing);
    for (AstStruct *s = ctx->module->structs; s; s = s->next)
        for (u32 i = 0; s->fields && i < s->field_count; i++) resolve_type_ref_lenient(ctx, s->fields[i].type);
    for (AstUnion *u = ctx->module->unions; u; u = u->next)
        for (u32 i = 0; u->fields && i < u->field_count; i++) resolve_type_ref_lenient(ctx, u->fields[i].type);
    ctx->diag = diag;
    ctx->had_error = had_error;
}

namespace {

// A component's declaration facts: the component, its members, each event's parameters, its slots.
void component_facts(TcContext *ctx, const AstComponent *c) {
    // Declarations are sent with an empty use position, and sym_comp_member finds the member's own
    // place by its name.
    sym_component(ctx, c->name, c->name_len, SrcPos{}, c, 1);
    for (u32 i = 0; c->props && i < c->prop_count; i++) sym_comp_member(ctx, c, c->props[i].name, c->props[i].name_len, SrcPos{}, 1);
    for (u32 i = 0; c->vars && i < c->var_count; i++) sym_comp_member(ctx, c, c->vars[i].name, c->vars[i].name_len, SrcPos{}, 1);
    for (u32 i = 0; c->states && i < c->state_count; i++)
        sym_comp_member(ctx, c, c->states[i].name, c->states[i].name_len, SrcPos{}, 1);
    for (u32 i = 0; c->events && i < c->event_count; i++) {
        const AstEvent &ev = c->events[i];
        sym_comp_member(ctx, c, ev.name, ev.name_len, SrcPos{}, 1);
        for (u32 k = 0; ev.params && k < ev.param_count; k++) {
            // An event's parameter is sent with its text only; the fact names neither the event
            // nor the component.
            SymFact f = fact_of(FACT_PARAM, ev.params[k].name, ev.params[k].name_len, SrcPos{}, 1);
            FactText t{ctx, nullptr, 0, 0};
            st_printf(&t, "%.*s: ", int(ev.params[k].name_len), ev.params[k].name);
            st_type_ref(&t, ev.params[k].type);
            f.text = st_text(&t);
            sym_deliver(ctx, &f);
        }
    }
    for (u32 i = 0; c->slots && i < c->slot_count; i++) sym_comp_member(ctx, c, c->slots[i].name, c->slots[i].name_len, SrcPos{}, 1);
}

}  // namespace

// Sends the declarations of the whole module, so the tables must be built before it runs; while
// building_tables is set the gate lets nothing through. What another module declares arrives here
// as stubs, which are left out, apart from the import names themselves.
void sym_module_facts(TcContext *ctx) {
    if (!sym_on(ctx)) return;
    AstModule *m = ctx->module;
    for (const AstImport *imp = m->imports; imp; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE) continue;
        // The import's local name is a declaration of this module, while the symbols it picks out
        // are sent as uses of what they name.
        if (imp->local && imp->local_len) sym_module(ctx, imp->local, imp->local_len, SrcPos{}, imp, 1);
        for (u32 i = 0; imp->symbols && i < imp->symbol_count; i++)
            sym_module_level(ctx, imp->symbols[i].name, imp->symbols[i].name_len, SrcPos{}, nullptr, 0);
    }
    for (u32 i = 0; i < ctx->fn_count; i++) {
        const TcFnEntry &e = ctx->fns[i];
        if (e.decl && e.decl->extern_stub) continue;
        // A method's fact names it as its declaration writes it, after the receiver.
        if (e.decl && (e.decl->receiver || e.is_comp_method) && e.decl->name) sym_fn_ref(ctx, e.decl->name, e.decl->name_len, SrcPos{}, &e, 1);
        else sym_fn_ref(ctx, e.name, e.name_len, SrcPos{}, &e, 1);
        // The receiver written before a method's name is itself a use of that type.
        if (e.decl && e.decl->receiver)
            sym_module_level(ctx, e.decl->receiver, e.decl->receiver_len, SrcPos{}, nullptr, 0);
        // An extern function has no body whose check would give its parameters their facts.
        for (u32 k = 0; e.decl && e.decl->extern_ && e.decl->params && k < e.param_count && k < e.decl->param_count; k++)
            sym_value(ctx, FACT_PARAM, e.decl->params[k].name, e.decl->params[k].name_len, SrcPos{}, e.param_types[k], 0);
    }
    for (u32 i = 0; i < ctx->struct_count; i++) {
        const TcStructEntry &s = ctx->structs[i];
        // Several entries can stand for one struct, and only the canonical one is sent. A negative
        // canon means the entry stands for itself, so it is kept.
        if (s.stub || (s.canon >= 0 && i32(i) != s.canon)) continue;
        RType rt{};
        rt.kind = RT_STRUCT;
        rt.index = i;
        sym_type_of(ctx, s.name, s.name_len, SrcPos{}, rt, 1);
        for (u32 k = 0; k < s.field_count; k++)
            sym_field(ctx, s.field_names[k], s.field_name_lens[k], SrcPos{}, i, s.field_types[k], 1);
    }
    for (u32 i = 0; i < ctx->enum_count; i++) {
        const TcEnumEntry &e = ctx->enums[i];
        // Here an entry is canonical only when canon is its own index; unlike a struct's, a
        // negative canon leaves the entry out.
        if (e.stub || i32(i) != e.canon) continue;
        RType rt{};
        rt.kind = RT_ENUM;
        rt.index = i;
        sym_type_of(ctx, e.name, e.name_len, SrcPos{}, rt, 1);
        for (u32 k = 0; e.variants && k < e.variant_count; k++)
            sym_enum_variant(ctx, e.variants[k].name, e.variants[k].name_len, SrcPos{}, i, 1);
    }
    for (u32 i = 0; i < ctx->tagged_count; i++) {
        const TcTaggedEntry &g = ctx->taggeds[i];
        if (g.stub || i32(i) != g.canon) continue;
        RType rt{};
        rt.kind = RT_TAGGED;
        rt.index = i;
        sym_type_of(ctx, g.name, g.name_len, SrcPos{}, rt, 1);
        for (u32 k = 0; g.variants && k < g.variant_count; k++) {
            const AstTaggedVariant &v = g.variants[k];
            sym_tagged_variant(ctx, v.name, v.name_len, SrcPos{}, i, 1);
            for (u32 j = 0; v.fields && j < v.field_count; j++)
                sym_tagged_field(ctx, v.fields[j].name, v.fields[j].name_len, SrcPos{}, i, v.name, v.name_len, 1);
        }
    }
    for (AstConst *c = m->consts; c; c = c->next) {
        if (c->stub) continue;
        // A constant without a written type shows its initializer's, found silently.
        RType ct = rtype_of(RT_I64);
        if (c->type) {
            ct = resolve_type_ref_lenient(ctx, c->type);
        } else if (c->init) {
            // The silent check must be ended before sym_const below: it mutes facts, and the
            // constant's own fact would be lost. With neither a type nor an initializer the i64
            // set above is shown.
            TcSilent saved = tc_silent_begin(ctx);
            ct = check_expr(ctx, c->init);
            tc_silent_end(ctx, saved);
        }
        sym_const(ctx, c->name, c->name_len, SrcPos{}, c, &ct, 1);
    }
    bool stub_globals = false;
    // Learns first whether any global is a stub. If none is, the search by name for each entry
    // below is skipped.
    for (const AstConst *g = m->globals; g && !stub_globals; g = g->next) stub_globals = g->stub;
    for (u32 i = 0; i < ctx->global_count; i++) {
        const TcGlobalEntry &g = ctx->globals[i];
        bool stub = false;
        for (const AstConst *d = stub_globals ? m->globals : nullptr; d && !stub; d = d->next)
            stub = d->stub && d->name_len == g.name_len && std::memcmp(d->name, g.name, g.name_len) == 0;
        // An entry counts as imported when a stub declaration has the same name, compared byte by
        // byte.
        if (!stub) sym_global(ctx, g.name, g.name_len, SrcPos{}, &g, 1);
    }
    for (const AstComponent *c = m->components; c; c = c->next)
        if (!c->stub) component_facts(ctx, c);
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!a->stub_origin) sym_alias(ctx, a, a->name, a->name_len, SrcPos{}, 1);
}

namespace {

// The declaration position of a component member, or zero for a name the component lacks.
SrcPos comp_member_pos(const AstComponent *c, const char *name, u32 len) {
    // The lists are searched in the same order as in sym_comp_member, so the position and the text
    // belong to the same member even if two lists share a name.
    for (u32 i = 0; c->props && i < c->prop_count; i++)
        if (c->props[i].name_len == len && std::memcmp(c->props[i].name, name, len) == 0) return c->props[i].pos;
    for (u32 i = 0; c->vars && i < c->var_count; i++)
        if (c->vars[i].name_len == len && std::memcmp(c->vars[i].name, name, len) == 0) return c->vars[i].pos;
    for (u32 i = 0; c->states && i < c->state_count; i++)
        if (c->states[i].name_len == len && std::memcmp(c->states[i].name, name, len) == 0) return c->states[i].pos;
    for (u32 i = 0; c->events && i < c->event_count; i++)
        if (c->events[i].name_len == len && std::memcmp(c->events[i].name, name, len) == 0) return c->events[i].pos;
    for (u32 i = 0; c->slots && i < c->slot_count; i++)
        if (c->slots[i].name_len == len && std::memcmp(c->slots[i].name, name, len) == 0) return c->slots[i].pos;
    return SrcPos{};
}

}  // namespace

void sym_comp_send(TcContext *ctx, const AstComponent *c, u32 kind, const char *name, u32 len, SrcPos use_pos,
                   const char *text, u8 is_decl) {
    if (!c || !sym_on(ctx)) return;
    SymFact f = fact_of(kind, name, len, use_pos, is_decl);
    f.text = text ? text : "";
    set_container(&f, c->name, c->name_len);
    SrcPos at = comp_member_pos(c, name, len);
    // With both a path and a line the fact leads to the member itself and is marked exact.
    // Otherwise it leads to the component, and the mark stays off.
    if (at.path_id && at.line) {
        f.def_pos = at;
        f.exact_def = 1;
    } else {
        f.def_pos = c->pos;
    }
    sym_deliver(ctx, &f);
}

void sym_comp_member(TcContext *ctx, const AstComponent *c, const char *name, u32 len, SrcPos use_pos, u8 is_decl) {
    if (!c || !sym_on(ctx)) return;
    FactText t{ctx, nullptr, 0, 0};
    u32 kind = 0;
    // The kind also serves as the found mark: once it is set, the remaining loops do not start, so
    // the text is written once and the first list with the name wins. A name in none of the lists
    // leaves it zero and sends nothing.
    for (u32 i = 0; !kind && c->props && i < c->prop_count; i++) {
        if (c->props[i].name_len != len || std::memcmp(c->props[i].name, name, len) != 0) continue;
        st_printf(&t, "prop %.*s: ", int(len), name);
        st_type_ref(&t, c->props[i].type);
        kind = FACT_COMP_MEMBER;
    }
    for (u32 i = 0; !kind && c->vars && i < c->var_count; i++) {
        if (c->vars[i].name_len != len || std::memcmp(c->vars[i].name, name, len) != 0) continue;
        st_printf(&t, "var %.*s: ", int(len), name);
        st_type_ref(&t, c->vars[i].type);
        kind = FACT_COMP_MEMBER;
    }
    for (u32 i = 0; !kind && c->states && i < c->state_count; i++) {
        if (c->states[i].name_len != len || std::memcmp(c->states[i].name, name, len) != 0) continue;
        st_printf(&t, "state %.*s: bool", int(len), name);
        kind = FACT_COMP_MEMBER;
    }
    for (u32 i = 0; !kind && c->events && i < c->event_count; i++) {
        if (c->events[i].name_len != len || std::memcmp(c->events[i].name, name, len) != 0) continue;
        st_event(&t, &c->events[i]);
        kind = FACT_EVENT;
    }
    for (u32 i = 0; !kind && c->slots && i < c->slot_count; i++) {
        if (c->slots[i].name_len != len || std::memcmp(c->slots[i].name, name, len) != 0) continue;
        st_printf(&t, "slot %.*s", int(len), name);
        kind = FACT_SLOT;
    }
    if (kind) sym_comp_send(ctx, c, kind, name, len, use_pos, st_text(&t), is_decl);
}

// Copied into each fact that sym_tagged_field sends. It is per thread, so a mark set on one thread
// does not reach facts sent from another.
thread_local u8 g_sym_shorthand = 0;

void sym_enum_accessor(TcContext *ctx, const AstExpr *e, u32 at) {
    if (at >= ctx->enum_count || !e || e->kind != EXPR_FIELD || !sym_on(ctx)) return;
    const AstExpr *obj = e->field.object;
    const TcEnumEntry &en = ctx->enums[at];
    // The object may be the enum's name, perhaps behind an import, or a value of that enum. Only a
    // chain that looks up to this very enum is sent as a type name; a value's name gets no fact
    // from here.
    if (obj && (obj->kind == EXPR_IDENT || obj->kind == EXPR_FIELD)) {
        char chain[256];
        u32 n = cmp_chain(obj, chain);
        if (n && find_enum_at(ctx, chain, n) == i32(at)) sym_name_expr(ctx, obj);
    }
    const char *name = e->field.name;
    u32 len = e->field.name_len;
    const char *s;
    u32 sl;
    sym_short_name(en.name, en.name_len, &s, &sl);
    FactText t{ctx, nullptr, 0, 0};
    // from_value is called on the enum and gives an optional, since a number may match no variant.
    // Other accessors read as methods of a value that return text.
    if (len == 10 && std::memcmp(name, "from_value", 10) == 0)
        st_printf(&t, "fn %.*s.from_value(n: integer) -> ?%.*s", int(sl), s, int(sl), s);
    else st_printf(&t, "fn %.*s.%.*s(*const self) -> []const u8", int(sl), s, int(len), name);
    // The accessor is not written anywhere in the source, so its definition position stays empty.
    sym_member(ctx, FACT_METHOD, name, len, e->pos, st_text(&t), en.name, en.name_len, SrcPos{}, 0);
}

void sym_is_variant(TcContext *ctx, const TypeRef *type, u32 at) {
    if (!type || type->kind != TYPE_NAMED || g_cmp_listing || !sym_on(ctx)) return;
    const char *name = type->named.name;
    // p ends just after the last dot. In "net.Msg.Quit" it is 8, so the type is the first 7 bytes,
    // "net.Msg", and the variant is "Quit".
    u32 len = type->named.name_len, p = len;
    while (p > 0 && name[p - 1] != '.') p--;
    // A name without a dot, or with nothing after the last one, names no variant and gives no
    // facts.
    if (!p || p == len) return;
    u32 head = p - 1;
    if (const char *dot = static_cast<const char *>(std::memchr(name, '.', head))) {
        u32 first = u32(dot - name);
        if (const AstImport *imp = find_import_alias(ctx, name, first)) sym_module(ctx, name, first, type->pos, imp, 0);
    }
    // When the written type isn't found under that name, the tagged type the caller already
    // resolved supplies the fact.
    if (!sym_module_level(ctx, name, head, type->pos, nullptr, 0)) {
        RType rt{};
        rt.kind = RT_TAGGED;
        rt.index = at;
        sym_type_of(ctx, name, head, type->pos, rt, 0);
    }
    SrcPos vp = type->pos;
    // The column moves on to the variant's first letter: a type at column 5 with p = 8 puts it at
    // 13. A column of zero is left alone because it means the place is unknown.
    if (vp.col) vp.col += p;
    sym_tagged_variant(ctx, name + p, len - p, vp, at, 0);
}

// Turns a dispatch into a function entry, so that code written for functions can read its
// signature. The entry and its arrays live in the arena and are not freed here.
TcFnEntry *dispatch_sig(TcContext *ctx, const AstDispatch *d) {
    if (!d) return nullptr;
    // One place more than the written parameters, since self comes first: a dispatch with two
    // parameters gets three, and parameter i lands at i + 1 in all four arrays.
    u32 n = d->param_count + 1;
    auto *e = static_cast<TcFnEntry *>(vesk_arena_alloc(ctx->arena, sizeof(TcFnEntry), alignof(TcFnEntry)));
    auto *types = static_cast<RType *>(vesk_arena_alloc(ctx->arena, u64(n) * sizeof(RType), alignof(RType)));
    auto *names = static_cast<const char **>(vesk_arena_alloc(ctx->arena, u64(n) * sizeof(const char *), alignof(const char *)));
    auto *lens = static_cast<u32 *>(vesk_arena_alloc(ctx->arena, u64(n) * sizeof(u32), alignof(u32)));
    auto *defaults = static_cast<u8 *>(vesk_arena_alloc(ctx->arena, n, 1));
    // The allocations are tested together, before the first write. If one is refused the answer is
    // null, and the blocks already taken stay in the arena.
    if (!e || !types || !names || !lens || !defaults) return nullptr;
    *e = TcFnEntry{};
    e->name = d->name;
    e->name_len = d->name_len;
    types[0] = rtype_of(RT_I64);
    names[0] = "self";
    lens[0] = 4;
    defaults[0] = 0;
    for (u32 i = 0; i < d->param_count; i++) {
        // When the list of parameters is absent, each counted one still gets a type, an empty name
        // and a length, so no reader of the arrays meets an unset value.
        types[i + 1] = d->params ? resolve_type_ref(ctx, d->params[i].type) : rtype_of(RT_I64);
        names[i + 1] = d->params ? d->params[i].name : "";
        lens[i + 1] = d->params ? d->params[i].name_len : 0;
        defaults[i + 1] = 0;
    }
    e->param_types = types;
    e->param_names = names;
    e->param_name_lens = lens;
    e->param_has_default = defaults;
    e->param_count = n;
    // No parameter has a default, so the required count equals the full count, self included.
    e->required_count = n;
    e->result = d->ret ? resolve_type_ref(ctx, d->ret) : rtype_of(RT_VOID);
    e->has_receiver = 1;
    return e;
}
