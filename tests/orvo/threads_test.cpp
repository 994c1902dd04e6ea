// Two threads bind one library's function at once through the link thunk: released by one
// barrier, each calls the program's probe, which calls the library. Each round runs in a fresh
// forked child, so the library loads anew; both threads must see its initialiser's effect, and
// the initialiser must have run once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../tools/orvo_kernel.h"

namespace {

constexpr int kRounds = 200;

// The library counts its initialiser's runs, slowly enough that a second thread arrives while
// the first is still inside it, and answers the count beside the address of its counter (which
// is 8-aligned), so that two copies of the library would show.
const char kLibrary[] =
    "@profile(t0);\n"
    "var runs: i64 = 0;\n"
    "var spin: i64 = 0;\n"
    "let ready: bool = start();\n"
    "fn start() -> bool {\n"
    "    runs += 1;\n"
    "    for (i in 0..200000) { spin += i; }\n"
    "    return true;\n"
    "}\n"
    "pub fn seen() -> i64 {\n"
    "    if (!ready) { return 7; }\n"
    "    return (&runs as i64) + runs;\n"
    "}\n";

const char kProgram[] =
    "@link(\"tlib\");\n"
    "extern fn seen() -> i64;\n"
    "@export(\"probe\") fn probe() -> i64 { return seen(); }\n"
    "fn main() -> i32 { return 0; }\n";

std::string write_file(const std::string &dir, const char *name, const char *text) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

// Each thread's answer: what seen() returned through the thunk.
struct Round {
    pthread_barrier_t barrier;
    uint64_t probe;
    uint64_t got[2];
};

int child(const std::string &program, uint64_t probe) {
    OrvoOptions options;
    OrvoProgram p;
    std::string why;
    if (!orvo_load_program(program.c_str(), options, &p, &why) || !orvo_arm(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    Round r{};
    r.probe = probe;
    pthread_barrier_init(&r.barrier, nullptr, 2);
    auto body = [&r](int i) {
        pthread_barrier_wait(&r.barrier);
        r.got[i] = orvo_call0(r.probe);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    bool once = (r.got[0] & 7) == 1 && (r.got[1] & 7) == 1;
    if (once && r.got[0] == r.got[1]) return 0;
    return once ? 9 : 10 + int(r.got[0] & 7) * 8 + int(r.got[1] & 7);
}

TEST(OrvoThreads, TwoThreadsBindOneLibraryOnce) {
    char scratch[] = "/tmp/vesk-orvo-threads-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::string dir = scratch;
    write_file(dir, "tlib.vesk", kLibrary);
    write_file(dir, "prog.vesk", kProgram);
    std::string vesk = VESK_BIN;
    ASSERT_TRUE(run("cd " + dir + " && " + vesk + " build --target orvo --svo tlib.vesk -o tlib.svo > /dev/null"));
    ASSERT_TRUE(run("cd " + dir + " && " + vesk + " build --target orvo --map prog.vesk -o prog > /dev/null"));
    std::ifstream map(dir + "/prog.map");
    std::stringstream text;
    text << map.rdbuf();
    std::smatch m;
    std::string map_text = text.str();
    ASSERT_TRUE(std::regex_search(map_text, m, std::regex("([0-9a-f]+) +[0-9]+  [^\\n]*probe\\n"))) << map_text;
    uint64_t probe = std::stoull(m[1].str(), nullptr, 16);
    int failed = 0, last = 0;
    for (int round = 0; round < kRounds; round++) {
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(child(dir + "/prog", probe));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed++;
            last = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
    }
    EXPECT_EQ(failed, 0) << "rounds failed, the last with " << last
                         << " (9: two copies of the library; 10 + 8 * first thread's count + second's; 1000 + a signal)";
    run("rm -rf " + dir);
}

}  // namespace
