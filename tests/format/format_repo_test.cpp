// Every source file of the repository, and each of them with its whitespace disturbed, formats
// to a text that formats to itself and holds the same tokens, comments aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format_check.h"
#include "front/regions.h"
#include "front/scanner.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sources the build writes (huge nesting for the parser's limits) are not the repository's:
// their directory's .gitignore names them.
bool written_by_the_build(const fs::path &dir) {
    std::istringstream ignore(read(dir / ".gitignore"));
    for (std::string line; std::getline(ignore, line);)
        if (line == "*.vesk") return true;
    return false;
}

std::vector<fs::path> repository_sources() {
    fs::path top = fs::path(VESK_TEST_DATA) / ".." / "..";
    std::vector<fs::path> files;
    for (const char *dir : {"tests", "examples", "stdlib"}) {
        if (!fs::is_directory(top / dir)) continue;
        for (const auto &e : fs::recursive_directory_iterator(top / dir))
            if (e.is_regular_file() && e.path().extension() == ".vesk" &&
                !written_by_the_build(e.path().parent_path()))
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The tokens of the code, view and test regions, one "TYPE text" line each, comments left out;
// or, exactly, the tokens of every region with the comments.
std::string token_stream(const std::string &text, bool exactly = false) {
    SourceText src = {"f.vesk", text.data(), text.size()};
    RegionList split;
    if (vesk_split_regions(&src, &split, nullptr, nullptr) != 0) return "(no split)";
    std::string out;
    auto scan = [&](const char *t, u64 len) {
        Arena *arena = vesk_arena_create(4096);
        Scanner *s = vesk_scanner_create(arena, t, len, "f.vesk");
        vesk_scanner_keep_comments(s, exactly);
        for (Token tok = vesk_scanner_next(s); tok.type != TOK_EOF; tok = vesk_scanner_next(s)) {
            out += vesk_token_type_name(tok.type);
            out += ' ';
            out.append(tok.text, tok.len);
            out += '\n';
            if (tok.type == TOK_ERROR) break;
        }
        vesk_arena_destroy(arena);
    };
    if (split.preamble_len) scan(split.preamble, split.preamble_len);
    for (u32 i = 0; i < split.count; i++) {
        const Region &r = split.regions[i];
        if (exactly || r.kind == REGION_CODE || r.kind == REGION_VIEW || r.kind == REGION_TEST) {
            out += "-- region\n";
            scan(r.text, r.len);
        }
    }
    return out;
}

// Formats text; when it formats, the result formats to itself and keeps the tokens. A text
// may be refused as it stands, never by the self-check.
void expect_sound(const std::string &text, const std::string &what) {
    FmtOutcome once = format_text(text);
    ASSERT_NE(once.status, FMT_SELF_CHECK) << what << ": " << once.message;
    if (once.status != FMT_OK) return;
    EXPECT_EQ(token_stream(once.text), token_stream(text)) << what;
    FmtOutcome twice = format_text(once.text);
    ASSERT_EQ(twice.status, FMT_OK) << what << " formatted: " << twice.message;
    EXPECT_EQ(twice.text, once.text) << what << " formats differently a second time";
    EXPECT_FALSE(twice.changed) << what;
}

std::string map_lines(const std::string &text, std::string (*fn)(const std::string &line)) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        out += fn(text.substr(pos, end - pos));
        if (nl != std::string::npos) out += '\n';
        pos = end + 1;
    }
    return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Disturbance {
    const char *name;
    std::string (*apply)(const std::string &);
};

const Disturbance kDisturbances[] = {
    {"as it is", [](const std::string &t) { return t; }},
    {"no indentation",
     [](const std::string &t) {
         return map_lines(t, [](const std::string &l) {
             size_t k = l.find_first_not_of(" \t");
             return k == std::string::npos ? std::string() : l.substr(k);
         });
     }},
    {"deep indentation",
     [](const std::string &t) {
         return map_lines(t, [](const std::string &l) {
             return l.empty() || l[0] == '#' ? l : "\t      " + l;
         });
     }},
    {"trailing blanks",
     [](const std::string &t) {
         return map_lines(t, [](const std::string &l) { return l + " \t "; });
     }},
    {"doubled spaces", [](const std::string &t) { return replace_all(t, " ", "  "); }},
    {"crlf", [](const std::string &t) { return replace_all(t, "\n", "\r\n"); }},
    {"blank lines", [](const std::string &t) { return replace_all(t, "\n", "\n\n\n"); }},
};

TEST(FormatRepository, EveryFileFormatsStably) {
    std::vector<fs::path> files = repository_sources();
    ASSERT_FALSE(files.empty());
    u32 formatted = 0;
    for (const fs::path &file : files) {
        std::string text = read(file);
        for (const Disturbance &d : kDisturbances)
            expect_sound(d.apply(text), file.string() + " (" + d.name + ")");
        formatted += format_text(text).status == FMT_OK;
    }
    // Most files are well-formed programs; a formatter that refuses them all is broken.
    EXPECT_GT(formatted, files.size() / 2);
}

// Marker lines stay marker lines and the regions keep their text when only their whitespace
// was disturbed.
TEST(FormatRepository, DisturbedFilesComeBackToTheSameText) {
    for (const fs::path &file : repository_sources()) {
        std::string text = read(file);
        FmtOutcome base = format_text(text);
        // A file in CRLF takes LF once blanks follow its carriage returns.
        if (base.status != FMT_OK || text.find('\r') != std::string::npos) continue;
        for (const char *name : {"trailing blanks", "crlf"}) {
            const Disturbance *d = nullptr;
            for (const Disturbance &x : kDisturbances)
                if (std::string(x.name) == name) d = &x;
            std::string disturbed = d->apply(text);
            if (disturbed.find('\n') == std::string::npos) continue;  // no line ending to follow
            FmtOutcome r = format_text(disturbed);
            if (r.status != FMT_OK) continue;  // trailing blanks inside a string can open one
            std::string want = base.text;
            if (std::string(name) == "crlf") want = replace_all(want, "\n", "\r\n");
            // A token over several lines keeps what was done to it, and so does the
            // whitespace inside an interpolation.
            std::string tokens = token_stream(text, true);
            if (token_stream(disturbed, true) != tokens ||
                tokens.find("STR_PART_BEGIN") != std::string::npos)
                continue;
            EXPECT_EQ(r.text, want) << file << " (" << name << ")";
        }
    }
}

}  // namespace
