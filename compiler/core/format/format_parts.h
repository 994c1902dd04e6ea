// The formatter's parts, shared by its files: the output buffer, errors, the region scan, the
// region list and the writers of one region.
#pragma once

#include "format.h"
#include "front/regions.h"

// The first error wins; later ones are ignored.
void fmt_fail(FmtCtx *ctx, u32 line, u32 col, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void fmt_put(FmtOut *out, const char *bytes, u64 len);
void fmt_put_spaces(FmtOut *out, u64 count);
// 0-based column of the end of the output, counted from the last line feed written.
inline u64 fmt_out_col(const FmtOut *out) { return out->len - out->line_start; }

// False when memory runs out. path names the file in positions.
bool fmt_scan_open(FmtScan *scan, const char *path, const char *text, u64 len, u32 first_line);
FmtScanStep fmt_scan_step(FmtScan *scan, FmtToken *out);
void fmt_scan_close(FmtScan *scan);

// Scans one region into a list. A null ctx scans quietly: a failure is only the false result.
// After a failure the list is empty.
bool fmt_scan_region(FmtCtx *ctx, const char *path, const char *text, u64 len, u32 first_line,
                     FmtTokenList *list);
void fmt_token_list_free(FmtTokenList *list);
// Bytes of the token as written: a line comment loses its trailing spaces, tabs and
// carriage returns, but never its two slashes.
u32 fmt_token_out_len(const FmtToken *token);

// The regions a formatter sees: text before a first "#code" marker is a code region of its
// own at line 1, then every region of the split. Returns the count (at most 10).
inline constexpr u32 kFmtMaxRegions = kRegionKindCount + 1;
u32 fmt_region_list(const RegionList *split, Region *out);

// Writes one code, view or test region token by token; after_marker says a marker line was
// copied just before it.
void fmt_code_region(FmtCtx *ctx, const Region *region, bool after_marker, bool last);
