// Positions: byte offsets (what the server keeps), compiler positions (1-based line, 1-based
// byte column, a byte-order mark not counted on line 1) and client positions (0-based line,
// characters in the negotiated encoding), and the conversions between them.
#pragma once

#include "front/json.h"
#include "lsp.h"

// The process-wide encoding, set at "initialize".
void lsp_set_position_encoding(u32 encoding);
u32 lsp_position_encoding();
// "utf-8" for POSITION_UTF8, "utf-32" for POSITION_UTF32, "utf-16" for any other value.
const char *lsp_position_encoding_name();

// A cut length at or before n that ends neither inside nor on a bad multi-byte sequence.
u64 lsp_utf8_cut(const char *bytes, u64 n);
// The run's length in client units: a byte that starts no well-formed sequence counts one unit.
u64 lsp_units(const char *bytes, u64 len);
// The bytes that units client units cover from the start, a character crossing the count taken
// whole; at most len.
u64 lsp_units_bytes(const char *bytes, u64 len, u64 units);
// The byte offset of a client position (a line feed, CR LF or a lone CR ends a line; a character
// past the line's end stops there); false when the text has fewer lines.
bool lsp_position_offset(const char *text, u64 len, u32 line, u32 character, u64 *out);
// "position"."line" and "position"."character" of a request's params, each a number in
// 0..2^31-1 (truncated); false when one is missing, of another type or outside that range,
// which is a position no text has.
bool lsp_json_position(const JsonValue *params, u32 *line, u32 *character);

// The byte offset where a 1-based line starts (line 0 gives 0; a line past the last, len). A
// text with a stamp (lsp_next_stamp) has its line starts cached under it; stamp 0 caches
// nothing.
u64 line_offset(const char *text, u64 len, u64 stamp, u32 line);
// The client characters before a compiler position, and after the character there (one more
// at a line's end, at the text's end or at a byte that starts no character).
u32 lsp_client_col(const char *text, u64 len, u64 stamp, u32 line, u32 col);
u32 lsp_client_col_after(const char *text, u64 len, u64 stamp, u32 line, u32 col);
// The location of a byte span on a 1-based line of a file.
void location_of(const char *path, const char *text, u64 len, u64 stamp, u32 line, u64 offset, u64 length,
                 FactLocation *out);
