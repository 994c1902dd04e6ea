// The module API text: a module's public interface as line-oriented text that code compiled
// apart from it reads (every declaration named by a module id, the layouts of public types and
// of the other modules' types they need, constant values inlined where they can be, and the
// source of the module's generators).
#pragma once

#include "front/ast.h"

// The growable text under construction: NUL-terminated after its last byte; a failed growth is
// sticky and every append after it does nothing.
struct ApiBuf {
    char *data;
    u64 length;
    u64 capacity;
    u8 failed;
};

void ab_put(ApiBuf *b, const char *text, u64 len);
void ab_puts(ApiBuf *b, const char *text);
// Formats into a 1024-byte scratch and appends at most 1023 bytes; the formatted length.
int ab_printf(ApiBuf *b, const char *format, ...);

// A type as written in the source ("void" for none), nested types unqualified.
void type_out(ApiBuf *b, const TypeRef *t, u32 depth = 0);
// A float as 17 significant digits in the shortest form, ".0" added to a plain integer text.
void float_out(ApiBuf *b, f64 v);
// A string literal with newline, double quote and backslash escaped.
void string_out(ApiBuf *b, const char *text, u32 len);
// Literals, signed literals, dotted names and array literals of them; "=expr" for the rest.
void value_out(ApiBuf *b, const AstExpr *e, u32 depth = 0);

// The name another module goes by in the text (null: its file stem).
typedef const char *(*ApiNameFn)(void *user, const AstModule *module, u32 *out_len);
// The text (heap, NUL-terminated, freed with free), an empty text when nothing was written, or
// null when memory ran out. With names, only the listed functions are written. Components are
// not described: that needs the check of what crosses to a script.
char *vesk_module_api(const AstModule *module, const char *id, i32 id_len, const char *const *names,
                      const i32 *name_lens, u32 name_count, ApiNameFn naming, void *naming_user, u64 *out_len);
// A generator of the text: a pub compile-time function without parameters whose source the
// parser kept.
bool vesk_module_api_generator(const AstFn *fn);
