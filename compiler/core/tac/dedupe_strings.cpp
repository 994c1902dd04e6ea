// String deduplication: every module of a merged program brings its own copies of the same
// literals and trap lines; before native code is laid out, each reference names the first
// copy and the later copies are emptied, so the image holds each text once.
#include <cstring>

#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

// What a merged copy points to; an earlier run's leftovers are known by it and left alone.
char kMerged[1] = {0};

u32 hash_bytes(const char *s, u32 len) {
    u32 h = 0x739D0383u;
    for (u32 i = 0; i < len; i++) h = (h ^ u8(s[i])) * 435u;
    return h;
}

}  // namespace

void tac_dedupe_strings(TacModule *m) {
    if (!m || m->string_count < 2) return;
    const u32 n = m->string_count;
    u64 slots = 16;
    while (slots < 2 * u64(n)) slots *= 2;
    u32 *replace = vesk_arena_new_array<u32>(m->arena, n);
    u8 *pinned = vesk_arena_new_array<u8>(m->arena, n);
    u32 *table = static_cast<u32 *>(vesk_arena_alloc(m->arena, slots * sizeof(u32), alignof(u32)));
    if (!replace || !pinned || !table) return;
    std::memset(table, 0xFF, slots * sizeof(u32));  // kTacNoIndex: an empty slot
    for (u32 i = 0; i < n; i++) replace[i] = i;
    // Words that hold addresses are written into their strings: neither those strings nor the
    // strings they point to may move.
    for (u32 r = 0; r < m->str_reloc_count; r++) {
        const TacStrReloc &rel = m->str_relocs[r];
        if (rel.str < n) pinned[rel.str] = 1;
        if (rel.kind == TAC_RELOC_STR && rel.target < n) pinned[rel.target] = 1;
    }
    bool any = false;
    for (u32 i = 0; i < n; i++) {
        if (pinned[i] || tac_module_string_align(m, i) >= 2 || m->strings[i] == kMerged) continue;
        const char *s = m->strings[i];
        u32 len = tac_module_string_len(m, i);
        u64 slot = (hash_bytes(s, len) ^ len) & (slots - 1);
        for (;; slot = (slot + 1) & (slots - 1)) {
            u32 j = table[slot];
            if (j == kTacNoIndex) {
                table[slot] = i;
                break;
            }
            if (tac_module_string_len(m, j) == len && std::memcmp(m->strings[j], s, len) == 0) {
                replace[i] = j;
                any = true;
                break;
            }
        }
    }
    if (!any) return;
    for (u32 fi = 0; fi < m->fns_count; fi++) {
        TacFn &f = m->fns[fi];
        for (u32 b = 0; b < f.block_count; b++) {
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                TacIns &in = f.blocks[b].ins[k];
                if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < n)
                    in.a.value = replace[in.a.value];
            }
        }
    }
    for (u32 i = 0; i < n; i++) {
        if (replace[i] == i) continue;
        m->strings[i] = kMerged;
        if (m->string_lens) m->string_lens[i] = 0;
    }
    tac_debug_verify(m, "string deduplication");
}
