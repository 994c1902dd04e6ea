// The build command: a root file compiled, linked with the runtime it needs and written as a
// native executable; and the small services other commands share with it (the timing marks,
// the TAC dumps).
#pragma once

#include "front/base.h"
#include "tac/tac.h"

// The monotonic clock in milliseconds.
f64 tm_ms();
// With VESK_TIMING set: flushes standard output and writes "[timing] <label> <ms> ms" on
// standard error, the time since *last; *last becomes now.
void tm_mark(const char *label, f64 *last);
// The lossless dump of the module into the file; a file that cannot be opened is reported
// and the caller goes on.
void build_tac_dump(const char *path, const TacModule *m);
// vesk build <file> -o <output>: the exit code.
int cmd_build(int argc, char **argv);
