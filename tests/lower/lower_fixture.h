// Lowers module texts through the module driver after the checker; the checker's interim
// "... not checked in this build yet" errors are passed over, so that forms the checker does
// not have yet are lowered all the same. Lowering diagnostics are kept as "line:col message".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/typecheck.h"
#include "front/fold.h"
#include "front/read_fixture.h"
#include "lower/driver.h"
#include "scratch.h"
#include "tac/listing.h"
#include "tac/verify.h"

inline void collect_checked_diag(const Diag *d, void *user) {
    static const char kInterim[] = "not checked in this build yet";
    size_t n = std::strlen(d->message), k = sizeof kInterim - 1;
    if (n >= k && std::strcmp(d->message + n - k, kInterim) == 0) return;
    collect_read_diag(d, user);
}

struct LowerFixture : ReadFixture {
    std::vector<std::string> check_diags;

    // The lowered module, or null when reading or checking failed. What the driver makes must
    // pass the strict verifier.
    TacModule *lower(const std::string &src, bool silent = false) {
        AstModule *m = read(src);
        EXPECT_NE(m, nullptr) << all_diags();
        if (!m) return nullptr;
        vesk_fold_consts(arena, m);
        check_diags.clear();
        vesk_typecheck(arena, m, collect_checked_diag, &check_diags);
        EXPECT_TRUE(check_diags.empty()) << check_diags[0];
        diags.clear();
        TacModule *tac = vesk_lower(arena, m, silent ? nullptr : collect_read_diag, silent ? nullptr : &diags);
        std::vector<std::string> refused;
        if (tac) {
            EXPECT_EQ(tac_verify(tac, TAC_VERIFY_STRICT, collect_read_diag, &refused), 0u) << refused[0] << "\n" << listing(tac);
        }
        return tac;
    }

    static const TacFn *fn(const TacModule *m, const char *name) {
        for (u32 i = 0; m && i < m->fns_count; i++)
            if (m->fns[i].name_len == std::strlen(name) && std::memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0) return &m->fns[i];
        return nullptr;
    }

    // Traps in the function whose message contains the text.
    static u32 traps(const TacModule *m, const char *name, const char *text) {
        const TacFn *f = fn(m, name);
        u32 n = 0;
        for (u32 b = 0; f && b < f->block_count; b++)
            for (u32 i = 0; i < f->blocks[b].count; i++) {
                const TacIns &ins = f->blocks[b].ins[i];
                if (ins.op == TAC_TRAP && std::strstr(m->strings[ins.a.value], text)) n++;
            }
        return n;
    }

    static std::string listing(const TacModule *m) {
        ScratchFile file;
        if (!file.f || !m) return {};
        tac_dump_module(m, file.f);
        return file.contents();
    }
};
