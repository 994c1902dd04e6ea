// Generated source: the text the coroutine and threads desugarings write, the marks that tie
// each stretch of it to the user's construct, its parse back into declarations, and the
// source text of a syntax-tree type.
#pragma once

#include <cstdarg>

#include "arena.h"
#include "ast.h"
#include "diag.h"

// A growable heap text, owned by whoever runs the desugaring. Once failed, every append
// does nothing.
struct TextBuf {
    char *text;       // NUL-terminated after the last byte; null before the first append
    u64 length;       // bytes written, the NUL not counted
    u64 capacity;     // bytes allocated
    u8 failed;        // memory ran out or a formatted piece was too long
    u8 too_long;      // the failure was a formatted piece too long, not memory
    u8 no_memory;     // the failure was the heap refusing
    u64 failed_at;    // length of the text when it failed
    u32 piece_limit;  // a formatted piece must be shorter than this; 0 means 1024
};

// The position marks of a generated text, in increasing offset order; heap array, first
// capacity 64, doubling.
struct OriginList {
    ScannerOrigin *items;
    u32 count;
    u32 capacity;
};

// Pieces formatted by tb_printf must be shorter than this unless the buffer says otherwise.
inline constexpr u32 kTextPieceLimit = 1024;

void tb_put(TextBuf *tb, const char *bytes, u64 len);
void tb_puts(TextBuf *tb, const char *text);
// Formats one piece and appends it; a piece of piece_limit bytes or more fails the buffer.
void tb_printf(TextBuf *tb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void tb_vprintf(TextBuf *tb, const char *fmt, va_list ap);
void tb_free(TextBuf *tb);

// The origin mark: from the text's current end on, tokens report pos. A mark at the offset
// of the previous one replaces its position. Does nothing once the text has failed; a failed
// growth of the list fails the text.
void origin_mark(OriginList *list, TextBuf *tb, SrcPos pos);
// The position of the last mark at or before offset (the first mark when none is); fallback
// when there is no mark.
SrcPos origin_pos_at(const OriginList *list, u64 offset, SrcPos fallback);
void origins_free(OriginList *list);

// Parses the text back under path (such as "<threads>") with its origins. Null when no scanner
// could be made or the parse failed (the parser reported its own error at a user position);
// no_memory then tells whether memory ran out, as opposed to text that does not parse.
AstModule *gen_parse(Arena *arena, const TextBuf *tb, const OriginList *list, const char *path,
                     DiagFn diag_fn, void *user, bool *no_memory);
// The message for a failed text: its own text for a piece that was too long, at the user
// construct that produced it; oom_message at oom_pos when memory ran out.
void gen_report_failure(Arena *arena, const TextBuf *tb, const OriginList *list, const char *what,
                        const char *oom_message, SrcPos oom_pos, DiagFn diag_fn, void *user);

// Appends the source text of a type. False when the buffer has failed (before or during the
// call); a type without source form fails the buffer itself.
bool type_text(TextBuf *tb, const TypeRef *type);
// The source text of a type as a NUL-terminated text in the arena; null when the type has no
// source form or memory ran out. Reports nothing.
const char *vesk_type_ref_source(Arena *arena, const TypeRef *type);
// The same, telling a type without source form (no_memory false) from memory running out.
const char *type_source(Arena *arena, const TypeRef *type, bool *no_memory);
