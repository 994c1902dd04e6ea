// Diagnostics kept to be shown later, or dropped: the warnings of a root's first read while
// the loader has not decided which read it keeps, or the report of a first pass that a second
// pass may replace; and the compile-time output of such a pass, kept the same way.
#pragma once

#include "front/diag.h"

struct DiagBuffer {
    Diag *items;     // severity and position as reported; message, hint and path are heap copies
    u32 count;
    u32 cap;         // 16 at the first copy, then doubling
    u32 errors;      // errors received, kept or not
    DiagSink *sink;  // or null: the standard renderer's record the copies will be shown with;
                     //   the files a compile reads join its source manager, and a copy the
                     //   heap refuses is rendered with it at once instead of being dropped
};

// The DiagFn that keeps a copy (user is a DiagBuffer); a copy the heap refuses is dropped
// unless the buffer has a sink.
void diag_buffer_fn(const Diag *diag, void *user);
// Hands every kept diagnostic, in order, to diag (none when it is null), then empties the
// buffer and frees what it held; the sink stays.
void diag_buffer_flush(DiagBuffer *buffer, DiagFn diag, void *user);

// The standard renderer's record behind a DiagFn: user itself for vesk_diag_render_fn, the
// buffer's sink for diag_buffer_fn; null for any other.
DiagSink *vesk_diag_sink(DiagFn diag, void *user);

// Compile-time output kept while a pass runs whose output may not count.
struct OutBuffer {
    char *bytes;  // heap
    u64 len;
    u64 cap;      // 256 at the first append, then doubled until the text fits
};

// A compile-time output callback (vesk_comptime_set_output; user is an OutBuffer): appends the
// text; when the buffer cannot grow, the text is dropped.
void out_buffer_fn(void *user, const char *text, u32 len);
// With show, hands what the buffer holds to the thread's compile-time output (standard output
// unless a callback is set); then frees and empties the buffer.
void out_buffer_flush(OutBuffer *buffer, bool show);
