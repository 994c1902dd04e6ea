// The virtual machine's native calls on POSIX: dlopen and detached pthreads.
#include "vm/native_os.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <new>

const char kVmOsDirSep = '/';

namespace {

bool ends_with(const char *s, u32 len, const char *tail) {
    u32 n = u32(std::strlen(tail));
    return len >= n && std::memcmp(s + len - n, tail, n) == 0;
}

bool holds(const char *s, u32 len, const char *part) {
    u32 n = u32(std::strlen(part));
    for (u32 i = 0; i + n <= len; i++)
        if (std::memcmp(s + i, part, n) == 0) return true;
    return false;
}

struct Start {
    void (*routine)(void *);
    void *arg;
};

void *thread_main(void *p) {
    Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    start.routine(start.arg);
    return nullptr;
}

}  // namespace

bool vm_os_lib_file(const char *name, u32 len, char *out, u32 cap) {
    // Debian's unversioned libc.so is a linker script: a soname is used as it is written.
    bool as_is = ends_with(name, len, ".so") || holds(name, len, ".so.");
    const char *prefix = as_is || (len >= 3 && std::memcmp(name, "lib", 3) == 0) ? "" : "lib";
    int n = std::snprintf(out, cap, "%s%.*s%s", prefix, int(len), name, as_is ? "" : ".so");
    return n > 0 && u32(n) < cap;
}

void *vm_os_lib_open(const char *file, bool bare, char *why, u32 why_cap) {
    (void)bare;  // dlopen searches only for a name without a slash, and never the current directory
    void *lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib && why_cap) {
        const char *e = dlerror();
        std::snprintf(why, why_cap, "%s", e ? e : "the library cannot be loaded");
    }
    return lib;
}

void *vm_os_lib_self(char *why, u32 why_cap) {
    Dl_info info{};
    void *lib = nullptr;
    // A shared library already loaded is found by its file; a program stands first in the
    // global scope.
    if (dladdr(reinterpret_cast<const void *>(&vm_os_lib_self), &info) && info.dli_fname)
        lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen(nullptr, RTLD_NOW);
    if (!lib && why_cap) {
        const char *e = dlerror();
        std::snprintf(why, why_cap, "%s", e ? e : "the program cannot be opened as a library");
    }
    return lib;
}

#if defined(__SANITIZE_THREAD__)
#define VESK_VM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_VM_TSAN 1
#endif
#endif

void *vm_os_lib_symbol(void *lib, const char *name) {
#ifdef VESK_VM_TSAN
    // The sanitizer's own pthread and libc functions stand first in the global scope; a symbol
    // taken from libc's handle would pass them by, and the program's locks would go unseen.
    if (void *p = dlsym(RTLD_DEFAULT, name)) return p;
#endif
    return dlsym(lib, name);
}

void vm_os_lib_close(void *lib) { dlclose(lib); }

bool vm_os_thread_start(void (*routine)(void *), void *arg) {
    auto *start = new (std::nothrow) Start{routine, arg};
    if (!start) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setstacksize(&attr, size_t(8) << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, thread_main, start) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) delete start;
    return ok;
}
