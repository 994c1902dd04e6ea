// A parser over a text of its own, for tests of single expressions and types: diagnostics
// are kept as "line:col message".
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "expr_text.h"
#include "front/parser.h"

inline void collect_diag(const Diag *d, void *user) {
    auto *lines = static_cast<std::vector<std::string> *>(user);
    lines->push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
}

struct ExprFixture : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    std::deque<std::string> texts;
    std::vector<std::string> diags;
    Parser p{};
    ~ExprFixture() override { vesk_arena_destroy(arena); }

    void start(const std::string &src) {
        diags.clear();
        const std::string &kept = texts.emplace_back(src);
        Scanner *s = vesk_scanner_create(arena, kept.data(), kept.size(), "e.vesk");
        parser_init(&p, arena, s, collect_diag, &diags);
    }
    // The expression's text; "+rest" marks tokens left after it.
    std::string expr(const std::string &src) {
        start(src);
        AstExpr *e = parse_expr(&p, 0);
        std::string out = expr_text(e);
        if (p.tok.type != TOK_EOF) out += " +rest";
        return out;
    }
    // The type's text, likewise.
    std::string type(const std::string &src) {
        start(src);
        TypeRef *t = parse_type(&p);
        std::string out = type_text(t);
        if (p.tok.type != TOK_EOF) out += " +rest";
        return out;
    }
    AstExpr *node(const std::string &src) {
        start(src);
        return parse_expr(&p, 0);
    }
    std::string first_diag() const { return diags.empty() ? std::string("(none)") : diags[0]; }
};

