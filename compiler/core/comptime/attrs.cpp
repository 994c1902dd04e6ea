// Attributes at compile time: the attribute a name denotes, and whether a declaration's uses
// hold it. Two attributes are the same when both have declarations and those are one; without
// declarations, when their names and the aliases written before them agree.
#include <cstdio>
#include <cstring>

#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "front/gen_source.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "lower/layout.h"

namespace {

// Two empty texts are equal without memcmp being called, so their pointers may be null.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

const AstImport *import_named(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (same(im->local, im->local_len, name, len)) return im;
    return nullptr;
}

}  // namespace

// The declaration of an attribute as written in a module: with an alias, a pub one of the
// module imported under it; without, any of the module.
const AstAttrDecl *find_attr_decl(const AstModule *m, const char *alias, u32 alias_len, const char *name, u32 len) {
    const AstModule *home = m;
    if (alias_len) {
        const AstImport *im = import_named(m, alias, alias_len);
        // An alias that no import carries leaves home null; the loop below then runs zero times
        // and the result is null.
        home = im ? im->module : nullptr;
    }
    // pub is asked for only through an alias; a module sees all of its own attributes.
    for (const AstAttrDecl *d = home ? home->attrs : nullptr; d; d = d->next)
        if (same(d->name, d->name_len, name, len) && (!alias_len || d->pub)) return d;
    return nullptr;
}

// Looks each use up in the module of the set, since an alias has its meaning only in the module
// where it was written. A null set holds no uses and gives null.
const AstAttrUse *ct_attr_use_in(const CtAttrSet *set, const CtAttrValue &a) {
    for (u32 i = 0; set && i < set->count; i++) {
        const AstAttrUse &u = set->uses[i];
        const AstAttrDecl *d = find_attr_decl(set->module, u.module, u.module ? u.module_len : 0, u.name, u.name_len);
        // With both declarations known, identity alone decides. The continue keeps two attributes
        // that share a name but come from different modules from matching by text below.
        if (d && a.decl) {
            if (d == a.decl) return &u;
            continue;
        }
        // At least one side has no declaration, so the name and the alias as written must both
        // agree. A use without an alias counts as having an empty one.
        if (same(u.name, u.name_len, a.name, a.name_len) && same(u.module ? u.module : "", u.module ? u.module_len : 0, a.module, a.module_len))
            return &u;
    }
    return nullptr;
}

bool vesk_ct_attrs_have(const CtAttrSet *set, const CtAttrValue &a) { return ct_attr_use_in(set, a) != nullptr; }

namespace {

constexpr u32 kGetterText = 4096;

}  // namespace

// Makes one getter per pair of declaration and module and finds it again on later calls. Null
// means the getter couldn't be made: a type without source text, text that is too long, a failed
// parse or no memory.
const CtAttrGetter *ct_attr_getter(CtExec *x, const AstAttrDecl *decl, const AstModule *module) {
    for (u32 i = 0; i < ct_attr_getter_count(); i++) {
        const CtAttrGetter *g = ct_attr_getter_at(i64(i));
        if (g->decl == decl && g->module == module) return g;
    }
    // The record and its getter as source text, parsed as the prelude is.
    u32 n = ct_attr_getter_count();
    char text[kGetterText];
    // n keeps the generated names apart and is also the id that the getter passes to
    // __ct_attr_into. With n = 2 and parameters name: string and size: i32, the text begins "pub
    // struct __ct_attrv_2 { name: string; size: i32; }".
    int at = std::snprintf(text, sizeof text, "pub struct __ct_attrv_%u {", n);
    // snprintf returns the length it wanted, so at can pass the end of the buffer. Testing it
    // before each append keeps sizeof text - at from wrapping.
    for (u32 i = 0; i < decl->param_count && at > 0 && u32(at) < sizeof text; i++) {
        const char *type = vesk_type_ref_source(x->arena, decl->params[i].type);
        if (!type) return nullptr;
        at += std::snprintf(text + at, sizeof text - u32(at), " %.*s: %s;", int(decl->params[i].name_len), decl->params[i].name,
                            type);
    }
    if (at > 0 && u32(at) < sizeof text)
        at += std::snprintf(text + at, sizeof text - u32(at),
                            " }\nfn __ct_attrv_get_%u(s: i64, a: attr) -> __ct_attrv_%u { var r: __ct_attrv_%u; "
                            "__ct_attr_into(s, a, (&r) as i64, %u); return r; }\n",
                            n, n, n, n);
    // Refuses cut-off text before it gets to the parser.
    if (at <= 0 || u32(at) >= sizeof text) return nullptr;
    char *copy = ast_text_copy(x->arena, text, u32(at));
    Scanner *sc = copy ? vesk_scanner_create(x->arena, copy, u32(at), kCtPreludePath) : nullptr;
    AstModule *m = sc ? vesk_parse(x->arena, sc, nullptr, nullptr) : nullptr;
    if (!m || !m->structs || !m->functions) return nullptr;
    // The desugaring names the getter by a NUL-terminated text.
    char *name = ast_text_copy(x->arena, m->functions->name, m->functions->name_len);
    if (!name) return nullptr;
    m->functions->name = name;
    m->functions->comptime = 1;
    m->functions->unit_fn = 1;
    m->structs->next = nullptr;
    m->functions->next = nullptr;
    // The text already carries n as its id, so no other getter may be added between reading the
    // count and this call.
    i64 k = ct_attr_getter_add(CtAttrGetter{decl, module, m->structs, m->functions});
    return k < 0 ? nullptr : ct_attr_getter_at(k);
}

namespace {

// Size and alignment of a parameter of an attribute record, as the lowering lays it out.
void field_size(const TypeRef *t, u32 *size, u32 *align) {
    *size = 8;
    *align = 8;
    // Types that aren't primitive keep the 8 bytes set above, as do i64, u64 and f64 by the
    // default case.
    if (!t || t->kind != TYPE_PRIM) return;
    switch (t->prim.prim) {
    case TOK_KW_BOOL:
    case TOK_KW_I8:
    case TOK_KW_U8: *size = *align = 1; return;
    case TOK_KW_I16:
    case TOK_KW_U16: *size = *align = 2; return;
    case TOK_KW_I32:
    case TOK_KW_U32:
    case TOK_KW_F32: *size = *align = 4; return;
    case TOK_KW_STRING: *size = 24; return;
    default: return;
    }
}

}  // namespace

// Fills the record at address with the arguments of the matching use. On false, *failure holds the
// message; on true it is null.
bool ct_attr_into(CtExec *x, const Vm *vm, i64 set_handle, i64 attr, u64 address, i64 n, const char **failure) {
    *failure = nullptr;
    const CtAttrGetter *g = ct_attr_getter_at(n);
    const CtAttrValue *a = ct_attr_value_at(attr);
    if (!g || !a) {
        *failure = "internal error: a bad id given to the compile-time intrinsic '__ct_attr_into'";
        return false;
    }
    int nl = int(a->name_len);
    // Checked before the use is looked for, so a marker attribute gets this message whether or not
    // it is present.
    if (a->decl && !a->decl->param_count) {
        *failure = arena_fmt(x->arena, "attr(%.*s) of a marker attribute: '%.*s' has no parameters to read; ask has_attr(%.*s)",
                             nl, a->name, nl, a->name, nl, a->name);
        return false;
    }
    const AstAttrUse *use = ct_attr_use_in(ct_attr_set_at(set_handle), *a);
    if (!use) {
        *failure = arena_fmt(x->arena, "attr(%.*s): there is no @%.*s here; ask has_attr(%.*s) first", nl, a->name, nl, a->name,
                             nl, a->name);
        return false;
    }
    const CtAttrSet *set = ct_attr_set_at(set_handle);
    const AstAttrDecl *d = g->decl;
    VeskLayout l;
    vesk_layout_init(&l, 0);
    u32 offsets[64];
    u32 count = d->param_count < 64 ? d->param_count : 64;
    for (u32 i = 0; i < count; i++) {
        u32 size, align;
        field_size(d->params[i].type, &size, &align);
        offsets[i] = u32(vesk_layout_field(&l, size, align));  // at most 64 fields of 24 bytes
    }
    u32 total_align;
    u32 total = u32(vesk_layout_finish(&l, 1, &total_align));
    // Covers the whole record before the first byte is written, because the address comes from the
    // running code.
    if (!ct_mem_writable(vm, address, total)) {
        *failure = "compile-time code gave a memory address outside the machine's memory";
        return false;
    }
    u8 *out = reinterpret_cast<u8 *>(uintptr_t(address));
    // Also clears the padding between fields.
    std::memset(out, 0, total);
    // Each argument as a constant of the module the use is written in; a missing or
    // non-constant one stays zero.
    for (u32 i = 0; i < count && i < use->arg_count; i++) {
        const AstExpr *e = use->args[i];
        const TypeRef *t = d->params[i].type;
        u32 size, align;
        field_size(t, &size, &align);
        u8 *at = out + offsets[i];
        bool is_prim = t && t->kind == TYPE_PRIM;
        if (is_prim && t->prim.prim == TOK_KW_STRING) {
            if (!e || e->kind != EXPR_STRING) continue;
            // A string is three words: address, length and zero. The address is that of the
            // literal's own text, not a copy, so its range goes through ct_grant first; an empty
            // string has no bytes to grant.
            u64 words[3] = {u64(reinterpret_cast<uintptr_t>(e->string_lit.text)), e->string_lit.text_len, 0};
            if (e->string_lit.text_len && !ct_grant(x, words[0], words[1])) {
                *failure = "out of memory for compile-time execution";
                return false;
            }
            std::memcpy(at, words, 24);
        } else if (is_prim && (t->prim.prim == TOK_KW_F32 || t->prim.prim == TOK_KW_F64)) {
            f64 v = 0;
            i64 iv = 0;
            // An integer constant is accepted for a float parameter: 2 is stored as 2.0.
            if (e && e->kind == EXPR_FLOAT) v = e->float_lit.value;
            else if (e && ct_const_int_in(x, set ? set->module : g->module, e, &iv, 0)) v = f64(iv);
            if (t->prim.prim == TOK_KW_F32) {
                f32 f = f32(v);
                std::memcpy(at, &f, 4);
            } else {
                std::memcpy(at, &v, 8);
            }
        } else {
            i64 v = 0;
            if (e && e->kind == EXPR_BOOL) v = e->bool_lit.value;
            else if (!e || !ct_const_int_in(x, set ? set->module : g->module, e, &v, 0)) continue;
            // size is at most 8 here, as strings were handled above, so the copy stays inside v.
            // For a u8, 258 (0x102) would store 2.
            std::memcpy(at, &v, size);  // the low bytes, little-endian
        }
    }
    return true;
}
