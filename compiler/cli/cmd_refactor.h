// The refactor command: each refactor block's declarations move into the file the block names,
// and the source imports them back from there.
#pragma once

// 0 done (or nothing to do); 1 the file does not load or check, its blocks are not clean, or
// the source cannot be rewritten; 3 a target is refused, exists without `force`, or cannot be
// written. With `dry_run` nothing is written: the new files and the source's changes are
// printed.
int cmd_refactor(const char *path, bool dry_run, bool force);
