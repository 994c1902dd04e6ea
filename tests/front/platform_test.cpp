/*
 * Runs the platform layer against the real system: text conversion, file queries, directory
 * listing, process paths, shell commands and program arguments. Files are made in scratch
 * directories, and results are compared with what the test wrote or with what the system reports.
 * Buffer tests first learn the length of a result and then retry with exact sizes. The argument
 * test starts this same program again through the shell, and a normally disabled test inside that
 * child checks what arrived; the two share one list of arguments and a marker. Expectations that
 * depend on the system are chosen by the preprocessor or by the size of wchar_t.
 */
#include "front/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host_tools.h"
#include "scratch.h"

namespace {

const char kSep = kScratchSep;

struct Entry {
    std::string name;
    bool is_dir;
    bool is_reparse;
    // Listings are sorted by name before they are compared, so the tests do not depend on the
    // order in which the system returns entries.
    bool operator<(const Entry &o) const { return name < o.name; }
};

void collect(const char *name, bool is_dir, bool is_reparse, void *user) {
    static_cast<std::vector<Entry> *>(user)->push_back({name, is_dir, is_reparse});
}

// An empty directory and one that cannot be opened both give an empty vector; opened tells them
// apart.
std::vector<Entry> list(const std::string &dir, bool *opened = nullptr) {
    std::vector<Entry> entries;
    bool ok = vesk_list_dir(dir.c_str(), collect, &entries);
    if (opened) *opened = ok;
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool write_file(const std::string &path, const char *text) {
    FILE *f = vesk_fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fputs(text, f) >= 0;
    // fclose comes first in the expression so that the file is closed even when the write failed.
    // Its result counts too, because buffered text may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

// A shell command line that runs program with arguments.
std::string shell_command(const std::string &program, const std::string &args) {
#if defined(_WIN32)
    std::string line = "\"";  // cmd.exe /c strips the outer quotes
    line += shell_quote(program);
    line += ' ';
    line += args;
    return line + '"';
#else
    return shell_quote(program) + " " + args;
#endif
}

}  // namespace

TEST(Platform, BomLen) {
    struct Case {
        const char *text;
        // The length rules, not the terminator: three matching bytes with a length of 2 give 0,
        // and a null text gives 0 whatever the length.
        u64 len;
        u64 want;
    } cases[] = {
        {"\xEF\xBB\xBFx", 4, 3}, {"\xEF\xBB\xBF", 3, 3}, {"\xEF\xBB", 2, 0},
        {"\xEF\xBB\xBF", 2, 0},  {"\xEF\xBB\xBE", 3, 0}, {"abc", 3, 0},
        {nullptr, 3, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(vesk_bom_len(c.text, c.len), c.want) << (c.text ? c.text : "null");
}

TEST(Platform, WideConversionRoundTrips) {
    bool utf16 = sizeof(wchar_t) == 2;
    struct Case {
        const char *utf8;
        std::vector<u32> units16, units32;
    } cases[] = {
        {"", {}, {}},
        {"a/b\\c", {'a', '/', 'b', '\\', 'c'}, {'a', '/', 'b', '\\', 'c'}},
        {"\xC3\xA9", {0xE9}, {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}, {0x20AC}},
        {"\xEF\xBF\xBD", {0xFFFD}, {0xFFFD}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, {0x1F600}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, {0x10FFFF}},
    };
    for (const Case &c : cases) {
        wchar_t *wide = vesk_utf8_to_wide(c.utf8);
        ASSERT_NE(wide, nullptr) << c.utf8;
        std::vector<u32> units;
        for (const wchar_t *p = wide; *p; p++) units.push_back(u32(*p));
        // Where wchar_t has 16 bits, a character above U+FFFF takes two units. For U+1F600,
        // subtracting 0x10000 leaves 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten
        // bits 0x200 give 0xDE00. With 32 bits it is the single unit 0x1F600.
        EXPECT_EQ(units, utf16 ? c.units16 : c.units32) << c.utf8;
        char *back = vesk_wide_to_utf8(wide);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, c.utf8);
        // Both conversions return memory that the caller releases with free.
        std::free(back);
        std::free(wide);
    }
    EXPECT_EQ(vesk_utf8_to_wide(nullptr), nullptr);
    EXPECT_EQ(vesk_wide_to_utf8(nullptr), nullptr);
}

TEST(Platform, WideTextThatCannotBeConverted) {
    std::vector<std::vector<wchar_t>> bad = {
        {wchar_t(0xD800)},
        {'a', wchar_t(0xDC00), 'b'},
        {wchar_t(0xDE00), wchar_t(0xD83D)},  // the pair in the wrong order
    };
    if (sizeof(wchar_t) == 4) {
        bad.push_back({wchar_t(0x110000)});
        bad.push_back({wchar_t(0xD83D), wchar_t(0xDE00)});  // UTF-16 pairs are not UTF-32
    }
    for (std::vector<wchar_t> &w : bad) {
        // The converter takes no length, so the text needs its terminating zero.
        w.push_back(0);
        EXPECT_EQ(vesk_wide_to_utf8(w.data()), nullptr) << u32(w[0]);
    }
}

TEST(Platform, Utf8ThatIsNotUtf8) {
    const char *bad[] = {
        "\x80",              // a continuation byte alone
        "a\xC3",             // cut short by the end
        "\xC3(",             // cut short by another character
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "caf\xE9",
    };
    for (const char *text : bad) {
        wchar_t *wide = vesk_utf8_to_wide(text);
#if defined(_WIN32)
        // Read in the ANSI code page instead, as MultiByteToWideChar would.
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        // The first call only asks for the size, terminator included. The vector gets at least one
        // element, and the comparison is skipped when the system itself cannot convert the text.
        std::vector<wchar_t> want(size_t(n > 0 ? n : 1));
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, want.data(), n);
        if (n > 0) {
            ASSERT_NE(wide, nullptr);
            EXPECT_EQ(std::wcscmp(wide, want.data()), 0);
        }
#else
        // There is no second encoding to fall back on here, so malformed input must give null.
        EXPECT_EQ(wide, nullptr);
#endif
        std::free(wide);
    }
}

TEST(Platform, FileQueries) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir / "data.txt";
    std::string missing = dir / "missing";
    ASSERT_TRUE(write_file(file, "hello"));

    struct Case {
        std::string path;
        bool is_file, is_dir, exists;
    } cases[] = {
        {file, true, false, true},
        {dir.path, false, true, true},
        {missing, false, false, false},
        {dir / "missing" + kSep + "deeper", false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vesk_is_file(c.path.c_str()), c.is_file) << c.path;
        EXPECT_EQ(vesk_is_dir(c.path.c_str()), c.is_dir) << c.path;
        EXPECT_EQ(vesk_path_exists(c.path.c_str()), c.exists) << c.path;
    }
    EXPECT_FALSE(vesk_is_file(nullptr));
    EXPECT_FALSE(vesk_path_exists(nullptr));

    // 77 is a value the file cannot have as its size, so it shows whether the call wrote to it:
    // success replaces it with 5, and the failing calls further down must leave it alone.
    u64 size = 77;
    i64 sec = vesk_file_stat(file.c_str(), &size);
    EXPECT_EQ(size, 5u);
    EXPECT_GT(sec, 1500000000);  // written just now
    EXPECT_EQ(vesk_file_mtime(file.c_str()), sec);
    size = 77;
    i64 ns = vesk_file_stat_ns(file.c_str(), &size);
    EXPECT_EQ(size, 5u);
    // Both calls must report the same moment, so whole seconds are what remains after dividing the
    // nanoseconds.
    EXPECT_EQ(ns / 1000000000, sec);
    EXPECT_EQ(vesk_file_stat(file.c_str(), nullptr), sec);
    EXPECT_EQ(vesk_file_stat_ns(file.c_str(), nullptr), ns);

    size = 77;
    EXPECT_EQ(vesk_file_stat(missing.c_str(), &size), -1);
    EXPECT_EQ(vesk_file_stat_ns(missing.c_str(), &size), -1);
    EXPECT_EQ(vesk_file_mtime(missing.c_str()), -1);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(vesk_fopen(missing.c_str(), "rb"), nullptr);
}

// The steps build on each other: each refusal is tried while the thing that causes it is still
// there. The directory cannot go until its file has, and removing either one a second time fails.
TEST(Platform, CreateAndRemove) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string sub = dir / "sub";
    std::string file = sub + kSep + "f";
    EXPECT_TRUE(vesk_mkdir(sub.c_str()));
    EXPECT_FALSE(vesk_mkdir(sub.c_str()));  // exists already
    EXPECT_FALSE(vesk_mkdir((dir / "no" + kSep + "parent").c_str()));
    ASSERT_TRUE(write_file(file, "x"));
    EXPECT_FALSE(vesk_rmdir(sub.c_str()));   // not empty
    EXPECT_FALSE(vesk_remove(sub.c_str()));  // a directory is not a file
    EXPECT_TRUE(vesk_is_dir(sub.c_str()));
    EXPECT_FALSE(vesk_rmdir(file.c_str()));
    EXPECT_TRUE(vesk_remove(file.c_str()));
    EXPECT_FALSE(vesk_remove(file.c_str()));
    EXPECT_TRUE(vesk_rmdir(sub.c_str()));
    EXPECT_FALSE(vesk_rmdir(sub.c_str()));
    EXPECT_FALSE(vesk_path_exists(sub.c_str()));
}

TEST(Platform, ListDir) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    bool opened = false;
    EXPECT_TRUE(list(dir.path, &opened).empty());
    EXPECT_TRUE(opened);
    EXPECT_TRUE(list(dir / "missing", &opened).empty());
    EXPECT_FALSE(opened);
    ASSERT_TRUE(write_file(dir / "b.txt", ""));
    EXPECT_TRUE(list(dir / "b.txt", &opened).empty());
    EXPECT_FALSE(opened);
    // The callback would write through the null user pointer, so this also shows that it is not
    // called when the path is null.
    EXPECT_FALSE(vesk_list_dir(nullptr, collect, nullptr));

    ASSERT_TRUE(vesk_mkdir((dir / "a").c_str()));
    ASSERT_TRUE(write_file(dir / "a" + kSep + "inner", ""));
    ASSERT_TRUE(write_file(dir / ".hidden", ""));
    std::string wide_name = "\xC3\xBC-\xF0\x9F\x98\x80";  // ü-😀
    ASSERT_TRUE(vesk_mkdir((dir / wide_name).c_str()));
    // Already in sorted order: names compare as unsigned bytes, so '.' comes before 'a' and 'b',
    // and the leading 0xC3 of the last name comes after them. "inner" is not expected, because a
    // listing does not descend into subdirectories.
    std::vector<Entry> want = {{".hidden", false, false}, {"a", true, false}, {"b.txt", false, false}, {wide_name, true, false}};
#if !defined(_WIN32)
    // Links carry the reparse flag and are listed as what they point to.
    ASSERT_EQ(symlink("a", (dir / "link-dir").c_str()), 0);
    // A relative link target is resolved from the directory that holds the link, so the bare name
    // finds the file written above. "nowhere" does not exist, and that link is still listed, as a
    // non-directory.
    ASSERT_EQ(symlink("b.txt", (dir / "link-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "link-broken").c_str()), 0);
    want.push_back({"link-broken", false, true});
    want.push_back({"link-dir", true, true});
    want.push_back({"link-file", false, true});
    std::sort(want.begin(), want.end());
#endif
    std::vector<Entry> got = list(dir.path, &opened);
    EXPECT_TRUE(opened);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].is_dir, want[i].is_dir) << want[i].name;
        EXPECT_EQ(got[i].is_reparse, want[i].is_reparse) << want[i].name;
    }
    EXPECT_EQ(list(dir.path + kSep).size(), want.size());  // a trailing separator is allowed
    std::vector<Entry> inner = list(dir / "a");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].name, "inner");
    EXPECT_EQ(list(dir / wide_name, &opened).size(), 0u);
    EXPECT_TRUE(opened);
}

// Names beyond ASCII reach the system intact, and a name in the ANSI code page that is not
// valid UTF-8 still names a file.
TEST(Platform, NamesBeyondAscii) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The first literal is split before "de" because a hex escape takes every hex digit that
    // follows, and d and e are hex digits. Each file holds its own name as content, so the name
    // also serves to check the text and size read back.
    for (const char *name : {"\xC3\xBCnic\xC3\xB6" "de \xE2\x82\xAC.txt", "\xF0\x9F\x98\x80", "caf\xE9.txt"}) {
        std::string path = dir / name;
        ASSERT_TRUE(write_file(path, name)) << name;
        EXPECT_TRUE(vesk_is_file(path.c_str()));
        EXPECT_EQ(read_whole_file(path), name);
        u64 size = 0;
        EXPECT_GE(vesk_file_stat_ns(path.c_str(), &size), 0);
        EXPECT_EQ(size, std::strlen(name));
    }
#if defined(_WIN32)
    // The ANSI name is the system's name of the file.
    wchar_t *wide = vesk_utf8_to_wide((dir / "caf\xE9.txt").c_str());
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(GetFileAttributesW(wide), INVALID_FILE_ATTRIBUTES);
    std::free(wide);
#endif
}

TEST(Platform, ProcessDirectories) {
    struct Case {
        const char *what;
        bool (*fn)(char *, u64);
    } cases[] = {{"cwd", vesk_getcwd}, {"exe", vesk_exe_path}, {"temp", vesk_temp_dir}};
    for (const Case &c : cases) {
        char full[2048];
        ASSERT_TRUE(c.fn(full, sizeof full)) << c.what;
        u64 len = std::strlen(full);
        ASSERT_GT(len, 0u) << c.what;
        // Filled with '#' to show that a refused call writes nothing at the start of the buffer.
        // If the result has 10 characters, a capacity of 10 must fail for lack of the NUL and 11
        // must succeed.
        std::vector<char> buf(len + 1, '#');
        EXPECT_FALSE(c.fn(buf.data(), len)) << c.what;  // no room for the NUL
        EXPECT_EQ(buf[0], '#') << c.what;
        EXPECT_FALSE(c.fn(buf.data(), 0)) << c.what;
        EXPECT_TRUE(c.fn(buf.data(), len + 1)) << c.what;
        EXPECT_STREQ(buf.data(), full) << c.what;
    }
    char path[2048];
    ASSERT_TRUE(vesk_getcwd(path, sizeof path));
    EXPECT_TRUE(vesk_is_dir(path));
    ASSERT_TRUE(vesk_exe_path(path, sizeof path));
    EXPECT_TRUE(vesk_is_file(path));
    // Ties the test to the name of the test binary: renaming the program means changing this text.
    EXPECT_NE(std::strstr(path, "vesk_unit_tests"), nullptr) << path;
    ASSERT_TRUE(vesk_temp_dir(path, sizeof path));
    EXPECT_EQ(path[std::strlen(path) - 1], kSep);
    EXPECT_TRUE(vesk_is_dir(path));
}

#if !defined(_WIN32)
TEST(Platform, TempDirFromTheEnvironment) {
    const char *old = std::getenv("TMPDIR");
    // A copy is needed because later setenv calls may invalidate the pointer from getenv. The
    // pointer itself is then used only to tell an unset variable from one that was set.
    std::string saved = old ? old : "";
    struct Case {
        const char *tmpdir;  // null: unset
        const char *want;
    } cases[] = {
        {"/var/x", "/var/x/"}, {"/var/x/", "/var/x/"}, {"/", "/"}, {"", "/tmp/"}, {nullptr, "/tmp/"},
    };
    for (const Case &c : cases) {
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
        else unsetenv("TMPDIR");
        char buf[64];
        ASSERT_TRUE(vesk_temp_dir(buf, sizeof buf));
        EXPECT_STREQ(buf, c.want);
        u64 len = std::strlen(c.want);
        // The added separator counts toward the size: "/var/x" becomes "/var/x/" with 7
        // characters, so 7 bytes are too few and 8 are enough.
        EXPECT_FALSE(vesk_temp_dir(buf, len));
        EXPECT_TRUE(vesk_temp_dir(buf, len + 1));
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}
#endif

TEST(Platform, System) {
    EXPECT_NE(vesk_system(nullptr), 0);
    EXPECT_EQ(vesk_system("exit 0"), 0);
    // The result is the plain exit code. The raw status of the C library's system() on POSIX
    // usually holds it shifted, with 3 appearing as 768.
    EXPECT_EQ(vesk_system("exit 3"), 3);
    EXPECT_EQ(vesk_system("exit 101"), 101);
#if !defined(_WIN32)
    // $$ is the shell's own process id, so the shell kills itself. Death by a signal is reported
    // as 128 plus its number, here 137.
    EXPECT_EQ(vesk_system("kill -9 $$"), 128 + 9);
#endif
    // The command line reaches the shell as UTF-8 is meant: a redirection to a quoted name.
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string target = dir / "\xC3\xBC \xE2\x82\xAC.txt";
    EXPECT_EQ(vesk_system(("echo hi>" + shell_quote(target)).c_str()), 0);
    EXPECT_TRUE(vesk_is_file(target.c_str()));
}

// The arguments as the process got them, checked from inside a child run of this program.
static const char *const kChildArgs[] = {"plain", "with space", "\xC3\xBC\xF0\x9F\x98\x80", ""};
// Separates the child's own test options from the arguments under test; everything after it is
// compared with kChildArgs.
static const char kChildMark[] = "--vesk-argv-child";

// The DISABLED_ prefix keeps this out of normal runs; the Argv test below enables it in a child
// process. When disabled tests are switched on by hand there is no marker on the command line, and
// the test skips itself.
TEST(Platform, DISABLED_ArgvChild) {
    int argc = 0;
    char **argv = vesk_utf8_argv(&argc);
    ASSERT_NE(argv, nullptr);
    int mark = -1;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], kChildMark) == 0) mark = i;
    }
    if (mark < 0) GTEST_SKIP() << "run by the Argv test";
    // Checked before the loop, which would otherwise read past the end of argv if arguments were
    // lost or merged.
    ASSERT_EQ(argc - mark - 1, int(std::size(kChildArgs)));
    for (size_t i = 0; i < std::size(kChildArgs); i++) EXPECT_STREQ(argv[mark + 1 + i], kChildArgs[i]);
    EXPECT_EQ(argv[argc], nullptr);
    // The strings are separate allocations from the array, so they are freed first, while the
    // array can still be read.
    for (int i = 0; i < argc; i++) std::free(argv[i]);
    std::free(argv);
}

TEST(Platform, Argv) {
    int argc = -1;
    char **argv = vesk_utf8_argv(&argc);
    ASSERT_NE(argv, nullptr);
    const std::vector<std::string> &want = testing::internal::GetArgvs();
    ASSERT_EQ(size_t(argc), want.size());
    // Starts at 1 because the program name may be spelled differently in the two lists.
    for (int i = 1; i < argc; i++) EXPECT_EQ(argv[i], want[size_t(i)]);
    EXPECT_EQ(argv[argc], nullptr);
    for (int i = 0; i < argc; i++) std::free(argv[i]);
    std::free(argv);

    char exe[2048];
    ASSERT_TRUE(vesk_exe_path(exe, sizeof exe));
    // The filter selects just the child test, so the child does not run this test again and start
    // further children.
    std::string args = "--gtest_filter=Platform.DISABLED_ArgvChild --gtest_also_run_disabled_tests ";
    args += kChildMark;
    for (const char *a : kChildArgs) {
        args += ' ';
        args += shell_quote(a);
    }
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string log = dir / "child.txt";
    args += " >";
    args += shell_quote(log);
    args += " 2>&1";
    // The child runs its one test whichever shard of the suite this process runs.
#if defined(_WIN32)
    _putenv("GTEST_TOTAL_SHARDS=");
    _putenv("GTEST_SHARD_INDEX=");
#else
    // The child inherits the environment. With sharding left on, its single test could fall to
    // another shard and it would run nothing.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
#endif
    EXPECT_EQ(vesk_system(shell_command(exe, args).c_str()), 0) << read_whole_file(log);
    // Exit code 0 is not enough, since a run with no matching test or with a skipped one also ends
    // with 0. The summary line proves that one test ran and passed.
    EXPECT_NE(read_whole_file(log).find("[  PASSED  ] 1 test"), std::string::npos) << read_whole_file(log);
}
