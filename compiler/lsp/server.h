// The server's loop and what it dispatches: the lifecycle, the document notifications and the
// check queue.
#pragma once

#include "front/json.h"
#include "lsp.h"

// Runs the loop until "exit", the end of the input or a broken session, then frees the state;
// the exit code: 0 when "shutdown" came first, else 1.
int lsp_serve(LspServer *s);
// Answers or dispatches one message.
void lsp_dispatch(LspServer *s, const JsonValue *msg);
// A home directory from the command line or the options: 1 to 1023 bytes, every backslash a
// slash, trailing slashes removed while more than one byte remains; false when the length is
// outside that range.
bool lsp_set_home(LspServer *s, const char *value, u64 len);
// Queues the URI for a check: an entry already queued keeps its place and has its flag raised
// to 1 by a flag of 1. False when nothing changed (or the queue could not grow).
bool check_later_as(LspServer *s, const char *uri, u8 flag);
// Frees what the server holds (not its input's read-ahead).
void lsp_server_free(LspServer *s);
