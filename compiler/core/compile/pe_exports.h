// The export names of a PE image (a DLL), read from its bytes as data: nothing is loaded or run,
// and every offset is checked against the file before it is read.
#pragma once

#include "front/arena.h"

// Receives one exported name (forwarded exports included), not NUL-terminated.
typedef void (*PeExportFn)(const char *name, u32 len, void *user);

// Calls each for every name of the image's export table, in table order; false, having named
// none, when the bytes are no PE32 or PE32+ image or its export table does not lie inside the
// file. An image without an export table has no names and reads as true.
bool pe_export_names(const u8 *bytes, u64 len, PeExportFn each, void *user);
