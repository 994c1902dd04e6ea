// Reading the root file of a compile: the file, its regions merged into one module, the
// platform's own declarations for a single-file program, and the warnings held back while
// the loader decides which parse to keep.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// The root module of path read into the arena, or null (every problem was reported). The
// file's text goes to *out_text (the caller frees it once the arena is gone). With
// `platform`, the declarations the target provides come first, unless the text declares a
// syscall itself; with `tests`, the #test region is merged.
AstModule *load_and_parse_ex(const char *path, Arena *arena, char **out_text, bool platform, bool tests);
// The same for a program's root: with the platform's declarations only when the file imports
// nothing, in which case the file is read a second time in a new arena without them (the
// arena and the text are replaced; only the second read's warnings are shown). Without
// warnings, a read whose warnings were already shown, they are dropped.
AstModule *load_and_parse_root(const char *path, Arena **arena, char **text, bool platform, bool tests,
                               bool warnings = true);
// The DiagFn of the loaders (user is g_diag_ctx): while warnings are held, they wait for the
// first error or for the loader's decision.
void parse_diag(const Diag *diag, void *user);
