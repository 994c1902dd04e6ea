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

// One token of a formatted region, comments included. 8 bytes: a large file holds millions, so
// a token keeps only its offset, a short length and its bits; its text, length, column and
// line come from the list it is in (fmt_tok_text, fmt_tok_len, fmt_tok_col, fmt_tok_line).
// The whitespace before it runs from the end of the token before it (fmt_gap_len).
struct FmtToken {
    u32 offset;               // its first byte, counted from the list's base
    u16 short_len;            // its length; kFmtLongLen: the list's table of long tokens has it
    u8 type;                  // TokenType
    u8 newlines_before : 2;   // line feeds in the gap before it: 0, 1, or 2 standing for more
    u8 in_interp : 1;         // the token lies inside a string interpolation
    u8 starts_line : 1;       // the first token of a logical line
    u8 enum_colon : 1;        // a colon after an enum's name
    u8 op_class : 3;          // OpClass, once the region's spacing classes are assigned
};
static_assert(sizeof(FmtToken) == 8, "formatter tokens are 8 bytes");

// The length short_len stands for when a token is this long or longer.
inline constexpr u32 kFmtLongLen = 0xFFFF;

struct FmtLongLen {
    u32 index;  // of the token in its list
    u32 len;
};

struct FmtTokenList {
    FmtToken *tokens;
    u32 count;
    u32 cap;                // sized from the text still to come, then doubling
    u32 trailing_newlines;  // line feeds between the last token and the region's end
    const char *base;       // the file's text: offsets count from here
    const char *origin;     // where the scan's first line has its column 1
    u32 first_line;         // the line number of origin
    u32 long_count;
    u32 long_cap;
    FmtLongLen *longs;      // lengths of the tokens of kFmtLongLen bytes or more, by index
};

inline const char *fmt_tok_text(const FmtTokenList *list, u32 k) { return list->base + list->tokens[k].offset; }
u32 fmt_tok_long_len(const FmtTokenList *list, u32 k);
inline u32 fmt_tok_len(const FmtTokenList *list, u32 k) {
    u32 n = list->tokens[k].short_len;
    return n != kFmtLongLen ? n : fmt_tok_long_len(list, k);
}
// The 1-based byte column and line of token k, as the scanner gave them; the line counts the
// line feeds from the list's origin, so it serves messages, not loops.
u32 fmt_tok_col(const FmtTokenList *list, u32 k);
u32 fmt_tok_line(const FmtTokenList *list, u32 k);

// Bytes of whitespace between token k (k >= 1) and the one before it.
inline u64 fmt_gap_len(const FmtTokenList *list, u32 k) {
    return u64(fmt_tok_text(list, k) - (fmt_tok_text(list, k - 1) + fmt_tok_len(list, k - 1)));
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
    u8 too_large;       // 4 GiB or more: token offsets would not fit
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
