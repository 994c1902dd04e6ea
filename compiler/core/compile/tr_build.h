// What the localization steps of a module share: language lists and codes, the generated
// constant tables, and the keyed catalog.
#pragma once

#include "compile/tr_json.h"
#include "front/ast.h"

// Byte order, a code that is a prefix of the other first.
int tr_code_cmp(const char *a, u32 al, const char *b, u32 bl);
bool tr_code_same(const char *a, u32 al, const char *b, u32 bl);  // equal ignoring ASCII case

// Adds a code to the module's sorted language list. A code equal to a listed one ignoring case
// is not added; when it differs from it in case and report is set, that is an error at pos.
bool tr_lang_list_add(TrReport *r, AstModule *m, const char *code, u32 len, SrcPos pos, bool report);

// A string literal of those bytes (copied) at pos; null when the arena refuses.
AstExpr *tr_string_expr(Arena *arena, const char *text, u32 len, SrcPos pos);
// A private constant of type []const []const u8 holding the array literal of elems, appended
// to the module's constants at pos; false when the arena refuses.
bool tr_add_table(Arena *arena, AstModule *m, const char *name, u32 name_len, AstExpr **elems, u32 count, SrcPos pos);
// Whether the module already has a constant of that name.
bool tr_has_table(const AstModule *m, const char *name, u32 name_len);

// FNV-1a 64 over bytes, from a state (kTrFnvBasis to start).
inline constexpr u64 kTrFnvBasis = 0xcbf29ce484222325ull;
u64 tr_fnv(u64 state, const char *bytes, u64 len);

// Builds the module's keyed catalog from its region's declarations and translation files and
// checks it; the catalog is stored even when something was wrong. False after an error.
bool tr_build_catalog(TrReport *r, AstModule *m);
