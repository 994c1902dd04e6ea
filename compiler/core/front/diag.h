// Diagnostics: the record every phase reports through, and the standard renderer's settings.
#pragma once

#include <cstdio>

#include "base.h"

struct SrcMgr;

enum DiagSeverity : i32 {
    DIAG_NOTE = 0,
    DIAG_WARNING = 1,
    DIAG_ERROR = 2,
};

// Built on the reporter's stack; valid only during the callback.
struct Diag {
    i32 severity;         // DiagSeverity
    SrcPos pos;           // line 0 means no position in a file
    const char *message;  // never null
    const char *hint;     // or null
    const char *path;     // the position's file path, resolved by the reporter; or null
};

// Receives each diagnostic with the caller's user pointer; a null DiagFn reports nothing.
typedef void (*DiagFn)(const Diag *diag, void *user);

// User record of the standard renderer.
struct DiagSink {
    SrcMgr *srcmgr;     // source lines are shown only when set
    i32 fallback_file;  // index into srcmgr used for positions without a path, or -1
    i32 mode;           // 0 plain, 1 human, 2 JSON lines; other values render plain
    u8 colour;          // human mode only
    u32 max_errors;     // 0: no cap
    u32 error_count;    // counted by vesk_diag_render_fn
};

// The most bytes of its source line a diagnostic shows: a longer line is cut to this many
// around the column (at UTF-8 boundaries), "..." standing for each end left out.
inline constexpr u64 kDiagExcerptMax = 160;

// Writes one diagnostic to standard error as the sink's mode says; a null sink renders plain
// without a source line.
void vesk_diag_render(const Diag *diag, const DiagSink *sink);
// The DiagFn of the standard renderer (user is a DiagSink*): counts errors, applies the
// error cap, then renders.
void vesk_diag_render_fn(const Diag *diag, void *user);
// The same two, writing to out instead of standard error.
void vesk_diag_render_to(FILE *out, const Diag *diag, const DiagSink *sink);
void vesk_diag_render_fn_to(FILE *out, const Diag *diag, DiagSink *sink);

// Writes text as a JSON string literal, quotes included; invalid UTF-8 becomes U+FFFD.
void vesk_json_write_stringn(FILE *out, const char *text, u64 len);
// The same for a NUL-terminated text; null writes "".
void vesk_json_write_string(FILE *out, const char *text);
