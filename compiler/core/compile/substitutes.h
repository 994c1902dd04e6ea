// Test doubles: a module given with "--substitute M=path" stands in for module M only when it
// keeps M's pub surface.
#pragma once

#include "registry.h"

// The substitute the registry loads for an import: the first whose name is the import's path,
// else the first whose name is its local name; -1 when none.
i32 substitute_for(const ModuleRegistry *reg, const AstImport *imp);
// Compares substitute record s, loaded for import imp of module importer, with the module it
// replaces; every mismatch is reported. False when it does not keep the pub surface.
bool check_substitute(ModuleRegistry *reg, u32 importer, const AstImport *imp, u32 s);
// Structural equality of two written types, and of the size expressions inside them.
bool sub_type_eq(const TypeRef *a, const TypeRef *b);
bool sub_expr_eq(const AstExpr *a, const AstExpr *b);
