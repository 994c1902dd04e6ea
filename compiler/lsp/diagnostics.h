// The diagnostics of a document: the list a check fills and the notification that publishes it.
#pragma once

#include "lsp.h"

// A zeroed list (heap), or null when memory runs out.
LspDiagList *lsp_diag_list_new();
// Frees what the list holds and the list; null is ignored.
void lsp_diag_list_free(LspDiagList *list);
// Appends a copy of the diagnostic, its path copied, with the message given (null: the
// diagnostic's own); once the list is full (or memory runs out) it is counted as dropped, and
// publishing says how many were.
void lsp_diag_add(LspDiagList *list, const Diag *d, const char *message);
// Frees the texts and empties the list.
void lsp_diag_clear(LspDiagList *list);
// The server's DiagFn (user: the list): the message, and "%s; %s" of message and hint when the
// diagnostic has a hint.
void diag_collect(const Diag *d, void *user);
// Whether an entry is an error.
bool lsp_diag_has_error(const LspDiagList *list);
// Sends "textDocument/publishDiagnostics" for the URI, the version when it is 0 or more, with
// the list's entries in client units and, when some were dropped, one more at the first line
// that says how many (an empty or null list clears the editor's).
void lsp_send_diagnostics(LspServer *s, const char *uri, i64 version, const LspDiagList *list);
