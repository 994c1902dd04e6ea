// The marks that program compilation and compile-time evaluation leave on a module's
// declarations, read in one place. Program compilation copies an imported module's
// declarations into the importer as injected stubs, each marked with the declaration it copies.
#pragma once

#include <cstring>

#include "front/ast.h"

inline bool fn_is_stub(const AstFn *f) { return f->extern_stub; }
inline bool component_is_stub(const AstComponent *c) { return c->stub; }
inline bool struct_is_stub(const AstStruct *s) { return s->stub_origin != nullptr; }
inline bool enum_is_stub(const AstEnum *e) { return e->stub_origin != nullptr; }
inline bool tagged_is_stub(const AstTagged *t) { return t->stub_origin != nullptr; }
inline bool alias_is_stub(const AstAlias *a) { return a->stub_origin != nullptr; }
inline bool const_is_stub(const AstConst *c) { return c->stub; }

// The declaration a stub copies: the declaration itself for one that is no stub.
inline const AstStruct *struct_home(const AstStruct *s) { return s->stub_origin ? s->stub_origin : s; }
inline const AstEnum *enum_home(const AstEnum *e) { return e->stub_origin ? e->stub_origin : e; }
inline const AstTagged *tagged_home(const AstTagged *t) { return t->stub_origin ? t->stub_origin : t; }
// An extern declaration of C code, seen through the stubs that copy it into importers.
inline bool fn_is_c_extern(const AstFn *f) {
    for (u32 depth = 0; f && f->extern_stub && depth < 16; depth++) f = f->stub_origin;
    return f && f->extern_ && !f->extern_stub;
}
inline AstComponent *component_home(AstComponent *c) { return c->stub_origin ? c->stub_origin : c; }

// An import the module registry could not load: after reporting it, or a host module a checked
// script cannot know (a warning said so).
inline bool import_unresolved(const AstImport *i) { return i->unresolved != IMPORT_RESOLVED; }
// A use of an unresolved import's names fails the check only when its load failed: uses of an
// unknown host module are what the script is checked with.
inline bool import_use_fails(const AstImport *i) { return i->unresolved == IMPORT_FAILED; }
// A copy of a compile-time function placed in a compile-time unit.
inline bool fn_is_unit_copy(const AstFn *f) { return f->unit_fn; }
// A const whose initializer is a literal form, as a computed @vesk const holds.
inline bool const_holds_literal(const AstConst *c) {
    const AstExpr *e = c->init;
    if (!e) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
    case EXPR_FIELD: case EXPR_STRUCT_LIT: case EXPR_ARRAY_LIT:
        return true;
    default: return false;
    }
}
// An extern of the compile-time library "__ct__".
inline bool fn_is_ct_intrinsic(const AstFn *f) {
    return f->extern_ && f->link_lib_len == 6 && std::memcmp(f->link_lib, "__ct__", 6) == 0;
}
// The thread a function or module variable belongs to, or null.
inline AstThread *fn_owner_thread(const AstFn *f) { return f->from_thread; }
inline AstThread *global_owner_thread(const AstConst *g) { return g->thread; }
