// For tests that run host programs through the shell: quoting for the command line, and a
// reader for the files the programs write, through the platform layer.
#pragma once

#include <cstdio>
#include <string>

#include "front/platform.h"

// text as one word of a shell command line, whatever it holds. (cmd.exe has no way to quote
// a double quote inside a word; the paths the tests make hold none.)
inline std::string shell_quote(const std::string &text) {
#if defined(_WIN32)
    return '"' + text + '"';
#else
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

// Everything in the file, byte for byte; "<cannot open>" when it cannot be opened, so that a
// missing file is never taken for an empty one.
inline std::string read_whole_file(const std::string &path) {
    FILE *f = vesk_fopen(path.c_str(), "rb");
    if (!f) return "<cannot open>";
    std::string text;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, f)) text.append(chunk, n);
    std::fclose(f);
    return text;
}
