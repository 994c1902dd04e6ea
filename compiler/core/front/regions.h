// The region splitter: cuts a source file into its code, view, style, shader, localization,
// resource, test and machine-code regions at their marker lines.
#pragma once

#include "base.h"
#include "diag.h"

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
// "x64" for REGION_BYTECODE_X64, "arm64" for REGION_BYTECODE_ARM64, "?" otherwise.
const char *vesk_bytecode_arch_name(u32 kind);
