// Test tool: dumps a file's syntax tree losslessly with its #test region merged, the way the
// test command reads a file, so that fixtures can show what the test region becomes.
//   vesk_ast_with_tests <file>
#include <cstdio>

#include "cli/inspect_ast.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: vesk_ast_with_tests <file>\n", stderr);
        return 2;
    }
    return cmd_ast(argv[1], true, true);
}
