// The lossless syntax-tree dump "ast-full 1" and the line writer it prints through, which the
// localization catalog also uses to print itself into the dump.
#pragma once

#include <cstdio>

#include "ast.h"

// One slot of the dump's table of records opened as nodes or referenced.
struct AstFullEntity {
    u64 key;        // the record's address; 0 marks a free slot
    i32 order;      // order of the first visit in the counting pass
    i32 number;     // printed after '#'; -1 until numbered
    u8 cls;         // the record type as the dump sees it
    u8 visited;     // opened in the counting pass
    u8 seen_again;  // opened again in the counting pass
    u8 referenced;  // named by a reference field in the counting pass
    u8 printed;     // already written in the printing pass
};

struct OutBuf;
struct SrcPaths;

// The state of one dump. With a null writer (the counting pass) every write does nothing;
// depth changes and the file table still take effect.
struct AstFullWriter {
    OutBuf *out;             // where the dump goes (buffered); null in the counting pass
    i32 depth;               // indentation level, two spaces each
    const char *path;        // the module's own path: its positions print without a file number
    const SrcPaths *paths;   // the table of the positions' path ids
    const char **files;      // every other file a position names, in order of first appearance
    u32 file_count;
    u32 file_capacity;
    AstFullEntity *entities; // open-addressing hash table
    u32 entity_used;
    u32 entity_capacity;
    i32 next_order;          // next first-visit order number
    u8 out_of_memory;        // some allocation of the dump failed
};

// Writes the whole dump of module to out; nothing when either is null. The module is only read.
void vesk_ast_dump_full(const AstModule *module, FILE *out);

// Starts a line: indentation, then the label and a space when there is one, then the name.
void vesk_ast_full_line(AstFullWriter *w, const char *label, const char *name);
// A whole list-header line: indentation, name, a space, the count.
void vesk_ast_full_list(AstFullWriter *w, const char *name, u32 count);
// " name=" and a text value: "-" for a null pointer, else quoted with escapes.
void vesk_ast_full_str(AstFullWriter *w, const char *name, const char *text, u32 len);
void vesk_ast_full_int(AstFullWriter *w, const char *name, i64 value);
void vesk_ast_full_u64(AstFullWriter *w, const char *name, u64 value);
// " name=" and the word unchanged.
void vesk_ast_full_word(AstFullWriter *w, const char *name, const char *word);
void vesk_ast_full_eol(AstFullWriter *w);
// A space and the position, then the end of the line; the position's file enters the table.
void vesk_ast_full_eol_at(AstFullWriter *w, SrcPos pos);
void vesk_ast_full_down(AstFullWriter *w);
void vesk_ast_full_up(AstFullWriter *w);
