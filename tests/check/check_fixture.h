// Checks module texts read as whole files; diagnostics are kept as "line:col message", and a
// context over the module's tables is at hand for the tests of single rules.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/decls.h"
#include "check/typecheck.h"
#include "front/read_fixture.h"

struct CheckFixture : ReadFixture {
    TcContext ctx{};

    // The check's result for the text; the diagnostics are in diags.
    int check(const std::string &src) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        if (!m) return -1;
        diags.clear();
        return vesk_typecheck(arena, m, collect_read_diag, &diags);
    }
    // A context over the text's tables, as the checker has it before the declaration rules.
    TcContext *context(const std::string &src) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        ctx = TcContext{};
        ctx.arena = arena;
        ctx.module = m;
        ctx.diag = collect_read_diag;
        ctx.diag_user = &diags;
        if (!m) return &ctx;
        tc_alloc_tables(&ctx);
        tc_build_tables(&ctx);
        return &ctx;
    }
    // The first alias of that name in the context's module.
    AstAlias *alias(const char *name) {
        for (AstAlias *a = ctx.module ? ctx.module->aliases : nullptr; a; a = a->next)
            if (a->name_len == std::strlen(name) && std::memcmp(a->name, name, a->name_len) == 0) return a;
        ADD_FAILURE() << "no alias " << name;
        return nullptr;
    }
    size_t count_of(const std::string &text) const {
        size_t n = 0;
        for (const std::string &d : diags) n += d.find(text) != std::string::npos;
        return n;
    }
};
