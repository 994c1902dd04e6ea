// The growable heap text that generated source and every message of the language server are
// built in.
#pragma once

#include <cstdarg>

#include "base.h"

// Owned by whoever builds the text. A zeroed buffer is ready for use; once failed, every
// append does nothing, so that a text is never used with a piece missing.
struct strbuf {
    char *text;       // NUL-terminated after the last byte; null while nothing is allocated
    u64 length;       // bytes written, the NUL not counted
    u64 capacity;     // bytes allocated; length + 1 never exceeds it once text is set
    u8 failed;        // memory ran out or a formatted piece was too long
    u8 too_long;      // the failure was a formatted piece too long, not memory
    u8 no_memory;     // the failure was the heap refusing
    u64 failed_at;    // length of the text when it failed
    u32 piece_limit;  // a formatted piece must be shorter than this; 0: no limit
};

// Allocates capacity bytes (at least 1) holding the empty text; false (the buffer failed) when
// the heap refuses.
bool strbuf_init(strbuf *b, u64 capacity);
// Frees the text and zeroes the buffer.
void strbuf_free(strbuf *b);
// Appends a NUL-terminated text and returns the new length; an empty text changes nothing and
// returns 0.
u64 strbuf_append(strbuf *b, const char *text);
void strbuf_append_n(strbuf *b, const char *bytes, u64 count);
// Formats one piece in place after measuring it; returns the bytes appended. A piece of
// piece_limit bytes or more, or one that cannot be formatted, is not appended and fails the
// buffer.
int strbuf_appendf(strbuf *b, const char *format, ...) __attribute__((format(printf, 2, 3)));
int strbuf_vappendf(strbuf *b, const char *format, va_list ap);
