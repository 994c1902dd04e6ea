// The source formatter: re-indents a source file, normalises the spaces between the tokens
// of a line, limits blank lines, strips trailing whitespace and makes every line end the same
// way, without joining or splitting lines and without touching a token. The output is read
// back (the self-check) before it is handed out.
#pragma once

#include "front/base.h"
#include "front/regions.h"
#include "front/scanner.h"

// What vesk_format fills; zeroed on entry.
struct FmtResult {
    char *text;         // heap, NUL-terminated; the formatted file when the status is 0
    u64 len;            // bytes in text
    u8 changed;         // text differs from the input in length or in a byte
    u32 line;           // 1-based line of the error; 0 when it has no position
    u32 col;            // 1-based byte column of the error
    char message[256];  // NUL-terminated error text
};

enum FmtStatus : i32 {
    FMT_OK = 0,          // text, len and changed are set
    FMT_CANNOT = 1,      // the input cannot be formatted: message, line and col are set
    FMT_SELF_CHECK = 2,  // the output failed the self-check: message is set, line is 0
};

// Spacing class of a token.
enum OpClass : u8 {
    OP_NONE = 0,
    OP_BINARY = 1,
    OP_PREFIX = 2,
    OP_POSTFIX = 3,
    OP_LOOSE = 4,         // the input's spacing is kept
    OP_RANGE_BINARY = 5,  // a range between operands
    OP_RANGE_PREFIX = 6,  // a range where an operand is expected
};

// What the previous token leaves behind while spacing classes are assigned.
enum OperandState : u8 {
    STATE_AFTER_OPERAND = 0,
    STATE_EXPECT_OPERAND = 1,
    STATE_UNDECIDED = 2,
};

// One token of a formatted region, comments included. 24 bytes: a large file holds millions.
// The whitespace before it runs from the end of the token before it (fmt_gap_len).
struct FmtToken {
    const char *text;    // the token in the input
    u32 len;
    u32 line;            // its position in the file
    u32 col;
    u8 type;             // TokenType
    u8 newlines_before;  // line feeds in the gap before it, 255 standing for more
    u8 in_interp;        // the token lies inside a string interpolation
    u8 starts_line;      // the first token of a logical line
};

struct FmtTokenList {
    FmtToken *tokens;
    u32 count;
    u32 cap;                // 256 at first, then doubling
    u32 trailing_newlines;  // line feeds between the last token and the region's end
};

// Bytes of whitespace between token k (k >= 1) and the one before it.
inline u64 fmt_gap_len(const FmtToken *tokens, u32 k) {
    return u64(tokens[k].text - (tokens[k - 1].text + tokens[k - 1].len));
}

// One logical line of a formatted region.
struct FmtLine {
    u32 first;         // first and last token
    u32 last;
    i32 last_code;     // last token that is not a comment; -1 when there is none
    u8 comment_only;   // every token is a comment
    u32 indent;        // columns
};

// The output being built; once a growth fails, every later append is skipped.
struct FmtOut {
    char *bytes;       // NUL-terminated
    u64 len;
    u64 cap;
    u8 out_of_memory;
    u64 line_start;    // offset just after the last line feed written
};

// A scan of one region, a token at a time, comments included.
struct FmtScan {
    Arena *arena;         // the scanner's own
    Scanner *scanner;
    const char *text;
    u64 len;
    u32 depth;            // open interpolations before the next token
    u64 prev_end;         // offset just after the last token taken
    Token stop;           // the EOF or ERROR token that ended the scan
    u8 closed_interp;     // that ERROR ended an interpolation: its string runs to the end
};

enum FmtScanStep : u8 {
    SCAN_TOKEN,  // a token was taken
    SCAN_END,    // the text ended well
    SCAN_FAIL,   // an ERROR token, or the end inside an interpolation (see stop and depth)
};

// A region's tokens as the formatter reads them, comments included, up to the first that
// does not scan.
struct FmtRegionScan {
    FmtTokenList list;
    u8 failed;         // an ERROR token, or the end inside an interpolation
    u8 closed_interp;  // that ERROR ended an interpolation: its string runs to the end
    Token stop;        // the ERROR or EOF token that failed the scan
};

// The most regions a file holds for the formatter: a preamble and one of each kind.
inline constexpr u32 kFmtMaxRegions = kRegionKindCount + 1;

// A whole file as the formatter reads it: its split and the tokens of every region, taken in
// one walk of the split over the file. Regions come as fmt_region_list gives them.
struct FmtFile {
    const char *text;   // the whole file
    u64 len;
    RegionList split;
    u8 split_ok;        // the file's regions split
    u8 out_of_memory;   // a token list could not grow
    Region regions[kFmtMaxRegions];
    u32 count;
    FmtRegionScan scans[kFmtMaxRegions];
};

// The working state of one vesk_format call.
struct FmtCtx {
    const char *path;    // for positions
    const char *eol;     // the chosen line ending: "\n" or "\r\n"
    u32 eol_len;
    FmtResult *result;   // its position and message take the first error
    u8 error;            // an error was recorded; formatting stops at the next check
    FmtOut out;
};

// Formats text (no terminating NUL needed) as the file at path (null shows as "<stdin>").
FmtStatus vesk_format(const char *path, const char *text, u64 len, FmtResult *out);
// Frees the text and clears text and len; null is allowed.
void vesk_fmt_result_free(FmtResult *result);
// The self-check vesk_format runs: true when output has the input's regions and tokens, else
// false with the reason in msg (NUL-terminated, cut to msg_size).
bool vesk_format_verify(const char *path, const char *input, u64 input_len, const char *output,
                        u64 output_len, char *msg, u64 msg_size);

// Tests only: when set, vesk_format hands it the output just before the self-check, so a
// test can spoil it and see the check refuse it. The length may shrink, never grow.
extern void (*vesk_fmt_test_mangle)(char *text, u64 *len);
