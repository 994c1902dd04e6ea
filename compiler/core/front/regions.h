// The region splitter: cuts a source file into its code, view, style, shader, localization,
// resource, test and machine-code regions at their marker lines.
#pragma once

#include "arena.h"
#include "base.h"
#include "diag.h"
#include "scanner.h"

// Also the order the regions must come in within a file.
enum RegionKind : u32 {
    REGION_CODE = 0,
    REGION_VIEW = 1,
    REGION_STYLE = 2,
    REGION_SHADER = 3,
    REGION_LOCALIZATION = 4,
    REGION_RESOURCE = 5,
    REGION_TEST = 6,
    REGION_BYTECODE_X64 = 7,
    REGION_BYTECODE_ARM64 = 8,
};

inline constexpr u32 kRegionKindCount = 9;

// A whole file as read.
struct SourceText {
    const char *path;  // used in diagnostics only
    const char *text;  // the file's bytes, byte-order mark included
    u64 len;
};

struct Region {
    u32 kind;          // RegionKind
    u32 first_line;    // 1-based file line of the region's first byte
    const char *text;  // into the file's buffer: from the line after the marker
    u64 len;           // up to the next marker line (its newline included) or the end
};

struct RegionList {
    Region regions[kRegionKindCount];  // in file order
    u32 count;                         // regions in use
    const char *preamble;              // text before a first "#code" marker, or null
    u64 preamble_len;                  // 0 when there is none
};

// 0 on success; -1 after reporting one error (regions found before it stay in out).
i32 vesk_split_regions(const SourceText *source, RegionList *out, DiagFn diag_fn, void *user);

// The split as a walk over the file's tokens, which it hands out as it takes them, so that a
// reader of the regions can use them instead of scanning the text again. Every token comes
// out once, in text order, comments included; a marker line is judged before its first token
// comes out. vesk_split_regions is open, next until false, close.
struct RegionWalk {
    const char *path;     // the file's, for diagnostics
    const char *body;     // the text after the byte-order mark
    u64 len;              // its length
    Arena *arena;         // scratch for the scanner
    Scanner *scanner;     // over the body, comments kept
    RegionList *out;      // filled as markers are found
    DiagFn diag_fn;       // receives the split's one error
    void *user;
    Region current;       // the region being read (its len is set when it closes)
    u8 any_marker;        // a marker was found: current follows one
    i32 last_kind;        // kind of the last marker, -1 before the first
    u8 seen[kRegionKindCount];
    Token eof;            // the scanner's EOF, once the walk has reached it
    u8 at_end;            // the walk reached the end of the text, or the split failed
    u8 failed;            // an error was reported: the split fails
    u32 depth;            // interpolation depth after the last token handed out
    u8 comment_open;      // an unterminated block comment was met
    SrcPos comment_pos;
};

// False when the scratch scanner cannot be made (the walk is then closed, and close is -1).
bool vesk_region_walk_open(RegionWalk *walk, const SourceText *source, RegionList *out, DiagFn diag_fn,
                           void *user);
// The next token, or false at the end of the text (eof is set) or after the split's error. A token whose text lies before current.text stands on a marker line.
bool vesk_region_walk_next(RegionWalk *walk, Token *out);
// Walks the rest of the text, closes the last region and frees the scratch: what
// vesk_split_regions returns.
i32 vesk_region_walk_close(RegionWalk *walk);
// "x64" for REGION_BYTECODE_X64, "arm64" for REGION_BYTECODE_ARM64, "?" otherwise.
const char *vesk_bytecode_arch_name(u32 kind);
