// Files and programs for the benchmarks that run peers as processes: whole-file reads and
// writes of the generated programs, and whether a peer is installed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A benchmark that cannot write its inputs measures nothing: it stops.
inline void must_write(const std::string &path, const std::string &text) {
    if (write_file(path, text)) return;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
}

// The file's bytes, empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Whether program is an executable in a directory of PATH.
inline bool installed(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}
