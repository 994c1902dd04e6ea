// Diagnostics kept to be shown later, or dropped: the warnings of a root's first read while
// the loader has not decided which read it keeps, or the report of a first pass that a second
// pass may replace.
#pragma once

#include "front/diag.h"

struct DiagBuffer {
    Diag *items;  // severity and position as reported; message, hint and path are heap copies
    u32 count;
    u32 cap;      // 16 at the first copy, then doubling
};

// The DiagFn that keeps a copy (user is a DiagBuffer); a copy the heap refuses is dropped.
void diag_buffer_fn(const Diag *diag, void *user);
// Hands every kept diagnostic, in order, to diag (none when it is null), then empties the
// buffer and frees what it held.
void diag_buffer_flush(DiagBuffer *buffer, DiagFn diag, void *user);
