// Commands that show what the compiler sees without building anything.
#pragma once

// Prints the token stream of a file; 0, or 3 when the file cannot be read.
int cmd_tokens(const char *path);
// Shows how the root's imports resolve, "%s -> %s" each; 1 when the file does not parse or an
// import does not resolve.
int cmd_deps(const char *path);
// The TAC of the whole program at a stage ("--stage lowered|backend|opt"): the root module's
// functions, "--all" of them, "--filter" those whose name holds a text, or "--full" the
// lossless form; 1 when the program does not compile, 2 for an unknown stage.
int cmd_disasm(int argc, char **argv, const char *path);
// Whether the new interface file of a library may replace the old one under the same name:
// "compatible: ..." and 0, or each breaking change, their count and 1; 1 when either file
// cannot be read (the old one named first).
int cmd_lib_check(const char *old_path, const char *new_path);
