/*
 * Parses a body of assembler text into a function, encodes it in a temporary arena and gathers
 * code, references and messages into a result that outlives the arena, with helpers that render
 * the code as comparable hex.
 */
#include "asm/a64_assemble.h"

#include <cstdio>
#include <cstring>

#include "asm/asm_source.h"

namespace {

void collect(const Diag *d, void *user) {
    auto *errors = static_cast<std::vector<std::string> *>(user);
    errors->push_back(asm_source_diag(d));
}

// Walks the space-separated list, counting names: in "f g", g gives 1. The length is compared
// first, so a mere prefix never matches; an unlisted name gives -1.
i32 names_fnref(void *user, const char *name, u32 len) {
    const char *p = static_cast<const char *>(user);
    for (i32 i = 0; *p; i++) {
        while (*p == ' ') p++;
        const char *s = p;
        while (*p && *p != ' ') p++;
        if (u32(p - s) == len && std::memcmp(s, name, len) == 0) return i;
    }
    return -1;
}

}  // namespace

A64Result a64_assemble(const char *body, const char *params, const char *functions) {
    A64Result r;
    Arena *arena = vesk_arena_create(0);
    AstFn *fn = asm_source_fn(arena, ASM_SOURCE_A64, params, body, &r.parse_error);
    if (fn) {
        u8 *bytes = nullptr;
        u32 len = 0;
        u64 *refs = nullptr;
        u32 ref_count = 0;
        r.ok = asm_a64_encode(arena, fn, *functions ? names_fnref : nullptr, const_cast<char *>(functions),
                              &bytes, &len, &refs, &ref_count, collect, &r.errors);
        // Copied before the arena goes; either pointer may still be null, which leaves its vector
        // empty.
        if (bytes) r.bytes.assign(bytes, bytes + len);
        if (refs) r.refs.assign(refs, refs + ref_count);
    }
    vesk_arena_destroy(arena);
    return r;
}

std::vector<u32> a64_words(const std::vector<u8> &bytes) {
    std::vector<u32> words;
    // A tail shorter than four bytes is dropped: 6 bytes give one word.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(u32(bytes[i]) | u32(bytes[i + 1]) << 8 | u32(bytes[i + 2]) << 16 |
                        u32(bytes[i + 3]) << 24);
    return words;
}

std::string a64_hex(const std::vector<u32> &words) {
    std::string s;
    char buf[16];
    for (u32 w : words) {
        // At most a space, eight digits and the terminator: 10 of the 16 bytes.
        std::snprintf(buf, sizeof buf, "%s%08x", s.empty() ? "" : " ", w);
        s += buf;
    }
    return s;
}
