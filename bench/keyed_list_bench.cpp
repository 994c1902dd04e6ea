// A keyed view list updated in the VM: a component whose `for` over a var holds 1k and then 10k
// items, each update rotating the keys so that every item moves and is matched by its key. The
// list is evaluated again after each setter, as the runtime does for a dirty var; the figure is
// the time per update, best of five rounds, and the growth per tenfold items (near 10 is
// linear). The generated list function finds keys through a table sized to the items, so
// the growth is near 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cmd_run.h"
#include "cli/load.h"
#include "vm/vm.h"

namespace {

constexpr u32 kUpdates = 20;
constexpr u32 kRounds = 5;

std::string program(u32 items) {
    std::string n = std::to_string(items);
    return "var order: [" + n + "]i64;\n"
           "component Item { prop value: i64; view { } }\n"
           "component List {\n"
           "    var items: []i64;\n"
           "    view { for (x in items) { Item { key: x; value: x; } } }\n"
           "}\n"
           "fn arrange(shift: i64) {\n"
           "    var i: i64 = 0;\n"
           "    while (i < " + n + ") {\n"
           "        order[i] = (i + shift) % " + n + ";\n"
           "        i += 1;\n"
           "    }\n"
           "}\n"
           "@export fn make() -> List {\n"
           "    arrange(0);\n"
           "    let l = List { };\n"
           "    l.set_items(order);\n"
           "    return l;\n"
           "}\n"
           "@export fn step(l: List, shift: i64) {\n"
           "    arrange(shift);\n"
           "    l.set_items(order);\n"
           "}\n"
           "fn main() -> i32 { return 0; }\n";
}

u64 word(u64 addr, u64 offset) {
    u64 v;
    std::memcpy(&v, reinterpret_cast<const void *>(addr + offset), 8);
    return v;
}

i32 fn_named(const TacModule *m, const char *name) {
    u32 n = u32(std::strlen(name));
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == n && m->fns[i].block_count && std::memcmp(m->fns[i].name, name, n) == 0) return i32(i);
    return -1;
}

// The list node of the root's view: the first entry tagged as a list.
u64 list_node(u64 root) {
    u64 a = word(root, 16), n = word(root, 24);
    for (u64 i = 0; a && i < n; i++) {
        u64 e = word(a, i * 8);
        if ((e & 3) == 2) return e & ~u64(3);
    }
    return 0;
}

bool call(Vm *vm, u32 f, std::initializer_list<u64> args, u64 *out = nullptr) {
    u64 a[4];
    u32 n = 0;
    for (u64 v : args) a[n++] = v;
    u64 r = vesk_vm_call(vm, f, a, n);
    if (vm->error) {
        std::printf("  the VM stopped: %s\n", vm->error);
        return false;
    }
    if (out) *out = r;
    return true;
}

// Seconds per update, or a negative value when the program did not compile or run.
double measure(u32 items) {
    char path[256];
    const char *dir = std::getenv("TMPDIR");
    std::snprintf(path, sizeof path, "%s/vesk_keyed_list_%u.vesk", dir && *dir ? dir : "/tmp", items);
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    std::string text = program(items);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    Arena *arena = nullptr;
    char *source = nullptr;
    TacModule *m = compile_for_run(path, &arena, &source, true);
    std::remove(path);
    double best = -1;
    VmOptions options{};
    Vm *vm = m ? vesk_vm_create(m, &options) : nullptr;
    i32 make = m ? fn_named(m, "make") : -1, step = m ? fn_named(m, "step") : -1, release = m ? fn_named(m, "List$release") : -1;
    u64 root = 0;
    if (vm && make >= 0 && step >= 0 && release >= 0) {
        vesk_vm_run_inits(vm);
        u64 node = 0;
        bool ok = !vm->error && call(vm, u32(make), {}, &root) && (node = list_node(root)) && word(node, 0) &&
                  call(vm, u32(word(node, 0) - 1), {root, node});
        best = ok ? 1e30 : -1;
        for (u32 round = 0; ok && round < kRounds; round++) {
            auto t0 = std::chrono::steady_clock::now();
            for (u32 k = 1; ok && k <= kUpdates; k++)
                ok = call(vm, u32(step), {root, u64(round * kUpdates + k)}) && call(vm, u32(word(node, 0) - 1), {root, node});
            auto t1 = std::chrono::steady_clock::now();
            if (ok && word(node, 16) != items) ok = false;
            if (ok) best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / kUpdates);
        }
        if (!ok) best = -1;
        if (root) call(vm, u32(release), {root});
    }
    if (vm) vesk_vm_destroy(vm);
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(source);
    return best;
}

}  // namespace

int main() {
    std::printf("keyed list update, every key moved\n");
    double prev = 0;
    for (u32 items : {1000u, 10000u}) {
        double t = measure(items);
        if (t < 0) {
            std::printf("%6u items: the program did not compile or run: no figure\n", items);
            return 1;
        }
        std::printf("%6u items: %9.3f ms per update\n", items, t * 1e3);
        if (prev > 0) std::printf("  growth per 10x items: %.1fx\n", t / prev);
        prev = t;
    }
    return 0;
}
