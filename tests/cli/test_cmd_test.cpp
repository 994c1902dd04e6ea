// The test command's small parts: the name filter, relaying a child's record stream, and the
// quoting of a Windows command line.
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

}  // namespace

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
