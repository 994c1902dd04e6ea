// The test command's small parts: the name filter, relaying a child's record stream, the
// expect-trap markers of a native test program, the program's own arguments, and the quoting
// of a Windows command line.
#include "cli/cmd_test.h"
#include "cli/test_spawn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TestCommand, FilterMatchesPartOfTheName) {
    struct Case {
        const char *name, *filter;
        bool matches;
    } cases[] = {
        {"adds_small_numbers", nullptr, true},
        {"adds_small_numbers", "", true},
        {"adds_small_numbers", "small", true},
        {"adds_small_numbers", "adds small", true},    // a space stands for '_'
        {"adds_small_numbers", "adds-small", true},    // so does any punctuation
        {"adds_small_numbers", "Small", false},        // letters keep their case
        {"adds_small_numbers", "numbers_", false},     // past the end
        {"table_2", "table_2", true},
        {"t", "tt", false},
        {"caf__", "café", true},                       // each byte of a UTF-8 letter is one '_'
    };
    for (const Case &c : cases)
        EXPECT_EQ(test_name_matches(c.name, u32(std::strlen(c.name)), c.filter), c.matches)
            << c.name << " / " << (c.filter ? c.filter : "(null)");
}

std::string relayed(const std::string &text, bool all) {
    testing::internal::CaptureStdout();
    test_relay_report(text.data(), text.size(), all);
    return testing::internal::GetCapturedStdout();
}

TEST(TestCommand, RelayHidesPassedAndSkippedLines) {
    const std::string m = kTestRecordMarker;
    std::string stream = "before any record\n" + m + "\n  test \"a\" ... ok\n" + m +
                         "\r\n  test \"b\" ... printed\nFAILED\n" + m + "\n  test \"c\" ... skipped \r\n" + m +
                         "\n  test \"d\" ... [out] ok\n" + m + "\n\nresults: 2 passed, 1 failed, 1 skipped, 4 total\n";
    EXPECT_EQ(relayed(stream, false),
              "before any record\n  test \"b\" ... printed\nFAILED\n\nresults: 2 passed, 1 failed, 1 skipped, 4 total\n");
    EXPECT_EQ(relayed(stream, true),
              "before any record\n  test \"a\" ... ok\n  test \"b\" ... printed\nFAILED\n  test \"c\" ... skipped \r\n"
              "  test \"d\" ... [out] ok\n\nresults: 2 passed, 1 failed, 1 skipped, 4 total\n");
    // A segment that is not a test line is always written; a marker cut short is plain text.
    EXPECT_EQ(relayed(m + "\nok\n", false), "ok\n");
    std::string cut = m.substr(0, 10);
    EXPECT_EQ(relayed("x" + cut, false), "x" + cut);
    EXPECT_EQ(relayed("", false), "");
}

// The parent compares the two reports past the timing lines: a "[timing]" line, and a record
// marker whose next line is one, with it.
TEST(TestCommand, TimingLinesAreSkipped) {
    const std::string m = kTestRecordMarker;
    struct Case {
        std::string text;
        u64 at, after;
    } cases[] = {
        {"  test \"a\" ... ok\n", 0, 0},
        {"[timing] test: compile 3 ms\n[timing] test: dce 0 ms\nrest", 0, 52},
        {"[timing] no line feed", 0, 21},
        {m + "\n[timing] test: run tests 1 ms\n" + m + "\n\nresults", 0, 50},
        {m + "\r\n[timing] x\n", 0, 32},
        {m + "\n  test \"a\" ... ok\n", 0, 0},  // a marker before a test line stays
        {"ok\n[timing] x\n", 3, 14},
        {"[timing", 0, 0},  // shorter than the word
    };
    for (const Case &c : cases)
        EXPECT_EQ(test_skip_timing(c.text.data(), c.text.size(), c.at), c.after) << c.text;
}

std::string quoted(const char *arg) {
    std::string out(2 * std::strlen(arg) + 3, '?');
    u64 n = test_windows_quote(arg, out.data());
    EXPECT_EQ(out[n], 0);
    out.resize(n);
    return out;
}

// Each is read back by the Windows C runtime as the argument itself.
TEST(TestCommand, WindowsQuoting) {
    struct Case {
        const char *arg, *quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\file.vesk", "\"C:\\dir\\file.vesk\""},  // backslashes before other bytes stay
        {"C:\\dir\\", "\"C:\\dir\\\\\""},                  // doubled before the closing quote
        {"a\\\"b", "\"a\\\\\\\"b\""},                       // doubled before a quote, which is escaped
        {"x\\\\", "\"x\\\\\\\\\""},
        {"& del * | > out", "\"& del * | > out\""},
    };
    for (const Case &c : cases) EXPECT_EQ(quoted(c.arg), c.quoted) << c.arg;
}

std::string stripped(std::string text, u64 *last) {
    u64 len = text.size();
    *last = test_strip_trap_markers(text.data(), &len);
    text.resize(len);
    return text;
}

// A test program announces each region that must trap, and the one it passes over, with a
// marker line; the runner takes the markers out of its output and remembers the number of the
// last region announced.
TEST(TestCommand, TrapMarkersAreTakenOut) {
    const std::string m = "\n@@vesk-test expect-trap ";
    struct Case {
        std::string text, left;
        u64 last;
    } cases[] = {
        {"no marker\n", "no marker\n", 0},
        {"before" + m + "1\nafter", "beforeafter", 1},
        {m + "1\nx" + m + "2\n" + m + "17\ntrap: y\n", "xtrap: y\n", 17},
        {"out" + m + "3", "out", 3},                                  // at the very end, no line feed
        {"a" + m + "\nb", "a" + m + "\nb", 0},                      // no digits
        {"a" + m + "12x\n", "a" + m + "12x\n", 0},                  // not only digits
        {"a" + m + "100000\n", "a", 100000},
        {"a" + m + "100001\n", "a" + m + "100001\n", 0},            // above 100000: not a marker
        {"a" + m + "99999999999999999999999\n", "a" + m + "99999999999999999999999\n", 0},
        {"a\n@@vesk-test passed-trap 2\nb" + m + "3\n", "ab", 3},  // a region passed over
        {"", "", 0},
    };
    for (const Case &c : cases) {
        u64 last = 99;
        EXPECT_EQ(stripped(c.text, &last), c.left) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
}

}  // namespace

#if !defined(_WIN32) && defined(__x86_64__)
#include <cstdio>
#include <cstdlib>

#include "cli/load.h"
#include "cli/test_child.h"
#include "front/platform.h"

namespace {

int run_program(const NativeTestProgram &p, const std::vector<const char *> &args, const std::string &out) {
    std::vector<const char *> argv = {p.program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    TestProcess process;
    if (!test_process_start(&process, p.program, argv.data(), out.c_str())) return -1;
    return test_process_wait(&process);
}

// The child's own build step makes the program; started without the test number and the skip
// count it refuses with status 3, and with them it runs the test.
TEST(NativeTests, ProgramWithoutItsArgumentsExitsThree) {
    add_extra_path(VESK_TEST_DATA "/../../stdlib");
    char dir[1024];
    ASSERT_TRUE(test_make_temp_dir(dir, sizeof dir));
    std::string path = std::string(dir) + "/t.vesk";
    const char text[] = "fn one() -> i64 { return 1; }\n#test\ntest \"one\" { @assert(one() == 1); }\n"
                        "test \"two\" { @assert(one() == 2); }\n";
    ASSERT_TRUE(vesk_replace_file(path.c_str(), text, sizeof text - 1));
    NativeTestProgram p;
    f64 mark = 0;
    ASSERT_TRUE(native_test_build(path.c_str(), nullptr, 0, &p, &mark));
    ASSERT_EQ(p.names.size(), 2u);
    EXPECT_STREQ(p.names[0], "one");
    EXPECT_STREQ(p.names[1], "two");
    std::string out = std::string(p.dir) + "/out.txt";
    EXPECT_EQ(run_program(p, {}, out), 3);
    EXPECT_EQ(run_program(p, {"0"}, out), 3);
    EXPECT_EQ(run_program(p, {"0", "0"}, out), 0);
    EXPECT_EQ(run_program(p, {"1", "0"}, out), 1);
    vesk_remove(out.c_str());
    native_test_clean(&p);
    EXPECT_FALSE(vesk_is_dir(p.dir));
    vesk_remove(path.c_str());
    vesk_rmdir(dir);
}

}  // namespace
#endif

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

namespace {

std::wstring widened(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Windows itself reads each quoted argument back.
TEST(TestCommand, WindowsQuotingReadsBack) {
    const char *args[] = {"", "plain", "two words", "say \"hi\"", "C:\\dir\\", "a\\\"b", "x\\\\", "& del * | > out",
                          "\"", "\\", "a b\\\\\" c"};
    for (const char *arg : args) {
        std::wstring line = L"\"prog.exe\" " + widened(quoted(arg));
        int n = 0;
        LPWSTR *argv = CommandLineToArgvW(line.c_str(), &n);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(n, 2) << arg;
        if (n == 2) {
            EXPECT_EQ(std::wstring(argv[1]), widened(arg)) << arg;
        }
        LocalFree(argv);
    }
}

}  // namespace
#endif
