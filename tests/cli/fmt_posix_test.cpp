// vesk fmt on files and directory trees: what is rewritten, what is left alone, the walk's
// rules, the worst exit code, and a write that fails half way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "front/platform.h"
#include "host_tools.h"
#include "scratch.h"

namespace {

const char kUnformatted[] = "fn main(){\nreturn 0;\n}\n";
const char kFormatted[] = "fn main() {\n    return 0;\n}\n";

void spit(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Outcome {
    int rc;
    std::string out, err;
};

// Runs "vesk fmt <args>" in dir through the shell; prefix goes before the program (limits).
Outcome vesk_fmt(const ScratchDir &dir, const std::string &args, const std::string &prefix = "") {
    std::string out = dir / ".out", err = dir / ".err";
    std::string line = "cd " + shell_quote(dir.path) + " && " + prefix + shell_quote(VESK_EXE) + " fmt " + args +
                       " >" + shell_quote(out) + " 2>" + shell_quote(err);
    int rc = vesk_system(("bash -c " + shell_quote(line)).c_str());
    Outcome o = {rc, read_whole_file(out), read_whole_file(err)};
    vesk_remove(out.c_str());
    vesk_remove(err.c_str());
    return o;
}

void make_dirs(const ScratchDir &dir, const std::string &rel) {
    std::string path = dir.path;
    std::istringstream parts(rel);
    for (std::string part; std::getline(parts, part, '/');) {
        path += "/" + part;
        vesk_mkdir(path.c_str());
    }
}

TEST(FmtCommand, RewritesOnlyWhatChanges) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    spit(dir / "a.vesk", kUnformatted);
    spit(dir / "b.vesk", kFormatted);
    ASSERT_EQ(chmod((dir / "a.vesk").c_str(), 0750), 0);
    struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes((dir / "b.vesk").c_str(), past), 0);

    Outcome r = vesk_fmt(dir, "a.vesk b.vesk");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_whole_file(dir / "a.vesk"), kFormatted);
    struct stat st;
    ASSERT_EQ(stat((dir / "a.vesk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0750));
    ASSERT_EQ(stat((dir / "b.vesk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000) << "a formatted file is not written";

    EXPECT_EQ(vesk_fmt(dir, "--check a.vesk b.vesk").rc, 0);
}

// The tree of the walk tests: the files that are formatted hold kUnformatted, and so do the
// ones the walk must not touch.
void make_tree(const ScratchDir &dir) {
    std::string deep = "tree";
    for (int level = 1; level <= 33; level++) deep += "/d" + std::to_string(level);
    make_dirs(dir, deep);
    for (const char *d : {"tree/.git", "tree/out", "tree/build", "tree/node_modules", "tree/sub"})
        make_dirs(dir, d);
    for (const char *f : {"tree/a.vesk", "tree/x.vesk", "tree/.vesk", "tree/notes.txt",
                          "tree/a.vesk.bak", "tree/.git/c.vesk", "tree/out/d.vesk",
                          "tree/build/e.vesk", "tree/node_modules/f.vesk", "tree/sub/g.vesk"})
        spit(dir / f, kUnformatted);
    spit(dir / "tree/b.vesk", kFormatted);
    std::string level32 = deep.substr(0, deep.rfind('/'));
    spit(dir / (level32 + "/in.vesk"), kUnformatted);   // 32 levels below: entered
    spit(dir / (deep + "/past.vesk"), kUnformatted);    // 33 levels below: not entered
    ASSERT_EQ(symlink("sub", (dir / "tree/linked").c_str()), 0);
}

std::string level32_file(const std::string &top) {
    std::string p = top;
    for (int level = 1; level <= 32; level++) p += "/d" + std::to_string(level);
    return p + "/in.vesk";
}

TEST(FmtCommand, WalksTheTreeByItsRules) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    make_tree(dir);
    std::string listed = "tree/a.vesk\n" + level32_file("tree") + "\ntree/sub/g.vesk\ntree/x.vesk\n";

    Outcome check = vesk_fmt(dir, "--check tree");
    EXPECT_EQ(check.rc, 1);
    EXPECT_EQ(check.out, listed);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(vesk_fmt(dir, "--check tree/").out, listed);  // no doubled separator

    Outcome printed = vesk_fmt(dir, "--stdout tree");
    EXPECT_EQ(printed.rc, 0);
    std::string every;
    for (int k = 0; k < 5; k++) every += kFormatted;  // a, b, in, g and x, in order
    EXPECT_EQ(printed.out, every);

    Outcome here = vesk_fmt(dir, "--check .", "cd tree && ");
    EXPECT_EQ(here.out, "a.vesk\n" + level32_file(".").substr(2) + "\nsub/g.vesk\nx.vesk\n");

    Outcome rewrite = vesk_fmt(dir, "tree");
    EXPECT_EQ(rewrite.rc, 0);
    for (const std::string f : {"tree/a.vesk", "tree/x.vesk", "tree/sub/g.vesk"})
        EXPECT_EQ(read_whole_file(dir / f), kFormatted) << f;
    EXPECT_EQ(read_whole_file(dir / level32_file("tree")), kFormatted);
    for (const char *f : {"tree/.vesk", "tree/notes.txt", "tree/a.vesk.bak", "tree/.git/c.vesk",
                          "tree/out/d.vesk", "tree/build/e.vesk", "tree/node_modules/f.vesk"})
        EXPECT_EQ(read_whole_file(dir / f), kUnformatted) << f;
    std::string past = "tree";
    for (int level = 1; level <= 33; level++) past += "/d" + std::to_string(level);
    EXPECT_EQ(read_whole_file(dir / (past + "/past.vesk")), kUnformatted);
    EXPECT_EQ(vesk_fmt(dir, "--check tree").rc, 0);
}

TEST(FmtCommand, ExitsWithTheWorstCode) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    spit(dir / "changed.vesk", kUnformatted);
    spit(dir / "broken.vesk", "fn main() {\n");
    spit(dir / "glued.vesk", "let p = & &x;\n");  // the spacing rules would make "&&"
    struct Case {
        const char *args;
        int rc;
    } cases[] = {
        {"--check changed.vesk", 1},
        {"--check broken.vesk", 1},
        {"--check missing.vesk", 3},
        {"--check missing.vesk changed.vesk broken.vesk", 3},
        {"--check glued.vesk", 4},
        {"--check missing.vesk glued.vesk", 4},
        {"--check glued.vesk missing.vesk", 4},
        {"--stdout glued.vesk changed.vesk", 4},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_fmt(dir, c.args).rc, c.rc) << c.args;
    Outcome r = vesk_fmt(dir, "glued.vesk changed.vesk");
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(r.err,
              "glued.vesk: error: formatter self-check failed (a formatter bug; nothing written): "
              "the output has 6 tokens, the input 7\n");
    EXPECT_EQ(read_whole_file(dir / "glued.vesk"), "let p = & &x;\n");
    EXPECT_EQ(read_whole_file(dir / "changed.vesk"), kFormatted) << "one file's failure stops nothing";
}

// A limit on file sizes holds for root too: the new text cannot be written in full, and the
// file must come through as it was, whether the write fails or its signal ends the process.
TEST(FmtCommand, AFailedWriteKeepsTheSource) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string big;
    for (int i = 0; i < 400; i++) big += "let  v" + std::to_string(i) + "=1;\n";
    spit(dir / "big.vesk", big);
    Outcome r = vesk_fmt(dir, "big.vesk", "ulimit -f 2 && trap '' XFSZ && ");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.err, "big.vesk: error: cannot write the file\n");
    EXPECT_EQ(read_whole_file(dir / "big.vesk"), big);
    u32 entries = 0;
    vesk_list_dir(dir.path.c_str(), [](const char *, bool, bool, void *n) { ++*static_cast<u32 *>(n); },
                  &entries);
    EXPECT_EQ(entries, 1u) << "nothing is left beside the file";

    // Without the trap the limit's signal ends vesk in the middle of the write.
    Outcome killed = vesk_fmt(dir, "big.vesk", "ulimit -f 2 && ");
    EXPECT_EQ(killed.rc, 128 + SIGXFSZ);
    EXPECT_EQ(read_whole_file(dir / "big.vesk"), big);
    EXPECT_EQ(vesk_fmt(dir, "--check big.vesk").out, "big.vesk\n") << "the half-written file is not taken";
}

}  // namespace
