// A host of the embeddable library loading a script with a #shader region: the shaders are
// emitted from the context's standard library while the script compiles, and the script hands
// their texts to the host. With two threads, two instances load at once and must hand over the
// texts one load alone gives; run under ThreadSanitizer in the thread tests.
//
// Usage: host_shaders STDLIB_DIR GPU_DIR [threads]
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "veskvm100.h"

namespace {

std::atomic<int> failures{0};

void check(bool ok, const std::string &what) {
    if (ok) return;
    failures++;
    std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

struct Texts {
    std::string glsl, spirv;
};

// The texts the running script handed over, on the thread that runs it.
thread_local Texts taken;

void take(const int64_t *a, int64_t *r) {
    taken.glsl.assign(reinterpret_cast<const char *>(a[0]), size_t(a[1]));
    taken.spirv.assign(reinterpret_cast<const char *>(a[2]), size_t(a[3]));
    r[0] = 1;
}

const char kIface[] = "fn shaders.take(glsl: string, spirv: string) -> i64\n";

const char kScript[] =
    "import gpu from \"gpu\";\n"
    "import shaders from host;\n"
    "fn main() -> i32 { return shaders.take(double.glsl, double.spirv) as i32; }\n"
    "#shader\n"
    "compute(64) fn double(src: []const i32, dst: []i32) {\n"
    "    let i = gpu.global_id().x;\n"
    "    dst[i] = src[i] * 2 + 1;\n"
    "}\n";

// One load and run of the script in an instance of its own, under a name of the thread's so
// that the context's program cache stays out of the way: every load compiles and emits. The
// texts it handed over.
Texts load_and_run(VmContext *c, int thread) {
    taken = Texts{};
    std::string who = "thread " + std::to_string(thread);
    VmInstance *in = __veskvm_instance_create(c, uint64_t(thread), nullptr, 0);
    std::string name = "shaded" + std::to_string(thread) + ".vesk";
    int64_t loaded = __veskvm_instance_load(in, kScript, int64_t(sizeof kScript - 1), name.data(), int64_t(name.size()));
    if (loaded) {
        for (uint32_t i = 0; i < __veskvm_diag_count(in); i++) {
            int64_t n = 0;
            const char *m = __veskvm_diag(in, i, 0, &n);
            std::fprintf(stderr, "%s: %.*s\n", who.c_str(), int(n), m ? m : "");
        }
        check(false, who + ": the script loads (" + std::to_string(loaded) + ")");
    } else {
        check(__veskvm_instance_start(in, "main", 4) == 0, who + ": main starts");
        int64_t r = __veskvm_instance_run(in, 0);
        check(r == 3 && __veskvm_exit_code(in) == 1, who + ": the run ends with the texts handed over");
    }
    __veskvm_instance_destroy(in);
    return taken;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_shaders STDLIB_DIR GPU_DIR [threads]\n");
        return 2;
    }
    int threads = argc > 3 ? std::atoi(argv[3]) : 1;
    // Everything a script may use, and the regions other than code (0x40).
    VmContext *c = __veskvm_context_create("shaders", 7, 0x1f | 0x40, nullptr);
    __veskvm_context_set_stdlib(c, argv[1], int64_t(std::strlen(argv[1])), 0);
    __veskvm_context_add_search(c, argv[2], int64_t(std::strlen(argv[2])));
    int64_t m = __veskvm_context_add_host(c, "shaders", 7, kIface, int64_t(std::strlen(kIface)));
    __veskvm_context_add_entry(c, m, "take", 4, take);
    check(__veskvm_context_seal(c, nullptr) == 0, "the context seals");

    Texts alone = load_and_run(c, 0);
    check(alone.glsl.rfind("#version 430 core\n", 0) == 0, "the GLSL starts with its version: " + alone.glsl.substr(0, 40));
    check(alone.glsl.find("void main()") != std::string::npos, "the GLSL has its entry point");
    // Base64 of the SPIR-V magic number 0x07230203, little-endian.
    check(alone.spirv.rfind("AwIjB", 0) == 0, "the SPIR-V text is Base64 of a module: " + alone.spirv.substr(0, 16));

    if (threads > 1) {
        std::vector<Texts> together(static_cast<size_t>(threads));
        std::vector<std::thread> running;
        for (int t = 0; t < threads; t++) running.emplace_back([&, t] { together[size_t(t)] = load_and_run(c, t + 1); });
        for (std::thread &t : running) t.join();
        for (int t = 0; t < threads; t++) {
            check(together[size_t(t)].glsl == alone.glsl, "thread " + std::to_string(t + 1) + ": the same GLSL");
            check(together[size_t(t)].spirv == alone.spirv, "thread " + std::to_string(t + 1) + ": the same SPIR-V");
        }
    }
    check(__veskvm_context_live(c) == 0, "no instance left");
    __veskvm_context_destroy(c);
    if (failures) {
        std::fprintf(stderr, "embed shaders: %d checks failed\n", failures.load());
        return 1;
    }
    std::printf("embed shaders: the shader texts on %d thread(s) passed\n", threads);
    return 0;
}
