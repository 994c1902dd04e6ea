// The setup command on Windows: the "Path" value under HKEY_CURRENT_USER\Environment, then a
// broadcast that the environment changed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "cli.h"
#include "cmd_setup.h"
#include "front/platform.h"

namespace {

// In wide characters, terminator included. It sizes the buffers for the program's path and for one
// PATH entry; the whole PATH is allocated from the size the registry reports, so it may be longer.
constexpr DWORD kWideMax = 4096;

// An entry as compared: variables expanded, trailing spaces, '/' and '\' and leading spaces
// removed; at most 4095 characters.
void setup_norm(const wchar_t *text, size_t len, wchar_t *out) {
    // An entry lies inside the PATH text and ends at a ';', while the expansion needs a terminated
    // string, hence the copy.
    wchar_t copy[kWideMax];
    if (len > kWideMax - 1) len = kWideMax - 1;
    std::wmemcpy(copy, text, len);
    copy[len] = 0;
    DWORD n = ExpandEnvironmentStringsW(copy, out, kWideMax);
    // The call returns the size it needs, terminator included: more than kWideMax means the result
    // did not fit, 0 that it failed. The entry is then compared unexpanded.
    if (n == 0 || n > kWideMax) std::wmemcpy(out, copy, len + 1);
    size_t end = std::wcslen(out);
    while (end > 0 && (out[end - 1] == L' ' || out[end - 1] == L'/' || out[end - 1] == L'\\')) end--;
    out[end] = 0;
    size_t start = 0;
    while (out[start] == L' ') start++;
    // The ranges overlap, so this must be a move; the extra character is the terminator.
    if (start) std::wmemmove(out, out + start, end - start + 1);
}

// Wide text on standard output as UTF-8; nothing when it does not convert.
void setup_print(const wchar_t *text) {
    char *utf8 = vesk_wide_to_utf8(text);
    if (!utf8) return;
    std::fputs(utf8, stdout);
    std::free(utf8);
}

// Owns the registry key and both texts, so that each return in cmd_setup releases what was
// acquired by then.
struct Key {
    HKEY key = nullptr;
    wchar_t *old_text = nullptr;
    wchar_t *result = nullptr;
    ~Key() {
        if (key) RegCloseKey(key);
        std::free(old_text);
        std::free(result);
    }
};

}  // namespace

// One pass over the old value both looks for the directory and builds the text without it.
// Removing writes that text; adding discards it and appends to the old one. Nothing is written
// before both "nothing to do" cases have returned.
int cmd_setup(bool remove) {
    wchar_t exe[kWideMax];
    DWORD got = GetModuleFileNameW(nullptr, exe, kWideMax);
    // A path that was cut short is reported as the full buffer size, so that counts as a failure
    // too.
    if (got == 0 || got >= kWideMax) {
        cli_error("vesk setup: cannot tell where vesk.exe is\n");
        return 1;
    }
    wchar_t *cut = std::wcsrchr(exe, L'\\');
    if (cut) *cut = 0;
    const wchar_t *dir = exe;
    if (std::wcschr(dir, L';')) {
        char *shown = vesk_wide_to_utf8(dir);
        cli_error("vesk setup: %s cannot be put on PATH (it holds ';')\n", shown ? shown : "the directory of vesk");
        std::free(shown);
        return 1;
    }
    wchar_t dir_norm[kWideMax];
    setup_norm(dir, std::wcslen(dir), dir_norm);

    Key k;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &k.key, nullptr);
    if (rc != ERROR_SUCCESS) {
        // The destructor closes any key that is not null, and a failed open gives none to close.
        k.key = nullptr;
        cli_error("vesk setup: cannot open HKEY_CURRENT_USER\\Environment (error %ld)\n", long(rc));
        return 1;
    }
    DWORD type = 0, size = 0;
    // This first query asks for type and size alone. A missing value counts as an empty PATH of
    // the expandable type, so adding creates it.
    rc = RegQueryValueExW(k.key, L"Path", nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
        type = REG_EXPAND_SZ;
        size = 0;
    } else if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        cli_error("vesk setup: your PATH (HKEY_CURRENT_USER\\Environment\\Path) is not text; left as it is\n");
        return 1;
    }
    size_t old_chars = size / sizeof(wchar_t);
    size_t dir_chars = std::wcslen(dir);
    k.old_text = static_cast<wchar_t *>(std::malloc((old_chars + 1) * sizeof(wchar_t)));
    // Room for the old text, one added ';', the directory and the terminator, which is the longest
    // result either branch builds.
    k.result = static_cast<wchar_t *>(std::malloc((old_chars + dir_chars + 2) * sizeof(wchar_t)));
    if (!k.old_text || !k.result) return 1;
    if (size != 0) {
        DWORD read = size;
        if (RegQueryValueExW(k.key, L"Path", nullptr, nullptr, reinterpret_cast<BYTE *>(k.old_text), &read) !=
            ERROR_SUCCESS) {
            cli_error("vesk setup: cannot read your PATH\n");
            return 1;
        }
        old_chars = read / sizeof(wchar_t);
    }
    // Registry text may be stored without a terminator, so one is set here; the length is then
    // taken up to the first terminator.
    k.old_text[old_chars] = 0;
    size_t old_len = std::wcslen(k.old_text);

    bool found = false;
    size_t out = 0;
    bool first = true;
    // With the directory D:\vesk, "C:\a;D:\vesk\;C:\b" becomes "C:\a;C:\b". The bound includes
    // old_len so that a trailing ';' yields a last empty entry and is kept.
    for (size_t at = 0; at <= old_len;) {
        const wchar_t *semi = std::wcschr(k.old_text + at, L';');
        size_t end = semi ? size_t(semi - k.old_text) : old_len;
        wchar_t norm[kWideMax];
        setup_norm(k.old_text + at, end - at, norm);
        // Empty entries never match and are copied through. Kept entries are copied in their
        // original spelling; the normalized form serves the comparison alone.
        if (norm[0] != 0 && _wcsicmp(norm, dir_norm) == 0) {
            found = true;
        } else {
            if (!first) k.result[out++] = L';';
            std::wmemcpy(k.result + out, k.old_text + at, end - at);
            out += end - at;
            first = false;
        }
        if (!semi) break;
        at = end + 1;
    }
    k.result[out] = 0;

    if (remove && !found) {
        setup_print(dir);
        std::fputs(" is not on your PATH: nothing to remove.\n", stdout);
        return 0;
    }
    if (!remove && found) {
        setup_print(dir);
        std::fputs(" is on your PATH already.\nA terminal opened before it was added doesn't see it: open a new one "
                   "and type\n  vesk --version\n",
                   stdout);
        return 0;
    }
    if (!remove) {
        // The old text as it was, then the directory as the system gave it.
        bool trailing = old_len > 0 && k.old_text[old_len - 1] == L';';
        // Starts over on the text the loop built. "C:\a" becomes "C:\a;D:\vesk", and "C:\a;"
        // becomes "C:\a;D:\vesk;", so a trailing ';' stays trailing.
        out = 0;
        std::wmemcpy(k.result, k.old_text, old_len);
        out = old_len;
        if (old_len > 0 && !trailing) k.result[out++] = L';';
        std::wmemcpy(k.result + out, dir, dir_chars);
        out += dir_chars;
        if (trailing) k.result[out++] = L';';
        k.result[out] = 0;
    }
    // The value keeps the type it had, so %VARIABLE% entries go on being expanded. The size is in
    // bytes and counts the terminator.
    rc = RegSetValueExW(k.key, L"Path", 0, type, reinterpret_cast<const BYTE *>(k.result),
                        DWORD((out + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) {
        cli_error("vesk setup: cannot write your PATH (error %ld)\n", long(rc));
        return 1;
    }
    DWORD_PTR answer = 0;
    // Running programs such as Explorer learn of the change from this message. The answer is
    // ignored because the value is already stored; the timeout keeps an unresponsive window from
    // blocking the command.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, &answer);
    std::fputs(remove ? "Removed " : "Added ", stdout);
    setup_print(dir);
    std::fputs(remove ? " from your PATH.\nNew terminals won't find vesk there.\n"
                      : " to your PATH.\nThis terminal keeps its old PATH: open a new terminal and type\n  vesk --version\n",
               stdout);
    return 0;
}
