// How the checker reports. Every error sets the context's error flag and counts; a note only
// follows the error it explains. Formatted messages are cut at 511 bytes and copied into the
// arena.
#pragma once

#include <cstdarg>

#include "check/check.h"

// Delivers a diagnostic whose text is first copied into the arena; when the copy is refused the
// fallback is delivered instead, or nothing when there is none. Nothing without a DiagFn.
void tc_deliver_copy(Arena *arena, DiagFn diag, void *user, i32 severity, SrcPos pos, const char *text,
                     const char *fallback);
// The same for a formatted text, cut to the buffer of buf_size bytes.
void tc_deliver_vformat(Arena *arena, DiagFn diag, void *user, i32 severity, SrcPos pos, u32 buf_size,
                        const char *fallback, const char *fmt, va_list ap);

// An error with a constant text.
void tc_error(TcContext *ctx, SrcPos pos, const char *text);
void tc_errorf(TcContext *ctx, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void tc_note(TcContext *ctx, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The error flag alone, for a report made before at the same place.
void tc_mark_error(TcContext *ctx);
// An error counted but not delivered: the declaring module's own check reports it.
void tc_count_error(TcContext *ctx);
// Whether a report made once per thing (a node, a declaration) is due for this key: true the
// first time a delivered report asks, and always in a silent check, whose reports reach nobody.
bool tc_first_report(TcContext *ctx, const void *key);
// An error with a hint; neither text is formatted.
void tc_error_hint(TcContext *ctx, SrcPos pos, const char *message, const char *hint);
// A copy of the text in the arena, or "type error" when the arena refuses.
const char *arena_str(TcContext *ctx, const char *text);

// A text put together piece by piece in the arena.
struct TcText {
    Arena *arena;
    char *buf;
    u64 len;
    u64 cap;
    bool failed;  // the arena refused: every later piece is dropped
};
void tc_text_put(TcText *text, const char *bytes, u64 len);
void tc_text_puts(TcText *text, const char *s);
// The NUL-terminated text, or null when the arena refused any part of it.
const char *tc_text_done(TcText *text);

// A formatted text in the arena; null when the arena refuses.
const char *tc_fmt(TcContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// a, then b (of b_len bytes), then c, NUL-terminated in the arena, without a formatting pass:
// for the names the check builds on every declaration. Null when the arena refuses.
const char *tc_join(TcContext *ctx, const char *a, const char *b, u32 b_len, const char *c);

// Facts or completion are armed for this module: resolution then remembers nothing, so that
// every use of a name reaches the observer.
bool tc_facts_armed(const TcContext *ctx);
