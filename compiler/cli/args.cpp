/*
 * Screens a command's arguments in two walks: one refuses options the command does not list, the
 * other finds its single file. Both start at index 2, past the program and command names, and step
 * over the value after each option in the valued list, so a command passes both the same list.
 * Failures are reported here and come back as exit code 2.
 */
#include <cstdio>
#include <cstring>

#include "cli.h"

// An empty string counts as plain too, since its first byte is the terminator.
bool is_plain_arg(const char *a) { return a[0] != '-' || a[1] == 0; }

bool arg_listed(const char *const *list, const char *a) {
    for (; list && *list; list++)
        if (std::strcmp(*list, a) == 0) return true;
    return false;
}

// An entry ending in '=' accepts any argument that begins with it.
static bool known_option(const char *const *list, const char *a) {
    for (; list && *list; list++) {
        size_t n = std::strlen(*list);
        bool prefix = n > 0 && (*list)[n - 1] == '=';
        // With "--map=" listed, "--map=a" matches on its first 6 bytes, while a bare "--map" does
        // not.
        if (prefix ? std::strncmp(*list, a, n) == 0 : std::strcmp(*list, a) == 0) return true;
    }
    return false;
}

void unknown_option(const char *option) {
    int n = int(std::strlen(option));
    if (option[0] == '-' && option[1] == '-') {
        // The message drops the value: "--colour=red" is named as "--colour" (n = 8).
        const char *eq = std::strchr(option, '=');
        if (eq) n = int(eq - option);
    }
    cli_error("unknown option '%.*s'\n", n, option);
}

int check_options(int argc, char **argv, int limit, const char *const *known,
                  const char *const *valued) {
    int end = limit < argc ? limit : argc;
    for (int i = 2; i < end; i++) {
        const char *a = argv[i];
        if (is_plain_arg(a)) continue;
        if (std::strcmp(a, "--") == 0) break;
        if (arg_listed(valued, a)) {
            // Steps over the value, so one that begins with '-' is not judged as an option.
            i++;
            continue;
        }
        if (known_option(known, a)) continue;
        unknown_option(a);
        return 2;
    }
    return 0;
}

const char *one_file_arg(int argc, char **argv, int limit, const char *const *valued,
                         const char *usage_text, int *out_code) {
    int end = limit < argc ? limit : argc;
    const char *file = nullptr;
    for (int i = 2; i < end; i++) {
        const char *a = argv[i];
        // Tested before plainness, or the "out" of "-o out" would be taken for the file.
        if (arg_listed(valued, a)) {
            i++;
            continue;
        }
        if (!is_plain_arg(a)) continue;
        if (!file) {
            file = a;
            continue;
        }
        if (std::strcmp(argv[1], "run") == 0)
            cli_error("vesk run takes one file, not also '%s' (the program's own arguments go after "
                      "--: vesk run %s -- %s)\n",
                      a, file, a);
        else
            cli_error("vesk %s takes one file, not also '%s'\n", argv[1], a);
        *out_code = 2;
        return nullptr;
    }
    if (!file) {
        std::fprintf(stderr, "usage: %s\n", usage_text);
        *out_code = 2;
        return nullptr;
    }
    // On success *out_code is left untouched.
    return file;
}
