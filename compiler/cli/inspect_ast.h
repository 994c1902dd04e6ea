// The ast command: the syntax tree of one file.
#pragma once

// Prints the file's syntax tree, the lossless "ast-full 1" form when full is set, with the
// #test region merged when tests is set; 0, or 1 when the file cannot be read or does not parse.
int cmd_ast(const char *path, bool full, bool tests = false);
