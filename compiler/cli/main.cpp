#include <cstdio>
#include <cstring>

#include "inspect_ast.h"

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "ast") == 0) {
        bool full = argc >= 4 && std::strcmp(argv[3], "--full") == 0;
        if (argc > 4 || (argc == 4 && !full)) {
            std::fputs("usage: vesk ast <file> [--full]\n", stderr);
            return 2;
        }
        return cmd_ast(argv[2], full);
    }
    std::puts("vesk 2.0.26");
    return 0;
}
