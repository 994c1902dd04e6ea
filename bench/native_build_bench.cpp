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
// - the same programs optimised with the planner switched off (VESK_X64_PLAN=off) and their twins
//   built by gcc -O2, with the ratios (goals: gcc -O2 / vesk at least 0.85, planner off / vesk at
//   least 3), instruction counts under callgrind as the same ratios, and the code size of the
//   functions both builds name against gcc -O2's (nm -S);
// - the back end's time per function, planned and not, when the functions grow tenfold;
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
#include <utility>
#include <vector>

#include "bench_files.h"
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

// The instructions a run executes under callgrind, 0 when it could not be counted.
double instructions(const std::string &exe, const std::string &dir) {
    std::string out = dir + "/cg.out";
    std::string cmd = "cd '" + dir + "' && valgrind --tool=callgrind --callgrind-out-file=/dev/null ./" + exe +
                      " >/dev/null 2>'" + out + "'";
    if (std::system(cmd.c_str()) != 0) return 0;
    std::string text = read_file(out);
    size_t at = text.find("Collected : ");
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 12, nullptr);
}

// The total size of the functions both symbol lists name: ours from the build's symbol map,
// gcc's from nm -S; the count of names compared in *common.
void code_sizes(const std::string &map, const std::string &nm, double *ours, double *gcc, int *common) {
    std::vector<std::pair<std::string, double>> mine, theirs;
    for (size_t at = 0; at < map.size();) {
        size_t end = map.find('\n', at);
        if (end == std::string::npos) end = map.size();
        std::string line = map.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        char name[256];
        unsigned long long addr = 0, size = 0;
        if (std::sscanf(line.c_str(), "%llx %llu %255s", &addr, &size, name) == 3) mine.push_back({name, double(size)});
    }
    for (size_t at = 0; at < nm.size();) {
        size_t end = nm.find('\n', at);
        if (end == std::string::npos) end = nm.size();
        std::string line = nm.substr(at, end - at);
        at = end + 1;
        char name[256], kind = 0;
        unsigned long long addr = 0, size = 0;
        if (std::sscanf(line.c_str(), "%llx %llx %c %255s", &addr, &size, &kind, name) == 4 && (kind == 'T' || kind == 't'))
            theirs.push_back({name, double(size)});
    }
    *ours = *gcc = 0;
    *common = 0;
    for (const auto &m : mine)
        for (const auto &t : theirs)
            if (m.first == t.first) {
                *ours += m.second;
                *gcc += t.second;
                ++*common;
            }
}

// A shell command's standard output and error.
std::string capture(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

void programs(const std::string &dir, bool have_gcc) {
    const int runs = 3;
    const std::string src = VESK_BENCH_PROGRAMS;
    if (mkdir((dir + "/lib").c_str(), 0755) != 0) {
        std::perror("mkdir");
        return;
    }
    must_write(dir + "/lib/bench.vesk", kBenchLib);
    bool have_valgrind = installed("valgrind"), have_nm = installed("nm");
    std::printf("bench/programs at their default sizes, CPU time of a run, best of %d: vesk -O0, optimised with the\n"
                "planner off and optimised (planned), beside gcc -O0 and gcc -O2 (a ratio is the other's time over\n"
                "the planned build's, so above 1 means the planned build is faster; \"-O0 twins\" is gcc -O0's time\n"
                "over vesk -O0's, report only):\n",
                runs);
    std::printf("  %-10s %9s %9s %9s %9s %9s %9s %9s %9s %9s  %s\n", "program", "vesk -O0", "noplan", "vesk", "gcc -O0",
                "gcc -O2", "vs -O0", "vs O2", "vs noplan", "-O0 twins", "output");
    struct Counted {
        std::string name;
        double vesk = 0, noplan = 0, gcc2 = 0, size_vesk = 0, size_gcc = 0;
        int common = 0;
    };
    std::vector<Counted> counted;
    for (const char *name : {"fib", "sieve", "nbody", "quicksort", "strings"}) {
        std::string n = name;
        must_write(dir + "/" + n + ".vesk", read_file(src + "/" + n + ".vesk"));
        Run b0 = run_program({VESK_BIN, "build", "-O0", n + ".vesk", "-o", n + "_O0"}, 1, dir);
        Run b1 = run_program({VESK_BIN, "build", "--map", n + ".vesk", "-o", n + "_O1"}, 1, dir);
        Run bn = run_program({"env", "VESK_X64_PLAN=off", VESK_BIN, "build", n + ".vesk", "-o", n + "_noplan"}, 1, dir);
        Run bc = have_gcc ? run_program({"gcc", "-O0", "-o", n + "_gcc", src + "/c/" + n + ".c", "-lm"}, 1, dir) : Run{};
        Run bc2 = have_gcc ? run_program({"gcc", "-O2", "-o", n + "_gcc2", src + "/c/" + n + ".c", "-lm"}, 1, dir) : Run{};
        auto timed = [&](const Run &built, const std::string &exe, std::string *out) {
            if (!built.ok) return Run{1e30, 1e30, false, -1};
            Run r = run_program({"./" + exe}, runs, dir, dir + "/" + exe + ".out");
            *out = read_file(dir + "/" + exe + ".out");
            return r;
        };
        std::string o0, o1, on, oc, oc2;
        Run r0 = timed(b0, n + "_O0", &o0);
        Run r1 = timed(b1, n + "_O1", &o1);
        Run rn = timed(bn, n + "_noplan", &on);
        Run rc = have_gcc ? timed(bc, n + "_gcc", &oc) : Run{1e30, 1e30, false, -1};
        Run rc2 = have_gcc ? timed(bc2, n + "_gcc2", &oc2) : Run{1e30, 1e30, false, -1};
        auto cell = [](const Run &r) {
            char buf[32];
            if (r.ok) std::snprintf(buf, sizeof buf, "%.3f s", r.cpu);
            else std::snprintf(buf, sizeof buf, "failed");
            return std::string(buf);
        };
        auto ratio = [](const Run &other, const Run &ours) {
            char buf[32];
            if (ours.ok && other.ok) std::snprintf(buf, sizeof buf, "%.2fx", other.cpu / std::max(ours.cpu, 1e-4));
            else std::snprintf(buf, sizeof buf, "-");
            return std::string(buf);
        };
        bool differs = false;
        for (const auto &[r, o] : {std::pair<const Run *, const std::string *>{&r0, &o0}, {&rn, &on}, {&rc2, &oc2}})
            differs = differs || (r->ok && rc.ok && *o != oc) || (r->ok && r1.ok && *o != o1);
        const char *same = !rc.ok || !r1.ok ? "-" : differs || o1 != oc ? "DIFFERS" : "same";
        std::printf("  %-10s %9s %9s %9s %9s %9s %9s %9s %9s %9s  %s\n", name, cell(r0).c_str(), cell(rn).c_str(),
                    cell(r1).c_str(), cell(rc).c_str(), cell(rc2).c_str(), ratio(r0, r1).c_str(), ratio(rc2, r1).c_str(),
                    ratio(rn, r1).c_str(), ratio(rc, r0).c_str(), same);
        Counted c;
        c.name = n;
        if (have_valgrind && r1.ok && rn.ok && rc2.ok) {
            c.vesk = instructions(n + "_O1", dir);
            c.noplan = instructions(n + "_noplan", dir);
            c.gcc2 = instructions(n + "_gcc2", dir);
        }
        if (have_nm && b1.ok && bc2.ok)
            code_sizes(read_file(dir + "/" + n + "_O1.map"), capture("nm -S '" + dir + "/" + n + "_gcc2'"), &c.size_vesk,
                       &c.size_gcc, &c.common);
        counted.push_back(c);
    }
    std::printf("  goals: gcc -O2 time / vesk time at least 0.85x, planner-off time / vesk time at least 3x\n");
    if (have_valgrind) {
        std::printf("instructions executed under callgrind (the stable figure on a busy machine), in millions:\n");
        std::printf("  %-10s %12s %12s %12s %9s %9s\n", "program", "noplan", "vesk", "gcc -O2", "vs O2", "vs noplan");
        for (const Counted &c : counted) {
            if (!c.vesk || !c.noplan || !c.gcc2) {
                std::printf("  %-10s not counted\n", c.name.c_str());
                continue;
            }
            std::printf("  %-10s %12.1f %12.1f %12.1f %8.2fx %8.2fx\n", c.name.c_str(), c.noplan / 1e6, c.vesk / 1e6,
                        c.gcc2 / 1e6, c.gcc2 / c.vesk, c.noplan / c.vesk);
        }
    } else {
        std::printf("note: valgrind is not installed here: no instruction counts\n");
    }
    if (have_nm) {
        std::printf("code size of the functions both builds name (symbol map against nm -S of gcc -O2):\n");
        for (const Counted &c : counted)
            if (c.common)
                std::printf("  %-10s %3d functions: vesk %7.0f bytes, gcc -O2 %7.0f bytes, %5.2fx\n", c.name.c_str(),
                            c.common, c.size_vesk, c.size_gcc, c.size_vesk / std::max(c.size_gcc, 1.0));
    }
}

// A program of count functions of about lines lines each: branches, arithmetic and a loop.
std::string long_functions(unsigned count, unsigned lines) {
    std::string v;
    for (unsigned f = 0; f < count; f++) {
        std::string k = std::to_string(f);
        v += "fn work" + k + "(a: i64, b: i64) -> i64 {\n    var s: i64 = a;\n    var i: i64 = 0;\n";
        v += "    while (i < b) {\n";
        for (unsigned l = 0; l < lines; l++) {
            std::string c = std::to_string(l % 13 + 2);
            if (l % 3 == 0) v += "        if (s % " + c + " == 1) { s = s * 3 + i; } else { s = s - i / " + c + "; }\n";
            else if (l % 3 == 1) v += "        s = (s ^ (i << 2)) + " + c + ";\n";
            else v += "        s = s + (s >> 3) * " + c + ";\n";
        }
        v += "        i = i + 1;\n    }\n    return s;\n}\n";
    }
    v += "fn main() -> i32 {\n    var t: i64 = 0;\n";
    for (unsigned f = 0; f < count; f++) v += "    t = t + work" + std::to_string(f) + "(t, 3);\n";
    v += "    return (t % 100) as i32;\n}\n";
    return v;
}

// The "emit executable" time of a build with VESK_TIMING, in ms; -1 when it failed.
double emit_ms(const std::string &dir, const std::string &file, bool plan) {
    double best = -1;
    for (int r = 0; r < 3; r++) {
        std::string out = capture("cd '" + dir + "' && VESK_TIMING=1" + (plan ? "" : " VESK_X64_PLAN=off") + " '" +
                                  VESK_BIN + "' build " + file + " -o " + file + ".exe");
        size_t at = out.find("emit executable");
        if (at == std::string::npos) return -1;
        double ms = std::strtod(out.c_str() + at + 15, nullptr);
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

// The back end's time per function, planned and with the planner off, when the functions
// grow tenfold (goal: near-linear growth; above 3x is flagged).
void back_end_growth(const std::string &dir) {
    const unsigned count = 200, lines[2] = {10, 100};
    double planned[2], off[2];
    std::printf("back-end time (emit executable, best of 3) of %u functions per size:\n", count);
    for (int s = 0; s < 2; s++) {
        std::string file = "long" + std::to_string(lines[s]) + ".vesk";
        must_write(dir + "/" + file, long_functions(count, lines[s]));
        planned[s] = emit_ms(dir, file, true);
        off[s] = emit_ms(dir, file, false);
        std::printf("  %3u-line functions: planned %8.1f ms (%6.3f ms per function), planner off %8.1f ms, ratio %5.2fx\n",
                    lines[s], planned[s], planned[s] / count, off[s], planned[s] / std::max(off[s], 1e-3));
    }
    if (planned[0] > 0 && planned[1] > 0) {
        double g = planned[1] / planned[0], h = off[1] / std::max(off[0], 1e-3);
        std::printf("  growth per 10x function size: planned %5.2fx (per 10x code: %5.2fx)%s, planner off %5.2fx\n", g,
                    g / 10, g / 10 > 3 ? "  FLAG: above 3x linear" : "", h);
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
    back_end_growth(dir);
    byte_copies(dir, have_gcc);
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
