// Where an installation keeps what the toolchain reads: the programs vesk and vesk-lsp find it
// from their own path.
#pragma once

#include "base.h"

// The directory part of a program's path (up to its last '/' or '\\'; "" without one) into
// out; false when it does not fit in cap bytes.
bool home_of_exe(const char *exe, char *out, u64 cap);
// Where an installation keeps the data vesk reads, beside the directory of the program:
// "<prefix>/share/vesk" for a home "<prefix>/bin" (whatever the home's own name); false when
// it does not fit in cap bytes.
bool installed_data_of_home(const char *home, char *out, u64 cap);
// The standard library of a home: the first of "<home>/stdlib", "<prefix>/share/vesk/stdlib"
// and "<home>/../../../stdlib" that holds an io.vesk that opens, else "<home>/stdlib"; false
// when it does not fit.
bool stdlib_of_home(const char *home, char *out, u64 cap);
