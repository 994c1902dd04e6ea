// Parses module texts of their own for the tests of components, views, threads and templates;
// diagnostics are kept as "line:col message".
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "front/parser.h"

inline void module_collect(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

inline std::string text_of(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

inline std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// n items made by item(i), joined by sep.
template <typename F>
std::string joined(int n, const std::string &sep, F item) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? sep : "") + item(i);
    return s;
}

// A source and the diagnostics its parse delivers, in order.
struct ErrorCase {
    std::string src;
    std::vector<std::string> want;
};

struct ModuleTextFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    Parser p{};
    ~ModuleTextFixture() override { vesk_arena_destroy(arena); }

    Scanner *scanner(const std::string &src) {
        const std::string &kept = texts.emplace_back(src);
        return vesk_scanner_create(arena, kept.data(), kept.size(), "m.vesk");
    }
    AstModule *parse(const std::string &src) {
        diags.clear();
        return vesk_parse(arena, scanner(src), module_collect, &diags);
    }
    AstModule *parse_ok(const std::string &src) {
        AstModule *m = parse(src);
        EXPECT_NE(m, nullptr) << src;
        EXPECT_TRUE(diags.empty()) << src << "\n" << (diags.empty() ? "" : diags[0]);
        return m;
    }
    // A parser primed at the text's first token, for calling one parsing function.
    void start(const std::string &src) {
        diags.clear();
        parser_init(&p, arena, scanner(src), module_collect, &diags);
    }
    // Every case fails to parse with exactly its diagnostics.
    void check_errors(const std::vector<ErrorCase> &cases) {
        for (const ErrorCase &c : cases) {
            AstModule *m = parse(c.src);
            EXPECT_EQ(m, nullptr) << c.src;
            EXPECT_EQ(diags, c.want) << c.src;
        }
    }
};
