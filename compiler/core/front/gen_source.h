// Generated source: the text the coroutine and threads desugarings write, the marks that tie
// each stretch of it to the user's construct, its parse back into declarations, and the
// source text of a syntax-tree type.
#pragma once

#include "arena.h"
#include "ast.h"
#include "diag.h"
#include "strbuf.h"

// The position marks of a generated text, in increasing offset order; heap array, first
// capacity 64, doubling.
struct OriginList {
    ScannerOrigin *items;
    u32 count;
    u32 capacity;
};

// The piece limit of generated source: a formatted piece this long or longer fails the text.
inline constexpr u32 kTextPieceLimit = 1024;

// The origin mark: from the text's current end on, tokens report pos. A mark at the offset
// of the previous one replaces its position. Does nothing once the text has failed; a failed
// growth of the list fails the text.
void origin_mark(OriginList *list, strbuf *tb, SrcPos pos);
// The position of the last mark at or before offset (the first mark when none is); fallback
// when there is no mark.
SrcPos origin_pos_at(const OriginList *list, u64 offset, SrcPos fallback);
void origins_free(OriginList *list);

// Parses the text back under path (such as "<threads>") with its origins. Null when no scanner
// could be made or the parse failed (the parser reported its own error at a user position);
// no_memory then tells whether memory ran out, as opposed to text that does not parse.
AstModule *gen_parse(Arena *arena, const strbuf *tb, const OriginList *list, const char *path,
                     DiagFn diag_fn, void *user, bool *no_memory);
// The message for a failed text: its own text for a piece that was too long, at the user
// construct that produced it; oom_message at oom_pos when memory ran out.
void gen_report_failure(Arena *arena, const strbuf *tb, const OriginList *list, const char *what,
                        const char *oom_message, SrcPos oom_pos, DiagFn diag_fn, void *user);

// Appends the source text of a type. False when the buffer has failed (before or during the
// call); a type without source form fails the buffer itself.
bool type_text(strbuf *tb, const TypeRef *type);
// The source text of a type as a NUL-terminated text in the arena; null when the type has no
// source form or memory ran out. Reports nothing.
const char *vesk_type_ref_source(Arena *arena, const TypeRef *type);
// The same, telling a type without source form (no_memory false) from memory running out.
const char *type_source(Arena *arena, const TypeRef *type, bool *no_memory);
