// Attributes at compile time: the attribute a name denotes, and whether a declaration's uses
// hold it. Two attributes are the same when both have declarations and those are one; without
// declarations, when their names and the aliases written before them agree.
#include <cstring>

#include "comptime/comptime.h"

namespace {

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
        home = im ? im->module : nullptr;
    }
    for (const AstAttrDecl *d = home ? home->attrs : nullptr; d; d = d->next)
        if (same(d->name, d->name_len, name, len) && (!alias_len || d->pub)) return d;
    return nullptr;
}

bool vesk_ct_attrs_have(const CtAttrSet *set, const CtAttrValue &a) {
    for (u32 i = 0; set && i < set->count; i++) {
        const AstAttrUse &u = set->uses[i];
        const AstAttrDecl *d = find_attr_decl(set->module, u.module, u.module ? u.module_len : 0, u.name, u.name_len);
        if (d && a.decl) {
            if (d == a.decl) return true;
            continue;
        }
        if (same(u.name, u.name_len, a.name, a.name_len) && same(u.module ? u.module : "", u.module ? u.module_len : 0, a.module, a.module_len))
            return true;
    }
    return false;
}
