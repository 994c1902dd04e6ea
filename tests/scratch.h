// Scratch files for tests, through the platform layer so that they work the same on every
// host. (The C library's tmpfile() is no use on Windows: it works in the root of the drive
// and fails now and then when processes run side by side.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "front/platform.h"

#if defined(_WIN32)
inline const char kScratchSep = '\\';
#else
inline const char kScratchSep = '/';
#endif

// Removes a directory with everything in it; links are removed, not followed.
inline void scratch_remove_tree(const std::string &path) {
    std::vector<std::pair<std::string, bool>> entries;
    vesk_list_dir(
        path.c_str(),
        [](const char *name, bool is_dir, bool is_reparse, void *user) {
            static_cast<std::vector<std::pair<std::string, bool>> *>(user)->push_back({name, is_dir && !is_reparse});
        },
        &entries);
    for (const auto &[name, is_dir] : entries) {
        std::string child = path + kScratchSep + name;
        if (is_dir) scratch_remove_tree(child);
        else if (!vesk_remove(child.c_str())) vesk_rmdir(child.c_str());
    }
    vesk_rmdir(path.c_str());
}

// A fresh directory under the system's temporary directory, removed with all it holds;
// path is empty when none could be made.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char temp[1024];
        if (!vesk_temp_dir(temp, sizeof temp)) return;
        static std::atomic<unsigned> counter{0};  // tests make scratch files on several threads
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; attempt++) {
            std::string p = std::string(temp) + "vesk-test-" + std::to_string(stamp) + "-" +
                            std::to_string(counter++) + "-" + std::to_string(attempt);
            if (vesk_mkdir(p.c_str())) {  // fails when the name is taken, so the directory is ours
                path = p;
                return;
            }
        }
    }
    ~ScratchDir() {
        if (!path.empty()) scratch_remove_tree(path);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string operator/(const std::string &name) const { return path + kScratchSep + name; }
};

// A file open for reading and writing in a directory of its own; f is null when none could
// be made.
struct ScratchFile {
    ScratchDir dir;
    FILE *f = nullptr;
    ScratchFile() {
        if (!dir.path.empty()) f = vesk_fopen((dir / "file").c_str(), "w+b");
    }
    ~ScratchFile() {
        if (f) std::fclose(f);
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    // Everything written so far.
    std::string contents() {
        std::string out;
        if (!f) return out;
        std::fflush(f);
        std::rewind(f);
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        return out;
    }
};
