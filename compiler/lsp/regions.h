// Which region of a source file a byte offset lies in, and whether it lies in code rather than
// in a comment or a string.
#pragma once

#include "front/base.h"

// The name of the region at the offset: the last marker line at or before it ("#view",
// "#bytecode(x64)" gives "bytecode", "#bytecode(arm64)" "bytecode(arm64)"), "code" when none
// is. The text lives in a process-wide buffer until the next call.
const char *region_at(const char *text, u64 len, u64 offset);
// False in a "#localization" or "#resource" region, in a comment, a string or a raw string
// (quotes included); true elsewhere, inside an interpolation included.
bool lsp_offset_is_code(const char *text, u64 len, u64 offset);
