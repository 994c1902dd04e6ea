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

static const char *kRegionNames[] = {"code",         "view",     "style", "shader",
                                     "localization", "resource", "test",  "bytecode(x64)",
                                     "bytecode(arm64)"};

static std::string quoted(const char *text, u64 len) {
    std::string out = "\"";
    for (u64 i = 0; i < len; i++) {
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

static void collect(const Diag *d, void *user) {
    std::ostringstream &os = *static_cast<std::ostringstream *>(user);
    os << "diag " << d->severity << ' ' << (d->pos.path ? d->pos.path : "-") << ':' << d->pos.line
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
    dump << "rc " << rc << '\n' << os.str();
    if (out.preamble) {
        EXPECT_GE(out.preamble, text.data());
        dump << "preamble " << quoted(out.preamble, out.preamble_len) << '\n';
    } else {
        EXPECT_EQ(out.preamble_len, 0u);
    }
    EXPECT_LE(out.count, kRegionKindCount);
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
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    bool update = getenv("VESK_UPDATE") && std::string(getenv("VESK_UPDATE")) == "1";
    for (const fs::path &f : files) {
        std::string got = split_dump(f.filename().string(), read_file(f));
        fs::path want_path = f;
        want_path.replace_extension(".out");
        if (update) {
            std::ofstream(want_path, std::ios::binary) << got;
            continue;
        }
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
    u64 state = 12345;
    u32 successes = 0;
    for (int n = 0; n < 3000; n++) {
        std::string text;
        int len = 1 + int(state % 40);
        for (int k = 0; k < len; k++) {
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
            EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << text;
            continue;
        }
        successes++;
        EXPECT_EQ(reported, "");
        ASSERT_GE(out.count, 1u);
        u64 bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        const char *body = text.data() + bom;
        const char *end = text.data() + text.size();
        const char *expect_next = out.preamble ? out.preamble + out.preamble_len : body;
        if (out.preamble) {
            EXPECT_EQ(out.preamble, body);
        }
        for (u32 i = 0; i < out.count; i++) {
            const Region &r = out.regions[i];
            if (i > 0) {
                EXPECT_GT(r.kind, out.regions[i - 1].kind) << text;
            }
            u32 line = 1 + u32(std::count(body, r.text, '\n'));
            EXPECT_EQ(r.first_line, line) << quoted(text.data(), text.size());
            if (r.text != expect_next) {
                // Between two regions stands exactly one marker line.
                std::string gap(expect_next, r.text);
                EXPECT_EQ(gap[0], '#') << quoted(text.data(), text.size());
                size_t lines = size_t(std::count(gap.begin(), gap.end(), '\n'));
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
    EXPECT_EQ(vesk_split_regions(nullptr, &out, nullptr, nullptr), -1);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(vesk_split_regions(&none, nullptr, nullptr, nullptr), -1);
}
