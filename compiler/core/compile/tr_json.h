// The reader of translation files: JSON of objects and strings only, read into a tree with
// positions for messages. The catalog builder is its one user.
#pragma once

#include "front/arena.h"
#include "front/diag.h"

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

struct TrJsonMember;

enum TrJsonKind : u8 {
    TR_JSON_STRING = 0,
    TR_JSON_OBJECT = 1,
};

struct TrJsonNode {
    u8 kind;                 // TrJsonKind
    const char *bytes;       // a string's bytes, NUL after them (they may hold NUL themselves)
    u32 len;
    SrcPos pos;              // the opening quote or brace
    TrJsonMember *members;   // an object's members in file order
};

struct TrJsonMember {
    const char *key;         // NUL after it
    u32 key_len;
    SrcPos pos;              // the key's opening quote
    TrJsonNode *value;
    TrJsonMember *next;
};

// The reading of one file: its path (for positions) and bytes, where it stands, and whether
// it has failed (only a file's first failure is reported).
struct TrJsonReader {
    TrReport *report;
    const char *path;
    const char *data;
    u64 len;
    u64 at;
    u32 line;
    u64 line_start;
    bool failed;
};

void tr_json_reader_init(TrJsonReader *r, TrReport *report, const char *path, const char *data, u64 len);
// One value after optional whitespace: a string or an object; null after a failure. depth is 0
// for the top-level value.
TrJsonNode *tr_json_value(TrJsonReader *r, u32 depth);
// Skips tab, CR, space and LF.
void tr_json_ws(TrJsonReader *r);
// Reports the file's first failure at the current line, the column of offset.
void tr_json_fail(TrJsonReader *r, u64 offset, const char *text);
// The standard UTF-8 bytes of a code point (1 to 4 written).
u32 tr_utf8_put(char *out, u32 code_point);
// A whole file's text: a UTF-8 byte-order mark skipped, then one object and nothing after it
// but whitespace. Null after the report.
const TrJsonNode *tr_json_read_file(TrReport *report, const char *path, const char *data, u64 len);
