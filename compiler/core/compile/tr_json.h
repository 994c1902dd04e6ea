// Translation files: JSON of objects and strings only, read by the JSON reader under its strict
// rules, with the line and column of every node for messages. The catalog builder is the one
// user.
#pragma once

#include "front/arena.h"
#include "front/diag.h"
#include "front/json.h"

// Where a localization step reports: every message is copied into the arena first; an error
// clears ok.
struct TrReport {
    Arena *arena;
    DiagFn diag;
    void *user;
    bool ok;
};

// Reports one message (copied into the arena) at pos, as an error (severity 2) or a warning.
void tr_report(TrReport *r, SrcPos pos, i32 severity, const char *message);
void tr_reportf(TrReport *r, SrcPos pos, const char *format, ...) __attribute__((format(printf, 3, 4)));

// One translation file read: its top-level object and what positions are made from.
struct TrJsonFile {
    const char *path;
    const char *data;  // the file's bytes after a UTF-8 byte-order mark
    u64 len;
    u32 *lines;        // in the arena: the offset where each line starts
    u32 line_count;
    JsonValue *top;    // heap tree, released by tr_json_file_free
};

// A whole file's text: a byte-order mark skipped, then one object and nothing after it but
// whitespace, its values objects and strings alone. False, with nothing held, after the first
// thing wrong in it was reported.
bool tr_json_read_file(TrReport *report, TrJsonFile *file, const char *path, const char *data, u64 len);
// The position of a byte offset in the file (after its byte-order mark).
SrcPos tr_json_pos(TrReport *report, const TrJsonFile *file, u64 offset);
void tr_json_file_free(TrJsonFile *file);
