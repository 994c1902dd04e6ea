// What dyld resolves at load time in every Mach-O file: the imports grouped by library, the
// chained fixups (pointer format DYLD_CHAINED_PTR_64_OFFSET, imports DYLD_CHAINED_IMPORT) that
// bind the GOT and rebase the pointers in __DATA_CONST, and the export trie.
#include <cstdlib>
#include <cstring>

#include "writers/bytes.h"
#include "writers/macho.h"

namespace {

constexpr char kOutOfMemory[] = "out of memory\n";
constexpr char kLibSystem[] = "/usr/lib/libSystem.B.dylib";
constexpr char kRpath[] = "@rpath/";

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

// The library's index, appended when new; 0xFFFFFFFF for a 65th.
u32 find_library(MachoImportTable *t, const char *name, u32 len) {
    bool slash = std::memchr(name, '/', len) != nullptr;
    if (len >= 9 && std::memcmp(name, "libSystem", 9) == 0 && !slash) {
        name = kLibSystem;
        len = sizeof kLibSystem - 1;
    }
    for (u32 i = 0; i < t->lib_count; i++)
        if (same(t->libs[i].name, t->libs[i].name_len, name, len)) return i;
    if (t->lib_count == kMachoMaxLibraries) return 0xFFFFFFFF;
    t->libs[t->lib_count] = MachoImportLib{name, len, nullptr, 0, 0};
    return t->lib_count++;
}

u32 uleb_len(u64 v) {
    u32 n = 1;
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}
u32 put_uleb(u8 *p, u64 v) {
    u32 n = 0;
    do {
        u8 b = v & 0x7F;
        v >>= 7;
        p[n++] = v ? (b | 0x80) : b;
    } while (v);
    return n;
}

int export_cmp(const void *a, const void *b) {
    const MachoExport &x = *static_cast<const MachoExport *>(a), &y = *static_cast<const MachoExport *>(b);
    int c = std::memcmp(x.name, y.name, x.len < y.len ? x.len : y.len);
    return c ? c : int(x.len) - int(y.len);
}

struct TrieNode {
    i32 export_;  // the export that ends here, or -1
    u32 first_edge, edges, offset;
};
struct TrieEdge {
    const char *label;
    u32 len, child;
};
struct Trie {
    TrieNode *nodes;
    u32 node_count;
    TrieEdge *edges;
    u32 edge_count;
    bool too_wide;
};

// The node for exports first..end-1, which share their first depth bytes; nodes in depth-first
// pre-order, each node's edges consecutive and in byte order.
u32 trie_build(Trie *t, const MachoExport *e, u32 first, u32 end, u32 depth) {
    u32 me = t->node_count++;
    t->nodes[me] = TrieNode{-1, 0, 0, 0};
    if (first < end && e[first].len == depth) t->nodes[me].export_ = i32(first++);
    u32 runs = 0;
    for (u32 i = first; i < end; i++)
        if (i == first || e[i].name[depth] != e[i - 1].name[depth]) runs++;
    if (runs > 255) {
        t->too_wide = true;
        return me;
    }
    u32 edge = t->edge_count;
    t->edge_count += runs;
    t->nodes[me].first_edge = edge;
    t->nodes[me].edges = runs;
    for (u32 i = first; i < end && !t->too_wide;) {
        u32 j = i + 1;
        while (j < end && e[j].name[depth] == e[i].name[depth]) j++;
        u32 len = 1;
        for (;;) {
            u32 at = depth + len;
            bool all = true;
            for (u32 x = i; x < j && all; x++) all = at < e[x].len && e[x].name[at] == e[i].name[at];
            if (!all) break;
            len++;
        }
        t->edges[edge] = TrieEdge{e[i].name + depth, len, 0};
        u32 child = trie_build(t, e, i, j, depth + len);
        t->edges[edge++].child = child;
        i = j;
    }
    return me;
}

}  // namespace

bool macho_it_build(Arena *arena, const NativeImage *img, MachoImportTable *t, const char **error) {
    static const char kTooManyLibs[] = "the program imports from more than 64 libraries\n";
    static const char kTooManyImports[] = "the program imports more than 65535 functions from one library\n";
    std::memset(t, 0, sizeof *t);
    *error = kOutOfMemory;
    t->map = vesk_arena_new_array<u32>(arena, u64(img->import_count) + 1);
    if (!t->map) return false;
    // Remembered (library, record) per import until the records are numbered.
    u32 *where = vesk_arena_new_array<u32>(arena, 2 * (u64(img->import_count) + 1));
    u64 buckets = 16;
    while (buckets < 2 * u64(img->import_count)) buckets *= 2;
    u64 *seen = vesk_arena_new_array<u64>(arena, buckets);  // bit 63 | library << 16 | record
    if (!where || !seen) return false;
    for (u32 i = 0; i < img->import_count; i++) {
        const NativeImport &im = img->imports[i];
        u32 li = find_library(t, im.library, im.library_len);
        if (li == 0xFFFFFFFF) {
            *error = kTooManyLibs;
            return false;
        }
        MachoImportLib &lib = t->libs[li];
        // Each (library, name) once, found through an open-addressing table of record indices.
        u64 h = 14695981039346656037ull ^ li;
        for (u32 c = 0; c < im.name_len; c++) h = (h ^ u8(im.name[c])) * 1099511628211ull;
        u64 slot = h & (buckets - 1);
        u32 r = lib.count;
        for (; seen[slot]; slot = (slot + 1) & (buckets - 1)) {
            u32 l = seen[slot] >> 16 & 0xFFFFFFFF, rec = u32(seen[slot] & 0xFFFF);
            if (l == li && same(lib.imports[rec].name, lib.imports[rec].name_len, im.name, im.name_len)) {
                r = rec;
                break;
            }
        }
        if (r == lib.count) {
            if (lib.count == kMachoMaxImports) {
                *error = kTooManyImports;
                return false;
            }
            if (lib.count == lib.cap) {
                u32 cap = lib.cap ? 2 * lib.cap : 64;
                MachoImport *grown = vesk_arena_new_array<MachoImport>(arena, cap);
                if (!grown) return false;
                if (lib.count) std::memcpy(grown, lib.imports, sizeof(MachoImport) * lib.count);
                lib.imports = grown;
                lib.cap = cap;
            }
            seen[slot] = u64(li) << 16 | r | 1ull << 63;
            lib.imports[lib.count++] = MachoImport{im.function_index, 0, im.name, im.name_len};
            t->total++;
        }
        where[2 * i] = li;
        where[2 * i + 1] = r;
    }
    for (u32 i = 0; i < img->link_lib_count; i++)
        if (find_library(t, img->link_libs[i].library, img->link_libs[i].library_len) == 0xFFFFFFFF) {
            *error = kTooManyLibs;
            return false;
        }
    u32 g = 0;
    for (u32 li = 0; li < t->lib_count; li++)
        for (u32 r = 0; r < t->libs[li].count; r++) t->libs[li].imports[r].number = g++;
    for (u32 i = 0; i < img->import_count; i++) t->map[i] = t->libs[where[2 * i]].imports[where[2 * i + 1]].number;
    // Bare file names are looked up along the executable's run paths.
    for (u32 li = 0; li < t->lib_count; li++) {
        MachoImportLib &lib = t->libs[li];
        if (std::memchr(lib.name, '/', lib.name_len) || (lib.name_len && lib.name[0] == '@')) continue;
        char *name = static_cast<char *>(vesk_arena_alloc(arena, u64(lib.name_len) + sizeof kRpath, 1));
        if (!name) return false;
        std::memcpy(name, kRpath, sizeof kRpath - 1);
        std::memcpy(name + sizeof kRpath - 1, lib.name, lib.name_len);
        name[lib.name_len + sizeof kRpath - 1] = 0;
        lib.name = name;
        lib.name_len += sizeof kRpath - 1;
        t->rewritten = true;
    }
    *error = nullptr;
    return true;
}

bool macho_chain_build(const MachoImportTable *t, MachoFixup *fixups, u32 count, u32 seg_count, i32 data_const,
                       u64 seg_offset, u64 seg_size, u32 page, bool dylib, MachoChain *out) {
    *out = MachoChain{};
    // A stable insertion sort by location.
    for (u32 i = 1; i < count; i++) {
        MachoFixup f = fixups[i];
        u32 j = i;
        while (j > 0 && fixups[j - 1].location > f.location) {
            fixups[j] = fixups[j - 1];
            j--;
        }
        fixups[j] = f;
    }
    u32 n = t->total;
    u64 pages = data_const >= 0 ? seg_size / page : 0;
    u64 s = 4 + 4ull * seg_count;
    if (dylib) s = wr_align(s, 8);
    u64 starts_size = dylib ? 22 + 2 * pages : wr_align(22 + 2 * pages, 4);
    u64 starts_bytes = data_const >= 0 ? (dylib ? wr_align(22 + 2 * pages, 8) : starts_size) : 0;
    u64 I = 32 + s + starts_bytes;
    u64 J = I + 4ull * n;
    u64 names = dylib ? 1 : 0;
    for (u32 li = 0; li < t->lib_count; li++)
        for (u32 r = 0; r < t->libs[li].count; r++) names += u64(t->libs[li].imports[r].name_len) + 2;
    u64 F = wr_align(J + names, dylib ? 8 : 4);
    if (F > 0x7FFFFFFF || names > 0x7FFFFF) return false;
    out->data = static_cast<u8 *>(std::calloc(F, 1));
    out->values = static_cast<u64 *>(std::calloc(u64(count) + 1, sizeof(u64)));
    if (!out->data || !out->values) {
        std::free(out->data);
        std::free(out->values);
        *out = MachoChain{};
        return false;
    }
    out->size = u32(F);
    u8 *d = out->data;
    wr_put32(d + 4, 32);
    wr_put32(d + 8, u32(I));
    wr_put32(d + 12, u32(J));
    wr_put32(d + 16, n);
    wr_put32(d + 20, 1);  // DYLD_CHAINED_IMPORT
    wr_put32(d + 32, seg_count);
    if (data_const >= 0) {
        wr_put32(d + 36 + 4 * u32(data_const), u32(s));
        u8 *st = d + 32 + s;
        wr_put32(st, u32(starts_size));
        wr_put16(st + 4, u16(page));
        wr_put16(st + 6, 6);  // DYLD_CHAINED_PTR_64_OFFSET
        wr_put64(st + 8, seg_offset);
        wr_put16(st + 20, u16(pages));
        for (u64 p = 0; p < pages; p++) wr_put16(st + 22 + 2 * p, 0xFFFF);
        for (u32 i = 0; i < count; i++) {
            const MachoFixup &f = fixups[i];
            u64 v = f.bind ? (1ull << 63 | (f.value & 0xFFFFFF)) : (f.value & 0xFFFFFFFFFull);
            u64 p = f.location / page;
            if (p < pages && (st[22 + 2 * p] | st[23 + 2 * p] << 8) == 0xFFFF) wr_put16(st + 22 + 2 * p, u16(f.location % page));
            if (i + 1 < count && fixups[i + 1].location / page == p)
                v |= u64((fixups[i + 1].location - f.location) / 4) << 51;
            out->values[i] = v;
        }
    }
    u32 at = dylib ? 1 : 0;
    for (u32 li = 0, g = 0; li < t->lib_count; li++)
        for (u32 r = 0; r < t->libs[li].count; r++, g++) {
            const MachoImport &im = t->libs[li].imports[r];
            wr_put32(d + I + 4ull * g, (li + 1) | at << 9);
            d[J + at] = '_';
            std::memcpy(d + J + at + 1, im.name, im.name_len);
            at += im.name_len + 2;
        }
    return true;
}

bool macho_trie_build(MachoExport *exports, u32 count, u32 round, u8 **bytes, u32 *size, const char **error) {
    *bytes = nullptr;
    *size = 0;
    *error = kOutOfMemory;
    if (count) std::qsort(exports, count, sizeof *exports, export_cmp);
    u64 room = 2ull * count + 2;
    Trie t{};
    t.nodes = static_cast<TrieNode *>(std::calloc(room, sizeof(TrieNode)));
    t.edges = static_cast<TrieEdge *>(std::calloc(room, sizeof(TrieEdge)));
    auto done = [&](bool ok) {
        std::free(t.nodes);
        std::free(t.edges);
        return ok;
    };
    if (!t.nodes || !t.edges) return done(false);
    trie_build(&t, exports, 0, count, 0);
    if (t.too_wide) {
        *error = "the library's export names need a trie node with more than 255 branches\n";
        return done(false);
    }
    auto node_size = [&](const TrieNode &n) {
        u64 sz = 1;
        if (n.export_ >= 0) {
            u64 term = 1 + uleb_len(exports[n.export_].address);
            sz = uleb_len(term) + term;
        }
        sz += 1;
        for (u32 e = 0; e < n.edges; e++) {
            const TrieEdge &ed = t.edges[n.first_edge + e];
            sz += ed.len + 1 + uleb_len(t.nodes[ed.child].offset);
        }
        return sz;
    };
    u64 total = 0;
    for (bool changed = true; changed;) {
        changed = false;
        total = 0;
        for (u32 i = 0; i < t.node_count; i++) {
            if (t.nodes[i].offset != total) changed = true;
            t.nodes[i].offset = u32(total);
            total += node_size(t.nodes[i]);
            if (total > 0x7FFFFFFF) return done(false);
        }
    }
    u64 len = wr_align(total ? total : 1, round);
    u8 *out = static_cast<u8 *>(std::calloc(len, 1));
    if (!out) return done(false);
    u8 *p = out;
    for (u32 i = 0; i < t.node_count; i++) {
        const TrieNode &n = t.nodes[i];
        if (n.export_ >= 0) {
            u64 addr = exports[n.export_].address;
            p += put_uleb(p, 1 + uleb_len(addr));
            *p++ = 0;  // a regular export
            p += put_uleb(p, addr);
        } else {
            *p++ = 0;
        }
        *p++ = u8(n.edges);
        for (u32 e = 0; e < n.edges; e++) {
            const TrieEdge &ed = t.edges[n.first_edge + e];
            std::memcpy(p, ed.label, ed.len);
            p += ed.len;
            *p++ = 0;
            p += put_uleb(p, t.nodes[ed.child].offset);
        }
    }
    *bytes = out;
    *size = u32(len);
    *error = nullptr;
    return done(true);
}
