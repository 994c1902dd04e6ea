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
    SrcPos pos;           // path may be null; line 0 means no position in a file
    const char *message;  // never null
    const char *hint;     // or null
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
