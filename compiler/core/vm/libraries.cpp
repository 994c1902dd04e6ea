// The libraries of extern calls. Only a Vm made without options (vesk run, vesk test) loads
// native code: compile-time code and embedded scripts run where opening a file must not run
// a library's code. A library is named by its file name alone, never by a path: it is looked
// for by the system's loader (never in the current directory), then in the library directory
// (the program's own), then in the home directory; "veskvm100", the embedding interface, is the
// process's own module, which exports it. A load runs the library's initialisation,
// so it happens outside the family's lock; what it found is then entered under the lock.
#include "vm/libraries.h"

#include <cstdio>
#include <cstring>

#include "vm/memory.h"
#include "vm/native_os.h"

namespace {

const char *text_or_empty(const char *s) { return s ? s : ""; }

// The entry of the name, or null.
VmLibrary *find(VmLibraryTable *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->count; i++)
        if (t->entries[i].name_len == len && std::memcmp(t->entries[i].name, name, len) == 0) return &t->entries[i];
    return nullptr;
}

// Why a name cannot be loaded without asking the loader, or null.
const char *refusal(const Vm *root, const char *name, u32 len) {
    if (!root->native_ok) return "compile-time and embedded code load no native libraries";
    if (len >= sizeof(VmLibrary::name)) return "a library name holds at most 127 bytes";
    bool path = name[0] == '.';
    for (u32 i = 0; i < len; i++)
        path |= name[i] == '/' || name[i] == '\\' || (kVmOsDirSep == '\\' && name[i] == ':');
    if (path) return "@link names a library by its file name, not a path (libraries beside the program are found in its directory)";
    return nullptr;
}

// Loads the file: by the loader's search, then from the library directory, then from home.
void *load(const Vm *root, const char *file, char *why, u32 why_cap) {
    void *lib = vm_os_lib_open(file, true, why, why_cap);
    char path[800];
    if (!lib && root->lib_dir[0]) {
        int n = std::snprintf(path, sizeof path, "%s%c%s", root->lib_dir, kVmOsDirSep, file);
        if (n > 0 && n <= 767) lib = vm_os_lib_open(path, false, nullptr, 0);
    }
    if (!lib && root->home_dir[0]) {
        int n = std::snprintf(path, sizeof path, "%s%c%s", root->home_dir, kVmOsDirSep, file);
        if (n > 0 && n <= 799) lib = vm_os_lib_open(path, false, nullptr, 0);
    }
    return lib;
}

bool fail_load(Vm *vm, const char *lib, u32 lib_len, const TacFn *fn, const char *why) {
    std::fprintf(stderr, "vm: cannot load library '%.*s' for '%.*s'\n", int(lib_len), lib, int(fn->name_len),
                 text_or_empty(fn->name));
    if (why) std::fprintf(stderr, "vm: %s\n", why);
    vm_set_error(vm, "cannot load library");
    return false;
}

// The module of the library, loading it when the family has not; null with the error set.
void *module_of(Vm *vm, const char *lib, u32 lib_len, const TacFn *fn) {
    Vm *root = vm->root;
    VmLibraryTable *t = root->libs;
    VmWorkerShare *share = root->worker_share;
    if (!t) {
        fail_load(vm, lib, lib_len, fn, "out of memory");
        return nullptr;
    }
    if (const char *why = refusal(root, lib, lib_len)) {
        fail_load(vm, lib, lib_len, fn, why);
        return nullptr;
    }
    {
        std::shared_lock<std::shared_mutex> lock;
        if (share) lock = std::shared_lock<std::shared_mutex>(share->lock);
        if (VmLibrary *e = find(t, lib, lib_len)) {
            // A library that failed to load was reported when it did.
            if (!e->module) vm_set_error(vm, "cannot load library");
            return e->module;
        }
        if (t->count == kVmMaxLibraries) {
            fail_load(vm, lib, lib_len, fn, "a program loads at most 32 libraries");
            return nullptr;
        }
    }
    char file[300], why[512] = "";
    void *module = nullptr;
    // The embedding interface is the machine's own process's: a Vesk host run here reaches the
    // exports of the program (or library) that runs it.
    if (lib_len == 9 && std::memcmp(lib, "veskvm100", 9) == 0) module = vm_os_lib_self(why, sizeof why);
    else if (vm_os_lib_file(lib, lib_len, file, sizeof file)) module = load(root, file, why, sizeof why);
    else std::snprintf(why, sizeof why, "the library's file name is too long");
    std::unique_lock<std::shared_mutex> lock;
    if (share) lock = std::unique_lock<std::shared_mutex>(share->lock);
    if (VmLibrary *e = find(t, lib, lib_len)) {
        // Another thread of the family entered it meanwhile.
        if (module) vm_os_lib_close(module);
        if (!e->module) vm_set_error(vm, "cannot load library");
        return e->module;
    }
    if (t->count == kVmMaxLibraries) {
        if (module) vm_os_lib_close(module);
        fail_load(vm, lib, lib_len, fn, "a program loads at most 32 libraries");
        return nullptr;
    }
    VmLibrary &e = t->entries[t->count++];
    std::memcpy(e.name, lib, lib_len);
    e.name_len = lib_len;
    e.module = module;
    if (!module) fail_load(vm, lib, lib_len, fn, why);
    return module;
}

}  // namespace

bool vm_library_resolve(Vm *vm, const TacFn *fn, u64 *address) {
    void *module = module_of(vm, fn->link_lib, fn->link_lib_len, fn);
    if (!module) return false;
    char symbol[256];
    const char *s = fn->symbol ? fn->symbol : fn->name;
    u32 len = fn->symbol ? fn->symbol_len : fn->name_len;
    if (len > 255) len = 255;
    std::memcpy(symbol, text_or_empty(s), len);
    symbol[len] = 0;
    void *p = vm_os_lib_symbol(module, symbol);
    if (!p) {
        std::fprintf(stderr, "vm: cannot resolve '%.*s' in '%.*s'\n", int(len), symbol, int(fn->link_lib_len), fn->link_lib);
        vm_set_error(vm, "cannot resolve symbol");
        return false;
    }
    *address = u64(reinterpret_cast<uintptr_t>(p));
    return true;
}

void *vm_library_export(Vm *vm, const char *base, const char *symbol) {
    Vm *root = vm->root;
    VmLibraryTable *t = root->libs;
    if (!t) return nullptr;
    std::shared_lock<std::shared_mutex> lock;
    if (root->worker_share) lock = std::shared_lock<std::shared_mutex>(root->worker_share->lock);
    u32 n = u32(std::strlen(base));
    for (u32 i = 0; i < t->count; i++) {
        const VmLibrary &e = t->entries[i];
        if (!e.module || e.name_len < n || std::memcmp(e.name, base, n) != 0 || (e.name_len > n && e.name[n] != '.')) continue;
        return vm_os_lib_symbol(e.module, symbol);
    }
    return nullptr;
}

void vm_libraries_free(Vm *root) {
    VmLibraryTable *t = root->libs;
    if (!t) return;
    for (u32 i = 0; i < t->count; i++)
        if (t->entries[i].module) vm_os_lib_close(t->entries[i].module);
    vm_own_free(root, t, sizeof *t);
    root->libs = nullptr;
}

u32 vesk_vm_lib_count(const Vm *vm) {
    if (!vm || !vm->root->libs) return 0;
    const VmLibraryTable *t = vm->root->libs;
    u32 n = 0;
    for (u32 i = 0; i < t->count; i++) n += t->entries[i].module != nullptr;
    return n;
}
