// The embedding's system calls on Windows.
#include "embed/platform.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "front/platform.h"

namespace {

char g_home[1024];
INIT_ONCE g_home_once = INIT_ONCE_STATIC_INIT;
LARGE_INTEGER g_frequency;
INIT_ONCE g_frequency_once = INIT_ONCE_STATIC_INIT;

// Returns TRUE on failure too, which marks the one-time step as done: g_home stays empty and no
// later call tries again.
BOOL CALLBACK find_home(PINIT_ONCE, PVOID, PVOID *) {
    HMODULE self = nullptr;
    // The reference count is left unchanged, so the handle needs no FreeLibrary.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ev_home_dir), &self))
        return TRUE;
    wchar_t wide[1024];
    DWORD n = GetModuleFileNameW(self, wide, 1024);
    // A result equal to the buffer size means the path was cut, so it counts as not found.
    if (!n || n >= 1024) return TRUE;
    char *text = vesk_wide_to_utf8(wide);
    if (text && std::strlen(text) < sizeof g_home) {
        std::strcpy(g_home, text);
        char *cut = nullptr;
        for (char *p = g_home; *p; p++)
            if (*p == '/' || *p == '\\') cut = p;
        if (cut) *cut = 0;
        else g_home[0] = 0;
    }
    std::free(text);
    return TRUE;
}

BOOL CALLBACK read_frequency(PINIT_ONCE, PVOID, PVOID *) {
    QueryPerformanceFrequency(&g_frequency);
    return TRUE;
}

}  // namespace

const char *ev_home_dir() {
    InitOnceExecuteOnce(&g_home_once, find_home, nullptr, nullptr);
    return g_home;
}

i64 ev_now() {
    InitOnceExecuteOnce(&g_frequency_once, read_frequency, nullptr, nullptr);
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    i64 f = g_frequency.QuadPart ? g_frequency.QuadPart : 1;
    // Whole seconds and the remainder are scaled apart, because count * 1000000 would overflow far
    // sooner. With f = 10000000 and count = 25000000 this is 2 * 1000000 + 5000000 * 1000000 /
    // 10000000 = 2500000.
    return count.QuadPart / f * 1000000 + (count.QuadPart % f) * 1000000 / f;
}

void ev_die(const char *text, u64 len) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    while (len && err && err != INVALID_HANDLE_VALUE) {
        // WriteFile takes a 32-bit length, so longer text goes out in pieces of at most 0x40000000
        // bytes.
        DWORD wrote = 0;
        if (!WriteFile(err, text, DWORD(len < 0x40000000u ? len : 0x40000000u), &wrote, nullptr) || !wrote) break;
        text += wrote;
        len -= wrote;
    }
    ExitProcess(101);
}
