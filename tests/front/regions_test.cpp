/*
 * Checks how vesk_split_regions cuts a source text into regions and how the region walk hands out
 * tokens. The fixture test turns a split into text through split_dump and compares it with a
 * stored file, with collect gathering the diagnostics. Pseudo-random texts are checked against
 * rules instead of stored answers, and two further tests cover null arguments and the walk.
 * Regions point into the caller's buffer, so each test keeps its text alive for as long as it
 * reads the RegionList.
 */
#include "front/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Indexed by Region::kind, so the order must follow the region kind values: 0 prints as code, 1 as
// view, 3 as shader. A new kind needs its name at the matching place here.
static const char *kRegionNames[] = {"code",         "view",     "style", "shader",
                                     "localization", "resource", "test",  "bytecode(x64)",
                                     "bytecode(arm64)"};

// Keeps each text on one dump line of plain ASCII. The length decides where it ends, so a NUL
// inside the text comes out as \x00 and does not cut it short.
static std::string quoted(const char *text, u64 len) {
    std::string out = "\"";
    for (u64 i = 0; i < len; i++) {
        // Without the unsigned cast, a byte such as 0xEF could be negative and print as ffffffef
        // rather than ef.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The user pointer must be a std::ostringstream. Each diagnostic becomes one line, which the
// stitched test relies on when it counts newlines to count diagnostics.
static void collect(const Diag *d, void *user) {
    std::ostringstream &os = *static_cast<std::ostringstream *>(user);
    os << "diag " << d->severity << ' ' << (d->path ? d->path : "-") << ':' << d->pos.line
       << ':' << d->pos.col << ": " << d->message << (d->hint ? " | hint" : "") << '\n';
}

// The splitter's whole answer as text: status, diagnostics, preamble, regions.
static std::string split_dump(const std::string &path, const std::string &text) {
    SourceText src = {path.c_str(), text.data(), text.size()};
    RegionList out;
    memset(&out, 0xAB, sizeof out);  // everything must be set by the splitter
    std::ostringstream os;
    i32 rc = vesk_split_regions(&src, &out, collect, &os);
    std::ostringstream dump;
    // Diagnostics arrive while the split is still running, so they are buffered in os and can
    // follow the return code here.
    dump << "rc " << rc << '\n' << os.str();
    if (out.preamble) {
        EXPECT_GE(out.preamble, text.data());
        dump << "preamble " << quoted(out.preamble, out.preamble_len) << '\n';
    } else {
        EXPECT_EQ(out.preamble_len, 0u);
    }
    EXPECT_LE(out.count, kRegionKindCount);
    // EXPECT_LE records a failure but does not stop, so the loop has its own bound: a count left
    // at the 0xABABABAB fill would otherwise run far past the regions.
    for (u32 i = 0; i < out.count && i < kRegionKindCount; i++) {
        const Region &r = out.regions[i];
        // Regions are slices of the file's own buffer.
        EXPECT_GE(r.text, text.data());
        EXPECT_LE(r.text + r.len, text.data() + text.size());
        dump << (r.kind < kRegionKindCount ? kRegionNames[r.kind] : "?") << ' ' << r.first_line
             << ' ' << quoted(r.text, r.len) << '\n';
    }
    return dump.str();
}

// Binary mode keeps \r\n as it stands on every host. A file that cannot be opened reads as an
// empty string.
static std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each tests/data/regions/<name>.vesk is split and dumped; <name>.out holds the expected dump.
// VESK_UPDATE=1 writes the dumps instead.
TEST(Regions, Fixtures) {
    fs::path dir = fs::path(VESK_TEST_DATA) / "regions";
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".vesk") files.push_back(e.path());
    // Directory order is unspecified; sorting makes failures come in the same order on each run.
    std::sort(files.begin(), files.end());
    // An empty directory would otherwise pass without checking anything.
    ASSERT_FALSE(files.empty());
    bool update = getenv("VESK_UPDATE") && std::string(getenv("VESK_UPDATE")) == "1";
    for (const fs::path &f : files) {
        // Only the file name goes into the dump, so the expected diagnostics do not depend on
        // where the test data lies.
        std::string got = split_dump(f.filename().string(), read_file(f));
        fs::path want_path = f;
        want_path.replace_extension(".out");
        if (update) {
            std::ofstream(want_path, std::ios::binary) << got;
            continue;
        }
        // A missing .out file ends the test here, while a differing dump is recorded and the loop
        // goes on to the next fixture.
        ASSERT_TRUE(fs::exists(want_path)) << want_path;
        EXPECT_EQ(got, read_file(want_path)) << f.filename();
    }
}

// Texts stitched from markers, comment and string pieces: a split never fails unsafely, and
// a successful one tiles the file: regions in kind order, each starting on its first_line and
// ending where the next marker line begins.
TEST(Regions, StitchedTextsTileTheFile) {
    static const char *kPieces[] = {
        "#code\n", "#view\n", "#style\n", "#shader\n", "#test\n", "#bytecode(x64)\n",
        "#bytecode(arm64)\r\n", "#\n", "/*", "*/", "//", "\"", "\"\"\"", "r\"\"\"", "{", "}",
        "\\", "x", " ", "\n", "\r\n", "#fff\n", "\xEF\xBB\xBF",
    };
    const u32 kCount = sizeof kPieces / sizeof kPieces[0];
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
    u64 state = 12345;
    u32 successes = 0;
    for (int n = 0; n < 3000; n++) {
        std::string text;
        // Gives 1 to 40 pieces, so no text is empty. The first round has 12345 % 40 = 25, hence 26
        // pieces.
        int len = 1 + int(state % 40);
        for (int k = 0; k < len; k++) {
            // A linear congruential step that wraps modulo 2^64. The low bits of such a generator
            // repeat quickly, so the piece is picked from the top 31 bits.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            text += kPieces[(state >> 33) % kCount];
        }
        SourceText src = {"s.vesk", text.data(), text.size()};
        RegionList out;
        std::ostringstream diags;
        i32 rc = vesk_split_regions(&src, &out, collect, &diags);
        ASSERT_TRUE(rc == 0 || rc == -1);
        std::string reported = diags.str();
        if (rc != 0) {
            // A failed split must report exactly one diagnostic; a successful one, checked below,
            // none.
            EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << text;
            continue;
        }
        successes++;
        EXPECT_EQ(reported, "");
        ASSERT_GE(out.count, 1u);
        // A leading byte-order mark belongs to no region, so tiling and line counting start after
        // it. compare copes with texts shorter than 3 bytes.
        u64 bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        const char *body = text.data() + bom;
        const char *end = text.data() + text.size();
        // expect_next is the first byte not yet accounted for. It moves to the end of each region
        // in turn and must finish at the end of the text.
        const char *expect_next = out.preamble ? out.preamble + out.preamble_len : body;
        if (out.preamble) {
            EXPECT_EQ(out.preamble, body);
        }
        for (u32 i = 0; i < out.count; i++) {
            const Region &r = out.regions[i];
            if (i > 0) {
                // Strictly greater, so a kind appearing twice fails as well as one out of order.
                EXPECT_GT(r.kind, out.regions[i - 1].kind) << text;
            }
            // For "#view\nx" the region starts at x with one newline before it, so first_line must
            // be 2.
            u32 line = 1 + u32(std::count(body, r.text, '\n'));
            EXPECT_EQ(r.first_line, line) << quoted(text.data(), text.size());
            if (r.text != expect_next) {
                // Between two regions stands exactly one marker line.
                std::string gap(expect_next, r.text);
                EXPECT_EQ(gap[0], '#') << quoted(text.data(), text.size());
                size_t lines = size_t(std::count(gap.begin(), gap.end(), '\n'));
                // A marker on the last line may lack its newline. A text ending in "#view" leaves
                // an empty region at end and a gap with no newline.
                if (r.text == end && gap.back() != '\n') {
                    EXPECT_EQ(lines, 0u) << quoted(text.data(), text.size());
                } else {
                    EXPECT_EQ(lines, 1u) << quoted(text.data(), text.size());
                    EXPECT_EQ(gap.back(), '\n') << quoted(text.data(), text.size());
                }
            }
            expect_next = r.text + r.len;
        }
        EXPECT_EQ(expect_next, end) << quoted(text.data(), text.size());
    }
    EXPECT_GT(successes, 100u);  // the pieces do reach the success path
}

TEST(Regions, Interface) {
    struct {
        u32 kind;
        const char *name;
    } archs[] = {{REGION_BYTECODE_X64, "x64"}, {REGION_BYTECODE_ARM64, "arm64"},
                 {REGION_CODE, "?"},           {REGION_TEST, "?"},
                 {9, "?"},                     {~0u, "?"}};
    // Kinds that are not bytecode, and values out of range, give the text "?" rather than null.
    for (const auto &a : archs) EXPECT_STREQ(vesk_bytecode_arch_name(a.kind), a.name);

    // Without a DiagFn a failure is silent; the list is still cleared first.
    std::string bad = "#nope\n";
    SourceText src = {nullptr, bad.data(), bad.size()};
    RegionList out;
    memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(vesk_split_regions(&src, &out, nullptr, nullptr), -1);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.preamble, nullptr);

    // A null text is an empty file.
    SourceText none = {"n.vesk", nullptr, 5};
    ASSERT_EQ(vesk_split_regions(&none, &out, nullptr, nullptr), 0);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.regions[0].len, 0u);
    EXPECT_EQ(out.regions[0].first_line, 1u);
    // The call before left count at 1, so a 0 afterwards shows that the list is cleared even when
    // the source is null.
    EXPECT_EQ(vesk_split_regions(nullptr, &out, nullptr, nullptr), -1);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(vesk_split_regions(&none, nullptr, nullptr, nullptr), -1);
}

// The walk hands out every token of a scan of the file with comments kept, once and in order,
// and places each in the region the split found for it (or on a marker line).
TEST(Regions, WalkHandsOutTheFilesTokens) {
    const std::string text =
        "// head\nfn f() { let s = \"a{x}b\"; }\n#view\n/* c */ component A { }\n#shader\nfn g() { }\n#test\n";
    SourceText src = {"w.vesk", text.data(), text.size()};
    RegionList out;
    RegionWalk walk;
    ASSERT_TRUE(vesk_region_walk_open(&walk, &src, &out, nullptr, nullptr));
    Arena *arena = vesk_arena_create(0);
    // A second scanner reads the same buffer as the walk, so comparing t.text below compares
    // addresses, not just contents.
    Scanner *plain = vesk_scanner_create(arena, text.data(), text.size(), "w.vesk");
    vesk_scanner_keep_comments(plain, true);
    std::vector<std::pair<std::string, u32>> placed;  // token text, region kind (9: a marker line)
    Token t;
    while (vesk_region_walk_next(&walk, &t)) {
        Token want = vesk_scanner_next(plain);
        EXPECT_EQ(t.type, want.type);
        EXPECT_EQ(t.text, want.text);
        EXPECT_EQ(t.len, want.len);
        EXPECT_EQ(t.pos.line, want.pos.line);
        EXPECT_EQ(t.pos.col, want.pos.col);
        // While a marker line's tokens are handed out, walk.current is already the region after
        // it, so a token that lies before current.text belongs to the marker.
        placed.push_back({std::string(t.text, t.len), t.text < walk.current.text ? 9u : walk.current.kind});
    }
    EXPECT_EQ(walk.eof.type, u32(TOK_EOF));
    // The plain scanner must be at its end too, or the walk stopped early and dropped tokens.
    EXPECT_EQ(vesk_scanner_next(plain).type, u32(TOK_EOF));
    EXPECT_EQ(vesk_region_walk_close(&walk), 0);
    vesk_arena_destroy(arena);
    // The test region counts although it is empty and no token carries its kind.
    ASSERT_EQ(out.count, 4u);
    std::string seen;
    for (const auto &[tok, kind] : placed) seen += tok + "@" + std::to_string(kind) + " ";
    // The } that closes the interpolation after x is missing from the list because the scanner
    // gives it no token of its own.
    EXPECT_EQ(seen,
              "// head@0 fn@0 f@0 (@0 )@0 {@0 let@0 s@0 =@0 \"a{@0 x@0 b\"@0 ;@0 }@0 #@9 view@9 /* c */@1 "
              "component@1 A@1 {@1 }@1 #@9 shader@9 fn@3 g@3 (@3 )@3 {@3 }@3 #@9 test@9 ");

    // After the split's error the walk gives nothing more, and close reports the failure.
    const std::string bad = "fn f() { }\n#nope\nfn g() { }\n";
    SourceText bad_src = {"b.vesk", bad.data(), bad.size()};
    ASSERT_TRUE(vesk_region_walk_open(&walk, &bad_src, &out, nullptr, nullptr));
    u32 count = 0;
    while (vesk_region_walk_next(&walk, &t)) count++;
    // The six are fn f ( ) { } from the first line; neither the bad marker nor the line after it
    // yields a token. Opening succeeded, so the error shows only in failed and in the result of
    // close.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(walk.failed, 1);
    EXPECT_EQ(vesk_region_walk_close(&walk), -1);
}
