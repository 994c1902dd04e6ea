// Diagnostics held back while a compile runs whose reports may not count (the first pass of a
// build), printed later in their order or dropped.
#pragma once

#include "front/diag.h"

// One held diagnostic: severity and position, heap copies of the message and hint; the path
// is the reporter's (it must outlive the buffer's flush).
struct HeldDiagCopy {
    i32 severity;
    SrcPos pos;
    char *message;
    char *hint;
    const char *path;
};

// The buffer; sink is the renderer's record a flush renders with, and the one a diagnostic
// the buffer cannot hold is rendered with at once (so it is still counted).
struct DiagBuffer {
    DiagSink *sink;
    HeldDiagCopy *items;
    u32 count;
    u32 cap;  // 16 at the first copy, then doubled
};

// The DiagFn of a buffer (user is a DiagBuffer*): appends a copy of the diagnostic.
void diag_buffer_fn(const Diag *diag, void *user);
// Renders every copy in order with vesk_diag_render_fn and the buffer's sink when render is
// set, then frees the copies and empties the buffer.
void diag_buffer_flush(DiagBuffer *buffer, bool render);
// Whether some held copy is an error.
bool diag_buffer_has_error(const DiagBuffer *buffer);
// The source manager that shows source lines for what diag reports, or null: the sink's for
// the standard renderer and for a buffer.
SrcMgr *vesk_diag_srcmgr(DiagFn diag, void *user);
