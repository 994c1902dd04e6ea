// The virtual machine's native calls on Windows: LoadLibraryExW with the safe default
// directories, and detached threads with an 8 MiB stack reservation.
#include "vm/native_os.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "front/platform.h"

const char kVmOsDirSep = '\\';

namespace {

struct Start {
    void (*routine)(void *);
    void *arg;
};

DWORD WINAPI thread_main(LPVOID p) {
    Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    start.routine(start.arg);
    return 0;
}

}  // namespace

bool vm_os_lib_file(const char *name, u32 len, char *out, u32 cap) {
    bool as_is = len >= 4 && std::memcmp(name + len - 4, ".dll", 4) == 0;
    int n = std::snprintf(out, cap, "%.*s%s", int(len), name, as_is ? "" : ".dll");
    return n > 0 && u32(n) < cap;
}

void *vm_os_lib_open(const char *file, bool bare, char *why, u32 why_cap) {
    wchar_t *wide = vesk_utf8_to_wide(file);
    if (!wide) {
        if (why_cap) std::snprintf(why, why_cap, "the library's name cannot be converted");
        return nullptr;
    }
    // The application's directory and the system's, never the current directory; a library
    // loaded by path also finds the libraries beside it.
    DWORD flags = bare ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    HMODULE lib = LoadLibraryExW(wide, nullptr, flags);
    DWORD error = GetLastError();
    std::free(wide);
    if (!lib && why_cap) std::snprintf(why, why_cap, "LoadLibraryExW failed with error %lu", static_cast<unsigned long>(error));
    return reinterpret_cast<void *>(lib);
}

void *vm_os_lib_self(char *why, u32 why_cap) {
    HMODULE self = nullptr;
    // Counted, as a load is: closing it gives the count back.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&vm_os_lib_self), &self)) {
        if (why_cap)
            std::snprintf(why, why_cap, "GetModuleHandleExW failed with error %lu", static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    return reinterpret_cast<void *>(self);
}

void *vm_os_lib_symbol(void *lib, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void vm_os_lib_close(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }

bool vm_os_thread_start(void (*routine)(void *), void *arg) {
    auto *start = new (std::nothrow) Start{routine, arg};
    if (!start) return false;
    HANDLE thread = CreateThread(nullptr, 0x800000, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    CloseHandle(thread);
    return true;
}
