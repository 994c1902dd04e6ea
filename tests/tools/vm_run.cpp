// Test tool: runs a "tac-full 1" listing in the virtual machine the way `vesk run` runs a
// program, so that fixtures can show what a program prints and how it ends.
//   vesk_vm_run [--fuel N] [--memory N] [--strings N] [--depth N] [--iterations N]
//               [--c-heap | --native] <file> [-- <argument>...]
// The exit status is main's result (101 for a trap, -1 for a VM error); 1 when the listing
// does not read or the verifier refuses it, 2 for a bad command line, 3 when the Vm did not
// give every block back to the host allocator.
//
// The Vm runs on a counting host allocator (the C heap with --c-heap), like an embedded one.
// Externs of the library "__host__out" print one value per line: put_i64, put_u64, put_hex,
// put_f64, put_f32 (argument 0 the value) and put_str (argument 0 the address of a string
// value). With --native the Vm is made as `vesk run` makes it, without options, so it loads
// native libraries: from the listing's directory, else from the tool's own; the program
// prints through them.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/host.h"
#include "front/platform.h"
#include "tac/verify.h"
#include "tac_read.h"
#include "vm/vm.h"

namespace {

// Every block the Vm asked for, so that destruction is seen to give each one back.
struct Counting {
    u64 live = 0;
    u64 bytes = 0;
};

void *count_alloc(void *user, u64 size) {
    auto *c = static_cast<Counting *>(user);
    if (size > (u64(1) << 36)) return nullptr;
    void *p = std::malloc(size);
    if (p) {
        c->live++;
        c->bytes += size;
    }
    return p;
}

void count_free(void *user, void *block, u64 size) {
    auto *c = static_cast<Counting *>(user);
    c->live--;
    c->bytes -= size;
    std::free(block);
}

bool name_is(const TacFn &fn, const char *text) {
    u64 n = std::strlen(text);
    return fn.name && fn.name_len == n && std::memcmp(fn.name, text, n) == 0;
}

u64 put(Vm *vm, u32 fn, const u64 *args, const u32 *, u32 argc, void *) {
    const TacFn &f = vm->program->fns[fn];
    u64 v = argc ? args[0] : 0;
    if (name_is(f, "put_i64")) {
        std::printf("%" PRId64 "\n", i64(v));
    } else if (name_is(f, "put_u64")) {
        std::printf("%" PRIu64 "\n", v);
    } else if (name_is(f, "put_hex")) {
        std::printf("0x%016" PRIx64 "\n", v);
    } else if (name_is(f, "put_f64")) {
        double d;
        std::memcpy(&d, &v, 8);
        std::printf("%.17g\n", d);
    } else if (name_is(f, "put_f32")) {
        float s;
        u32 low = u32(v);
        std::memcpy(&s, &low, 4);
        std::printf("%.9g\n", double(s));
    } else if (name_is(f, "put_str")) {
        const u64 *s = reinterpret_cast<const u64 *>(v);
        if (!s) std::printf("(null)\n");
        else std::printf("%.*s\n", int(s[1]), reinterpret_cast<const char *>(s[0]));
    } else {
        vm->error = "the test tool has no such host function";
    }
    return 0;
}

void print_diag(const Diag *d, void *user) {
    std::fprintf(stderr, "%s: %s\n", static_cast<const char *>(user), d->message);
}

bool number(const char *text, i64 *out) {
    char *end;
    long long v = std::strtoll(text, &end, 10);
    if (!*text || *end) return false;
    *out = v;
    return true;
}

int usage() {
    std::fputs("usage: vesk_vm_run [--fuel N] [--memory N] [--strings N] [--depth N] [--iterations N] [--c-heap | --native] "
               "<file> [-- <argument>...]\n",
               stderr);
    return 2;
}

// The directory part of a path, "." for none.
std::string dir_of(const std::string &path) {
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    i64 fuel = 0, memory = 0, strings = 0, depth = 0, iterations = 0;
    bool c_heap = false, native = false;
    const char *path = nullptr;
    std::vector<const char *> program_args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--" && path) {
            program_args.push_back(path);
            for (i++; i < argc; i++) program_args.push_back(argv[i]);
            break;
        }
        i64 *limit = a == "--fuel" ? &fuel : a == "--memory" ? &memory : a == "--strings" ? &strings
                   : a == "--depth" ? &depth : a == "--iterations" ? &iterations : nullptr;
        if (limit) {
            if (i + 1 >= argc || !number(argv[++i], limit)) return usage();
        } else if (a == "--c-heap") {
            c_heap = true;
        } else if (a == "--native") {
            native = true;
        } else if (!path && a[0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path || (c_heap && native)) return usage();
    if (program_args.empty()) program_args.push_back(path);

    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return 1;
    }
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    Arena *arena = vesk_arena_create(0);
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        std::fprintf(stderr, "%s:%u: %s\n", path, err.line, err.message);
        vesk_arena_destroy(arena);
        return 1;
    }
    if (!m || tac_verify(m, TAC_VERIFY_BASIC, print_diag, const_cast<char *>(path))) {
        if (!m) std::fprintf(stderr, "%s: no module\n", path);
        vesk_arena_destroy(arena);
        return 1;
    }

    Counting counting;
    Vm *vm;
    std::string lib_dir = dir_of(path), home;
    char exe[4096];
    if (vesk_exe_path(exe, sizeof exe)) home = dir_of(exe);
    if (native) {
        vesk_vm_set_lib_dir(lib_dir.c_str(), u32(lib_dir.size()));
        vesk_vm_set_home_dir(home.c_str());
        vesk_vm_set_args(program_args.data(), u32(program_args.size()));
        vesk_vm_set_fuel(fuel);
        vm = vesk_vm_create(m, nullptr);
    } else {
        VmOptions options{};
        if (!c_heap) {
            options.alloc_fn = count_alloc;
            options.free_fn = count_free;
            options.alloc_user = &counting;
        }
        options.lib_dir = lib_dir.c_str();
        options.lib_dir_len = u32(lib_dir.size());
        options.home_dir = home.c_str();
        options.argv = program_args.data();
        options.argc = u32(program_args.size());
        options.fuel = fuel;
        vm = vesk_vm_create(m, &options);
    }
    if (!vm) {
        std::fprintf(stderr, "%s: the virtual machine cannot be created\n", path);
        vesk_arena_destroy(arena);
        return 1;
    }
    if (!native) vm->host_call = put;
    vm->memory_limit = memory;
    vm->string_limit = strings;
    vm->depth_limit = depth;
    vm->iteration_limit = iterations;
    if (depth || iterations) vm->checked = 1;
    i64 result = vesk_vm_main(vm);
    std::fflush(stdout);
    if (u32 left = vesk_vm_live_blocks(vm)) std::fprintf(stderr, "vesk_vm_run: program blocks still live at the end: %u\n", left);
    // Workers that did not stop keep using the program: its arena stays.
    if (vesk_vm_destroy(vm)) vesk_arena_destroy(arena);
    if (counting.live) {
        std::fprintf(stderr, "vesk_vm_run: %" PRIu64 " blocks (%" PRIu64 " bytes) were not given back\n", counting.live,
                     counting.bytes);
        return 3;
    }
    return int(result);
}
