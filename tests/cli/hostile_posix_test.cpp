// vesk tokens and vesk ast on hostile files: random bytes, zero bytes, broken UTF-8,
// unterminated strings and comments, 100 000 nested comments and interpolations. Each run
// ends with tokens or a diagnostic and its exit code, never a signal.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "front/platform.h"
#include "host_tools.h"
#include "scratch.h"

namespace {

struct Outcome {
    int rc;
    std::string out, err;
};

// Runs one subcommand on one file through the shell, which sends stdout and stderr to separate
// files in the scratch directory, so a test can tell token lines from diagnostics.
Outcome vesk(const ScratchDir &dir, const std::string &command, const std::string &file) {
    std::string out = dir / ".out", err = dir / ".err";
    std::string line = shell_quote(VESK_EXE) + " " + command + " " + shell_quote(file) + " >" + shell_quote(out) +
                       " 2>" + shell_quote(err);
    // Braced initializers are evaluated left to right, so the command has ended before its two
    // files are read.
    Outcome o = {vesk_system(line.c_str()), read_whole_file(out), read_whole_file(err)};
    vesk_remove(out.c_str());
    vesk_remove(err.c_str());
    return o;
}

// n must not be negative: the cast to size_t would turn it into a huge size for reserve.
std::string repeat(const std::string &s, int n) {
    std::string r;
    r.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// The name serves as file name and failure label, so it must be unique and valid in a path; the
// text may hold zero bytes.
struct Hostile {
    std::string name, text;
};

std::vector<Hostile> hostile_texts() {
    using namespace std::string_literals;
    // Texts with zero bytes need a length or the s suffix, since a plain literal would end at its
    // first zero.
    std::vector<Hostile> texts = {
        {"zeros", std::string(4096, '\0')},
        {"zero_in_string", "fn main() {\n  let s = \"a\0b\";\n}\0\n"s},
        {"broken_utf8", "\xC3\x28 \xA0\xA1 \xE2\x28\xA1 \xF0\x28\x8C\xBC \xF8\xA1\xA1\xA1\xA1 \xED\xA0\x80 "
                        "\"\xFF\xFE\" #\xC3 fn \xC0\xAF() {}"},
        {"unterminated_string", "fn main() {\n  let s = \"abc\n"},
        {"unterminated_triple", "fn main() {\n  let s = \"\"\"abc {x} \"\" \n"},
        {"unterminated_raw", "const s = r\"\"\"raw \"\" "},
        {"unterminated_interpolation", "const s = \"a{b}c"},
        {"unterminated_comment", "fn main() {}\n/* one /* two */\n"},
        {"nested_comments", repeat("/*", 100000) + repeat("*/", 100000) + " x\n"},
        {"nested_comments_open", repeat("/*", 100000) + repeat("*/", 99999)},
        {"nested_interpolations", "const s = " + repeat("\"{", 100000)},
        {"closing_braces", repeat("}", 100000)},
        {"quotes", repeat("\"", 100001)},
    };
    // The fixed seed gives the same bytes on every run, so a failure in random_3, say, can be
    // repeated.
    std::mt19937 rng(20261217);
    for (int k = 0; k < 8; k++) {
        std::string bytes(65536, ' ');
        for (char &c : bytes) c = char(rng() & 0xFF);
        texts.push_back({"random_" + std::to_string(k), bytes});
    }
    return texts;
}

TEST(Hostile, TokensAndAstEndCleanly) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const Hostile &h : hostile_texts()) {
        SCOPED_TRACE(h.name);
        std::string file = dir / (h.name + ".vesk");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // vesk opens it.
        std::ofstream(file, std::ios::binary) << h.text;

        // Bad text is no failure for tokens: it still exits 0 with nothing on stderr, and errors
        // appear as ERROR lines in the output.
        Outcome t = vesk(dir, "tokens", file);
        EXPECT_EQ(t.rc, 0) << t.err;
        EXPECT_EQ(t.err, "");
        EXPECT_TRUE(t.out.empty() || t.out.back() == '\n');

        Outcome a = vesk(dir, "ast", file);
        // Either verdict on the text will do, but exit 1 must come with an error message. The
        // excerpt keeps a failure report short.
        EXPECT_TRUE(a.rc == 0 || a.rc == 1) << "exit " << a.rc << ": " << a.err.substr(0, 400);
        if (a.rc == 1) {
            EXPECT_NE(a.err.find("error: "), std::string::npos) << a.err.substr(0, 400);
        }
    }
}

// The token lines of the deepest cases say exactly what the scanner saw.
TEST(Hostile, DeepNestingTokenLines) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string file = dir / "deep.vesk";
    std::ofstream(file, std::ios::binary) << repeat("/*", 100000) + repeat("*/", 100000) + " x\n";
    // The comments fill columns 1 to 400000 and the space 400001, so x stands at 400002.
    EXPECT_EQ(vesk(dir, "tokens", file).out, "  1:400002 IDENT          \"x\"\n");

    std::ofstream(file, std::ios::binary) << repeat("/*", 100000) + repeat("*/", 99999);
    // With one closer missing, the whole text gives a single ERROR at the outermost opener, not
    // one per level.
    EXPECT_EQ(vesk(dir, "tokens", file).out, "  1:1   ERROR          \"/*\"\n");

    // Sixteen interpolations open; every later string start is an ERROR through its '{'.
    std::ofstream(file, std::ios::binary) << repeat("\"{", 18);
    std::string want;
    for (int i = 0; i < 18; i++) {
        char line[64];
        // Each opener is two bytes wide, so number i starts at column 1 + 2 * i: the last
        // STR_PART_BEGIN is at 31, the ERROR lines at 33 and 35.
        std::snprintf(line, sizeof line, "  1:%-3d %-14s \"\"{\"\n", 1 + 2 * i, i < 16 ? "STR_PART_BEGIN" : "ERROR");
        want += line;
    }
    EXPECT_EQ(vesk(dir, "tokens", file).out, want);
}

}  // namespace
