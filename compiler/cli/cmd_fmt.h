// The fmt command.
#pragma once

// "vesk fmt [--check | --stdout] [<file.vesk> | <dir>]..."; the worst exit code of all files:
// 0 nothing to report, 1 a file would change (--check) or cannot be formatted, 2 a usage
// error, 3 a file cannot be read or written, 4 the formatter's self-check failed.
int cmd_fmt(int argc, char **argv);
