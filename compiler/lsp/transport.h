// The messages between the editor and the server: JSON-RPC 2.0 bodies, each framed by a
// "Content-Length" header, read from the input and written to the output, and the log.
#pragma once

#include "front/json.h"
#include "front/strbuf.h"
#include "lsp.h"

// The largest body read; larger announced ones are answered and dropped.
inline constexpr u64 kLspBodyMax = u64(512) << 20;
// A length above this is no client's: the session ends.
inline constexpr u64 kLspLengthAbsurd = u64(1) << 32;
// How long a body may stall before the bytes that came, when they hold a whole value, are
// taken as the message: a client whose length lies waits for no answer.
inline constexpr u32 kLspBodyIdleMs = 1000;

// The next message, an object the caller frees with json_delete; null at the end of the input
// or when the session ends (s->broken). Malformed frames and bodies are answered here.
JsonValue *lsp_read_message(LspServer *s);
// Bytes that were read ahead wait to be taken.
bool lsp_input_pending(const LspServer *s);
// Frees the read-ahead.
void lsp_input_free(LspServer *s);

// Writes a whole JSON text framed.
void lsp_send_message(LspServer *s, const char *text);
// A response to the request with this id (null: a null id) carrying the result, a JSON text.
void lsp_send_response(LspServer *s, const JsonValue *id, const char *result);
void lsp_send_error(LspServer *s, const JsonValue *id, i32 code, const char *message);
// The id as JSON: a string quoted, a number as the client wrote it, anything else null.
void append_id(strbuf *b, const JsonValue *id);
// A quotation mark, the text under JSON_TEXT_PLAIN, a quotation mark; null gives "".
void lsp_json_quoted(strbuf *b, const char *text);

// Appends a line to the log file named by VESK_LSP_LOG, if there is one.
void log_to_file(LspServer *s, const char *line);
// A log line (at most 2047 bytes, cut at a character) to the log file and to the editor as
// "window/logMessage".
void lsp_log(LspServer *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
