// Check sessions: what fits a prepared session (the imports, in order, and their files), what a
// run reports (the imports' errors once, then the root's, as a fresh compile reports them), a
// broken session, and two sessions on two threads with compile-time code on both.
#include "compile/check_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../scratch.h"
#include "compile/entry.h"
#include "comptime/settings.h"
#include "front/read_file.h"
#include "front/targets.h"

namespace {

// A failed open ends only this helper, since ASSERT_NE returns from the function it stands in; the
// calling test goes on without the file. The "wb" mode keeps the bytes as given on each platform,
// so a file's size is the text's size.
void write(const std::string &path, const std::string &text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The diagnostics of a run, a line each: the file's base name, the line, the message.
struct Seen {
    std::string text;
    static void fn(const Diag *d, void *user) {
        std::string path = d->path ? d->path : "-";
        // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
        // stays: "-" remains "-", while "/tmp/x/main.vesk" becomes "main.vesk". The scratch
        // directory's name thus never enters a comparison.
        path = path.substr(path.find_last_of("/\\") + 1);
        static_cast<Seen *>(user)->text += path + ":" + std::to_string(d->pos.line) + ": " + d->message + "\n";
    }
};

// The root's tree, read in the session's arena (its text must outlive the session: it is kept).
AstModule *root_of(CheckSession *s, const std::string &path, const std::string &text, Seen *seen = nullptr) {
    Arena *arena = vesk_check_session_arena(s);
    // One byte more than the text, so the terminator is copied too; the length given in the
    // SourceText below leaves it out.
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, text.size() + 1, 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // The path is copied for the same reason as the text: callers pass strings that may die before
    // the session does.
    char *name = static_cast<char *>(vesk_arena_alloc(arena, path.size() + 1, 1));
    std::memcpy(name, path.c_str(), path.size() + 1);
    SourceText source{name, copy, text.size()};
    return vesk_read_module(arena, &source, nullptr, seen ? Seen::fn : nullptr, seen);
}

// What a fresh compile of the root reports, on the road an editor's check takes.
std::string fresh(const std::string &path, const std::string &text) {
    RootInput in{};
    in.path = path.c_str();
    in.text = text.c_str();
    in.len = text.size();
    in.target = kHostTarget;
    // Lets the compile go on past errors, as a session's run does; without it the two reports
    // could not be compared line by line.
    in.keep_going = 1;
    Seen seen;
    in.diag = Seen::fn;
    in.user = &seen;
    // A null arena asks compile_for_vm to make one, which is then ours to destroy. Seen::fn has
    // copied each message by then, so the answer does not point into it.
    Arena *arena = nullptr;
    AstModule *root = nullptr;
    compile_for_vm(&in, &arena, &root);
    vesk_arena_destroy(arena);
    return seen.text;
}

// Runs the root text in the session: its diagnostics, and the run's answer in *ok.
std::string run(CheckSession *s, const std::string &path, const std::string &text, bool *ok = nullptr) {
    Seen seen;
    AstModule *root = root_of(s, path, text);
    EXPECT_NE(root, nullptr) << text;
    // A root that did not parse is never handed to the session: the run counts as failed, and the
    // EXPECT above has already shown the text.
    bool answered = root && vesk_check_session_run(s, root, Seen::fn, &seen);
    if (ok) *ok = answered;
    return seen.text;
}

const char kUtil[] = "pub fn one() -> i32 { return 1; }\npub fn two() -> i32 { return 2; }\n";
const char kOther[] = "pub fn three() -> i32 { return 3; }\n";

TEST(CheckSession, AFreshSessionTakesAnyRootAndNullIsIgnored) {
    vesk_check_session_destroy(nullptr);
    ScratchDir dir;
    write(dir / "util.vesk", kUtil);
    std::string main = dir / "main.vesk";
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    // Nothing has run yet, so there are no prepared imports to compare with: a root with one
    // import fits and so does one with none. After a first run the same pair could not both fit.
    EXPECT_TRUE(vesk_check_session_fits(s, root_of(s, main, "import util from \"./util\";\nfn main() {}\n")));
    EXPECT_TRUE(vesk_check_session_fits(s, root_of(s, main, "fn main() {}\n")));
    vesk_check_session_destroy(s);
}

TEST(CheckSession, OnlyTheSameImportsFit) {
    ScratchDir dir;
    write(dir / "util.vesk", kUtil);
    write(dir / "other.vesk", kOther);
    std::string main = dir / "main.vesk";
    const std::string imports = "import util from \"./util\";\nimport other from \"./other\";\n";
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    bool ok = false;
    // The first run fixes the imports the session holds; the cases below are compared with this
    // root.
    EXPECT_EQ(run(s, main, imports + "fn main() -> i32 { return util.one(); }\n", &ok), "");
    EXPECT_TRUE(ok);
    // Each row changes one thing against the root just run. Only the function body may differ; the
    // count, the order, the local name and the path as it is written all have to stay the same.
    // The renamed row changes just "util" to "u", the path row just "./util" to "util".
    struct Case {
        const char *what;
        std::string text;
        bool fits;
    } cases[] = {
        {"another body", imports + "fn main() -> i32 { return util.two() + other.three(); }\n", true},
        {"an import added", imports + "import extra from \"./extra\";\nfn main() {}\n", false},
        {"an import removed", "import util from \"./util\";\nfn main() {}\n", false},
        {"the imports reordered", "import other from \"./other\";\nimport util from \"./util\";\nfn main() {}\n", false},
        {"an import renamed", "import u from \"./util\";\nimport other from \"./other\";\nfn main() {}\n", false},
        {"another path", "import util from \"util\";\nimport other from \"./other\";\nfn main() {}\n", false},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_check_session_fits(s, root_of(s, main, c.text)), c.fits) << c.what;
    // An import made optional (only the compiler makes them) changes the signature too.
    AstModule *optional = root_of(s, main, imports + "fn main() {}\n");
    // The untouched root has to fit first, so that the refusal after the next line can come only
    // from the flag set on the second import, other.
    ASSERT_TRUE(vesk_check_session_fits(s, optional));
    optional->imports->next->optional = 1;
    EXPECT_FALSE(vesk_check_session_fits(s, optional));
    u64 len = 0;
    // The signature holds each import's path and then its local name, a line each, in source
    // order. It comes with a length and is the caller's to free.
    char *sig = session_imports_sig(root_of(s, main, imports), &len);
    EXPECT_EQ(std::string(sig, len), "./util\nutil\n./other\nother\n");
    std::free(sig);
    // Later runs check the new root against the kept modules.
    EXPECT_EQ(run(s, main, cases[0].text, &ok), "");
    EXPECT_TRUE(ok);
    // The modules hold no errors of their own here, so the session's report of the missing
    // util.none must equal the whole report of a fresh compile, not just the root's part of it.
    EXPECT_EQ(run(s, main, imports + "fn main() -> i32 { return util.none(); }\n", &ok),
              fresh(main, imports + "fn main() -> i32 { return util.none(); }\n"));
    vesk_check_session_destroy(s);
}

// What the overlay below hands out. The text is borrowed from the test that sets it, and null
// turns the overlay's answers off.
const char *stamped_text;
u64 stamped_len;
i64 stamp;

const char *stamped_overlay(void *, const char *path, u64 *out_len, i64 *out_stamp) {
    // Answers for util.vesk alone; for other paths, or with no text set, null says that the
    // overlay has nothing.
    if (!stamped_text || !std::strstr(path, "util.vesk")) return nullptr;
    *out_len = stamped_len;
    *out_stamp = stamp;
    return stamped_text;
}

TEST(CheckSession, AChangedImportedFileDoesNotFit) {
    ScratchDir dir;
    std::string util = dir / "util.vesk", main = dir / "main.vesk";
    write(util, kUtil);
    const std::string text = "import util from \"./util\";\nfn main() -> i32 { return util.one(); }\n";
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(run(s, main, text), "");
    EXPECT_TRUE(vesk_check_session_fits(s, root_of(s, main, text)));
    // Saved with the same size: the modification time tells.
    auto when = std::filesystem::last_write_time(util);
    // Replaces "pub" with "pub", so the content and the size are exactly those of the first save
    // and only the file's time can give the change away.
    write(util, std::string(kUtil).replace(0, 3, "pub"));
    // The time is set by hand, five seconds on, because two quick saves may get the same time on a
    // file system with coarse stamps.
    std::filesystem::last_write_time(util, when + std::chrono::seconds(5));
    EXPECT_FALSE(vesk_check_session_fits(s, root_of(s, main, text)));
    vesk_check_session_destroy(s);

    // An editor's unsaved text: its stamp tells.
    const std::string edited = std::string(kUtil) + "pub fn four() -> i32 { return 4; }\n";
    stamped_text = edited.c_str();
    stamped_len = edited.size();
    stamp = 7;
    // Installed before the session is created, so that its first run already reads util.vesk
    // through the overlay.
    vesk_module_set_overlay(stamped_overlay, nullptr);
    s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    // four() exists only in the unsaved text, not on disk, so an empty report proves that the
    // overlay's text was the one compiled.
    EXPECT_EQ(run(s, main, "import util from \"./util\";\nfn main() -> i32 { return util.four(); }\n"), "");
    EXPECT_TRUE(vesk_check_session_fits(s, root_of(s, main, text)));
    // The text and its length stay as they were; the step from 7 to 8 is the only difference the
    // session can see.
    stamp = 8;
    EXPECT_FALSE(vesk_check_session_fits(s, root_of(s, main, text)));
    // The overlay and its text are globals, while `edited` is a local of this test: both are taken
    // away here so that nothing later reads a dead string.
    vesk_module_set_overlay(nullptr, nullptr);
    stamped_text = nullptr;
    vesk_check_session_destroy(s);
}

TEST(CheckSession, ImportErrorsOnceThenTheRootsAsAFreshCompileReportsThem) {
    ScratchDir dir;
    write(dir / "util.vesk", "pub fn one() -> i32 { return \"one\"; }\npub fn two() -> i32 { return 2; }\n");
    std::string main = dir / "main.vesk";
    const std::string imports = "import util from \"./util\";\n";
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    bool ok = false;
    // An error in the import and another in the root, so the first run has both kinds to report.
    std::string first = imports + "fn main() -> i32 { let x: i32 = \"a\"; return util.two(); }\n";
    EXPECT_EQ(run(s, main, first, &ok), fresh(main, first));
    EXPECT_TRUE(ok);  // keep going: errors are reported, the run goes on
    // Guards the comparison above, which would also hold if both sides had failed to report the
    // import's error.
    EXPECT_NE(fresh(main, first).find("util.vesk:1: return type mismatch"), std::string::npos) << fresh(main, first);
    std::string later = imports + "fn main() -> i32 { let y: bool = 1; return util.three(); }\n";
    std::string got = run(s, main, later, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.find("util.vesk"), std::string::npos) << got;
    // The root's own diagnostics are those of a fresh compile.
    std::string all = fresh(main, later), roots;
    // Walks the fresh report line by line and keeps, in order, the lines of the root. Seen::fn
    // ends each line with a newline, so find always succeeds here; 10 is the length of
    // "main.vesk:".
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        if (all.compare(at, 10, "main.vesk:") == 0) roots += all.substr(at, end + 1 - at);
    }
    EXPECT_EQ(got, roots);
    EXPECT_NE(got.find("main.vesk:2:"), std::string::npos) << got;
    vesk_check_session_destroy(s);
}

TEST(CheckSession, AHostImportIsCheckedOnceAndNeverFitsAgain) {
    ScratchDir dir;
    std::string main = dir / "main.vesk";
    // The mode is kept and put back at the end, because it is global and other tests depend on it.
    bool checking = vesk_checking();
    vesk_set_checking(1);
    const std::string text = "import game from host;\nfn main() {}\n";
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    // The run's own answer does not matter here, only what the session says about later roots.
    run(s, main, text);
    EXPECT_FALSE(vesk_check_session_fits(s, root_of(s, main, text)));
    // Even a root without imports is refused, so the refusal does not come from comparing import
    // lists.
    EXPECT_FALSE(vesk_check_session_fits(s, root_of(s, main, "fn main() {}\n")));
    vesk_check_session_destroy(s);
    vesk_set_checking(checking);
}

TEST(CheckSession, AFailedFirstRunBreaksTheSession) {
    ScratchDir dir;
    std::string main = dir / "main.vesk";
    // a imports main and main imports a. That is why main.vesk is also written to disk below: the
    // import in a.vesk has to name a file that exists.
    write(dir / "a.vesk", "import main from \"./main\";\npub fn f() {}\n");
    const std::string text = "import a from \"./a\";\nfn main() {}\n";
    write(main, text);
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    ASSERT_NE(s, nullptr);
    // Starts as true, so that the false expected below must come from the run.
    bool ok = true;
    EXPECT_NE(run(s, main, text, &ok).find("circular import"), std::string::npos);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(vesk_check_session_fits(s, root_of(s, main, text)));
    Seen seen;
    // This root is sound by itself and would run in a new session; in a broken one it fails
    // without a single diagnostic.
    EXPECT_FALSE(vesk_check_session_run(s, root_of(s, main, "fn main() {}\n"), Seen::fn, &seen));
    EXPECT_EQ(seen.text, "");  // answered at once
    vesk_check_session_destroy(s);
}

// A generator of an imported module that the root's compile-time code calls: its compile-time
// tables live across runs of the session, and apart on each thread; what the code prints
// shows that it ran.
const char kGen[] = "pub struct Item { a: u8; b: i64; }\n"
                    "pub @vesk fn times(n: i64) -> i64 { return n * @sizeof(Item); }\n";

std::string with_gen(int n) {
    return "import g from \"./gen\";\n@vesk const N: i64 = g.times(" + std::to_string(n) +
           ");\n@vesk { @println(N); }\nfn main() -> i32 { let s: string = N; return 0; }\n";
}

void printed(void *user, const char *text, u32 len) { static_cast<std::string *>(user)->append(text, len); }

// Three runs of one session, each its diagnostics and what its compile-time code printed.
void three_runs(const std::string &main, int base, std::string *diags, std::string *out) {
    // Set on the thread that does the running, before the session exists, and cleared at the end
    // because `out` belongs to the caller.
    vesk_comptime_set_output(printed, out);
    CheckSession *s = vesk_check_session_create(main.c_str(), nullptr, 0);
    // If the session could not be made the loop is skipped and the diagnostics stay empty, which
    // the caller's checks notice; destroying null is allowed.
    for (int r = 0; s && r < 3; r++) diags[r] = run(s, main, with_gen(base + r));
    vesk_check_session_destroy(s);
    vesk_comptime_set_output(nullptr, nullptr);
}

TEST(CheckSession, TwoThreadsRunSessionsApart) {
    ScratchDir dirs[2];
    std::string mains[2], alone[2][3], alone_out[2];
    for (int i = 0; i < 2; i++) {
        write(dirs[i] / "gen.vesk", kGen);
        mains[i] = dirs[i] / "main.vesk";
        // First both sessions run one after the other on this thread, which gives the answers to
        // expect. The bases 1 and 11 make the two outputs share no line, so output that strays to
        // the other thread shows.
        three_runs(mains[i], i * 10 + 1, alone[i], &alone_out[i]);
        EXPECT_NE(alone[i][2].find("main.vesk:4: 's' is string, given i64"), std::string::npos) << alone[i][2];
    }
    EXPECT_EQ(alone_out[0], "16\n32\n48\n");
    EXPECT_EQ(alone_out[1], "176\n192\n208\n");
    std::string got[2][3], out[2];
    std::vector<std::thread> threads;
    // `i` is captured by value since the loop goes on changing it. The rest is by reference, but
    // each thread writes only its own row of `got` and its own `out`, and both are read after the
    // joins.
    for (int i = 0; i < 2; i++) threads.emplace_back([&, i] { three_runs(mains[i], i * 10 + 1, got[i], &out[i]); });
    for (auto &t : threads) t.join();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(out[i], alone_out[i]);
        for (int r = 0; r < 3; r++) EXPECT_EQ(got[i][r], alone[i][r]) << i << " " << r;
    }
}

}  // namespace
