// Reading a whole source file into one module: the region split, the code region parsed from
// line 1 with its preamble, then every other region merged in a fixed order. The command line,
// the formatter, the language server and program compilation all read files through it.
#pragma once

#include "arena.h"
#include "ast.h"
#include "diag.h"
#include "platform.h"
#include "regions.h"

struct FnStream;

struct ReadOptions {
    u8 tests;             // test mode: the #test region and its fixtures are merged too
    const char *prelude;  // declarations parsed under the file's path whose functions, marked
    u64 prelude_len;      // synthesized, go in front of the module's; null for none
    FnStream *fn_stream;  // takes the code region's plain functions as they are parsed; null for
                          // none. Spoiled when the file needs them back: then read it again
                          // without one.
    u8 *prelude_unless_imports;  // when not null, a file of code alone whose code imports a
                                 // source module is read without the prelude, and this says so
};

// The most bytes a source file (a root file or an import) may hold.
inline constexpr u64 kVeskSourceMax = u64(256) << 20;
// A source file's bytes (vesk_read_regular under kVeskSourceMax).
VeskFileRead vesk_read_source(const char *path, char **out, u64 *out_len);
// The message of a read that failed for a reason of the file's ("'%s' is not a regular file",
// "'%s' is too large: a source file holds at most 256 MiB") into buf; false, with buf
// untouched, for a file that could not be opened or read, which the caller names its own way.
bool vesk_read_problem(VeskFileRead r, const char *path, char *buf, u64 cap);

// A scanner over the code region as the parser reads it: a preamble before an explicit "#code"
// marker comes first, with one line feed standing for the marker line, so every line keeps its
// number; a file without a code region scans as empty. Null when the arena refuses.
Scanner *vesk_code_scanner(Arena *arena, const char *path, const RegionList &regions);

// The module of the whole file, or null after the first region whose reading failed (every
// problem went to diag_fn). options may be null. The source text must outlive the arena's use.
AstModule *vesk_read_module(Arena *arena, const SourceText *source, const ReadOptions *options, DiagFn diag_fn,
                            void *user);
