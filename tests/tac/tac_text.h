// Helpers for tests that hold TAC as text: both listings as strings, reading "tac-full 1" text
// (failing the test with the reader's line and message), and the verifier's faults as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scratch.h"
#include "tac/listing.h"
#include "tac/verify.h"
#include "tac_read.h"

// What a writer puts on a stream, as a string.
template <typename Write>
std::string tac_capture(Write write) {
    ScratchFile out;
    if (!out.f) return "<no scratch file>";
    write(out.f);
    return out.contents();
}

inline std::string tac_full_text(const TacModule *m) {
    return tac_capture([&](FILE *f) { tac_dump_module_full(m, f); });
}

inline std::string tac_listing(const TacModule *m) {
    return tac_capture([&](FILE *f) { tac_dump_module(m, f); });
}

// The module of the text; null (with a test failure naming the line) when it does not read.
inline TacModule *tac_from_text(Arena *arena, const std::string &text) {
    TacModule *m = nullptr;
    TacReadError err{};
    if (!tac_read_full(arena, text.data(), text.size(), &m, &err)) {
        ADD_FAILURE() << "line " << err.line << ": " << err.message;
        return nullptr;
    }
    return m;
}

inline void tac_collect_diag(const Diag *d, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(d->message);
}

// The verifier's messages, one per fault.
inline std::vector<std::string> tac_faults(const TacModule *m, u32 level = TAC_VERIFY_STRICT) {
    std::vector<std::string> out;
    tac_verify(m, level, tac_collect_diag, &out);
    return out;
}

inline bool tac_update_fixtures() {
    const char *u = std::getenv("VESK_UPDATE");
    return u && std::string(u) == "1";
}

// Makes every further allocation of the arena fail: its chunk is full and the next one it
// would ask the heap for is larger than any heap.
inline void tac_exhaust_arena(Arena *a) {
    a->current->used = a->current->capacity;
    a->next_size = u64(1) << 62;
}
