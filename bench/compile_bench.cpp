// The compile commands against the peers a user would compare them with, in one run, on
// generated programs of 20k and 200k Vesk lines with their C and Lua twins (peer_units.h):
// the arithmetic units, and many small functions that build strings. For each program:
// `vesk ast`, `vesk check`, `vesk build -O0`, `vesk run` and `vesk run -O0` beside
// `luac5.4 -p`, `tcc` (compile and link) and `lua5.4`; then `vesk run` of hello world beside
// lua5.4 printing the same. Each figure is the least CPU time (user and system) of the child
// over several runs, with its peak RSS and, under callgrind, its instruction count; the ratios
// and each command's growth per tenfold lines are printed with their goals. The programs end
// with the same exit status in every language, which the bench checks.
//   VESK_BENCH_RUNS=N     runs per figure (default 3)
//   VESK_BENCH_CALLGRIND=0 leaves out the instruction counts (they take minutes at 200k lines)
//   VESK_BENCH_ONLY=20k   only the smaller programs
// A peer that is not installed is skipped with a note.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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
#ifndef VESK_BENCH_HELLO
#error "VESK_BENCH_HELLO names the hello world example"
#endif

namespace {

struct Run {
    double cpu = 1e30;  // least user and system time of the child, seconds
    double rss = 0;     // largest peak RSS, bytes
    double ins = 0;     // instructions under callgrind, 0 when not counted
    int status = -1;    // exit status of the last run, -1 for a signal or a failure to start
    bool ok = false;    // every run exited with the same status and no signal
};

std::string g_dir;

// Runs argv in the scratch directory with its output into /dev/null, runs times.
Run run_program(const std::vector<std::string> &args, int runs) {
    Run best;
    best.ok = true;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A child's peak counts the pages it shares with this process until it execs, so this
    // process gives back the generated texts it freed first.
    malloc_trim(0);
    for (int r = 0; r < runs; r++) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            if (null < 0 || chdir(g_dir.c_str()) != 0) _exit(126);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage = {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
            best.ok = false;
            return best;
        }
        double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        best.cpu = std::min(best.cpu, cpu);
        best.rss = std::max(best.rss, double(usage.ru_maxrss) * 1024);
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code < 0 || code == 126 || code == 127 || (r > 0 && code != best.status)) best.ok = false;
        best.status = code;
    }
    return best;
}

// The instructions argv executes under callgrind, 0 when they could not be counted.
double instructions(const std::vector<std::string> &args) {
    std::string cmd = "cd '" + g_dir + "' && valgrind --tool=callgrind --callgrind-out-file=/dev/null";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " >/dev/null 2>cg.out";
    if (std::system(cmd.c_str()) == -1) return 0;
    std::string text = read_file(g_dir + "/cg.out");
    size_t at = text.find("Collected : ");
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + 12, nullptr);
}

enum Cmd { C_AST, C_CHECK, C_BUILD, C_RUN, C_RUN_O0, C_LUAC, C_TCC, C_LUA, C_COUNT };
const char *const kCmdName[C_COUNT] = {"vesk ast", "vesk check", "vesk build -O0", "vesk run",
                                       "vesk run -O0", "luac5.4 -p", "tcc", "lua5.4"};
const char *const kPeer[C_COUNT] = {nullptr, nullptr, nullptr, nullptr, nullptr, "luac5.4", "tcc", "lua5.4"};
bool g_present[C_COUNT];

std::vector<std::string> command(int c, const std::string &stem) {
    std::string v = stem + ".vesk";
    switch (c) {
    case C_AST: return {VESK_BIN, "ast", v};
    case C_CHECK: return {VESK_BIN, "check", v};
    case C_BUILD: return {VESK_BIN, "build", "-O0", v, "-o", stem + "_vesk"};
    case C_RUN: return {VESK_BIN, "run", v};
    case C_RUN_O0: return {VESK_BIN, "run", "-O0", v};
    case C_LUAC: return {"luac5.4", "-p", stem + ".lua"};
    case C_TCC: return {"tcc", stem + ".c", "-o", stem + "_tcc"};
    default: return {"lua5.4", stem + ".lua"};
    }
}

struct Program {
    unsigned lines = 0;  // Vesk lines
    double bytes = 0;    // Vesk source bytes
    Run runs[C_COUNT];
};

Program measure(const char *kind, bool strings, unsigned target_lines, int runs, bool count) {
    std::string one;
    strings ? unit_vesk_strings(one, 0) : unit_vesk(one, 0);
    unsigned units = target_lines / unsigned(std::count(one.begin(), one.end(), '\n'));
    std::string stem = std::string(kind) + std::to_string(target_lines / 1000) + "k";
    std::string v = peer_program(PEER_VESK, strings, units);
    must_write(g_dir + "/" + stem + ".vesk", v);
    must_write(g_dir + "/" + stem + ".lua", peer_program(PEER_LUA, strings, units));
    must_write(g_dir + "/" + stem + ".c", peer_program(PEER_C, strings, units));
    Program p;
    p.lines = unsigned(std::count(v.begin(), v.end(), '\n'));
    p.bytes = double(v.size());
    for (int c = 0; c < C_COUNT; c++) {
        if (!g_present[c]) continue;
        p.runs[c] = run_program(command(c, stem), runs);
        if (count && p.runs[c].ok) p.runs[c].ins = instructions(command(c, stem));
    }
    // Running the program: vesk run and -O0, tcc's executable and lua5.4 end alike.
    int want = g_present[C_TCC] && p.runs[C_TCC].ok ? run_program({"./" + stem + "_tcc"}, 1).status : -1;
    if (p.runs[C_BUILD].ok) {
        int got = run_program({"./" + stem + "_vesk"}, 1).status;
        if (want < 0) want = got;
        if (got != want) std::printf("  note: %s's vesk executable ends with %d, tcc's with %d\n", stem.c_str(), got, want);
    }
    for (int c : {C_RUN, C_RUN_O0, C_LUA})
        if (g_present[c] && p.runs[c].status != want)
            std::printf("  note: %s under %s ends with %d, expected %d\n", stem.c_str(), kCmdName[c], p.runs[c].status,
                        want);
    // A compile command fails when it does not exit with 0; a run's status is the program's.
    for (int c : {C_AST, C_CHECK, C_BUILD, C_LUAC, C_TCC})
        if (p.runs[c].status != 0) p.runs[c].ok = false;
    return p;
}

void print_program(const char *title, const Program &p) {
    std::printf("%s, %u Vesk lines (%.1f MB):\n", title, p.lines, p.bytes / 1e6);
    for (int c = 0; c < C_COUNT; c++) {
        if (!g_present[c]) continue;
        const Run &r = p.runs[c];
        if (!r.ok) {
            std::printf("  %-16s failed (status %d)\n", kCmdName[c], r.status);
            continue;
        }
        std::printf("  %-16s %9.1f ms CPU  %6.2f M lines/s  peak %7.1f MB = %5.1f bytes per source byte", kCmdName[c],
                    r.cpu * 1e3, p.lines / r.cpu / 1e6, r.rss / 1e6, r.rss / p.bytes);
        if (r.ins > 0) std::printf("  %8.1f M instructions", r.ins / 1e6);
        std::printf("\n");
    }
}

// The ratio of a over b in CPU time, and in instructions where both were counted.
void print_ratio(const Program &p, int a, int b, const char *what, const char *goal) {
    const Run &x = p.runs[a], &y = p.runs[b];
    if (!g_present[a] || !g_present[b] || !x.ok || !y.ok) return;
    std::printf("  %-34s %6.2fx", what, x.cpu / y.cpu);
    if (x.ins > 0 && y.ins > 0) std::printf("  (instructions %6.2fx)", x.ins / y.ins);
    std::printf("   goal: %s\n", goal);
}

void print_ratios(const Program &p) {
    print_ratio(p, C_TCC, C_BUILD, "tcc / vesk build -O0", "at least 1.0x");
    print_ratio(p, C_CHECK, C_AST, "vesk check / vesk ast", "at most 2x");
    print_ratio(p, C_LUAC, C_AST, "luac5.4 -p / vesk ast", "at least 2x");
    print_ratio(p, C_RUN, C_CHECK, "vesk run / vesk check", "at most 2x");
    print_ratio(p, C_RUN_O0, C_CHECK, "vesk run -O0 / vesk check", "report");
    print_ratio(p, C_LUA, C_RUN, "lua5.4 / vesk run", "report");
    if (p.runs[C_CHECK].ok)
        std::printf("  %-34s %6.2f M lines/s   goal: at least 2\n", "vesk check", p.lines / p.runs[C_CHECK].cpu / 1e6);
    for (int c : {C_CHECK, C_BUILD})
        if (p.runs[c].ok)
            std::printf("  %-34s %6.1f bytes per source byte   goal: at most 15\n",
                        (std::string("peak of ") + kCmdName[c]).c_str(), p.runs[c].rss / p.bytes);
}

void print_growth(const char *title, const Program &small, const Program &big) {
    std::printf("%s: growth per 10x lines (goal: at most 11x)\n", title);
    for (int c = 0; c < C_COUNT; c++) {
        const Run &a = small.runs[c], &b = big.runs[c];
        if (!g_present[c] || !a.ok || !b.ok) continue;
        std::printf("  %-16s %6.2fx", kCmdName[c], b.cpu / a.cpu);
        if (a.ins > 0 && b.ins > 0) std::printf("  (instructions %6.2fx)", b.ins / a.ins);
        std::printf("\n");
    }
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/vesk-compile-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = dir_template;
    const char *runs_env = std::getenv("VESK_BENCH_RUNS");
    const int runs = runs_env && std::atoi(runs_env) > 0 ? std::atoi(runs_env) : 3;
    const char *cg_env = std::getenv("VESK_BENCH_CALLGRIND");
    const bool count = installed("valgrind") && !(cg_env && std::strcmp(cg_env, "0") == 0);
    const char *only = std::getenv("VESK_BENCH_ONLY");
    const bool big = !(only && std::strcmp(only, "20k") == 0);
    for (int c = 0; c < C_COUNT; c++) {
        g_present[c] = !kPeer[c] || installed(kPeer[c]);
        if (!g_present[c]) std::printf("note: %s is not installed here: skipped\n", kPeer[c]);
    }
    std::printf("least CPU time of %d runs%s\n", runs, count ? "; instructions under callgrind" : "");

    struct Kind {
        const char *stem, *title;
        bool strings;
    };
    const Kind kinds[] = {{"units", "arithmetic units", false}, {"strings", "string-building functions", true}};
    for (const Kind &k : kinds) {
        Program small = measure(k.stem, k.strings, 20000, runs, count);
        print_program(k.title, small);
        print_ratios(small);
        if (!big) continue;
        Program large = measure(k.stem, k.strings, 200000, runs, count);
        print_program(k.title, large);
        print_ratios(large);
        print_growth(k.title, small, large);
    }

    // Start-up: hello world.
    must_write(g_dir + "/hello.lua", "local name = \"world\"\nprint(\"hello, \" .. name .. \"!\")\n"
                                     "for i = 1, 3 do print(i) end\n");
    Run vesk = run_program({VESK_BIN, "run", VESK_BENCH_HELLO}, std::max(runs, 5));
    Run lua = g_present[C_LUA] ? run_program({"lua5.4", "hello.lua"}, std::max(runs, 5)) : Run{};
    if (count) {
        vesk.ins = instructions({VESK_BIN, "run", VESK_BENCH_HELLO});
        if (lua.ok) lua.ins = instructions({"lua5.4", "hello.lua"});
    }
    std::printf("hello world:\n");
    for (const auto &[name, r] : {std::pair<const char *, const Run &>{"vesk run", vesk}, {"lua5.4", lua}}) {
        if (!r.ok) continue;
        std::printf("  %-16s %7.2f ms CPU", name, r.cpu * 1e3);
        if (r.ins > 0) std::printf("  %7.2f M instructions", r.ins / 1e6);
        std::printf("\n");
    }
    if (vesk.ok && lua.ok) {
        std::printf("  %-34s %6.2fx", "vesk run / lua5.4", vesk.cpu / lua.cpu);
        if (vesk.ins > 0 && lua.ins > 0) std::printf("  (instructions %6.2fx)", vesk.ins / lua.ins);
        std::printf("   goal: at most 1.0x\n");
    }

    std::string clean = "rm -rf '" + g_dir + "'";
    if (std::system(clean.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_dir.c_str());
    return 0;
}
