/*
 * Puts the runtime libraries a program imports beside its output file. The program's functions are
 * scanned for library names, which become a list of file names without duplicates, and each listed
 * file found in the target's library directory is copied unless an identical one is already there.
 * Failures only produce warnings, and the bridge library comes last because it depends on whether
 * another was found.
 */
#include "lib_copy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/platform.h"
#include "front/targets.h"
#include "load.h"

namespace {

bool listed(const LibNames *list, const char *entry) {
    for (u32 i = 0; i < list->count; i++)
        if (std::strcmp(list->names[i], entry) == 0) return true;
    return false;
}

// The directory part of the output: up to its last separator ("/" when that is the first
// byte), "." without one.
std::string output_dir(const char *output) {
    // Both kinds of separator count: "out/app" gives "out", "/app" gives "/" and "app" gives ".".
    const char *cut = nullptr;
    for (const char *p = output; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (!cut) return ".";
    if (cut == output) return "/";
    return std::string(output, u64(cut - output));
}

// Both files read whole and equal.
bool same_bytes(const char *a, const char *b) {
    u64 na = 0, nb = 0;
    char *x = read_file(a, &na);
    char *y = x ? read_file(b, &nb) : nullptr;
    // A file that cannot be read counts as different, so the caller goes on to copy. Two empty
    // files are equal.
    bool same = x && y && na == nb && std::memcmp(x, y, na) == 0;
    std::free(x);
    std::free(y);
    return same;
}

}  // namespace

void add_lib_name(LibNames *list, const char *name, u32 len, i32 target) {
    char entry[kLibNameCap];
    // Returning on a known entry also ends the walk through its needs, which were handled when it
    // was first added.
    if (!vesk_library_file(name, len, target, entry, sizeof entry) || listed(list, entry) || list->count == kLibNamesMax)
        return;
    std::memcpy(list->names[list->count++], entry, std::strlen(entry) + 1);
    // "gpu100" adds up to three entries through two nested calls, and "gl100" ends the chain.
    if (len == 6 && std::memcmp(name, "gpu100", 6) == 0) add_lib_name(list, "mirra100", 8, target);
    if (len == 8 && std::memcmp(name, "mirra100", 8) == 0) add_lib_name(list, "gl100", 5, target);
}

bool native_copy_file(const char *from, const char *to) {
    u64 len = 0;
    char *bytes = read_file(from, &len);
    if (!bytes) return false;
    bool ok = vesk_replace_file(to, bytes, len);
    std::free(bytes);
    return ok;
}

void build_copy_libs(const TacModule *m, const char *output, i32 target) {
    char dir[1200];
    if (target == TARGET_UEFI || !runtime_lib_dir(target, dir, sizeof dir)) return;
    std::string lib_dir = dir;
    std::string out_dir = output_dir(output);
    LibNames wanted{};
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        // Only functions without a body that name a library are imports.
        if (f.block_count || !f.link_lib || f.link_lib_len < 1 || f.link_lib_len > 80) continue;
        if (std::memchr(f.link_lib, '.', f.link_lib_len)) continue;
        add_lib_name(&wanted, f.link_lib, f.link_lib_len, target);
    }
    LibNames handled{};
    bool found = false;
    auto copy_one = [&](const char *name) {
        // Names are recorded before the file is looked for, so a missing one is not tried again
        // and a bridge the program imports itself is not copied twice.
        if (listed(&handled, name) || handled.count == kLibNamesMax) return;
        std::memcpy(handled.names[handled.count++], name, std::strlen(name) + 1);
        std::string from = lib_dir + "/" + name;
        std::string to = out_dir + "/" + name;
        if (!vesk_is_file(from.c_str())) return;
        // An identical copy already in place still counts as found, so the bridge is checked too.
        found = true;
        if (vesk_is_file(to.c_str()) && same_bytes(from.c_str(), to.c_str())) return;
        if (native_copy_file(from.c_str(), to.c_str())) {
            std::printf("  + %s\n", to.c_str());
        } else {
            std::fprintf(stderr, "warning: could not copy %s next to %s (in use?)\n", name, output);
        }
    };
    for (u32 i = 0; i < wanted.count; i++) copy_one(wanted.names[i]);
    LibNames bridge{};
    add_lib_name(&bridge, "veskrt100", 9, target);
    if (found) copy_one(bridge.names[0]);
}
