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
const u32 kTargetCount = sizeof target_table / sizeof target_table[0];

// Indexed by TargetId.
const char *const target_names[] = {"orvo", "win64", "linux", "macos", "macos-arm64", "linux-arm64", "uefi"};

// Base names, compared without regard to ASCII case.
const char *const system_libraries[] = {
    "kernel32", "user32", "gdi32", "gdiplus", "ole32", "oleaut32", "shell32", "shlwapi",
    "advapi32", "comctl32", "comdlg32", "combase", "ws2_32", "wsock32", "mswsock", "msvcrt",
    "ucrtbase", "vcruntime140", "ntdll", "opengl32", "glu32", "winmm", "dwmapi", "shcore",
    "bcrypt", "ncrypt", "crypt32", "secur32", "iphlpapi", "winhttp", "wininet", "urlmon",
    "d3d9", "d3d11", "d3d12", "dxgi", "d2d1", "dwrite", "dinput8", "xinput1_4",
    "xinput1_3", "xinput9_1_0", "setupapi", "version", "psapi", "dbghelp", "userenv", "uxtheme",
    "imm32", "winspool", "mf", "mfplat", "mfreadwrite", "avrt", "propsys", "runtimeobject",
    "hid", "cfgmgr32", "powrprof", "wtsapi32", "netapi32", "rpcrt4", "dnsapi", "credui",
    "wlanapi", "mpr", "libc", "libm", "libdl", "libpthread", "librt", "libX11",
    "libGL", "libasound", "libSystem", "libobjc", "orvokernel", "orvowm", "orvogfx",
};

const char *const library_file_suffixes[] = {".dll", ".dylib", ".svo", ".so", ".framework"};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool equal_nocase(const char *a, const char *b, u32 len) {
    for (u32 i = 0; i < len; i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool ends_with_nocase(const char *name, u32 len, const char *suffix) {
    u32 n = u32(std::strlen(suffix));
    return len >= n && equal_nocase(name + len - n, suffix, n);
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

const char *vesk_target_name_at(u32 index) {
    return index < kTargetCount ? target_table[index].name : "unknown";
}

bool vesk_link_is_platform_library(const char *name, u32 len) {
    if (!name || len == 0) return false;
    if (len >= 2 && name[0] == '_' && name[1] == '_') return false;
    for (u32 i = 0; i < len; i++) {
        if (name[i] == '/' || name[i] == ':' || name[i] == '\\') return true;
    }
    for (const char *suffix : library_file_suffixes) {
        if (ends_with_nocase(name, len, suffix)) return true;
    }
    for (u32 i = 0; i + 4 <= len; i++) {
        if (std::memcmp(name + i, ".so.", 4) == 0) return true;
    }
    for (const char *lib : system_libraries) {
        if (std::strlen(lib) == len && equal_nocase(name, lib, len)) return true;
    }
    return false;
}

u32 vesk_library_file(const char *name, u32 len, i32 target, char *out, u32 cap) {
    const char *prefix = "", *ext = "";
    if (!std::memchr(name, '.', len)) {
        switch (target) {
        case TARGET_WIN64:
        case TARGET_UEFI: ext = ".dll"; break;
        case TARGET_MACOS:
        case TARGET_MACOS_ARM64: ext = ".dylib"; break;
        case TARGET_ORVO: ext = ".svo"; break;
        default:
            ext = ".so";
            if (len < 3 || std::memcmp(name, "lib", 3) != 0) prefix = "lib";
            break;
        }
    }
    u64 p = std::strlen(prefix), e = std::strlen(ext), total = p + len + e;
    if (total + 1 > cap) return 0;
    std::memcpy(out, prefix, p);
    std::memcpy(out + p, name, len);
    std::memcpy(out + p + len, ext, e + 1);
    return u32(total);
}
