// Translatable strings as the parser names them and the dump writes them: the table name of a
// string, and the localization catalog's lines in the lossless syntax-tree dump.
#pragma once

#include "front/ast.h"

struct AstFullWriter;

inline constexpr u32 kTrTableNameSize = 22;

// Writes "__tr_" and 16 lower-case hex digits of the text's canonical hash, NUL-terminated, into
// buf (kTrTableNameSize bytes). Equal texts with equal placeholder names give equal names.
void vesk_tr_table_name(const AstTrUse *use, char *buf);

// Prints the catalog through the dump writer at the writer's current depth, leaving it as found.
void vesk_tr_catalog_dump_full(const TrCatalog *catalog, AstFullWriter *w);
