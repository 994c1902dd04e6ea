// vesk_orvo_run: runs an orvo executable on Linux x86-64, serving its kernel calls.
//   vesk_orvo_run [--lib-dir D] [--entry int80|syscall] [--trace F] [--test-calls] prog
// The program's status is this process's; 125 when the harness itself refuses (a malformed
// file, an unknown kernel call, a call made with the instruction --entry rules out).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "orvo_kernel.h"

int main(int argc, char **argv) {
    OrvoOptions options;
    const char *program = nullptr;
    const char *usage = "usage: vesk_orvo_run [--lib-dir D] [--entry int80|syscall] [--trace F] [--test-calls] prog\n";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--lib-dir" && more) options.lib_dir = argv[++i];
        else if (a == "--entry" && more && std::strcmp(argv[i + 1], "int80") == 0) options.entry = 1, i++;
        else if (a == "--entry" && more && std::strcmp(argv[i + 1], "syscall") == 0) options.entry = 2, i++;
        else if (a == "--trace" && more) {
            options.trace_fd = open(argv[++i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (options.trace_fd < 0) {
                std::fprintf(stderr, "vesk_orvo_run: cannot write the trace to '%s'\n", argv[i]);
                return 125;
            }
        } else if (a == "--test-calls") options.test_calls = true;
        else if (!program && a[0] != '-') program = argv[i];
        else {
            std::fputs(usage, stderr);
            return 125;
        }
    }
    if (!program) {
        std::fputs(usage, stderr);
        return 125;
    }
    OrvoProgram p;
    std::string why;
    if (!orvo_load_program(program, options, &p, &why)) {
        std::fprintf(stderr, "vesk_orvo_run: %s: %s\n", program, why.c_str());
        return 125;
    }
    if (!orvo_arm(&why)) {
        std::fprintf(stderr, "vesk_orvo_run: %s\n", why.c_str());
        return 125;
    }
    std::fflush(nullptr);
    orvo_start(p);
}
