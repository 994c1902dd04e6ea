/*
 * Translates between target ids and names, and answers what a link name means: whether it is a
 * platform's library, which targets have it, and what its file is called on a target. The answers
 * come from constant tables, so the functions keep no state and can be called in any order. Sets
 * of targets are bit masks with one bit per TargetId. Library names come with a length and need no
 * NUL; target names are NUL-terminated.
 */
#include "targets.h"

#include <cstring>

namespace {

struct TargetRow {
    const char *name;
    TargetId id;
};

// Listing order.
const TargetRow target_table[] = {
    {"win64", TARGET_WIN64},
    {"linux", TARGET_LINUX},
    {"linux-arm64", TARGET_LINUX_ARM64},
    {"macos", TARGET_MACOS},
    {"macos-arm64", TARGET_MACOS_ARM64},
    {"orvo", TARGET_ORVO},
    {"uefi", TARGET_UEFI},
};
// Counted from target_table but also the bound for target_names, so a new target needs an entry in
// both arrays.
const u32 kTargetCount = sizeof target_table / sizeof target_table[0];

// Indexed by TargetId.
const char *const target_names[] = {"orvo", "win64", "linux", "macos", "macos-arm64", "linux-arm64", "uefi"};

// The targets whose platform a system library is: bit n for TargetId n.
constexpr u32 kWindows = 1u << TARGET_WIN64;
// By the order of target_names linux is 2 and linux-arm64 is 5, so this is 4 | 32 = 36.
constexpr u32 kLinux = 1u << TARGET_LINUX | 1u << TARGET_LINUX_ARM64;
constexpr u32 kMacos = 1u << TARGET_MACOS | 1u << TARGET_MACOS_ARM64;
constexpr u32 kOrvo = 1u << TARGET_ORVO;

// One library and the set of targets that have it; a library on several platforms joins their
// masks with '|'.
struct SystemLibrary {
    const char *name;  // base name, compared without regard to ASCII case
    u32 targets;
};

// The C library's own parts are on macOS too, as names of libSystem.
const SystemLibrary system_libraries[] = {
    {"kernel32", kWindows}, {"user32", kWindows}, {"gdi32", kWindows}, {"gdiplus", kWindows},
    {"ole32", kWindows}, {"oleaut32", kWindows}, {"shell32", kWindows}, {"shlwapi", kWindows},
    {"advapi32", kWindows}, {"comctl32", kWindows}, {"comdlg32", kWindows}, {"combase", kWindows},
    {"ws2_32", kWindows}, {"wsock32", kWindows}, {"mswsock", kWindows}, {"msvcrt", kWindows},
    {"ucrtbase", kWindows}, {"vcruntime140", kWindows}, {"ntdll", kWindows}, {"opengl32", kWindows},
    {"glu32", kWindows}, {"winmm", kWindows}, {"dwmapi", kWindows}, {"shcore", kWindows},
    {"bcrypt", kWindows}, {"ncrypt", kWindows}, {"crypt32", kWindows}, {"secur32", kWindows},
    {"iphlpapi", kWindows}, {"winhttp", kWindows}, {"wininet", kWindows}, {"urlmon", kWindows},
    {"d3d9", kWindows}, {"d3d11", kWindows}, {"d3d12", kWindows}, {"dxgi", kWindows},
    {"d2d1", kWindows}, {"dwrite", kWindows}, {"dinput8", kWindows}, {"xinput1_4", kWindows},
    {"xinput1_3", kWindows}, {"xinput9_1_0", kWindows}, {"setupapi", kWindows}, {"version", kWindows},
    {"psapi", kWindows}, {"dbghelp", kWindows}, {"userenv", kWindows}, {"uxtheme", kWindows},
    {"imm32", kWindows}, {"winspool", kWindows}, {"mf", kWindows}, {"mfplat", kWindows},
    {"mfreadwrite", kWindows}, {"avrt", kWindows}, {"propsys", kWindows}, {"runtimeobject", kWindows},
    {"hid", kWindows}, {"cfgmgr32", kWindows}, {"powrprof", kWindows}, {"wtsapi32", kWindows},
    {"netapi32", kWindows}, {"rpcrt4", kWindows}, {"dnsapi", kWindows}, {"credui", kWindows},
    {"wlanapi", kWindows}, {"mpr", kWindows}, {"libc", kLinux | kMacos}, {"libm", kLinux | kMacos},
    {"libdl", kLinux | kMacos}, {"libpthread", kLinux | kMacos}, {"librt", kLinux}, {"libX11", kLinux},
    {"libGL", kLinux}, {"libasound", kLinux}, {"libSystem", kMacos}, {"libobjc", kMacos},
    {"orvokernel", kOrvo}, {"orvowm", kOrvo}, {"orvogfx", kOrvo},
};

// suffix_targets tests the same endings to choose a platform, so a new one belongs in both places.
const char *const library_file_suffixes[] = {".dll", ".dylib", ".svo", ".so", ".framework"};

// Changes only A to Z, whatever the locale; other bytes come back as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Reads len bytes of both texts without looking for a NUL, so callers compare the lengths first.
bool equal_nocase(const char *a, const char *b, u32 len) {
    for (u32 i = 0; i < len; i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool ends_with_nocase(const char *name, u32 len, const char *suffix) {
    u32 n = u32(std::strlen(suffix));
    // The length test comes first, or name + len - n would point before the name.
    return len >= n && equal_nocase(name + len - n, suffix, n);
}

// The platform a library file's extension names (".so.6" too), or 0 for none.
u32 suffix_targets(const char *name, u32 len) {
    if (ends_with_nocase(name, len, ".dll")) return kWindows;
    if (ends_with_nocase(name, len, ".dylib") || ends_with_nocase(name, len, ".framework")) return kMacos;
    if (ends_with_nocase(name, len, ".svo")) return kOrvo;
    if (ends_with_nocase(name, len, ".so")) return kLinux;
    // Finds a version after the extension: "libX11.so.6" does not end in ".so" but holds ".so.".
    // The bound keeps the four compared bytes inside the name.
    for (u32 i = 0; i + 4 <= len; i++)
        if (std::memcmp(name + i, ".so.", 4) == 0) return kLinux;
    return 0;
}

}  // namespace

const char *vesk_target_name(i32 id) {
    return id >= 0 && id < i32(kTargetCount) ? target_names[id] : "unknown";
}

TargetId vesk_target_from_name(const char *name) {
    if (!name) return TARGET_UNKNOWN;
    for (const TargetRow &row : target_table) {
        if (std::strcmp(row.name, name) == 0) return row.id;
    }
    return TARGET_UNKNOWN;
}

u32 vesk_target_count() {
    return kTargetCount;
}

// Takes a place in the listing, not a TargetId: index 0 is win64 here, while target_names starts
// with orvo.
const char *vesk_target_name_at(u32 index) {
    return index < kTargetCount ? target_table[index].name : "unknown";
}

bool vesk_link_is_platform_library(const char *name, u32 len) {
    if (!name || len == 0) return false;
    // Comes before the other tests, so a name starting with "__" is refused even if it ends in
    // ".dll".
    if (len >= 2 && name[0] == '_' && name[1] == '_') return false;
    for (u32 i = 0; i < len; i++) {
        // A separator or a colon makes it a path to a library file, which is accepted without a
        // look at the table.
        if (name[i] == '/' || name[i] == ':' || name[i] == '\\') return true;
    }
    for (const char *suffix : library_file_suffixes) {
        if (ends_with_nocase(name, len, suffix)) return true;
    }
    for (u32 i = 0; i + 4 <= len; i++) {
        if (std::memcmp(name + i, ".so.", 4) == 0) return true;
    }
    for (const SystemLibrary &lib : system_libraries) {
        // Here the whole name must match: "user32" is found in the table, while "user32.dll" was
        // already accepted by its suffix.
        if (std::strlen(lib.name) == len && equal_nocase(name, lib.name, len)) return true;
    }
    return false;
}

// Unlike vesk_link_is_platform_library, this gives 0 for a library missing from the table, even
// one with a known extension.
u32 vesk_platform_library_targets(const char *name, u32 len) {
    if (!name || len == 0 || (len >= 2 && name[0] == '_' && name[1] == '_')) return 0;
    u32 base = 0;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') base = i + 1;
    // Cuts the name to what the table holds: "dir/User32.dll" has base 4 and stem 10, which leaves
    // the six characters "User32".
    u32 stem = base;
    while (stem < len && name[stem] != '.') stem++;
    for (const SystemLibrary &lib : system_libraries) {
        if (std::strlen(lib.name) != stem - base || !equal_nocase(name + base, lib.name, stem - base)) continue;
        u32 by_file = suffix_targets(name + base, len - base);
        // An extension is more exact than the table: "libm" gives the Linux and macOS targets,
        // "libm.so" only the Linux ones.
        return by_file ? by_file : lib.targets;
    }
    return 0;
}

u32 vesk_library_file(const char *name, u32 len, i32 target, char *out, u32 cap) {
    const char *prefix = "", *ext = "";
    // A name with a dot is taken as a file name already and copied unchanged.
    if (!std::memchr(name, '.', len)) {
        switch (target) {
        case TARGET_WIN64:
        case TARGET_UEFI: ext = ".dll"; break;
        case TARGET_MACOS:
        case TARGET_MACOS_ARM64: ext = ".dylib"; break;
        case TARGET_ORVO: ext = ".svo"; break;
        default:
            ext = ".so";
            // On the remaining targets "foo" becomes "libfoo.so", while "libm" keeps its prefix
            // and becomes "libm.so".
            if (len < 3 || std::memcmp(name, "lib", 3) != 0) prefix = "lib";
            break;
        }
    }
    u64 p = std::strlen(prefix), e = std::strlen(ext), total = p + len + e;
    // The NUL must fit too: "libfoo.so" has 9 characters and needs a cap of 10. When it does not
    // fit, out is left untouched and 0 is returned.
    if (total + 1 > cap) return 0;
    std::memcpy(out, prefix, p);
    std::memcpy(out + p, name, len);
    // Copies one byte more than the extension, its NUL, which also ends the text when the
    // extension is empty.
    std::memcpy(out + p + len, ext, e + 1);
    return u32(total);
}
