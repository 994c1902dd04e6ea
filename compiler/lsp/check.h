// Checking an open document.
#pragma once

#include "lsp.h"

// Checks the stored document of the URI; warm 1 means the document itself changed.
void check_document(LspServer *s, const char *uri, u8 warm);
