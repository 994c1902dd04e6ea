// Native builds against the C compilers a user would compare them with, side by side in one
// run, best of 3:
// - the generated programs of peers_bench (peer_units.h) at 10k and 100k Vesk lines, each with
//   a main that calls every unit (so that no unit is dropped as unused), built into an
//   executable by `vesk build -O0` and their C twins by `tcc` (compile and link); the ratio is
//   tcc's time over vesk's (goal: above 1), and each tool's growth per tenfold lines is shown
//   beside it; `vesk check` of the same program shows how much of the build is the compile;
// - the programs of bench/programs (integers, floats in nbody, string building), built by
//   `vesk build -O0` and `vesk build` and run beside their C twins in bench/programs/c built by
//   `gcc -O0`: the CPU time of a run, the ratio gcc's over ours, and whether both printed the
//   same. The programs run at their default sizes (their size argument comes from a runtime
//   function the native bridge does not have yet, so a copy of bench/programs/lib/bench.vesk
//   that answers the default is built with them);
// - move_bytes of 1 KiB and of 1 MiB blocks, the same 2 GiB in all, against the C library's
//   memmove called from a gcc -O0 twin (report only).
// A tool that is not installed is skipped with a note.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_units.h"

#ifndef VESK_BIN
#error "VESK_BIN names the vesk program under test"
#endif
#ifndef VESK_BENCH_PROGRAMS
#error "VESK_BENCH_PROGRAMS names bench/programs"
#endif

namespace {

struct Run {
    double wall = 1e30;  // best wall time, seconds
    double cpu = 1e30;   // best user and system time of the child, seconds
    bool ok = true;      // every run exited with 0
    int status = -1;     // the exit status of the last run, -1 for a signal
};

// Runs argv in dir with standard output into out_path (or /dev/null), best of runs.
Run run_program(const std::vector<std::string> &args, int runs, const std::string &dir,
                const std::string &out_path = "/dev/null") {
    Run best;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("/dev/null", O_WRONLY);
            if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
            best.ok = false;
            return best;
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        best.wall = std::min(best.wall, secs);
        best.cpu = std::min(best.cpu, cpu);
        best.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (best.status != 0) best.ok = false;
    }
    return best;
}

bool installed(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

void must_write(const std::string &path, const std::string &text) {
    if (write_file(path, text)) return;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
}

// The generated programs, each ending in a main that calls the first unit (its result is the
// exit status, so that both executables can be seen to agree).
void generated(const std::string &dir, bool have_tcc) {
    const int runs = 3;
    static const unsigned kLines[] = {10000, 100000};
    std::string one;
    unit_vesk(one, 0);
    const unsigned unit_lines = unsigned(std::count(one.begin(), one.end(), '\n'));
    Run vesk[2], tcc[2];
    for (int s = 0; s < 2; s++) {
        unsigned units = kLines[s] / unit_lines;
        std::string v, c;
        for (unsigned n = 0; n < units; n++) {
            unit_vesk(v, n);
            unit_c(c, n);
        }
        v += "fn main() -> i32 {\n    var t: i64 = 0;\n";
        c += "int main(void) {\n    long t = 0;\n";
        for (unsigned n = 0; n < units; n++) {
            std::string k = std::to_string(n);
            v += "    t = t + area" + k + "(Point" + k + " { x: 3, y: 4 }, 9);\n";
            c += "    t = t + area" + k + "((struct Point" + k + "){3, 4}, 9);\n";
        }
        v += "    return (t % 100) as i32;\n}\n";
        c += "    return (int)(t % 100);\n}\n";
        std::string tag = std::to_string(kLines[s]);
        must_write(dir + "/g" + tag + ".vesk", v);
        must_write(dir + "/g" + tag + ".c", c);
        vesk[s] = run_program({VESK_BIN, "build", "-O0", "g" + tag + ".vesk", "-o", "g" + tag + "_vesk"}, runs, dir);
        Run check = run_program({VESK_BIN, "check", "g" + tag + ".vesk"}, runs, dir);
        if (have_tcc) tcc[s] = run_program({"tcc", "g" + tag + ".c", "-o", "g" + tag + "_tcc"}, runs, dir);
        std::printf("%u Vesk lines (%u units), build into an executable, best of %d:\n", kLines[s], units, runs);
        if (vesk[s].ok)
            std::printf("  %-16s %8.1f ms  %10.0f lines/s\n", "vesk build -O0", vesk[s].wall * 1e3,
                        kLines[s] / vesk[s].wall);
        else
            std::printf("  %-16s failed\n", "vesk build -O0");
        if (check.ok) std::printf("  %-16s %8.1f ms  (the compile alone)\n", "vesk check", check.wall * 1e3);
        if (!have_tcc) continue;
        if (!tcc[s].ok) {
            std::printf("  %-16s failed\n", "tcc");
            continue;
        }
        std::printf("  %-16s %8.1f ms\n", "tcc", tcc[s].wall * 1e3);
        if (vesk[s].ok) {
            std::printf("  tcc time / vesk time %6.2fx   (goal: above 1x)\n", tcc[s].wall / vesk[s].wall);
            // Both executables must end the same way.
            int a = run_program({"./g" + tag + "_vesk"}, 1, dir).status;
            int b = run_program({"./g" + tag + "_tcc"}, 1, dir).status;
            if (a != b || a < 0) std::printf("  the executables DIFFER: vesk's ends with %d, tcc's with %d\n", a, b);
        }
    }
    std::printf("growth of the build time per 10x lines:");
    if (vesk[0].ok && vesk[1].ok) std::printf("  vesk build -O0 %5.2fx", vesk[1].wall / vesk[0].wall);
    if (have_tcc && tcc[0].ok && tcc[1].ok) std::printf("  tcc %5.2fx", tcc[1].wall / tcc[0].wall);
    std::printf("\n");
}

// The library of bench/programs with the size argument answered by the default.
constexpr const char *kBenchLib =
    "@link(\"veskrt100\");\n"
    "extern fn __veskrt_alloc(n: i64) -> i64;\n"
    "extern fn __veskrt_free(block: i64, size: i64) -> i64;\n"
    "extern fn __veskrt_write(handle: i64, buf: *const u8, n: i64) -> i64;\n"
    "pub fn size_arg(default: i64) -> i64 { return default; }\n"
    "pub fn alloc(n: i64) -> i64 { return __veskrt_alloc(n); }\n"
    "pub fn free(block: i64, n: i64) { __veskrt_free(block, n); }\n"
    "pub fn print(text: string) { __veskrt_write(1, &text[0], text.len); }\n";

void programs(const std::string &dir, bool have_gcc) {
    const int runs = 3;
    const std::string src = VESK_BENCH_PROGRAMS;
    if (mkdir((dir + "/lib").c_str(), 0755) != 0) {
        std::perror("mkdir");
        return;
    }
    must_write(dir + "/lib/bench.vesk", kBenchLib);
    std::printf("bench/programs at their default sizes, CPU time of a run, best of %d (a ratio is gcc -O0's time\n"
                "over ours, so above 1 means ours is faster):\n",
                runs);
    std::printf("  %-10s %12s %12s %12s %10s %10s  %s\n", "program", "vesk -O0", "vesk", "gcc -O0", "vs -O0", "vs vesk",
                "output");
    for (const char *name : {"fib", "sieve", "nbody", "quicksort", "strings"}) {
        std::string n = name;
        must_write(dir + "/" + n + ".vesk", read_file(src + "/" + n + ".vesk"));
        Run b0 = run_program({VESK_BIN, "build", "-O0", n + ".vesk", "-o", n + "_O0"}, 1, dir);
        Run b1 = run_program({VESK_BIN, "build", n + ".vesk", "-o", n + "_O1"}, 1, dir);
        Run bc = have_gcc ? run_program({"gcc", "-O0", "-o", n + "_gcc", src + "/c/" + n + ".c", "-lm"}, 1, dir) : Run{};
        auto timed = [&](const Run &built, const char *exe, std::string *out) {
            if (!built.ok || !exe) return Run{1e30, 1e30, false, -1};
            Run r = run_program({std::string("./") + exe}, runs, dir, dir + "/" + exe + ".out");
            *out = read_file(dir + "/" + exe + ".out");
            return r;
        };
        std::string o0, o1, oc;
        Run r0 = timed(b0, (n + "_O0").c_str(), &o0);
        Run r1 = timed(b1, (n + "_O1").c_str(), &o1);
        Run rc = have_gcc ? timed(bc, (n + "_gcc").c_str(), &oc) : Run{1e30, 1e30, false, -1};
        auto cell = [](const Run &r) {
            char buf[32];
            if (r.ok) std::snprintf(buf, sizeof buf, "%.3f s", r.cpu);
            else std::snprintf(buf, sizeof buf, "failed");
            return std::string(buf);
        };
        auto ratio = [](const Run &ours, const Run &gcc) {
            char buf[32];
            if (ours.ok && gcc.ok) std::snprintf(buf, sizeof buf, "%.2fx", gcc.cpu / std::max(ours.cpu, 1e-4));
            else std::snprintf(buf, sizeof buf, "-");
            return std::string(buf);
        };
        const char *same = !rc.ok || (!r0.ok && !r1.ok)                ? "-"
                           : (r0.ok && o0 != oc) || (r1.ok && o1 != oc) ? "DIFFERS"
                                                                        : "same";
        std::printf("  %-10s %12s %12s %12s %10s %10s  %s\n", name, cell(r0).c_str(), cell(r1).c_str(),
                    cell(rc).c_str(), ratio(r0, rc).c_str(), ratio(r1, rc).c_str(), same);
    }
}

// The same bytes copied count times between two blocks of size bytes, and the sum of a few of
// them printed, by move_bytes and by memmove.
std::string move_vesk(long size, long count) {
    std::string s = std::to_string(size), c = std::to_string(count);
    return "import bench from \"lib/bench\";\n"
           "fn main() -> i32 {\n"
           "    let src = bench.alloc(" + s + ") as *u8;\n"
           "    let dst = bench.alloc(" + s + ") as *u8;\n"
           "    for (i in 0..64) { let p: *u8 = @offset(src, i * (" + s + " / 64)); *p = (i + 1) as u8; }\n"
           "    var sum: i64 = 0;\n"
           "    for (k in 0.." + c + ") {\n"
           "        @move_bytes(dst, src, " + s + ");\n"
           "        let p: *u8 = @offset(dst, (k & 63) * (" + s + " / 64));\n"
           "        sum = sum + *p as i64;\n"
           "    }\n"
           "    bench.print(\"{sum}\\n\");\n"
           "    return 0;\n"
           "}\n";
}

std::string move_c(long size, long count) {
    std::string s = std::to_string(size), c = std::to_string(count);
    return "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
           "int main(void) {\n"
           "    unsigned char *src = calloc(1, " + s + "), *dst = calloc(1, " + s + ");\n"
           "    if (!src || !dst) return 1;\n"
           "    for (long i = 0; i < 64; i++) src[i * (" + s + " / 64)] = (unsigned char)(i + 1);\n"
           "    long sum = 0;\n"
           "    for (long k = 0; k < " + c + "; k++) {\n"
           "        memmove(dst, src, " + s + ");\n"
           "        sum += dst[(k & 63) * (" + s + " / 64)];\n"
           "    }\n"
           "    printf(\"%ld\\n\", sum);\n"
           "    return 0;\n"
           "}\n";
}

void byte_copies(const std::string &dir, bool have_gcc) {
    const int runs = 3;
    std::printf("move_bytes against memmove, 2 GiB copied in blocks, CPU time of a run, best of %d (a ratio is\n"
                "memmove's time over ours):\n",
                runs);
    std::printf("  %-10s %12s %12s %10s  %s\n", "block", "vesk -O0", "memmove", "ratio", "output");
    const struct {
        const char *name;
        long size, count;
    } cases[] = {{"1 KiB", 1024, 2097152}, {"1 MiB", 1048576, 2048}};
    for (const auto &c : cases) {
        std::string n = c.size == 1024 ? "move1k" : "move1m";
        must_write(dir + "/" + n + ".vesk", move_vesk(c.size, c.count));
        must_write(dir + "/" + n + ".c", move_c(c.size, c.count));
        Run bv = run_program({VESK_BIN, "build", "-O0", n + ".vesk", "-o", n + "_vesk"}, 1, dir);
        Run bc = have_gcc ? run_program({"gcc", "-O0", "-o", n + "_gcc", n + ".c"}, 1, dir) : Run{};
        Run rv = bv.ok ? run_program({"./" + n + "_vesk"}, runs, dir, dir + "/" + n + "_vesk.out") : Run{1e30, 1e30, false, -1};
        Run rc = have_gcc && bc.ok ? run_program({"./" + n + "_gcc"}, runs, dir, dir + "/" + n + "_gcc.out")
                                   : Run{1e30, 1e30, false, -1};
        char a[32], b[32], r[32];
        std::snprintf(a, sizeof a, rv.ok ? "%.3f s" : "failed", rv.cpu);
        std::snprintf(b, sizeof b, rc.ok ? "%.3f s" : "-", rc.cpu);
        std::snprintf(r, sizeof r, rv.ok && rc.ok ? "%.2fx" : "-", rc.cpu / std::max(rv.cpu, 1e-4));
        const char *same = !(rv.ok && rc.ok) ? "-"
                           : read_file(dir + "/" + n + "_vesk.out") == read_file(dir + "/" + n + "_gcc.out") ? "same"
                                                                                                             : "DIFFERS";
        std::printf("  %-10s %12s %12s %10s  %s\n", c.name, a, b, r, same);
    }
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/vesk-native-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dir_template;
    bool have_tcc = installed("tcc"), have_gcc = installed("gcc");
    if (!have_tcc) std::printf("note: tcc is not installed here: skipped\n");
    if (!have_gcc) std::printf("note: gcc is not installed here: skipped\n");
    generated(dir, have_tcc);
    programs(dir, have_gcc);
    byte_copies(dir, have_gcc);
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
