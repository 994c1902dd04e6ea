// The platform layer on Windows: UTF-8 in and out, UTF-16 towards the system.
#include "platform.h"

#include <windows.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// System buffers, in wide characters.
const DWORD kDirChars = 1040;
const DWORD kTempChars = 261;

// Unix time 0 in the system's 100-nanosecond units since 1601.
const u64 kUnixEpochUnits = 116444736000000000ull;

// A wide copy of a UTF-8 argument, freed when it goes out of scope; null when the text
// cannot be converted.
struct WideArg {
    wchar_t *w;
    explicit WideArg(const char *text) : w(vesk_utf8_to_wide(text)) {}
    ~WideArg() { std::free(w); }
    WideArg(const WideArg &) = delete;
    WideArg &operator=(const WideArg &) = delete;
};

// Converts a system answer and copies it with its NUL into buf when it fits in cap bytes.
bool answer_out(const wchar_t *wide, char *buf, u64 cap) {
    char *text = vesk_wide_to_utf8(wide);
    if (!text) return false;
    u64 len = std::strlen(text);
    bool fits = len < cap;
    if (fits) std::memcpy(buf, text, len + 1);
    std::free(text);
    return fits;
}

// The final path of an open file or directory: links and short names resolved, as a plain
// path ("C:\dir\file", "\\server\share\file") that a separator may be appended to.
bool handle_path(HANDLE h, char *buf, u64 cap) {
    wchar_t wide[1024];
    DWORD n = GetFinalPathNameByHandleW(h, wide, 1024, FILE_NAME_NORMALIZED);
    if (!n || n >= 1024 || !cap) return false;
    wchar_t *plain = wide;
    if (std::wcsncmp(wide, L"\\\\?\\UNC\\", 8) == 0) {
        plain = wide + 6;
        plain[0] = L'\\';
    } else if (std::wcsncmp(wide, L"\\\\?\\", 4) == 0) {
        plain = wide + 4;
    }
    return answer_out(plain, buf, cap);
}

DWORD attributes(const char *path) {
    WideArg w(path);
    return w.w ? GetFileAttributesW(w.w) : INVALID_FILE_ATTRIBUTES;
}

bool stat64_of(const char *path, struct _stat64 *st) {
    WideArg w(path);
    return w.w && _wstat64(w.w, st) == 0;
}

}  // namespace

wchar_t *vesk_utf8_to_wide(const char *text) {
    if (!text) return nullptr;
    UINT page = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
        if (n <= 0) return nullptr;
    }
    wchar_t *wide = static_cast<wchar_t *>(std::malloc(size_t(n) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    if (MultiByteToWideChar(page, flags, text, -1, wide, n) != n) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

char *vesk_wide_to_utf8(const wchar_t *wide) {
    if (!wide) return nullptr;
    // An unpaired surrogate fails rather than turning into U+FFFD, which names no file.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char *text = static_cast<char *>(std::malloc(size_t(n)));
    if (!text) return nullptr;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, n, nullptr, nullptr) != n) {
        std::free(text);
        return nullptr;
    }
    return text;
}

FILE *vesk_fopen(const char *path, const char *mode) {
    WideArg w(path), m(mode);
    return w.w && m.w ? _wfopen(w.w, m.w) : nullptr;
}

VeskFileRead vesk_read_regular(const char *path, u64 limit, bool no_follow, char **out, u64 *out_len, char *final,
                               u64 final_cap) {
    *out = nullptr;
    *out_len = 0;
    WideArg w(path);
    if (!w.w) return VESK_READ_CANNOT_OPEN;
    DWORD a = GetFileAttributesW(w.w);
    if (a == INVALID_FILE_ATTRIBUTES) {
        // A device name (NUL, CON, a pipe) may have no attributes: its handle tells below.
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return VESK_READ_CANNOT_OPEN;
    } else if ((a & FILE_ATTRIBUTE_DIRECTORY) || (no_follow && (a & FILE_ATTRIBUTE_REPARSE_POINT))) {
        return VESK_READ_NOT_REGULAR;
    }
    HANDLE h = CreateFileW(w.w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return VESK_READ_CANNOT_OPEN;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    VeskFileRead result = VESK_READ_OK;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (no_follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        result = VESK_READ_NOT_REGULAR;
    else if (!GetFileSizeEx(h, &size))
        result = VESK_READ_FAILED;
    else if (u64(size.QuadPart) > limit)
        result = VESK_READ_TOO_LARGE;
    else if (final && !handle_path(h, final, final_cap))
        result = VESK_READ_CANNOT_OPEN;
    char *buf = nullptr;
    u64 len = 0;
    if (result == VESK_READ_OK) {
        // The size is a hint: the bytes are read to the end, one past the limit at most.
        u64 cap = u64(size.QuadPart) + 1;
        buf = static_cast<char *>(std::malloc(cap));
        if (!buf) result = VESK_READ_FAILED;
        while (result == VESK_READ_OK) {
            char extra;
            bool full = len + 1 == cap;
            u64 room = cap - 1 - len, most = limit + 1 - len, want = full ? 1 : room < most ? room : most;
            DWORD got = 0;
            if (!ReadFile(h, full ? &extra : buf + len, DWORD(want < 0x40000000u ? want : 0x40000000u), &got, nullptr)) {
                result = VESK_READ_FAILED;
                break;
            }
            if (got == 0) break;
            if (full) {
                u64 grown_cap = cap < 4096 ? 4096 : cap * 2;
                char *grown = len < limit ? static_cast<char *>(std::realloc(buf, grown_cap)) : nullptr;
                if (!grown) {
                    result = len < limit ? VESK_READ_FAILED : VESK_READ_TOO_LARGE;
                    break;
                }
                buf = grown;
                cap = grown_cap;
                buf[len] = extra;
            }
            len += got;
            if (len > limit) result = VESK_READ_TOO_LARGE;
        }
    }
    CloseHandle(h);
    if (result != VESK_READ_OK) {
        std::free(buf);
        return result;
    }
    buf[len] = 0;
    *out = buf;
    *out_len = len;
    return VESK_READ_OK;
}

bool vesk_real_path(const char *path, char *buf, u64 cap) {
    WideArg w(path);
    if (!w.w || !cap) return false;
    // The final path of the opened file or directory: links and short names resolved.
    HANDLE h = CreateFileW(w.w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = handle_path(h, buf, cap);
    CloseHandle(h);
    return ok;
}

bool vesk_is_file(const char *path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Paths on this host compare by their text alone.
bool vesk_file_identity(const char *, u64 *, u64 *) { return false; }

bool vesk_is_dir(const char *path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool vesk_path_exists(const char *path) {
    return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool vesk_is_link(const char *path) {
    DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

i64 vesk_file_stat(const char *path, u64 *out_size) {
    struct _stat64 st;
    if (!stat64_of(path, &st)) return -1;
    if (out_size) *out_size = u64(st.st_size);
    return i64(st.st_mtime);
}

i64 vesk_file_mtime(const char *path) {
    return vesk_file_stat(path, nullptr);
}

i64 vesk_file_stat_ns(const char *path, u64 *out_size) {
    WideArg w(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!w.w || !GetFileAttributesExW(w.w, GetFileExInfoStandard, &data)) return -1;
    if (out_size) *out_size = (u64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    u64 units = (u64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    if (units < kUnixEpochUnits) return 0;
    u64 since = units - kUnixEpochUnits;
    if (since > u64(INT64_MAX) / 100) return INT64_MAX;
    return i64(since * 100);
}

bool vesk_remove(const char *path) {
    WideArg w(path);
    return w.w && _wremove(w.w) == 0;
}

namespace {

// The bytes go to a new file beside the target, which then takes the target's place: moved
// over it, or, with `keep`, moved there only while no file has that name.
bool write_through_temp(const char *path, const char *bytes, u64 len, bool keep) {
    if (!path || !*path || (!bytes && len)) return false;
    WideArg w(path);
    if (!w.w) return false;
    DWORD a = GetFileAttributesW(w.w);
    bool exists = a != INVALID_FILE_ATTRIBUTES;
    if (keep && exists) return false;
    // A read-only file stays as it is, as it would when opened for writing.
    if (exists && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) return false;
    size_t dir = std::wcslen(w.w);
    while (dir > 0 && w.w[dir - 1] != L'\\' && w.w[dir - 1] != L'/' && w.w[dir - 1] != L':') dir--;
    const size_t kNameChars = 48;
    wchar_t *temp = static_cast<wchar_t *>(std::malloc((dir + kNameChars) * sizeof(wchar_t)));
    if (!temp) return false;
    std::wmemcpy(temp, w.w, dir);
    // A name no other file has: the directory's own, in case another process picked it first.
    static unsigned serial = 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; attempt++) {
        std::swprintf(temp + dir, kNameChars, L".vesk-%lu-%lu-%u.tmp", GetCurrentProcessId(),
                      GetTickCount(), serial++);
        h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    bool ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
        for (u64 done = 0; ok && done < len;) {
            DWORD chunk = len - done < (1u << 30) ? DWORD(len - done) : (1u << 30);
            DWORD wrote = 0;
            ok = WriteFile(h, bytes + done, chunk, &wrote, nullptr) && wrote > 0;
            done += wrote;
        }
        ok = ok && FlushFileBuffers(h);
        ok = CloseHandle(h) && ok;
        // Replacing keeps the old file's attributes and security; a plain move is the fallback
        // where the file system cannot replace.
        if (ok && exists)
            ok = ReplaceFileW(w.w, temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
                 MoveFileExW(temp, w.w, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        else if (ok)
            ok = MoveFileExW(temp, w.w, MOVEFILE_WRITE_THROUGH);
        if (!ok) DeleteFileW(temp);
    }
    std::free(temp);
    return ok;
}

}  // namespace

bool vesk_replace_file(const char *path, const char *bytes, u64 len) {
    return write_through_temp(path, bytes, len, false);
}

bool vesk_create_file(const char *path, const char *bytes, u64 len) {
    return write_through_temp(path, bytes, len, true);
}

bool vesk_mkdir(const char *path) {
    WideArg w(path);
    return w.w && CreateDirectoryW(w.w, nullptr);
}

bool vesk_rmdir(const char *path) {
    WideArg w(path);
    return w.w && RemoveDirectoryW(w.w);
}

bool vesk_list_dir(const char *dir, ListDirFn fn, void *user) {
    if (!dir) return false;
    u64 len = std::strlen(dir);
    char *pattern = static_cast<char *>(std::malloc(len + 3));
    if (!pattern) return false;
    std::memcpy(pattern, dir, len);
    std::memcpy(pattern + len, "\\*", 3);
    WideArg w(pattern);
    std::free(pattern);
    if (!w.w) return false;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(w.w, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const wchar_t *name = found.cFileName;
        if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
        char *text = vesk_wide_to_utf8(name);
        if (!text) continue;
        DWORD a = found.dwFileAttributes;
        if (fn) fn(text, (a & FILE_ATTRIBUTE_DIRECTORY) != 0, (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0, user);
        std::free(text);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

bool vesk_getcwd(char *buf, u64 cap) {
    wchar_t dir[kDirChars];
    DWORD n = GetCurrentDirectoryW(kDirChars, dir);
    return n > 0 && n < kDirChars && answer_out(dir, buf, cap);
}

bool vesk_exe_path(char *buf, u64 cap) {
    wchar_t path[kDirChars];
    DWORD n = GetModuleFileNameW(nullptr, path, kDirChars);
    return n > 0 && n < kDirChars && answer_out(path, buf, cap);  // a full buffer is cut short
}

bool vesk_temp_dir(char *buf, u64 cap) {
    wchar_t dir[kTempChars];
    DWORD n = GetTempPathW(kTempChars, dir);
    return n > 0 && n < kTempChars && answer_out(dir, buf, cap);
}

void vesk_ignore_broken_pipe() {}

int vesk_system(const char *command) {
    if (!command) return std::system(nullptr);
    WideArg w(command);
    return w.w ? _wsystem(w.w) : -1;
}

char **vesk_utf8_argv(int *out_argc) {
    int argc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wargv) return nullptr;
    char **argv = static_cast<char **>(std::calloc(size_t(argc) + 1, sizeof(char *)));
    bool ok = argv != nullptr;
    for (int i = 0; ok && i < argc; i++) {
        argv[i] = vesk_wide_to_utf8(wargv[i]);
        if (!argv[i]) argv[i] = static_cast<char *>(std::calloc(1, 1));
        ok = argv[i] != nullptr;
    }
    LocalFree(wargv);
    if (!ok) {
        if (argv) {
            for (int i = 0; i < argc; i++) std::free(argv[i]);
        }
        std::free(argv);
        return nullptr;
    }
    if (out_argc) *out_argc = argc;
    return argv;
}

// Windows commits large pages only to programs given the privilege for them: nothing to ask.
void vesk_advise_large_block(void *, u64) {}

void *vesk_pages_alloc(u64 len) {
    if (len == 0) return nullptr;
    return VirtualAlloc(nullptr, SIZE_T(len), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void vesk_pages_free(void *block, u64) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}
