// File URIs and paths.
#pragma once

#include "front/base.h"
#include "front/strbuf.h"

// The path of a "file:///" URI into out (1024 bytes): after "file://", its leading slash kept
// unless a drive letter and a colon (or "%3A") follow it; every "%" and two hex digits decoded;
// "." and ".." segments applied. False, out empty, for another URI, which names no file, for a
// "%00", which would cut the path, and for a path longer than 1023 bytes.
bool uri_to_path(const char *uri, char out[1024]);
// The file URI of a path, appended to out: a relative path is taken from the working directory
// and normalised first; "file:///" before a drive letter, "file://" before a slash; a backslash
// written as a slash, and every byte but letters, digits, "/-._~!$&'()*+,;=@" and a drive's colon
// percent-encoded. Never cut; false when the working directory is unknown or out failed.
bool path_to_uri(const char *path, strbuf *out);
