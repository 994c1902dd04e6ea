/*
 * Checks a program's imports before it is ever loaded, in two independent ways. vesk_link_check
 * splits the directory list, gathers the distinct libraries, lets read_exports turn each DLL into
 * a sorted list of names, and looks every import up in it. vesk_check_platform_libraries reads no
 * files and compares a bit mask of targets per library with the program's target. Both pass over
 * functions that have a body or are dead, and both go on after a fault so that one run reports
 * them all.
 */
#include "compile/link_check.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile/pe_exports.h"
#include "front/platform.h"
#include "front/targets.h"

namespace {

// The largest DLL read; system DLLs are far smaller.
constexpr u64 kDllMax = 1ull << 30;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_ascii_case(const char *a, const std::string &b) {
    u64 n = std::strlen(a);
    if (n != b.size()) return false;
    for (u64 i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Carries one directory search through the listing callback. The entry's own spelling is kept
// because a case-sensitive file system opens "Foo.DLL" only by that name, even when the import
// says "foo.dll".
struct Lookup {
    const std::string *file;
    std::string found;  // the entry's own spelling
};

void match_entry(const char *name, bool is_dir, bool, void *user) {
    Lookup *l = static_cast<Lookup *>(user);
    // The first match stays; a directory on a case-sensitive host can hold several spellings of
    // one name.
    if (!is_dir && l->found.empty() && same_ascii_case(name, *l->file)) l->found = name;
}

// Each name is copied into a string, so it outlives the file buffer that read_exports frees.
void add_name(const char *name, u32 len, void *user) { static_cast<std::vector<std::string> *>(user)->emplace_back(name, len); }

// The export names of the DLL file in the first directory that holds it, sorted; false when
// none does or the file there is no DLL.
bool read_exports(const std::vector<std::string> &dirs, const std::string &file, std::vector<std::string> *names) {
    for (const std::string &dir : dirs) {
        Lookup l{&file, {}};
        if (!vesk_list_dir(dir.c_str(), match_entry, &l) || l.found.empty()) continue;
        std::string path = dir;
        // back() needs a directory that is not empty, which the caller ensures by dropping empty
        // ones.
        if (path.back() != '/' && path.back() != '\\') path += '/';
        path += l.found;
        char *bytes = nullptr;
        u64 len = 0;
        // A file that cannot be read, or that is no DLL, does not end the search: a later
        // directory may hold a usable one.
        if (vesk_read_regular(path.c_str(), kDllMax, false, &bytes, &len) != VESK_READ_OK) continue;
        // A failed parse in an earlier directory, or the previous library, may have left names
        // behind.
        names->clear();
        bool ok = pe_export_names(reinterpret_cast<const u8 *>(bytes), len, add_name, names);
        std::free(bytes);
        if (!ok) continue;
        // The caller's binary search relies on this order.
        std::sort(names->begin(), names->end());
        return true;
    }
    return false;
}

void report(DiagFn diag, void *user, const std::string &message) {
    if (!diag) return;
    Diag d{DIAG_ERROR, SrcPos{}, message.c_str(), nullptr, nullptr};
    diag(&d, user);
}

}  // namespace

bool vesk_link_check(const TacModule *program, i32 target, const char *dll_dirs, const char *root_dir, DiagFn diag,
                     void *user) {
    if (!program || target != TARGET_WIN64 || !program->fns_count) return true;
    std::vector<std::string> dirs;
    // Splits the list and drops empty pieces: with ':' as separator, "a::b" gives "a" and "b".
    for (const char *p = dll_dirs; p && *p;) {
        const char *end = std::strchr(p, kDllDirSeparator);
        std::string dir = end ? std::string(p, u64(end - p)) : std::string(p);
        if (!dir.empty()) dirs.push_back(dir);
        p = end ? end + 1 : p + std::strlen(p);
    }
    // The root directory goes last, so a DLL in a listed directory wins over one beside it.
    if (root_dir && *root_dir) dirs.push_back(root_dir);
    // Every library once, in the order the externs first name it.
    std::vector<std::string> libs;
    for (u32 i = 0; i < program->fns_count; i++) {
        const TacFn &f = program->fns[i];
        // link_only externs are not skipped here: their library must exist, though the loop below
        // does not ask for their symbol.
        if (f.block_count || f.dead || !f.link_lib || !f.link_lib_len) continue;
        std::string lib(f.link_lib, f.link_lib_len);
        if (std::find(libs.begin(), libs.end(), lib) == libs.end()) libs.push_back(lib);
    }
    bool ok = true;
    std::vector<std::string> names;
    for (const std::string &lib : libs) {
        std::string file = lib.find('.') == std::string::npos ? lib + ".dll" : lib;
        if (!read_exports(dirs, file, &names)) {
            report(diag, user, "cannot find library '" + file + "'");
            ok = false;
            continue;
        }
        for (u32 i = 0; i < program->fns_count; i++) {
            const TacFn &f = program->fns[i];
            if (f.block_count || f.dead || f.link_only || f.link_lib_len != lib.size() || std::memcmp(f.link_lib, lib.data(), lib.size()))
                continue;
            // Symbols are compared exactly, with case, unlike the file names.
            std::string symbol = f.symbol ? std::string(f.symbol, f.symbol_len) : std::string(f.name, f.name_len);
            if (!std::binary_search(names.begin(), names.end(), symbol)) {
                report(diag, user, "unresolved symbol '" + symbol + "' in '" + file + "'");
                ok = false;
            }
        }
    }
    return ok;
}

bool vesk_check_platform_libraries(const TacModule *program, i32 target, DiagFn diag, void *user) {
    // The target is a shift count into a 32-bit mask, so values outside 0 to 31 are left
    // unchecked.
    if (!program || target < 0 || target > 31) return true;
    static const struct {
        u32 targets;
        const char *name;
    } kFamilies[] = {{1u << TARGET_WIN64, "win64"},
                     {1u << TARGET_LINUX | 1u << TARGET_LINUX_ARM64, "linux"},
                     {1u << TARGET_MACOS | 1u << TARGET_MACOS_ARM64, "macos"},
                     {1u << TARGET_ORVO, "orvo"}};
    bool ok = true;
    std::vector<std::string> seen;
    for (u32 i = 0; i < program->fns_count; i++) {
        const TacFn &f = program->fns[i];
        if (f.block_count || f.dead || !f.link_lib || !f.link_lib_len) continue;
        u32 targets = vesk_platform_library_targets(f.link_lib, f.link_lib_len);
        std::string lib(f.link_lib, f.link_lib_len);
        // A zero mask means the library belongs to no known platform and passes. Otherwise the
        // target's own bit must be set, and a library already reported is not reported again.
        if (!targets || (targets >> target & 1) || std::find(seen.begin(), seen.end(), lib) != seen.end()) continue;
        seen.push_back(lib);
        std::string whose, where;
        // A library of two families reads "linux and macos" in the first part of the message and
        // "linux" or "macos", each in quotes, in the last.
        for (const auto &family : kFamilies) {
            if (!(targets & family.targets)) continue;
            whose += (whose.empty() ? "" : " and ") + std::string(family.name);
            where += (where.empty() ? "\"" : " or \"") + std::string(family.name) + "\"";
        }
        report(diag, user, "'" + lib + "' is a platform library of " + whose + ": a program built for " +
                               vesk_target_name(target) + " cannot load it; link it only when @target is " + where);
        ok = false;
    }
    return ok;
}
