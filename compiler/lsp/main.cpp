// The vesk-lsp program: prepares the process and the compiler core, then serves the editor on
// standard input and output until it says "exit" or the input ends.
#include <cstring>

#include "compile/registry.h"
#include "documents.h"
#include "front/platform.h"
#include "platform.h"
#include "server.h"
#include "transport.h"

int main(int argc, char **argv) {
    lsp_platform_init();
    // The arguments as UTF-8 from the process's own command line, where the system has one.
    if (char **utf8 = vesk_utf8_argv(&argc)) argv = utf8;
    LspServer s{};
    s.input = LspInputSource{lsp_stdin_read, lsp_stdin_wait, nullptr};
    s.out = stdout;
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
