// Test tool: `vesk run` of a root file without imports on a counting host allocator, for the
// fixtures of e2e/run. The exit status is main's result (101 for a trap); 1 when the file does
// not compile; 3 when the program's live-allocation counter is not back at zero or a block was
// not given back to the host allocator, each said on standard error. The globals' drops are on
// and run after a main that ended without a trap, as `vesk test` runs them: what the program
// still holds in its globals at the end is given back, so the count tells what it lost.
//   vesk_run_counted [--listing | --full] [--cpu-mask <n>] [-I <dir>]... [--hot ...] <file>
// With --listing the lowered module is listed on standard output and not run (--full: as
// "tac-full 1"). --cpu-mask sets the processor-feature test mask before lowering, so a
// program sees only those features. -I adds an include directory, as it does for vesk run.
// --hot and the hot-reload test options run the program as `vesk run --hot` does: the
// builds the VM took are freed after it, so the count covers every reload too.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/cmd_run.h"
#include "cli/host.h"
#include "cli/hot_watch.h"
#include "cli/load.h"
#include "front/platform.h"
#include "lower/driver.h"
#include "lower/vec.h"
#include "tac/listing.h"
#include "vm/vm.h"

namespace {

struct Counting {
    u64 live = 0;
    u64 bytes = 0;
};

void *count_alloc(void *user, u64 size) {
    auto *c = static_cast<Counting *>(user);
    void *p = std::malloc(size ? size : 1);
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

}  // namespace

int main(int argc, char **argv) {
    host_binary_stdio();
    bool listing = false, full = false;
    const char *path = nullptr;
    if (parse_global_options(&argc, argv) >= 0) return 2;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--listing") == 0) listing = true;
        else if (std::strcmp(argv[i], "--full") == 0) listing = full = true;
        else if (std::strcmp(argv[i], "--cpu-mask") == 0 && i + 1 < argc) vesk_set_cpu_feature_mask(std::strtoull(argv[++i], nullptr, 0));
        else if (std::strcmp(argv[i], "-I") == 0 && i + 1 < argc) add_extra_path(argv[++i]);
        else if (!path && argv[i][0] != '-') path = argv[i];
        else path = nullptr, i = argc;
    }
    if (!path) {
        std::fputs("usage: vesk_run_counted [--listing | --full] [--cpu-mask <n>] [-I <dir>]... [--hot ...] <file>\n", stderr);
        return 2;
    }
    Arena *arena = nullptr;
    char *text = nullptr;
    if (!listing) vesk_set_lower_global_drops(1);
    AstModule *root = nullptr;
    TacModule *m = compile_for_run(path, &arena, &text, g_hot && !listing, &root);
    HotWatch watch{};
    int status = 1;
    if (!m) {
        cli_compilation_failed();
    } else if (listing) {
        if (full) tac_dump_module_full(m, stdout);
        else tac_dump_module(m, stdout);
        status = 0;
    } else {
        Counting counting;
        VmOptions options{};
        options.alloc_fn = count_alloc;
        options.free_fn = count_free;
        options.alloc_user = &counting;
        // The program runs as vesk run runs it: libraries from its directory, then beside
        // this tool (where the build puts the test library).
        options.native = 1;
        const char *cut = std::strrchr(path, '/');
        options.lib_dir = cut ? path : nullptr;
        options.lib_dir_len = cut ? u32(cut - path) : 0;
        options.home_dir = vesk_home();
        // A write to a closed pipe fails with the broken-pipe code instead of ending the run.
        vesk_ignore_broken_pipe();
        if (g_hot && hot_setup(&watch, path, root)) options.hot = &watch.driver;
        Vm *vm = vesk_vm_create(m, &options);
        if (!vm) {
            std::fputs("vesk_run_counted: the virtual machine cannot be created\n", stderr);
        } else {
            status = int(vesk_vm_main(vm));
            if (!vm->error)
                for (u32 i = 0; i < m->fns_count; i++)
                    if (m->fns[i].block_count && m->fns[i].name_len == 11 && std::memcmp(m->fns[i].name, "__vesk_fini", 11) == 0)
                        vesk_vm_call(vm, i, nullptr, 0);
            std::fflush(stdout);
            if (vm->live_allocs && *vm->live_allocs) {
                std::fprintf(stderr, "vesk_run_counted: %" PRId64 " allocations still live\n", *vm->live_allocs);
                status = 3;
            }
            if (u32 left = vesk_vm_live_blocks(vm)) {
                std::fprintf(stderr, "vesk_run_counted: program blocks still live at the end: %u\n", left);
                status = 3;
            }
            vesk_vm_destroy(vm);
            if (counting.live) {
                std::fprintf(stderr, "vesk_run_counted: %" PRIu64 " blocks (%" PRIu64 " bytes) were not given back\n", counting.live,
                             counting.bytes);
                status = 3;
            }
        }
    }
    forget_loaded_source();
    hot_finish(&watch);
    vesk_arena_destroy(arena);
    std::free(text);
    return status;
}
