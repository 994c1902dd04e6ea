// Checking an open document. This build runs no check yet: it records in the log that one came
// due, and publishes nothing, so that no document is ever shown as checked clean.
#include "check.h"

#include "documents.h"
#include "front/strbuf.h"
#include "transport.h"

void check_document(LspServer *s, const char *uri, u8 warm) {
    if (!lsp_doc_store_get(&s->documents, uri)) return;
    strbuf line{};
    strbuf_appendf(&line, "check due: %s (%s)", uri, warm ? "edited" : "an import changed");
    if (!line.failed) log_to_file(s, line.text);
    strbuf_free(&line);
}
