// The reading of a test file that both backends of a test child start from, and the private
// temporary directories of the test command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "cmd_check.h"
#include "front/platform.h"
#include "front/regions.h"
#include "load.h"
#include "root_load.h"
#include "test_child.h"
#include "test_spawn.h"

namespace {

// The file exists, splits and has no #test region: said here, before its code is compiled. A
// file that does not split is left to the reader, which reports why.
bool lacks_test_region(const char *path) {
    u64 len = 0;
    char *text = read_file(path, &len);
    if (!text) return false;
    SourceText source{path, text, len};
    RegionList regions{};
    bool lacks = false;
    if (vesk_split_regions(&source, &regions, nullptr, nullptr) == 0) {
        lacks = true;
        for (u32 i = 0; i < regions.count; i++)
            if (regions.regions[i].kind == REGION_TEST) lacks = false;
    }
    std::free(text);
    return lacks;
}

}  // namespace

bool test_load(const char *path, const char *const *substitutes, u32 substitute_count, TestLoad *out) {
    if (lacks_test_region(path)) {
        std::fprintf(stderr, "no #test region found in '%s'\n", path);
        return false;
    }
    check_begin_file(path);
    if (!root_input(path, true, true, &out->in, &out->text)) return false;
    for (u32 i = 0; i < substitute_count; i++) {
        const char *eq = std::strchr(substitutes[i], '=');
        out->subs.push_back(ModuleSubstitute{substitutes[i], u32(eq - substitutes[i]), eq + 1});
    }
    out->in.subs = out->subs.data();
    out->in.sub_count = substitute_count;
    return true;
}

bool test_make_temp_dir(char *dir, u32 cap) {
    char temp[1024];
    if (!vesk_temp_dir(temp, sizeof temp)) return false;
    unsigned long pid = test_process_id();
    for (u32 attempt = 0; attempt < 100; attempt++) {
        int n = std::snprintf(dir, cap, "%svesk-test-%lu-%u", temp, pid, attempt);
        if (n < 0 || u32(n) >= cap) return false;
        if (test_make_private_dir(dir)) return true;
    }
    return false;
}
