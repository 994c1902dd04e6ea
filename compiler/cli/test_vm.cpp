// The test child with the virtual-machine backend: one file loaded with its #test region, its
// program compiled and linked as for a run, and every test run in a fresh virtual machine,
// reported in the record stream the parent reads back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli.h"
#include "cmd_check.h"
#include "cmd_run.h"
#include "cmd_test.h"
#include "front/regions.h"
#include "load.h"
#include "lower/driver.h"
#include "root_load.h"
#include "runtime_link.h"
#include "test_child.h"
#include "tac/dce.h"
#include "vm/vm.h"

namespace {

constexpr char kTestPrefix[] = "__test_";
constexpr u32 kTestPrefixLen = 7;

bool named(const TacFn &f, const char *name) {
    u32 n = u32(std::strlen(name));
    return f.name && f.name_len == n && std::memcmp(f.name, name, n) == 0;
}

// The program of the test file, compiled and linked as a run links it; null after a report.
TacModule *compile_tests(Arena **arena, TestLoad *load) {
    RootInput &in = load->in;
    AstModule *root = nullptr;
    TacModule *tac = compile_for_vm(&in, arena, &root);
    // A root that did not read has said why.
    if (!root) return nullptr;
    if (!tac || g_diag_ctx.error_count) {
        cli_compilation_failed();
        return nullptr;
    }
    LinkedSources linked;
    bool linked_ok = link_runtime(*arena, tac, in.include_paths, in.include_count, &linked, true);
    linked_sources_free(&linked);
    if (!linked_ok) return nullptr;
    run_dce(tac, false);
    return tac;
}

void marker_line() {
    std::fwrite(kTestRecordMarker, 1, kTestRecordMarkerLen, stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int test_vm_child(const char *path, const char *filter, const char *const *substitutes, u32 substitute_count) {
    TestLoad load;
    if (!test_load(path, substitutes, substitute_count, &load)) {
        std::free(load.text);
        return 1;
    }
    Arena *arena = nullptr;
    vesk_set_lower_global_drops(1);
    TacModule *program = compile_tests(&arena, &load);
    u32 passed = 0, failed = 0, skipped = 0, total = 0;
    if (program) {
        vm_set_lib_dirs(path);
        const char *args[] = {path};
        vesk_vm_set_args(args, 1);
        vesk_vm_set_optimize(g_opt_O0 ? 0 : 1);
        i32 setup = -1, teardown = -1;
        for (u32 i = 0; i < program->fns_count; i++) {
            const TacFn &f = program->fns[i];
            if (!f.block_count) continue;
            if (named(f, "__vkt_setup")) setup = i32(i);
            if (named(f, "__vkt_teardown")) teardown = i32(i);
        }
        for (u32 i = 0; i < program->fns_count; i++) {
            const TacFn &f = program->fns[i];
            if (f.name_len <= kTestPrefixLen || std::memcmp(f.name, kTestPrefix, kTestPrefixLen) != 0) continue;
            if (!f.block_count || i32(i) == setup || i32(i) == teardown) continue;
            const char *name = f.name + kTestPrefixLen;
            u32 len = f.name_len - kTestPrefixLen;
            if (!test_name_matches(name, len, filter)) continue;
            total++;
            marker_line();
            std::printf("  test \"%.*s\" ... ", int(len), name);
            std::fflush(stdout);
            i64 outcome = vesk_vm_run_test(program, setup, i, teardown);
            std::fflush(stdout);
            if (outcome == 0) {
                passed++;
                std::fputs("ok\n", stdout);
            } else if (outcome == -2) {
                skipped++;
                std::fputs("skipped\n", stdout);
            } else {
                failed++;
                std::fputs("FAILED\n", stdout);
            }
        }
        marker_line();
        std::printf("\nresults: %u passed, %u failed, %u skipped, %u total\n", passed, failed, skipped, total);
        std::fflush(stdout);
    }
    forget_loaded_source();
    vesk_arena_destroy(arena);
    std::free(load.text);
    return !program || failed ? 1 : 0;
}
