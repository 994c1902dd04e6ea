#include "asm/x64_run.h"

#include <cstdio>
#include <cstring>

#include "asm/asm_source.h"

void x64_collect_diag(const Diag *d, void *user) {
    auto *out = static_cast<std::vector<std::string> *>(user);
    out->push_back(asm_source_diag(d));
}

i32 x64_names_fnref(void *user, const char *name, u32 len) {
    const char *list = static_cast<const char *>(user);
    i32 index = 0;
    for (const char *p = list; *p;) {
        while (*p == ' ') p++;
        const char *s = p;
        while (*p && *p != ' ') p++;
        if (p > s) {
            if (u32(p - s) == len && std::memcmp(s, name, len) == 0) return index;
            index++;
        }
    }
    return -1;
}

X64Result x64_assemble(const char *body, const X64Options &o) {
    X64Result r;
    Arena *arena = vesk_arena_create(0);
    AstFn *fn = asm_source_fn(arena, ASM_SOURCE_X64, o.params, body, &r.parse_error, {o.bits, o.has_org, o.org});
    if (!fn) {
        vesk_arena_destroy(arena);
        return r;
    }
    u8 *bytes = nullptr;
    u32 len = 0;
    u64 *refs = nullptr;
    u32 ref_count = 0;
    r.ok = asm_x64_encode(arena, fn, o.convention, o.fnref, o.fnref_user, &bytes, &len, &refs,
                          &ref_count, x64_collect_diag, &r.errors);
    if (bytes) r.bytes.assign(bytes, bytes + len);
    if (refs) r.refs.assign(refs, refs + ref_count);
    vesk_arena_destroy(arena);
    return r;
}

std::string x64_hex(const std::vector<u8> &bytes) {
    std::string s;
    char buf[4];
    for (u8 b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return s;
}
