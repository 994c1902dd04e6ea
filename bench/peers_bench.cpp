// The front end against the tools a user would compare it with, side by side in one run:
// equivalent generated programs in Vesk, Lua, C and Go (the same units in each: a struct, a
// function with arithmetic, a for and a while loop, an if/else, a call with a struct value) at
// 10k, 100k and 1M Vesk lines. Timed, best of 3: reading the Vesk file in this process, then as
// programs `vesk ast` (into /dev/null), `vesk tokens`, `vesk fmt --stdout` on a formatted copy,
// `luac5.4 -p`, `tcc -c`, `clang -fsyntax-only` and `gofmt`. A peer that is not installed is
// skipped with a note. Ratios are peer time over Vesk time on the same units, so above 1 means
// Vesk is faster; peak RSS comes from the child's resource usage.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/read_file.h"
#include "bench_files.h"
#include "peer_units.h"

#ifndef VESK_BIN
#error "VESK_BIN names the vesk program under test"
#endif

namespace {

u64 count_lines(const std::string &s) { return u64(std::count(s.begin(), s.end(), '\n')); }

struct Program {
    std::string path;
    u64 lines = 0;
    u64 bytes = 0;
};

Program generate(const std::string &dir, const char *name, const char *ext, const char *head,
                 void (*unit)(std::string &, unsigned), unsigned units) {
    std::string text = head;
    for (unsigned n = 0; n < units; n++) unit(text, n);
    Program p;
    p.path = dir + "/" + name + ext;
    p.lines = count_lines(text);
    p.bytes = text.size();
    if (!write_file(p.path, text)) {
        std::fprintf(stderr, "cannot write %s\n", p.path.c_str());
        std::exit(1);
    }
    return p;
}

struct Run {
    double seconds = 0;  // best wall time
    u64 peak_rss = 0;    // bytes, largest of the runs
    bool ok = false;     // every run exited with 0
};

// Runs argv with standard output into /dev/null (or the file named), best of runs.
Run run_program(const std::vector<std::string> &args, int runs, const char *out_path = "/dev/null") {
    Run best;
    best.seconds = 1e30;
    best.ok = true;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A forked child's peak counts the pages it shares with this process until it execs, so
    // this process gives back what it freed first.
    malloc_trim(0);
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("/dev/null", O_WRONLY);
            if (out < 0 || err < 0) _exit(126);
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
        best.seconds = std::min(best.seconds, secs);
        best.peak_rss = std::max(best.peak_rss, u64(usage.ru_maxrss) * 1024);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) best.ok = false;
    }
    return best;
}

// Reading the whole Vesk file in this process: split, scan and parse, best of runs.
Run read_in_process(const std::string &path, int runs) {
    Run best;
    best.seconds = 1e30;
    best.ok = true;
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f) {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        Arena *arena = vesk_arena_create(vesk_arena_size_for_source(text.size()));
        SourceText source{path.c_str(), text.data(), text.size()};
        AstModule *m = arena ? vesk_read_module(arena, &source, nullptr, nullptr, nullptr) : nullptr;
        vesk_arena_destroy(arena);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best.seconds = std::min(best.seconds, secs);
        if (!m) best.ok = false;
    }
    return best;
}

struct Tool {
    const char *name;     // as printed
    const char *program;  // looked up on PATH; null for an in-process figure
    int lang;             // 0 Vesk, 1 Lua, 2 C, 3 Go
};

const Tool kTools[] = {
    {"parse (in process)", nullptr, 0},
    {"vesk ast", VESK_BIN, 0},
    {"vesk tokens", VESK_BIN, 0},
    {"vesk fmt", VESK_BIN, 0},
    {"luac5.4 -p", "luac5.4", 1},
    {"tcc -c", "tcc", 2},
    {"clang -fsyntax-only", "clang", 2},
    {"gofmt", "gofmt", 3},
};
constexpr int kToolCount = int(sizeof kTools / sizeof kTools[0]);
enum { T_PARSE, T_AST, T_TOKENS, T_FMT, T_LUAC, T_TCC, T_CLANG, T_GOFMT };

std::vector<std::string> command(int tool, const Program &p, const std::string &formatted) {
    switch (tool) {
    case T_AST: return {VESK_BIN, "ast", p.path};
    case T_TOKENS: return {VESK_BIN, "tokens", p.path};
    case T_FMT: return {VESK_BIN, "fmt", "--stdout", formatted};
    case T_LUAC: return {"luac5.4", "-p", p.path};
    // tcc replaces its output file, so the object goes to scratch: never "-o /dev/null".
    case T_TCC: return {"tcc", "-c", p.path, "-o", p.path + ".o"};
    case T_CLANG: return {"clang", "-fsyntax-only", "-w", p.path};
    case T_GOFMT: return {"gofmt", p.path};
    default: return {};
    }
}

struct Size {
    unsigned vesk_lines;
    Program prog[4];
    std::string formatted;
    Run runs[kToolCount];
    bool present[kToolCount];
};

double lines_per_second(const Size &z, int tool) {
    return double(z.prog[kTools[tool].lang].lines) / z.runs[tool].seconds;
}

void print_ratio(const Size &z, int vesk, int peer, const char *goal) {
    if (!z.present[peer] || !z.runs[peer].ok || !z.runs[vesk].ok) return;
    std::printf("  %-12s vs %-20s %6.2fx%s\n", kTools[vesk].name, kTools[peer].name,
                z.runs[peer].seconds / z.runs[vesk].seconds, goal);
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/vesk-peers-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dir_template;
    const int runs = 3;
    std::string one;
    unit_vesk(one, 0);
    const unsigned unit_lines = unsigned(count_lines(one));
    static const unsigned kLines[] = {10000, 100000, 1000000};
    std::vector<Size> sizes(3);

    bool present[kToolCount];
    for (int t = 0; t < kToolCount; t++) {
        present[t] = !kTools[t].program || installed(kTools[t].program) || kTools[t].program == std::string(VESK_BIN);
        if (!present[t]) std::printf("note: %s is not installed here: skipped\n", kTools[t].program);
    }

    for (int s = 0; s < 3; s++) {
        Size &z = sizes[s];
        z.vesk_lines = kLines[s];
        unsigned units = kLines[s] / unit_lines;
        std::string tag = std::to_string(kLines[s]);
        z.prog[0] = generate(dir, ("p" + tag).c_str(), ".vesk", "", unit_vesk, units);
        z.prog[1] = generate(dir, ("p" + tag).c_str(), ".lua", "", unit_lua, units);
        z.prog[2] = generate(dir, ("p" + tag).c_str(), ".c", "", unit_c, units);
        z.prog[3] = generate(dir, ("p" + tag).c_str(), ".go", "package main\n\n", unit_go, units);
        // The formatted copy is the formatter's own output of the program.
        z.formatted = dir + "/f" + tag + ".vesk";
        Run made = run_program({VESK_BIN, "fmt", "--stdout", z.prog[0].path}, 1, z.formatted.c_str());
        if (!made.ok) std::printf("note: vesk fmt refused the %u-line program\n", kLines[s]);
        // The programs first: the reading in this process grows it, and a child's peak would
        // count that.
        for (int t = 0; t < kToolCount; t++) {
            z.present[t] = present[t];
            if (present[t] && t != T_PARSE) z.runs[t] = run_program(command(t, z.prog[kTools[t].lang], z.formatted), runs);
        }
        z.runs[T_PARSE] = read_in_process(z.prog[0].path, runs);
    }

    for (const Size &z : sizes) {
        std::printf("%u Vesk lines (%.1f MB; Lua %llu lines, C %llu, Go %llu), best of %d:\n",
                    z.vesk_lines, double(z.prog[0].bytes) / 1e6, (unsigned long long)z.prog[1].lines,
                    (unsigned long long)z.prog[2].lines, (unsigned long long)z.prog[3].lines, runs);
        for (int t = 0; t < kToolCount; t++) {
            if (!z.present[t]) continue;
            const Run &r = z.runs[t];
            if (!r.ok) {
                std::printf("  %-20s failed\n", kTools[t].name);
                continue;
            }
            const Program &p = z.prog[kTools[t].lang];
            std::printf("  %-20s %10.0f lines/s  %8.1f ms", kTools[t].name, lines_per_second(z, t),
                        r.seconds * 1e3);
            if (kTools[t].program)
                std::printf("  peak RSS %7.1f MB = %5.2f bytes per source byte", double(r.peak_rss) / 1e6,
                            double(r.peak_rss) / double(p.bytes));
            std::printf("\n");
        }
        std::printf(" ratios (peer time / Vesk time on the same units):\n");
        print_ratio(z, T_PARSE, T_LUAC, "   (goal: at least 2x)");
        print_ratio(z, T_AST, T_LUAC, "   (goal: at least 1.5x)");
        print_ratio(z, T_AST, T_TCC, "");
        print_ratio(z, T_AST, T_CLANG, "");
        print_ratio(z, T_FMT, T_GOFMT, "   (goal: at least 5x)");
        if (z.runs[T_TOKENS].ok && z.runs[T_AST].ok)
            std::printf("  %-12s vs %-20s %6.2fx   (goal: at least 1x)\n", "vesk tokens", "vesk ast",
                        z.runs[T_AST].seconds / z.runs[T_TOKENS].seconds);
    }

    std::printf("growth of the time per 10x lines (goal: at most 11x):\n");
    for (int t = 0; t < kToolCount; t++) {
        if (!present[t]) continue;
        std::printf("  %-20s", kTools[t].name);
        for (int s = 1; s < 3; s++) {
            const Run &a = sizes[s - 1].runs[t], &b = sizes[s].runs[t];
            if (a.ok && b.ok)
                std::printf("  %uk->%uk %5.2fx", kLines[s - 1] / 1000, kLines[s] / 1000, b.seconds / a.seconds);
        }
        std::printf("\n");
    }

    for (const Size &z : sizes) {
        for (const Program &p : z.prog) std::remove(p.path.c_str());
        std::remove((z.prog[2].path + ".o").c_str());
        std::remove(z.formatted.c_str());
    }
    rmdir(dir.c_str());
    return 0;
}
