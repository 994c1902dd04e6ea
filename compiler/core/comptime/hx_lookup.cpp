// The lookup by which host-exchange plans of generated code find named types: through the
// module's aliases and imports to a struct, enum or tagged union, spelled as the module under
// evaluation can name it.
#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "comptime/comptime.h"

namespace {

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

// The file name of the module's path without directories and a final ".vesk".
void stem_of(const AstModule *m, char *out, u32 cap) {
    const char *path = m && m->path ? m->path : "";
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    u32 n = u32(std::strlen(base));
    if (n > 5 && std::memcmp(base + n - 5, ".vesk", 5) == 0) n -= 5;
    std::snprintf(out, cap, "%.*s", int(n), base);
}

}  // namespace

bool ct_hx_lookup(void *user, const AstModule *module, const char *name, u32 len, const AstStruct **out_struct,
                  const AstEnum **out_enum, const AstTagged **out_tagged, const AstModule **out_module, char *text,
                  u32 text_cap, char *message, u32 message_cap) {
    CtHxLookup *l = static_cast<CtHxLookup *>(user);
    DeclRef ref = vesk_module_lookup(module, name, len);
    if (ref.kind == DECL_ALIAS) vesk_module_unalias(module, &ref, &name, &len);
    const AstModule *in = module;
    const char *bare = name;
    u32 bare_len = len;
    if (const char *dot = static_cast<const char *>(std::memchr(name, '.', len))) {
        u32 q = u32(dot - name);
        const AstImport *found = nullptr;
        for (const AstImport *im = module->imports; im; im = im->next)
            if (im->module && same(im->local, im->local_len, name, q)) found = im;
        if (!found) {
            std::snprintf(message, message_cap, "'%.*s' is not a type it can see", int(len), name);
            return false;
        }
        in = found->module;
        bare = dot + 1;
        bare_len = len - q - 1;
    }
    for (const AstStruct *s = in->structs; s && !*out_struct; s = s->next)
        if (!s->stub_origin && same(s->name, s->name_len, bare, bare_len)) *out_struct = s;
    for (const AstEnum *e = *out_struct ? nullptr : in->enums; e && !*out_enum; e = e->next)
        if (!e->stub_origin && same(e->name, e->name_len, bare, bare_len)) *out_enum = e;
    for (const AstTagged *t = *out_struct || *out_enum ? nullptr : in->taggeds; t && !*out_tagged; t = t->next)
        if (!t->stub_origin && same(t->name, t->name_len, bare, bare_len)) *out_tagged = t;
    if (!*out_struct && !*out_enum && !*out_tagged) {
        std::snprintf(message, message_cap, "'%.*s' is not a struct, enum or tagged union", int(len), name);
        return false;
    }
    *out_module = in;
    const AstModule *home = l->x->module;
    int n = -1;
    if (l->alias && in == l->module) {
        n = std::snprintf(text, text_cap, "%.*s.%.*s", int(l->alias_len), l->alias, int(bare_len), bare);
    } else if (in == home) {
        n = std::snprintf(text, text_cap, "%.*s", int(bare_len), bare);
    } else {
        for (const AstImport *im = home->imports; im; im = im->next)
            if (im->module == in && !im->symbols) n = std::snprintf(text, text_cap, "%.*s.%.*s", int(im->local_len), im->local, int(bare_len), bare);
    }
    if (n >= 0 && u32(n) < text_cap) return true;
    if (n < 0) {
        char stem[128];
        stem_of(in, stem, sizeof stem);
        std::snprintf(l->qualified, sizeof l->qualified, "%s.%.*s", stem, int(bare_len), bare);
        std::snprintf(l->stem, sizeof l->stem, "%s", stem);
        std::snprintf(message, message_cap, "the game cannot name %s", l->qualified);
    } else {
        std::snprintf(message, message_cap, "'%.*s' is too long a name", int(len), name);
    }
    return false;
}
