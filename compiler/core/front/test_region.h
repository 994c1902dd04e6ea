// The #test region, read in test mode only: tests become generated functions, the region's
// consts and variables join the module unless their names clash, and its type declarations,
// imports and @vesk blocks (the fixtures) are parsed as a module of their own over a copy of
// the region blanked around them, so that their positions stay those of the file.
#pragma once

#include "arena.h"
#include "ast.h"
#include "diag.h"
#include "parser.h"
#include "scanner.h"

// A table test has at most this many rows, each of at most this many values and names.
inline constexpr u32 kTestMaxRows = 64;
inline constexpr u32 kTestMaxRowValues = 16;

// The region's functions (the test runtime's declarations first, then one function per test or
// table row, setup, teardown and helpers), its consts and variables. Null outputs on any error.
AstFn *vesk_parse_tests_of(Arena *arena, Scanner *scanner, AstModule *module, DiagFn diag_fn, void *user,
                           AstConst **out_consts, AstConst **out_vars);
AstFn *vesk_parse_tests(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, AstConst **out_consts,
                        AstConst **out_vars);
// Refuses region consts and variables whose names clash (all are reported), otherwise appends
// the three lists to the module; false after a clash, and then nothing is merged.
bool vesk_merge_test_region(Arena *arena, AstModule *module, AstFn *fns, AstConst *consts, AstConst *vars,
                            DiagFn diag_fn, void *user);
// The fixture module of the region's text, or null when there is none or it fails to parse.
AstModule *vesk_parse_test_fixtures_of(Arena *arena, const char *text, u64 len, const char *path, u32 first_line,
                                       AstModule *module, DiagFn diag_fn, void *user);
AstModule *vesk_parse_test_fixtures(Arena *arena, const char *text, u64 len, const char *path, u32 first_line,
                                    DiagFn diag_fn, void *user);
// The same, handing back the blanked copy that was parsed (null when nothing was kept).
AstModule *vesk_parse_test_fixtures_copy(Arena *arena, const char *text, u64 len, const char *path,
                                         u32 first_line, AstModule *module, DiagFn diag_fn, void *user,
                                         const char **out_blanked);
// Appends the fixtures' imports, structs, enums, tagged unions and @vesk blocks; nothing when
// either module is null.
void vesk_merge_test_fixtures(AstModule *module, AstModule *fixtures);

// The kind word ("const", "var", "let", "fn", "struct", "enum", "tagged", "type") of the
// module's first top-level declaration of that name, with its position; null when none.
const char *code_decl_named(const AstModule *module, const char *name, u32 len, SrcPos *out_pos);
// Sends one name-clash error at pos (nothing without a diag_fn).
void report_test_clash(Arena *arena, DiagFn diag_fn, void *user, const char *kind, const char *name, u32 len,
                       SrcPos pos, const char *where, const char *other_kind, SrcPos other_pos);
// A test function: no parameters, result i64, the body with `return 0;` appended to a block.
AstFn *make_test_fn(Arena *arena, const char *name, u32 len, SrcPos pos, AstStmt *body);

// One test seen in a region, newest first.
struct TestSeen {
    AstFn *fn;
    const char *display;  // the test's name after escapes, or "setup" / "teardown"
    u32 display_len;
    TestSeen *next;
};
// Records a test, or reports that its generated name is taken.
void note_test(Parser *p, TestSeen **seen, AstFn *fn, const char *display, u32 display_len);
