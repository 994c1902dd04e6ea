// The scanner: cuts source text into tokens on demand, never copying text.
#pragma once

#include "arena.h"
#include "token.h"

struct ScannerInterp {
    u8 triple;    // the string that opened this interpolation is triple-quoted
    u32 braces;   // '{' opened inside the interpolation and not yet closed
};

struct Scanner {
    const char *text;  // buffer scanned; outlives every token
    u64 len;
    u32 path_id;       // copied into every token's position: the path in the arena's SrcPaths
    u64 offset;        // next unread byte
    u32 line;          // position of that byte
    u32 col;
    Token peeked;      // one-token look-ahead
    u8 has_peeked;
    Token pushed;      // pushed-back token
    u8 has_pushed;
    ScannerInterp interp[16];  // open interpolations, innermost last
    u32 interp_depth;
    u8 comment_pending;        // an unterminated block comment was met while skipping
    u8 keep_comments;          // comments come out as COMMENT tokens
    const char *comment_text;  // start of that comment
    u32 comment_line;
    u32 comment_col;
    const ScannerOrigin *origins;  // sorted by offset; null when no map is set
    u32 origin_count;
    // When set, tokens come from feed instead of the text: a reader that has them already (the
    // region walk) hands them on, and keeps interp_depth as the scan would have it. Such a
    // scanner cannot be rewound by restoring a copy of it, as one over its text can.
    Token (*feed)(void *user);
    void *feed_user;
};

Scanner *vesk_scanner_create(Arena *arena, const char *text, u64 len, const char *path);
void vesk_scanner_set_origins(Scanner *s, const ScannerOrigin *entries, u32 count);
void vesk_scanner_keep_comments(Scanner *s, bool on);
void vesk_scanner_set_line(Scanner *s, u32 line);
Token vesk_scanner_next(Scanner *s);
// Installs a feed (null: the text is scanned again).
void vesk_scanner_set_feed(Scanner *s, Token (*feed)(void *user), void *user);
Token vesk_scanner_peek(Scanner *s);
void vesk_scanner_unget(Scanner *s, Token token);
u32 vesk_scanner_interp_depth(const Scanner *s);
const char *vesk_token_type_name(u32 type);
// The keyword of a primitive type token (TOK_KW_I8 to TOK_KW_ANY), or null for any other token.
const char *vesk_prim_spelling(u32 type);
