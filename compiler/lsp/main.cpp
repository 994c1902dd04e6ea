// The vesk-lsp program: prepares the process and the compiler core, then serves the editor on
// standard input and output until it says "exit" or the input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compile/registry.h"
#include "documents.h"
#include "front/platform.h"
#include "platform.h"
#include "server.h"
#include "transport.h"

namespace {

// The arguments' vector from vesk_utf8_argv and its strings, freed as the program ends so that a
// leak check of the server finds nothing.
void free_argv(char **own, int count) {
    for (int i = 0; own && i < count; i++) std::free(own[i]);
    std::free(own);
}

int serve(int argc, char **argv) {
    LspServer s{};
    s.input = LspInputSource{lsp_stdin_read, lsp_stdin_wait, nullptr};
    s.out = lsp_protocol_stream();
    if (!s.out) {
        std::fputs("vesk-lsp: standard output cannot be kept apart from what checks print\n", stderr);
        return 1;
    }
    g_srv = &s;
    vesk_module_set_overlay(overlay_text, nullptr);
    vesk_set_checking(1);
    for (int i = 1; i < argc; i++) {
        const char *value = nullptr;
        if (std::strcmp(argv[i], "--home") == 0) {
            if (i + 1 >= argc) break;
            value = argv[++i];
        } else if (std::strncmp(argv[i], "--home=", 7) == 0) {
            value = argv[i] + 7;
        }
        if (value && lsp_set_home(&s, value, std::strlen(value))) s.home_given = 1;
    }
    lsp_log(&s, "vesk-lsp started");
    int code = lsp_serve(&s);
    lsp_input_free(&s);
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    lsp_platform_init();
    // The arguments as UTF-8 from the process's own command line, where the system has one.
    int count = 0;
    char **own = vesk_utf8_argv(&count);
    int code = own ? serve(count, own) : serve(argc, argv);
    free_argv(own, count);
    return code;
}
