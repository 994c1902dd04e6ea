// The Mach-O dylib writer (macos and macos-arm64), based at 0 so that every address is its
// file offset:
//   0         Mach header, load commands, code, __cstring                    __TEXT (R X)
//   T         GOT, pointer strings, initialiser pointers                   __DATA_CONST (R)
//   D         plain globals, then the zeroed ones                          __DATA (R W)
//   L         chained fixups, export trie, symbols and names, signature    __LINKEDIT
#include <cstdlib>
#include <cstring>

#include "front/targets.h"
#include "writers/bytes.h"
#include "writers/macho.h"

namespace {

constexpr char kOutOfMemory[] = "out of memory\n";
constexpr char kTooLarge[] = "the Mach-O file would be larger than 4 GiB\n";
constexpr char kRpath[] = "@rpath/";

bool named(const NativeFn &f, const char *name, u32 len) {
    return f.name && f.name_len == len && std::memcmp(f.name, name, len) == 0;
}

}  // namespace

EmitOutput macho64_emit_dylib(Arena *arena, NativeImage *img, const char *file_name) {
    EmitOutput out{};
    if (!img || !file_name) return out;
    if (img->target != TARGET_MACOS && img->target != TARGET_MACOS_ARM64) {
        out.error = "the Mach-O dylib writer makes macos and macos-arm64 files only\n";
        return out;
    }
    const bool arm = img->target == TARGET_MACOS_ARM64;
    const u64 P = arm ? 16384 : 4096;
    if (const char *bad = mo_check_str_relocs(arena, img)) {
        out.error = bad;
        return out;
    }
    const char *ident = file_name;
    for (const char *p = file_name; *p; p++)
        if (*p == '/' || *p == '\\') ident = p + 1;
    u32 len = u32(std::strlen(ident));
    if (len > 4096) {
        out.error = "the library's file name is longer than 4096 bytes\n";
        return out;
    }
    out.error = kOutOfMemory;
    char *install = static_cast<char *>(vesk_arena_alloc(arena, u64(len) + sizeof kRpath, 1));
    if (!install) return out;
    std::memcpy(install, kRpath, sizeof kRpath - 1);
    std::memcpy(install + sizeof kRpath - 1, ident, len + 1);

    MachoImportTable *t = vesk_arena_new<MachoImportTable>(arena);
    if (!t) return out;
    const char *why = nullptr;
    if (!macho_it_build(arena, img, t, &why)) {
        out.error = why;
        return out;
    }
    u32 n = t->total, m = t->lib_count;
    u32 k = 0;
    for (u32 i = 0; i < img->function_count; i++) k += img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11);
    u32 *inits = vesk_arena_new_array<u32>(arena, u64(k) + 1);
    if (!inits) return out;
    for (u32 i = 0, j = 0; i < img->function_count; i++)
        if (img->functions[i].code_size && named(img->functions[i], "__vesk_init", 11)) inits[j++] = i;

    // The exports: '_' and the link name (or the name), the first of each name.
    MachoExport *exports = vesk_arena_new_array<MachoExport>(arena, u64(img->function_count) + 1);
    u32 *export_fn = vesk_arena_new_array<u32>(arena, u64(img->function_count) + 1);
    if (!exports || !export_fn) return out;
    u32 x = 0;
    for (u32 i = 0; i < img->function_count; i++) {
        const NativeFn &f = img->functions[i];
        if (!f.export_ || !f.code_size) continue;
        const char *base = f.symbol ? f.symbol : f.name;
        u32 blen = f.symbol ? f.symbol_len : f.name_len;
        char *name = static_cast<char *>(vesk_arena_alloc(arena, u64(blen) + 2, 1));
        if (!name) return out;
        name[0] = '_';
        std::memcpy(name + 1, base, blen);
        name[blen + 1] = 0;
        bool seen = false;
        for (u32 e = 0; e < x && !seen; e++) seen = exports[e].len == blen + 1 && std::memcmp(exports[e].name, name, blen + 1) == 0;
        if (seen) continue;
        exports[x] = MachoExport{name, blen + 1, f.code_offset};  // the code offset until E is known
        x++;
    }
    u32 *fn_import = mo_fn_imports(arena, img, t);
    MachoData d{};
    if (!fn_import || !mo_place_data(arena, img, &d)) return out;
    u64 K = d.K, Q = d.Q, a = d.a, b = d.b;

    // The layout.
    bool has_dc = n > 0 || Q > 0 || k > 0, has_data = b > 0;
    u32 text_sects = K > 0 ? 2 : 1;
    u32 dc_sects = (n > 0) + (Q > 0) + (k > 0);
    u32 data_sects = (a > 0) + (b > a);
    u64 id_size = (u64(len) + 39) & ~7ull;
    u64 W = 304 + 72 + 80ull * text_sects + id_size + (has_dc ? 72 + 80ull * dc_sects : 0) +
            (has_data ? 72 + 80ull * data_sects : 0);
    for (u32 li = 0; li < m; li++) W += (t->libs[li].name_len & ~7u) + 32;
    u32 ncmds = 11 + has_dc + has_data + m;
    u64 C = img->code_len;
    u64 E = wr_align(32 + W, 16);
    u64 Y = wr_align(E + C, 16);
    u64 T = wr_align(Y + K, P);
    u64 G = wr_align(8ull * n, 16);
    u64 M = wr_align(T + G + Q, 8);
    u64 V = has_dc ? wr_align(M + 8ull * k - T, P) : 0;
    u64 D = T + V;
    u64 L = D + wr_align(a, P);
    u64 bss_end = D + wr_align(b, P);
    if (bss_end + 2 * P > 0xFFFFFFFFull) {
        out.error = kTooLarge;
        return out;
    }

    // Fixups: the GOT's binds, the pointer strings' rebases, the initialiser pointers.
    u32 fixup_count = n + img->str_reloc_count + k;
    MachoFixup *fixups = static_cast<MachoFixup *>(std::calloc(u64(fixup_count) + 1, sizeof(MachoFixup)));
    if (!fixups) return out;
    for (u32 g = 0; g < n; g++) fixups[g] = MachoFixup{8 * g, true, g};
    auto string_at = [&](u32 s) { return d.is_ptr[s] ? T + G + d.str_off[s] : Y + d.str_off[s]; };
    for (u32 i = 0; i < img->str_reloc_count; i++) {
        const TacStrReloc &r = img->str_relocs[i];
        u64 target = r.kind == TAC_RELOC_FN ? E + img->functions[r.target].code_offset : string_at(r.target);
        fixups[n + i] = MachoFixup{u32(G + d.str_off[r.str] + r.off), false, target};
    }
    for (u32 i = 0; i < k; i++)
        fixups[n + img->str_reloc_count + i] = MachoFixup{u32(M - T + 8ull * i), false, E + img->functions[inits[i]].code_offset};
    MachoChain chain{};
    u8 *trie = nullptr;
    u32 X = 0;
    u8 *f = nullptr;
    auto fail = [&](const char *error) {
        std::free(fixups);
        std::free(chain.data);
        std::free(chain.values);
        std::free(trie);
        std::free(f);
        out = EmitOutput{};
        out.error = error;
        return out;
    };
    if (!macho_chain_build(t, fixups, fixup_count, 2 + has_dc + has_data, has_dc ? 1 : -1, T, V, u32(P), true, &chain))
        return fail(kOutOfMemory);
    u64 F = chain.size;
    for (u32 e = 0; e < x; e++) exports[e].address += E;
    if (!macho_trie_build(exports, x, 8, &trie, &X, &why)) return fail(why);

    // The string table: " " and a NUL, the export names, the imports' '_' names.
    u64 R = 2;
    for (u32 e = 0; e < x; e++) R += exports[e].len + 1;
    for (u32 li = 0; li < m; li++)
        for (u32 r = 0; r < t->libs[li].count; r++) R += u64(t->libs[li].imports[r].name_len) + 2;
    R = wr_align(R, 8);
    u64 symoff = L + F + X;
    u64 stroff = symoff + 16ull * (x + n);
    u64 O = wr_align(stroff + R, 16);
    if (O > 0xFFFF0000ull) return fail(kTooLarge);
    u64 Z = mo_codesig_size(u32(O), len);
    u64 size = O + Z;
    f = size <= 0xFFFFFFFFull ? static_cast<u8 *>(std::calloc(size, 1)) : nullptr;
    if (!f) return fail(size > 0xFFFFFFFFull ? kTooLarge : kOutOfMemory);

    wr_put32(f, 0xFEEDFACF);
    wr_put32(f + 4, arm ? 0x0100000C : 0x01000007);
    wr_put32(f + 8, arm ? 0 : 3);
    wr_put32(f + 12, 6);  // MH_DYLIB
    wr_put32(f + 16, ncmds);
    wr_put32(f + 20, u32(W));
    wr_put32(f + 24, 0x00100085);  // no undefined symbols, dyld-linked, two-level, no re-exports
    u8 *p = f + 32;
    p = mo_segment(p, "__TEXT", 0, T, 0, T, 5, text_sects, 0);
    p = mo_section(p, "__text", "__TEXT", E, C, u32(E), arm ? 2 : 4, 0x80000400);
    if (K) p = mo_section(p, "__cstring", "__TEXT", Y, K, u32(Y), 4, 2);
    if (has_dc) {
        p = mo_segment(p, "__DATA_CONST", T, V, T, V, 3, dc_sects, 0x10);
        if (n) p = mo_section(p, "__got", "__DATA_CONST", T, 8ull * n, u32(T), 3, 6);
        if (Q) p = mo_section(p, "__const", "__DATA_CONST", T + G, Q, u32(T + G), 4, 0);
        if (k) p = mo_section(p, "__mod_init_func", "__DATA_CONST", M, 8ull * k, u32(M), 3, 9);
    }
    if (has_data) {
        p = mo_segment(p, "__DATA", D, wr_align(b, P), D, wr_align(a, P), 3, data_sects, 0);
        if (a) p = mo_section(p, "__data", "__DATA", D, a, u32(D), 3, 0);
        if (b > a) p = mo_section(p, "__bss", "__DATA", D + a, b - a, 0, 3, 1);
    }
    p = mo_segment(p, "__LINKEDIT", bss_end, wr_align(size - L, P), L, size - L, 1, 0, 0);
    u8 *c = mo_command(p, 0x0D, u32(id_size));  // LC_ID_DYLIB
    wr_put32(c, 24);
    wr_put32(c + 4, 1);
    wr_put32(c + 8, 0x10000);
    wr_put32(c + 12, 0x10000);
    std::memcpy(p + 24, install, len + sizeof kRpath - 1);
    p += id_size;
    mo_command(p, 0x1B, 24);  // LC_UUID, filled last
    u8 *uuid = p + 8;
    p += 24;
    for (u32 li = 0; li < m; li++) {
        u32 cmdsize = (t->libs[li].name_len & ~7u) + 32;
        c = mo_command(p, 0x0C, cmdsize);  // LC_LOAD_DYLIB
        wr_put32(c, 24);
        wr_put32(c + 4, 2);
        wr_put32(c + 8, 0x10000);
        wr_put32(c + 12, 0x10000);
        std::memcpy(p + 24, t->libs[li].name, t->libs[li].name_len);
        p += cmdsize;
    }
    c = mo_command(p, 0x8000001C, 32);  // LC_RPATH
    wr_put32(c, 12);
    std::memcpy(p + 12, "@loader_path", 12);
    p += 32;
    c = mo_command(p, 0x80000034, 16);  // LC_DYLD_CHAINED_FIXUPS
    wr_put32(c, u32(L));
    wr_put32(c + 4, u32(F));
    p += 16;
    c = mo_command(p, 0x80000033, 16);  // LC_DYLD_EXPORTS_TRIE
    wr_put32(c, u32(L + F));
    wr_put32(c + 4, X);
    p += 16;
    c = mo_command(p, 0x02, 24);  // LC_SYMTAB
    wr_put32(c, u32(symoff));
    wr_put32(c + 4, x + n);
    wr_put32(c + 8, u32(stroff));
    wr_put32(c + 12, u32(R));
    p += 24;
    c = mo_command(p, 0x0B, 80);  // LC_DYSYMTAB: the exports, then the imports
    wr_put32(c + 12, x);
    wr_put32(c + 16, x);
    wr_put32(c + 20, n);
    p += 80;
    c = mo_command(p, 0x32, 24);  // LC_BUILD_VERSION: macOS 11.0, SDK 14.0
    wr_put32(c, 1);
    wr_put32(c + 4, 0x000B0000);
    wr_put32(c + 8, 0x000E0000);
    p += 24;
    c = mo_command(p, 0x1D, 16);  // LC_CODE_SIGNATURE
    wr_put32(c, u32(O));
    wr_put32(c + 4, u32(Z));

    u8 *code = f + E;
    if (C) std::memcpy(code, img->code, C);
    if (const char *bad = mo_patch_code(arena, img, code, E, fn_import, d, T, Y, T + G, D)) return fail(bad);
    for (u32 i = 0; i < img->string_count; i++)
        if (img->strings[i].len) std::memcpy(f + string_at(i), img->strings[i].bytes, img->strings[i].len);
    for (u32 i = 0; i < fixup_count; i++) wr_put64(f + T + fixups[i].location, chain.values[i]);
    for (u32 i = 0; i < img->global_count; i++) {
        const NativeGlobal &gl = img->globals[i];
        if (!gl.raw_size) wr_put64(f + D + gl.data_offset, gl.init);
    }
    std::memcpy(f + L, chain.data, F);
    std::memcpy(f + L + F, trie, X);
    u8 *strs = f + stroff;
    strs[0] = ' ';
    u32 at = 2;
    for (u32 e = 0; e < x; e++) {
        u8 *sym = f + symoff + 16ull * e;
        wr_put32(sym, at);
        sym[4] = 0x0F;  // defined in a section, external
        sym[5] = 1;
        wr_put64(sym + 8, exports[e].address);
        std::memcpy(strs + at, exports[e].name, exports[e].len);
        at += exports[e].len + 1;
    }
    for (u32 li = 0, g = 0; li < m; li++)
        for (u32 r = 0; r < t->libs[li].count; r++, g++) {
            u8 *sym = f + symoff + 16ull * (x + g);
            wr_put32(sym, at);
            sym[4] = 0x01;  // undefined, external
            wr_put16(sym + 6, u16((li + 1) << 8));
            strs[at] = '_';
            std::memcpy(strs + at + 1, t->libs[li].imports[r].name, t->libs[li].imports[r].name_len);
            at += t->libs[li].imports[r].name_len + 2;
        }
    mo_seal(f, u32(O), uuid, ident, len, u32(T), 0);

    std::free(fixups);
    std::free(chain.data);
    std::free(chain.values);
    std::free(trie);
    out.error = nullptr;
    out.bytes = f;
    out.size = u32(size);
    out.code_addr = E;
    return out;
}
