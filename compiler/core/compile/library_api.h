// The library interface text (".veskapi"): one line per public member a program built against
// a shared library relies on, and the check of whether a new build's text may replace an old
// one under the same library name. The check compares whole lines, so every line's text is
// part of the contract:
//   veskapi 1
//   library <name>
//   abi 1
//   fn <id>.<name>(<params>) -> <type>            method <id>.<T>.<name>(<receiver>, <params>) -> <type>
//   struct <id>.<name> { <field>; ... }           opaque <id>.<name>
//   enum <id>.<name> : <type> { <v> = <n>; ... }  tagged <id>.<name> { <v> { <fields> }; ... }
//   const <id>.<name>: <type> = <value>           type <id>.<name> = <type>
//   component <id>.<name>, then its slot, event, prop and emitted lines
#pragma once

#include "front/ast.h"
#include "front/diag.h"

// The text of a library of the given modules, each named by its id (a relative path with '/'
// and no ".vesk"): heap memory with a NUL after it, freed with free; null when memory ran out.
char *vesk_library_api(const char *name, u32 name_len, const AstModule *const *modules, const char *const *ids,
                       const u32 *id_lens, u32 count, u64 *out_len);

// The changes in the new text that break a program built against the old one, each reported
// as an error without a position; their number, or -1 after reporting that memory ran out.
// Any bytes are compared, in time linear in the number of lines.
int vesk_library_api_check(const char *old_text, u64 old_len, const char *new_text, u64 new_len, DiagFn diag,
                           void *user);

// Whether the bytes are an interface text: the three lines above ("veskapi " and a version,
// the library line, the abi line), then member lines, each a kind word, the member's
// "<module>.<name>" and what its kind puts after them, in UTF-8 without control bytes (empty
// lines and CR LF ends are allowed). False with the line and column of the first fault and
// why, in the caller's buffer ("not a library interface text: ...").
bool vesk_library_api_readable(const char *text, u64 len, u32 *line, u32 *col, char *why, u32 why_cap);
