// The texts a check reads: an open document's in place of its file, and the recording of every
// path read while a document is checked, which becomes the document's import list.
#pragma once

#include "lsp.h"

// Starts recording, the paths of an earlier check that could not be handed over freed.
void recording_begin();
// Stops recording and hands the recorded paths over (heap array of heap strings, the caller's
// to free; null with a count of 0 when none were recorded, or when the array could not be
// made, when they wait to be freed by the next recording_begin).
char **recording_end(u32 *out_count);
// Adds a heap copy of the path once (lsp_same_path) while recording is on.
void record_path(const char *path);
// The open document's text for the path, and its length and stamp; null when none is open.
const char *lsp_open_text(const char *path, u64 *out_len, u64 *out_stamp);
// A heap copy of the path's text without a leading byte-order mark, NUL-terminated: the open
// document's when there is one, else the file's as a module file is read (a regular file of at
// most 256 MiB); null when neither can be read or the text is empty. The path is recorded.
char *read_file_contents(const char *path, u64 *out_len);
