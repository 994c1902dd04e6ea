// Whole files read through the whole-file reader from text of their own; diagnostics are kept
// as "line:col message" (warnings marked "warning: ").
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "front/read_file.h"

inline void collect_read_diag(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    std::string where = std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " ";
    lines->push_back(where + (d->severity == DIAG_WARNING ? "warning: " : "") + d->message);
}

struct ReadFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    ~ReadFixture() override { vesk_arena_destroy(arena); }

    // The file's module (null when reading failed), with the #test region when tests is set.
    AstModule *read(const std::string &src, bool tests = false) {
        diags.clear();
        const std::string &kept = texts.emplace_back(src);
        SourceText source{"t.vesk", kept.data(), kept.size()};
        ReadOptions options{};
        options.tests = tests;
        return vesk_read_module(arena, &source, &options, collect_read_diag, &diags);
    }
    std::string first_diag() const { return diags.empty() ? std::string("(none)") : diags[0]; }
    std::string all_diags() const {
        std::string out;
        for (const std::string &d : diags) out += (out.empty() ? "" : "\n") + d;
        return out.empty() ? "(none)" : out;
    }
};

// The text of a syntax-tree text field; "<null>" when absent.
inline std::string ast_text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }
