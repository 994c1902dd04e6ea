// Commands that show what the compiler sees without building anything.
#pragma once

// Prints the token stream of a file; 0, or 3 when the file cannot be read.
int cmd_tokens(const char *path);
