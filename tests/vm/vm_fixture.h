// What the VM tests share: programs from "tac-full 1" text, a host allocator that counts every
// block it hands out, and a Vm made over a program with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../tac/tac_text.h"
#include "vm/vm.h"

// A host allocator that knows every block it handed out and the size each was asked for.
struct CountingHost {
    u64 live = 0;                 // blocks not given back
    u64 asked = 0;                // blocks asked for in all
    std::vector<u64> sizes;       // the size of every request, in order
    std::vector<u64> released;    // the size of every release, in order

    static void *alloc(void *user, u64 size) {
        auto *h = static_cast<CountingHost *>(user);
        h->sizes.push_back(size);
        void *p = std::malloc(size ? size : 1);
        if (p) {
            h->live++;
            h->asked++;
        }
        return p;
    }
    static void release(void *user, void *block, u64 size) {
        auto *h = static_cast<CountingHost *>(user);
        h->released.push_back(size);
        h->live--;
        std::free(block);
    }
    VmOptions options(i64 fuel = 0) {
        VmOptions o{};
        o.alloc_fn = alloc;
        o.free_fn = release;
        o.alloc_user = this;
        o.fuel = fuel;
        return o;
    }
};

struct VmTest : ::testing::Test {
    Arena *arena = vesk_arena_create(0);
    ~VmTest() override { vesk_arena_destroy(arena); }

    // The program of the text; it must read and pass the verifier.
    TacModule *program(const std::string &text) {
        TacModule *m = tac_from_text(arena, text);
        if (m) {
            EXPECT_EQ(tac_faults(m, TAC_VERIFY_BASIC), std::vector<std::string>{});
        }
        return m;
    }
};

// The index of the first function of that name.
inline u32 fn_named(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fns_count; i++)
        if (m->fns[i].name_len == __builtin_strlen(name) && __builtin_memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0)
            return i;
    return kTacNoIndex;
}
