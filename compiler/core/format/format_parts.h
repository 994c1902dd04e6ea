// The formatter's parts, shared by its files: the output buffer, errors, the region scan, the
// region list and the writers of one region.
#pragma once

#include "format.h"
#include "front/regions.h"

// The first error wins; later ones are ignored.
void fmt_fail(FmtCtx *ctx, u32 line, u32 col, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// From this size on, a block the formatter fills from end to end asks for huge pages: a large
// file otherwise spends much of its formatting in page faults.
inline constexpr u64 kFmtLargeBlock = 8ull << 20;

void fmt_put(FmtOut *out, const char *bytes, u64 len);
void fmt_put_spaces(FmtOut *out, u64 count);
// Makes room at once for an output of about len bytes (an eighth more, for indentation the
// input lacked), so that a large output is neither copied nor faulted in again as it grows.
void fmt_out_reserve(FmtOut *out, u64 len);
// 0-based column of the end of the output, counted from the last line feed written.
inline u64 fmt_out_col(const FmtOut *out) { return out->len - out->line_start; }

// False when memory runs out. path names the file in positions.
bool fmt_scan_open(FmtScan *scan, const char *path, const char *text, u64 len, u32 first_line);
// The next token; the gap before it starts at scan->prev_end and scan->depth interpolations
// were open before it, as they stood before the call.
FmtScanStep fmt_scan_step(FmtScan *scan, Token *out);
void fmt_scan_close(FmtScan *scan);

// Reads the file: the split's walk over it, and the tokens of every region from that walk.
// The split's error goes to diag_fn. False when the split failed; a list that could not grow
// sets out_of_memory. fmt_file_free releases the lists.
bool fmt_file_read(FmtFile *file, const char *path, const char *text, u64 len, DiagFn diag_fn,
                   void *user);
void fmt_file_free(FmtFile *file);
// Reports what ended a failed region scan.
void fmt_report_scan(FmtCtx *ctx, const FmtRegionScan *scan, const char *text_end);
// Bytes of the token as written: a line comment loses its trailing spaces, tabs and
// carriage returns, but never its two slashes.
u32 fmt_token_out_len(const FmtTokenList *list, u32 k);
// Whether a token differs from token k of list in type or in the bytes they are written as.
bool fmt_token_differs(u32 type_a, const char *text_a, u32 len_a, const FmtTokenList *list, u32 k);

// The regions a formatter sees: text before a first "#code" marker is a code region of its
// own at line 1, then every region of the split. Returns the count (at most kFmtMaxRegions).
u32 fmt_region_list(const RegionList *split, Region *out);

// The self-check of an output against the input read already; false with the reason in msg.
bool fmt_verify_file(const char *path, const FmtFile *input, const char *output, u64 output_len,
                     char *msg, u64 msg_size);

// Writes one code, view or test region token by token from its scan; after_marker says a
// marker line was copied just before it.
void fmt_code_region(FmtCtx *ctx, const Region *region, FmtRegionScan *scan, bool after_marker,
                     bool last);
