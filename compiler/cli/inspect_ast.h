// The ast and view commands: the syntax tree of one file, and the components of its view region.
#pragma once

// Prints the file's syntax tree, the lossless "ast-full 1" form when full is set and the
// readable form otherwise; 0, or 1 when the file cannot be read or does not parse. The test
// tools set tests to see the #test region merged, as the test command reads a file.
int cmd_ast(const char *path, bool full, bool tests = false);
// Prints the components of the file's #view region; 0, or 1 when the file cannot be read,
// has no view region or the region does not parse.
int cmd_view(const char *path);
