// File URIs and paths.
#pragma once

#include "front/base.h"

// The path of a "file:///" URI into out (1024 bytes): after "file://", its leading slash kept
// unless a drive letter and a colon (or "%3A") follow it; every "%" and two hex digits decoded.
// False, out empty, for another URI, which names no file, for a "%00", which would cut the
// path, and for a path longer than 1023 bytes.
bool uri_to_path(const char *uri, char out[1024]);
