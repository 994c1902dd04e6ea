// The open documents, keyed by the URI the editor uses, and the core's overlay that reads them
// in place of the files on disk.
#pragma once

#include "lsp.h"

// Stores the text for the URI, a new entry or in place of the old text (whose path, version and
// import paths stay); lone carriage returns become line feeds. The entry, or null when memory
// runs out (the store is then as it was).
LspDoc *lsp_doc_store_set(LspDocStore *store, const char *uri, const char *text, u64 length);
// The entry whose URI equals the given one byte for byte, or null.
LspDoc *lsp_doc_store_get(LspDocStore *store, const char *uri);
// Removes the entry and frees all it owns; the last entry takes its place.
void lsp_doc_store_remove(LspDocStore *store, const char *uri);
// Frees every entry and the array, and zeroes the store.
void lsp_doc_store_free(LspDocStore *store);
// A fresh stamp, as every stored text takes one; the first is 1.
u64 lsp_next_stamp();
// Both are set and equal with ASCII case ignored and a backslash equal to a slash; trailing
// slashes count.
bool lsp_same_path(const char *a, const char *b);
// The core's overlay (user ignored): the open document's text for the path, its length and
// stamp, or null so that the file is read.
const char *overlay_text(void *user, const char *path, u64 *out_len, i64 *out_stamp);
